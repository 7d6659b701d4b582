"""Delta minimisation of a failing session.

The input is cut at three grains in turn: lines, then units (pieces ending
in ';' or a line end), then tokens; at each grain the classic ddmin removes
chunks (and tries chunks alone) for as long as the session still fails the
same way.  A test is one run of the interpreter, so the search is bounded
by a number of runs and by time.
"""
import re
import time

# A token with the blanks after it, so that what remains stays readable.
TOKEN = re.compile(rb'(?:"(?:[^"\\\n]|\\.)*"?|[A-Za-z_][A-Za-z_0-9]*|\d+|\.\.|:=|\*\*|/=|<=|>=|->|\s|.)[ \t]*',
                   re.S)


def split_lines(data):
    return data.splitlines(keepends=True)


def split_units(data):
    return [p for p in re.split(rb"(?<=;)|(?<=\n)", data) if p]


def split_tokens(data):
    return TOKEN.findall(data)


class Budget:
    def __init__(self, seconds, runs):
        self.deadline = time.monotonic() + seconds
        self.runs_left = runs

    def spent(self):
        return self.runs_left <= 0 or time.monotonic() >= self.deadline


def ddmin(parts, fails, budget):
    """The smallest list of parts (a sub-list in order) for which
    fails(b"".join(parts)) holds, as far as the budget allows."""
    seen = {}

    def test(candidate):
        data = b"".join(candidate)
        if data not in seen:
            if budget.spent():
                return False
            budget.runs_left -= 1
            seen[data] = fails(data)
        return seen[data]

    n = 2
    while len(parts) >= 2 and not budget.spent():
        size = -(-len(parts) // n)
        chunks = [parts[i:i + size] for i in range(0, len(parts), size)]
        reduced = False
        for chunk in chunks:
            if len(chunks) > 2 and test(chunk):
                parts, n, reduced = chunk, 2, True
                break
        if not reduced:
            for i in range(len(chunks)):
                rest = [p for j, c in enumerate(chunks) if j != i for p in c]
                if test(rest):
                    parts, n, reduced = rest, max(n - 1, 2), True
                    break
        if not reduced:
            if n >= len(parts):
                break
            n = min(len(parts), n * 2)
    return parts


def minimise(data, fails, seconds=300, runs=2000):
    """A smaller input on which fails(input) still holds (data itself when
    nothing smaller fails)."""
    budget = Budget(seconds, runs)
    for split in (split_lines, split_units, split_tokens):
        if budget.spent():
            break
        data = b"".join(ddmin(split(data), fails, budget))
    return data
