// Emitter: builds the chain of code blocks for one translation unit.
//
// Opcode bytes are assembled in the static scratch block and turned into a
// heap CodeBytes block (always ended by Cont) whenever a constant, label or
// source marker must be placed, or when the next opcode would be the 250th
// byte.  Invariants between emissions: Code_Start is the first CodeJoin of
// the chain (a collector root, so every block of the chain is reachable),
// Code_Tail is its last block and is a CodeJoin whose next is NilL, and PC
// points at the scratch block with ep_offset bytes pending.  Operand words
// sit at even offsets, little-endian.  With the `code` setting on every
// operation writes its dump line through the output channel.
#include <cstring>
#include <unordered_map>

#include "front/front.h"
#include "numbers/numbers.h"
#include "print/print.h"
#include "vm/vm.h"

Ref Code_Tail = NilL;

namespace {

// The flush threshold: an opcode that would become byte 250 starts a new
// block, which leaves room for the largest item (opcode, pad, word).
constexpr int Flush_At = 250;

// Dump names, written once in the opcode table.
struct OpNames {
  const char* name[Opcode_Count] = {};
  OpNames() {
#define OP(num, nm, effect) name[num] = #nm;
#include "vm/opcodes.def"
#undef OP
  }
};
const OpNames Op_Names;

inline uint8_t* scratch() { return P(Scratch_Block)->Variant.code.bytes; }
// The identity a block shows in the code dump: fixed objects show their
// reference, heap blocks a number given in order of first appearance since
// the unit began, so the dump does not depend on what the heap held before.
// Each block the emitter makes takes the next number when it is made (a
// block made where an earlier, collected one lay takes a new number).
std::unordered_map<Ref, unsigned long> Dump_Ids;
unsigned long Dump_Next = 0x1000;
inline Ref made(Ref block) {
  if (Code_On) Dump_Ids[block] = Dump_Next++;
  return block;
}
unsigned long addr(Ref r) {
  if (r < Fixed_Region_Size) return static_cast<unsigned long>(r);
  auto it = Dump_Ids.find(r);
  if (it != Dump_Ids.end()) return it->second;
  const unsigned long id = Dump_Next++;
  Dump_Ids.emplace(r, id);
  return id;
}

// Links `block` behind Code_Tail and makes it the new tail.
inline void append_block(Ref block) {
  P(Code_Tail)->Variant.join.next = block;
  Code_Tail = block;
}

// Appends a fresh CodeJoin (dumping its "Join" line) and returns it.
Ref append_join() {
  Ref j = made(mcAlloc(K_CodeJoin));
  append_block(j);
  if (Code_On) emitf("Join %lx\n", addr(j));
  return j;
}

// Stores a 16-bit word at the next even offset of the scratch block.
inline void put_word(int word) {
  PC.ep_offset = static_cast<uint16_t>((PC.ep_offset + 1) & ~1);
  const uint16_t w = static_cast<uint16_t>(word);
  scratch()[PC.ep_offset] = static_cast<uint8_t>(w & 0xff);
  scratch()[PC.ep_offset + 1] = static_cast<uint8_t>(w >> 8);
  PC.ep_offset = static_cast<uint16_t>(PC.ep_offset + 2);
}

// The opcode byte plus its identifier operand (PRef, Env_Extend).
void emit_with_operand(int opcode, int id) {
  if (Code_On) emitf("ref = %d\n", id);
  scratch()[PC.ep_offset] = static_cast<uint8_t>(opcode);
  PC.ep_offset = static_cast<uint16_t>(PC.ep_offset + 1);
  put_word(id);
  if (PC.ep_offset >= Flush_At) flush_code();
}

}  // namespace

// Begins a new chain: the scratch block is emptied and a fresh CodeJoin
// becomes both Code_Start and Code_Tail.
void begin_code_dump() {
  Dump_Ids.clear();
  Dump_Next = 0x1000;
}

void start_code() {
  PC.ep_ptr = Scratch_Block;
  PC.ep_offset = 0;
  P(Scratch_Block)->header.kind = K_CodeBytes;
  P(Scratch_Block)->Variant.code.next = NilL;
  Code_Start = made(mcAlloc(K_CodeJoin));
  Code_Tail = Code_Start;
  if (Code_On) emitf("Start code at %lx\n", addr(Code_Start));
}

void finish_code() { flush_code(); }

// Moves the pending scratch bytes into a heap CodeBytes block ended by Cont,
// followed by a new CodeJoin tail.  Nothing happens when no bytes are pending.
void flush_code() {
  TALVO_CHECK(PC.ep_offset <= Flush_At + 2 * 2, "((PC).ep_offset)  <= (250)  + 2 * 2", "EMITTER",
              213);
  const int n = PC.ep_offset;
  if (n == 0) return;
  Ref block = made(mcAlloc(K_CodeBytes, n + 1));
  append_block(block);
  if (Code_On) emitf("Flush %lx\t", addr(block));
  uint8_t* bytes = P(block)->Variant.code.bytes;
  memcpy(bytes, scratch(), static_cast<size_t>(n));
  bytes[n] = OP_Cont;
  append_join();
  PC.ep_ptr = Scratch_Block;
  PC.ep_offset = 0;
}

