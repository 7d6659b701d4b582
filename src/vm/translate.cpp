// Translation of a code chain into an instruction array (the second
// execution path).
//
// The translator walks the chain's blocks in order, as the emitter laid
// them out, and simulates what the present loop would hold on its stack:
// each entry is an abstract value.  Values computed at run time occupy one
// operand of the machine stack; constants, local variables read but not yet
// needed, labels, iterators and the empty list occupy none until an
// instruction needs them as operands ("materialising" them).  Assignment
// targets are static descriptions whose selection keys are operands.  The
// environment is simulated as a list of (identifier, slot) pairs, newest
// last, so every name is resolved here: a slot of the frame, or a free name
// (global, or looked up in the closure's environment when that is not the
// global one).  A block that branches reach is a join: every path into it
// must bring the same abstract state, which is normalised (constants and
// lazy loads materialised) at every join.
//
// For every step of the present loop (each block visited and each opcode
// executed) the translator records the stack height the present loop would
// have at its start; the highest one lets the machine decide at a call
// whether the frame stays clear of the overflow bound.
//
// Whatever the translator does not model (closures made in the chain, read
// and readf, states that do not agree at a join) leaves the chain
// present_only; the machine then runs it on the present loop.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "vm/native.h"

namespace native {

int Target::key_slots() const {
  if (kind == T_Tuple) {
    int n = 0;
    for (const Target& e : elems) n += e.key_slots();
    return n;
  }
  if (kind != T_Var) return 0;
  int n = 0;
  for (uint8_t h : hows) n += h == 3 ? 2 : 1;
  return n;
}

int SiteEntry::slots() const {
  switch (k) {
    case Val:
      return 1;
    case List: {
      int n = 0;
      for (const SiteEntry& e : elems) n += e.slots();
      return n;
    }
    case Tgt:
      return t->key_slots();
    default:
      return 0;
  }
}

int Target::var_count() const {
  if (kind == T_Var) return 1;
  int n = 0;
  for (const Target& e : elems) n += e.var_count();
  return n;
}

Chain::~Chain() {
  for (Target* t : targets) delete t;
  for (Ins& i : code)
    if (i.op == N_Call) delete static_cast<CallCache*>(i.c.ptr);
}

namespace {

// An abstract entry of the present loop's stack.
struct Abs {
  // Acc: the value of a former's accumulator variable, read to collect into
  // it; AccRev: that value reversed; AccDone: a collected element (the
  // value the present loop would assign back to the accumulator).
  // Update: v with x, v less x or v + y where v is the variable the
  // pending assignment below writes (elems: [v's value, the operand]); the
  // assignment then updates the variable in place.
  // clang-format off
  enum K : uint8_t {
    Val, Const, Local, List, Tgt, Label, Iter, Args, Cmp, Acc, AccRev, AccDone, Update
  } k = Val;
  // clang-format on
  int src_key = -1;           // Val: the variable it was just loaded from (no call since)
  Ref ref = 0;                // Const: the value; Label: the target block
  int idx = -1;               // Local: slot; Iter: record; Cmp: the opcode; Acc*: accumulator
  std::vector<Abs> elems;     // List: elements, head first; Cmp: [left, right]
  Target t;                   // Tgt
  int slots() const {
    switch (k) {
      case Val: return 1;
      case List:
      case Cmp:
      case Update: {
        int n = 0;
        for (const Abs& e : elems) n += e.slots();
        return n;
      }
      case Tgt: return t.key_slots();
      default: return 0;
    }
  }
};

bool same_target(const Target& a, const Target& b) {
  if (a.kind != b.kind || a.vclass != b.vclass || a.slot != b.slot || a.id != b.id ||
      a.hows != b.hows || a.elems.size() != b.elems.size())
    return false;
  for (size_t i = 0; i < a.elems.size(); i++)
    if (!same_target(a.elems[i], b.elems[i])) return false;
  return true;
}

bool same_abs(const Abs& a, const Abs& b) {
  if (a.k != b.k || a.ref != b.ref || a.idx != b.idx || a.elems.size() != b.elems.size())
    return false;
  for (size_t i = 0; i < a.elems.size(); i++)
    if (!same_abs(a.elems[i], b.elems[i])) return false;
  return a.k != Abs::Tgt || same_target(a.t, b.t);
}

struct EnvEntry {
  int16_t id;
  uint16_t slot;
  bool operator==(const EnvEntry& o) const { return id == o.id && slot == o.slot; }
};

struct State {
  std::vector<Abs> st;
  std::vector<EnvEntry> env;
};

bool same_state(const State& a, const State& b) {
  if (a.st.size() != b.st.size() || !(a.env == b.env)) return false;
  for (size_t i = 0; i < a.st.size(); i++)
    if (!same_abs(a.st[i], b.st[i])) return false;
  return true;
}

struct Join {
  bool has_state = false;
  State state;
  int pos = -1;               // instruction index once translated
  std::vector<int> patches;   // jumps waiting for pos
};

struct IterInfo {
  int outer = -1;  // enclosing record of the same nest, or -1
  int npop = 0;    // environment entries its pattern releases
};

struct Failed {};

class Translator {
 public:
  Translator(Chain* c) : ch(c) {}
  void run();

 private:
  Chain* ch;
  State s;
  bool live = true;
  int next_slot = 0;
  std::unordered_map<Ref, Join> joins;
  std::unordered_set<Ref> label_targets;  // every block a label of the chain names
  std::vector<IterInfo> iters;
  // The opcode bytes of the block being translated.
  Ref cur_block = 0;
  const uint8_t* bytes = nullptr;
  int off = 0;

  [[noreturn]] void fail() { throw Failed(); }

  int emit(Op op, int a = 0, uint32_t b = 0, uint64_t c = 0) {
    Ins i;
    i.op = op;
    i.a = static_cast<uint16_t>(a);
    i.b = b;
    i.c.u = c;
    ch->code.push_back(i);
    return static_cast<int>(ch->code.size()) - 1;
  }
  int emit_ref(Op op, int a, uint32_t b, Ref r) {
    int i = emit(op, a, b);
    ch->code[i].c.u = 0;
    ch->code[i].c.ref = r;
    ch->consts.push_back(r);
    return i;
  }

