// Variables and lists (module OP_AUX): environments, the variable opcodes
// PRef, Load, Assign, Env_Extend and Env_Pop, the assignment driver
// assign_value, the progressions Cnt2 and Cnt3, and the small list and
// constant opcodes (Cons, Rev, PNil, PTrue, PFalse, POM, PAtom).
//
// An environment is a List of Bindings, newest first; every environment
// ends in the shared global tail that starts at Base_Env, which holds each
// identifier number at most once (a global is created only after a search
// of the whole list failed).  Lookups walk the local cells from the head;
// once the walk reaches Base_Env the global binding is found through a
// table indexed by identifier number, which gives exactly what the walk
// would have found.  The table is rebuilt whenever Base_Env changes.
#include <cstring>

#include "base/base.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "vm/vm.h"

Ref Base_Env = NilL;
bool Watch_Tags_Possible = false;

namespace {

// Global bindings of the tail that starts at Table_Base, by identifier
// number (as unsigned 16 bits); NoRef where the number has no global.
Ref Global_Table[65536];
Ref Table_Base = NoRef;  // the Base_Env the table describes; NoRef: none
Ref Global_Last = NilL;  // last cell of that tail

// Makes the table describe the tail starting at Base_Env.
void rebuild_global_table() {
  memset(Global_Table, 0, sizeof Global_Table);
  Ref cell = Base_Env;
  for (;;) {
    Ref b = list_item(cell);
    uint16_t key = static_cast<uint16_t>(P(b)->Variant.binding.id);
    if (Global_Table[key] == NoRef) Global_Table[key] = b;
    if (list_next(cell) == NilL) break;
    cell = list_next(cell);
  }
  Global_Last = cell;
  Table_Base = Base_Env;
}

inline bool table_usable() {
  if (Base_Env == NilL) return false;
  if (Table_Base != Base_Env || kind_of(Global_Last) != K_List || list_next(Global_Last) != NilL)
    rebuild_global_table();
  return true;
}

// A new Binding (id, OM) in a new cell after `last`, which ends the list;
// when `last` is NilL the list is empty and the cell starts Environment.
Ref append_global(Ref last, int id) {
  StackMark mark;
  Ref* b = push_slot();
  *b = mcAlloc(K_Binding);
  P(*b)->Variant.binding.id = static_cast<int16_t>(id);
  Ref cell = mcAlloc(K_List);
  P(cell)->Variant.list = ListBody{*b, NilL};
  if (last == NilL) {
    Environment = cell;
  } else {
    P(last)->Variant.list.next = cell;
  }
  if (Table_Base != NoRef && Table_Base == Base_Env && last == Global_Last) {
    // A walk finds the first binding of a number; keep that one if an
    // environment cut below Base_Env ever made a second.
    Ref& entry = Global_Table[static_cast<uint16_t>(id)];
    if (entry == NoRef) entry = *b;
    Global_Last = cell;
  }
  if (__builtin_expect(Trace_On, 0)) {
    emitf("%s -- ", "New Global");
    print_id(id);
    emit_char('\n');
  }
  return *b;
}

// A new cell holding Binding (id, value) in front of Environment.
void extend_environment(int id, Ref value) {
  StackMark mark;
  Ref* b = push_slot(value);
  mcHold(value);  // the new variable is a holder
  Ref binding = mcAlloc(K_Binding);
  P(binding)->Variant.binding = BindingBody{static_cast<int16_t>(id), *b};
  *b = binding;
  Ref cell = mcAlloc(K_List);
  P(cell)->Variant.list = ListBody{*b, Environment};
  Environment = cell;
}

inline void trace_id(const char* what, int id) {
  emitf("%s -- ", what);
  print_id(id);
  emit_char('\n');
}

inline bool carries_watch_id(uint8_t k) {
  return k == K_Set || k == K_String || k == K_Tuple || k == K_Function || k == K_Predef;
}

}  // namespace

Ref find_binding(int id) { return find_binding_in(Environment, id); }

