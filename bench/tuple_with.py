# A list built element by element with append, then updated in place by
# index, pass after pass.
n = 200000
t = []
for i in range(1, n + 1):
    t.append((i * 7919) % 10007)
for r in range(1, 9):
    for i in range(n):
        t[i] = (t[i] + r * (i + 1)) % 10007
print(len(t))
print(t[0])
print(t[n - 1])
print(sum(t) % 1000003)
