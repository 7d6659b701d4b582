// Flat tuples and leaf indexes against the trees they stand for.
//
// A flat tuple structure (one array behind a Tree node) must answer every
// question exactly as the balanced tree of the same leaves: elements in
// order, the k-th element, the whole hash, equality, membership, slices,
// joins, updated copies and their OM trimming; copies spend its credit
// until it is expanded in place into that very tree; a walk in progress
// survives the expansion; the collector releases the arrays of dead
// tuples.  A leaf index must give the leaf the descent gives, across
// in-place insertions, deletions and image updates, and must stop vouching
// for unshared nodes as soon as a copy shares them.
#include <random>
#include <vector>

#include "values/structures.h"
#include "values_build.h"

using namespace vt;

namespace {

using FlatIndex = Values;

// The elements of a tuple structure by position.
std::vector<Ref> positions(Ref s) {
  std::vector<Ref> out;
  for (int32_t i = 0, n = mcCount(s); i < n; i++) out.push_back(mcTupleAt(s, i));
  return out;
}

// Equal element lists: the very objects, position by position.
void expect_same(Ref a, Ref b, const char* what, int step) {
  ASSERT_EQ(mcCount(a), mcCount(b)) << what << " step " << step;
  EXPECT_EQ(positions(a), positions(b)) << what << " step " << step;
  EXPECT_EQ(elements(a), elements(b)) << what << " (walk) step " << step;
  EXPECT_TRUE(mcEqual(a, b)) << what << " step " << step;
}

// A tree (never flat) and a flat structure of the same new items.
struct TwoForms {
  Ref* tree;
  Ref* flat;
};

TwoForms two_forms(const std::vector<Ref>& items) {
  TwoForms f{keep(NilT), keep(NilT)};
  Ref* l = keep(NilL);
  for (size_t i = items.size(); i-- > 0;) *l = mcCons(items[i], *l);
  *f.tree = mcTreeFromList(*l);
  *f.flat = structure::flat_of_items(items.data(), static_cast<int32_t>(items.size()));
  return f;
}

TEST_F(FlatIndex, FlatStructuresAnswerAsTheirTrees) {
  std::mt19937 rng(17);
  for (int round = 0; round < 30; round++) {
    StackMark m;
    std::vector<Ref> items;
    Ref* pool = keep(NilL);  // keeps the items
    Ref* x = keep();
    const int n = 8 + static_cast<int>(rng() % 300);
    for (int i = 0; i < n; i++) {
      const int v = static_cast<int>(rng() % 50);
      *x = v % 7 == 0 ? OM : v % 5 == 0 ? mcFloat(v) : mp_make_integer(v * 1000);
      *pool = mcCons(*x, *pool);
      items.push_back(*x);
    }
    items.back() = mp_make_integer(7);  // no trailing OM
    TwoForms f = two_forms(items);
    ASSERT_TRUE(mcIsFlat(*f.flat));
    expect_same(*f.flat, *f.tree, "made", round);
    Ref* tt = keep(mcTuple(*f.tree, 1));
    Ref* tf = keep(mcTuple(*f.flat, 1));
    EXPECT_EQ(mcHash(*tt, 1), mcHash(*tf, 1));
    EXPECT_TRUE(mcEqual(*tt, *tf));
    for (int v : {0, 7, 42000, 3}) {
      Ref* x = keep(mp_make_integer(v));
      EXPECT_EQ(mcTreeHas(*x, *f.flat), mcTreeHas(*x, *f.tree)) << v;
    }
    Ref* a = keep();
    Ref* b = keep();
    Ref* part = keep();
    for (int step = 0; step < 40; step++) {
      const int32_t count = mcCount(*f.tree);
      const int32_t lo = static_cast<int32_t>(rng() % (count + 2));
      const int32_t hi = static_cast<int32_t>(rng() % (count + 40));
      switch (rng() % 5) {
        case 0:  // a slice
          *a = mcTreeSlice(*f.flat, lo, hi);
          *b = mcTreeSlice(*f.tree, lo, hi);
          break;
        case 1:  // joined with a short tree, a flat one, itself
          *part = mcTreeSlice(*f.tree, 0, 5);
          *a = mcTreeConcat(*f.flat, *part);
          *b = mcTreeConcat(*f.tree, *part);
          expect_same(*a, *b, "join short", step);
          *a = mcTreeConcat(*f.flat, *f.flat);
          *b = mcTreeConcat(*f.tree, *f.tree);
          break;
        case 2:  // a position set, within or past the end, OM included
          *part = lo % 3 ? mp_make_integer(lo) : OM;
          *a = mcTreeSet(*f.flat, hi, *part);
          *a = mcStripOm(*a);
          *b = mcTreeSet(*f.tree, hi, *part);
          *b = mcStripOm(*b);
          break;
        case 3:  // with
          *a = mcTreeSet(*f.flat, count, mp_make_integer(step));
          *b = mcTreeSet(*f.tree, count, mp_make_integer(step));
          break;
        default:  // the result becomes the operand of the next step
          *a = mcTreeSlice(*f.flat, 1, count);
          *b = mcTreeSlice(*f.tree, 1, count);
          expect_same(*a, *b, "rest", step);
          if (mcCount(*a) >= structure::Flat_Minimum) {
            *f.flat = *a;
            *f.tree = *b;
          }
          continue;
      }
      expect_same(*a, *b, "result", step);
      check_tuple_tree(*a);
    }
    expect_same(*f.flat, *f.tree, "operand kept", round);
  }
}

TEST_F(FlatIndex, CopiesSpendTheCreditThenTheNodeBecomesItsTree) {
  StackMark m;
  std::vector<Ref> items;
  for (int i = 0; i < 100; i++) items.push_back(mp_make_integer(i));
  TwoForms f = two_forms(items);
  Ref* node = keep(*f.flat);
  Ref* r = keep();
  Ref* r_tree = keep();
  int copies = 0;
  while (mcIsFlat(*node) && copies < 50) {
    *r = mcTreeSlice(*node, 1, 99);  // 99 leaves each time
    *r_tree = mcTreeSlice(*f.tree, 1, 99);
    expect_same(*r, *r_tree, "slice", copies);
    copies++;
  }
  EXPECT_FALSE(mcIsFlat(*node));  // expanded where it stands
  EXPECT_LE(copies, 3);
  EXPECT_EQ(*node, *f.flat);
  expect_same(*node, *f.tree, "expanded", 0);
  EXPECT_EQ(check_tuple_tree(*node), 100);
  // A copy's own credit is what its source could still lend: dropping the
  // first element again and again ends in trees after a few copies.
  Ref* t = keep(structure::flat_of_items(items.data(), 100));
  int flat_results = 0;
  for (int i = 0; i < 60; i++) {
    *t = mcTreeSlice(*t, 1, mcCount(*t) - 1);
    if (mcIsFlat(*t)) flat_results++;
    ASSERT_EQ(mcTupleAt(*t, 0), mp_make_integer(i + 1));
  }
  EXPECT_LE(flat_results, 4);
}

TEST_F(FlatIndex, AWalkGoesOnWhenItsFlatNodeIsExpanded) {
  StackMark m;
  std::vector<Ref> items;
  for (int i = 0; i < 50; i++) items.push_back(mp_make_integer(3 * i));
  TwoForms f = two_forms(items);
  Ref* e = keep();
  Ref* w = keep(mcWalkStart(*f.flat));
  std::vector<Ref> seen;
  for (int i = 0; i < 20; i++) {
    ASSERT_TRUE(mcWalkNext(e, w, 1));
    seen.push_back(*e);
  }
  structure::flat_expand(*f.flat);
  while (mcWalkNext(e, w, 1)) seen.push_back(*e);
  EXPECT_EQ(seen, items);
  *w = mcWalkAt(*f.tree, 45);  // a walk from a position, over a tree too
  seen.clear();
  while (mcWalkNext(e, w, 1)) seen.push_back(*e);
  EXPECT_EQ(seen, std::vector<Ref>(items.begin() + 45, items.end()));
}

TEST_F(FlatIndex, TheArraysOfDeadTuplesAreReleased) {
  mcCollectOutside();  // arrays an earlier test left behind
  const size_t before = mcFlatBytes();
  {
    StackMark m;
    Ref* t = keep();
    std::vector<Ref> items(5000, mp_make_integer(1));
    for (int i = 0; i < 20; i++) *t = mcTuple(structure::flat_of_items(items.data(), 5000), 1);
    EXPECT_GE(mcFlatBytes(), before + 5000 * sizeof(Ref));
  }
  mcCollectOutside();
  EXPECT_EQ(mcFlatBytes(), before);
  mcCheckHeap();
}

// ---------------------------------------------------------------------------
// Leaf indexes.

// The leaf the descent reaches for hash t (NoRef when none has it).
Ref descended(Ref s, int16_t t) {
  if (s == NilHT) return NoRef;
  const Ref leaf = structure::leaf_for(s, t);
  return mcHash(leaf, 1) == t ? leaf : NoRef;
}

// The images of key in s as the leaf the descent reaches holds them, each
// new one not equal to one before.
std::vector<Ref> images_by_descent(Ref s, Ref key) {
  std::vector<Ref> out;
  const Ref leaf = descended(s, mcHash(key, 0));
  if (leaf == NoRef) return out;
  const bool bucket = kind_of(leaf) == K_List;
  for (Ref c = leaf; c != NilL; c = bucket ? list_next(c) : NilL) {
    const Ref e = bucket ? list_item(c) : c;
    if (!structure::pair_with_key(e, key)) continue;
    const Ref y = mcTupleAt(P(e)->Variant.tuple.elements, 1);
    bool again = false;
    for (Ref z : out) again = again || mcEqual(z, y);
    if (!again) out.push_back(y);
  }
  return out;
}

bool member_by_descent(Ref s, Ref x) {
  const Ref leaf = descended(s, mcHash(x, 1));
  if (leaf == NoRef) return false;
  if (kind_of(leaf) != K_List) return mcEqual(x, leaf);
  for (Ref c = leaf; c != NilL; c = list_next(c))
    if (mcEqual(x, list_item(c))) return true;
  return false;
}

// A variable holding value (kept by the caller until it is rooted here).
Ref* map_variable(Ref value) {
  Ref* v = push_slot(value);
  Ref* b = push_slot(mcAlloc(K_Binding));
  mcHold(*v);
  P(*b)->Variant.binding.value = *v;
  return b;
}

TEST_F(FlatIndex, IndexedLookupsFindTheLeafOfTheDescent) {
  StackMark m;
  std::mt19937 rng(5);
  Ref* var = map_variable(mcSet(NilL));
  Ref* key = keep();
  Ref* image = keep();
  for (int step = 0; step < 6000; step++) {
    StackMark step_mark;
    // Keys 65536 apart share a hash code: buckets of pairs of several keys.
    const int k = static_cast<int>(rng() % 400), kind = static_cast<int>(rng() % 10);
    *key = mp_make_integer(k < 300 ? k : 70000 + 65536 * (k % 5));
    *image = kind == 0 ? OM : mp_make_integer(step);
    if (kind < 3) {  // f(k) := y, or := OM
      Ref* sel = keep(selector(*key));
      mcAssignThrough(*var, *sel, *image);
    } else if (kind < 4) {
      mcAssignWith(*var, *key);  // plain elements beside the pairs
    } else if (kind < 5) {
      mcAssignLess(*var, *key);
    }
    const Ref s = P(P(*var)->Variant.binding.value)->Variant.set.elements;
    for (int probe = 0; probe < 3; probe++) {
      const int q = static_cast<int>(rng() % 400);
      *key = mp_make_integer(q < 300 ? q : 70000 + 65536 * (q % 5));
      const int16_t t = mcHash(*key, 0);
      ASSERT_EQ(structure::find_leaf(s, t), descended(s, t)) << "step " << step;
      EXPECT_EQ(mcSetHas(*key, s) != 0, member_by_descent(s, *key)) << "step " << step;
      const std::vector<Ref> images = images_by_descent(s, *key);
      const Ref v = mcMapValue(s, *key);
      EXPECT_EQ(v, images.empty() ? OM : images.size() > 1 ? NoRef : images[0]) << "step " << step;
      Ref* img = keep(mcImage(s, *key));
      EXPECT_EQ(static_cast<size_t>(mcCount(*img)), images.size()) << "step " << step;
    }
    check_set_tree(s);
  }
}

TEST_F(FlatIndex, AnIndexStopsVouchingForNodesACopyShares) {
  StackMark m;
  Ref* list = keep(NilL);
  Ref* x = keep();
  for (int i = 0; i < 500; i++) {  // the set holds each pair alone
    *x = mp_make_integer(i);
    *x = mcPair(*x, *x);
    *list = structure::walk_cell(*x, *list);
  }
  Ref* var = map_variable(mcSet(*list));
  Ref* key = keep(mp_make_integer(250));
  Ref* sel = keep(selector(*key));
  // Enough lookups for an index that finds every node unshared.
  for (int i = 0; i < 200; i++)
    mcMapValue(P(P(*var)->Variant.binding.value)->Variant.set.elements, *key);
  const Ref root = P(P(*var)->Variant.binding.value)->Variant.set.elements;
  ASSERT_TRUE(structure::index_all_own(root));
  // A copy that shares the subtrees (the variable's set itself stays
  // unshared), then an update of the original in place.
  Ref* copy = keep(mcSetWith(mp_make_integer(-1), P(*var)->Variant.binding.value));
  EXPECT_FALSE(structure::index_all_own(root));
  mcAssignThrough(*var, *sel, mp_make_integer(-7));
  EXPECT_EQ(mcMapValue(P(*copy)->Variant.set.elements, *key), mp_make_integer(250));
  EXPECT_EQ(mcMapValue(P(P(*var)->Variant.binding.value)->Variant.set.elements, *key),
            mp_make_integer(-7));
}

}  // namespace
