# Big mod big: a 3800-digit number modulo 1700-digit ones.
a = 3 ** 8000
m = 7 ** 2000
check = 0
for k in range(1, 8001):
    check = (check + (a + k) % (m + k)) % 1000003
print(check)
