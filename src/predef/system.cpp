// System and setting functions: system (with the command runner shared by
// the `system` directive and the editor's shell escape), max_line,
// precision and video.
//
// With the screen editor in use the command runs through the editor, which
// saves and restores the whole screen.  On the plain console the
// key wait after the command needs a terminal: with standard input or
// output redirected there is no one to press a key, so it is skipped.
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "numbers/numbers.h"
#include "predef/predef.h"
#include "predef/routines.h"
#include "print/print.h"

namespace {

// Waits for one key on the plain terminal (no editor): raw, unechoed.
void wait_plain_key() {
  termios saved;
  if (tcgetattr(0, &saved) != 0) {
    (void)getchar();
    return;
  }
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(0, TCSANOW, &raw);
  unsigned char c;
  (void)!read(0, &c, 1);
  tcsetattr(0, TCSANOW, &saved);
}

}  // namespace

void run_system_command(const char* command) {
  if (Kernel_Mode) {
    // The notebook kernel owns the standard input: a command reads nothing
    // from it, and nobody is there to press a key.
    if (command[0] == 0) {
      emitf("!An interactive shell is not available in kernel mode\n");
      return;
    }
    flush_output();
    (void)!std::system((std::string("exec </dev/null; ") + command).c_str());
    emitf("!The key wait after a command is not available in kernel mode\n");
    return;
  }
  if (!No_Editor) {
    // The editor owns the screen: it saves it, hands the terminal to the
    // command, waits for the key and puts the screen back.
    Hooks.editor_run_command(command);
    return;
  }
  // The 4000 bytes the screen save needs are still required, so a command
  // runs only where it could run with the editor.
  uint8_t* screen = new (std::nothrow) uint8_t[Screen_Cols * Screen_Rows * 2];
  if (screen == nullptr) return;
  flush_output();
  if (command[0] == 0) {
    // An empty command: the user's interactive shell.
    const char* shell = getenv("SHELL");
    std::string line = shell && shell[0] ? shell : "/bin/sh";
    (void)!std::system(line.c_str());
  } else {
    (void)!std::system(command);
  }
  emitf("Press any key to continue.");
  flush_output();
  if (isatty(0) && isatty(1)) wait_plain_key();
  // The plain console cannot be restored: end the message's line instead.
  emitf("\n");
  flush_output();
  delete[] screen;
}

Ref predef_system(Ref args) {
  Ref cmd = list_item(args);
  if (cmd == OM) {
    run_system_command("");
  } else if (kind_of(cmd) == K_String) {
    // The text is copied: the command may run the collector (through the
    // editor's repaint), and objects must not be read across it.
    std::string text = str_text(cmd);
    run_system_command(text.c_str());
  } else {
    error("system: needs string");
  }
  return OM;
}

Ref predef_max_line(Ref n) {
  if (kind_of(n) != K_Integer) error("max_line: needs integer");
  return mp_make_integer(set_max_line(int_value(n)));
}

Ref predef_precision(Ref n) {
  if (kind_of(n) != K_Integer) error("precision: needs Integer");
  Precision = int_value(n);
  return OM;
}

Ref predef_video(Ref b) {
  if (kind_of(b) != K_Boolean) error("video: needs boolean");
  Video_Direct = P(b)->Variant.boolean.value != 0;
  return OM;
}
