// Program entry and the top-level loop (module INTERP).
//
// Start-up reads the flags, starts the editor when a terminal allows it,
// prints the banner, sets up the opcode table, the heap, the keywords and the
// predefined functions, records Base_Env and chains the input sources: the
// start-up file, then each command-line file, then the keyboard.  The loop
// then reads, compiles and runs one unit per cycle; every error comes back
// to the head of the loop, which lists the active calls, empties the
// evaluation stack and restores the global environment.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "editor/editor.h"
#include "front/front.h"
#include "predef/predef.h"
#include "print/print.h"
#include "top/top.h"
#include "values/values.h"
#include "vm/vm.h"

FILE* Saved_Stdin = nullptr;

namespace {
const char* Program_Path = "";
int Args_Left = 0;
char** Next_Arg = nullptr;
bool Silent_Flag = false;  // -s as given; readf holds Silent only while it reads

// -h and --help: the flags, the file arguments, the start-up files and
// where to read more; then the program ends with status 0.
[[noreturn]] void print_usage() {
  emitf(
      "Usage: talvo [flags] [file ...]\n"
      "An interactive interpreter for sets, maps, tuples and numbers of any size.\n"
      "\n"
      "Flags (only the letter after '-' counts):\n"
      "  -d           line mode: no full-screen editor\n"
      "  -e           line mode with the !edit dialogue after a syntax error\n"
      "  -s           silent: no banner, no prompts\n"
      "  -v           console output through the system's display services\n"
      "  -b           batch, for scripts: no editor, banner or prompts; a syntax\n"
      "               error does not stop the reading; the exit status is 1 when\n"
      "               an error, a syntax error or \"Cannot open\" was printed\n"
      "  -k           kernel mode, used by the notebook kernel\n"
      "  -h, --help   this text\n"
      "  --version    the version, as !version prints it\n"
      "\n"
      "The start-up file (.talvorc or talvo.ini in the current directory, else in\n"
      "the program's directory) is read first, then each file named, then the\n"
      "keyboard (standard input).  Type !quit to leave.\n"
      "\n"
      "More: the manual page (man talvo) and the guide, guide.md in share/doc/talvo\n"
      "under the installation prefix.\n");
  leave_program(0);
}

// --version: exactly what the `version` directive prints.
[[noreturn]] void print_version() {
  emitf("%s\n", Revision_Record);
  leave_program(0);
}

void print_banner() {
  char revision[10] = "", date[10] = "", time[10] = "";
  const char* record = strchr(Revision_Record, '$');
  if (record) sscanf(record, "%*s %*s %9s %9s %9s ", revision, date, time);
  emitf("TALVO 2.0  Last updated on %s at %s.\n", date, time);
  emitf("An interactive interpreter for sets, maps, tuples and numbers of any size.\n");
  emitf("Compiled with the GNU C++ compiler.\n");
  if (!No_Editor) {
    emitf("Full-screen editor: type, tag, send; ESC for the menu, F1 for help.\n");
    emitf("To send a region of code, TAG the first line with ^T,\n");
    emitf("    then type RETURN on last line.\n");
    emitf("Type ESC for menu.\n");
  }
  emitf("Enter !quit to exit.\n\n");
}

// One cycle's end: the unit's value, if any, is printed and popped; then
// the stack must be empty and the environment global again.
void finish_cycle() {
  Ref top = *Stack_Top;
  if (top != NilL) {
    mcPrint(top, stdout, 1);
    print_end(stdout);
  }
  mcPop();
  TALVO_CHECK(mcIsEmpty(), "mcIsEmpty()", "INTERP", 241);
  TALVO_CHECK(Environment == Base_Env, "Environment == Base_Env", "INTERP", 242);
}

// After an error: the source texts of the active calls, innermost first.
// Native frames of the second execution path are listed among them.
void list_active_calls() { vm_list_active_calls(); }

[[noreturn]] void top_level_loop() {
  bool recovered = false;
  for (;;) {
    try {
      if (Interrupts_Held) {  // one sent during start-up is answered now
        Interrupts_Held = false;
        poll_interrupt();
      }
      if (recovered && Stack_On) list_active_calls();
      recovered = false;
      vm_reset();
      mcClear();
      Environment = Base_Env;
      Step_Level = -1;
      PC.ep_ptr = NilL;
      PC.ep_offset = 0;
      compile_and_run(">", false, nullptr, nullptr);
      finish_cycle();
    } catch (Recovery&) {
      recovered = true;
      Parsing_Unit = false;
      // An error while reading from a file gives the scanner back the input
      // it had before the read.
      abandon_read_inputs();
      Silent = Silent_Flag;
    }
  }
}
}  // namespace

