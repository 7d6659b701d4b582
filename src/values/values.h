// Values and memory: the heap and its collector, the evaluation stack and the
// root protocol, the constructors, balanced trees and hashing, strings,
// tuples, sets, maps and lists, selection and assignment, comparison.
//
// Root protocol: a routine that allocates more than once keeps every
// unpublished object in a slot of the evaluation stack (push_slot) and reads
// it back from the slot after each further allocation; it restores the stack
// top before returning (StackMark does that in its destructor, and error
// recovery resets the stack anyway).
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/base.h"
#include "base/object.h"
#include "values/manager.h"

// ---------------------------------------------------------------------------
// Evaluation stack: 1000 slots, slot 0 the bottom sentinel.
constexpr int Stack_Size = 1000;
constexpr int Stack_Limit = 970;  // a step refuses to start at or above this slot
extern Ref Eval_Stack[Stack_Size];
extern Ref* Stack_Top;

[[noreturn]] void stack_overflow();
inline Ref* push_slot(Ref v = OM) {
  if (__builtin_expect(Stack_Top >= &Eval_Stack[Stack_Size - 1], 0)) stack_overflow();
  *++Stack_Top = v;
  return Stack_Top;
}
inline void push(Ref v) { push_slot(v); }
Ref mcPop();  // checked pop: "Stack Underflow" when empty
inline bool mcIsEmpty() { return Stack_Top == &Eval_Stack[0]; }
inline void mcClear() { Stack_Top = &Eval_Stack[0]; }

// Remembers the stack top and restores it on scope exit.
struct StackMark {
  Ref* saved;
  StackMark() : saved(Stack_Top) {}
  ~StackMark() { Stack_Top = saved; }
  StackMark(const StackMark&) = delete;
  StackMark& operator=(const StackMark&) = delete;
};

// ---------------------------------------------------------------------------
// Memory manager and collector: values/manager.h (included above).

// What the values routines keep outside the heap for heap objects (flat
// tuples' arrays, walk cursors, leaf indexes of set structures), for the
// collector: the references a flat-flagged Tree holds (a tuple's items, a
// cursor's target); after marking, the release of what belongs to unmarked
// objects; the release of all (a new heap); the bytes the arrays take.
const Ref* mcFlatRefs(Ref node, int32_t* n);
void mcValuesMarked(bool (*is_marked)(Ref));
void mcValuesReset();
size_t mcFlatBytes();
// A collection asked for by the values routines when what they keep outside
// the heap has grown: it marks and sweeps, and never grows the heap or
// reports it full.
void mcCollectOutside();

// ---------------------------------------------------------------------------
// Holders.  A set, tuple or string may be changed in place only while one
// holder keeps it.  A holder is anything that keeps a reference beyond the
// step that made it: a variable's binding (or a native frame slot standing
// for one), a container element (a list cell, a tuple or set structure, a
// map pair, a function's overrides), an iterator, a code constant, the
// selector of an assignment target.  Whoever stores a reference into a
// holder calls mcHold, unless that holder already held that very object.
// Evaluation-stack slots are not holders: mcUnshared looks for the value in
// every slot instead.  Tree and HTree nodes are counted the same way, by the
// nodes and values that refer to them.  docs/design.md gives the rules.
inline bool tracks_holders(uint8_t k) {
  return (k >= K_Set && k <= K_Tuple) || k == K_Tree || k == K_HTree;
}
// Times an HTree node got a second holder (leaf indexes watch it).
extern uint32_t HTree_Shares;
// One more holder keeps v: the first sets `held`, any further one `shared`.
inline void mcHold(Ref v) {
  if (!tracks_holders(kind_of(v))) return;
  ObjHeader& h = P(v)->header;
  if (h.held && !h.shared && h.kind == K_HTree) HTree_Shares++;
  h.shared = h.shared | h.held;
  h.held = 1;
}
// v takes over a holder slot that its previous holder gave up (a node
// rebuilt in place): the first holder is noted, a second is not added.
inline void mcHoldOnce(Ref v) {
  if (tracks_holders(kind_of(v))) P(v)->header.held = 1;
}
inline bool is_shared(Ref v) {
  return P(v)->header.shared;
}
// v is never to be changed in place (a constant of the code, a value kept
// by the system itself).
inline void mcFreeze(Ref v) {
  if (!tracks_holders(kind_of(v))) return;
  if (!P(v)->header.shared && P(v)->header.kind == K_HTree) HTree_Shares++;
  P(v)->header.held = 1;
  P(v)->header.shared = 1;
}
// 1 when v is held by at most one holder and no evaluation-stack slot
// refers to it: the one holder (the caller's variable) may change it in
// place.
int mcUnshared(Ref v);

