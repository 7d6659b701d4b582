// The routines behind the predefined-function table (private to this folder
// and files/).  One-argument routines take the argument itself; routines of
// any arity take the argument List; two-argument routines take both.  Every
// routine returns a value (OM when it has nothing to return) and reports
// its errors through the recovery jump.
#pragma once
#include "files/files.h"
#include "values/values.h"

#define PREDEF_ONE(name) Ref name(Ref x);
// numeric.cpp
PREDEF_ONE(predef_abs) PREDEF_ONE(predef_float) PREDEF_ONE(predef_fix)
PREDEF_ONE(predef_floor) PREDEF_ONE(predef_ceil) PREDEF_ONE(predef_even)
PREDEF_ONE(predef_odd) PREDEF_ONE(predef_sgn) PREDEF_ONE(predef_random)
PREDEF_ONE(predef_randomize)
PREDEF_ONE(predef_sqrt) PREDEF_ONE(predef_log) PREDEF_ONE(predef_exp)
PREDEF_ONE(predef_ln) PREDEF_ONE(predef_sin) PREDEF_ONE(predef_cos)
PREDEF_ONE(predef_tan) PREDEF_ONE(predef_asin) PREDEF_ONE(predef_acos)
PREDEF_ONE(predef_atan) PREDEF_ONE(predef_sinh) PREDEF_ONE(predef_cosh)
PREDEF_ONE(predef_tanh) PREDEF_ONE(predef_asinh) PREDEF_ONE(predef_acosh)
PREDEF_ONE(predef_atanh)
// types.cpp
PREDEF_ONE(predef_lo) PREDEF_ONE(predef_hi) PREDEF_ONE(predef_origin)
PREDEF_ONE(predef_char) PREDEF_ONE(predef_ord) PREDEF_ONE(predef_domain)
PREDEF_ONE(predef_image) PREDEF_ONE(predef_pow)
PREDEF_ONE(predef_is_atom) PREDEF_ONE(predef_is_boolean) PREDEF_ONE(predef_is_defined)
PREDEF_ONE(predef_is_integer) PREDEF_ONE(predef_is_file) PREDEF_ONE(predef_is_floating)
PREDEF_ONE(predef_is_func) PREDEF_ONE(predef_is_map) PREDEF_ONE(predef_is_number)
PREDEF_ONE(predef_is_om) PREDEF_ONE(predef_is_set) PREDEF_ONE(predef_is_string)
PREDEF_ONE(predef_is_tuple)
// system.cpp
PREDEF_ONE(predef_system) PREDEF_ONE(predef_max_line) PREDEF_ONE(predef_precision)
PREDEF_ONE(predef_video)
#undef PREDEF_ONE

Ref predef_max(Ref a, Ref b);
Ref predef_min(Ref a, Ref b);
Ref predef_npow(Ref a, Ref b);
