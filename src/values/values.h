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

#include "top/top.h"
#include "values/manager.h"
#include "values/object.h"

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
Ref mcPair(Ref a, Ref b);
Ref mcCons(Ref x, Ref list);
int mcListHas(Ref x, Ref list);
Ref mcReverse(Ref list);
Ref mcRange(int a, int b, int d);

// ---------------------------------------------------------------------------
// Balanced trees and hashing.
Ref mcTreeNode(Ref left, Ref right);
Ref mcHTreeNode(Ref left, Ref right);
void mcFixHTree(Ref node);
Ref mcTreeConcat(Ref a, Ref b);
Ref mcHTreeJoin(Ref a, Ref b);
Ref mcTupleAt(Ref structure, int32_t i);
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
int32_t mcCount(Ref structure);  // count of a tuple/set structure (0 for empty)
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
Ref mcMapRemoveKey(Ref structure, Ref key);

// Selection and assignment through selections.
Ref mcAssignPath(Ref value, Ref selector, Ref y);
Ref mcTargetValue(Ref varref);
void mcPopTargets(Ref target);

// Comparison.
int mcEqual(Ref x, Ref y);
int mcLessThan(Ref x, Ref y);