  int ops_depth() const {
    int n = 0;
    for (const Abs& e : s.st) n += e.slots();
    return n;
  }
  void note_depth() {
    const int d = ops_depth() + 2;  // room for a materialised operand
    if (d > ch->maxops) ch->maxops = static_cast<uint16_t>(d);
  }
  // One step of the present loop starts here.
  void step() {
    const int h = static_cast<int>(s.st.size());
    if (h > ch->maxrel) ch->maxrel = h;
  }

  int new_slot() {
    if (next_slot >= 60000) fail();
    return next_slot++;
  }

  int read_word() {
    off = (off + 1) & ~1;
    const int w = static_cast<int16_t>(bytes[off] | (bytes[off + 1] << 8));
    off += 2;
    return w;
  }

  // --- materialisation -----------------------------------------------------
  int slots_above(size_t i) const {
    int n = 0;
    for (size_t j = i + 1; j < s.st.size(); j++) n += s.st[j].slots();
    return n;
  }
  // Moves the value just pushed below `n` operands.
  void sink(int n) {
    if (n > 0) emit(N_Rotate, n, 1);
  }
  void push_const_code(Ref r) { emit_ref(N_Push_Const, 0, 0, r); }

  // Makes the entry a run-time value in its place.
  void materialize(size_t i) {
    Abs& e = s.st[i];
    switch (e.k) {
      case Abs::Val: return;
      case Abs::Const:
        push_const_code(e.ref);
        break;
      case Abs::Local:
        emit(N_Push_Local, e.idx);
        break;
      case Abs::List: {
        // Elements first (in place), then the list from them.
        materialize_list_elements(e);
        const int n = static_cast<int>(e.elems.size());
        if (slots_above(i) != 0) fail();
        if (n == 0) {
          push_const_code(NilL);
        } else {
          emit(N_Mk_List, n);
        }
        e = Abs();
        note_depth();
        return;
      }
      case Abs::Cmp: {
        if (slots_above(i) != 0) fail();
        emit_cmp_value(e);
        e = Abs();
        note_depth();
        return;
      }
      case Abs::Update: {
        // The operation itself after all: v's value below the operand.
        if (slots_above(i) != 0) fail();
        if (e.elems[0].k == Abs::Local) {
          emit(N_Push_Local, e.elems[0].idx);
          emit(N_Rotate, 1, 1);
        }
        emit_update_op(e.idx);
        e = Abs();
        note_depth();
        return;
      }
      case Abs::Acc:
      case Abs::AccRev:
        // The accumulator's value as the present loop holds it: the List
        // of the elements, newest first (reversed: in order).
        emit(N_Acc_List, e.idx, e.k == Abs::AccRev ? 1 : 0);
        break;
      default: fail();
    }
    sink(slots_above(i));
    e = Abs();
    note_depth();
  }

  // The elements of a static list become run-time values, in order.
  void materialize_list_elements(Abs& list) {
    // The list's own operands are contiguous; an element is materialised by
    // pushing it and sinking it below the operands of the later elements and
    // of everything above the list.
    size_t li = 0;
    for (; li < s.st.size(); li++)
      if (&s.st[li] == &list) break;
    const int above_list = slots_above(li);
    for (size_t k = 0; k < list.elems.size(); k++) {
      Abs& el = list.elems[k];
      if (el.k == Abs::Val) continue;
      int later = above_list;
      for (size_t m = k + 1; m < list.elems.size(); m++) later += list.elems[m].slots();
      switch (el.k) {
        case Abs::Const: push_const_code(el.ref); break;
        case Abs::Local: emit(N_Push_Local, el.idx); break;
        default: fail();
      }
      sink(later);
      el = Abs();
      note_depth();
    }
  }

  void emit_cmp_value(const Abs& c) {
    const Abs& l = c.elems[0];
    const Abs& r = c.elems[1];
    if (l.k == Abs::Local) emit(N_Push_Local, l.idx);
    if (r.k == Abs::Const) {
      emit_ref(N_Cmp, c.idx, 1, r.ref);
    } else {
      emit(N_Cmp, c.idx, 0);
    }
  }

  void materialize_top() {
    if (!s.st.empty()) materialize(s.st.size() - 1);
  }
  void require_vals(int n) {
    if (static_cast<int>(s.st.size()) < n) fail();
    for (size_t i = s.st.size() - n; i < s.st.size(); i++) materialize(i);
  }

  // Lazy loads of `slot` become values before the slot is written.
  void flush_local_reads(int slot) {
    for (size_t i = 0; i < s.st.size(); i++) {
      Abs& e = s.st[i];
      if (e.k == Abs::Local && e.idx == slot) materialize(i);
      else if ((e.k == Abs::List || e.k == Abs::Cmp) && mentions_local(e, slot)) {
        if (e.k == Abs::Cmp) {
          if (i + 1 != s.st.size()) fail();
          materialize(i);
        } else {
          materialize_list_elements(e);
        }
      }
    }
  }
  bool mentions_local(const Abs& e, int slot) {
    if (e.k == Abs::Local) return e.idx == slot;
    for (const Abs& x : e.elems)
      if (mentions_local(x, slot)) return true;
    return false;
  }
  void flush_target_reads(const Target& t) {
    if (t.kind == Target::T_Var) {
      if (t.vclass == Var_Local) flush_local_reads(t.slot);
    } else {
      for (const Target& e : t.elems) flush_target_reads(e);
    }
  }

  // Normal form at a join: every entry but labels, iterators, static lists
  // and targets is a run-time value.
  void normalize(size_t keep_top = 0) {
    for (size_t i = 0; i + keep_top < s.st.size(); i++) {
      Abs& e = s.st[i];
      e.src_key = -1;  // paths that meet may have loaded different variables
      if (e.k == Abs::Const || e.k == Abs::Local || e.k == Abs::Cmp || e.k == Abs::Acc ||
          e.k == Abs::AccRev)
        materialize(i);
      else if (e.k == Abs::List) materialize_list_elements(e);
    }
  }

  // --- joins -----------------------------------------------------------------
  void record_jump(Ref block, int ins) {
    Join& j = joins[block];
    if (j.has_state) {
      if (!same_state(j.state, s)) fail();
    } else {
      j.has_state = true;
      j.state = s;
    }
    if (j.pos >= 0) {
      ch->code[ins].b = static_cast<uint32_t>(j.pos);
    } else {
      j.patches.push_back(ins);
    }
  }
  // A jump (of the given instruction) to block with the current state; the
  // state must already be normalised.
  void jump_to(Ref block, Op op, int a = 0, uint64_t c = 0) {
    auto it = joins.find(block);
    const bool backward = it != joins.end() && it->second.pos >= 0;
    int ins = emit(backward && op == N_Jump ? N_Jump_Back : op, a, 0, c);
    record_jump(block, ins);
  }

