// Digit-vector kernels of the multi-precision module, private to numbers/.
//
// A magnitude is an array of 14-bit digits (base 16384) in 16-bit words,
// least significant first, as the BigNum objects store it.  The kernels
// read and write such arrays only: they never allocate heap objects, so the
// object routines in mp.cpp decide every allocation size (and with it every
// size limit) exactly as before.  Inside, linear work runs on the 14-bit
// digits four at a time in 64-bit words; quadratic work (products, long
// division, decimal conversion) repacks the digits into 64-bit limbs in
// scratch memory, where one limb product does the work of about 21 digit
// products, and repacks the result.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mpk {

using Digit = uint16_t;

// r[0..lr) := a + b.  lr >= max(la, lb) + 1; digits above the sum are zero.
void add(const Digit* a, int la, const Digit* b, int lb, Digit* r, int lr);

// r[0..lr) := a - b, for a >= b.  lr >= la; digits above are zero.
void sub(const Digit* a, int la, const Digit* b, int lb, Digit* r, int lr);

// r[0..lr) := a * b.  lr >= la + lb; digits above are zero.  a and b may be
// the same array (a square).
void mul(const Digit* a, int la, const Digit* b, int lb, Digit* r, int lr);

// q[0..lq) := a div d (when q is not null) and returns a mod d, for
// 1 <= d < 2^28.  lq must hold every nonzero quotient digit.
uint32_t divmod_small(const Digit* a, int la, uint32_t d, Digit* q, int lq);

// q[0..lq) := a div b and r[0..lr) := a mod b, for b nonzero.  lq must hold
// every nonzero quotient digit, lr every remainder digit (lr >= length of b
// suffices); digits above are zero.
void divmod(const Digit* a, int la, const Digit* b, int lb, Digit* q, int lq, Digit* r, int lr);

// Decimal text of a, most significant digit first ("0" for zero).
std::string to_decimal(const Digit* a, int la);

// The digits of the value of the decimal text s[0..n) (characters '0'..'9'
// only), trimmed (empty for zero).
std::vector<Digit> from_decimal(const char* s, size_t n);

// Length of a without its leading zero digits.
inline int trimmed(const Digit* a, int la) {
  while (la > 0 && a[la - 1] == 0) la--;
  return la;
}

// Tuning: the sizes (in 64-bit limbs) where the faster methods take over,
// measured on the build machine (a square's schoolbook method does half the
// limb products, so Karatsuba pays later for squares); the kernel tests
// take operands on both sides of each.
constexpr int Karatsuba_Limbs = 32;
constexpr int Karatsuba_Square_Limbs = 48;
constexpr int Decimal_Split_Limbs = 40;

}  // namespace mpk
