// Memory manager and garbage collector (module MANAGER).
//
// All objects live in segments of 10012 bytes (a 12-byte header whose first
// word links to the next segment, then a 10000-byte area) carved from one
// reserved arena.  Blocks tile each area exactly.  Allocation is next-fit over
// one free list, splitting from the high end of a block when more than 12
// bytes would remain.  The collector marks from the roots (Environment, the
// evaluation stack, PC, Code_Start, ast_chain, Current_Text, the function
// source lines being read), then sweeps every segment, merging neighbouring
// free blocks and rebuilding the free list.  A collection that leaves less
// than 10000 bytes free, or no block large enough, adds a segment up to
// gc_limit.  The distinguished objects sit in a fixed region before the
// first segment and are never swept.
#include <sys/mman.h>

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

namespace {

constexpr uint64_t Arena_Reserve = 1ull << 32;
uint64_t arena_top = Fixed_Region_Size;  // next unused byte of the arena
Ref segments = 0;                        // newest first; 0 ends the chain
Ref free_list = NilL;
Ref free_tail = NilL;
int16_t alloc_count = 0;

std::vector<FILE*> streams(1, nullptr);  // index 0: closed
std::vector<uint32_t> free_streams;
std::vector<char*> texts(1, nullptr);  // index 0: no text
std::vector<uint32_t> free_texts;

inline Ref next_free(Ref b) { return P(b)->Variant.free.next_free; }
inline void set_next_free(Ref b, Ref n) { P(b)->Variant.free.next_free = n; }
inline Ref segment_next(Ref seg) { return *reinterpret_cast<Ref*>(Arena_Base + seg); }
inline Ref segment_area(Ref seg) { return seg + 12; }

// Body size of a kind with count n, raised to 4; -1 for refused kinds.
inline int body_size(int kind, int n) {
  int b;
  switch (kind) {
    case K_Atom: case K_Boolean: case K_Integer: b = 2; break;
    case K_BigNum: b = 2 * n + 6; break;
    case K_File: case K_Float: case K_Set: case K_CodePush: case K_CodeConst:
    case K_CodeSource: case K_VarRef: case K_List: b = 8; break;
    case K_String: b = (n + 6) & ~1; break;
    case K_Tuple: case K_Predef: b = 12; break;
    case K_CodeBytes: b = (n + 11) & ~1; break;
    case K_CodeJoin: case K_CodeLabel: b = 4; break;
    case K_Function: b = 18; break;
    case K_Binding: b = 6; break;
    case K_Iterator: case K_HTree: b = 16; break;
    case K_Selector: case K_Tree: case K_AstNode: b = 14; break;
    default: return -1;
  }
  return b < 4 ? 4 : b;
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
// Marking.
// The target of a label push is walked after the chain that holds it, not
// from inside its walk, so that a chain of many forward labels (a long
// `and` or `or`) does not deepen the recursion: mark_roots walks the
// pending targets until none is left.  The list lives outside the heap.
std::vector<Ref> Pending_Targets;
inline void defer_target(Ref t) {
  if (!is_immediate(t) && !P(t)->header.mark) Pending_Targets.push_back(t);
}
// Chains (code blocks, lists, selectors, syntax nodes) are walked
// iteratively; recursion follows only nested values, trees and code labels.
void mark(Ref r);

// Marks a child: an already-marked child or a leaf value is settled here
// without a call; anything else goes through mark().
inline void mark_child(Ref r) {
  if (is_immediate(r)) return;
  Obj* o = P(r);
  if (o->header.mark) return;
  const uint8_t k = o->header.kind;
  if (k == K_Integer || k == K_String || k == K_Float || k == K_BigNum || k == K_Atom ||
      k == K_Boolean) {
    o->header.mark = 1;
    return;
  }
  mark(r);
}

void mark(Ref r) {
  for (;;) {
    if (is_immediate(r)) return;
    Obj* o = P(r);
    if (o->header.mark) return;
    switch (o->header.kind) {
      case K_Atom: case K_Boolean: case K_Integer: case K_BigNum: case K_File:
      case K_Float: case K_String: case K_Om: case K_Predef:
        o->header.mark = 1;
        return;
      case K_Set:
        o->header.mark = 1;
        r = o->Variant.set.elements;
        continue;
      case K_Tuple:
        o->header.mark = 1;
        r = o->Variant.tuple.elements;
        continue;
      case K_CodeBytes: case K_CodeJoin: case K_CodePush: case K_CodeConst:
      case K_CodeSource: {
        // Walk the chain of blocks; stop at a block already marked.
        while (r != NilL && !is_immediate(r)) {
          Obj* b = P(r);
          if (b->header.mark) return;
          const uint8_t k = b->header.kind;
          if (k < K_CodeBytes || k > K_CodeSource) break;  // not a code block: mark it below
          b->header.mark = 1;
          if (k == K_CodePush)
            defer_target(b->Variant.push.target);
          else if (k == K_CodeConst) mark_child(b->Variant.cconst.value);
          else if (k == K_CodeSource) mark_child(b->Variant.csource.source);
          r = b->Variant.join.next;
        }
        if (r == NilL) return;
        continue;
      }
      case K_Function:
        o->header.mark = 1;
        mark_child(o->Variant.clVariant.cl_code);
        mark_child(o->Variant.clVariant.source);
        mark_child(o->Variant.clVariant.mods);
        r = o->Variant.clVariant.env;
        continue;
      case K_Binding:
        o->header.mark = 1;
        r = o->Variant.binding.value;
        continue;
      case K_CodeLabel:
        o->header.mark = 1;
        r = o->Variant.label.target;
        continue;
      case K_Iterator:
        o->header.mark = 1;
        mark_child(o->Variant.iter.pattern);
        mark_child(o->Variant.iter.state);
        r = o->Variant.iter.outer;
        continue;
      case K_VarRef:
        o->header.mark = 1;
        mark_child(o->Variant.varref.binding);
        r = o->Variant.varref.selectors;
        continue;
      case K_Selector:
        while (r != NilL && !is_immediate(r) && P(r)->header.kind == K_Selector &&
               !P(r)->header.mark) {
          Obj* s = P(r);
          s->header.mark = 1;
          mark_child(s->Variant.sel.arg1);
          mark_child(s->Variant.sel.arg2);
          r = s->Variant.sel.next;
        }
        if (r == NilL || is_immediate(r) || P(r)->header.mark) return;
        continue;
      case K_List:
        while (r != NilL && !is_immediate(r) && P(r)->header.kind == K_List && !P(r)->header.mark) {
          Obj* c = P(r);
          c->header.mark = 1;
          mark_child(c->Variant.list.item);
          r = c->Variant.list.next;
        }
        if (r == NilL || is_immediate(r) || P(r)->header.mark) return;
        continue;
      case K_Tree:
        o->header.mark = 1;
        mark_child(o->Variant.tree.left);
        r = o->Variant.tree.right;
        continue;
      case K_HTree:
        o->header.mark = 1;
        mark_child(o->Variant.htree.left);
        r = o->Variant.htree.right;
        continue;
      case K_AstNode:
        while (r != NilL && !is_immediate(r) && P(r)->header.kind == K_AstNode &&
               !P(r)->header.mark) {
          Obj* n = P(r);
          n->header.mark = 1;
          if (n->Variant.ast.code == Node_Source) mark_child(n->Variant.ast.left);
          r = n->Variant.ast.chain;
        }
        if (r == NilL || is_immediate(r) || P(r)->header.mark) return;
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

struct SweepCounts {
  long bytes_reclaimed = 0, bytes_in_use = 0, blocks_reclaimed = 0, blocks_in_use = 0;
  long largest_free = 0;
};

void mark_root(Ref r) { mark(r); }
bool is_marked(Ref r) { return P(r)->header.mark != 0; }

void mark_roots() {
  if (Hooks.native_roots) Hooks.native_roots(mark_root);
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
}

// The free-list head and its size are kept in locals (the head block is the
// one that grows when its upper neighbour is free); the list and the counts
// come out as a plain block-by-block walk would leave them.
SweepCounts sweep() {
  SweepCounts c;
  char* const base = Arena_Base;
  Ref head = NilL;
  unsigned head_size = 0;  // size of the block at head, when head != NilL
  Ref tail = NilL;
  long largest = 0;
  long bytes_in_use = 0, blocks_in_use = 0, bytes_reclaimed = 0, blocks_reclaimed = 0;
  for (Ref seg = segments; seg != 0; seg = segment_next(seg)) {
    Ref b = segment_area(seg);
    const Ref end = b + Segment_Area;
    while (b < end) {
      Obj* o = reinterpret_cast<Obj*>(base + b);
      const unsigned size = o->header.size;
      if (o->header.mark) {
        o->header.mark = 0;
        blocks_in_use++;
        bytes_in_use += size;
      } else {
        blocks_reclaimed++;
        bytes_reclaimed += size;
        const uint8_t kind = o->header.kind;
        if (kind == K_File) {
          uint32_t idx = o->Variant.file.fp;
          if (idx != 0 && idx < streams.size()) {
            FILE* f = streams[idx];
            if (f && f != stdin && f != stdout) fclose(f);
            streams[idx] = nullptr;
            free_streams.push_back(idx);
          }
        } else if (kind == K_AstNode) {
          int code = o->Variant.ast.code;
          if (code >= Node_Text_First && code <= Node_Text_Last) text_release(o->Variant.ast.left);
        }
        o->header.kind = K_Free;
        if (head != NilL && head + head_size == b && head_size + size <= Segment_Area) {
          head_size += size;
          reinterpret_cast<Obj*>(base + head)->header.size = static_cast<uint16_t>(head_size);
        } else {
          o->Variant.free.next_free = head;
          if (head == NilL) tail = b;
          head = b;
          head_size = size;
        }
        if (static_cast<long>(head_size) > largest) largest = head_size;
      }
      b += size;
    }
  }
  free_list = head;
  free_tail = tail;
  c.bytes_reclaimed = bytes_reclaimed;
  c.bytes_in_use = bytes_in_use;
  c.blocks_reclaimed = blocks_reclaimed;
  c.blocks_in_use = blocks_in_use;
  c.largest_free = largest;
  return c;
}

void report_statistics(const SweepCounts& c) {
  emitf("bytes\t reclaimed = %ld   in use = %ld\n", c.bytes_reclaimed, c.bytes_in_use);
  emitf("blocks reclaimed = %ld   in use = %ld\n", c.blocks_reclaimed, c.blocks_in_use);
  flush_output();
  long count = 0;
  double sum = 0;
  for (Ref b = free_list; b != NilL; b = next_free(b)) {
    count++;
    sum += P(b)->header.size;
  }
  emitf("Free Block Count = %ld Ave = %.2f \n", count, sum / (count ? count : 1));
  flush_output();
}

[[noreturn]] void memory_exhausted() {
  emitf("Data memory limit of %ld bytes exceeded\n", static_cast<long>(gc_limit));
  emitf("or real memory exceeded\n");
  fatal("Allocated data memory exhausted");
}

#ifdef TALVO_GC_STRESS
bool in_stress_collection = false;
void stress_collection() {
  if (in_stress_collection || segments == 0) return;
  in_stress_collection = true;
  defer_faults();
  mark_roots();
  if (Hooks.native_code_marked) Hooks.native_code_marked(is_marked);
  sweep();
  mcCheckHeap();
  in_stress_collection = false;
  install_fault_handlers();
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
void mcInit() {
  if (!Arena_Base) {
    void* p = mmap(nullptr, Arena_Reserve, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      fprintf(stderr, "talvo: cannot reserve the object arena\n");
      exit(1);
    }
    Arena_Base = static_cast<char*>(p);
  }
  init_fixed_region();
  if (Hooks.native_heap_reset) Hooks.native_heap_reset();
  segments = 0;
  arena_top = Fixed_Region_Size;
  gc_memory = 0;
  gc_limit = 104000;
  free_list = NilL;
  free_tail = NilL;
  Environment = NilL;
  Code_Start = NilL;
  Current_Text = NilL;
  ast_chain = NilL;
  mcClear();
  for (int i = 0; i < 5; i++) mcAddSegment();
}

int mcAddSegment() {
  if (Gc_On) emitf("Added new segment\n");
  if (gc_memory + Segment_Bytes > gc_limit) return 0;
  if (arena_top + Segment_Bytes > Arena_Reserve) return 0;
  Ref seg = static_cast<Ref>(arena_top);
  arena_top += Segment_Bytes;
  gc_memory += Segment_Bytes;
  *reinterpret_cast<Ref*>(Arena_Base + seg) = segments;
  segments = seg;
  Ref area = segment_area(seg);
  set_header(area, K_Free, Segment_Area);
  set_next_free(area, free_list);
  if (free_list == NilL) free_tail = area;
  free_list = area;
  return 1;
}

void mcCollect(int need) {
  defer_faults();
  mark_roots();
  if (Hooks.native_code_marked) Hooks.native_code_marked(is_marked);
  SweepCounts c = sweep();
  if (Gc_On) report_statistics(c);
  if (need > c.largest_free || c.bytes_reclaimed < 10000) {
    if (need > Segment_Area) {
      install_fault_handlers();
      error("Internal object too large.");
    }
    if (!mcAddSegment()) {
      install_fault_handlers();
      memory_exhausted();
    }
  }
  install_fault_handlers();
}

uint64_t Objects_Allocated = 0;

Ref mcAlloc(int kind, int n) {
  Objects_Allocated++;
  if (alloc_count++ > 1000) {
    alloc_count = 0;
    if (!No_Editor) Hooks.console_break_poll();
  }
  poll_interrupt();
  const int b = body_size(kind, n);
  TALVO_CHECK(b >= 0 && kind != K_Om && kind != K_Free, "0", "MANAGER", 302);
  const int need = b + 4;
#ifdef TALVO_GC_STRESS
  stress_collection();
#endif
  Ref prev = NoRef;
  Ref cur = free_list;
  for (;;) {
    while (cur != NilL && P(cur)->header.size < need) {
      prev = cur;
      cur = next_free(cur);
    }
    if (cur != NilL) break;
    mcCollect(need);
    prev = NoRef;
    cur = free_list;
  }
  Ref obj;
  Ref follower;
  const unsigned cur_size = P(cur)->header.size;
  if (cur_size > static_cast<unsigned>(need) + 12) {
    obj = cur + cur_size - need;
    P(cur)->header.size = static_cast<uint16_t>(cur_size - need);
    set_header(obj, kind, need);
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
  Obj* o = P(obj);
  switch (kind) {
    case K_Atom: o->Variant.atom.serial = atom_counter++; break;
    case K_File: o->Variant.file = FileBody{0, 0, 'r', 0}; break;
    case K_Set: o->Variant.set = SetBody{0, NilL, 0}; break;
    case K_String: o->Variant.str.watch_id = 0; o->Variant.str.text[0] = 0; break;
    case K_Tuple:
      o->Variant.tuple.watch_id = 0;
      o->Variant.tuple.elements = NilL;
      o->Variant.tuple.hash = 0;
      break;
    case K_CodeBytes: case K_CodeJoin: case K_CodeLabel: o->Variant.join.next = NilL; break;
    case K_CodePush: case K_CodeConst: case K_CodeSource:
      o->Variant.push.next = NilL;
      o->Variant.push.target = NilL;
      break;
    case K_Function: o->Variant.clVariant = FunctionBody{0, NilL, NilL, NilL, NilL}; break;
    case K_Binding: o->Variant.binding.value = OM; break;
    case K_Predef: o->Variant.predef.watch_id = 0; break;
    case K_Iterator:
      o->Variant.iter.pattern = OM;
      o->Variant.iter.state = OM;
      o->Variant.iter.outer = NilL;
      break;
    case K_VarRef: case K_List: o->Variant.list = ListBody{NilL, NilL}; break;
    case K_Selector:
      o->Variant.sel.arg1 = OM;
      o->Variant.sel.arg2 = OM;
      o->Variant.sel.next = NilL;
      break;
    case K_Tree: o->Variant.tree = TreeBody{OM, OM, 0, 0}; break;
    case K_HTree: o->Variant.htree = HTreeBody{OM, OM, 0, 0, 0}; break;
    case K_AstNode:
      o->Variant.ast = AstNodeBody{ast_chain, OM, OM, -1};
      ast_chain = obj;
      break;
    default: break;
  }
  return obj;
}

int32_t mcFreeBytes() {
  int32_t total = 0;
  for (Ref b = free_list; b != NilL; b = next_free(b)) total += P(b)->header.size;
  return total;
}

int32_t mcFreeBlocks() {
  int32_t n = 0;
  for (Ref b = free_list; b != NilL; b = next_free(b)) n++;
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
  // Pass 1: blocks tile each area; record block starts.
  std::vector<std::pair<Ref, Ref>> areas;
  std::vector<uint8_t> start_mark;  // per even offset within each area
  size_t free_blocks = 0;
  for (Ref seg = segments; seg != 0; seg = segment_next(seg)) areas.push_back({segment_area(seg), 0});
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
      if (o->header.kind == K_Free) free_blocks++;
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
  if (Hooks.native_roots) Hooks.native_roots([](Ref r) {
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
        case K_Set: need(b, o->Variant.set.elements); break;
        case K_Tuple: need(b, o->Variant.tuple.elements); break;
        case K_CodeBytes: case K_CodeJoin: need(b, o->Variant.join.next); break;
        case K_CodePush: case K_CodeConst: case K_CodeSource:
          need(b, o->Variant.push.next);
          need(b, o->Variant.push.target);
          break;
        case K_Function:
          need(b, o->Variant.clVariant.cl_code);
          need(b, o->Variant.clVariant.env);
          need(b, o->Variant.clVariant.mods);
          need(b, o->Variant.clVariant.source);
          break;
        case K_Binding: need(b, o->Variant.binding.value); break;
        case K_CodeLabel: need(b, o->Variant.label.target); break;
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
        default: break;
      }
      b += o->header.size;
    }
  }
  // The free list holds exactly the free blocks and ends at free_tail.
  size_t listed = 0;
  Ref last = NilL;
  for (Ref b = free_list; b != NilL; b = next_free(b)) {
    long i = area_index(b);
    if (i < 0 || !start_mark[i * (Segment_Area / 2) + (b - areas[i].first) / 2] ||
        P(b)->header.kind != K_Free)
      heap_fault("free list entry", b);
    last = b;
    if (++listed > free_blocks) heap_fault("free list cycle", b);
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

void stack_overflow() { error("Stack Overflow"); }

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
