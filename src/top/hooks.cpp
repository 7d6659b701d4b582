// Start-up wiring: every hook through which a lower folder reaches a higher
// one is set here, in one place, to the routine it stands for.  The program
// calls install_hooks() before anything else; the test programs call it too.
#include "editor/editor.h"
#include "files/files.h"
#include "front/front.h"
#include "predef/predef.h"
#include "print/print.h"
#include "top/top.h"
#include "vm/vm.h"

void install_hooks() {
  Hooks.editor_putc = editor_putc;
  Hooks.editor_repaint = editor_repaint;
  Hooks.editor_getc = editor_getc;
  Hooks.editor_save_buffer = editor_save_buffer_command;
  Hooks.editor_quit = editor_quit_command;
  Hooks.editor_run_command = editor_run_command;
  Hooks.console_reset = con_reset;
  Hooks.console_break_poll = con_break_poll;
  Hooks.print_value = mcPrint;
  Hooks.print_text = print_text;
  Hooks.print_end = print_end;
  Hooks.abandon_input_line = abandon_input_line;
  Hooks.next_input_file = next_input_file;
  Hooks.call_predef = call_predef;
  Hooks.call_predef_direct = call_predef_direct;
  Hooks.run_system_command = run_system_command;
  Hooks.native_roots = vm_mark_roots;
  Hooks.native_code_marked = vm_release_dead_code;
  Hooks.native_heap_reset = vm_heap_reset;
  Hooks.native_temporary = vm_temporary_holds;
  Upper_Op_Handlers[OP_Print] = op_Print;
  Upper_Op_Handlers[OP_PrintF] = op_PrintF;
  Upper_Op_Handlers[OP_Read] = op_Read;
  Upper_Op_Handlers[OP_ReadF] = op_ReadF;
}
