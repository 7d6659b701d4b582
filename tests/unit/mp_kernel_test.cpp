// The digit-vector kernels against plain digit-by-digit reference
// algorithms, over lengths on both sides of every switch between methods
// (four-digit words, short multipliers and divisors, Karatsuba, split
// decimal conversion) and over digit patterns that stress carries and
// borrows (all 16383, single nonzero digits, random).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "numbers/kernels.h"

namespace {

using mpk::Digit;
using Vec = std::vector<Digit>;

Vec trim(Vec v) {
  while (!v.empty() && v.back() == 0) v.pop_back();
  return v;
}

Vec ref_add(const Vec& a, const Vec& b) {
  Vec r(std::max(a.size(), b.size()) + 1);
  unsigned c = 0;
  for (size_t i = 0; i < r.size(); i++) {
    unsigned s = c + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
    r[i] = static_cast<Digit>(s % 16384);
    c = s / 16384;
  }
  return trim(r);
}

Vec ref_mul(const Vec& a, const Vec& b) {
  std::vector<uint64_t> acc(a.size() + b.size() + 1, 0);
  for (size_t i = 0; i < a.size(); i++)
    for (size_t j = 0; j < b.size(); j++) acc[i + j] += uint64_t{a[i]} * b[j];
  Vec r(acc.size());
  uint64_t c = 0;
  for (size_t i = 0; i < acc.size(); i++) {
    c += acc[i];
    r[i] = static_cast<Digit>(c % 16384);
    c /= 16384;
  }
  return trim(r);
}

int ref_cmp(const Vec& x, const Vec& y) {
  Vec a = trim(x), b = trim(y);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Decimal text by repeated division by 10000, four characters at a time.
std::string ref_decimal(Vec v) {
  v = trim(v);
  if (v.empty()) return "0";
  std::string rev;
  while (!v.empty()) {
    uint32_t rest = 0;
    for (size_t i = v.size(); i-- > 0;) {
      uint32_t t = rest * 16384 + v[i];
      v[i] = static_cast<Digit>(t / 10000);
      rest = t % 10000;
    }
    v = trim(v);
    for (int k = 0; k < 4; k++, rest /= 10) rev.push_back(static_cast<char>('0' + rest % 10));
  }
  while (rev.size() > 1 && rev.back() == '0') rev.pop_back();
  return std::string(rev.rbegin(), rev.rend());
}

Vec k_add(const Vec& a, const Vec& b) {
  Vec r(std::max(a.size(), b.size()) + 1, 0x7777);
  mpk::add(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), r.data(),
           static_cast<int>(r.size()));
  return r;
}

Vec k_sub(const Vec& a, const Vec& b) {
  Vec r(a.size() + 2, 0x7777);
  mpk::sub(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), r.data(),
           static_cast<int>(r.size()));
  return r;
}

Vec k_mul(const Vec& a, const Vec& b, bool same = false) {
  Vec r(a.size() + b.size() + 1, 0x7777);
  const Digit* bp = same ? a.data() : b.data();
  mpk::mul(a.data(), static_cast<int>(a.size()), bp, static_cast<int>(b.size()), r.data(),
           static_cast<int>(r.size()));
  return r;
}

// Digits of one of several patterns.
Vec pattern(std::mt19937_64& rng, int len, int kind) {
  Vec v(static_cast<size_t>(len));
  for (int i = 0; i < len; i++) {
    switch (kind) {
      case 0:
        v[i] = static_cast<Digit>(rng() % 16384);
        break;
      case 1:
        v[i] = 16383;
        break;
      case 2:
        v[i] = i == len - 1 ? 1 : 0;
        break;  // a power of 16384
      case 3:
        v[i] = (rng() % 4 == 0) ? static_cast<Digit>(rng() % 16384) : 0;
        break;
      default:
        v[i] = (rng() % 2) ? 16383 : 0;
        break;
    }
  }
  if (len > 0 && v[len - 1] == 0) v[len - 1] = 1;
  return v;
}

// The largest digit count that fits in `limbs` 64-bit limbs.
int digits_in_limbs(int limbs) {
  return limbs * 64 / 14;
}

