#!/usr/bin/env python3
"""Generator of interpreter sessions for fuzzing.

A session is the whole standard input of one run: a sequence of units
(statements, expressions, function definitions, program units) and
directive lines that parses and terminates.  Every loop runs over a bounded
range or counts down a counter that nothing else touches, recursion counts
a depth argument down, and sizes (ranges, repetitions, exponents) are
literals kept small, so a run ends on its own within a fraction of a second
on the normal build.  Deliberate errors (syntax errors followed by !clear,
run-time errors, limits reached from both sides) are mixed in, since the
recovery paths are where faults hide.

A session may begin with a comment line "$ talvo -e" (or another flag):
the runner and the harness then start the interpreter with that flag, so
that the line-edit dialogue of -e is reached too.

Each construct belongs to a feature; `Generator(without=...)` leaves
features out (the smoke step leaves out those whose faults are still open,
see open-faults.txt).  The same seed always gives the same session.

Usage: gen.py [--seed N] [--units N] [--without a,b] [--features]
"""
import argparse
import os
import random
import sys

# Features and their relative weights in the choice of the next unit.
FEATURES = {
    "arith": 8, "bigint": 4, "real": 4, "string": 6, "set": 6, "tuple": 6,
    "map": 5, "former": 6, "quantifier": 3, "reduce": 3, "func": 6,
    "recursion": 4, "closure": 3, "loop": 6, "while": 3, "take": 3,
    "select": 5, "where": 2, "ifexpr": 3, "predef": 5, "print": 4,
    "files": 4, "read": 3, "readf": 2, "keyboard": 2, "console": 2,
    "directive": 6, "alias": 2, "include": 2, "record": 1, "pp": 2,
    "trace": 1, "step": 1, "program": 2, "syntax-error": 4, "edit": 2,
    "runtime-error": 5, "limits": 3, "nesting": 2, "origin": 1,
    "memory": 2, "format": 3, "slices": 3, "conversion": 2, "file-misuse": 2, "watch": 2,
    "long-text": 2, "nested-func": 2, "read-code": 2, "big-set": 2, "set-of-sets": 2,
    "deep-value": 2,
    # Constructs of known faults (open-faults.txt lists those still open).
    # A 200 KB chain takes seconds, so it comes in about one session in 50.
    "read-deep": 1, "long-chain": 0.1, "tuple-doubling": 1,
}

# Endings: what the last line of a session may be.
ENDINGS = ["none", "quit", "unfinished", "exhaust", "system", "edit", "console-eof", "names",
           "include-loop", "memory-huge"]

INTS = ["i1", "i2", "i3"]
REALS = ["r1", "r2"]
STRS = ["s1", "s2"]
BOOLS = ["b1", "b2"]
SETS = ["e1", "e2"]
TUPS = ["t1", "t2"]
MAPS = ["m1", "m2"]
FILES = ["a.txt", "b.txt", "data.txt", "sub.tv"]
BINOPS_INT = ["+", "-", "*", "div", "mod", "max", "min"]
CMP = ["=", "/=", "<", "<=", ">", ">="]
PREDEF_NUM = ["abs", "sgn", "even", "odd", "float", "is_integer", "is_number", "is_om"]
PREDEF_REAL = ["sqrt", "exp", "ln", "log", "sin", "cos", "tan", "atan", "sinh", "tanh",
               "floor", "ceil", "fix", "abs", "asin", "acos", "cosh", "asinh", "acosh", "atanh"]
TYPE_TESTS = ["is_atom", "is_boolean", "is_defined", "is_integer", "is_file", "is_floating",
              "is_func", "is_map", "is_number", "is_om", "is_set", "is_string", "is_tuple"]
LONG_STR, Z_STR, ABC_STR = '500 * "ab"', '"z"', '"abc"'
SETTINGS = ["echo", "verbose", "source", "stack", "code", "gc"]


