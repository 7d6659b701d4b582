// Type tests, characters, domain and image, the tuple bounds and origin,
// and the power sets pow and npow.
//
// Sets are built from Lists of elements or with persistent insertion into
// set structures; every list or structure under construction lives in an
// evaluation-stack slot and is re-read from it after each allocation.
// Tuple positions are read with mcTupleAt (0-based), so holes (OM) are seen.
#include "numbers/numbers.h"
#include "predef/routines.h"

namespace {

// True when t is a Tuple of exactly two elements (the first may be OM
// only if `first_defined` is false).
bool is_pair(Ref t, bool first_defined) {
  if (kind_of(t) != K_Tuple) return false;
  Ref e = P(t)->Variant.tuple.elements;
  if (mcCount(e) != 2) return false;
  return !first_defined || mcTupleAt(e, 0) != OM;
}

// True when every member of the Set s is a pair (see is_pair).
bool all_pairs(Ref s, bool first_defined) {
  StackMark mark;
  Ref* state = push_slot(mcWalkStart(P(s)->Variant.set.elements));
  Ref* element = push_slot();
  while (mcWalkNext(element, state, 0))
    if (!is_pair(*element, first_defined)) return false;
  return true;
}

// The Set of the elements at position `which` (0 or 1) of the pairs of s.
Ref pair_parts(Ref s, int which) {
  StackMark mark;
  Ref* state = push_slot(mcWalkStart(P(s)->Variant.set.elements));
  Ref* element = push_slot();
  Ref* list = push_slot(NilL);
  while (mcWalkNext(element, state, 0))
    *list = mcCons(mcTupleAt(P(*element)->Variant.tuple.elements, which), *list);
  return mcSet(*list);
}

// Subsets of the Set s: all of them when k < 0, else those of exactly k
// elements.  Each element x in turn doubles the list of subsets built so
// far (S, then S with x); with k given, subsets that are too large or can
// no longer reach k elements are dropped as they arise.
Ref subsets(Ref s, int32_t k) {
  StackMark mark;
  int32_t remaining = mcCount(P(s)->Variant.set.elements);
  Ref* state = push_slot(mcWalkStart(P(s)->Variant.set.elements));
  Ref* element = push_slot();
  Ref* list = push_slot(mcCons(NilHT, NilL));
  Ref* next = push_slot();
  Ref* cell = push_slot();
  Ref* grown = push_slot();
  if (k > remaining) *list = NilL;
  while (mcWalkNext(element, state, 0)) {
    remaining--;
    *next = NilL;
    for (*cell = *list; *cell != NilL; *cell = list_next(*cell)) {
      Ref old = list_item(*cell);
      int32_t size = mcCount(old);
      if (k < 0 || size + remaining >= k) *next = mcCons(list_item(*cell), *next);
      if (k < 0 || size < k) {
        *grown = mcSetInsert(*element, list_item(*cell));
        *next = mcCons(*grown, *next);
      }
    }
    *list = *next;
  }
  // Every structure becomes a Set value, and the list of them the result.
  *next = NilL;
  for (*cell = *list; *cell != NilL; *cell = list_next(*cell)) {
    *grown = mcSet(list_item(*cell));
    *next = mcCons(*grown, *next);
  }
  return mcSet(*next);
}

}  // namespace

Ref predef_is_atom(Ref x) {
  return mcBoolean(kind_of(x) == K_Atom);
}
Ref predef_is_boolean(Ref x) {
  return mcBoolean(kind_of(x) == K_Boolean);
}
Ref predef_is_integer(Ref x) {
  return mcBoolean(is_integer_kind(x));
}
Ref predef_is_floating(Ref x) {
  return mcBoolean(kind_of(x) == K_Float);
}
Ref predef_is_number(Ref x) {
  return mcBoolean(is_number_kind(x));
}
Ref predef_is_string(Ref x) {
  return mcBoolean(kind_of(x) == K_String);
}
Ref predef_is_set(Ref x) {
  return mcBoolean(kind_of(x) == K_Set);
}
Ref predef_is_tuple(Ref x) {
  return mcBoolean(kind_of(x) == K_Tuple);
}
Ref predef_is_om(Ref x) {
  return mcBoolean(x == OM);
}
Ref predef_is_defined(Ref x) {
  return mcBoolean(x != OM);
}
Ref predef_is_func(Ref x) {
  return mcBoolean(kind_of(x) == K_Function || kind_of(x) == K_Predef);
}
Ref predef_is_file(Ref x) {
  return mcBoolean(kind_of(x) == K_File && stream_of(x) != nullptr);
}
Ref predef_is_map(Ref x) {
  return mcBoolean(kind_of(x) == K_Set && all_pairs(x, true));
}

Ref predef_char(Ref n) {
  if (kind_of(n) != K_Integer) error("char");
  int v = int_value(n);
  if (v < 1 || v > 255) return OM;
  char c = static_cast<char>(v);
  return mcStringN(&c, 1);
}

Ref predef_ord(Ref s) {
  if (kind_of(s) != K_String) error("ord");
  const char* t = str_text(s);
  if (t[0] == 0 || t[1] != 0) return OM;
  return mp_make_integer(static_cast<unsigned char>(t[0]));
}

Ref predef_domain(Ref x) {
  if (kind_of(x) == K_Set) return all_pairs(x, false) ? pair_parts(x, 0) : OM;
  if (kind_of(x) != K_Tuple) error("domain");
  StackMark mark;
  Ref* list = push_slot(NilL);
  Ref* index = push_slot();
  int32_t origin = P(x)->Variant.tuple.origin;
  int32_t n = mcCount(P(x)->Variant.tuple.elements);
  for (int32_t i = n - 1; i >= 0; i--) {
    if (mcTupleAt(P(x)->Variant.tuple.elements, i) == OM) continue;
    *index = mp_make_integer(origin + i);
    *list = mcCons(*index, *list);
  }
  return mcSet(*list);
}

Ref predef_image(Ref x) {
  if (kind_of(x) == K_Set) return all_pairs(x, true) ? pair_parts(x, 1) : OM;
  if (kind_of(x) != K_Tuple) error("image");
  StackMark mark;
  Ref* list = push_slot(NilL);
  int32_t n = mcCount(P(x)->Variant.tuple.elements);
  for (int32_t i = n - 1; i >= 0; i--) {
    Ref e = mcTupleAt(P(x)->Variant.tuple.elements, i);
    if (e != OM) *list = mcCons(e, *list);
  }
  return mcSet(*list);
}

Ref predef_lo(Ref t) {
  if (kind_of(t) != K_Tuple) error("lo: needs tuple");
  return mp_make_integer(P(t)->Variant.tuple.origin);
}

Ref predef_hi(Ref t) {
  if (kind_of(t) != K_Tuple) error("hi: needs tuple");
  return mp_make_integer(P(t)->Variant.tuple.origin + mcCount(P(t)->Variant.tuple.elements) - 1);
}

Ref predef_origin(Ref args) {
  Ref previous = mp_make_integer(default_origin);
  Ref first = list_item(args);
  if (kind_of(first) == K_Integer) default_origin = int_value(first);
  return previous;
}

Ref predef_pow(Ref s) {
  if (kind_of(s) != K_Set) error("pow");
  return subsets(s, -1);
}

Ref predef_npow(Ref a, Ref b) {
  Ref k = a, s = b;
  if (kind_of(a) == K_Set) {
    k = b;
    s = a;
  }
  if (kind_of(k) != K_Integer || kind_of(s) != K_Set) error("npow");
  if (int_value(k) < 0) return OM;
  return subsets(s, int_value(k));
}