// Lengths around each switch: 4-digit words and 16-digit blocks, two-digit
// operands, the Karatsuba sizes (for products and for squares, and twice
// them, one level of recursion), the split decimal conversion, and long
// operands up to the largest a block holds.
const std::vector<int>& lengths() {
  static const std::vector<int> l = [] {
    std::vector<int> v = {1,  2,  3,  4,  5,   7,   8,    9,    13,   15,   16,
                          17, 31, 32, 33, 600, 601, 1000, 1500, 2497, 2498, 4995};
    for (int t : {mpk::Karatsuba_Limbs, mpk::Karatsuba_Square_Limbs, 2 * mpk::Karatsuba_Limbs,
                  mpk::Decimal_Split_Limbs}) {
      v.push_back(digits_in_limbs(t - 1));      // below: t - 1 limbs
      v.push_back(digits_in_limbs(t - 1) + 1);  // t limbs
    }
    return v;
  }();
  return l;
}

TEST(MpKernels, AddAndSubtractAgreeWithDigitLoops) {
  std::mt19937_64 rng(11);
  for (int la : lengths())
    for (int lb : {1, 2, 3, 4, 5, 8, 33, la / 2 + 1, la})
      for (int kind = 0; kind < 5; kind++) {
        if (lb > la) continue;
        Vec a = pattern(rng, la, kind), b = pattern(rng, lb, (kind + 1) % 5);
        Vec s = k_add(a, b);
        ASSERT_EQ(trim(s), ref_add(a, b)) << la << " " << lb << " " << kind;
        EXPECT_EQ(trim(k_add(b, a)), trim(s));
        // (a + b) - b == a and (a + b) - a == b, through the borrow paths.
        Vec st = trim(s);
        ASSERT_EQ(trim(k_sub(st, b)), trim(a)) << la << " " << lb << " " << kind;
        ASSERT_EQ(trim(k_sub(st, a)), trim(b));
        // No digit above the result's length is left stale.
        Vec r = k_sub(a, a);
        EXPECT_TRUE(trim(r).empty());
      }
}

TEST(MpKernels, InPlaceAddAndSubtract) {
  std::mt19937_64 rng(12);
  for (int la : {3, 8, 9, 150}) {
    Vec a = pattern(rng, la, 0), b = pattern(rng, la - 1, 1);
    Vec sum = ref_add(a, b);
    Vec r = a;
    r.resize(la + 1, 0);
    mpk::add(r.data(), la, b.data(), la - 1, r.data(), la + 1);
    EXPECT_EQ(trim(r), sum);
    mpk::sub(r.data(), la + 1, b.data(), la - 1, r.data(), la + 1);
    EXPECT_EQ(trim(r), trim(a));
  }
}

TEST(MpKernels, ProductsAgreeWithSchoolbook) {
  std::mt19937_64 rng(13);
  for (int la : lengths())
    for (int lb : {1, 2, 3, 5, 31, digits_in_limbs(mpk::Karatsuba_Limbs - 1),
                   digits_in_limbs(mpk::Karatsuba_Limbs - 1) + 1, la / 3 + 1, la}) {
      if (lb > la || static_cast<long>(la) * lb > 3000000) continue;
      for (int kind = 0; kind < 5; kind++) {
        Vec a = pattern(rng, la, kind), b = pattern(rng, lb, (kind + 2) % 5);
        Vec want = ref_mul(a, b);
        ASSERT_EQ(trim(k_mul(a, b)), want) << la << " x " << lb << " pattern " << kind;
        ASSERT_EQ(trim(k_mul(b, a)), want);
      }
    }
}

TEST(MpKernels, SquaresAgreeWithSchoolbook) {
  std::mt19937_64 rng(14);
  for (int la : lengths()) {
    if (la > 1500) continue;
    for (int kind = 0; kind < 5; kind++) {
      Vec a = pattern(rng, la, kind);
      ASSERT_EQ(trim(k_mul(a, a, true)), ref_mul(a, a)) << la << " pattern " << kind;
    }
  }
}