class Generator:
    def __init__(self, seed, units=40, without=()):
        self.r = random.Random(str(seed))
        self.units = units
        self.without = set(without)
        unknown = self.without - set(FEATURES) - set(ENDINGS)
        if unknown:
            raise ValueError("unknown features: " + ", ".join(sorted(unknown)))
        self.features = [f for f in FEATURES if f not in self.without]
        self.weights = [FEATURES[f] for f in self.features]
        self.lines = []
        self.funcs = {}      # name -> number of required arguments
        self.closures = []   # names holding one-argument closures
        self.defined = set()
        self.written = set()  # files the session has written
        self.depth = 0
        self.line_edit = False

    # ---- small pieces -------------------------------------------------
    def chance(self, p):
        return self.r.random() < p

    def pick(self, seq):
        return self.r.choice(seq)

    def small(self, lo=-20, hi=20):
        return self.r.randint(lo, hi)

    def int_lit(self):
        c = self.r.random()
        if c < 0.6:
            return str(self.small())
        if c < 0.75:
            return self.pick(["16383", "16384", "-16383", "-16384", "32767", "32768",
                              "65535", "65536", "2147483647", "2147483648"])
        if c < 0.9:
            return str(self.r.randint(0, 10 ** self.r.randint(5, 40)))
        return "".join(self.pick("0123456789") for _ in range(self.r.randint(40, 300)))

    def real_lit(self):
        return self.pick(["0.5", "1.5", "2.25", "3.0", "1.0e10", "2.5e-3", "1.0e300",
                          "5.", "0.1", "123.456", "1.0e-300", "7.0e2", "9.99e99"])

    def str_lit(self):
        pieces = ["a", "b", "abc", "xyz", " ", "\\n", "\\t", "\\q", "\\101", "\\\\",
                  "hello", "0", "12", "[1]", "{}", "$", ";", ":", "'", "\\b", "\\f", "\\r"]
        body = "".join(self.pick(pieces) for _ in range(self.r.randint(0, 5)))
        if self.chance(0.1) and "'" not in body and "\\" not in body:
            return "'" + body.replace('"', "") + '"' * self.r.randint(0, 1) + "'"
        return '"' + body + '"'

    def var(self, pool):
        names = [v for v in pool if v in self.defined]
        if names and not self.chance(0.05):
            return self.pick(names)
        return self.pick(pool)

    # ---- expressions by type -----------------------------------------
    def e_int(self, d=2):
        if d <= 0 or self.chance(0.3):
            c = self.r.random()
            if c < 0.5:
                return self.int_lit()
            if c < 0.85:
                return self.var(INTS)
            return "#" + self.pick([self.var(SETS), self.var(TUPS), self.var(STRS)])
        c = self.r.randint(0, 13)
        if c <= 4:
            op = self.pick(BINOPS_INT)
            if op in ("max", "min"):
                return f"({self.e_int(d - 1)} .{op} {self.e_int(d - 1)})"
            return f"({self.e_int(d - 1)} {op} {self.e_int(d - 1)})"
        if c == 5:
            return f"({self.e_int(d - 1)} ** {self.r.randint(0, 12)})"
        if c == 6:
            return f"(-{self.e_int(d - 1)})"
        if c == 7:
            return f"{self.pick(['abs', 'sgn'])}({self.e_int(d - 1)})"
        if c == 8:
            return f"(#{self.e_set(d - 1)})"
        if c == 9:
            return f"({self.e_int(d - 1)} ? 0)"
        if c == 10:
            return f"(if {self.e_bool(d - 1)} then {self.e_int(d - 1)} else {self.e_int(d - 1)} end)"
        if c == 11:
            return f"{self.pick(['fix', 'floor', 'ceil'])}({self.e_real(d - 1)})"
        if c == 12:
            return f"(0 %+ {self.e_tup(d - 1)})"
        return f"random({self.r.randint(1, 100)})"

    def e_real(self, d=2):
        if d <= 0 or self.chance(0.3):
            return self.pick([self.real_lit(), self.var(REALS)])
        c = self.r.randint(0, 6)
        if c <= 2:
            op = self.pick(["+", "-", "*", "/"])
            return f"({self.e_real(d - 1)} {op} {self.pick([self.e_real(d - 1), self.e_int(d - 1)])})"
        if c == 3:
            return f"{self.pick(PREDEF_REAL)}({self.e_real(d - 1)})"
        if c == 4:
            return f"({self.e_int(d - 1)} / {self.e_int(d - 1)})"
        if c == 5:
            return f"({self.e_real(d - 1)} ** {self.pick(['2', '3', '0.5', '-1', '2.0'])})"
        return f"float({self.e_int(d - 1)})"

    def e_str(self, d=2):
        if d <= 0 or self.chance(0.3):
            return self.pick([self.str_lit(), self.var(STRS)])
        c = self.r.randint(0, 7)
        if c <= 1:
            return f"({self.e_str(d - 1)} + {self.e_str(d - 1)})"
        if c == 2:
            return f"({self.r.randint(0, 60)} * {self.e_str(d - 1)})"
        if c == 3:
            return f"{self.e_str(d - 1)}({self.small(0, 6)}..{self.small(0, 8)})"
        if c == 4:
            return f"{self.e_str(d - 1)}({self.small(1, 5)})"
        if c == 5:
            return f"char({self.r.randint(32, 126)})"
        if c == 6:
            return f"{self.e_str(d - 1)}({self.pick(['..2', '2..', '..0', '3..'])})"
        return f"({self.e_str(d - 1)} ? \"\")"

    def e_bool(self, d=2):
        if d <= 0 or self.chance(0.2):
            return self.pick(["true", "false", self.var(BOOLS)])
        c = self.r.randint(0, 8)
        if c <= 2:
            return f"({self.e_int(d - 1)} {self.pick(CMP)} {self.e_int(d - 1)})"
        if c == 3:
            return f"({self.e_any(d - 1)} {self.pick(['in', 'notin'])} {self.e_set(d - 1)})"
        if c == 4:
            return f"({self.e_set(d - 1)} subset {self.e_set(d - 1)})"
        if c == 5:
            op = self.pick(["and", "or", "impl", "iff"])
            return f"({self.e_bool(d - 1)} {op} {self.e_bool(d - 1)})"
        if c == 6:
            return f"(not {self.e_bool(d - 1)})"
        if c == 7:
            q = self.pick(["exists", "forall"])
            return f"({q} x in {self.e_set(d - 1)} | {self.cond_on('x')})"
        return f"{self.pick(TYPE_TESTS)}({self.e_any(d - 1)})"

    def cond_on(self, x):
        return self.pick([f"{x} > {self.small(-5, 10)}", f"even({x})", f"odd({x})",
                          f"{x} mod {self.r.randint(2, 5)} = 0", f"{x} /= {self.small()}",
                          f"is_integer({x})", "true"])

    def range_text(self):
        lo = self.small(-10, 10)
        hi = lo + self.r.randint(-2, 40)
        if self.chance(0.25):
            step = lo + self.r.randint(1, 4) * self.pick([1, -1])
            return f"{lo}, {step}..{hi}"
        return f"{lo}..{hi}"

    def elements(self, d, n=None):
        n = self.r.randint(0, 5) if n is None else n
        return ", ".join(self.e_any(d - 1) for _ in range(n))

    # A set or tuple leaf: a variable, a range, or a list of integers.
    def collection_leaf(self, names, opening, closing):
        c = self.r.random()
        if c < 0.4:
            return self.var(names)
        if c < 0.7:
            return opening + self.range_text() + closing
        return opening + ", ".join(self.int_lit() for _ in range(self.r.randint(0, 6))) + closing

    def e_set(self, d=2):
        if d <= 0 or self.chance(0.25):
            return self.collection_leaf(SETS, "{", "}")
        c = self.r.randint(0, 9)
        if c <= 1:
            return "{" + self.elements(d) + "}"
        if c == 2:
            return f"({self.e_set(d - 1)} {self.pick(['+', '*', '-'])} {self.e_set(d - 1)})"
        if c == 3:
            return f"({self.e_set(d - 1)} {self.pick(['with', 'less'])} {self.e_any(d - 1)})"
        if c == 4:
            return self.former("{", "}", d)
        if c == 5:
            return f"domain({self.e_map(d - 1)})"
        if c == 6:
            return f"pow({{{', '.join(str(self.small()) for _ in range(self.r.randint(0, 4)))}}})"
        if c == 7:
            return f"npow({self.r.randint(0, 3)}, {{{self.range_text_small()}}})"
        if c == 8:
            return f"{self.e_map(d - 1)}{{{self.e_any(d - 1)}}}"
        return f"({self.e_set(d - 1)} ? {{}})"

    def range_text_small(self):
        lo = self.small(-3, 3)
        return f"{lo}..{lo + self.r.randint(0, 5)}"

    def e_tup(self, d=2):
        if d <= 0 or self.chance(0.25):
            return self.collection_leaf(TUPS, "[", "]")
        c = self.r.randint(0, 9)
        if c <= 1:
            return "[" + self.elements(d) + "]"
        if c == 2:
            return f"({self.e_tup(d - 1)} + [{self.elements(d, 2)}])"
        if c == 3:
            return f"({self.e_tup(d - 1)} with {self.e_any(d - 1)})"
        if c == 4:
            return self.former("[", "]", d)
        if c == 5:
            return f"{self.e_tup(d - 1)}({self.small(-1, 4)}..{self.small(-1, 8)})"
        if c == 6:
            # A literal operand: repeating a variable in a loop grows without bound.
            return f"({self.r.randint(0, 8)} * [{self.elements(d, self.r.randint(0, 3))}])"
        if c == 7:
            return f"{self.e_tup(d - 1)}({self.pick(['2..', '..2', '1..0', '3..'])})"
        if c == 8:
            return f"({self.r.randint(0, 3)} @ {self.e_tup(d - 1)})"
        return f"[{self.e_any(d - 1)} : x in {self.e_tup(d - 1)}]"

    def e_map(self, d=2):
        if d <= 0 or self.chance(0.3):
            c = self.r.random()
            if c < 0.5:
                return self.var(MAPS)
            pairs = ", ".join(f"[{self.small(0, 6)}, {self.pick([self.int_lit(), self.str_lit()])}]"
                              for _ in range(self.r.randint(0, 5)))
            return "{" + pairs + "}"
        c = self.r.randint(0, 4)
        if c <= 1:
            return "{" + f"[x, {self.pick(['x * x', 'x + 1', 'str_of(x)', '-x', '[x]'])}]" \
                .replace("str_of(x)", '"k" + char(65 + x mod 26)') + \
                f" : x in {self.e_set(d - 1)}" + "}"
        if c == 2:
            return f"({self.e_map(d - 1)} with [{self.e_any(d - 1)}, {self.e_any(d - 1)}])"
        if c == 3:
            return f"({self.e_map(d - 1)} + {self.e_map(d - 1)})"
        return "{" + f"[x, y] : x in {{{self.range_text_small()}}}, y in {{{self.range_text_small()}}}" + "}"

    def former(self, open_, close, d):
        x = self.pick(["x", "y", "z"])
        src = self.pick([self.e_set(d - 1), self.e_tup(d - 1), "{" + self.range_text() + "}"])
        body = self.pick([x, f"{x} * 2", f"[{x}, {x}]", f"{x} + 1", f"-{x}", f"{{{x}}}",
                          self.e_any(d - 1)])
        text = f"{open_}{body} : {x} in {src}"
        if self.chance(0.4):
            text += f" | {self.cond_on(x)}"
        return text + close

    def e_func_value(self):
        if self.closures and self.chance(0.5):
            return self.pick(self.closures)
        return self.pick([":x -> x + 1:", "|x -> x * 2|", ":x -> [x]:", ":x -> {x}:",
                          ":x opt y -> [x, y]:", ":x -> x ? 0:"])

    def e_any(self, d=2):
        c = self.r.randint(0, 13)
        if c <= 3:
            return self.e_int(d)
        if c == 4:
            return self.e_real(d)
        if c == 5:
            return self.e_str(d)
        if c == 6:
            return self.e_bool(d)
        if c == 7:
            return self.e_set(d)
        if c == 8:
            return self.e_tup(d)
        if c == 9:
            return self.e_map(d)
        if c == 10:
            return self.pick(["om", "newat", "true"])
        if c == 11 and self.funcs:
            return self.call(d)
        if c == 12 and self.closures:
            return f"{self.pick(self.closures)}({self.e_int(d - 1)})"
        return self.e_int(d)

    def call(self, d=1):
        name = self.pick(list(self.funcs))
        n = self.funcs[name]
        args = [str(self.r.randint(0, 6))] + [self.e_any(d - 1) for _ in range(n - 1)]
        if self.chance(0.05):
            args.append(self.e_int(0))  # one too many
        return f"{name}({', '.join(args)})"

    # ---- statements -----------------------------------------------------
    def emit(self, text):
        self.lines.append(text)

    def assign(self, name, expr):
        self.defined.add(name)
        return f"{name} := {expr};"

    def simple_statement(self, d=2, loop_vars=()):
        c = self.r.randint(0, 9)
        if c == 0:
            return self.assign(self.pick(INTS), self.e_int(d))
        if c == 1:
            return self.assign(self.pick(SETS), self.e_set(d))
        if c == 2:
            return self.assign(self.pick(TUPS), self.e_tup(d))
        if c == 3:
            return self.assign(self.pick(STRS), self.e_str(d))
        if c == 4:
            return self.assign(self.pick(MAPS), self.e_map(d))
        if c == 5:
            return f"print {', '.join(self.e_any(d - 1) for _ in range(self.r.randint(1, 3)))};"
        if c == 6 and loop_vars:
            acc = self.pick(["acc", "cnt"])
            return f"{acc} := {acc} + {self.pick(loop_vars)};" if acc == "acc" else "cnt := cnt + 1;"
        if c == 7:
            return self.assign(self.pick(BOOLS), self.e_bool(d))
        if c == 8:
            return self.assign(self.pick(REALS), self.e_real(d))
        return self.select_assign(d)

    def select_assign(self, d=1):
        c = self.r.randint(0, 6)
        t, m, s = self.var(TUPS), self.var(MAPS), self.var(STRS)
        if c == 0:
            return f"{t}({self.r.randint(1, 6)}) := {self.e_any(d - 1)};"
        if c == 1:
            # A literal: a variable put into a slice of itself doubles it.
            return f"{t}({self.r.randint(1, 3)}..{self.r.randint(0, 5)}) := [{self.elements(d, self.r.randint(0, 3))}];"
        if c == 2:
            return f"{m}({self.small(0, 6)}) := {self.pick([self.e_any(d - 1), 'om'])};"
        if c == 3:
            return f"{m}{{{self.small(0, 6)}}} := {self.e_set(d - 1)};"
        if c == 4:
            return f"{s}({self.r.randint(1, 4)}) := " + self.pick(['"z"', '""', '"xy"']) + ";"
        if c == 5:
            return f"[{self.var(INTS)}, {self.pick(['~', self.var(INTS)])}] := {self.e_tup(d - 1)};"
        return f"{s}({self.r.randint(1, 3)}..) := {self.e_str(d - 1)};"

    def body(self, n, d=2, loop_vars=()):
        return " ".join(self.simple_statement(d, loop_vars) for _ in range(n))

    # ---- units by feature ----------------------------------------------
    def unit(self, feature):
        getattr(self, "u_" + feature.replace("-", "_"))()
        if feature in ("limits", "nesting"):
            # Some of these are refused as syntax errors; start afresh.
            self.emit("!clear")

    def u_arith(self):
        self.emit(self.pick([self.e_int(3) + ";", self.assign(self.pick(INTS), self.e_int(3))]))

    def u_bigint(self):
        base = self.pick(["2", "3", "7", "10", "-2", "12345678901234567890"])
        e = self.pick([str(self.r.randint(10, 3000)), str(self.r.randint(60000, 70000))])
        x = self.pick(INTS)
        self.emit(self.assign(x, f"{base} ** {e}"))
        self.emit(self.pick([f"{x} mod {self.int_lit()};", f"{x} div {self.int_lit()};",
                             f"#str_len where str_len := [{x}] end;",
                             f"{x} * {x} - {x};", f"{x} = {x} + 0;", f"-{x} < {x};",
                             f"{x} ** 2;", f"{x} div ({x} - 1);", f"{x} mod 0;"]))

    def u_real(self):
        self.emit(self.pick([self.e_real(3) + ";", self.assign(self.pick(REALS), self.e_real(3)),
                             f"precision({self.r.randint(0, 20)}); {self.e_real(2)};",
                             f"printf {self.e_real(1)} : {self.pick(['10.02', '8', '-12', '0', '20.10'])}, \"\\n\";"]))

    def u_string(self):
        s = self.pick(STRS)
        self.emit(self.pick([self.assign(s, self.e_str(3)), self.e_str(3) + ";",
                             f"[c : c in {self.e_str(2)}];", f"#{self.e_str(2)};",
                             f"{self.e_str(1)} < {self.e_str(1)};",
                             f"{{c : c in {self.e_str(1)}}};"]))

    def u_set(self):
        self.emit(self.pick([self.e_set(3) + ";", self.assign(self.pick(SETS), self.e_set(3)),
                             f"arb({self.e_set(2)}) ? 0;", f"#{self.e_set(2)};"]))

    def u_tuple(self):
        self.emit(self.pick([self.e_tup(3) + ";", self.assign(self.pick(TUPS), self.e_tup(3)),
                             f"{self.e_tup(2)}({self.small(0, 5)});"]))

    def u_map(self):
        m = self.pick(MAPS)
        self.emit(self.assign(m, self.e_map(3)))
        self.emit(self.pick([f"{m}({self.small(0, 6)});", f"{m}{{{self.small(0, 6)}}};",
                             f"domain({m});", f"is_map({m});", f"{m}(1) := {self.e_any(1)}; {m};",
                             f"[[k, v] : v = {m}(k)];", f"{{[k, v] : v = {m}{{k}}}};"]))

    def u_former(self):
        self.emit(self.pick([self.former("[", "]", 3), self.former("{", "}", 3)]) + ";")

    def u_quantifier(self):
        self.emit(self.e_bool(3) + ";")
        self.emit(f"exists x in {self.e_tup(2)}, y in {{1..3}} | x = y;")

    def u_reduce(self):
        op = self.pick(["+", "*", "max", "min", ".max", "with", "-"])
        seed = self.pick(["", "0 ", "1 ", "{} ", "[] "])
        self.emit(f"{seed}%{op} {self.pick([self.e_tup(2), self.e_set(2)])};")
        if self.chance(0.3):
            self.emit(f"%(:a, b -> [a, b]:) {self.e_tup(1)};")

    def u_func(self):
        name = f"f{self.r.randint(1, 4)}"
        n = self.r.randint(1, 3)
        params = ["n"] + [f"p{k}" for k in range(1, n)]
        opt = " opt q" if self.chance(0.3) else ""
        decl = ""
        if self.chance(0.5):
            decl = " local w1, w2;"
        if self.chance(0.1):
            decl += " value v1;"
        body = self.body(self.r.randint(0, 2))
        ret = self.pick(["n", "[n" + "".join(", " + p for p in params[1:]) + "]",
                         "n * 2", self.e_any(1), "q ? n" if opt else "n + 1"])
        lines = [f"{name} := func({', '.join(params)}{opt});{decl}",
                 f"  w1 := n; {body}" if decl.startswith(" local") else f"  {body}",
                 f"  return {ret};", "end;"]
        self.emit("\n".join(lines))
        self.funcs[name] = n
        self.defined.add(name)
        self.emit(self.call() + ";")

    def u_recursion(self):
        name = f"f{self.r.randint(1, 4)}"
        others = [f for f in self.funcs if f < name and self.funcs[f] == 1]
        extra = f" + {self.pick(others)}(n - 1)" if others and self.chance(0.5) else ""
        kind = self.r.randint(0, 2)
        if kind == 0:
            step = f"return n * {name}(n - 1){extra};"
        elif kind == 1:
            step = f"return [n] + {name}(n - 1);"
        else:
            step = f"return {{n}} + {name}(n - 1);"
        base = ["return 1;", "return [];", "return {};"][kind]
        self.emit(f"{name} := func(n);\n  if n <= 0 then {base} end;\n  {step}\nend;")
        self.funcs[name] = 1
        self.defined.add(name)
        self.emit(f"{name}({self.r.randint(0, 12)});")
        if self.chance(0.15):
            # Runaway recursion: ends with the stack overflow report.
            self.emit("deep := func(n); return deep(n + 1) + 1; end; deep(1);")

    def u_closure(self):
        g = self.pick(["g1", "g2"])
        self.emit(self.assign(g, self.pick([
            ":x -> x + 1:", f"|x -> x * {self.small()}|", ":x -> [x, x]:",
            f"adder({self.small()}) where adder := :k -> :x -> x + k:: end",
            "func(x); return {x}; end"])))
        if g not in self.closures:
            self.closures.append(g)
        self.emit(f"{g}({self.e_int(1)});")
        self.emit(f"[{g}(x) : x in [1..{self.r.randint(0, 6)}]];")

    def u_loop(self):
        x = self.pick(["x", "y", "k"])
        src = self.pick(["[" + self.range_text() + "]", "{" + self.range_text() + "}",
                         self.var(TUPS), self.var(SETS), self.var(STRS), self.var(MAPS)])
        cond = f" | {self.cond_on(x)}" if self.chance(0.3) else ""
        inner = ""
        if self.chance(0.3):
            inner = f" for z in [1..{self.r.randint(0, 4)}] do cnt := cnt + 1; end;"
        target = x
        if src in MAPS and self.chance(0.5):
            target = "[x, y]"
            x = "x"
        self.emit(f"acc := 0; cnt := 0; for {target} in {src}{cond} do {self.body(self.r.randint(1, 3), 1, (x,))}"
                  f"{inner} end; [acc, cnt];")
        if self.chance(0.3):
            self.emit(f"for y = {self.var(MAPS)}(x) do print x, y; end;")

    def u_while(self):
        n = self.r.randint(0, 30)
        self.emit(f"wc := {n}; while wc > 0 do wc := wc - 1; {self.body(self.r.randint(0, 2), 1)} end while; wc;")

    def u_take(self):
        how = self.pick(["from", "fromb", "frome"])
        src = self.var(SETS) if how == "from" else self.var(TUPS)
        self.emit(f"take {self.pick(INTS)} {how} {src}; {src};")

    def u_select(self):
        self.emit(self.select_assign(2))
        self.emit(self.pick([f"{self.var(TUPS)};", f"{self.var(MAPS)};", f"{self.var(STRS)};",
                             f"{self.e_tup(1)}({self.small(0, 3)}..);",
                             f"{self.e_str(1)}(..{self.small(0, 3)});"]))

    def u_where(self):
        self.emit(f"[a, b] + [c] where a := {self.e_int(1)}; b := {self.e_any(1)}; c := a; end;")
        if self.chance(0.3):
            self.emit(f"w where w := {{}}; w({self.small(0, 3)}) := {self.e_any(0)}; end;")

    def u_ifexpr(self):
        self.emit(f"if {self.e_bool(2)} then {self.body(1)} elseif {self.e_bool(1)} then {self.body(1)}"
                  f" else {self.body(1)} end;")
        self.emit(f"{self.pick(INTS)} := if {self.e_bool(1)} then {self.e_int(1)} else {self.e_int(1)} end;")

    def u_predef(self):
        self.emit(self.pick([
            f"{self.pick(PREDEF_NUM)}({self.e_int(1)});",
            f"{self.pick(TYPE_TESTS)}({self.e_any(1)});",
            f"ord({self.e_str(1)});", f"char({self.small(-5, 300)});",
            f"max({self.e_any(1)}, {self.e_any(1)});", f"image({self.e_func_value()});",
            f"lo({self.e_tup(1)}); hi({self.e_tup(1)});", f"origin({self.small(-2, 3)}); origin(1);",
            f"max_line({self.r.randint(0, 120)}); {self.e_tup(2)}; max_line(80);",
            f"randomize({self.small()}); random({self.e_any(0)});", f"arb({self.e_any(1)});",
            f"sqrt({self.e_any(0)});", f"npow({self.e_int(0)}, {self.e_set(1)});",
            f"precision({self.small(-2, 25)}); 1.0 / 3; precision(3);"]))

    def u_print(self):
        items = ", ".join(self.pick([self.e_any(1), self.e_any(1) + " : " + self.pick(
            ["5", "-5", "10.02", "0", "-12", "3.1", "100"])]) for _ in range(self.r.randint(1, 4)))
        self.emit(self.pick([f"print {self.e_any(2)};", f"printf {items};", f"write {items};",
                             f"writeln {items};", "writeln;"]))

    def u_files(self):
        name = self.pick(FILES)
        mode = self.pick(["openw", "opena"])
        vals = ", ".join(self.e_any(1) for _ in range(self.r.randint(1, 3)))
        self.emit(f'h := {mode}("{name}"); print {vals} to h; printf "x", 1 : 4 to h; close(h);')
        self.written.add(name)
        self.emit(f'h := openr("{name}"); eof(h); close(h); close(h);')
        if self.chance(0.1):
            self.emit(self.pick(['openr("/etc/passwd");', 'openw("../escape.txt");',
                                 'openr("no_such_file");', 'openw("/dev/null");']))

    def u_read(self):
        name = self.pick(FILES)
        data = "; ".join(self.e_any(1) for _ in range(self.r.randint(1, 3))) + ";"
        if self.chance(0.2):
            data = self.pick(["[1, 2", "}{", "1 +", "func(x);", "x := 1;", "\"abc"]) + self.pick(["", ";"])
        self.emit(f"h := openw(\"{name}\"); printf {quote(data)} to h; close(h);")
        self.written.add(name)
        self.emit(f'h := openr("{name}"); read {self.pick(INTS)}, {self.pick(TUPS)} from h; eof(h);'
                  f' read {self.pick(STRS)} from h; close(h);')

    def u_readf(self):
        name = self.pick(FILES)
        text = self.pick(['"12 3.5 abc  7"', f'"x " + {self.r.randint(1, 450)} * "a" + "Zbcdefg"',
                          '"1 2 3\\n4 5 6"', '"  -17  2.5e3 word"', '"\\t\\t"', '""'])
        self.emit(f"h := openw(\"{name}\"); printf {text} to h; close(h);")
        self.written.add(name)
        fmt = ", ".join(self.pick(["v" + str(k), f"v{k} : {self.pick(['3', '-5', '0', '10', '-1'])}"])
                        for k in range(1, self.r.randint(2, 4)))
        self.emit(f'h := openr("{name}"); readf {fmt} from h; [v1, v2, v3]; eof(h); readf v1 from h; v1;')

    def u_keyboard(self):
        self.emit(f"read {self.pick(INTS)}, {self.pick(STRS)};")
        self.emit(f"{self.e_any(1)}; {self.e_str(0)};")

    def u_console(self):
        self.emit(f'cin := openr("CONSOLE"); read {self.pick(TUPS)} from cin;')
        self.emit(f"{self.e_tup(1)};")
        if self.chance(0.3):
            self.emit(f'cout := openw("CONSOLE"); print {self.e_any(1)} to cout;')

    def u_directive(self):
        self.emit(self.pick([
            "!ids", "!oms", "!version", f"!{self.pick(SETTINGS)} {self.pick(['on', 'off', '', 'maybe'])}",
            f"!watch {self.pick(INTS)} 1bad {self.pick(list(self.funcs) or ['f1'])}",
            f"!unwatch {self.pick(INTS)}", "!clear", f"!memory {self.r.randint(0, 30000000)}", "!memory",
            f"!allocate {self.r.randint(0, 3000000)}", "!nosuchdirective", "!", "!   ", "!fast",
            "!verbose on", "!verbose off", "!stack off", "!stack on", "!echo on", "!echo off"]))
        if self.lines[-1] in ("!code on", "!gc on", "!echo on", "!verbose on"):
            self.emit(self.e_any(2) + ";")
            self.emit("!" + self.lines[-2][1:].replace("on", "off"))

    def u_alias(self):
        a, b = self.pick(["aa", "bb", "cc"]), self.pick(["aa", "bb", "dd"])
        self.emit(self.pick([f"!alias {a} {self.pick(['ids', 'oms', 'clear', 'version', b])}",
                             f"!alias {a} {b}", f"!{a}", f"!{b}",
                             "\n".join(f"!alias z{k} version" for k in range(self.r.randint(1, 55)))]))

    def u_include(self):
        lines = [self.simple_statement(1) for _ in range(self.r.randint(1, 3))]
        if self.chance(0.2):
            lines.append(self.pick(["bad syntax here (;", "!include missing.tv"]))
        text = "\\n".join(line.replace('"', "\\q") for line in lines)
        self.emit(f'h := openw("sub.tv"); printf "{text}\\n" to h; close(h);')
        self.written.add("sub.tv")
        self.emit("!include sub.tv")
        self.emit("!include no_such.tv")

    def u_record(self):
        self.emit(f"!record {self.pick(['rec.txt', 'nodir/x.txt', 'rec.txt'])}")
        self.emit(self.e_any(1) + ";")
        self.emit(self.pick(["!record", "!record rec2.txt", "!record"]))

    def u_pp(self):
        name = self.pick(list(self.funcs) or ["f1"])
        self.emit(self.pick([f"!pp {name}", f"!pp {name} pp.txt", "!pp", f"!pp nosuch",
                             f"!pp {self.pick(INTS)}"]))

    def u_trace(self):
        self.emit("!trace on")
        self.emit(self.pick([self.e_int(1), self.e_set(1)]) + ";")
        self.emit("!trace off")

    def u_step(self):
        self.emit("!slow")
        self.emit(self.simple_statement(1))
        self.emit(self.pick(["", "e", "l", "c", "f"]))
        self.emit(f"{self.e_int(1)};")
        self.emit("f")
        self.emit("!fast")
        # The stops read lines of their own, so what follows may be cut.
        self.emit("!clear")

    def u_program(self):
        body = "; ".join(self.simple_statement(1).rstrip(";") for _ in range(self.r.randint(1, 3)))
        self.emit(f"program p{self.r.randint(1, 3)};\n  local pa, pb;\n  pa := 1; {body};\n  print pa;\n"
                  f"end{self.pick(['', ' program'])};")

    def u_edit(self):
        bad = self.pick(["v := (1 +;", "w := [1,\n  2,,3];", "q := 1 +", "s := \"a!b\" +\n  1 +;",
                         "z := {1, 2" + ", 2" * self.r.randint(1, 150) + ";"])
        self.emit(bad)
        self.emit("!edit")
        for _ in range(self.r.randint(0, 3)):
            self.emit(self.pick(["+;", "(", ",,", "1", "zz", "a!b", "", " ", "x" * self.r.randint(1, 120)]))
            self.emit(self.pick(["+ 2);", ")", ",", "", "3]", "x" * self.r.randint(100, 1000), "\"", ";"]))
        self.emit("")
        if not self.line_edit:
            self.emit("!clear")

    def u_syntax_error(self):
        junk = self.pick(["x := ;", "1 +;", "[1, 2;", "if then end;", "a < b < c;", "a iff b iff c;",
                          "choose x;", "x of y;", "for do end;", "func(;", "{1, 2, 3..10};",
                          "return 1;", "3 := 4;", "f(x) := ;", "x := 1 1;", "((((1);",
                          "@#;", "\"unterminated", "1.5e;", "\\400;", "~ := 1;", "x.;"])
        self.emit(junk)
        self.emit("!clear")

    def u_runtime_error(self):
        self.emit(self.pick([
            "1 + \"a\";", "{1} + 1;", "{[1, 2], [1, 3]}(1);", "[1, 2](0);", "[1](-1);",
            "\"abc\"(5..9);", "1 div 0;", "1 mod 0;", "1.0 / 0;", "om + 1;", "nosuchfn(1);",
            "f := 3; f(1);", "x := [1, 2]; x(1..2) := 3;", "{} (1) := 2;", "#5;", "-\"a\";",
            "not 3;", "if 1 then 2; end;", "1.0e308 * 10;", "exp(1000);", "ln(0);", "sqrt(-1);",
            "char(0);", "char(256);", "arb(5);", "pow(5);", "[1, 2] < [3];", "take x from 5;",
            "close(5);", "openr(5);", "x := 1; for y in x do print y; end;", "9992 * \"a\";",
            "20000 * \"ab\";", "2 ** 70000;", "system(5);", "max();", "abs(1, 2);"]))

    def u_limits(self):
        c = self.r.randint(0, 9)
        if c == 0:
            n = self.pick([398, 399, 400, 1000])
            self.emit("\"" + "a" * n + "\";")
        elif c == 1:
            n = self.pick([30, 31, 32, 33, 100])
            self.emit("a" * n + " := 1;")
        elif c == 2:
            n = self.pick([60, 61, 62, 63, 64, 100])
            names = ", ".join(f"w{k}" for k in range(1, n + 1))
            self.emit(f"lf := func(x); local {names}; w1 := x; return w1; end; lf(1);")
        elif c == 3:
            n = self.pick([140, 145, 149, 150, 151, 160])
            self.emit("[" * n + "1" + "]" * n + ";")
        elif c == 4:
            self.emit("x := " + " + ".join(["1"] * self.pick([100, 1000, 5000])) + ";")
        elif c == 5:
            self.emit(" ".join(f"nm{k} := {k};" for k in range(self.r.randint(1, 50))))
        elif c == 6:
            self.emit(self.pick(["9990", "9991", "9992"]) + " * \"a\"; #it where it := 1; end;")
        elif c == 7:
            self.emit("x := 1; " * 60 + "x;")
        elif c == 8:
            self.emit("$" + "c" * self.pick([390, 400, 1000]))
        else:
            self.emit("x := 2 ** " + self.pick(["65000", "66400", "66500", "69000", "70000"]) + "; #[x];")

    def u_nesting(self):
        n = self.r.randint(1, 200)
        o, c = self.pick([("[", "]"), ("{", "}"), ("(", ")"), ("[{", "}]")])
        self.emit(o * n + self.pick(["1", "", "x"]) + c * n + ";")
        if self.chance(0.2):
            self.emit("if true then " * 30 + "x := 1;" + " end;" * 30)

    def u_origin(self):
        self.emit(f"origin({self.small(-3, 3)}); t1 := [1, 2, 3]; t1({self.small(-3, 3)}); origin(1);")

    def u_memory(self):
        self.emit(self.pick([f"!memory {self.r.randint(100000, 60000000)}", "!memory 1000",
                             f"!allocate {self.r.randint(0, 20000000)}", "!gc on", "!gc off"]))

    def u_read_deep(self):
        n = self.pick([149, 150, 151, 160, 300])
        self.emit(f'h := openw("deep.txt"); printf {n} * "[" to h; close(h);')
        self.emit('h := openr("deep.txt"); read dv from h; [dv, 1]; dv + 1;')

    def u_long_chain(self):
        n = self.pick([20000, 60000, 100000])
        self.emit("!memory 400000000")
        self.emit("x := " + "+".join(["1"] * n) + ";")

    def u_tuple_doubling(self):
        # Shared subtrees make a tuple of 2 ** 31 elements cheap to build.
        n = self.r.randint(26, 33)
        self.emit(f"t3 := [1, 2]; for k in [1..{n}] do t3 := t3 + t3; end; #t3;")
        self.emit(self.pick(["#(t3 with 0);", "t3(#t3);", "#(t3 + [1]);", "t3(2..3);", "#t3(#t3 - 1..);",
                             "take q frome t3; q;", "t3(1) := 5; t3(1);"]))
        self.emit("t3 := om;")

    def u_format(self):
        width = self.pick(["0", "1", "150", "199", "200", "201", "398", "1000", "-1", "-199", "-300",
                           "250.02", "10.99", "300.50", "0.0", "-20.10", "16383", "-16384", "3.45"])
        value = self.pick([self.e_any(1), self.e_real(1), self.e_str(1), "2 ** 1000", "1.0e300",
                           "-1.0e-300", "om", "[1..40]"])
        self.emit(self.pick([f"printf {value} : {width}, \"|\\n\";", f"writeln {value} : {width};",
                             f"precision({self.pick(['0', '1', '17', '30', '100', '398', '1000', '-1'])});"
                             f" {self.e_real(1)}; printf {self.e_real(0)} : {width}; writeln; precision(3);",
                             f"max_line({self.pick(['0', '1', '2', '10', '400', '16383', '-5'])});"
                             f" {self.pick([self.e_tup(2), self.e_str(2), LONG_STR, '{1..60}'])};"
                             f" max_line(80);"]))

    def u_slices(self):
        lo = self.pick(["0", "1", "-1", "-5", "16383", "16384", "2 ** 40", "#t1", "#t1 + 1", "om", "2.5"])
        hi = self.pick(["0", "1", "-1", "100000", "16384", "2 ** 40", "#t1", "#t1 + 1", "om"])
        src = self.pick(["t1", "s1", "[1..10]", '"abcdef"', "[]", '""', "e1", "m1"])
        self.emit(self.pick([f"{src}({lo}..{hi});", f"{src}({lo}..);", f"{src}(..{hi});", f"{src}({lo});",
                             f"tt := {src}; tt({lo}..{hi}) := {self.pick(['[9]', '[]', 'om', Z_STR])}; tt;",
                             f"tt := {src}; tt({lo}) := {self.e_any(0)}; tt;"]))

    def u_conversion(self):
        self.emit(self.pick([
            f"float(2 ** {self.r.randint(900, 1100)});", f"fix({self.pick(['1.0e300', '-1.0e18', '1.0e19', '9.99e99'])});",
            f"floor({self.pick(['1.0e300', '-0.5', '1.0e15 + 0.5'])});", f"ceil(-{self.real_lit()});",
            f"random({self.pick(['0', '-5', '2 ** 100', '{}', '[]', '{1, 2}', ABC_STR, '1.5'])});",
            f"(2 ** {self.r.randint(60, 200)}) / 3;", f"sqrt(2 ** {self.r.randint(100, 3000)});",
            f"(2 ** {self.r.randint(10, 300)}) ** 0.5;", f"{self.int_lit()} ** {self.pick(['-1', '0', '0.5', '-2'])};",
            f"(-{self.int_lit()}) div {self.int_lit()}; (-{self.int_lit()}) mod {self.int_lit()};",
            f"abs(-2 ** {self.r.randint(60, 500)}); sgn(-2 ** 70); even(2 ** 70 + 1); odd(-(2 ** 80));",
            f"[x : x in [1..5]] = [1..5]; 2 ** 70 = 2.0 ** 70; 1 = 1.0; {{1, 1.0}};"]))

    def u_file_misuse(self):
        name = self.pick(FILES)
        self.emit(self.pick([
            f'fr := openr("{name}"); print 1 to fr; close(fr);', f'fw := openw("{name}"); read q from fw; close(fw);',
            f'fw := openw("{name}"); readf q from fw; eof(fw);', f'fw := openw("{name}"); close(fw); print 1 to fw;',
            f'fw := openw("{name}"); close(fw); close(fw); eof(fw); read q from fw;',
            f'fa := opena("{name}"); fb := opena("{name}"); print 1 to fa; print 2 to fb; close(fa); close(fb);',
            'print 1 to 5;', 'read q from "x";', 'readf q from [1];', 'eof("x");', 'close(om);',
            f'openw("{"n" * self.r.randint(200, 5000)}");', 'openw("");', 'openr("sub");',
            'cin := openr("CONSOLE"); eof(cin); close(cin);', 'cout := openw("CONSOLE"); close(cout); print 1;',
            'fw := openw("/dev/full"); print 1 to fw; printf "x" to fw; close(fw);']))

    def u_watch(self):
        name = self.pick(list(self.funcs) or ["f1"])
        self.emit(f"!watch {name} {self.pick(INTS)}")
        self.emit(self.pick([self.call() if self.funcs else "f1(2);",
                             f"{self.pick(INTS)} := {self.e_int(1)};"]).rstrip(";") + ";")
        self.emit(f"!unwatch {name} {self.pick(INTS)}")

    def u_long_text(self):
        n = self.pick([190, 199, 200, 201, 390, 398, 399, 400, 1000])
        c = self.r.randint(0, 6)
        if c == 0:
            self.emit("ll := [" + ", ".join(["1"] * (n // 3)) + "] + 1;")  # a long statement that fails
        elif c == 1:
            self.emit("!alias " + "a" * self.r.randint(1, 120) + " " + "v" * n)
        elif c == 2:
            self.emit("!" + "x" * n)
        elif c == 3:
            self.emit(f"!record {'r' * n}.txt")
            self.emit("!record")
        elif c == 4:
            self.emit(f"!include {'i' * n}")
        elif c == 5:
            self.emit(f"!pp {'p' * n} {'q' * n}")
        else:
            self.emit("!watch " + " ".join(f"w{k}" for k in range(n // 4)))

    def u_nested_func(self):
        name = f"f{self.r.randint(1, 4)}"
        self.emit(f"{name} := func(n);\n  local inner;\n  inner := func(m); return :k -> k + m + n:; end;\n"
                  f"  return inner(n)(1);\nend;")
        self.funcs[name] = 1
        self.emit(f"{name}({self.small(0, 5)}); !pp {name}" if self.chance(0.3) else f"{name}({self.small(0, 5)});")
        if self.chance(0.3):
            self.emit("z0 := func(); return 7; end; z0(); z0(1);")

    def u_read_code(self):
        name = self.pick(FILES)
        text = self.pick(["func(x); return x + 1; end;", "!include sub.tv\\n1;", ":x -> x:;",
                          "program q; print 1; end;", "x := 5;", "[1, 2]; [3];", "{1, {2, {3}}};",
                          "om;", "newat;", "1 +\\n2;", "$ comment\\n7;", "\\qabc\\q;"])
        self.emit(f'h := openw("{name}"); printf "{text}" to h; close(h);')
        self.emit(f'h := openr("{name}"); read rv from h; rv; read rv from h; rv; eof(h); close(h);')
        if self.chance(0.3):
            self.emit("rv(1);")

    def u_big_set(self):
        n = self.pick([100, 500, 1000, 3000])
        self.emit(self.pick([f"bs := {{1..{n}}}; #(bs - {{2..{n}}}); #(bs * {{x * 2 : x in bs}}); bs = {{1..{n}}};",
                             f"#pow({{1..{self.r.randint(8, 13)}}});", f"#npow({self.r.randint(2, 4)}, {{1..12}});",
                             f"bt := [1..{n}]; #(bt + bt); bt({n} div 2); #{{x : x in bt | odd(x)}};",
                             f"bm := {{[x, x mod 7] : x in [1..{n}]}}; #domain(bm); bm(3); #bm{{3}};",
                             f"%+ [1..{n}]; %max {{x ** 2 mod 97 : x in [1..{n}]}};"]))

    def u_set_of_sets(self):
        self.emit(self.pick([
            "ss := {{1}, {1, 2}, {}, {{}}}; ss with {2, 1}; #ss; {} in ss; {{}} subset ss;",
            "ss := {[1, {2}], [1, {2}], {[1]}, \"1\", 1, 1.0}; #ss;",
            "ss := {{x} : x in [1..30]}; %+ ss; #ss;", "{newat, newat}; #{newat : x in [1..10]};",
            "{[x, y] : x in {1, 2}, y in {{1}, {2}}};", "mm := {[{1}, 1], [{1}, 2], [[1], 3]}; mm({1}); mm{[1]};",
            "{1.5, 1.50, 3.0 / 2}; {-0.0, 0.0}; {\"a\", \"a\" + \"\"};"]))

    def u_deep_value(self):
        # Values nested far deeper than the parser allows, built at run time.
        n = self.pick([200, 1000, 5000, 30000, 100000])
        o, c = self.pick([("[", "]"), ("{", "}"), ("[", ", 1]"), ("{[1, ", "]}")])
        self.emit(f"dv := []; for k in [1..{n}] do dv := {o}dv{c}; end; "
                  f"du := []; for k in [1..{n}] do du := {o}du{c}; end;")
        self.emit(self.pick([
            "dv = du;", "dv in {du, 1};", "#{dv, du};", "{[dv, 1]}(du);", "#({dv} + {du});", "#pow({dv, du});",
            "[dv, 1] < [du, 2];", "dm := {[dv, 1]}; dm(du) := 2; #dm;", "take q from {dv}; q = du;",
            "#[x : x in {dv, du, [dv]}];", "#{du : x in [1..5]};", "dv;", "is_tuple(dv); is_set(dv);",
            'h := openw("deepv.txt"); print dv to h; close(h);', "%+ [dv, du];", "#image(dv);"]))
        self.emit("dv := om; du := om;")

    # ---- the whole session ---------------------------------------------
    def setup(self):
        if self.chance(0.9):
            self.emit(f"!memory {self.pick([2000000, 10000000, 30000000])}")
        # The variables start defined, so most units compute rather than fail.
        self.emit("i1 := 5; i2 := -3; i3 := 2 ** 70; r1 := 1.5; r2 := -0.25; s1 := \"hello\"; s2 := \"\";")
        self.emit("b1 := true; b2 := false; e1 := {1, 2, 3}; e2 := {\"a\", [1]}; t1 := [1..5]; t2 := [];")
        self.emit("m1 := {[1, 2], [2, 4], [3, 6]}; m2 := {[1, \"one\"], [1, \"uno\"]}; acc := 0; cnt := 0;")
        self.defined.update(INTS + REALS + STRS + BOOLS + SETS + TUPS + MAPS)

    def ending(self):
        endings = [e for e in ENDINGS if e not in self.without]
        weights = {"none": 60, "quit": 10, "unfinished": 8, "exhaust": 4, "system": 3,
                   "edit": 2, "console-eof": 3, "names": 2, "include-loop": 2, "memory-huge": 2}
        e = self.r.choices(endings, [weights[x] for x in endings])[0]
        if e == "quit":
            self.emit("!quit")
            self.emit("print \"not reached\";")
        elif e == "unfinished":
            self.emit(self.pick(["x := [1, 2", "f := func(x);", "if true then", "\"abc", "1 +"]))
        elif e == "exhaust":
            self.emit("!memory 300000")
            self.emit("big := [[k, k] : k in [1..100000]];")
        elif e == "system":
            self.emit(self.pick(["!system echo hello > sys.txt", 'system("echo hi > sys2.txt");', "!system"]))
        elif e == "edit":
            self.emit("!edit")
        elif e == "names":
            # The name pool runs out, which ends the session.
            self.emit(" ".join(f"pool{k} := {k};" for k in range(self.r.randint(100, 250))))
        elif e == "include-loop":
            self.emit('h := openw("self.tv"); printf "x := 1;\\n!include self.tv\\n" to h; close(h);')
            self.emit("!include self.tv")
        elif e == "memory-huge":
            self.emit(f"!memory {self.pick(['2147483648', '4294967296', '5000000000', '2147483647'])}")
            self.emit("[x : x in [1..2000]];")
        elif e == "console-eof":
            self.emit('b := openr("CONSOLE"); read c from b;')
            self.emit(self.pick(["[1, 2", "{1", "1 +", "f("]))

    def session(self):
        self.line_edit = self.chance(0.15)
        if self.line_edit:
            self.emit("$ talvo -e")
        self.setup()
        for _ in range(self.units):
            self.unit(self.r.choices(self.features, self.weights)[0])
        self.ending()
        return "\n".join(self.lines) + "\n"


def open_faults(path=os.path.join(os.path.dirname(os.path.abspath(__file__)), "open-faults.txt")):
    """The features listed in open-faults.txt (faults known and not fixed)."""
    names = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                word = line.split("#", 1)[0].split()
                if word:
                    names.append(word[0])
    return names


def quote(text):
    """The text as a string literal of the language."""
    return '"' + text.replace("\\", "\\\\").replace('"', "\\q") + '"'


def session(seed, units=40, without=()):
    return Generator(seed, units, without).session()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--seed", default="1", help="any text; the same seed gives the same session")
    ap.add_argument("--units", type=int, default=40)
    ap.add_argument("--without", default="", help="comma-separated features to leave out")
    ap.add_argument("--features", action="store_true", help="list the features and endings")
    args = ap.parse_args()
    if args.features:
        print("features:", " ".join(FEATURES))
        print("endings:", " ".join(ENDINGS))
        return
    without = [w for w in args.without.split(",") if w]
    sys.stdout.write(session(args.seed, args.units, without))


if __name__ == "__main__":
    main()
