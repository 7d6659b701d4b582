# Prefix sums built into a list, then binary searches over it: the first
# position whose prefix sum reaches each of many targets.  The search is
# written out, as the other side has to, rather than taken from bisect.
n = 100000
p = []
s = 0
for i in range(1, n + 1):
    s = s + (i * 7919) % 1000 + 1
    p.append(s)
found = 0
for k in range(1, 100001):
    q = (k * 7919) % s + 1
    lo = 1
    hi = n
    while lo < hi:
        mid = (lo + hi) // 2
        if p[mid - 1] >= q:
            hi = mid
        else:
            lo = mid + 1
    found = (found + lo) % 1000003
print(s)
print(found)
