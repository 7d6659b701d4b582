# The Takeuchi function: deep nests of calls with three arguments.
def tak(x, y, z):
    if y < x:
        return tak(tak(x - 1, y, z), tak(y - 1, z, x), tak(z - 1, x, y))
    return z


print(tak(26, 18, 9))
