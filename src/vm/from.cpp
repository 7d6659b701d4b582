// The fromb, frome and from statements (module MC_DATA): x gets the first,
// the last or a random element of the value designated by s, and s the
// rest.  Both results go through assignment (with its watch lines), so
// these sit beside it rather than with the value routines.
#include <cstring>

#include "print/ids.h"
#include "values/values.h"
#include "vm/vm.h"

namespace {

inline Ref set_elements(Ref s) {
  return P(s)->Variant.set.elements;
}
inline Ref tuple_elements(Ref t) {
  return P(t)->Variant.tuple.elements;
}
inline int32_t tuple_origin(Ref t) {
  return P(t)->Variant.tuple.origin;
}

// The current value of the source target s; only a VarRef designates one.
Ref source_value(Ref x, Ref s, const char* word) {
  if (kind_of(s) != K_VarRef) error_bad_args(word, x, s);
  return mcTargetValue(s);
}

// x gets the first element of a tuple, s the rest with the same origin.
void tuple_from_begin(Ref* x, Ref* s, Ref* v, Ref* part) {
  const int32_t k = mcCount(tuple_elements(*v));
  *part = mcTupleAt(tuple_elements(*v), 0);
  assign_value(*x, *part);
  *part = mcTreeSlice(tuple_elements(*v), 1, k - 1);
  *part = mcTuple(*part, tuple_origin(*v));
  assign_value(*s, *part);
}

bool target_uses(Ref t, Ref b);

// Some target among the leaves of a tuple structure of targets uses b.
bool targets_use(Ref s, Ref b) {
  if (kind_of(s) == K_Tree)
    return targets_use(P(s)->Variant.tree.left, b) || targets_use(P(s)->Variant.tree.right, b);
  return target_uses(s, b);
}

// Some VarRef of the target t designates the binding b.
bool target_uses(Ref t, Ref b) {
  if (kind_of(t) == K_VarRef) return P(t)->Variant.varref.binding == b;
  if (kind_of(t) != K_Tuple) return false;
  const Ref s = tuple_elements(t);
  return s != NilT && targets_use(s, b);
}

// The statement done in place when s is a plain variable, not watched,
// that x does not name, and whose value can lose the element in place:
// x is assigned first, so its errors come before any change to s.
bool take_in_place(Ref x, Ref s, int which) {
  if (kind_of(s) != K_VarRef || P(s)->Variant.varref.selectors != NilL) return false;
  const Ref b = P(s)->Variant.varref.binding;
  if (is_watched(P(b)->Variant.binding.id) || target_uses(x, b)) return false;
  const Ref e = mcTakeElement(b, which);
  if (e == NoRef) return false;
  StackMark m;
  Ref* sb = push_slot(s);  // keeps the binding
  Ref* se = push_slot(e);
  assign_value(x, *se);
  mcTakeRest(P(*sb)->Variant.varref.binding, which, *se);
  return true;
}

}  // namespace

// x fromb s: x gets the first character or element, s the rest.
void mcFromB(Ref x, Ref s) {
  if (take_in_place(x, s, 1)) return;
  StackMark m;
  Ref* tx = push_slot(x);
  Ref* ts = push_slot(s);
  Ref* v = push_slot(source_value(*tx, *ts, "fromb"));
  Ref* part = push_slot();
  switch (kind_of(*v)) {
    case K_String: {
      const int32_t n = static_cast<int32_t>(strlen(str_text(*v)));
      if (n == 0) {
        assign_value(*tx, OM);
        return;
      }
      *part = mcSubstring(*v, 1, 1);
      assign_value(*tx, *part);
      *part = mcSubstring(*v, 2, n);
      assign_value(*ts, *part);
      return;
    }
    case K_Tuple:
      tuple_from_begin(tx, ts, v, part);
      return;
    default:
      error_bad_args("fromb", *tx, *ts);
  }
}

// x frome s: x gets the last character or element, s the rest.
void mcFromE(Ref x, Ref s) {
  if (take_in_place(x, s, 2)) return;
  StackMark m;
  Ref* tx = push_slot(x);
  Ref* ts = push_slot(s);
  Ref* v = push_slot(source_value(*tx, *ts, "frome"));
  Ref* part = push_slot();
  switch (kind_of(*v)) {
    case K_String: {
      const int32_t n = static_cast<int32_t>(strlen(str_text(*v)));
      if (n == 0) {
        assign_value(*tx, OM);
        return;
      }
      *part = mcSubstring(*v, n, n);
      assign_value(*tx, *part);
      *part = mcSubstring(*v, 1, n - 1);
      assign_value(*ts, *part);
      return;
    }
    case K_Tuple: {
      const int32_t k = mcCount(tuple_elements(*v));
      if (k == 0) {
        assign_value(*tx, OM);
        return;
      }
      *part = mcTupleAt(tuple_elements(*v), k - 1);
      assign_value(*tx, *part);
      *part = mcTreeSlice(tuple_elements(*v), 0, k - 2);
      *part = mcTuple(*part, tuple_origin(*v));
      assign_value(*ts, *part);
      return;
    }
    default:
      error_bad_args("frome", *tx, *ts);
  }
}

// x from s: x gets an element of a set chosen at random, s the rest; on a
// tuple as fromb.
void mcFrom(Ref x, Ref s) {
  if (take_in_place(x, s, 0)) return;
  StackMark m;
  Ref* tx = push_slot(x);
  Ref* ts = push_slot(s);
  Ref* v = push_slot(source_value(*tx, *ts, "from"));
  Ref* part = push_slot();
  switch (kind_of(*v)) {
    case K_Set: {
      if (set_elements(*v) == NilHT) {
        assign_value(*tx, OM);
        return;
      }
      Ref* e = push_slot(mcRandomElement(set_elements(*v)));
      assign_value(*tx, *e);
      *part = mcSetLess(*e, *v);
      assign_value(*ts, *part);
      return;
    }
    case K_Tuple:
      tuple_from_begin(tx, ts, v, part);
      return;
    default:
      error_bad_args("from", *tx, *ts);
  }
}
