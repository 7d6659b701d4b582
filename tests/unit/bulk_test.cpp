// Sets in bulk against the stepwise routines: a set built from a list, and
// union, intersection and difference by merging, must give the stepwise
// result leaf for leaf -- the same hash codes in the same order, the same
// elements (the very objects, so the same one of two equal elements
// survives) in the same bucket order, buckets and single elements alike --
// on random operands full of equal hash codes: 2 and 2.0, big integers and
// equal reals, integers 65536 apart, strings with one hash, pairs whose keys
// share a hash.
#include <random>
#include <string>
#include <vector>

#include "values/structures.h"
#include "values_build.h"

using namespace vt;

namespace {

using Bulk = Values;

// The leaves of a set structure in order: each leaf's hash, whether it is a
// bucket, and its items (object references) in bucket order.
struct LeafView {
  int16_t hash;
  bool bucket;
  std::vector<Ref> items;
  bool operator==(const LeafView& o) const {
    return hash == o.hash && bucket == o.bucket && items == o.items;
  }
};

void collect(Ref s, std::vector<LeafView>* out) {
  if (s == NilHT) return;
  if (kind_of(s) == K_HTree) {
    collect(P(s)->Variant.htree.left, out);
    collect(P(s)->Variant.htree.right, out);
    return;
  }
  LeafView v{mcHash(s, 1), kind_of(s) == K_List, {}};
  if (v.bucket) {
    for (Ref c = s; c != NilL; c = list_next(c)) v.items.push_back(list_item(c));
  } else {
    v.items.push_back(s);
  }
  out->push_back(v);
}

std::vector<LeafView> leaves(Ref s) {
  std::vector<LeafView> out;
  collect(s, &out);
  return out;
}

// A pool of values with many equal hash codes and many equal pairs of
// different kinds; each draw makes a new object.
class Pool {
 public:
  explicit Pool(unsigned seed) : rng_(seed) {}
  Ref draw() {
    const int k = static_cast<int>(rng_() % 10);
    const int n = static_cast<int>(rng_() % 12);
    switch (k) {
      case 0:
        return mp_make_integer(n);
      case 1:
        return mcFloat(n);  // equal to the integer n, same hash
      case 2:               // one hash code for all
        return mp_make_integer(70000 + 65536 * static_cast<int>(rng_() % 30));
      case 3: {
        const double big = 1099511627776.0 * (1 + n % 3);  // 2^40, 2^41, 3 * 2^40
        if (rng_() % 2) return mcFloat(big);
        char text[32];
        snprintf(text, sizeof text, "%.0f", big);
        return make_int(text);
      }
      case 4: {
        static const char* same_hash[] = {"ab", "ba", "abc", "acb", "bac", "x"};
        return mcString(same_hash[n % 6]);
      }
      case 5:
      case 6: {
        // Pairs whose keys share hash codes: small keys and reals equal to
        // them, big keys 65536 apart, strings of one hash.
        StackMark m;
        static const char* key_text[] = {"ab", "ba"};
        Ref* a = push_slot();
        switch (rng_() % 4) {
          case 0:
            *a = mp_make_integer(n % 3);
            break;
          case 1:
            *a = mcFloat(n % 3);
            break;
          case 2:
            *a = mp_make_integer(70000 + 65536 * (n % 3));
            break;
          default:
            *a = mcString(key_text[n % 2]);
        }
        const int image = static_cast<int>(rng_() % 40);
        Ref* b = push_slot(rng_() % 2 ? mp_make_integer(image) : mcFloat(image));
        return mcPair(*a, *b);
      }
      case 7:
        return mp_make_integer(-n);
      case 8:
        return mcFloat(n + 0.5);
      default:
        return mp_make_integer(static_cast<int>(rng_() % 3000));
    }
  }
  unsigned below(unsigned n) { return rng_() % n; }

