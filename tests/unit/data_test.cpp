// Strings, tuples, sets, maps and lists, the from family, equality and
// ordering, and the comparison, boolean and membership opcode handlers
// driven on the evaluation stack.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "print/print.h"
#include "values_build.h"
#include "vm/vm.h"

using namespace vt;

namespace {

using Data = Values;

// Yields the bare structure inside a set value, the form that mcUnion, mcImage and their relatives
// take and return. It is NilHT for the empty set, the element itself for a one-element set, and a
// tree otherwise, so a caller must not assume a tree node.
Ref elements_of(Ref set) {
  return P(set)->Variant.set.elements;
}

// Sorted small-integer contents of a set structure.
std::vector<int> ints(Ref structure) {
  // Sorting makes the result independent of the order in which the structure holds its elements,
  // so expected vectors are written in ascending order. A float comes out as -1000 because
  // int_value is kept for the other elements; a 2.0 that took the place of a 2 therefore shows up
  // as a mismatch.
  std::vector<int> out;
  for (Ref e : elements(structure)) out.push_back(kind_of(e) == K_Float ? -1000 : int_value(e));
  std::sort(out.begin(), out.end());
  return out;
}

// The full printed form of a value, without the closing ";" and line end.
std::string printed(Ref v) {
  // The capture must begin before printing, and the flush must come before the capture is read, or
  // text still held by the output layer would be missing from the result.
  testing::internal::CaptureStdout();
  mcPrint(v, stdout, 1);
  print_end(stdout);
  flush_output();
  std::string out = testing::internal::GetCapturedStdout();
  // Cuts the last two characters, the semicolon and the newline. Output shorter than that is
  // handed back whole, which keeps substr from getting a wrapped-around length.
  return out.size() >= 2 ? out.substr(0, out.size() - 2) : out;
}

// Runs f, which must end in a run-time error; returns what it printed.
template <class F>
std::string error_output(F f) {
  // Catches Recovery alone, so another exception type would still escape to the test framework.
  // The printed text goes into the failure message, which helps when f returned normally instead
  // of raising the error.
  testing::internal::CaptureStdout();
  bool thrown = false;
  try {
    f();
  } catch (const Recovery&) {
    thrown = true;
  }
  flush_output();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(thrown) << out;
  return out;
}

// ---------------------------------------------------------------------------
// Makers.

TEST_F(Data, SetAndTupleMakers) {
  // One undefined element makes the whole set undefined: the maker gives OM rather than dropping
  // the element.
  EXPECT_EQ(build(Set({I(1), Undef(), I(2)})), OM);
  Ref* empty = keep(mcSet(NilL));
  ASSERT_EQ(kind_of(*empty), K_Set);
  EXPECT_EQ(elements_of(*empty), NilHT);
  Ref* single = keep(build(Set({I(7)})));
  ASSERT_EQ(kind_of(elements_of(*single)), K_Integer);  // the element itself
  EXPECT_EQ(int_value(elements_of(*single)), 7);
  // 2 and 2.0 count as equal, so three items give a set of size 2.
  Ref* dup = keep(build(Set({I(2), R(2.0), I(3)})));
  EXPECT_EQ(mcSize(*dup), 2);
  EXPECT_EQ(kind_of(mcSetElementAt(elements_of(*dup), 0)), K_Integer);  // the first one stays
  // The hash field is still 0 here: neither building the set nor asking for its size fills it in.
  EXPECT_EQ(P(*dup)->Variant.set.hash, 0);

  // The second argument of T is the origin, the index of the first element. As with sets, a single
  // element is stored directly, without a tree node around it.
  Ref* t = keep(build(T({I(5)}, 0)));
  EXPECT_EQ(P(*t)->Variant.tuple.origin, 0);
  EXPECT_EQ(kind_of(P(*t)->Variant.tuple.elements), K_Integer);
  // A structure is taken as it is (trailing OM still removed).
  Ref* x = keep(mp_make_integer(4));
  // A hand-made node of 4 and OM. Dropping the trailing OM leaves one element, so the node itself
  // goes too and the tuple holds the very reference x.
  Ref* s = keep(mcTreeNode(*x, OM));
  Ref* t2 = keep(mcTuple(*s, 3));
  EXPECT_EQ(P(*t2)->Variant.tuple.elements, *x);

  Ref* a = keep(mp_make_integer(1));
  Ref* b = keep(mp_make_integer(2));
  // mcPair takes its origin from this global. It is put back to 1 right after the call because the
  // variable outlives this statement and later pairs would otherwise start at 0 as well.
  default_origin = 0;
  Ref* p = keep(mcPair(*a, *b));
  default_origin = 1;
  EXPECT_EQ(P(*p)->Variant.tuple.origin, 0);
  EXPECT_EQ(mcSize(*p), 2);
  Ref* q = keep(mcPair(*a, OM));  // [a]: the trailing OM goes
  EXPECT_EQ(P(*q)->Variant.tuple.elements, *a);
  // With both halves undefined the trimming goes all the way down to the empty structure NilT.
  EXPECT_EQ(P(mcPair(OM, OM))->Variant.tuple.elements, NilT);
}

TEST_F(Data, Lists) {
  Ref* l = keep(build_list({I(1), I(2), I(3)}));
  Ref* r = keep(mcReverse(*l));
  std::vector<int> got;
  for (Ref c = *r; c != NilL; c = list_next(c)) got.push_back(int_value(list_item(c)));
  EXPECT_EQ(got, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(int_value(list_item(*l)), 1);  // the operand is untouched
  // The search uses value equality, not identity or kind: the float 2.0 is found in a list of
  // integers.
  Ref* two = keep(mcFloat(2.0));
  EXPECT_TRUE(mcListHas(*two, *l));
  Ref* four = keep(mp_make_integer(4));
  EXPECT_FALSE(mcListHas(*four, *l));
  EXPECT_EQ(mcReverse(NilL), NilL);

  struct Case {
    int a, b, d;
    std::vector<int> want;
  };
  // The upper bound is included when the step lands on it: 1, 10, 3 gives 1, 4, 7, 10. A negative
  // step counts down. A start already beyond the bound, as in 1, 0, 1, gives the empty list, and
  // so does a step of 0, which could otherwise not end.
  const Case cases[] = {
      {1, 10, 3, {1, 4, 7, 10}},
      {5, 1, -2, {5, 3, 1}},
      {1, 0, 1, {}},
      {1, 5, 0, {}},
      {3, 3, 1, {3}},
      {16380, 16383, 2, {16380, 16382}},  // the next step would pass 16383
      {-16380, -16383, -2, {-16380, -16382}},
  };
  for (const Case& c : cases) {
    Ref* rg = keep(mcRange(c.a, c.b, c.d));
    std::vector<int> vals;
    for (Ref cell = *rg; cell != NilL; cell = list_next(cell))
      vals.push_back(int_value(list_item(cell)));
    EXPECT_EQ(vals, c.want) << c.a << ".." << c.b << " step " << c.d;
  }
  // -16384 is outside the Integer range: made by the integer maker.
  Ref* low = keep(mcRange(-16384, -16384, -1));
  EXPECT_EQ(kind_of(list_item(*low)), K_BigNum);
}

// ---------------------------------------------------------------------------
// Strings and tuples.

TEST_F(Data, StringConcatenationRepetitionAndSubstrings) {
  Ref* a = keep(mcString("abc"));
  Ref* b = keep(mcString("de"));
  Ref* ab = keep(mcConcatStrings(*a, *b));
  EXPECT_STREQ(str_text(*ab), "abcde");
  // The size is 14 for five characters, 9 more than the text itself, so the result carries no
  // spare room from either operand.
  EXPECT_EQ(P(*ab)->header.size, 14);  // allocated for exactly 5 characters
  Ref* rep = keep(mcRepeatString(3, *b));
  EXPECT_STREQ(str_text(*rep), "dedede");
  // Zero and negative counts are accepted and give an empty string, not an error.
  EXPECT_STREQ(str_text(mcRepeatString(0, *b)), "");
  EXPECT_STREQ(str_text(mcRepeatString(-4, *b)), "");
  Ref* none = keep(mcString(""));
  EXPECT_STREQ(str_text(mcRepeatString(5, *none)), "");

  struct Sub {
    int lo, hi;
    const char* want;
  };
  // Bounds are counted from 1 and both are included. A lower bound one above the upper one means
  // an empty slice, even just past the end: 4, 3 on the three-character string is valid.
  const Sub subs[] = {{2, 3, "bc"}, {4, 3, ""}, {1, 3, "abc"}, {1, 0, ""}, {3, 3, "c"}};
  for (const Sub& s : subs) EXPECT_STREQ(str_text(mcSubstring(*a, s.lo, s.hi)), s.want) << s.lo;
  // A lower bound of 5 is refused where 4 was still accepted, and 4 is too much for the upper
  // bound because the string has 3 characters.
  EXPECT_EQ(error_output([&] { mcSubstring(*a, 5, 3); }), "\n! Error: Slice lower bound too big\n");
  EXPECT_EQ(error_output([&] { mcSubstring(*a, 1, 4); }), "\n! Error: Slice upper bound too big\n");

  // The size limit: 9991 characters fit in one block, 9992 do not, whether
  // made by repetition or by concatenation.
  Ref* x = keep(mcString("x"));
  // The limit is approached from below: 9990 characters plus one give 9991, which still succeeds,
  // and adding one more to that must fail. The exact length is thus tested on both paths.
  Ref* big = keep(mcRepeatString(9990, *x));
  EXPECT_EQ(mcSize(*big), 9990);
  Ref* full = keep(mcConcatStrings(*big, *x));
  EXPECT_EQ(mcSize(*full), 9991);
  EXPECT_EQ(mcSize(mcRepeatString(9991, *x)), 9991);
  EXPECT_EQ(error_output([&] { mcRepeatString(9992, *x); }),
            "\n! Error: Internal object too large.\n");
  EXPECT_EQ(error_output([&] { mcConcatStrings(*full, *x); }),
            "\n! Error: Internal object too large.\n");
}

TEST_F(Data, TupleRepetition) {
  Ref* t = keep(build(T({I(1), I(2)})));
  // mcRepeatTuple works on the bare element structure and returns one, not a K_Tuple value, so the
  // result goes straight to the tree check and to elements().
  Ref* r = keep(mcRepeatTuple(3, P(*t)->Variant.tuple.elements));
  check_tuple_tree(*r);
  std::vector<int> got;
  for (Ref e : elements(*r)) got.push_back(int_value(e));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 1, 2, 1, 2}));
  // Counts of zero or less give NilT, as they give the empty string in mcRepeatString.
  EXPECT_EQ(mcRepeatTuple(0, P(*t)->Variant.tuple.elements), NilT);
  EXPECT_EQ(mcRepeatTuple(-2, P(*t)->Variant.tuple.elements), NilT);
}

