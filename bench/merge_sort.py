# Merge sort: halves taken as slices, the merge built with append, the
# rests joined with +.
def msort(t):
    if len(t) <= 1:
        return t
    mid = len(t) // 2
    a = msort(t[:mid])
    b = msort(t[mid:])
    r = []
    i = 0
    j = 0
    while i < len(a) and j < len(b):
        if a[i] <= b[j]:
            r.append(a[i])
            i += 1
        else:
            r.append(b[j])
            j += 1
    return r + a[i:] + b[j:]


x = 1
data = []
for i in range(150000):
    x = (x * 75 + 74) % 65537
    data.append(x)
s = msort(data)
print(len(s))
print(s[0])
print(s[-1])
print("true" if all(s[i - 1] <= s[i] for i in range(1, len(s))) else "false")
