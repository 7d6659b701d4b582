// Control flow (module OP_CTRL): the branches, the iterator opcodes that
// drive every loop, quantifier and former, and the function opcodes
// Mk_Closure, Mk_Env and Return.
//
// An Iterator lives on the evaluation stack from its constructor until
// Iter_Next finds it exhausted, Cl_Iter closes it or a Return discards it.
// Its `state` is private to it and is updated in place:
//   mode 4 (progression): the List [current, high, step]; `current` is
//     replaced by a new integer at each step, so delivered values are never
//     changed afterwards;
//   modes 5, 8 (string): the String; `position` is the next character;
//   modes 6, 7, 9 (set, tuple): a walk state;
//   mode 10 (tuple with indices): one List cell whose `item` is the index
//     of the next element (an integer of any size, so that origins and
//     lengths beyond 16 bits count correctly) and whose `next` is the walk;
//   mode 12 (set as multi-valued map): a walk state from which the pairs of
//     every delivered group have been removed.
// Modes 1 to 3 (a List source of a plain constructor) are never delivered.
#include "base/base.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "vm/vm.h"

namespace {

enum IterMode : uint8_t {
  Mode_List = 1,
  Mode_List_Indexed = 2,
  Mode_List_Grouped = 3,
  Mode_Progression = 4,
  Mode_Chars = 5,
  Mode_Set = 6,
  Mode_Tuple = 7,
  Mode_Chars_Indexed = 8,
  Mode_Set_Pairs = 9,
  Mode_Tuple_Indexed = 10,
  Mode_String_Grouped = 11,
  Mode_Set_Grouped = 12,
  Mode_Tuple_Grouped = 13,
};

inline IteratorBody& iter(Ref r) { return P(r)->Variant.iter; }

inline void jump_to_label(Ref label) {
  PC.ep_ptr = P(label)->Variant.label.target;
  PC.ep_offset = 0;
}

// Builds the iterator for `outer pattern source` (the three top entries)
// with the mode that the source's kind selects; it replaces `outer`.
void make_iterator(uint8_t list_mode, uint8_t string_mode, uint8_t set_mode, uint8_t tuple_mode) {
  Ref* outer = Stack_Top - 2;
  Ref* pattern = Stack_Top - 1;
  Ref* source = Stack_Top;
  Ref* ans = push_slot();
  mcHold(*source);  // the iterator holds what it walks
  *ans = mcAlloc(K_Iterator);
  iter(*ans).pattern = *pattern;
  iter(*ans).outer = *outer;
  iter(*ans).position = 0;
  switch (kind_of(*source)) {
    case K_Set: {
      iter(*ans).mode = set_mode;
      Ref s = mcWalkStart(P(*source)->Variant.set.elements);
      iter(*ans).state = s;
      break;
    }
    case K_String:
      iter(*ans).mode = string_mode;
      iter(*ans).state = *source;
      break;
    case K_Tuple: {
      const int32_t origin = P(*source)->Variant.tuple.origin;
      iter(*ans).mode = tuple_mode;
      iter(*ans).position = static_cast<int16_t>(static_cast<int64_t>(origin) - 1);
      Ref* walk = push_slot();
      *walk = mcWalkStart(P(*source)->Variant.tuple.elements);
      if (tuple_mode == Mode_Tuple_Indexed) {
        Ref* index = push_slot();
        *index = mp_make_integer(origin);
        Ref cell = mcAlloc(K_List);
        P(cell)->Variant.list = ListBody{*index, *walk};
        *walk = cell;
      }
      iter(*ans).state = *walk;
      break;
    }
    case K_List:
      iter(*ans).mode = list_mode;
      iter(*ans).state = *source;
      break;
    default: error_with_value("Can't iterate over", *source);
  }
  *outer = *ans;
  Stack_Top = outer;
}

// Builds the progression iterator from `outer pattern` below the top and
// the three values low, high and step (kept in stack slots by the caller).
void make_progression(Ref* outer, Ref* low, Ref* high, Ref* step) {
  Ref* state = push_slot();
  *state = mcCons(*step, NilL);
  *state = mcCons(*high, *state);
  *state = mcCons(*low, *state);
  Ref it = mcAlloc(K_Iterator);
  iter(it).pattern = outer[1];
  iter(it).outer = *outer;
  iter(it).state = *state;
  iter(it).position = 0;
  iter(it).mode = Mode_Progression;
  *outer = it;
  Stack_Top = outer;
}

// Sign of a - b for integers of any representation (no allocation unless
// both are long big integers).
int compare_integers(Ref a, Ref b) {
  int32_t va, vb;
  const bool fa = mp_to_long(a, &va), fb = mp_to_long(b, &vb);
  if (fa && fb) return va < vb ? -1 : va > vb;
  if (!fa && !fb) return mp_compare(a, b);
  // A big integer of three or more digits lies beyond every shorter value.
  return fa ? -bn_sign(b) : bn_sign(a);
}

int integer_sign(Ref n) {
  if (kind_of(n) == K_Integer) return int_value(n) > 0 ? 1 : (int_value(n) < 0 ? -1 : 0);
  return bn_length(n) == 0 ? 0 : bn_sign(n);
}

// a + b for integers of any representation, normalised.
Ref add_integers(Ref a, Ref b) {
  int32_t va, vb;
  if (mp_to_long(a, &va) && mp_to_long(b, &vb)) {
    const int64_t sum = static_cast<int64_t>(va) + vb;
    if (sum >= INT32_MIN && sum <= INT32_MAX) return mp_make_integer(static_cast<int32_t>(sum));
  }
  StackMark mark;
  Ref* x = push_slot(a);
  Ref* y = push_slot(b);
  *x = mp_promote(*x);
  *y = mp_promote(*y);
  return mp_add(*x, *y, 1);
}

inline bool is_pair(Ref v) {
  return kind_of(v) == K_Tuple && mcCount(P(v)->Variant.tuple.elements) == 2;
}
inline Ref pair_first(Ref v) { return mcTupleAt(P(v)->Variant.tuple.elements, 0); }
inline Ref pair_second(Ref v) { return mcTupleAt(P(v)->Variant.tuple.elements, 1); }

// Next value of a progression into *out; false when it has passed its bound
// or its step is zero.
bool next_in_progression(Ref it, Ref* out) {
  const Ref cell = iter(it).state;
  const Ref cur = list_item(cell);
  const Ref high = list_item(list_next(cell));
  const Ref step = list_item(list_next(list_next(cell)));
  if (kind_of(cur) == K_Integer && kind_of(high) == K_Integer && kind_of(step) == K_Integer) {
    const int32_t c = int_value(cur), h = int_value(high), s = int_value(step);
    if (s == 0 || (s > 0 ? c > h : c < h)) return false;
    *out = cur;
    Ref n = mp_make_integer(c + s);
    P(cell)->Variant.list.item = n;
    return true;
  }
  const int sign = integer_sign(step);
  if (sign == 0 || compare_integers(cur, high) * sign > 0) return false;
  *out = mp_normalize(cur);
  Ref n = add_integers(list_item(cell), step);
  P(cell)->Variant.list.item = n;
  return true;
}

// Next group [x, {y...}] of a set taken as a multi-valued map into *out.
// All pairs with first component x share one hash code, and an ordered walk
// visits elements in hash order, so the group's other pairs follow the
// first one directly (among elements of the same hash).
bool next_group(Ref it, Ref* out) {
  StackMark mark;
  Ref* walk = push_slot(iter(it).state);
  Ref* e = push_slot();
  if (!mcWalkNext(e, walk, 1)) {
    iter(it).state = *walk;
    return false;
  }
  if (!is_pair(*e)) error("Bad mmap in iterator");
  const int16_t hash = mcHash(*e, 1);
  Ref* x = push_slot(pair_first(*e));
  Ref* images = push_slot();
  *images = mcCons(pair_second(*e), NilL);
  Ref* kept = push_slot(NilL);  // other elements of that hash, newest first
  Ref* before = push_slot();
  Ref* f = push_slot();
  for (;;) {
    *before = *walk;
    if (!mcWalkNext(f, walk, 1)) break;
    if (mcHash(*f, 1) != hash) {
      *walk = *before;
      break;
    }
    if (is_pair(*f) && mcEqual(pair_first(*f), *x)) {
      *images = mcCons(pair_second(*f), *images);
    } else {
      *kept = mcCons(*f, *kept);
    }
  }
  // What remains: the kept elements, in their order, then the rest.
  for (; *kept != NilL; *kept = list_next(*kept)) *walk = mcCons(list_item(*kept), *walk);
  iter(it).state = *walk;
  *images = mcSet(*images);
  *out = mcPair(*x, *images);
  return true;
}

// Delivers the next element of the iterator into *out; false when exhausted.
bool deliver(Ref it, Ref* out) {
  switch (iter(it).mode) {
    case Mode_Progression: return next_in_progression(it, out);
    case Mode_Chars:
    case Mode_Chars_Indexed: {
      const int pos = static_cast<uint16_t>(iter(it).position);
      const char* text = str_text(iter(it).state);
      if (text[pos] == 0) return false;  // the position moves one at a time
      *out = char_string(static_cast<unsigned char>(text[pos]));
      iter(it).position = static_cast<int16_t>(pos + 1);
      if (iter(it).mode == Mode_Chars_Indexed) {
        StackMark mark;
        Ref* index = push_slot();
        *index = mp_make_integer(pos + 1);
        *out = mcPair(*index, *out);
      }
      return true;
    }
    case Mode_Set:
    case Mode_Tuple:
    case Mode_Set_Pairs: {
      StackMark mark;
      Ref* walk = push_slot(iter(it).state);
      const int got = mcWalkNext(out, walk, iter(it).mode == Mode_Tuple);
      iter(it).state = *walk;
      if (!got) return false;
      iter(it).position = static_cast<int16_t>(iter(it).position + 1);
      return true;
    }
    case Mode_Tuple_Indexed: {
      StackMark mark;
      const Ref cell = iter(it).state;
      Ref* walk = push_slot(list_next(cell));
      const int got = mcWalkNext(out, walk, 1);
      P(cell)->Variant.list.next = *walk;
      if (!got) return false;
      iter(it).position = static_cast<int16_t>(iter(it).position + 1);
      Ref* pair = push_slot();
      *pair = mcCons(*out, NilL);
      *pair = mcCons(list_item(cell), *pair);
      Ref* one = push_slot();
      *one = mp_make_integer(1);
      Ref n = add_integers(list_item(cell), *one);
      P(cell)->Variant.list.item = n;
      *out = *pair;
      return true;
    }
    case Mode_Set_Grouped: return next_group(it, out);
    case Mode_String_Grouped: error("Can't mmap string");
    case Mode_Tuple_Grouped: error("Can't mmap tuple");
    default: TALVO_CHECK(0, "0", "OP_CTRL", 218); return false;
  }
}

}  // namespace