// ---------------------------------------------------------------------------
// The from family, on targets that are plain variables.

Ref new_var(int id, Ref value) {
  // The mark releases the slots pushed below when the function returns. The value goes into a slot
  // before anything is allocated, so it stays reachable through both mcAlloc calls.
  StackMark m;
  Ref* v = push_slot(value);
  Ref* b = push_slot(mcAlloc(K_Binding));
  P(*b)->Variant.binding = BindingBody{static_cast<int16_t>(id), *v};
  // This reference is in no slot once the function has returned, so callers wrap the call in
  // keep() before allocating anything else.
  const Ref r = mcAlloc(K_VarRef);
  P(r)->Variant.varref = VarRefBody{*b, NilL};
  return r;
}
Ref var_value(Ref var) {
  // Goes through the binding afresh on each call. A from operation replaces the value held there,
  // so a result fetched before the operation does not show its effect.
  return P(P(var)->Variant.varref.binding)->Variant.binding.value;
}

TEST_F(Data, FromFamily) {
  // The ids come from real names because the error messages checked at the end print the statement
  // with them, as in "x from s;".
  Ref* x = keep(new_var(id_of("x"), OM));
  Ref* s = keep(new_var(id_of("s"), OM));
  Ref* v = keep(mcString("a"));
  // The start value is written straight into the binding, so the assignments seen afterwards are
  // those made by the from call itself.
  P(P(*s)->Variant.varref.binding)->Variant.binding.value = *v;
  // The first argument receives the element taken and the second is assigned what remains.
  mcFromB(*x, *s);
  EXPECT_STREQ(str_text(var_value(*x)), "a");
  EXPECT_STREQ(str_text(var_value(*s)), "");
  // Keeps the reference to the empty string so that the next check compares identity: an equal but
  // newly made string would fail it.
  Ref* empty = keep(var_value(*s));
  mcFromB(*x, *s);  // nothing left: x becomes OM, s is not assigned
  EXPECT_EQ(var_value(*x), OM);
  EXPECT_EQ(var_value(*s), *empty);

  *v = mcString("xyz");
  P(P(*s)->Variant.varref.binding)->Variant.binding.value = *v;
  mcFromE(*x, *s);
  EXPECT_STREQ(str_text(var_value(*x)), "z");
  EXPECT_STREQ(str_text(var_value(*s)), "xy");

  *v = build(T({I(1), I(2), I(3)}, 0));
  P(P(*s)->Variant.varref.binding)->Variant.binding.value = *v;
  mcFromE(*x, *s);
  EXPECT_EQ(int_value(var_value(*x)), 3);
  // An origin other than 1 is printed in front, so this shows that taking from the end keeps
  // origin 0. The fromb below keeps it too: the remaining 2 is again at index 0.
  EXPECT_EQ(printed(var_value(*s)), "0@[1, 2]");
  EXPECT_EQ(P(var_value(*s))->Variant.tuple.origin, 0);
  mcFromB(*x, *s);
  EXPECT_EQ(int_value(var_value(*x)), 1);
  EXPECT_EQ(printed(var_value(*s)), "0@[2]");
  mcFrom(*x, *s);  // a tuple: as fromb
  EXPECT_EQ(int_value(var_value(*x)), 2);
  EXPECT_EQ(mcSize(var_value(*s)), 0);
  Ref* was = keep(var_value(*s));
  mcFromE(*x, *s);  // empty tuple: OM, s not assigned
  EXPECT_EQ(var_value(*x), OM);
  EXPECT_EQ(var_value(*s), *was);

  *v = build(Set({I(9)}));
  P(P(*s)->Variant.varref.binding)->Variant.binding.value = *v;
  mcFrom(*x, *s);
  EXPECT_EQ(int_value(var_value(*x)), 9);
  ASSERT_EQ(kind_of(var_value(*s)), K_Set);
  // Taking the last element leaves a real empty set holding NilHT, not OM, so s can still be used
  // as a set.
  EXPECT_EQ(elements_of(var_value(*s)), NilHT);
  Ref* emptyset = keep(var_value(*s));
  mcFrom(*x, *s);
  EXPECT_EQ(var_value(*x), OM);
  EXPECT_EQ(var_value(*s), *emptyset);

  // A set gives up every element once, in some order.
  *v = build(Set({I(1), I(2), I(3), I(4), I(5)}));
  P(P(*s)->Variant.varref.binding)->Variant.binding.value = *v;
  std::vector<int> taken;
  // Five draws must empty the set without a repeat. The values are sorted before comparing because
  // the order of removal is not part of the contract.
  for (int i = 0; i < 5; i++) {
    mcFrom(*x, *s);
    taken.push_back(int_value(var_value(*x)));
  }
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 3, 4, 5}));

  // from refuses strings (fromb and frome take them); numbers are refused by all.
  *v = mcString("abc");
  P(P(*s)->Variant.varref.binding)->Variant.binding.value = *v;
  EXPECT_EQ(error_output([&] { mcFrom(*x, *s); }), "\n! Error: Bad arguments in:\nx from s;\n");
  // The refusal happens before any assignment to s, which still holds its string.
  EXPECT_STREQ(str_text(var_value(*s)), "abc");
  *v = mp_make_integer(5);
  P(P(*s)->Variant.varref.binding)->Variant.binding.value = *v;
  EXPECT_EQ(error_output([&] { mcFromB(*x, *s); }), "\n! Error: Bad arguments in:\nx fromb s;\n");
  EXPECT_EQ(error_output([&] { mcFromE(*x, *s); }), "\n! Error: Bad arguments in:\nx frome s;\n");
}

