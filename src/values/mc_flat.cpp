// Flat tuples (module MC_FLAT): a tuple structure of many elements kept as
// one array of references outside the heap, behind a Tree node that stands
// for the whole balanced tree of those leaves.
//
// A flat node is a Tree block with the `flat` header flag.  Its `count` is
// the number of leaves and its `height` the height of the perfectly
// balanced tree of them (the one mcTreeFromList builds); `left` holds the
// number of its record in the table below (not a reference) and `right`
// is OM.  Every element of the tuple is read from the record's array, so
// indexing is one load, appending to an unshared tuple is amortised
// constant time, and nothing is reachable from the node through `left`.
//
// A flat node is always the whole structure of its tuple(s), never a child
// of a Tree node, and is expanded in place into the very tree it stands
// for (flat_expand) when a routine needs tree nodes: the elements, their
// order and the node's identity stay, so no holder can tell.  Copies made
// from a flat node (slices, persistent `with`, `+`, position updates) are
// flat too, as long as the node's credit lasts: each copy spends as many
// elements as it takes, and a node whose credit is spent is expanded, so a
// value kept and copied again and again costs what the tree costs.
//
// The collector marks the items of a flat node (mcFlatRefs) and, after
// marking, releases the arrays of the nodes it did not mark
// (mcFlatRelease).  The arrays are not part of the heap's statistics or
// limit; their total is bounded (a flat node is refused beyond it and the
// tree is built instead), and a collection is asked for when they have
// grown by a heap's worth since the last one.
//
// A walk over a flat node (mcWalkNext) keeps its position in a cursor: a
// flat-flagged Tree block whose record names the walked node and the next
// position.  Cursors live only in walk states.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "values/structures.h"
#include "values/values.h"

Ref* const* Flat_Item_Base = nullptr;

namespace {

struct FlatRec {
  Ref node = NoRef;    // the block this record belongs to; NoRef: a free record
  Ref* buf = nullptr;  // the array (flat nodes)
  int32_t start = 0;   // the first item's index in buf
  int32_t cap = 0;     // references buf has room for
  int64_t credit = 0;  // elements copies may still take from it
  bool cursor = false;
  Ref target = OM;  // cursor: the structure walked
  int32_t pos = 0;  // cursor: the next position
};

std::vector<FlatRec> Recs(1);  // record 0 is never used
// The first item of each record's array (buf + start), what the inline
// reader in values.h loads: one load fewer than through the record.
std::vector<Ref*> Item_Base(1, nullptr);
std::vector<uint32_t> Free_Recs;
size_t Live_Bytes = 0;                 // bytes of all arrays
size_t Collect_At = size_t{32} << 20;  // ask for a collection beyond this
constexpr size_t Least_Budget = size_t{32} << 20;

inline FlatRec& rec_of(Ref node) {
  return Recs[P(node)->Variant.tree.left];
}

uint32_t new_record() {
  if (!Free_Recs.empty()) {
    const uint32_t i = Free_Recs.back();
    Free_Recs.pop_back();
    return i;
  }
  Recs.emplace_back();
  Item_Base.push_back(nullptr);
  Flat_Item_Base = Item_Base.data();
  return static_cast<uint32_t>(Recs.size() - 1);
}

void free_record(uint32_t i) {
  FlatRec& r = Recs[i];
  if (r.buf) {
    Live_Bytes -= static_cast<size_t>(r.cap) * sizeof(Ref);
    free(r.buf);
  }
  r = FlatRec();
  Item_Base[i] = nullptr;
  Free_Recs.push_back(i);
}

// The room all arrays may take: the heap's own limit, or 64 MB when that
// is less.
inline size_t budget() {
  const size_t limit = gc_limit > 0 ? static_cast<size_t>(gc_limit) : 0;
  return limit > (size_t{64} << 20) ? limit : (size_t{64} << 20);
}

// Height of the perfectly balanced tree of n >= 1 leaves: 1 + ceil(log2 n).
inline int16_t balanced_height(int32_t n) {
  return n <= 1 ? 1 : static_cast<int16_t>(33 - __builtin_clz(static_cast<uint32_t>(n - 1)));
}

// A Tree node over two new parts that takes over their one holder (the
// items keep the single hold the array had on them).
Ref node_over(Ref a, Ref b) {
  const int32_t ha = structure::h_of(a), hb = structure::h_of(b);
  StackMark m;
  Ref* sa = push_slot(a);
  Ref* sb = push_slot(b);
  const Ref n = mcAlloc(K_Tree);
  structure::tuple_cache_forget(n);
  P(n)->Variant.tree = TreeBody{*sa, *sb, structure::c_of(*sa) + structure::c_of(*sb),
                                static_cast<int16_t>((ha > hb ? ha : hb) + 1)};
  mcHoldOnce(*sa);
  mcHoldOnce(*sb);
  return n;
}

// A perfectly balanced tuple structure of items[lo, hi) of the flat node
// *s (first half the smaller, as mcTreeFromList splits), its parts in
// stack slots; the items are re-read after every allocation.
Ref balanced_part(Ref* s, int32_t lo, int32_t hi) {
  if (hi - lo == 1) return structure::flat_items(*s)[lo];
  StackMark m;
  const int32_t half = (hi - lo) / 2;
  Ref* a = push_slot(balanced_part(s, lo, lo + half));
  Ref* b = push_slot(balanced_part(s, lo + half, hi));
  return node_over(*a, *b);
}

}  // namespace

