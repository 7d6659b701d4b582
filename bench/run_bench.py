#!/usr/bin/env python3
"""Benchmark runner: the interpreter against equivalent Python 3 programs.

Each benchmark is bench/NAME.tv (fed to `talvo -s` on standard input) with
bench/NAME.py beside it doing the same work.  Both are run a few times in a
fresh working directory (so no start-up file is picked up) and the best
wall-clock time of each is kept.  The answer lines the Python program prints
must equal the last lines the interpreter prints (its ";" line ends and any
prompt characters removed), so a fast wrong answer never counts as a result.

Printed per benchmark: both times and the ratio talvo/python; then the
geometric mean of the ratios.  Exit status 1 when a benchmark failed (wrong
answer, error status or time-out), else 0.  Timings are information only:
nothing here asserts a speed.
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))


def run_once(cmd, stdin_path, cwd, timeout):
    """Runs cmd once; returns (seconds, exit status, stdout text)."""
    with open(stdin_path, "rb") as stdin:
        start = time.perf_counter()
        proc = subprocess.run(cmd, stdin=stdin, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, cwd=cwd, timeout=timeout)
        elapsed = time.perf_counter() - start
    return elapsed, proc.returncode, proc.stdout.decode("latin-1")


def best_of(cmd, stdin_path, runs, timeout):
    """Best time of `runs` runs, with the output of the last run.

    Returns (seconds or None, problem text or None, output)."""
    best = None
    output = ""
    with tempfile.TemporaryDirectory(prefix="talvo-bench-") as cwd:
        for _ in range(runs):
            try:
                elapsed, status, output = run_once(cmd, stdin_path, cwd, timeout)
            except subprocess.TimeoutExpired:
                return None, "timed out after %gs" % timeout, output
            if status != 0:
                return None, "exit status %d" % status, output
            best = elapsed if best is None else min(best, elapsed)
    return best, None, output


def answer_lines(text):
    """The non-empty lines of an output, prompts and ';' line ends removed."""
    lines = []
    for line in text.splitlines():
        line = line.strip().lstrip(">?").strip()
        if line.endswith(";"):
            line = line[:-1].rstrip()
        if line:
            lines.append(line)
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--talvo", default="build/talvo", help="interpreter to measure")
    parser.add_argument("--python", default=sys.executable or "python3")
    parser.add_argument("--runs", type=int, default=3, help="runs of each program (best kept)")
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds per run")
    parser.add_argument("names", nargs="*", help="benchmarks to run (default: all)")
    args = parser.parse_args()

    talvo = os.path.abspath(args.talvo)
    if not os.access(talvo, os.X_OK):
        print("run_bench: no interpreter at %s (build it first)" % talvo)
        return 1
    names = args.names or sorted(
        f[:-3] for f in os.listdir(BENCH_DIR)
        if f.endswith(".tv") and os.path.exists(os.path.join(BENCH_DIR, f[:-3] + ".py")))
    if not names:
        print("run_bench: no benchmarks found in %s" % BENCH_DIR)
        return 1

    print("%-14s %10s %10s %9s  %s" % ("benchmark", "talvo s", "python s", "ratio", "answer"))
    ratios = []
    failed = 0
    for name in names:
        tv = os.path.join(BENCH_DIR, name + ".tv")
        py = os.path.join(BENCH_DIR, name + ".py")
        if not (os.path.exists(tv) and os.path.exists(py)):
            print("%-14s missing %s.tv or %s.py" % (name, name, name))
            failed += 1
            continue
        t_talvo, problem_t, out_t = best_of([talvo, "-s"], tv, args.runs, args.timeout)
        t_py, problem_p, out_p = best_of([args.python, py], os.devnull, args.runs,
                                         args.timeout)
        if problem_t or problem_p:
            print("%-14s talvo: %s; python: %s" % (name, problem_t or "ok", problem_p or "ok"))
            failed += 1
            continue
        expected = answer_lines(out_p)
        got = answer_lines(out_t)[-len(expected):] if expected else []
        verdict = "same" if got == expected else "DIFFERENT"
        ratio = t_talvo / t_py
        print("%-14s %10.3f %10.3f %9.2f  %s" % (name, t_talvo, t_py, ratio, verdict))
        if got != expected:
            print("    python: %s" % " | ".join(expected))
            print("    talvo:  %s" % " | ".join(got))
            failed += 1
            continue
        ratios.append(ratio)
    if ratios:
        mean = math.exp(sum(math.log(r) for r in ratios) / len(ratios))
        print("geometric mean of %d ratio(s) talvo/python: %.2f" % (len(ratios), mean))
    if failed:
        print("%d benchmark(s) failed" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