bool iterator_deliver(Ref it, Ref* out) { return deliver(it, out); }

// ---------------------------------------------------------------------------
// Branches.
void op_Br() {
  TALVO_CHECK(kind_of(*Only_Op()) == K_CodeLabel, "(((*(Only_Op)))->header.kind)  == 19", "OP_CTRL",
              20);
  jump_to_label(*Only_Op());
  Stack_Top--;
}

// bool lab -> ; branches when false ("Boolean expected" otherwise).
void op_Br_False() {
  TALVO_CHECK(kind_of(*Right_Op()) == K_CodeLabel, "(((*(Right_Op)))->header.kind)  == 19",
              "OP_CTRL", 29);
  const Ref c = *Left_Op();
  if (kind_of(c) != K_Boolean) error_with_value("Boolean expected", c);
  if (P(c)->Variant.boolean.value == 0) jump_to_label(*Right_Op());
  Stack_Top -= 2;
}

// bool lab -> ; branches when true ("Boolean expected" otherwise).
void op_Br_True() {
  TALVO_CHECK(kind_of(*Right_Op()) == K_CodeLabel, "(((*(Right_Op)))->header.kind)  == 19",
              "OP_CTRL", 45);
  const Ref c = *Left_Op();
  if (kind_of(c) != K_Boolean) error_with_value("Boolean expected", c);
  if (P(c)->Variant.boolean.value != 0) jump_to_label(*Right_Op());
  Stack_Top -= 2;
}

