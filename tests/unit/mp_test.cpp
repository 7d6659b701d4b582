// Multi-precision integers: representation at the small/big boundary,
// signed arithmetic against independent computations (128-bit integers and
// a table computed elsewhere), Euclidean division for every sign, real and
// decimal conversion, the decimal printer in both modes, stepped ranges and
// the module's internal checks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "int128_text.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "vm/vm.h"

namespace {

class Mp : public ::testing::Test {
 protected:
  void SetUp() override {
    Gc_On = false;
    mcInit();
    Current_Text = NilL;
    // A heap large enough that these cases never collect: they check
    // arithmetic alone.  Collection is exercised by its own test below.
    gc_limit = 80 * 1000 * 1000;
    for (int i = 0; i < 5000; i++) mcAddSegment();
  }
};

// The same heap as the interpreter starts with: collections happen.
class MpCollecting : public ::testing::Test {
 protected:
  void SetUp() override {
    Gc_On = false;
    mcInit();
    Current_Text = NilL;
    gc_limit = 4 * 1000 * 1000;
  }
};

// Keeps v alive (a stack slot) for the rest of the test.
Ref keep(Ref v) {
  return *push_slot(v);
}

std::string text(Ref n) {
  static char buf[40000];
  int len = mp_to_text(n, buf, sizeof buf);
  EXPECT_GE(len, 0);
  return std::string(buf, static_cast<size_t>(len < 0 ? 0 : len));
}

// Any signed decimal text as an integer object.
Ref num(const std::string& s) {
  if (s[0] != '-') return keep(mp_from_decimal(s.c_str()));
  Ref v = keep(mp_from_decimal(s.c_str() + 1));
  if (kind_of(v) == K_Integer) return keep(mp_make_integer(-int_value(v)));
  P(v)->Variant.bnVariant.sign = -1;
  return v;
}

// A big-integer value of the signed 128-bit v (any magnitude), through the
// maker and decimal input only.
Ref from_i128(__int128 v) {
  return num(i128_text(v));
}

// Every finished integer keeps the representation invariants.
void expect_normal(Ref n) {
  if (kind_of(n) == K_Integer) {
    EXPECT_LE(std::abs(int_value(n)), 16383);
    return;
  }
  ASSERT_EQ(kind_of(n), K_BigNum);
  EXPECT_GE(bn_length(n), 2);
  EXPECT_NE(bn_digits(n)[bn_length(n) - 1], 0);
  EXPECT_TRUE(bn_sign(n) == 1 || bn_sign(n) == -1);
}

TEST_F(Mp, SmallBigBoundary) {
  struct Case {
    int32_t v;
    int kind;
    int d0, d1;
  };
  const Case cases[] = {
      {16383, K_Integer, 0, 0}, {-16383, K_Integer, 0, 0}, {0, K_Integer, 0, 0},
      {16384, K_BigNum, 0, 1},  {-16384, K_BigNum, 0, 1},
  };
  for (const Case& c : cases) {
    Ref n = keep(mp_make_integer(c.v));
    ASSERT_EQ(kind_of(n), c.kind) << c.v;
    if (c.kind == K_Integer) {
      EXPECT_EQ(int_value(n), c.v);
    } else {
      EXPECT_EQ(bn_length(n), 2);
      EXPECT_EQ(bn_digits(n)[0], c.d0);
      EXPECT_EQ(bn_digits(n)[1], c.d1);
      EXPECT_EQ(bn_sign(n), c.v < 0 ? -1 : 1);
    }
  }
  // Crossing the boundary by arithmetic, both directions and both signs.
  Ref one = keep(mp_promote(mp_make_integer(1)));
  Ref up = keep(mp_add(keep(mp_promote(mp_make_integer(16383))), one, 1));
  EXPECT_EQ(kind_of(up), K_BigNum);
  EXPECT_EQ(text(up), "16384");
  Ref down = keep(mp_add(keep(mp_make_integer(16384)), one, 0));
  ASSERT_EQ(kind_of(down), K_Integer);
  EXPECT_EQ(int_value(down), 16383);
  Ref neg = keep(mp_add(keep(mp_make_integer(-16384)), one, 1));
  ASSERT_EQ(kind_of(neg), K_Integer);
  EXPECT_EQ(int_value(neg), -16383);
  // A difference that cancels to zero is the small integer 0.
  Ref big = num("123456789012345678901234567890");
  Ref zero = keep(mp_add(big, big, 0));
  ASSERT_EQ(kind_of(zero), K_Integer);
  EXPECT_EQ(int_value(zero), 0);
}

TEST_F(Mp, LongConversion) {
  int32_t v = 0;
  EXPECT_TRUE(mp_to_long(num("268435455"), &v));  // 2^28 - 1: two digits
  EXPECT_EQ(v, 268435455);
  EXPECT_TRUE(mp_to_long(num("-268435455"), &v));
  EXPECT_EQ(v, -268435455);
  EXPECT_FALSE(mp_to_long(num("268435456"), &v));  // 2^28: three digits
  EXPECT_TRUE(mp_to_long(keep(mp_make_integer(-77)), &v));
  EXPECT_EQ(v, -77);
  // mp_from_long keeps a big object even for a small value, trimmed.
  Ref small = keep(mp_from_long(5));
  EXPECT_EQ(kind_of(small), K_BigNum);
  EXPECT_EQ(bn_length(small), 1);
  Ref zero = keep(mp_from_long(0));
  EXPECT_EQ(bn_length(zero), 0);
  // The length of the value in a block of three digits, zeros above it.
  const struct {
    int32_t v;
    int length;
    const char* text;
  } longs[] = {{16383, 1, "16383"},
               {-16384, 2, "-16384"},
               {268435455, 2, "268435455"},
               {268435456, 3, "268435456"},
               {INT32_MIN, 3, "-2147483648"}};
  for (const auto& c : longs) {
    Ref n = keep(mp_from_long(c.v));
    EXPECT_EQ(bn_length(n), c.length) << c.v;
    EXPECT_EQ(bn_sign(n), c.v < 0 ? -1 : 1) << c.v;
    for (int i = c.length; i <= 3; i++) EXPECT_EQ(bn_digits(n)[i], 0) << c.v << " " << i;
    EXPECT_EQ(text(n), c.text);
  }
  EXPECT_EQ(text(keep(mp_make_integer(INT32_MIN))), "-2147483648");
  EXPECT_EQ(text(keep(mp_make_integer(INT32_MAX))), "2147483647");
  Ref fresh = keep(mp_alloc(0));
  EXPECT_EQ(bn_length(fresh), 1);
  EXPECT_EQ(bn_sign(fresh), 0);
  EXPECT_EQ(bn_digits(fresh)[0], 0);
}

TEST_F(Mp, SumsProductsAndDivisionAgainstInt128) {
  std::mt19937_64 rng(7);
  // Magnitudes biased towards digit extremes, which stress carries and the
  // quotient estimate's correction loop.
  auto random_value = [&](int max_bits) -> __int128 {
    int bits = 1 + static_cast<int>(rng() % max_bits);
    __int128 v = 0;
    for (int b = 0; b < bits; b += 14) {
      uint64_t pick = rng() % 4;
      uint64_t d = pick == 0 ? 0 : pick == 1 ? 16383 : pick == 2 ? 1 : rng() % 16384;
      v = (v << 14) | d;
    }
    v &= (static_cast<__int128>(1) << bits) - 1;
    return (rng() & 1) ? -v : v;
  };
  for (int i = 0; i < 3000; i++) {
    StackMark m;
    const __int128 a = random_value(62), b = random_value(62);
    Ref x = keep(mp_promote(from_i128(a)));
    Ref y = keep(mp_promote(from_i128(b)));
    Ref sum = keep(mp_add(x, y, 1));
    Ref diff = keep(mp_add(x, y, 0));
    Ref prod = keep(mp_mul(x, y));
    expect_normal(sum);
    expect_normal(diff);
    expect_normal(prod);
    ASSERT_EQ(text(sum), i128_text(a + b));
    ASSERT_EQ(text(diff), i128_text(a - b));
    ASSERT_EQ(text(prod), i128_text(a * b));
    const int cmp = a < b ? -1 : a > b ? 1 : 0;
    ASSERT_EQ(mp_compare(x, y) > 0 ? 1 : mp_compare(x, y) < 0 ? -1 : 0, cmp);
    if (b == 0) continue;
    // Euclidean quotient and remainder of a wide dividend.
    const __int128 wide = a * (static_cast<__int128>(1) << 60) + b;
    const __int128 mag = b < 0 ? -b : b;
    __int128 q = wide / mag, r = wide % mag;
    if (r < 0) {
      q -= 1;
      r += mag;
    }
    if (b < 0) q = -q;
    Ref w = keep(mp_promote(from_i128(wide)));
    Ref* qs = push_slot();
    Ref* rs = push_slot();
    mp_divmod(w, y, qs, rs);
    expect_normal(*qs);
    expect_normal(*rs);
    ASSERT_EQ(text(*qs), i128_text(q)) << i128_text(wide) << " / " << i128_text(b);
    ASSERT_EQ(text(*rs), i128_text(r)) << i128_text(wide) << " / " << i128_text(b);
  }
}

// Computed independently (arbitrary-precision arithmetic of another system):
// a, b, a + b, a - b, a * b, a div b (Euclidean), a mod b.
const char* const Table[][7] = {
#include "mp_table.inc"
};

TEST_F(Mp, LargeOperandsAgainstTable) {
  for (const auto& row : Table) {
    StackMark m;
    Ref a = num(row[0]), b = num(row[1]);
    EXPECT_EQ(text(a), row[0]);
    EXPECT_EQ(text(keep(mp_add(a, b, 1))), row[2]);
    EXPECT_EQ(text(keep(mp_add(a, b, 0))), row[3]);
    EXPECT_EQ(text(keep(mp_mul(a, b))), row[4]);
    Ref* q = push_slot();
    Ref* r = push_slot();
    mp_divmod(a, keep(mp_promote(b)), q, r);
    EXPECT_EQ(text(*q), row[5]);
    EXPECT_EQ(text(*r), row[6]);
  }
}

TEST_F(Mp, RandomDivisionRecombines) {
  std::mt19937_64 rng(11);
  auto random_big = [&](int max_digits) {
    int n = 2 + static_cast<int>(rng() % max_digits);
    Ref v = keep(mp_alloc(n));
    for (int i = 0; i < n; i++) {
      uint64_t pick = rng() % 3;
      bn_digits(v)[i] = static_cast<uint16_t>(pick == 0 ? 16383 : pick == 1 ? 0 : rng() % 16384);
    }
    if (bn_digits(v)[n - 1] == 0) bn_digits(v)[n - 1] = 1;
    P(v)->Variant.bnVariant.sign = (rng() & 1) ? -1 : 1;
    return v;
  };
  for (int i = 0; i < 400; i++) {
    StackMark m;
    Ref a = random_big(120), b = random_big(60);
    Ref* q = push_slot();
    Ref* r = push_slot();
    mp_divmod(a, b, q, r);
    expect_normal(*q);
    expect_normal(*r);
    // 0 <= r < |b| and a = q * b + r.
    Ref rb = keep(mp_promote(*r));
    EXPECT_GE(bn_sign(rb) * (bn_length(rb) > 0), 0);
    EXPECT_LT(mp_compare_mag(rb, b), 0);
    Ref back = keep(mp_add(keep(mp_promote(keep(mp_mul(keep(mp_promote(*q)), b)))), rb, 1));
    ASSERT_EQ(text(back), text(a));
  }
}

TEST_F(Mp, EuclideanForEverySign) {
  struct Case {
    const char *a, *b, *q, *r;
  };
  const Case cases[] = {
      {"7", "2", "3", "1"},
      {"-7", "2", "-4", "1"},
      {"7", "-2", "-3", "1"},
      {"-7", "-2", "4", "1"},
      {"-8", "2", "-4", "0"},
      {"8", "-2", "-4", "0"},
      {"-100000000000000000000", "7", "-14285714285714285715", "5"},
      {"100000000000000000000", "-7", "-14285714285714285714", "2"},
      {"-100000000000000000000", "-7", "14285714285714285715", "5"},
      {"-100000000000000000000", "100000000000000000001", "-1", "1"},
      {"5", "100000000000000000000", "0", "5"},
      {"-5", "100000000000000000000", "-1", "99999999999999999995"},
      {"-5", "-100000000000000000000", "1", "99999999999999999995"},
      {"100000000000000000000", "100000000000000000000", "1", "0"},
  };
  for (const Case& c : cases) {
    StackMark m;
    Ref a = keep(mp_promote(num(c.a))), b = keep(mp_promote(num(c.b)));
    Ref* q = push_slot();
    Ref* r = push_slot();
    mp_divmod(a, b, q, r);
    EXPECT_EQ(text(*q), c.q) << c.a << " by " << c.b;
    EXPECT_EQ(text(*r), c.r) << c.a << " by " << c.b;
    expect_normal(*q);
    expect_normal(*r);
  }
}

TEST_F(Mp, RealConversions) {
  struct Case {
    double x;
    const char* text;
  };
  const Case cases[] = {
      {0.5, "0"},
      {-0.5, "0"},
      {-0.0, "0"},
      {2.7, "2"},
      {-2.7, "-2"},
      {16383.9, "16383"},
      {16384.0, "16384"},
      {-16384.5, "-16384"},
      {1e20, "100000000000000000000"},
      {1e300,
       "1000000000000000052504760255204420248704468581108159154915854115511802457988908195786371"
       "3750804478640437044438328838781769425232353604305756447921847867069828483872009265758037"
       "3783023379478809005936895323497079994508111903896764088007465274278014249457925878882005"
       "6842838115669472196386865459400540160"},
  };
  for (const Case& c : cases) {
    Ref n = keep(mp_from_real(c.x));
    expect_normal(n);
    EXPECT_EQ(text(n), c.text) << c.x;
    // Back to a real: exact for every integral double.
    EXPECT_EQ(mp_to_double(n), std::trunc(c.x) == 0 ? 0.0 : std::trunc(c.x));
  }
  Ref r = keep(mp_to_real(num("-123456789012345678901234567890")));
  ASSERT_EQ(kind_of(r), K_Float);
  EXPECT_DOUBLE_EQ(float_value(r), -1.2345678901234568e29);
  Ref f = keep(mcFloat(2.5));
  EXPECT_EQ(mp_to_real(f), f);  // a real is returned as is
  Ref s = keep(mp_to_real(keep(mp_make_integer(-12))));
  EXPECT_EQ(float_value(s), -12.0);
  // Beyond the real range the conversion is infinite (callers then fault).
  std::string huge = "1" + std::string(400, '0');
  EXPECT_TRUE(std::isinf(mp_to_double(num(huge))));
  // Non-finite input is refused, never looped over.
  for (double bad : {HUGE_VAL, -HUGE_VAL, static_cast<double>(NAN)}) {
    testing::internal::CaptureStdout();
    EXPECT_THROW(mp_from_real(bad), Recovery);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n! Error: Floating point error\n");
  }
}

TEST_F(Mp, DecimalRoundTrip) {
  std::mt19937_64 rng(3);
  for (int i = 0; i < 100; i++) {
    StackMark m;
    int len = 1 + static_cast<int>(rng() % 300);
    std::string s(1, static_cast<char>('1' + rng() % 9));
    for (int k = 1; k < len; k++) s.push_back(static_cast<char>('0' + rng() % 10));
    Ref n = keep(mp_from_decimal(s.c_str()));
    expect_normal(n);
    ASSERT_EQ(text(n), s);
  }
  EXPECT_EQ(text(keep(mp_from_decimal("000000000000000000000016384"))), "16384");
  EXPECT_EQ(kind_of(keep(mp_from_decimal("0000000000000000000000016383"))), K_Integer);
  EXPECT_EQ(text(keep(mp_from_decimal("0"))), "0");
}

TEST_F(Mp, DigitVectorRoutines) {
  // Copy needs room for the source's digits.
  Ref src = num("-987654321987654321");
  Ref dst = keep(mp_alloc(bn_length(src) + 2));
  mp_copy_into(dst, src);
  EXPECT_EQ(text(dst), "-987654321987654321");
  // Shifted compare and subtract: 5 * 16384^2 against 5 shifted by 2.
  Ref a = keep(mp_alloc(3));
  bn_digits(a)[2] = 5;
  P(a)->Variant.bnVariant.sign = 1;
  Ref five = keep(mp_from_long(5));
  EXPECT_EQ(mp_compare_shifted(a, five, 2), 0);
  EXPECT_GT(mp_compare_shifted(a, five, 1), 0);
  EXPECT_LT(mp_compare_shifted(five, a, 1), 0);
  Ref left = keep(mp_sub_shifted(a, five, 1, 2));  // 5 * B^2 - 5 * B^2
  ASSERT_EQ(kind_of(left), K_Integer);
  EXPECT_EQ(int_value(left), 0);
  // Magnitudes: add_mag is one digit longer than the longer operand.
  Ref s = keep(mp_add_mag(keep(mp_from_long(16383)), keep(mp_from_long(1)), 1));
  EXPECT_EQ(bn_length(s), 2);
  EXPECT_EQ(bn_digits(s)[1], 1);
  EXPECT_EQ(bn_digits(s)[0], 0);
  EXPECT_EQ(mp_compare_mag(num("-5000000000"), num("4000000000")), 1);
  EXPECT_EQ(mp_compare(num("-5000000000"), num("4000000000")), -1);
  EXPECT_EQ(mp_compare(num("-5000000000"), num("-4000000000")), -1);
}

// Formatted printing into a file, read back.
std::string printed(Ref n, int width, int line_width) {
  FILE* f = tmpfile();
  mp_print(n, f, 0, width, line_width);
  fflush(f);
  rewind(f);
  std::string out;
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(static_cast<char>(c));
  fclose(f);
  return out;
}

TEST_F(Mp, PrintPlainAndFormatted) {
  Ref n = num("12345678901234567890");  // 20 digits
  struct Case {
    int width, line_width;
    const char* out;
  };
  const Case cases[] = {
      {0, 50, "12345678901234567890"},
      {0, 10, "123456789\\\n012345678\\\n90"},
      {0, 5, "1234\\\n5678\\\n9012\\\n3456\\\n7890\\\n"},  // continuation after the last
      {25, 50, "     12345678901234567890"},
      {20, 50, "12345678901234567890"},
      {3, 50, "12345678901234567890"},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(n, c.width, c.line_width), c.out) << c.line_width;
  EXPECT_EQ(printed(num("-16384"), 8, 50), "  -16384");
  // Plain mode goes through the value printer's line output.
  testing::internal::CaptureStdout();
  mp_print(n, stdout, 1, 0, 0);
  print_end(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "12345678901234567890;\n");
  // Far beyond what a string could hold.
  std::string big = "9" + std::string(12000, '1');
  EXPECT_EQ(printed(num(big), 0, 0), big);
  char small_buf[5];
  EXPECT_EQ(mp_to_text(n, small_buf, sizeof small_buf), -1);
}

TEST_F(Mp, RangeAcrossTheBoundary) {
  Ref list = keep(mp_range(keep(mp_make_integer(16380)), keep(mp_make_integer(16390)), BigOne));
  int32_t expect = 16380;
  for (Ref c = list; c != NilL; c = list_next(c), expect++) {
    Ref v = list_item(c);
    expect_normal(v);
    int32_t got = 0;
    ASSERT_TRUE(mp_to_long(v, &got));
    EXPECT_EQ(got, expect);
  }
  EXPECT_EQ(expect, 16391);  // 11 values
  // A negative big step counts down; a start past the end gives nothing.
  Ref step = num("-20000");
  Ref down = keep(mp_range(num("50000"), num("-10000"), step));
  std::string seen;
  for (Ref c = down; c != NilL; c = list_next(c)) seen += text(list_item(c)) + " ";
  EXPECT_EQ(seen, "50000 30000 10000 -10000 ");
  EXPECT_EQ(mp_range(num("5"), num("4"), BigOne), NilL);
  Ref zero = keep(mp_from_long(0));
  EXPECT_EQ(mp_range(num("1"), num("100000"), zero), NilL);
}

TEST_F(MpCollecting, ResultsSurviveCollections) {
  // The largest integer decimal input can build (4993 digits of 16383: the
  // step's product vector has two digits more), read back from its own
  // decimal text, far longer than any string; reading it collects many
  // times, so every intermediate must be rooted.
  Ref top = keep(mp_alloc(4993));
  for (int i = 0; i < 4993; i++) bn_digits(top)[i] = 16383;
  P(top)->Variant.bnVariant.sign = 1;
  std::string t = text(top);
  EXPECT_EQ(t.size(), 21043u);
  Ref again = keep(mp_from_decimal(t.c_str()));
  EXPECT_EQ(mp_compare(again, top), 0);
  // A vector of more than 4995 digits is refused by the allocator, also as
  // an intermediate, and the heap stays sound.
  testing::internal::CaptureStdout();
  EXPECT_THROW(mp_from_decimal((t + "0000000000000").c_str()), Recovery);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n! Error: Internal object too large.\n");
  testing::internal::CaptureStdout();
  EXPECT_THROW(mp_mul(top, top), Recovery);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n! Error: Internal object too large.\n");
  mcCheckHeap();
  // Division and products of values whose intermediates fill the heap.
  Ref a = num(Table[5][0]), b = num(Table[5][1]);
  for (int i = 0; i < 200; i++) {
    StackMark m;
    Ref* q = push_slot();
    Ref* r = push_slot();
    mp_divmod(a, b, q, r);
    ASSERT_EQ(text(*q), Table[5][5]);
    ASSERT_EQ(text(*r), Table[5][6]);
    ASSERT_EQ(text(keep(mp_mul(a, b))), Table[5][4]);
  }
  mcCheckHeap();
}

using MpDeath = Mp;

TEST_F(MpDeath, InternalChecksNameModuleMp) {
  EXPECT_DEATH(mp_normalize(mcString("x")),
               "Assertion failed: \\(\\(n\\)->header.kind\\)  == 4, file MP, line 120");
  EXPECT_DEATH(mp_add(mp_make_integer(1), mp_from_long(70000), 1),
               "Assertion failed: \\(\\(a\\)->header.kind\\)  == 4  && \\(\\(b\\)->header.kind\\)  "
               "== 4, file MP, line 131");
  EXPECT_DEATH(mp_promote(mcFloat(1.0)), "Assertion failed: 0, file MP, line 540");
}

}  // namespace
