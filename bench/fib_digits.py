# Fibonacci-like sequences by addition, from 0 and k, until the numbers
# have 20000 digits.
import sys

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)
limit = 10 ** 19999
steps = 0
for k in range(1, 6):
    a, b = 0, k
    while b < limit:
        a, b = b, a + b
        steps += 1
print(steps)
print(len(str(b)))
print(b % 1000000000000)
