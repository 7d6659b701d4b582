// Memory manager and garbage collector (module MANAGER).
//
// All objects live in segments of 10012 bytes (a 12-byte header whose first
// word links to the next segment, then a 10000-byte area) carved from one
// reserved arena.  Blocks tile each area exactly.  Free blocks of up to 64
// bytes wait in bins by size, those of 2048 bytes or more on a list of large
// blocks, the others on a free list searched next-fit; a block is split from
// its high end when more than 12 bytes would remain.  The common cases are
// inline (manager.h).
//
// The collector marks from the roots (the execution core's, Environment, the
// evaluation stack, PC, Code_Start, ast_chain, Current_Text, the function
// source lines being read) and counts the bytes it marks, in all and per
// segment, so that the free bytes are known without a sweep.  A mark is the
// mark bit with the collection's count (modulo 8) beside it, so marks are
// never cleared.  Garbage files are closed at once (the allocator lists every
// File).  Sweeping is lazy: the free lists start empty, and each time they
// cannot serve a request the allocator sweeps one more segment, the emptiest
// first, putting its merged free blocks on the lists.  A segment may stay
// unswept across collections; one left for seven is swept before the next
// collection marks.  When the `gc` setting asks for the statistics, the whole
// heap is swept at once.
//
// Growth: after a collection, while fewer than 10000 bytes are free, or fewer
// than half the live bytes, a segment is added, up to gc_limit.  A refusal is
// fatal only where the rule of a fixed heap would also have needed the
// segment: fewer than 10000 bytes free after the collection, or no block
// large enough once everything is swept.  The distinguished objects sit in a
// fixed region before the first segment and are never swept.
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "values/values.h"

Ref Eval_Stack[Stack_Size];
Ref* Stack_Top = &Eval_Stack[0];

int32_t gc_memory = 0;
int32_t gc_limit = 104000;
int16_t atom_counter = 1;
Ref ast_chain = NilL;
Ref Environment = NilL;
Ref Code_Start = NilL;
Ref Func_Head = NilL;
ProgramCounter machine::PC = {NilL, 0};

namespace heap {
Ref free_list = NilL;
Ref bins[Bin_Limit / 2 + 1];
int poll_countdown = Poll_Interval;
}  // namespace heap

