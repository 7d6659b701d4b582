// The arithmetic opcode handlers, driven on the evaluation stack: integer
// rows against 128-bit arithmetic (kinds at the small/big boundary,
// Euclidean division), reals and their faults, powers, negation, the set,
// string and tuple rows, error reports and the stack discipline.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "int128_text.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "vm/vm.h"

namespace {

// Fixture for the opcode handlers, which take operands from the global evaluation stack and leave
// results there. The interpreter state is global too, so SetUp puts it back to a known start
// before each test; the cases hold Refs in plain variables and arrays across further allocations.
class Arith : public ::testing::Test {
 protected:
  void SetUp() override {
    Gc_On = false;
    mcInit();
    // ZeroDivisorsReportDifferently leaves a statement text set here; without this reset, later
    // error reports would open with a "***" context line and the expected texts would not match.
    Current_Text = NilL;
    Verbose_On = false;
    gc_limit = 80 * 1000 * 1000;
    for (int i = 0; i < 3000; i++) mcAddSegment();  // these cases never collect
  }
};

using Op = void (*)();

// Runs a binary handler on a and b; the result stays on the stack (a root).
Ref binop(Op op, Ref a, Ref b) {
  // Stack_Top points at the top entry itself, not one past it. Two pushes raise it to base + 2 and
  // the handler must bring it down to base + 1, where the result replaces the left operand.
  Ref* base = Stack_Top;
  push(a);
  push(b);
  op();
  EXPECT_EQ(Stack_Top, base + 1) << "a binary operation leaves one entry";
  return *Stack_Top;
}

// The one-operand form of binop: the handler overwrites its operand's slot, so the height after
// the call equals the height after the push.
Ref unop(Op op, Ref a) {
  Ref* base = Stack_Top;
  push(a);
  op();
  EXPECT_EQ(Stack_Top, base + 1);
  return *Stack_Top;
}

// The report a failing operation prints (the stack is left as it is).
std::string failure(Op op, Ref a, Ref b) {
  // Taken before the pushes so the height can be put back by hand: a handler that throws Recovery
  // does not clean up its operands. Values the caller kept lie at or below base and survive, so
  // one test can call this many times on the same operands.
  Ref* base = Stack_Top;
  testing::internal::CaptureStdout();
  push(a);
  push(b);
  EXPECT_THROW(op(), Recovery);
  Stack_Top = base;
  return testing::internal::GetCapturedStdout();
}

// Gives a value its own stack slot, which makes it a root, and hands back the Ref. Nothing here
// pops the slot, so each kept value raises the stack by one.
Ref keep(Ref v) {
  return *push_slot(v);
}
Ref small(int v) {
  return keep(mp_make_integer(v));
}
Ref real(double v) {
  return keep(mcFloat(v));
}
Ref str(const char* s) {
  return keep(mcString(s));
}

// The digits go to mp_from_decimal without the sign, and op_Negate applies a leading minus. A
// negative number therefore depends on negation working and leaves two entries: "-7" leaves 7 and
// then -7.
Ref num(const std::string& s) {
  if (s[0] != '-') return keep(mp_from_decimal(s.c_str()));
  Ref v = keep(mp_from_decimal(s.c_str() + 1));
  return unop(op_Negate, v);
}

// The static buffer is reused by the next call, so the text is copied out into a string. A
// negative length from mp_to_text becomes "?", which matches no expected number and so shows up as
// a failed comparison.
std::string text(Ref n) {
  static char buf[4000];
  int len = mp_to_text(n, buf, sizeof buf);
  return len < 0 ? "?" : std::string(buf, static_cast<size_t>(len));
}


// An integer result: its text, and the kind its magnitude demands.
void expect_integer(Ref r, const std::string& want, const char* what) {
  // A fatal assertion in a helper returns from the helper only; the calling test goes on with its
  // next check.
  ASSERT_TRUE(is_integer_kind(r)) << what;
  EXPECT_EQ(text(r), want) << what;
  const std::string digits = want[0] == '-' ? want.substr(1) : want;
  // The length test comes first so that std::stoi sees at most five digits and cannot overflow.
  // With the sign stripped the bound is symmetric: 16383 and -16383 must be K_Integer, 16384 and
  // -16384 K_BigNum, so a small value left in big form fails even if its text is right.
  const bool is_small = digits.size() <= 5 && std::stoi(digits) <= 16383;
  EXPECT_EQ(kind_of(r), is_small ? K_Integer : K_BigNum) << what << " = " << want;
}

TEST_F(Arith, IntegerRowsAgainstInt128) {
  // A fixed seed keeps the operand sequence repeatable, so a failing pair named in the message can
  // be met again.
  std::mt19937_64 rng(5);
  // Operands around the small/big boundary and well beyond, both signs.
  auto pick = [&]() -> __int128 {
    // The ranges in turn: -16384 to 16384; within 3 of plus or minus 16383; 64 random bits shifted
    // right by 0 to 59, so lengths vary widely and only an unshifted draw can be negative; -100 to
    // 100, which makes zeros and small divisors common; and any signed 32-bit value.
    switch (rng() % 5) {
      case 0:
        return static_cast<__int128>(rng() % 32769) - 16384;
      case 1:
        return static_cast<__int128>(rng() % 7) - 3 + ((rng() & 1) ? 16383 : -16383);
      case 2:
        return static_cast<__int128>(static_cast<int64_t>(rng() >> (rng() % 60)));
      case 3:
        return static_cast<__int128>(rng() % 201) - 100;
      default:
        return static_cast<__int128>(static_cast<int32_t>(rng()));
    }
  };
  for (int i = 0; i < 4000; i++) {
    StackMark m;
    const __int128 a = pick(), b = pick();
    const std::string as = i128_text(a), bs = i128_text(b);
    Ref x = num(as), y = num(bs);
    const std::string ctx = as + " , " + bs;
    expect_integer(binop(op_Plus, x, y), i128_text(a + b), ("+ " + ctx).c_str());
    expect_integer(binop(op_Minus, x, y), i128_text(a - b), ("- " + ctx).c_str());
    // No operand exceeds 2^63 in magnitude, so the product is at most 2^126 and the signed 128-bit
    // reference cannot overflow.
    expect_integer(binop(op_Times, x, y), i128_text(a * b), ("* " + ctx).c_str());
    // Zero divisors raise an error instead of giving a result; ZeroDivisorsReportDifferently
    // covers them.
    if (b == 0) continue;
    const __int128 mag = b < 0 ? -b : b;
    // C++ division truncates toward zero, so the Euclidean result is built from the divisor's
    // magnitude: a negative remainder is lifted into 0..mag-1, then the quotient takes the
    // divisor's sign. For -7 and -2: q = -3, r = -1, corrected to q = -4, r = 1, then q = 4; and 4
    // * -2 + 1 = -7.
    __int128 q = a / mag, r = a % mag;
    if (r < 0) {
      q -= 1;
      r += mag;
    }
    if (b < 0) q = -q;
    expect_integer(binop(op_Div, x, y), i128_text(q), ("div " + ctx).c_str());
    expect_integer(binop(op_Mod, x, y), i128_text(r), ("mod " + ctx).c_str());
  }
}

TEST_F(Arith, IntegerEdges) {
  struct Case {
    Op op;
    const char *a, *b, *want;
  };
  // Besides the signs of division, the rows cross the kind boundary in both directions: 16383 + 1
  // must become big, while 16384 - 1, 16384 div 16384 and a big number times 0 must come back
  // small.
  const Case cases[] = {
      {op_Plus, "16383", "1", "16384"},
      {op_Minus, "16384", "1", "16383"},
      {op_Minus, "-16383", "1", "-16384"},
      {op_Plus, "-16384", "1", "-16383"},
      {op_Times, "200", "200", "40000"},
      {op_Times, "-16383", "-16383", "268402689"},
      {op_Div, "7", "2", "3"},
      {op_Mod, "7", "2", "1"},
      {op_Div, "-7", "2", "-4"},
      {op_Mod, "-7", "2", "1"},
      {op_Div, "7", "-2", "-3"},
      {op_Mod, "7", "-2", "1"},
      {op_Div, "-7", "-2", "4"},
      {op_Mod, "-7", "-2", "1"},
      {op_Div, "-16383", "-1", "16383"},
      {op_Mod, "-100000000000000000000", "7", "5"},
      {op_Div, "-100000000000000000000", "7", "-14285714285714285715"},
      {op_Div, "16384", "16384", "1"},
      {op_Mod, "5", "-100000000000000000000", "5"},
      {op_Times, "123456789012345678901", "0", "0"},
  };
  for (const Case& c : cases) {
    StackMark m;
    expect_integer(binop(c.op, num(c.a), num(c.b)), c.want, c.a);
  }
}

TEST_F(Arith, ZeroDivisorsReportDifferently) {
  const std::string divide = "\n! Error: Divide by zero\n";
  // A zero divisor has its own message in div and /, also for a real -0.0, whereas mod treats it
  // as a bad argument and prints both operands.
  EXPECT_EQ(failure(op_Div, small(5), small(0)), divide);
  EXPECT_EQ(failure(op_Div, num("100000000000000000000"), small(0)), divide);
  EXPECT_EQ(failure(op_Slash, small(1), small(0)), divide);
  EXPECT_EQ(failure(op_Slash, real(1.0), real(0.0)), divide);
  EXPECT_EQ(failure(op_Slash, num("100000000000000000000"), real(-0.0)), divide);
  EXPECT_EQ(failure(op_Mod, small(5), small(0)), "\n! Error: Bad arguments in:\n5 mod 0;\n");
  EXPECT_EQ(failure(op_Mod, num("100000000000000000000"), small(0)),
            "\n! Error: Bad arguments in:\n100000000000000000000 mod 0;\n");
  // With a statement running, its text is the context line.
  Current_Text = keep(mcString("x := 5 div 0;"));
  // The context goes in front of the usual report, whose own leading newline ends the context
  // line.
  EXPECT_EQ(failure(op_Div, small(5), small(0)), "\n*** x := 5 div 0;" + divide);
}

TEST_F(Arith, BadArgumentsShowBothOperands) {
  struct Case {
    Op op;
    Ref a, b;
    const char* out;
  };
  Ref big = num("100000000000000000000");
  const Case cases[] = {
      {op_Plus, str("ab"), small(1), "\"ab\" + 1"},
      {op_Minus, str("ab"), str("b"), "\"ab\" - \"b\""},
      {op_Times, big, str("ab"), "100000000000000000000 * \"ab\""},
      {op_Times, str("ab"), str("ab"), "\"ab\" * \"ab\""},
      {op_Slash, str("a"), small(2), "\"a\" / 2"},
      {op_Div, real(7.5), small(2), "7.500 div 2"},
      {op_Mod, small(7), real(2.0), "7 mod 2.000"},
      {op_Exp, str("a"), small(2), "\"a\" ** 2"},
      {op_Plus, OM, small(1), "OM + 1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(c.op, c.a, c.b),
              std::string("\n! Error: Bad arguments in:\n") + c.out + ";\n");
  }
  // Done by hand because failure() pushes two operands and negation takes one. The stack is not
  // put back, as nothing later in this test uses it.
  testing::internal::CaptureStdout();
  push(str("abc"));
  EXPECT_THROW(op_Negate(), Recovery);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n! Error: Bad arguments in:\n - \"abc\";\n");
}

