// Parts of tuple and set structures, shared by the values subsystem's own
// files (trees, bulk set building, in-place updates); not for other folders.
//
// A part is NilT or NilHT (empty), a Tree or HTree node, a bucket (a List of
// elements of one hash code, set structures only) or a single element.
#pragma once
#include <cstdint>

#include "values/values.h"

namespace structure {

// A Tuple or Set whose cached hash is 0 (so that 0 is cached too): the
// header's `grown` bit, which only Strings use otherwise.  Whatever forgets
// a cached hash clears it.
inline bool hash_zero(Ref x) {
  return P(x)->header.grown != 0;
}
inline void set_hash_zero(Ref x, bool z) {
  P(x)->header.grown = z ? 1 : 0;
}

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

// A flat node: a Tree standing for a balanced tree whose leaves are kept in
// one array (mc_flat.cpp).  Only a tuple's whole structure is ever flat.
inline bool is_flat(Ref x) {
  return kind_of(x) == K_Tree && P(x)->header.flat;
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
  return mcCount(x);
}

inline bool is_node(Ref x) {
  const uint8_t k = kind_of(x);
  return k == K_Tree || k == K_HTree;
}

// Tree and HTree share the position of left and right.  A flat node has
// neither (the debug build checks that none is read).
inline Ref left_of(Ref n) {
#ifndef NDEBUG
  TALVO_CHECK(!P(n)->header.flat, "0", "MC_FLAT", 2);
#endif
  return P(n)->Variant.tree.left;
}
inline Ref right_of(Ref n) {
#ifndef NDEBUG
  TALVO_CHECK(!P(n)->header.flat, "0", "MC_FLAT", 2);
#endif
  return P(n)->Variant.tree.right;
}
inline void set_left(Ref n, Ref v) {
  P(n)->Variant.tree.left = v;
}
inline void set_right(Ref n, Ref v) {
  P(n)->Variant.tree.right = v;
}

// The hash code of a set element; a small integer's without a call (the
// descents meet one at every other step in a set of numbers).
inline int16_t element_hash(Ref x) {
  return is_immediate(x) ? static_cast<int16_t>(int_value(x)) : mcHash(x, 1);
}

// The greatest hash code of a non-empty set structure part.
inline int16_t greatest(Ref x) {
  if (is_immediate(x)) return static_cast<int16_t>(int_value(x));
  return P(x)->header.kind == K_HTree ? P(x)->Variant.htree.max_hash : mcHash(x, 1);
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
// Component i (0 or 1) of a tuple structure of two elements: the two leaves
// of its node.
inline Ref pair_item(Ref s, int i) {
  if (P(s)->header.flat) return mcTupleAt(s, i);
  return i ? P(s)->Variant.tree.right : P(s)->Variant.tree.left;
}
// The leaf of hash mcHash(x, 0) rebuilt without the pairs of key x.
Ref leaf_without_key(Ref leaf, Ref x);
// s with its leaf of hash t replaced by a leaf of the same hash.
Ref replace_leaf(Ref s, int16_t t, Ref leaf);
// The map structure s with key x given the image y (OM: none).
Ref map_assign(Ref s, Ref x, Ref y);

// Flat tuple structures (mc_flat.cpp).  Structures of at least
// Flat_Minimum elements are made flat where they are made at once.
constexpr int32_t Flat_Minimum = 8;
Ref* flat_items(Ref s);                   // the items, valid until s itself changes
Ref flat_make(int32_t n);                 // n >= 2 items, all OM; NoRef when there is no room
void flat_fill(Ref s, int32_t i, Ref x);  // item i of a node being filled
Ref flat_of_items(const Ref* items, int32_t n);  // NoRef when there is no room
// Copies of a flat node spend its credit; false (nothing spent) when it is
// too low, and the caller expands the node instead.
bool flat_lend(Ref s, int64_t k);
int64_t flat_credit(Ref s);
void flat_set_credit(Ref s, int64_t c);
Ref flat_expand(Ref s);  // s, made in place into the balanced tree of its items
// The leaves of a tuple structure part into out, in order (never allocates);
// returns how many.
int32_t copy_leaves(Ref s, Ref* out);
// A new flat node of the leaves of the parts in order (rooted by the
// caller), lent by the flat ones; NoRef when it cannot be made.
Ref flat_copy(const Ref* parts, int nparts, int32_t total);
// In place, on a node that one unshared tuple alone holds.
void flat_set(Ref s, int32_t i, Ref x);
void flat_push(Ref s, Ref x);
void flat_drop(Ref s, int32_t front, int32_t back);  // leaves at least 2 items
// Walk cursors (walk states only).
bool is_cursor(Ref s);
Ref flat_cursor(Ref target, int32_t pos);
bool cursor_next(Ref c, Ref* out);

// Leaf indexes (mc_index.cpp).  index_leaf answers for a root that has an
// index (true; *leaf the leaf of hash t, NoRef for none), and counts the
// lookups that decide when one is made; find_leaf is the leaf of hash b of
// any set structure (NoRef for none), through the index where there is
// one.  A routine that changes a tree in place reports it: index_moved
// (the tree of old_root is now new_root's, its leaf of hash t is `leaf`,
// NilHT for none) or index_forget.  index_all_own: every node below root
// is known to be unshared.
bool index_leaf_of_large(Ref root, int16_t t, Ref* leaf);
// Small sets are searched by descent: their lookups never touch the
// indexes' table (a cache miss of its own).  The tree is the truth, so an
// indexed root that has since become small loses only the shortcut.
constexpr int32_t Least_Indexed_Count = 32;
inline bool index_leaf(Ref root, int16_t t, Ref* leaf) {
  if (kind_of(root) != K_HTree || c_of(root) < Least_Indexed_Count) return false;
  return index_leaf_of_large(root, t, leaf);
}
Ref find_leaf(Ref s, int16_t b);
void index_moved(Ref old_root, Ref new_root, int16_t t, Ref leaf);
void index_forget(Ref root);
bool index_all_own(Ref root);

// Sets in bulk and step by step.  The stepwise routines insert, look up or
// delete element by element; the bulk ones give the same elements, buckets
// and bucket order from one pass over the leaves (a balanced tree of them).
// Lists of at least Bulk_Minimum items, and operands of at least that many
// elements whose sizes are within a factor of 16, go the bulk way.
constexpr int32_t Bulk_Minimum = 64;
Ref set_stepwise(Ref list);  // OM when an item is OM
Ref set_from_list(Ref list);
Ref set_from_items(const Ref* items, size_t n);  // items reachable from the caller's roots
Ref range_set(int32_t a, int32_t b);             // b - a + 1 >= Bulk_Minimum, |a|, |b| < 2^28
Ref union_stepwise(Ref a, Ref b);
Ref intersection_stepwise(Ref a, Ref b);
Ref difference_stepwise(Ref a, Ref b);
// The merges take the smaller operand (the first on equal counts) first.
Ref union_merge(Ref small, Ref large);
Ref intersection_merge(Ref small, Ref large);
Ref difference_merge(Ref a, Ref b);
bool merge_pays(Ref a, Ref b);

}  // namespace structure
