# Set formers: building sets of integers with formers and querying them.
total = 0
for k in range(1, 801):
    s = {(x * 7 + k) % 10007 for x in range(1, 2001)}
    t = {y for y in range(1, 4001) if y in s}
    total = (total + len(s) + len(t)) % 10000
squares = {x * x % 1009 for x in range(1, 20001)}
print(total)
print(len(squares))