TEST_F(Arith, RealsAndMixedOperands) {
  struct Case {
    Op op;
    Ref a, b;
    double want;
  };
  Ref big = num("100000000000000000000");
  // The slash gives a real even for exact integer quotients, so 6 / 3 is 2.0. The last row divides
  // by 10^400, which no double can hold, and still expects 0.0; the same number as an operand of +
  // is a fault below.
  const Case cases[] = {
      {op_Plus, real(1.5), real(2.25), 3.75},
      {op_Plus, small(2), real(0.5), 2.5},
      {op_Minus, real(0.5), small(2), -1.5},
      {op_Times, big, real(0.5), 5e19},
      {op_Slash, small(6), small(3), 2.0},
      {op_Slash, small(1), small(2), 0.5},
      {op_Slash, big, small(-4), -2.5e19},
      {op_Minus, real(1.0), big, 1.0 - 1e20},
      {op_Times, real(1e-300), real(1e-300), 0.0},  // underflow is no fault
      {op_Slash, small(1), num("1" + std::string(400, '0')), 0.0},
  };
  for (const Case& c : cases) {
    StackMark m;
    Ref r = binop(c.op, c.a, c.b);
    // The pointer difference is the row's index in the table, printed to identify the failing
    // case.
    ASSERT_EQ(kind_of(r), K_Float) << &c - cases;
    EXPECT_DOUBLE_EQ(float_value(r), c.want) << &c - cases;
  }
  // Overflow and invalid results are floating-point faults, also when a big
  // integer is beyond the real range.
  const std::string fault = "\n! Error: Floating point error\n";
  EXPECT_EQ(failure(op_Times, real(1e300), real(1e300)), fault);
  EXPECT_EQ(failure(op_Plus, num("1" + std::string(400, '0')), real(1.0)), fault);
  EXPECT_EQ(failure(op_Slash, real(1e308), real(1e-10)), fault);
  // Infinity minus infinity has no defined value, so this is the invalid-operation case, where the
  // lines above overflow.
  EXPECT_EQ(failure(op_Minus, real(HUGE_VAL), real(HUGE_VAL)), fault);
}

