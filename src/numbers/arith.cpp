// Arithmetic opcode handlers: Plus, Minus, Times, Slash, Div, Mod, Exp and
// Negate, on integers (small and big), reals, sets, strings and tuples.
//
// Each binary handler finds its left operand below the top of the
// evaluation stack and its right operand on the top.  It dispatches on
// (left kind) * 32 + (right kind).  Where it allocates more than once it
// pushes a result slot `ans` first; operands it converts (promotion to a big
// integer, conversion to a real) are written back into their own slots, so
// every intermediate object is a collector root.  At the end the stack is
// lowered to the left operand's slot, which receives the result.  Negate
// replaces the top entry in place.
//
// Integer results are exact and always pass through the integer maker, so a
// result in -16383..16383 is an Integer and any other a BigNum.  Every real
// result is checked for a floating-point fault before it is stored.
//
// Fast paths, with the same results and the same size limits: integers of
// at most two digits (below 2^28) are computed in 64-bit arithmetic; a big
// integer with a small one is computed on the small one's digit where it
// stands, without promoting it to a vector; division and remainder by a
// divisor of at most two digits divide digit by digit, and the remainder
// alone is computed when the quotient is not wanted.
#include <cerrno>
#include <cmath>

#include "numbers/kernels.h"
#include "numbers/numbers.h"

