// Parts of tuple and set structures, shared by the values subsystem's own
// files (trees, bulk set building, in-place updates); not for other folders.
//
// A part is NilT or NilHT (empty), a Tree or HTree node, a bucket (a List of
// elements of one hash code, set structures only) or a single element.
#pragma once
#include <cstdint>

#include "values/values.h"

namespace structure {

// mcEqual, answered here for the pairs that fill set buckets (integers of
// one kind, normalised big integers of one length); everything else asks
// mcEqual itself.
inline int equal(Ref x, Ref y) {
  if (x == y) return 1;
  const uint8_t kx = kind_of(x), ky = kind_of(y);
  if (kx == K_Integer && ky == K_Integer) return int_value(x) == int_value(y);
  if (kx == K_BigNum && ky == K_BigNum) {
    const BigNumBody& a = P(x)->Variant.bnVariant;
    const BigNumBody& b = P(y)->Variant.bnVariant;
    const int n = a.length;
    if (n == 2 && b.length == 2 && a.digits[1] != 0 && b.digits[1] != 0)
      return a.sign == b.sign && a.digits[0] == b.digits[0] && a.digits[1] == b.digits[1];
  }
  return mcEqual(x, y);
}

// Height and count of any structure part: nodes carry them, a bucket has
// height 1 and one count per cell, every other object is a single leaf.
inline int32_t h_of(Ref x) {
  switch (kind_of(x)) {
    case K_Tree:
      return P(x)->Variant.tree.height;
    case K_HTree:
      return P(x)->Variant.htree.height;
    default:
      return 1;
  }
}

inline int32_t bucket_length(Ref x) {
  int32_t n = 0;
  for (Ref c = x; c != NilL; c = list_next(c)) n++;
  return n;
}

inline int32_t c_of(Ref x) {
  switch (kind_of(x)) {
    case K_Tree:
      return P(x)->Variant.tree.count;
    case K_HTree:
      return P(x)->Variant.htree.count;
    case K_List:
      return bucket_length(x);
    default:
      return 1;
  }
}

inline bool is_node(Ref x) {
  const uint8_t k = kind_of(x);
  return k == K_Tree || k == K_HTree;
}

// Tree and HTree share the position of left and right.
inline Ref left_of(Ref n) {
  return P(n)->Variant.tree.left;
}
inline Ref right_of(Ref n) {
  return P(n)->Variant.tree.right;
}
inline void set_left(Ref n, Ref v) {
  P(n)->Variant.tree.left = v;
}
inline void set_right(Ref n, Ref v) {
  P(n)->Variant.tree.right = v;
}

// The greatest hash code of a non-empty set structure part.
inline int16_t greatest(Ref x) {
  return kind_of(x) == K_HTree ? P(x)->Variant.htree.max_hash : mcHash(x, 1);
}

// The leaf of a non-empty set structure on the descent for hash b.
inline Ref leaf_for(Ref s, int16_t b) {
  while (kind_of(s) == K_HTree) {
    const Ref l = left_of(s);
    s = greatest(l) < b ? right_of(s) : l;
  }
  return s;
}

// The persistent tuple-structure update below the node makers: s with the
// leaf at position i (< count) replaced by x, the path rebuilt.
Ref set_at(Ref s, int32_t i, Ref x);
// The leaf `leaf` (hash equal to x's) with x added: the leaf itself when an
// item equals x, else a new bucket with x in front.
Ref add_to_leaf(Ref x, Ref leaf);
// Tuple structures of at least this many leaves are read through the index
// cache; tuple_cache_forget drops the entry of a node (a new Tree node at
// its address, or its tree changed in place).
constexpr int32_t Path_Cache_Minimum = 64;
Ref cached_at(Ref s, int32_t i);
void tuple_cache_forget(Ref node);
// A List cell that does not count as a holder of its item (walk states).
Ref walk_cell(Ref item, Ref next);

// Maps.  e is a pair whose first component equals x.
bool pair_with_key(Ref e, Ref x);
// The leaf of hash mcHash(x, 0) rebuilt without the pairs of key x.
Ref leaf_without_key(Ref leaf, Ref x);
// s with its leaf of hash t replaced by a leaf of the same hash.
Ref replace_leaf(Ref s, int16_t t, Ref leaf);
// The map structure s with key x given the image y (OM: none).
Ref map_assign(Ref s, Ref x, Ref y);

// Sets in bulk and step by step.  The stepwise routines insert, look up or
// delete element by element; the bulk ones give the same elements, buckets
// and bucket order from one pass over the leaves (a balanced tree of them).
// Lists of at least Bulk_Minimum items, and operands of at least that many
// elements whose sizes are within a factor of 16, go the bulk way.
constexpr int32_t Bulk_Minimum = 64;
Ref set_stepwise(Ref list);  // OM when an item is OM
Ref set_from_list(Ref list);
Ref union_stepwise(Ref a, Ref b);
Ref intersection_stepwise(Ref a, Ref b);
Ref difference_stepwise(Ref a, Ref b);
// The merges take the smaller operand (the first on equal counts) first.
Ref union_merge(Ref small, Ref large);
Ref intersection_merge(Ref small, Ref large);
Ref difference_merge(Ref a, Ref b);
bool merge_pays(Ref a, Ref b);

}  // namespace structure
