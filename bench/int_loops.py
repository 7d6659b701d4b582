# Integer loops: nested for and while loops on small integers.
s = 0
x = 1
for i in range(1, 1201):
    for j in range(1, 1001):
        s = (s + i + j) % 9973
        x = (x * 3 + 1) % 4999
k = 0
while k < 600:
    m = 0
    while m < 1000:
        s = (s + m) % 9973
        m = m + 1
    k = k + 1
print(s)
print(x)