namespace {

constexpr int key(int left, int right) {
  return left * 32 + right;
}

// The kind pairs the handlers dispatch on.
constexpr int II = key(K_Integer, K_Integer);
constexpr int IB = key(K_Integer, K_BigNum);
constexpr int BI = key(K_BigNum, K_Integer);
constexpr int BB = key(K_BigNum, K_BigNum);
constexpr int FF = key(K_Float, K_Float);
constexpr int FI = key(K_Float, K_Integer);
constexpr int IF = key(K_Integer, K_Float);
constexpr int FB = key(K_Float, K_BigNum);
constexpr int BF = key(K_BigNum, K_Float);
constexpr int SS = key(K_Set, K_Set);
constexpr int StSt = key(K_String, K_String);
constexpr int TT = key(K_Tuple, K_Tuple);
constexpr int IS = key(K_Integer, K_String);
constexpr int SI = key(K_String, K_Integer);
constexpr int IT = key(K_Integer, K_Tuple);
constexpr int TI = key(K_Tuple, K_Integer);

[[noreturn]] __attribute__((noinline, cold)) void underflow() {
  error("Stack Underflow");
}

// The left operand's slot; an operation needs two entries above the
// sentinel slot.
inline Ref* left_slot() {
  Ref* l = Stack_Top - 1;
  if (__builtin_expect(l <= &Eval_Stack[0], 0)) underflow();
  return l;
}

// Ends a binary operation: the result replaces the left operand, which
// becomes the top of the stack.
inline void finish(Ref* l, Ref result) {
  *l = result;
  Stack_Top = l;
}

// Promotes both operands to big integers in their own slots.
void promote_both(Ref* l, Ref* r) {
  *l = mp_promote(*l);
  *r = mp_promote(*r);
}

// Converts both operands to reals in their own slots and returns them.
void reals_of(Ref* l, Ref* r, double* x, double* y) {
  *l = mp_to_real(*l);
  *r = mp_to_real(*r);
  *x = float_value(*l);
  *y = float_value(*r);
}

// A checked real result as a new Float.
Ref real_result(double v) {
  check_real_result(v);
  return mcFloat(v);
}

bool is_zero(Ref n) {
  return kind_of(n) == K_Integer && int_value(n) == 0;
}

// The value of an Integer, or of a BigNum of at most two digits.
inline bool short_value(Ref n, int64_t* v) {
  int32_t x;
  if (!mp_to_long(n, &x)) return false;
  *v = x;
  return true;
}

// An integer as a view of its digits; a small integer's digit is kept in
// *cell, so the view stays valid while *cell lives.  The sign of 0 is +1,
// as for a promoted 0.
inline MpView view_of(Ref n, uint16_t* cell) {
  if (kind_of(n) == K_BigNum) return MpView{bn_digits(n), bn_length(n), bn_sign(n)};
  const int v = int_value(n);
  *cell = static_cast<uint16_t>(v < 0 ? -v : v);
  return MpView{cell, v != 0 ? 1 : 0, v < 0 ? -1 : 1};
}

// Euclidean quotient or remainder of a dividend by a nonzero divisor, both
// below 2^28 in magnitude: in 32-bit arithmetic for two small integers, in
// 64-bit for the short values of big ones.
template <class T>
inline T euclid(T a, T b, bool want_quotient) {
  const T m = b < 0 ? -b : b;
  T q = a / m, r = a % m;
  if (r < 0) {
    q--;
    r += m;
  }
  return want_quotient ? (b < 0 ? -q : q) : r;
}

// Euclidean quotient or remainder of a big integer a (three digits or more)
// by an integer d with 0 < |d| < 2^28, digit by digit.  The vectors made,
// and so the size limits, are those of the long division: a quotient of
// len a - len d + 1 digits, one more digit when a negative dividend leaves
// a remainder.
Ref divide_short(Ref* a, int64_t d, bool want_quotient) {
  const int la = bn_length(*a);
  const uint32_t m = static_cast<uint32_t>(d < 0 ? -d : d);
  const int ld = m < 16384 ? 1 : 2;
  const int lq = la - ld + 1;
  const bool negative = bn_sign(*a) < 0;
  if (!want_quotient) {
    const uint32_t rest = mpk::divmod_small(bn_digits(*a), la, m, nullptr, 0);
    if (negative && rest != 0) {
      // The quotient would be raised by one in a vector one digit longer
      // than its trimmed length: refused where that vector is too large.
      const uint16_t* ad = bn_digits(*a);
      const uint32_t top = ld == 1 ? ad[la - 1] : ad[la - 1] * 16384u + ad[la - 2];
      const int q_len = top >= m ? lq : lq - 1;
      mp_refuse_beyond_block((q_len > 1 ? q_len : 1) + 1);
      return mp_from_i64(static_cast<int64_t>(m) - rest);
    }
    return mp_from_i64(rest);
  }
  Ref* q = push_slot(mp_alloc(lq));
  const uint32_t rest = mpk::divmod_small(bn_digits(*a), la, m, bn_digits(*q), lq);
  P(*q)->Variant.bnVariant.sign = 1;
  mp_normalize(*q);  // trims in place
  if (negative && rest != 0) *q = mp_add_mag(*q, BigOne, 1);
  int sign = negative ? -1 : 1;
  if (d < 0) sign = -sign;
  P(*q)->Variant.bnVariant.sign = static_cast<int16_t>(sign);
  return mp_normalize(*q);
}

// Euclidean quotient or remainder of two integers, at least one big; the
// divisor is nonzero.  `ans` and `other` are stack slots.
Ref big_divmod(Ref* l, Ref* r, bool want_quotient) {
  promote_both(l, r);
  Ref* ans = push_slot();
  Ref* other = push_slot();
  if (want_quotient) {
    mp_divmod(*l, *r, ans, other);
  } else {
    mp_divmod(*l, *r, other, ans);
  }
  return *ans;
}

// Euclidean quotient or remainder of two integers, at least one big, the
// divisor nonzero; both operands in their stack slots.
Ref integer_divide(Ref* l, Ref* r, bool want_quotient) {
  int64_t x, y;
  const bool short_divisor = short_value(*r, &y);
  if (short_divisor && short_value(*l, &x)) return mp_from_i64(euclid(x, y, want_quotient));
  if (short_divisor) return divide_short(l, y, want_quotient);
  return big_divmod(l, r, want_quotient);
}

// Integer power by repeated squaring on magnitudes; OM for a negative
// exponent and for 0 ** 0.  Both operands are promoted in their slots.
Ref integer_power(Ref* l, Ref* r) {
  promote_both(l, r);
  if (bn_sign(*r) < 0 && bn_length(*r) > 0) return OM;
  if (bn_length(*l) == 0 && bn_length(*r) == 0) return OM;
  Ref* result = push_slot(mp_alloc(1));
  bn_digits(*result)[0] = 1;
  Ref* base = push_slot(*l);
  Ref* exponent = push_slot(*r);
  Ref* quotient = push_slot();
  Ref* rest = push_slot();
  int sign = 0;
  for (;;) {
    mp_divmod_mag(*exponent, BigTwo, quotient, rest);
    mp_normalize(*quotient);  // trims in place; the value is not needed
    mp_normalize(*rest);
    const bool odd = bn_length(*rest) == 1 && bn_digits(*rest)[0] == 1;
    if (sign == 0) sign = odd ? bn_sign(*l) : 1;
    *exponent = *quotient;
    if (odd) {
      *result = mp_mul_mag(*result, *base);
      mp_normalize(*result);
    }
    if (bn_length(*exponent) == 0) break;
    *base = mp_mul_mag(*base, *base);
    mp_normalize(*base);
  }
  P(*result)->Variant.bnVariant.sign = static_cast<int16_t>(sign == 0 ? 1 : sign);
  return mp_normalize(*result);
}

// Sum (add set) or difference of two integers, at least one big; both are
// rooted in their stack slots.
Ref integer_sum(Ref a, Ref b, int add) {
  int64_t x, y;
  if (short_value(a, &x) && short_value(b, &y)) return mp_from_i64(add ? x + y : x - y);
  uint16_t ca, cb;
  return mp_add_digits(view_of(a, &ca), view_of(b, &cb), add);
}

// Product of two integers, at least one big; both rooted.
Ref integer_product(Ref a, Ref b) {
  int64_t x, y;
  if (short_value(a, &x) && short_value(b, &y)) return mp_from_i64(x * y);
  uint16_t ca, cb;
  return mp_mul_digits(view_of(a, &ca), view_of(b, &cb));
}

// Real power: OM for a negative base with a real exponent and for a zero
// base with a non-positive exponent.
Ref real_power(Ref* l, Ref* r) {
  const bool real_exponent = kind_of(*r) == K_Float;
  *l = mp_to_real(*l);
  const double x = float_value(*l);
  if (x < 0.0 && real_exponent) return OM;
  *r = mp_to_real(*r);
  const double y = float_value(*r);
  if (x == 0.0 && y <= 0.0) return OM;
  errno = 0;
  const double v = std::pow(x, y);
  check_math_result(v);
  return mcFloat(v);
}

// The frame +, - and * share.  Two small integers take the fast path,
// `small`, whose exact result goes to the integer maker.  Otherwise a
// result slot `ans` is pushed: integers, at least one big, go to `big`,
// reals and mixtures of reals with integers to `real` on their real values
// (the result checked), and every other pair of kinds to `other`, which
// stores the result in *ans or reports the bad arguments.
template <class Small, class Big, class Real, class Other>
inline void arith_op(Small small, Big big, Real real, Other other) {
  Ref* l = left_slot();
  Ref* r = Stack_Top;
  const int k = key(kind_of(*l), kind_of(*r));
  if (__builtin_expect(k == II, 1)) {
    finish(l, mp_make_integer(small(int_value(*l), int_value(*r))));
    return;
  }
  Ref* ans = push_slot();
  double x, y;
  switch (k) {
    case BB:
    case IB:
    case BI:
      *ans = big(*l, *r);
      break;
    case FF:
    case FI:
    case IF:
    case FB:
    case BF:
      reals_of(l, r, &x, &y);
      *ans = real_result(real(x, y));
      break;
    default:
      other(k, l, r, ans);
  }
  finish(l, *ans);
}

// The frame div and mod share: Euclidean quotient or remainder of two
// integers.  A zero divisor is "Divide by zero" for div and a bad argument
// for mod.
template <bool Quotient>
inline void division_op(const char* name) {
  Ref* l = left_slot();
  Ref* r = Stack_Top;
  if (!is_integer_kind(*l) || !is_integer_kind(*r)) error_bad_args(name, *l, *r);
  if (is_zero(*r)) {
    if (!Quotient) error_bad_args(name, *l, *r);
    error("Divide by zero");
  }
  if (kind_of(*l) == K_Integer && kind_of(*r) == K_Integer) {
    finish(l, mp_make_integer(euclid<int>(int_value(*l), int_value(*r), Quotient)));
    return;
  }
  finish(l, integer_divide(l, r, Quotient));
}

}  // namespace

