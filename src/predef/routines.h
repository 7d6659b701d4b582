// The routines behind the predefined-function table (private to this folder
// and files/).  One-argument routines take the argument itself; routines of
// any arity take the argument List; two-argument routines take both.  Every
// routine returns a value (OM when it has nothing to return) and reports
// its errors through the recovery jump.
#pragma once
#include "files/files.h"
#include "values/values.h"

// numeric.cpp
Ref predef_abs(Ref x);
Ref predef_float(Ref x);
Ref predef_fix(Ref x);
Ref predef_floor(Ref x);
Ref predef_ceil(Ref x);
Ref predef_even(Ref x);
Ref predef_odd(Ref x);
Ref predef_sgn(Ref x);
Ref predef_random(Ref x);
Ref predef_randomize(Ref x);
Ref predef_sqrt(Ref x);
Ref predef_log(Ref x);
Ref predef_exp(Ref x);
Ref predef_ln(Ref x);
Ref predef_sin(Ref x);
Ref predef_cos(Ref x);
Ref predef_tan(Ref x);
Ref predef_asin(Ref x);
Ref predef_acos(Ref x);
Ref predef_atan(Ref x);
Ref predef_sinh(Ref x);
Ref predef_cosh(Ref x);
Ref predef_tanh(Ref x);
Ref predef_asinh(Ref x);
Ref predef_acosh(Ref x);
Ref predef_atanh(Ref x);
Ref predef_max(Ref a, Ref b);
Ref predef_min(Ref a, Ref b);
// types.cpp
Ref predef_lo(Ref x);
Ref predef_hi(Ref x);
Ref predef_origin(Ref x);
Ref predef_char(Ref x);
Ref predef_ord(Ref x);
Ref predef_domain(Ref x);
Ref predef_image(Ref x);
Ref predef_pow(Ref x);
Ref predef_is_atom(Ref x);
Ref predef_is_boolean(Ref x);
Ref predef_is_defined(Ref x);
Ref predef_is_integer(Ref x);
Ref predef_is_file(Ref x);
Ref predef_is_floating(Ref x);
Ref predef_is_func(Ref x);
Ref predef_is_map(Ref x);
Ref predef_is_number(Ref x);
Ref predef_is_om(Ref x);
Ref predef_is_set(Ref x);
Ref predef_is_string(Ref x);
Ref predef_is_tuple(Ref x);
Ref predef_npow(Ref a, Ref b);
// system.cpp
Ref predef_system(Ref x);
Ref predef_max_line(Ref x);
Ref predef_precision(Ref x);
Ref predef_video(Ref x);
