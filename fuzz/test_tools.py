#!/usr/bin/env python3
"""Tests of the fuzzing tools themselves: the runner's classes (against
stand-in programs that fail in each way), the minimiser, the generator's
determinism, feature selection and well-formedness (the last on the normal
build, when it has been built), and the two sandboxes against the same
escape attempts."""
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402
import minimise  # noqa: E402
import session  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TALVO = os.path.join(ROOT, "build", "talvo")


class Classes(unittest.TestCase):
    """Each stand-in reads its input and then behaves like one kind of
    failure; the runner must name the class."""

    CASES = [
        # name, shell body, class, detail pattern
        ("clean exit", "cat >/dev/null; echo '3;'", "ok", ""),
        ("fatal status 1", "cat >/dev/null; echo '! Fatal: x'; exit 1", "ok", ""),
        ("segfault", "cat >/dev/null; kill -SEGV $$", "crash", "SIGSEGV"),
        ("abort", "cat >/dev/null; kill -ABRT $$", "crash", "SIGABRT"),
        ("failed check", "cat >/dev/null; echo 'Assertion failed: i >= 0, file MC_TREE, line 190' >&2;"
         " kill -ABRT $$", "assertion", "i >= 0, file MC_TREE, line 190"),
        ("address report", "cat >/dev/null; printf '==1==ERROR: AddressSanitizer: heap-buffer-overflow on"
         " address 0x1\\n    #0 0x55 in mcAlloc /x/src/values/manager.cpp:12\\n' >&2; exit 1",
         "sanitizer", "heap-buffer-overflow in mcAlloc manager.cpp:12"),
        ("undefined behaviour", "cat >/dev/null; echo '/x/src/vm/run.cpp:9:3: runtime error: signed integer"
         " overflow: 5 + 7 cannot be represented' >&2", "sanitizer",
         "signed integer overflow: N \\+ N cannot be represented at run.cpp:9"),
        ("odd status", "cat >/dev/null; exit 3", "status", "3"),
        ("internal object", "cat >/dev/null; echo '[!Tree!];'", "internal", "!Tree!"),
        ("deaf to interrupts", "trap '' INT; cat >/dev/null; while :; do sleep 0.05; done", "hang", ""),
        ("answers interrupts", "trap 'echo INTERRUPT; exit 0' INT; cat >/dev/null; while :; do sleep 0.05;"
         " done", "ok", ""),
    ]

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="talvo-fuzz-test-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def standin(self, body):
        path = os.path.join(self.dir, "talvo")
        with open(path, "w") as f:
            f.write("#!/bin/bash\n" + body + "\n")
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        return session.Build("standin", path, None)

    def test_classes(self):
        for name, body, cls, detail in self.CASES:
            with self.subTest(name):
                res = session.run(self.standin(body), b"1;\n", hang=0.5, answer=0.5, slow=5,
                                  want_stack=False)
                self.assertEqual(res.cls, cls, res.summary())
                if detail:
                    self.assertRegex(res.detail, detail)

    def test_answered_interrupt_is_counted(self):
        res = session.run(self.standin(self.CASES[-1][1]), b"", hang=0.3, answer=0.5, want_stack=False)
        self.assertTrue(res.interrupted)
        self.assertIn(b"INTERRUPT", res.out)

    def test_mark_the_input_spells_is_not_internal(self):
        res = session.run(self.standin("cat"), b'print "!Tr\x00ee!";\n', want_stack=False)
        self.assertEqual(res.cls, "ok")

    def test_stack_overflow_is_named_by_the_recursing_function(self):
        frames = "".join(f"    #{i} 0x1 in balanced /x/src/values/mc_tree.cpp:{136 + i % 2 * 8}\\n"
                         for i in range(1, 40))
        body = ("cat >/dev/null; printf '==1==ERROR: AddressSanitizer: stack-overflow on address 0x1\\n"
                f"    #0 0x1 in StackMark::StackMark /x/src/values/values.h:38\\n{frames}' >&2; exit 1")
        res = session.run(self.standin(body), b"", want_stack=False)
        self.assertEqual(res.signature(), "sanitizer: stack-overflow in balanced mc_tree.cpp")


class Minimiser(unittest.TestCase):
    def test_keeps_only_what_the_failure_needs(self):
        noise = [f"x{k} := {k};\n".encode() for k in range(200)]
        data = b"".join(noise[:120]) + b"a := [1, 2]; crash(a);\n" + b"".join(noise[120:])
        runs = []

        def fails(d):
            runs.append(d)
            return b"a := [1, 2];" in d and b"crash(a);" in d

        small = minimise.minimise(data, fails)
        self.assertEqual(small.strip(), b"a := [1, 2]; crash(a);")
        self.assertLess(len(runs), 400)

    def test_tokens_keep_their_blanks(self):
        self.assertEqual(b"".join(minimise.split_tokens(b'h := "a b" ** 2;\n')), b'h := "a b" ** 2;\n')
        self.assertIn(b'"a b" ', minimise.split_tokens(b'h := "a b" ** 2;'))

    def test_budget_bounds_the_runs(self):
        calls = []
        minimise.minimise(b"".join(b"%d;\n" % k for k in range(500)),
                          lambda d: calls.append(d) or True, runs=25)
        self.assertLessEqual(len(calls), 25)


