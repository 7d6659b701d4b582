# Counting with a map: f[k] = f.get(k, 0) + 1 over a stream of keys, then a
# walk over the map's pairs.
f = {}
x = 1
for i in range(1, 1000001):
    x = (x * 75 + 74) % 65537
    k = x % 20000
    f[k] = f.get(k, 0) + 1
most = 0
weighted = 0
for k, c in f.items():
    if c > most:
        most = c
    weighted = (weighted + k * c) % 1000003
print(len(f))
print(most)
print(weighted)
