# A map of maps: rows created on first use, entries updated through
# m[a][b] = ..., then a walk over every row and entry.
m = {}
x = 1
for i in range(1, 600001):
    x = (x * 75 + 74) % 65537
    a = x % 300
    b = (x // 300) % 200
    if a not in m:
        m[a] = {}
    m[a][b] = m[a].get(b, 0) + i % 1000
entries = 0
total = 0
for a, row in m.items():
    for b, v in row.items():
        entries += 1
        total = (total + a * b + v) % 1000003
print(len(m))
print(entries)
print(total)