// ---------------------------------------------------------------------------
// Iterators.
void op_Mk_Iter() { make_iterator(Mode_List, Mode_Chars, Mode_Set, Mode_Tuple); }
void op_Mk_FIter() {
  make_iterator(Mode_List_Indexed, Mode_Chars_Indexed, Mode_Set_Pairs, Mode_Tuple_Indexed);
}
void op_Mk_MIter() {
  make_iterator(Mode_List_Grouped, Mode_String_Grouped, Mode_Set_Grouped, Mode_Tuple_Grouped);
}

// outer pattern low high -> iterator over low..high (step one).
void op_Mk_2Cnt() {
  Ref* outer = Stack_Top - 3;
  Ref* low = Stack_Top - 1;
  Ref* high = Stack_Top;
  Ref* step = push_slot();
  if (kind_of(*low) == K_Integer && kind_of(*high) == K_Integer) {
    *step = mp_make_integer(1);
  } else if (is_integer_kind(*low) && is_integer_kind(*high)) {
    *low = mp_promote(*low);
    *high = mp_promote(*high);
    *step = BigOne;
  } else {
    error("Bad args in low..high");
  }
  make_progression(outer, low, high, step);
}

// outer pattern low next high -> iterator with the step next - low.
void op_Mk_3Cnt() {
  Ref* outer = Stack_Top - 4;
  Ref* low = Stack_Top - 2;
  Ref* next = Stack_Top - 1;
  Ref* high = Stack_Top;
  Ref* step = push_slot();
  if (kind_of(*low) == K_Integer && kind_of(*next) == K_Integer && kind_of(*high) == K_Integer) {
    *step = mp_make_integer(int_value(*next) - int_value(*low));
  } else if (is_integer_kind(*low) && is_integer_kind(*next) && is_integer_kind(*high)) {
    *low = mp_promote(*low);
    *next = mp_promote(*next);
    *high = mp_promote(*high);
    *step = mp_add(*next, *low, 0);
    *step = mp_promote(*step);
  } else {
    error("Bad args in low,next..high");
  }
  make_progression(outer, low, high, step);
}

