// Leaf indexes (module MC_INDEX): for a set structure that is looked up
// often, a table from hash code to leaf outside the heap, so that a lookup
// (membership, a map's image, the leaf an assignment changes) costs one
// probe instead of a descent.
//
// The tree stays as it is and stays the truth: an index only says which
// leaf the descent for a hash code would reach, for the one tree it was
// made from.  An index belongs to its root node and is valid while nothing
// below that root changes; the structures only change in place through the
// routines of mc_inplace.cpp and mcSetAdd, which tell the index what they
// did (index_moved) or drop it (index_forget).  After marking, the indexes
// of unmarked roots are dropped, so a root's address is never reused while
// an index names it.
//
// An index also knows whether every node of its tree was unshared when it
// was made; that stays true until any HTree node anywhere gets a second
// holder (HTree_Shares, counted by mcHold), so an in-place assignment that
// needs every node above a leaf to be unshared need not descend to check.
#include <cstdlib>
#include <vector>

#include "values/structures.h"
#include "values/values.h"

uint32_t HTree_Shares = 0;

namespace {

using namespace structure;

struct LeafIndex {
  struct Slot {
    Ref leaf;  // NoRef: empty
    int16_t hash;
  };
  std::vector<Slot> slots;
  uint32_t mask = 0;
  uint32_t leaves = 0;
  bool own = false;     // every node was unshared when it was made
  uint32_t shares = 0;  // HTree_Shares then
  size_t bytes() const { return slots.size() * sizeof(Slot); }
};

// Roots looked up lately, by their address: a count of lookups, then the
// index once they pay for it.
struct Entry {
  Ref root = NoRef;
  uint32_t lookups = 0;
  LeafIndex* index = nullptr;
  // The index's table, read by a lookup without a visit to the index (or
  // to the root node itself).
  const LeafIndex::Slot* slots = nullptr;
  uint32_t mask = 0;
  bool listed = false;  // its slot is in Taken
  void attach(LeafIndex* x) {
    index = x;
    slots = x->slots.data();
    mask = x->mask;
  }
};
constexpr uint32_t Table_Size = 4096;
Entry Table[Table_Size];
size_t Index_Bytes = 0;
constexpr size_t Index_Budget = size_t{64} << 20;

// The slots that may hold a root, so that the release after every
// collection visits those and not the whole table.
std::vector<uint16_t> Taken;

inline Entry& entry_of(Ref root) {
  return Table[((root >> 3) * 2654435761u >> 20) & (Table_Size - 1)];
}

inline uint32_t spread(int16_t h) {
  return static_cast<uint32_t>(static_cast<uint16_t>(h)) * 40503u;
}

void drop(Entry& e) {
  if (e.index) {
    Index_Bytes -= e.index->bytes();
    delete e.index;
  }
  const bool listed = e.listed;
  e = Entry();
  e.listed = listed;
}

// Gives e's slot to root (e dropped before).
void claim(Entry& e, Ref root) {
  e.root = root;
  if (!e.listed) {
    e.listed = true;
    Taken.push_back(static_cast<uint16_t>(&e - Table));
  }
}

// Drops every listed entry whose root fails keep, and unlists the empty ones.
template <typename Keep>
void drop_unless(Keep keep) {
  size_t kept = 0;
  for (const uint16_t i : Taken) {
    Entry& e = Table[i];
    if (e.root != NoRef && !keep(e.root)) drop(e);
    if (e.root != NoRef) Taken[kept++] = i;
    else e.listed = false;
  }
  Taken.resize(kept);
}

void put(LeafIndex* x, int16_t h, Ref leaf) {
  for (uint32_t i = spread(h) & x->mask;; i = (i + 1) & x->mask) {
    LeafIndex::Slot& s = x->slots[i];
    if (s.leaf == NoRef || s.hash == h) {
      if (s.leaf == NoRef) x->leaves++;
      s = LeafIndex::Slot{leaf, h};
      return;
    }
  }
}

// Removes the leaf of hash h (backward-shift deletion keeps every probe
// chain whole).
void remove(LeafIndex* x, int16_t h) {
  uint32_t i = spread(h) & x->mask;
  for (;; i = (i + 1) & x->mask) {
    if (x->slots[i].leaf == NoRef) return;
    if (x->slots[i].hash == h) break;
  }
  x->leaves--;
  for (uint32_t j = (i + 1) & x->mask;; j = (j + 1) & x->mask) {
    const LeafIndex::Slot s = x->slots[j];
    if (s.leaf == NoRef) break;
    const uint32_t home = spread(s.hash) & x->mask;
    // s may fill the hole at i unless its home lies cyclically in (i, j].
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    x->slots[i] = s;
    i = j;
  }
  x->slots[i].leaf = NoRef;
}

void grow_if_full(LeafIndex* x) {
  if ((x->leaves + 1) * 2 <= x->slots.size()) return;
  std::vector<LeafIndex::Slot> old;
  old.swap(x->slots);
  Index_Bytes -= old.size() * sizeof(LeafIndex::Slot);
  x->slots.assign(old.size() * 2, LeafIndex::Slot{NoRef, 0});
  Index_Bytes += x->bytes();
  x->mask = static_cast<uint32_t>(x->slots.size() - 1);
  x->leaves = 0;
  for (const LeafIndex::Slot& s : old)
    if (s.leaf != NoRef) put(x, s.hash, s.leaf);
}

// The index of the tree below root, every leaf with its hash; never
// allocates on the heap.  Null when the budget is spent.
LeafIndex* make_index(Ref root) {
  const size_t n = static_cast<size_t>(c_of(root));
  size_t cap = 16;
  while (cap < 2 * n) cap <<= 1;
  if (Index_Bytes + cap * sizeof(LeafIndex::Slot) > Index_Budget) return nullptr;
  LeafIndex* x = new LeafIndex;
  x->slots.assign(cap, LeafIndex::Slot{NoRef, 0});
  x->mask = static_cast<uint32_t>(cap - 1);
  Index_Bytes += x->bytes();
  x->own = true;
  x->shares = HTree_Shares;
  // The leaves left to right; a right child's hash is its parent's max_hash.
  struct Pending {
    Ref part;
    int16_t hash;
    bool known;
  };
  std::vector<Pending> stack;
  stack.push_back(Pending{root, 0, false});
  while (!stack.empty()) {
    Pending p = stack.back();
    stack.pop_back();
    Ref s = p.part;
    while (kind_of(s) == K_HTree) {
      if (is_shared(s)) x->own = false;
      stack.push_back(Pending{right_of(s), P(s)->Variant.htree.max_hash, true});
      s = left_of(s);
      p.known = false;
    }
    put(x, p.known ? p.hash : mcHash(s, 1), s);
  }
  return x;
}

}  // namespace