namespace {

using heap::bins;
using heap::free_list;

constexpr uint64_t Arena_Want = 1ull << 32;  // the whole space a Ref can address
constexpr uint64_t Arena_Least = 8ull << 20;
uint64_t arena_reserve = 0;              // bytes reserved at start-up
uint64_t arena_top = Fixed_Region_Size;  // next unused byte of the arena
// Segments below this are laid out (headers written, on the segment lists);
// those from here to arena_top are reserved by `allocate` and counted in
// gc_memory, but their pages stay untouched until the allocator needs room.
uint64_t built_top = Fixed_Region_Size;

// Segments the collector adds are about to be used: they are faulted in at
// once where the system offers that (one call instead of a fault per page).
// Segments that start-up lays out are left to fault on first use.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
void populate(uint64_t from, uint64_t to) {
  constexpr uint64_t Page = 4096;
  if (to <= from) return;  // nothing added: no call (the rounding below would make one)
  from &= ~(Page - 1);
  madvise(Arena_Base + from, to - from, MADV_POPULATE_WRITE);  // a refusal costs nothing
}
Ref segments = 0;  // newest first; 0 ends the chain
Ref free_tail = NilL;
unsigned list_bound = 0;  // no block on the free list is larger than this
// Free blocks of Large_Limit bytes or more wait on a list of their own, so
// that small objects do not break up the holes that large ones need; small
// requests use them only when nothing else is left.
constexpr unsigned Large_Limit = 2048;
Ref large_list = NilL;

std::vector<Ref> segment_order;  // every segment, oldest first (also arena order)
// Per segment, by its place in segment_order: whether it may hold a syntax
// node (whose death the sweep must see, to release its token text).  A
// segment without one and without a live object is swept as one free block
// without a walk.
std::vector<uint8_t> segment_work;
uint64_t bin_mask = 0;  // bit s / 2 set: bins[s / 2] may be nonempty

// The segment of an offset: (r - 4096) / 10012, as a quarter of the offset
// times a reciprocal of 2503 (exact for every 32-bit offset; the compiler
// left a machine division in the marking loop).
static_assert(Segment_Bytes == 4 * 2503);
inline size_t segment_index(Ref r) {
  constexpr uint64_t Inverse = ((uint64_t{1} << 42) + 2502) / 2503;
  return static_cast<size_t>((static_cast<uint64_t>((r - Fixed_Region_Size) >> 2) * Inverse) >> 42);
}

// Collections are counted; the mark an object gets in one is its flag byte's
// mark bit with the count modulo 8 beside it (bits 4-6), so the marks of
// earlier collections need no clearing.  A segment is swept at the latest
// collection's count; one left unswept for seven collections is swept before
// the next marks, so that no mark can pass for a newer one.
constexpr uint8_t Mark_Bits = 0x71;    // mark and mark_epoch in the flag byte
constexpr uint8_t Holder_Bits = 0x8E;  // the values subsystem's flags
constexpr uint32_t Mark_Age_Limit = 7;
uint32_t gc_cycle = 0;
uint8_t mark_value = 1;  // the flag bits of a mark of collection gc_cycle
inline uint8_t& flag_byte(Obj* o) {
  return reinterpret_cast<uint8_t*>(&o->header)[1];
}
// Kept: a block that every collection counts as live without marking it
// (mark bit clear, epoch bits all set: no mark or free block looks so).
constexpr uint8_t Kept_Bits = 0x70;
inline bool is_live_flag(uint8_t f, uint8_t value) {
  const uint8_t t = f & Mark_Bits;
  return t == value || t == Kept_Bits;
}
inline bool is_marked(Obj* o) {
  return is_live_flag(flag_byte(o), mark_value);
}
inline bool is_kept_block(Obj* o) {
  return (flag_byte(o) & Mark_Bits) == Kept_Bits;
}

// Per segment (by its place in segment_order): the bytes the last marking
// found live in it, and the collection at whose count it was last swept.
std::vector<int32_t> segment_live;
// Per segment: the blocks the last marking found live in it.
std::vector<int32_t> segment_blocks;
std::vector<uint32_t> segment_swept;
// The segments the sweep has still to visit, the emptiest first (most
// garbage for the work of one walk, and the best chance of a large hole).
std::vector<uint32_t> sweep_queue;
size_t sweep_next = 0;  // sweep_queue[sweep_next..] await the sweep

std::vector<Ref> file_objects;  // every File object not yet found dead

std::vector<FILE*> streams(1, nullptr);  // index 0: closed
std::vector<uint32_t> free_streams;
std::vector<char*> texts(1, nullptr);  // index 0: no text
std::vector<uint32_t> free_texts;

inline Ref next_free(Ref b) {
  return P(b)->Variant.free.next_free;
}
inline void set_next_free(Ref b, Ref n) {
  P(b)->Variant.free.next_free = n;
}
inline Ref segment_next(Ref seg) {
  return *reinterpret_cast<Ref*>(Arena_Base + seg);
}
inline Ref segment_area(Ref seg) {
  return seg + 12;
}

void set_header(Ref r, int kind, int size) {
  ObjHeader& h = P(r)->header;
  h.kind = static_cast<uint8_t>(kind);
  reset_header_flags(h);  // the mark and the holder flags
  h.size = static_cast<uint16_t>(size);
}

// Sets up the distinguished objects and the scratch code block.
void init_fixed_region() {
  set_header(OM, K_Om, 8);
  set_header(NilL, K_List, 12);
  P(NilL)->Variant.list.item = OM;
  P(NilL)->Variant.list.next = NilL;
  set_header(True, K_Boolean, 8);
  P(True)->Variant.boolean.value = 1;
  set_header(False, K_Boolean, 8);
  P(False)->Variant.boolean.value = 0;
  set_header(NilT, K_Tree, 18);
  P(NilT)->Variant.tree = TreeBody{OM, OM, 0, 0};
  set_header(NilHT, K_HTree, 20);
  P(NilHT)->Variant.htree = HTreeBody{OM, OM, 0, 0, 0};
  const Ref bigs[3] = {BigOne, BigTwo, BigTen};
  const uint16_t digit[3] = {1, 2, 10};
  for (int i = 0; i < 3; i++) {
    set_header(bigs[i], K_BigNum, 12);
    BigNumBody& b = P(bigs[i])->Variant.bnVariant;
    b.sign = 1;
    b.length = 1;
    b.digits[0] = digit[i];
  }
  set_header(Scratch_Block, K_CodeBytes, 4 + 4 + 254);
  P(Scratch_Block)->Variant.code.next = NilL;
  set_header(Native_Return_Block, K_CodeJoin, 8);
  P(Native_Return_Block)->Variant.join.next = NilL;
  init_char_strings();
}

bool is_fixed_object(Ref r) {
  return r == OM || r == NilL || r == True || r == False || r == NilT || r == NilHT ||
         r == BigOne || r == BigTwo || r == BigTen || r == Scratch_Block ||
         r == Native_Return_Block || is_char_string(r);
}

// ---------------------------------------------------------------------------
// Marking.  Chains (code blocks, lists, selectors, syntax nodes) are walked
// iteratively; the other children that need a walk of their own (nested
// values, left subtrees, closures' parts) wait on an explicit stack outside
// the heap, so that values nested as deep as a program builds them never
// deepen the C stack.
//
// Marking counts the bytes and blocks it marks per segment (segment_tally),
// so that the free bytes are known without a sweep and the sweep can visit
// the emptiest segments first; the total is their sum (the distinguished
// objects count as marked, so every block counted lies in a segment).
long live_bytes = 0;  // bytes marked by the current collection

void mark(Ref r);

// The target of a label push is walked after the chain that holds it, not
// from inside its walk, so that a chain of many forward labels (a long
// `and` or `or`) does not deepen the recursion: mark_roots walks the
// pending targets until none is left.  The list lives outside the heap.
std::vector<Ref> Pending_Targets;
inline void defer_target(Ref t) {
  if (t >= Fixed_Region_Size && !is_immediate(t) && !is_marked(P(t))) Pending_Targets.push_back(t);
}

inline bool is_leaf_kind(uint8_t k) {
  constexpr uint32_t Leaves = 1u << K_Integer | 1u << K_String | 1u << K_Float | 1u << K_BigNum |
                              1u << K_Atom | 1u << K_Boolean;
  return k < 32 && ((Leaves >> k) & 1) != 0;
}

// While marking, per segment: the bytes marked (low 32 bits) and the blocks
// (high 32 bits), one addition per block.  Each segment has four counters,
// picked by address bits, so that the blocks of a chain, which mostly lie in
// one segment, do not each wait for the addition to memory before them.
constexpr size_t Tally_Ways = 4;
std::vector<uint64_t> segment_tally;

std::vector<Ref> Mark_Pending;

// Kept blocks.  While a unit runs, its code cannot change: the code blocks
// (and the predefined functions' objects) that a collection finds live are
// then kept, so that the next collections neither walk them again nor sweep
// them; the values the kept code holds that may change or die are marked
// from Kept_Edges, and what kept code holds that cannot change (leaf
// constants, source texts) is kept with it.  When the unit ends (or one
// starts inside it), every kept block becomes an ordinary marked block
// again, so that code that died meanwhile is reclaimed by the next
// collections.
bool keeping_allowed = false;
// Collections since keeping was allowed (or since the kept blocks were
// given back for room): the first keeps nothing, so that a unit that
// collects once pays nothing for keeping.  Nothing is kept while the `gc`
// setting asks for the statistics, which then count exactly what lives.
// Nor while the heap grows: each growth would first give the kept blocks
// back (mcCollect), and marking twice costs more than keeping saves.
uint32_t collections_allowed = 0;
bool heap_growing = false;  // the last collection wanted a segment
inline bool keeping_now() {
  return keeping_allowed && collections_allowed >= 1 && !Gc_On && !heap_growing;
}
bool recording_code = false;  // this marking lists what it finds in Code_Seen
std::vector<Ref> Code_Seen;    // code blocks and predefined functions marked while keeping is allowed
std::vector<Ref> Kept_Blocks;  // every kept block
std::vector<Ref> Kept_Edges;   // the other blocks kept blocks refer to
std::vector<uint64_t> kept_tally;  // per segment: kept bytes (low 32 bits) and blocks
// The cells and bindings of the global environment are kept too.  A cell
// never changes but for the last one's link, where the environment grows;
// a binding's value changes by assignment, so each collection marks the
// values of the kept bindings (a few hundred at most: no store needs to
// tell the collector anything).  The walk that keeps the globals stops
// before a second binding of an identifier number.
const Ref* globals_head = nullptr;  // the first cell of the global environment
std::vector<Ref> Kept_Cells;        // the kept cells, in order
std::vector<Ref> Kept_Bindings;     // their bindings
Ref last_global = NilL;             // the last kept cell
uint8_t id_kept[65536];             // by identifier number: its global binding is kept

// Neighbouring kept blocks form runs, which the sweep steps over whole: per
// segment (by its place in segment_order), its runs in address order,
// remade before a sweep when blocks were kept since.
struct KeptRun {
  Ref start, end;
  uint32_t blocks;
};
std::vector<std::vector<KeptRun>> kept_runs;
bool kept_runs_stale = false;

// Marks r and what it leads to along its chain, leaving the children that
// need a walk of their own on Mark_Pending.
void mark_chain(Ref r) {
  char* const base = Arena_Base;
  uint64_t* const tally = segment_tally.data();
  const uint8_t value = mark_value;
  const bool record = recording_code;
  // Immediates (small integers, odd references) have no block, and the
  // distinguished objects (below the first segment) are never swept and
  // refer only to each other: both count as marked.
  auto marked_at = [&](Ref x, Obj * o) __attribute__((always_inline)) {
    return x < Fixed_Region_Size || is_immediate(x) || is_live_flag(flag_byte(o), value);
  };
  auto set = [&](Ref x, Obj * o) __attribute__((always_inline)) {
    uint8_t& f = flag_byte(o);
    f = static_cast<uint8_t>((f & Holder_Bits) | value);
    const unsigned size = o->header.size;
    tally[segment_index(x) * Tally_Ways + ((x >> 3) & (Tally_Ways - 1))] +=
        size | (uint64_t{1} << 32);
  };
  // A child: an already-marked child or a leaf value is settled here;
  // anything else waits for a walk of its own.
  auto child = [&](Ref x) __attribute__((always_inline)) {
    Obj* o = reinterpret_cast<Obj*>(base + x);
    if (marked_at(x, o)) return;
    if (is_leaf_kind(o->header.kind)) {
      set(x, o);
      return;
    }
    Mark_Pending.push_back(x);
  };
  for (;;) {
    Obj* o = reinterpret_cast<Obj*>(base + r);
    if (marked_at(r, o)) return;
    switch (o->header.kind) {
      case K_Atom:
      case K_Boolean:
      case K_Integer:
      case K_BigNum:
      case K_File:
      case K_Float:
      case K_String:
      case K_Om:
        set(r, o);
        return;
      case K_Predef:
        set(r, o);
        if (record) Code_Seen.push_back(r);
        return;
      case K_Set:
        set(r, o);
        r = o->Variant.set.elements;
        continue;
      case K_Tuple:
        set(r, o);
        r = o->Variant.tuple.elements;
        continue;
      case K_CodeBytes:
      case K_CodeJoin:
      case K_CodePush:
      case K_CodeConst:
      case K_CodeSource: {
        // Walk the chain of blocks; stop at a block already marked.
        while (r != NilL) {
          Obj* b = reinterpret_cast<Obj*>(base + r);
          if (marked_at(r, b)) return;
          const uint8_t k = b->header.kind;
          if (k < K_CodeBytes || k > K_CodeSource) break;  // not a code block: mark it below
          // The next block is read first, so that its fetch overlaps the
          // work on this one.  A push, a constant and a source block hold
          // their reference in the same place.
          const Ref next = b->Variant.join.next;
          set(r, b);
          if (record) Code_Seen.push_back(r);
          if (k >= K_CodePush) {
            static_assert(K_CodeConst == K_CodePush + 1 && K_CodeSource == K_CodePush + 2);
            static_assert(offsetof(CodeConstBody, value) == offsetof(CodePushBody, target) &&
                          offsetof(CodeSourceBody, source) == offsetof(CodePushBody, target));
            const Ref x = b->Variant.push.target;
            if (k == K_CodePush)
              defer_target(x);
            else
              child(x);
          }
          r = next;
        }
        if (r == NilL) return;
        continue;
      }
      case K_Function:
        set(r, o);
        child(o->Variant.clVariant.cl_code);
        child(o->Variant.clVariant.source);
        child(o->Variant.clVariant.mods);
        r = o->Variant.clVariant.env;
        continue;
      case K_Binding:
        set(r, o);
        r = o->Variant.binding.value;
        continue;
      case K_CodeLabel:
        set(r, o);
        r = o->Variant.label.target;
        continue;
      case K_Iterator:
        set(r, o);
        child(o->Variant.iter.pattern);
        child(o->Variant.iter.state);
        r = o->Variant.iter.outer;
        continue;
      case K_VarRef:
        set(r, o);
        child(o->Variant.varref.binding);
        r = o->Variant.varref.selectors;
        continue;
      case K_Selector:
        for (;;) {
          Obj* s = reinterpret_cast<Obj*>(base + r);
          if (marked_at(r, s) || s->header.kind != K_Selector) break;
          set(r, s);
          child(s->Variant.sel.arg1);
          child(s->Variant.sel.arg2);
          r = s->Variant.sel.next;
        }
        if (marked_at(r, P(r))) return;
        continue;
      case K_List:
        for (;;) {
          Obj* c = reinterpret_cast<Obj*>(base + r);
          if (marked_at(r, c) || c->header.kind != K_List) break;
          set(r, c);
          // A list of bindings (an environment): a binding whose value is a
          // leaf or already marked is settled here.
          const Ref item = c->Variant.list.item;
          Obj* io = reinterpret_cast<Obj*>(base + item);
          if (!marked_at(item, io) && io->header.kind == K_Binding) {
            const Ref v = io->Variant.binding.value;
            Obj* vo = reinterpret_cast<Obj*>(base + v);
            if (marked_at(v, vo) || is_leaf_kind(vo->header.kind) || vo->header.kind == K_Predef) {
              set(item, io);
              if (!marked_at(v, vo)) {
                set(v, vo);
                if (record && vo->header.kind == K_Predef) Code_Seen.push_back(v);
              }
            } else {
              child(item);
            }
          } else {
            child(item);
          }
          r = c->Variant.list.next;
        }
        if (marked_at(r, P(r))) return;
        continue;
      case K_Tree:
        set(r, o);
        if (o->header.flat) {  // its items are kept outside the heap (mc_flat.cpp)
          int32_t n;
          const Ref* items = mcFlatRefs(r, &n);
          for (int32_t i = 0; i < n; i++) child(items[i]);
          return;
        }
        child(o->Variant.tree.left);
        r = o->Variant.tree.right;
        continue;
      case K_HTree:
        set(r, o);
        child(o->Variant.htree.left);
        r = o->Variant.htree.right;
        continue;
      case K_AstNode:
        for (;;) {
          Obj* n = reinterpret_cast<Obj*>(base + r);
          if (marked_at(r, n) || n->header.kind != K_AstNode) break;
          set(r, n);
          if (n->Variant.ast.code == Node_Source) child(n->Variant.ast.left);
          r = n->Variant.ast.chain;
        }
        if (marked_at(r, P(r))) return;
        continue;
      case K_Free:
        TALVO_CHECK(0, "0", "MANAGER", 596);
        return;
      default:
        TALVO_CHECK(0, "0", "MANAGER", 598);
        return;
    }
  }
}

void mark(Ref r) {
  const size_t base = Mark_Pending.size();
  mark_chain(r);
  while (Mark_Pending.size() > base) {
    const Ref x = Mark_Pending.back();
    Mark_Pending.pop_back();
    mark_chain(x);
  }
}

struct SweepCounts {
  long bytes_reclaimed = 0, bytes_in_use = 0, blocks_reclaimed = 0, blocks_in_use = 0;
  long largest_free = 0;
};

// The roots the native machine holds outside the heap, and its question
// which code blocks the marking found live.
void mark_native_root(Ref r) {
  mark(r);
}
bool marked_ref(Ref r) {
  return r < Fixed_Region_Size || is_immediate(r) || is_marked(P(r));
}

// Marking chases references from object to object, and between two
// collections a program's big values can push the many small objects that
// stay (code, environments) out of the first-level cache, so that every step
// of the chase waits for the next level.  The segments that held many small
// live blocks at the last marking are fetched first, all their lines at once.
void prefetch_dense_segments() {
  constexpr long Budget = 2 * Segment_Bytes;  // well within a first-level cache
  long fetched = 0;
  for (size_t i = 0; i < segment_order.size() && fetched < Budget; i++) {
    if (segment_blocks[i] < 64 || segment_live[i] > 64 * segment_blocks[i]) continue;
    const char* p = Arena_Base + segment_order[i];
    for (long k = 0; k < Segment_Bytes; k += 64) __builtin_prefetch(p + k, 1, 3);
    fetched += Segment_Bytes;
  }
}

// Whether a block kept code refers to may be kept with it: it has no
// references and cannot change in a way the collector sees.
inline bool keepable_leaf(uint8_t k) {
  return k == K_String || k == K_BigNum || k == K_Float || k == K_Atom || k == K_Boolean ||
         k == K_Integer || k == K_Predef;
}

void keep_block(Ref r) {
  Obj* o = P(r);
  uint8_t& f = flag_byte(o);
  f = static_cast<uint8_t>((f & Holder_Bits) | Kept_Bits);
  kept_tally[segment_index(r)] += o->header.size | (uint64_t{1} << 32);
  Kept_Blocks.push_back(r);
  kept_runs_stale = true;
}

// A reference held by a block being kept: a leaf is kept too, a code block
// is kept by the same pass (every live code block not yet kept was seen by
// this marking), anything else is marked from Kept_Edges from now on.
void keep_child(Ref x) {
  if (x < Fixed_Region_Size || is_immediate(x)) return;
  Obj* o = P(x);
  if (is_kept_block(o)) return;
  const uint8_t k = o->header.kind;
  if (k >= K_CodeBytes && k <= K_CodeSource) return;
  if (keepable_leaf(k)) {
    keep_block(x);
    return;
  }
  Kept_Edges.push_back(x);
}

inline bool is_kept(Ref x) {
  return x >= Fixed_Region_Size && !is_immediate(x) && is_kept_block(P(x));
}

// Keeps the live cells of the global environment not yet kept, and their
// bindings.
void keep_globals() {
  if (!globals_head) return;
  Ref c = last_global != NilL ? P(last_global)->Variant.list.next : *globals_head;
  for (; c >= Fixed_Region_Size && !is_immediate(c); c = P(c)->Variant.list.next) {
    Obj* o = P(c);
    if (o->header.kind != K_List || (flag_byte(o) & Mark_Bits) != mark_value) break;
    const Ref b = o->Variant.list.item;
    if (b < Fixed_Region_Size || is_immediate(b) || P(b)->header.kind != K_Binding ||
        (flag_byte(P(b)) & Mark_Bits) != mark_value)
      break;
    uint8_t& kept_id = id_kept[static_cast<uint16_t>(P(b)->Variant.binding.id)];
    if (kept_id) break;
    kept_id = 1;
    keep_block(c);
    keep_block(b);
    Kept_Cells.push_back(c);
    Kept_Bindings.push_back(b);
    last_global = c;
  }
}

// Marks what the kept part of the global environment holds: the values of
// the kept bindings, and cells appended after the last kept one.
void mark_kept_globals() {
  for (Ref b : Kept_Bindings) {
    const Ref v = P(b)->Variant.binding.value;
    if (v >= Fixed_Region_Size && !is_immediate(v) && !is_kept(v)) mark(v);
  }
  if (last_global != NilL) mark(P(last_global)->Variant.list.next);
}

#ifdef TALVO_GC_STRESS
// Every value a kept cell or binding holds is marked (what the marking of
// the kept globals must ensure).
void check_kept_globals() {
  auto check = [](Ref holder, Ref x) {
    if (x >= Fixed_Region_Size && !is_immediate(x) && !is_marked(P(x))) {
      fprintf(stderr, "heap check failed: kept global %lx holds an unmarked block %lx\n",
              static_cast<unsigned long>(holder), static_cast<unsigned long>(x));
      abort();
    }
  };
  for (Ref c : Kept_Cells) {
    check(c, P(c)->Variant.list.item);
    check(c, P(c)->Variant.list.next);
  }
  for (Ref b : Kept_Bindings) check(b, P(b)->Variant.binding.value);
}
#endif

void forget_globals() {
  for (Ref b : Kept_Bindings) id_kept[static_cast<uint16_t>(P(b)->Variant.binding.id)] = 0;
  Kept_Cells.clear();
  Kept_Bindings.clear();
  last_global = NilL;
}

// Keeps the code blocks and predefined functions this marking found.
void keep_seen_code() {
  keep_globals();
  for (Ref r : Code_Seen) {
    Obj* o = P(r);
    if (is_kept_block(o)) continue;
    keep_block(r);
    const uint8_t k = o->header.kind;
    if (k < K_CodeBytes || k > K_CodeSource) continue;
    keep_child(o->Variant.join.next);
    if (k >= K_CodePush) keep_child(o->Variant.push.target);
  }
  Code_Seen.clear();
}

void mark_roots() {
  prefetch_dense_segments();

  segment_tally.assign(segment_order.size() * Tally_Ways, 0);
  recording_code = keeping_now();
  Code_Seen.clear();
  for (size_t i = 0; i < Kept_Edges.size(); i++) mark(Kept_Edges[i]);
  mark_kept_globals();
  if (Hooks.native_roots) Hooks.native_roots(mark_native_root);
  mark(Environment);
  for (Ref* s = Stack_Top; s > &Eval_Stack[0]; s--) mark(*s);
  mark(PC.ep_ptr);
  mark(Code_Start);
  mark(ast_chain);
  mark(Current_Text);
  mark(Func_Head);
  // Label targets met while chains were walked, each walked in turn.
  while (!Pending_Targets.empty()) {
    const Ref t = Pending_Targets.back();
    Pending_Targets.pop_back();
    mark(t);
  }
  long bytes = 0;
  for (size_t i = 0; i < segment_order.size(); i++) {
    uint64_t t = kept_tally[i];
    for (size_t w = 0; w < Tally_Ways; w++) t += segment_tally[i * Tally_Ways + w];
    segment_live[i] = static_cast<int32_t>(t & 0xFFFFFFFFu);
    bytes += segment_live[i];
    segment_blocks[i] = static_cast<int32_t>(t >> 32);
  }
  live_bytes = bytes;
#ifdef TALVO_GC_STRESS
  check_kept_globals();
#endif
  if (recording_code) keep_seen_code();
  recording_code = false;
  if (keeping_allowed) collections_allowed++;
}

void close_stream_index(uint32_t idx) {
  if (idx == 0 || idx >= streams.size()) return;
  FILE* f = streams[idx];
  if (f && f != stdin && f != stdout) fclose(f);
  streams[idx] = nullptr;
  free_streams.push_back(idx);
}

// After marking: every unmarked File is garbage; its stream is closed now,
// not when its segment is swept, so the file's data is written at the
// collection as before.
void close_dead_files() {
  size_t keep = 0;
  for (Ref f : file_objects) {
    Obj* o = P(f);
    if (is_marked(o)) {
      file_objects[keep++] = f;
    } else {
      close_stream_index(o->Variant.file.fp);
      o->Variant.file.fp = 0;
    }
  }
  file_objects.resize(keep);
}

void empty_bins() {
  for (Ref& b : bins) b = NilL;
  bin_mask = 0;
}

inline void push_bin(Ref b, unsigned size) {
  set_next_free(b, bins[size / 2]);
  bins[size / 2] = b;
  bin_mask |= uint64_t{1} << (size / 2);
}

inline void push_front(Ref b, unsigned size) {
  set_next_free(b, free_list);
  if (free_list == NilL) free_tail = b;
  free_list = b;
  if (size > list_bound) list_bound = size;
}

// Puts a free block of `size` bytes (its header already says Free and its
// size) into its bin, on the large blocks' list, or in front of the free
// list.
inline void release_block(Ref b, unsigned size) {
  if (size <= static_cast<unsigned>(Bin_Limit)) {
    push_bin(b, size);
    return;
  }
  if (size >= Large_Limit) {
    set_next_free(b, large_list);
    large_list = b;
    return;
  }
  push_front(b, size);
}

// The walk of one segment's blocks: each run of blocks without the latest
// collection's mark becomes one Free block (neighbouring garbage and free
// blocks merge), put into its bin or in front of the free list.  Work: the
// segment may hold syntax nodes, whose token texts are released when they
// die.  Stats: the counts are wanted.  Returns whether a live syntax node
// stays.
template <bool Work, bool Stats>
bool sweep_blocks(Ref seg, SweepCounts* c) {
  bool work = false;
  char* const base = Arena_Base;
  const uint8_t value = mark_value;
  Ref run = NilL;  // start of the current run of unmarked blocks
  Ref run_end = 0;
  long largest = 0;
  long bytes_in_use = 0, blocks_in_use = 0, bytes_reclaimed = 0, blocks_reclaimed = 0;
  Ref b = segment_area(seg);
  const Ref end = b + Segment_Area;
  // The run of garbage before a live block becomes one Free block.
  auto close_run = [&]() __attribute__((always_inline)) {
    if (run == NilL) return;
    const unsigned run_size = run_end - run;
    Obj* r = reinterpret_cast<Obj*>(base + run);
    r->header.kind = K_Free;
    flag_byte(r) = 0;  // no old mark may pass for a later collection's
    r->header.size = static_cast<uint16_t>(run_size);
    release_block(run, run_size);
    if (Stats && static_cast<long>(run_size) > largest) largest = run_size;
    run = NilL;
  };
  const std::vector<KeptRun>& runs = kept_runs[segment_index(seg)];
  size_t next_run = 0;
  Ref skip_at = runs.empty() ? end : runs[0].start;
  while (b < end) {
    if (b == skip_at) {  // a run of kept blocks: live, stepped over whole
      const KeptRun& k = runs[next_run++];
      skip_at = next_run < runs.size() ? runs[next_run].start : end;
      close_run();
      if (Stats) {
        blocks_in_use += k.blocks;
        bytes_in_use += k.end - k.start;
      }
      b = k.end;
      continue;
    }
    Obj* o = reinterpret_cast<Obj*>(base + b);
    const unsigned size = o->header.size;
    if (is_live_flag(flag_byte(o), value)) {  // live: its mark stays
      close_run();
      if (Stats) {
        blocks_in_use++;
        bytes_in_use += size;
      }
      if (Work) {
        const uint8_t kind = o->header.kind;
        work |= kind == K_AstNode;
      }
    } else {
      if (Stats) {
        blocks_reclaimed++;
        bytes_reclaimed += size;
      }
      if (Work) {
        const uint8_t kind = o->header.kind;
        if (kind == K_AstNode) {
          int code = o->Variant.ast.code;
          if (code >= Node_Text_First && code <= Node_Text_Last) text_release(o->Variant.ast.left);
        }
      }
      if (run == NilL) run = b;
      run_end = b + size;
    }
    b += size;
  }
  close_run();
  if (Stats) {
    c->bytes_reclaimed += bytes_reclaimed;
    c->bytes_in_use += bytes_in_use;
    c->blocks_reclaimed += blocks_reclaimed;
    c->blocks_in_use += blocks_in_use;
    if (largest > c->largest_free) c->largest_free = largest;
  }
  return work;
}

// Remakes every segment's runs of kept blocks from Kept_Blocks.
void rebuild_kept_runs() {
  kept_runs_stale = false;
  for (auto& r : kept_runs) r.clear();
  std::vector<Ref> sorted(Kept_Blocks);
  std::sort(sorted.begin(), sorted.end());
  for (Ref r : sorted) {
    std::vector<KeptRun>& runs = kept_runs[segment_index(r)];
    const Ref end = r + P(r)->header.size;
    if (!runs.empty() && runs.back().end == r) {
      runs.back().end = end;
      runs.back().blocks++;
    } else {
      runs.push_back(KeptRun{r, end, 1});
    }
  }
}

// Sweeps one segment (File objects are closed at marking, so garbage files
// need nothing here).  A segment without a live object and without syntax
// nodes becomes one free block without a walk.
void sweep_segment(Ref seg, SweepCounts* c) {
  if (kept_runs_stale) rebuild_kept_runs();
  const size_t index = segment_index(seg);
  const bool work = segment_work[index];
  segment_swept[index] = gc_cycle;
  if (c) {
    segment_work[index] =
        work ? sweep_blocks<true, true>(seg, c) : sweep_blocks<false, true>(seg, c);
  } else if (!work && segment_live[index] == 0) {
    set_header(segment_area(seg), K_Free, Segment_Area);
    release_block(segment_area(seg), Segment_Area);
  } else {
    segment_work[index] =
        work ? sweep_blocks<true, false>(seg, c) : sweep_blocks<false, false>(seg, c);
  }
}

// Visits every free block (bins and free list).
template <typename F>
void for_each_free(F f) {
  for (Ref b : bins)
    for (; b != NilL; b = next_free(b)) f(b);
  for (Ref b = free_list; b != NilL; b = next_free(b)) f(b);
  for (Ref b = large_list; b != NilL; b = next_free(b)) f(b);
}

inline bool sweep_pending() {
  return sweep_next < sweep_queue.size();
}

// Sweeps every segment still waiting; the counts cover them.
void sweep_rest(SweepCounts* c) {
  while (sweep_pending()) sweep_segment(segment_order[sweep_queue[sweep_next++]], c);
}

void report_statistics(const SweepCounts& c) {
  emitf("bytes\t reclaimed = %ld   in use = %ld\n", c.bytes_reclaimed, c.bytes_in_use);
  emitf("blocks reclaimed = %ld   in use = %ld\n", c.blocks_reclaimed, c.blocks_in_use);
  flush_output();
  long count = 0;
  double sum = 0;
  for_each_free([&](Ref b) {
    count++;
    sum += P(b)->header.size;
  });
  emitf("Free Block Count = %ld Ave = %.2f \n", count, sum / (count ? count : 1));
  flush_output();
}

[[noreturn]] void memory_exhausted() {
  emitf("Data memory limit of %ld bytes exceeded\n", static_cast<long>(gc_limit));
  emitf("or real memory exceeded\n");
  fatal("Allocated data memory exhausted");
}

// True when a segment can be added without passing the limit or the arena.
bool segment_fits() {
  return static_cast<int64_t>(gc_memory) + Segment_Bytes <= gc_limit &&
         arena_top + Segment_Bytes <= arena_reserve;
}

// The order in which the sweep visits the segments: most free bytes first
// (a counting sort on 128-byte steps), the older first among equals.
void order_sweep_queue() {
  const size_t n = segment_order.size();
  constexpr int Steps = Segment_Area / 128 + 1;
  auto step = [&](size_t i) { return (Segment_Area - segment_live[i]) / 128; };
  sweep_next = 0;
  if (n <= 32) {  // a small heap: the same order by insertion, without the counts' pass
    sweep_queue.resize(n);
    for (size_t i = 0; i < n; i++) {
      const int key = step(i);
      size_t j = i;
      for (; j > 0 && step(sweep_queue[j - 1]) < key; j--) sweep_queue[j] = sweep_queue[j - 1];
      sweep_queue[j] = static_cast<uint32_t>(i);
    }
    return;
  }
  size_t count[Steps + 1] = {};
  for (size_t i = 0; i < n; i++) count[Steps - 1 - step(i) + 1]++;
  for (int k = 1; k <= Steps; k++) count[k] += count[k - 1];
  sweep_queue.resize(n);
  for (size_t i = 0; i < n; i++)
    sweep_queue[count[Steps - 1 - step(i)]++] = static_cast<uint32_t>(i);
  sweep_next = 0;
}

// The segments `allocate` reserved and the allocator has not laid out yet,
// and their room, free by definition.
long reserved_segments() {
  return static_cast<long>((arena_top - built_top) / Segment_Bytes);
}
long reserved_area() {
  return reserved_segments() * Segment_Area;
}

// Marks and resets the free list; the sweep follows lazily (or at once when
// `full`).  Returns the free bytes the collection leaves.
long mark_and_reset(bool full, SweepCounts* c) {
  // Segments the last seven collections left unswept are swept now, at the
  // last collection's mark, so that no earlier mark can pass for the next.
  for (size_t i = 0; i < segment_order.size(); i++)
    if (gc_cycle - segment_swept[i] >= Mark_Age_Limit) sweep_segment(segment_order[i], nullptr);
  gc_cycle++;
  mark_value = static_cast<uint8_t>(1 | ((gc_cycle & 7) << 4));
  mark_roots();
  if (Hooks.native_code_marked) Hooks.native_code_marked(marked_ref);
  mcValuesMarked(marked_ref);  // what the values routines keep outside the heap
  close_dead_files();
  free_list = NilL;
  free_tail = NilL;
  list_bound = 0;
  large_list = NilL;
  empty_bins();
  order_sweep_queue();
  if (full) sweep_rest(c);
  return static_cast<long>(segment_order.size()) * Segment_Area - live_bytes + reserved_area();
}

#ifdef TALVO_GC_STRESS
bool in_stress_collection = false;
// A silent collection with a full sweep, so that an object the root
// protocol failed to keep is freed at once, and a heap check.
void stress_collection() {
  if (in_stress_collection || segments == 0) return;
  in_stress_collection = true;
  defer_faults();
  mark_and_reset(true, nullptr);
  mcCheckHeap();
  in_stress_collection = false;
  install_fault_handlers();
}
#endif

// Finds the first block of at least `need` bytes on the free list; *prev is
// the block before it (NoRef for the head).  NilL when there is none; a
// whole search that fails lowers list_bound to the largest block seen.
Ref find_fit(unsigned need, Ref* prev) {
  *prev = NoRef;
  if (need > list_bound) return NilL;
  Ref p = NoRef;
  unsigned largest = 0;
  for (Ref cur = free_list; cur != NilL; cur = next_free(cur)) {
    const unsigned size = P(cur)->header.size;
    if (size >= need) {
      *prev = p;
      return cur;
    }
    if (size > largest) largest = size;
    p = cur;
  }
  list_bound = largest;
  return NilL;
}

// Takes a block for `need` bytes from the bins: a block of that size, else
// one up to 12 bytes larger (taken whole), else a larger one split.  NilL
// when the bins have none.
Ref from_bins(int kind, unsigned need) {
  if (need > static_cast<unsigned>(Bin_Limit)) return NilL;
  for (uint64_t m = bin_mask >> (need / 2); m != 0;) {
    const unsigned k = static_cast<unsigned>(__builtin_ctzll(m)) + need / 2;
    const unsigned size = 2 * k;
    m &= m - 1;
    const Ref blk = bins[k];
    if (blk == NilL) {  // emptied by the fast path
      bin_mask &= ~(uint64_t{1} << k);
      continue;
    }
    bins[k] = next_free(blk);
    if (size <= need + 12) {
      set_header(blk, kind, static_cast<int>(size));
      return blk;
    }
    // Split: the object from the high end, the rest back into its bin.
    const unsigned rest = size - need;
    P(blk)->header.size = static_cast<uint16_t>(rest);
    push_bin(blk, rest);
    const Ref obj = blk + rest;
    set_header(obj, kind, static_cast<int>(need));
    return obj;
  }
  return NilL;
}

// Takes a block of at least `need` bytes from the large blocks' list: the
// first that holds it, split from its high end when more than 12 bytes are
// left (the rest goes where its size belongs).  NilL when none holds it.
Ref from_large(int kind, unsigned need) {
  Ref prev = NoRef;
  for (Ref b = large_list; b != NilL; prev = b, b = next_free(b)) {
    const unsigned size = P(b)->header.size;
    if (size < need) continue;
    const Ref after = next_free(b);
    if (prev == NoRef) {
      large_list = after;
    } else {
      set_next_free(prev, after);
    }
    if (size > need + 12) {
      const unsigned rest = size - need;
      P(b)->header.size = static_cast<uint16_t>(rest);
      release_block(b, rest);
      const Ref obj = b + rest;
      set_header(obj, kind, static_cast<int>(need));
      return obj;
    }
    set_header(b, kind, static_cast<int>(size));
    return b;
  }
  return NilL;
}

// A large block made the head of the free list, where small objects are
// carved from it; false when there is none.
bool large_to_front() {
  if (large_list == NilL) return false;
  const Ref b = large_list;
  large_list = next_free(b);
  push_front(b, P(b)->header.size);
  return true;
}

// Moves blocks at the head of the free list that are small enough for a
// bin into their bins (a head block that carving has worn down).
void bin_small_heads() {
  while (free_list != NilL && P(free_list)->header.size <= static_cast<unsigned>(Bin_Limit)) {
    const Ref b = free_list;
    free_list = next_free(b);
    if (free_list == NilL) free_tail = NilL;
    push_bin(b, P(b)->header.size);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
void mcInit() {
  if (!Arena_Base) {
    // The whole 4 GiB a reference can address, or, where the system refuses
    // that much address space, half of the largest amount it grants (the
    // other half stays for the rest of the program).
    uint64_t size = Arena_Want;
    void* p = MAP_FAILED;
    for (; size >= Arena_Least; size -= size / 4) {
      p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
               -1, 0);
      if (p != MAP_FAILED) break;
    }
    if (p != MAP_FAILED && size < Arena_Want) {
      munmap(p, size);
      size /= 2;
      p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
               -1, 0);
    }
    if (p == MAP_FAILED || size < Arena_Least) {
      fprintf(stderr, "talvo: cannot reserve the object arena\n");
      exit(1);
    }
    Arena_Base = static_cast<char*>(p);
    arena_reserve = size;
  }
  init_fixed_region();
  if (Hooks.native_heap_reset) Hooks.native_heap_reset();
  mcValuesReset();
  segments = 0;
  segment_order.clear();
  segment_work.clear();
  segment_live.clear();
  segment_blocks.clear();
  segment_swept.clear();
  kept_tally.clear();
  kept_runs.clear();
  kept_runs_stale = false;
  Kept_Blocks.clear();
  Kept_Edges.clear();
  Kept_Cells.clear();
  Kept_Bindings.clear();
  last_global = NilL;
  memset(id_kept, 0, sizeof id_kept);
  globals_head = nullptr;  // named again once the predefined names are in
  heap_growing = false;
  Code_Seen.clear();
  keeping_allowed = false;
  collections_allowed = 0;
  sweep_queue.clear();
  sweep_next = 0;
  file_objects.clear();
  arena_top = Fixed_Region_Size;
  built_top = Fixed_Region_Size;
  gc_memory = 0;
  gc_limit = 104000;
  free_list = NilL;
  free_tail = NilL;
  list_bound = 0;
  large_list = NilL;
  empty_bins();
  heap::poll_countdown = Poll_Interval;
  Environment = NilL;
  Code_Start = NilL;
  Current_Text = NilL;
  ast_chain = NilL;
  mcClear();
  for (int i = 0; i < 5; i++) mcAddSegment();
}

namespace {
// Lays out the next reserved segment: one free block on the large list.
void build_segment() {
  const Ref seg = static_cast<Ref>(built_top);
  built_top += Segment_Bytes;
  *reinterpret_cast<Ref*>(Arena_Base + seg) = segments;
  segments = seg;
  segment_order.push_back(seg);
  segment_work.push_back(0);
  segment_live.push_back(0);
  segment_blocks.push_back(0);
  segment_swept.push_back(gc_cycle);
  kept_tally.push_back(0);
  kept_runs.emplace_back();
  Ref area = segment_area(seg);
  set_header(area, K_Free, Segment_Area);
  set_next_free(area, large_list);
  large_list = area;
}

void build_reserved() {
  while (built_top < arena_top) build_segment();
}

int add_segment(bool reserve_only) {
  if (Gc_On) emitf("Added new segment\n");
  if (static_cast<int64_t>(gc_memory) + Segment_Bytes > gc_limit) return 0;
  if (arena_top + Segment_Bytes > arena_reserve) return 0;
  arena_top += Segment_Bytes;
  gc_memory += Segment_Bytes;
  if (!reserve_only) build_reserved();  // in arena order, as segment_order wants
  return 1;
}
}  // namespace

int mcAddSegment() {
  return add_segment(false);
}

int mcReserveSegment() {
  return add_segment(true);
}

int32_t mcLimitCeiling() {
  const uint64_t room = (arena_reserve - Fixed_Region_Size) / Segment_Bytes * Segment_Bytes;
  return room > 2147483647u ? 2147483647 : static_cast<int32_t>(room);
}

bool mcKeepCode(bool allowed) {
  const bool was = keeping_allowed;
  keeping_allowed = allowed;
  collections_allowed = 0;
  return was;
}

void mcReleaseKept() {
  // Each kept block carries the latest collection's mark again: it was live
  // at that marking, and the next one decides afresh.
  for (Ref r : Kept_Blocks) {
    uint8_t& f = flag_byte(P(r));
    f = static_cast<uint8_t>((f & Holder_Bits) | mark_value);
  }
  Kept_Blocks.clear();
  Kept_Edges.clear();
  forget_globals();
  std::fill(kept_tally.begin(), kept_tally.end(), 0);
  for (auto& r : kept_runs) r.clear();
  kept_runs_stale = false;
}

// Gives the kept blocks back when the heap is short of room.
static void give_back_for_room() {
  mcReleaseKept();
  collections_allowed = 0;
}

void mcNoteGlobals(const Ref* head) {
  globals_head = head;
}

void mc_note_file(Ref obj) {
  file_objects.push_back(obj);
}

void mc_note_sweep_work(Ref obj) {
  segment_work[segment_index(obj)] = 1;
}

void mcFinishSweep() {
  sweep_rest(nullptr);
}

void mcCollect(int need) {
  defer_faults();
  if (Gc_On) build_reserved();  // the statistics count every segment's blocks
  SweepCounts c;
  long free_bytes = mark_and_reset(Gc_On, &c);
  if (Gc_On) report_statistics(c);
  if (need > Segment_Area) {
    install_fault_handlers();
    error("Internal object too large.");
  }
  // Kept code may have died since it was kept: before the heap grows (or
  // gives up), a collection without kept blocks finds what really lives.
  heap_growing = free_bytes < 10000 || free_bytes < live_bytes / 2;
  if (heap_growing && !Kept_Blocks.empty()) {
    give_back_for_room();
    free_bytes = mark_and_reset(false, &c);
  }
  // A fixed heap would add a segment here, and stop fatally without one.
  const uint64_t grown_from = built_top;
  bool required = free_bytes < 10000 || (Gc_On && need > c.largest_free);
  while (required || free_bytes < 10000 || free_bytes < live_bytes / 2) {
    if (!required && !segment_fits()) break;
    if (!mcAddSegment()) {
      install_fault_handlers();
      memory_exhausted();
    }
    free_bytes += Segment_Area;
    required = false;
  }
  populate(grown_from, built_top);
  install_fault_handlers();
}

// Asked for by the values routines when flat tuples' arrays have grown; the
// heap's growth rule is the allocator's business and stays out of it.
void mcCollectOutside() {
  defer_faults();
  SweepCounts c;
  mark_and_reset(Gc_On, &c);
  if (Gc_On) report_statistics(c);
  install_fault_handlers();
}

uint64_t Objects_Allocated = 0;

Ref mc_alloc_any(int kind, int n) {
  return mc_alloc_fast(kind, n);
}

Ref mc_alloc_slow(int kind, int n) {
  Objects_Allocated++;
  if (--heap::poll_countdown <= 0) {
    heap::poll_countdown = Poll_Interval;
    if (!No_Editor) Hooks.console_break_poll();
  }
  poll_interrupt();
  const int b = mc_body_size(kind, n);
  TALVO_CHECK(b >= 0 && kind != K_Om && kind != K_Free, "0", "MANAGER", 302);
  const unsigned need = static_cast<unsigned>(b + 4);
#ifdef TALVO_GC_STRESS
  stress_collection();
#endif
  bool collected = false;
  const bool large = need >= Large_Limit;
  Ref obj = NilL;
  for (;;) {
    if (large) {
      obj = from_large(kind, need);
      if (obj != NilL) break;
    }
    bin_small_heads();
    obj = from_bins(kind, need);
    if (obj != NilL) break;
    Ref prev;
    const Ref cur = find_fit(need, &prev);
    if (cur != NilL) {
      Ref follower;
      const unsigned cur_size = P(cur)->header.size;
      if (cur_size > need + 12) {
        obj = cur + cur_size - need;
        P(cur)->header.size = static_cast<uint16_t>(cur_size - need);
        set_header(obj, kind, static_cast<int>(need));
        follower = cur;
      } else {
        obj = cur;
        follower = next_free(cur);
        if (prev == NoRef) {
          free_list = follower;
        } else {
          set_next_free(prev, follower);
        }
        if (cur == free_tail) free_tail = (prev == NoRef) ? NilL : prev;
        set_header(obj, kind, static_cast<int>(cur_size));
      }
      // Next fit: the next search starts where this one succeeded.
      if (prev != NoRef && follower != NilL) {
        set_next_free(free_tail, free_list);
        free_tail = prev;
        free_list = follower;
        set_next_free(prev, NilL);
      }
      break;
    }
    // The queue holds the emptiest segments first: a large request stops
    // at the first whose free bytes could not hold it.
    if (sweep_pending() && (!large || Segment_Area - segment_live[sweep_queue[sweep_next]] >=
                                          static_cast<int>(need))) {
      sweep_segment(segment_order[sweep_queue[sweep_next++]], nullptr);
      continue;
    }
    if (!large && large_to_front()) continue;
    // Room reserved by `allocate` is used before any collection.
    if (built_top < arena_top && need <= static_cast<unsigned>(Segment_Area)) {
      build_segment();
      continue;
    }
    if (!collected) {
      mcCollect(static_cast<int>(need));
      collected = true;
      continue;
    }
    // The queue is ordered by 128-byte steps only, so a segment further on
    // may still hold a large request: everything is swept before the heap
    // grows (or the request is refused).
    if (sweep_pending()) {
      sweep_rest(nullptr);
      continue;
    }
    // Collected and swept: no block is large enough.  Kept code may hold
    // room that died since it was kept: a collection without kept blocks
    // first (the next keeps nothing, so this is reached again only with
    // none kept).
    if (!Kept_Blocks.empty()) {
      give_back_for_room();
      mcCollect(static_cast<int>(need));
      continue;
    }
    // A fixed heap would add a segment here too.
    defer_faults();
    if (!mcAddSegment()) {
      install_fault_handlers();
      memory_exhausted();
    }
    install_fault_handlers();
  }
  mc_init_fields(obj, kind);
  return obj;
}

int32_t mcFreeBytes() {
  mcFinishSweep();
  int32_t total = static_cast<int32_t>(reserved_area());
  for_each_free([&](Ref b) { total += P(b)->header.size; });
  return total;
}

int32_t mcFreeBlocks() {
  mcFinishSweep();
  int32_t n = static_cast<int32_t>(reserved_segments());
  for_each_free([&](Ref) { n++; });
  return n;
}

// ---------------------------------------------------------------------------
// Heap checker (GC-stress build and tests).
namespace {
[[noreturn]] void heap_fault(const char* what, Ref r) {
  fprintf(stderr, "heap check failed: %s at %lx\n", what, static_cast<unsigned long>(r));
  abort();
}
}  // namespace

void mcCheckHeap() {
  mcFinishSweep();
  // Pass 1: blocks tile each area; record block starts.
  std::vector<std::pair<Ref, Ref>> areas;
  std::vector<uint8_t> start_mark;  // per even offset within each area
  size_t free_blocks = 0;
  for (Ref seg = segments; seg != 0; seg = segment_next(seg))
    areas.push_back({segment_area(seg), 0});
  auto area_index = [&](Ref r) -> long {
    for (size_t i = 0; i < areas.size(); i++)
      if (r >= areas[i].first && r < areas[i].first + Segment_Area) return static_cast<long>(i);
    return -1;
  };
  start_mark.assign(areas.size() * (Segment_Area / 2), 0);
  for (size_t i = 0; i < areas.size(); i++) {
    Ref b = areas[i].first;
    const Ref end = b + Segment_Area;
    while (b < end) {
      Obj* o = P(b);
      if (o->header.size < 8 || (o->header.size & 1) || b + o->header.size > end)
        heap_fault("block size", b);
      if (o->header.kind < 1 || o->header.kind > 27 || o->header.kind == K_Om)
        heap_fault("block kind", b);
      if (o->header.kind == K_Free) {
        free_blocks++;
        if (flag_byte(o) & Mark_Bits) heap_fault("free block with a mark", b);
      }
      start_mark[i * (Segment_Area / 2) + (b - areas[i].first) / 2] = 1;
      b += o->header.size;
    }
  }
  auto valid = [&](Ref r) -> bool {
    if (is_immediate(r)) return r == make_small(int_value(r)) && int_value(r) >= Small_Min;
    if (r < Fixed_Region_Size) return is_fixed_object(r);
    long i = area_index(r);
    if (i < 0 || ((r - areas[i].first) & 1)) return false;
    if (!start_mark[i * (Segment_Area / 2) + (r - areas[i].first) / 2]) return false;
    return P(r)->header.kind != K_Free;
  };
  auto need = [&](Ref from, Ref r) {
    if (!valid(r)) heap_fault("reference to a dead or invalid block", from);
  };
  // The roots held outside the heap must name live blocks too.
  static std::function<bool(Ref)> root_valid;
  root_valid = valid;
  if (Hooks.native_roots)
    Hooks.native_roots([](Ref r) {
      if (!root_valid(r)) heap_fault("root held by the native machine is dead or invalid", r);
    });
  for (Ref* s = Stack_Top; s > &Eval_Stack[0]; s--)
    if (!valid(*s)) heap_fault("evaluation stack slot is dead or invalid", *s);
  for (size_t i = 0; i < areas.size(); i++) {
    Ref b = areas[i].first;
    const Ref end = b + Segment_Area;
    while (b < end) {
      Obj* o = P(b);
      switch (o->header.kind) {
        case K_Set:
          need(b, o->Variant.set.elements);
          break;
        case K_Tuple:
          need(b, o->Variant.tuple.elements);
          break;
        case K_CodeBytes:
        case K_CodeJoin:
          need(b, o->Variant.join.next);
          break;
        case K_CodePush:
        case K_CodeConst:
        case K_CodeSource:
          need(b, o->Variant.push.next);
          need(b, o->Variant.push.target);
          break;
        case K_Function:
          need(b, o->Variant.clVariant.cl_code);
          need(b, o->Variant.clVariant.env);
          need(b, o->Variant.clVariant.mods);
          need(b, o->Variant.clVariant.source);
          break;
        case K_Binding:
          need(b, o->Variant.binding.value);
          break;
        case K_CodeLabel:
          need(b, o->Variant.label.target);
          break;
        case K_Iterator:
          need(b, o->Variant.iter.pattern);
          need(b, o->Variant.iter.state);
          need(b, o->Variant.iter.outer);
          break;
        case K_VarRef:
          need(b, o->Variant.varref.binding);
          need(b, o->Variant.varref.selectors);
          break;
        case K_Selector:
          need(b, o->Variant.sel.arg1);
          need(b, o->Variant.sel.arg2);
          need(b, o->Variant.sel.next);
          break;
        case K_List:
          need(b, o->Variant.list.item);
          need(b, o->Variant.list.next);
          break;
        case K_Tree:
          if (o->header.flat) {
            int32_t n;
            const Ref* items = mcFlatRefs(b, &n);
            for (int32_t k = 0; k < n; k++) need(b, items[k]);
            break;
          }
          need(b, o->Variant.tree.left);
          need(b, o->Variant.tree.right);
          break;
        case K_HTree:
          need(b, o->Variant.htree.left);
          need(b, o->Variant.htree.right);
          break;
        case K_AstNode: {
          need(b, o->Variant.ast.chain);
          int code = o->Variant.ast.code;
          if (!(code >= Node_Text_First && code <= Node_Text_Last)) need(b, o->Variant.ast.left);
          need(b, o->Variant.ast.right);
          break;
        }
        default:
          break;
      }
      b += o->header.size;
    }
  }
  // The bins and the free list hold exactly the free blocks, each bin the
  // blocks of its size, the list larger ones up to list_bound, ending at
  // free_tail.
  size_t listed = 0;
  auto entry = [&](Ref b) {
    long i = area_index(b);
    if (i < 0 || !start_mark[i * (Segment_Area / 2) + (b - areas[i].first) / 2] ||
        P(b)->header.kind != K_Free)
      heap_fault("free list entry", b);
    if (++listed > free_blocks) heap_fault("free list cycle", b);
  };
  for (size_t k = 0; k < sizeof bins / sizeof bins[0]; k++)
    for (Ref b = bins[k]; b != NilL; b = next_free(b)) {
      entry(b);
      if (P(b)->header.size != 2 * k) heap_fault("bin entry of another size", b);
    }
  Ref last = NilL;
  for (Ref b = free_list; b != NilL; b = next_free(b)) {
    entry(b);
    if (P(b)->header.size > list_bound) heap_fault("free block above the list's bound", b);
    last = b;
  }
  for (Ref b = large_list; b != NilL; b = next_free(b)) {
    entry(b);
    if (P(b)->header.size < Large_Limit) heap_fault("small block on the large blocks' list", b);
  }
  if (listed != free_blocks) heap_fault("free blocks missing from the free list", free_list);
  if (last != free_tail) heap_fault("free list tail", free_tail);
}

// ---------------------------------------------------------------------------
// Evaluation stack.
Ref mcPop() {
  if (mcIsEmpty()) error("Stack Underflow");
  return *Stack_Top--;
}

void stack_overflow() {
  error("Stack Overflow");
}

// ---------------------------------------------------------------------------
// Side tables.
uint32_t stream_register(FILE* f) {
  if (!free_streams.empty()) {
    uint32_t idx = free_streams.back();
    free_streams.pop_back();
    streams[idx] = f;
    return idx;
  }
  streams.push_back(f);
  return static_cast<uint32_t>(streams.size() - 1);
}

FILE* stream_of(Ref file) {
  uint32_t idx = P(file)->Variant.file.fp;
  return idx < streams.size() ? streams[idx] : nullptr;
}

void stream_close(Ref file) {
  uint32_t idx = P(file)->Variant.file.fp;
  if (idx == 0 || idx >= streams.size()) return;
  FILE* f = streams[idx];
  if (f && f != stdin && f != stdout) fclose(f);
  streams[idx] = nullptr;
  free_streams.push_back(idx);
  P(file)->Variant.file.fp = 0;
}

uint32_t text_store(const char* s) {
  char* copy = strdup(s);
  if (!copy) return 0;
  if (!free_texts.empty()) {
    uint32_t idx = free_texts.back();
    free_texts.pop_back();
    texts[idx] = copy;
    return idx;
  }
  texts.push_back(copy);
  return static_cast<uint32_t>(texts.size() - 1);
}

const char* text_of(uint32_t index) {
  return index < texts.size() && texts[index] ? texts[index] : "";
}

void text_release(uint32_t index) {
  if (index == 0 || index >= texts.size() || !texts[index]) return;
  free(texts[index]);
  texts[index] = nullptr;
  free_texts.push_back(index);
}