// ---------------------------------------------------------------------------
FILE* find_startup_file(const char* base) {
  char path[100];
  auto try_open = [&](int n) -> FILE* {
    if (n < 0 || n >= static_cast<int>(sizeof path)) return nullptr;  // does not fit: skipped
    return fopen(path, "r");
  };
  FILE* f = try_open(snprintf(path, sizeof path, ".%src", base));
  if (!f) f = try_open(snprintf(path, sizeof path, "%s.ini", base));
  if (f) return f;
  // The program's own directory: the path cut at its last '/', else its last '\'.
  char dir[100];
  if (strlen(Program_Path) >= sizeof dir) return nullptr;  // too long for the path buffer
  snprintf(dir, sizeof dir, "%s", Program_Path);
  char* cut = strrchr(dir, '/');
  if (!cut) cut = strrchr(dir, '\\');
  if (cut) *cut = 0;
  f = try_open(snprintf(path, sizeof path, "%s/.%src", dir, base));
  if (!f) f = try_open(snprintf(path, sizeof path, "%s/%s.ini", dir, base));
  return f;
}

FILE* next_input_file() {
  FILE* f = nullptr;
  while (!f && Args_Left > 0) {
    f = fopen(*Next_Arg, "r");
    if (!f) {
      emitf("Cannot open '%s'\n", *Next_Arg);
      Failure_Reports++;
    }
    From_Files = true;
    Non_Interactive = true;
    Args_Left--;
    Next_Arg++;
  }
  if (!f && Args_Left == 0) {
    f = Saved_Stdin;
    From_Files = false;
    Non_Interactive = false;
    Args_Left = -1;
  }
  return f;
}

void talvo_main(int argc, char** argv) {
  // 0. The hooks through which the lower folders reach the higher ones.
  install_hooks();
  // 1. The program's path; input starts as the standard input.
  Program_Path = argv[0] ? argv[0] : "";
  Current_Input = stdin;
  Args_Left = argc - 1;
  Next_Arg = argv + 1;
  // 2. Flags: only the second character of each word counts, except for
  // the whole words --help and --version.
  bool want_editor = true;
  while (Args_Left > 0 && Next_Arg[0][0] == '-') {
    const char* word = Next_Arg[0];
    if (strcmp(word, "--help") == 0) print_usage();
    if (strcmp(word, "--version") == 0) print_version();
    switch (word[1]) {
      case 'd': want_editor = false; break;
      case 'e': want_editor = false; Line_Edit = true; break;
      case 's': Silent = true; break;
      case 'v': Video_Direct = false; break;
      case 'b':
        want_editor = false;
        Silent = true;
        Batch_Mode = true;
        break;
      case 'k':
        want_editor = false;
        Silent = true;
        Batch_Mode = true;
        Kernel_Mode = true;
        break;
      case 'h':
        print_usage();
      default:
        // A mistyped flag is a failure a calling script must be able to see.
        emitf("Unknown flag '%s'\n", word);
        leave_program(2);
    }
    Args_Left--;
    Next_Arg++;
  }
  // The kernel drives the reading one cell at a time; the !edit dialogue
  // has no terminal to talk to.
  if (Kernel_Mode) {
    Line_Edit = false;
    if (!start_kernel_lines()) {
      emitf("Kernel mode needs its record channel on file descriptor 3\n");
      leave_program(2);
    }
  }
  Silent_Flag = Silent;
  // 3. The screen editor, when standard input and output are a terminal;
  // else, on a terminal, the line editor.
  No_Editor = true;
  if (want_editor && isatty(0) && isatty(1) && console_start_terminal()) {
    No_Editor = false;
    Prompt_Chars = "!>?";
    editor_init(10000);
  }
  if (No_Editor && !Batch_Mode && isatty(0) && isatty(1)) start_line_editor();
  // 4. The banner.
  if (!Silent) print_banner();
  // 5. Tables and the heap.
  Interrupts_Held = true;
  init_opcodes();
  mcInit();
  init_keywords();
  install_predefs();
  // 6.
  Base_Env = Environment;
  mcNoteGlobals(&Base_Env);
  PC.ep_ptr = NilL;
  // 7-8. The chain of input sources.
  From_Files = true;
  Non_Interactive = true;
  Saved_Stdin = Current_Input;
  Current_Input = find_startup_file("talvo");
  if (!Current_Input) Current_Input = next_input_file();
  // 9-10.
  install_fault_handlers();
  top_level_loop();
}
