#!/usr/bin/env python3
"""The layering of src/: every folder sits on a floor and uses only its own
floor and the floors below.

  check_layers.py SRC            every `#include "folder/..."` in SRC
  check_layers.py --symbols F=ARCHIVE ...
                                 every undefined symbol of each folder's
                                 archive (run by the build)
  check_layers.py --expect TEXT SRC
                                 passes only when the include check finds
                                 exactly the violations given (the test of
                                 the check itself, on a planted tree)

Folders named on one floor may use each other.  An include of a higher
folder is allowed only when EXCEPTIONS lists it; docs/design.md gives the
same table and the same exceptions.
"""
import os
import re
import subprocess
import sys

FLOORS = [
    ("base",),
    ("numbers", "values"),
    ("print",),
    ("front", "vm"),
    ("files", "predef"),
    ("editor",),
    ("top",),
]
FLOOR_OF = {folder: n for n, names in enumerate(FLOORS) for folder in names}

# (including file relative to src/, included header): reason.
EXCEPTIONS = {}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".cpp", ".h", ".y", ".def", ".inc")


def include_violations(src):
    """Returns (problems, used exceptions) for the tree under src."""
    problems, used = [], set()
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in FLOOR_OF:
            problems.append(f"{folder}/: folder not in the table of floors")
            continue
        for name in sorted(os.listdir(path)):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            rel = f"{folder}/{name}"
            with open(os.path.join(path, name), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue
                    header = m.group(1)
                    target = header.split("/")[0]
                    if target not in FLOOR_OF:
                        problems.append(f"{rel}:{number}: includes {header} of a folder not in the table")
                    elif FLOOR_OF[target] > FLOOR_OF[folder]:
                        if (rel, header) in EXCEPTIONS:
                            used.add((rel, header))
                        else:
                            problems.append(f"{rel}:{number}: includes {header} "
                                            f"(floor {FLOOR_OF[target]}) from floor {FLOOR_OF[folder]}")
    for rel, header in sorted(set(EXCEPTIONS) - used):
        if os.path.exists(os.path.join(src, rel)):
            problems.append(f"{rel}: listed exception for {header} no longer needed")
    return problems


NM_LINE = re.compile(r"^[^:]*:([^:]*):\s*(?:[0-9a-fA-F]+\s+)?(\S)\s+(\S+)$")


def nm(archive, *flags):
    """(member, symbol type, mangled name) for each symbol nm lists."""
    out = subprocess.run(["nm", "-A", *flags, archive], check=True, capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        m = NM_LINE.match(line)
        if m:
            yield m.groups()


def symbol_violations(pairs):
    """Undefined symbols of a folder whose strong definition is above it."""
    archives = dict(pair.split("=", 1) for pair in pairs)
    owner = {}
    for folder, archive in archives.items():
        for _member, kind, name in nm(archive, "--defined-only", "-g"):
            if kind not in "UVWvwu":
                owner[name] = folder
    problems = []
    for folder, archive in archives.items():
        for member, _kind, name in nm(archive, "-u"):
            above = owner.get(name)
            if above and FLOOR_OF[above] > FLOOR_OF[folder]:
                demangled = subprocess.run(["c++filt", name], capture_output=True,
                                           text=True).stdout.strip() or name
                problems.append(f"{folder}/{member} uses {demangled} from {above}/ "
                                f"(floor {FLOOR_OF[above]}) on floor {FLOOR_OF[folder]}")
    return sorted(set(problems))


def main(argv):
    if argv[:1] == ["--symbols"]:
        problems = symbol_violations(argv[1:])
        for p in problems:
            print(p)
        return 1 if problems else 0
    expected = []
    while argv[:1] == ["--expect"]:
        expected.append(argv[1])
        argv = argv[2:]
    if len(argv) != 1:
        print(__doc__)
        return 2
    problems = include_violations(argv[0])
    for p in problems:
        print(p)
    if expected:
        ok = sorted(problems) == sorted(expected)
        print("the planted violations were found" if ok else "expected exactly: " + "; ".join(expected))
        return 0 if ok else 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