// ---------------------------------------------------------------------------
// Constructors.
extern int32_t default_origin;  // origin of new tuples (predefined `origin`)
inline Ref mcBoolean(int flag) { return flag ? True : False; }
Ref mcFloat(double v);
Ref mcString(const char* text);
Ref mcStringN(const char* text, int n);  // n characters (no NUL inside)
Ref mcFile(FILE* f, char mode);
Ref mcTuple(Ref structure_or_list, int32_t origin);
Ref mcSet(Ref list_or_structure);  // OM when an element is OM
// The Set mcSet makes of a List of items[0 .. n) in that order (OM when one
// is OM), without the List; the items stay reachable from the caller's roots.
Ref mcSetOfItems(const Ref* items, size_t n);
// The Tuple mcTuple makes of a List of items[0 .. n) (the items reachable
// from the caller's roots).
Ref mcTupleOfItems(const Ref* items, size_t n, int32_t origin);
// Tuple structures of many elements may be flat: one array behind a Tree
// node (mcTupleAt reads it in constant time).  A walker with state of its
// own reads a flat structure by position; mcWalkAt gives the walk state
// (mcWalkNext) that continues such a walk from position pos.
bool mcIsFlat(Ref structure);
Ref mcWalkAt(Ref structure, int32_t pos);
// {lo..hi} for two integers, as mcSet of the List of lo, lo + 1, ..., hi
// makes it; NoRef when the caller is to build that List itself (a short
// range, or integers of more than two digits).
Ref mcRangeSet(Ref lo, Ref hi);
// [lo..hi] likewise, as mcTuple of that List with the given origin.
Ref mcRangeTuple(Ref lo, Ref hi, int32_t origin);
Ref mcPair(Ref a, Ref b);
Ref mcCons(Ref x, Ref list);
int mcListHas(Ref x, Ref list);
Ref mcReverse(Ref list);
Ref mcRange(int a, int b, int d);

// ---------------------------------------------------------------------------
// Balanced trees and hashing.
void mcCheckTupleCount(int64_t count);  // "Internal object too large." beyond 32 bits
Ref mcTreeNode(Ref left, Ref right);
Ref mcHTreeNode(Ref left, Ref right);
void mcFixHTree(Ref node);
Ref mcTreeConcat(Ref a, Ref b);
Ref mcHTreeJoin(Ref a, Ref b);
// The element at position i >= 0 (OM at or beyond the end); a flat
// structure's is read here (Flat_Item_Base: each flat node's first item, by
// the record number its node keeps in `left`), any other's by the trees.
extern Ref* const* Flat_Item_Base;
Ref mcTupleAtTree(Ref structure, int32_t i);
inline Ref mcTupleAt(Ref s, int32_t i) {
  if (kind_of(s) == K_Tree) {
    const Obj* o = P(s);
    if (o->header.flat && static_cast<uint32_t>(i) < static_cast<uint32_t>(o->Variant.tree.count))
      return Flat_Item_Base[o->Variant.tree.left][i];
  }
  return mcTupleAtTree(s, i);
}
Ref mcTreeSlice(Ref structure, int32_t lo, int32_t hi);
Ref mcTreeSet(Ref structure, int32_t i, Ref x);
int mcTreeHas(Ref x, Ref structure);
Ref mcTreeFromList(Ref list);
Ref mcStripOm(Ref structure_or_list);
int mcSetHas(Ref x, Ref structure);
Ref mcSetInsert(Ref x, Ref structure);
Ref mcSetDelete(Ref x, Ref structure);
void mcSetAdd(Ref x, Ref* slot);  // slot must be a stack slot
Ref mcSetElementAt(Ref structure, int32_t k);
int32_t mcSize(Ref x);
// The count of a tuple or set structure (0 for an empty one).
inline int32_t mcCount(Ref s) {
  switch (kind_of(s)) {
    case K_Tree:
      return P(s)->Variant.tree.count;
    case K_HTree:
      return P(s)->Variant.htree.count;
    case K_List: {
      int32_t n = 0;
      for (Ref c = s; c != NilL; c = P(c)->Variant.list.next) n++;
      return n;
    }
    default:
      return 1;
  }
}
Ref mcWalkStart(Ref structure_or_list);
int mcWalkNext(Ref* element, Ref* state, int ordered);  // both must be stack slots
int16_t mcHash(Ref x, int top);

