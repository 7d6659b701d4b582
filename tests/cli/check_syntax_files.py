#!/usr/bin/env python3
"""Checks the generated editor syntax files against the interpreter's tables.

Reads the keyword rows (src/front/keywords.def) and the predefined-function
rows (src/predef/predef.def) on its own, then checks that every name is in
the Vim syntax file and in the TextMate grammar, that the grammar is valid
JSON whose patterns compile and pick out what the scanner would, that the
kernel's name table has a description for every function, and (when vim is
on the machine) that vim gives the sample text the expected groups.

Usage: check_syntax_files.py SOURCE-DIR SYNTAX-DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def main():
    src, out = sys.argv[1], sys.argv[2]
    keywords = re.findall(r'^KEYWORD\("(\w+)"', open(os.path.join(src, "src/front/keywords.def")).read(), re.M)
    predefs = re.findall(r"^PREDEF\(\d+, (\w+),", open(os.path.join(src, "src/predef/predef.def")).read(), re.M)
    check(len(keywords) == 49, f"{len(keywords)} keyword rows, expected 49")
    check(len(predefs) == 60, f"{len(predefs)} predefined-function rows, expected 60")

    # Vim: every name in a `syn keyword` line of the right group.
    vim = open(os.path.join(out, "syntax/talvo.vim")).read()
    groups = {}
    for line in vim.splitlines():
        words = line.split()
        if words[:2] == ["syn", "keyword"]:
            for w in words[3:]:
                groups.setdefault(w, set()).add(words[2])
    for k in keywords:
        check(groups.get(k, set()) & {"talvoKeyword", "talvoConstant"}, f"vim: keyword {k} missing")
    for p in predefs:
        check("talvoFunction" in groups.get(p, set()), f"vim: function {p} missing")
    ftdetect = open(os.path.join(out, "ftdetect/talvo.vim")).read()
    check(re.search(r"\*\.tv\s+setfiletype talvo", ftdetect), "ftdetect: no *.tv rule")

    # TextMate: valid JSON, every pattern compiles, and each name is matched
    # by the pattern of its group.
    try:
        grammar = json.load(open(os.path.join(out, "talvo.tmLanguage.json")))
    except ValueError as e:
        failures.append(f"tmLanguage: not valid JSON: {e}")
        return
    check(grammar.get("scopeName") == "source.talvo" and "tv" in grammar.get("fileTypes", []),
          "tmLanguage: scope name or file type")
    compiled = {}

    def walk(node, path):
        if isinstance(node, dict):
            for key in ("match", "begin", "end"):
                if key in node:
                    try:
                        compiled[path + "." + key] = re.compile(node[key])
                    except re.error as e:
                        failures.append(f"tmLanguage: {path}.{key} does not compile: {e}")
            for k, v in node.items():
                walk(v, path + "." + k)
        elif isinstance(node, list):
            for i, v in enumerate(node):
                walk(v, f"{path}[{i}]")

    walk(grammar, "grammar")
    repo = grammar["repository"]
    for inc in grammar["patterns"]:
        check(inc["include"][1:] in repo, f"tmLanguage: {inc['include']} not in the repository")

    def full(rule, text):
        m = re.compile(repo[rule]["match"]).search(text)
        return m is not None and m.group(0) == text

    for k in keywords:
        check(full("keyword", k) or full("constant", k), f"tmLanguage: keyword {k} not matched")
        check(not full("keyword", k + "x"), f"tmLanguage: {k}x matched as a keyword")
    for p in predefs:
        check(full("function", p), f"tmLanguage: function {p} not matched")
    cases = [("number", "12", "12"), ("number", "1.5e3", "1.5e3"), ("number", "2.f3", "2.f3"),
             ("number", "1..5", "1"), ("comment", "x := 1; $ note", "$ note"),
             ("directive", "!include f.tv", "!include f.tv"), ("escape", r'"a\q"', r"\q"),
             ("escape", r"'\101'", r"\101")]
    for rule, text, want in cases:
        m = re.compile(repo[rule]["match"]).search(text)
        check(m is not None and m.group(0) == want, f"tmLanguage: {rule} on {text!r} gives "
              f"{m.group(0) if m else None!r}, expected {want!r}")
    strings = repo["string"]["patterns"]
    check([s["begin"] for s in strings] == ['"', "'"], "tmLanguage: strings begin with either quote")

    names = json.load(open(os.path.join(out, "talvo-names.json")))
    check(names["keywords"] == keywords, "names: keywords differ from the table")
    check([p["name"] for p in names["predefined"]] == predefs, "names: functions differ from the table")
    for p in names["predefined"]:
        check(p["description"].startswith(p["name"] + "("), f"names: description of {p['name']}")

    vim_check(out)


def vim_check(out):
    """Vim's own reading of the syntax file: the group under each sample."""
    vim = shutil.which("vim")
    if not vim:
        print("vim not installed: the vim reading is skipped")
        return
    sample = 'while x < 10 do x := abs(x) + 1.5; end; $ note\ny := "a\\qb"; !trace on\n'
    probes = [(1, 1, "talvoKeyword"), (1, 22, "talvoFunction"), (1, 31, "talvoNumber"),
              (1, 44, "talvoComment"), (2, 6, "talvoString"), (2, 8, "talvoEscape"),
              (2, 14, "talvoDirective"), (1, 7, "")]
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "sample.tv")
        with open(path, "w") as f:
            f.write(sample)
        report = os.path.join(d, "groups.txt")
        cmds = ["set nocompatible", f"set runtimepath^={out}", "filetype on", "syntax on",
                f"edit {path}", "let g:r = []"]
        for line, col, _ in probes:
            cmds.append(f"call add(g:r, synIDattr(synID({line}, {col}, 1), 'name'))")
        cmds += [f"call writefile(g:r, '{report}')", "qall!"]
        script = os.path.join(d, "probe.vim")
        with open(script, "w") as f:
            f.write("\n".join(cmds) + "\n")
        subprocess.run([vim, "-Nu", "NONE", "-i", "NONE", "-es", "-S", script], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30)
        got = open(report).read().split("\n") if os.path.exists(report) else []
        for i, (line, col, want) in enumerate(probes):
            have = got[i] if i < len(got) else None
            check(have == want, f"vim: line {line} column {col} is {have!r}, expected {want!r}")


if __name__ == "__main__":
    main()
    for f in failures:
        print("FAIL:", f)
    print(f"syntax files: {'failed' if failures else 'passed'}")
    sys.exit(1 if failures else 0)
