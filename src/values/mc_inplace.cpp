// In-place updates of unshared values (module MC_INPLACE): the "is this
// unshared" query, and the statement forms that give a variable its new
// value by changing the old one where no other holder can see it --
// assignment through selections, `with`, `less`, appending with `+`, and
// the taking of an element (`from`, `fromb`, `frome`).
//
// Every update here leaves exactly the value, the tree shape and the bucket
// order that the general (copying) routine would make; it only reuses the
// nodes that the copy would have thrown away.  Rules kept throughout:
// - a node or value is changed only when it is reached from the variable's
//   value through parts that no other holder keeps (not `shared`), and the
//   value itself is in no evaluation-stack slot;
// - every check that can fail, and every allocation (which can collect or
//   deliver an interrupt), happens before the first change.  Updates that
//   rebalance a tree are therefore planned first (class Plan): the plan
//   reads the old structure, says which of its nodes it reuses and which it
//   needs new, the new ones are allocated, and only then are nodes written.
#include <cstring>
#include <vector>

#include "numbers/numbers.h"
#include "values/structures.h"
#include "values/values.h"

using namespace structure;

namespace {

bool on_stack(Ref v) {
  for (const Ref* s = &Eval_Stack[1]; s <= Stack_Top; s++)
    if (*s == v) return true;
  return false;
}

inline Ref elements_of(Ref v) {
  return kind_of(v) == K_Set ? P(v)->Variant.set.elements : P(v)->Variant.tuple.elements;
}

// A value changed in place forgets its cached hash, a cached 0 included.
inline void forget_hash(Ref v) {
  if (kind_of(v) == K_Set)
    P(v)->Variant.set.hash = 0;
  else if (kind_of(v) == K_Tuple)
    P(v)->Variant.tuple.hash = 0;
  else
    return;
  set_hash_zero(v, false);
}

inline void set_elements(Ref v, Ref s) {
  if (kind_of(v) == K_Set)
    P(v)->Variant.set.elements = s;
  else
    P(v)->Variant.tuple.elements = s;
  forget_hash(v);
}

// A part below an unshared value that no second holder keeps.
inline bool own_part(Ref x) {
  return !is_shared(x);
}

// An element value below an unshared value that may itself be changed: no
// second holder, and no pending operand of the machine or the evaluation
// stack refers to it (a caller's `[h(1), g(), h(1)]` keeps h(1) while g
// changes h(1)(2)).
inline bool own_value(Ref x) {
  return tracks_holders(kind_of(x)) && x >= Fixed_Region_Size && !is_shared(x) && !on_stack(x) &&
         !(Hooks.native_temporary && Hooks.native_temporary(x));
}

// ---------------------------------------------------------------------------
// Plans.  A Part is an existing part of the structure being edited, or a
// node the plan makes.  An existing node taken apart by the plan is reused
// when nothing else holds it (it is an `orphan`: its one holder was itself
// taken apart, or is the value being edited); its children then keep their
// single holder.  Children of a node that stays (a shared one) get one more.
struct Part {
  Ref ref;
  int32_t plan;
  bool orphan;
};

constexpr int Plan_Capacity = 512;

template <bool H>  // H: set structures (HTree), else tuple structures (Tree)
class Plan {
 public:
  static constexpr Ref Empty = H ? NilHT : NilT;

  bool failed() const { return failed_; }
  static Part existing(Ref r, bool orphan) { return Part{r, -1, orphan}; }
  bool empty(const Part& p) const { return p.plan < 0 && p.ref == Empty; }
  bool node(const Part& p) const {
    return p.plan >= 0 || (p.ref != Empty && kind_of(p.ref) == (H ? K_HTree : K_Tree));
  }
  int32_t height(const Part& p) const { return p.plan >= 0 ? nodes_[p.plan].height : h_of(p.ref); }
  int32_t count(const Part& p) const { return p.plan >= 0 ? nodes_[p.plan].count : c_of(p.ref); }
  int16_t top_hash(const Part& p) const {
    return p.plan >= 0 ? nodes_[p.plan].max_hash : greatest(p.ref);
  }
  Part right(const Part& p) const {
    return p.plan >= 0 ? nodes_[p.plan].right : existing(right_of(p.ref), false);
  }

  // The two children of a node part; the node itself is given up.
  void take_apart(const Part& p, Part* l, Part* r) {
    if (p.plan >= 0) {
      Node& n = nodes_[p.plan];
      n.dead = true;
      if (n.object != NoRef) pool_[pool_n_++] = n.object;
      *l = n.left;
      *r = n.right;
      return;
    }
    const bool reuse = p.orphan && own_part(p.ref);
    if (reuse) pool_[pool_n_++] = p.ref;
    *l = existing(left_of(p.ref), reuse);
    *r = existing(right_of(p.ref), reuse);
  }

