#!/usr/bin/env python3
"""Fuzzing campaigns over the interpreter builds.

  campaign.py smoke --talvo build/talvo
      The quick step of `make test`: a fixed seed's sessions on one build,
      leaving out the features of open faults (open-faults.txt); fails on
      any failure (see session.py for the classes).
  campaign.py campaign --seconds 1800 --build release=build/talvo ...
      Generated sessions on every build for that long (and the libFuzzer
      harness beside them when --libfuzzer is given), after a replay of the
      committed corpus; then every distinct failure is minimised and replayed
      on all builds.  Prints executions per build and a summary, and fails
      when anything failed.
  campaign.py replay FILE... --build NAME=PATH ... [--interrupt-at S] [--repeat N]
      Classifies saved inputs on the builds (N times each, stopping at the
      first failure; with interrupts at the given moments).
  campaign.py minimise FILE --build NAME=PATH
      Minimises a failing input on one build.
"""
import argparse
import concurrent.futures
import hashlib
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gen  # noqa: E402
import minimise  # noqa: E402
import session  # noqa: E402

FUZZ_DIR = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(FUZZ_DIR, "corpus")
# The GC-stress build collects before every allocation: it gets short
# sessions, without the 200 KB operator chains and the run into the memory
# limit (minutes there), and a collection of a large heap may hold an
# interrupt back a little longer.
PER_BUILD = {
    "stress": {"units": 8, "without": ["long-chain", "exhaust"], "answer": 3.0, "interrupt_window": 2.0},
    "san": {"interrupt_window": 0.3},
}
DEFAULTS = {"units": 40, "without": [], "answer": 1.0, "interrupt_window": 0.05}


def per_build(build, key, specs, convert=lambda v: v):
    """A per-build setting: NAME=VALUE from the command line, else the
    build's own default, else the general one."""
    for spec in specs or []:
        name, _, value = spec.partition("=")
        if name == build.name:
            return convert(value)
    return PER_BUILD.get(build.name, {}).get(key, DEFAULTS[key])


def parse_builds(specs, sandbox):
    builds = []
    for spec in specs:
        name, _, path = spec.partition("=")
        if not path:
            raise SystemExit(f"--build wants NAME=PATH, not {spec!r}")
        if not os.access(path, os.X_OK):
            raise SystemExit(f"{name}: no program at {path}")
        builds.append(session.Build(name, path, sandbox))
    return builds


def sandbox_check(build):
    """A session that tries to leave its directory and to run commands; any
    sign of success is a broken sandbox."""
    outside = tempfile.mkdtemp(prefix="talvo-fuzz-outside-")
    try:
        res = session.run(build, escape_session(outside), hang=20)
        problems = []
        if b"[true, true, true, true, true];" not in res.out:
            problems.append("file names are not confined: " + res.out.decode(errors="replace")[:200])
        if os.listdir(outside):
            problems.append("the session wrote outside its directory: " + ", ".join(os.listdir(outside)))
        if res.failed:
            problems.append(res.summary())
        return problems
    finally:
        shutil.rmtree(outside, ignore_errors=True)


def escape_session(outside):
    target = os.path.join(outside, "escaped")
    return (f'[openw("{target}1") = om, openw("../escaped") = om, openr("/etc/passwd") = om,\n'
            f' openw("inside.txt") /= om, openw("/dev/null") /= om];\n'
            f'system("echo x > {target}2");\n'
            f'!system echo x > {target}3\n'
            f'!record {target}4\n!record\n').encode()


