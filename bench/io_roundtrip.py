# Printing and reading back: tuples printed to a file, numbers written in
# fixed-width columns, then read again and summed.
t = [i * 37 % 100003 for i in range(1, 6001)]
s = {"w" + x for x in ["a", "bb", "ccc"]} | {(i, i * i) for i in range(1, 501)}
with open("round.txt", "w") as o:
    for k in range(30):
        o.write(repr(t) + ";\n")
        o.write(repr(s) + ";\n")
total = 0
pairs = 0
with open("round.txt") as f:
    lines = f.read().split(";\n")
for k in range(30):
    r = eval(lines[2 * k])
    q = eval(lines[2 * k + 1])
    for x in r:
        total = (total + x) % 1000003
    pairs += len(q)
with open("cols.txt", "w") as o:
    for k in range(20):
        o.write("".join("%8d" % j for j in range(1, 3001)))
acc = 0
with open("cols.txt") as f:
    text = f.read()
for k in range(60000):
    acc = (acc + int(text[8 * k:8 * k + 8])) % 1000003
print(total)
print(pairs)
print(acc)
