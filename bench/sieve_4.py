# A sieve by set comprehensions: the composite numbers up to n as a set
# comprehension, the primes as a set difference.
n = 1200000
r = 1
while (r + 1) * (r + 1) <= n:
    r = r + 1
composites = {i * j for i in range(2, r + 1) for j in range(i, n // i + 1)}
primes = set(range(2, n + 1)) - composites
print(len(primes))
print(sum(p for p in primes if p % 1000 == 1))
