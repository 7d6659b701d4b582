// Front end: the input reader, the scanner and keywords, the parser, syntax
// trees and scopes, code generation and the directives.
#pragma once
#include <cstdint>
#include <cstdio>

#include "values/values.h"

// ---------------------------------------------------------------------------
// Token codes (also syntax-tree node codes and operator codes).
enum Token : int {
  T_error = 256,
  T_IDENT = 257,
  T_INTEGER = 258,
  T_STRING = 259,
  T_REAL = 260,
  T_RESYNC = 262,
  T_SOURCE = 263,
  T_ASSIGN = 264,
  T_WHERE = 265,
  T_COLON = 266,
  T_IFF = 267,
  T_IMPL = 268,
  T_OR = 269,
  T_AND = 270,
  T_NOT = 271,
  T_IN = 272,
  T_NOTIN = 273,
  T_SUBSET = 274,
  T_LT = 275,
  T_LE = 276,
  T_EQ = 277,
  T_NE = 278,
  T_GT = 279,
  T_GE = 280,
  T_PLUS = 282,
  T_MINUS = 283,
  T_WITH = 284,
  T_LESS = 285,
  T_TIMES = 286,
  T_SLASH = 287,
  T_MOD = 288,
  T_DIV = 289,
  T_POWER = 290,
  T_PERCENT = 291,
  T_EXPR_STMT = 293,
  T_DOTDOT = 294,
  T_TILDE = 295,
  T_ARROW = 296,
  T_TAKE = 297,
  T_TO = 298,
  T_CHOOSE = 299,
  T_DO = 300,
  T_ELSE = 301,
  T_ELSEIF = 302,
  T_END = 303,
  T_EXISTS = 304,
  T_FALSE = 305,
  T_FOR = 306,
  T_FORALL = 307,
  T_FROM = 308,
  T_FROMB = 309,
  T_FROME = 310,
  T_FUNC = 311,
  T_IF = 312,
  T_LOCAL = 313,
  T_NEWAT = 314,
  T_OF = 315,
  T_OM = 316,
  T_OPT = 317,
  T_PRINT = 318,
  T_PRINTF = 319,
  T_PROGRAM = 320,
  T_READ = 321,
  T_READF = 322,
  T_RETURN = 323,
  T_THEN = 324,
  T_TRUE = 325,
  T_VALUE = 326,
  T_WHILE = 327,
  T_WRITE = 328,
  T_WRITELN = 329,
  T_MAP_ITER = 330,
  T_APPLY = 331,
  T_ITER_LIST = 332,
};
static_assert(Node_Text_First == T_IDENT && Node_Text_Last == T_REAL && Node_Source == T_SOURCE);

// ---------------------------------------------------------------------------
// Input reader.
extern FILE* Current_Input;
extern int Last_Char;
extern int16_t Func_Depth;
extern Ref Func_Tail;  // last source line of the function being parsed (Func_Head: values.h)
extern Ref Pending_Sources;       // SOURCE nodes waiting for their text
int next_char();  // -1 at end of input
void reset_line_buffer();
void record_source_line();
void skip_to_end_of_line();
void show_recent_input();
int edit_dialogue();  // returns T_RESYNC
// Whether the line wanted now is text of a unit typed at the top-level
// prompt (not an answer to `read`, `readf` or the single-step prompt).
bool reading_unit_text();

// Line sources of the standard input.  In line mode on a terminal the line
// editor gives each line (arrow keys, history, search); in kernel mode the
// notebook kernel gives one line per request.  Otherwise its bytes are read
// as they come.
bool start_line_editor();    // history in ~/.talvo_history when HOME is set
extern bool Line_Editor_On;  // the line editor reads the standard input
int line_editor_byte();      // the next byte typed; -1 at the end of the input
// Kernel mode: false when the record channel (file descriptor 3) is not open.
bool start_kernel_lines();
int kernel_byte();  // -1 at the end of the input and at the end of a cell
bool kernel_cell_ended();
// Writes the end-of-cell record (whether the cell printed a failure report)
// and lets the next cell be read.
void finish_kernel_cell();

// ---------------------------------------------------------------------------
// Scanner.
extern char Token_Text[400];
extern bool Token_Skipped;
extern bool Token_Seen;
extern int16_t Line_Number;
extern const char* Current_Prompt;
extern int Input_Depth;
extern int Read_Depth;
extern bool Read_Hit_End;
// Set by the scanner when a `read ... from` source runs out and by readf when
// an item comes out empty; cleared at the start of each Read or ReadF.
extern bool End_Of_Input_Flag;
void init_keywords();
int keyword_code(const char* text);
int next_token();
void print_prompt(const char* prompt);
void abandon_input_line();  // after an interrupt: drops the line, prompts again
void push_input(FILE* f, int lookahead);
int pop_input();
void close_inputs();
// Pops every `read ... from` level (after an error during such a read), so
// that the scanner reads from the input it had before.
void abandon_read_inputs();
void push_back(int c);
// The scanner's current character and its advance, for formatted input.
int scanner_peek();
void scanner_consume();
// The console stream recorded by openr("CONSOLE") (routed through the editor).
extern FILE* Console_Stream;

// ---------------------------------------------------------------------------
// Parser and syntax trees.
extern Ref Parse_Root;
extern bool Report_Suppressed;
extern bool Parsing_Unit;  // parse_unit is running (cleared again by the top-level loop)
int parse_unit();  // 0 when a unit was parsed (tree in Parse_Root), 1 on failure
uint32_t copy_text(const char* text);  // "Out of parsing space." when memory is short
Ref make_node(int code, Ref left, Ref right);
inline int16_t node_code(Ref n) { return P(n)->Variant.ast.code; }
inline Ref node_left(Ref n) { return P(n)->Variant.ast.left; }
inline Ref node_right(Ref n) { return P(n)->Variant.ast.right; }
// Text of an IDENT, INTEGER, REAL or STRING node.
inline const char* node_text(Ref n) { return text_of(P(n)->Variant.ast.left); }

// ---------------------------------------------------------------------------
// Scopes and code generation.
extern int Bound_Ids[200];
extern int Bound_Count;
void enter_bound(int id);
void check_bound(Ref target);
void gen_program(Ref node);
void gen_expression(Ref node);
void gen_statement(Ref node, bool expression_mode);
void gen_statements(Ref list, bool expression_mode);

// ---------------------------------------------------------------------------
// Directives.
int do_directive(char* line);  // token code (T_RESYNC) or 0
void define_alias(const char* name, const char* text);
// A write to the recording file failed: it is closed, and that is said.
void record_failed();