// ---------------------------------------------------------------------------
// Sets and maps.

TEST_F(Data, WithAndLessReturnTheOperandWhenNothingChanges) {
  Ref* s = keep(build(Set({I(1), I(2)})));
  Ref* two = keep(mcFloat(2.0));
  Ref* three = keep(mp_make_integer(3));
  // These compare references, not contents. 2.0 is already present as 2 and 3 is absent, so the
  // operand itself must come back and no copy is made.
  EXPECT_EQ(mcSetWith(*two, *s), *s);
  EXPECT_EQ(mcSetLess(*three, *s), *s);
  // An undefined element makes the result undefined for both operations, even though removing it
  // from a set without OM would change nothing.
  EXPECT_EQ(mcSetWith(OM, *s), OM);
  EXPECT_EQ(mcSetLess(OM, *s), OM);
  Ref* w = keep(mcSetWith(*three, *s));
  EXPECT_EQ(ints(elements_of(*w)), (std::vector<int>{1, 2, 3}));
  // The operand keeps its old contents: with builds a new set and leaves the one it was given
  // alone.
  EXPECT_EQ(ints(elements_of(*s)), (std::vector<int>{1, 2}));
  Ref* l = keep(mcSetLess(*two, *w));
  EXPECT_EQ(ints(elements_of(*l)), (std::vector<int>{1, 3}));
}

