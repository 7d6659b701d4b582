#!/usr/bin/env python3
"""Checks of the benchmark runner, with a stand-in for the interpreter.

The stand-in runs its standard input as a shell script, so each fake .tv
file below says what "the interpreter" prints, how it exits and how long it
takes; the .py twins are real Python.  Run: python3 bench/test_run_bench.py
"""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_bench.py")

# name: (fake interpreter script, python twin)
PROGRAMS = {
    "right": ("echo 'Current GC memory = 1, Limit = 2'; echo '42;'; echo '7;'",
              "print(42)\nprint(7)"),
    "wrong": ("echo '41;'", "print(42)"),
    "crash": ("echo '42;'; exit 3", "print(42)"),
    "slow": ("sleep 5; echo '42;'", "print(42)"),
    "long_number": ("printf '1234\\\\\\n5678;\\n'", "print(12345678)"),
    "flaky": ("if [ -f seen ]; then echo '2;'; else touch seen; echo '1;'; fi", "print(1)"),
    "bad_twin": ("echo '42;'", "import sys\nsys.exit(2)"),
    "slow_twin": ("echo '42;'", "import time\ntime.sleep(5)"),
    "slow_twin_crash": ("exit 4", "import time\ntime.sleep(5)"),
    "big": ("exec python3 -c \"x = bytearray(80000000); x[::4096] = b'1' * len(x[::4096]); "
            "print('1;')\"", "print(1)"),
}


def make_dir(root):
    for name, (script, twin) in PROGRAMS.items():
        with open(os.path.join(root, name + ".tv"), "w") as f:
            f.write(script + "\n")
        with open(os.path.join(root, name + ".py"), "w") as f:
            f.write(twin + "\n")
    fake = os.path.join(root, "fake-talvo")
    with open(fake, "w") as f:
        f.write("#!/bin/sh\n[ \"$1\" = -s ] || exit 9\nexec sh\n")
    os.chmod(fake, 0o755)
    # A baseline that gets "right" wrong and runs everything else as the stand-in.
    base = os.path.join(root, "fake-base")
    with open(base, "w") as f:
        f.write(textwrap.dedent("""\
            #!/bin/sh
            script=$(cat)
            case "$script" in *"echo '7;'"*) echo '0;'; exit 0;; esac
            printf '%s\\n' "$script" | sh
            """))
    os.chmod(base, 0o755)
    return fake, base


def run(root, fake, *options):
    proc = subprocess.run([sys.executable, RUNNER, "--dir", root, "--talvo", fake,
                           "--group", "other"] + list(options),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return proc.returncode, proc.stdout


def row(output, name):
    """The table row of a benchmark, split into cells."""
    for line in output.splitlines():
        cells = line.split()
        if cells and cells[0] == name:
            return cells
    raise AssertionError("no row for %s in:\n%s" % (name, output))


class RunnerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = cls.tmp.name
        cls.fake, cls.base = make_dir(cls.root)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_verdicts_and_exit_status(self):
        # (programs, expected exit status, {program: (answer cell, text in notes)})
        cases = [
            (["right"], 0, {"right": ("same", None)}),
            (["long_number"], 0, {"long_number": ("same", None)}),
            (["wrong"], 1, {"wrong": ("FAILED", "talvo: DIFFERENT answer: 41")}),
            (["crash"], 1, {"crash": ("FAILED", "talvo: exit status 3")}),
            (["flaky"], 1, {"flaky": ("FAILED", "output differs between runs")}),
            (["bad_twin"], 1, {"bad_twin": ("FAILED", "python: exit status 2")}),
            (["slow_twin"], 0, {"slow_twin": ("-", "python: timed out")}),
            (["slow_twin_crash"], 1, {"slow_twin_crash": ("FAILED", "talvo: exit status 4")}),
            (["slow", "right"], 0, {"slow": ("-", "talvo: timed out (over 0.5s)"),
                                    "right": ("same", None)}),
        ]
        for names, status, expect in cases:
            with self.subTest(names=names):
                options = ["--runs", "2", "--timeout", "0.5"]
                for name in names:
                    options += ["--only", name]
                code, out = run(self.root, self.fake, *options)
                self.assertEqual(code, status, out)
                for name, (verdict, note) in expect.items():
                    self.assertEqual(row(out, name)[-1], verdict, out)
                    if note:
                        self.assertIn(note, out)
                if status:
                    self.assertIn("benchmark(s) failed", out)

    def test_timed_out_program_carries_on_and_is_left_out_of_the_mean(self):
        code, out = run(self.root, self.fake, "--only", "slow", "--only", "right",
                        "--timeout", "0.5", "--runs", "1")
        self.assertEqual(row(out, "slow")[1:3], ["timed", "out"])
        self.assertRegex(out, r"other: geometric mean talvo/python \d+\.\d\d over 1 of 2")
        self.assertRegex(out, r"all: geometric mean talvo/python \d+\.\d\d over 1 of 2")

    def test_baseline_figures_beside_the_current_ones(self):
        code, out = run(self.root, self.fake, "--baseline", self.base, "--only", "right",
                        "--only", "long_number", "--runs", "1")
        # The baseline's wrong answer is shown but does not fail the run.
        self.assertEqual(code, 0, out)
        self.assertIn("baseline: DIFFERENT answer: 0", out)
        cells = row(out, "long_number")
        # name, talvo s, MB, base s, MB, python s, MB, ratio, base ratio, vs base, answer
        self.assertEqual(len(cells), 11, out)
        self.assertNotEqual(cells[8], "-")
        self.assertEqual(row(out, "right")[8], "-")
        self.assertRegex(out, r"baseline \d+\.\d\d over 1; talvo/baseline \d+\.\d\d over 1")

    def test_peak_memory_is_the_program_s_own(self):
        code, out = run(self.root, self.fake, "--only", "big", "--only", "right", "--runs", "1")
        self.assertEqual(code, 0, out)
        big_mb = float(row(out, "big")[2])
        small_mb = float(row(out, "right")[2])
        self.assertGreater(big_mb, 78.0, out)  # an 80 MB buffer, every page touched
        self.assertLess(small_mb, 8.0, out)  # a shell, not the runner it was started by

    def test_selection_errors(self):
        for options, message in [(["--only", "nosuch"], "no benchmark 'nosuch'"),
                                 (["--group", "nosuch"], "no group 'nosuch'")]:
            with self.subTest(options=options):
                code, out = run(self.root, self.fake, *options)
                self.assertEqual(code, 2, out)
                self.assertIn(message, out)

    def test_every_listed_program_has_both_files(self):
        out = subprocess.run([sys.executable, RUNNER, "--list"], stdout=subprocess.PIPE,
                             text=True, check=True).stdout
        bench = os.path.dirname(RUNNER)
        names = [n for line in out.splitlines() if line.startswith("  ") for n in line.split()]
        self.assertGreater(len(names), 20)
        sys.path.insert(0, bench)
        import run_bench
        for name in names:
            self.assertTrue(os.path.exists(os.path.join(bench, name + ".tv")), name)
            twin = run_bench.TWINS.get(name, name)
            self.assertTrue(os.path.exists(os.path.join(bench, twin + ".py")), name)
        self.assertNotIn("other:", out)


if __name__ == "__main__":
    unittest.main()
