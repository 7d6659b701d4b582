// Formatted input: one item read under a format and turned into a value.
//
// Free format (OM, or a positive width) skips white space and takes a run of
// non-blank characters; exact format (a negative width, at most 200) takes
// exactly that many characters whatever they are.  The item buffer holds at
// most 200 characters and an item that fills it is an error, so the buffer
// is never overrun.  Characters come from the scanner's current input,
// switched to the given file for the duration of the item.  `Silent` is
// held while the item is read and put back on every path, errors included.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/base.h"
#include "files/files.h"
#include "front/front.h"
#include "numbers/numbers.h"
#include "vm/vm.h"

namespace {

constexpr int Item_Size = 200;

enum class ItemKind { Integer, Real, String };

// Classifies an item's text: an optional sign, then digits (an integer),
// then '.' and digits (a real) with an optional exponent whose last
// character must be a digit; anything else is a string.
ItemKind classify(const char* text) {
  const char* p = text;
  if (*p == '+' || *p == '-') {
    p++;
    if (*p == 0) return ItemKind::Integer;  // a lone sign reads as 0
  }
  if (!isdigit(static_cast<unsigned char>(*p))) return ItemKind::String;
  while (isdigit(static_cast<unsigned char>(*p))) p++;
  if (*p != '.') return *p == 0 ? ItemKind::Integer : ItemKind::String;
  p++;
  while (isdigit(static_cast<unsigned char>(*p))) p++;
  if (*p == 'E' || *p == 'F' || *p == 'e' || *p == 'f') {
    p++;
    if (*p == '+' || *p == '-') p++;
    while (isdigit(static_cast<unsigned char>(*p))) p++;
    if (!isdigit(static_cast<unsigned char>(p[-1]))) return ItemKind::String;
  }
  return *p == 0 ? ItemKind::Real : ItemKind::String;
}

// The value of an item's text (exact-format items are always strings).
Ref convert(const char* text, bool exact) {
  ItemKind kind = exact ? ItemKind::String : classify(text);
  switch (kind) {
    case ItemKind::Integer: {
      bool negative = text[0] == '-';
      const char* digits = text[0] == '+' || text[0] == '-' ? text + 1 : text;
      Ref v = mp_from_decimal(digits);
      if (!negative) return v;
      if (kind_of(v) == K_BigNum) {
        P(v)->Variant.bnVariant.sign = -1;
        return v;
      }
      return mp_make_integer(-int_value(v));
    }
    case ItemKind::Real: {
      // The exponent letters F and f mean e; the library reads only e.
      char copy[Item_Size + 1];
      snprintf(copy, sizeof copy, "%s", text);
      for (char* c = copy; *c; c++)
        if (*c == 'F' || *c == 'f') *c = 'e';
      double v = strtod(copy, nullptr);
      check_real_result(v);  // an exponent beyond the range of reals
      return mcFloat(v);
    }
    case ItemKind::String:
    default:
      return mcString(text);
  }
}

// Reads one item's characters into buf (Item_Size + 1 bytes); returns the
// number taken.
int read_chars(char* buf, int width, bool exact) {
  int n = 0;
  if (exact) {
    while (n < width && scanner_peek() != -1) {
      buf[n++] = static_cast<char>(scanner_peek());
      scanner_consume();
    }
  } else {
    int c;
    while ((c = scanner_peek()) != -1 && isspace(c)) scanner_consume();
    while (n < Item_Size && n < width && (c = scanner_peek()) != -1 && !isspace(c)) {
      buf[n++] = static_cast<char>(c);
      scanner_consume();
    }
  }
  buf[n] = 0;
  return n;
}

}  // namespace

int readf_item(Ref target, Ref format, FILE* file, int read_state) {
  StackMark mark;
  Ref* value = push_slot();
  Ref* held_target = push_slot(target);
  bool saved_silent = Silent;
  Silent = true;
  try {
    if (file) push_input(file, read_state);
    int width = 1000;
    bool exact = false;
    if (format != OM) {
      if (kind_of(format) != K_Integer) error("Bad format in readf");
      width = int_value(format);
      if (width < 0) {
        exact = true;
        width = -width;
        if (width > Item_Size) error("Exact format too big in readf");
      }
    }
    char buf[Item_Size + 1];
    int n = read_chars(buf, width, exact);
    End_Of_Input_Flag = n == 0;
    if (n == Item_Size) error("input item too long");
    *value = convert(buf, exact);
    int state = file ? pop_input() : read_state;
    assign_value(*held_target, *value);
    Silent = saved_silent;
    return state;
  } catch (const Recovery&) {
    // The input level (if any) is abandoned by the top-level loop.
    Silent = saved_silent;
    throw;
  }
}
