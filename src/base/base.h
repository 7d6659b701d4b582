// Ground floor: what every other folder may use.  Internal checks, the
// interpreter's state flags and on/off settings, the output channel, the
// error reporters and the recovery jump, program exit, the interrupt and
// arithmetic faults, and the hooks through which this floor and the ones
// above it reach a folder higher up.
//
// Every run-time error ends in recovery_jump(), which throws Recovery; the
// head of the top-level loop catches it and resets the evaluation stack, the
// environment and Step_Level.  Nothing between relies on destructors.
#pragma once
#include <cstdint>
#include <csignal>
#include <cstdio>

#include "base/object.h"

// ---------------------------------------------------------------------------
// Internal checks.  The report names the expression text, module and line
// given by the system's tables (not the C++ file and line).
[[noreturn]] void assertion_failed(const char* expr, const char* module, int line);
#define TALVO_CHECK(cond, text, module, line) \
  do {                                        \
    if (__builtin_expect(!(cond), 0)) assertion_failed(text, module, line); \
  } while (0)

// ---------------------------------------------------------------------------
// Interpreter state (one instance; the top level sets most of it).
extern bool No_Editor;        // the full-screen editor is not in use
extern bool Line_Edit;        // -e: line-edit mode (!edit)
extern bool Silent;           // -s; also held by readf while it reads an item
extern bool From_Files;       // input comes from the start-up or command-line files
extern bool Non_Interactive;  // prompts are held back
extern bool Prompt_Pending;   // print the prompt before the next read
extern Ref Current_Text;      // String of the statement being run, or NilL
extern FILE* Record_File;     // the `record` directive's copy of the standard input
extern bool Video_Direct;     // -v / video(): direct screen writes or system services
extern const char* const Revision_Record;  // "$... rev date time $"
// -b and -k: the standard input is read as a command-line file is (no
// prompts, a syntax error is reported as in a file and reading goes on), and
// the exit status says whether anything failed.
extern bool Batch_Mode;
// -k: the notebook kernel drives the interpreter, one cell at a time.
extern bool Kernel_Mode;
// Reports of a failure printed so far: every report of class "Error" (and
// its "Bad mapping" and "Bad slice" forms), every syntax error, every
// "Cannot open"; warnings and interrupts are not failures.
extern int Failure_Reports;
constexpr int Screen_Cols = 80;  // the classic console (the editor takes the terminal's size)
constexpr int Screen_Rows = 25;

// On/off settings switched by directives (initial values in settings.cpp).
extern bool Echo_On, Verbose_On, Trace_On, Source_On, Stack_On, Code_On, Gc_On;
extern bool Step_Mode;  // single-step mode (!slow / !fast)

// Flushes the output, restores the terminal, closes the recording file and
// ends the process with `status`.
[[noreturn]] void leave_program(int status);

// ---------------------------------------------------------------------------
// The output channel: every message is formatted into Format_Buffer and
// emitted to the standard output, or into the editor's buffer when it runs.
// Destination files are FILE*; stdout stands for the console channel.
constexpr int Format_Buffer_Size = 200;
extern char Format_Buffer[Format_Buffer_Size];

void emit();                            // writes Format_Buffer to the console channel
void emit_to(FILE* f);                  // to f (the console channel when f is stdout)
void emitf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void emitf_to(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void emit_text(const char* text);       // plain text, any length, to the console channel
void emit_char(int c);                  // one character to the console channel
void flush_output();                    // flush stdout, or repaint the editor
// Set once a write to the standard output has failed (said on stderr).
extern bool Output_Failed;

// The text written on the console's current line since its last line end,
// kept while Track_Console_Line is set: the line editor redraws it as its
// prompt.  Null when the line has grown beyond the 200 bytes kept.
extern bool Track_Console_Line;
const char* console_line_tail();
void clear_console_line_tail();

// An echoed input line not yet ended by its '\n'; other output ends it first.
extern bool Echo_Line_Done;
void end_echo_line();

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
// Value-bearing reporters ("none" values are NoRef); the values are printed
// through the printer hooks below.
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
// True during start-up, before the top-level loop can catch the recovery
// jump: an interrupt then stays pending until the loop starts.
extern bool Interrupts_Held;
void install_fault_handlers();
void defer_faults();
[[noreturn]] void on_interrupt();
[[noreturn]] void on_float_fault();  // "Floating point error"
[[noreturn]] void on_math_error();   // "Arithmetic error"
// Called where the program may loop or wait: handles a pending interrupt.
inline void poll_interrupt() {
  if (__builtin_expect(Interrupt_Flag != 0, 0) && !Faults_Deferred && !Interrupts_Held)
    on_interrupt();
}
// Checks a real result: a non-finite value from finite operands is a
// floating-point fault.
void check_real_result(double r);
// Checks the result of a library function: a non-finite result (a domain
// error or an overflow) is an arithmetic error; an underflow to zero is not.
void check_math_result(double r);

// ---------------------------------------------------------------------------
// Hooks: the calls from a folder into one above it.  Each routine named in a
// comment is the one the hook reaches; install_hooks() (top/) sets them all
// at start-up, before anything else runs, and they never change after.
struct UpperHooks {
  // The screen editor (editor/); called only while it runs (!No_Editor).
  void (*editor_putc)(int c);                       // editor_putc
  void (*editor_repaint)();                         // editor_repaint
  int (*editor_getc)();                             // editor_getc
  void (*editor_save_buffer)();                     // editor_save_buffer_command
  void (*editor_quit)();                            // editor_quit_command
  void (*editor_run_command)(const char* command);  // editor_run_command
  void (*console_reset)();                          // con_reset
  void (*console_break_poll)();                     // con_break_poll
  // The value printer (print/), for the value-bearing reports and the
  // plain form of multi-precision integers.
  void (*print_value)(Ref value, FILE* f, int mode);  // mcPrint
  void (*print_text)(const char* text, FILE* f);      // print_text
  void (*print_end)(FILE* f);                         // print_end
  // The input reader (front/): drops the rest of the line after an
  // interrupt and prompts again.
  void (*abandon_input_line)();  // abandon_input_line
  // The input chain (top/): the next command-line file, then the keyboard.
  FILE* (*next_input_file)();  // next_input_file
  // Predefined functions (predef/): a call of a Predef value, and the
  // command runner shared with the `system` directive.
  Ref (*call_predef)(Ref fn, Ref args);              // call_predef
  // The same call with its arguments in an array (reachable from the
  // caller's roots); NoRef, with nothing done, unless there are as many as
  // the routine takes.
  Ref (*call_predef_direct)(Ref fn, const Ref* args, int n);  // call_predef_direct
  void (*run_system_command)(const char* command);  // run_system_command
  // The second execution path (vm/): every reference its frames, slots and
  // iterators hold outside the heap (visited to mark them, or to check them
  // in the heap checker); the release of translations whose code died,
  // called after marking and before anything is swept; and the reset when
  // the heap starts again.
  void (*native_roots)(void (*visit)(Ref));            // vm_mark_roots
  void (*native_code_marked)(bool (*is_marked)(Ref));  // vm_release_dead_code
  void (*native_heap_reset)();                         // vm_heap_reset
  // Whether a value sits in a temporary of the second path (an operand of a
  // pending expression, an element a former has collected): for the
  // "unshared" test, as evaluation-stack slots are.
  bool (*native_temporary)(Ref v);  // vm_temporary_holds
};
extern UpperHooks Hooks;
