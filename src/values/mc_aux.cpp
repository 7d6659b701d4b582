// Selection and assignment through selections (module MC_AUX): the new
// whole value of a variable assigned through a chain of selectors, the
// current value a target designates, and the release of iteration targets.
//
// Values are never changed in place: every assignment builds a new value
// that shares the unchanged parts of the old one, and the caller stores it
// only after mcAssignPath has returned, so a failed assignment leaves the
// variable as it was.  Every intermediate object lives in a stack slot
// (root protocol); the slots are released by StackMark.
#include <cstdint>

#include "numbers/numbers.h"
#include "values/structures.h"
#include "values/values.h"

namespace {

inline SelectorBody& sel(Ref p) { return P(p)->Variant.sel; }

// A new Set value around a set structure.
Ref new_set(Ref structure) {
  StackMark m;
  Ref* s = push_slot(structure);
  Ref set = mcAlloc(K_Set);
  P(set)->Variant.set.elements = *s;
  mcHold(*s);
  return set;
}

// Number of elements of a set structure (NilHT, one element, a bucket or a
// node) and its first element.
int32_t structure_count(Ref s) {
  if (s == NilHT) return 0;
  if (kind_of(s) == K_HTree) return P(s)->Variant.htree.count;
  if (kind_of(s) == K_List) {
    int32_t n = 0;
    for (Ref c = s; c != NilL; c = list_next(c)) n++;
    return n;
  }
  return 1;
}
Ref only_element(Ref s) { return kind_of(s) == K_List ? list_item(s) : s; }

// A selection index as a 64-bit number; false when it is not an integer
// that fits 32 bits.
bool index_value(Ref x, int64_t* out) {
  int32_t v;
  if (!is_integer_kind(x) || !mp_to_long(x, &v)) return false;
  *out = v;
  return true;
}

inline bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// Bounds lo..hi of a string selection (how 1 or 3) of a string of length n;
// false when they are not integers or lie outside 1..n (hi + 1 = lo allowed).
bool string_bounds(Ref p, int32_t n, int64_t* lo, int64_t* hi) {
  const SelectorBody& s = sel(p);
  if (s.how == 1) {
    if (!index_value(s.arg1, lo)) return false;
    *hi = *lo;
  } else {
    if (s.arg1 == NilL) *lo = 1;
    else if (!index_value(s.arg1, lo)) return false;
    if (s.arg2 == NilL) *hi = n;
    else if (!index_value(s.arg2, hi)) return false;
  }
  return !(*lo < 1 || *hi > n || *hi + 1 < *lo);
}

// Bounds lo..hi of a tuple slice with origin o and count k; false when they
// are not integers, lo is below o or hi + 1 < lo.  hi is not cut to the end.
bool tuple_slice_bounds(Ref p, int32_t o, int32_t k, int64_t* lo, int64_t* hi) {
  const SelectorBody& s = sel(p);
  if (s.arg1 == NilL) *lo = o;
  else if (!index_value(s.arg1, lo)) return false;
  if (s.arg2 == NilL) *hi = static_cast<int64_t>(o) + k - 1;
  else if (!index_value(s.arg2, hi)) return false;
  if (*hi + 1 < *lo || *lo < o) return false;
  return fits32(*lo - o) && fits32(*hi - o + 1);
}

// v with the string positions lo..hi replaced by the string r.
Ref splice_string(Ref v, int32_t lo, int32_t hi, Ref r) {
  StackMark m;
  Ref* sv = push_slot(v);
  Ref* sr = push_slot(r);
  Ref* acc = push_slot();
  const int32_t n = mcSize(*sv);
  *acc = mcSubstring(*sv, 1, lo - 1);
  *acc = mcConcatStrings(*acc, *sr);
  Ref* tail = push_slot();
  *tail = mcSubstring(*sv, hi + 1, n);
  return mcConcatStrings(*acc, *tail);
}

// The tuple structure of `v` with positions lo..hi (0-based, hi possibly
// beyond the end) replaced by the elements of the structure `middle`.  A
// lower position past the end pads with OM, as an indexed assignment does.
Ref splice_tuple(Ref v, int64_t lo, int64_t hi, Ref middle) {
  StackMark m;
  Ref* sv = push_slot(v);
  Ref* mid = push_slot(middle);
  Ref* acc = push_slot();
  const int32_t k = mcCount(P(*sv)->Variant.tuple.elements);
  *acc = lo > 0 ? mcTreeSlice(P(*sv)->Variant.tuple.elements, 0, static_cast<int32_t>(lo - 1)) : NilT;
  if (lo > k) *acc = mcTreeSet(*acc, static_cast<int32_t>(lo - 1), OM);
  *acc = mcTreeConcat(*acc, *mid);
  if (hi + 1 < k) {
    Ref* tail = push_slot();
    *tail = mcTreeSlice(P(*sv)->Variant.tuple.elements, static_cast<int32_t>(hi + 1), k - 1);
    *acc = mcTreeConcat(*acc, *tail);
  }
  return mcTuple(*acc, P(*sv)->Variant.tuple.origin);
}

[[noreturn]] void bad_selection(const char* detail, Ref v, Ref p) {
  error_bad_selection(detail, v, p);
}

}  // namespace

