// The value printer (module MC_IO): the printed form of every kind, the line
// buffer that breaks long output at blanks chosen by bracket nesting, and the
// formatted printer behind `printf` and `write`.
//
// Invariants: Out_Line holds at most Out_Line_Size characters (out_col never
// exceeds it; the check fires before a character would be stored past it).
// Out_Depth is the bracket depth of the text of the current value already
// written on earlier lines; every continuation line starts with that many
// blanks.  Both survive an error jump and are cleared only by print_end.
// Scalars are formatted into small local buffers (a heap buffer only for a
// real with an extreme precision); the whole printed text is never held.
// Every walk keeps its element and state in evaluation-stack slots, because
// unordered walks allocate.
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/base.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "values/values.h"

int Max_Line = 75;
int Precision = 3;

namespace {

constexpr int Out_Line_Size = 210;  // 200 (the widest max_line) + 10 of overhang
char Out_Line[Out_Line_Size + 2];
int16_t out_col = 0;
int16_t Out_Depth = 0;

// Writes n characters to the destination: the console channel for stdout.
void write_chars(const char* s, int n, FILE* f) {
  if (f == stdout) {
    for (int i = 0; i < n; i++) emit_char(static_cast<unsigned char>(s[i]));
  } else {
    fwrite(s, 1, static_cast<size_t>(n), f);
  }
}

// Stores one character at the end of Out_Line; the bound check comes first so
// the buffer is never overrun.
inline void store(char c) {
  TALVO_CHECK(out_col + 1 <= Out_Line_Size, "out_col <= 200  + 10", "MC_IO", 148);
  Out_Line[out_col++] = c;
}

void store_text(const char* s) {
  for (; *s; s++) store(*s);
}

// Finds the blank to break at: the last blank outside quotes at the lowest
// bracket level, scanning from the indentation; a blank below the
// indentation level is taken and ends the scan.  Returns -1 when none,
// with *in_string telling whether the scan ended inside a string.
int choose_break(int from, bool* in_string) {
  int level = Out_Depth;
  int lowest = INT_MAX;
  int brk = -1;
  bool quoted = false;
  for (int i = from; i < out_col; i++) {
    char c = Out_Line[i];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '[' || c == '{') {
      level++;
    } else if (c == ']' || c == '}') {
      level--;
    } else if (c == ' ') {
      if (level <= lowest) {
        lowest = level;
        brk = i;
      }
      if (level < Out_Depth) break;
    }
  }
  *in_string = quoted;
  return brk;
}

// Writes out full lines while Out_Line has reached max_line.
void break_lines(FILE* f) {
  while (out_col >= Max_Line) {
    if (Out_Depth > 0.75 * Max_Line) {
      print_end(f);
      error("Nesting too deep for pretty printer.");
    }
    // The indentation never goes below column 0, whatever unbalanced text
    // a caller printed.
    int from = Out_Depth > 0 ? Out_Depth : 0;
    int brk;
    for (;;) {
      bool in_string = false;
      brk = choose_break(from, &in_string);
      if (brk >= 0) break;
      // No blank: continue the token, or close the string and continue it
      // as a concatenation, then scan again (the added blank is found).
      store_text(in_string ? "\" +\"" : "\\ ");
    }
    end_echo_line();
    write_chars(Out_Line, brk, f);
    bool quoted = false;
    for (int i = 0; i < brk; i++) {
      char c = Out_Line[i];
      if (quoted) {
        if (c == '"') quoted = false;
      } else if (c == '"') {
        quoted = true;
      } else if (c == '[' || c == '{') {
        Out_Depth++;
      } else if (c == ']' || c == '}') {
        Out_Depth--;
      }
    }
    write_chars("\n", 1, f);
    int indent = Out_Depth > 0 ? Out_Depth : 0;  // at most brk: see the scan above
    int rest = out_col - brk - 1;
    memmove(Out_Line + indent, Out_Line + brk + 1, static_cast<size_t>(rest));
    memset(Out_Line, ' ', static_cast<size_t>(indent));
    out_col = static_cast<int16_t>(indent + rest);
  }
}

// Appends one character, breaking the line first when it is full.
inline void put_char(char c, FILE* f) {
  if (out_col >= Max_Line) break_lines(f);
  store(c);
}

