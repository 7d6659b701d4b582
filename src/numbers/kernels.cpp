// Digit-vector kernels: addition, subtraction, multiplication, division and
// decimal conversion of magnitudes held as 14-bit digits (see kernels.h).
//
// Linear kernels work on four digits per 64-bit word.  A word of four
// 16-bit lanes holds four digits; adding 0xC000 to every lane of one
// operand makes a lane overflow exactly when its digit sum reaches 16384, so
// one 64-bit add with carry adds four digits and carries between them.  A
// borrow between lanes happens exactly where it happens between base-16384
// digits, so subtraction needs no spacers at all.  Multiplying by a short
// number packs four digits into 56 bits first.
//
// Quadratic kernels repack the digits into 64-bit limbs (scratch memory
// outside the object heap), compute there (schoolbook below a measured size,
// Karatsuba above it; long division with normalised quotient estimates;
// decimal conversion by divide and conquer over cached powers of ten with
// Barrett division), and repack the result.  Every result is exact, so it
// does not depend on the method: the digits are those of the true value.
#include "numbers/kernels.h"

#include <algorithm>
#include <cstring>
#include <deque>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace mpk {
namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

constexpr u64 Lane_Mask = 0x3FFF3FFF3FFF3FFFull;
constexpr u64 Spacers = 0xC000C000C000C000ull;
constexpr u64 Low56 = (1ull << 56) - 1;
constexpr u64 Ten19 = 10000000000000000000ull;

inline u64 load4(const Digit* p) {
  u64 v;
  memcpy(&v, p, 8);
  return v;
}
inline void store4(Digit* p, u64 v) {
  memcpy(p, &v, 8);
}

// Four 14-bit lanes of a word as one 56-bit number, and back.
inline u64 pack4(u64 v) {
  v = (v & 0x00003FFF00003FFFull) | ((v >> 2) & 0x0FFFC0000FFFC000ull);
  return (v & 0x000000000FFFFFFFull) | ((v >> 4) & 0x00FFFFFFF0000000ull);
}
inline u64 unpack4(u64 x) {
  x = (x & 0x000000000FFFFFFFull) | ((x << 4) & 0x0FFFFFFF00000000ull);
  return (x & 0x00003FFF00003FFFull) | ((x << 2) & 0x3FFF00003FFF0000ull);
}

// One 64-bit addition or subtraction with carry in and out (0 or 1).
inline u64 add_carry(u64 x, u64 y, u64* c) {
  const u128 t = static_cast<u128>(x) + y + *c;
  *c = static_cast<u64>(t >> 64);
  return static_cast<u64>(t);
}
inline u64 sub_borrow(u64 x, u64 y, u64* b) {
  const u128 t = static_cast<u128>(x) - y - *b;
  *b = static_cast<u64>(t >> 64) & 1;
  return static_cast<u64>(t);
}

#if defined(__x86_64__)
// The carry chain of 16 digits on x86-64, inside chain16: its words x0..x3
// of a (the spacers set for a sum) with b[0..16) and the carry *c added
// (adcq) or subtracted (sbbq) in place, the carry out left in *c.
// clang-format off
#define MPK_CHAIN16(op)                                                          \
  asm("btq $0, %[c]\n\t"                                                         \
      op " (%[b]), %[x0]\n\t"                                                    \
      op " 8(%[b]), %[x1]\n\t"                                                   \
      op " 16(%[b]), %[x2]\n\t"                                                  \
      op " 24(%[b]), %[x3]\n\t"                                                  \
      "setc %b[c]"                                                               \
      : [x0] "+r"(x0), [x1] "+r"(x1), [x2] "+r"(x2), [x3] "+r"(x3), [c] "+r"(*c) \
      : [b] "r"(b), "m"(*reinterpret_cast<const Digit(*)[16]>(b))                \
      : "cc")
// clang-format on
#endif

// Sixteen digits (four words) of a sum or difference in one carry chain,
// with the carry c (0 or 1) in and out: r = (a | spacers) + b + c, or
// r = a - b - c, each word then masked to its four 14-bit lanes.  On x86-64
// the chain is one adc (sbb) per word in asm: compilers keep no carry flag
// alive across 128-bit arithmetic, and vectorising the masks costs more
// than it saves.
template <bool Add>
inline void chain16(const Digit* a, const Digit* b, Digit* r, u64* c) {
  const u64 spacers = Add ? Spacers : 0;
#if defined(__x86_64__)
  u64 x0 = load4(a) | spacers, x1 = load4(a + 4) | spacers;
  u64 x2 = load4(a + 8) | spacers, x3 = load4(a + 12) | spacers;
  if constexpr (Add) {
    MPK_CHAIN16("adcq");
  } else {
    MPK_CHAIN16("sbbq");
  }
  store4(r, x0 & Lane_Mask);
  store4(r + 4, x1 & Lane_Mask);
  store4(r + 8, x2 & Lane_Mask);
  store4(r + 12, x3 & Lane_Mask);
#else
  for (int k = 0; k < 16; k += 4) {
    const u64 x = load4(a + k) | spacers;
    store4(r + k,
           (Add ? add_carry(x, load4(b + k), c) : sub_borrow(x, load4(b + k), c)) & Lane_Mask);
  }
#endif
}
#undef MPK_CHAIN16
inline void add16(const Digit* a, const Digit* b, Digit* r, u64* c) {
  chain16<true>(a, b, r, c);
}
inline void sub16(const Digit* a, const Digit* b, Digit* r, u64* c) {
  chain16<false>(a, b, r, c);
}

inline void zero_digits(Digit* r, int from, int to) {
  if (to > from) memset(r + from, 0, 2 * static_cast<size_t>(to - from));
}