TEST_F(Data, UnionAndIntersectionUseTheSmallerOperand) {
  // Both sets have two elements, and 2 and 2.0 are equal, so it can be seen which operand a shared
  // element is taken from. The union keeps the 2.0 of the second operand, while the intersection
  // keeps the integer 2 of the first.
  Ref* a = keep(build(Set({I(1), I(2)})));
  Ref* b = keep(build(Set({R(2.0), I(3)})));
  Ref* u = keep(mcUnion(elements_of(*a), elements_of(*b)));
  // check_set_tree gives back the element count, so one call covers both the tree and the number
  // of elements.
  EXPECT_EQ(check_set_tree(*u), 3);
  Ref* two = keep(mp_make_integer(2));
  std::vector<uint8_t> kinds;
  for (Ref e : elements(*u)) kinds.push_back(kind_of(e));
  EXPECT_EQ(kinds, (std::vector<uint8_t>{K_Integer, K_Float, K_Integer}));  // 1, 2.0, 3
  Ref* i = keep(mcIntersection(elements_of(*a), elements_of(*b)));
  ASSERT_EQ(kind_of(*i), K_Integer);  // 2, from the first operand
  EXPECT_EQ(int_value(*i), 2);
  EXPECT_TRUE(mcEqual(*i, *two));

  // A subset's union with the larger set is the larger structure itself.
  Ref* big = keep(build(Set({I(1), I(2), I(3), I(4)})));
  // Reference comparison again: since 1 and 2 are both in the larger set, nothing is added and its
  // structure is returned unchanged.
  EXPECT_EQ(mcUnion(elements_of(*a), elements_of(*big)), elements_of(*big));
  EXPECT_EQ(mcUnion(elements_of(*big), NilHT), elements_of(*big));
  EXPECT_EQ(mcIntersection(elements_of(*big), NilHT), NilHT);
  // Removing 2.0 and 3 from 1, 2, 3, 4 leaves 1 and 4: the float removes the equal integer.
  Ref* d = keep(mcDifference(elements_of(*big), elements_of(*b)));
  EXPECT_EQ(ints(*d), (std::vector<int>{1, 4}));
  EXPECT_EQ(mcDifference(elements_of(*big), NilHT), elements_of(*big));

  EXPECT_TRUE(mcSubset(NilHT, elements_of(*a)));
  EXPECT_TRUE(mcSubset(elements_of(*a), elements_of(*big)));
  EXPECT_FALSE(mcSubset(elements_of(*big), elements_of(*a)));
  // The 2 is matched by 2.0, but 1 has no partner in b, so the answer is false.
  EXPECT_FALSE(mcSubset(elements_of(*a), elements_of(*b)));
}

