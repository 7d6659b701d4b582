// Sets in bulk (module MC_BULK): a set built from a long list in linear time,
// and union, intersection and difference of two large sets of comparable
// size as one merge of their leaf sequences.
//
// A set's elements and the order in which every ordered walk meets them
// (hash order, then bucket order), which of two equal elements stays, and
// the bucket order are exactly what inserting the elements one by one (the
// stepwise routines in mc_data.cpp) gives: each bucket is worked out by the
// same mcEqual calls, in the same order of elements, as the stepwise
// insertions or deletions would make on that bucket, since elements of
// different hash codes never meet.  Only the shape of the tree differs: it
// is built balanced from the leaves, which only an unordered walk can see.
// Small sets and operands of very different sizes take the stepwise way.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "numbers/numbers.h"
#include "values/structures.h"
#include "values/values.h"

using namespace structure;

namespace {

// A leaf (an element or a bucket) with its hash code.
struct Leaf {
  int16_t hash;
  Ref part;
};

// The leaves of a set structure in order; parts stay reachable from it.  A
// leaf that is a right child has its parent's max_hash as its hash code.
void leaves_of(Ref s, std::vector<Leaf>* out) {
  if (s == NilHT) return;
  struct Pending {
    Ref part;
    int16_t hash;
  };
  Pending stack[100];
  int n = 0;
  bool known = false;
  int16_t hash = 0;
  for (;;) {
    while (kind_of(s) == K_HTree) {
      stack[n++] = Pending{right_of(s), P(s)->Variant.htree.max_hash};
      s = left_of(s);
      known = false;
    }
    out->push_back(Leaf{known ? hash : mcHash(s, 1), s});
    if (n == 0) return;
    --n;
    s = stack[n].part;
    hash = stack[n].hash;
    known = true;
  }
}

// An element with a key read once, so that most comparisons inside a
// bucket need not look at the objects again.  An exact key (integers, and
// reals of integral value, as the integer they equal) decides equality by
// itself; a filter key (strings: a digest of the text) only rules it out
// when it differs; elements of other kinds have none and go to mcEqual.
struct Item {
  int64_t key;
  Ref x;
  // First: a pair whose first item has a key (numbers and strings kept
  // apart in `key`'s low bit), which only rules equality out when it
  // differs; a map's pairs sharing a bucket share the first items' hash.
  enum Class : uint8_t { None, Exact, Filter, First } cls;
  int16_t hash;  // the set hash, where a caller keeps it here
};
using Items = std::vector<Item>;

Item keyed(Ref x) {
  switch (kind_of(x)) {
    case K_Integer:
      return Item{int_value(x), x, Item::Exact, 0};
    case K_BigNum: {
      const BigNumBody& b = P(x)->Variant.bnVariant;
      if (b.length == 2 && b.digits[1] != 0)  // normalised, below 2^28
        return Item{b.sign * (b.digits[0] + int64_t{b.digits[1]} * MP_Base), x, Item::Exact, 0};
      return Item{0, x, Item::None, 0};
    }
    case K_Float: {
      const double f = float_value(x);
      if (f == std::trunc(f) && std::fabs(f) < 4.0e18)
        return Item{static_cast<int64_t>(f), x, Item::Exact, 0};
      return Item{0, x, Item::None, 0};
    }
    case K_String: {
      uint64_t h = 1469598103934665603ull;
      for (const char* t = str_text(x); *t; t++)
        h = (h ^ static_cast<unsigned char>(*t)) * 1099511628211ull;
      return Item{static_cast<int64_t>(h), x, Item::Filter, 0};
    }
    case K_Tuple: {
      const Ref t = P(x)->Variant.tuple.elements;
      if (kind_of(t) != K_Tree || P(t)->header.flat || P(t)->Variant.tree.count != 2) break;
      const Ref first = P(t)->Variant.tree.left;
      const uint8_t k = kind_of(first);
      if (k != K_Integer && k != K_BigNum && k != K_Float && k != K_String) break;
      const Item f = keyed(first);
      if (f.cls == Item::None) break;
      const uint64_t key = static_cast<uint64_t>(f.key) << 1 | (f.cls == Item::Filter ? 1 : 0);
      return Item{static_cast<int64_t>(key), x, Item::First, 0};
    }
    default:
      break;
  }
  return Item{0, x, Item::None, 0};
}

// mcEqual(a.x, b.x), from the keys where they decide it.
inline bool equal(const Item& a, const Item& b) {
  if (a.cls != Item::None && b.cls != Item::None) {
    if (a.cls != b.cls || a.key != b.key) return false;  // a number is never a string
    if (a.cls == Item::Exact) return true;
  }
  return structure::equal(a.x, b.x);
}

// The items of a leaf in bucket order.
void items_of(Ref leaf, Items* out) {
  out->clear();
  if (kind_of(leaf) != K_List) {
    out->push_back(keyed(leaf));
    return;
  }
  for (Ref c = leaf; c != NilL; c = list_next(c)) out->push_back(keyed(list_item(c)));
}

bool any_equal(const Item& x, const Items& items) {
  for (const Item& e : items)
    if (equal(x, e)) return true;
  return false;
}

// Items whose exact keys decide every equality among them (equality is
// then the keys' equality, which is transitive).
inline bool all_exact(const Item* items, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (items[i].cls != Item::Exact) return false;
  return true;
}
inline bool all_exact(const Items& items) {
  return all_exact(items.data(), items.size());
}

// The exact keys of one bucket's items, each with a number (its position),
// in an open-addressing table reused from bucket to bucket.
class KeyTable {
 public:
  // Empties the table, with room for n keys.
  void reset(size_t n) {
    size_t cap = 16;
    while (cap < 2 * n) cap <<= 1;
    if (cap > slots_.size()) slots_.resize(cap, Slot{0, 0, 0});
    mask_ = cap - 1;
    if (++gen_ == 0) {
      for (Slot& s : slots_) s.gen = 0;
      gen_ = 1;
    }
  }
  // The number of key, or -1.
  int32_t find(int64_t key) const {
    for (size_t i = spread(key);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.gen != gen_) return -1;
      if (s.key == key) return s.value;
    }
  }
  // Enters key with number v; false (and nothing entered) when it is there.
  bool insert(int64_t key, int32_t v) {
    for (size_t i = spread(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.gen != gen_) {
        s = Slot{key, gen_, v};
        return true;
      }
      if (s.key == key) return false;
    }
  }