Ref find_binding_in(Ref env, int id) {
  // Only before the predefined names are installed can the list be empty.
  if (__builtin_expect(env == NilL, 0)) return append_global(NilL, id);
  Ref cell = env;
  const bool fast = table_usable();
  for (;;) {
    if (cell == Base_Env && fast) {
      Ref b = Global_Table[static_cast<uint16_t>(id)];
      if (__builtin_expect(b != NoRef && (kind_of(b) != K_Binding ||
                                          P(b)->Variant.binding.id != id), 0)) {
        // Left from an earlier heap: describe the present one.
        rebuild_global_table();
        b = Global_Table[static_cast<uint16_t>(id)];
      }
      return b != NoRef ? b : append_global(Global_Last, id);
    }
    Ref b = list_item(cell);
    if (P(b)->Variant.binding.id == id) return b;
    if (list_next(cell) == NilL) return append_global(cell, id);
    cell = list_next(cell);
  }
}

// Called with the tables of an earlier heap (unit tests that restart the
// memory manager): forget everything the global table knew.
void reset_global_table() {
  Table_Base = NoRef;
  Global_Last = NilL;
}

// ---------------------------------------------------------------------------
// Variables.
void op_PRef() {
  Ref* ref = push_slot();
  *ref = mcAlloc(K_VarRef);
  const int id = read_operand_word();
  if (__builtin_expect(Trace_On, 0)) trace_id("Push", id);
  Ref b = find_binding(id);
  P(*ref)->Variant.varref.binding = b;
}

// ref -> value of its binding (selectors are not consulted); tags a
// watchable value with the number when that variable is watched.
void op_Load() {
  Ref* r = Only_Op();
  TALVO_CHECK(kind_of(*r) == K_VarRef, "(((*(Only_Op)))->header.kind)  == 21", "OP_AUX", 68);
  const Ref b = P(*r)->Variant.varref.binding;
  const int id = P(b)->Variant.binding.id;
  const Ref v = P(b)->Variant.binding.value;
  if (__builtin_expect(Trace_On, 0)) {
    push_slot(v);  // the result slot, while the value is printed
    trace_id("Loading", id);
    print_text(" = ", stdout);
    mcPrint(v, stdout, Verbose_On);
    print_end(stdout);
    Stack_Top--;
  }
  if (carries_watch_id(kind_of(v))) {
    if (is_char_string(v)) {
      // The one-character strings are shared by every holder: a watched
      // variable gets its own copy to carry the mark.
      if (is_watched(id)) {
        *r = mcStringN(str_text(v), 1);
        mcHold(*r);
        P(b)->Variant.binding.value = *r;
        P(*r)->Variant.str.watch_id = static_cast<int16_t>(id);
      }
      if (!is_watched(id)) *r = v;
      return;
    }
    // The watch mark is the first field of every kind that has one.
    const bool watched = is_watched(id);
    if (watched) Watch_Tags_Possible = true;
    P(v)->Variant.set.watch_id = static_cast<int16_t>(watched ? id : 0);
  }
  *r = v;
}

// target value -> ; through assign_value, after the trace line.
void op_Assign() {
  if (__builtin_expect(Trace_On, 0)) {
    mcPrint(*Left_Op(), stdout, Verbose_On);
    print_text(" := ", stdout);
    mcPrint(*Right_Op(), stdout, Verbose_On);
    print_end(stdout);
  }
  assign_value(*Left_Op(), *Right_Op());
  Stack_Top -= 2;
}

// Stores value through a VarRef (with its selections), destructures it into
// a Tuple of targets, or ignores it for an OM placeholder.
void assign_value(Ref target, Ref value) {
  StackMark mark;
  Ref* t = push_slot(target);
  Ref* v = push_slot(value);
  switch (kind_of(*t)) {
    case K_VarRef: {
      const Ref b = P(*t)->Variant.varref.binding;
      const int id = P(b)->Variant.binding.id;
      if (is_watched(id)) {
        print_text("! ", stdout);
        mcPrint(*t, stdout, Verbose_On);
        print_text(" := ", stdout);
        mcPrint(*v, stdout, Verbose_On);
        print_end(stdout);
      }
      // In place when the variable's value is unshared; the binding is
      // written only after every check of the assignment has passed.
      mcAssignThrough(b, P(*t)->Variant.varref.selectors, *v);
      return;
    }
    case K_Tuple: {
      const uint8_t vk = kind_of(*v);
      Ref* vstate = push_slot();
      if (vk == K_Tuple) {
        *vstate = mcWalkStart(P(*v)->Variant.tuple.elements);
      } else if (vk == K_Om) {
        *vstate = NilL;
      } else if (vk == K_List) {
        *vstate = mcWalkStart(*v);
      } else {
        error_bad_args(":=", *t, *v);
      }
      Ref* tstate = push_slot();
      *tstate = mcWalkStart(P(*t)->Variant.tuple.elements);
      Ref* telem = push_slot();
      Ref* velem = push_slot();
      while (mcWalkNext(telem, tstate, 1)) {
        if (!mcWalkNext(velem, vstate, 1)) *velem = OM;
        assign_value(*telem, *velem);
      }
      return;
    }
    case K_Om: return;
    default: error_bad_args(":=", *t, *v);
  }
}