 private:
  std::mt19937 rng_;
};

// A list of `n` drawn values, some of them drawn again as the very object.
Ref random_list(Pool& pool, int n) {
  StackMark m;
  Ref* l = push_slot(NilL);
  Ref* x = push_slot();
  for (int i = 0; i < n; i++) {
    if (*l != NilL && pool.below(6) == 0)
      *x = list_item(*l);  // the same object again
    else
      *x = pool.draw();
    *l = mcCons(*x, *l);
  }
  return *l;
}

TEST_F(Bulk, SetFromListMatchesStepwiseInsertion) {
  Pool pool(11);
  for (int round = 0; round < 60; round++) {
    StackMark m;
    const int n = round < 10 ? round * 7 : static_cast<int>(64 + pool.below(3000));
    Ref* list = keep(random_list(pool, n));
    Ref* step = keep(structure::set_stepwise(*list));
    Ref* bulk = keep(structure::set_from_list(*list));
    ASSERT_EQ(leaves(*bulk), leaves(*step)) << "round " << round;
    EXPECT_EQ(check_set_tree(*bulk), mcCount(*step));
  }
}

// The shape of a set structure with its leaves' values: node by node, each
// leaf as its hash and the values of its items in bucket order.
std::string shape(Ref s) {
  if (s == NilHT) return "-";
  if (kind_of(s) == K_HTree)
    return "(" + shape(P(s)->Variant.htree.left) + " " + shape(P(s)->Variant.htree.right) + ")";
  std::string out = std::to_string(mcHash(s, 1)) + (kind_of(s) == K_List ? "[" : "<");
  for (Ref c = s; c != NilL; c = kind_of(s) == K_List ? list_next(c) : NilL) {
    int32_t v = 0;
    const Ref x = kind_of(s) == K_List ? list_item(c) : c;
    EXPECT_TRUE(mp_to_long(x, &v));
    out += std::to_string(v) + ",";
    if (kind_of(s) != K_List) break;
  }
  return out + "]";
}

// {a..b} made at once has the leaves and the very shape of the set made
// from the List of the range (so even an unordered walk cannot tell), on
// ranges across the small-integer bound, over several hash rounds, and
// negative; short ranges are left to the List.
TEST_F(Bulk, RangeSetIsTheSetOfTheRangeList) {
  const int32_t ranges[][2] = {{1, 64},
                               {-100, 100},
                               {-16453, 16453},
                               {65530, 196613},
                               {-200000, -100000},
                               {2, 140000},
                               {268435355, 268435455},
                               {-268435455, -268435385}};
  while (gc_memory < 24 * 1024 * 1024 && mcAddSegment()) {
  }  // room for the long ranges without a collection per segment
  for (const auto& r : ranges) {
    StackMark m;
    Ref* lo = keep(mp_make_integer(r[0]));
    Ref* hi = keep(mp_make_integer(r[1]));
    Ref* direct = keep(mcRangeSet(*lo, *hi));
    ASSERT_NE(*direct, NoRef) << r[0];
    Ref* list = keep(mcRange(0, 0, 1));
    *list = mp_range(*lo, *hi, mp_make_integer(1));
    Ref* via_list = keep(mcSet(*list));
    const Ref a = P(*direct)->Variant.set.elements, b = P(*via_list)->Variant.set.elements;
    EXPECT_EQ(check_set_tree(a), r[1] - r[0] + 1);
    EXPECT_EQ(shape(a), shape(b)) << r[0] << ".." << r[1];
  }
  StackMark m;
  Ref* lo = keep(mp_make_integer(1));
  Ref* hi = keep(mp_make_integer(63));
  EXPECT_EQ(mcRangeSet(*lo, *hi), NoRef);  // short: the List's way
  *hi = make_int("1000000000000");
  EXPECT_EQ(mcRangeSet(*lo, *hi), NoRef);  // beyond two digits
}

// The set of an array of items is the set of the List of the same items.
TEST_F(Bulk, SetOfItemsIsTheSetOfTheirList) {
  Pool pool(5);
  for (int n : {0, 1, 30, 63, 64, 65, 2500}) {
    StackMark m;
    Ref* list = keep(random_list(pool, n));
    std::vector<Ref> items;
    for (Ref c = *list; c != NilL; c = list_next(c)) items.push_back(list_item(c));
    Ref* a = keep(mcSetOfItems(items.data(), items.size()));
    Ref* b = keep(mcSet(*list));
    EXPECT_EQ(leaves(P(*a)->Variant.set.elements), leaves(P(*b)->Variant.set.elements)) << n;
  }
}

TEST_F(Bulk, SetFromListWithOmIsOm) {
  StackMark m;
  Pool pool(3);
  Ref* list = keep(random_list(pool, 200));
  *list = mcCons(OM, *list);
  EXPECT_EQ(structure::set_from_list(*list), OM);
  EXPECT_EQ(mcSet(*list), OM);
  std::vector<Ref> items;
  for (Ref c = *list; c != NilL; c = list_next(c)) items.push_back(list_item(c));
  EXPECT_EQ(mcSetOfItems(items.data(), items.size()), OM);
}

// The operands of the merges: sets of comparable size from the pool, and
// sets that share some of their element objects.
TEST_F(Bulk, MergesMatchStepwiseUnionIntersectionAndDifference) {
  Pool pool(29);
  for (int round = 0; round < 80; round++) {
    StackMark m;
    const int na = static_cast<int>(80 + pool.below(1500));
    const int nb = static_cast<int>(80 + pool.below(1500));
    Ref* la = keep(random_list(pool, na));
    Ref* lb = keep(random_list(pool, nb));
    if (round % 2) {  // b also holds some of a's very objects
      for (Ref c = *la; c != NilL; c = list_next(c))
        if (pool.below(3) == 0) *lb = mcCons(list_item(c), *lb);
    }
    Ref* a = keep(structure::set_stepwise(*la));
    Ref* b = keep(structure::set_stepwise(*lb));
    const bool swap = mcCount(*b) < mcCount(*a);
    Ref* small = keep(swap ? *b : *a);
    Ref* large = keep(swap ? *a : *b);
    Ref* r = keep();
    Ref* s = keep();
    *r = structure::union_merge(*small, *large);
    *s = structure::union_stepwise(*a, *b);
    ASSERT_EQ(leaves(*r), leaves(*s)) << "union, round " << round;
    check_set_tree(*r);
    *r = structure::intersection_merge(*small, *large);
    *s = structure::intersection_stepwise(*a, *b);
    ASSERT_EQ(leaves(*r), leaves(*s)) << "intersection, round " << round;
    check_set_tree(*r);
    *r = structure::difference_merge(*a, *b);
    *s = structure::difference_stepwise(*a, *b);
    ASSERT_EQ(leaves(*r), leaves(*s)) << "difference, round " << round;
    check_set_tree(*r);
    *r = structure::difference_merge(*b, *a);
    *s = structure::difference_stepwise(*b, *a);
    ASSERT_EQ(leaves(*r), leaves(*s)) << "difference the other way, round " << round;
  }
}

// The public routines pick the merge for large comparable operands and the
// stepwise way otherwise; either way the result is the stepwise one.
TEST_F(Bulk, PublicRoutinesAgreeWithStepwiseOnEverySize) {
  Pool pool(41);
  const int sizes[][2] = {{0, 500}, {5, 900}, {64, 64}, {63, 2000}, {100, 1500}, {700, 900}};
  for (const auto& size : sizes) {
    StackMark m;
    Ref* a = keep(structure::set_stepwise(random_list(pool, size[0])));
    Ref* b = keep(structure::set_stepwise(random_list(pool, size[1])));
    Ref* r = keep();
    *r = mcUnion(*a, *b);
    EXPECT_EQ(leaves(*r), leaves(structure::union_stepwise(*a, *b))) << size[0];
    *r = mcUnion(*b, *a);
    EXPECT_EQ(leaves(*r), leaves(structure::union_stepwise(*b, *a))) << size[0];
    *r = mcIntersection(*a, *b);
    EXPECT_EQ(leaves(*r), leaves(structure::intersection_stepwise(*a, *b))) << size[0];
    *r = mcDifference(*b, *a);
    EXPECT_EQ(leaves(*r), leaves(structure::difference_stepwise(*b, *a))) << size[0];
  }
}

// The examples the language's set rules give, through the bulk routines
// (operands padded past the bulk size with elements of other hash codes).
TEST_F(Bulk, EqualElementsOfDifferentKindsSurviveAsStepwise) {
  StackMark m;
  Ref* la = keep(NilL);
  Ref* lb = keep(NilL);
  Ref* x = keep();
  for (int i = 1000; i < 1100; i++) {
    *x = mp_make_integer(i);
    *la = mcCons(*x, *la);
    *x = mp_make_integer(i + 50);
    *lb = mcCons(*x, *lb);
  }
  Ref* two = keep(mp_make_integer(2));
  Ref* two_real = keep(mcFloat(2.0));
  *la = mcCons(*two, *la);       // a holds 2
  *lb = mcCons(*two_real, *lb);  // b holds 2.0
  Ref* a = keep(mcSet(*la));
  Ref* b = keep(mcSet(*lb));
  const Ref ea = P(*a)->Variant.set.elements, eb = P(*b)->Variant.set.elements;
  ASSERT_TRUE(structure::merge_pays(ea, eb));
  // Equal counts: a (first) is the smaller, so b's 2.0 stays in the union
  // and a's 2 in the intersection.
  Ref* r = keep(mcUnion(ea, eb));
  ASSERT_EQ(leaves(*r).size(), 151u);  // 2, then 1000..1149
  EXPECT_EQ(leaves(*r)[0].items, std::vector<Ref>{*two_real});
  *r = mcIntersection(ea, eb);
  ASSERT_EQ(leaves(*r).size(), 51u);  // 1050..1099 and 2
  EXPECT_EQ(leaves(*r)[0].items, std::vector<Ref>{*two});
  *r = mcDifference(ea, eb);
  EXPECT_FALSE(mcSetHas(*two, *r));
  EXPECT_EQ(mcCount(*r), 50);
}

}  // namespace