 private:
  struct Slot {
    int64_t key;
    uint32_t gen;
    int32_t value;
  };
  size_t spread(int64_t key) const {
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 40) & mask_;
  }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  uint32_t gen_ = 0;
};
KeyTable Keys;

// The items of one hash as inserting them one by one keeps them: each one
// not equal to an earlier survivor, in the order met.
void survivors(const Item* run, size_t n, Items* kept) {
  kept->clear();
  if (n > 8 && all_exact(run, n)) {
    Keys.reset(n);
    for (size_t i = 0; i < n; i++)
      if (Keys.insert(run[i].key, 0)) kept->push_back(run[i]);
    return;
  }
  for (size_t i = 0; i < n; i++)
    if (!any_equal(run[i], *kept)) kept->push_back(run[i]);
}

// Keeps the leaves made by a bulk routine alive: buckets made here are
// chained through walk cells in one stack slot (elements themselves stay
// reachable from the operands).
class NewLeaves {
 public:
  NewLeaves() : keep_(push_slot(NilL)) {}
  // A bucket of the items in bucket order (first item first).
  Ref bucket(const Items& items) {
    Ref* b = push_slot(NilL);
    for (size_t i = items.size(); i-- > 0;) *b = mcCons(items[i].x, *b);
    *keep_ = walk_cell(*b, *keep_);
    const Ref r = *b;
    Stack_Top--;
    return r;
  }
  // Any new leaf (a bucket or an element) kept until the tree holds it.
  Ref keep(Ref leaf) {
    Ref* l = push_slot(leaf);
    *keep_ = walk_cell(*l, *keep_);
    Stack_Top--;
    return leaf;
  }

 private:
  Ref* keep_;
};

// A balanced set structure over leaves[lo, hi): each node splits its leaves
// in halves, so heights differ by at most one.  Counts come from `counts`
// (running totals of the leaves' counts), heights from the halving, and
// max_hash from the last leaf, as the node makers would compute them.
struct Built {
  Ref part;
  int16_t height;
};