TEST(MpKernels, DivisionSatisfiesTheDivisionIdentity) {
  std::mt19937_64 rng(15);
  for (int la : lengths())
    for (int lb : {1, 2, 3, 4, 5, 33, 146, 147, la / 2 + 1, la - 1, la, la + 1}) {
      if (lb < 1 || static_cast<long>(la) * lb > 4000000) continue;
      for (int kind = 0; kind < 5; kind++) {
        Vec a = pattern(rng, la, kind), b = pattern(rng, lb, (kind + 3) % 5);
        Vec q(la + 1, 0x7777), r(lb + 1, 0x7777);
        mpk::divmod(a.data(), la, b.data(), lb, q.data(), static_cast<int>(q.size()), r.data(),
                    static_cast<int>(r.size()));
        ASSERT_LT(ref_cmp(r, b), 0) << la << " / " << lb << " pattern " << kind;
        ASSERT_EQ(ref_add(ref_mul(trim(q), b), trim(r)), trim(a))
            << la << " / " << lb << " pattern " << kind;
      }
    }
}

TEST(MpKernels, ShortDivisionByEveryDivisorSize) {
  std::mt19937_64 rng(16);
  const std::vector<uint32_t> divisors = {
      1, 2, 7, 10, 10000, 16383, 16384, 16385, (1u << 28) - 1, 123456789};
  // Dividends around the switch to four interleaved chains (64 steps of
  // three digits) and with every length modulo 3 and 12.
  for (int la : {1, 2, 3, 4, 5, 6, 7, 100, 191, 192, 193, 194, 203, 4993, 4994, 4995})
    for (uint32_t d : divisors) {
      Vec a = pattern(rng, la, static_cast<int>(d % 5));
      // A quotient buffer only as long as the quotient needs.
      const int lq = la - (d >= 16384 ? 1 : 0);
      Vec q(lq + 1, 0x7777);
      const uint32_t rest = mpk::divmod_small(a.data(), la, d, q.data(), lq);
      ASSERT_EQ(q[lq], 0x7777) << "stored beyond the quotient";
      q.pop_back();
      ASSERT_LT(rest, d);
      Vec dv = trim(Vec{static_cast<Digit>(d % 16384), static_cast<Digit>(d / 16384)});
      Vec rv = trim(Vec{static_cast<Digit>(rest % 16384), static_cast<Digit>(rest / 16384)});
      ASSERT_EQ(ref_add(ref_mul(trim(q), dv), rv), trim(a)) << la << " / " << d;
      EXPECT_EQ(mpk::divmod_small(a.data(), la, d, nullptr, 0), rest);
    }
}

TEST(MpKernels, DecimalTextAgreesWithDivisionByTenThousand) {
  std::mt19937_64 rng(17);
  for (int la : {1, 2, 4, 5, digits_in_limbs(mpk::Decimal_Split_Limbs - 1),
                 digits_in_limbs(mpk::Decimal_Split_Limbs - 1) + 1, 400, 1000, 2500, 4995})
    for (int kind = 0; kind < 5; kind++) {
      Vec a = pattern(rng, la, kind);
      const std::string text = mpk::to_decimal(a.data(), la);
      ASSERT_EQ(text, ref_decimal(a)) << la << " pattern " << kind;
      EXPECT_EQ(trim(mpk::from_decimal(text.data(), text.size())), trim(a));
    }
  EXPECT_EQ(mpk::to_decimal(nullptr, 0), "0");
}

TEST(MpKernels, DecimalReadingOfEdgeTexts) {
  // Leading zeros, powers of ten on both sides of the 19-character chunks
  // and of the split sizes, and a long run of nines.
  for (size_t n : {1u, 18u, 19u, 20u, 38u, 39u, 1520u, 1521u, 3000u, 21000u}) {
    std::string ten = "1" + std::string(n, '0');
    std::string nines(n, '9');
    for (const std::string& t : {ten, nines, "000" + ten}) {
      Vec v = mpk::from_decimal(t.data(), t.size());
      std::string back = mpk::to_decimal(v.data(), static_cast<int>(v.size()));
      std::string want = t.substr(t.find_first_not_of('0'));
      ASSERT_EQ(back, want) << n;
    }
  }
  EXPECT_TRUE(mpk::from_decimal("0000", 4).empty());
}

}  // namespace