// No stack change: a fresh binding (OM) of the operand number in front.
void op_Env_Extend() {
  const int id = read_operand_word();
  extend_environment(id, OM);
  if (__builtin_expect(Trace_On, 0)) trace_id("Extend by", id);
}

// No stack change: drops the newest binding.
void op_Env_Pop() { Environment = list_next(Environment); }

// Binds `id` to `value` in front of Environment, as a function entry does
// for parameters and locals (trace and watch lines included).
void bind_entry(const char* what, int id, Ref value, bool watch_line) {
  if (__builtin_expect(Trace_On, 0)) trace_id(what, id);
  StackMark mark;
  Ref* v = push_slot(value);
  extend_environment(id, *v);
  if (watch_line && is_watched(id)) {
    char head[Format_Buffer_Size];
    snprintf(head, sizeof head, "! parameter %s := ", id_text(id));
    print_text(head, stdout);
    mcPrint(*v, stdout, Verbose_On);
    print_end(stdout);
  }
}

// ---------------------------------------------------------------------------
// Progressions.
void op_Cnt2() {
  Ref* low = Left_Op();
  Ref* high = Right_Op();
  const uint8_t lk = kind_of(*low), hk = kind_of(*high);
  Ref* ans = push_slot();
  if (lk == K_Integer && hk == K_Integer) {
    *ans = mcRange(int_value(*low), int_value(*high), 1);
  } else if (is_integer_kind(*low) && is_integer_kind(*high)) {
    Ref* a = push_slot();
    *a = mp_promote(*low);
    Ref* b = push_slot();
    *b = mp_promote(*high);
    *ans = mp_range(*a, *b, BigOne);
  } else {
    error("Bad args in low..high");
  }
  *low = *ans;
  Stack_Top = low;
}

// low next high -> List low, next, ... not passing high; step 0 is empty.
void op_Cnt3() {
  Ref* low = Stack_Top - 2;
  Ref* next = Stack_Top - 1;
  Ref* high = Stack_Top;
  Ref* ans = push_slot();
  if (kind_of(*low) == K_Integer && kind_of(*next) == K_Integer && kind_of(*high) == K_Integer) {
    const int step = int_value(*next) - int_value(*low);
    *ans = mcRange(int_value(*low), int_value(*high), step);
  } else if (is_integer_kind(*low) && is_integer_kind(*next) && is_integer_kind(*high)) {
    Ref* a = push_slot();
    *a = mp_promote(*low);
    Ref* n = push_slot();
    *n = mp_promote(*next);
    Ref* b = push_slot();
    *b = mp_promote(*high);
    Ref* d = push_slot();
    *d = mp_add(*n, *a, 0);
    *d = mp_promote(*d);
    *ans = mp_range(*a, *b, *d);
  } else {
    error("Bad args in low,next..high");
  }
  *low = *ans;
  Stack_Top = low;
}

// ---------------------------------------------------------------------------
// Lists and constants.
void op_Cons() {
  TALVO_CHECK(kind_of(*Right_Op()) == K_List, "(((*(Right_Op)))->header.kind)  == 24", "OP_AUX",
              217);
  Ref* x = Left_Op();
  Ref r = mcCons(*x, *Right_Op());
  *x = r;
  Stack_Top = x;
}

// list -> a reversed copy.
void op_Rev() {
  Ref* l = Only_Op();
  Ref r = mcReverse(*l);
  *l = r;
}

// Constant pushes: NilL, True, False, OM, and a new atom.
void op_PNil() { push(NilL); }
void op_PTrue() { push(True); }
void op_PFalse() { push(False); }
void op_POM() { push(OM); }

void op_PAtom() {
  Ref* slot = push_slot();
  *slot = mcAlloc(K_Atom);
}
