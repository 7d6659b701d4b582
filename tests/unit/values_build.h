// Test helpers for the value routines: a small description of values that
// is built into heap objects under the root protocol, and checkers of the
// tree invariants.  Every object the helpers return is meant to be kept in
// a stack slot by the test (keep()).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "numbers/numbers.h"
#include "values/values.h"

namespace vt {

// A value to build: an integer (decimal text, any size), a real, a string,
// OM, or a tuple or set of such values.
struct V {
  enum What { Int, Real, Str, Om, Tup, Set } what = Om;
  std::string text;
  double real = 0;
  std::vector<V> items;
  int32_t origin = 1;
};

inline V make(V::What what, std::string text = "") {
  V v;
  v.what = what;
  v.text = std::move(text);
  return v;
}
inline V I(long long v) {
  return make(V::Int, std::to_string(v));
}
inline V Big(const char* digits) {
  return make(V::Int, digits);
}
inline V R(double d) {
  V v = make(V::Real);
  v.real = d;
  return v;
}
inline V S(const char* s) {
  return make(V::Str, s);
}
inline V Undef() {
  return make(V::Om);
}
inline V T(std::vector<V> items, int32_t origin = 1) {
  V v = make(V::Tup);
  v.items = std::move(items);
  v.origin = origin;
  return v;
}
inline V Set(std::vector<V> items) {
  V v = make(V::Set);
  v.items = std::move(items);
  return v;
}

inline Ref* keep(Ref v = OM) {
  return push_slot(v);
}

// An integer from decimal text (optionally signed).
inline Ref make_int(const std::string& t) {
  const bool neg = !t.empty() && t[0] == '-';
  const std::string digits = neg ? t.substr(1) : t;
  if (digits.size() < 9) return mp_make_integer(static_cast<int32_t>(std::stol(t)));
  const Ref r = mp_from_decimal(digits.c_str());  // a fresh BigNum (>= 10^8)
  if (neg) P(r)->Variant.bnVariant.sign = -1;
  return r;
}

// The list of the items, in order.
inline Ref build(const V& v);
inline Ref build_list(const std::vector<V>& items) {
  StackMark m;
  Ref* l = push_slot(NilL);
  Ref* e = push_slot();
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    *e = build(*it);
    *l = mcCons(*e, *l);
  }
  return *l;
}

inline Ref build(const V& v) {
  switch (v.what) {
    case V::Int:
      return make_int(v.text);
    case V::Real:
      return mcFloat(v.real);
    case V::Str:
      return mcString(v.text.c_str());
    case V::Om:
      return OM;
    case V::Tup: {
      StackMark m;
      Ref* l = push_slot(build_list(v.items));
      return mcTuple(*l, v.origin);
    }
    case V::Set: {
      StackMark m;
      Ref* l = push_slot(build_list(v.items));
      return mcSet(*l);
    }
  }
  return OM;
}

// The elements of a structure in ordered walk (a std::vector of Refs; the
// structure keeps them alive).
inline std::vector<Ref> elements(Ref structure) {
  StackMark m;
  std::vector<Ref> out;
  Ref* e = push_slot();
  Ref* w = push_slot(mcWalkStart(structure));
  while (mcWalkNext(e, w, 1)) out.push_back(*e);
  return out;
}

inline int16_t height(Ref x) {
  if (kind_of(x) == K_Tree) return P(x)->Variant.tree.height;
  if (kind_of(x) == K_HTree) return P(x)->Variant.htree.height;
  return 1;
}

// Checks a tuple structure's node invariants; returns its leaf count.
inline int32_t check_tuple_tree(Ref s) {
  if (s == NilT) return 0;
  if (kind_of(s) != K_Tree) return 1;
  if (P(s)->header.flat) {  // one array behind the node: at least two items
    EXPECT_GE(P(s)->Variant.tree.count, 2);
    return P(s)->Variant.tree.count;
  }
  const TreeBody b = P(s)->Variant.tree;
  EXPECT_NE(b.left, NilT);
  EXPECT_NE(b.right, NilT);
  const int32_t cl = check_tuple_tree(b.left), cr = check_tuple_tree(b.right);
  EXPECT_EQ(b.count, cl + cr);
  const int hl = height(b.left), hr = height(b.right);
  EXPECT_LE(std::abs(hl - hr), 1);
  EXPECT_EQ(b.height, std::max(hl, hr) + 1);
  return cl + cr;
}

// Checks a set structure: node invariants, max_hash, strictly increasing
// leaf hashes, buckets of one hash without two equal items, no OM.
// Returns the number of elements.
inline int32_t check_set_tree(Ref x, std::vector<int16_t>* hashes = nullptr) {
  std::vector<int16_t> own;
  std::vector<int16_t>& hs = hashes ? *hashes : own;
  if (x == NilHT) return 0;
  int32_t n = 0;
  if (kind_of(x) == K_HTree) {
    const HTreeBody b = P(x)->Variant.htree;
    EXPECT_NE(b.left, NilHT);
    EXPECT_NE(b.right, NilHT);
    const int32_t cl = check_set_tree(b.left, &hs), cr = check_set_tree(b.right, &hs);
    EXPECT_EQ(b.count, cl + cr);
    const int hl = height(b.left), hr = height(b.right);
    EXPECT_LE(std::abs(hl - hr), 1);
    EXPECT_EQ(b.height, std::max(hl, hr) + 1);
    EXPECT_EQ(b.max_hash, hs.back());
    n = cl + cr;
  } else {
    const int16_t h = mcHash(x, 1);
    if (!hs.empty()) {
      EXPECT_LT(hs.back(), h);
    }
    hs.push_back(h);
    if (kind_of(x) == K_List) {
      for (Ref c = x; c != NilL; c = list_next(c)) {
        EXPECT_EQ(mcHash(list_item(c), 1), h);
        EXPECT_NE(list_item(c), OM);
        for (Ref d = list_next(c); d != NilL; d = list_next(d))
          EXPECT_FALSE(mcEqual(list_item(c), list_item(d)));
        n++;
      }
      EXPECT_GT(n, 0);
    } else {
      EXPECT_NE(x, OM);
      n = 1;
    }
  }
  return n;
}

// Fixture: one heap for the whole binary's value tests, a generous limit so
// that tests with thousands of elements fit, an empty stack per test.
class Values : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Gc_On = false;
    No_Editor = true;
    mcInit();
  }
  void SetUp() override {
    mcClear();
    gc_limit = 64 * 1024 * 1024;
    Current_Text = NilL;
    Verbose_On = false;
  }
  void TearDown() override { mcClear(); }
};

// A one-step selector chain x(key), as assignments through a selection take it.
inline Ref selector(Ref key) {
  StackMark m;
  Ref* k = push_slot(key);
  const Ref s = mcAlloc(K_Selector);
  P(s)->Variant.sel.how = 1;
  P(s)->Variant.sel.arg1 = *k;
  mcHold(*k);
  return s;
}

}  // namespace vt
