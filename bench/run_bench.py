#!/usr/bin/env python3
"""Benchmark runner: the interpreter against equivalent Python 3 programs.

Each benchmark is bench/NAME.tv (fed to `talvo -s` on standard input) with a
Python 3 twin, bench/NAME.py (or the twin named in TWINS), doing the same
work.  The benchmarks come in groups (GROUPS below); a .tv file with a twin
that no group lists is run in the group "other", so none is forgotten.

Every program is run --runs times in a fresh working directory (so no
start-up file there is picked up); the best wall-clock time is kept, with
the peak resident memory of the child (from its resource usage, in MB).  The
answer lines the Python program prints must equal the last lines the
interpreter prints (prompt characters and ";" line ends removed, long
numbers joined where the interpreter breaks them with a backslash), and
every run must print the same, so a fast wrong answer never counts.  A run
that exceeds --timeout is stopped and the program reported as timed out;
the others carry on.

With --baseline PATH a second interpreter (an earlier build) runs every
program in the same session and its time and ratio are printed beside the
current one: before and after figures from one run.

Printed per benchmark: times, peak memory and the ratio talvo/python; per
group and over all, the geometric mean of the ratios.  Exit status 1 when a
benchmark of the interpreter under test failed (wrong answer, error status,
a missing file), else 0.  Timings are information only: nothing here
asserts a speed, and a time-out is reported but is not a failure.
"""
import argparse
import math
import os
import select
import signal
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))  # --dir changes it

# (group, what it measures, programs in the order they are run)
GROUPS = [
    ("core", "calls, loops, quantifiers and recursive search on small integers",
     ["fib", "tak", "nested_loops", "quantifiers", "queens", "while_loop"]),
    ("values", "building and updating sets, maps, tuples and strings "
     "(heap pre-allocated with !allocate)",
     ["sieve_1", "sieve_2", "sieve_4", "map_count", "map_of_maps", "tuple_with",
      "prefix_search", "merge_sort", "edit_distance", "power_set", "map_former"]),
    ("numbers", "big-integer arithmetic and printing",
     ["factorial", "power2", "fib_digits", "big_mod", "div7", "print_big"]),
    ("heap", "large values in a heap left to grow (grow) against one "
     "pre-allocated with !allocate (alloc); the time includes the directive",
     ["heap_tuple_grow", "heap_tuple_alloc", "heap_union_grow", "heap_union_alloc"]),
    ("general", "mixed programs: integer loops, set formers, big integers, "
     "printing and reading files",
     ["int_loops", "set_formers", "bigints", "io_roundtrip"]),
]

# Programs whose Python twin has another name (the heap variants differ only
# in their directives, so they share one twin, which is run once).
TWINS = {
    "heap_tuple_grow": "heap_tuple",
    "heap_tuple_alloc": "heap_tuple",
    "heap_union_grow": "heap_union",
    "heap_union_alloc": "heap_union",
}

# Pairs whose talvo times are compared with each other at the end of their
# group: (program, program it is measured against).
PAIRS = [
    ("heap_tuple_grow", "heap_tuple_alloc"),
    ("heap_union_grow", "heap_union_alloc"),
]

# Files the interpreter reads at start-up from the directory of its binary.
STARTUP_FILES = (".talvorc", "talvo.ini")


class Result:
    """The outcome of running one program --runs times on one side."""

    def __init__(self):
        self.seconds = None  # best wall-clock time, None unless every run finished
        self.rss_mb = None  # highest peak resident memory of any run
        self.problem = None  # "timed out", "exit status 3", ... or None
        self.output = ""  # standard output of the last run


