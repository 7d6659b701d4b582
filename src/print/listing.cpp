// Function source listings: the `pp` directive with a name and an optional
// file.  A function value keeps the input lines it was written on (a List of
// Strings; other items stand for lines read while `source` was off and are
// skipped); the listing writes them unchanged to PP_File, the standard output
// until a file is named.  An opened file stays the destination of later
// listings until another file is named or `pp` is given alone.  A listing
// that cannot be written to its file is said instead of "appended".
#include <cctype>
#include <string>

#include "print/print.h"

FILE* PP_File = nullptr;

namespace {

std::string PP_Name;  // the file PP_File was opened under

// Cuts the next blank-delimited word out of *p in place; null when none.
char* next_word(char** p) {
  char* s = *p;
  while (*s && isspace(static_cast<unsigned char>(*s))) s++;
  if (!*s) {
    *p = s;
    return nullptr;
  }
  char* word = s;
  while (*s && !isspace(static_cast<unsigned char>(*s))) s++;
  if (*s) *s++ = '\0';
  *p = s;
  return word;
}

// The value bound to `id` in the current environment, or NoRef when there
// is no binding (no global is created).
Ref lookup_value(int id) {
  for (Ref e = Environment; e != NilL; e = list_next(e)) {
    Ref b = list_item(e);
    if (kind_of(b) == K_Binding && P(b)->Variant.binding.id == id) {
      return P(b)->Variant.binding.value;
    }
  }
  return NoRef;
}

}  // namespace

void pp_directive(char* rest) {
  if (PP_File == nullptr) PP_File = stdout;
  char* name = next_word(&rest);
  if (name == nullptr) return;
  char* file = next_word(&rest);
  if (file != nullptr) {
    if (PP_File != stdout) fclose(PP_File);
    PP_File = fopen(file, "a");
    PP_Name = file;
    if (PP_File == nullptr) {
      emitf("!can't append to %s\n", file);
      emitf("!pp to standard output\n");
      PP_File = stdout;
    }
  }
  Ref fn = lookup_value(id_of(name));
  if (fn == NoRef || kind_of(fn) != K_Function) {
    emitf("!'%s' is not a function\n", name);
    return;
  }
  // Whole lines can reach 200 characters: emitf_to never cuts them.
  for (Ref cell = P(fn)->Variant.clVariant.source; kind_of(cell) == K_List && cell != NilL;
       cell = list_next(cell)) {
    Ref line = list_item(cell);
    if (kind_of(line) == K_String) emitf_to(PP_File, "%s", str_text(line));
  }
  if (PP_File != stdout) {
    if (fflush(PP_File) != 0 || ferror(PP_File)) {
      clearerr(PP_File);
      emitf("!can't write to %s\n", PP_Name.c_str());
    } else {
      emitf("!'%s' appended\n", name);
    }
  }
}
