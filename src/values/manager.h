// The memory manager's interface and its inline allocation fast path.
//
// Included by values/values.h; other folders reach the manager through that
// header.  Free blocks of up to Bin_Limit bytes wait in bins, one list per
// block size; larger ones form the free list, searched next-fit.  The fast
// path covers the two common cases: a free block of exactly the size asked
// for (taken from its bin), or a head block of the free list larger than the
// request plus 12 bytes (the object is carved from its high end).
// Everything else (the keyboard poll every 1002 allocations, other blocks,
// lazy sweeping, collection, growth) is the out-of-line slow path.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/object.h"

constexpr int Segment_Bytes = 10012;
constexpr int Segment_Area = 10000;
constexpr int Poll_Interval = 1002;  // allocations per keyboard poll
extern int32_t gc_memory;
extern int32_t gc_limit;
extern int16_t atom_counter;
extern Ref ast_chain;  // newest syntax-tree node (a collector root)
// Syntax-tree node codes the collector tells apart (the token codes of
// front/front.h, which checks that they agree): from IDENT to REAL a node's
// `left` is a token-text index, of a SOURCE node it is the source String.
constexpr int Node_Text_First = 257;  // T_IDENT
constexpr int Node_Text_Last = 260;   // T_REAL
constexpr int Node_Source = 263;      // T_SOURCE

// The collector's other roots, held by the folders above and defined here so
// that the collector reads them directly: the environment (vm/), the code
// being emitted (vm/), the program counter (vm/) and the source lines of a
// function being typed (front/).
extern Ref Environment;  // List of Bindings, newest first
extern Ref Code_Start;   // first block of the chain being built
extern Ref Func_Head;    // source lines of the function being parsed
// Program counter: current block and offset of the next byte in it.
struct ProgramCounter {
  Ref ep_ptr;
  uint16_t ep_offset;
};
// In a namespace so that its symbol cannot clash with the terminal library's
// C global of the same name (the termcap pad character), which the library
// would otherwise write into our program counter.
namespace machine {
extern ProgramCounter PC;
}
using machine::PC;

// Allocator state shared with the inline fast path.
constexpr int Bin_Limit = 64;  // free blocks up to this size wait in bins
namespace heap {
extern Ref free_list;                // first large Free block, NilL when empty
extern Ref bins[Bin_Limit / 2 + 1];  // bins[s / 2]: free blocks of size s
extern int poll_countdown;           // allocations left before the next keyboard poll
}  // namespace heap

void mcInit();
// Sets up the one-character strings (part of the fixed region's start-up).
void init_char_strings();
int mcAddSegment();
// Adds a segment to the heap's size and limit account whose pages are left
// untouched until the allocator needs its room (for `allocate`).
int mcReserveSegment();
void mcCollect(int need);
// Debug heap checker (blocks tile segments, references valid, free list
// consistent); finishes any pending sweep first; aborts with a message on a
// breach.
void mcCheckHeap();
// Code that cannot change (a unit being run) may be kept: the collections
// made while keeping is allowed keep the live code blocks they find, and no
// later collection walks or sweeps them until mcReleaseKept.  Returns the
// previous setting.
bool mcKeepCode(bool allowed);
// Makes every kept block an ordinary one again (when code may change or
// die: a unit ends, or another starts inside it).
void mcReleaseKept();
// Names the variable that holds the first cell of the global environment
// (a List of Bindings that only grows at its end), whose cells and bindings
// are kept with the code.
void mcNoteGlobals(const Ref* head);
// Sweeps every segment the last collection left unswept.
void mcFinishSweep();
// Statistics helpers for tests: free bytes and blocks on the free list
// (after finishing the sweep).
int32_t mcFreeBytes();
int32_t mcFreeBlocks();
// Objects allocated since start-up (for tests and measurements).
extern uint64_t Objects_Allocated;
// The largest limit the reserved arena can honour (a whole number of
// segments); `memory` never sets gc_limit above it.
int32_t mcLimitCeiling();

// Side table of open streams held by File objects (index 0 = closed).
uint32_t stream_register(FILE* f);
FILE* stream_of(Ref file);    // null when closed
void stream_close(Ref file);  // closes unless stdin/stdout, marks closed
// Side table of syntax-tree token texts (general heap, released by the sweep).
uint32_t text_store(const char* s);  // returns 0 when memory is short
const char* text_of(uint32_t index);
void text_release(uint32_t index);

// Body size of a kind with count n, raised to 4; -1 for kinds that are
// never allocated.
constexpr int mc_body_size(int kind, int n) {
  int b = -1;
  switch (kind) {
    case K_Atom:
    case K_Boolean:
    case K_Integer:
      b = 2;
      break;
    case K_BigNum:
      b = 2 * n + 6;
      break;
    case K_File:
    case K_Float:
    case K_Set:
    case K_CodePush:
    case K_CodeConst:
    case K_CodeSource:
    case K_VarRef:
    case K_List:
      b = 8;
      break;
    case K_String:
      b = (n + 6) & ~1;
      break;
    case K_Tuple:
    case K_Predef:
      b = 12;
      break;
    case K_CodeBytes:
      b = (n + 11) & ~1;
      break;
    case K_CodeJoin:
    case K_CodeLabel:
      b = 4;
      break;
    case K_Function:
      b = 18;
      break;
    case K_Binding:
      b = 6;
      break;
    case K_Iterator:
    case K_HTree:
      b = 16;
      break;
    case K_Selector:
    case K_Tree:
    case K_AstNode:
      b = 14;
      break;
    default:
      return -1;
  }
  return b < 4 ? 4 : b;
}

