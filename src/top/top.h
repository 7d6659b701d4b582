// Top level: program entry and the top-level loop, error reports and the
// recovery jump, internal checks, interrupt and arithmetic faults, the
// identifier table and the interpreter's on/off settings.
//
// Every run-time error ends in recovery_jump(), which throws Recovery; the
// head of the top-level loop catches it and resets the evaluation stack, the
// environment and Step_Level.  Nothing between relies on destructors.
#pragma once
#include <cstdint>
#include <csignal>
#include <cstdio>

#include "values/object.h"

// ---------------------------------------------------------------------------
// Internal checks.  The report names the expression text, module and line
// given by the system's tables (not the C++ file and line).
[[noreturn]] void assertion_failed(const char* expr, const char* module, int line);
#define TALVO_CHECK(cond, text, module, line) \
  do {                                        \
    if (__builtin_expect(!(cond), 0)) assertion_failed(text, module, line); \
  } while (0)

// ---------------------------------------------------------------------------
// Interpreter state owned by the top level (one instance).
extern bool No_Editor;        // the full-screen editor is not in use
extern bool Line_Edit;        // -e: line-edit mode (!edit)
extern bool Silent;           // -s; also held by readf while it reads an item
extern bool From_Files;       // input comes from the start-up or command-line files
extern bool Non_Interactive;  // prompts are held back
extern FILE* Saved_Stdin;
extern bool Prompt_Pending;   // print the prompt before the next read
extern Ref Current_Text;      // String of the statement being run, or NilL
extern const char* const Revision_Record;  // "$... rev date time $"

// On/off settings switched by directives (initial values in settings.cpp).
extern bool Echo_On, Verbose_On, Trace_On, Source_On, Stack_On, Code_On, Gc_On;
extern bool Step_Mode;  // single-step mode (!slow / !fast)

// Program entry helpers.
[[noreturn]] void talvo_main(int argc, char** argv);
[[noreturn]] void leave_program(int status);
FILE* find_startup_file(const char* base);
FILE* next_input_file();
// Reads, compiles and runs one input unit; leaves exactly one new entry on
// the evaluation stack (the value of an expression unit, else NilL).
// `cell` carries the scanner's lookahead for `source` in and out (may be null
// when source is null).
void compile_and_run(const char* prompt, bool expression_only, FILE* source, int* cell);
// Reads one expression (from `source`, or the terminal when null), assigns it
// to `target` and returns the new reader state.
int read_value(Ref target, FILE* source, int read_state);

// ---------------------------------------------------------------------------
// Error reports (all output through the output channel).
struct Recovery {};  // thrown by recovery_jump, caught by the top-level loop

[[noreturn]] void recovery_jump();
void report_context();  // "\n*** %s" with Current_Text, when it is a String
// report_context, then "\n! %s: %s\n" with class and message; no jump.
void report_line(const char* cls, const char* msg);
// report_line, then the jump.
[[noreturn]] void report_error(const char* cls, const char* msg);
// report_line with class "Error", then the jump.
[[noreturn]] void error(const char* msg);
// report_line with "Fatal", the edit-buffer save offer, leave_program(1).
[[noreturn]] void fatal(const char* msg);
// Value-bearing reporters ("none" values are NoRef).
[[noreturn]] void error_with_value(const char* msg, Ref value);
[[noreturn]] void error_bad_args(const char* op, Ref left, Ref right);
[[noreturn]] void error_bad_format(Ref value, Ref format);
[[noreturn]] void error_bad_mapping(const char* detail, Ref value);
[[noreturn]] void error_bad_map_call(const char* detail, Ref map, Ref arg);
[[noreturn]] void error_bad_multimap_call(const char* detail, Ref map, Ref arg);
[[noreturn]] void error_bad_selection(const char* detail, Ref value, Ref selector);
[[noreturn]] void error_bad_slice(const char* detail, Ref value, Ref low, Ref high);

// ---------------------------------------------------------------------------
// Interrupt and arithmetic faults.
extern volatile sig_atomic_t Interrupt_Flag;  // set by the signal handler
extern bool Faults_Deferred;                    // true while the collector runs
extern bool Interrupt_Pending;
void install_fault_handlers();
void defer_faults();
[[noreturn]] void on_interrupt();
[[noreturn]] void on_float_fault();  // "Floating point error"
[[noreturn]] void on_math_error();   // "Arithmetic error"
// Called where the program may loop or wait: handles a pending interrupt.
inline void poll_interrupt() {
  if (__builtin_expect(Interrupt_Flag != 0, 0) && !Faults_Deferred) on_interrupt();
}
// Checks a real result: a non-finite value from finite operands is a
// floating-point fault.
void check_real_result(double r);
// Checks the result of a library function: a non-finite result (a domain
// error or an overflow) is an arithmetic error; an underflow to zero is not.
void check_math_result(double r);

// ---------------------------------------------------------------------------
// Identifier table.
int id_of(const char* name);
void watch_id_on(const char* name);
void watch_id_off(const char* name);
int is_watched(int id);
int watch_count();  // how many names are watched
const char* id_text(int id);
void print_id(int id);  // "Anon(%d)" or "Var(%d) '%s'" through the output channel
int new_anon_id();
void release_anon_id();
extern int Anon_Low;
extern int Anon_Next;
void dump_ids(int flag);
