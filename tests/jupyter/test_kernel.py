"""The notebook kernel through jupyter_client, as a notebook would drive it.

Starts the kernel named "talvo" (installed into JUPYTER_DATA_DIR by
run_tests.sh) and executes cells: definitions that live from cell to cell,
values, a run-time error and a syntax error returned as errors with their
report text, a cell without its final ';', `read` answered through an input
request (and refused where the frontend allows none), an endless loop
interrupted, a Fatal report and `!quit` followed by a working fresh
interpreter, completion and inspection.  Then runs the example notebook
top to bottom.

Usage: test_kernel.py NOTEBOOK.ipynb (with JUPYTER_DATA_DIR set);
test_kernel.py --update NOTEBOOK.ipynb saves the notebook's outputs afresh.
"""
import json
import os
import queue
import sys
import tempfile
import threading
import time
import unittest

from jupyter_client.manager import start_new_kernel

NOTEBOOK = None


class Session:
    """One kernel and its client."""

    def __init__(self, cwd):
        self.km, self.kc = start_new_kernel(kernel_name="talvo", cwd=cwd, startup_timeout=60)

    def close(self):
        self.kc.stop_channels()
        self.km.shutdown_kernel(now=True)

    def run(self, code, answers=None, allow_stdin=None, timeout=30):
        """(reply content, stdout text, stderr text, prompts asked)."""
        out, err, prompts = [], [], []
        answers = list(answers or [])

        def output(msg):
            if msg["msg_type"] == "stream":
                (out if msg["content"]["name"] == "stdout" else err).append(msg["content"]["text"])

        def stdin(msg):
            prompts.append(msg["content"]["prompt"])
            if answers:  # else the request is left unanswered
                self.kc.input(answers.pop(0))

        # After an error reply the kernel framework aborts, unrun, the requests
        # it takes before its abort window closes (a notebook's "run all"
        # stops at the failing cell).  A test's next cell can arrive inside
        # that window on a loaded machine, so an aborted request is sent again.
        for attempt in range(5):
            reply = self.kc.execute_interactive(
                code, timeout=timeout, output_hook=output, stdin_hook=stdin,
                allow_stdin=bool(answers) if allow_stdin is None else allow_stdin)
            if reply["content"]["status"] != "aborted":
                break
            for texts in (out, err, prompts):
                texts.clear()
            time.sleep(0.5)
        return reply["content"], "".join(out), "".join(err), prompts


class KernelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        with open(os.path.join(cls.dir.name, "self.tv"), "w") as f:
            f.write("!include self.tv\n")
        cls.s = Session(cls.dir.name)

    @classmethod
    def tearDownClass(cls):
        cls.s.close()
        cls.dir.cleanup()

    def ok(self, code, want, **kw):
        reply, out, _, _ = self.s.run(code, **kw)
        self.assertEqual(reply["status"], "ok", out)
        self.assertEqual(out, want)

    def test_cells_share_definitions_and_print_values(self):
        self.ok("s := {1, 2, 3} with 4;\nf := func(x); return x * x; end;", "")
        self.ok("#s;", "4;\n")
        self.ok("[f(n) : n in [1..4]];\n2 ** 70;", "[1, 4, 9, 16];\n1180591620717411303424;\n")

    def test_kernel_info(self):
        info = self.s.kc.kernel_info(reply=True)["content"]
        self.assertEqual(info["language_info"]["name"], "talvo")
        self.assertEqual(info["language_info"]["file_extension"], ".tv")

    def test_run_time_error_is_an_error_with_its_report(self):
        reply, out, _, _ = self.s.run('t := [1, 2];\nu := t + "a";\nprint("after");')
        self.assertEqual(reply["status"], "error")
        self.assertEqual((reply["ename"], reply["evalue"]), ("Error", "Bad arguments in:"))
        self.assertEqual(reply["traceback"],
                         ['*** u := t + "a";', "! Error: Bad arguments in:", '[!Tuple!] + "a";'])
        # The units after the error still ran, as in a file.
        self.assertTrue(out.endswith('"after";\n'), out)

    def test_syntax_error_then_next_cell(self):
        reply, out, _, _ = self.s.run("v := (1 + ;\nprint(7);")
        self.assertEqual((reply["status"], reply["ename"]), ("error", "Syntax"))
        self.assertEqual(reply["evalue"], "Syntax error, line 1.")
        self.assertIn("v := (1 + ;", reply["traceback"])
        self.assertIn("! Error: Cannot edit except at top level", out)
        self.assertTrue(out.endswith("7;\n"), out)
        self.ok("6 * 7;", "42;\n")

    def test_unit_left_unfinished_at_the_end_of_a_cell(self):
        reply, out, _, _ = self.s.run("w := 5")
        self.assertEqual((reply["status"], reply["ename"]), ("error", "Syntax"))
        self.assertIn("w := 5", out)
        # The unfinished unit does not swallow the next cell.
        self.ok("w;\n1 + 1;", "OM;\n2;\n")

    def test_read_answered_through_an_input_request(self):
        reply, out, _, prompts = self.s.run("read r;\nr * 2;", answers=["21;"])
        self.assertEqual((reply["status"], out, prompts), ("ok", "42;\n", ["? "]))
        self.ok('readf a, b;\n[a, b];', '[3, "x"];\n', answers=["3 x"])

    def test_read_without_input_from_the_frontend(self):
        reply, out, _, _ = self.s.run("read q;\nprint(8);", allow_stdin=False)
        self.assertEqual((reply["status"], reply["evalue"]),
                         ("error", "Keyboard input is not available"))
        self.assertTrue(out.endswith("8;\n"), out)

    def test_unavailable_in_this_mode(self):
        self.ok("!slow\n!edit\n!fast\n3;",
                "!slow: single-step mode is not available in kernel mode\n"
                "!edit is not available in kernel mode\n3;\n")
        self.ok('system("echo from a command; cat");',
                "from a command\n!The key wait after a command is not available in kernel mode\nOM;\n")

    def test_interrupt_an_endless_loop(self):
        # An endless loop, and a read whose input request is never answered.
        for code in ("while true do z := 0; end;\nprint(9);", "read never;\nprint(9);"):
            result = queue.Queue()
            worker = threading.Thread(
                target=lambda: result.put(self.s.run(code, allow_stdin=True, timeout=30)))
            worker.start()
            time.sleep(1.0)
            self.s.km.interrupt_kernel()
            worker.join(30)
            reply, out, _, _ = result.get(timeout=1)
            self.assertEqual((reply["status"], reply["ename"]), ("error", "Interrupt"))
            self.assertEqual(out, "INTERRUPT\n")  # no backspaces, and the rest is dropped
            self.ok("1;", "1;\n")

    def test_fatal_and_quit_restart_the_interpreter(self):
        self.ok("kept := 1;", "")
        reply, out, err, _ = self.s.run("!include self.tv")
        self.assertEqual((reply["status"], reply["ename"]), ("error", "Fatal"))
        self.assertEqual(reply["evalue"], "Includes too deeply nested")
        self.assertIn("a fresh one is started", err)
        self.ok("kept;", "OM;\n")
        reply, out, err, _ = self.s.run("kept := 2;\n!quit")
        self.assertEqual(reply["status"], "ok")
        self.assertIn("ended (!quit)", err)
        self.ok("kept;\n5;", "OM;\n5;\n")

    def test_complete_and_inspect(self):
        self.ok("my_number := 12;", "")
        reply = self.s.kc.complete("x := is_s", 9, reply=True)["content"]
        self.assertEqual((reply["matches"], reply["cursor_start"]), (["is_set", "is_string"], 5))
        reply = self.s.kc.complete("my_n", 4, reply=True)["content"]
        self.assertEqual(reply["matches"], ["my_number"])
        reply = self.s.kc.complete("whi", 3, reply=True)["content"]
        self.assertEqual(reply["matches"], ["while"])
        reply = self.s.kc.inspect("y := abs(-3);", 7, reply=True)["content"]
        self.assertTrue(reply["found"])
        self.assertTrue(reply["data"]["text/plain"].startswith("abs(x): "))
        reply = self.s.kc.inspect("my_number", 2, reply=True)["content"]
        self.assertFalse(reply["found"])


class NotebookTest(unittest.TestCase):
    def test_example_notebook_runs_top_to_bottom(self):
        with open(NOTEBOOK) as f:
            nb = json.load(f)
        self.assertEqual(nb["metadata"]["kernelspec"]["name"], "talvo")
        cells = [c for c in nb["cells"] if c["cell_type"] == "code"]
        self.assertGreaterEqual(len(cells), 5)
        with tempfile.TemporaryDirectory() as d:
            s = Session(d)
            try:
                for cell in cells:
                    code = "".join(cell["source"])
                    reply, out, err, _ = s.run(code, allow_stdin=False)
                    self.assertEqual(reply["status"], "ok", code + "\n" + out)
                    self.assertNotIn("! ", out, code)
                    # The outputs saved in the notebook are what it prints now.
                    saved = "".join("".join(o["text"]) for o in cell.get("outputs", [])
                                    if o["output_type"] == "stream" and o["name"] == "stdout")
                    self.assertEqual(out, saved, code)
            finally:
                s.close()


def update(path):
    """Runs the notebook and saves what each code cell prints as its output."""
    with open(path) as f:
        nb = json.load(f)
    with tempfile.TemporaryDirectory() as d:
        s = Session(d)
        try:
            count = 0
            for cell in nb["cells"]:
                if cell["cell_type"] != "code":
                    continue
                count += 1
                reply, out, _, _ = s.run("".join(cell["source"]), allow_stdin=False)
                if reply["status"] != "ok":
                    sys.exit("cell %d failed:\n%s" % (count, out))
                cell["execution_count"] = count
                cell["outputs"] = [{"name": "stdout", "output_type": "stream",
                                    "text": out.splitlines(True)}] if out else []
        finally:
            s.close()
    with open(path, "w") as f:
        json.dump(nb, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    if sys.argv[1] == "--update":
        update(sys.argv[2])
        sys.exit(0)
    NOTEBOOK = sys.argv.pop(1)
    unittest.main(verbosity=1)
