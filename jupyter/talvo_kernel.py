"""A notebook kernel for TALVO.

One interpreter process runs per kernel, in kernel mode (``talvo -k``), so
definitions live from cell to cell exactly as at the prompt.  The
interpreter asks for every line it reads: a request record on its record
channel (file descriptor 3) says whether it wants the next line of the cell
("line") or an answer typed at the keyboard ("input"); the kernel replies on
the interpreter's standard input with "T" and the text, or with "E" for the
end of the cell (or, to "input", when no answer can be had).  After the end
of a cell the interpreter writes "end ok" or "end error".  Output is read
from its standard output and error as it comes and shown in the cell.

The stop button interrupts the interpreter (SIGINT to its process group:
a command run by ``system`` is stopped too); the rest of the cell is
dropped.  When the interpreter ends (``!quit``, or a Fatal report), the
kernel says so and starts a fresh one.

The interpreter is found through the TALVO_INTERPRETER environment variable
(the kernel spec written by ``make install-kernel`` sets it), else as
``talvo`` on the PATH.  The names for completion and their descriptions come
from talvo-names.json beside this file, generated from the interpreter's own
tables.
"""

import codecs
import json
import os
import re
import select
import shutil
import signal
import sys
import time

from ipykernel.kernelbase import Kernel

HERE = os.path.dirname(os.path.abspath(__file__))
IDENT = re.compile(r"[A-Za-z][A-Za-z0-9_]*")
IDENT_BEFORE = re.compile(r"[A-Za-z][A-Za-z0-9_]*$")


def load_names():
    """Keywords and predefined functions: (keywords, {name: description})."""
    try:
        with open(os.path.join(HERE, "talvo-names.json")) as f:
            names = json.load(f)
    except (OSError, ValueError):
        return [], {}
    return names["keywords"], {p["name"]: p["description"] for p in names["predefined"]}


class InterpreterEnded(Exception):
    """The interpreter process ended; `status` is its exit status."""

    def __init__(self, status):
        super().__init__(status)
        self.status = status


class Interpreter:
    """One interpreter process in kernel mode and its four channels."""

    def __init__(self, path):
        to_child, self.stdin = os.pipe()
        self.stdout, out_w = os.pipe()
        self.stderr, err_w = os.pipe()
        self.records, rec_w = os.pipe()
        if rec_w == 3:  # it must be copied to 3, not left where it is
            rec_w, old = os.dup(rec_w), rec_w
            os.close(old)
        actions = [(os.POSIX_SPAWN_DUP2, to_child, 0), (os.POSIX_SPAWN_DUP2, out_w, 1),
                   (os.POSIX_SPAWN_DUP2, err_w, 2), (os.POSIX_SPAWN_DUP2, rec_w, 3)]
        env = dict(os.environ)
        env.pop("TERM", None)
        # Its own session: the kernel's own interrupt does not reach it, and
        # its process group can be interrupted or ended as a whole.
        self.pid = os.posix_spawn(path, [path, "-k"], env, file_actions=actions, setsid=True,
                                  setsigdef=(signal.SIGINT, signal.SIGPIPE))
        for fd in (to_child, out_w, err_w, rec_w):
            os.close(fd)
        self.record_buffer = b""
        self.decoders = {self.stdout: codecs.getincrementaldecoder("utf-8")("replace"),
                         self.stderr: codecs.getincrementaldecoder("utf-8")("replace")}
        self.status = None

    def send(self, data):
        try:
            os.write(self.stdin, data)
        except OSError:
            pass  # it has ended; the next wait says so

    def interrupt(self):
        try:
            os.killpg(self.pid, signal.SIGINT)
        except OSError:
            pass

    def drain(self, on_output):
        """Everything its standard output and error hold now."""
        for fd, name in ((self.stdout, "stdout"), (self.stderr, "stderr")):
            while select.select([fd], [], [], 0)[0]:
                data = os.read(fd, 65536)
                if not data:
                    break
                on_output(name, self.decoders[fd].decode(data))

    def next_record(self, on_output, wake):
        """Waits for the next record, passing on output as it comes; the
        output written before a record is passed on before it is returned.
        None when the `wake` descriptor becomes readable first."""
        while b"\n" not in self.record_buffer:
            ready = select.select([self.records, self.stdout, self.stderr, wake], [], [])[0]
            for fd in (self.stdout, self.stderr):
                if fd in ready:
                    data = os.read(fd, 65536)
                    if data:
                        on_output("stdout" if fd == self.stdout else "stderr",
                                  self.decoders[fd].decode(data))
            if self.records in ready:
                data = os.read(self.records, 4096)
                if not data:
                    self.drain(on_output)
                    raise InterpreterEnded(self.wait())
                self.record_buffer += data
            elif wake in ready:
                return None
        line, self.record_buffer = self.record_buffer.split(b"\n", 1)
        self.drain(on_output)
        return line.decode()

    def wait(self):
        if self.status is None:
            _, status = os.waitpid(self.pid, 0)
            self.status = os.waitstatus_to_exitcode(status)
        return self.status

    def close(self):
        """Ends the process (its whole group) and closes the channels."""
        if self.status is None:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(self.pid, sig)
                except OSError:
                    break
                for _ in range(50):
                    pid, status = os.waitpid(self.pid, os.WNOHANG)
                    if pid:
                        self.status = os.waitstatus_to_exitcode(status)
                        break
                    time.sleep(0.01)
                if self.status is not None:
                    break
        for fd in (self.stdin, self.stdout, self.stderr, self.records):
            try:
                os.close(fd)
            except OSError:
                pass