TEST_F(Data, SetAlgebraMatchesStdSetModel) {
  // The constant seed gives the same operands on every run, so a failing round can be repeated.
  std::mt19937 rng(5);
  for (int round = 0; round < 30; round++) {
    // Gives back the slots of this round; without it thirty rounds of keep() would pile up on the
    // evaluation stack.
    StackMark m;
    std::set<int> ma, mb;
    // mcSetAdd gets the slot and updates the structure in it, so a and b must be slots that start
    // as NilHT, not plain local references.
    Ref* a = keep(NilHT);
    Ref* b = keep(NilHT);
    Ref* x = keep();
    // Up to 59 draws from the 80 values 0 to 79 make repeated values and overlapping operands
    // likely, and a size of 0 is possible too.
    const int na = static_cast<int>(rng() % 60), nb = static_cast<int>(rng() % 60);
    for (int k = 0; k < na; k++) {
      const int v = static_cast<int>(rng() % 80);
      *x = mp_make_integer(v);
      mcSetAdd(*x, a);
      ma.insert(v);
    }
    for (int k = 0; k < nb; k++) {
      const int v = static_cast<int>(rng() % 80);
      *x = mp_make_integer(v);
      mcSetAdd(*x, b);
      mb.insert(v);
    }
    std::vector<int> u, in, df;
    std::set_union(ma.begin(), ma.end(), mb.begin(), mb.end(), std::back_inserter(u));
    std::set_intersection(ma.begin(), ma.end(), mb.begin(), mb.end(), std::back_inserter(in));
    std::set_difference(ma.begin(), ma.end(), mb.begin(), mb.end(), std::back_inserter(df));
    Ref* r = keep(mcUnion(*a, *b));
    EXPECT_EQ(check_set_tree(*r), static_cast<int32_t>(u.size()));
    EXPECT_EQ(ints(*r), u);
    *r = mcIntersection(*a, *b);
    EXPECT_EQ(check_set_tree(*r), static_cast<int32_t>(in.size()));
    EXPECT_EQ(ints(*r), in);
    *r = mcDifference(*a, *b);
    EXPECT_EQ(check_set_tree(*r), static_cast<int32_t>(df.size()));
    EXPECT_EQ(ints(*r), df);
    // The arguments are swapped on purpose: std::includes takes the larger range first, while
    // mcSubset takes the candidate subset first.
    EXPECT_EQ(mcSubset(*a, *b) != 0, std::includes(mb.begin(), mb.end(), ma.begin(), ma.end()));
    EXPECT_EQ(ints(*a), std::vector<int>(ma.begin(), ma.end()));  // operands unchanged
  }
}

TEST_F(Data, MapImageAndKeyRemoval) {
  struct Case {
    V map;
    int key;
    std::vector<int> image;
  };
  // The image collects the second parts of the pairs whose first part is the key. Elements that
  // are not two-element tuples are passed over without an error: for key 1, the set of 1 and [2,
  // 3] has an empty image although 1 itself is in it.
  const Case cases[] = {
      {Set({T({I(1), I(2)}), T({I(1), I(3)}), T({I(2), I(4)})}), 1, {2, 3}},
      {Set({T({I(1), I(2)}), T({I(1), I(3)}), T({I(2), I(4)})}), 2, {4}},
      {Set({T({I(1), I(2)})}), 1, {2}},
      {Set({I(1), T({I(2), I(3)})}), 1, {}},
      {Set({T({I(1), I(2), I(3)}), T({I(1)})}), 1, {}},  // not pairs
      {Set({}), 1, {}},
  };
  for (const Case& c : cases) {
    StackMark m;
    Ref* f = keep(build(c.map));
    Ref* k = keep(mp_make_integer(c.key));
    Ref* im = keep(mcImage(elements_of(*f), *k));
    EXPECT_EQ(check_set_tree(*im), static_cast<int32_t>(c.image.size()));
    EXPECT_EQ(ints(*im), c.image);
  }
  Ref* f = keep(build(Set({T({I(1), I(2)})})));
  Ref* one = keep(mp_make_integer(1));
  Ref* im = keep(mcImage(elements_of(*f), *one));
  ASSERT_EQ(kind_of(*im), K_Integer);  // one image: the element itself
  // Keys are matched by value as well, so looking up 1.0 finds the pair stored under the integer
  // 1.
  Ref* real_key = keep(mcFloat(1.0));
  EXPECT_EQ(ints(mcImage(elements_of(*f), *real_key)), (std::vector<int>{2}));

  // Only the two pairs with first part 1 go. The bare element 1 stays because it is not a pair,
  // which takes the count from 4 to 2, and g itself keeps its 4 elements.
  Ref* g = keep(build(Set({I(1), T({I(1), I(2)}), T({I(1), I(3)}), I(5)})));
  Ref* r = keep(mcMapRemoveKey(elements_of(*g), *one));
  EXPECT_EQ(check_set_tree(*r), 2);
  EXPECT_EQ(ints(*r), (std::vector<int>{1, 5}));
  EXPECT_EQ(mcSize(*g), 4);
  Ref* seven = keep(mp_make_integer(7));
  // A key that does not occur returns the same structure, so callers can detect "no change" by
  // comparing references.
  EXPECT_EQ(mcMapRemoveKey(elements_of(*g), *seven), elements_of(*g));
  EXPECT_EQ(mcMapRemoveKey(NilHT, *one), NilHT);
  // A function's first modification starts from NilL, one leaf without
  // elements.
  EXPECT_EQ(mcImage(NilL, *one), NilHT);
  Ref* p = keep(mcPair(*one, *seven));
  // Mirrors how one modification is recorded: drop the old pair for the key, then insert the new
  // one. Starting from NilL must work for both steps, and the single image 7 then comes back as a
  // bare integer.
  Ref* mods = keep(mcMapRemoveKey(NilL, *one));
  *mods = mcSetInsert(*p, *mods);
  EXPECT_EQ(int_value(mcImage(*mods, *one)), 7);
}

