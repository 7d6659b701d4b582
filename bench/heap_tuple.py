# A 200000-element list built with append (the twin of heap_tuple_grow and
# heap_tuple_alloc, which differ only in how the heap is set up).
t = []
for i in range(1, 200001):
    t.append((i * 7919) % 10007)
print(len(t))
print(sum(t) % 1000003)