// Scratch limbs: on the stack when few, else on the general heap.
class Limbs {
 public:
  explicit Limbs(size_t n) : heap_(n > Inline ? n : 0) { p_ = n > Inline ? heap_.data() : inline_; }
  u64* data() { return p_; }
  u64& operator[](size_t i) { return p_[i]; }

 private:
  static constexpr size_t Inline = 96;
  u64 inline_[Inline];
  std::vector<u64> heap_;
  u64* p_;
};

inline int limbs_for(int digits) {
  return (digits * 14 + 63) / 64;
}

inline int trim_limbs(const u64* a, int n) {
  while (n > 0 && a[n - 1] == 0) n--;
  return n;
}

// Repacks n digits into limbs; returns the limb count, limbs_for(n).
int to_limbs(const Digit* d, int n, u64* out) {
  u64 acc = 0;
  int bits = 0;
  int o = 0;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const u64 x = pack4(load4(d + i));
    acc |= x << bits;
    if (bits + 56 >= 64) {
      out[o++] = acc;
      bits += 56 - 64;
      acc = x >> (56 - bits);
    } else {
      bits += 56;
    }
  }
  for (; i < n; i++) {
    const u64 x = d[i];
    acc |= x << bits;
    if (bits + 14 >= 64) {
      out[o++] = acc;
      bits += 14 - 64;
      acc = x >> (14 - bits);
    } else {
      bits += 14;
    }
  }
  if (bits > 0) out[o++] = acc;
  return o;
}

// Bits [p, p + 56) of the limbs a[0..n) (zero above them).
inline u64 bits56(const u64* a, int n, long p) {
  const long k = p >> 6;
  const int off = static_cast<int>(p & 63);
  u64 x = k < n ? a[k] >> off : 0;
  if (off > 8 && k + 1 < n) x |= a[k + 1] << (64 - off);
  return x & Low56;
}

// Repacks limbs into n digits (zero above the value).
void from_limbs(const u64* a, int na, Digit* d, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) store4(d + i, unpack4(bits56(a, na, 14L * i)));
  for (; i < n; i++) d[i] = static_cast<Digit>(bits56(a, na, 14L * i) & 16383);
}

// ---------------------------------------------------------------------------
// Limb arithmetic.

// r[0..n) = a[0..n) * f; returns the carry limb.
inline u64 mul_1(u64* r, const u64* a, int n, u64 f) {
  u64 c = 0;
  for (int i = 0; i < n; i++) {
    const u128 t = static_cast<u128>(a[i]) * f + c;
    r[i] = static_cast<u64>(t);
    c = static_cast<u64>(t >> 64);
  }
  return c;
}

// r[0..n) += a[0..n) * f; returns the carry limb.
inline u64 addmul_1(u64* r, const u64* a, int n, u64 f) {
  u64 c = 0;
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const u128 t0 = static_cast<u128>(a[i]) * f + r[i] + c;
    r[i] = static_cast<u64>(t0);
    const u128 t1 = static_cast<u128>(a[i + 1]) * f + r[i + 1] + static_cast<u64>(t0 >> 64);
    r[i + 1] = static_cast<u64>(t1);
    c = static_cast<u64>(t1 >> 64);
  }
  if (i < n) {
    const u128 t = static_cast<u128>(a[i]) * f + r[i] + c;
    r[i] = static_cast<u64>(t);
    c = static_cast<u64>(t >> 64);
  }
  return c;
}

// r[0..n) -= a[0..n) * f; returns the borrow limb.
inline u64 submul_1(u64* r, const u64* a, int n, u64 f) {
  u64 c = 0;
  for (int i = 0; i < n; i++) {
    const u128 p = static_cast<u128>(a[i]) * f + c;
    const u64 lo = static_cast<u64>(p);
    c = static_cast<u64>(p >> 64) + (r[i] < lo);
    r[i] -= lo;
  }
  return c;
}

// r[0..n) = a + b over n limbs; returns the carry.
inline u64 add_n(u64* r, const u64* a, const u64* b, int n) {
  u64 c = 0;
  for (int i = 0; i < n; i++) r[i] = add_carry(a[i], b[i], &c);
  return c;
}

// r[0..n) = a - b over n limbs; returns the borrow.
inline u64 sub_n(u64* r, const u64* a, const u64* b, int n) {
  u64 c = 0;
  for (int i = 0; i < n; i++) r[i] = sub_borrow(a[i], b[i], &c);
  return c;
}

// r[0..n) += c, carrying upwards; returns the carry out.
inline u64 add_1(u64* r, int n, u64 c) {
  for (int i = 0; i < n && c; i++) {
    r[i] += c;
    c = r[i] < c;
  }
  return c;
}

inline u64 sub_1(u64* r, int n, u64 c) {
  for (int i = 0; i < n && c; i++) {
    const u64 old = r[i];
    r[i] = old - c;
    c = old < c;
  }
  return c;
}

// Adds a[0..na) into r[0..nr) (nr >= na); returns the carry out of r.
inline u64 add_into(u64* r, int nr, const u64* a, int na) {
  const u64 c = add_n(r, r, a, na);
  return add_1(r + na, nr - na, c);
}

inline u64 sub_from(u64* r, int nr, const u64* a, int na) {
  const u64 c = sub_n(r, r, a, na);
  return sub_1(r + na, nr - na, c);
}

