// Strings, tuples, sets, maps and lists (module MC_DATA): the tuple and set
// makers, pairs, list cells, reversal and integer ranges, string
// concatenation, repetition and substrings, tuple repetition, set algebra,
// random elements, the map image and key removal, and value equality and
// ordering.  The fromb / frome / from statements assign through their
// targets and sit with assignment (vm/from.cpp).
//
// Every operation returns either an operand unchanged or new objects that
// share the operands' unchanged parts; only mcSet changes the structure it
// is building.  Routines that allocate keep their intermediate objects in
// stack slots (root protocol).  mcEqual, mcLessThan and mcSubset never
// allocate: they read digits directly rather than making BigNums, and
// traverse structures with a C++ stack, so their callers may hold
// references in locals across them.  Equality descends into the elements of
// sets on the C stack, one level per level of nesting; sets nested so deep
// that the C stack would run out are refused with "Stack Overflow".
#include <pthread.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "numbers/numbers.h"
#include "values/structures.h"
#include "values/values.h"

namespace {

// The lowest address equality may reach on this thread's C stack: an eighth
// of the stack (at least 512 KiB) stays free for the report of the error.
thread_local const char* Equality_Floor = nullptr;

__attribute__((noinline)) void find_equality_floor(const char* here) {
  void* low = nullptr;
  size_t size = 0;
  pthread_attr_t a;
  if (pthread_getattr_np(pthread_self(), &a) == 0) {
    pthread_attr_getstack(&a, &low, &size);
    pthread_attr_destroy(&a);
  }
  if (low == nullptr || size == 0) {  // unknown: assume 8 MiB below here
    size = size_t{8} << 20;
    low = const_cast<char*>(here) - size;
  }
  const size_t margin = size / 8 > (size_t{512} << 10) ? size / 8 : size_t{512} << 10;
  Equality_Floor = static_cast<const char*>(low) + margin;
}

inline void check_stack_room() {
  const char* here = static_cast<const char*>(__builtin_frame_address(0));
  if (Equality_Floor == nullptr) find_equality_floor(here);
  if (here < Equality_Floor) error("Stack Overflow");
}

inline Ref set_elements(Ref s) {
  return P(s)->Variant.set.elements;
}
inline Ref tuple_elements(Ref t) {
  return P(t)->Variant.tuple.elements;
}
inline int32_t tuple_origin(Ref t) {
  return P(t)->Variant.tuple.origin;
}

// A new Set value around a set structure.
Ref new_set(Ref structure) {
  StackMark m;
  Ref* s = push_slot(structure);
  const Ref set = mcAlloc(K_Set);
  P(set)->Variant.set = SetBody{0, *s, 0};
  mcHold(*s);
  return set;
}

// ---------------------------------------------------------------------------
// Integers without allocation: an Integer or BigNum seen as a sign and a
// magnitude of 14-bit digits, least significant first.
struct IntView {
  int sign;  // -1, 0, +1
  const uint16_t* d;
  int len;  // digits in use, high zero digits dropped
  uint16_t small;
};

// Fills *v in place (a small integer's digit lives in the view itself).
void view_of(Ref n, IntView* v) {
  if (kind_of(n) == K_Integer) {
    const int x = int_value(n);
    v->sign = x < 0 ? -1 : (x > 0 ? 1 : 0);
    v->small = static_cast<uint16_t>(x < 0 ? -x : x);
    v->d = &v->small;
    v->len = x != 0 ? 1 : 0;
    return;
  }
  v->d = bn_digits(n);
  v->len = bn_length(n);
  while (v->len > 0 && v->d[v->len - 1] == 0) v->len--;
  v->sign = v->len == 0 ? 0 : (bn_sign(n) < 0 ? -1 : 1);
}

int compare_mag(const IntView& a, const IntView& b) {
  if (a.len != b.len) return a.len < b.len ? -1 : 1;
  for (int i = a.len - 1; i >= 0; i--)
    if (a.d[i] != b.d[i]) return a.d[i] < b.d[i] ? -1 : 1;
  return 0;
}

// Signed comparison of two integers (Integer or BigNum, either kind).
int compare_integers(Ref x, Ref y) {
  IntView a, b;
  view_of(x, &a);
  view_of(y, &b);
  if (a.sign != b.sign) return a.sign < b.sign ? -1 : 1;
  const int m = compare_mag(a, b);
  return a.sign < 0 ? -m : m;
}

// Exact equality of a BigNum with a Float.  A float with a fractional part
// (or not finite) is never equal to an integer, which keeps equality in
// step with the hash (equal values, equal hashes).
bool bignum_equals_float(Ref n, double f) {
  if (!std::isfinite(f) || std::trunc(f) != f) return false;
  IntView a;
  view_of(n, &a);
  const int fsign = f < 0 ? -1 : (f > 0 ? 1 : 0);
  if (a.sign != fsign) return false;
  double x = std::fabs(f);
  for (int i = 0; i < a.len; i++) {
    const double q = std::floor(x / MP_Base);
    if (static_cast<double>(a.d[i]) != x - q * MP_Base) return false;
    x = q;
  }
  return x == 0.0;
}

// ---------------------------------------------------------------------------
// Ordered traversal without allocation, following the walk rules: Tree,
// HTree and non-empty List parts are opened (first part first), NilL parts
// are skipped, anything else is an element.  Parts stay reachable from the
// structure being walked, which the caller keeps alive.
class Leaves {
 public:
  explicit Leaves(Ref x) {
    if (structure::is_flat(x)) {
      flat_ = x;
      return;
    }
    if (x != NilT && x != NilHT) pending_.push_back(x);
  }
  // The next element, or NoRef at the end.
  Ref next() {
    if (flat_ != NoRef) {  // a flat tuple structure: its items in order
      if (pos_ == mcCount(flat_)) return NoRef;
      return structure::flat_items(flat_)[pos_++];
    }
    while (!pending_.empty()) {
      Ref t = pending_.back();
      pending_.pop_back();
      for (;;) {
        const uint8_t k = kind_of(t);
        if (k == K_Tree || k == K_HTree) {
          pending_.push_back(P(t)->Variant.tree.right);
          t = P(t)->Variant.tree.left;
        } else if (k == K_List && t != NilL) {
          pending_.push_back(list_next(t));
          t = list_item(t);
        } else {
          break;
        }
      }
      if (t != NilL) return t;
    }
    return NoRef;
  }