TEST_F(Arith, Powers) {
  struct Case {
    Ref a, b;
    const char* want;
  };  // null want: OM
  // Integer powers stay exact. A negative exponent gives OM, as does 0 ** 0, though 5 ** 0 is 1.
  // The exponents near 2^100 cannot be multiplied out: for base -1 only parity counts, and the odd
  // one gives -1.
  const Case ints[] = {
      {small(2), small(100), "1267650600228229401496703205376"},
      {small(3), small(200),
       "26561398887587476933878132203577962682923345265339449597457496173909249090130218299438"
       "4699044001"},
      {small(-2), small(3), "-8"},
      {small(-2), small(4), "16"},
      {small(-7), small(33), "-7730993719707444524137094407"},
      {small(0), small(5), "0"},
      {small(5), small(0), "1"},
      {small(-1), small(0), "1"},
      {small(128), small(2), "16384"},
      {small(2), small(-1), nullptr},
      {small(0), small(0), nullptr},
      {num("-100000000000000000000"), small(2), "10000000000000000000000000000000000000000"},
      {small(1), num("1267650600228229401496703205376"), "1"},
      {small(-1), num("1267650600228229401496703205377"), "-1"},
      {small(2), num("-1267650600228229401496703205376"), nullptr},
  };
  for (const Case& c : ints) {
    StackMark m;
    Ref r = binop(op_Exp, c.a, c.b);
    if (!c.want) {
      EXPECT_EQ(r, OM);
    } else {
      expect_integer(r, c.want, c.want);
    }
  }
  struct RealCase {
    Ref a, b;
    double want;
    bool om;
  };
  // The exponent's kind matters for a negative base: -2 ** 3.0 is OM although 3.0 is whole, while
  // -2.0 ** 3 with an integer exponent is -8.0. The row 4.0 ** -16384 takes a big-integer exponent
  // and underflows quietly to 0.0.
  const RealCase reals[] = {
      {real(0.0), small(0), 0, true},
      {real(0.0), real(-1.0), 0, true},
      {real(-8.0), real(1.0 / 3.0), 0, true},
      {small(-2), real(3.0), 0, true},
      {real(-2.0), small(3), -8.0, false},
      {small(2), real(0.5), std::sqrt(2.0), false},
      {real(0.0), small(3), 0.0, false},
      {real(4.0), num("-16384"), 0.0, false},
      {num("100000000000000000000"), real(0.5), 1e10, false},
  };
  for (const RealCase& c : reals) {
    StackMark m;
    Ref r = binop(op_Exp, c.a, c.b);
    if (c.om) {
      EXPECT_EQ(r, OM);
    } else {
      ASSERT_EQ(kind_of(r), K_Float);
      EXPECT_DOUBLE_EQ(float_value(r), c.want);
    }
  }
  // Results beyond the real range are library range errors.
  EXPECT_EQ(failure(op_Exp, real(10.0), real(400.0)), "\n! Error: Arithmetic error\n");
  // A big-integer exponent reaches the same range error, whose text differs from the "Floating
  // point error" that overflow in * or / reports.
  EXPECT_EQ(failure(op_Exp, real(2.0), num("100000000000000000000")),
            "\n! Error: Arithmetic error\n");
}