// Formats into a small local buffer and prints through the line buffer.
void print_fmt(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void print_fmt(FILE* f, const char* fmt, ...) {
  char buf[64];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  print_text(buf, f);
}

// A real in the precision setting: fixed form in 0.001 <= |x| < 1000000 (or
// 0), exponent form otherwise or when the precision is negative.  A very
// large precision is formatted into a heap buffer of the exact size.
void print_real(double x, FILE* f) {
  int p = Precision;
  bool exponent = p < 0;
  if (exponent) p = -p;
  double a = fabs(x);
  if (!(x == 0 || (a >= 0.001 && a < 1000000))) exponent = true;
  const char* fmt = exponent ? "%.*e" : "%.*f";
  char buf[64];
  int n = snprintf(buf, sizeof buf, fmt, p, x);
  if (n < static_cast<int>(sizeof buf)) {
    print_text(buf, f);
    return;
  }
  char* whole = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
  if (!whole) error("Out of memory for printing");
  snprintf(whole, static_cast<size_t>(n) + 1, fmt, p, x);
  print_text(whole, f);
  free(whole);
}

// The escape of a character that has a letter of its own, or null.
const char* letter_escape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\q";
    case '\\':
      return "\\\\";
    case 8:
      return "\\b";
    case 9:
      return "\\t";
    case 10:
      return "\\n";
    case 12:
      return "\\f";
    case 13:
      return "\\r";
    default:
      return nullptr;
  }
}

// A string in quotes with the escapes that the scanner reads back.  Each
// escape goes to print_text as one piece, so it is never split.
void print_string(const char* s, FILE* f) {
  put_char('"', f);
  for (; *s; s++) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (const char* esc = letter_escape(c)) {
      print_text(esc, f);
    } else if (c >= 32 && c <= 126) {
      put_char(static_cast<char>(c), f);
    } else {
      char octal[8];
      snprintf(octal, sizeof octal, "\\%03o", c);
      print_text(octal, f);
    }
  }
  put_char('"', f);
}

// The text of a file value (shared with the formatted printer).
void file_text(Ref file, char* buf, size_t size) {
  if (stream_of(file) == nullptr) {
    snprintf(buf, size, "!Closed File!");
  } else {
    snprintf(buf, size, "!File(%c:%lx)!", P(file)->Variant.file.mode,
             static_cast<unsigned long>(P(file)->Variant.file.fp));
  }
}

void print_function(Ref fn, FILE* f, int mode) {
  FunctionBody b = P(fn)->Variant.clVariant;
  if (b.mods == NilL) {
    print_fmt(f, "!FUNC(%lx/%lx)!", static_cast<unsigned long>(b.cl_code),
              static_cast<unsigned long>(b.env));
    return;
  }
  if (mode) {
    print_text("{", f);
    print_elements(b.mods, f, 0, mode);
    print_text(" then ", f);
  } else {
    print_text("{Modified:", f);
  }
  // Re-read: printing the pairs may have collected (the function itself is
  // held by the caller, so its fields stay valid).
  b = P(fn)->Variant.clVariant;
  print_fmt(f, "!FUNC(%lx/%lx)!", static_cast<unsigned long>(b.cl_code),
            static_cast<unsigned long>(b.env));
  print_text("}", f);
}

void print_varref(Ref v, FILE* f, int mode) {
  Ref binding = P(v)->Variant.varref.binding;
  print_text(id_text(P(binding)->Variant.binding.id), f);
  for (Ref s = P(v)->Variant.varref.selectors; s != NilL; s = P(s)->Variant.sel.next) {
    SelectorBody b = P(s)->Variant.sel;
    switch (b.how) {
      case 1:
        print_text("(", f);
        mcPrint(b.arg1, f, mode);
        print_text(")", f);
        break;
      case 2:
        print_text("{", f);
        mcPrint(b.arg1, f, mode);
        print_text("}", f);
        break;
      case 3:
        print_text("(", f);
        mcPrint(b.arg1, f, mode);
        print_text("..", f);
        mcPrint(P(s)->Variant.sel.arg2, f, mode);
        print_text(")", f);
        break;
      default:
        TALVO_CHECK(0, "0", "MC_IO", 412);
    }
  }
}

}  // namespace

void print_text(const char* text, FILE* f) {
  for (const char* p = text; *p; p++) {
    if (out_col >= Max_Line) break_lines(f);
    if (*p == '\\') {
      // An escape (or any text from a backslash on) is kept whole on a line.
      store_text(p);
      return;
    }
    store(*p);
  }
}