// Ends the current block so that code emitted next is reached from the
// returned CodeJoin (a branch target or function entry).
Ref current_label() {
  flush_code();
  return Code_Tail;
}

void emit_op(int opcode) {
  if (Code_On) {
    const char* name = (opcode >= 0 && opcode < Opcode_Count) ? Op_Names.name[opcode] : nullptr;
    emitf("%d\t%s\n", PC.ep_offset, name ? name : "?");
  }
  if (PC.ep_offset + 1 >= Flush_At) flush_code();
  scratch()[PC.ep_offset] = static_cast<uint8_t>(opcode);
  PC.ep_offset = static_cast<uint16_t>(PC.ep_offset + 1);
}

void emit_pref(int id) { emit_with_operand(OP_PRef, id); }

void emit_env_extend(int id) { emit_with_operand(OP_Env_Extend, id); }

// Raw operand word for the writers that bypass the flush rule (Mk_Env runs,
// program-unit Env_Extend operands): reaching offset 250 is fatal.
void emit_operand_word(int word) {
  put_word(word);
  if (PC.ep_offset >= Flush_At) fatal("Too many locals");
}

// Places a CodeConst block holding `value`; returns the CodeJoin after it.
Ref emit_const(Ref value) {
  StackMark m;
  Ref* v = push_slot(value);
  flush_code();
  Ref c = made(mcAlloc(K_CodeConst));
  append_block(c);
  if (Code_On) emitf("Push Const\t");
  P(c)->Variant.cconst.value = *v;
  mcFreeze(*v);  // a constant of the code is never changed in place
  return append_join();
}

void emit_int_const(const char* digits) {
  if (Code_On) emitf("int = %s\n", digits);
  StackMark m;
  Ref* v = push_slot();
  *v = mp_from_decimal(digits);
  emit_const(*v);
}

void emit_real_const(double value) {
  if (Code_On) emitf("real = %g\n", value);
  StackMark m;
  Ref* v = push_slot();
  *v = mcFloat(value);
  emit_const(*v);
}

void emit_string_const(const char* text) {
  if (Code_On) emitf("string = \"%s\"\n", text);
  StackMark m;
  Ref* v = push_slot();
  *v = mcString(text);
  emit_const(*v);
}

// Places a CodeSource marker for the statement that follows.
void emit_source(Ref string) {
  StackMark m;
  Ref* s = push_slot(string);
  flush_code();
  Ref c = made(mcAlloc(K_CodeSource));
  append_block(c);
  if (Code_On) emitf("Source code:\t");
  P(c)->Variant.csource.source = *s;
  append_join();
}

// Places a CodePush of `target` (NilL for a forward branch, fixed up later)
// and returns the CodePush block itself.
Ref emit_label(Ref target) {
  StackMark m;
  Ref* t = push_slot(target);
  flush_code();
  Ref p = made(mcAlloc(K_CodePush));
  append_block(p);
  if (Code_On) emitf("at %lx Push %lx\t", addr(p), addr(*t));
  P(p)->Variant.push.target = *t;
  append_join();
  return p;
}

void fixup_label(Ref push_block, Ref target) {
  if (Code_On) emitf("Fixup at %lx to be %lx\n", addr(push_block), addr(target));
  P(push_block)->Variant.push.target = target;
}

// The opcode of a binary operator token; any other token is an internal error.
void emit_operator(int token) {
  int op;
  switch (token) {
    case T_IFF: case T_EQ: op = OP_Eq; break;
    case T_IMPL: op = OP_Impl; break;
    case T_OR: op = OP_Or; break;
    case T_AND: op = OP_And; break;
    case T_IN: op = OP_In; break;
    case T_NOTIN: op = OP_Notin; break;
    case T_SUBSET: op = OP_Subset; break;
    case T_LT: op = OP_Lt; break;
    case T_LE: op = OP_Le; break;
    case T_NE: op = OP_Ne; break;
    case T_GT: op = OP_Gt; break;
    case T_GE: op = OP_Ge; break;
    case T_PLUS: op = OP_Plus; break;
    case T_MINUS: op = OP_Minus; break;
    case T_WITH: op = OP_With; break;
    case T_LESS: op = OP_Less; break;
    case T_TIMES: op = OP_Times; break;
    case T_SLASH: op = OP_Slash; break;
    case T_MOD: op = OP_Mod; break;
    case T_DIV: op = OP_Div; break;
    case T_POWER: op = OP_Exp; break;
    case '@': op = OP_Origin; break;
    default: assertion_failed("0", "EMITTER", 317);
  }
  emit_op(op);
}