namespace structure {

bool index_leaf_of_large(Ref root, int16_t t, Ref* leaf) {
  Entry& e = entry_of(root);
  if (e.root == root && e.index) {
    if (e.lookups < 1000000) e.lookups++;
    for (uint32_t i = spread(t) & e.mask;; i = (i + 1) & e.mask) {
      const LeafIndex::Slot& s = e.slots[i];
      if (s.leaf == NoRef || s.hash == t) {
        *leaf = s.leaf;
        return true;
      }
    }
  }
  if (e.root != root) {
    if (e.index && e.lookups > 0) {  // another root's: it loses half its claim
      e.lookups /= 2;
      return false;
    }
    drop(e);
    claim(e, root);
  }
  if (!e.index) {
    // Built once the lookups since the root was first seen would have paid
    // for it (a descent per lookup against one pass over the leaves).
    if (++e.lookups < 8 + static_cast<uint32_t>(c_of(root)) / 16) return false;
    LeafIndex* made = make_index(root);
    if (!made) {
      e.lookups = 0;
      return false;
    }
    e.attach(made);
  }
  const LeafIndex* x = e.index;
  for (uint32_t i = spread(t) & x->mask;; i = (i + 1) & x->mask) {
    const LeafIndex::Slot& s = x->slots[i];
    if (s.leaf == NoRef) {
      *leaf = NoRef;
      return true;
    }
    if (s.hash == t) {
      *leaf = s.leaf;
      return true;
    }
  }
}

bool index_all_own(Ref root) {
  const Entry& e = entry_of(root);
  return e.root == root && e.index && e.index->own && e.index->shares == HTree_Shares;
}

void index_forget(Ref root) {
  Entry& e = entry_of(root);
  if (e.root == root) drop(e);
}

void index_moved(Ref old_root, Ref new_root, int16_t t, Ref leaf) {
  Entry& e = entry_of(old_root);
  if (e.root != old_root || !e.index) {
    if (e.root == old_root) drop(e);
    return;
  }
  LeafIndex* x = e.index;
  const uint32_t lookups = e.lookups;
  e.index = nullptr;
  drop(e);
  if (leaf == NilHT) {
    remove(x, t);
  } else {
    grow_if_full(x);
    put(x, t, leaf);
  }
  if (new_root == NilHT || kind_of(new_root) != K_HTree) {
    Index_Bytes -= x->bytes();
    delete x;
    return;
  }
  Entry& n = entry_of(new_root);
  drop(n);
  claim(n, new_root);
  n.lookups = lookups;
  n.attach(x);
}

Ref find_leaf(Ref s, int16_t b) {
  if (s == NilHT) return NoRef;
  Ref leaf;
  if (index_leaf(s, b, &leaf)) return leaf;  // asks for an HTree itself
  leaf = leaf_for(s, b);
  return mcHash(leaf, 1) == b ? leaf : NoRef;
}

}  // namespace structure

void mcIndexRelease(bool (*is_marked)(Ref)) {
  drop_unless(is_marked);
}

void mcIndexReset() {
  drop_unless([](Ref) { return false; });
}
