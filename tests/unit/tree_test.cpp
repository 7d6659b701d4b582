// Balanced trees: tuple structures against a vector model (indexing,
// slicing, setting, concatenation, building from lists, trailing OM), set
// structures against a std::set model (persistent and in-place insertion,
// deletion, buckets, k-th element), the hash code with its equal-values
// rule, walks, sizes, the random source and the internal checks.
#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "values_build.h"

using namespace vt;

namespace {

// -1 stands for OM in the tuple model.
Ref model_value(int v) {
  return v < 0 ? OM : mp_make_integer(v);
}
int value_of(Ref r) {
  return r == OM ? -1 : int_value(r);
}

// A tuple structure of the model's values, built from a list.
Ref structure_of(const std::vector<int>& model) {
  StackMark m;
  Ref* l = push_slot(NilL);
  Ref* e = push_slot();
  for (auto it = model.rbegin(); it != model.rend(); ++it) {
    *e = model_value(*it);
    *l = mcCons(*e, *l);
  }
  return mcTreeFromList(*l);
}

void expect_structure(Ref s, const std::vector<int>& model) {
  ASSERT_EQ(check_tuple_tree(s), static_cast<int32_t>(model.size()));
  for (size_t i = 0; i < model.size(); i++)
    ASSERT_EQ(value_of(mcTupleAt(s, static_cast<int32_t>(i))), model[i]) << "position " << i;
  EXPECT_EQ(mcTupleAt(s, static_cast<int32_t>(model.size())), OM);
}

using Tree = Values;

TEST_F(Tree, FromListIsBalancedForEveryLength) {
  for (int n = 0; n <= 70; n++) {
    std::vector<int> model(n);
    for (int i = 0; i < n; i++) model[i] = i * 3 + 1;
    Ref* s = keep(structure_of(model));
    expect_structure(*s, model);
    if (n > 1) {
      EXPECT_LE(height(*s), 1.45 * std::log2(n) + 2) << n;
    }
    mcClear();
  }
}

TEST_F(Tree, TupleOperationsMatchVectorModel) {
  std::mt19937 rng(7);
  std::vector<int> model;
  Ref* s = keep(NilT);
  Ref* t = keep();
  for (int step = 0; step < 400; step++) {
    const int op = static_cast<int>(rng() % 4);
    if (op == 0) {  // concatenate a fresh chunk on either side
      std::vector<int> chunk(rng() % 12);
      for (int& v : chunk) v = static_cast<int>(rng() % 1000);
      *t = structure_of(chunk);
      if (rng() % 2) {
        *s = mcTreeConcat(*s, *t);
        model.insert(model.end(), chunk.begin(), chunk.end());
      } else {
        *s = mcTreeConcat(*t, *s);
        model.insert(model.begin(), chunk.begin(), chunk.end());
      }
    } else if (op == 1 && !model.empty()) {  // slice, hi possibly beyond the end
      const int lo = static_cast<int>(rng() % model.size());
      const int hi = lo + static_cast<int>(rng() % (model.size() + 3)) - 1;
      *s = mcTreeSlice(*s, lo, hi);
      const int end = std::min<int>(hi + 1, static_cast<int>(model.size()));
      model =
          lo < end ? std::vector<int>(model.begin() + lo, model.begin() + end) : std::vector<int>{};
    } else if (op == 2) {  // set a position, possibly beyond the end (OM padding)
      const int i = static_cast<int>(rng() % (model.size() + 5));
      const int v = static_cast<int>(rng() % 1000);
      *t = mp_make_integer(v);
      *s = mcTreeSet(*s, i, *t);
      if (i >= static_cast<int>(model.size())) model.resize(i + 1, -1);
      model[i] = v;
    } else if (model.size() > 50) {  // keep the model small
      *s = mcTreeSlice(*s, 10, 30);
      model = std::vector<int>(model.begin() + 10, model.begin() + 31);
    }
    expect_structure(*s, model);
    if (HasFatalFailure()) return;
  }
}

TEST_F(Tree, IndexingSlicingAndSettingEdges) {
  Ref* one = keep(structure_of({5}));
  Ref* two = keep(structure_of({5, 6}));
  EXPECT_EQ(mcTupleAt(*two, 2), OM);
  EXPECT_EQ(mcTupleAt(*one, 0), *one);  // the structure is the element itself
  EXPECT_EQ(mcTreeSlice(*two, 0, 100), *two);
  EXPECT_EQ(mcTreeSlice(*two, 2, 5), NilT);
  EXPECT_EQ(mcTreeSlice(*two, 1, 0), NilT);
  Ref* x = keep(mp_make_integer(9));
  Ref* padded = keep(mcTreeSet(NilT, 5, *x));
  expect_structure(*padded, {-1, -1, -1, -1, -1, 9});
  // Setting inside keeps the operand as it was.
  Ref* changed = keep(mcTreeSet(*two, 0, *x));
  expect_structure(*changed, {9, 6});
  expect_structure(*two, {5, 6});
}

TEST_F(Tree, StripOmFromListsAndStructures) {
  // A list OM, 1, OM, OM keeps two cells; OM, OM becomes NilL.
  Ref* l = keep(build_list({Undef(), I(1), Undef(), Undef()}));
  Ref* r = keep(mcStripOm(*l));
  EXPECT_EQ(*r, *l);
  EXPECT_EQ(mcSize(*r), 2);
  Ref* l2 = keep(build_list({Undef(), Undef()}));
  EXPECT_EQ(mcStripOm(*l2), NilL);

  const std::vector<int> shapes[] = {
      {1, -1}, {1, 2, -1, -1, -1}, {-1, -1, -1}, {3, -1, 4, -1}, {7, 8}};
  for (const auto& model : shapes) {
    Ref* s = keep(structure_of(model));
    Ref* st = keep(mcStripOm(*s));
    std::vector<int> expect = model;
    while (!expect.empty() && expect.back() == -1) expect.pop_back();
    expect_structure(*st, expect);
    if (expect.size() == model.size()) {
      EXPECT_EQ(*st, *s);
    }
  }
  EXPECT_EQ(mcStripOm(OM), NilT);
  EXPECT_EQ(mcStripOm(NilT), NilT);

  // Tuple makers remove trailing OM: OM, 1, OM, OM has length 2.
  Ref* t = keep(build(T({Undef(), I(1), Undef(), Undef()})));
  EXPECT_EQ(mcSize(*t), 2);
  EXPECT_EQ(mcTupleAt(P(*t)->Variant.tuple.elements, 0), OM);
  Ref* e = keep(build(T({Undef(), Undef()})));
  EXPECT_EQ(P(*e)->Variant.tuple.elements, NilT);
}

// ---------------------------------------------------------------------------
// Set structures.

std::vector<long> contents(Ref s) {
  std::vector<long> out;
  for (Ref e : elements(s)) {
    int32_t v = 0;
    EXPECT_TRUE(mp_to_long(e, &v));
    out.push_back(v);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Tree, SetOperationsMatchStdSetModel) {
  // Values in +-70000 so that 2-digit integers collide modulo 65536 and
  // buckets form.
  std::mt19937 rng(11);
  std::set<long> model;
  Ref* s = keep(NilHT);
  Ref* built = keep(NilHT);  // the same insertions done in place
  Ref* old = keep(NilHT);
  Ref* x = keep();
  std::vector<long> old_contents;
  for (int step = 0; step < 1500; step++) {
    long v = static_cast<long>(rng() % 140001) - 70000;
    if (rng() % 3 == 0 && step > 100) v = v % 40 + 16384 + 65536 * static_cast<long>(rng() % 2);
    *x = mp_make_integer(static_cast<int32_t>(v));
    if (rng() % 4 == 0 && !model.empty()) {
      *s = mcSetDelete(*x, *s);
      model.erase(v);
    } else {
      *s = mcSetInsert(*x, *s);
      mcSetAdd(*x, built);
      model.insert(v);
    }
    if (step % 100 == 99) {
      ASSERT_EQ(check_set_tree(*s), static_cast<int32_t>(model.size()));
      ASSERT_EQ(contents(*s), std::vector<long>(model.begin(), model.end()));
      check_set_tree(*built);
      if (*old != NilHT) {
        EXPECT_EQ(contents(*old), old_contents);  // persistence
      }
      *old = *s;
      old_contents = contents(*s);
    }
    if (HasFatalFailure()) return;
  }
  for (long v = -70000; v <= 70000; v += 997) {
    *x = mp_make_integer(static_cast<int32_t>(v));
    EXPECT_EQ(mcSetHas(*x, *s), model.count(v) ? 1 : 0) << v;
  }
  // k-th element follows the leaf order of the walk.
  const std::vector<Ref> order = elements(*s);
  for (size_t k = 0; k < order.size(); k++)
    ASSERT_EQ(mcSetElementAt(*s, static_cast<int32_t>(k)), order[k]);
  EXPECT_EQ(mcSetElementAt(NilHT, 0), OM);
}

TEST_F(Tree, InPlaceAdditionBuildsBalancedSets) {
  Ref* slot = keep(NilHT);
  Ref* x = keep();
  for (int i = 0; i < 3000; i++) {
    *x = mp_make_integer((i * 7919) % 16000 - 8000);
    mcSetAdd(*x, slot);
  }
  ASSERT_EQ(check_set_tree(*slot), 3000);
  EXPECT_LE(height(*slot), 1.45 * std::log2(3000.0) + 2);
  mcSetAdd(OM, slot);
  EXPECT_EQ(*slot, OM);
  *x = mp_make_integer(1);
  mcSetAdd(*x, slot);
  EXPECT_EQ(*slot, OM);
}

TEST_F(Tree, BucketsAndEqualElements) {
  Ref* s = keep(NilHT);
  Ref* one = keep(mp_make_integer(1));
  Ref* one_real = keep(mcFloat(1.0));
  *s = mcSetInsert(*one, *s);
  *s = mcSetInsert(*one_real, *s);
  EXPECT_EQ(*s, *one);  // 1.0 equals 1: nothing added
  EXPECT_EQ(mcSetInsert(OM, *s), OM);
  EXPECT_EQ(mcSetInsert(*one, OM), OM);

  // [1, 2] and [1, 3] hash as their first component: one bucket.
  Ref* p12 = keep(build(T({I(1), I(2)})));
  Ref* p13 = keep(build(T({I(1), I(3)})));
  Ref* b = keep(mcSetInsert(*p12, NilHT));
  *b = mcSetInsert(*p13, *b);
  ASSERT_EQ(kind_of(*b), K_List);
  EXPECT_EQ(list_item(*b), *p13);  // the new item goes in front
  EXPECT_EQ(mcHash(*p12, 1), 1);
  EXPECT_EQ(mcSetInsert(*p12, *b), *b);
  // Deleting one item of two leaves a one-cell bucket, the last gives NilHT.
  Ref* d = keep(mcSetDelete(*p13, *b));
  ASSERT_EQ(kind_of(*d), K_List);
  EXPECT_EQ(list_item(*d), *p12);
  EXPECT_EQ(list_next(*d), NilL);
  EXPECT_EQ(mcSetDelete(*p12, *d), NilHT);
  EXPECT_EQ(mcSetDelete(*p13, *d), *d);  // absent: unchanged

  // ab and ba share one hash code (195) and one bucket.
  Ref* ab = keep(mcString("ab"));
  Ref* ba = keep(mcString("ba"));
  EXPECT_EQ(mcHash(*ab, 1), 195);
  EXPECT_EQ(mcHash(*ba, 1), 195);
  Ref* st = keep(build(Set({S("ab"), S("ba"), S("ab")})));
  EXPECT_EQ(kind_of(P(*st)->Variant.set.elements), K_List);
  EXPECT_EQ(mcSize(*st), 2);
  EXPECT_TRUE(mcSetHas(*ba, P(*st)->Variant.set.elements));
}

// ---------------------------------------------------------------------------
// Hashing.

TEST_F(Tree, HashTable) {
  struct Case {
    V v;
    int top;
    int16_t hash;
  };
  const Case cases[] = {
      {I(0), 1, 0},
      {I(-16383), 1, -16383},
      {I(16384), 1, 16384},  // two digits: the value
      {I(-16384), 1, -16384},
      {I(100000), 1, static_cast<int16_t>(100000 & 0xffff)},
      {I(268435456), 1, 1},  // 2^28: digits 0, 0, 1 fold to 1
      {R(5.0), 1, 5},
      {R(2.5), 1, 5002},  // 2 + 0.5 * 10000
      {R(16384.0), 1, 16384},
      {R(16384.5), 1, 16384},  // from 16384 on: the truncated integer's hash
      {R(-5.0), 1, -5},        // as the equal integer
      {R(-2.5), 1, -5002},
      {R(-16384.0), 1, -16384},
      {R(INFINITY), 1, 17},
      {R(-INFINITY), 1, 17},
      {R(NAN), 1, 17},
      {S(""), 1, 0},
      {S("ab"), 1, 195},
      {S("a"), 1, 97},  // v = 1, then 1 * 0 + 97
      {T({}), 1, 0},
      {T({I(1), I(2)}), 1, 1},         // a pair as an element: its first component
      {T({I(1), I(2)}), 0, 4},         // 1, then 2 + 1 * 2
      {T({I(1), I(2), I(3)}), 1, 15},  // 1; 2 + 2 = 4; 3 + 4 * 3 = 15
      {T({Undef(), I(1)}), 0, 35},     // OM hashes 17; 1 + 17 * 2
      {Set({I(1), I(2), I(3)}), 1, 15},
  };
  for (const Case& c : cases) {
    Ref* r = keep(build(c.v));
    EXPECT_EQ(mcHash(*r, c.top), c.hash) << "case with hash " << c.hash;
  }
  EXPECT_EQ(mcHash(True, 1), 18);
  EXPECT_EQ(mcHash(False, 1), 21);
  EXPECT_EQ(mcHash(NilL, 1), 1);
  EXPECT_EQ(mcHash(OM, 1), 17);
  EXPECT_EQ(mcHash(BigOne, 1), 1);
  Ref* a = keep(mcAlloc(K_Atom));
  EXPECT_EQ(mcHash(*a, 1), P(*a)->Variant.atom.serial);
  // The list hash is its first item's.
  Ref* l = keep(build_list({S("ab"), I(3)}));
  EXPECT_EQ(mcHash(*l, 1), 195);
}

TEST_F(Tree, EqualValuesHashAlike) {
  // Each group holds values that are equal to each other.
  const std::vector<std::vector<V>> groups = {
      {I(1), R(1.0)},
      {I(-5), R(-5.0)},
      {I(-16383), R(-16383.0)},
      {I(16384), R(16384.0)},
      {I(-16384), R(-16384.0)},
      {I(268435455), R(268435455.0)},
      {I(-268435455), R(-268435455.0)},
      {Big("1099511627776"), R(1099511627776.0)},  // 2^40
      {Big("-1099511627776"), R(-1099511627776.0)},
      {Big("1267650600228229401496703205376"), R(std::ldexp(1.0, 100))},
      {T({I(1), I(2)}), T({R(1.0), I(2)}), T({I(1), R(2.0)})},
      {Set({I(1), I(2)}), Set({R(2.0), R(1.0)})},
  };
  for (const auto& g : groups) {
    StackMark m;
    Ref* first = keep(build(g[0]));
    for (size_t i = 1; i < g.size(); i++) {
      Ref* other = keep(build(g[i]));
      EXPECT_TRUE(mcEqual(*first, *other)) << g[0].text << " / item " << i;
      EXPECT_EQ(mcHash(*first, 1), mcHash(*other, 1)) << g[0].text << " / item " << i;
      EXPECT_EQ(mcHash(*first, 0), mcHash(*other, 0)) << g[0].text << " / item " << i;
    }
  }
  Ref* bone = keep(BigOne);
  Ref* one = keep(mp_make_integer(1));
  EXPECT_TRUE(mcEqual(*bone, *one));
  EXPECT_EQ(mcHash(*bone, 1), mcHash(*one, 1));
}

TEST_F(Tree, SetHashIgnoresOrderInsideBuckets) {
  // Pairs with one key share a bucket; the two build orders give the two
  // bucket orders, and one hash.
  Ref* a = keep(build(Set({T({I(1), I(2)}), T({I(1), I(3)}), T({I(1), I(4)}), I(7)})));
  Ref* b = keep(build(Set({I(7), T({I(1), I(4)}), T({I(1), I(3)}), T({I(1), I(2)})})));
  ASSERT_TRUE(mcEqual(*a, *b));
  auto order = [](Ref set) {
    std::vector<int16_t> hs;
    for (Ref e : elements(P(set)->Variant.set.elements)) hs.push_back(mcHash(e, 0));
    return hs;
  };
  EXPECT_NE(order(*a), order(*b));
  EXPECT_EQ(mcHash(*a, 1), mcHash(*b, 1));
  // A set of sets therefore holds them once.
  Ref* l = keep(NilL);
  *l = mcCons(*a, *l);
  *l = mcCons(*b, *l);
  Ref* ss = keep(mcSet(*l));
  EXPECT_EQ(mcSize(*ss), 1);
}

// ---------------------------------------------------------------------------
// Walks, sizes, random source.

TEST_F(Tree, WalksVisitEveryElement) {
  Ref* t = keep(build(T({I(1), Undef(), I(3)})));
  std::vector<Ref> seen = elements(P(*t)->Variant.tuple.elements);
  ASSERT_EQ(seen.size(), 3u);  // OM positions are visited
  EXPECT_EQ(seen[1], OM);
  EXPECT_EQ(elements(NilT).size(), 0u);
  EXPECT_EQ(mcWalkStart(NilHT), NilL);
  Ref* l = keep(build_list({I(4), I(5)}));
  EXPECT_EQ(mcWalkStart(*l), *l);

  // Unordered walks visit each element once, in an order fixed by the seed.
  Ref* s = keep(NilHT);
  Ref* x = keep();
  for (int i = 0; i < 200; i++) {
    *x = mp_make_integer(i);
    mcSetAdd(*x, s);
  }
  auto unordered = [&]() {
    StackMark m;
    std::vector<int> out;
    Ref* e = push_slot();
    Ref* w = push_slot(mcWalkStart(*s));
    while (mcWalkNext(e, w, 0)) out.push_back(int_value(*e));
    EXPECT_EQ(*e, OM);
    return out;
  };
  random_seed(42);
  const std::vector<int> first = unordered();
  random_seed(42);
  EXPECT_EQ(unordered(), first);
  std::vector<int> sorted = first;
  std::sort(sorted.begin(), sorted.end());
  for (int i = 0; i < 200; i++) ASSERT_EQ(sorted[i], i);
  std::vector<int> ordered;
  for (Ref e : elements(*s)) ordered.push_back(int_value(e));
  EXPECT_EQ(ordered, sorted);  // small integers: leaf order is value order
  EXPECT_NE(first, sorted);
}

// Ordered walks of a set follow the leaf (hash) order and, inside a bucket,
// the bucket's own order: newest insertion first, reversed again by a
// deletion's rebuild.  Unordered walks only swap sides at nodes, so a
// bucket's items still come together and in that order.
TEST_F(Tree, WalksFollowLeafAndBucketOrder) {
  // Elements as codes: a plain integer n, or 100 + y for the pair [1, y].
  auto codes = [](const std::vector<Ref>& es) {
    std::vector<int> out;
    for (Ref e : es)
      out.push_back(kind_of(e) == K_Integer ? int_value(e)
                                            : 100 + int_value(mcTupleAt(P(e)->Variant.tuple.elements, 1)));
    return out;
  };
  Ref* s = keep(build(Set({I(7), T({I(1), I(2)}), I(-5), T({I(1), I(3)}), T({I(1), I(4)})})));
  EXPECT_EQ(codes(elements(P(*s)->Variant.set.elements)),
            (std::vector<int>{-5, 104, 103, 102, 7}));
  Ref* gone = keep(build(T({I(1), I(3)})));
  Ref* d = keep(mcSetDelete(*gone, P(*s)->Variant.set.elements));
  EXPECT_EQ(codes(elements(*d)), (std::vector<int>{-5, 102, 104, 7}));

  for (unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    random_seed(seed);
    StackMark m;
    std::vector<Ref> seen;
    Ref* e = push_slot();
    Ref* w = push_slot(mcWalkStart(*d));
    while (mcWalkNext(e, w, 0)) seen.push_back(*e);
    const std::vector<int> got = codes(seen);
    ASSERT_EQ(got.size(), 4u);
    const auto at = std::find(got.begin(), got.end(), 102);
    ASSERT_NE(at, got.end());
    ASSERT_NE(at + 1, got.end()) << "seed " << seed;
    EXPECT_EQ(*(at + 1), 104) << "seed " << seed;
  }
}

TEST_F(Tree, SizesOfEveryKind) {
  Ref* st = keep(build(Set({I(1), I(2), I(2), I(3)})));
  Ref* tu = keep(build(T({I(1), Undef(), I(3)})));
  Ref* sg = keep(mcString("hello"));
  Ref* ls = keep(build_list({I(1), I(2)}));
  EXPECT_EQ(mcSize(*st), 3);
  EXPECT_EQ(mcSize(*tu), 3);
  EXPECT_EQ(mcSize(*sg), 5);
  EXPECT_EQ(mcSize(*ls), 2);
  EXPECT_EQ(mcSize(NilL), 0);
  EXPECT_EQ(mcSize(P(*st)->Variant.set.elements), 3);
  EXPECT_EQ(mcCount(NilT), 0);
  EXPECT_EQ(mcCount(NilHT), 0);
  Ref* n = keep(mp_make_integer(7));
  testing::internal::CaptureStdout();
  EXPECT_THROW(mcSize(*n), Recovery);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n! Error: Bad arguments in:\n # 7;\n");
}

TEST_F(Tree, RandomSourceIsFifteenBitsAndSeeded) {
  random_seed(1);
  std::vector<int> a;
  for (int i = 0; i < 1000; i++) {
    const int r = random15();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, 32767);
    a.push_back(r);
  }
  EXPECT_GT(*std::max_element(a.begin(), a.end()), 30000);
  random_seed(1);
  EXPECT_EQ(random15(), a[0]);
  random_seed(1);
  EXPECT_EQ(random_unit(), a[0] / 32768.0);
}

// ---------------------------------------------------------------------------
// Internal checks name the tabled module, line and expression text.

using TreeDeath = Values;

TEST_F(TreeDeath, InternalChecksReportTheirTableEntries) {
  Ref* x = keep(mp_make_integer(1));
  Ref* tall = keep(structure_of({1, 2, 3, 4}));
  Ref* hx = keep(mcHTreeNode(*x, NilL));
  EXPECT_DEATH(mcTupleAt(*tall, -1), "Assertion failed: i >= 0, file MC_TREE, line 21");
  EXPECT_DEATH(mcTreeSet(*tall, -1, *x), "Assertion failed: i >= 0, file MC_TREE, line 190");
  EXPECT_DEATH(mcTreeNode(NilT, *x), "Assertion failed: left != NilT, file MANAGER, line 883");
  EXPECT_DEATH(mcTreeNode(*x, NilT), "Assertion failed: right != NilT, file MANAGER, line 884");
  EXPECT_DEATH(mcTreeNode(*tall, *x),
               "Assertion failed: -1  <= delta && delta <= 1, file MANAGER, line 885");
  EXPECT_DEATH(mcHTreeNode(NilHT, *x), "Assertion failed: left != NilHT, file MANAGER, line 906");
  EXPECT_DEATH(mcHTreeNode(*x, NilHT), "Assertion failed: right != NilHT, file MANAGER, line 907");
  EXPECT_DEATH(mcHTreeNode(*tall, *x),
               "Assertion failed: -1  <= delta && delta <= 1, file MANAGER, line 908");
  EXPECT_EQ(P(*hx)->Variant.htree.count, 1);  // an empty bucket counts nothing
}

}  // namespace
