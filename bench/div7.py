# Repeated division by 7 of a 4000-digit number down to 0, counting the
# steps and summing the remainders.
steps = 0
rests = 0
for k in range(1, 61):
    x = 10 ** 3999 + k
    while x > 0:
        rests = rests + x % 7
        x = x // 7
        steps = steps + 1
print(steps)
print(rests)
