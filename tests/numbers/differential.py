#!/usr/bin/env python3
"""Differential test of the integer arithmetic against Python's integers.

Random operands are drawn from a table of lengths (in the interpreter's
14-bit digits) on both sides of every switch between methods and of the
largest integer a block holds (4995 digits), with every pair of signs.  One
session builds each operand from decimal literals and prints every result
of + - * div mod **, the comparisons, abs, float and fix; Python computes
the same results, and also where a vector that an operation makes would not
fit a block, so that the report "Internal object too large." is expected
exactly where the interpreter must give it.  Reals print with 17 digits
after the point, and the real of an integer is summed from its top digit
down, as the interpreter converts it.

    differential.py --talvo build/talvo [--seed N] [--pairs N]

The seed is printed first; --seed repeats a run.  Exit status 1 on any
difference (the first ones are shown), else 0.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

LIMIT = 4995  # digits of the largest BigNum block (2n + 10 <= 10000)
SMALL = 16383

# Digit lengths on both sides of each switch: one word of four digits and
# a block of sixteen, two-digit operands (the 64-bit paths and the short
# divisors), the limb sizes of Karatsuba for products and squares and twice
# that (the first 64-bit limb counts that use them), the split decimal
# conversion, the four division chains of a one-digit divisor (64 steps of
# three digits), and long operands up to the limit.  0 stands for a small
# integer.
def limb_digits(limbs):
    return limbs * 64 // 14


LENGTHS = sorted({0, 1, 2, 3, 4, 5, 8, 15, 16, 17,
                  limb_digits(31), limb_digits(31) + 1,   # Karatsuba products
                  limb_digits(47), limb_digits(47) + 1,   # Karatsuba squares
                  limb_digits(63), limb_digits(63) + 1,   # one level down
                  limb_digits(39), limb_digits(39) + 1,   # split decimal text
                  191, 192, 193, 194,                     # four division chains
                  700, 1500, 2496, 2497, 2498, 4000, 4993, 4994})


def len14(v):
    return (abs(v).bit_length() + 13) // 14


def digits14(v):
    """The 14-bit digits of |v|, least significant first."""
    n = len14(v)
    bits = bin(abs(v))[2:].zfill(14 * n) if n else ""
    return [int(bits[i - 14:i], 2) for i in range(len(bits), 0, -14)]


def is_small(v):
    return -SMALL <= v <= SMALL


class TooLarge(Exception):
    pass


def alloc(n):
    """A vector of n digits: refused beyond the block."""
    if n > LIMIT:
        raise TooLarge()


def model_add(a, b, subtract):
    if not (is_small(a) and is_small(b)):
        alloc(max(len14(a), len14(b)) + 1)
    return a - b if subtract else a + b


def model_mul(a, b):
    if not (is_small(a) and is_small(b)):
        alloc(len14(a) + len14(b) + 1)
    return a * b


def model_divmod(a, b):
    """Euclidean quotient and remainder, with the vectors long division makes."""
    r = a % abs(b)
    q = (a - r) // b
    if not (is_small(a) and is_small(b)):
        qm, rm = abs(a) // abs(b), abs(a) % abs(b)
        if a < 0 and rm != 0:
            alloc(max(len14(qm), 1) + 1)      # the quotient raised by one
            alloc(max(len14(b), len14(rm)) + 1)  # the divisor less the remainder
    return q, r


def power(a, e):
    """a ** e as the interpreter gives it (None for OM)."""
    if e < 0 or (a == 0 and e == 0):
        return None
    sign = -1 if a < 0 and e % 2 == 1 else 1
    result, base, k = 1, abs(a), e
    while True:
        odd = k & 1
        k >>= 1
        if odd:
            alloc(len14(result) + len14(base) + 1)
            result *= base
        if k == 0:
            break
        alloc(2 * len14(base) + 1)
        base *= base
    return sign * result


def to_real(v):
    """The real of an integer: digits summed from the top, in doubles."""
    s = 0.0
    for d in reversed(digits14(v)):
        s = d + s * 16384.0
    return -s if v < 0 else s


def real_text(x):
    return "%.17e" % x


def operand(rng, length):
    """A random integer of `length` digits (0: a small integer), in one of
    several digit patterns."""
    if length == 0:
        return rng.choice([1, 2, 7, 10, 16383, rng.randint(1, 16383)])
    if length >= LIMIT - 1:
        # Decimal chunks reach LIMIT - 1 digits only below ten times the
        # top digit's place (a tenth of the value must be a digit shorter);
        # other long values are made by products below.
        return rng.randrange(16384 ** (length - 1), 10 * 16384 ** (length - 1))
    kind = rng.randrange(5)
    if kind == 0:
        return 16384 ** length - 1                  # every digit 16383
    if kind == 1:
        return 16384 ** (length - 1)                # a power of 16384
    if kind == 2 and length > 1:
        return 16384 ** (length - 1) + rng.randrange(16384)
    return rng.randrange(16384 ** (length - 1), 16384 ** length)


def build(name, v):
    """Statements that give the variable `name` the value v, by decimal
    chunks of at most 380 characters, each step small enough that no vector
    of it passes the block; None when no such steps exist."""
    text = str(abs(v))
    stmts = []
    x, at = 0, 0
    while at < len(text):
        k = min(380, len(text) - at)
        while k > 0:
            chunk = int(text[at:at + k])
            try:
                p = model_mul(x, 10 ** k) if at else 0
                y = model_add(p, chunk, False) if at else chunk
                break
            except TooLarge:
                k = k // 2
        if k == 0:
            return None
        stmts.append(f"{name} := {text[at:at + k]};" if at == 0 else
                     f"{name} := {name} * 10 ** {k} + {text[at:at + k]};")
        x, at = y, at + k
    if v < 0:
        stmts.append(f"{name} := -{name};")
    return stmts


def expect(stmt, fn):
    """The statement and the text the interpreter must print for it."""
    try:
        value = fn()
    except TooLarge:
        return stmt, f"\n*** {stmt}\n\n! Error: Internal object too large.\n"
    except OverflowError:
        return stmt, f"\n*** {stmt}\n\n! Error: Floating point error\n"
    if value is None:
        return stmt, "OM;\n"
    if value is True or value is False:
        return stmt, ("true" if value else "false") + ";\n"
    if isinstance(value, float):
        return stmt, real_text(value) + ";\n"
    return stmt, f"{value};\n"


def checked_real(v):
    x = to_real(v)
    if x in (float("inf"), float("-inf")):
        raise OverflowError()
    return x


def cases(a, b, rng):
    """(statement, expected text) for the operations on a and b."""
    out = [expect("print a;", lambda: a), expect("print b;", lambda: b),
           expect("print a + b;", lambda: model_add(a, b, False)),
           expect("print a - b;", lambda: model_add(a, b, True)),
           expect("print a * b;", lambda: model_mul(a, b))]
    if b != 0:
        out += [expect("print a div b;", lambda: model_divmod(a, b)[0]),
                expect("print a mod b;", lambda: model_divmod(a, b)[1])]
    out += [expect("print a < b;", lambda: a < b), expect("print a <= b;", lambda: a <= b),
            expect("print a > b;", lambda: a > b), expect("print a >= b;", lambda: a >= b),
            expect("print a = b;", lambda: a == b), expect("print a /= b;", lambda: a != b),
            expect("print abs(a);", lambda: abs(a)),
            expect("print float(a);", lambda: checked_real(a)),
            expect("print fix(float(a));", lambda: int(checked_real(a)))]
    e = rng.choice([0, 1, 2, 3, 5, 9]) if len14(a) < 600 else rng.choice([0, 1, 2])
    out.append(expect(f"print a ** {e};", lambda: power(a, e)))
    return out


def join_continued(text):
    return text.replace("\\\n", "")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--talvo", required=True)
    ap.add_argument("--seed", type=int)
    ap.add_argument("--pairs", type=int, default=70)
    args = ap.parse_args()
    if hasattr(sys, "set_int_max_str_digits"):
        sys.set_int_max_str_digits(0)
    seed = args.seed if args.seed is not None else random.SystemRandom().randrange(10 ** 9)
    print(f"differential: seed {seed}", flush=True)
    rng = random.Random(seed)

    # Every length against a random one, every sign pair in turn, and the
    # largest value a block holds, reached by a carry.
    pairs = []
    signs = [(1, 1), (1, -1), (-1, 1), (-1, -1)]
    picks = [(la, rng.choice(LENGTHS)) for la in LENGTHS]
    picks += [(rng.choice(LENGTHS), rng.choice(LENGTHS)) for _ in range(args.pairs - len(picks))]
    for i, (la, lb) in enumerate(picks):
        sa, sb = signs[i % 4]
        pairs.append((sa * operand(rng, la), sb * operand(rng, lb)))
    # The longest values: a product of two halves of 16383s (LIMIT - 1
    # digits, the top one 16383) and twice it (LIMIT digits, by a carry).
    half = 16384 ** ((LIMIT - 1) // 2) - 1
    full = half * half
    specials = {full: ["a := t * t;"], -full: ["a := t * t;", "a := -a;"],
                2 * full: ["a := t * t;", "a := a + a;"],
                -2 * full: ["a := t * t;", "a := a + a;", "a := -a;"]}
    pairs += [(2 * full, 5), (-2 * full, 2), (2 * full, -full), (full, 1), (-full, 3),
              (full, full), (-2 * full, 16384)]

    program = ["x := precision(-17);"] + build("t", half)
    expected = []  # (statement, text), in order
    for a, b in pairs:
        steps = specials[a] if a in specials else build("a", a)
        steps_b = [s.replace("a", "b") for s in specials[b]] if b in specials else build("b", b)
        if steps is None or steps_b is None:
            continue
        program += steps + steps_b
        for stmt, text in cases(a, b, rng):
            program.append(stmt)
            expected.append((stmt, text))
    source = "\n".join(program) + "\n"

    with tempfile.TemporaryDirectory(prefix="talvo-diff-") as work:
        proc = subprocess.run([os.path.abspath(args.talvo), "-s"], input=source.encode(), cwd=work,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    actual = join_continued(proc.stdout.decode(errors="replace"))
    want = "".join(text for _, text in expected)
    # The session ends with a line end of its own.
    if actual.endswith("\n") and not want.endswith("\n\n") and actual == want + "\n":
        actual = want
    if proc.returncode == 0 and actual == want:
        print(f"differential: {len(expected)} results of {len(pairs)} operand pairs agree")
        return 0
    print(f"differential: FAILED (exit status {proc.returncode}); repeat with --seed {seed}")
    at = 0
    shown = 0
    for stmt, text in expected:
        got = actual[at:at + len(text)]
        if got != text:
            print(f"  {stmt}\n    expected: {text.strip()[:300]}\n    actual:   {got.strip()[:300]}")
            shown += 1
            if shown >= 5:
                break
        at += len(text)
    if proc.stderr:
        print("  stderr: " + proc.stderr.decode(errors="replace")[-500:])
    return 1


if __name__ == "__main__":
    sys.exit(main())
