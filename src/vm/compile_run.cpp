// One input unit from text to its run (module INTERP): compile_and_run reads
// a unit through the parser, translates its tree into a chain of code blocks
// and runs it; read_value does the same for the one expression of a `read`.
// The top-level loop, the single-step `e` command and `read` all run units
// this way, on the same evaluation stack.
#include "front/front.h"
#include "print/print.h"
#include "values/values.h"
#include "vm/vm.h"

namespace {
bool is_node(Ref r, int code) {
  return kind_of(r) == K_AstNode && node_code(r) == code;
}

// The collector may keep code only while a unit runs and none is being
// built: building a unit (also one read while another runs) patches blocks,
// and a finished unit's code may die.  Whatever way the unit is left, the
// kept code is given back and the setting restored.
class CodeKeeping {
 public:
  CodeKeeping() : outer_(mcKeepCode(false)) { mcReleaseKept(); }
  ~CodeKeeping() {
    mcReleaseKept();
    mcKeepCode(outer_);
  }
  void running() { mcKeepCode(true); }

 private:
  bool outer_;
};
}  // namespace

void compile_and_run(const char* prompt, bool expression_only, FILE* source, int* cell) {
  CodeKeeping keeping;
  Current_Text = NilL;
  ast_chain = NilL;
  // Syntax-tree nodes never outlive their unit: nodes still waiting for a
  // source text belong to an abandoned unit.
  Pending_Sources = NilL;
  push(PC.ep_ptr);
  const ProgramCounter saved_pc = PC;
  if (source) push_input(source, *cell);
  Token_Seen = false;
  Current_Prompt = prompt;
  if (Prompt_Pending) print_prompt(prompt);
  Prompt_Pending = false;
  reset_line_buffer();
  const int failed = parse_unit();
  record_source_line();
  flush_output();
  if (source) *cell = pop_input();
  // A read whose unit was abandoned has no value to assign: it fails, and
  // its target keeps what it held.
  if (failed && expression_only) error("Read abandoned; target unchanged");
  bool produced_value = false;
  if (!failed) {
    begin_code_dump();
    start_code();
    Ref root = Parse_Root;
    if (!expression_only && is_node(root, T_PROGRAM)) {
      gen_program(root);
    } else {
      Ref st = root;
      while (is_node(st, T_SOURCE)) st = node_right(st);
      if (is_node(st, T_EXPR_STMT) && kind_of(node_left(st)) == K_AstNode &&
          !is_node(node_left(st), T_IF)) {
        gen_expression(node_left(st));
        produced_value = true;
      } else if (is_node(st, T_RETURN)) {
        error("Return at top level");
      } else if (expression_only) {
        error("Input must be an expression");
      } else {
        gen_statement(root, false);
      }
    }
    finish_code();
    ast_chain = NilL;
    PC.ep_ptr = Code_Start;
    PC.ep_offset = 0;
    keeping.running();
    run_code();
  }
  ast_chain = NilL;
  if (produced_value) {
    Ref t = Stack_Top[0];
    Stack_Top[0] = Stack_Top[-1];
    Stack_Top[-1] = t;
  }
  PC = saved_pc;
  mcPop();
  if (!produced_value) push(NilL);
}

int read_value(Ref target, FILE* source, int read_state) {
  StackMark mark;
  Ref* t = push_slot(target);
  int cell = read_state;
  compile_and_run("?", true, source, &cell);
  assign_value(*t, *Stack_Top);
  mcPop();
  return cell;
}