 private:
  std::vector<Ref> pending_;
  Ref flat_ = NoRef;
  int32_t pos_ = 0;
};

bool walks_equal(Ref x, Ref y) {
  Leaves a(x), b(y);
  for (;;) {
    const Ref ea = a.next();
    const Ref eb = b.next();
    if (ea == NoRef || eb == NoRef) return ea == eb;
    if (!mcEqual(ea, eb)) return false;
  }
}

// Two tuple structures of equal count: node by node while the shapes agree
// (the common case, and no traversal stack), by walks where they differ.
bool trees_equal(Ref x, Ref y) {
  if (structure::is_flat(x) || structure::is_flat(y)) return walks_equal(x, y);
  if (kind_of(x) != K_Tree || kind_of(y) != K_Tree) return mcEqual(x, y);
  const Ref xl = P(x)->Variant.tree.left, yl = P(y)->Variant.tree.left;
  if (mcCount(xl) != mcCount(yl)) return walks_equal(x, y);
  return trees_equal(xl, yl) && trees_equal(P(x)->Variant.tree.right, P(y)->Variant.tree.right);
}

// Tuples and tuple structures, on an explicit stack of pairs still to
// compare: node by node while the shapes agree (the common case), by walks
// where they differ.  Elements nested as deep as a program builds them
// compare like any other; only sets, whose elements are found by hash,
// descend on the C stack.  The stack is shared by nested calls (a set inside
// a tuple), each using the pairs above the size it found.
std::vector<std::pair<Ref, Ref>> Pending_Pairs;

// The first item of a non-empty tuple structure.
inline Ref first_item(Ref s) {
  while (kind_of(s) == K_Tree) {
    if (P(s)->header.flat) return mcTupleAt(s, 0);
    const Ref l = P(s)->Variant.tree.left;
    s = mcCount(l) > 0 ? l : P(s)->Variant.tree.right;
  }
  return s;
}
// Whether two tuples differ at their first items, where those are numbers
// or strings (which compare without nesting).  The pairs of a map sharing
// a bucket mostly do, and then need no walk.
inline bool first_items_differ(Ref x, Ref y) {
  const Ref ex = tuple_elements(x), ey = tuple_elements(y);
  if (ex == NilT || ey == NilT) return false;
  const Ref a = first_item(ex), b = first_item(ey);
  if (is_immediate(a) && is_immediate(b)) return a != b;
  const uint8_t ka = kind_of(a), kb = kind_of(b);
  const auto plain = [](uint8_t k) {
    return k == K_Integer || k == K_BigNum || k == K_Float || k == K_String;
  };
  return plain(ka) && plain(kb) && !mcEqual(a, b);
}

__attribute__((noinline)) bool structures_equal(Ref x, Ref y) {
  struct Restore {
    size_t base;
    ~Restore() { Pending_Pairs.resize(base); }
  } restore{Pending_Pairs.size()};
  Pending_Pairs.emplace_back(x, y);
  while (Pending_Pairs.size() > restore.base) {
    const auto [a, b] = Pending_Pairs.back();
    Pending_Pairs.pop_back();
    if (a == b) continue;
    const uint8_t k = kind_of(a);
    if (k != kind_of(b) || (k != K_Tuple && k != K_Tree)) {
      if (!mcEqual(a, b)) return false;
    } else if (k == K_Tuple) {
      if (tuple_origin(a) != tuple_origin(b)) return false;
      const Ref ea = tuple_elements(a), eb = tuple_elements(b);
      Pending_Pairs.emplace_back(ea, eb);
    } else {
      if (P(a)->Variant.tree.count != P(b)->Variant.tree.count) return false;
      const Ref al = P(a)->Variant.tree.left, bl = P(b)->Variant.tree.left;
      const Ref ar = P(a)->Variant.tree.right, br = P(b)->Variant.tree.right;
      if (!structure::is_flat(a) && !structure::is_flat(b) && mcCount(al) == mcCount(bl)) {
        Pending_Pairs.emplace_back(ar, br);
        Pending_Pairs.emplace_back(al, bl);
        continue;
      }
      Leaves la(a), lb(b);  // equal counts, so the walks end together
      for (Ref ea = la.next(), eb = lb.next(); ea != NoRef && eb != NoRef;
           ea = la.next(), eb = lb.next())
        Pending_Pairs.emplace_back(ea, eb);
    }
  }
  return true;
}

// Two set structures with the same elements.  Elements of a set are
// pairwise unequal and equality is an equivalence, so equal counts and one
// inclusion give the other inclusion as well.
bool sets_equal(Ref a, Ref b) {
  if (mcCount(a) != mcCount(b)) return false;
  return mcSubset(a, b) != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Makers.

// A new Tuple of a structure or a List (made balanced first), without
// trailing OM.
Ref mcTuple(Ref structure_or_list, int32_t origin) {
  StackMark m;
  Ref* s = push_slot(structure_or_list);
  if (kind_of(*s) == K_List) {
    // A long list makes a flat structure (its items in one array).
    *s = mcStripOm(*s);
    const int32_t n = structure::bucket_length(*s);
    Ref flat = NoRef;
    if (n >= structure::Flat_Minimum && (flat = structure::flat_make(n)) != NoRef) {
      int32_t i = 0;
      for (Ref c = *s; c != NilL; c = list_next(c)) structure::flat_fill(flat, i++, list_item(c));
      *s = flat;
    } else {
      *s = mcTreeFromList(*s);
    }
  }
  *s = mcStripOm(*s);
  const Ref t = mcAlloc(K_Tuple);
  P(t)->Variant.tuple = TupleBody{0, origin, *s, 0};
  mcHold(*s);
  return t;
}

// A new Set of a List's items (inserted in place, duplicates collapse) or
// around a set structure; OM when an item is OM.
Ref mcSet(Ref list_or_structure) {
  StackMark m;
  Ref* src = push_slot(list_or_structure);
  Ref* s = push_slot(NilHT);
  if (kind_of(*src) == K_List) {
    // A long list is sorted by hash and built at once (mc_bulk.cpp), with
    // the elements, buckets and order that inserting one by one gives.
    *s = structure::bucket_length(*src) >= structure::Bulk_Minimum ? structure::set_from_list(*src)
                                                                   : structure::set_stepwise(*src);
  } else {
    *s = *src;
  }
  if (*s == OM) return OM;
  return new_set(*s);
}

Ref mcSetOfItems(const Ref* items, size_t n) {
  StackMark m;
  Ref* s = push_slot(NilHT);
  if (n >= static_cast<size_t>(structure::Bulk_Minimum)) {
    *s = structure::set_from_items(items, n);
  } else {
    for (size_t i = 0; i < n && *s != OM; i++) mcSetAdd(items[i], s);
  }
  if (*s == OM) return OM;
  return new_set(*s);
}

Ref mcTupleOfItems(const Ref* items, size_t n, int32_t origin) {
  while (n > 0 && items[n - 1] == OM) n--;
  StackMark m;
  Ref* s = push_slot(NilT);
  if (n >= static_cast<size_t>(structure::Flat_Minimum) && n <= INT32_MAX)
    *s = structure::flat_of_items(items, static_cast<int32_t>(n));
  if (*s == NilT || *s == NoRef) {
    *s = NilL;
    for (size_t i = n; i-- > 0;) *s = mcCons(items[i], *s);
    *s = n == 0 ? NilT : mcTreeFromList(*s);
  }
  return mcTuple(*s, origin);
}

bool mcIsFlat(Ref structure) {
  return structure::is_flat(structure);
}

Ref mcWalkAt(Ref structure, int32_t pos) {
  StackMark m;
  Ref* c = push_slot(structure::flat_cursor(structure, pos));
  return structure::walk_cell(*c, NilL);
}

Ref mcRangeSet(Ref lo, Ref hi) {
  constexpr int32_t Two_Digits = (1 << 28) - 1;
  int32_t a, b;
  if (!is_integer_kind(lo) || !is_integer_kind(hi) || !mp_to_long(lo, &a) || !mp_to_long(hi, &b))
    return NoRef;
  if (a < -Two_Digits || b > Two_Digits) return NoRef;
  if (static_cast<int64_t>(b) - a + 1 < structure::Bulk_Minimum) return NoRef;
  StackMark m;
  Ref* s = push_slot(structure::range_set(a, b));
  return new_set(*s);
}

Ref mcRangeTuple(Ref lo, Ref hi, int32_t origin) {
  int32_t a, b;
  if (!is_integer_kind(lo) || !is_integer_kind(hi) || !mp_to_long(lo, &a) || !mp_to_long(hi, &b))
    return NoRef;
  const int64_t n = static_cast<int64_t>(b) - a + 1;
  if (n < structure::Flat_Minimum || n > INT32_MAX) return NoRef;
  const Ref flat = structure::flat_make(static_cast<int32_t>(n));
  if (flat == NoRef) return NoRef;
  StackMark m;
  Ref* t = push_slot(flat);
  Ref* e = push_slot();
  for (int64_t i = 0; i < n; i++) {
    *e = mp_make_integer(static_cast<int32_t>(a + i));
    structure::flat_fill(*t, static_cast<int32_t>(i), *e);
  }
  return mcTuple(*t, origin);
}

// The tuple [a, b] with the default origin ([a] when b is OM).
Ref mcPair(Ref a, Ref b) {
  StackMark m;
  Ref* sa = push_slot(a);
  Ref* sb = push_slot(b);
  Ref* st = push_slot(*sa);
  if (*sb != OM) *st = mcTreeNode(*sa, *sb);
  return mcTuple(*st == OM ? NilT : *st, default_origin);
}

// ---------------------------------------------------------------------------
// Lists.

Ref mcCons(Ref x, Ref list) {
  TALVO_CHECK(x && kind_of(list) == K_List, "x && ((L)->header.kind)  == 24", "MC_DATA", 157);
  const Ref c = mcAlloc(K_List);
  P(c)->Variant.list = ListBody{x, list};
  mcHold(x);  // a list cell holds its item
  return c;
}

int mcListHas(Ref x, Ref list) {
  TALVO_CHECK(x && kind_of(list) == K_List, "x && ((L)->header.kind)  == 24", "MC_DATA", 173);
  for (Ref c = list; c != NilL; c = list_next(c))
    if (mcEqual(x, list_item(c))) return 1;
  return 0;
}

// A new list of the same items in reverse order.
Ref mcReverse(Ref list) {
  TALVO_CHECK(kind_of(list) == K_List, "((x)->header.kind)  == 24", "MC_DATA", 192);
  StackMark m;
  Ref* src = push_slot(list);
  Ref* r = push_slot(NilL);
  for (Ref c = *src; c != NilL; c = list_next(c)) *r = mcCons(list_item(c), *r);
  return *r;
}

// The integers a, a+d, ... up to b (down to b when d < 0), in order; empty
// for d = 0.  Computed in 64 bits, so a step past the 16-bit range ends
// the range instead of wrapping; the list is built front to back in place
// (its cells are fresh).
Ref mcRange(int a, int b, int d) {
  if (d == 0) return NilL;
  StackMark m;
  Ref* head = push_slot(NilL);
  Ref* tail = push_slot(NilL);
  Ref* item = push_slot();
  for (int64_t v = a; d > 0 ? v <= b : v >= b; v += d) {
    *item = mp_make_integer(static_cast<int32_t>(v));
    const Ref cell = mcCons(*item, NilL);
    if (*head == NilL)
      *head = cell;
    else
      P(*tail)->Variant.list.next = cell;
    *tail = cell;
    poll_interrupt();
  }
  return *head;
}

// ---------------------------------------------------------------------------
// Strings.

// a followed by b, in a block of exactly the size the result needs.
Ref mcConcatStrings(Ref a, Ref b) {
  TALVO_CHECK(kind_of(a) == K_String && kind_of(b) == K_String,
              "((a)->header.kind)  == 8  && ((b)->header.kind)  == 8", "MC_DATA", 46);
  StackMark m;
  Ref* sa = push_slot(a);
  Ref* sb = push_slot(b);
  const size_t la = mcStringLength(*sa), lb = mcStringLength(*sb);
  if (la + lb == 1) return la ? char_string(str_text(*sa)[0]) : char_string(str_text(*sb)[0]);
  const Ref r = mcNewString(static_cast<int>(la + lb));
  char* t = str_text_mut(r);
  memcpy(t, str_text(*sa), la);
  memcpy(t + la, str_text(*sb), lb);
  return mcFinishString(r, static_cast<int>(la + lb));
}

// n copies of s (empty for n <= 0), made in one block of exactly the size
// the result needs, so the size limit applies to the result's length.
Ref mcRepeatString(int n, Ref s) {
  TALVO_CHECK(kind_of(s) == K_String, "((S)->header.kind)  == 8", "MC_DATA", 83);
  if (n <= 0) return mcString("");
  StackMark m;
  Ref* ss = push_slot(s);
  const int64_t len = mcStringLength(*ss);
  int64_t total = len * n;
  if (total == 1) return char_string(str_text(*ss)[0]);
  // Any request beyond one segment is refused alike; keep it in range.
  const int64_t request = total > 100000 ? 100000 : total;
  const Ref r = mcNewString(static_cast<int>(request));
  char* t = str_text_mut(r);
  for (int i = 0; i < n; i++) memcpy(t + i * len, str_text(*ss), static_cast<size_t>(len));
  return mcFinishString(r, static_cast<int>(total));
}

// Characters lo..hi (positions from 1) of s; lo = hi + 1 gives "".
Ref mcSubstring(Ref s, int32_t lo, int32_t hi) {
  TALVO_CHECK(kind_of(s) == K_String, "((str)->header.kind)  == 8", "MC_AUX", 219);
  const int64_t n = mcStringLength(s);
  if (hi >= 0 && hi > n) error("Slice upper bound too big");
  if (static_cast<int64_t>(hi) + 1 < lo) error("Slice lower bound too big");
  if (lo < 1) lo = 1;  // callers check lo >= 1; never read before the text
  if (static_cast<int64_t>(hi) + 1 < lo) return mcString("");
  const int len = static_cast<int>(hi - lo + 1);
  if (len == 1) return char_string(static_cast<unsigned char>(str_text(s)[lo - 1]));
  return mcStringN(str_text(s) + (lo - 1), len);
}

// ---------------------------------------------------------------------------
// Tuples.

// n copies of the tuple structure t in a row (NilT for n <= 0).
Ref mcRepeatTuple(int n, Ref structure) {
  StackMark m;
  Ref* t = push_slot(structure);
  Ref* r = push_slot(NilT);
  for (int i = 0; i < n; i++) {
    *r = mcTreeConcat(*t, *r);
    poll_interrupt();
  }
  return *r;
}

// ---------------------------------------------------------------------------
// Sets and maps.

// s with x: OM for x = OM, s itself when x is already there.
Ref mcSetWith(Ref x, Ref set) {
  if (x == OM) return OM;
  if (mcSetHas(x, set_elements(set))) return set;
  StackMark m;
  Ref* s = push_slot(set);
  Ref* e = push_slot(x);
  Ref* r = push_slot(mcSetInsert(*e, set_elements(*s)));
  return new_set(*r);
}

// s less x: OM for x = OM, s itself when x is absent.
Ref mcSetLess(Ref x, Ref set) {
  if (x == OM) return OM;
  if (!mcSetHas(x, set_elements(set))) return set;
  StackMark m;
  Ref* s = push_slot(set);
  Ref* e = push_slot(x);
  Ref* r = push_slot(mcSetDelete(*e, set_elements(*s)));
  return new_set(*r);
}

// All elements of either structure: the smaller one's elements (the first
// operand's on equal counts) are added to the larger.  Large operands of
// comparable size are merged (mc_bulk.cpp); otherwise the smaller one's
// elements are inserted one by one into the larger, whose tree is shared.
Ref mcUnion(Ref a, Ref b) {
  const bool swap = mcCount(b) < mcCount(a);
  if (structure::merge_pays(a, b)) return structure::union_merge(swap ? b : a, swap ? a : b);
  return structure::union_stepwise(a, b);
}

// The elements of the smaller structure (the first on equal counts) that
// are in the other: merged, or looked up one by one.
Ref mcIntersection(Ref a, Ref b) {
  const bool swap = mcCount(b) < mcCount(a);
  if (structure::merge_pays(a, b)) return structure::intersection_merge(swap ? b : a, swap ? a : b);
  return structure::intersection_stepwise(a, b);
}

// The elements of a that are not in b: merged, or b's elements deleted one
// by one (work proportional to b's size).
Ref mcDifference(Ref a, Ref b) {
  if (structure::merge_pays(a, b)) return structure::difference_merge(a, b);
  return structure::difference_stepwise(a, b);
}

namespace structure {

Ref union_stepwise(Ref a, Ref b) {
  StackMark m;
  const bool swap = mcCount(b) < mcCount(a);
  Ref* small = push_slot(swap ? b : a);
  Ref* large = push_slot(swap ? a : b);
  Ref* r = push_slot(*large);
  Ref* e = push_slot();
  Ref* walk = push_slot(mcWalkStart(*small));
  while (mcWalkNext(e, walk, 1))
    if (!mcSetHas(*e, *large)) *r = mcSetInsert(*e, *r);
  return *r;
}

Ref intersection_stepwise(Ref a, Ref b) {
  StackMark m;
  const bool swap = mcCount(b) < mcCount(a);
  Ref* small = push_slot(swap ? b : a);
  Ref* large = push_slot(swap ? a : b);
  Ref* r = push_slot(NilHT);
  Ref* e = push_slot();
  Ref* walk = push_slot(mcWalkStart(*small));
  while (mcWalkNext(e, walk, 1))
    if (mcSetHas(*e, *large)) *r = mcSetInsert(*e, *r);
  return *r;
}

Ref difference_stepwise(Ref a, Ref b) {
  StackMark m;
  Ref* sa = push_slot(a);
  Ref* sb = push_slot(b);
  Ref* r = push_slot(*sa);
  Ref* e = push_slot();
  Ref* walk = push_slot(mcWalkStart(*sb));
  while (mcWalkNext(e, walk, 1))
    if (mcSetHas(*e, *sa)) *r = mcSetDelete(*e, *r);
  return *r;
}

Ref set_stepwise(Ref list) {
  StackMark m;
  Ref* src = push_slot(list);
  Ref* s = push_slot(NilHT);
  for (Ref c = *src; c != NilL; c = list_next(c)) {  // cells reachable from *src
    mcSetAdd(list_item(c), s);
    if (*s == OM) return OM;
  }
  return *s;
}

}  // namespace structure

// 1 when every element of a is in b.  Never allocates.
int mcSubset(Ref a, Ref b) {
  if (a == NilHT) return 1;
  if (mcCount(a) > mcCount(b)) return 0;  // a's elements are pairwise unequal
  Leaves walk(a);
  for (Ref e = walk.next(); e != NoRef; e = walk.next())
    if (!mcSetHas(e, b)) return 0;
  return 1;
}

// One element chosen uniformly at random; OM for NilHT.
Ref mcRandomElement(Ref s) {
  if (s == NilHT) return OM;
  const int32_t k = static_cast<int32_t>(random_unit() * mcCount(s));
  return mcSetElementAt(s, k);
}

namespace structure {

// e is a pair whose first component equals x.
bool pair_with_key(Ref e, Ref x) {
  if (kind_of(e) != K_Tuple) return false;
  const Ref s = tuple_elements(e);
  return kind_of(s) == K_Tree && P(s)->Variant.tree.count == 2 && mcEqual(pair_item(s, 0), x);
}

// The leaf of hash mcHash(x, 0) rebuilt from nothing without the pairs of
// key x: its other elements inserted one by one in bucket order (which
// reverses them).
Ref leaf_without_key(Ref leaf, Ref x) {
  StackMark m;
  Ref* l = push_slot(leaf);
  Ref* r = push_slot(NilHT);
  if (kind_of(*l) == K_List) {
    for (Ref c = *l; c != NilL; c = list_next(c))
      if (!pair_with_key(list_item(c), x)) *r = mcSetInsert(list_item(c), *r);
  } else if (!pair_with_key(*l, x)) {
    *r = mcSetInsert(*l, *r);
  }
  return *r;
}

// s (not empty) with its leaf of hash t replaced by `leaf` (not empty, same
// hash): the path is rebuilt with the same shape.
Ref replace_leaf(Ref s, int16_t t, Ref leaf) {
  if (kind_of(s) != K_HTree) return leaf;
  StackMark m;
  const Ref l = left_of(s), r = right_of(s);
  if (greatest(l) < t) {
    Ref* c = push_slot(replace_leaf(r, t, leaf));
    return mcHTreeNode(l, *c);
  }
  Ref* c = push_slot(replace_leaf(l, t, leaf));
  return mcHTreeNode(*c, r);
}

// The map s with key x given the image y (OM: no image).  A leaf of x's
// hash that keeps elements is replaced in its place (its other elements
// reversed, the new pair in front); only a leaf that disappears, or one
// that has to be made, changes the shape of the tree.
Ref map_assign(Ref s, Ref x, Ref y) {
  StackMark m;
  Ref* ss = push_slot(s);
  Ref* sx = push_slot(x);
  Ref* sy = push_slot(y);
  Ref* pair = push_slot(OM);
  if (*sy != OM) *pair = mcPair(*sx, *sy);
  if (*ss == NilHT) return *pair == OM ? NilHT : *pair;
  const int16_t t = mcHash(*sx, 0);
  const Ref leaf = find_leaf(*ss, t);
  if (leaf == NoRef) return *pair == OM ? *ss : mcSetInsert(*pair, *ss);
  Ref* kept = push_slot(leaf_without_key(leaf, *sx));
  if (*pair != OM) *kept = mcSetInsert(*pair, *kept);
  if (*kept == NilHT) return mcMapRemoveKey(*ss, *sx);
  return replace_leaf(*ss, t, *kept);
}

}  // namespace structure

namespace {

using structure::leaf_for;
using structure::pair_with_key;

Ref remove_key(Ref s, Ref x, int16_t t) {
  if (kind_of(s) == K_HTree) {
    StackMark m;
    const Ref l = P(s)->Variant.htree.left, r = P(s)->Variant.htree.right;
    const int16_t g = kind_of(l) == K_HTree ? P(l)->Variant.htree.max_hash : mcHash(l, 1);
    if (g < t) {
      Ref* c = push_slot(remove_key(r, x, t));
      return *c == r ? s : mcHTreeJoin(l, *c);
    }
    Ref* c = push_slot(remove_key(l, x, t));
    return *c == l ? s : mcHTreeJoin(*c, r);
  }
  if (mcHash(s, 1) != t) return s;
  // The leaf of hash t is rebuilt from nothing without the key's pairs.
  return structure::leaf_without_key(s, x);
}

}  // namespace

// The set structure of all y with [x, y] in s: one descent to the leaf of
// x's hash.
Ref mcImage(Ref s, Ref x) {
  const Ref leaf = structure::find_leaf(s, mcHash(x, 0));
  if (leaf == NoRef) return NilHT;
  StackMark m;
  Ref* r = push_slot(NilHT);
  if (kind_of(leaf) == K_List) {
    for (Ref c = leaf; c != NilL; c = list_next(c)) {
      const Ref e = list_item(c);
      if (pair_with_key(e, x)) *r = mcSetInsert(mcTupleAt(tuple_elements(e), 1), *r);
    }
  } else if (pair_with_key(leaf, x)) {
    *r = mcSetInsert(mcTupleAt(tuple_elements(leaf), 1), *r);
  }
  return *r;
}

namespace {
// The pairs of a bucket lie apart in the heap, and a key is three steps
// from its cell: each step is fetched for the whole bucket at once, so that
// the comparisons do not wait for one object at a time.
void prefetch_keys(Ref bucket) {
  for (Ref c = bucket; c != NilL; c = list_next(c))
    if (!is_immediate(list_item(c))) __builtin_prefetch(P(list_item(c)));
  for (Ref c = bucket; c != NilL; c = list_next(c)) {
    const Ref e = list_item(c);
    if (kind_of(e) == K_Tuple) __builtin_prefetch(P(tuple_elements(e)));
  }
  for (Ref c = bucket; c != NilL; c = list_next(c)) {
    const Ref e = list_item(c);
    if (kind_of(e) != K_Tuple) continue;
    const Ref t = tuple_elements(e);
    if (kind_of(t) == K_Tree && !P(t)->header.flat && !is_immediate(P(t)->Variant.tree.left))
      __builtin_prefetch(P(P(t)->Variant.tree.left));
  }
}
}  // namespace

Ref mcMapValue(Ref s, Ref x) {
  const Ref leaf = structure::find_leaf(s, mcHash(x, 0));
  if (leaf == NoRef) return OM;
  Ref found = NoRef;
  const bool bucket = kind_of(leaf) == K_List;
  if (bucket) prefetch_keys(leaf);
  for (Ref c = leaf; c != NilL; c = bucket ? list_next(c) : NilL) {
    const Ref e = bucket ? list_item(c) : c;
    if (!pair_with_key(e, x)) continue;
    const Ref y = structure::pair_item(tuple_elements(e), 1);
    if (found == NoRef)
      found = y;
    else if (!mcEqual(found, y))  // a second image (an equal one is not added)
      return NoRef;
  }
  return found == NoRef ? OM : found;
}

// s without the pairs whose first component equals x.
Ref mcMapRemoveKey(Ref s, Ref x) {
  if (s == NilHT) return NilHT;
  return remove_key(s, x, mcHash(x, 0));
}

// ---------------------------------------------------------------------------
// Comparison.

// Value equality; never allocates, and reports an error only for sets
// nested too deep for the C stack ("Stack Overflow").
int mcEqual(Ref x, Ref y) {
  if (x == y) return 1;
  const uint8_t kx = kind_of(x), ky = kind_of(y);
  if (kx == ky) {
    switch (kx) {
      case K_Integer:
        return int_value(x) == int_value(y);
      case K_Om:
        return 1;
      case K_Atom:
        return P(x)->Variant.atom.serial == P(y)->Variant.atom.serial;
      case K_Boolean:
        return P(x)->Variant.boolean.value == P(y)->Variant.boolean.value;
      case K_BigNum: {
        // Keys sharing a bucket of a large map mostly differ in a digit the
        // two have: a mismatch there settles it without the full comparison.
        const int n = std::min(bn_length(x), bn_length(y));
        const uint16_t *a = bn_digits(x), *b = bn_digits(y);
        for (int i = 0; i < n; i++)
          if (a[i] != b[i]) return 0;
        return compare_integers(x, y) == 0;
      }
      case K_Float:
        return float_value(x) == float_value(y);
      case K_String:
        return strcmp(str_text(x), str_text(y)) == 0;
      case K_Set: {
        check_stack_room();
        const int16_t hx = P(x)->Variant.set.hash, hy = P(y)->Variant.set.hash;
        if (hx != 0 && hy != 0 && hx != hy) return 0;
        return sets_equal(set_elements(x), set_elements(y));
      }
      case K_HTree:
        return sets_equal(x, y);
      case K_Tuple:
        if (first_items_differ(x, y)) return 0;
        return structures_equal(x, y);
      case K_Tree:
        return structures_equal(x, y);
      case K_List:
        return walks_equal(x, y);
      case K_Function: {
        const FunctionBody& a = P(x)->Variant.clVariant;
        const FunctionBody& b = P(y)->Variant.clVariant;
        return a.cl_code == b.cl_code && a.env == b.env && mcEqual(a.mods, b.mods);
      }
      case K_File:
      case K_Predef:
        return 0;
      default:
        emitf("x=%x y=%x", x, y);
        emitf("Kind(x)=%d\n", kx);
        assertion_failed("0", "MC_DATA", 289);
    }
  }
  if ((kx == K_Integer && ky == K_BigNum) || (kx == K_BigNum && ky == K_Integer))
    return compare_integers(x, y) == 0;
  if (kx == K_Integer && ky == K_Float) return static_cast<double>(int_value(x)) == float_value(y);
  if (kx == K_Float && ky == K_Integer) return float_value(x) == static_cast<double>(int_value(y));
  if (kx == K_BigNum && ky == K_Float) return bignum_equals_float(x, float_value(y));
  if (kx == K_Float && ky == K_BigNum) return bignum_equals_float(y, float_value(x));
  return 0;
}

// x < y for numbers and strings; "<relation>" bad arguments otherwise.
int mcLessThan(Ref x, Ref y) {
  const uint8_t kx = kind_of(x), ky = kind_of(y);
  const int key = kx * 32 + ky;
  switch (key) {
    case K_Integer * 32 + K_Integer:
      return int_value(x) < int_value(y);
    case K_Float * 32 + K_Float:
      return float_value(x) < float_value(y);
    case K_String * 32 + K_String:
      return strcmp(str_text(x), str_text(y)) < 0;
    case K_BigNum * 32 + K_BigNum:
    case K_Integer * 32 + K_BigNum:
    case K_BigNum * 32 + K_Integer:
      return compare_integers(x, y) < 0;
    case K_Integer * 32 + K_Float:
    case K_Float * 32 + K_Integer:
    case K_BigNum * 32 + K_Float:
    case K_Float * 32 + K_BigNum:
      return mp_to_double(x) < mp_to_double(y);
    default:
      error_bad_args("<relation>", x, y);
  }
}
