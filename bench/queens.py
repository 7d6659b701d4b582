# N-queens by recursion: the columns and both diagonals in use are sets,
# each recursive call gets them with one more element.
def queens(n, row, cols, up, down):
    if row > n:
        return 1
    count = 0
    for c in range(1, n + 1):
        if c not in cols and row + c not in up and row - c not in down:
            count += queens(n, row + 1, cols | {c}, up | {row + c}, down | {row - c})
    return count


print(queens(12, 1, set(), set(), set()))