def become_subreaper():
    """Asks Linux to make this process the parent of orphaned descendants,
    so that a program started through a small shell can be waited for here.
    Returns False where that is not possible."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


PR_SET_CHILD_SUBREAPER = 36
SUBREAPER = False  # set by main()


def start_child(cmd, stdin, out, err, cwd):
    """Starts cmd; returns its process id.

    A child's peak memory as the system reports it includes the memory of
    the process it was forked from, here a Python process of 10 MB or more.
    So the program is started by a small shell as a background job; the
    shell exits at once, the program becomes this process's child (we are
    its subreaper) and its own peak memory is what wait4 reports."""
    if not SUBREAPER:
        proc = subprocess.Popen(cmd, stdin=stdin, stdout=out, stderr=err, cwd=cwd)
        proc.returncode = 0  # waited for by wait_child, not by Popen
        return proc.pid
    # The job waits until the shell has ended and been waited for: a shell may
    # reap a background job that ends while the shell still runs, and then the
    # job could not be waited for here.  It blocks reading a pipe whose only
    # writer is this process, which closes it once the shell is reaped; the
    # job sees the end of the pipe and starts the program.
    pid_read, pid_write = os.pipe()
    go_read, go_write = os.pipe()
    if max(pid_write, go_read) >= 9:  # the shell names descriptors by one digit, and 9 is taken
        for fd in (pid_read, pid_write, go_read, go_write):
            os.close(fd)
        raise RuntimeError("no free descriptor below 9 to start %s" % cmd[0])
    script = ('exec 9<&0; ( read -r _ <&%d; exec "$@" <&9 9<&- %d<&- ) %d>&- & echo $! >&%d'
              % (go_read, go_read, pid_write, pid_write))
    try:
        try:
            shell = subprocess.Popen(["/bin/sh", "-c", script, "sh"] + cmd, stdin=stdin, stdout=out,
                                     stderr=err, cwd=cwd, pass_fds=(pid_write, go_read))
        finally:
            os.close(pid_write)
            os.close(go_read)
        pid_text = os.read(pid_read, 64)
        shell.wait()
    finally:
        os.close(pid_read)
        os.close(go_write)
    if shell.returncode != 0 or not pid_text.strip():
        raise RuntimeError("could not start %s" % cmd[0])
    return int(pid_text)


def wait_child(pid, timeout):
    """Waits for the child; returns (status, resource usage), or None when it
    was still running after `timeout` seconds and has been killed."""
    try:
        pidfd = os.pidfd_open(pid)
    except (AttributeError, OSError):
        pidfd = None
    if pidfd is not None:
        try:
            ready, _, _ = select.select([pidfd], [], [], timeout)
            if not ready:
                signal.pidfd_send_signal(pidfd, signal.SIGKILL)
        finally:
            os.close(pidfd)
        _, status, usage = os.wait4(pid, 0)
        return (status, usage) if ready else None
    # Without process descriptors: poll, a millisecond at a time.
    deadline = time.perf_counter() + timeout
    while True:
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done:
            return status, usage
        if time.perf_counter() >= deadline:
            os.kill(pid, signal.SIGKILL)
            os.wait4(pid, 0)
            return None
        time.sleep(0.001)


def run_once(cmd, stdin_path, cwd, timeout):
    """Runs cmd once; returns (seconds, peak RSS in MB, problem or None, stdout)."""
    with open(stdin_path, "rb") as stdin, tempfile.TemporaryFile() as out, \
            tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        pid = start_child(cmd, stdin, out, err, cwd)
        try:
            waited = wait_child(pid, timeout)
        except BaseException:  # an interrupted runner leaves no program behind
            os.kill(pid, signal.SIGKILL)
            os.wait4(pid, 0)
            raise
        elapsed = time.perf_counter() - start
        out.seek(0)
        text = out.read().decode("latin-1")
        if waited is None:
            return None, None, "timed out (over %gs)" % timeout, text
        status, usage = waited
        rss_mb = usage.ru_maxrss / 1024.0  # kilobytes on Linux
        if os.WIFSIGNALED(status):
            return elapsed, rss_mb, "killed by signal %d" % os.WTERMSIG(status), text
        code = os.WEXITSTATUS(status)
        if code != 0:
            err.seek(0)
            last = err.read().decode("latin-1").strip().splitlines()[-1:]
            return elapsed, rss_mb, "exit status %d%s" % (
                code, (": " + last[0][:60]) if last else ""), text
        return elapsed, rss_mb, None, text


def best_of(cmd, stdin_path, runs, timeout):
    """Runs cmd `runs` times (stopping at the first problem) in a fresh
    directory; a Result with the best time and the highest peak memory."""
    result = Result()
    with tempfile.TemporaryDirectory(prefix="talvo-bench-") as cwd:
        for i in range(runs):
            elapsed, rss_mb, problem, output = run_once(cmd, stdin_path, cwd, timeout)
            if rss_mb is not None:
                result.rss_mb = max(result.rss_mb or 0.0, rss_mb)
            if problem is None and i > 0 and output != result.output:
                problem = "output differs between runs"
            result.output = output
            if problem:
                result.problem = problem
                result.seconds = None
                return result
            result.seconds = elapsed if result.seconds is None else min(result.seconds, elapsed)
    return result


def answer_lines(text, joins_backslash):
    """The non-empty lines of an output, prompts and ';' line ends removed.

    The interpreter breaks a long number into lines ending in a backslash;
    with joins_backslash those pieces are put together again."""
    if joins_backslash:
        text = text.replace("\\\n", "")
    lines = []
    for line in text.splitlines():
        line = line.strip().lstrip(">?").strip()
        if line.endswith(";"):
            line = line[:-1].rstrip()
        if line:
            lines.append(line)
    return lines


def same_answer(talvo_result, python_result):
    """True when the interpreter's last lines are the Python program's lines."""
    expected = answer_lines(python_result.output, False)
    got = answer_lines(talvo_result.output, True)
    return bool(expected) and got[-len(expected):] == expected


def geometric_mean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else None


def select_programs(args, parser):
    """The (group, description, programs) to run, after --group and --only."""
    listed = {name for _, _, names in GROUPS for name in names}
    found = sorted(f[:-3] for f in os.listdir(BENCH_DIR) if f.endswith(".tv"))
    others = [n for n in found if n not in listed
              and os.path.exists(os.path.join(BENCH_DIR, TWINS.get(n, n) + ".py"))]
    groups = list(GROUPS)
    if others:
        groups.append(("other", "programs no group lists", others))
    known_groups = [g for g, _, _ in groups]
    for g in args.group:
        if g not in known_groups:
            parser.error("no group %r (groups: %s)" % (g, ", ".join(known_groups)))
    only = set(args.only) | set(args.names)
    all_names = listed | set(others)
    for n in sorted(only):
        if n not in all_names:
            parser.error("no benchmark %r (see --list)" % n)
    chosen = []
    for g, text, names in groups:
        if args.group and g not in args.group:
            continue
        names = [n for n in names if not only or n in only]
        if names:
            chosen.append((g, text, names))
    return chosen


def format_seconds(result):
    if result.seconds is None:
        return "timed out" if result.problem.startswith("timed out") else "failed"
    return "%.3f" % result.seconds


def format_mb(result):
    return "-" if result.rss_mb is None else "%.1f" % result.rss_mb


def format_ratio(value):
    return "-" if value is None else "%.2f" % value


class Row:
    """The figures of one benchmark."""

    def __init__(self, name):
        self.name = name
        self.talvo = None
        self.base = None
        self.python = None
        self.ratio = None  # talvo/python, when both finished with the right answer
        self.base_ratio = None
        self.failed = False  # the interpreter under test failed


def run_benchmark(name, args, talvo, baseline, python_cache):
    """Runs one benchmark on every side; returns its Row and the problems found."""
    row = Row(name)
    notes = []
    tv = os.path.join(BENCH_DIR, name + ".tv")
    py = os.path.join(BENCH_DIR, TWINS.get(name, name) + ".py")
    for path in (tv, py):
        if not os.path.exists(path):
            notes.append("missing %s" % os.path.relpath(path, BENCH_DIR))
            row.failed = True
    if row.failed:
        return row, notes
    if py not in python_cache:
        python_cache[py] = best_of([args.python, py], os.devnull, args.runs, args.timeout)
    row.python = python_cache[py]
    row.talvo = best_of([talvo, "-s"], tv, args.runs, args.timeout)
    if baseline:
        row.base = best_of([baseline, "-s"], tv, args.runs, args.timeout)
    if row.python.problem:
        # No answer to compare with; the interpreter's own failures still count.
        notes.append("python: %s" % row.python.problem)
        for side, result in (("talvo", row.talvo), ("baseline", row.base)):
            if result is not None and result.problem:
                notes.append("%s: %s" % (side, result.problem))
        row.failed = not row.python.problem.startswith("timed out") or bool(
            row.talvo.problem and not row.talvo.problem.startswith("timed out"))
        return row, notes
    for side, result in (("talvo", row.talvo), ("baseline", row.base)):
        if result is None:
            continue
        ok = False
        if result.problem:
            notes.append("%s: %s" % (side, result.problem))
            timed_out = result.problem.startswith("timed out")
        else:
            timed_out = False
            ok = same_answer(result, row.python)
            if not ok:
                want = answer_lines(row.python.output, False)
                got = answer_lines(result.output, True)[-len(want):]
                notes.append("%s: DIFFERENT answer: %s" % (side, " | ".join(got)[:200]))
                notes.append("python answer: %s" % " | ".join(want)[:200])
        if side == "talvo":
            row.failed = not ok and not timed_out
            if ok:
                row.ratio = result.seconds / row.python.seconds
        elif ok:
            row.base_ratio = result.seconds / row.python.seconds
    return row, notes


def print_row(row, with_base):
    cells = ["  %-18s" % row.name]
    sides = [row.talvo] + ([row.base] if with_base else []) + [row.python]
    for result in sides:
        if result is None:
            cells.append("%10s %7s" % ("-", "-"))
        else:
            cells.append("%10s %7s" % (format_seconds(result), format_mb(result)))
    cells.append("%7s" % format_ratio(row.ratio))
    if with_base:
        cells.append("%10s" % format_ratio(row.base_ratio))
        speed = None
        if row.talvo and row.base and row.talvo.seconds and row.base.seconds:
            speed = row.talvo.seconds / row.base.seconds
        cells.append("%8s" % format_ratio(speed))
    if row.ratio is not None:
        verdict = "same"
    elif row.failed:
        verdict = "FAILED"
    else:
        verdict = "-"
    cells.append("  " + verdict)
    print(" ".join(cells), flush=True)


def print_means(label, rows, with_base):
    """The geometric means of the ratios of some rows."""
    ratios = [r.ratio for r in rows if r.ratio is not None]
    text = "%s: geometric mean talvo/python %s over %d of %d" % (
        label, format_ratio(geometric_mean(ratios)), len(ratios), len(rows))
    if with_base:
        base = [r.base_ratio for r in rows if r.base_ratio is not None]
        text += "; baseline %s over %d" % (format_ratio(geometric_mean(base)), len(base))
        both = [r.talvo.seconds / r.base.seconds for r in rows
                if r.ratio is not None and r.base_ratio is not None]
        if both:
            text += "; talvo/baseline %s over %d" % (format_ratio(geometric_mean(both)),
                                                     len(both))
    print(text)


def print_pairs(rows):
    by_name = {r.name: r for r in rows}
    for first, second in PAIRS:
        if first in by_name and second in by_name:
            a, b = by_name[first], by_name[second]
            for side in ("talvo", "base"):
                ra, rb = getattr(a, side), getattr(b, side)
                if ra is None or rb is None:
                    continue
                if ra.seconds is not None and rb.seconds is not None:
                    value = "%.2f" % (ra.seconds / rb.seconds)
                else:
                    value = "- (%s %s, %s %s)" % (first, format_seconds(ra),
                                                  second, format_seconds(rb))
                print("  %s / %s time (%s): %s" % (first, second,
                                                   "talvo" if side == "talvo" else "baseline",
                                                   value))


def check_binary(path, what):
    """The absolute path of an interpreter binary, or None with a message."""
    path = os.path.abspath(path)
    if not os.access(path, os.X_OK):
        print("run_bench: no %s at %s (build it first)" % (what, path))
        return None
    for name in STARTUP_FILES:
        if os.path.exists(os.path.join(os.path.dirname(path), name)):
            print("run_bench: warning: %s next to %s is read at start-up" % (name, path))
    return path


def main():
    global BENCH_DIR, SUBREAPER
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--talvo", default="build/talvo", help="interpreter to measure")
    parser.add_argument("--baseline", metavar="PATH",
                        help="a second interpreter, run beside it for comparison")
    parser.add_argument("--python", default=sys.executable or "python3")
    parser.add_argument("--runs", type=int, default=3, help="runs of each program (best kept)")
    parser.add_argument("--timeout", type=float, default=120.0,
                        help="seconds one run may take before it is stopped")
    parser.add_argument("--group", action="append", default=[], metavar="NAME",
                        help="run this group only (may be repeated)")
    parser.add_argument("--only", action="append", default=[], metavar="NAME",
                        help="run this benchmark only (may be repeated)")
    parser.add_argument("--list", action="store_true", help="list the groups and exit")
    parser.add_argument("--dir", default=BENCH_DIR,
                        help="directory of the programs (default: the runner's own)")
    parser.add_argument("names", nargs="*", help="benchmarks to run (as --only)")
    args = parser.parse_args()
    BENCH_DIR = os.path.abspath(args.dir)
    if args.runs < 1:
        parser.error("--runs must be at least 1")

    chosen = select_programs(args, parser)
    if args.list:
        for group, text, names in chosen:
            print("%s: %s\n  %s" % (group, text, " ".join(names)))
        return 0
    talvo = check_binary(args.talvo, "interpreter")
    baseline = check_binary(args.baseline, "baseline interpreter") if args.baseline else None
    if talvo is None or (args.baseline and baseline is None):
        return 1
    if not chosen:
        print("run_bench: no benchmarks selected")
        return 1

    SUBREAPER = become_subreaper()
    with_base = baseline is not None
    heads = ["  %-18s" % "benchmark", "%10s %7s" % ("talvo s", "MB")]
    if with_base:
        heads.append("%10s %7s" % ("base s", "MB"))
    heads.append("%10s %7s" % ("python s", "MB"))
    heads.append("%7s" % "ratio")
    if with_base:
        heads += ["%10s" % "base ratio", "%8s" % "vs base"]
    heads.append("  answer")
    print("talvo: %s" % talvo)
    if with_base:
        print("baseline: %s" % baseline)
    print("python: %s; best of %d run(s), time-out %gs per run" % (
        args.python, args.runs, args.timeout))
    print("ratio = talvo s / python s%s" % (
        ", base ratio = base s / python s, vs base = talvo s / base s" if with_base else ""))
    print("MB = peak resident memory of the program%s" % (
        "" if SUBREAPER else " (at least the runner's own, which it was forked from)"))

    python_cache = {}
    all_rows = []
    failed = []
    for group, text, names in chosen:
        print("\n[%s] %s" % (group, text))
        print(" ".join(heads))
        rows = []
        for name in names:
            row, notes = run_benchmark(name, args, talvo, baseline, python_cache)
            print_row(row, with_base)
            for note in notes:
                print("      %s" % note)
            if row.failed:
                failed.append(name)
            rows.append(row)
        print_pairs(rows)
        print_means(group, rows, with_base)
        all_rows += rows
    print()
    print_means("all", all_rows, with_base)
    if failed:
        print("%d benchmark(s) failed: %s" % (len(failed), " ".join(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