  // A node over l and r (the node makers' checks).
  Part make(const Part& l, const Part& r) {
    if (n_ == Plan_Capacity) {
      failed_ = true;
      return l;
    }
    if (H) {
      TALVO_CHECK(!empty(l), "left != NilHT", "MANAGER", 906);
      TALVO_CHECK(!empty(r), "right != NilHT", "MANAGER", 907);
    } else {
      TALVO_CHECK(!empty(l), "left != NilT", "MANAGER", 883);
      TALVO_CHECK(!empty(r), "right != NilT", "MANAGER", 884);
    }
    const int32_t hl = height(l), hr = height(r);
    const int32_t delta = hl - hr;
    TALVO_CHECK(-1 <= delta && delta <= 1, "-1  <= delta && delta <= 1", "MANAGER", H ? 908 : 885);
    Node& n = nodes_[n_];
    n.left = l;
    n.right = r;
    n.count = count(l) + count(r);
    n.height = static_cast<int16_t>((hl > hr ? hl : hr) + 1);
    n.max_hash = H ? top_hash(r) : 0;
    n.object = pool_n_ > 0 ? pool_[--pool_n_] : NoRef;
    n.dead = false;
    return Part{NoRef, n_++, false};
  }

  // The structure of a's leaves followed by b's: the node makers'
  // concatenation step for step.
  Part concat(const Part& a, const Part& b) {
    if (empty(a)) return b;
    if (empty(b)) return a;
    const int32_t d = height(a) - height(b);
    if (-1 <= d && d <= 1) return make(a, b);
    if (d > 1) {
      Part al, ar;
      take_apart(a, &al, &ar);
      if (height(al) >= height(ar)) return make(al, concat(ar, b));
      Part arl, arr;
      take_apart(ar, &arl, &arr);
      const Part t1 = make(al, arl);
      return concat(t1, concat(arr, b));
    }
    Part bl, br;
    take_apart(b, &bl, &br);
    if (height(bl) <= height(br)) return make(concat(a, bl), br);
    Part bll, blr;
    take_apart(bl, &bll, &blr);
    const Part t1 = concat(a, bll);
    return concat(t1, make(blr, br));
  }

  // Makes the plan real: new nodes are allocated first (the old structure
  // is untouched until then, and the caller roots every new leaf), then
  // every node is written.  The value's `elements` becomes the root.
  void apply_into(Ref value, const Part& root) {
    {
      StackMark m;
      Ref* chain = push_slot(NilL);  // new nodes, linked through `left`
      for (int i = 0; i < n_; i++) {
        if (nodes_[i].dead || nodes_[i].object != NoRef) continue;
        const Ref o = mcAlloc(H ? K_HTree : K_Tree);
        set_left(o, *chain);
        *chain = o;
      }
      for (int i = 0; i < n_; i++) {
        if (nodes_[i].dead || nodes_[i].object != NoRef) continue;
        nodes_[i].object = *chain;
        *chain = left_of(*chain);
      }
    }
    if (!H) {  // the tuple index cache knows none of the nodes written now
      tuple_cache_forget(elements_of(value));
      for (int i = 0; i < n_; i++)
        if (!nodes_[i].dead) tuple_cache_forget(nodes_[i].object);
    }
    for (int i = 0; i < n_; i++) {
      const Node& n = nodes_[i];
      if (n.dead) continue;
      const Ref l = attach(n.left), r = attach(n.right);
      if (H)
        P(n.object)->Variant.htree = HTreeBody{l, r, n.max_hash, n.count, n.height};
      else
        P(n.object)->Variant.tree = TreeBody{l, r, n.count, n.height};
    }
    set_elements(value, attach(root));
  }

 private:
  struct Node {
    Part left, right;
    int32_t count;
    int16_t height;
    int16_t max_hash;
    Ref object;  // the node reused for it, or NoRef until apply allocates one
    bool dead;
  };

  // The object a part stands for, with its new holder noted.
  Ref attach(const Part& p) {
    if (p.plan >= 0) {
      mcHoldOnce(nodes_[p.plan].object);
      return nodes_[p.plan].object;
    }
    if (p.orphan)
      mcHoldOnce(p.ref);
    else
      mcHold(p.ref);
    return p.ref;
  }

