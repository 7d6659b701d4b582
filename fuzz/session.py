"""Runs one interpreter session in a sandbox and classifies the outcome.

A session is the whole standard input of one run of `talvo -d -s`, started
in a fresh temporary directory with the sandbox library preloaded (file
names confined to that directory, commands refused, no core files, files of
at most 64 MiB).  The classes, from the most to the least telling:

  sanitizer  a report of AddressSanitizer or UndefinedBehaviorSanitizer
  assertion  "Assertion failed" on standard error (a failed internal check)
  crash      death by a signal that the runner did not send
  status     an exit status other than 0 and 1
  hang       the interrupt signal, sent after `hang` seconds, is answered
             neither by an exit nor by output within `answer` seconds
  internal   the structure of a set or tuple, or an object of unknown kind,
             in the printed output
  ok         none of these; also a run that keeps answering interrupts past
             `slow` seconds ("slow") or grows beyond `rss_mb` ("memory"),
             which is stopped and counted but not a failure

After an answered interrupt the runner interrupts again every quarter of a
second, since each interrupt only drops the rest of the current line.

A session whose first line is a comment "$ talvo -e" (any of the flags
-e and -v) runs with those flags as well.
"""
import hashlib
import os
import re
import selectors
import shutil
import signal
import subprocess
import tempfile
import time

FAILURES = ("sanitizer", "assertion", "crash", "status", "hang", "internal")
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "ERROR: UndefinedBehaviorSanitizer")
# An argument list is printed as !List! in reports on purpose; the structure
# of a set or tuple never is.
INTERNAL_MARKS = (b"Bad arg to mcPrint", b"!Tree!", b"!HTree!")
OUT_KEEP = 1 << 20
ERR_KEEP = 256 << 10
FUZZ_DIR = os.path.dirname(os.path.abspath(__file__))


class Result:
    def __init__(self):
        self.cls = "ok"
        self.detail = ""
        self.note = ""          # "slow", "memory" or "" for an ordinary end
        self.status = None      # exit status, or -signal
        self.interrupted = False
        self.out = b""
        self.err = b""
        self.elapsed = 0.0
        self.stack = ""         # where a hung run was, when asked for

    @property
    def failed(self):
        return self.cls in FAILURES

    def signature(self):
        """A short text that stays the same for the same fault.  A hung run
        can be caught anywhere in its loop, so where it was is left out."""
        if self.cls == "hang":
            return "hang"
        return f"{self.cls}: {self.detail}" if self.detail else self.cls

    def summary(self):
        text = f"{self.cls}: {self.detail}" if self.detail else self.cls
        if self.status is not None:
            text += f" (status {self.status})"
        return text


class Build:
    """An interpreter binary and the environment it runs in."""

    def __init__(self, name, path, sandbox):
        self.name = name
        self.path = os.path.abspath(path)
        self.sandbox = os.path.abspath(sandbox) if sandbox else None

    def env(self):
        env = dict(os.environ)
        for k in ("TALVO_FUZZ_FINDINGS",):
            env.pop(k, None)
        if self.sandbox:
            env["LD_PRELOAD"] = self.sandbox
        # The preloaded library comes before the sanitizer runtime on purpose.
        env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0:abort_on_error=0"
        env["UBSAN_OPTIONS"] = "print_stacktrace=1"
        env.setdefault("TMPDIR", tempfile.gettempdir())
        return env


def sandbox_library(build_dir, cc="cc"):
    """The preloaded sandbox library, compiled into build_dir when missing or
    older than its sources."""
    src = os.path.join(FUZZ_DIR, "sandbox_preload.c")
    head = os.path.join(FUZZ_DIR, "sandbox_policy.h")
    lib = os.path.join(os.path.abspath(build_dir), "talvo-sandbox.so")
    newest = max(os.path.getmtime(src), os.path.getmtime(head))
    if not os.path.exists(lib) or os.path.getmtime(lib) < newest:
        os.makedirs(os.path.dirname(lib), exist_ok=True)
        tmp = lib + f".{os.getpid()}.tmp"
        subprocess.run([cc, "-O2", "-shared", "-fPIC", "-o", tmp, src, "-ldl"], check=True)
        os.replace(tmp, lib)
    return lib