// iterator lab -> iterator, with the next element assigned to the pattern;
// or, when exhausted, -> outer (pattern bindings dropped) and a branch.
void op_Iter_Next() {
  Ref* it = Stack_Top - 1;
  if (kind_of(*it) != K_Iterator) error("Iter_Next(internal error)");
  push_slot(iter(*it).pattern);
  Ref* element = push_slot();
  if (deliver(*it, element)) {
    op_Assign();
    Stack_Top--;  // the exit label
    return;
  }
  Stack_Top -= 2;
  op_Br();
  mcPopTargets(iter(*it).pattern);
  *it = iter(*it).outer;
}

// iterator -> ; closes it and every outer iterator of its chain.
void op_Cl_Iter() {
  while (*Stack_Top != NilL && kind_of(*Stack_Top) == K_Iterator) {
    mcPopTargets(iter(*Stack_Top).pattern);
    *Stack_Top = iter(*Stack_Top).outer;
  }
  mcPop();
}

// ---------------------------------------------------------------------------
// Functions.
void op_Mk_Closure() {
  TALVO_CHECK(kind_of(*Left_Op()) == K_CodeLabel, "(((*(Left_Op)))->header.kind)  == 19",
              "OP_CTRL", 357);
  Ref* label = Left_Op();
  Ref* ans = push_slot();
  *ans = mcAlloc(K_Function);
  FunctionBody& f = P(*ans)->Variant.clVariant;
  f.watch_id = 0;
  f.mods = NilL;
  f.cl_code = P(*label)->Variant.label.target;
  TALVO_CHECK(kind_of(f.cl_code) == K_CodeJoin,
              "(((((*(ans)))->Variant.clVariant.cl_code))->header.kind)  == 12", "OP_CTRL", 360);
  f.env = Environment;
  f.source = label[1];
  *label = *ans;
  Stack_Top = label;
}

// args -> ; binds required and optional parameters and the locals in
// front of the function's environment.
void op_Mk_Env() {
  Ref* args = Only_Op();
  int id;
  while ((id = read_operand_word()) != 0) {
    if (*args == NilL) error("Too few arguments");
    bind_entry("Parameter", id, list_item(*args), true);
    *args = list_next(*args);
  }
  // Optional parameters: the empty list's item is OM and its next itself.
  while ((id = read_operand_word()) != 0) {
    bind_entry("Opt", id, list_item(*args), true);
    *args = list_next(*args);
  }
  if (*args != NilL) error("Too many arguments");
  while ((id = read_operand_word()) != 0) bind_entry("Local", id, OM, false);
  mcPop();
}

// frame ... result -> result; back to the caller's block, environment
// and statement text, discarding the iterators left open above the frame.
void op_Return() {
  Call_Depth--;
  const Ref result = mcPop();
  while (!mcIsEmpty() && kind_of(*Stack_Top) == K_Iterator) Stack_Top--;
  if (mcIsEmpty() || kind_of(*Stack_Top) != K_Function) error("Return at top level");
  const Ref frame = *Stack_Top;
  *Stack_Top = result;
  const FunctionBody& f = P(frame)->Variant.clVariant;
  PC.ep_ptr = f.cl_code;
  PC.ep_offset = 0;
  Environment = f.env;
  Current_Text = f.source;
  if (f.watch_id != 0) {
    StackMark mark;
    push_slot(frame);
    print_text("! ", stdout);
    print_text(id_text(f.watch_id), stdout);
    print_text(" returns: ", stdout);
    mcPrint(result, stdout, Verbose_On);
    print_end(stdout);
  }
}
