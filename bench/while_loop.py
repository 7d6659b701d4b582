# A while loop over a large range: a counter, a test and a sum that grows
# well past 16383.
i = 0
s = 0
while i < 4000000:
    s = s + i % 7
    i = i + 1
print(s)
