#!/usr/bin/env python3
"""Golden-transcript runner.

A transcript is NAME.tv (the session's standard input) with NAME.out beside
it (the exact expected standard output).  Leading lines of NAME.tv that
begin with "$:" are directives for this runner and are not sent:

  $: flags -s -e        command-line flags (default: -s)
  $: args a.tv b.tv     further command-line words, after the flags
                        ({root} stands for the repository's top folder)
  $: status 1           expected exit status (default 0)
  $: interrupt 0.5      send the interrupt signal after 0.5 s
  $: show out.txt       append "=== out.txt ===" and the file's text to the
                        output after the run (files the session wrote)
  $: nostress           skip under the GC-stress build (statistics, growth,
                        addresses)
  $: timeout 30         seconds before the session is killed (default 20)
  $: stdout /dev/full   the session's standard output goes to that file
                        instead of being compared ("closed": a pipe whose
                        reading end is already closed)
  $: stderr             append "=== stderr ===" and the standard error text
                        to the output that is compared
  $: nosigpipe          the session starts with the broken-pipe signal ignored
  $: nopresent          skip with --present (the collector's statistics,
                        which count the objects each execution path makes)
  $: vmlimit 4000000    the session's address space is limited to that many
                        KB (as `ulimit -v`); skipped with --sanitized, since
                        the sanitizers need far more address space

With --present the interpreter is told (TALVO_PRESENT_LOOP=1) to run every
unit on the present loop instead of the second execution path; with
--handover N (TALVO_HANDOVER_AT=N) the second path hands each run over to
the present loop at its N-th call, which tests the pictures of its frames.
make test runs the transcripts in all three ways.

A folder NAME.files/ next to the transcript is copied into the fresh working
directory the session runs in.  The runner ends with a line counting what
passed and failed and exits non-zero when anything failed.
"""
import argparse
import concurrent.futures
import difflib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def parse(path):
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    opts = {"flags": ["-s"], "args": [], "status": 0, "interrupt": None,
            "show": [], "nostress": False, "timeout": 20.0,
            "stdout": None, "stderr": False, "nosigpipe": False, "vmlimit": None, "nopresent": False}
    body_start = 0
    for i, line in enumerate(lines):
        if not line.startswith(b"$:"):
            break
        body_start = i + 1
        words = line[2:].decode().split()
        if not words:
            continue
        key, rest = words[0], words[1:]
        if key == "flags":
            opts["flags"] = rest
        elif key == "args":
            opts["args"] = rest
        elif key == "status":
            opts["status"] = int(rest[0])
        elif key == "interrupt":
            opts["interrupt"] = float(rest[0])
        elif key == "show":
            opts["show"].extend(rest)
        elif key == "nostress":
            opts["nostress"] = True
        elif key == "timeout":
            opts["timeout"] = float(rest[0])
        elif key == "stdout":
            opts["stdout"] = rest[0]
        elif key == "stderr":
            opts["stderr"] = True
        elif key == "nosigpipe":
            opts["nosigpipe"] = True
        elif key == "vmlimit":
            opts["vmlimit"] = int(rest[0])
        elif key == "nopresent":
            opts["nopresent"] = True
        else:
            raise ValueError(f"{path}: unknown directive {key}")
    stdin = b"\n".join(lines[body_start:])
    return opts, stdin