def harness_check(harness):
    """The harness runs the escaping session (as a file given to libFuzzer)
    without a failure, and nothing appears outside the run's directory."""
    outside = tempfile.mkdtemp(prefix="talvo-fuzz-outside-")
    try:
        path = os.path.join(outside + "-input")
        with open(path, "wb") as f:
            f.write(escape_session(outside))
        p = subprocess.run([harness, path], capture_output=True, timeout=120,
                           env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
        problems = []
        if p.returncode != 0:
            problems.append(f"the harness failed on a harmless input: {p.stderr.decode(errors='replace')[-800:]}")
        if os.listdir(outside):
            problems.append("the harness's run wrote outside its directory: " + ", ".join(os.listdir(outside)))
        os.remove(path)
        return problems
    finally:
        shutil.rmtree(outside, ignore_errors=True)


def reproduce_command(seed, units, without, talvo):
    w = f" --without {','.join(without)}" if without else ""
    return f"python3 fuzz/gen.py --seed {seed} --units {units}{w} | {os.path.relpath(talvo)} -d -s"


# ---- smoke ------------------------------------------------------------------

def cmd_smoke(args):
    sandbox = session.sandbox_library(args.sandbox_dir)
    build = session.Build("release", args.talvo, sandbox)
    # The 200 KB operator chains take seconds each: campaigns have them.
    without = gen.open_faults() + ["long-chain"]
    start = time.monotonic()
    print(f"fuzz smoke: seed {args.seed}, {args.sessions} sessions of {args.units} units on {args.talvo}"
          + (f", without {', '.join(without)}" if without else ""), flush=True)
    problems = sandbox_check(build)
    for p in problems:
        print(f"fuzz smoke: sandbox: {p}")
    deadline = start + args.budget
    failures = []
    done = 0

    def one(k):
        if time.monotonic() >= deadline:
            return None
        seed = f"{args.seed}-{k}"
        data = gen.Generator(seed, args.units, without).session().encode()
        return seed, data, session.run(build, data, hang=args.hang)

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for item in pool.map(one, range(args.sessions)):
            if item is None:
                continue
            done += 1
            seed, data, res = item
            if res.failed:
                failures.append((seed, data, res))
    elapsed = time.monotonic() - start
    for seed, data, res in failures:
        os.makedirs(args.keep, exist_ok=True)
        path = os.path.join(args.keep, f"smoke-{seed}.tv")
        with open(path, "wb") as f:
            f.write(data)
        print(f"fuzz smoke: FAIL {res.summary()}: seed {seed}, saved as {path}")
        print("  again: " + reproduce_command(seed, args.units, without, args.talvo))
        print("  " + res.err.decode(errors="replace")[:1500].replace("\n", "\n  "))
    note = "" if done == args.sessions else f" (of {args.sessions}: out of time)"
    print(f"fuzz smoke: {done} sessions{note} in {elapsed:.1f} s, {len(failures)} failing")
    return 1 if failures or problems else 0


# ---- campaign ---------------------------------------------------------------

class Find:
    """Every failure seen with one signature on one build."""

    def __init__(self, build, signature):
        self.build = build
        self.signature = signature
        self.count = 0
        self.examples = []   # (origin, data, result)
        self.minimised = None
        self.moments = []    # the random interrupts the minimised input needs
        self.shows = {}      # build name -> summary of the minimised replay


class Tally:
    def __init__(self, builds):
        self.lock = threading.Lock()
        self.sessions = {b.name: 0 for b in builds}
        self.units = {b.name: 0 for b in builds}
        self.interrupted = {b.name: 0 for b in builds}
        self.dropped = {b.name: 0 for b in builds}
        self.finds = {}

    def add(self, build, units, origin, data, res, moments=()):
        with self.lock:
            self.sessions[build.name] += 1
            self.units[build.name] += units
            self.interrupted[build.name] += res.interrupted
            self.dropped[build.name] += bool(res.note)
            if not res.failed:
                return
            key = (build.name, res.signature())
            find = self.finds.setdefault(key, Find(build, res.signature()))
            find.count += 1
            if len(find.examples) < 3:
                find.examples.append((origin, data, res, list(moments)))


def corpus_files():
    files = []
    for root, _, names in os.walk(CORPUS):
        files += [os.path.join(root, n) for n in sorted(names) if not n.startswith(".")]
    return sorted(files)


def generated_worker(build, args, tally, deadline, counter):
    units = per_build(build, "units", args.units, int)
    without = per_build(build, "without", args.without, lambda v: [w for w in v.split(",") if w])
    if not args.with_open_faults:
        # The corpus replay already shows the known faults.
        without = sorted(set(without) | set(gen.open_faults()))
    answer = per_build(build, "answer", args.answer, float)
    window = per_build(build, "interrupt_window", None)
    while time.monotonic() < deadline:
        with tally.lock:
            k = counter[build.name]
            counter[build.name] += 1
        seed = f"{args.seed}-{build.name}-{k}"
        data = gen.Generator(seed, units, without).session().encode()
        # Some sessions are interrupted at random moments as well, which ends
        # units wherever they are (the moments are not reproducible exactly).
        rng = random.Random(seed)
        moments = []
        if rng.random() < args.interrupts:
            moments = sorted(round(rng.uniform(0, window), 4) for _ in range(rng.randint(1, 3)))
        res = session.run(build, data, hang=args.hang, answer=answer, interrupts=moments)
        origin = "generated: " + reproduce_command(seed, units, without, build.path)
        if moments:
            origin += f" (interrupted at {', '.join(map(str, moments))} s)"
        tally.add(build, units, origin, data, res, moments)


def start_libfuzzer(args, out):
    lf = os.path.join(out, "libfuzzer")
    # The corpus grows from one campaign to the next; finds are this one's.
    for sub in ("findings", "artifacts"):
        shutil.rmtree(os.path.join(lf, sub), ignore_errors=True)
    for sub in ("corpus", "findings", "artifacts"):
        os.makedirs(os.path.join(lf, sub), exist_ok=True)
    env = dict(os.environ, TALVO_FUZZ_FINDINGS=os.path.join(lf, "findings"),
               ASAN_OPTIONS="detect_leaks=0", TALVO_FUZZ_HANG=str(args.libfuzzer_hang))
    seeds = [d for d in (os.path.join(CORPUS, "seeds"), os.path.join(CORPUS, "finds")) if os.path.isdir(d)]
    cmd = [os.path.abspath(args.libfuzzer), f"-fork={args.libfuzzer_jobs}", "-ignore_crashes=1",
           "-ignore_timeouts=1", "-ignore_ooms=1", f"-max_total_time={args.seconds}", "-timeout=120",
           "-max_len=4096", f"-dict={os.path.join(FUZZ_DIR, 'talvo.dict')}",
           f"-artifact_prefix={os.path.join(lf, 'artifacts')}/", "-print_final_stats=1",
           os.path.join(lf, "corpus")] + seeds
    log = open(os.path.join(lf, "log.txt"), "wb")
    return subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT, env=env, cwd=lf), log