namespace {

// Writes the pending line and `ending`, clears the line state and flushes
// the destination (the console channel repaints the editor when it runs).
void finish_line(FILE* f, const char* ending) {
  end_echo_line();
  write_chars(Out_Line, out_col, f);
  write_chars(ending, static_cast<int>(strlen(ending)), f);
  out_col = 0;
  Out_Depth = 0;
  if (f == stdout) {
    flush_output();
  } else {
    fflush(f);
  }
}

}  // namespace

void print_end(FILE* f) {
  finish_line(f, ";\n");
}

void print_end_bare(FILE* f) {
  finish_line(f, "\n");
}

void print_elements(Ref structure, FILE* f, int ordered, int mode) {
  StackMark mark;
  Ref* state = push_slot();
  Ref* element = push_slot();
  *state = mcWalkStart(structure);
  bool first = true;
  while (mcWalkNext(element, state, ordered)) {
    if (!first) print_text(", ", f);
    first = false;
    mcPrint(*element, f, mode);
  }
}

void mcPrint(Ref v, FILE* f, int mode) {
  uint8_t kind = kind_of(v);
  switch (kind) {
    case K_Integer:
      print_fmt(f, "%d", int_value(v));
      return;
    case K_BigNum:
      mp_print(v, f, 1, 0, 0);
      return;
    case K_Float:
      print_real(float_value(v), f);
      return;
    case K_String:
      print_string(str_text(v), f);
      return;
    case K_Boolean:
      print_text(P(v)->Variant.boolean.value ? "true" : "false", f);
      return;
    case K_Om:
      print_text("OM", f);
      return;
    case K_Atom:
      print_fmt(f, "!%d!", P(v)->Variant.atom.serial);
      return;
    case K_Set:
      print_text("{", f);
      if (mode) {
        print_elements(P(v)->Variant.set.elements, f, 0, mode);
      } else {
        print_text("!Set!", f);
      }
      print_text("}", f);
      return;
    case K_Tuple: {
      int32_t origin = P(v)->Variant.tuple.origin;
      if (origin != default_origin) print_fmt(f, "%d@", origin);
      print_text("[", f);
      if (mode) {
        print_elements(P(v)->Variant.tuple.elements, f, 1, mode);
      } else {
        print_text("!Tuple!", f);
      }
      print_text("]", f);
      return;
    }
    case K_List:
      if (mode) {
        print_elements(v, f, 1, mode);
      } else {
        print_text("!List!", f);
      }
      return;
    case K_File: {
      char buf[64];
      file_text(v, buf, sizeof buf);
      print_text(buf, f);
      return;
    }
    case K_Function:
      print_function(v, f, mode);
      return;
    case K_Predef:
      print_fmt(f, "!FUNC(%lx)!", static_cast<unsigned long>(v));
      return;
    case K_VarRef:
      print_varref(v, f, mode);
      return;
    case K_Tree:
    case K_HTree:
      if (mode == 0) {
        print_text(kind == K_Tree ? "!Tree!" : "!HTree!", f);
        return;
      }
      if (v == NilT || v == NilHT) {
        print_text("@", f);
        return;
      }
      if (kind == K_HTree) {
        print_fmt(f, "*%d,%d*", P(v)->Variant.htree.max_hash, P(v)->Variant.htree.count);
      }
      print_text("[", f);
      mcPrint(kind == K_Tree ? P(v)->Variant.tree.left : P(v)->Variant.htree.left, f, mode);
      print_text(" ", f);
      mcPrint(kind == K_Tree ? P(v)->Variant.tree.right : P(v)->Variant.htree.right, f, mode);
      print_text("]", f);
      return;
    default:
      emitf("type = %d", kind);
      print_end(f);
      error("Bad arg to mcPrint");
  }
}

int set_max_line(int n) {
  if (n > 200) error("Max line too long");
  if (n < 10) error("Max line too short");
  int previous = Max_Line;
  Max_Line = n;
  return previous;
}

// ---------------------------------------------------------------------------
// Formatted printer.

