# Powers of two: 2 ** (10000 + r) for r = 0..15 in turn, summed.
import sys

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)
total = 0
for k in range(1, 20001):
    r = k % 16
    total = total + 2 ** (10000 + r)
print(len(str(total)))
print(total % 1000000000000)
