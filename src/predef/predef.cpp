// The predefined-function table, its installation as global bindings and
// the calling convention with its argument-count check.
//
// The table is expanded from predef.def; a Predef object refers to its row
// by index (`entry`, and `name` holds the same index, the name text being
// the row's, never copied).  Installation keeps every new object in an
// evaluation-stack slot until it is reachable from Environment.
#include "predef/predef.h"

#include "predef/routines.h"
#include "print/ids.h"
#include "vm/vm.h"

namespace {

struct PredefEntry {
  const char* name;
  int16_t arity;
  Ref (*none)();
  Ref (*one)(Ref);  // arity 1, and arity -1 (given the List)
  Ref (*two)(Ref, Ref);
};

constexpr PredefEntry row(const char* name, int arity, Ref (*f)(Ref)) {
  return {name, static_cast<int16_t>(arity), nullptr, f, nullptr};
}
constexpr PredefEntry row(const char* name, int arity, Ref (*f)(Ref, Ref)) {
  return {name, static_cast<int16_t>(arity), nullptr, nullptr, f};
}
constexpr PredefEntry row(const char* name, int arity, Ref (*f)()) {
  return {name, static_cast<int16_t>(arity), f, nullptr, nullptr};
}

const PredefEntry Predef_Table[] = {
#define PREDEF(num, name, arity, routine, description) row(#name, arity, routine),
#include "predef/predef.def"
#undef PREDEF
};
constexpr uint32_t Predef_Count = sizeof Predef_Table / sizeof Predef_Table[0];

// Row numbers must match the table's positions.
constexpr int row_numbers_in_order() {
  int expected = 0;
#define PREDEF(num, name, arity, routine, description) \
  if (num != expected) return num;                     \
  expected++;
#include "predef/predef.def"
#undef PREDEF
  return -1;
}
static_assert(row_numbers_in_order() == -1, "predef.def rows out of order");
static_assert(sizeof Predef_Table / sizeof Predef_Table[0] == 60);

int list_length(Ref list) {
  int n = 0;
  for (; list != NilL; list = list_next(list)) n++;
  return n;
}

}  // namespace

void install_predefs() {
  StackMark mark;
  Environment = NilL;
  for (uint32_t i = 0; i < Predef_Count; i++) {
    Ref* binding = push_slot(mcAlloc(K_Binding));
    P(*binding)->Variant.binding.id = static_cast<int16_t>(id_of(Predef_Table[i].name));
    Ref fn = mcAlloc(K_Predef);
    P(fn)->Variant.predef.watch_id = 0;
    P(fn)->Variant.predef.entry = i;
    P(fn)->Variant.predef.arity = Predef_Table[i].arity;
    P(fn)->Variant.predef.name = i;
    P(*binding)->Variant.binding.value = fn;
    Environment = mcCons(*binding, Environment);
    Stack_Top = mark.saved;
  }
}

const char* predef_name(Ref fn) {
  uint32_t i = P(fn)->Variant.predef.name;
  return i < Predef_Count ? Predef_Table[i].name : "?";
}

// Without the argument list, for the routines of a fixed number of
// arguments called with that many (any other call takes the list's way,
// with its report).
Ref call_predef_direct(Ref fn, const Ref* args, int n) {
  const PredefEntry& e = Predef_Table[P(fn)->Variant.predef.entry];
  if (P(fn)->Variant.predef.arity != n) return NoRef;
  switch (n) {
    case 0:
      return e.none();
    case 1:
      return e.one(args[0]);
    case 2:
      return e.two(args[0], args[1]);
    default:
      return NoRef;
  }
}

Ref call_predef(Ref fn, Ref args) {
  uint32_t i = P(fn)->Variant.predef.entry;
  const PredefEntry& e = Predef_Table[i];
  int arity = P(fn)->Variant.predef.arity;
  if (arity >= 0 && list_length(args) != arity) {
    report_line("ERROR", e.name);
    error("Wrong number of args");
  }
  switch (arity) {
    case 0:
      return e.none();
    case 1:
      return e.one(list_item(args));
    case 2:
      return e.two(list_item(args), list_item(list_next(args)));
    default:
      return e.one(args);
  }
}