// The new whole value after assigning y through the selector chain p to
// the value v; v itself is unchanged.
Ref mcAssignPath(Ref value, Ref selector, Ref y) {
  if (selector == NilL) return y;
  StackMark m;
  Ref* v = push_slot(value);
  Ref* p = push_slot(selector);
  Ref* sy = push_slot(y);
  Ref* r = push_slot();
  Ref* s = push_slot();
  const int how = sel(*p).how;
  const bool deeper = sel(*p).next != NilL;

  switch (kind_of(*v)) {
    case K_Set:
      if (how == 1) {
        *r = *sy;
        if (deeper) {
          *s = mcImage(P(*v)->Variant.set.elements, sel(*p).arg1);
          if (structure_count(*s) != 1) bad_selection("Multiple images", *v, *p);
          *r = mcAssignPath(only_element(*s), sel(*p).next, *sy);
        }
        *s = structure::map_assign(P(*v)->Variant.set.elements, sel(*p).arg1, *r);
        return new_set(*s);
      }
      if (how == 2) {
        *r = *sy;
        if (deeper) {
          *s = mcImage(P(*v)->Variant.set.elements, sel(*p).arg1);
          *s = new_set(*s);
          *r = mcAssignPath(*s, sel(*p).next, *sy);
        }
        *s = mcMapRemoveKey(P(*v)->Variant.set.elements, sel(*p).arg1);
        if (*r == OM) return new_set(*s);
        if (kind_of(*r) != K_Set) error("RHS in mmap assignment must be set");
        Ref* e = push_slot();
        Ref* walk = push_slot();
        Ref* pair = push_slot();
        *walk = mcWalkStart(P(*r)->Variant.set.elements);
        while (mcWalkNext(e, walk, 1)) {
          *pair = mcPair(sel(*p).arg1, *e);
          *s = mcSetInsert(*pair, *s);
        }
        return new_set(*s);
      }
      break;
    case K_String:
      if (how == 1 || how == 3) {
        int64_t lo, hi;
        if (!string_bounds(*p, mcSize(*v), &lo, &hi)) bad_selection("", *v, *p);
        *r = *sy;
        if (deeper) {
          *s = mcSubstring(*v, static_cast<int32_t>(lo), static_cast<int32_t>(hi));
          *r = mcAssignPath(*s, sel(*p).next, *sy);
        }
        if (kind_of(*r) != K_String) error("RHS in string slice assignment must be string");
        return splice_string(*v, static_cast<int32_t>(lo), static_cast<int32_t>(hi), *r);
      }
      break;
    case K_Tuple: {
      const int32_t o = P(*v)->Variant.tuple.origin;
      if (how == 1) {
        int64_t i;
        if (!index_value(sel(*p).arg1, &i) || i < o || !fits32(i - o)) bad_selection("", *v, *p);
        const int32_t pos = static_cast<int32_t>(i - o);
        *r = *sy;
        if (deeper) {
          *s = mcTupleAt(P(*v)->Variant.tuple.elements, pos);
          *r = mcAssignPath(*s, sel(*p).next, *sy);
        }
        *s = mcTreeSet(P(*v)->Variant.tuple.elements, pos, *r);
        return mcTuple(*s, o);
      }
      if (how == 3) {
        const int32_t k = mcCount(P(*v)->Variant.tuple.elements);
        int64_t lo, hi;
        if (!tuple_slice_bounds(*p, o, k, &lo, &hi)) bad_selection("", *v, *p);
        *s = mcTreeSlice(P(*v)->Variant.tuple.elements, static_cast<int32_t>(lo - o),
                         static_cast<int32_t>(hi - o));
        *s = mcTuple(*s, o);
        *r = deeper ? mcAssignPath(*s, sel(*p).next, *sy) : *sy;
        if (kind_of(*r) != K_Tuple) error("RHS in tuple slice assignment must be tuple");
        return splice_tuple(*v, lo - o, hi - o, P(*r)->Variant.tuple.elements);
      }
      break;
    }
    case K_Function:
      if (how == 1) {
        if (deeper) error("Only one level of selection allowed");
        *s = mcMapRemoveKey(P(*v)->Variant.clVariant.mods, sel(*p).arg1);
        *r = mcPair(sel(*p).arg1, *sy);
        *s = mcSetInsert(*r, *s);
        Ref f = mcAlloc(K_Function);
        FunctionBody& nf = P(f)->Variant.clVariant;
        const FunctionBody& of = P(*v)->Variant.clVariant;
        nf.watch_id = 0;
        nf.cl_code = of.cl_code;
        nf.env = of.env;
        nf.source = of.source;
        nf.mods = *s;
        return f;
      }
      break;
    default:
      break;
  }
  bad_selection("in LHS of assignment", *v, *p);
}

