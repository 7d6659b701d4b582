// Balanced trees (module MC_TREE): the node makers, concatenation, indexing,
// slicing and setting of tuple structures, the building of a tuple structure
// from a list, the removal of trailing OM, search, insertion and deletion in
// set structures, the k-th element, sizes, walks, the hash code, and the
// shared 15-bit random source.
//
// Both structures are height-balanced trees rebuilt functionally: an update
// makes new nodes along one path and shares the rest, so operands stay valid
// values.  Invariants of every Tree/HTree node: neither child is empty, the
// children's heights differ by at most one, count and height are exact, and
// (HTree) max_hash is the hash of the rightmost leaf.  Set leaves read left
// to right have strictly increasing hash codes; elements of equal hash share
// one leaf (a bucket List when there are several).  Only mcSetAdd changes
// nodes in place, and only in a structure still being built.
//
// mcHash and the node refresh never allocate, so a caller may hold
// references in locals across them; every routine here that allocates keeps
// its new objects in stack slots (root protocol).
#include <cmath>
#include <cstring>
#include <vector>

#include "numbers/numbers.h"
#include "values/structures.h"
#include "values/values.h"

namespace {

using namespace structure;

// ---------------------------------------------------------------------------
// Concatenation of two structures of one family (H: set structures).  The
// arguments are reachable from the caller's roots; intermediate results are
// kept in slots.
template <bool H>
inline Ref make_node(Ref l, Ref r) {
  return H ? mcHTreeNode(l, r) : mcTreeNode(l, r);
}

template <bool H>
Ref concat(Ref a, Ref b) {
  const Ref empty = H ? NilHT : NilT;
  if (a == empty) return b;
  if (b == empty) return a;
  const int32_t d = h_of(a) - h_of(b);
  if (-1 <= d && d <= 1) return make_node<H>(a, b);
  StackMark m;
  if (d > 1) {
    const Ref al = left_of(a), ar = right_of(a);
    if (h_of(al) >= h_of(ar)) {
      Ref* t = push_slot(concat<H>(ar, b));
      return make_node<H>(al, *t);
    }
    Ref* t1 = push_slot(make_node<H>(al, left_of(ar)));
    Ref* t2 = push_slot(concat<H>(right_of(ar), b));
    return concat<H>(*t1, *t2);
  }
  const Ref bl = left_of(b), br = right_of(b);
  if (h_of(bl) <= h_of(br)) {
    Ref* t = push_slot(concat<H>(a, bl));
    return make_node<H>(*t, br);
  }
  Ref* t1 = push_slot(concat<H>(a, left_of(bl)));
  Ref* t2 = push_slot(make_node<H>(right_of(bl), br));
  return concat<H>(*t1, *t2);
}

// ---------------------------------------------------------------------------
// Tuple structures.

// A perfectly balanced structure of the next k items from *cur, which is
// advanced past them.
Ref balanced(Ref* cur, int32_t k) {
  if (k == 1) {
    const Ref item = list_item(*cur);
    *cur = list_next(*cur);
    return item;
  }
  StackMark m;
  const int32_t half = k / 2;
  Ref* a = push_slot(balanced(cur, half));
  Ref* b = push_slot(balanced(cur, k - half));
  return mcTreeConcat(*a, *b);
}

Ref strip_tree(Ref s) {
  if (s == NilT || s == OM) return NilT;
  if (kind_of(s) != K_Tree) return s;
  StackMark m;
  const Ref l = left_of(s), r = right_of(s);
  Ref* sr = push_slot(strip_tree(r));
  if (*sr == r) return s;
  if (*sr == NilT) return strip_tree(l);
  return mcTreeConcat(l, *sr);
}

// ---------------------------------------------------------------------------
// Set structures.

// A non-empty structure s with x (hash b) inserted; s itself when x is
// already there.
Ref insert_rec(Ref x, Ref s, int16_t b) {
  if (kind_of(s) == K_HTree) {
    StackMark m;
    const Ref l = left_of(s), r = right_of(s);
    if (greatest(l) < b) {
      Ref* t = push_slot(insert_rec(x, r, b));
      return *t == r ? s : mcHTreeJoin(l, *t);
    }
    Ref* t = push_slot(insert_rec(x, l, b));
    return *t == l ? s : mcHTreeJoin(*t, r);
  }
  const int16_t g = element_hash(s);
  if (g == b) return add_to_leaf(x, s);
  return b < g ? mcHTreeJoin(x, s) : mcHTreeJoin(s, x);
}

Ref delete_rec(Ref x, Ref s, int16_t b) {
  if (kind_of(s) == K_HTree) {
    StackMark m;
    const Ref l = left_of(s), r = right_of(s);
    if (greatest(l) < b) {
      Ref* t = push_slot(delete_rec(x, r, b));
      return *t == r ? s : mcHTreeJoin(l, *t);
    }
    Ref* t = push_slot(delete_rec(x, l, b));
    return *t == l ? s : mcHTreeJoin(*t, r);
  }
  if (element_hash(s) != b) return s;
  if (kind_of(s) != K_List) return mcEqual(x, s) ? NilHT : s;
  bool found = false;
  for (Ref c = s; c != NilL; c = list_next(c))
    if (mcEqual(x, list_item(c))) found = true;
  if (!found) return s;
  StackMark m;
  Ref* rest = push_slot(NilL);
  for (Ref c = s; c != NilL; c = list_next(c))
    if (!mcEqual(x, list_item(c))) *rest = mcCons(list_item(c), *rest);
  return *rest == NilL ? NilHT : *rest;
}

// The child of node n on one side (the left one for Left), and storing it.
template <bool Left>
inline Ref child(Ref n) {
  return Left ? left_of(n) : right_of(n);
}
template <bool Left>
inline void set_child(Ref n, Ref c) {
  if (Left)
    set_left(n, c);
  else
    set_right(n, c);
}

// Node n, whose child on one side (the left one for Left) is two taller
// than the other, rotated in place so that its heights differ by one at
// most again; returns the node that takes n's place.  A single rotation
// lifts that child c when its own child on the same side is the taller;
// else c's inner child g rises above both c and n.
template <bool Left>
Ref rotate(Ref n) {
  const Ref c = child<Left>(n);
  if (h_of(child<Left>(c)) >= h_of(child<!Left>(c))) {
    set_child<Left>(n, child<!Left>(c));
    set_child<!Left>(c, n);
    mcFixHTree(n);
    mcFixHTree(c);
    return c;
  }
  const Ref g = child<!Left>(c);
  set_child<!Left>(c, child<Left>(g));
  set_child<Left>(n, child<!Left>(g));
  set_child<Left>(g, c);
  set_child<!Left>(g, n);
  mcFixHTree(c);
  mcFixHTree(n);
  mcFixHTree(g);
  return g;
}

// Restores the balance of node n in place after one of its children grew
// by one; returns the node that takes n's place.  Nothing here allocates.
Ref rebalance(Ref n) {
  const int32_t d = h_of(left_of(n)) - h_of(right_of(n));
  if (d > 1) return rotate<true>(n);
  if (d < -1) return rotate<false>(n);
  mcFixHTree(n);
  return n;
}

// In-place insertion below n, which is reachable from the slot being built;
// each new child is stored into its parent before anything else allocates.
// The holder marks follow the links: a new child notes its one holder, the
// leaf that moves under a new node keeps its one, x gets one more.
Ref add_rec(Ref x, Ref n, int16_t b) {
  if (kind_of(n) == K_HTree) {
    if (greatest(left_of(n)) < b) {
      const Ref c = add_rec(x, right_of(n), b);
      set_right(n, c);
      mcHoldOnce(c);
    } else {
      const Ref c = add_rec(x, left_of(n), b);
      set_left(n, c);
      mcHoldOnce(c);
    }
    return rebalance(n);
  }
  const int16_t g = mcHash(n, 1);
  if (g == b) return add_to_leaf(x, n);
  // Two leaves: the join is one new node over them.
  const Ref node = mcAlloc(K_HTree);
  set_left(node, b < g ? x : n);
  set_right(node, b < g ? n : x);
  mcFixHTree(node);
  mcHold(x);
  mcHoldOnce(n);
  return node;
}

// ---------------------------------------------------------------------------
// Hashing.  All arithmetic is 16-bit and wraps.
inline int16_t low16(uint32_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// The integer hash from 14-bit digits (least significant first) and a sign:
// the value itself for up to two digits, else the digit fold, unsigned.
int16_t digits_hash(const uint16_t* d, int len, int sign) {
  if (len <= 2) {
    int32_t v = d[0];
    if (len == 2) v += static_cast<int32_t>(d[1]) * MP_Base;
    return low16(static_cast<uint32_t>(sign < 0 ? -v : v));
  }
  uint32_t v = 0;
  for (int i = 0; i < len; i++) v = static_cast<uint32_t>(i) * v + d[i];
  return low16(v);
}

// The hash of the integer trunc(f), |f| >= 16384, as the BigNum made from
// f would hash; the digits are exact (division by a power of two).
int16_t truncated_hash(double f) {
  uint16_t d[80] = {};
  int len = 0;
  double x = std::trunc(std::fabs(f));
  while (x >= 1.0 && len < 80) {
    const double q = std::floor(x / MP_Base);
    d[len++] = static_cast<uint16_t>(x - q * MP_Base);
    x = q;
  }
  return digits_hash(d, len, f < 0 ? -1 : 1);
}

// Equal numbers hash alike: integral floats hash as their integer, the
// sign of a negative float enters as it does for integers (negation below
// 16384 in magnitude, the BigNum rule beyond), non-finite reals hash 17.
int16_t float_hash(double f) {
  if (!std::isfinite(f)) return 17;
  if (f >= 0.0 && f < 16384.0) {
    const int32_t n = static_cast<int32_t>(f);
    return low16(static_cast<uint32_t>(static_cast<int32_t>(n + (f - n) * 10000.0)));
  }
  if (f >= 16384.0 || f <= -16384.0) return truncated_hash(f);
  return low16(static_cast<uint32_t>(-static_cast<int32_t>(float_hash(-f))));
}

int16_t string_hash(const char* t) {
  const size_t n = strlen(t);
  uint16_t v = static_cast<uint16_t>(n);
  for (size_t i = 0; i < n; i++)
    v = static_cast<uint16_t>(v * static_cast<uint16_t>(i) + static_cast<int8_t>(t[i]));
  return static_cast<int16_t>(v);
}

// Running fold v = hash(e, 0) + v * k over the elements in order.
struct Fold {
  uint16_t v = 0;
  uint16_t k = 0;
  void add(int16_t h) {
    k++;
    v = static_cast<uint16_t>(static_cast<uint16_t>(h) + v * k);
  }
};

// A Tuple or Set whose hash is not cached yet.  A computed hash of 0 is
// cached too (hash_zero), so that values nested deep inside
// empty ones do not rehash all the way down on every lookup.
inline bool hash_unknown(Ref x) {
  const uint8_t k = kind_of(x);
  if (k == K_Tuple) return P(x)->Variant.tuple.hash == 0 && !hash_zero(x);
  if (k == K_Set) return P(x)->Variant.set.hash == 0 && !hash_zero(x);
  return false;
}

inline void cache_hash(Ref x, int16_t h) {
  if (kind_of(x) == K_Tuple)
    P(x)->Variant.tuple.hash = h;
  else
    P(x)->Variant.set.hash = h;
  set_hash_zero(x, h == 0);
}

// The hash of a Tuple or Set (not cached), on explicit stacks rather than
// the C stack: values are nested as deep as a program builds them.  Each
// frame folds one value's elements in order; an element whose own hash is
// unknown opens a frame above it.  Set leaves are folded as they always
// were: the items of a bucket enter as one term, the sum of their hashes,
// after v has been multiplied by each of their step numbers, so the hash
// does not depend on the order inside a bucket (a one-item bucket gives
// exactly the element's term).
enum PartRole : uint8_t { Tuple_Part, Set_Part, Fold_Element, Sum_Element };

struct HashPart {
  Ref part;
  PartRole role;
};

struct HashFrame {
  Ref value;
  Fold f;
  PartRole role;  // how its hash enters the frame below (Fold_/Sum_Element)
  size_t base;    // size of the part stack when the frame opened
};

// Never reentered (nothing below calls mcHash on a value whose hash is
// unknown), so one pair of stacks serves every call and keeps its capacity.
std::vector<HashPart> Hash_Parts;
std::vector<HashFrame> Hash_Frames;

void open_frame(Ref x, PartRole role) {
  Hash_Frames.push_back(HashFrame{x, Fold{}, role, Hash_Parts.size()});
  if (kind_of(x) == K_Tuple)
    Hash_Parts.push_back(HashPart{P(x)->Variant.tuple.elements, Tuple_Part});
  else
    Hash_Parts.push_back(HashPart{P(x)->Variant.set.elements, Set_Part});
}

inline void enter(Fold& f, PartRole role, int16_t h) {
  if (role == Sum_Element)
    f.v = static_cast<uint16_t>(f.v + static_cast<uint16_t>(h));
  else
    f.add(h);
}

int16_t nested_hash(Ref x) {
  Hash_Parts.clear();
  Hash_Frames.clear();
  open_frame(x, Fold_Element);
  for (;;) {
    HashFrame& fr = Hash_Frames.back();
    if (Hash_Parts.size() == fr.base) {
      const int16_t h = static_cast<int16_t>(fr.f.v);
      const PartRole role = fr.role;
      cache_hash(fr.value, h);
      Hash_Frames.pop_back();
      if (Hash_Frames.empty()) return h;
      enter(Hash_Frames.back().f, role, h);
      continue;
    }
    const HashPart p = Hash_Parts.back();
    Hash_Parts.pop_back();
    PartRole role = Fold_Element;
    switch (p.role) {
      case Tuple_Part:
        if (p.part == NilT) continue;
        if (is_flat(p.part)) {  // items in one array outside the heap
          const Ref* items = flat_items(p.part);
          for (int32_t i = c_of(p.part) - 1; i >= 0; i--)
            Hash_Parts.push_back(HashPart{items[i], Fold_Element});
          continue;
        }
        if (kind_of(p.part) == K_Tree) {
          Hash_Parts.push_back(HashPart{right_of(p.part), Tuple_Part});
          Hash_Parts.push_back(HashPart{left_of(p.part), Tuple_Part});
          continue;
        }
        break;
      case Set_Part:
        if (p.part == NilHT) continue;
        if (kind_of(p.part) == K_HTree) {
          Hash_Parts.push_back(HashPart{right_of(p.part), Set_Part});
          Hash_Parts.push_back(HashPart{left_of(p.part), Set_Part});
          continue;
        }
        if (kind_of(p.part) == K_List) {
          for (Ref c = p.part; c != NilL; c = list_next(c)) {
            fr.f.k++;
            fr.f.v = static_cast<uint16_t>(fr.f.v * fr.f.k);
          }
          // The sum is taken before anything that follows the bucket.
          for (Ref c = p.part; c != NilL; c = list_next(c))
            Hash_Parts.push_back(HashPart{list_item(c), Sum_Element});
          continue;
        }
        break;
      case Fold_Element:
      case Sum_Element:
        role = p.role;
        break;
    }
    // p.part is an element.
    if (hash_unknown(p.part))
      open_frame(p.part, role);
    else
      enter(fr.f, role, mcHash(p.part, 0));
  }
}

// ---------------------------------------------------------------------------
// The random source: a 15-bit linear congruential generator.
uint32_t Random_State = 1;

// ---------------------------------------------------------------------------
// Copies of flat structures.

// A balanced tuple structure of items[lo, hi) (hi > lo) of the flat node *s,
// re-read after each allocation.
Ref balanced_of_flat(Ref* s, int32_t lo, int32_t hi) {
  if (hi - lo == 1) return flat_items(*s)[lo];
  StackMark m;
  const int32_t half = (hi - lo) / 2;
  Ref* a = push_slot(balanced_of_flat(s, lo, lo + half));
  Ref* b = push_slot(balanced_of_flat(s, lo + half, hi));
  return mcTreeNode(*a, *b);
}

// Positions lo..hi (within the node) of the flat node s.
Ref flat_slice(Ref s, int32_t lo, int32_t hi) {
  StackMark m;
  Ref* ss = push_slot(s);
  const int32_t k = hi - lo + 1;
  if (k < Flat_Minimum) return balanced_of_flat(ss, lo, hi + 1);
  if (flat_lend(*ss, k)) {
    const int64_t credit = flat_credit(*ss);
    const Ref r = flat_make(k);
    if (r != NoRef) {
      const Ref* from = flat_items(*ss) + lo;
      for (int32_t i = 0; i < k; i++) flat_fill(r, i, from[i]);
      flat_set_credit(r,
                      credit < 2 * static_cast<int64_t>(k) ? credit : 2 * static_cast<int64_t>(k));
      return r;
    }
  }
  flat_expand(*ss);
  return mcTreeSlice(*ss, lo, hi);
}

}  // namespace

namespace structure {

// The leaves of a tuple structure part into out[0 ..), in order; returns
// how many.  Never allocates.
int32_t copy_leaves(Ref s, Ref* out) {
  if (s == NilT) return 0;
  if (is_flat(s)) {
    const int32_t n = c_of(s);
    memcpy(out, flat_items(s), sizeof(Ref) * static_cast<size_t>(n));
    return n;
  }
  if (kind_of(s) != K_Tree) {
    *out = s;
    return 1;
  }
  const int32_t n = copy_leaves(left_of(s), out);
  return n + copy_leaves(right_of(s), out + n);
}

// A new flat node of the leaves of the parts, in order (every part rooted
// by the caller), its credit what the flat parts lend it; NoRef when it
// cannot be made (no room).  The flat parts' credit is spent.
Ref flat_copy(const Ref* parts, int nparts, int32_t total) {
  int64_t credit = 0;
  for (int k = 0; k < nparts; k++) {
    const Ref p = parts[k];
    if (is_flat(p)) {
      if (!flat_lend(p, c_of(p))) return NoRef;
      credit += flat_credit(p);
    } else {
      credit += 2 * static_cast<int64_t>(c_of(p));
    }
  }
  const Ref r = flat_make(total);
  if (r == NoRef) return NoRef;
  Ref* items = flat_items(r);
  int32_t at = 0;
  for (int k = 0; k < nparts; k++) at += copy_leaves(parts[k], items + at);
  for (int32_t i = 0; i < total; i++) mcHold(items[i]);
  flat_set_credit(
      r, credit < 2 * static_cast<int64_t>(total) ? credit : 2 * static_cast<int64_t>(total));
  return r;
}

// s with the leaf at position i (< count) replaced by x; the path is
// rebuilt, heights are unchanged.
Ref set_at(Ref s, int32_t i, Ref x) {
  if (kind_of(s) != K_Tree) {
    TALVO_CHECK(i == 0, "i == 0", "MC_TREE", 202);
    return x;
  }
  StackMark m;
  const Ref l = left_of(s), r = right_of(s);
  const int32_t lc = c_of(l);
  if (i >= lc) {
    Ref* t = push_slot(set_at(r, i - lc, x));
    return mcTreeNode(l, *t);
  }
  Ref* t = push_slot(set_at(l, i, x));
  return mcTreeNode(*t, r);
}

// The leaf `leaf` (hash equal to x's) with x added.
Ref add_to_leaf(Ref x, Ref leaf) {
  if (kind_of(leaf) == K_List) {
    for (Ref c = leaf; c != NilL; c = list_next(c))
      if (mcEqual(x, list_item(c))) return leaf;
    return mcCons(x, leaf);
  }
  if (mcEqual(x, leaf)) return leaf;
  StackMark m;
  Ref* tail = push_slot(mcCons(leaf, NilL));
  return mcCons(x, *tail);
}

// A cell of a walk state: a List cell that is not a holder of its item.
Ref walk_cell(Ref item, Ref next) {
  const Ref c = mcAlloc(K_List);
  P(c)->Variant.list = ListBody{item, next};
  return c;
}

}  // namespace structure

// ---------------------------------------------------------------------------
// The index cache: for a few large tuple structures, the path of nodes to the
// leaf read last, with the positions each node covers.  A read near the last
// one climbs only as far as the node that covers both, so reading positions
// in order costs constant time per step.  An entry describes its root's tree
// as it is: a Tree node made at the root's address, or nodes of the tree
// rebuilt in place, drop it (tuple_cache_forget).
namespace {

struct PathCache {
  Ref root = NoRef;
  int depth = 0;
  Ref node[64];
  int32_t first[64];  // position of the node's first leaf
  int32_t end[64];    // and one past its last
};
PathCache Path_Caches[8];

inline PathCache& cache_for(Ref root) {
  return Path_Caches[(root >> 3) & 7];
}

}  // namespace

namespace structure {

void tuple_cache_forget(Ref node) {
  PathCache& c = cache_for(node);
  if (c.root == node) c.root = NoRef;
}

// The leaf at position i (< count) of the Tree s, through its cache entry.
Ref cached_at(Ref s, int32_t i) {
  PathCache& c = cache_for(s);
  int k = 0;
  if (c.root == s) {
    k = c.depth - 1;
    while (k > 0 && !(c.first[k] <= i && i < c.end[k])) k--;
  } else {
    c.root = s;
    c.node[0] = s;
    c.first[0] = 0;
    c.end[0] = P(s)->Variant.tree.count;
  }
  Ref n = c.node[k];
  int32_t f = c.first[k];
  for (;;) {
    const Ref l = left_of(n);
    // Leaves of a tuple structure are values, one position each.
    const int32_t lc = kind_of(l) == K_Tree ? P(l)->Variant.tree.count : 1;
    Ref child = l;
    int32_t e = f + lc;
    if (i >= e) {
      child = right_of(n);
      f = e;
      e = c.end[k];
    }
    if (kind_of(child) != K_Tree || k == 62) {
      c.depth = k + 1;
      if (kind_of(child) == K_Tree) {  // deeper than any real tree: plain descent
        c.root = NoRef;
        return mcTupleAt(child, i - f);
      }
      TALVO_CHECK(i == f, "i == 0", "MC_TREE", 35);
      return child;
    }
    c.node[++k] = child;
    c.first[k] = f;
    c.end[k] = e;
    n = child;
  }
}

}  // namespace structure

void mcTupleCacheForget(Ref t) {
  if (kind_of(t) == K_Tuple) tuple_cache_forget(P(t)->Variant.tuple.elements);
}

// ---------------------------------------------------------------------------
// Node makers.

// Positions are 32-bit: a tuple structure of more elements than that (cheap
// to build from shared parts, as by doubling) is refused before its count
// wraps.
void mcCheckTupleCount(int64_t count) {
  if (count > INT32_MAX) error("Internal object too large.");
}

// New Tree node over two non-empty parts whose heights differ by at most 1.
Ref mcTreeNode(Ref left, Ref right) {
  TALVO_CHECK(left != NilT, "left != NilT", "MANAGER", 883);
  TALVO_CHECK(right != NilT, "right != NilT", "MANAGER", 884);
#ifndef NDEBUG
  TALVO_CHECK(!is_flat(left) && !is_flat(right), "0", "MC_FLAT", 1);  // flat nodes are roots only
#endif
  const int32_t hl = h_of(left), hr = h_of(right);
  const int32_t delta = hl - hr;
  TALVO_CHECK(-1 <= delta && delta <= 1, "-1  <= delta && delta <= 1", "MANAGER", 885);
  mcCheckTupleCount(static_cast<int64_t>(c_of(left)) + c_of(right));
  const int32_t count = c_of(left) + c_of(right);
  const Ref n = mcAlloc(K_Tree);
  tuple_cache_forget(n);
  P(n)->Variant.tree = TreeBody{left, right, count, static_cast<int16_t>((hl > hr ? hl : hr) + 1)};
  mcHold(left);
  mcHold(right);
  return n;
}

// New HTree node over two non-empty parts, refreshed by mcFixHTree.
Ref mcHTreeNode(Ref left, Ref right) {
  const Ref n = mcAlloc(K_HTree);
  set_left(n, left);
  set_right(n, right);
  mcFixHTree(n);
  mcHold(left);
  mcHold(right);
  return n;
}

// Recomputes count, max_hash and height of an HTree node from its children.
// Never allocates.
void mcFixHTree(Ref node) {
  const Ref l = left_of(node), r = right_of(node);
  TALVO_CHECK(l != NilHT, "left != NilHT", "MANAGER", 906);
  TALVO_CHECK(r != NilHT, "right != NilHT", "MANAGER", 907);
  const int32_t hl = h_of(l), hr = h_of(r);
  const int32_t delta = hl - hr;
  TALVO_CHECK(-1 <= delta && delta <= 1, "-1  <= delta && delta <= 1", "MANAGER", 908);
  HTreeBody& b = P(node)->Variant.htree;
  b.count = c_of(l) + c_of(r);
  b.height = static_cast<int16_t>((hl > hr ? hl : hr) + 1);
  b.max_hash = greatest(r);
}

Ref mcTreeConcat(Ref a, Ref b) {
  if (a == NilT) return b;
  if (b == NilT) return a;
  mcCheckTupleCount(static_cast<int64_t>(c_of(a)) + c_of(b));
  if (!is_flat(a) && !is_flat(b)) return concat<false>(a, b);
  // A flat operand: one new flat node when the other operand is flat too
  // or small and the flat ones lend the copy; else the trees' way.
  StackMark m;
  Ref* parts = push_slot(a);
  push_slot(b);
  const int32_t total = c_of(a) + c_of(b);
  bool copy = total >= Flat_Minimum;
  for (int k = 0; k < 2; k++)
    if (!is_flat(parts[k]) && c_of(parts[k]) > 2 * Flat_Minimum) copy = false;
  if (copy) {
    for (int k = 0; k < 2; k++)
      if (is_flat(parts[k]) && flat_credit(parts[k]) < c_of(parts[k])) copy = false;
  }
  if (copy) {
    const Ref r = flat_copy(parts, 2, total);
    if (r != NoRef) return r;
  }
  for (int k = 0; k < 2; k++)
    if (is_flat(parts[k])) flat_expand(parts[k]);
  return concat<false>(parts[0], parts[1]);
}
Ref mcHTreeJoin(Ref a, Ref b) {
  return concat<true>(a, b);
}

// ---------------------------------------------------------------------------
// Tuple structures.

// The element at position i (>= 0), OM at or beyond the end.
Ref mcTupleAtTree(Ref s, int32_t i) {
  TALVO_CHECK(i >= 0, "i >= 0", "MC_TREE", 21);
  if (i >= c_of(s)) return OM;
  if (kind_of(s) == K_Tree) {
    if (P(s)->header.flat) return flat_items(s)[i];
    if (P(s)->Variant.tree.count >= Path_Cache_Minimum) return cached_at(s, i);
  }
  while (kind_of(s) == K_Tree) {
    const Ref l = left_of(s);
    const int32_t lc = c_of(l);
    if (i >= lc) {
      i -= lc;
      s = right_of(s);
    } else {
      s = l;
    }
  }
  TALVO_CHECK(i == 0, "i == 0", "MC_TREE", 35);
  return s;
}

// Positions lo..hi (hi clipped to the end); the operand itself when the
// slice covers it, NilT when it is empty.
Ref mcTreeSlice(Ref s, int32_t lo, int32_t hi) {
  if (lo < 0) lo = 0;  // callers pass positions; a negative one reads from the start
  const int32_t n = c_of(s);
  if (lo >= n || lo > hi) return NilT;
  if (lo == 0 && hi >= n - 1) return s;
  if (is_flat(s)) return flat_slice(s, lo, hi < n - 1 ? hi : n - 1);
  const Ref l = left_of(s), r = right_of(s);
  const int32_t m = c_of(l);
  if (hi < m) return mcTreeSlice(l, lo, hi);
  if (lo >= m) return mcTreeSlice(r, lo - m, hi - m);
  StackMark mark;
  Ref* a = push_slot(mcTreeSlice(l, lo, m - 1));
  Ref* b = push_slot(mcTreeSlice(r, 0, hi - m));
  return mcTreeConcat(*a, *b);
}

// The structure with x at position i; positions between the end and i are
// padded with OM.  The caller strips trailing OM when x is OM.
Ref mcTreeSet(Ref s, int32_t i, Ref x) {
  TALVO_CHECK(i >= 0, "i >= 0", "MC_TREE", 190);
  const int32_t n = c_of(s);
  if (is_flat(s)) {
    // A copy with x at i (OM between the end and i), while the node lends it.
    StackMark m;
    Ref* ss = push_slot(s);
    Ref* sx = push_slot(x);
    const int32_t total = i < n ? n : i + 1;
    if (flat_credit(*ss) >= n) {
      const Ref r = flat_copy(ss, 1, n);
      if (r != NoRef) {
        Ref* rs = push_slot(r);
        if (total == n) {
          flat_set(*rs, i, *sx);
          return *rs;
        }
        for (int32_t k = n; k < i; k++) flat_push(*rs, OM);
        flat_push(*rs, *sx);
        return *rs;
      }
    }
    flat_expand(*ss);
    return mcTreeSet(*ss, i, *sx);
  }
  if (i < n) return set_at(s, i, x);
  StackMark m;
  Ref* p = push_slot(x);
  for (int32_t k = i - 1; k >= n; k--) {
    *p = mcTreeConcat(OM, *p);
    poll_interrupt();
  }
  return mcTreeConcat(s, *p);
}

// 1 when some leaf (OM leaves included) equals x.
int mcTreeHas(Ref x, Ref s) {
  if (s == NilT) return 0;
  if (is_flat(s)) {
    const Ref* items = flat_items(s);  // mcEqual never allocates
    for (int32_t i = 0, n = c_of(s); i < n; i++)
      if (mcEqual(x, items[i])) return 1;
    return 0;
  }
  if (kind_of(s) != K_Tree) return mcEqual(x, s);
  return mcTreeHas(x, left_of(s)) || mcTreeHas(x, right_of(s));
}

// A balanced tuple structure of the list's items in order, built in linear
// time: the result so far is joined with a perfectly balanced chunk of as
// many items as it holds (1, 1, 2, 4, ...).
Ref mcTreeFromList(Ref list) {
  if (list == NilL) return NilT;
  StackMark m;
  Ref* src = push_slot(list);
  int32_t remaining = 0;
  for (Ref c = list_next(*src); c != NilL; c = list_next(c)) remaining++;
  Ref* r = push_slot(list_item(*src));
  Ref* chunk = push_slot();
  Ref cur = list_next(*src);  // cells stay reachable from *src
  while (remaining > 0) {
    const int32_t c = c_of(*r);
    const int32_t k = c < remaining ? c : remaining;
    *chunk = balanced(&cur, k);
    remaining -= k;
    *r = mcTreeConcat(*r, *chunk);
  }
  return *r;
}

// Drops trailing OM: a List (always fresh) is cut in place, a tuple
// structure is rebuilt along its right edge.
Ref mcStripOm(Ref x) {
  if (kind_of(x) == K_List) {
    Ref last = NilL;
    for (Ref c = x; c != NilL; c = list_next(c))
      if (list_item(c) != OM) last = c;
    if (last == NilL) return NilL;
    P(last)->Variant.list.next = NilL;
    return x;
  }
  if (is_flat(x)) {
    const Ref* items = flat_items(x);
    int32_t m = c_of(x);
    while (m > 0 && items[m - 1] == OM) m--;
    if (m == c_of(x)) return x;
    return m == 0 ? NilT : mcTreeSlice(x, 0, m - 1);
  }
  return strip_tree(x);
}

// ---------------------------------------------------------------------------
// Set structures.

// 1 when an element equal to x is present: one descent by hash.
int mcSetHas(Ref x, Ref s) {
  if (s == NilHT) return 0;
  const int16_t b = element_hash(x);
  Ref leaf;
  if (index_leaf(s, b, &leaf)) {  // only an HTree has an index
    if (leaf == NoRef) return 0;
    s = leaf;
  }
  if (greatest(s) < b) return 0;
  s = leaf_for(s, b);
  if (is_immediate(s) && is_immediate(x)) return s == x;  // one value, one reference
  if (kind_of(s) == K_List) {
    for (Ref c = s; c != NilL; c = list_next(c))
      if (mcEqual(x, list_item(c))) return 1;
    return 0;
  }
  return mcEqual(x, s);
}

// Persistent insertion; OM when x or the structure is OM.
Ref mcSetInsert(Ref x, Ref s) {
  if (x == OM || s == OM) return OM;
  if (s == NilHT) return x;
  return insert_rec(x, s, mcHash(x, 1));
}

// Persistent deletion; the structure itself when x is absent.
Ref mcSetDelete(Ref x, Ref s) {
  if (s == NilHT) return NilHT;
  return delete_rec(x, s, mcHash(x, 1));
}

// In-place insertion into the unpublished structure held in *slot (a stack
// slot); the slot becomes OM when x is OM.
void mcSetAdd(Ref x, Ref* slot) {
  if (x == OM || *slot == OM) {
    *slot = OM;
    return;
  }
  if (*slot == NilHT) {
    *slot = x;
    return;
  }
  if (kind_of(*slot) == K_HTree) index_forget(*slot);  // its nodes are about to change
  const Ref r = add_rec(x, *slot, mcHash(x, 1));
  *slot = r;
}

// The element at position k (< count) of the leaf order; OM for NilHT.
Ref mcSetElementAt(Ref s, int32_t k) {
  if (s == NilHT) return OM;
  while (kind_of(s) == K_HTree) {
    const Ref l = left_of(s);
    const int32_t lc = c_of(l);
    if (k < lc) {
      s = l;
    } else {
      k -= lc;
      s = right_of(s);
    }
  }
  if (kind_of(s) != K_List) return s;
  for (Ref c = s; c != NilL; c = list_next(c))
    if (k-- == 0) return list_item(c);
  return OM;
}

// Number of elements (characters of a String); "#" bad arguments otherwise.
int32_t mcSize(Ref x) {
  switch (kind_of(x)) {
    case K_Set:
      return c_of(P(x)->Variant.set.elements);
    case K_String:
      return mcStringLength(x);
    case K_Tuple:
      return c_of(P(x)->Variant.tuple.elements);
    case K_List:
    case K_Tree:
    case K_HTree:
      return c_of(x);
    default:
      error_bad_args("#", NoRef, x);
  }
}

// The characters end at the last nonzero byte of the text area, or, in a
// grown string, where its two last bytes say.
int32_t mcStringLength(Ref s) {
  const Obj* o = P(s);
  const unsigned char* t = reinterpret_cast<const unsigned char*>(o->Variant.str.text);
  const int area = o->header.size - 6;
  if (o->header.grown) return t[area - 2] | (t[area - 1] << 8);
  int k = area - 1;
  while (k >= 0 && t[k] == 0) k--;
  return k + 1;
}

Ref mcStringAt(Ref s, int32_t i) {
  if (i > mcStringLength(s)) return OM;
  return char_string(static_cast<unsigned char>(str_text(s)[i - 1]));
}

// ---------------------------------------------------------------------------
// Walks.  A walk state is a List used as a stack of pending parts.

// Walk states are not holders: a walk runs over a value that its caller
// keeps (in a stack slot, or held by the iterator that owns the walk).
Ref mcWalkStart(Ref x) {
  if (kind_of(x) == K_List) return x;
  if (x == NilT || x == NilHT) return NilL;
  return walk_cell(x, NilL);
}

// Next element into *element (1), or OM and 0 at the end.  Unordered walks
// draw a random number at each HTree node to choose the side taken first.
int mcWalkNext(Ref* element, Ref* state, int ordered) {
  StackMark m;
  Ref* t = push_slot();
  for (;;) {
    if (*state == NilL) {
      *element = OM;
      return 0;
    }
    // A flat node is walked by a cursor that stays first in the state
    // until it has delivered every item.
    if (is_cursor(list_item(*state))) {
      if (cursor_next(list_item(*state), element)) return 1;
      *state = list_next(*state);
      continue;
    }
    *t = list_item(*state);
    *state = list_next(*state);
    for (;;) {
      const uint8_t k = kind_of(*t);
      Ref first, second;
      if (k == K_Tree && P(*t)->header.flat) {
        *t = flat_cursor(*t, 0);
        *state = walk_cell(*t, *state);
        break;
      }
      if (k == K_Tree || k == K_HTree) {
        first = left_of(*t);
        second = right_of(*t);
        if (k == K_HTree && !ordered && random_unit() >= 0.5) {
          const Ref swap = first;
          first = second;
          second = swap;
        }
      } else if (k == K_List && *t != NilL) {
        first = list_item(*t);
        second = list_next(*t);
      } else {
        break;
      }
      *state = walk_cell(second, *state);  // second stays reachable from *t
      *t = first;
    }
    if (*t == NilL || is_cursor(*t)) continue;
    *element = *t;
    return 1;
  }
}

// ---------------------------------------------------------------------------
// The hash code (signed 16 bits; top = 1 when x is hashed as a set element).
// Never allocates.
int16_t mcHash(Ref x, int top) {
  switch (kind_of(x)) {
    case K_Integer:
      return int_value(x);
    case K_Atom:
      return P(x)->Variant.atom.serial;
    case K_Boolean:
      return P(x)->Variant.boolean.value ? 18 : 21;
    case K_BigNum:
      return digits_hash(bn_digits(x), bn_length(x), bn_sign(x));
    case K_Float:
      return float_hash(float_value(x));
    case K_String:
      return string_hash(str_text(x));
    case K_Tuple: {
      const Ref s = P(x)->Variant.tuple.elements;
      // A pair as a set element hashes by its first component, so a map's
      // pairs with one key share a leaf.
      if (top && kind_of(s) == K_Tree && P(s)->Variant.tree.count == 2)
        return mcHash(mcTupleAt(s, 0), 0);
      if (!hash_unknown(x)) return P(x)->Variant.tuple.hash;
      return nested_hash(x);
    }
    case K_Set:
      if (!hash_unknown(x)) return P(x)->Variant.set.hash;
      return nested_hash(x);
    case K_List:
      return x == NilL ? 1 : mcHash(list_item(x), top);
    default:
      return 17;
  }
}

// ---------------------------------------------------------------------------
// The shared random source: 0..32767, fixed seed at start-up so a session's
// output is the same on every run.
int random15() {
  Random_State = Random_State * 1103515245u + 12345u;
  return static_cast<int>((Random_State >> 16) & 0x7fff);
}

double random_unit() {
  return random15() / 16384.0 / 2.0;
}

void random_seed(unsigned seed) {
  Random_State = seed;
}