def libfuzzer_executions(out):
    """Executions the fork-mode fuzzer reported last, and its finds."""
    path = os.path.join(out, "libfuzzer", "log.txt")
    execs = 0
    if os.path.exists(path):
        with open(path, "rb") as f:
            for line in f:
                m = re.match(rb"#(\d+):? ", line)
                if m:
                    execs = max(execs, int(m.group(1)))
                m = re.match(rb"stat::number_of_executed_units: (\d+)", line)
                if m:
                    execs = max(execs, int(m.group(1)))
    return execs


def triage(find, builds, args):
    """Minimises the first example of a find and replays it everywhere."""
    # The example with the fewest random interrupts replays best.
    origin, data, first, moments = min(find.examples, key=lambda e: len(e[3]))
    hang = min(args.hang, 2.0) if find.signature == "hang" else args.hang

    def fails(candidate):
        res = session.run(find.build, candidate, hang=hang, want_stack=False, interrupts=moments)
        return res.signature() == find.signature

    if fails(data):
        find.minimised = minimise.minimise(data, fails, seconds=args.minimise_seconds)
    else:
        find.minimised = data  # not reproducible alone (it depends on timing or load)
        find.shows["note"] = "did not fail again on replay"
    find.moments = moments
    for b in builds:
        find.shows[b.name] = session.run(b, find.minimised, hang=args.hang, interrupts=moments).summary()


def cmd_campaign(args):
    sandbox = session.sandbox_library(args.sandbox_dir)
    builds = parse_builds(args.build, sandbox)
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)
    if args.seed is None:
        args.seed = int(time.time())
    print(f"fuzz campaign: seed {args.seed}, {args.seconds} s, {args.jobs} worker(s) per build on "
          + ", ".join(f"{b.name} ({b.path})" for b in builds)
          + (f", libFuzzer with {args.libfuzzer_jobs} job(s)" if args.libfuzzer else ""), flush=True)
    for b in builds:
        for p in sandbox_check(b):
            raise SystemExit(f"fuzz campaign: {b.name}: sandbox: {p}")
    if args.libfuzzer:
        for p in harness_check(os.path.abspath(args.libfuzzer)):
            raise SystemExit(f"fuzz campaign: libFuzzer harness: {p}")
    tally = Tally(builds)
    start = time.monotonic()
    lf = start_libfuzzer(args, out) if args.libfuzzer else None
    # The committed corpus first: seeds and the reproducers of known faults.
    files = corpus_files()
    with concurrent.futures.ThreadPoolExecutor(args.jobs * len(builds)) as pool:
        def replay(item):
            b, path = item
            with open(path, "rb") as f:
                data = f.read()
            tally.add(b, data.count(b";"), "corpus " + os.path.relpath(path, FUZZ_DIR), data,
                      session.run(b, data, hang=args.hang))
        list(pool.map(replay, [(b, p) for b in builds for p in files]))
    print(f"fuzz campaign: corpus of {len(files)} inputs replayed on every build in "
          f"{time.monotonic() - start:.0f} s", flush=True)
    deadline = start + args.seconds
    counter = {b.name: 0 for b in builds}
    threads = [threading.Thread(target=generated_worker, args=(b, args, tally, deadline, counter))
               for b in builds for _ in range(args.jobs)]
    for t in threads:
        t.start()
    while time.monotonic() < deadline:
        time.sleep(min(60, max(1, deadline - time.monotonic())))
        with tally.lock:
            line = ", ".join(f"{n} {tally.sessions[n]}" for n in tally.sessions)
            nfinds = len(tally.finds)
        print(f"fuzz campaign: {time.monotonic() - start:.0f} s: sessions {line}; "
              f"{nfinds} distinct failure(s)", flush=True)
    for t in threads:
        t.join()  # each finishes its session (at most the hang and slow limits)
    if lf:
        proc, log = lf
        try:
            proc.wait(timeout=max(30, deadline - time.monotonic() + 60))
        except subprocess.TimeoutExpired:
            proc.terminate()
            proc.wait()
        log.close()
        add_libfuzzer_finds(tally, builds, out, args)
    elapsed = time.monotonic() - start
    print(f"fuzz campaign: triage of {len(tally.finds)} distinct failure(s)", flush=True)
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs * len(builds))) as pool:
        list(pool.map(lambda f: triage(f, builds, args), tally.finds.values()))
    return report(tally, builds, args, out, elapsed)


