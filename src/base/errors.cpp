// Error reports, recovery and program exit.  A report is the context line "\n*** %s" (when
// a statement is running) and "\n! %s: %s\n" with a class and a message;
// value-bearing reporters then print one line with the offending values
// (in the `verbose` printer mode) and every reporter ends in the recovery
// jump, a throw of Recovery caught at the head of the top-level loop.  The
// values are printed by the value printer, reached through its hooks.
#include <cstdlib>
#include <cstring>

#include "base/base.h"

void assertion_failed(const char* expr, const char* module, int line) {
  fflush(stdout);
  if (!No_Editor) Hooks.console_reset();
  fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", expr, module, line);
  fflush(stderr);
  abort();
}

void recovery_jump() { throw Recovery{}; }

void report_context() {
  if (kind_of(Current_Text) == K_String) emitf("\n*** %s", str_text(Current_Text));
}

void report_line(const char* cls, const char* msg) {
  const bool error_class =
      strncmp(cls, "Error", 5) == 0 || strcmp(cls, "ERROR") == 0 || strcmp(cls, "Fatal") == 0;
  const bool syntax_error = strcmp(cls, "Syntax") == 0 && strncmp(msg, "warning", 7) != 0;
  if (error_class || syntax_error) Failure_Reports++;
  report_context();
  emitf("\n! %s: %s\n", cls, msg);
}

void report_error(const char* cls, const char* msg) {
  report_line(cls, msg);
  recovery_jump();
}

void error(const char* msg) { report_error("Error", msg); }

void fatal(const char* msg) {
  report_line("Fatal", msg);
  if (!No_Editor) Hooks.editor_save_buffer();
  leave_program(1);
}

void leave_program(int status) {
  if (No_Editor) {
    flush_output();  // a failed write ends with status 1
  } else {
    fflush(stdout);
  }
  if (Output_Failed && status == 0) status = 1;
  // A batch run that printed a failure report ends with status 1.
  if (Batch_Mode && Failure_Reports > 0 && status == 0) status = 1;
  if (!No_Editor) Hooks.console_reset();
  if (Record_File) fclose(Record_File);
  fflush(nullptr);
  exit(status);
}

namespace {
// Values in reports: the full or abbreviated form as `verbose` says.
void value(Ref v) { Hooks.print_value(v, stdout, Verbose_On ? 1 : 0); }
void text(const char* t) { Hooks.print_text(t, stdout); }
[[noreturn]] void end_line_and_jump() {
  Hooks.print_end(stdout);
  recovery_jump();
}
void start_values(const char* cls, const char* msg) {
  report_line(cls, msg ? msg : "");
  Echo_Line_Done = true;
}
}  // namespace

void error_with_value(const char* msg, Ref v) {
  start_values("Error", msg);
  value(v);
  end_line_and_jump();
}

void error_bad_args(const char* op, Ref left, Ref right) {
  start_values("Error", "Bad arguments in:");
  if (left != NoRef) value(left);
  text(" ");
  text(op);
  text(" ");
  value(right);
  end_line_and_jump();
}

void error_bad_format(Ref v, Ref format) {
  start_values("Error", "Bad format:");
  value(v);
  text(" for ");
  value(format);
  end_line_and_jump();
}

void error_bad_mapping(const char* detail, Ref v) {
  start_values("Error -- Bad mapping", detail);
  value(v);
  end_line_and_jump();
}

void error_bad_map_call(const char* detail, Ref map, Ref arg) {
  start_values("Error -- Bad mapping", detail);
  value(map);
  text("(");
  value(arg);
  text(")");
  end_line_and_jump();
}

void error_bad_multimap_call(const char* detail, Ref map, Ref arg) {
  start_values("Error -- Bad mapping", detail);
  value(map);
  text("{");
  value(arg);
  text("}");
  end_line_and_jump();
}

void error_bad_selection(const char* detail, Ref v, Ref selector) {
  start_values("Error -- Bad mapping", detail);
  value(v);
  const SelectorBody& s = P(selector)->Variant.sel;
  if (s.how == 2) {
    text("{");
    value(s.arg1);
    text("}");
  } else if (s.how == 3) {
    text("(");
    value(s.arg1);
    text("..");
    value(s.arg2);
    text(")");
  } else {
    text("(");
    value(s.arg1);
    text(")");
  }
  end_line_and_jump();
}

void error_bad_slice(const char* detail, Ref v, Ref low, Ref high) {
  start_values("Error -- Bad slice", detail);
  value(v);
  text("(");
  value(low);
  text("..");
  value(high);
  text(")");
  end_line_and_jump();
}
