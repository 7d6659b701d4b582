# Edit distance: two strings built character by character, then the
# distances between many pairs of their slices, each by the row-by-row
# recurrence that compares characters by index.
def dist(s, t):
    if s == t:
        return 0
    prev = list(range(len(t) + 1))
    for i in range(1, len(s) + 1):
        cur = [i]
        for j in range(1, len(t) + 1):
            if s[i - 1] == t[j - 1]:
                cost = 0
            else:
                cost = 1
            cur.append(min(prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost))
        prev = cur
    return prev[len(t)]


a = ""
b = ""
x = 1
for i in range(4000):
    x = (x * 75 + 74) % 65537
    a = a + chr(ord("a") + x % 4)
    b = b + chr(ord("a") + (x // 7) % 4)
total = 0
for k in range(16):
    total += dist(a[k * 200:k * 200 + 300], b[k * 250:k * 250 + 250])
print(len(a))
print(total)
print(dist(a[:50], a[:50]))
