// Numbers: multi-precision integers (module MP) and the arithmetic opcodes.
//
// Small integers (-16383..16383) are immediates of kind Integer, without a
// heap block (values/object.h); all others BigNum (14-bit digits, base
// 16384, least significant first).  Every routine that
// allocates follows the root protocol.
#pragma once
#include <cstdint>
#include <cstdio>

#include "values/values.h"

constexpr int MP_Base = 16384;
constexpr int MP_Max_Small = 16383;

inline int bn_sign(Ref n) {
  return P(n)->Variant.bnVariant.sign;
}
inline int bn_length(Ref n) {
  return P(n)->Variant.bnVariant.length;
}
inline uint16_t* bn_digits(Ref n) {
  return P(n)->Variant.bnVariant.digits;
}

// The value of an integer of at most two digits (false for any other
// value); inline, as the execution core asks it of every operand.
inline bool mp_to_long(Ref n, int32_t* v) {
  const uint8_t k = kind_of(n);
  if (k == K_Integer) {
    *v = int_value(n);
    return true;
  }
  if (k != K_BigNum || bn_length(n) > 2) return false;
  const uint16_t* d = bn_digits(n);
  int32_t m = 0;
  if (bn_length(n) >= 1) m = d[0];
  if (bn_length(n) == 2) m += static_cast<int32_t>(d[1]) * 16384;
  *v = bn_sign(n) < 0 ? -m : m;
  return true;
}

// An integer seen as a sign and a magnitude of 14-bit digits (a BigNum's
// own digits, or a small integer's one digit held by the caller).  The
// digits must stay where they are while a routine allocates: a BigNum's
// digits do (objects never move), as long as the BigNum itself is rooted.
struct MpView {
  const uint16_t* digits;
  int length;  // digits in use (a small integer 0 has none)
  int sign;    // +1 or -1
};

Ref mp_alloc(int n);
Ref mp_from_long(int32_t v);
Ref mp_normalize(Ref n);
Ref mp_make_integer(int32_t v);
Ref mp_promote(Ref n);
Ref mp_add_mag(Ref a, Ref b, int add);
int mp_compare_mag(Ref a, Ref b);
int mp_compare(Ref a, Ref b);
Ref mp_add(Ref a, Ref b, int add);
void mp_copy_into(Ref dst, Ref src);
Ref mp_mul_mag(Ref a, Ref b);
Ref mp_mul(Ref a, Ref b);
Ref mp_sub_shifted(Ref result, Ref b, int q, int shift);
int mp_compare_shifted(Ref a, Ref b, int shift);
void mp_divmod_mag(Ref a, Ref b, Ref* quotient, Ref* remainder);  // outputs are stack slots
void mp_divmod(Ref a, Ref b, Ref* quotient, Ref* remainder);      // outputs are stack slots
Ref mp_to_real(Ref n);
double mp_to_double(Ref n);  // Integer, BigNum or Float as a double (no allocation)
Ref mp_from_real(double x);  // refuses non-finite values (callers check first)
Ref mp_from_decimal(const char* digits);
Ref mp_range(Ref start, Ref end, Ref step);
// Signed sum (add set) or difference, and product, of two views; the result
// vectors have the lengths the BigNum routines give them (a sum one digit
// longer than its longer operand, a product len a + len b + 1), so the
// size limit of a block applies at the same operations.  Normalised.
Ref mp_add_digits(MpView a, MpView b, int add);
Ref mp_mul_digits(MpView a, MpView b);
// The integer of a 64-bit value (normalised).
Ref mp_from_i64(int64_t v);
// Refuses ("Internal object too large.") a vector of `digits` digits that
// no block can hold, where a routine would have made one; else nothing.
void mp_refuse_beyond_block(int digits);
// plain: no padding, no continuation (through print_text); otherwise padded
// to `width` and continued with "\\\n" at `line_width`.
void mp_print(Ref n, FILE* out, int plain, int width, int line_width);
// Decimal text of any integer (small or big), most significant first.
int mp_to_text(Ref n, char* buf, int cap);  // returns length, or -1 when cap is short