// The shared 15-bit random source (fixed seed at start-up).
int random15();
double random_unit();  // uniform in [0, 1): random15() / 16384.0 / 2.0
void random_seed(unsigned seed);

// ---------------------------------------------------------------------------
// Strings and tuples.
Ref mcConcatStrings(Ref a, Ref b);
Ref mcRepeatString(int n, Ref s);
Ref mcSubstring(Ref s, int32_t lo, int32_t hi);
Ref mcRepeatTuple(int n, Ref structure);
void mcFromB(Ref x, Ref s);
void mcFromE(Ref x, Ref s);
void mcFrom(Ref x, Ref s);

// Sets, maps.
Ref mcSetWith(Ref x, Ref set);
Ref mcSetLess(Ref x, Ref set);
Ref mcUnion(Ref a, Ref b);
Ref mcIntersection(Ref a, Ref b);
Ref mcDifference(Ref a, Ref b);
int mcSubset(Ref a, Ref b);
Ref mcRandomElement(Ref structure);
Ref mcImage(Ref structure, Ref key);
// The element mcImage(structure, key) holds when it holds one (OM when it
// is empty, NoRef when it holds several); never allocates.
Ref mcMapValue(Ref structure, Ref key);
Ref mcMapRemoveKey(Ref structure, Ref key);

// Strings.  The text after the characters is all NUL up to the end of the
// block (a grown string keeps its length in the block's last two bytes
// instead), so the length is found from the end of the block.  A string of
// one character is always the fixed one of that character.
int32_t mcStringLength(Ref s);
// A new string of room for n characters (text empty), to be filled and then
// closed by mcFinishString(s, n), which clears the rest of the block.  The
// string operations give the fixed string of a one-character result;
// mcString and mcStringN always make a new string.
Ref mcNewString(int n);
Ref mcFinishString(Ref s, int n);
// Character i (>= 1) of s as a string, OM beyond the end: constant time.
Ref mcStringAt(Ref s, int32_t i);
// Forgets what the tuple index cache knows of the tuple t's structure (its
// nodes are about to change in place).
void mcTupleCacheForget(Ref t);

// In-place statement forms, for the execution core.  Each gives the variable
// of `binding` its new value and changes the old value in place when no
// other holder can see it (mcUnshared); values, errors and the shape of every
// structure are exactly those of the general path.
//   mcAssignThrough  v(x)... := y through a selector chain (NilL: v := y)
//   mcAssignWith     v := v with x  (sets and tuples; "with" bad arguments)
//   mcAssignLess     v := v less x  (sets; "less" bad arguments)
//   mcAssignConcat   v := v + y for two strings or two tuples; 0 (nothing
//                    done) for any other pair, which the general `+` takes
// The take statements (x from s, x fromb s, x frome s with `which` 0, 1, 2)
// on a plain variable s that x does not name: mcTakeElement gives the
// element to take when s's value can lose it in place (NoRef otherwise);
// after x is assigned, mcTakeRest removes it.
void mcAssignThrough(Ref binding, Ref selectors, Ref y);
void mcAssignWith(Ref binding, Ref x);
void mcAssignLess(Ref binding, Ref x);
int mcAssignConcat(Ref binding, Ref y);
Ref mcTakeElement(Ref binding, int which);
void mcTakeRest(Ref binding, int which, Ref e);

// Selection and assignment through selections.
Ref mcAssignPath(Ref value, Ref selector, Ref y);
Ref mcTargetValue(Ref varref);
void mcPopTargets(Ref target);

// Comparison.
int mcEqual(Ref x, Ref y);
int mcLessThan(Ref x, Ref y);