TEST_F(Arith, Negation) {
  // The small range is symmetric, so negating its lowest value stays small.
  Ref r = unop(op_Negate, small(-16383));
  ASSERT_EQ(kind_of(r), K_Integer);
  EXPECT_EQ(int_value(r), 16383);
  Ref big = num("123456789012345678901234567890");
  Ref n = unop(op_Negate, big);
  EXPECT_EQ(text(n), "-123456789012345678901234567890");
  EXPECT_EQ(text(big), "123456789012345678901234567890");  // the operand is unchanged
  EXPECT_EQ(text(unop(op_Negate, n)), "123456789012345678901234567890");
  EXPECT_EQ(float_value(unop(op_Negate, real(2.5))), -2.5);
}

TEST_F(Arith, StackDiscipline) {
  // An operation needs its operands above the bottom slot.
  mcClear();
  // After mcClear the top is the bottom slot, Eval_Stack[0], which does not count as an operand.
  // One push therefore leaves op_Plus an operand short, and with no push even op_Negate
  // underflows.
  push(mp_make_integer(1));
  testing::internal::CaptureStdout();
  EXPECT_THROW(op_Plus(), Recovery);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n! Error: Stack Underflow\n");
  mcClear();
  testing::internal::CaptureStdout();
  EXPECT_THROW(op_Negate(), Recovery);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n! Error: Stack Underflow\n");
  // Entries below the operands are left alone; the result replaces them.
  mcClear();
  push(mp_make_integer(77));
  push(mp_from_decimal("100000000000000000000"));
  push(mp_make_integer(1));
  op_Plus();
  // The pushes filled slots 1 to 3; the sum of slots 2 and 3 lands in slot 2 and 77 stays in slot
  // 1.
  ASSERT_EQ(Stack_Top, &Eval_Stack[2]);
  EXPECT_EQ(text(Eval_Stack[2]), "100000000000000000001");
  EXPECT_EQ(int_value(Eval_Stack[1]), 77);
  push(mp_make_integer(3));
  push(mp_make_integer(-5));
  op_Times();  // the fast path too
  ASSERT_EQ(Stack_Top, &Eval_Stack[3]);
  EXPECT_EQ(int_value(Eval_Stack[3]), -15);
  EXPECT_EQ(text(Eval_Stack[2]), "100000000000000000001");
}

