// The interpreter loop (module INTERP's machine half): the opcode table, the
// program counter, the loop that walks a chain of code blocks, the trace
// lines, the single-step stop with its "?>" command prompt, and the
// stack-only opcodes (Pop, Dup, Swap, NoOp, Cont).
//
// Invariants: a step never starts with Stack_Top at slot Stack_Limit (970)
// or above; PC.ep_offset always indexes the byte to execute next inside a
// CodeBytes block and is 0 in every other kind of block.  The loop tests
// Trace_On once per executed step and Step_Mode once per source marker, and
// nothing else when both are off.  Opcodes dispatch through a computed-goto
// table on the opcode byte, or through a switch when TALVO_SWITCH_DISPATCH
// is defined (the sanitizer build keeps that path tested).
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "front/front.h"
#include "print/print.h"
#include "vm/native.h"
#include "vm/vm.h"

int16_t Call_Depth = 0;
int16_t Step_Level = -1;
OpInfo Op_Table[Opcode_Count];
void (*Upper_Op_Handlers[Opcode_Count])();

namespace {
template <int N>
void call_upper_op() {
  Upper_Op_Handlers[N]();
}
}  // namespace

// A handler defined above this folder is named only in a discarded branch,
// so this folder holds no reference to it.
void init_opcodes() {
  const char* force = getenv("TALVO_PRESENT_LOOP");
  Force_Present_Loop = force && strcmp(force, "0") != 0;
  for (int i = 0; i < Opcode_Count; i++) Op_Table[i] = OpInfo{op_unassigned, nullptr};
#define OP(num, name, effect)                          \
  if constexpr (handled_above(num)) {                  \
    Op_Table[num] = OpInfo{call_upper_op<num>, #name}; \
  } else {                                             \
    Op_Table[num] = OpInfo{op_##name, #name};          \
  }
#include "vm/opcodes.def"
#undef OP
}

// Numbers 0, 39, 41 and 42 (and anything above 72) are never emitted; if one
// is ever executed, the unit is abandoned with an error instead of a crash.
void op_unassigned() { error("Unassigned opcode (internal error)"); }

int16_t read_operand_word() {
  uint16_t off = static_cast<uint16_t>((PC.ep_offset + 1) & ~1u);
  const uint8_t* b = P(PC.ep_ptr)->Variant.code.bytes + off;
  PC.ep_offset = static_cast<uint16_t>(off + 2);
  return static_cast<int16_t>(b[0] | (b[1] << 8));
}

void mcPushLabel(Ref target) {
  Ref* slot = push_slot();
  *slot = mcAlloc(K_CodeLabel);
  P(*slot)->Variant.label.target = target;
}

// ---------------------------------------------------------------------------
// Stack-only opcodes.
void op_Pop() { mcPop(); }

void op_Dup() {
  Ref* slot = push_slot();
  *slot = slot[-1];
}

void op_Swap() {
  Ref t = Stack_Top[0];
  Stack_Top[0] = Stack_Top[-1];
  Stack_Top[-1] = t;
}

void op_NoOp() {}

// Continues at the block after the current CodeBytes block.
void op_Cont() {
  PC.ep_ptr = P(PC.ep_ptr)->Variant.join.next;
  PC.ep_offset = 0;
}

// ---------------------------------------------------------------------------
// Single-step stop, made at a source marker while Step_Mode is set.
namespace {

// The `e` command: one unit typed at the "!" prompt runs on top of the
// interrupted program's stack; its value, if any, is printed and dropped.
int In_Step_Evaluate = 0;  // units typed at the single-step prompt run on the present loop

void step_evaluate() {
  Step_Mode = false;
  In_Step_Evaluate++;
  compile_and_run("!", false, nullptr, nullptr);
  In_Step_Evaluate--;
  skip_to_end_of_line();
  if (*Stack_Top != NilL) {
    mcPrint(*Stack_Top, stdout, 1);
    print_end(stdout);
  }
  mcPop();
  Step_Mode = true;
}

void step_stop() {
  if (Step_Level != -1 && Step_Level < Call_Depth) return;
  report_context();
  emit_char('\n');
  if (Step_Level != -1) Step_Level = Call_Depth;
  skip_to_end_of_line();
  for (;;) {
    emitf("?>");
    flush_output();
    int c = next_char();
    while (c != '\n' && c != -1 && isspace(c)) c = next_char();
    Prompt_Pending = true;
    // End of input at the prompt: nothing more can be typed, so the
    // program runs on as with `f` (otherwise the prompt would repeat forever).
    if (c == -1) {
      Step_Mode = false;
      return;
    }
    skip_to_end_of_line();
    switch (c) {
      case 'f': Step_Mode = false; return;
      case 'l': Step_Level = Call_Depth; break;
      case 'c': Step_Level = -1; break;
      case 'e': step_evaluate(); break;
      case '\n': return;
      default: emitf("'%c' not recognized\n", c); break;
    }
  }
}

[[noreturn]] void bad_block_kind(int kind) {
  emitf("Bad code block Kind = %d(0x%x)\n", kind, kind);
  flush_output();
  TALVO_CHECK(0, "0", "INTERP", 344);
  __builtin_unreachable();
}

inline void check_stack() {
  if (__builtin_expect(Stack_Top >= &Eval_Stack[Stack_Limit], 0)) error("Stack Overflow");
}

}  // namespace

// ---------------------------------------------------------------------------
// The loop.  Straight-line bytes of one CodeBytes block run in the inner
// `step` cycle; any handler that moves PC to another block (Cont, branches,
// calls, returns) falls back to the block cycle, which handles the other
// block kinds.
#ifndef TALVO_SWITCH_DISPATCH
#define DISPATCH(byte) goto* Labels[byte];
#define CASE(name) L_##name:
#define CASE_UNASSIGNED L_unassigned:
#define END_DISPATCH
#else
#define DISPATCH(byte) switch (byte) {
#define CASE(name) case OP_##name:
#define CASE_UNASSIGNED default:
#define END_DISPATCH }
#endif

bool Force_Present_Loop = false;

// The second path runs a unit unless something only the present loop shows
// is on: trace, single-step, a watch, the code dump, a unit typed at the
// single-step prompt, or a unit that does not start in the global
// environment (one read while a function runs).
static bool native_allowed() {
  return !Force_Present_Loop && !Trace_On && !Step_Mode && !Code_On && watch_count() == 0 &&
         In_Step_Evaluate == 0 && Environment == Base_Env && PC.ep_ptr != NilL;
}

bool native::native_still_allowed() {
  return !Trace_On && !Step_Mode && !Code_On && watch_count() == 0;
}

void run_code() {
  Call_Depth = 0;
  if (native_allowed()) {
    native::Chain* unit = native::translate(PC.ep_ptr, false);
    const int base = static_cast<int>(Stack_Top - Eval_Stack);
    if (!unit->present_only && base + unit->maxrel + native::Unit_Margin < Stack_Limit) {
      native::run_chain(unit);
      native::forget_chain(unit);
      return;
    }
    native::forget_chain(unit);
  }
  native::run_present_blocks();
}

// The present loop proper.
void native::run_present_blocks() {
#ifndef TALVO_SWITCH_DISPATCH
  static void* Labels[256];
  if (!Labels[0]) {
    for (void*& l : Labels) l = &&L_unassigned;
#define OP(num, name, effect) Labels[num] = &&L_##name;
#include "vm/opcodes.def"
#undef OP
  }
#endif
  for (;;) {
    const Ref block = PC.ep_ptr;
    if (block == NilL) return;
    check_stack();
    Obj* o = P(block);
    // Tested one kind at a time, most frequent first: conditional branches
    // follow the loop's block pattern better than one indirect jump.
    const uint8_t kind = o->header.kind;
    if (__builtin_expect(kind != K_CodeBytes, 0)) {
      if (kind == K_CodeConst) {
        push(o->Variant.cconst.value);
        if (__builtin_expect(Trace_On, 0)) {
          emitf("* Push Const = ");
          mcPrint(o->Variant.cconst.value, stdout, 1);
          print_end(stdout);
        }
        PC.ep_ptr = o->Variant.cconst.next;
        PC.ep_offset = 0;
      } else if (kind == K_CodeSource) {
        Current_Text = o->Variant.csource.source;
        PC.ep_ptr = o->Variant.csource.next;
        PC.ep_offset = 0;
        if (__builtin_expect(Step_Mode, 0)) step_stop();
      } else if (kind == K_CodeJoin) {
        PC.ep_ptr = o->Variant.join.next;
        PC.ep_offset = 0;
      } else if (kind == K_CodePush) {
        mcPushLabel(o->Variant.push.target);
        PC.ep_ptr = o->Variant.push.next;
        PC.ep_offset = 0;
        if (__builtin_expect(Trace_On, 0)) emitf("* Push Label\n");
      } else {
        bad_block_kind(kind);
      }
      continue;
    }
    // A CodeBytes block: run its bytes until PC leaves it.
    for (;;) {
      const uint8_t byte = o->Variant.code.bytes[PC.ep_offset++];
      if (__builtin_expect(Trace_On, 0)) {
        const char* name = byte < Opcode_Count ? Op_Table[byte].name : nullptr;
        emitf("* %s\n", name ? name : "?");
      }
      DISPATCH(byte)
#define OP(num, name, effect)           \
  CASE(name) {                          \
    if constexpr (handled_above(num)) { \
      Upper_Op_Handlers[num]();         \
    } else {                            \
      op_##name();                      \
    }                                   \
  }                                     \
  goto next;
#include "vm/opcodes.def"
#undef OP
      CASE_UNASSIGNED op_unassigned();
      goto next;
      END_DISPATCH
    next:
      if (PC.ep_ptr != block) break;
      check_stack();
    }
  }
}