namespace structure {

Ref* flat_items(Ref s) {
  FlatRec& r = rec_of(s);
  return r.buf + r.start;
}

bool is_cursor(Ref s) {
  return is_flat(s) && rec_of(s).cursor;
}

// A new flat node of n >= 2 items, all OM, with the credit of an original
// (twice its size); NoRef when the arrays have no room for it.
Ref flat_make(int32_t n) {
  const size_t bytes = static_cast<size_t>(n) * sizeof(Ref);
  if (Live_Bytes + bytes > Collect_At) {
    mcCollectOutside();
    Collect_At = 2 * Live_Bytes > Least_Budget ? 2 * Live_Bytes : Least_Budget;
  }
  if (Live_Bytes + bytes > budget()) return NoRef;
  const Ref node = mcAlloc(K_Tree);
  Ref* buf = static_cast<Ref*>(malloc(bytes));
  if (!buf) return NoRef;
  for (int32_t i = 0; i < n; i++) buf[i] = OM;
  const uint32_t idx = new_record();
  FlatRec& r = Recs[idx];
  r.node = node;
  r.buf = buf;
  Item_Base[idx] = buf;
  r.cap = n;
  r.credit = 2 * static_cast<int64_t>(n);
  Live_Bytes += bytes;
  tuple_cache_forget(node);
  P(node)->header.flat = 1;
  P(node)->Variant.tree = TreeBody{idx, OM, n, balanced_height(n)};
  return node;
}

// Item i of a flat node still being filled becomes x (its array holds it).
void flat_fill(Ref s, int32_t i, Ref x) {
  flat_items(s)[i] = x;
  mcHold(x);
}

Ref flat_of_items(const Ref* items, int32_t n) {
  const Ref s = flat_make(n);
  if (s == NoRef) return NoRef;
  for (int32_t i = 0; i < n; i++) flat_fill(s, i, items[i]);
  return s;
}

bool flat_lend(Ref s, int64_t k) {
  FlatRec& r = rec_of(s);
  if (r.credit < k) return false;
  r.credit -= k;
  return true;
}

int64_t flat_credit(Ref s) {
  return rec_of(s).credit;
}

void flat_set_credit(Ref s, int64_t c) {
  rec_of(s).credit = c;
}

// The flat node s becomes, in place, the balanced tree of its items.
Ref flat_expand(Ref s) {
  StackMark m;
  Ref* sl = push_slot(s);
  const int32_t n = P(*sl)->Variant.tree.count;
  const int32_t half = n / 2;
  Ref* a = push_slot(balanced_part(sl, 0, half));
  Ref* b = push_slot(balanced_part(sl, half, n));
  const int32_t ha = h_of(*a), hb = h_of(*b);
  free_record(P(*sl)->Variant.tree.left);
  P(*sl)->header.flat = 0;
  P(*sl)->Variant.tree = TreeBody{*a, *b, n, static_cast<int16_t>((ha > hb ? ha : hb) + 1)};
  mcHoldOnce(*a);  // new nodes have this one holder; leaves keep the array's hold
  mcHoldOnce(*b);
  tuple_cache_forget(*sl);
  return *sl;
}

// In-place edits of a flat node that one tuple alone holds.
void flat_set(Ref s, int32_t i, Ref x) {
  mcHold(x);
  flat_items(s)[i] = x;
}

void flat_push(Ref s, Ref x) {
  FlatRec& r = rec_of(s);
  const int32_t n = P(s)->Variant.tree.count;
  if (r.start + n == r.cap) {
    if (r.start > n / 2) {  // room at the front: move down
      memmove(r.buf, r.buf + r.start, sizeof(Ref) * static_cast<size_t>(n));
      r.start = 0;
      Item_Base[P(s)->Variant.tree.left] = r.buf;
    } else {
      const int32_t cap = r.cap + r.cap / 2 + 8;
      Ref* buf = static_cast<Ref*>(realloc(r.buf, sizeof(Ref) * static_cast<size_t>(cap)));
      if (!buf) {
        fprintf(stderr, "talvo: out of memory for a tuple\n");
        abort();
      }
      Live_Bytes += sizeof(Ref) * static_cast<size_t>(cap - r.cap);
      r.buf = buf;
      r.cap = cap;
      Item_Base[P(s)->Variant.tree.left] = r.buf + r.start;
    }
  }
  mcHold(x);
  r.buf[r.start + n] = x;
  r.credit += 2;
  P(s)->Variant.tree.count = n + 1;
  P(s)->Variant.tree.height = balanced_height(n + 1);
}

void flat_drop(Ref s, int32_t front, int32_t back) {
  FlatRec& r = rec_of(s);
  const int32_t n = P(s)->Variant.tree.count - front - back;
  r.start += front;
  Item_Base[P(s)->Variant.tree.left] = r.buf + r.start;
  P(s)->Variant.tree.count = n;
  P(s)->Variant.tree.height = balanced_height(n);
}

// Walk cursors.
Ref flat_cursor(Ref target, int32_t pos) {
  StackMark m;
  Ref* t = push_slot(target);
  const Ref c = mcAlloc(K_Tree);
  const uint32_t idx = new_record();
  FlatRec& r = Recs[idx];
  r.node = c;
  r.cursor = true;
  r.target = *t;
  r.pos = pos;
  P(c)->header.flat = 1;
  P(c)->Variant.tree = TreeBody{idx, OM, 0, 0};
  return c;
}

// The cursor's next element and its advance; false at the end.
bool cursor_next(Ref c, Ref* out) {
  FlatRec& r = rec_of(c);
  const Ref t = r.target;
  if (r.pos >= c_of(t)) return false;
  *out = is_flat(t) ? flat_items(t)[r.pos] : mcTupleAt(t, r.pos);
  r.pos++;
  return true;
}

}  // namespace structure

// ---------------------------------------------------------------------------
// The collector's side.
const Ref* mcFlatRefs(Ref node, int32_t* n) {
  FlatRec& r = rec_of(node);
  if (r.cursor) {
    *n = 1;
    return &r.target;
  }
  *n = P(node)->Variant.tree.count;
  return r.buf + r.start;
}

void mcIndexRelease(bool (*is_marked)(Ref));
void mcIndexReset();

void mcValuesMarked(bool (*is_marked)(Ref)) {
  for (uint32_t i = 1; i < Recs.size(); i++)
    if (Recs[i].node != NoRef && !is_marked(Recs[i].node)) free_record(i);
  mcIndexRelease(is_marked);
}

void mcValuesReset() {
  for (uint32_t i = 1; i < Recs.size(); i++)
    if (Recs[i].node != NoRef) free_record(i);
  mcIndexReset();
}

size_t mcFlatBytes() {
  return Live_Bytes;
}
