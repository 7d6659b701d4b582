// The comparison, boolean and membership opcode handlers: Eq, Ne, Lt, Le,
// Gt, Ge, And, Or, Not, Impl, In, Notin and Subset.
//
// A handler finds its operands on the evaluation stack (left below the top,
// right on the top; a unary one its operand on the top), reserves a result
// slot, computes, resets the stack top, removes one slot for a two-operand
// operation (checked pop) and stores the result where the left (or only)
// operand was.  Results are always the distinguished True and False.
#include <cstring>

#include "values/values.h"

namespace {

// Finishes a two-operand handler whose result is in *ans.
inline void finish_binary(Ref* ans) {
  const Ref r = *ans;
  Stack_Top = ans - 1;
  mcPop();
  *Stack_Top = r;
}

// Finishes a one-operand handler whose result is in *ans.
inline void finish_unary(Ref* ans) {
  const Ref r = *ans;
  Stack_Top = ans - 1;
  *Stack_Top = r;
}

inline bool is_boolean(Ref r) {
  return kind_of(r) == K_Boolean;
}
inline bool truth(Ref r) {
  return P(r)->Variant.boolean.value != 0;
}

// Both operands Boolean, else bad arguments with `word`.
inline void need_booleans(const char* word, Ref a, Ref b) {
  if (!is_boolean(a) || !is_boolean(b)) error_bad_args(word, a, b);
}

// Membership of a in b: hash lookup in a set, linear search of a tuple,
// substring test in a string.
int member(Ref a, Ref b) {
  switch (kind_of(b)) {
    case K_Set:
      return mcSetHas(a, P(b)->Variant.set.elements);
    case K_Tuple:
      return mcTreeHas(a, P(b)->Variant.tuple.elements);
    case K_String:
      if (kind_of(a) != K_String) error_bad_args("in", a, b);
      return strstr(str_text(b), str_text(a)) != nullptr;
    default:
      error_bad_args("in", a, b);
  }
}

}  // namespace

void op_Eq() {
  Ref* ans = push_slot();
  *ans = mcBoolean(mcEqual(ans[-2], ans[-1]));
  finish_binary(ans);
}

void op_Ne() {
  Ref* ans = push_slot();
  *ans = mcBoolean(!mcEqual(ans[-2], ans[-1]));
  finish_binary(ans);
}

void op_Lt() {
  Ref* ans = push_slot();
  *ans = mcBoolean(mcLessThan(ans[-2], ans[-1]));
  finish_binary(ans);
}

void op_Gt() {
  Ref* ans = push_slot();
  *ans = mcBoolean(mcLessThan(ans[-1], ans[-2]));
  finish_binary(ans);
}

void op_Le() {
  Ref* ans = push_slot();
  *ans = mcBoolean(!mcLessThan(ans[-1], ans[-2]));
  finish_binary(ans);
}

void op_Ge() {
  Ref* ans = push_slot();
  *ans = mcBoolean(!mcLessThan(ans[-2], ans[-1]));
  finish_binary(ans);
}

void op_And() {
  Ref* ans = push_slot();
  need_booleans("and", ans[-2], ans[-1]);
  *ans = mcBoolean(truth(ans[-2]) && truth(ans[-1]));
  finish_binary(ans);
}

void op_Or() {
  Ref* ans = push_slot();
  need_booleans("or", ans[-2], ans[-1]);
  *ans = mcBoolean(truth(ans[-2]) || truth(ans[-1]));
  finish_binary(ans);
}

void op_Impl() {
  Ref* ans = push_slot();
  need_booleans("impl", ans[-2], ans[-1]);
  *ans = mcBoolean(!truth(ans[-2]) || truth(ans[-1]));
  finish_binary(ans);
}

void op_Not() {
  Ref* ans = push_slot();
  if (!is_boolean(ans[-1])) error_bad_args("not", NoRef, ans[-1]);
  *ans = mcBoolean(!truth(ans[-1]));
  finish_unary(ans);
}

void op_In() {
  Ref* ans = push_slot();
  *ans = mcBoolean(member(ans[-2], ans[-1]));
  finish_binary(ans);
}

void op_Notin() {
  Ref* ans = push_slot();
  *ans = mcBoolean(!member(ans[-2], ans[-1]));
  finish_binary(ans);
}

void op_Subset() {
  Ref* ans = push_slot();
  const Ref a = ans[-2], b = ans[-1];
  if (kind_of(a) != K_Set || kind_of(b) != K_Set) error_bad_args("subset", a, b);
  *ans = mcBoolean(mcSubset(P(a)->Variant.set.elements, P(b)->Variant.set.elements));
  finish_binary(ans);
}