// The value a VarRef designates now: its binding's value with each of its
// selections applied in order.
Ref mcTargetValue(Ref varref) {
  StackMark m;
  Ref* ref = push_slot(varref);
  Ref* cur = push_slot(P(P(*ref)->Variant.varref.binding)->Variant.binding.value);
  Ref* p = push_slot(P(*ref)->Variant.varref.selectors);
  for (; *p != NilL; *p = sel(*p).next) {
    const int how = sel(*p).how;
    switch (kind_of(*cur)) {
      case K_Set:
        if (how == 1) {
          *cur = mcImage(P(*cur)->Variant.set.elements, sel(*p).arg1);
          if (structure_count(*cur) != 1) error_bad_mapping("multiple images", *ref);
          *cur = only_element(*cur);
          continue;
        }
        if (how == 2) {
          *cur = mcImage(P(*cur)->Variant.set.elements, sel(*p).arg1);
          *cur = new_set(*cur);
          continue;
        }
        break;
      case K_String:
        if (how == 1 || how == 3) {
          int64_t lo, hi;
          if (!string_bounds(*p, mcSize(*cur), &lo, &hi)) break;
          *cur = mcSubstring(*cur, static_cast<int32_t>(lo), static_cast<int32_t>(hi));
          continue;
        }
        break;
      case K_Tuple: {
        const int32_t o = P(*cur)->Variant.tuple.origin;
        if (how == 1) {
          int64_t i;
          if (!index_value(sel(*p).arg1, &i) || i < o || !fits32(i - o)) break;
          *cur = mcTupleAt(P(*cur)->Variant.tuple.elements, static_cast<int32_t>(i - o));
          continue;
        }
        if (how == 3) {
          int64_t lo, hi;
          if (!tuple_slice_bounds(*p, o, mcCount(P(*cur)->Variant.tuple.elements), &lo, &hi)) break;
          *cur = mcTreeSlice(P(*cur)->Variant.tuple.elements, static_cast<int32_t>(lo - o),
                             static_cast<int32_t>(hi - o));
          *cur = mcTuple(*cur, o);
          continue;
        }
        break;
      }
      default:
        break;
    }
    error_bad_mapping("", *ref);
  }
  return *cur;
}

// Drops one environment cell for every VarRef in an iteration target.
void mcPopTargets(Ref target) {
  switch (kind_of(target)) {
    case K_Om:
      return;
    case K_VarRef:
      Environment = list_next(Environment);
      return;
    case K_Tuple: {
      StackMark m;
      Ref* t = push_slot(target);
      Ref* e = push_slot();
      Ref* walk = push_slot();
      *walk = mcWalkStart(P(*t)->Variant.tuple.elements);
      while (mcWalkNext(e, walk, 1)) mcPopTargets(*e);
      return;
    }
    default:
      emitf("Kind = %d\n", kind_of(target));
      assertion_failed("0", "MC_AUX", 263);
  }
}