  void arrive(Ref block) {
    auto it = joins.find(block);
    if (live && label_targets.count(block)) normalize();
    if (it == joins.end()) {
      if (!live) return;
      Join& j = joins[block];
      j.has_state = true;
      j.state = s;
      j.pos = static_cast<int>(ch->code.size());
      return;
    }
    Join& j = it->second;
    if (live) {
      if (j.has_state && !same_state(j.state, s)) fail();
      if (!j.has_state) {
        j.has_state = true;
        j.state = s;
      }
    } else if (j.has_state) {
      s = j.state;
      live = true;
    }
    if (!live) return;
    j.pos = static_cast<int>(ch->code.size());
    for (int p : j.patches) ch->code[p].b = static_cast<uint32_t>(j.pos);
    j.patches.clear();
  }

  // --- variables ------------------------------------------------------------
  Target resolve(int id) {
    Target t;
    t.kind = Target::T_Var;
    t.id = static_cast<int16_t>(id);
    for (size_t i = s.env.size(); i-- > 0;) {
      if (s.env[i].id == id) {
        t.vclass = Var_Local;
        t.slot = s.env[i].slot;
        return t;
      }
    }
    t.vclass = ch->is_function ? Var_Free : Var_Global;
    return t;
  }

  // A free name of a function is global when the closure's environment is
  // the global one (checked by the machine); Push_Free and Store_Free carry
  // a cache for that case.
  void emit_load(const Target& t) {
    if (t.vclass == Var_Global) {
      emit(N_Push_Global, 0, static_cast<uint16_t>(t.id));
    } else {
      emit(N_Push_Free, 0, static_cast<uint16_t>(t.id));
    }
  }

  void emit_store_plain(const Target& t) {
    switch (t.vclass) {
      case Var_Local: emit(N_Store_Local, t.slot); break;
      case Var_Global: emit(N_Store_Global, 0, static_cast<uint16_t>(t.id)); break;
      case Var_Free: emit(N_Store_Free, 0, static_cast<uint16_t>(t.id)); break;
    }
  }

  Target* keep_target(const Target& t) {
    Target* p = new Target(t);
    ch->targets.push_back(p);
    return p;
  }

  // --- opcodes ---------------------------------------------------------------
  Abs pop_abs() {
    if (s.st.empty()) fail();
    Abs a = std::move(s.st.back());
    s.st.pop_back();
    return a;
  }
  Abs& top(int k = 0) {
    if (static_cast<int>(s.st.size()) <= k) fail();
    return s.st[s.st.size() - 1 - k];
  }
  void push_val() {
    s.st.push_back(Abs());
    note_depth();
  }
  void push_const(Ref r) {
    Abs a;
    a.k = Abs::Const;
    a.ref = r;
    s.st.push_back(a);
  }

  // Before anything new is pushed: a pending comparison becomes a value.
  void before_push() {
    if (!s.st.empty() && (top().k == Abs::Cmp || top().k == Abs::Acc || top().k == Abs::AccRev ||
                          top().k == Abs::Update))
      materialize_top();
  }

  void emit_update_op(int opcode) {
    if (opcode == OP_With)
      emit(N_With);
    else if (opcode == OP_Plus)
      emit(N_Add);
    else
      emit(N_Generic, opcode, 2, 1);
  }

  // The key of the variable an entry was loaded from, or -1.
  static int source_key(const Abs& a) {
    if (a.k == Abs::Local) return a.idx;
    if (a.k == Abs::Val) return a.src_key;
    return -1;
  }

  // v := v with x (less, +) on a plain variable: the assignment below can
  // update v in place.  For a global, nothing between the load and here
  // may have called a function (which could have changed v).
  bool update_form(int opcode) {
    if (opcode != OP_With && opcode != OP_Less && opcode != OP_Plus) return false;
    if (s.st.size() < 3 || top(2).k != Abs::Tgt) return false;
    const Target& t = top(2).t;
    if (t.kind != Target::T_Var || !t.hows.empty() || t.vclass == Var_Free ||
        accumulator_of(t) >= 0)
      return false;
    const int key = source_key(top(1));
    if (key < 0 || key != acc_key(t)) return false;
    materialize_top();
    Abs u;
    u.k = Abs::Update;
    u.idx = opcode;
    u.elems.push_back(top(1));
    u.elems.push_back(Abs());
    s.st.pop_back();
    s.st.pop_back();
    s.st.push_back(u);
    return true;
  }

  // Former accumulators: `r := []` on an anonymous variable starts one; the
  // former's `r := e cons r` collects into it, its `r` reversed builds the
  // tuple or set.  Any other read of r sees the List the present loop
  // would have built.
  std::unordered_map<int, int> acc_of_var;  // slot, or -1 - identifier -> accumulator
  static int acc_key(const Target& t) {
    return t.vclass == Var_Local ? t.slot : 0x100000 + static_cast<uint16_t>(t.id);
  }
  // A variable written otherwise is no accumulator any more.
  void forget_accumulators(const Target& t) {
    if (t.kind == Target::T_Tuple) {
      for (const Target& e : t.elems) forget_accumulators(e);
    } else if (t.kind == Target::T_Var && t.vclass != Var_Free) {
      acc_of_var.erase(acc_key(t));
    }
  }
  int accumulator_of(const Target& t) {
    if (t.kind != Target::T_Var || !t.hows.empty() || t.vclass == Var_Free) return -1;
    auto it = acc_of_var.find(acc_key(t));
    return it == acc_of_var.end() ? -1 : it->second;
  }

  void generic(int opcode, int nin, int nout) {
    require_vals(nin);
    emit(N_Generic, opcode, static_cast<uint32_t>(nin), static_cast<uint64_t>(nout));
    for (int i = 0; i < nin; i++) s.st.pop_back();
    for (int i = 0; i < nout; i++) push_val();
  }

  static bool small_int(Ref r) { return is_immediate(r); }