@unittest.skipUnless(shutil.which("c++") and shutil.which("cc"), "no C and C++ compilers")
class Sandboxes(unittest.TestCase):
    """sandbox_probe.cpp tries to rename, remove, create and change into
    names outside its directory and to run programs in every way, once with
    the preloaded shim and once linked with the harness's wrappers (the
    wrapped names taken from the harness's CMakeLists.txt); both must refuse
    the same calls and leave the directory above untouched."""

    EXPECTED = (["rename-in ok", "rename-out EACCES", "rename-from-out EACCES", "unlink-out EACCES",
                 "remove-absolute EACCES", "unlink-in ok", "creat-out EACCES", "fopen-out EACCES",
                 "chdir-out EACCES", "system EPERM", "posix_spawn EPERM"]
                + [f"{call} EPERM" for call in ("execv", "execvp", "execve", "execlp", "execle", "execl")])

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="talvo-sandbox-test-")
        fuzz = os.path.join(ROOT, "fuzz")
        probe = os.path.join(fuzz, "sandbox_probe.cpp")
        with open(os.path.join(fuzz, "CMakeLists.txt")) as f:
            wrapped = re.search(r"set\(wrapped([^)]*)\)", f.read()).group(1).split()
        cls.wrapped = os.path.join(cls.dir, "wrapped")
        cls.plain = os.path.join(cls.dir, "plain")
        subprocess.run(["c++", "-O1", "-I", fuzz, "-o", cls.wrapped, probe,
                        os.path.join(fuzz, "sandbox_wrap.cpp"), "-Wl,--wrap=" + ",--wrap=".join(wrapped)],
                       check=True)
        subprocess.run(["c++", "-O1", "-o", cls.plain, probe], check=True)
        cls.preload = session.sandbox_library(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def probe(self, program, mode, env=None):
        top = tempfile.mkdtemp(dir=self.dir)
        run = os.path.join(top, "run")
        os.mkdir(run)
        for name in (os.path.join(run, "a"), os.path.join(top, "outside")):
            open(name, "w").close()
        out = subprocess.run([program, mode, os.path.join(top, "outside")], cwd=run, env=env,
                             stdout=subprocess.PIPE, timeout=30, check=True).stdout.decode()
        return out.splitlines(), sorted(os.listdir(top))

    def test_escapes_refused(self):
        for name, program, env in [("wrappers", self.wrapped, None),
                                   ("preloaded", self.plain, dict(os.environ, LD_PRELOAD=self.preload))]:
            with self.subTest(name):
                lines, above = self.probe(program, "on", env)
                self.assertEqual(lines, self.EXPECTED)
                self.assertEqual(above, ["outside", "run"])

    def test_wrappers_pass_through_when_off(self):
        lines, above = self.probe(self.wrapped, "off")
        self.assertEqual(lines, ["rename-out ok", "passed through"])
        self.assertEqual(above, ["moved", "outside", "run"])


class Generator(unittest.TestCase):
    def test_same_seed_same_session(self):
        self.assertEqual(gen.session("7", 30), gen.session("7", 30))
        self.assertNotEqual(gen.session("7", 30), gen.session("8", 30))

    def test_features_left_out(self):
        keep = {"arith", "none"}
        without = [f for f in list(gen.FEATURES) + gen.ENDINGS if f not in keep]
        text = gen.session("3", 60, without)
        self.assertNotRegex(text, r"(?m)^!(include|record|pp|slow|trace|alias|system|quit)")
        self.assertNotIn("func", text)
        with self.assertRaises(ValueError):
            gen.Generator("1", 5, ["no-such-feature"])

    @unittest.skipUnless(os.access(TALVO, os.X_OK), "the normal build is not there")
    def test_sessions_parse(self):
        # Without the features that make syntax errors on purpose (or whose
        # reads and stops take lines of their own), nothing is refused.
        deliberate = ["syntax-error", "limits", "nesting", "step", "keyboard", "console", "read",
                      "include", "readf"] + gen.open_faults()
        build = session.Build("release", TALVO, None)
        for seed in range(25):
            with self.subTest(seed=seed):
                text = gen.Generator(f"parse-{seed}", 40, deliberate + gen.ENDINGS[1:]).session()
                res = session.run(build, text.encode(), want_stack=False)
                self.assertEqual(res.cls, "ok", res.summary())
                out = res.out.decode(errors="replace")
                self.assertNotIn("Syntax error", out, re.findall(r"Error at or before end of:\n(.*)", out))


if __name__ == "__main__":
    unittest.main()