// The fields a new object starts with (reference fields hold valid
// references before the maker fills them).
void mc_note_file(Ref obj);  // File objects are listed for the collector
// Syntax nodes need the sweep's attention when they die (their token
// texts are released); their segment is noted.
void mc_note_sweep_work(Ref obj);
inline void mc_init_fields(Ref obj, int kind) {
  Obj* o = P(obj);
  switch (kind) {
    case K_Atom:
      o->Variant.atom.serial = atom_counter++;
      break;
    case K_File:
      o->Variant.file = FileBody{0, 0, 'r', 0};
      mc_note_file(obj);
      break;
    case K_Set:
      o->Variant.set = SetBody{0, NilL, 0};
      break;
    case K_String:
      o->Variant.str.watch_id = 0;
      o->Variant.str.text[0] = 0;
      break;
    case K_Tuple:
      o->Variant.tuple.watch_id = 0;
      o->Variant.tuple.elements = NilL;
      o->Variant.tuple.hash = 0;
      break;
    case K_CodeBytes:
    case K_CodeJoin:
      o->Variant.join.next = NilL;
      break;
    case K_CodeLabel:
      o->Variant.label.target = NilL;
      break;
    case K_CodePush:
    case K_CodeConst:
    case K_CodeSource:
      o->Variant.push.next = NilL;
      o->Variant.push.target = NilL;
      break;
    case K_Function:
      o->Variant.clVariant = FunctionBody{0, NilL, NilL, NilL, NilL};
      break;
    case K_Binding:
      o->Variant.binding.value = OM;
      break;
    case K_Predef:
      o->Variant.predef.watch_id = 0;
      break;
    case K_Iterator:
      o->Variant.iter.pattern = OM;
      o->Variant.iter.state = OM;
      o->Variant.iter.outer = NilL;
      break;
    case K_VarRef:
    case K_List:
      o->Variant.list = ListBody{NilL, NilL};
      break;
    case K_Selector:
      o->Variant.sel.arg1 = OM;
      o->Variant.sel.arg2 = OM;
      o->Variant.sel.next = NilL;
      break;
    case K_Tree:
      o->Variant.tree = TreeBody{OM, OM, 0, 0};
      break;
    case K_HTree:
      o->Variant.htree = HTreeBody{OM, OM, 0, 0, 0};
      break;
    case K_AstNode:
      o->Variant.ast = AstNodeBody{ast_chain, OM, OM, -1};
      ast_chain = obj;
      mc_note_sweep_work(obj);
      break;
    default:
      break;
  }
}

// Every allocation that the fast path does not finish.
Ref mc_alloc_slow(int kind, int n);

// The fast path (the slow path when it does not apply).
__attribute__((always_inline)) inline Ref mc_alloc_fast(int kind, int n) {
#ifndef TALVO_GC_STRESS
  const int b = mc_body_size(kind, n);
  const unsigned need = static_cast<unsigned>(b + 4);
  // The allocation that brings the countdown to zero polls, in the slow path.
  if (__builtin_expect(b < 0 || heap::poll_countdown <= 1, 0)) return mc_alloc_slow(kind, n);
  if (need <= static_cast<unsigned>(Bin_Limit)) {
    const Ref blk = heap::bins[need / 2];
    if (blk != NilL) {
      heap::poll_countdown--;
      Objects_Allocated++;
      Obj* const o = P(blk);
      heap::bins[need / 2] = o->Variant.free.next_free;
      o->header.kind = static_cast<uint8_t>(kind);
      reset_header_flags(o->header);  // the mark and the holder flags
      mc_init_fields(blk, kind);
      return blk;
    }
  }
  const Ref head = heap::free_list;
  Obj* const h = P(head);
  const unsigned size = h->header.size;
  // An empty free list is NilL, whose size of 12 never passes the test
  // (every need is at least 8).
  if (__builtin_expect(size > need + 12, 1)) {
    heap::poll_countdown--;
    Objects_Allocated++;
    const unsigned rest = size - need;
    h->header.size = static_cast<uint16_t>(rest);
    const Ref obj = head + rest;
    ObjHeader& oh = P(obj)->header;
    oh.kind = static_cast<uint8_t>(kind);
    reset_header_flags(oh);
    oh.size = static_cast<uint16_t>(need);
    mc_init_fields(obj, kind);
    return obj;
  }
#endif
  return mc_alloc_slow(kind, n);
}

// Allocation of a kind known only at run time: the same fast path,
// compiled once.
Ref mc_alloc_any(int kind, int n);

// A new object of the kind (count n for BigNum, String and CodeBytes):
// `kind`, `mark` 0, `size` and the initial fields set.  Never returns
// without an object: it ends in an error or a fatal stop instead.  The fast
// path is inlined where the kind is a constant (then its size and field
// set-up fold away), called otherwise.
inline Ref mcAlloc(int kind, int n = 0) {
  if (__builtin_constant_p(kind)) return mc_alloc_fast(kind, n);
  return mc_alloc_any(kind, n);
}
