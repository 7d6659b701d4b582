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

Ref mcStringN(const char* text, int n) {
  Ref r = mcAlloc(K_String, n);
  char* t = P(r)->Variant.str.text;
  memcpy(t, text, static_cast<size_t>(n));
  t[n] = 0;
  return r;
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
