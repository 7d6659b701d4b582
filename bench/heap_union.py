# The union of two maps of 20000 pairs each, as sets of pairs (the twin of
# heap_union_grow and heap_union_alloc, which differ only in how the heap
# is set up).
f = {(i, i * i) for i in range(1, 20001)}
g = {(i + 10000, 3 * i) for i in range(1, 20001)}
u = f | g
check = 0
for a, b in u:
    check = (check + a * b) % 1000003
print(len(u))
print(check)
