# Power sets built recursively: the subsets without one element, and the
# same subsets with it.
def power(s):
    if not s:
        return {frozenset()}
    x = next(iter(s))
    rest = s - {x}
    p = power(rest)
    return p | {t | {x} for t in p}


ps = power(frozenset(range(1, 18)))
print(len(ps))
print(len({t for t in ps if sum(t) % 7 == 0}))
print(sum(len(t) for t in ps))
