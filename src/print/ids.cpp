// Identifier table: names to small numbers and back, each name's watch
// flag, the allocator of anonymous numbers and the environment listing of
// the `ids` and `oms` directives.
//
// Invariants: named identifiers are numbered 1..Id_Count in order of first
// appearance, Id_Count stays below 200 and the names with their terminators
// fill less than the 2000 bytes of Name_Pool (a name that would break either
// limit ends the program before anything is stored).  Names are never
// removed.  Anonymous numbers are negative and used like a stack.
#include <cstring>

#include "print/print.h"

namespace {
constexpr int Max_Ids = 200;
constexpr int Pool_Size = 2000;

int Id_Count = 0;
const char* Id_Name[Max_Ids];
int16_t Id_Watch[Max_Ids];
char Name_Pool[Pool_Size];
int Name_Pool_Used = 0;
}  // namespace

int Anon_Low = 0;
int Anon_Next = 0;

// The number of `name`, entering it when new; "Too many variables" (Fatal)
// when the table or the name pool would be full.
int id_of(const char* name) {
  for (int i = 1; i <= Id_Count; i++)
    if (strcmp(Id_Name[i], name) == 0) return i;
  const int len = static_cast<int>(strlen(name));
  // Checked before storing so that the pool is never written past its end;
  // the observable limits are those of storing first and checking after.
  if (Name_Pool_Used + len + 1 >= Pool_Size || Id_Count + 1 >= Max_Ids) fatal("Too many variables");
  Id_Count++;
  char* slot = Name_Pool + Name_Pool_Used;
  memcpy(slot, name, static_cast<size_t>(len) + 1);
  Name_Pool_Used += len + 1;
  Id_Name[Id_Count] = slot;
  Id_Watch[Id_Count] = 0;
  return Id_Count;
}

// Sets or clears the watch flag of `name`, entering the name when new.
namespace {
int Watch_Count = 0;  // names whose watch flag is set
}

void watch_id_on(const char* name) {
  const int id = id_of(name);
  if (!Id_Watch[id]) Watch_Count++;
  Id_Watch[id] = 1;
}

void watch_id_off(const char* name) {
  const int id = id_of(name);
  if (Id_Watch[id]) Watch_Count--;
  Id_Watch[id] = 0;
}

int watch_count() { return Watch_Count; }

// The watch flag of a named identifier; 0 for any other number.
int is_watched(int id) {
  if (id < 1 || id > Id_Count) return 0;
  return Id_Watch[id];
}

// The name of `id`, or one of the two fixed texts for other numbers.
const char* id_text(int id) {
  if (id < 0) return "Anonymous";
  if (id == 0 || id > Id_Count) return "Bad-id (internal error)";
  return Id_Name[id];
}

// "Anon(n)" or "Var(n) 'name'" through the output channel.
void print_id(int id) {
  if (id < 0) {
    emitf("Anon(%d)", -id);
  } else {
    emitf("Var(%d) '%s'", id, id_text(id));
  }
}

// Hands out the next anonymous number (a stack: release gives it back).
int new_anon_id() {
  Anon_Next--;
  if (Anon_Next < Anon_Low) Anon_Low = Anon_Next;
  return Anon_Next;
}

void release_anon_id() { Anon_Next++; }

// Lists the named bindings of Environment whose value is defined (flag 1)
// or OM (flag 0), five to a line, newest binding first.
void dump_ids(int flag) {
  int count = 0;
  for (Ref cell = Environment; cell != NilL && kind_of(cell) == K_List; cell = list_next(cell)) {
    Ref b = list_item(cell);
    if (kind_of(b) != K_Binding) continue;
    const int id = P(b)->Variant.binding.id;
    if (id <= 0) continue;
    const bool is_om = P(b)->Variant.binding.value == OM;
    if (is_om == (flag == 0)) {
      count++;
      emitf("%s%c", id_text(id), count % 5 == 0 ? '\n' : '\t');
    }
  }
  emitf("\n!dump complete\n");
}
