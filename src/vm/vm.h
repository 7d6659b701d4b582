// Code and execution: the opcode set, code blocks and the emitter, the
// interpreter loop, environments, and the opcode handlers.
//
// Handlers take their operands from the top of the evaluation stack:
// Only_Op for unary, Left_Op/Right_Op for binary operations.  A handler that
// allocates pushes a result slot first and stores the result into the lowest
// operand slot at the end.
#pragma once
#include <cstdint>

#include "values/values.h"

// ---------------------------------------------------------------------------
// Opcodes.
enum Opcode : uint8_t {
#define OP(num, name, effect) OP_##name = num,
#include "vm/opcodes.def"
#undef OP
};
constexpr int Opcode_Count = 73;

// Every handler, declared from the table.
#define OP(num, name, effect) void op_##name();
#include "vm/opcodes.def"
#undef OP

struct OpInfo {
  void (*handler)();
  const char* name;  // trace and code-dump name; null for unassigned numbers
};
extern OpInfo Op_Table[Opcode_Count];
void init_opcodes();  // fills Op_Table (start-up, before anything is compiled)
void op_unassigned(); // internal error for 0, 39, 41, 42

// The handlers of Print, PrintF, Read and ReadF are defined in files/, above
// this folder: the loop and Op_Table reach them through Upper_Op_Handlers,
// which install_hooks() (top/) sets at start-up.
constexpr bool handled_above(int op) {
  return op == OP_Print || op == OP_PrintF || op == OP_Read || op == OP_ReadF;
}
extern void (*Upper_Op_Handlers[Opcode_Count])();

inline Ref* Only_Op() { return Stack_Top; }
inline Ref* Left_Op() { return Stack_Top - 1; }
inline Ref* Right_Op() { return Stack_Top; }

// ---------------------------------------------------------------------------
// Program counter: machine::PC, declared with the collector's roots in
// values/values.h.

// Reads the 16-bit operand word at the next even offset of the current
// CodeBytes block and advances PC past it.
int16_t read_operand_word();

// ---------------------------------------------------------------------------
// Emitter.
// Code_Start, the first block of the chain being built, is declared with the
// collector's roots in values/values.h.
extern Ref Code_Tail;   // last block, a CodeJoin between emissions
void start_code();
// A new unit's code dump numbers its blocks afresh.
void begin_code_dump();
void finish_code();
void flush_code();
Ref current_label();
void emit_op(int opcode);
void emit_pref(int id);
void emit_env_extend(int id);
Ref emit_const(Ref value);
void emit_int_const(const char* digits);
void emit_real_const(double value);
void emit_string_const(const char* text);
void emit_source(Ref string);
Ref emit_label(Ref target);  // returns the CodePush block
void fixup_label(Ref push_block, Ref target);
void emit_operator(int token);
// Writes a raw operand word into the scratch block at the next even offset
// (Mk_Env runs and program-unit Env_Extend operands); "Too many locals" when
// the offset reaches 250.
void emit_operand_word(int word);

// ---------------------------------------------------------------------------
// Interpreter loop.
extern int16_t Call_Depth;
extern int16_t Step_Level;
void run_code();
// Reads, compiles and runs one input unit; leaves exactly one new entry on
// the evaluation stack (the value of an expression unit, else NilL).
// `cell` carries the scanner's lookahead for `source` in and out (may be null
// when source is null).
void compile_and_run(const char* prompt, bool expression_only, FILE* source, int* cell);
// Reads one expression (from `source`, or the terminal when null), assigns it
// to `target` and returns the new reader state.
int read_value(Ref target, FILE* source, int read_state);
void mcPushLabel(Ref target);

// ---------------------------------------------------------------------------
// Environments and assignment.
// Environment is declared with the collector's roots in values/values.h.
extern Ref Base_Env;     // the global environment after start-up
void assign_value(Ref target, Ref value);
// The Binding of `id` in Environment, creating a global when there is none.
Ref find_binding(int id);
// The same search along the environment `env`.
Ref find_binding_in(Ref env, int id);
// Set once Load has tagged a value with a watch mark: from then on every
// load clears a stale mark, on either path.
extern bool Watch_Tags_Possible;
// The places a from statement reads and writes: the value of its source s
// (with the present loop's check on the source's form, named by `word`),
// the receiving x, the rest back into s, and the bad-arguments report.
struct FromPlaces {
  virtual Ref source(const char* word) = 0;
  virtual void receive(Ref e) = 0;
  virtual void rest(Ref r) = 0;
  [[noreturn]] virtual void bad(const char* word) = 0;
};
// from (OP_From), fromb (OP_Fromb) or frome (OP_Frome) on the places.
void take_from(int which, FromPlaces& p);

// The next element of a present-loop Iterator into *out (a stack slot);
// false when it is exhausted.
bool iterator_deliver(Ref it, Ref* out);

// ---------------------------------------------------------------------------
// The second execution path (vm/native.h).  Its roots and its releases are
// called by the collector; vm_reset by the top-level loop after an error.
void vm_mark_roots(void (*mark)(Ref));
void vm_release_dead_code(bool (*is_marked)(Ref));
void vm_heap_reset();  // the heap starts again: forget every translation
// v sits in an operand or a former's accumulator of a native frame (frame
// slots, which hold their variables, do not count).
bool vm_temporary_holds(Ref v);
void vm_reset();
// The "stack>>> " lines after an error, native frames among the present
// loop's frame objects, innermost first.
void vm_list_active_calls();
// Forces the present loop for everything (the environment variable
// TALVO_PRESENT_LOOP set to anything but "0", read at start-up).
extern bool Force_Present_Loop;
// Binds `id` to `value` in front of Environment as a function entry does,
// with the "%s -- " trace line (`what` is "Parameter", "Opt" or "Local")
// and, when `watch_line` is set and id is watched, the "! parameter" line.
void bind_entry(const char* what, int id, Ref value, bool watch_line);
// Forgets the global binding table (for tests that restart the heap).
void reset_global_table();