def resident_mb(pid):
    try:
        with open(f"/proc/{pid}/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGESIZE") // (1 << 20)
    except (OSError, IndexError, ValueError):
        return 0


def stack_of(pid):
    """The C stack of a running process, through gdb (empty when gdb is
    missing or cannot attach)."""
    if not shutil.which("gdb"):
        return ""
    try:
        p = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "bt 25"],
                           capture_output=True, text=True, timeout=30)
    except (subprocess.TimeoutExpired, OSError):
        return ""
    return "\n".join(line for line in p.stdout.splitlines() if line.startswith("#"))


FRAME = re.compile(r"#\d+\s+(?:0x[0-9a-f]+ in )?(\S+?)(?:\s*\(.*?\))? (?:at )?(\S*/src/\S+?):(\d+)")


def src_frames(text):
    """(function, file, line) of the stack frames inside the interpreter's
    sources, innermost first, from a sanitizer or gdb stack."""
    text = text.replace("(anonymous namespace)::", "")
    return [(m.group(1), os.path.basename(m.group(2)), m.group(3)) for m in FRAME.finditer(text)]


def first_src_frame(text):
    """'function file:line' of the innermost frame in the sources."""
    frames = src_frames(text)
    return f"{frames[0][0]} {frames[0][1]}:{frames[0][2]}" if frames else ""


def recursing_function(text):
    """'function file' of the function that fills an overflowing stack: the
    one with the most frames (where the overflow struck varies)."""
    counts = {}
    for fn, file, _ in src_frames(text):
        counts[(fn, file)] = counts.get((fn, file), 0) + 1
    if not counts:
        return ""
    fn, file = max(counts, key=counts.get)
    return f"{fn} {file}"


FLAGS_LINE = re.compile(rb"\$ talvo((?: +-[ev])+) *\n")


def session_flags(data):
    """The command-line flags of a session: -d -s, and those its first line
    asks for."""
    m = FLAGS_LINE.match(data)
    extra = m.group(1).decode().split() if m else []
    return ["-d", "-s"] + extra


def classify(res, data):
    err = res.err.decode("utf-8", "replace")
    for mark in SANITIZER_MARKS:
        if mark in err:
            res.cls = "sanitizer"
            m = re.search(r"ERROR: AddressSanitizer: ([\w-]+)", err)
            if m:
                kind = m.group(1)
            else:
                m = re.search(r"runtime error: ([^\n]*)", err)
                kind = re.sub(r"0x[0-9a-f]+|-?\d+", "N", m.group(1))[:70] if m else mark
                m = re.search(r"(\S+\.(?:cpp|h)):(\d+):\d+: runtime error", err)
                if m:
                    kind += f" at {os.path.basename(m.group(1))}:{m.group(2)}"
                    res.detail = kind
                    return
            frame = recursing_function(err) if kind == "stack-overflow" else first_src_frame(err)
            res.detail = kind + (f" in {frame}" if frame else "")
            return
    m = re.search(r"Assertion failed: [^\n]*", err)
    if m:
        res.cls = "assertion"
        res.detail = m.group(0)[len("Assertion failed: "):]
        return
    if res.note == "hang":
        res.cls = "hang"
        res.note = ""
        frame = first_src_frame(res.stack)
        res.detail = f"in {frame}" if frame else ""
        return
    if res.note:
        return
    if res.status is not None and res.status < 0:
        sig = -res.status
        if not (res.interrupted and sig == signal.SIGINT):
            res.cls = "crash"
            res.detail = signal.Signals(sig).name
            return
    if res.status not in (None, 0, 1) and res.status >= 0:
        res.cls = "status"
        res.detail = str(res.status)
        return
    # A mark that the input itself could spell (controls are dropped when
    # the input is echoed) proves nothing.
    plain = bytes(c for c in data if c >= 32)
    for mark in INTERNAL_MARKS:
        if mark in res.out and mark not in plain:
            res.cls = "internal"
            res.detail = mark.decode()
            return


