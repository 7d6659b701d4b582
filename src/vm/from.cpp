// The fromb, frome and from statements (module MC_DATA): x gets the first,
// the last or a random element of the value designated by s, and s the
// rest.  Both results go through assignment (with its watch lines), so
// these sit beside it rather than with the value routines.  take_from does
// the work on any pair of places: the present loop's two targets, or the
// second path's variables.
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

// x gets the first element of a tuple, s the rest with the same origin.
void tuple_from_begin(FromPlaces& p, Ref* v, Ref* part) {
  const int32_t k = mcCount(tuple_elements(*v));
  *part = mcTupleAt(tuple_elements(*v), 0);
  p.receive(*part);
  *part = mcTreeSlice(tuple_elements(*v), 1, k - 1);
  *part = mcTuple(*part, tuple_origin(*v));
  p.rest(*part);
}

// The present loop's places: two targets, the source a VarRef.
struct TargetPlaces : FromPlaces {
  Ref* x;
  Ref* s;
  TargetPlaces(Ref* tx, Ref* ts) : x(tx), s(ts) {}
  Ref source(const char* word) override {
    if (kind_of(*s) != K_VarRef) error_bad_args(word, *x, *s);
    return mcTargetValue(*s);
  }
  void receive(Ref e) override { assign_value(*x, e); }
  void rest(Ref r) override { assign_value(*s, r); }
  [[noreturn]] void bad(const char* word) override { error_bad_args(word, *x, *s); }
};

bool target_uses(Ref t, Ref b);

// Some target among the leaves of a tuple structure of targets uses b.
bool targets_use(Ref s, Ref b) {
  if (mcIsFlat(s)) {  // a long list of targets: its leaves are in one array
    for (int32_t i = 0, n = mcCount(s); i < n; i++)
      if (target_uses(mcTupleAt(s, i), b)) return true;
    return false;
  }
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

void take_from(int which, FromPlaces& p) {
  StackMark m;
  const char* const word = which == OP_From ? "from" : which == OP_Fromb ? "fromb" : "frome";
  Ref* v = push_slot(p.source(word));
  Ref* part = push_slot();
  switch (kind_of(*v)) {
    case K_Set: {
      if (which != OP_From) break;
      // An element chosen at random, and the rest.
      if (set_elements(*v) == NilHT) {
        p.receive(OM);
        return;
      }
      Ref* e = push_slot(mcRandomElement(set_elements(*v)));
      p.receive(*e);
      *part = mcSetLess(*e, *v);
      p.rest(*part);
      return;
    }
    case K_String: {
      if (which == OP_From) break;
      const int32_t n = static_cast<int32_t>(strlen(str_text(*v)));
      if (n == 0) {
        p.receive(OM);
        return;
      }
      if (which == OP_Fromb) {
        *part = mcSubstring(*v, 1, 1);
        p.receive(*part);
        *part = mcSubstring(*v, 2, n);
      } else {
        *part = mcSubstring(*v, n, n);
        p.receive(*part);
        *part = mcSubstring(*v, 1, n - 1);
      }
      p.rest(*part);
      return;
    }
    case K_Tuple: {
      if (which != OP_Frome) {
        tuple_from_begin(p, v, part);
        return;
      }
      const int32_t k = mcCount(tuple_elements(*v));
      if (k == 0) {
        p.receive(OM);
        return;
      }
      *part = mcTupleAt(tuple_elements(*v), k - 1);
      p.receive(*part);
      *part = mcTreeSlice(tuple_elements(*v), 0, k - 2);
      *part = mcTuple(*part, tuple_origin(*v));
      p.rest(*part);
      return;
    }
    default:
      break;
  }
  p.bad(word);
}

// x fromb s: x gets the first character or element, s the rest.
void mcFromB(Ref x, Ref s) {
  if (take_in_place(x, s, 1)) return;
  StackMark m;
  TargetPlaces p(push_slot(x), push_slot(s));
  take_from(OP_Fromb, p);
}

// x frome s: x gets the last character or element, s the rest.
void mcFromE(Ref x, Ref s) {
  if (take_in_place(x, s, 2)) return;
  StackMark m;
  TargetPlaces p(push_slot(x), push_slot(s));
  take_from(OP_Frome, p);
}

// x from s: x gets an element of a set chosen at random, s the rest; on a
// tuple as fromb.
void mcFrom(Ref x, Ref s) {
  if (take_in_place(x, s, 0)) return;
  StackMark m;
  TargetPlaces p(push_slot(x), push_slot(s));
  take_from(OP_From, p);
}