Built build(const std::vector<Leaf>& leaves, const std::vector<int32_t>& counts, size_t lo,
            size_t hi) {
  if (hi - lo == 1) return Built{leaves[lo].part, 1};
  const size_t mid = lo + (hi - lo) / 2;
  StackMark m;
  Ref* l = push_slot();
  Ref* r = push_slot();
  const Built bl = build(leaves, counts, lo, mid);
  *l = bl.part;
  const Built br = build(leaves, counts, mid, hi);
  *r = br.part;
  const Ref n = mcAlloc(K_HTree);
  const int16_t h = static_cast<int16_t>((bl.height > br.height ? bl.height : br.height) + 1);
  P(n)->Variant.htree = HTreeBody{*l, *r, leaves[hi - 1].hash, counts[hi] - counts[lo], h};
  mcHold(*l);
  mcHold(*r);
  return Built{n, h};
}

Ref build_all(const std::vector<Leaf>& leaves) {
  if (leaves.empty()) return NilHT;
  std::vector<int32_t> counts(leaves.size() + 1, 0);
  for (size_t i = 0; i < leaves.size(); i++) counts[i + 1] = counts[i] + c_of(leaves[i].part);
  return build(leaves, counts, 0, leaves.size()).part;
}

// What a merge of two set structures starts from: the operands, kept
// reachable in stack slots until it is left, and their leaves in order.
struct MergeInputs {
  MergeInputs(Ref a, Ref b) : sa(push_slot(a)), sb(push_slot(b)) {
    leaves_of(*sa, &la);
    leaves_of(*sb, &lb);
  }
  StackMark mark;  // before the slots, so that it is left after them
  Ref* sa;
  Ref* sb;
  std::vector<Leaf> la, lb;
};

}  // namespace