// Sets, strings and tuples (built through the value routines).
Ref set_of(std::initializer_list<int> xs) {
  Ref* l = push_slot(NilL);
  for (int x : xs) {
    // Each element gets a slot of its own while the cons cell is made, and is dropped right after,
    // so the list's slot is on top again. On return only the finished set remains on the stack, as
    // a root.
    Ref* v = push_slot(mp_make_integer(x));
    *l = mcCons(*v, *l);
    Stack_Top--;
  }
  *l = mcSet(*l);
  return *l;
}

Ref tuple_of(std::initializer_list<int> xs, int origin) {
  Ref* l = push_slot(NilL);
  // Consing at the front builds the list backwards, {1, 2} giving 2, 1, which is why it is
  // reversed before the tuple is made; set_of needs no such step.
  for (int x : xs) {
    Ref* v = push_slot(mp_make_integer(x));
    *l = mcCons(*v, *l);
    Stack_Top--;
  }
  *l = mcReverse(*l);
  *l = mcTuple(*l, origin);
  return *l;
}

// The elements of a tuple, in order, and its origin: "origin:a,b,c".
std::string tuple_text(Ref t) {
  EXPECT_EQ(kind_of(t), K_Tuple);
  std::string s = std::to_string(P(t)->Variant.tuple.origin) + ":";
  const Ref e = P(t)->Variant.tuple.elements;
  // Elements are fetched by position from 0 whatever the tuple's origin, which appears only in the
  // prefix.
  for (int32_t i = 0; i < mcCount(e); i++) {
    if (i) s += ",";
    s += text(mcTupleAt(e, i));
  }
  return s;
}