// ---------------------------------------------------------------------------
void op_Plus() {
  arith_op([](int a, int b) { return a + b; }, [](Ref a, Ref b) { return integer_sum(a, b, 1); },
           [](double x, double y) { return x + y; },
           [](int k, Ref* l, Ref* r, Ref* ans) {
             switch (k) {
               case SS:
                 *ans = mcUnion(P(*l)->Variant.set.elements, P(*r)->Variant.set.elements);
                 *ans = mcSet(*ans);
                 break;
               case StSt:
                 *ans = mcConcatStrings(*l, *r);
                 break;
               case TT:
                 *ans = mcTreeConcat(P(*l)->Variant.tuple.elements, P(*r)->Variant.tuple.elements);
                 *ans = mcTuple(*ans, P(*l)->Variant.tuple.origin);
                 break;
               default:
                 error_bad_args("+", *l, *r);
             }
           });
}

void op_Minus() {
  arith_op([](int a, int b) { return a - b; }, [](Ref a, Ref b) { return integer_sum(a, b, 0); },
           [](double x, double y) { return x - y; },
           [](int k, Ref* l, Ref* r, Ref* ans) {
             if (k != SS) error_bad_args("-", *l, *r);
             *ans = mcDifference(P(*l)->Variant.set.elements, P(*r)->Variant.set.elements);
             *ans = mcSet(*ans);
           });
}