  void binary(int opcode) {
    if (update_form(opcode)) return;
    Abs& r = top();
    if (opcode == OP_Plus || opcode == OP_Minus) {
      if (r.k == Abs::Const && small_int(r.ref)) {
        const Ref c = r.ref;
        s.st.pop_back();
        materialize_top();
        emit_ref(opcode == OP_Plus ? N_Add_Imm : N_Sub_Imm, 0, 0, c);
        return;
      }
      require_vals(2);
      emit(opcode == OP_Plus ? N_Add : N_Sub);
      s.st.pop_back();
      return;
    }
    if (opcode == OP_With) {
      require_vals(2);
      emit(N_With);
      s.st.pop_back();
      return;
    }
    if (opcode == OP_Times || opcode == OP_Div || opcode == OP_Mod) {
      require_vals(2);
      emit(opcode == OP_Times ? N_Mul : opcode == OP_Div ? N_Div : N_Mod);
      s.st.pop_back();
      return;
    }
    if (opcode == OP_Lt || opcode == OP_Le || opcode == OP_Gt || opcode == OP_Ge ||
        opcode == OP_Eq || opcode == OP_Ne || opcode == OP_In || opcode == OP_Notin) {
      Abs c;
      c.k = Abs::Cmp;
      c.idx = opcode;
      if (r.k == Abs::Const && top(1).k == Abs::Local) {
        c.elems.push_back(top(1));
        c.elems.push_back(r);
      } else if (r.k == Abs::Const) {
        Abs rc = r;
        s.st.pop_back();
        materialize_top();
        s.st.push_back(rc);
        c.elems.push_back(Abs());
        c.elems.push_back(rc);
      } else {
        require_vals(2);
        c.elems.push_back(Abs());
        c.elems.push_back(Abs());
      }
      s.st.pop_back();
      s.st.pop_back();
      s.st.push_back(c);
      return;
    }
    generic(opcode, 2, 1);
  }

  void branch(bool on_true) {
    Abs label = pop_abs();
    if (label.k != Abs::Label) fail();
    Abs& c = top();
    if (c.k == Abs::Const && (c.ref == True || c.ref == False)) {
      const bool taken = (c.ref == True) == on_true;
      s.st.pop_back();
      if (taken) {
        normalize();
        jump_to(label.ref, N_Jump);
        live = false;
      }
      return;
    }
    if (c.k == Abs::Cmp) {
      normalize(1);
      Abs cmp = pop_abs();
      const Abs& l = cmp.elems[0];
      const Abs& r = cmp.elems[1];
      const uint64_t sense = on_true ? 1 : 0;
      if (l.k == Abs::Local && r.k == Abs::Const) {
        const uint64_t cw = static_cast<uint64_t>(r.ref) |
                            (static_cast<uint64_t>(cmp.idx | (sense << 8)) << 32);
        jump_to(label.ref, N_Local_Cmp_Imm_Br, l.idx, cw);
        ch->consts.push_back(r.ref);
      } else if (r.k == Abs::Const) {
        const uint64_t cw = static_cast<uint64_t>(r.ref) |
                            (static_cast<uint64_t>(cmp.idx | (sense << 8)) << 32);
        jump_to(label.ref, N_Cmp_Imm_Br, 0, cw);
        ch->consts.push_back(r.ref);
      } else {
        jump_to(label.ref, N_Cmp_Br, cmp.idx, sense);
      }
      return;
    }
    materialize_top();
    normalize(1);
    s.st.pop_back();
    jump_to(label.ref, on_true ? N_Br_True : N_Br_False);
  }

  // x (abstract) consed in front of a list.
  void cons() {
    if (top().k == Abs::Acc && s.st.size() >= 3 && top(2).k == Abs::Tgt &&
        accumulator_of(top(2).t) == top().idx) {
      // r := e cons r: e goes into the accumulator.
      const int acc = top().idx;
      s.st.pop_back();
      materialize_top();
      emit(N_Acc_Push, acc);
      s.st.back() = Abs();
      s.st.back().k = Abs::AccDone;
      s.st.back().idx = acc;
      return;
    }
    Abs l = pop_abs();
    Abs x = pop_abs();
    if (l.k == Abs::List && (x.k == Abs::Val || x.k == Abs::Const || x.k == Abs::Local ||
                             x.k == Abs::Tgt || x.k == Abs::List)) {
      if (x.k == Abs::List) {
        // A list inside a list: only as a value.
        s.st.push_back(x);
        materialize_top();
        x = pop_abs();
      }
      l.elems.insert(l.elems.begin(), std::move(x));
      s.st.push_back(std::move(l));
      return;
    }
    s.st.push_back(x);
    s.st.push_back(l);
    generic(OP_Cons, 2, 1);
  }

  // Swap of the two top entries: their operands trade places.
  void swap() {
    if (s.st.size() < 2) fail();
    Abs& a = top(1);
    Abs& b = top(0);
    if (a.k == Abs::Cmp) {
      fail();
    }
    if (b.k == Abs::Cmp) materialize_top();
    const int m = top(1).slots(), n = top(0).slots();
    if (m > 0 && n > 0) emit(N_Rotate, m, static_cast<uint32_t>(n));
    std::swap(s.st[s.st.size() - 1], s.st[s.st.size() - 2]);
  }

  // Mk_Tuple: a static list of values becomes a tuple, of targets a pattern.
  void mk_tuple() {
    Abs& l = top();
    if (l.k == Abs::AccRev) {
      emit(N_Acc_Tuple, l.idx);
      s.st.pop_back();
      push_val();
      return;
    }
    if (l.k == Abs::List) {
      bool targets = false;
      for (const Abs& e : l.elems)
        if (e.k == Abs::Tgt) targets = true;
      if (targets) {
        Abs p;
        p.k = Abs::Tgt;
        p.t.kind = Target::T_Tuple;
        for (const Abs& e : l.elems) {
          if (e.k == Abs::Tgt) {
            p.t.elems.push_back(e.t);
          } else if (e.k == Abs::Const && e.ref == OM) {
            p.t.elems.push_back(Target());
          } else {
            fail();
          }
        }
        s.st.pop_back();
        s.st.push_back(p);
        return;
      }
      materialize_list_elements(l);
      const int n = static_cast<int>(l.elems.size());
      emit(N_Mk_Tuple, n);
      s.st.pop_back();
      push_val();
      return;
    }
    generic(OP_Mk_Tuple, 1, 1);
  }

  void mk_set() {
    Abs& l = top();
    if (l.k == Abs::AccRev) {
      emit(N_Acc_Set, l.idx);
      s.st.pop_back();
      push_val();
      return;
    }
    if (l.k == Abs::List) {
      materialize_list_elements(l);
      const int n = static_cast<int>(l.elems.size());
      emit(N_Mk_Set, n);
      s.st.pop_back();
      push_val();
      return;
    }
    generic(OP_Mk_Set, 1, 1);
  }