  Node nodes_[Plan_Capacity];
  Ref pool_[2 * Plan_Capacity];
  int n_ = 0;
  int pool_n_ = 0;
  bool failed_ = false;
};

using SetPlan = Plan<true>;
using TuplePlan = Plan<false>;

// ---------------------------------------------------------------------------
// Sets.

// Insertion of x (hash b, absent) below s as the copying insertion does it;
// `leaf` is x's new leaf when s has a leaf of hash b.
Part plan_insert(SetPlan& plan, Ref x, const Part& s, int16_t b, Ref leaf) {
  if (plan.node(s)) {
    Part l, r;
    plan.take_apart(s, &l, &r);
    if (plan.top_hash(l) < b) return plan.concat(l, plan_insert(plan, x, r, b, leaf));
    return plan.concat(plan_insert(plan, x, l, b, leaf), r);
  }
  const int16_t g = mcHash(s.ref, 1);
  if (g == b) return SetPlan::existing(leaf, false);
  const Part e = SetPlan::existing(x, false);
  return b < g ? plan.concat(e, s) : plan.concat(s, e);
}

// Deletion of the leaf of hash b below s, which becomes `leaf` (NilHT when
// nothing is left of it), as the copying deletion does it.
Part plan_delete(SetPlan& plan, const Part& s, int16_t b, Ref leaf) {
  if (plan.node(s)) {
    Part l, r;
    plan.take_apart(s, &l, &r);
    if (plan.top_hash(l) < b) return plan.concat(l, plan_delete(plan, r, b, leaf));
    return plan.concat(plan_delete(plan, l, b, leaf), r);
  }
  return SetPlan::existing(leaf, false);
}

// What an in-place update of the set v for the element x starts from: x
// kept in a stack slot, v's structure, x's hash code and the structure's
// leaf for it, and a slot for the leaf that takes its place (NilHT for none
// yet).
struct LeafEdit {
  LeafEdit(Ref v, Ref x)
      : sx(push_slot(x)),
        root(P(v)->Variant.set.elements),
        b(mcHash(*sx, 1)),
        old_leaf(leaf_for(root, b)),
        leaf(push_slot(NilHT)) {}
  StackMark mark;  // before the slots, so that it is left after them
  Ref* const sx;
  const Ref root;
  const int16_t b;
  const Ref old_leaf;
  Ref* const leaf;
};

// The set v (unshared, not empty) with x (absent) inserted in place.
void insert_in_place(Ref v, Ref x) {
  const LeafEdit e(v, x);
  if (mcHash(e.old_leaf, 1) == e.b) *e.leaf = add_to_leaf(*e.sx, e.old_leaf);
  SetPlan plan;
  const Part r = plan_insert(plan, *e.sx, SetPlan::existing(e.root, true), e.b, *e.leaf);
  if (plan.failed()) {
    index_forget(e.root);
    set_elements(v, mcSetInsert(*e.sx, e.root));  // unreachable for trees of real heights
    mcHold(P(v)->Variant.set.elements);
    return;
  }
  plan.apply_into(v, r);
  index_moved(e.root, P(v)->Variant.set.elements, e.b, *e.leaf != NilHT ? *e.leaf : *e.sx);
}

// The set v (unshared) without the element equal to x (present), in place.
void delete_in_place(Ref v, Ref x) {
  const LeafEdit e(v, x);
  if (kind_of(e.old_leaf) == K_List) {
    // The other items, in reverse order, as the copying deletion makes them.
    Ref* rest = push_slot(NilL);
    for (Ref c = e.old_leaf; c != NilL; c = list_next(c))
      if (!mcEqual(*e.sx, list_item(c))) *rest = mcCons(list_item(c), *rest);
    if (*rest != NilL) *e.leaf = *rest;
  }
  SetPlan plan;
  const Part r = plan_delete(plan, SetPlan::existing(e.root, true), e.b, *e.leaf);
  if (plan.failed()) {
    index_forget(e.root);
    set_elements(v, mcSetDelete(*e.sx, e.root));
    mcHold(P(v)->Variant.set.elements);
    return;
  }
  plan.apply_into(v, r);
  index_moved(e.root, P(v)->Variant.set.elements, e.b, *e.leaf);
}

// The nodes on the descent of a set structure for hash t, and the leaf.
struct Descent {
  Ref nodes[96];
  bool right[96];
  int depth = 0;
  Ref leaf = NoRef;
  bool own = true;  // every node on the way is unshared
};

void descend(Ref s, int16_t t, Descent* d) {
  while (kind_of(s) == K_HTree && d->depth < 96) {
    if (!own_part(s)) d->own = false;
    const Ref l = left_of(s);
    const bool go_right = greatest(l) < t;
    d->nodes[d->depth] = s;
    d->right[d->depth++] = go_right;
    s = go_right ? right_of(s) : l;
  }
  if (kind_of(s) == K_HTree) d->own = false;  // deeper than any real tree: not changed here
  d->leaf = s;
}

// Replaces the leaf found by d with `leaf` (same hash) by writing the
// parent; counts on the way change by the difference.
void relink_leaf(Ref v, const Descent& d, Ref leaf) {
  const int32_t delta = c_of(leaf) - c_of(d.leaf);
  const Ref root = P(v)->Variant.set.elements;
  index_moved(root, root, mcHash(leaf, 1), leaf);
  mcHold(leaf);
  if (d.depth == 0) {
    index_forget(root);
    set_elements(v, leaf);
    return;
  }
  const Ref parent = d.nodes[d.depth - 1];
  if (d.right[d.depth - 1])
    set_right(parent, leaf);
  else
    set_left(parent, leaf);
  for (int i = 0; i < d.depth; i++) P(d.nodes[i])->Variant.htree.count += delta;
  forget_hash(v);
}

// The leaf of hash t in s when it is the one pair of key x and it, its
// node and every node above it have no second holder, so that its image
// may change in the pair itself; NoRef otherwise.  Through the leaf index
// when it knows every node to be unshared, else by a descent.
Ref own_lone_pair(Ref s, int16_t t, Ref x) {
  Ref leaf = NoRef;
  bool known = kind_of(s) == K_HTree && index_all_own(s) && index_leaf(s, t, &leaf);
  if (!known) {
    Descent d;
    descend(s, t, &d);
    if (!d.own) return NoRef;
    leaf = d.leaf;
  }
  // A pair whose structure is flat keeps its items in its array, not in the
  // node's fields: the copying assignment replaces it.
  if (leaf == NoRef || kind_of(leaf) != K_Tuple || !pair_with_key(leaf, x) || !own_value(leaf) ||
      is_flat(P(leaf)->Variant.tuple.elements) || !own_part(P(leaf)->Variant.tuple.elements))
    return NoRef;
  return leaf;
}

// f(x) := y on the map v (unshared) in place, with the result of the
// copying assignment (structure::map_assign); false when v cannot be
// changed here (nothing has changed then).
bool map_assign_in_place(Ref v, Ref x, Ref y) {
  StackMark m;
  Ref* sx = push_slot(x);
  Ref* sy = push_slot(y);
  const Ref s = P(v)->Variant.set.elements;
  if (s == NilHT) {
    if (*sy == OM) return true;
    const Ref pair = mcPair(*sx, *sy);
    set_elements(v, pair);
    mcHold(pair);
    return true;
  }
  const int16_t t = mcHash(*sx, 0);
  if (*sy != OM) {
    // The leaf is the one pair of key x: its image changes in the pair itself.
    const Ref pair = own_lone_pair(s, t, *sx);
    if (pair != NoRef && pair != *sy) {
      mcHold(*sy);
      set_right(P(pair)->Variant.tuple.elements, *sy);
      forget_hash(pair);
      forget_hash(v);
      return true;
    }
  }
  Descent d;
  descend(s, t, &d);
  if (mcHash(d.leaf, 1) != t) {
    if (*sy == OM) return true;
    Ref* pair = push_slot(mcPair(*sx, *sy));
    insert_in_place(v, *pair);
    return true;
  }
  if (!d.own) return false;
  Ref* leaf = push_slot(leaf_without_key(d.leaf, *sx));
  if (*sy != OM) {
    Ref* pair = push_slot(mcPair(*sx, *sy));
    *leaf = mcSetInsert(*pair, *leaf);
  }
  if (*leaf == NilHT) return false;  // the leaf goes: the copying removal rebalances
  relink_leaf(v, d, *leaf);
  return true;
}

// ---------------------------------------------------------------------------
// Tuples.

// Every node on the way from the tuple v to position i is unshared.
bool tuple_path_own(Ref v, int32_t i) {
  Ref s = P(v)->Variant.tuple.elements;
  if (is_flat(s)) return own_part(s);
  while (kind_of(s) == K_Tree) {
    if (!own_part(s)) return false;
    const int32_t lc = c_of(left_of(s));
    if (i >= lc) {
      i -= lc;
      s = right_of(s);
    } else {
      s = left_of(s);
    }
  }
  return true;
}

// Position i (< count) of the tuple v (unshared) becomes x: nodes on the way
// are written where unshared; below a shared node the path is copied first.
void set_position_in_place(Ref v, int32_t i, Ref x) {
  StackMark m;
  Ref* sx = push_slot(x);
  Ref parent = NoRef;
  bool right = false;
  Ref s = P(v)->Variant.tuple.elements;
  if (is_flat(s)) {
    if (own_part(s)) {
      flat_set(s, i, *sx);
    } else {  // another tuple shares the array: this one gets a copy
      const Ref r = mcTreeSet(s, i, *sx);
      mcHold(r);
      P(v)->Variant.tuple.elements = r;
    }
    forget_hash(v);
    return;
  }
  while (kind_of(s) == K_Tree && own_part(s)) {
    const Ref l = left_of(s);
    const int32_t lc = c_of(l);
    parent = s;
    right = i >= lc;
    if (right) {
      i -= lc;
      s = right_of(s);
    } else {
      s = l;
    }
  }
  Ref* replacement = push_slot(*sx);
  if (kind_of(s) == K_Tree) {
    *replacement = set_at(s, i, *sx);
    mcHoldOnce(*replacement);
    mcTupleCacheForget(v);  // nodes of the tree are replaced
  } else {
    TALVO_CHECK(i == 0, "i == 0", "MC_TREE", 202);
    mcHold(*replacement);
  }
  if (parent == NoRef)
    P(v)->Variant.tuple.elements = *replacement;
  else if (right)
    set_right(parent, *replacement);
  else
    set_left(parent, *replacement);
  forget_hash(v);
}

// The rightmost leaf of a part.
Ref last_leaf(const TuplePlan& plan, Part p) {
  while (plan.node(p)) p = plan.right(p);
  return p.ref;
}

// Trailing OM removed as the copying strip does it.
Part plan_strip(TuplePlan& plan, const Part& s) {
  if (plan.empty(s) || (s.plan < 0 && s.ref == OM)) return TuplePlan::existing(NilT, false);
  if (!plan.node(s) || last_leaf(plan, s) != OM) return s;
  Part l, r;
  plan.take_apart(s, &l, &r);
  const Part sr = plan_strip(plan, r);
  if (plan.empty(sr)) return plan_strip(plan, l);
  return plan.concat(l, sr);
}

// Positions lo..hi (lo >= 0) as the copying slice does it.
Part plan_slice(TuplePlan& plan, const Part& s, int32_t lo, int32_t hi) {
  const int32_t n = plan.count(s);
  if (lo >= n || lo > hi) return TuplePlan::existing(NilT, false);
  if (lo == 0 && hi >= n - 1) return s;
  Part l, r;
  plan.take_apart(s, &l, &r);
  const int32_t mid = plan.count(l);
  if (hi < mid) return plan_slice(plan, l, lo, hi);
  if (lo >= mid) return plan_slice(plan, r, lo - mid, hi - mid);
  const Part a = plan_slice(plan, l, lo, mid - 1);
  return plan.concat(a, plan_slice(plan, r, 0, hi - mid));
}

// The tuple v (unshared) with the structure part `tail` (rooted by the
// caller) appended, then trailing OM removed, as `with` and `+` make it.
// The flat structure of the tuple v (one holder) without its trailing OM;
// a structure of one element or none is no longer flat.
void strip_flat(Ref v) {
  const Ref s = P(v)->Variant.tuple.elements;
  const Ref* items = flat_items(s);
  const int32_t n = c_of(s);
  int32_t m = n;
  while (m > 0 && items[m - 1] == OM) m--;
  if (m >= 2) {
    if (m < n) flat_drop(s, 0, n - m);
    return;
  }
  const Ref e = m == 1 ? items[0] : NilT;
  mcHoldOnce(e);  // the tuple takes over the array's hold
  P(v)->Variant.tuple.elements = e;
}

bool append_in_place(Ref v, Ref tail) {
  const Ref root = P(v)->Variant.tuple.elements;
  mcCheckTupleCount(static_cast<int64_t>(c_of(root)) + c_of(tail));
  const int32_t n = c_of(root), k = c_of(tail);
  if (is_flat(root)) {
    if (!own_part(root)) return false;
    StackMark m;
    Ref* st = push_slot(tail);
    if (k == 1 && !is_flat(*st) && kind_of(*st) != K_Tree) {
      flat_push(root, *st);
    } else {
      std::vector<Ref> items(static_cast<size_t>(k));  // the tail keeps them
      copy_leaves(*st, items.data());
      for (Ref x : items) flat_push(root, x);
    }
    forget_hash(v);
    strip_flat(v);
    return true;
  }
  // A growing tuple becomes flat once it is long enough.
  if (n + k >= Flat_Minimum && n < 4 * Flat_Minimum && kind_of(root) == K_Tree) {
    StackMark m;
    Ref* parts = push_slot(root);
    push_slot(tail);
    const Ref r = flat_copy(parts, 2, n + k);
    if (r != NoRef) {
      mcHoldOnce(r);
      P(v)->Variant.tuple.elements = r;
      forget_hash(v);
      mcTupleCacheForget(v);
      strip_flat(v);
      return true;
    }
  }
  // A flat tail has no nodes for the plan to take apart or to hang below a
  // node: the copying join handles it.
  if (is_flat(tail)) return false;
  TuplePlan plan;
  Part r = plan.concat(TuplePlan::existing(root, true), TuplePlan::existing(tail, false));
  r = plan_strip(plan, r);
  if (plan.failed()) return false;
  plan.apply_into(v, r);
  mcTupleCacheForget(v);
  return true;
}

// Assignment of y through the selectors p to the value v, which its one
// holder lets us change; false (and nothing changed) where v cannot be
// changed in place, so that the copying assignment runs instead.
bool assign_in_place(Ref v, Ref p, Ref y) {
  const SelectorBody& s = P(p)->Variant.sel;
  if (s.arg1 == v || s.arg2 == v || y == v) return false;
  const bool deeper = s.next != NilL;
  switch (kind_of(v)) {
    case K_Tuple: {
      if (s.how != 1) return false;
      int32_t i;
      if (!is_integer_kind(s.arg1) || !mp_to_long(s.arg1, &i)) return false;
      const int64_t pos = static_cast<int64_t>(i) - P(v)->Variant.tuple.origin;
      const int32_t k = mcCount(P(v)->Variant.tuple.elements);
      if (pos < 0 || pos >= k) return false;
      StackMark m;
      Ref* r = push_slot(y);
      if (deeper) {
        const Ref e = mcTupleAt(P(v)->Variant.tuple.elements, static_cast<int32_t>(pos));
        if (own_value(e) && e != y && tuple_path_own(v, static_cast<int32_t>(pos)) &&
            assign_in_place(e, s.next, y)) {
          forget_hash(v);
          return true;
        }
        *r = mcAssignPath(e, s.next, y);
      }
      if (*r == OM && pos == k - 1) return false;  // the tuple shortens
      set_position_in_place(v, static_cast<int32_t>(pos), *r);
      return true;
    }
    case K_Set: {
      if (s.how != 1) return false;
      StackMark m;
      Ref* r = push_slot(y);
      if (deeper) {
        const Ref elements = P(v)->Variant.set.elements;
        if (elements == NilHT) return false;  // no image: the copying path reports it
        // When the one pair of the key is the whole leaf, its image may
        // change in place.
        const Ref pair = own_lone_pair(elements, mcHash(s.arg1, 0), s.arg1);
        // The one image, read without a copy (nothing but v holds it then).
        const Ref e = pair != NoRef ? pair_item(P(pair)->Variant.tuple.elements, 1)
                                    : mcMapValue(elements, s.arg1);
        if (e == NoRef || e == OM) return false;  // the copying path reports it
        if (pair != NoRef && own_value(e) && e != y && assign_in_place(e, s.next, y)) {
          forget_hash(pair);
          forget_hash(v);
          return true;
        }
        *r = mcAssignPath(e, s.next, y);
      }
      return map_assign_in_place(v, s.arg1, *r);
    }
    case K_String: {
      if (s.how != 1 || deeper || kind_of(y) != K_String) return false;
      int32_t i;
      if (!is_integer_kind(s.arg1) || !mp_to_long(s.arg1, &i)) return false;
      const int32_t n = mcStringLength(v);
      if (i < 1 || i > n || mcStringLength(y) != 1) return false;
      str_text_mut(v)[i - 1] = str_text(y)[0];
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
int mcUnshared(Ref v) {
  if (!tracks_holders(kind_of(v)) || v < Fixed_Region_Size || is_shared(v)) return 0;
  if (Hooks.native_temporary && Hooks.native_temporary(v)) return 0;
  return !on_stack(v);
}

void mcAssignThrough(Ref binding, Ref selectors, Ref y) {
  StackMark m;
  Ref* b = push_slot(binding);
  Ref* sy = push_slot(y);
  const Ref v = P(*b)->Variant.binding.value;
  if (selectors != NilL && mcUnshared(v) && assign_in_place(v, selectors, *sy)) return;
  const Ref nv = mcAssignPath(P(*b)->Variant.binding.value, selectors, *sy);
  if (nv != P(*b)->Variant.binding.value) mcHold(nv);
  P(*b)->Variant.binding.value = nv;
}

namespace {

// The string capacity of a block: characters that fit with the NUL (and,
// in a grown string, the two bytes of its length).
inline int32_t string_capacity(Ref s) {
  const int area = P(s)->header.size - 6;
  return P(s)->header.grown ? area - 3 : area - 1;
}

// The length of a string becomes n (its text already written up to n).
void set_string_length(Ref s, int32_t n) {
  char* t = str_text_mut(s);
  t[n] = 0;
  if (P(s)->header.grown) {
    const int area = P(s)->header.size - 6;
    t[area - 2] = static_cast<char>(n & 0xff);
    t[area - 1] = static_cast<char>(n >> 8);
  }
}

// A new grown string holding a followed by b, with room to grow by about an
// eighth; the exact block (and its size limit) when a + b is at the limit.
Ref grown_concat(Ref a, Ref b) {
  StackMark m;
  Ref* sa = push_slot(a);
  Ref* sb = push_slot(b);
  const int32_t la = mcStringLength(*sa), lb = mcStringLength(*sb);
  const int32_t need = la + lb;
  const int32_t limit = Segment_Area - 9;  // the characters of the largest string
  if (need < 2 || need >= limit) return mcConcatStrings(*sa, *sb);
  int32_t room = need + need / 8 + 8;
  if (room > limit) room = limit;
  const Ref r = mcNewString(room);
  char* t = str_text_mut(r);
  memcpy(t, str_text(*sa), static_cast<size_t>(la));
  memcpy(t + la, str_text(*sb), static_cast<size_t>(lb));
  mcFinishString(r, need);
  P(r)->header.grown = 1;
  set_string_length(r, need);
  return r;
}

// The variable of binding b gets nv (a holder noted when it is new to it).
void store(Ref b, Ref nv) {
  if (nv == P(b)->Variant.binding.value) return;
  mcHold(nv);
  P(b)->Variant.binding.value = nv;
}

}  // namespace

void mcAssignWith(Ref binding, Ref x) {
  StackMark m;
  Ref* b = push_slot(binding);
  Ref* sx = push_slot(x);
  const Ref v = P(*b)->Variant.binding.value;
  switch (kind_of(v)) {
    case K_Set:
      if (*sx == OM) {
        store(*b, OM);
        return;
      }
      if (mcSetHas(*sx, P(v)->Variant.set.elements)) return;
      if (*sx != v && mcUnshared(v)) {
        if (P(v)->Variant.set.elements == NilHT) {
          mcHold(*sx);
          set_elements(v, *sx);
        } else {
          insert_in_place(v, *sx);
        }
        return;
      }
      store(*b, mcSetWith(*sx, v));
      return;
    case K_Tuple: {
      if (*sx != v && mcUnshared(v)) {
        if (*sx == OM) return;  // the same elements
        const Ref root = P(v)->Variant.tuple.elements;
        if (is_flat(root) && own_part(root)) {  // the common case: one more item
          flat_push(root, *sx);
          forget_hash(v);
          return;
        }
        if (P(v)->Variant.tuple.elements == NilT) {
          mcHold(*sx);
          set_elements(v, *sx);
          mcTupleCacheForget(v);
          return;
        }
        if (append_in_place(v, *sx)) return;
      }
      const TupleBody& t = P(v)->Variant.tuple;
      Ref* r = push_slot(mcTreeSet(t.elements, mcCount(t.elements), *sx));
      store(*b, mcTuple(*r, P(v)->Variant.tuple.origin));
      return;
    }
    default:
      error_bad_args("with", v, *sx);
  }
}

void mcAssignLess(Ref binding, Ref x) {
  StackMark m;
  Ref* b = push_slot(binding);
  Ref* sx = push_slot(x);
  const Ref v = P(*b)->Variant.binding.value;
  if (kind_of(v) != K_Set) error_bad_args("less", v, *sx);
  if (*sx == OM) {
    store(*b, OM);
    return;
  }
  if (!mcSetHas(*sx, P(v)->Variant.set.elements)) return;
  if (*sx != v && mcUnshared(v)) {
    delete_in_place(v, *sx);
    return;
  }
  store(*b, mcSetLess(*sx, v));
}

int mcAssignConcat(Ref binding, Ref y) {
  StackMark m;
  Ref* b = push_slot(binding);
  Ref* sy = push_slot(y);
  const Ref v = P(*b)->Variant.binding.value;
  const uint8_t kv = kind_of(v), ky = kind_of(*sy);
  if (kv == K_String && ky == K_String) {
    const int32_t lv = mcStringLength(v), ly = mcStringLength(*sy);
    if (ly == 0 && lv != 0 && *sy != v && mcUnshared(v)) return 1;
    if (*sy != v && mcUnshared(v) && !is_char_string(v) && lv + ly <= string_capacity(v)) {
      memcpy(str_text_mut(v) + lv, str_text(*sy), static_cast<size_t>(ly));
      set_string_length(v, lv + ly);
      return 1;
    }
    store(*b, grown_concat(v, *sy));
    return 1;
  }
  if (kv == K_Tuple && ky == K_Tuple) {
    const Ref tail = P(*sy)->Variant.tuple.elements;
    if (*sy != v && mcUnshared(v)) {
      if (tail == NilT) return 1;
      if (P(v)->Variant.tuple.elements == NilT) {
        mcHold(tail);
        set_elements(v, tail);
        mcTupleCacheForget(v);
        return 1;
      }
      if (append_in_place(v, tail)) return 1;
    }
    Ref* r = push_slot(mcTreeConcat(P(v)->Variant.tuple.elements, tail));
    store(*b, mcTuple(*r, P(v)->Variant.tuple.origin));
    return 1;
  }
  return 0;
}

// The take statements in place.  The element that `which` (0 from, 1
// fromb, 2 frome) takes out of the unshared value of the variable, chosen
// as the copying statement chooses it (a set's at random); NoRef, with
// nothing drawn, when the value cannot lose it in place.
Ref mcTakeElement(Ref binding, int which) {
  const Ref v = P(binding)->Variant.binding.value;
  if (!mcUnshared(v)) return NoRef;
  switch (kind_of(v)) {
    case K_Set:
      if (which != 0 || P(v)->Variant.set.elements == NilHT) return NoRef;
      return mcRandomElement(P(v)->Variant.set.elements);
    case K_Tuple: {
      const int32_t k = mcCount(P(v)->Variant.tuple.elements);
      if (k == 0) return NoRef;
      return mcTupleAt(P(v)->Variant.tuple.elements, which == 2 ? k - 1 : 0);
    }
    case K_String: {
      const int32_t k = mcStringLength(v);
      if (which == 0 || k == 0) return NoRef;
      return char_string(static_cast<unsigned char>(str_text(v)[which == 1 ? 0 : k - 1]));
    }
    default:
      return NoRef;
  }
}

// The value loses the element e that mcTakeElement gave (the caller has
// assigned it to a target that does not name this variable).
void mcTakeRest(Ref binding, int which, Ref e) {
  const Ref v = P(binding)->Variant.binding.value;
  TALVO_CHECK(mcUnshared(v), "0", "MC_INPLACE", 1);
  StackMark m;
  Ref* se = push_slot(e);
  switch (kind_of(v)) {
    case K_Set:
      delete_in_place(v, *se);
      return;
    case K_Tuple: {
      const int32_t k = mcCount(P(v)->Variant.tuple.elements);
      const Ref s = P(v)->Variant.tuple.elements;
      if (is_flat(s) && own_part(s)) {
        if (k == 2) {  // one element is left
          const Ref e = flat_items(s)[which == 2 ? 0 : 1];
          mcHoldOnce(e);
          P(v)->Variant.tuple.elements = e == OM ? NilT : e;
        } else {
          flat_drop(s, which == 2 ? 0 : 1, which == 2 ? 1 : 0);
          strip_flat(v);
        }
        forget_hash(v);
        return;
      }
      if (is_flat(s)) {  // shared with another tuple: the copying way
        Ref* r = push_slot(which == 2 ? mcTreeSlice(s, 0, k - 2) : mcTreeSlice(s, 1, k - 1));
        store(binding, mcTuple(*r, P(v)->Variant.tuple.origin));
        return;
      }
      TuplePlan plan;
      const Part root = TuplePlan::existing(P(v)->Variant.tuple.elements, true);
      // The rest, without trailing OM, as a new tuple of it would be.
      const Part rest = plan_strip(
          plan, which == 2 ? plan_slice(plan, root, 0, k - 2) : plan_slice(plan, root, 1, k - 1));
      if (plan.failed()) {
        Ref* r = push_slot(which == 2 ? mcTreeSlice(P(v)->Variant.tuple.elements, 0, k - 2)
                                      : mcTreeSlice(P(v)->Variant.tuple.elements, 1, k - 1));
        store(binding, mcTuple(*r, P(v)->Variant.tuple.origin));
        return;
      }
      plan.apply_into(v, rest);
      mcTupleCacheForget(v);
      return;
    }
    default: {
      const int32_t k = mcStringLength(v);
      char* t = str_text_mut(v);
      if (which == 1) memmove(t, t + 1, static_cast<size_t>(k - 1));
      set_string_length(v, k - 1);
    }
  }
}