def add_libfuzzer_finds(tally, builds, out, args):
    """Replays what the harness saved through the process runner, so that
    its finds are classified and minimised like the others."""
    folder = os.path.join(out, "libfuzzer", "findings")
    tally.libfuzzer_saved = 0
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        if name.endswith(".log"):
            continue
        tally.libfuzzer_saved += 1
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        for b in builds:
            res = session.run(b, data, hang=args.hang)
            if res.failed:
                with tally.lock:
                    key = (b.name, res.signature())
                    find = tally.finds.setdefault(key, Find(b, res.signature()))
                    find.count += 1
                    if len(find.examples) < 3:
                        find.examples.append(("libFuzzer " + name, data, res, []))


def report(tally, builds, args, out, elapsed):
    lines = [f"fuzz campaign: seed {args.seed}, {elapsed:.0f} s", "",
             f"{'build':10} {'sessions':>9} {'units':>9} {'per s':>7} {'interrupted':>12} {'dropped':>8}"]
    for b in builds:
        n = tally.sessions[b.name]
        lines.append(f"{b.name:10} {n:9d} {tally.units[b.name]:9d} {n / max(elapsed, 1):7.1f} "
                     f"{tally.interrupted[b.name]:12d} {tally.dropped[b.name]:8d}")
    if args.libfuzzer:
        execs = libfuzzer_executions(out)
        lines.append(f"{'libfuzzer':10} {execs:9d} {'':>9} {execs / max(elapsed, 1):7.1f}"
                     f"   (inputs saved as failing: {getattr(tally, 'libfuzzer_saved', 0)})")
    lines.append("")
    finds_dir = os.path.join(out, "finds")
    shutil.rmtree(finds_dir, ignore_errors=True)
    os.makedirs(finds_dir)
    if not tally.finds:
        lines.append("no failures")
    for i, find in enumerate(sorted(tally.finds.values(), key=lambda f: (f.signature, f.build.name)), 1):
        cls = find.signature.split(":")[0]
        base = os.path.join(finds_dir, f"{i:02d}-{cls}-{find.build.name}")
        with open(base + ".tv", "wb") as f:
            f.write(find.minimised if find.minimised is not None else find.examples[0][1])
        with open(base + ".log", "w") as f:
            for origin, data, res, _ in find.examples:
                f.write(f"== {origin}: {res.summary()}, {len(data)} bytes\n")
                f.write(res.err.decode(errors="replace")[:20000])
                if res.stack:
                    f.write("stack when interrupted:\n" + res.stack + "\n")
            for k, v in find.shows.items():
                f.write(f"minimised, on {k}: {v}\n")
        for j, (origin, data, res, _) in enumerate(find.examples):
            with open(f"{base}.raw{j + 1}", "wb") as f:
                f.write(data)
        size = len(find.minimised or b"")
        lines.append(f"{i:2d}. [{find.build.name}] {find.signature}  x{find.count}")
        lines.append(f"    first: {find.examples[0][0]}")
        lines.append(f"    minimised: {os.path.relpath(base, os.getcwd())}.tv ({size} bytes)"
                     + (f", interrupted at {', '.join(map(str, find.moments))} s" if find.moments else ""))
        for k, v in find.shows.items():
            lines.append(f"    on {k}: {v}")
    text = "\n".join(lines) + "\n"
    with open(os.path.join(out, "summary.txt"), "w") as f:
        f.write(text)
    print(text, end="")
    return 1 if tally.finds else 0


# ---- replay and minimise ----------------------------------------------------