  // The key of a selection: several arguments form a tuple (origin 1).
  void key_operand() {
    Abs& x = top();
    if (x.k == Abs::List) {
      materialize_list_elements(x);
      emit(N_Key_Tuple, static_cast<int>(x.elems.size()));
      s.st.pop_back();
      push_val();
      return;
    }
    materialize_top();
  }

  void smap() {
    Abs& f = top(1);
    if (f.k == Abs::Tgt) {
      if (f.t.kind != Target::T_Var) fail();
      key_operand();
      s.st.pop_back();
      top().t.hows.push_back(1);
      return;
    }
    // A call or an application: f below, its arguments above.
    Abs& x = top();
    int k;
    if (x.k == Abs::List) {
      materialize_list_elements(x);
      k = static_cast<int>(x.elems.size());
    } else {
      materialize_top();
      k = -1;  // one argument, passed bare
    }
    // f must be a value just below the arguments.
    {
      size_t fi = s.st.size() - 2;
      materialize(fi);
    }
    const int f_index = static_cast<int>(s.st.size()) - 2;
    // The callee's frame slot, counted from this chain's frame slot.
    const int at =
        emit(N_Call, static_cast<uint16_t>(k < 0 ? 0xFFFF : k), static_cast<uint32_t>(f_index + 1));
    for (Abs& e : s.st)
      if (e.k == Abs::Val && e.src_key >= 0x100000) e.src_key = -1;  // a call may change globals
    CallCache* cc = new CallCache;
    cc->site.cont = P(cur_block)->Variant.code.next;
    for (int i = 0; i < f_index; i++) cc->site.below.push_back(site_entry(s.st[i]));
    for (const EnvEntry& e : s.env) cc->site.env.push_back(SiteName{e.id, e.slot});
    ch->code[at].c.ptr = cc;
    s.st.pop_back();
    s.st.pop_back();
    push_val();
  }

  SiteEntry site_entry(const Abs& a) {
    SiteEntry e;
    switch (a.k) {
      case Abs::Val:
        e.k = SiteEntry::Val;
        break;
      case Abs::Const:
        e.k = SiteEntry::Const;
        e.ref = a.ref;
        break;
      case Abs::Local:
        e.k = SiteEntry::Local;
        e.idx = a.idx;
        break;
      case Abs::List:
        e.k = SiteEntry::List;
        for (const Abs& x : a.elems) e.elems.push_back(site_entry(x));
        break;
      case Abs::Tgt:
        e.k = SiteEntry::Tgt;
        e.t = keep_target(a.t);
        break;
      case Abs::Label:
        e.k = SiteEntry::Label;
        e.ref = a.ref;
        break;
      case Abs::Iter:
        e.k = SiteEntry::Iter;
        e.idx = a.idx;
        break;
      default:
        fail();  // nothing else stays below a call
    }
    return e;
  }

  void mmap() {
    Abs& f = top(1);
    if (f.k == Abs::Tgt) {
      if (f.t.kind != Target::T_Var) fail();
      key_operand();
      s.st.pop_back();
      top().t.hows.push_back(2);
      return;
    }
    generic(OP_MMap, 2, 1);
  }

  void slice() {
    Abs& f = top(2);
    if (f.k == Abs::Tgt) {
      if (f.t.kind != Target::T_Var) fail();
      require_vals(2);
      s.st.pop_back();
      s.st.pop_back();
      top().t.hows.push_back(3);
      return;
    }
    generic(OP_Slice, 3, 1);
  }

  void assign() {
    Abs& tgt = top(1);
    if (tgt.k == Abs::Const && tgt.ref == OM) {
      // The placeholder: the value is evaluated and dropped.
      materialize_top();
      emit(N_Pop);
      s.st.pop_back();
      s.st.pop_back();
      return;
    }
    if (tgt.k != Abs::Tgt) fail();
    const Target t = tgt.t;
    Abs& v = top();
    if (v.k == Abs::Update) {
      if (source_key(v.elems[0]) != acc_key(t)) fail();
      const int opcode = v.idx;
      const bool left_val = v.elems[0].k == Abs::Val;
      if (t.vclass == Var_Local) flush_local_reads(t.slot);
      s.st.pop_back();
      s.st.pop_back();
      emit(N_Update, opcode, left_val ? 1 : 0, reinterpret_cast<uint64_t>(keep_target(t)));
      return;
    }
    if (v.k == Abs::AccDone) {
      if (accumulator_of(t) != v.idx) fail();
      s.st.pop_back();
      s.st.pop_back();
      return;
    }
    if (v.k == Abs::List && v.elems.empty() && t.kind == Target::T_Var && t.hows.empty() &&
        t.id < 0 && (t.vclass == Var_Local || t.vclass == Var_Global)) {
      // r := [] on an anonymous variable: a former starts collecting.
      const int acc = ch->naccs++;
      ch->acc_var.push_back(keep_target(t));
      acc_of_var[acc_key(t)] = acc;
      s.st.pop_back();
      s.st.pop_back();
      emit(N_Acc_Init, acc);
      return;
    }
    if (t.kind == Target::T_Var && t.hows.empty()) {
      if (v.k == Abs::Const && t.vclass == Var_Local) {
        const Ref c = v.ref;
        s.st.pop_back();
        s.st.pop_back();
        flush_local_reads(t.slot);
        forget_accumulators(t);
        emit_ref(N_Store_Local_Const, t.slot, 0, c);
        return;
      }
      materialize_top();
      if (t.vclass == Var_Local) flush_local_reads(t.slot);
      forget_accumulators(t);
      s.st.pop_back();
      s.st.pop_back();
      emit_store_plain(t);
      return;
    }
    materialize_top();
    flush_target_reads(t);
    forget_accumulators(t);
    s.st.pop_back();
    s.st.pop_back();
    Target* kept = keep_target(t);
    if (t.kind == Target::T_Var) {
      emit(N_Assign_Path, 0, 0, reinterpret_cast<uint64_t>(kept));
    } else {
      emit(N_Assign_Pattern, 0, 0, reinterpret_cast<uint64_t>(kept));
    }
  }