// Compares a[0..n) with b[0..n).
inline int cmp_n(const u64* a, const u64* b, int n) {
  for (int i = n - 1; i >= 0; i--)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Compares a[0..na) with b[0..nb) as numbers (leading zeros allowed).
int cmp(const u64* a, int na, const u64* b, int nb) {
  na = trim_limbs(a, na);
  nb = trim_limbs(b, nb);
  if (na != nb) return na < nb ? -1 : 1;
  return cmp_n(a, b, na);
}

// Schoolbook product r[0..na+nb) = a * b; rows of zero limbs are skipped,
// which keeps sparse operands (powers of two) linear.
void mul_basecase(const u64* a, int na, const u64* b, int nb, u64* r) {
  memset(r, 0, 8 * static_cast<size_t>(na + nb));
  for (int j = 0; j < nb; j++) {
    if (b[j] == 0) continue;
    r[na + j] = addmul_1(r + j, a, na, b[j]);
  }
}

// Schoolbook square r[0..2n) = a^2: each cross product once, doubled, plus
// the squares of the limbs.
void sqr_basecase(const u64* a, int n, u64* r) {
  memset(r, 0, 16 * static_cast<size_t>(n));
  for (int i = 0; i + 1 < n; i++) {
    if (a[i] == 0) continue;
    r[i + n] = addmul_1(r + 2 * i + 1, a + i + 1, n - i - 1, a[i]);
  }
  u64 top = 0;  // the bit shifted out of the doubling
  for (int i = 0; i < 2 * n; i++) {
    const u64 v = r[i];
    r[i] = (v << 1) | top;
    top = v >> 63;
  }
  u64 c = 0;
  for (int i = 0; i < n; i++) {
    const u128 sq = static_cast<u128>(a[i]) * a[i];
    const u128 lo = static_cast<u128>(r[2 * i]) + static_cast<u64>(sq) + c;
    r[2 * i] = static_cast<u64>(lo);
    const u128 hi =
        static_cast<u128>(r[2 * i + 1]) + static_cast<u64>(sq >> 64) + static_cast<u64>(lo >> 64);
    r[2 * i + 1] = static_cast<u64>(hi);
    c = static_cast<u64>(hi >> 64);
  }
}

// d[0..n) = x - y for x >= y, with x[0..nx) and y[0..ny) (nx, ny <= n)
// read as n-limb numbers.  Above y the difference is x's limbs less the
// borrow; above x it is zero, y's limbs there being zero as x >= y.
void sub_padded(const u64* x, int nx, const u64* y, int ny, u64* d, int n) {
  const int k = std::min(nx, ny);
  const u64 borrow = sub_n(d, x, y, k);
  if (nx > k) {
    memcpy(d + k, x + k, 8 * static_cast<size_t>(nx - k));
    sub_1(d + k, nx - k, borrow);
  }
  memset(d + nx, 0, 8 * static_cast<size_t>(n - nx));
}

// |x - y| into d[0..n) for x[0..nx), y[0..ny) (nx, ny <= n); true when
// x < y.  The halves are read where they stand.
bool abs_diff(const u64* x, int nx, const u64* y, int ny, u64* d, int n) {
  if (cmp(x, nx, y, ny) < 0) {
    sub_padded(y, ny, x, nx, d, n);
    return true;
  }
  sub_padded(x, nx, y, ny, d, n);
  return false;
}

inline size_t karatsuba_scratch(int n) {
  return 12 * static_cast<size_t>(n) + 64;
}

// Karatsuba product of two n-limb numbers: r[0..2n) = a * b, with a == b
// allowed (then the squares take the place of the products).  ws holds
// karatsuba_scratch(n) limbs.
void kmul(const u64* a, const u64* b, int n, u64* r, u64* ws) {
  const bool square = a == b;
  if (n < (square ? Karatsuba_Square_Limbs : Karatsuba_Limbs)) {
    if (square) {
      sqr_basecase(a, n, r);
    } else {
      mul_basecase(a, n, b, n, r);
    }
    return;
  }
  const int m = n / 2, h = n - m;  // a = a1 * B^m + a0, a0 of m limbs, a1 of h
  u64* da = ws;
  u64* db = ws + h;
  u64* z1 = ws + 2 * h;   // 2h limbs
  u64* mid = ws + 4 * h;  // 2h + 1 limbs
  u64* next = ws + 6 * h + 1;
  const bool neg_a = abs_diff(a, m, a + m, h, da, h);
  bool negative;  // the middle term is z0 + z2 - z1
  if (square) {
    kmul(da, da, h, z1, next);
    negative = true;
  } else {
    const bool neg_b = abs_diff(b + m, h, b, m, db, h);
    kmul(da, db, h, z1, next);
    negative = neg_a != neg_b;
  }
  kmul(a, b, m, r, next);                  // z0 in r[0..2m)
  kmul(a + m, b + m, h, r + 2 * m, next);  // z2 in r[2m..2n)
  // mid = z0 + z2 +- z1 over 2h + 1 limbs.
  memcpy(mid, r + 2 * m, 8 * static_cast<size_t>(2 * h));
  mid[2 * h] = 0;
  add_into(mid, 2 * h + 1, r, 2 * m);
  if (negative) {
    sub_from(mid, 2 * h + 1, z1, 2 * h);
  } else {
    add_into(mid, 2 * h + 1, z1, 2 * h);
  }
  add_into(r + m, 2 * n - m, mid, std::min(2 * h + 1, 2 * n - m));
}

int nonzero_limbs(const u64* a, int n) {
  int c = 0;
  for (int i = 0; i < n; i++) c += a[i] != 0;
  return c;
}

// r[0..na+nb) = a * b, for any sizes >= 1.
void lmul(const u64* a, int na, const u64* b, int nb, u64* r) {
  if (a == b && na == nb) {
    if (na < Karatsuba_Square_Limbs || nonzero_limbs(a, na) < Karatsuba_Square_Limbs) {
      sqr_basecase(a, na, r);
      return;
    }
    std::vector<u64> ws(karatsuba_scratch(na));
    kmul(a, a, na, r, ws.data());
    return;
  }
  if (na < nb) {
    std::swap(a, b);
    std::swap(na, nb);
  }
  // Rows are taken from the operand with fewer nonzero limbs.
  const int za = nonzero_limbs(a, na), zb = nonzero_limbs(b, nb);
  if (nb < Karatsuba_Limbs || std::min(za, zb) < Karatsuba_Limbs) {
    if (za < zb) {
      mul_basecase(b, nb, a, na, r);
    } else {
      mul_basecase(a, na, b, nb, r);
    }
    return;
  }
  std::vector<u64> ws(karatsuba_scratch(nb));
  if (na == nb) {
    kmul(a, b, na, r, ws.data());
    return;
  }
  // Unbalanced: nb-limb pieces of a, each times b, added in place.
  memset(r, 0, 8 * static_cast<size_t>(na + nb));
  std::vector<u64> piece(2 * static_cast<size_t>(nb));
  for (int off = 0; off < na; off += nb) {
    const int len = std::min(nb, na - off);
    if (len == nb) {
      kmul(a + off, b, nb, piece.data(), ws.data());
    } else {
      lmul(b, nb, a + off, len, piece.data());
    }
    add_into(r + off, na + nb - off, piece.data(), len + nb);
  }
}

// q[0..na) = a div d, returns a mod d (single limb divisor, d != 0).  Each
// step divides two limbs by the divisor shifted to its top bit with a
// multiplication by a reciprocal (computed once) and two corrections, in
// place of a machine division (Moller and Granlund's method).
u64 ldiv_1(const u64* a, int na, u64 d, u64* q) {
  const int s = __builtin_clzll(d);
  const u64 dn = d << s;
  const u64 v = static_cast<u64>(((static_cast<u128>(~dn) << 64) | ~u64{0}) / dn);
  auto step = [&](u64 u1, u64 u0, u64* r) {  // u1 < dn
    const u128 p = static_cast<u128>(v) * u1 + ((static_cast<u128>(u1) << 64) | u0);
    u64 q1 = static_cast<u64>(p >> 64) + 1;
    const u64 q0 = static_cast<u64>(p);
    u64 rr = u0 - q1 * dn;
    if (rr > q0) {
      q1--;
      rr += dn;
    }
    if (rr >= dn) {
      q1++;
      rr -= dn;
    }
    *r = rr;
    return q1;
  };
  if (na == 0) return 0;
  u64 r = s == 0 ? 0 : a[na - 1] >> (64 - s);
  for (int i = na - 1; i >= 0; i--) {
    const u64 lo = s == 0 ? a[i] : (a[i] << s) | (i > 0 ? a[i - 1] >> (64 - s) : 0);
    const u64 qi = step(r, lo, &r);
    if (q) q[i] = qi;
  }
  return r >> s;
}

// Long division of limbs: q[0..na-nb+1) = a div b, r[0..nb) = a mod b, for
// na >= nb >= 2 and b's top limb nonzero.  Each quotient limb is estimated
// from the top two limbs of the (normalised) remainder and divisor and
// corrected at most twice, then once more after the subtraction.
void ldivmod(const u64* a, int na, const u64* b, int nb, u64* q, u64* r) {
  const int s = __builtin_clzll(b[nb - 1]);
  Limbs vs(nb), us(na + 1);
  u64* v = vs.data();
  u64* u = us.data();
  if (s == 0) {
    memcpy(v, b, 8 * static_cast<size_t>(nb));
    memcpy(u, a, 8 * static_cast<size_t>(na));
    u[na] = 0;
  } else {
    for (int i = nb - 1; i > 0; i--) v[i] = (b[i] << s) | (b[i - 1] >> (64 - s));
    v[0] = b[0] << s;
    u[na] = a[na - 1] >> (64 - s);
    for (int i = na - 1; i > 0; i--) u[i] = (a[i] << s) | (a[i - 1] >> (64 - s));
    u[0] = a[0] << s;
  }
  const u64 vtop = v[nb - 1], vnext = v[nb - 2];
  for (int j = na - nb; j >= 0; j--) {
    const u128 num = (static_cast<u128>(u[j + nb]) << 64) | u[j + nb - 1];
    u128 qhat = num / vtop;
    u128 rhat = num - qhat * vtop;
    while ((qhat >> 64) != 0 ||
           static_cast<u128>(static_cast<u64>(qhat)) * vnext > ((rhat << 64) | u[j + nb - 2])) {
      qhat--;
      rhat += vtop;
      if ((rhat >> 64) != 0) break;
    }
    u64 qd = static_cast<u64>(qhat);
    const u64 borrow = submul_1(u + j, v, nb, qd);
    const u64 top = u[j + nb];
    u[j + nb] = top - borrow;
    if (top < borrow) {  // one too many: add the divisor back
      qd--;
      const u64 c = add_n(u + j, u + j, v, nb);
      u[j + nb] += c;
    }
    q[j] = qd;
  }
  if (s == 0) {
    memcpy(r, u, 8 * static_cast<size_t>(nb));
  } else {
    for (int i = 0; i < nb - 1; i++) r[i] = (u[i] >> s) | (u[i + 1] << (64 - s));
    r[nb - 1] = u[nb - 1] >> s;
  }
}

// ---------------------------------------------------------------------------
// Powers of ten for decimal conversion: Pow[k] = 10^(19 * 2^k), and for the
// Barrett division by Pow[k], Mu[k] = floor(B^(2m) / Pow[k]) with m the limb
// count of Pow[k].  Computed on first need and kept.
struct Power {
  std::vector<u64> p;
  std::vector<u64> mu;  // empty until needed
};
std::deque<Power> Pow;  // a deque: references stay valid as it grows

const Power& power(int k) {
  if (Pow.empty()) Pow.push_back(Power{{Ten19}, {}});
  while (static_cast<int>(Pow.size()) <= k) {
    const std::vector<u64>& last = Pow.back().p;
    std::vector<u64> sq(2 * last.size());
    lmul(last.data(), static_cast<int>(last.size()), last.data(), static_cast<int>(last.size()),
         sq.data());
    sq.resize(static_cast<size_t>(trim_limbs(sq.data(), static_cast<int>(sq.size()))));
    Pow.push_back(Power{std::move(sq), {}});
  }
  return Pow[static_cast<size_t>(k)];
}

const std::vector<u64>& barrett_mu(int k) {
  power(k);
  Power& pk = Pow[static_cast<size_t>(k)];
  if (pk.mu.empty()) {
    const int m = static_cast<int>(pk.p.size());
    std::vector<u64> num(2 * static_cast<size_t>(m) + 1, 0);
    num[2 * static_cast<size_t>(m)] = 1;
    std::vector<u64> q(static_cast<size_t>(m) + 2), r(static_cast<size_t>(m));
    if (m == 1) {
      ldiv_1(num.data(), 2 * m + 1, pk.p[0], q.data());
    } else {
      ldivmod(num.data(), 2 * m + 1, pk.p.data(), m, q.data(), r.data());
    }
    q.resize(static_cast<size_t>(trim_limbs(q.data(), m + 2)));
    pk.mu = std::move(q);
  }
  return pk.mu;
}

// q = n div Pow[k], r = n mod Pow[k] for n < Pow[k]^2 (Barrett: the
// estimate is at most two below the true quotient).
void divmod_power(const std::vector<u64>& n, int k, std::vector<u64>& q, std::vector<u64>& r) {
  const std::vector<u64>& p = power(k).p;
  const std::vector<u64>& mu = barrett_mu(k);
  const int m = static_cast<int>(p.size());
  const int nn = static_cast<int>(n.size());
  if (nn < m) {
    q.clear();
    r = n;
    return;
  }
  const int n1 = nn - (m - 1);  // q1 = n >> 64(m-1)
  const int nmu = static_cast<int>(mu.size());
  std::vector<u64> q2(static_cast<size_t>(n1 + nmu));
  lmul(n.data() + (m - 1), n1, mu.data(), nmu, q2.data());
  if (n1 + nmu > m + 1) {
    q.assign(q2.begin() + (m + 1), q2.end());
  } else {
    q.clear();
  }
  q.resize(static_cast<size_t>(trim_limbs(q.data(), static_cast<int>(q.size()))));
  // r = n - q * p, then at most two corrections.
  r = n;
  if (!q.empty()) {
    std::vector<u64> qp(q.size() + p.size());
    lmul(q.data(), static_cast<int>(q.size()), p.data(), m, qp.data());
    const int nqp = trim_limbs(qp.data(), static_cast<int>(qp.size()));
    sub_from(r.data(), nn, qp.data(), nqp);
  }
  r.resize(static_cast<size_t>(trim_limbs(r.data(), nn)));
  while (cmp(r.data(), static_cast<int>(r.size()), p.data(), m) >= 0) {
    sub_from(r.data(), static_cast<int>(r.size()), p.data(), m);
    r.resize(static_cast<size_t>(trim_limbs(r.data(), static_cast<int>(r.size()))));
    q.push_back(0);
    add_1(q.data(), static_cast<int>(q.size()), 1);
    q.resize(static_cast<size_t>(trim_limbs(q.data(), static_cast<int>(q.size()))));
  }
}

// Appends the decimal digits of n (limbs, any length), padded with leading
// zeros to `width` characters when width > 0; repeated division by 10^19.
void decimal_basecase(std::vector<u64> n, size_t width, std::string& out) {
  std::vector<u64> chunks;
  int len = trim_limbs(n.data(), static_cast<int>(n.size()));
  while (len > 0) {
    chunks.push_back(ldiv_1(n.data(), len, Ten19, n.data()));
    len = trim_limbs(n.data(), len);
  }
  // The top chunk without its leading zeros, then 19 characters a chunk.
  char top[20];
  int t = 0;
  if (!chunks.empty()) {
    for (u64 x = chunks.back(); x != 0; x /= 10) top[t++] = static_cast<char>('0' + x % 10);
  }
  const size_t digits = static_cast<size_t>(t) + 19 * (chunks.empty() ? 0 : chunks.size() - 1);
  if (width > digits) out.append(width - digits, '0');
  while (t > 0) out.push_back(top[--t]);
  for (size_t i = chunks.size() - (chunks.empty() ? 0 : 1); i-- > 0;) {
    char c[19];
    u64 x = chunks[i];
    for (int k = 18; k >= 0; k--, x /= 10) c[k] = static_cast<char>('0' + x % 10);
    out.append(c, 19);
  }
}

// Appends the decimal digits of n < Pow[k+1]; padded to 19 * 2^(k+1)
// characters when pad is set, otherwise without leading zeros.
void decimal_split(const std::vector<u64>& n, int k, bool pad, std::string& out) {
  const size_t width = pad ? 19 * (size_t{1} << (k + 1)) : 0;  // k >= -1
  if (k < 0 || static_cast<int>(n.size()) < Decimal_Split_Limbs) {
    decimal_basecase(n, width, out);
    return;
  }
  const std::vector<u64>& p = power(k).p;
  if (!pad && cmp(n.data(), static_cast<int>(n.size()), p.data(), static_cast<int>(p.size())) < 0) {
    decimal_split(n, k - 1, false, out);
    return;
  }
  std::vector<u64> q, r;
  divmod_power(n, k, q, r);
  decimal_split(q, k - 1, pad, out);
  decimal_split(r, k - 1, true, out);
}

// The value of decimal digits s[0..n) as limbs (trimmed).
std::vector<u64> decimal_value(const char* s, size_t n) {
  const size_t chunks = (n + 18) / 19;
  if (chunks <= 2 * static_cast<size_t>(Decimal_Split_Limbs)) {
    std::vector<u64> v(chunks + 1, 0);
    int len = 0;
    size_t first = n - (chunks - 1) * 19;  // characters of the top chunk
    size_t at = 0;
    for (size_t c = 0; c < chunks; c++) {
      const size_t take = c == 0 ? first : 19;
      u64 x = 0, scale = 1;
      for (size_t i = 0; i < take; i++) {
        x = x * 10 + static_cast<u64>(s[at + i] - '0');
        scale *= 10;
      }
      at += take;
      const u64 carry = mul_1(v.data(), v.data(), len, scale);
      if (carry) v[static_cast<size_t>(len++)] = carry;
      const u64 c2 = add_1(v.data(), len, x);
      if (c2) v[static_cast<size_t>(len++)] = c2;
    }
    v.resize(static_cast<size_t>(trim_limbs(v.data(), len)));
    return v;
  }
  // Split so that the low part has 19 * 2^k characters, about half.
  int k = 0;
  while ((size_t{19} << (k + 1)) < n / 2 + 1) k++;
  const size_t low_chars = size_t{19} << k;
  std::vector<u64> hi = decimal_value(s, n - low_chars);
  std::vector<u64> lo = decimal_value(s + (n - low_chars), low_chars);
  const std::vector<u64>& p = power(k).p;
  std::vector<u64> v(hi.size() + p.size() + 1, 0);
  if (!hi.empty()) {
    lmul(hi.data(), static_cast<int>(hi.size()), p.data(), static_cast<int>(p.size()), v.data());
  }
  if (!lo.empty())
    add_into(v.data(), static_cast<int>(v.size()), lo.data(), static_cast<int>(lo.size()));
  v.resize(static_cast<size_t>(trim_limbs(v.data(), static_cast<int>(v.size()))));
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
void add(const Digit* a, int la, const Digit* b, int lb, Digit* r, int lr) {
  if (la < lb) {
    std::swap(a, b);
    std::swap(la, lb);
  }
  int i = 0;
  u64 c = 0;
  for (; i + 16 <= lb; i += 16) add16(a + i, b + i, r + i, &c);
  for (; i + 4 <= lb; i += 4)
    store4(r + i, add_carry(load4(a + i) | Spacers, load4(b + i), &c) & Lane_Mask);
  for (; i < lb; i++) {
    const unsigned s = a[i] + b[i] + static_cast<unsigned>(c);
    r[i] = static_cast<Digit>(s & 16383);
    c = s >> 14;
  }
  for (; c != 0 && i < la; i++) {
    const unsigned s = a[i] + 1u;
    r[i] = static_cast<Digit>(s & 16383);
    c = s >> 14;
  }
  if (i < la) {
    if (r + i != a + i) memmove(r + i, a + i, 2 * static_cast<size_t>(la - i));
    i = la;
  }
  if (i < lr) r[i++] = static_cast<Digit>(c);
  zero_digits(r, i, lr);
}

void sub(const Digit* a, int la, const Digit* b, int lb, Digit* r, int lr) {
  int i = 0;
  u64 bw = 0;
  for (; i + 16 <= lb; i += 16) sub16(a + i, b + i, r + i, &bw);
  for (; i + 4 <= lb; i += 4)
    store4(r + i, sub_borrow(load4(a + i), load4(b + i), &bw) & Lane_Mask);
  for (; i < lb; i++) {
    const int s = static_cast<int>(a[i]) - static_cast<int>(b[i]) - static_cast<int>(bw);
    r[i] = static_cast<Digit>(s & 16383);
    bw = s < 0;
  }
  for (; bw != 0 && i < la; i++) {
    const Digit x = a[i];
    r[i] = static_cast<Digit>((x + 16383u) & 16383);
    bw = x == 0;
  }
  if (i < la) {
    if (r + i != a + i) memmove(r + i, a + i, 2 * static_cast<size_t>(la - i));
    i = la;
  }
  zero_digits(r, i, lr);
}

namespace {

// r[0..lr) = a * f for a multiplier below 2^28 (at most two digits).
//
// For a one-digit multiplier, eight digits at a time: two 16-bit
// multiplications give each digit's product, split into its low and high 14
// bits; the high halves move up one digit and are added to the low halves;
// the carries out of that sum (0 or 1 a digit) move up one digit and are
// added again.  A digit can then reach 16384 only where a carry runs on
// through a digit of 16383, which is rare: such a block is finished digit by
// digit.  Otherwise four digits are packed into 56 bits per multiplication.
void mul_short(const Digit* a, int la, uint32_t f, Digit* r, int lr) {
  u64 h = 0;
  int i = 0;
#if defined(__x86_64__)
  if (f < 16384) {
    const __m128i F = _mm_set1_epi16(static_cast<short>(f));
    const __m128i M = _mm_set1_epi16(0x3FFF);
    __m128i below = _mm_setzero_si128();  // lane 0: high half of the product below
    __m128i carry = _mm_setzero_si128();  // lane 0: carry into the block's first digit
    for (; i + 8 <= la; i += 8) {
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
      const __m128i pl = _mm_mullo_epi16(d, F);
      const __m128i ph = _mm_mulhi_epu16(d, F);
      const __m128i lo = _mm_and_si128(pl, M);
      const __m128i hi = _mm_or_si128(_mm_slli_epi16(ph, 2), _mm_srli_epi16(pl, 14));
      const __m128i sum = _mm_add_epi16(lo, _mm_or_si128(_mm_slli_si128(hi, 2), below));
      below = _mm_srli_si128(hi, 14);
      const __m128i c = _mm_srli_epi16(sum, 14);
      const __m128i t =
          _mm_add_epi16(_mm_and_si128(sum, M), _mm_or_si128(_mm_slli_si128(c, 2), carry));
      carry = _mm_srli_si128(c, 14);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(r + i), t);
      if (_mm_movemask_epi8(_mm_cmpgt_epi16(t, M)) != 0) {
        unsigned run = 0;
        for (int k = 0; k < 8; k++) {
          const unsigned v = r[i + k] + run;
          r[i + k] = static_cast<Digit>(v & 16383);
          run = v >> 14;
        }
        carry = _mm_add_epi16(carry, _mm_cvtsi32_si128(static_cast<int>(run)));
      }
    }
    h = static_cast<u64>(_mm_cvtsi128_si32(below) & 0xFFFF) +
        static_cast<u64>(_mm_cvtsi128_si32(carry) & 0xFFFF);  // what goes into digit i
  }
#endif
  for (; i + 4 <= la; i += 4) {
    const u128 t = static_cast<u128>(pack4(load4(a + i))) * f + h;
    store4(r + i, unpack4(static_cast<u64>(t) & Low56));
    h = static_cast<u64>(t >> 56);
  }
  for (; i < la; i++) {
    const u64 t = static_cast<u64>(a[i]) * f + h;
    r[i] = static_cast<Digit>(t & 16383);
    h = t >> 14;
  }
  for (; h != 0 && i < lr; i++) {
    r[i] = static_cast<Digit>(h & 16383);
    h >>= 14;
  }
  zero_digits(r, i, lr);
}

inline uint32_t short_value(const Digit* b, int lb) {
  return lb == 0 ? 0 : lb == 1 ? b[0] : b[0] + (static_cast<uint32_t>(b[1]) << 14);
}

}  // namespace

void mul(const Digit* a, int la, const Digit* b, int lb, Digit* r, int lr) {
  const bool square = a == b && la == lb;
  la = trimmed(a, la);
  lb = square ? la : trimmed(b, lb);
  if (la == 0 || lb == 0) {
    zero_digits(r, 0, lr);
    return;
  }
  if (lb <= 2) {
    mul_short(a, la, short_value(b, lb), r, lr);
    return;
  }
  if (la <= 2) {
    mul_short(b, lb, short_value(a, la), r, lr);
    return;
  }
  const int na = limbs_for(la), nb = limbs_for(lb);
  Limbs x(na), y(square ? 1 : nb), z(na + nb);
  to_limbs(a, la, x.data());
  if (square) {
    lmul(x.data(), na, x.data(), na, z.data());
  } else {
    to_limbs(b, lb, y.data());
    lmul(x.data(), na, y.data(), nb, z.data());
  }
  from_limbs(z.data(), na + nb, r, lr);
}

namespace {

// Division of numbers below 2^56 by one fixed d < 2^28 as a multiplication:
// with l = ceil(log2 d) and m = ceil(2^(56 + l) / d), floor(t / d) =
// floor(m * t / 2^(56 + l)) for every t < 2^56 (m * d exceeds 2^(56 + l) by
// less than 2^l, which keeps the error below one), and m < 2^57.
struct Reciprocal {
  u64 m;
  int shift;
  explicit Reciprocal(uint32_t d) {
    int l = 0;
    while ((u64{1} << l) < d) l++;
    shift = 56 + l;
    m = static_cast<u64>(((u128{1} << shift) + d - 1) / d);
  }
  u64 quotient(u64 t) const { return static_cast<u64>((static_cast<u128>(m) * t) >> shift); }
};

}  // namespace

namespace {

// One step of short division: three digits below position i (exclusive)
// divided with the running remainder; the quotient digits go to q (when
// not null).
template <bool Store>
inline u64 step3(const Digit* a, int i, u64 rest, uint32_t d, const Reciprocal& inv, Digit* q) {
  const u64 t = (rest << 42) | (static_cast<u64>(a[i - 1]) << 28) |
                (static_cast<u64>(a[i - 2]) << 14) | a[i - 3];
  const u64 qq = inv.quotient(t);
  if (Store) {
    q[i - 1] = static_cast<Digit>((qq >> 28) & 16383);
    q[i - 2] = static_cast<Digit>((qq >> 14) & 16383);
    q[i - 3] = static_cast<Digit>(qq & 16383);
  }
  return t - qq * d;
}

// The 3c-digit segments below position top (exclusive) run as four
// independent division chains, one step each in turn, so that their
// latencies overlap: segment k covers digits [top - 3c(k+1), top - 3ck)
// and starts with remainder rest[k]; on return rest[k] is the remainder
// after it.
template <bool Store>
void four_chains(const Digit* a, int top, int c, u64 rest[4], uint32_t d, const Reciprocal& inv,
                 Digit* q) {
  const int len = 3 * c;
  for (int s = 0; s < c; s++) {
    const int i = top - 3 * s;
    rest[0] = step3<Store>(a, i, rest[0], d, inv, q);
    rest[1] = step3<Store>(a, i - len, rest[1], d, inv, q);
    rest[2] = step3<Store>(a, i - 2 * len, rest[2], d, inv, q);
    rest[3] = step3<Store>(a, i - 3 * len, rest[3], d, inv, q);
  }
}

u64 power_mod(u64 base, long e, u64 d) {
  u64 r = 1 % d;
  base %= d;
  for (; e > 0; e >>= 1) {
    if (e & 1) r = r * base % d;
    base = base * base % d;
  }
  return r;
}

}  // namespace

uint32_t divmod_small(const Digit* a, int la, uint32_t d, Digit* q, int lq) {
  la = trimmed(a, la);
  if (q && lq < la) {
    // Quotient digits at or above lq are zero; the chains below store every
    // position, so they work on a buffer of full length.
    std::vector<Digit> full(static_cast<size_t>(la));
    const uint32_t rest = divmod_small(a, la, d, full.data(), la);
    memcpy(q, full.data(), 2 * static_cast<size_t>(lq));
    return rest;
  }
  if (q) zero_digits(q, la, lq);
  const Reciprocal inv(d);
  u64 rest = 0;
  int i = la;
  auto put = [&](int at, u64 v) {
    if (q && at < lq) q[at] = static_cast<Digit>(v);
  };
  // Three digits per step for a one-digit divisor, two for a two-digit
  // one: rest * 2^42 + 42 bits, or rest * 2^28 + 28 bits, stays below 2^56.
  const int step = d < 16384 ? 3 : 2;
  for (; i % step != 0; i--) {
    const u64 t = (rest << 14) | a[i - 1];
    const u64 qq = inv.quotient(t);
    put(i - 1, qq);
    rest = t - qq * d;
  }
  if (step == 2) {
    for (; i > 0; i -= 2) {
      const u64 t = (rest << 28) | (static_cast<u64>(a[i - 1]) << 14) | a[i - 2];
      const u64 qq = inv.quotient(t);
      rest = t - qq * d;
      put(i - 1, (qq >> 14) & 16383);
      put(i - 2, qq & 16383);
    }
    return static_cast<uint32_t>(rest);
  }
  const int chunks = i / 3;
  if (chunks < 64) {
    for (; i > 0; i -= 3)
      rest = q ? step3<true>(a, i, rest, d, inv, q) : step3<false>(a, i, rest, d, inv, q);
    return static_cast<uint32_t>(rest);
  }
  // Long dividends: the remainder after each of four segments is found by
  // four chains at once (each segment's own remainder, then combined with
  // the factor 2^(42c) mod d); the quotient digits then come from four
  // chains started with those remainders.
  const int c = chunks / 4;
  const int lead = chunks - 4 * c;  // chunks of the top segment run alone
  const u64 scale = power_mod(u64{1} << 42, c, d);
  u64 first = rest;
  for (int k = 0; k < lead; k++, i -= 3) first = step3<false>(a, i, first, d, inv, nullptr);
  u64 part[4] = {first, 0, 0, 0};
  four_chains<false>(a, i, c, part, d, inv, nullptr);
  u64 start[4];
  start[0] = rest;
  u64 r = part[0];
  for (int k = 1; k < 4; k++) {
    start[k] = r;
    r = (r * scale + part[k]) % d;
  }
  if (q) {
    int top = la - la % 3;
    u64 lead_rest = rest;
    for (int k = 0; k < lead; k++, top -= 3) lead_rest = step3<true>(a, top, lead_rest, d, inv, q);
    u64 chains[4] = {lead_rest, start[1], start[2], start[3]};
    four_chains<true>(a, top, c, chains, d, inv, q);
  }
  return static_cast<uint32_t>(r);
}

void divmod(const Digit* a, int la, const Digit* b, int lb, Digit* q, int lq, Digit* r, int lr) {
  la = trimmed(a, la);
  lb = trimmed(b, lb);
  if (lb <= 2) {
    const uint32_t rest = divmod_small(a, la, short_value(b, lb), q, lq);
    const Digit rd[2] = {static_cast<Digit>(rest & 16383), static_cast<Digit>(rest >> 14)};
    const int n = lr < 2 ? lr : 2;
    for (int i = 0; i < n; i++) r[i] = rd[i];
    zero_digits(r, n, lr);
    return;
  }
  if (la < lb) {
    zero_digits(q, 0, lq);
    const int n = la < lr ? la : lr;
    memmove(r, a, 2 * static_cast<size_t>(n));
    zero_digits(r, n, lr);
    return;
  }
  const int na = limbs_for(la);
  int nb = limbs_for(lb);
  Limbs x(na), y(nb), qq(na + 1), rr(nb);
  to_limbs(a, la, x.data());
  to_limbs(b, lb, y.data());
  nb = trim_limbs(y.data(), nb);
  const int nx = trim_limbs(x.data(), na);
  if (nx < nb) {
    zero_digits(q, 0, lq);
    from_limbs(x.data(), nx, r, lr);
    return;
  }
  if (nb == 1) {
    rr[0] = ldiv_1(x.data(), nx, y[0], qq.data());
  } else {
    ldivmod(x.data(), nx, y.data(), nb, qq.data(), rr.data());
  }
  from_limbs(qq.data(), nx - nb + 1, q, lq);
  from_limbs(rr.data(), nb, r, lr);
}

std::string to_decimal(const Digit* a, int la) {
  la = trimmed(a, la);
  if (la == 0) return "0";
  const int n = limbs_for(la);
  std::vector<u64> x(static_cast<size_t>(n));
  to_limbs(a, la, x.data());
  x.resize(static_cast<size_t>(trim_limbs(x.data(), n)));
  std::string out;
  if (static_cast<int>(x.size()) < Decimal_Split_Limbs) {
    decimal_basecase(std::move(x), 0, out);
    return out;
  }
  // The smallest k with x < Pow[k+1] = Pow[k]^2.
  int k = 0;
  while (cmp(x.data(), static_cast<int>(x.size()), power(k + 1).p.data(),
             static_cast<int>(power(k + 1).p.size())) >= 0)
    k++;
  decimal_split(x, k, false, out);
  return out;
}

std::vector<Digit> from_decimal(const char* s, size_t n) {
  while (n > 0 && *s == '0') {
    s++;
    n--;
  }
  std::vector<Digit> out;
  if (n == 0) return out;
  const std::vector<u64> v = decimal_value(s, n);
  const int digits = (static_cast<int>(v.size()) * 64 + 13) / 14;
  out.resize(static_cast<size_t>(digits));
  from_limbs(v.data(), static_cast<int>(v.size()), out.data(), digits);
  out.resize(static_cast<size_t>(trimmed(out.data(), digits)));
  return out;
}

}  // namespace mpk
