# Nested for loops with integer arithmetic whose values pass 16383: a
# running sum of products and a linear congruential sequence.
s = 0
x = 1
for i in range(1, 2001):
    for j in range(1, 1001):
        s = (s + i * j) % 1000003
        x = (x * 75 + 74) % 65537
print(s)
print(x)