def run_one(talvo, tv, stress, present=False, handover=None, sanitized=False):
    opts, stdin = parse(tv)
    if stress and opts["nostress"]:
        return tv, "skip", ""
    if sanitized and opts["vmlimit"] is not None:
        return tv, "skip", ""
    if present and opts["nopresent"]:
        return tv, "skip", ""
    base = tv[:-3]
    expected_path = base + ".out"
    with tempfile.TemporaryDirectory(prefix="talvo-tv-") as work:
        fixtures = base + ".files"
        if os.path.isdir(fixtures):
            shutil.copytree(fixtures, work, dirs_exist_ok=True)
        root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        cmd = [talvo] + opts["flags"] + [a.replace("{root}", root) for a in opts["args"]]
        env = dict(os.environ)
        env.pop("TERM", None)
        if present:
            env["TALVO_PRESENT_LOOP"] = "1"
        else:
            env.pop("TALVO_PRESENT_LOOP", None)
        if handover:
            env["TALVO_HANDOVER_AT"] = str(handover)
        else:
            env.pop("TALVO_HANDOVER_AT", None)
        timeout = opts["timeout"] * (4 if stress else 1)
        stdout_target = subprocess.PIPE
        if opts["stdout"] == "closed":
            reading, stdout_target = os.pipe()
            os.close(reading)
        elif opts["stdout"] is not None:
            stdout_target = open(opts["stdout"], "wb")
        if opts["nosigpipe"]:
            # An ignored signal stays ignored across exec.
            cmd = ["/bin/sh", "-c", "trap '' PIPE; exec \"$0\" \"$@\""] + cmd
        if opts["vmlimit"] is not None:
            # The limit is set by a shell that then becomes the program.
            cmd = ["/bin/sh", "-c", "ulimit -v %d && exec \"$0\" \"$@\"" % opts["vmlimit"]] + cmd
        proc = subprocess.Popen(cmd, cwd=work, stdin=subprocess.PIPE,
                                stdout=stdout_target, stderr=subprocess.PIPE,
                                env=env)
        if stdout_target != subprocess.PIPE:
            if isinstance(stdout_target, int):
                os.close(stdout_target)
            else:
                stdout_target.close()
        try:
            if opts["interrupt"] is not None:
                proc.stdin.write(stdin)
                proc.stdin.flush()
                time.sleep(opts["interrupt"] * (3 if stress else 1))
                proc.send_signal(signal.SIGINT)
                out, err = proc.communicate(timeout=timeout)
            else:
                out, err = proc.communicate(stdin, timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            return tv, "fail", f"timed out after {timeout}s\n" + (out or b"").decode(errors="replace")[-2000:]
        out = out or b""
        if opts["stderr"]:
            out += b"=== stderr ===\n" + err
        for name in opts["show"]:
            out += f"=== {name} ===\n".encode()
            p = os.path.join(work, name)
            if os.path.exists(p):
                with open(p, "rb") as f:
                    out += f.read()
            else:
                out += b"(missing)\n"
    status = proc.returncode
    if status < 0:
        status = 128 - status
    problems = []
    if status != opts["status"]:
        problems.append(f"exit status {status}, expected {opts['status']}")
        if err:
            problems.append("stderr: " + err.decode(errors="replace")[-1500:])
    if not os.path.exists(expected_path):
        problems.append("no .out file; actual output:\n" + out.decode(errors="replace"))
    else:
        with open(expected_path, "rb") as f:
            expected = f.read()
        if expected != out:
            diff = difflib.unified_diff(
                expected.decode(errors="replace").splitlines(keepends=True),
                out.decode(errors="replace").splitlines(keepends=True),
                "expected", "actual")
            problems.append("".join(diff))
    if problems:
        return tv, "fail", "\n".join(problems)
    return tv, "pass", ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--talvo", required=True)
    ap.add_argument("--stress", action="store_true")
    ap.add_argument("--sanitized", action="store_true",
                    help="the build has the sanitizers (vmlimit sessions are skipped)")
    ap.add_argument("--present", action="store_true",
                    help="force the present interpreter loop for every unit")
    ap.add_argument("--handover", type=int, default=None,
                    help="hand every run over to the present loop at its N-th call")
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2)
    ap.add_argument("paths", nargs="+")
    args = ap.parse_args()
    talvo = os.path.abspath(args.talvo)
    tvs = []
    for p in args.paths:
        if p.endswith(".tv"):
            tvs.append(p)
            continue
        for root, _, files in os.walk(p):
            if any(part.endswith(".files") for part in root.split(os.sep)):
                continue
            tvs.extend(os.path.join(root, f) for f in files if f.endswith(".tv"))
    tvs.sort()
    passed = failed = skipped = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.j) as ex:
        for tv, result, detail in ex.map(
                lambda t: run_one(talvo, t, args.stress, args.present, args.handover,
                                  args.sanitized), tvs):
            if result == "pass":
                passed += 1
            elif result == "skip":
                skipped += 1
            else:
                failed += 1
                print(f"FAIL {tv}\n{detail}\n", flush=True)
    label = "transcripts-stress:" if args.stress else "transcripts:"
    if args.present:
        label = label[:-1] + "-present-loop:"
    if args.handover:
        label = label[:-1] + "-handover-%d:" % args.handover
    print(f"{label} {passed} passed, {failed} failed, {skipped} skipped")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