TEST_F(Data, RandomElement) {
  EXPECT_EQ(mcRandomElement(NilHT), OM);
  Ref* one = keep(build(Set({S("only")})));
  // With one element the structure is that element, so the two references are the same.
  for (int i = 0; i < 5; i++) EXPECT_EQ(mcRandomElement(elements_of(*one)), elements_of(*one));
  Ref* s = keep(build(Set({I(1), I(2), I(3), I(4)})));
  std::set<int> seen;
  // If the four elements are drawn evenly, the chance that 200 draws miss one of them is about 4
  // times 0.75 to the 200th, far too small to make the test unsteady.
  for (int i = 0; i < 200; i++) seen.insert(int_value(mcRandomElement(elements_of(*s))));
  EXPECT_EQ(seen.size(), 4u);
}

// ---------------------------------------------------------------------------
// Equality and ordering.

TEST_F(Data, Equality) {
  struct Case {
    V a, b;
    bool equal;
  };
  // Integers and floats must be compared exactly. The long number ending in 377 is 2 to the 100th
  // plus 1; turned into a double it would round to 2 to the 100th and wrongly match. Origins count
  // too: the same elements at origin 1 and origin 0 differ. NaN differs even from itself, and
  // empty values of different kinds are unequal.
  const Case cases[] = {
      {I(1), R(1.0), true},
      {I(1), R(1.5), false},
      {I(16384), I(16384), true},
      {I(16384), I(-16384), false},
      {Big("1048576"), R(1048576.0), true},
      {Big("1048576"), R(1048576.5), false},  // a fraction is never equal to an integer
      {Big("-1048576"), R(-1048576.0), true},
      {Big("1048577"), R(1048576.0), false},
      {Big("1267650600228229401496703205377"), R(std::ldexp(1.0, 100)), false},
      {Big("1267650600228229401496703205376"), R(std::ldexp(1.0, 100)), true},
      {R(NAN), R(NAN), false},
      {S("abc"), S("abc"), true},
      {S("abc"), S("abd"), false},
      {T({I(1), I(2)}), T({I(1), R(2.0)}), true},
      {T({I(1), I(2)}, 1), T({I(1), I(2)}, 0), false},
      {T({I(1), I(2)}), T({I(1), I(2), I(3)}), false},
      {T({I(1)}), T({R(1.0)}), true},
      {Set({I(1)}), Set({R(1.0)}), true},
      {Set({I(1), I(2)}), Set({I(2), I(1)}), true},
      {Set({I(1), I(2)}), Set({I(1), I(3)}), false},
      {Set({Set({I(1)}), T({I(2), I(3)})}), Set({T({I(2), R(3.0)}), Set({R(1.0)})}), true},
      {Undef(), I(0), false},
      {Undef(), Set({}), false},
      {Undef(), Undef(), true},
      {I(0), S(""), false},
      {Set({}), T({}), false},
  };
  for (const Case& c : cases) {
    StackMark m;
    Ref* a = keep(build(c.a));
    Ref* b = keep(build(c.b));
    EXPECT_EQ(mcEqual(*a, *b) != 0, c.equal) << printed(*a) << " = " << printed(*b);
    EXPECT_EQ(mcEqual(*b, *a) != 0, c.equal) << printed(*b) << " = " << printed(*a);
    if (c.equal) {
      // Equal values must hash alike, or a set would miss an element it holds. That includes 1
      // against 1.0, big integers against floats, and nested sets whose elements were added in
      // another order.
      EXPECT_EQ(mcHash(*a, 1), mcHash(*b, 1)) << printed(*a);
    }
  }
  // Equal tuples held in trees of different shapes: ((1 2) 3) and (1 (2 3)).
  Ref* t123 = keep(build(T({I(1), I(2), I(3)})));
  Ref* t23 = keep(build(T({I(2), R(3.0)})));
  Ref* t1 = keep(mp_make_integer(1));
  Ref* joined = keep(mcTreeConcat(*t1, P(*t23)->Variant.tuple.elements));
  // Guards the test itself: if both trees had the same left count, the comparison below would not
  // exercise differing shapes.
  ASSERT_NE(mcCount(P(P(*t123)->Variant.tuple.elements)->Variant.tree.left),
            mcCount(P(*joined)->Variant.tree.left));
  *joined = mcTuple(*joined, 1);
  EXPECT_TRUE(mcEqual(*t123, *joined));
  EXPECT_TRUE(mcEqual(*joined, *t123));
  Ref* t24 = keep(build(T({I(2), I(4)})));
  Ref* other = keep(mcTreeConcat(*t1, P(*t24)->Variant.tuple.elements));
  *other = mcTuple(*other, 1);
  EXPECT_FALSE(mcEqual(*t123, *other));
  EXPECT_TRUE(mcEqual(True, True));
  EXPECT_FALSE(mcEqual(True, False));
  // Two file values made for the same stream stay distinct; a file value is equal just to itself.
  Ref* f1 = keep(mcFile(stdout, 'w'));
  Ref* f2 = keep(mcFile(stdout, 'w'));
  EXPECT_TRUE(mcEqual(*f1, *f1));
  EXPECT_FALSE(mcEqual(*f1, *f2));
  // The serial is given out at allocation, so the two atoms must be allocated directly one after
  // the other for the difference of 1 to hold.
  Ref* a1 = keep(mcAlloc(K_Atom));
  Ref* a2 = keep(mcAlloc(K_Atom));
  EXPECT_EQ(P(*a2)->Variant.atom.serial, P(*a1)->Variant.atom.serial + 1);
  EXPECT_FALSE(mcEqual(*a1, *a2));
  // Functions: same code and environment, equal modifications.
  Ref* fa = keep(mcAlloc(K_Function));
  Ref* fb = keep(mcAlloc(K_Function));
  EXPECT_TRUE(mcEqual(*fa, *fb));
  // The atom serves merely as some other reference in the code field; a difference there is enough
  // to make the functions unequal.
  P(*fb)->Variant.clVariant.cl_code = *a1;
  EXPECT_FALSE(mcEqual(*fa, *fb));
}