  // The present loop creates a missing global when PRef makes the
  // reference; a Load that follows at once does it itself, anything else
  // finds it made first.
  int pending_global = 0;     // identifier of a PRef not yet ensured
  bool pending_free = false;
  void flush_pending_global() {
    if (!pending_global) return;
    emit(N_Ensure_Global, pending_free ? 1 : 0, static_cast<uint16_t>(pending_global));
    pending_global = 0;
  }

  void pref(int id) {
    before_push();
    Abs a;
    a.k = Abs::Tgt;
    a.t = resolve(id);
    if (a.t.vclass != Var_Local) {
      pending_global = id;
      pending_free = a.t.vclass == Var_Free;
    }
    s.st.push_back(a);
  }

  void load() {
    pending_global = 0;
    Abs r = pop_abs();
    if (r.k != Abs::Tgt || r.t.kind != Target::T_Var) fail();
    const int acc = accumulator_of(r.t);
    if (acc >= 0) {
      Abs a;
      a.k = Abs::Acc;
      a.idx = acc;
      s.st.push_back(a);
      return;
    }
    if (r.t.vclass == Var_Local) {
      Abs a;
      a.k = Abs::Local;
      a.idx = r.t.slot;
      s.st.push_back(a);
      return;
    }
    // The keys of a selected reference are not consulted by Load.
    const int keys = r.t.key_slots();
    if (keys) emit(N_Pop_N, keys);
    emit_load(r.t);
    push_val();
    if (r.t.vclass == Var_Global && !keys) s.st.back().src_key = acc_key(r.t);
  }

  void env_extend(int id) {
    const int slot = new_slot();
    s.env.push_back(EnvEntry{static_cast<int16_t>(id), static_cast<uint16_t>(slot)});
    emit(N_Clear_Local, slot);
  }

  void env_pop() {
    if (s.env.empty()) fail();
    s.env.pop_back();
  }

  void pop_env(int n) {
    if (static_cast<int>(s.env.size()) < n) fail();
    s.env.resize(s.env.size() - n);
  }

  // Mk_Iter and friends: outer pattern source -> iterator.
  void make_iter(int opcode) {
    require_vals(1);
    Abs src = pop_abs();
    (void)src;
    Abs pat = pop_abs();
    Abs outer = pop_abs();
    const int rec = static_cast<int>(iters.size());
    IterInfo info;
    if (outer.k == Abs::Iter) info.outer = outer.idx;
    else if (!(outer.k == Abs::List && outer.elems.empty())) fail();
    Target t;
    if (pat.k == Abs::Tgt) t = pat.t;
    else if (!(pat.k == Abs::Const && pat.ref == OM)) fail();
    if (t.key_slots() != 0) fail();
    info.npop = t.var_count();
    forget_accumulators(t);
    iters.push_back(info);
    ch->iter_outer.push_back(static_cast<int16_t>(info.outer));
    ch->nits = static_cast<uint16_t>(iters.size());
    Target* kept = keep_target(t);
    const int which = opcode == OP_Mk_Iter ? 0 : opcode == OP_Mk_FIter ? 1 : 2;
    emit(N_Iter_Init, rec, static_cast<uint32_t>(which), reinterpret_cast<uint64_t>(kept));
    Abs it;
    it.k = Abs::Iter;
    it.idx = rec;
    s.st.push_back(it);
  }

  void make_range(bool three) {
    require_vals(three ? 3 : 2);
    s.st.pop_back();
    s.st.pop_back();
    if (three) s.st.pop_back();
    Abs pat = pop_abs();
    Abs outer = pop_abs();
    const int rec = static_cast<int>(iters.size());
    IterInfo info;
    if (outer.k == Abs::Iter) info.outer = outer.idx;
    else if (!(outer.k == Abs::List && outer.elems.empty())) fail();
    Target t;
    if (pat.k == Abs::Tgt) t = pat.t;
    else if (!(pat.k == Abs::Const && pat.ref == OM)) fail();
    if (t.key_slots() != 0) fail();
    info.npop = t.var_count();
    forget_accumulators(t);
    iters.push_back(info);
    ch->iter_outer.push_back(static_cast<int16_t>(info.outer));
    ch->nits = static_cast<uint16_t>(iters.size());
    Target* kept = keep_target(t);
    emit(three ? N_Iter_Range3 : N_Iter_Range, rec, 0, reinterpret_cast<uint64_t>(kept));
    Abs it;
    it.k = Abs::Iter;
    it.idx = rec;
    s.st.push_back(it);
  }

  void iter_next() {
    Abs label = pop_abs();
    if (label.k != Abs::Label) fail();
    Abs& it = top();
    if (it.k != Abs::Iter) fail();
    const int rec = it.idx;
    normalize();
    // The exit path: the iterator is replaced by its outer one and its
    // pattern's names are released.
    State cont = s;
    Abs outer;
    if (iters[rec].outer >= 0) {
      outer.k = Abs::Iter;
      outer.idx = iters[rec].outer;
    } else {
      outer.k = Abs::List;
    }
    s.st.back() = outer;
    pop_env(iters[rec].npop);
    jump_to(label.ref, N_Iter_Next, rec);
    s = cont;
    // The pattern is assigned on the continuing path: lazy reads of its
    // slots were flushed by normalize().
  }

  void cl_iter() {
    Abs it = pop_abs();
    if (it.k == Abs::List && it.elems.empty()) return;  // the nest was exhausted
    if (it.k != Abs::Iter) fail();
    int rec = it.idx;
    int first = rec, count = 0;
    while (rec >= 0) {
      pop_env(iters[rec].npop);
      first = rec;
      count++;
      rec = iters[rec].outer;
    }
    emit(N_Iter_Close, first, static_cast<uint32_t>(it.idx));
    (void)count;
  }

  void from(int opcode) {
    if (top().k != Abs::Tgt || top(1).k != Abs::Tgt) fail();
    flush_target_reads(top().t);
    flush_target_reads(top(1).t);
    Abs src = pop_abs();
    Abs dst = pop_abs();
    forget_accumulators(src.t);
    forget_accumulators(dst.t);
    if (src.t.kind != Target::T_Var || dst.t.kind != Target::T_Var || !src.t.hows.empty() ||
        !dst.t.hows.empty())
      fail();
    Target* pair = new Target();
    pair->kind = Target::T_Tuple;
    pair->elems.push_back(dst.t);
    pair->elems.push_back(src.t);
    ch->targets.push_back(pair);
    emit(N_From, opcode, 0, reinterpret_cast<uint64_t>(pair));
  }