void op_Times() {
  arith_op([](int a, int b) { return a * b; }, [](Ref a, Ref b) { return integer_product(a, b); },
           [](double x, double y) { return x * y; },
           [](int k, Ref* l, Ref* r, Ref* ans) {
             switch (k) {
               case SS:
                 *ans = mcIntersection(P(*l)->Variant.set.elements, P(*r)->Variant.set.elements);
                 *ans = mcSet(*ans);
                 break;
               case IS:
                 *ans = mcRepeatString(int_value(*l), *r);
                 break;
               case SI:
                 *ans = mcRepeatString(int_value(*r), *l);
                 break;
               case IT:
               case TI: {
                 const Ref n = k == IT ? *l : *r;
                 const Ref t = k == IT ? *r : *l;
                 *ans = mcRepeatTuple(int_value(n), P(t)->Variant.tuple.elements);
                 *ans = mcTuple(*ans, P(t)->Variant.tuple.origin);
                 break;
               }
               default:
                 error_bad_args("*", *l, *r);
             }
           });
}

void op_Slash() {
  Ref* l = left_slot();
  Ref* r = Stack_Top;
  if (!is_number_kind(*l) || !is_number_kind(*r)) error_bad_args("/", *l, *r);
  Ref* ans = push_slot();
  double x, y;
  reals_of(l, r, &x, &y);
  if (y == 0.0) error("Divide by zero");
  *ans = real_result(x / y);
  finish(l, *ans);
}

void op_Div() {
  division_op<true>("div");
}

void op_Mod() {
  division_op<false>("mod");
}

void op_Exp() {
  Ref* l = left_slot();
  Ref* r = Stack_Top;
  Ref result;
  if (is_integer_kind(*l) && is_integer_kind(*r)) {
    result = integer_power(l, r);
  } else if (is_number_kind(*l) && is_number_kind(*r)) {
    result = real_power(l, r);
  } else {
    error_bad_args("**", *l, *r);
  }
  finish(l, result);
}

void op_Negate() {
  if (__builtin_expect(Stack_Top <= &Eval_Stack[0], 0)) underflow();
  Ref* a = Stack_Top;
  switch (kind_of(*a)) {
    case K_Integer:
      *a = mp_make_integer(-int_value(*a));
      break;
    case K_BigNum: {
      Ref c = mp_alloc(bn_length(*a));
      mp_copy_into(c, *a);
      P(c)->Variant.bnVariant.sign = static_cast<int16_t>(-bn_sign(c));
      *a = c;
      break;
    }
    case K_Float:
      *a = real_result(-float_value(*a));
      break;
    default:
      error_bad_args("-", NoRef, *a);
  }
}