TEST_F(Data, Ordering) {
  struct Case {
    V a, b;
    bool less;
  };
  // For negative big integers the larger magnitude is the smaller value, hence false for the pair
  // ending in 000 and 001. A 30-digit integer lies below 1e30, which takes 31 digits. A string
  // that is a prefix of another comes first, so "ab" precedes "abc" and the empty string precedes
  // "a".
  const Case cases[] = {
      {I(1), I(2), true},
      {I(2), I(1), false},
      {I(1), R(1.5), true},
      {R(1.5), I(1), false},
      {I(-3), Big("100000000000"), true},
      {Big("-100000000000"), I(-3), true},
      {Big("100000000000"), Big("100000000001"), true},
      {Big("-100000000000"), Big("-100000000001"), false},
      {Big("100000000000000000000000000000"), R(1e30), true},  // 30 digits, as doubles
      {R(1e30), Big("100000000000000000000000000000"), false},
      {Big("1048576"), R(1048576.5), true},
      {S("abc"), S("abd"), true},
      {S("ab"), S("abc"), true},
      {S("abc"), S("ab"), false},
      {S("A"), S("\xc8"), true},  // bytes compare unsigned
      {S("\xc8"), S("A"), false},
      {S(""), S("a"), true},
  };
  for (const Case& c : cases) {
    StackMark m;
    Ref* a = keep(build(c.a));
    Ref* b = keep(build(c.b));
    EXPECT_EQ(mcLessThan(*a, *b) != 0, c.less) << printed(*a) << " < " << printed(*b);
  }
}

// ---------------------------------------------------------------------------
// Opcode handlers on the stack.

struct OpCase {
  void (*op)();
  const char* name;
  V a, b;
  bool unary;
  // Either the True or the False object. The check compares references, so a handler must push
  // these shared objects and not a fresh equal value.
  Ref result;
};

TEST_F(Data, OperatorHandlers) {
  // Membership in a string is a substring search, so the empty string is in "abc". OM may be
  // looked for: it is found in a tuple that has a gap and not found in a set, and neither case is
  // an error. Equality accepts OM on either side in the same way.
  const OpCase cases[] = {
      {op_Eq, "Eq", Undef(), Undef(), false, True},
      {op_Eq, "Eq", Undef(), I(0), false, False},
      {op_Eq, "Eq", Undef(), Set({}), false, False},
      {op_Eq, "Eq", I(1), R(1.0), false, True},
      {op_Ne, "Ne", I(1), R(1.0), false, False},
      {op_Ne, "Ne", S("a"), S("b"), false, True},
      {op_Lt, "Lt", S("abc"), S("abd"), false, True},
      {op_Lt, "Lt", I(1), R(1.5), false, True},
      {op_Gt, "Gt", I(1), R(1.5), false, False},
      {op_Gt, "Gt", I(2), I(1), false, True},
      {op_Le, "Le", I(1), I(1), false, True},
      {op_Le, "Le", I(2), I(1), false, False},
      {op_Ge, "Ge", I(1), I(1), false, True},
      {op_Ge, "Ge", I(1), I(2), false, False},
      {op_In, "In", S(""), S("abc"), false, True},
      {op_In, "In", S("bc"), S("abc"), false, True},
      {op_In, "In", S("abcd"), S("abc"), false, False},
      {op_In, "In", Undef(), T({Undef(), I(1)}), false, True},
      {op_In, "In", Undef(), Set({I(1)}), false, False},
      {op_In, "In", R(2.0), Set({I(1), I(2)}), false, True},
      {op_In, "In", I(3), T({I(1), I(2)}), false, False},
      {op_Notin, "Notin", I(3), T({I(1), I(2)}), false, True},
      {op_Notin, "Notin", I(2), Set({I(2)}), false, False},
      {op_Subset, "Subset", Set({}), Set({I(1)}), false, True},
      {op_Subset, "Subset", Set({I(1), I(2)}), Set({I(1)}), false, False},
      {op_Subset, "Subset", Set({I(1)}), Set({R(1.0), I(2)}), false, True},
  };
  for (const OpCase& c : cases) {
    // Starts each case with an empty stack, so the result slot of the previous case cannot hide a
    // handler that pops too much or too little.
    mcClear();
    Ref* left = keep(build(c.a));
    keep(build(c.b));
    c.op();
    // A binary handler pops the right operand and overwrites the left slot with its result, so the
    // top of the stack must end at the left slot.
    EXPECT_EQ(Stack_Top, left) << c.name;
    // The operand is built again for the message because its slot now holds the result.
    EXPECT_EQ(*left, c.result) << c.name << " " << printed(build(c.a));
  }
  // Boolean operators over the whole truth table.
  const Ref tv[] = {False, True};
  for (int a = 0; a < 2; a++)
    for (int b = 0; b < 2; b++) {
      // The wanted values come from the C++ operators. Implication is written as not a or b, so it
      // is false just for a true and b false.
      struct {
        void (*op)();
        bool want;
      } ops[] = {{op_And, a && b}, {op_Or, a || b}, {op_Impl, !a || b}};
      for (auto& o : ops) {
        mcClear();
        Ref* left = keep(tv[a]);
        keep(tv[b]);
        o.op();
        EXPECT_EQ(Stack_Top, left);
        EXPECT_EQ(*left, mcBoolean(o.want)) << a << " " << b;
      }
      mcClear();
      Ref* only = keep(tv[a]);
      op_Not();
      // The unary handler replaces its operand in place and leaves the stack height as it was.
      EXPECT_EQ(Stack_Top, only);
      EXPECT_EQ(*only, tv[!a]);
    }
}