bool set_is(Ref s, std::initializer_list<int> xs) {
  // The kind is tested before the set fields are read. With the counts equal, finding each listed
  // value proves equality, provided the list has no duplicates.
  if (kind_of(s) != K_Set || mcCount(P(s)->Variant.set.elements) != static_cast<int>(xs.size()))
    return false;
  for (int x : xs) {
    StackMark m;
    if (!mcSetHas(small(x), P(s)->Variant.set.elements)) return false;
  }
  return true;
}

TEST_F(Arith, SetStringAndTupleRows) {
  Ref a = set_of({1, 2, 3, 4}), b = set_of({3, 4, 5});
  EXPECT_TRUE(set_is(binop(op_Plus, a, b), {1, 2, 3, 4, 5}));
  EXPECT_TRUE(set_is(binop(op_Minus, a, b), {1, 2}));
  EXPECT_TRUE(set_is(binop(op_Times, a, b), {3, 4}));
  // Disjoint operands must give a real set with no elements, not OM.
  EXPECT_TRUE(set_is(binop(op_Times, a, set_of({9})), {}));
  EXPECT_TRUE(set_is(a, {1, 2, 3, 4}));  // operands unchanged

  struct Case {
    Ref a, b;
    const char* want;
  };
  const Case strings[] = {
      {small(3), str("ab"), "ababab"},
      {str("ab"), small(3), "ababab"},
      {small(0), str("ab"), ""},
      {str("ab"), small(-2), ""},
  };
  for (const Case& c : strings) EXPECT_STREQ(str_text(binop(op_Times, c.a, c.b)), c.want);
  EXPECT_STREQ(str_text(binop(op_Plus, str("ab"), str("cd"))), "abcd");
  EXPECT_STREQ(str_text(binop(op_Plus, str(""), str("cd"))), "cd");

  Ref t = tuple_of({1, 2}, 0), u = tuple_of({3}, 1);
  EXPECT_EQ(tuple_text(binop(op_Plus, t, u)), "0:1,2,3");  // the left origin
  EXPECT_EQ(tuple_text(binop(op_Plus, u, t)), "1:3,1,2");
  EXPECT_EQ(tuple_text(binop(op_Times, small(2), t)), "0:1,2,1,2");
  EXPECT_EQ(tuple_text(binop(op_Times, t, small(3))), "0:1,2,1,2,1,2");
  EXPECT_EQ(tuple_text(binop(op_Times, t, small(0))), "0:");
  // The report shows a tuple's origin as a prefix when it is 0, as for t, but not when it is 1, as
  // for u.
  EXPECT_EQ(failure(op_Minus, t, u), "\n! Error: Bad arguments in:\n0@[!Tuple!] - [!Tuple!];\n");
  EXPECT_EQ(failure(op_Plus, a, u), "\n! Error: Bad arguments in:\n{!Set!} + [!Tuple!];\n");
}

}  // namespace
