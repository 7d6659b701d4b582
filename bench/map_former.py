# Maps built by comprehensions: 500000 pairs in one, a lookup of every key,
# and a comprehension over the pairs with a condition.
g = {i: (i * 7919) % 1000003 for i in range(1, 500001)}
hits = 0
for i in range(1, 500001):
    if g[i] % 7 == 1:
        hits += 1
odd_images = {y for x, y in g.items() if x % 3 == 0}
inverse = {y: x for x, y in g.items() if x <= 200000}
print(len(g))
print(hits)
print(len(odd_images))
print(len(inverse))
