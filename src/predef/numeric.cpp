// The numeric family of predefined functions: abs, float, fix, floor, ceil,
// even, odd, sgn, max, min, the floating functions, and random/arb with
// randomize.
//
// Every integer result goes through mp_make_integer or the MP routines, so
// results are normalised (an Integer whenever the magnitude fits).  The
// partial floating functions test their domain before calling the library
// and give OM outside it; every library result is checked for a fault.
// random and arb draw from the one generator of the system (random_unit).
#include <cmath>

#include "numbers/numbers.h"
#include "predef/routines.h"

namespace {

// A new Integer 0, 1 or -1 as v is zero, positive or negative.
Ref sign_integer(int v) {
  return mp_make_integer(v > 0 ? 1 : v < 0 ? -1 : 0);
}

// The magnitude of a BigNum, as a fresh copy with sign +1.
Ref big_magnitude(Ref n) {
  StackMark mark;
  Ref* src = push_slot(n);
  Ref r = mp_alloc(bn_length(*src));
  mp_copy_into(r, *src);
  P(r)->Variant.bnVariant.sign = 1;
  return r;
}

// The argument of a floating function as a double ("predef needs number").
double real_argument(Ref x) {
  if (!is_number_kind(x)) error("predef needs number");
  return mp_to_double(x);
}

// A checked library result as a new Float.
Ref real_result(double r) {
  check_math_result(r);
  return mcFloat(r);
}

// Rounds a real to an integer value with `round` (trunc, floor or ceil).
Ref rounded(Ref x, double (*round)(double), const char* name) {
  switch (kind_of(x)) {
    case K_Integer:
    case K_BigNum:
      return x;
    case K_Float:
      return mp_from_real(round(float_value(x)));
    default:
      error(name);
  }
}

// True when the integer x is even; `name` is the error text otherwise.
bool is_even(Ref x, const char* name) {
  switch (kind_of(x)) {
    case K_Integer:
      return int_value(x) % 2 == 0;
    // 16384 is even, so the parity is that of the lowest digit.
    case K_BigNum:
      return bn_length(x) == 0 || (bn_digits(x)[0] & 1) == 0;
    default:
      error(name);
  }
}

// A random non-negative integer below n + 1 for a BigNum n >= 0: a random
// vector two digits longer than n, taken modulo n + 1.
Ref random_big(Ref n) {
  StackMark mark;
  Ref* limit = push_slot(n);
  Ref* vec = push_slot(mp_alloc(bn_length(n) + 2));
  P(*vec)->Variant.bnVariant.sign = 1;
  uint16_t* d = bn_digits(*vec);
  for (int i = 0; i < bn_length(*vec); i++) d[i] = static_cast<uint16_t>(random_unit() * 16384);
  *limit = mp_add(*limit, BigOne, 1);
  *vec = mp_normalize(*vec);
  // A value that fits an Integer is already below n + 1 (n is a BigNum).
  if (kind_of(*vec) == K_Integer) return *vec;
  Ref* q = push_slot();
  Ref* r = push_slot();
  mp_divmod(*vec, *limit, q, r);
  return *r;
}

}  // namespace

Ref predef_abs(Ref x) {
  switch (kind_of(x)) {
    case K_Integer: {
      int v = int_value(x);
      return v >= 0 ? x : mp_make_integer(-v);
    }
    case K_BigNum:
      return big_magnitude(x);
    case K_Float:
      return mcFloat(std::fabs(float_value(x)));
    case K_String:
      if (str_text(x)[0] != 0 && str_text(x)[1] == 0)
        return mp_make_integer(static_cast<unsigned char>(str_text(x)[0]));
      break;
    default:
      break;
  }
  error("abs");
}

Ref predef_float(Ref x) {
  switch (kind_of(x)) {
    case K_Integer:
    case K_BigNum: {
      double v = mp_to_double(x);
      check_real_result(v);  // a BigNum beyond the range of reals
      return mcFloat(v);
    }
    case K_Float:
      return x;
    default:
      error("float");
  }
}

Ref predef_fix(Ref x) {
  return rounded(x, std::trunc, "fix");
}
Ref predef_floor(Ref x) {
  return rounded(x, std::floor, "floor");
}
Ref predef_ceil(Ref x) {
  return rounded(x, std::ceil, "ceil");
}
Ref predef_even(Ref x) {
  return mcBoolean(is_even(x, "even"));
}
Ref predef_odd(Ref x) {
  return mcBoolean(!is_even(x, "odd"));
}

