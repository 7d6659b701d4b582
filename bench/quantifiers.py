# Quantifiers: all() over a range of trial divisors (counting primes), then
# all() and any() over a tuple of small primes (numbers free of small
# factors, and products of two small primes).
count = 0
r = 1
for n in range(2, 100001):
    while (r + 1) * (r + 1) <= n:
        r = r + 1
    if all(n % d != 0 for d in range(2, r + 1)):
        count += 1
print(count)
small = [p for p in range(2, 61) if all(p % d != 0 for d in range(2, p))]
rough = 0
semiprime = 0
for n in range(1, 80001):
    if all(n % p != 0 for p in small):
        rough += 1
    if any(n % p == 0 and n // p in small for p in small):
        semiprime += 1
print(rough)
print(semiprime)