namespace structure {

// The set structure of items[0 .. n) as inserting them one by one from
// NilHT would give; OM when an item is OM.  The items stay reachable from
// the caller's roots.
Ref set_from_items(const Ref* src, size_t n) {
  StackMark m;
  // Items in a stable order by hash: equal hashes keep the list's order.
  // Long lists are sorted by counting, in two steps of 256 ways so that the
  // writes stay within the cache: the hashes first (one pass over the
  // objects in the order made), then each item keyed and placed by its
  // hash's high byte (a second such pass), then each of those runs placed
  // by the low byte through a small buffer.  No unsorted copy of the items
  // is made.
  std::unique_ptr<Item[]> sorted(new Item[n]);
  if (n > 4096) {
    std::unique_ptr<uint16_t[]> hashes(new uint16_t[n]);
    size_t high[257] = {};
    for (size_t i = 0; i < n; i++) {
      if (src[i] == OM) return OM;
      const uint16_t h = static_cast<uint16_t>(mcHash(src[i], 1) ^ 0x8000);
      hashes[i] = h;
      high[(h >> 8) + 1]++;
    }
    for (int i = 0; i < 256; i++) high[i + 1] += high[i];
    size_t at[256];
    for (int i = 0; i < 256; i++) at[i] = high[i];
    size_t widest = 0;
    for (int i = 0; i < 256; i++)
      if (high[i + 1] - high[i] > widest) widest = high[i + 1] - high[i];
    for (size_t i = 0; i < n; i++) {
      Item& it = sorted[at[hashes[i] >> 8]++];
      it = keyed(src[i]);
      it.hash = static_cast<int16_t>(hashes[i] ^ 0x8000);
    }
    std::unique_ptr<Item[]> run(new Item[widest > 0 ? widest : 1]);
    for (int b = 0; b < 256; b++) {
      Item* const first = sorted.get() + high[b];
      const size_t len = high[b + 1] - high[b];
      if (len < 2) continue;
      size_t low[257] = {};
      for (size_t i = 0; i < len; i++)
        low[(static_cast<uint16_t>(first[i].hash ^ 0x8000) & 255) + 1]++;
      for (int i = 0; i < 256; i++) low[i + 1] += low[i];
      for (size_t i = 0; i < len; i++)
        run[low[static_cast<uint16_t>(first[i].hash ^ 0x8000) & 255]++] = first[i];
      std::copy(run.get(), run.get() + len, first);
    }
  } else {
    for (size_t i = 0; i < n; i++) {
      if (src[i] == OM) return OM;
      sorted[i] = keyed(src[i]);
      sorted[i].hash = mcHash(src[i], 1);
    }
    std::stable_sort(sorted.get(), sorted.get() + n,
                     [](const Item& a, const Item& b) { return a.hash < b.hash; });
  }
  const Item* items = sorted.get();
  NewLeaves made;
  std::vector<Leaf> leaves;
  Items kept;  // survivors of one hash, in the order inserted
  for (size_t i = 0; i < n;) {
    size_t j = i;
    while (j < n && items[j].hash == items[i].hash) j++;
    survivors(&items[i], j - i, &kept);
    if (kept.size() == 1) {
      leaves.push_back(Leaf{items[i].hash, kept[0].x});
    } else {
      std::reverse(kept.begin(), kept.end());  // each new one went in front
      leaves.push_back(Leaf{items[i].hash, made.bucket(kept)});
    }
    i = j;
  }
  return build_all(leaves);
}

Ref set_from_list(Ref list) {
  StackMark m;
  Ref* src = push_slot(list);  // keeps the items while the vector names them
  std::vector<Ref> items;
  for (Ref c = *src; c != NilL; c = list_next(c)) items.push_back(list_item(c));
  return set_from_items(items.data(), items.size());
}

// The set of the integers a, a+1, ..., b (at least Bulk_Minimum of them,
// all of at most two digits) as inserting them in that order gives, made
// leaf by leaf in hash order: an integer of two digits at most hashes as
// its low 16 bits, so the integers of one hash code are those 65536
// apart, and each bucket holds them newest (greatest) first.
Ref range_set(int32_t a, int32_t b) {
  StackMark m;
  NewLeaves made;
  std::vector<Leaf> leaves;
  const int64_t n = static_cast<int64_t>(b) - a + 1;
  leaves.reserve(n < 65536 ? static_cast<size_t>(n) : 65536);
  Ref* bucket = push_slot(NilL);
  Ref* e = push_slot();
  for (int32_t h = -32768; h <= 32767; h++) {
    const int64_t r = static_cast<uint16_t>(h);
    // The least integer of this hash at or above a, then every 65536th.
    const int64_t first = a + (((r - a) % 65536) + 65536) % 65536;
    if (first > b) continue;
    *bucket = NilL;
    for (int64_t v = first; v <= b; v += 65536) {
      *e = mp_make_integer(static_cast<int32_t>(v));
      // One integer of this hash is the leaf itself, several a bucket.
      *bucket = *bucket == NilL && v + 65536 > b ? *e : mcCons(*e, *bucket);
    }
    leaves.push_back(Leaf{static_cast<int16_t>(h), made.keep(*bucket)});  // element or bucket
    poll_interrupt();
  }
  return build_all(leaves);
}

// Union: a is the operand with fewer elements (the first on equal counts);
// its elements that are not in b go in front of b's leaf of their hash, last
// one first, as inserting them one by one into b does.
Ref union_merge(Ref a, Ref b) {
  MergeInputs in(a, b);
  const std::vector<Leaf>& la = in.la;
  const std::vector<Leaf>& lb = in.lb;
  std::vector<Leaf> out;
  NewLeaves made;
  Items xa, xb, cur;
  size_t i = 0, j = 0;
  while (i < la.size() || j < lb.size()) {
    if (j == lb.size() || (i < la.size() && la[i].hash < lb[j].hash)) {
      // A set's leaf holds no two equal elements, so all of a's go in.
      items_of(la[i].part, &cur);
      std::reverse(cur.begin(), cur.end());  // each new one went in front
      out.push_back(Leaf{la[i].hash, cur.size() == 1 ? cur[0].x : made.bucket(cur)});
      i++;
    } else if (i == la.size() || lb[j].hash < la[i].hash) {
      out.push_back(lb[j++]);
    } else {
      items_of(la[i].part, &xa);
      items_of(lb[j].part, &xb);
      cur.clear();  // the new ones, in the order inserted
      if (xa.size() + xb.size() > 8 && all_exact(xa) && all_exact(xb)) {
        Keys.reset(xa.size() + xb.size());
        for (const Item& y : xb) Keys.insert(y.key, 0);
        for (const Item& x : xa)
          if (Keys.insert(x.key, 0)) cur.push_back(x);
      } else {
        for (const Item& x : xa)
          if (!any_equal(x, xb) && !any_equal(x, cur)) cur.push_back(x);
      }
      if (cur.empty()) {
        out.push_back(lb[j]);
      } else {
        std::reverse(cur.begin(), cur.end());  // each went in front of b's
        cur.insert(cur.end(), xb.begin(), xb.end());
        out.push_back(Leaf{lb[j].hash, made.bucket(cur)});
      }
      i++;
      j++;
    }
  }
  return build_all(out);
}

// Intersection: the elements of a (fewer elements, the first on equal
// counts) found in b, each leaf's kept elements last one first.
Ref intersection_merge(Ref a, Ref b) {
  MergeInputs in(a, b);
  const std::vector<Leaf>& la = in.la;
  const std::vector<Leaf>& lb = in.lb;
  std::vector<Leaf> out;
  NewLeaves made;
  Items xa, xb, cur;
  size_t i = 0, j = 0;
  while (i < la.size() && j < lb.size()) {
    if (la[i].hash < lb[j].hash) {
      i++;
    } else if (lb[j].hash < la[i].hash) {
      j++;
    } else {
      items_of(la[i].part, &xa);
      items_of(lb[j].part, &xb);
      cur.clear();
      if (xa.size() + xb.size() > 8 && all_exact(xa) && all_exact(xb)) {
        Keys.reset(xb.size());
        for (const Item& y : xb) Keys.insert(y.key, 0);
        for (const Item& x : xa)
          if (Keys.find(x.key) >= 0) cur.push_back(x);  // a's items are distinct already
      } else {
        for (const Item& x : xa)
          if (any_equal(x, xb) && !any_equal(x, cur)) cur.push_back(x);
      }
      std::reverse(cur.begin(), cur.end());  // each new one went in front
      if (cur.size() == 1 && cur[0].x == la[i].part)
        out.push_back(la[i]);
      else if (cur.size() == 1)
        out.push_back(Leaf{la[i].hash, cur[0].x});
      else if (!cur.empty())
        out.push_back(Leaf{la[i].hash, made.bucket(cur)});
      i++;
      j++;
    }
  }
  return build_all(out);
}

// Difference: each element of b (in walk order) found in a removes the
// equal elements from what is left of a's leaf of its hash, which the
// removal leaves in reverse order (a one-item rest stays a bucket).
Ref difference_merge(Ref a, Ref b) {
  MergeInputs in(a, b);
  const std::vector<Leaf>& la = in.la;
  const std::vector<Leaf>& lb = in.lb;
  std::vector<Leaf> out;
  NewLeaves made;
  Items xa, xb, cur, next;
  size_t j = 0;
  for (size_t i = 0; i < la.size(); i++) {
    while (j < lb.size() && lb[j].hash < la[i].hash) j++;
    if (j == lb.size() || lb[j].hash != la[i].hash) {
      out.push_back(la[i]);
      continue;
    }
    items_of(la[i].part, &xa);
    items_of(lb[j].part, &xb);
    const bool element = kind_of(la[i].part) != K_List;
    bool changed = false, gone = false;
    if (!element && xa.size() + xb.size() > 8 && all_exact(xa) && all_exact(xb)) {
      // Each of b's items removes the one of a's it equals (keys are
      // distinct on both sides), and each removal reverses the rest.
      Keys.reset(xb.size());
      for (const Item& y : xb) Keys.insert(y.key, 0);
      cur.clear();
      for (const Item& x : xa)
        if (Keys.find(x.key) < 0) cur.push_back(x);
      const size_t removed = xa.size() - cur.size();
      if (removed == 0) {
        out.push_back(la[i]);
      } else if (!cur.empty()) {
        if (removed % 2) std::reverse(cur.begin(), cur.end());
        out.push_back(Leaf{la[i].hash, made.bucket(cur)});
      }
      continue;
    }
    cur = xa;
    for (const Item& x : xb) {
      if (gone || !any_equal(x, xa)) continue;
      if (element) {  // an element equal to x goes
        if (equal(x, cur[0])) gone = true;
        continue;
      }
      if (!any_equal(x, cur)) continue;
      next.clear();
      for (size_t k = cur.size(); k-- > 0;)  // the rest, in reverse order
        if (!equal(x, cur[k])) next.push_back(cur[k]);
      cur.swap(next);
      changed = true;
      if (cur.empty()) gone = true;
    }
    if (gone) continue;
    out.push_back(changed ? Leaf{la[i].hash, made.bucket(cur)} : la[i]);
  }
  return build_all(out);
}

// Operands of these sizes are merged rather than updated element by element.
bool merge_pays(Ref a, Ref b) {
  const int64_t ca = mcCount(a), cb = mcCount(b);
  const int64_t small = ca < cb ? ca : cb, large = ca < cb ? cb : ca;
  return small >= Bulk_Minimum && small * 16 >= large;
}

}  // namespace structure
