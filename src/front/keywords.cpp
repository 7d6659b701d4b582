// Keyword table (module KEYWORDS): a fixed open-addressed hash table of 103
// slots built once at start-up, mapping each reserved word to its token.
//
// Invariants: every keyword occupies exactly one slot, reached from its
// hash slot by linear probing without crossing an empty slot; the table
// never changes after init_keywords.  Keywords are case-sensitive.
#include <cstring>

#include "base/base.h"
#include "front/front.h"

namespace {
constexpr int Table_Size = 103;
#define CNULL nullptr

struct Slot {
  const char* key;
  int code;
};
Slot Table[Table_Size];

struct Keyword {
  const char* text;
  int code;
};
// In the order of insertion, which fixes the probe chains.
const Keyword Keywords[] = {
#define KEYWORD(text, code) {text, code},
#include "front/keywords.def"
#undef KEYWORD
};

// Hash of the first five characters, taken as signed 8-bit values and
// combined in 16-bit arithmetic, reduced to a slot number.
int hash_slot(const char* text) {
  int16_t h = 0;
  for (int i = 0; i < 5 && text[i]; i++)
    h = static_cast<int16_t>(2 * h + static_cast<signed char>(text[i]));
  int slot = h % Table_Size;
  return slot < 0 ? slot + Table_Size : slot;
}

// The slot holding `text`, or the empty slot where its probe chain stops.
int probe(const char* text) {
  int h = hash_slot(text);
  while (Table[h].key != CNULL && strcmp(Table[h].key, text) != 0) h = (h + 1) % Table_Size;
  return h;
}
}  // namespace

void init_keywords() {
  for (Slot& s : Table) s = Slot{CNULL, 0};
  for (const Keyword& k : Keywords) {
    const int h = probe(k.text);
    TALVO_CHECK(Table[h].key == CNULL, "Table[h].key == CNULL", "KEYWORDS", 56);
    Table[h] = Slot{k.text, k.code};
  }
}

int keyword_code(const char* text) {
  const int h = probe(text);
  return Table[h].key == CNULL ? 0 : Table[h].code;
}