TEST_F(Data, OperatorErrors) {
  struct ErrCase {
    void (*op)();
    V a, b;
    // Set for op_Not alone: its b is a filler that must not be pushed, since the handler would
    // then take it as the operand.
    bool unary;
    const char* out;
  };
  // Sets have no ordering, so Lt on two sets is an error and inclusion has its own operator. A
  // failing Notin reports itself as "in", and nested sets and tuples appear in these messages in
  // the short forms {!Set!} and [!Tuple!].
  const ErrCase cases[] = {
      // Gt and Le compare the operands the other way round.
      {op_Lt, Set({I(1)}), Set({I(2)}), false, "{!Set!} <relation> {!Set!};\n"},
      {op_Gt, I(1), S("a"), false, "\"a\" <relation> 1;\n"},
      {op_Le, I(1), S("a"), false, "\"a\" <relation> 1;\n"},
      {op_Ge, T({}), I(1), false, "[!Tuple!] <relation> 1;\n"},
      {op_And, I(1), I(1), false, "1 and 1;\n"},
      {op_Or, I(0), I(1), false, "0 or 1;\n"},
      {op_Impl, I(2), I(1), false, "2 impl 1;\n"},
      {op_Not, I(1), I(0), true, " not 1;\n"},
      {op_In, I(1), S("abc"), false, "1 in \"abc\";\n"},
      {op_In, I(1), I(2), false, "1 in 2;\n"},
      {op_Notin, I(1), S("abc"), false, "1 in \"abc\";\n"},
      {op_Subset, I(1), Set({I(1)}), false, "1 subset {!Set!};\n"},
  };
  for (const ErrCase& c : cases) {
    // Also clears away whatever the failed handler of the previous case left on the stack.
    mcClear();
    keep(build(c.a));
    if (!c.unary) keep(build(c.b));
    EXPECT_EQ(error_output(c.op), std::string("\n! Error: Bad arguments in:\n") + c.out);
  }
}

// ---------------------------------------------------------------------------
// Internal checks.

using DataDeath = Values;

// EXPECT_DEATH runs its statement in a child process, so the operands made here stay usable from
// one check to the next. The patterns are regular expressions, hence the escaped parentheses, and
// the file names and line numbers in them are part of the expected message text, not positions in
// the present sources.
TEST_F(DataDeath, InternalChecksReportTheirTableEntries) {
  Ref* n = keep(mp_make_integer(1));
  Ref* s = keep(mcString("s"));
  // Bindings are internal objects for which mcEqual has no comparison, so two different ones drive
  // it into its final check.
  Ref* b1 = keep(mcAlloc(K_Binding));
  Ref* b2 = keep(mcAlloc(K_Binding));
  EXPECT_DEATH(mcCons(*n, *n),
               "Assertion failed: x && \\(\\(L\\)->header.kind\\)  == 24, file MC_DATA, line 157");
  EXPECT_DEATH(mcListHas(*n, *s),
               "Assertion failed: x && \\(\\(L\\)->header.kind\\)  == 24, file MC_DATA, line 173");
  EXPECT_DEATH(mcReverse(*n),
               "Assertion failed: \\(\\(x\\)->header.kind\\)  == 24, file MC_DATA, line 192");
  // The first operand is a valid string and the second is not, so the check has to cover both.
  EXPECT_DEATH(
      mcConcatStrings(*s, *n),
      "Assertion failed: \\(\\(a\\)->header.kind\\)  == 8  && \\(\\(b\\)->header.kind\\)  == 8, "
      "file MC_DATA, line 46");
  EXPECT_DEATH(mcRepeatString(2, *n),
               "Assertion failed: \\(\\(S\\)->header.kind\\)  == 8, file MC_DATA, line 83");
  EXPECT_DEATH(mcSubstring(*n, 1, 1),
               "Assertion failed: \\(\\(str\\)->header.kind\\)  == 8, file MC_AUX, line 219");
  // Before the check the output channel names both references and the kind
  // (sent to stderr here, where the death test reads it).
  EXPECT_DEATH(
      {
        dup2(2, 1);
        mcEqual(*b1, *b2);
      },
      "x=[0-9a-f]+ y=[0-9a-f]+Kind\\(x\\)=17\nAssertion failed: 0, file MC_DATA, line 289");
}

}  // namespace
