// Constructors of the scalar value kinds and the default tuple origin.
// Every maker allocates through mcAlloc, which initialises the reference
// fields before the maker fills the rest.
#include <cstring>

#include "values/values.h"

int32_t default_origin = 1;

Ref mcFloat(double v) {
  Ref r = mcAlloc(K_Float);
  P(r)->Variant.flt.value = v;
  return r;
}

void init_char_strings() {
  for (unsigned c = 1; c <= 255; c++) {
    Obj* o = P(char_string(static_cast<unsigned char>(c)));
    o->header.kind = K_String;
    reset_header_flags(o->header);
    o->header.held = 1;  // never changed in place
    o->header.shared = 1;
    o->header.size = Char_String_Size;
    o->Variant.str.watch_id = 0;
    memset(o->Variant.str.text, 0, Char_String_Size - 6);
    o->Variant.str.text[0] = static_cast<char>(c);
  }
}

Ref mcNewString(int n) {
  return mcAlloc(K_String, n);
}

// The text area after the n characters (the NUL and the slack to the end of
// the block) is cleared, so that the length can be read from the end.
Ref mcFinishString(Ref s, int n) {
  char* t = P(s)->Variant.str.text;
  memset(t + n, 0, static_cast<size_t>(P(s)->header.size - 6 - n));
  return s;
}

Ref mcStringN(const char* text, int n) {
  Ref r = mcAlloc(K_String, n);
  char* t = P(r)->Variant.str.text;
  memcpy(t, text, static_cast<size_t>(n));
  return mcFinishString(r, n);
}

Ref mcString(const char* text) { return mcStringN(text, static_cast<int>(strlen(text))); }

Ref mcFile(FILE* f, char mode) {
  Ref r = mcAlloc(K_File);
  FileBody& b = P(r)->Variant.file;
  b.fp = f ? stream_register(f) : 0;
  b.at_eof = 0;
  b.mode = mode;
  b.read_state = 0;
  return r;
}