Ref predef_sgn(Ref x) {
  switch (kind_of(x)) {
    case K_Integer:
      return sign_integer(int_value(x));
    case K_BigNum:
      return sign_integer(bn_length(x) == 0 ? 0 : bn_sign(x));
    case K_Float: {
      double v = float_value(x);
      return mcFloat(v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0);
    }
    default:
      error("sign");
  }
}

Ref predef_max(Ref a, Ref b) {
  return mcLessThan(a, b) ? b : a;
}
Ref predef_min(Ref a, Ref b) {
  return mcLessThan(a, b) ? a : b;
}

// ---------------------------------------------------------------------------
// Floating functions.  The hyperbolic ones are computed from exp as
// defined, so their overflow is reported like exp's.

Ref predef_exp(Ref x) {
  return real_result(std::exp(real_argument(x)));
}
Ref predef_sin(Ref x) {
  return real_result(std::sin(real_argument(x)));
}
Ref predef_cos(Ref x) {
  return real_result(std::cos(real_argument(x)));
}
Ref predef_tan(Ref x) {
  return real_result(std::tan(real_argument(x)));
}
Ref predef_atan(Ref x) {
  return real_result(std::atan(real_argument(x)));
}

Ref predef_sinh(Ref x) {
  double v = real_argument(x);
  return real_result((std::exp(v) - std::exp(-v)) / 2);
}
Ref predef_cosh(Ref x) {
  double v = real_argument(x);
  return real_result((std::exp(v) + std::exp(-v)) / 2);
}
Ref predef_tanh(Ref x) {
  double v = real_argument(x);
  double p = std::exp(v), m = std::exp(-v);
  return real_result((p - m) / (p + m));
}
Ref predef_asinh(Ref x) {
  // ln(x + sqrt(x*x + 1)) cancels for negative x (to ln(0) from -1e8 on);
  // the function is odd, so it is computed on |x|.
  double v = real_argument(x);
  double a = std::fabs(v);
  double r = std::log(a + std::sqrt(a * a + 1));
  return real_result(v < 0 ? -r : r);
}

Ref predef_ln(Ref x) {
  double v = real_argument(x);
  return v > 0 ? real_result(std::log(v)) : OM;
}
Ref predef_log(Ref x) {
  double v = real_argument(x);
  return v > 0 ? real_result(std::log10(v)) : OM;
}
Ref predef_sqrt(Ref x) {
  double v = real_argument(x);
  return v >= 0 ? real_result(std::sqrt(v)) : OM;
}
Ref predef_asin(Ref x) {
  double v = real_argument(x);
  return v >= -1 && v <= 1 ? real_result(std::asin(v)) : OM;
}
Ref predef_acos(Ref x) {
  double v = real_argument(x);
  return v >= -1 && v <= 1 ? real_result(std::acos(v)) : OM;
}
Ref predef_acosh(Ref x) {
  double v = real_argument(x);
  return v >= 1 ? real_result(std::log(v + std::sqrt(v * v - 1))) : OM;
}
Ref predef_atanh(Ref x) {
  double v = real_argument(x);
  return v > -1 && v < 1 ? real_result(std::log((1 + v) / (1 - v)) / 2) : OM;
}

// ---------------------------------------------------------------------------
// Random choice (random and arb share this routine).

Ref predef_random(Ref x) {
  switch (kind_of(x)) {
    case K_Integer: {
      int n = int_value(x);
      if (n < 0) return OM;
      return mp_make_integer(static_cast<int32_t>(random_unit() * (n + 1)));
    }
    case K_BigNum:
      if (bn_sign(x) < 0) return OM;
      return random_big(x);
    case K_Float: {
      double v = float_value(x);
      if (v < 0) return OM;
      return mcFloat(random_unit() * v);
    }
    case K_Set:
      return mcRandomElement(P(x)->Variant.set.elements);
    case K_String: {
      int n = mcSize(x);
      if (n == 0) return OM;
      int k = static_cast<int>(random_unit() * n);
      return mcStringN(str_text(x) + k, 1);
    }
    case K_Tuple: {
      Ref elements = P(x)->Variant.tuple.elements;
      int32_t n = mcCount(elements);
      if (n == 0) return OM;
      return mcTupleAt(elements, static_cast<int32_t>(random_unit() * n));
    }
    default:
      error("random");
  }
}

Ref predef_randomize(Ref args) {
  Ref first = list_item(args);
  random_seed(kind_of(first) == K_Integer ? static_cast<unsigned>(int_value(first)) : 0u);
  return OM;
}