  void mk_env() {
    // Parameters, optional parameters and locals, in the order the present
    // loop binds them (each in front of the last).
    Abs args = pop_abs();
    if (args.k != Abs::Args) fail();
    int id;
    while ((id = read_word()) != 0) {
      s.env.push_back(EnvEntry{static_cast<int16_t>(id), static_cast<uint16_t>(new_slot())});
      ch->nreq++;
    }
    while ((id = read_word()) != 0) {
      s.env.push_back(EnvEntry{static_cast<int16_t>(id), static_cast<uint16_t>(new_slot())});
      ch->nopt++;
    }
    while ((id = read_word()) != 0)
      s.env.push_back(EnvEntry{static_cast<int16_t>(id), static_cast<uint16_t>(new_slot())});
  }

  void do_return() {
    Abs& v = top();
    if (v.k == Abs::Const) {
      emit_ref(ch->is_function ? N_Return_Const : N_Unit_Return, ch->is_function ? 0 : 1, 0,
               v.ref);
    } else {
      materialize_top();
      emit(ch->is_function ? N_Return : N_Unit_Return, 0);
    }
    live = false;
  }

  void opcode(int op);
  void block(Ref b);
  void thread_jumps();
};

void Translator::opcode(int op) {
  if (op != OP_Load) flush_pending_global();
  const bool keeps_lazy_top =
      op == OP_Br_False || op == OP_Br_True || op == OP_Not || op == OP_Cont ||
      (!s.st.empty() && top().k == Abs::Acc && (op == OP_Cons || op == OP_Rev)) ||
      (!s.st.empty() && top().k == Abs::AccRev && (op == OP_Mk_Tuple || op == OP_Mk_Set)) ||
      (!s.st.empty() && top().k == Abs::Update && op == OP_Assign);  // the update in place
  if (!keeps_lazy_top) before_push();
  switch (op) {
    case OP_Div: case OP_Eq: case OP_Exp: case OP_Ge: case OP_Gt: case OP_Impl: case OP_In:
    case OP_Le: case OP_Lt: case OP_Minus: case OP_Mod: case OP_Ne: case OP_Notin:
    case OP_Plus: case OP_Slash: case OP_Subset: case OP_Times: case OP_With: case OP_Less:
    case OP_And: case OP_Or: case OP_Origin:
      binary(op);
      break;
    case OP_Negate:
      materialize_top();
      emit(N_Neg);
      break;
    case OP_Not:
      materialize_top();
      generic(OP_Not, 1, 1);
      break;
    case OP_Rev:
      if (top().k == Abs::Acc) {
        // The former's last read: its variable is an ordinary one again
        // (the anonymous number may serve another construct next).
        top().k = Abs::AccRev;
        for (auto it = acc_of_var.begin(); it != acc_of_var.end();)
          it = it->second == top().idx ? acc_of_var.erase(it) : std::next(it);
        break;
      }
      generic(op, 1, 1);
      break;
    case OP_Count:
      require_vals(1);
      emit(N_Size);
      break;
    case OP_Cnt2:
      if (bytes[off] == OP_Mk_Set || bytes[off] == OP_Mk_Tuple) {
        // {a..b} and [a..b]: made at once, without the list (the former's
        // step is the same one entry high).
        const bool set = bytes[off++] == OP_Mk_Set;
        step();
        require_vals(2);
        emit(N_Range, set ? 0 : 1);
        s.st.pop_back();
        s.st.pop_back();
        push_val();
        break;
      }
      generic(op, 2, 1);
      break;
    case OP_Cnt3: generic(op, 3, 1); break;
    case OP_Print: case OP_PrintF: generic(op, 2, 0); break;
    case OP_Br: {
      Abs label = pop_abs();
      if (label.k != Abs::Label) fail();
      normalize();
      jump_to(label.ref, N_Jump);
      live = false;
      break;
    }
    case OP_Br_False: branch(false); break;
    case OP_Br_True: branch(true); break;
    case OP_Pop: {
      Abs a = pop_abs();
      if (a.k == Abs::Val) emit(N_Pop);
      else if (a.k == Abs::Cmp || a.k == Abs::List) {
        s.st.push_back(a);
        materialize_top();
        s.st.pop_back();
        emit(N_Pop);
      } else if (a.k != Abs::Const && a.k != Abs::Local) {
        fail();
      }
      break;
    }
    case OP_Cons: cons(); break;
    case OP_Dup:
      materialize_top();
      emit(N_Dup);
      push_val();
      break;
    case OP_Swap: swap(); break;
    case OP_PNil: {
      Abs l;
      l.k = Abs::List;
      s.st.push_back(l);
      break;
    }
    case OP_PTrue: push_const(True); break;
    case OP_PFalse: push_const(False); break;
    case OP_POM: push_const(OM); break;
    case OP_PAtom: generic(op, 0, 1); break;
    case OP_Mk_Tuple: mk_tuple(); break;
    case OP_Mk_Set: mk_set(); break;
    case OP_Mk_Iter: case OP_Mk_FIter: case OP_Mk_MIter: make_iter(op); break;
    case OP_Mk_2Cnt: make_range(false); break;
    case OP_Mk_3Cnt: make_range(true); break;
    case OP_Mk_Env:
      if (!ch->is_function || !ch->code.empty()) fail();
      mk_env();
      break;
    case OP_Cl_Iter: cl_iter(); break;
    case OP_Env_Extend: env_extend(read_word()); break;
    case OP_Env_Pop: env_pop(); break;
    case OP_Iter_Next: iter_next(); break;
    case OP_Slice: slice(); break;
    case OP_SMap: smap(); break;
    case OP_MMap: mmap(); break;
    case OP_Return: do_return(); break;
    case OP_Assign: assign(); break;
    case OP_PRef: pref(read_word()); break;
    case OP_Load: load(); break;
    case OP_Frome: case OP_Fromb: case OP_From: from(op); break;
    case OP_NoOp: break;
    case OP_Cont: break;
    default:
      // Read, ReadF, Mk_Closure and anything unassigned: the present loop.
      fail();
  }
  // Only a load leaves a variable's own value on top: whatever any other
  // operation leaves there (-v, v * 2, #v) is a new value, never the
  // variable's, so that v := v * 2 + 1 is no update of v by 1.
  if (op != OP_Load && op != OP_NoOp && op != OP_Cont && !s.st.empty()) top().src_key = -1;
}

void Translator::block(Ref b) {
  const uint8_t kind = kind_of(b);
  Obj* o = P(b);
  if (kind != K_CodeBytes && live) flush_pending_global();
  switch (kind) {
    case K_CodeJoin:
      arrive(b);
      if (live) step();
      return;
    case K_CodeConst:
      if (!live) return;
      step();
      before_push();
      push_const(o->Variant.cconst.value);
      ch->consts.push_back(o->Variant.cconst.value);
      return;
    case K_CodePush: {
      if (!live) return;
      step();
      Abs l;
      l.k = Abs::Label;
      l.ref = o->Variant.push.target;
      s.st.push_back(l);
      return;
    }
    case K_CodeSource:
      if (!live) return;
      step();
      emit_ref(N_Set_Text, 0, 0, o->Variant.csource.source);
      return;
    case K_CodeBytes: {
      cur_block = b;
      bytes = o->Variant.code.bytes;
      off = 0;
      for (;;) {
        const int op = bytes[off++];
        if (live) step();
        if (op == OP_Cont) return;
        if (!live) {
          // Dead bytes after a jump or a return: skip their operands.
          if (op == OP_PRef || op == OP_Env_Extend) read_word();
          if (op == OP_Mk_Env) fail();
          continue;
        }
        opcode(op);
      }
    }
    default:
      fail();
  }
}

void Translator::run() {
  if (ch->is_function) {
    Abs a;
    a.k = Abs::Args;
    s.st.push_back(a);
  }
  for (Ref b = ch->entry; b != NilL; b = P(b)->Variant.join.next) {
    const uint8_t k = kind_of(b);
    if (k < K_CodeBytes || k > K_CodeSource) fail();  // the present loop reports it
    if (k == K_CodePush) label_targets.insert(P(b)->Variant.push.target);
  }
  for (Ref b = ch->entry; b != NilL; b = P(b)->Variant.join.next) block(b);
  if (!live) {
    emit(N_Unit_End, 0xFFFF);  // never reached
  } else {
    if (ch->is_function) fail();  // a body always ends with Return
    // The unit's value (if any) is left for the top level.
    normalize();
    if (s.st.size() > 1) fail();
    for (const Abs& e : s.st)
      if (e.k != Abs::Val) fail();
    emit(N_Unit_End, static_cast<uint16_t>(s.st.size()));
  }
  for (auto& kv : joins)
    if (!kv.second.patches.empty()) fail();  // a jump into code never reached
  ch->nslots = static_cast<uint16_t>(next_slot);
  thread_jumps();
}

// Jumps to jumps go straight on; a jump to a constant that a branch tests at
// once goes where that branch would; a comparison whose value a jump takes
// to a branch becomes a comparing branch.  (The short-circuit `and` and
// `or` leave these shapes.)
void Translator::thread_jumps() {
  std::vector<Ins>& code = ch->code;
  auto has_target = [](uint16_t op) {
    return op == N_Jump || op == N_Jump_Back || op == N_Br_False || op == N_Br_True ||
           op == N_Cmp_Br || op == N_Cmp_Imm_Br || op == N_Local_Cmp_Imm_Br;
  };
  auto resolve = [&](uint32_t t) {
    for (int guard = 0; guard < 64; guard++) {
      // Through a backward jump only to an Iter_Next, which polls the
      // interrupt as the jump would.
      if (code[t].op == N_Jump ||
          (code[t].op == N_Jump_Back && code[code[t].b].op == N_Iter_Next)) {
        t = code[t].b;
        continue;
      }
      if (code[t].op == N_Push_Const && t + 1 < code.size() &&
          (code[t + 1].op == N_Br_False || code[t + 1].op == N_Br_True) &&
          (code[t].c.ref == True || code[t].c.ref == False)) {
        const bool taken = (code[t].c.ref == True) == (code[t + 1].op == N_Br_True);
        t = taken ? code[t + 1].b : t + 2;
        continue;
      }
      break;
    }
    return t;
  };
  for (size_t i = 0; i < code.size(); i++) {
    if (code[i].op == N_Cmp && i + 1 < code.size() && code[i + 1].op == N_Jump) {
      const uint32_t t = resolve(code[i + 1].b);
      if (code[t].op == N_Br_False || code[t].op == N_Br_True) {
        const uint64_t sense = code[t].op == N_Br_True ? 1 : 0;
        if (code[i].b == 1) {
          const Ref r = code[i].c.ref;
          code[i].op = N_Cmp_Imm_Br;
          code[i].c.u =
              static_cast<uint64_t>(r) | (static_cast<uint64_t>(code[i].a | (sense << 8)) << 32);
        } else {
          code[i].op = N_Cmp_Br;
          code[i].c.u = sense;
        }
        code[i].b = code[t].b;
        code[i + 1].b = t + 1;
      }
    }
  }
  for (Ins& n : code) {
    if (!has_target(n.op)) continue;
    const uint32_t t = resolve(n.b);
    // A backward jump keeps its interrupt poll.
    if (n.op == N_Jump && t <= static_cast<uint32_t>(&n - code.data()) && code[t].op != N_Iter_Next)
      n.op = N_Jump_Back;
    n.b = t;
  }
}

}  // namespace

// A listing of a translation on the standard error stream, for the
// machine's developers (TALVO_NATIVE_DUMP set in the environment).
void dump(const Chain* c) {
  static const char* const names[] = {
#define X(n) #n,
      NATIVE_OPS(X)
#undef X
  };
  fprintf(stderr, "chain %x %s: %s, slots %d, iterators %d, operands %d, height %d\n", c->entry,
          c->is_function ? "function" : "unit", c->present_only ? "present loop" : "native",
          c->nslots, c->nits, c->maxops, c->maxrel);
  for (size_t i = 0; i < c->code.size(); i++) {
    const Ins& n = c->code[i];
    fprintf(stderr, "  %3zu %-18s a=%u b=%u c=%llx\n", i, names[n.op], n.a, n.b,
            static_cast<unsigned long long>(n.c.u));
  }
}

Chain* translate(Ref entry, bool is_function) {
  static const bool dumping = getenv("TALVO_NATIVE_DUMP") != nullptr;
  Chain* c = new Chain();
  c->entry = entry;
  c->is_function = is_function;
  Translator t(c);
  try {
    t.run();
  } catch (Failed&) {
    c->code.clear();
    for (Target* p : c->targets) delete p;
    c->targets.clear();
    c->consts.clear();
    c->present_only = true;
  }
  if (dumping) dump(c);
  return c;
}

}  // namespace native
