// Multi-precision integers (module MP).
//
// A BigNum holds a sign (+1 or -1 once finished, 0 while a fresh vector is
// scratch), a length and `length` 14-bit digits, least significant first.
// Finished values keep these invariants: a magnitude of 16383 or less is an
// Integer, never a BigNum; a normalised BigNum has at least two digits and a
// nonzero top digit.  The constants BigOne, BigTwo and BigTen (length 1) are
// operands only and are never written.
//
// Magnitude routines ignore signs and leave results untrimmed; the signed
// routines trim and normalise.  The digit work itself is done by the
// kernels (kernels.h); the routines here allocate exactly the vectors that
// the digit-by-digit methods use (a sum one digit longer than its longer
// operand, a product len a + len b + 1 digits, ...), so that the size limit
// of a block is met at exactly the same operations.  Scratch vectors are trimmed in place, which
// only ever lowers a length, never raises it (capacity is fixed at
// allocation).  Every routine that allocates more than once keeps its
// unpublished objects in evaluation-stack slots; objects never move, so a
// pointer to a rooted object's digits stays valid across an allocation.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "numbers/kernels.h"
#include "numbers/numbers.h"

namespace {

// Source lines reported by this module's internal checks.
constexpr int Line_Normalize = 120;
constexpr int Line_Two_Operands = 131;
constexpr int Line_Copy_Into = 187;
constexpr int Line_Sub_Shifted = 254;
constexpr int Line_Divmod_Sign = 338;
constexpr int Line_Print_Digits = 472;
constexpr int Line_Other_Kind = 540;

// The most digits a BigNum block holds (2n + 10 bytes within one segment).
constexpr int Decimal_Limit_Digits = (Segment_Area - 10) / 2;

#define CHECK_TWO(a, b)                                         \
  TALVO_CHECK(kind_of(a) == K_BigNum && kind_of(b) == K_BigNum, \
              "((a)->header.kind)  == 4  && ((b)->header.kind)  == 4", "MP", Line_Two_Operands)

inline void set_sign(Ref n, int s) {
  P(n)->Variant.bnVariant.sign = static_cast<int16_t>(s);
}
inline void set_length(Ref n, int l) {
  P(n)->Variant.bnVariant.length = static_cast<int16_t>(l);
}

// Lowers the length of n past leading zero digits, in place; no allocation.
inline void trim(Ref n) {
  int len = bn_length(n);
  const uint16_t* d = bn_digits(n);
  while (len > 0 && d[len - 1] == 0) len--;
  set_length(n, len);
}

// Subtracts q * b * 16384^shift from result in place and trims it; the
// borrow must end inside result's length.
void sub_shifted_in_place(Ref result, Ref b, int q, int shift) {
  uint16_t* r = bn_digits(result);
  const uint16_t* bd = bn_digits(b);
  const int lb = bn_length(b);
  int32_t c = 0;
  int i = 0;
  for (; i < lb; i++) {
    int32_t t = static_cast<int32_t>(r[i + shift]) + c - q * static_cast<int32_t>(bd[i]);
    r[i + shift] = static_cast<uint16_t>(t & 16383);
    c = t >> 14;
  }
  while (c != 0) {
    TALVO_CHECK(i + shift < bn_length(result), "i + shift < ((result)->Variant.bnVariant.length)",
                "MP", Line_Sub_Shifted);
    int32_t t = static_cast<int32_t>(r[i + shift]) + c;
    r[i + shift] = static_cast<uint16_t>(t & 16383);
    c = t >> 14;
    i++;
  }
  trim(result);
}

// Decimal text of an Integer or BigNum, most significant first.  Works
// outside the object heap, so any integer that can exist can be converted.
std::string decimal_text(Ref n) {
  if (kind_of(n) == K_Integer) {
    char buf[16];
    snprintf(buf, sizeof buf, "%d", int_value(n));
    return buf;
  }
  const int len = bn_length(n);
  std::string s = mpk::to_decimal(bn_digits(n), len);
  // The digit count never exceeds the estimate the printer's buffer used.
  TALVO_CHECK(s.size() <= static_cast<size_t>(len * 4.228 + 2.0) || len == 0, "digits > 0", "MP",
              Line_Print_Digits);
  if (bn_sign(n) < 0) s.insert(s.begin(), '-');
  return s;
}

// Compares the magnitudes of two views (lengths trimmed first).
int compare_digits(MpView a, MpView b) {
  const int la = mpk::trimmed(a.digits, a.length), lb = mpk::trimmed(b.digits, b.length);
  if (la != lb) return la < lb ? -1 : 1;
  for (int i = la - 1; i >= 0; i--)
    if (a.digits[i] != b.digits[i]) return a.digits[i] < b.digits[i] ? -1 : 1;
  return 0;
}

// A vector of n digits whose digits the caller writes in full: only the
// spare slot after them is cleared.
Ref alloc_raw(int n) {
  if (n < 1) n = 1;
  Ref r = mcAlloc(K_BigNum, n);
  set_sign(r, 0);
  set_length(r, n);
  bn_digits(r)[n] = 0;
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------
Ref mp_alloc(int n) {
  if (n < 1) n = 1;
  Ref r = mcAlloc(K_BigNum, n);
  set_sign(r, 0);
  set_length(r, n);
  memset(bn_digits(r), 0, 2 * static_cast<size_t>(n + 1));  // digits and the spare slot
  return r;
}

// A block of three digits (the size every integer of 32 bits gets), its
// length that of the value; the digits above it and the spare slot are 0.
Ref mp_from_long(int32_t v) {
  Ref r = mcAlloc(K_BigNum, 3);
  const uint64_t m =
      v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
  set_sign(r, v < 0 ? -1 : 1);
  set_length(r, m >> 28 ? 3 : m >> 14 ? 2 : m ? 1 : 0);
  uint16_t* d = bn_digits(r);
  d[0] = static_cast<uint16_t>(m & 16383);
  d[1] = static_cast<uint16_t>((m >> 14) & 16383);
  d[2] = static_cast<uint16_t>(m >> 28);
  d[3] = 0;
  return r;
}

Ref mp_normalize(Ref n) {
  if (kind_of(n) == K_Integer) return n;
  TALVO_CHECK(kind_of(n) == K_BigNum, "((n)->header.kind)  == 4", "MP", Line_Normalize);
  trim(n);
  if (bn_length(n) >= 2) return n;
  const int v = bn_length(n) == 0 ? 0 : bn_sign(n) * bn_digits(n)[0];
  return mp_make_integer(v);
}

Ref mp_make_integer(int32_t v) {
  if (__builtin_expect(v >= -MP_Max_Small && v <= MP_Max_Small, 1)) {
    return make_small(v);
  }
  return mp_from_long(v);
}

Ref mp_promote(Ref n) {
  const uint8_t k = kind_of(n);
  if (k == K_BigNum) return n;
  TALVO_CHECK(k == K_Integer, "0", "MP", Line_Other_Kind);
  return mp_from_long(int_value(n));
}

Ref mp_add_mag(Ref a, Ref b, int add) {
  CHECK_TWO(a, b);
  const int la = bn_length(a), lb = bn_length(b);
  const int l = (la > lb ? la : lb) + 1;
  Ref r = alloc_raw(l);
  if (add) {
    mpk::add(bn_digits(a), la, bn_digits(b), lb, bn_digits(r), l);
  } else {
    mpk::sub(bn_digits(a), la, bn_digits(b), lb, bn_digits(r), l);
  }
  set_sign(r, 1);
  return r;
}

int mp_compare_mag(Ref a, Ref b) {
  CHECK_TWO(a, b);
  const int la = bn_length(a), lb = bn_length(b);
  if (la != lb) return la < lb ? -1 : 1;
  const uint16_t* ad = bn_digits(a);
  const uint16_t* bd = bn_digits(b);
  for (int i = la - 1; i >= 0; i--) {
    if (ad[i] != bd[i]) return ad[i] < bd[i] ? -1 : 1;
  }
  return 0;
}

int mp_compare(Ref a, Ref b) {
  CHECK_TWO(a, b);
  const int sa = bn_sign(a);
  if (sa != bn_sign(b)) return sa;
  return mp_compare_mag(a, b) * sa;
}

Ref mp_add(Ref a, Ref b, int add) {
  CHECK_TWO(a, b);
  return mp_add_digits(MpView{bn_digits(a), bn_length(a), bn_sign(a)},
                       MpView{bn_digits(b), bn_length(b), bn_sign(b)}, add);
}

Ref mp_add_digits(MpView a, MpView b, int add) {
  // A sum one digit longer than the longer operand, as the digit-by-digit
  // method makes it, whichever way the signs go.
  const int l = (a.length > b.length ? a.length : b.length) + 1;
  Ref r = alloc_raw(l);
  uint16_t* rd = bn_digits(r);
  if ((add && a.sign == b.sign) || (!add && a.sign != b.sign)) {
    mpk::add(a.digits, a.length, b.digits, b.length, rd, l);
    set_sign(r, a.sign);
  } else if (compare_digits(a, b) < 0) {
    mpk::sub(b.digits, b.length, a.digits, a.length, rd, l);
    set_sign(r, add ? b.sign : -a.sign);
  } else {
    mpk::sub(a.digits, a.length, b.digits, b.length, rd, l);
    set_sign(r, a.sign);
  }
  return mp_normalize(r);
}

Ref mp_mul_digits(MpView a, MpView b) {
  const int l = a.length + b.length + 1;
  Ref r = alloc_raw(l);
  mpk::mul(a.digits, a.length, b.digits, b.length, bn_digits(r), l);
  set_sign(r, a.sign * b.sign);
  return mp_normalize(r);
}

Ref mp_from_i64(int64_t v) {
  if (v >= -MP_Max_Small && v <= MP_Max_Small) return mp_make_integer(static_cast<int32_t>(v));
  uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  int n = 0;
  for (uint64_t t = m; t != 0; t >>= 14) n++;
  Ref r = alloc_raw(n);
  set_sign(r, v < 0 ? -1 : 1);
  uint16_t* d = bn_digits(r);
  for (int i = 0; i < n; i++, m >>= 14) d[i] = static_cast<uint16_t>(m & 16383);
  return r;
}

void mp_refuse_beyond_block(int digits) {
  if (digits > Decimal_Limit_Digits) mp_alloc(digits);
}

void mp_copy_into(Ref dst, Ref src) {
  TALVO_CHECK(
      kind_of(dst) == K_BigNum && kind_of(src) == K_BigNum && bn_length(dst) >= bn_length(src),
      "((a)->header.kind)  == 4  && ((b)->header.kind)  == 4  && "
      "((a)->Variant.bnVariant.length)  >= ((b)->Variant.bnVariant.length)",
      "MP", Line_Copy_Into);
  const int l = bn_length(src);
  set_sign(dst, bn_sign(src));
  set_length(dst, l);
  memmove(bn_digits(dst), bn_digits(src), 2 * static_cast<size_t>(l));
}

Ref mp_mul_mag(Ref a, Ref b) {
  CHECK_TWO(a, b);
  const int la = bn_length(a), lb = bn_length(b);
  Ref r = alloc_raw(la + lb + 1);
  mpk::mul(bn_digits(a), la, bn_digits(b), lb, bn_digits(r), la + lb + 1);
  return r;
}

Ref mp_mul(Ref a, Ref b) {
  CHECK_TWO(a, b);
  return mp_mul_digits(MpView{bn_digits(a), bn_length(a), bn_sign(a)},
                       MpView{bn_digits(b), bn_length(b), bn_sign(b)});
}

Ref mp_sub_shifted(Ref result, Ref b, int q, int shift) {
  CHECK_TWO(result, b);
  sub_shifted_in_place(result, b, q, shift);
  return mp_normalize(result);
}

int mp_compare_shifted(Ref a, Ref b, int shift) {
  CHECK_TWO(a, b);
  const int la = bn_length(a), lb = bn_length(b);
  if (la != shift + lb) return la - (shift + lb);
  const uint16_t* ad = bn_digits(a);
  const uint16_t* bd = bn_digits(b);
  for (int i = la - 1; i >= 0; i--) {
    const int bi = i >= shift ? bd[i - shift] : 0;
    if (ad[i] != bi) return ad[i] < bi ? -1 : 1;
  }
  return 0;
}

// Division of magnitudes: the remainder vector has a's length, the
// quotient len a - len b + 1 digits (one when a is shorter); both come out
// untrimmed.
void mp_divmod_mag(Ref a, Ref b, Ref* quotient, Ref* remainder) {
  CHECK_TWO(a, b);
  const int la = bn_length(a);
  const int m = bn_length(b);
  *remainder = alloc_raw(la);
  set_sign(*remainder, 1);
  const int k = la - m;
  const int lq = k < 0 ? 1 : k + 1;
  *quotient = alloc_raw(lq);
  set_sign(*quotient, 1);
  mpk::divmod(bn_digits(a), la, bn_digits(b), m, bn_digits(*quotient), lq, bn_digits(*remainder),
              la < 1 ? 1 : la);
}

void mp_divmod(Ref a, Ref b, Ref* quotient, Ref* remainder) {
  CHECK_TWO(a, b);
  mp_divmod_mag(a, b, quotient, remainder);
  Ref* r = quotient;  // the names the check reports
  Ref* q = remainder;
  trim(*r);
  trim(*q);
  TALVO_CHECK(bn_sign(*r) == 1 && bn_sign(*q) == 1,
              "((*r)->Variant.bnVariant.sign)  == 1 && ((*q)->Variant.bnVariant.sign)  == 1", "MP",
              Line_Divmod_Sign);
  if (bn_sign(a) < 0) {
    set_sign(*quotient, -1);
    if (bn_length(*remainder) > 0) {
      // quotient - 1 on a negative quotient: one more in magnitude.
      *quotient = mp_add_mag(*quotient, BigOne, 1);
      set_sign(*quotient, -1);
      *remainder = mp_add_mag(b, *remainder, 0);
      trim(*remainder);
    }
  }
  if (bn_sign(b) < 0) set_sign(*quotient, -bn_sign(*quotient));
  *quotient = mp_normalize(*quotient);
  *remainder = mp_normalize(*remainder);
}

double mp_to_double(Ref n) {
  const uint8_t k = kind_of(n);
  if (k == K_Integer) return int_value(n);
  if (k == K_Float) return float_value(n);
  TALVO_CHECK(k == K_BigNum, "0", "MP", Line_Other_Kind);
  const uint16_t* d = bn_digits(n);
  double s = 0.0;
  for (int i = bn_length(n) - 1; i >= 0; i--) s = d[i] + s * 16384.0;
  return bn_sign(n) < 0 ? -s : s;
}

Ref mp_to_real(Ref n) {
  if (kind_of(n) == K_Float) return n;
  return mcFloat(mp_to_double(n));
}

Ref mp_from_real(double x) {
  // Refused here too, so that no caller can make the digit count loop run
  // forever: the reported fault is the real one.
  check_real_result(x);
  double y = std::fabs(x);
  int n = 0;
  while (y >= 1.0) {
    y /= 16384.0;
    n++;
  }
  Ref r = mp_alloc(n + 1);
  set_sign(r, 1);
  if (x < 0.0) {
    set_sign(r, -1);
    x = -x;
  }
  uint16_t* d = bn_digits(r);
  for (int p = 0; x >= 1.0; p++) {
    const double q = std::floor(x / 16384.0);
    d[p] = static_cast<uint16_t>(std::trunc(x - q * 16384.0));
    x = q;
  }
  return mp_normalize(r);
}

// Decimal input: s = s * 10 + digit for each character.  Each step's scratch
// vector is trimmed in place, so the vectors grow with the value rather than
// with the number of characters.
Ref mp_from_decimal(const char* digits) {
  while (*digits == '0') digits++;
  const size_t n = strlen(digits);
  // 10^22000 needs more than 5000 digits: refused without converting.
  if (n > 22000) mp_alloc(Decimal_Limit_Digits + 1);
  const std::vector<mpk::Digit> v = mpk::from_decimal(digits, n);
  const int len = static_cast<int>(v.size());
  // Reading one character at a time multiplies the value of all but the
  // last character by ten in a vector two digits longer than that value,
  // the largest vector the reading makes: a text whose vector would not fit
  // a block is refused here in the same way.
  if (len + 1 >= Decimal_Limit_Digits) {
    std::vector<mpk::Digit> tenth(v.size());
    mpk::divmod_small(v.data(), len, 10, tenth.data(), len);
    mp_alloc(mpk::trimmed(tenth.data(), len) + 2);
  }
  if (len <= 1) return mp_make_integer(len == 0 ? 0 : v[0]);
  Ref r = alloc_raw(len);
  memcpy(bn_digits(r), v.data(), 2 * static_cast<size_t>(len));
  set_sign(r, 1);
  return mp_normalize(r);
}

Ref mp_range(Ref start, Ref end, Ref step) {
  StackMark mark;
  Ref* list = push_slot(NilL);
  Ref* st = push_slot(mp_promote(step));
  Ref* cur = push_slot(mp_promote(start));
  Ref* last = push_slot(mp_promote(end));
  if (bn_length(*st) == 0) return NilL;
  const int dir = bn_sign(*st);
  while (mp_compare(*cur, *last) * dir <= 0) {
    *cur = mp_normalize(*cur);
    *list = mcCons(*cur, *list);
    *cur = mp_promote(*cur);
    *cur = mp_add(*cur, *st, 1);
    *cur = mp_promote(*cur);
  }
  return mcReverse(*list);
}

void mp_print(Ref n, FILE* out, int plain, int width, int line_width) {
  const std::string text = decimal_text(n);
  if (plain) {
    Hooks.print_text(text.c_str(), out);
    return;
  }
  const int len = static_cast<int>(text.size());
  for (int i = len; i < width; i++) emitf_to(out, "%s", " ");
  int count = 0;
  char one[2] = {0, 0};
  for (char c : text) {
    one[0] = c;
    emitf_to(out, "%s", one);
    count++;
    if (count + 1 == line_width) {
      emitf_to(out, "%s", "\\\n");
      count = 0;
    }
  }
}

int mp_to_text(Ref n, char* buf, int cap) {
  const std::string text = decimal_text(n);
  const int len = static_cast<int>(text.size());
  if (len + 1 > cap) return -1;
  memcpy(buf, text.c_str(), static_cast<size_t>(len) + 1);
  return len;
}
