# Printing 4000-digit numbers in full, 2000 of them.
x = 7 ** 4733
for k in range(1, 2001):
    print(x + k)
