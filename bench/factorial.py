# Factorials by repeated multiplication: (1500 + r)! for r = 0..9 in turn.
import sys

if hasattr(sys, "set_int_max_str_digits"):
    sys.set_int_max_str_digits(0)
check = 0
for k in range(1, 1001):
    r = k % 10
    f = 1
    for i in range(2, 1501 + r):
        f = f * i
    check = (check + f % 1000000007) % 1000000007
print(len(str(f)))
print(f % 1000000007)
print(check)