namespace {

// The printed text of a scalar that is right-aligned with "%*s".
void formatted_scalar(Ref v, int width, FILE* f) {
  char buf[64];
  const char* text = buf;
  switch (kind_of(v)) {
    case K_Atom:
      snprintf(buf, sizeof buf, "!%d!", P(v)->Variant.atom.serial);
      break;
    case K_Boolean:
      text = P(v)->Variant.boolean.value ? "true" : "false";
      break;
    case K_Om:
      text = "OM";
      break;
    case K_String:
      text = str_text(v);
      break;
    case K_File:
      file_text(v, buf, sizeof buf);
      break;
    case K_Predef:
      snprintf(buf, sizeof buf, "!FUNC(%lx)!", static_cast<unsigned long>(v));
      break;
    case K_Function: {
      FunctionBody b = P(v)->Variant.clVariant;
      snprintf(buf, sizeof buf, "!%sFUNC(%lx/%lx)!", b.mods != NilL ? "modified:" : "",
               static_cast<unsigned long>(b.cl_code), static_cast<unsigned long>(b.env));
      break;
    }
    default:
      TALVO_CHECK(0, "0", "MC_IO", 635);
  }
  emitf_to(f, "%*s", width, text);
}

// A set or tuple: each element under a number format, or under the elements
// of a tuple format taken in turn (strings written as they are).
void formatted_elements(Ref value, Ref format, FILE* f) {
  StackMark mark;
  int ordered = kind_of(value) == K_Tuple;
  Ref structure = ordered ? P(value)->Variant.tuple.elements : P(value)->Variant.set.elements;
  uint8_t fk = kind_of(format);
  if (fk == K_Integer || fk == K_Float) {
    Ref* state = push_slot();
    Ref* element = push_slot();
    *state = mcWalkStart(structure);
    while (mcWalkNext(element, state, ordered)) print_formatted(*element, format, f);
    return;
  }
  if (fk != K_Tuple) error_bad_format(value, format);
  Ref* state = push_slot();
  Ref* element = push_slot();
  Ref* fstate = push_slot();
  Ref* piece = push_slot();
  *state = mcWalkStart(structure);
  if (!mcWalkNext(element, state, ordered)) return;
  for (;;) {
    bool printed = false;
    *fstate = mcWalkStart(P(format)->Variant.tuple.elements);
    while (mcWalkNext(piece, fstate, 1)) {
      if (kind_of(*piece) == K_String) {
        emitf_to(f, "%s", str_text(*piece));
        continue;
      }
      print_formatted(*element, *piece, f);
      printed = true;
      if (!mcWalkNext(element, state, ordered)) return;
    }
    // A format that prints no value would loop for ever.
    if (!printed) error_bad_format(value, format);
  }
}

}  // namespace

void print_formatted(Ref value, Ref format, FILE* f) {
  uint8_t kind = kind_of(value);
  if (kind == K_Set || kind == K_Tuple) {
    formatted_elements(value, format, f);
    return;
  }
  int width = 10;
  int precision = 5;  // digits of a real; the line width of a big integer
  bool exponent = false;
  if (kind == K_Float) width = 20;
  if (kind == K_String) width = 0;
  if (kind == K_BigNum) precision = 50;
  switch (kind_of(format)) {
    case K_Integer: {
      int w = int_value(format);
      exponent = w < 0;
      width = exponent ? -w : w;
      break;
    }
    case K_Float: {
      double g = float_value(format);
      double a = fabs(g);
      // Widths are bounded like integer formats, so a huge real cannot ask
      // for a field of unbounded size.
      if (!(a < MP_Max_Small + 1)) error_bad_format(value, format);
      width = static_cast<int>(a);
      precision = static_cast<int>(((a - width) + 0.005) * 100);
      exponent = g < 0;
      break;
    }
    case K_Om:
      break;
    default:
      error_bad_format(value, format);
  }
  switch (kind) {
    case K_Integer:
      emitf_to(f, "%*d", width, int_value(value));
      return;
    case K_Float:
      emitf_to(f, exponent ? "%*.*e" : "%*.*f", width, precision, float_value(value));
      return;
    case K_BigNum:
      mp_print(value, f, 0, width, precision);
      return;
    case K_Atom:
    case K_Boolean:
    case K_Om:
    case K_String:
    case K_File:
    case K_Predef:
    case K_Function:
      formatted_scalar(value, width, f);
      return;
    default:
      TALVO_CHECK(0, "0", "MC_IO", 574);
  }
}