def run(build, data, hang=10.0, answer=1.0, slow=60.0, rss_mb=2048, want_stack=True, interrupts=()):
    """Runs one session (bytes) on a build and returns its Result.
    `interrupts` are moments (seconds after the start) at which the interrupt
    signal is sent regardless, to end units wherever they happen to be."""
    res = Result()
    top = tempfile.mkdtemp(prefix="talvo-fuzz-")
    try:
        work = os.path.join(top, "work")
        os.mkdir(work)
        inp = os.path.join(top, "input")
        with open(inp, "wb") as f:
            f.write(data)
        start = time.monotonic()
        with open(inp, "rb") as stdin:
            p = subprocess.Popen([build.path] + session_flags(data), stdin=stdin, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, cwd=work, env=build.env(),
                                 start_new_session=True)
        _watch(p, res, start, hang, answer, slow, rss_mb, want_stack, sorted(interrupts))
        res.elapsed = time.monotonic() - start
    finally:
        shutil.rmtree(top, ignore_errors=True)
    classify(res, data)
    return res


def _watch(p, res, start, hang, answer, slow, rss_mb, want_stack, interrupts):
    sel = selectors.DefaultSelector()
    sel.register(p.stdout, selectors.EVENT_READ, "out")
    sel.register(p.stderr, selectors.EVENT_READ, "err")
    out, err = bytearray(), bytearray()
    out_total = 0
    next_interrupt = start + hang
    answer_by = None
    out_at_interrupt = 0
    next_rss = start + 0.1
    open_streams = 2
    stop = None
    exited_at = None
    while True:
        wait = 0.05
        if interrupts:
            wait = max(0.0, min(wait, start + interrupts[0] - time.monotonic()))
        for key, _ in sel.select(timeout=wait):
            chunk = os.read(key.fileobj.fileno(), 65536)
            if not chunk:
                sel.unregister(key.fileobj)
                open_streams -= 1
                continue
            if key.data == "out":
                out_total += len(chunk)
                if len(out) < OUT_KEEP:
                    out += chunk[:OUT_KEEP - len(out)]
            elif len(err) < ERR_KEEP:
                err += chunk[:ERR_KEEP - len(err)]
        now = time.monotonic()
        if p.poll() is not None:
            # Exited; a symbolizer may still hold standard error for a moment.
            exited_at = exited_at or now
            if open_streams == 0 or now - exited_at > 5:
                break
            continue
        while interrupts and now >= start + interrupts[0]:
            interrupts.pop(0)
            p.send_signal(signal.SIGINT)
            res.interrupted = True
        if now >= next_rss:
            next_rss = now + 0.1
            if resident_mb(p.pid) > rss_mb:
                stop = "memory"
                break
        if answer_by is not None and out_total > out_at_interrupt:
            answer_by = None
            next_interrupt = now + 0.25
        if answer_by is not None and now >= answer_by:
            if p.poll() is not None:
                continue  # it ended just now: let the loop collect its output
            stop = "hang"
            break
        if answer_by is None and now >= next_interrupt:
            if now - start >= slow:
                stop = "slow"
                break
            p.send_signal(signal.SIGINT)
            res.interrupted = True
            out_at_interrupt = out_total
            answer_by = now + answer
    if stop:
        if stop == "hang" and want_stack:
            res.stack = stack_of(p.pid)
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        res.note = stop
    p.wait()
    if stop == "hang" and p.returncode != -signal.SIGKILL:
        res.note = ""  # it ended on its own while it was being stopped
    for f in (p.stdout, p.stderr):
        try:
            rest = f.read()
        except (OSError, ValueError):
            rest = b""
        if f is p.stdout:
            out += rest[:max(0, OUT_KEEP - len(out))]
        else:
            err += rest[:max(0, ERR_KEEP - len(err))]
        f.close()
    sel.close()
    res.status = p.returncode
    res.out, res.err = bytes(out), bytes(err)


def digest(data):
    return hashlib.sha1(data).hexdigest()[:12]