def cmd_replay(args):
    builds = parse_builds(args.build, session.sandbox_library(args.sandbox_dir))
    bad = 0
    moments = [float(t) for t in args.interrupt_at.split(",")] if args.interrupt_at else []
    for path in args.files:
        with open(path, "rb") as f:
            data = f.read()
        for b in builds:
            for k in range(args.repeat):
                res = session.run(b, data, hang=args.hang, interrupts=moments)
                bad += res.failed
                if res.failed or k == args.repeat - 1:
                    again = f" (run {k + 1})" if args.repeat > 1 else ""
                    print(f"{path}: {b.name}: {res.summary()} in {res.elapsed:.2f} s{again}")
                if res.failed:
                    break
            if res.failed and args.verbose:
                print("  " + res.err.decode(errors="replace")[:3000].replace("\n", "\n  "))
                if res.stack:
                    print("  " + res.stack.replace("\n", "\n  "))
    return 1 if bad else 0


def cmd_minimise(args):
    (build,) = parse_builds([args.build], session.sandbox_library(args.sandbox_dir))
    with open(args.file, "rb") as f:
        data = f.read()
    first = session.run(build, data, hang=args.hang)
    if not first.failed:
        print(f"{args.file}: {build.name}: {first.summary()}: nothing to minimise")
        return 1
    sig = first.signature()

    def fails(candidate):
        return session.run(build, candidate, hang=args.hang, want_stack=False).signature() == sig

    small = minimise.minimise(data, fails, seconds=args.seconds)
    out = args.output or args.file + ".min"
    with open(out, "wb") as f:
        f.write(small)
    print(f"{args.file}: {sig}: {len(data)} -> {len(small)} bytes, saved as {out}")
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("--sandbox-dir", default="build", help="where the sandbox library is built")
    common.add_argument("--hang", type=float, default=10.0, help="seconds before the interrupt (default 10)")
    sub = ap.add_subparsers(dest="cmd", required=True)

    s = sub.add_parser("smoke", parents=[common])
    s.add_argument("--talvo", default="build/talvo")
    s.add_argument("--seed", type=int, default=18)
    s.add_argument("--sessions", type=int, default=1000)
    s.add_argument("--units", type=int, default=30)
    s.add_argument("--budget", type=float, default=45.0, help="seconds at most")
    s.add_argument("--jobs", type=int, default=min(4, 2 * len(os.sched_getaffinity(0))))
    s.add_argument("--keep", default="build/fuzz-smoke", help="where failing sessions are saved")

    c = sub.add_parser("campaign", parents=[common])
    c.add_argument("--seconds", type=int, default=600)
    c.add_argument("--build", action="append", required=True, help="NAME=PATH (repeatable)")
    c.add_argument("--jobs", type=int, default=2, help="workers per build")
    c.add_argument("--seed", type=int)
    c.add_argument("--units", action="append", help="NAME=N units per session (40; stress 8)")
    c.add_argument("--without", action="append",
                   help="NAME=F1,F2: generator features left out on a build (stress: long-chain)")
    c.add_argument("--answer", action="append",
                   help="NAME=S: seconds a build has to answer the interrupt (1; stress 3)")
    c.add_argument("--out", default="build-fuzz/campaign")
    c.add_argument("--libfuzzer", help="the libFuzzer harness to run beside the sessions")
    c.add_argument("--libfuzzer-jobs", type=int, default=2)
    c.add_argument("--libfuzzer-hang", type=float, default=3.0)
    c.add_argument("--minimise-seconds", type=int, default=180)
    c.add_argument("--interrupts", type=float, default=0.2,
                   help="share of sessions also interrupted at random moments (0.2)")
    c.add_argument("--with-open-faults", action="store_true",
                   help="generate the features of open-faults.txt too (the corpus replays their faults anyway)")

    r = sub.add_parser("replay", parents=[common])
    r.add_argument("files", nargs="+")
    r.add_argument("--build", action="append", required=True)
    r.add_argument("-v", "--verbose", action="store_true")
    r.add_argument("--interrupt-at", help="S1,S2: also send the interrupt at these moments (seconds)")
    r.add_argument("--repeat", type=int, default=1, help="runs per build until one fails (1)")

    m = sub.add_parser("minimise", parents=[common])
    m.add_argument("file")
    m.add_argument("--build", required=True)
    m.add_argument("--seconds", type=int, default=300)
    m.add_argument("-o", "--output")

    args = ap.parse_args()
    handler = {"smoke": cmd_smoke, "campaign": cmd_campaign, "replay": cmd_replay,
               "minimise": cmd_minimise}[args.cmd]
    sys.exit(handler(args))


if __name__ == "__main__":
    main()
