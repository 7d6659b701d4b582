# Big integers: factorials, powers and digit sums by repeated division.
def digit_sum(n):
    s = 0
    while n > 0:
        s = s + n % 10
        n = n // 10
    return s

total = 0
for r in range(1, 101):
    f = 1
    for i in range(1, 1001):
        f = f * i
    total = total + digit_sum(f)
p = 2 ** 5000
total = total + digit_sum(p)
print(total)
print(digit_sum(f * p))
