// The native machine: runs translated chains (native.h) with slots and
// operands on its own stack, frames in a native frame stack and iterators
// in native records.
//
// Invariants.  NS[0 .. NS_Top) holds every live slot and operand of every
// native frame; it is a collector root, so NS_Top is brought up to date
// (SYNC) before anything that may allocate.  A frame's slots start at fp;
// fp[-1] holds the Function being run, which keeps its code and its
// environment alive.  Frames[] records, for each active call, where the
// caller continues and its registers; Frames[i].vslot is the slot the
// present loop's frame object would occupy, which orders the "stack>>>"
// lines and bounds the recursion exactly as the present loop's stack does.
// Iterator records of a frame are Its[its .. its + nits); a record with kind
// It_Dead holds nothing the collector must see.
//
// Whatever the machine does not do itself it hands to the present loop's
// handlers on the evaluation stack (Generic), or to the present loop as a
// whole: a call of a present_only chain, a call whose frame could come near
// the overflow bound, a call whose function carries a watch mark.
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "numbers/numbers.h"
#include "print/print.h"
#include "vm/native.h"

namespace native {

uint32_t Chain_Epoch = 1;

namespace {

// Frames nearer than this to the overflow bound run on the present loop, so
// that a step's own pushes meet the evaluation stack's hard end exactly as
// there.
constexpr int Margin = Unit_Margin;
constexpr size_t NS_Size = 1u << 20;
constexpr int Frame_Capacity = 4096;
constexpr int Its_Capacity = 1 << 15;
constexpr int Walk_Inline = 40;

Ref NS[NS_Size];
Ref* NS_Top = NS;

struct Frame {
  const Ins* ret;  // the caller's next instruction
  Ref* fp;         // the caller's slots
  Ref* sp;         // the caller's operands below the call (f's slot)
  Chain* chain;
  Ref env;         // the caller's closure environment
  Ref text;        // Current_Text at the call (the caller's statement)
  int vslot;       // the caller's frame slot
  int its;         // the caller's iterator records
  int accs;        // the caller's former accumulators
  int callee_vslot;
};
Frame Frames[Frame_Capacity];
int Frame_Count = 0;

struct IterRec {
  uint8_t kind;
  uint8_t pmode;     // the present loop's mode for the same iteration
  Target* pat;       // what each element is assigned to
  uint8_t indexed;   // characters delivered as [index, character]
  uint8_t ordered;
  int32_t pos;
  int64_t cur, hi, st;
  Ref src;           // the value walked, or the present loop's Iterator
  int n, cap;
  Ref* stk;          // walk stack: pending subtrees
  Ref inl[Walk_Inline];
  Ref flat;  // a flat tuple structure walked by position (else 0)
  int32_t fpos;
};
IterRec Its[Its_Capacity];
int Its_Top = 0;

// Former accumulators: the elements collected so far, in order; a frame's
// are Accs[accs .. accs + naccs).  Their vectors keep their room.
struct Acc {
  bool live = false;
  std::vector<Ref> items;
};
std::vector<Acc> Accs;
int Acc_Top = 0;
inline void reserve_accs(int base, int n) {
  if (static_cast<int>(Accs.size()) < base + n) Accs.resize(base + n);
  for (int i = base; i < base + n; i++) Accs[i].live = false;
}

// One run of native code started by run_code.
struct Activation {
  Chain* unit;
  int first_frame;
  Ref* eval_base;
  Ref* fp;   // the unit's slots
  int its;   // the unit's first iterator record
  int accs;  // the unit's first accumulator
  // The innermost frame's slots and chain while a call runs on the present
  // loop (a nested run may start meanwhile).
  Ref* susp_fp = nullptr;
  Chain* susp_chain = nullptr;
};
std::vector<Activation> Acts;

// The innermost native frame's slots and chain, for the temporaries query.
Ref* Cur_Fp = nullptr;
Chain* Cur_Chain = nullptr;

std::unordered_map<Ref, Chain*> Table;

// Objects made while native frames are handed over to the present loop,
// until the evaluation stack and the environment hold them.
std::vector<Ref> Handover_Roots;
// The stand-in Binding through which the in-place routines change a slot
// variable: one, made once and used again (a collector root); they never
// call back into the machine, so one is enough.
Ref Stand_In = 0;
// Set while an in-place routine changes a slot variable of the running
// frame: no pending operand can refer to that value or its parts (callees
// never see this frame's slots, arguments and globals are holders, and a
// statement leaves no operand of its own behind), so the temporaries query
// need not look.
bool Slot_Update = false;
// Selectors the machine fills for the assignments through short chains.
constexpr int Scratch_Selectors = 4;
Ref Scratch_Sel[Scratch_Selectors] = {};
struct SlotUpdate {
  explicit SlotUpdate(bool on) { Slot_Update = on; }
  ~SlotUpdate() { Slot_Update = false; }
};
inline Ref kept(Ref r) {
  Handover_Roots.push_back(r);
  return r;
}

// A debugging aid for the hand-over: TALVO_HANDOVER_AT=n hands every run
// over to the present loop at its n-th call (counted from each unit's
// start), so that the transcripts test the pictures of frames.
int Handover_At = -1;
int Calls_Until_Handover = -1;
bool Deopt_Now = false;
inline bool deopt_due() {
  if (__builtin_expect(Calls_Until_Handover < 0, 1)) return false;
  if (--Calls_Until_Handover != 0) return false;
  Deopt_Now = true;
  return true;
}

inline void walk_push(IterRec& r, Ref x) {
  if (r.n == r.cap) {
    const int cap = r.cap * 2;
    Ref* p = new Ref[cap];
    memcpy(p, r.stk, sizeof(Ref) * r.n);
    if (r.stk != r.inl) delete[] r.stk;
    r.stk = p;
    r.cap = cap;
  }
  r.stk[r.n++] = x;
}

void walk_start(IterRec& r, Ref structure, bool ordered) {
  r.kind = It_Walk;
  r.ordered = ordered;
  r.stk = r.inl;
  r.cap = Walk_Inline;
  r.n = 0;
  r.flat = 0;
  if (mcIsFlat(structure)) {
    r.flat = structure;
    r.fpos = 0;
    return;
  }
  if (structure != NilT && structure != NilHT && structure != NilL) walk_push(r, structure);
}

void release(IterRec& r) {
  if (r.kind == It_Walk && r.stk != r.inl) delete[] r.stk;
  r.kind = It_Dead;
}

// The walk of mcWalkNext over native state: the same order, the same random
// draws at HTree nodes of an unordered walk.
bool walk_next(IterRec& r, Ref* out) {
  if (r.flat) {
    if (r.fpos >= mcCount(r.flat)) return false;
    *out = mcTupleAt(r.flat, r.fpos++);
    return true;
  }
  for (;;) {
    if (r.n == 0) return false;
    Ref t = r.stk[--r.n];
    for (;;) {
      const uint8_t k = kind_of(t);
      Ref first, second;
      if (k == K_Tree) {
        first = P(t)->Variant.tree.left;
        second = P(t)->Variant.tree.right;
      } else if (k == K_HTree) {
        first = P(t)->Variant.htree.left;
        second = P(t)->Variant.htree.right;
        if (!r.ordered && random_unit() >= 0.5) std::swap(first, second);
      } else if (k == K_List && t != NilL) {
        first = list_item(t);
        second = list_next(t);
      } else {
        break;
      }
      walk_push(r, second);
      t = first;
    }
    if (t == NilL) continue;
    *out = t;
    return true;
  }
}

// An integer of at most 32 bits, small or big.
inline bool int32_of(Ref r, int32_t* v) {
  if (is_immediate(r)) {
    *v = static_cast<int32_t>(r) >> 1;
    return true;
  }
  return kind_of(r) == K_BigNum && mp_to_long(r, v);
}

// The integer v when it fits 32 bits, made as the integer maker makes it;
// false when the present handler must compute it.
inline bool make_int(int64_t v, Ref* out) {
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = mp_make_integer(static_cast<int32_t>(v));
  return true;
}

// A comparison of two integers of at most 32 bits: 1 or 0; -1 when the
// present handler must decide (other kinds, longer integers, and errors).
__attribute__((always_inline)) inline int compare_fast(int op, Ref l, Ref r) {
  if (op == OP_In || op == OP_Notin) {
    // Membership in a set, as the present handler decides it.
    if (is_immediate(r) || kind_of(r) != K_Set) return -1;
    return mcSetHas(l, P(r)->Variant.set.elements) == (op == OP_In);
  }
  int32_t x, y;
  if (l & r & 1) {
    x = static_cast<int32_t>(l);  // the tagged forms order as the values
    y = static_cast<int32_t>(r);
  } else if (!int32_of(l, &x) || !int32_of(r, &y)) {
    if (op == OP_Eq || op == OP_Ne) {
      // Equality never fails: the same object, OM (only OM equals OM), an
      // integer against a string, or two strings, without the handler.
      int eq = -1;
      if (l == r) {
        eq = 1;
      } else if (l == OM || r == OM) {
        eq = 0;
      } else {
        const uint8_t kl = kind_of(l), kr = kind_of(r);
        if (kl == K_String && kr == K_String)
          eq = strcmp(str_text(l), str_text(r)) == 0;
        else if ((kl == K_String && is_number_kind(r)) || (kr == K_String && is_number_kind(l)))
          eq = 0;
      }
      if (eq >= 0) return (eq == 1) == (op == OP_Eq);
    }
    return -1;
  }
  switch (op) {
    case OP_Lt:
      return x < y;
    case OP_Le:
      return x <= y;
    case OP_Gt:
      return x > y;
    case OP_Ge:
      return x >= y;
    case OP_Eq:
      return x == y;
    default:
      return x != y;
  }
}

inline bool carries_watch_id(uint8_t k) {
  return k == K_Set || k == K_String || k == K_Tuple || k == K_Function || k == K_Predef;
}

// What the present loop's Load does to a value's watch mark when no watch
// is active: clears it.  Only needed once a mark was ever set.
inline Ref loaded(Ref v) {
  if (__builtin_expect(Watch_Tags_Possible, 0) && !is_immediate(v) &&
      carries_watch_id(kind_of(v)) && P(v)->Variant.set.watch_id != 0)
    P(v)->Variant.set.watch_id = 0;
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// The table of translations.
Chain* find_chain(Ref entry) {
  auto it = Table.find(entry);
  return it == Table.end() ? nullptr : it->second;
}

Chain* function_chain(Ref entry) {
  auto it = Table.find(entry);
  if (it != Table.end()) return it->second;
  Chain* c = translate(entry, true);
  Table.emplace(entry, c);
  return c;
}

void forget_chain(Chain* c) { delete c; }

}  // namespace native

using namespace native;

// ---------------------------------------------------------------------------
// Collector hooks.
void vm_mark_roots(void (*mark)(Ref)) {
  for (Ref* p = NS; p < NS_Top; p++) mark(*p);
  for (int i = 0; i < Frame_Count; i++) {
    mark(Frames[i].env);
    mark(Frames[i].text);
    if (Frames[i].chain) mark(Frames[i].chain->entry);
  }
  for (const Activation& a : Acts)
    if (a.unit) mark(a.unit->entry);
  for (int i = 0; i < Its_Top; i++) {
    const IterRec& r = Its[i];
    if (r.kind == It_Dead) continue;
    mark(r.src);
    if (r.kind == It_Walk) {
      for (int k = 0; k < r.n; k++) mark(r.stk[k]);
      if (r.flat) mark(r.flat);
    }
  }
  for (int i = 0; i < Acc_Top; i++)
    if (Accs[i].live)
      for (Ref x : Accs[i].items) mark(x);
  for (Ref r : Handover_Roots) mark(r);
  if (Stand_In) mark(Stand_In);
  for (Ref r : Scratch_Sel)
    if (r) mark(r);
}

bool vm_temporary_holds(Ref v) {
  if (Slot_Update) return false;
  for (size_t a = 0; a < Acts.size(); a++) {
    const Activation& act = Acts[a];
    const bool last = a + 1 == Acts.size();
    Ref* const end = last ? NS_Top : Acts[a + 1].fp;
    const int frames_end = last ? Frame_Count : Acts[a + 1].first_frame;
    // The slot ranges of the activation's frames, bottom first: each frame
    // record keeps its caller's; the innermost frame is the current one or
    // the one waiting for the present loop.
    Ref* p = act.fp;
    auto operands_to = [&](Ref* slots, const Chain* c) {
      for (; p < slots && p < end; p++)
        if (*p == v) return true;
      p = slots + c->nslots;
      return false;
    };
    for (int k = act.first_frame; k < frames_end; k++)
      if (operands_to(Frames[k].fp, Frames[k].chain)) return true;
    Ref* const inner = last ? Cur_Fp : act.susp_fp;
    const Chain* inner_chain = last ? Cur_Chain : act.susp_chain;
    if (inner && inner_chain && operands_to(inner, inner_chain)) return true;
    for (; p < end; p++)
      if (*p == v) return true;
  }
  for (int i = 0; i < Acc_Top; i++)
    if (Accs[i].live)
      for (Ref x : Accs[i].items)
        if (x == v) return true;
  return false;
}

void vm_release_dead_code(bool (*is_marked)(Ref)) {
  for (auto it = Table.begin(); it != Table.end();) {
    if (!is_marked(it->first)) {
      delete it->second;
      it = Table.erase(it);
      Chain_Epoch++;
    } else {
      ++it;
    }
  }
}

void vm_heap_reset() {
  Stand_In = 0;
  for (Ref& r : Scratch_Sel) r = 0;
  vm_reset();
  for (auto& kv : Table) delete kv.second;
  Table.clear();
  Chain_Epoch++;
}

void vm_reset() {
  Slot_Update = false;
  for (Activation& a : Acts) forget_chain(a.unit);
  Acts.clear();
  for (int i = 0; i < Its_Top; i++) release(Its[i]);
  Its_Top = 0;
  Acc_Top = 0;
  Cur_Fp = nullptr;
  Cur_Chain = nullptr;
  Frame_Count = 0;
  NS_Top = NS;
}

// The "stack>>> " lines: present frames on the evaluation stack and native
// frames, innermost (highest slot) first.
void vm_list_active_calls() {
  int f = Frame_Count - 1;
  for (Ref* s = Stack_Top; s > &Eval_Stack[0]; s--) {
    const int slot = static_cast<int>(s - Eval_Stack);
    for (; f >= 0 && Frames[f].callee_vslot >= slot; f--)
      if (kind_of(Frames[f].text) == K_String) emitf("stack>>> %s\n", str_text(Frames[f].text));
    Ref v = *s;
    if (kind_of(v) != K_Function) continue;
    Ref src = P(v)->Variant.clVariant.source;
    if (kind_of(src) == K_String) emitf("stack>>> %s\n", str_text(src));
  }
  for (; f >= 0; f--)
    if (kind_of(Frames[f].text) == K_String) emitf("stack>>> %s\n", str_text(Frames[f].text));
}

namespace native {
namespace {

// ---------------------------------------------------------------------------
// Variables.
inline Ref global_binding(Ins* ins) {
  Ref b = ins->c.ref;
  if (__builtin_expect(b == 0, 0)) {
    b = find_binding_in(Base_Env, static_cast<int16_t>(ins->b));
    ins->c.ref = b;
  }
  return b;
}

// A free name of a function: global when the closure's environment is the
// global one, else looked up along it as the present loop does.
inline Ref free_binding(Ins* ins, Ref env) {
  if (env == Base_Env) return global_binding(ins);
  return find_binding_in(env, static_cast<int16_t>(ins->b));
}

Ref target_binding(Target& t, Ref env) {
  if (t.vclass == Var_Free && env != Base_Env) return find_binding_in(env, t.id);
  if (t.cache == 0) t.cache = find_binding_in(Base_Env, t.id);
  return t.cache;
}

inline Ref var_value(Target& t, Ref* fp, Ref env) {
  if (t.vclass == Var_Local) return fp[t.slot];
  return P(target_binding(t, env))->Variant.binding.value;
}

// A slot or a binding is a holder: a value stored in it that it did not
// hold already is held once more.
inline void hold_into(Ref* slot, Ref v) {
  if (*slot != v) mcHold(v);
  *slot = v;
}
inline void hold_into_binding(Ref b, Ref v) {
  if (P(b)->Variant.binding.value != v) mcHold(v);
  P(b)->Variant.binding.value = v;
}

inline void set_var(Target& t, Ref* fp, Ref env, Ref v) {
  if (t.vclass == Var_Local) {
    hold_into(&fp[t.slot], v);
  } else {
    hold_into_binding(target_binding(t, env), v);
  }
}

// The variable's Binding for the in-place routines, which take one: its
// own for a global or free name, for a slot a stand-in holding its value
// (kept in *keep; the caller copies its value back).
Ref binding_for(Target& t, Ref* fp, Ref env, Ref* keep) {
  if (t.vclass != Var_Local) return target_binding(t, env);
  if (Stand_In == 0) Stand_In = mcAlloc(K_Binding);
  P(Stand_In)->Variant.binding = BindingBody{t.id, fp[t.slot]};
  *keep = Stand_In;
  return Stand_In;
}

// A VarRef the present routines can write through: the variable's own
// Binding for a global or free name, a stand-in Binding for a slot (its
// value copied back by the caller).  Kept in *slot.
void proxy_varref(Target& t, Ref* fp, Ref env, Ref* slot, Ref* binding_slot) {
  if (t.vclass == Var_Local) {
    *binding_slot = mcAlloc(K_Binding);
    P(*binding_slot)->Variant.binding = BindingBody{t.id, fp[t.slot]};
  } else {
    *binding_slot = target_binding(t, env);
  }
  *slot = mcAlloc(K_VarRef);
  P(*slot)->Variant.varref.binding = *binding_slot;
}

// The present loop's picture of a target (VarRefs, Selectors, tuples of
// them) for an error report that prints it.
Ref picture(Target& t, Ref* fp, Ref env, Ref*& keys) {
  StackMark m;
  switch (t.kind) {
    case Target::T_Om: return OM;
    case Target::T_Var: {
      Ref* r = push_slot();
      Ref* b = push_slot();
      proxy_varref(t, fp, env, r, b);
      for (uint8_t h : t.hows) {
        Ref* s = push_slot(mcAlloc(K_Selector));
        P(*s)->Variant.sel.how = h;
        P(*s)->Variant.sel.arg1 = *keys++;
        if (h == 3) P(*s)->Variant.sel.arg2 = *keys++;
        Ref last = P(*r)->Variant.varref.selectors;
        if (last == NilL) {
          P(*r)->Variant.varref.selectors = *s;
        } else {
          while (P(last)->Variant.sel.next != NilL) last = P(last)->Variant.sel.next;
          P(last)->Variant.sel.next = *s;
        }
      }
      return *r;
    }
    case Target::T_Tuple: {
      Ref* l = push_slot(NilL);
      Ref* items = push_slot(NilL);
      for (Target& e : t.elems) {
        Ref x = picture(e, fp, env, keys);
        *items = mcCons(x, *items);
      }
      *l = mcReverse(*items);
      return mcTuple(*l, default_origin);
    }
  }
  return OM;
}

// The chain of Selectors for a target's keys, built from the last: the
// machine's own Selectors for a short chain (the assignment routine keeps
// none of them, and never calls back into the machine), new ones beyond.
Ref selector_chain(const Target& t, Ref* keys) {
  if (t.hows.size() <= Scratch_Selectors) {
    for (int i = 0; i < Scratch_Selectors; i++)
      if (Scratch_Sel[i] == 0) Scratch_Sel[i] = mcAlloc(K_Selector);
    Ref chain = NilL;
    int k = t.key_slots();
    for (size_t i = t.hows.size(); i-- > 0;) {
      const uint8_t h = t.hows[i];
      k -= h == 3 ? 2 : 1;
      SelectorBody& b = P(Scratch_Sel[i])->Variant.sel;
      b.how = h;
      b.arg1 = keys[k];
      b.arg2 = h == 3 ? keys[k + 1] : OM;
      b.next = chain;
      chain = Scratch_Sel[i];
    }
    return chain;
  }
  StackMark m;
  Ref* chain = push_slot(NilL);
  int k = t.key_slots();
  for (size_t i = t.hows.size(); i-- > 0;) {
    const uint8_t h = t.hows[i];
    k -= h == 3 ? 2 : 1;
    Ref s = mcAlloc(K_Selector);
    SelectorBody& b = P(s)->Variant.sel;
    b.how = h;
    b.arg1 = keys[k];
    b.arg2 = h == 3 ? keys[k + 1] : OM;
    b.next = *chain;
    *chain = s;
  }
  return *chain;
}

void assign_target(Target& t, Ref* fp, Ref env, Ref*& keys, Ref* value);

// Destructuring: the value's elements (a tuple's, a list's, none for OM)
// go to the targets in order, OM once they run out.
void assign_tuple(Target& t, Ref* fp, Ref env, Ref*& keys, Ref* value) {
  StackMark m;
  const uint8_t vk = kind_of(*value);
  IterRec walk;
  if (vk == K_Tuple) {
    walk_start(walk, P(*value)->Variant.tuple.elements, true);
  } else if (vk == K_Om) {
    walk_start(walk, NilL, true);
  } else if (vk == K_List) {
    walk_start(walk, *value, true);
  } else {
    Ref* start = keys;
    Ref* pic = push_slot();
    *pic = picture(t, fp, env, start);
    error_bad_args(":=", *pic, *value);
  }
  Ref* e = push_slot();
  for (Target& el : t.elems) {
    if (!walk_next(walk, e)) *e = OM;
    assign_target(el, fp, env, keys, e);
  }
  if (walk.stk != walk.inl) delete[] walk.stk;
}

// assign_value for a static target; *value must be a root.
void assign_target(Target& t, Ref* fp, Ref env, Ref*& keys, Ref* value) {
  switch (t.kind) {
    case Target::T_Om: return;
    case Target::T_Var: {
      if (t.hows.empty()) {
        set_var(t, fp, env, *value);
        return;
      }
      // Through the assignment routine, which changes an unshared value
      // in place.
      StackMark m;
      Ref* sel = push_slot(selector_chain(t, keys));
      keys += t.key_slots();
      Ref* keep = push_slot();
      const Ref b = binding_for(t, fp, env, keep);
      SlotUpdate only_slot(t.vclass == Var_Local);
      mcAssignThrough(b, *sel, *value);
      if (t.vclass == Var_Local) fp[t.slot] = P(b)->Variant.binding.value;
      return;
    }
    case Target::T_Tuple: assign_tuple(t, fp, env, keys, value); return;
  }
}

// ---------------------------------------------------------------------------
// What a former builds from its accumulator.  The items stay in the
// accumulator (a root) while the result is made; partial results sit in
// operands above NS_Top.

// The List of the items, in order or (as the accumulator variable would
// hold it) newest first.
Ref list_of(const std::vector<Ref>& items, bool in_order) {
  Ref* l = NS_Top;
  *l = NilL;
  NS_Top = l + 1;
  const size_t n = items.size();
  for (size_t k = 0; k < n; k++) *l = mcCons(items[in_order ? n - 1 - k : k], *l);
  NS_Top = l;
  return *l;
}

// A balanced tuple structure of items[lo .. hi), its nodes in operands.
Ref tree_of(const std::vector<Ref>& items, size_t lo, size_t hi) {
  if (hi - lo == 1) return items[lo];
  const size_t mid = lo + (hi - lo + 1) / 2;
  Ref* left = NS_Top;
  *left = tree_of(items, lo, mid);
  NS_Top = left + 1;
  const Ref right = tree_of(items, mid, hi);
  Ref* rs = NS_Top;
  *rs = right;
  NS_Top = rs + 1;
  Ref node = mcTreeNode(*left, *rs);
  NS_Top = left;
  return node;
}

// The tuple of the items (trailing OM dropped by the maker).
Ref tuple_of(const std::vector<Ref>& items, int32_t origin) {
  if (items.empty()) return mcTuple(NilT, origin);
  if (items.size() >= 8) return mcTupleOfItems(items.data(), items.size(), origin);  // flat
  Ref* t = NS_Top;
  *t = tree_of(items, 0, items.size());
  NS_Top = t + 1;
  Ref r = mcTuple(*t, origin);
  NS_Top = t;
  return r;
}

// The set of the items, inserted in order as mcSet inserts a List's; OM
// when one of them is OM.
Ref set_of(const std::vector<Ref>& items) { return mcSetOfItems(items.data(), items.size()); }

// ---------------------------------------------------------------------------
// Calls.
// Runs present-loop handler `op` on the evaluation stack with the n
// operands at ops; returns its result (when it has one).
inline Ref run_handler(int op, Ref* ops, int n) {
  Ref* base = Stack_Top;
  for (int i = 0; i < n; i++) *++Stack_Top = ops[i];
  Op_Table[op].handler();
  Ref r = Stack_Top > base ? *Stack_Top : OM;
  Stack_Top = base;
  return r;
}

// The argument of an application as the present loop passes it: bare for
// one, else a List (in a root slot).
Ref argument_value(Ref* args, int k) {
  if (k < 0) return args[0];
  StackMark m;
  Ref* l = push_slot(NilL);
  for (int i = k; i-- > 0;) *l = mcCons(args[i], *l);
  return *l;
}

}  // namespace

void run_present_blocks();

namespace {

// The present loop runs the call: its frame object sits at the slot the
// call's frame would have, the evaluation stack filled with OM below it.
Ref present_call(Ref* fslot, int k, int callee_vslot) {
  Ref* const saved_top = Stack_Top;
  const ProgramCounter saved_pc = PC;
  {
    Ref* x = push_slot();
    *x = argument_value(fslot + 1, k);
    Ref arg = *x;
    Stack_Top = saved_top;
    while (Stack_Top < &Eval_Stack[callee_vslot - 1]) *++Stack_Top = OM;
    push(*fslot);
    push(arg);
  }
  Ref* f_at = Stack_Top - 1;
  PC.ep_ptr = Native_Return_Block;
  PC.ep_offset = 0;
  Op_Table[OP_SMap].handler();
  if (PC.ep_ptr != Native_Return_Block) run_present_blocks();
  Ref result = *f_at;
  Stack_Top = saved_top;
  PC = saved_pc;
  return result;
}

}  // namespace

// The places of a from statement on the machine's variables (plain names).
struct VariablePlaces : FromPlaces {
  Target& x;
  Target& s;
  Ref* fp;
  Ref env;
  VariablePlaces(Target& tx, Target& ts, Ref* f, Ref e) : x(tx), s(ts), fp(f), env(e) {}
  Ref source(const char*) override { return var_value(s, fp, env); }
  void receive(Ref e) override { set_var(x, fp, env, e); }
  void rest(Ref r) override { set_var(s, fp, env, r); }
  // The report prints the two targets as the present loop made them.
  [[noreturn]] void bad(const char* word) override {
    StackMark m;
    Ref* slots = push_slot();
    push_slot();
    push_slot();
    push_slot();
    proxy_varref(x, fp, env, &slots[0], &slots[1]);
    proxy_varref(s, fp, env, &slots[2], &slots[3]);
    error_bad_args(word, slots[0], slots[2]);
  }
};

// ---------------------------------------------------------------------------
// Handing a run over to the present loop.  Every native frame of the
// current activation, bottom first, becomes what the present loop would
// hold at the same point: its environment (a Binding per name in scope,
// holding the slot's value, in front of the closure's environment), the
// entries its stack would have below the call it waits in (values, lists,
// VarRefs with their Selectors, labels, Iterators), and the frame object of
// that call; the innermost frame's entries end with the result of the call
// that just returned.  The present loop then runs the rest of the unit.
struct FrameView {
  Chain* chain;
  Ref* fp;
  Ref env;  // the closure's environment
  int its;
  int accs;
  const CallSite* site;
  Ref text;                                // the statement text the call was made from
  Ref environment = NilL;                  // the environment built for it
  std::unordered_map<int, Ref> bindings;   // slot -> its Binding
  std::unordered_map<int, Ref> iterators;  // record -> its Iterator
};

Ref picture_var(const Target& t, FrameView& v, Ref*& keys);

Ref picture_target(const Target& t, FrameView& v, Ref*& keys) {
  switch (t.kind) {
    case Target::T_Om:
      return OM;
    case Target::T_Var:
      return picture_var(t, v, keys);
    case Target::T_Tuple: {
      std::vector<Ref> items;
      for (const Target& e : t.elems) items.push_back(kept(picture_target(e, v, keys)));
      Ref l = kept(NilL);
      for (size_t i = items.size(); i-- > 0;) l = kept(mcCons(items[i], l));
      return kept(mcTuple(l, default_origin));
    }
  }
  return OM;
}

Ref picture_var(const Target& t, FrameView& v, Ref*& keys) {
  Ref b;
  if (t.vclass == Var_Local) {
    b = v.bindings.at(t.slot);
  } else if (t.vclass == Var_Free && v.env != Base_Env) {
    b = find_binding_in(v.env, t.id);
  } else {
    b = find_binding_in(Base_Env, t.id);
  }
  Ref r = kept(mcAlloc(K_VarRef));
  P(r)->Variant.varref.binding = b;
  Ref last = NilL;
  for (uint8_t h : t.hows) {
    Ref s = kept(mcAlloc(K_Selector));
    SelectorBody& sel = P(s)->Variant.sel;
    sel.how = h;
    sel.arg1 = *keys++;
    if (h == 3) sel.arg2 = *keys++;
    if (last == NilL) {
      P(r)->Variant.varref.selectors = s;
    } else {
      P(last)->Variant.sel.next = s;
    }
    last = s;
  }
  return r;
}

Ref picture_iterator(int rec, FrameView& v) {
  auto found = v.iterators.find(rec);
  if (found != v.iterators.end()) return found->second;
  const int outer_rec = v.chain->iter_outer[rec];
  const Ref outer = outer_rec >= 0 ? picture_iterator(outer_rec, v) : NilL;
  IterRec& r = Its[v.its + rec];
  Ref* nokeys = nullptr;
  const Ref pattern = kept(picture_target(*r.pat, v, nokeys));
  Ref it;
  if (r.kind == It_Heap) {
    it = r.src;
  } else {
    it = kept(mcAlloc(K_Iterator));
    IteratorBody& b = P(it)->Variant.iter;
    b.position = 0;
    b.mode = r.pmode;
    switch (r.kind) {
      case It_Int_Range: {
        const int64_t cur = r.cur < INT32_MIN ? INT32_MIN : r.cur > INT32_MAX ? INT32_MAX : r.cur;
        Ref l = kept(mcCons(kept(mp_make_integer(static_cast<int32_t>(r.st))), NilL));
        l = kept(mcCons(kept(mp_make_integer(static_cast<int32_t>(r.hi))), l));
        l = kept(mcCons(kept(mp_make_integer(static_cast<int32_t>(cur))), l));
        P(it)->Variant.iter.state = l;
        break;
      }
      case It_Walk: {
        Ref l = kept(r.flat ? mcWalkAt(r.flat, r.fpos) : NilL);
        for (int i = 0; i < r.n; i++) l = kept(mcCons(r.stk[i], l));
        P(it)->Variant.iter.state = l;
        break;
      }
      case It_Chars:
        P(it)->Variant.iter.state = r.src;
        P(it)->Variant.iter.position = static_cast<int16_t>(r.pos);
        break;
      default:
        TALVO_CHECK(0, "0", "INTERP", 344);
    }
  }
  P(it)->Variant.iter.pattern = pattern;
  P(it)->Variant.iter.outer = outer;
  v.iterators.emplace(rec, it);
  return it;
}

// The present value of one stack entry; its operands start at *pos.
Ref picture_entry(const SiteEntry& e, FrameView& v, Ref*& pos) {
  switch (e.k) {
    case SiteEntry::Val:
      return *pos++;
    case SiteEntry::Const:
      return e.ref;
    case SiteEntry::Local:
      return v.fp[e.idx];
    case SiteEntry::List: {
      std::vector<Ref> items;
      for (const SiteEntry& x : e.elems) items.push_back(kept(picture_entry(x, v, pos)));
      Ref l = kept(NilL);
      for (size_t i = items.size(); i-- > 0;) l = kept(mcCons(items[i], l));
      return l;
    }
    case SiteEntry::Tgt:
      return picture_target(*e.t, v, pos);
    case SiteEntry::Label: {
      Ref l = kept(mcAlloc(K_CodeLabel));
      P(l)->Variant.label.target = e.ref;
      return l;
    }
    case SiteEntry::Iter:
      return picture_iterator(e.idx, v);
  }
  return OM;
}

void hand_over(Ref* fp, Chain* chain, Ref env, int its, int accs, Ins* ip, Ref result) {
  Activation act = Acts.back();
  std::vector<FrameView> views;
  for (int k = act.first_frame; k < Frame_Count; k++) {
    const Frame& fr = Frames[k];
    const CallCache* cc = static_cast<const CallCache*>((fr.ret - 1)->c.ptr);
    views.push_back(FrameView{fr.chain, fr.fp, fr.env, fr.its, fr.accs, &cc->site, fr.text, NilL, {}, {}});
  }
  views.push_back(FrameView{chain, fp, env, its, accs,
                            &static_cast<const CallCache*>(ip->c.ptr)->site, Current_Text, NilL,
                            {}, {}});
  Handover_Roots.clear();
  kept(result);
  Stack_Top = act.eval_base;
  for (size_t j = 0; j < views.size(); j++) {
    FrameView& v = views[j];
    // A former's accumulator becomes the List its variable would hold.
    for (int a = 0; a < v.chain->naccs; a++) {
      const Acc& acc = Accs[v.accs + a];
      if (!acc.live) continue;
      const Ref l = kept(list_of(acc.items, false));
      const Target& t = *v.chain->acc_var[a];
      if (t.vclass == Var_Local) {
        v.fp[t.slot] = l;
      } else {
        P(find_binding_in(Base_Env, t.id))->Variant.binding.value = l;
      }
    }
    Ref e = v.env;
    for (const SiteName& n : v.site->env) {
      Ref b = kept(mcAlloc(K_Binding));
      P(b)->Variant.binding = BindingBody{n.id, v.fp[n.slot]};
      e = kept(mcCons(b, e));
      v.bindings[n.slot] = b;
    }
    v.environment = e;
    Ref* pos = v.fp + v.chain->nslots;
    for (const SiteEntry& s : v.site->below) {
      Ref x = kept(picture_entry(s, v, pos));
      push(x);
    }
    if (j + 1 < views.size()) {
      Ref f = kept(mcAlloc(K_Function));
      FunctionBody& fb = P(f)->Variant.clVariant;
      fb.watch_id = 0;
      fb.cl_code = v.site->cont;
      fb.env = v.environment;
      fb.mods = NilL;
      fb.source = v.text;
      push(f);
    } else {
      push(result);
    }
  }
  Environment = views.back().environment;
  PC.ep_ptr = views.back().site->cont;
  PC.ep_offset = 0;
  for (int i = act.its; i < Its_Top; i++) {
    if (Its[i].kind == It_Walk) release(Its[i]);
    Its[i].kind = It_Dead;
  }
  Its_Top = act.its;
  Acc_Top = act.accs;
  Frame_Count = act.first_frame;
  NS_Top = act.fp;
  Acts.pop_back();
  if (!Acts.empty()) {
    Cur_Fp = Acts.back().susp_fp;
    Cur_Chain = Acts.back().susp_chain;
  }
  Handover_Roots.clear();
  run_present_blocks();
}

// ---------------------------------------------------------------------------
// The loop.
// The dispatch seam: computed goto, or a switch when TALVO_SWITCH_DISPATCH
// is defined (the sanitizer build keeps that path tested).
#ifndef TALVO_SWITCH_DISPATCH
#define DISPATCH() goto* Dispatch[ip->op]
#else
#define DISPATCH() goto dispatch
#endif
#define NEXT    \
  do {          \
    ++ip;       \
    DISPATCH(); \
  } while (0)
#define JUMP_TO(i)    \
  do {                \
    ip = code0 + (i); \
    DISPATCH();       \
  } while (0)
#define SYNC() (NS_Top = sp)

void run_chain(Chain* unit) {
#ifndef TALVO_SWITCH_DISPATCH
  static void* Dispatch[N_Count] = {
#define X(n) &&L_##n,
      NATIVE_OPS(X)
#undef X
  };
#endif
  Acts.push_back(Activation{unit, Frame_Count, Stack_Top, NS_Top, Its_Top, Acc_Top});
  static const bool handover_read = [] {
    const char* at = getenv("TALVO_HANDOVER_AT");
    Handover_At = at ? atoi(at) : -1;
    return true;
  }();
  (void)handover_read;
  if (Handover_At > 0) Calls_Until_Handover = Handover_At;
  Chain* chain = unit;
  Ref* fp = NS_Top;
  Ref* sp = fp + chain->nslots;
  for (Ref* p = fp; p < sp; p++) *p = OM;
  SYNC();
  Ref env = Base_Env;
  int vslot = static_cast<int>(Stack_Top - Eval_Stack);
  int its = Its_Top;
  Its_Top += chain->nits;
  for (int i = its; i < Its_Top; i++) Its[i].kind = It_Dead;
  int accs = Acc_Top;
  reserve_accs(accs, chain->naccs);
  Acc_Top += chain->naccs;
  Cur_Fp = fp;
  Cur_Chain = chain;
  Ins* code0 = chain->code.data();
  Ins* ip = code0;
#ifndef TALVO_SWITCH_DISPATCH
  DISPATCH();
#else
dispatch:
  switch (ip->op) {
#define X(n)  \
  case N_##n: \
    goto L_##n;
    NATIVE_OPS(X)
#undef X
    default:
      TALVO_CHECK(0, "0", "INTERP", 344);
  }
#endif

L_Nop:
  NEXT;
L_Set_Text:
  Current_Text = ip->c.ref;
  NEXT;
L_Push_Const:
  *sp++ = ip->c.ref;
  NEXT;
L_Push_Local:
  *sp++ = loaded(fp[ip->a]);
  NEXT;
L_Push_Global:
  SYNC();
  *sp++ = loaded(P(global_binding(ip))->Variant.binding.value);
  NEXT;
L_Push_Free:
  SYNC();
  *sp++ = loaded(P(free_binding(ip, env))->Variant.binding.value);
  NEXT;
L_Store_Local:
  hold_into(&fp[ip->a], *--sp);
  NEXT;
L_Store_Global:
  SYNC();
  hold_into_binding(global_binding(ip), sp[-1]);
  sp--;
  NEXT;
L_Store_Free:
  SYNC();
  hold_into_binding(free_binding(ip, env), sp[-1]);
  sp--;
  NEXT;
L_Store_Local_Const:
  fp[ip->a] = ip->c.ref;
  NEXT;
L_Clear_Local:
  fp[ip->a] = OM;
  NEXT;
L_Ensure_Global:
  SYNC();
  if (ip->a) {
    free_binding(ip, env);
  } else {
    global_binding(ip);
  }
  NEXT;
L_Pop:
  sp--;
  NEXT;
L_Pop_N:
  sp -= ip->a;
  NEXT;
L_Dup:
  sp[0] = sp[-1];
  sp++;
  NEXT;
L_Rotate: {
  // [X (a operands), Y (b operands)] -> [Y, X]
  const int m = ip->a, n = static_cast<int>(ip->b);
  Ref* base = sp - m - n;
  if (n == 1) {
    // One value sunk below one to three operands is the usual case (the
    // function below its arguments): moved by hand, since the compiler turns
    // a loop into a call of memmove.
    const Ref y = sp[-1];
    switch (m) {
      case 3:
        base[3] = base[2];
        [[fallthrough]];
      case 2:
        base[2] = base[1];
        [[fallthrough]];
      case 1:
        base[1] = base[0];
        break;
      default:
        memmove(base + 1, base, sizeof(Ref) * m);
    }
    base[0] = y;
  } else {
    Ref tmp[64];
    if (n > 64) {
      std::vector<Ref> t(sp - n, sp);
      memmove(base + n, base, sizeof(Ref) * m);
      memcpy(base, t.data(), sizeof(Ref) * n);
    } else {
      memcpy(tmp, sp - n, sizeof(Ref) * n);
      memmove(base + n, base, sizeof(Ref) * m);
      memcpy(base, tmp, sizeof(Ref) * n);
    }
  }
  NEXT;
}
L_Jump:
  JUMP_TO(ip->b);
L_Jump_Back:
  if (__builtin_expect(Interrupt_Flag != 0, 0)) {
    SYNC();
    poll_interrupt();
  }
  JUMP_TO(ip->b);
L_Br_False:
L_Br_True: {
  const Ref c = *--sp;
  if (__builtin_expect(c != True && c != False, 0)) {
    SYNC();
    error_with_value("Boolean expected", c);
  }
  if ((c == True) == (ip->op == N_Br_True)) JUMP_TO(ip->b);
  NEXT;
}

// Arithmetic: both operands small gives a small result when it fits
// (15-bit operands: no sum, difference or product leaves 32 bits); other
// 32-bit operands an Integer when the result fits; anything else is the
// present handler's.
#define INT_ARITHMETIC(OPER, HANDLER)                                                      \
  {                                                                                        \
    const Ref a = sp[-2], b = sp[-1];                                                      \
    if (__builtin_expect(a & b & 1, 1)) {                                                  \
      const int32_t v = (static_cast<int32_t>(a) >> 1) OPER(static_cast<int32_t>(b) >> 1); \
      if (v >= Small_Min && v <= Small_Max) {                                              \
        sp[-2] = make_small(v);                                                            \
        sp--;                                                                              \
        NEXT;                                                                              \
      }                                                                                    \
    }                                                                                      \
    SYNC();                                                                                \
    int32_t x, y;                                                                          \
    Ref r;                                                                                 \
    if (int32_of(a, &x) && int32_of(b, &y) &&                                              \
        make_int(static_cast<int64_t>(x) OPER static_cast<int64_t>(y), &r)) {              \
      sp[-2] = r;                                                                          \
      sp--;                                                                                \
      NEXT;                                                                                \
    }                                                                                      \
    sp[-2] = run_handler(HANDLER, sp - 2, 2);                                              \
    sp--;                                                                                  \
    NEXT;                                                                                  \
  }
L_Add:
  INT_ARITHMETIC(+, OP_Plus)
L_Sub:
  INT_ARITHMETIC(-, OP_Minus)
L_Mul:
  INT_ARITHMETIC(*, OP_Times)
#undef INT_ARITHMETIC
// Euclidean div and mod, as the present handlers compute them; a zero
// divisor and every other kind are theirs (with their errors).
L_Div:
L_Mod : {
  const Ref a = sp[-2], b = sp[-1];
  int32_t x, y;
  if (int32_of(a, &x) && int32_of(b, &y) && y != 0) {
    const int64_t m = y < 0 ? -static_cast<int64_t>(y) : y;
    Ref r;
    bool ok;
    if (ip->op == N_Div) {
      int64_t q = x / m;
      if (x % m < 0) q--;
      if (is_immediate(a) && is_immediate(b)) {
        r = make_small(static_cast<int32_t>(y < 0 ? -q : q));
        ok = true;
      } else {
        SYNC();
        ok = make_int(y < 0 ? -q : q, &r);
      }
    } else {
      int64_t rest = x % m;
      if (rest < 0) rest += m;
      if (rest <= Small_Max) {
        r = make_small(static_cast<int32_t>(rest));
        ok = true;
      } else {
        SYNC();
        ok = make_int(rest, &r);
      }
    }
    if (ok) {
      sp[-2] = r;
      sp--;
      NEXT;
    }
  }
  SYNC();
  sp[-2] = run_handler(ip->op == N_Div ? OP_Div : OP_Mod, sp - 2, 2);
  sp--;
  NEXT;
}
L_Add_Imm:
L_Sub_Imm: {
  const Ref a = sp[-1], b = ip->c.ref;
  if (__builtin_expect(a & 1, 1)) {
    const int32_t x = static_cast<int32_t>(a) >> 1, y = static_cast<int32_t>(b) >> 1;
    const int32_t v = ip->op == N_Add_Imm ? x + y : x - y;
    if (v >= Small_Min && v <= Small_Max) {
      sp[-1] = make_small(v);
      NEXT;
    }
  }
  SYNC();
  {
    int32_t x;
    Ref r;
    if (int32_of(a, &x)) {
      const int64_t y = static_cast<int32_t>(b) >> 1;
      if (make_int(ip->op == N_Add_Imm ? x + y : x - y, &r)) {
        sp[-1] = r;
        NEXT;
      }
    }
  }
  sp[0] = b;
  sp[-1] = run_handler(ip->op == N_Add_Imm ? OP_Plus : OP_Minus, sp - 1, 2);
  NEXT;
}
L_Neg: {
  const Ref a = sp[-1];
  if (a & 1) {
    sp[-1] = make_small(-(static_cast<int32_t>(a) >> 1));
    NEXT;
  }
  SYNC();
  sp[-1] = run_handler(OP_Negate, sp - 1, 1);
  NEXT;
}

// Comparisons: the value (Cmp), or a branch on it.  b of Cmp is 1 when the
// right operand is the constant in c.
L_Cmp: {
  Ref l, r;
  if (ip->b) {
    l = sp[-1];
    r = ip->c.ref;
    sp[0] = r;
    sp++;
  } else {
    l = sp[-2];
    r = sp[-1];
  }
  Ref res;
  const int fast = compare_fast(ip->a, l, r);
  if (fast >= 0) {
    res = fast ? True : False;
  } else {
    SYNC();
    res = run_handler(ip->a, sp - 2, 2);
  }
  sp[-2] = res;
  sp--;
  NEXT;
}
L_Cmp_Br:
L_Cmp_Imm_Br:
L_Local_Cmp_Imm_Br: {
  Ref l, r;
  int cop;
  bool sense;
  if (ip->op == N_Cmp_Br) {
    l = sp[-2];
    r = sp[-1];
    sp -= 2;
    cop = ip->a;
    sense = ip->c.u != 0;
  } else {
    r = static_cast<Ref>(ip->c.u & 0xffffffffu);
    const uint32_t w = static_cast<uint32_t>(ip->c.u >> 32);
    cop = w & 0xff;
    sense = (w >> 8) & 1;
    if (ip->op == N_Cmp_Imm_Br) {
      l = *--sp;
    } else {
      l = loaded(fp[ip->a]);
    }
  }
  bool v;
  const int fast = compare_fast(cop, l, r);
  if (fast >= 0) {
    v = fast;
  } else {
    sp[0] = l;
    sp[1] = r;
    NS_Top = sp + 2;
    v = run_handler(cop, sp, 2) == True;
  }
  if (v == sense) JUMP_TO(ip->b);
  NEXT;
}

L_Generic: {
  const int n = static_cast<int>(ip->b);
  SYNC();
  Ref* ops = sp - n;
  Ref* base = Stack_Top;
  for (int i = 0; i < n; i++) *++Stack_Top = ops[i];
  Op_Table[ip->a].handler();
  sp = ops;
  if (ip->c.u) *sp++ = *Stack_Top;
  Stack_Top = base;
  NEXT;
}

// s with x: a set's through the value routine, the rest (tuples, errors)
// through the present handler.
L_With : {
  const Ref s = sp[-2];
  SYNC();
  if (!is_immediate(s) && kind_of(s) == K_Set) {
    sp[-2] = mcSetWith(sp[-1], s);
  } else {
    sp[-2] = run_handler(OP_With, sp - 2, 2);
  }
  sp--;
  NEXT;
}

L_Mk_List:
L_Mk_Tuple:
L_Mk_Set:
L_Key_Tuple: {
  const int n = ip->a;
  Ref* ops = sp - n;
  SYNC();
  if (n == 0) {
    ops[0] = NilL;
    sp = ops + 1;
  } else {
    ops[n - 1] = mcCons(ops[n - 1], NilL);
    for (int i = n - 1; i-- > 0;) ops[i] = mcCons(ops[i], ops[i + 1]);
    sp = ops + 1;
  }
  SYNC();
  switch (ip->op) {
    case N_Mk_Tuple: ops[0] = mcTuple(ops[0], default_origin); break;
    case N_Mk_Set: ops[0] = mcSet(ops[0]); break;
    case N_Key_Tuple: ops[0] = mcTuple(ops[0], 1); break;
    default: break;
  }
  NEXT;
}

L_Assign_Path:
L_Assign_Pattern: {
  Target& t = *static_cast<Target*>(ip->c.ptr);
  const int nk = t.key_slots();
  Ref* keys = sp - 1 - nk;
  SYNC();
  assign_target(t, fp, env, keys, sp - 1);
  sp -= nk + 1;
  NEXT;
}

L_From: {
  // take x from s, and its two relatives, on the two variables themselves.
  Target& pair = *static_cast<Target*>(ip->c.ptr);
  Target& x = pair.elems[0];
  Target& s = pair.elems[1];
  SYNC();
  // In place when x does not name s and s's value can lose the element:
  // x is assigned first, so its errors come before any change to s.
  if (!(x.vclass == s.vclass && (x.vclass == Var_Local ? x.slot == s.slot : x.id == s.id))) {
    sp[0] = OM;
    sp[1] = OM;
    NS_Top = sp + 2;
    const Ref b = binding_for(s, fp, env, &sp[0]);
    const int which = ip->a == OP_From ? 0 : ip->a == OP_Fromb ? 1 : 2;
    const Ref e = mcTakeElement(b, which);
    if (e != NoRef) {
      sp[1] = e;
      set_var(x, fp, env, e);
      mcTakeRest(b, which, sp[1]);
      if (s.vclass == Var_Local) fp[s.slot] = P(b)->Variant.binding.value;
      SYNC();
      NEXT;
    }
    SYNC();
  }
  VariablePlaces places(x, s, fp, env);
  take_from(ip->a, places);
  NEXT;
}

// ---------------------------------------------------------------------------
// Iterators.
L_Iter_Range:
L_Iter_Range3: {
  const bool three = ip->op == N_Iter_Range3;
  Ref* ops = sp - (three ? 3 : 2);
  IterRec& r = Its[its + ip->a];
  r.pat = static_cast<Target*>(ip->c.ptr);
  int32_t lo, nx = 0, hi;
  const bool small = is_integer_kind(ops[0]) && mp_to_long(ops[0], &lo) &&
                     is_integer_kind(ops[three ? 2 : 1]) && mp_to_long(ops[three ? 2 : 1], &hi) &&
                     (!three || (is_integer_kind(ops[1]) && mp_to_long(ops[1], &nx)));
  SYNC();
  if (small) {
    r.kind = It_Int_Range;
    r.pmode = 4;
    r.cur = lo;
    r.hi = hi;
    r.st = three ? static_cast<int64_t>(nx) - lo : 1;
    r.src = OM;
  } else {
    // Big bounds and the errors: the present constructor.
    Ref* base = Stack_Top;
    push(NilL);
    push(OM);
    for (Ref* p = ops; p < sp; p++) push(*p);
    Op_Table[three ? OP_Mk_3Cnt : OP_Mk_2Cnt].handler();
    r.src = *Stack_Top;
    r.kind = It_Heap;
    Stack_Top = base;
  }
  sp = ops;
  NEXT;
}
L_Iter_Init: {
  Ref src = sp[-1];
  IterRec& r = Its[its + ip->a];
  r.pat = static_cast<Target*>(ip->c.ptr);
  const int which = static_cast<int>(ip->b);
  const uint8_t k = kind_of(src);
  SYNC();
  r.src = src;
  if (k == K_Set && which != 2) {
    mcHold(src);  // an iterator holds what it walks (the present one holds its own)
    walk_start(r, P(src)->Variant.set.elements, false);
    r.pmode = which == 0 ? 6 : 9;
  } else if (k == K_Tuple && which == 0) {
    mcHold(src);
    walk_start(r, P(src)->Variant.tuple.elements, true);
    r.pmode = 7;
  } else if (k == K_String && which != 2) {
    mcHold(src);
    r.kind = It_Chars;
    r.indexed = which == 1;
    r.pmode = which == 1 ? 8 : 5;
    r.pos = 0;
  } else {
    Ref* base = Stack_Top;
    push(NilL);
    push(OM);
    push(src);
    Op_Table[which == 0 ? OP_Mk_Iter : which == 1 ? OP_Mk_FIter : OP_Mk_MIter].handler();
    r.src = *Stack_Top;
    r.kind = It_Heap;
    Stack_Top = base;
  }
  sp--;
  NEXT;
}
L_Iter_Next: {
  IterRec& r = Its[its + ip->a];
  if (__builtin_expect(Interrupt_Flag != 0, 0)) {
    SYNC();
    poll_interrupt();
  }
  Ref* e = sp;
  *e = OM;
  NS_Top = sp + 1;
  bool got;
  switch (r.kind) {
    case It_Int_Range: {
      const int64_t c = r.cur;
      got = !(r.st == 0 || (r.st > 0 ? c > r.hi : c < r.hi));
      if (got) {
        *e = mp_make_integer(static_cast<int32_t>(c));
        r.cur = c + r.st;
      }
      break;
    }
    case It_Walk: got = walk_next(r, e); break;
    case It_Chars: {
      const char* text = str_text(r.src);
      got = text[r.pos] != 0;
      if (got) {
        const int pos = r.pos;
        *e = mcStringN(text + pos, 1);
        r.pos = pos + 1;
        if (r.indexed) {
          sp[1] = mp_make_integer(pos + 1);
          NS_Top = sp + 2;
          *e = mcPair(sp[1], *e);
        }
      }
      break;
    }
    default: {
      Ref* slot = push_slot();
      got = iterator_deliver(r.src, slot);
      *e = *slot;
      Stack_Top--;
      break;
    }
  }
  if (!got) {
    release(r);
    JUMP_TO(ip->b);
  }
  {
    Target& t = *r.pat;
    if (t.kind == Target::T_Var && t.vclass == Var_Local && t.hows.empty()) {
      hold_into(&fp[t.slot], *e);
    } else {
      Ref* nokeys = nullptr;
      assign_target(t, fp, env, nokeys, e);
    }
  }
  NEXT;
}
L_Iter_Close:
  for (int i = ip->a; i <= static_cast<int>(ip->b); i++) release(Its[its + i]);
  NEXT;

// ---------------------------------------------------------------------------
// Calls and returns.
L_Call: {
  const int k = ip->a == 0xFFFF ? -1 : ip->a;
  const int nargs = k < 0 ? 1 : k;
  Ref* fslot = sp - nargs - 1;
  const Ref f = *fslot;
  const int callee_vslot = vslot + static_cast<int>(ip->b);
  SYNC();
  if (__builtin_expect(Interrupt_Flag != 0, 0)) poll_interrupt();
  const uint8_t fk = kind_of(f);
  if (fk == K_Function) {
    const Ref mods = P(f)->Variant.clVariant.mods;
    if (mods != NilL) {
      // An explicit f(x) := y answers without a call.
      Ref* key = sp;
      *key = argument_value(fslot + 1, k);
      NS_Top = sp + 1;
      if (kind_of(*key) == K_List) *key = mcTuple(*key, 1);
      Ref img = mcImage(P(f)->Variant.clVariant.mods, *key);
      if (mcCount(img) == 1) {
        *fslot = mcSetElementAt(img, 0);
        sp = fslot + 1;
        NEXT;
      }
    }
    Chain* callee = nullptr;
    if (P(f)->Variant.clVariant.watch_id == 0) {
      CallCache* cc = static_cast<CallCache*>(ip->c.ptr);
      const Ref entry = P(f)->Variant.clVariant.cl_code;
      if (cc->entry == entry && cc->epoch == Chain_Epoch) {
        callee = cc->chain;
      } else {
        callee = function_chain(entry);
        cc->entry = entry;
        cc->chain = callee;
        cc->epoch = Chain_Epoch;
      }
    }
    if (callee && !callee->present_only && !deopt_due() &&
        callee_vslot + callee->maxrel + Margin < Stack_Limit && Frame_Count < Frame_Capacity &&
        Its_Top + callee->nits <= Its_Capacity &&
        fslot + 1 + callee->nslots + callee->maxops + 8 < NS + NS_Size) {
      Frame& fr = Frames[Frame_Count++];
      fr = Frame{ip + 1, fp, fslot, chain, env, Current_Text, vslot, its, accs, callee_vslot};
      Call_Depth++;
      const int nreq = callee->nreq, nopt = callee->nopt;
      if (nargs < nreq) error("Too few arguments");
      if (nargs > nreq + nopt) error("Too many arguments");
      fp = fslot + 1;
      sp = fp + callee->nslots;
      for (Ref* p = fp; p < fp + nargs; p++) mcHold(*p);  // the parameters hold their values
      for (Ref* p = fp + nargs; p < sp; p++) *p = OM;
      Cur_Fp = fp;
      Cur_Chain = callee;
      SYNC();
      chain = callee;
      env = P(f)->Variant.clVariant.env;
      vslot = callee_vslot;
      its = Its_Top;
      Its_Top += callee->nits;
      for (int i = its; i < Its_Top; i++) Its[i].kind = It_Dead;
      accs = Acc_Top;
      if (callee->naccs) {
        reserve_accs(accs, callee->naccs);
        Acc_Top += callee->naccs;
      }
      code0 = chain->code.data();
      ip = code0;
      DISPATCH();
    }
    Acts.back().susp_fp = fp;
    Acts.back().susp_chain = chain;
    *fslot = present_call(fslot, k, callee_vslot);
    Cur_Fp = fp;
    Cur_Chain = chain;
    sp = fslot + 1;
    if (__builtin_expect(!native_still_allowed() || Deopt_Now, 0)) {
      // A directive read during the call switched on what only the present
      // loop shows: it takes over the rest of this run.
      Deopt_Now = false;
      NS_Top = sp;
      hand_over(fp, chain, env, its, accs, ip, *fslot);
      return;
    }
    NEXT;
  }
  if (fk == K_Predef && P(f)->Variant.predef.watch_id == 0 && nargs <= 2 &&
      Hooks.call_predef_direct) {
    // Arguments stay where they are (roots) when their number is right.
    const Ref r = Hooks.call_predef_direct(f, fslot + 1, nargs);
    if (r != NoRef) {
      *fslot = r;
      sp = fslot + 1;
      NEXT;
    }
  }
  if (fk == K_Predef && P(f)->Variant.predef.watch_id == 0) {
    Ref* l = sp;
    *l = NilL;
    NS_Top = sp + 1;
    for (int i = nargs; i-- > 0;) *l = mcCons(fslot[1 + i], *l);
    *fslot = Hooks.call_predef(f, *l);
    sp = fslot + 1;
    NEXT;
  }
  // t(i), s(i) and f(x) with one argument, answered here when they cannot
  // fail; maps with several images, watched values and every error: the
  // present application.
  if (k < 0 && (fk == K_Tuple || fk == K_String || fk == K_Set) &&
      P(f)->Variant.set.watch_id == 0) {
    const Ref x = fslot[1];
    int32_t i;
    Ref r = NoRef;
    if (fk == K_Tuple) {
      const TupleBody& t = P(f)->Variant.tuple;
      if (int32_of(x, &i) && i >= t.origin) {
        const int64_t pos = static_cast<int64_t>(i) - t.origin;
        r = pos < mcCount(t.elements) ? mcTupleAt(t.elements, static_cast<int32_t>(pos)) : OM;
      }
    } else if (fk == K_String) {
      if (int32_of(x, &i) && i >= 1) r = mcStringAt(f, i);
    } else if (x != OM) {
      r = mcMapValue(P(f)->Variant.set.elements, x);
    }
    if (r != NoRef) {
      *fslot = r;
      sp = fslot + 1;
      NEXT;
    }
  }
  {
    Ref* x = sp;
    *x = argument_value(fslot + 1, k);
    NS_Top = sp + 1;
    fslot[1] = *x;
    *fslot = run_handler(OP_SMap, fslot, 2);
    sp = fslot + 1;
  }
  NEXT;
}
L_Return_Const:
  sp[0] = ip->c.ref;
  sp++;
  goto L_Return;
L_Return: {
  const Ref result = sp[-1];
  Frame& fr = Frames[--Frame_Count];
  for (int i = its; i < Its_Top; i++) release(Its[i]);
  Call_Depth--;
  *fr.sp = result;
  sp = fr.sp + 1;
  fp = fr.fp;
  chain = fr.chain;
  env = fr.env;
  vslot = fr.vslot;
  Its_Top = its;
  its = fr.its;
  Acc_Top = accs;
  accs = fr.accs;
  Current_Text = fr.text;
  Cur_Fp = fp;
  Cur_Chain = chain;
  code0 = chain->code.data();
  ip = const_cast<Ins*>(fr.ret);
  DISPATCH();
}
// ---------------------------------------------------------------------------
// Former accumulators.
L_Acc_Init : {
  Acc& a = Accs[accs + ip->a];
  a.items.clear();
  a.live = true;
  NEXT;
}
L_Acc_Push:
  Accs[accs + ip->a].items.push_back(*--sp);
  NEXT;
L_Acc_Tuple:
L_Acc_Set:
L_Acc_List : {
  const std::vector<Ref>& items = Accs[accs + ip->a].items;
  SYNC();
  Ref r;
  if (ip->op == N_Acc_Tuple) {
    r = tuple_of(items, default_origin);
  } else if (ip->op == N_Acc_Set) {
    r = set_of(items);
  } else {
    r = list_of(items, ip->b != 0);
  }
  if (ip->op != N_Acc_List) {  // the former is done: its items are no longer roots
    Accs[accs + ip->a].live = false;
    Accs[accs + ip->a].items.clear();
  }
  *sp++ = r;
  NEXT;
}

// v := v with x, v less x, v + y, on the variable in place when its value
// is unshared (the value routines decide).  b: v's value is an operand
// below x (a global's), else it is still in its slot.
L_Update : {
  Target& t = *static_cast<Target*>(ip->c.ptr);
  Ref* x = sp - 1;
  if (ip->a == OP_Plus) {
    // v := v + y: only two strings or two tuples are joined in place; any
    // other sum (numbers, sets, errors) is the plain addition and store.
    Ref* vslot = t.vclass == Var_Local ? &fp[t.slot] : nullptr;
    const Ref vbinding = vslot ? NoRef : target_binding(t, env);
    const Ref v = vslot ? *vslot : P(vbinding)->Variant.binding.value;
    const Ref y = *x;
    const uint8_t kv = kind_of(v);
    if (!((kv == K_String || kv == K_Tuple) && kind_of(y) == kv)) {
      loaded(v);
      Ref r;
      int32_t iv, iy;
      if (v & y & 1) {
        const int32_t sum = (static_cast<int32_t>(v) >> 1) + (static_cast<int32_t>(y) >> 1);
        if (sum >= Small_Min && sum <= Small_Max) {
          r = make_small(sum);
        } else {
          SYNC();
          r = mp_make_integer(sum);
        }
      } else if (int32_of(v, &iv) && int32_of(y, &iy) &&
                 (SYNC(), make_int(static_cast<int64_t>(iv) + static_cast<int64_t>(iy), &r))) {
        // two integers of up to 32 bits, as the plain addition's fast path
      } else {
        sp[0] = v;
        sp[1] = y;
        NS_Top = sp + 2;
        r = run_handler(OP_Plus, sp, 2);
      }
      sp[0] = r;
      NS_Top = sp + 1;
      if (vslot)
        hold_into(vslot, r);
      else
        hold_into_binding(vbinding, r);  // bindings are never collected while named
      sp -= 1 + ip->b;
      NEXT;
    }
  }
  sp[0] = OM;
  if (ip->b) sp[-2] = OM;  // v's value as an operand is not one more holder of it
  NS_Top = sp + 1;
  const Ref b = binding_for(t, fp, env, &sp[0]);
  loaded(P(b)->Variant.binding.value);  // what the present Load does to a stale mark
  Slot_Update = t.vclass == Var_Local;  // (an error leaves it to vm_reset)
  switch (ip->a) {
    case OP_With:
      mcAssignWith(b, *x);
      break;
    case OP_Less:
      mcAssignLess(b, *x);
      break;
    default:
      if (!mcAssignConcat(b, *x)) {
        sp[1] = P(b)->Variant.binding.value;
        sp[2] = *x;
        NS_Top = sp + 3;
        hold_into_binding(b, run_handler(OP_Plus, sp + 1, 2));
      }
      break;
  }
  Slot_Update = false;
  if (t.vclass == Var_Local) fp[t.slot] = P(b)->Variant.binding.value;
  sp -= 1 + ip->b;
  NEXT;
}

// {a..b} (a = 0) or [a..b] (a = 1): at once where the value routines can,
// else the progression's List and the former, as the present loop runs them.
L_Range: {
  SYNC();
  const Ref r =
      ip->a == 0 ? mcRangeSet(sp[-2], sp[-1]) : mcRangeTuple(sp[-2], sp[-1], default_origin);
  if (r != NoRef) {
    sp[-2] = r;
  } else {
    sp[-2] = run_handler(OP_Cnt2, sp - 2, 2);
    sp[-2] = run_handler(ip->a == 0 ? OP_Mk_Set : OP_Mk_Tuple, sp - 2, 1);
  }
  sp--;
  NEXT;
}

// #x of a tuple, set or string here; anything else (and its error) is the
// present handler's.
L_Size : {
  const Ref x = sp[-1];
  const uint8_t k = kind_of(x);
  if (k == K_Tuple || k == K_Set || k == K_String) {
    const int32_t n = k == K_String  ? mcStringLength(x)
                      : k == K_Tuple ? mcCount(P(x)->Variant.tuple.elements)
                                     : mcCount(P(x)->Variant.set.elements);
    if (n <= Small_Max) {
      sp[-1] = make_small(n);
    } else {
      SYNC();
      sp[-1] = mp_make_integer(n);
    }
    NEXT;
  }
  SYNC();
  sp[-1] = run_handler(OP_Count, sp - 1, 1);
  NEXT;
}

L_Unit_Return:
  Call_Depth--;
  SYNC();
  error("Return at top level");
L_Unit_End: {
  const int n = ip->a;
  TALVO_CHECK(n != 0xFFFF, "0", "INTERP", 344);
  for (int i = 0; i < n; i++) push(sp[i - n]);
  Its_Top = its;
  Acc_Top = accs;
  NS_Top = fp;
  Acts.pop_back();
  if (!Acts.empty()) {
    Cur_Fp = Acts.back().susp_fp;
    Cur_Chain = Acts.back().susp_chain;
  }
  return;
}
}

}  // namespace native