class TalvoKernel(Kernel):
    implementation = "talvo_kernel"
    implementation_version = "1.0"
    language = "talvo"
    language_version = "2.0"
    language_info = {
        "name": "talvo",
        "mimetype": "text/x-talvo",
        "file_extension": ".tv",
    }
    banner = "TALVO 2.0, an interactive interpreter for sets, maps, tuples and numbers of any size"

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        self.talvo = os.environ.get("TALVO_INTERPRETER") or shutil.which("talvo") or "talvo"
        self.keywords, self.descriptions = load_names()
        self.interpreter = None
        # The interrupt, while a cell runs, only sets a flag and wakes the
        # wait: no exception can cut a record or a reply in two.
        self.wake_r, self.wake_w = os.pipe()
        os.set_blocking(self.wake_r, False)
        os.set_blocking(self.wake_w, False)
        self.interrupt_pending = False

    def start_interpreter(self):
        """A fresh interpreter; the reason as text when none can be started."""
        try:
            self.interpreter = Interpreter(self.talvo)
        except OSError as e:
            self.interpreter = None
            return "cannot start the TALVO interpreter %s: %s" % (self.talvo, e.strerror)
        return None

    def note_interrupt(self, signum, frame):
        self.interrupt_pending = True
        try:
            os.write(self.wake_w, b"!")
        except OSError:
            pass

    def take_interrupt(self):
        """Whether an interrupt came since the last call."""
        try:
            while os.read(self.wake_r, 64):
                pass
        except OSError:
            pass
        pending, self.interrupt_pending = self.interrupt_pending, False
        return pending

    # -- running a cell ---------------------------------------------------
    def run(self, lines, on_output, ask):
        """Feeds `lines` to the interpreter as its requests come.  Returns
        (status, interrupted), status being "ok" or "error" from the
        end-of-cell record.  `ask` gives an answer for a keyboard read, or
        None when none can be had; it may raise KeyboardInterrupt."""
        it = self.interpreter
        pending = list(reversed(lines))
        interrupted = False
        owed = False  # a request is waiting for its reply
        saved = signal.signal(signal.SIGINT, self.note_interrupt)
        try:
            self.take_interrupt()
            while True:
                record = it.next_record(on_output, self.wake_r)
                if self.take_interrupt():
                    # The stop button: the interpreter reports INTERRUPT; the
                    # rest of the cell is not sent.
                    interrupted = True
                    it.interrupt()
                    if owed:
                        it.send(b"E\n")
                        owed = False
                if record is None:
                    continue
                if record in ("line", "input"):
                    owed = True
                if record == "line":
                    if pending and not interrupted:
                        it.send(b"T" + pending.pop().encode("utf-8", "surrogateescape") + b"\n")
                    else:
                        it.send(b"E\n")
                    owed = False
                elif record == "input":
                    answer = None
                    if not interrupted:
                        signal.signal(signal.SIGINT, signal.default_int_handler)
                        try:
                            answer = ask()
                        except KeyboardInterrupt:
                            interrupted = True
                            it.interrupt()
                        finally:
                            signal.signal(signal.SIGINT, self.note_interrupt)
                    if answer is not None:  # one line answers one request
                        answer = answer.split("\n", 1)[0]
                    it.send(b"E\n" if answer is None else
                            b"T" + answer.encode("utf-8", "surrogateescape") + b"\n")
                    owed = False
                elif record.startswith("end "):
                    return record[4:], interrupted
        finally:
            signal.signal(signal.SIGINT, saved)

    def do_execute(self, code, silent, store_history=True, user_expressions=None,
                   allow_stdin=False):
        output = []
        self._allow_stdin = allow_stdin  # what raw_input consults

        def on_output(name, text):
            if not text:
                return
            if name == "stdout":
                output.append(text)
            if not silent:
                self.send_response(self.iopub_socket, "stream", {"name": name, "text": text})

        def ask():
            if not allow_stdin:
                return None
            try:
                return self.raw_input("? ")
            except KeyboardInterrupt:
                raise
            except Exception:  # no frontend to answer
                return None

        if self.interpreter is None:
            problem = self.start_interpreter()
            if problem:
                on_output("stderr", problem + "\n")
                return self.error_reply("Ended", problem, [problem])
        lines = code.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        try:
            status, interrupted = self.run(lines, on_output, ask)
        except InterpreterEnded as ended:
            return self.restart(ended.status, "".join(output), on_output)
        if interrupted:
            return self.error_reply("Interrupt", "INTERRUPT", ["INTERRUPT"])
        if status == "error":
            ename, evalue, lines = failure_report("".join(output)) or (
                "Error", "an error was reported", [])
            return self.error_reply(ename, evalue, lines)
        return self.ok_reply()

    def ok_reply(self):
        return {"status": "ok", "execution_count": self.execution_count,
                "payload": [], "user_expressions": {}}

    def error_reply(self, ename, evalue, traceback):
        return {"status": "error", "execution_count": self.execution_count,
                "ename": ename, "evalue": evalue, "traceback": traceback}

    def restart(self, status, output, on_output):
        """The interpreter ended: say why, start a fresh one."""
        self.interpreter.close()
        self.interpreter = None
        if status == 0:
            note = "The interpreter ended (!quit); a fresh one is started, without the earlier definitions."
        else:
            note = ("The interpreter ended with status %d; a fresh one is started, "
                    "without the earlier definitions." % status)
        on_output("stderr", note + "\n")
        problem = self.start_interpreter()
        if problem:
            on_output("stderr", problem + "\n")
        if status == 0 and not problem:
            return self.ok_reply()
        ename, evalue, lines = failure_report(output) or (
            "Ended", "the interpreter ended with status %d" % status, [])
        return self.error_reply(ename, evalue, lines + [note])

    # -- a hidden cell, for the names defined so far -------------------------
    def defined_names(self):
        """The names the interpreter holds a value for (its !ids list)."""
        if self.interpreter is None and self.start_interpreter():
            return []
        out = []
        try:
            self.run(["!ids"], lambda name, text: out.append(text) if name == "stdout" else None,
                     lambda: None)
        except InterpreterEnded:
            self.interpreter.close()
            self.interpreter = None
            return []
        text = "".join(out).split("!dump complete")[0]
        return [w for w in text.split() if IDENT.fullmatch(w)]

    def do_complete(self, code, cursor_pos):
        m = IDENT_BEFORE.search(code[:cursor_pos])
        prefix = m.group(0) if m else ""
        start = cursor_pos - len(prefix)
        names = set(self.keywords) | set(self.descriptions) | set(self.defined_names())
        matches = sorted(n for n in names if n.startswith(prefix)) if prefix else []
        return {"status": "ok", "matches": matches, "cursor_start": start,
                "cursor_end": cursor_pos, "metadata": {}}

    def do_inspect(self, code, cursor_pos, detail_level=0, omit_sections=()):
        before = IDENT_BEFORE.search(code[:cursor_pos])
        after = re.match(r"[A-Za-z0-9_]*", code[cursor_pos:])
        name = (before.group(0) if before else "") + after.group(0)
        if not IDENT.fullmatch(name or "-"):
            # The name before an opening parenthesis at the cursor.
            m = re.search(r"([A-Za-z][A-Za-z0-9_]*)\s*\($", code[:cursor_pos])
            name = m.group(1) if m else ""
        text = self.descriptions.get(name)
        if not text:
            return {"status": "ok", "found": False, "data": {}, "metadata": {}}
        return {"status": "ok", "found": True, "data": {"text/plain": text}, "metadata": {}}

    def do_shutdown(self, restart):
        if self.interpreter:
            self.interpreter.close()
        return {"status": "ok", "restart": restart}


def failure_report(output):
    """(class, message, report lines) of the last report in a cell's
    output, or None.  A syntax error is told by its "Syntax error" lines."""
    lines = output.split("\n")
    for i in range(len(lines) - 1, -1, -1):
        m = re.match(r"! ([^:]+): (.*)$", lines[i])
        if not m:
            continue
        if m.group(2) == "Cannot edit except at top level":
            for j in range(i - 1, -1, -1):
                if lines[j].startswith("Syntax error, line "):
                    return "Syntax", lines[j], [line for line in lines[j:i + 1] if line]
        start = i
        while start > 0 and lines[start - 1] != "":
            start -= 1
        # The statement's context line, one blank line above the report.
        if start > 1 and lines[start - 1] == "" and lines[start - 2].startswith("*** "):
            start -= 2
        end = i + 1
        if end < len(lines) and lines[end] and not lines[end].startswith("!"):
            end += 1  # the line with the offending values
        return m.group(1), m.group(2), [line for line in lines[start:end] if line]
    return None


if __name__ == "__main__":
    from ipykernel.kernelapp import IPKernelApp

    IPKernelApp.launch_instance(kernel_class=TalvoKernel)
