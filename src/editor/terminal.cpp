// Terminal backend of the console: shows the cell model on the whole real
// terminal and reads its keys.  ncurses opens the terminal device (/dev/tty,
// whatever standard input is) and decodes keys through terminfo; the cells
// are drawn with terminfo capabilities directly, so that the box characters
// appear as their Unicode twins (UTF-8) whatever the curses library's
// character width.
//
// The terminal's size is asked of the device before every drawing and while
// a key is awaited (a SIGWINCH handler of our own wakes the wait, and keeps
// curses from resizing a screen it never draws).  A new size that fits the
// editor makes the model take it and the editor lay itself out again; a size
// below the minimum shows a one-line notice instead, and keys stay in the
// terminal's queue until the window is large enough again.
//
// Invariants: `Shown` holds what the terminal displays for every cell of the
// model once `Shown_Valid` is set, and the model's size is the terminal's
// whenever cells are drawn, so nothing is written outside the window;
// curses' own screen is never written, so its refreshes have nothing to
// draw.  The interrupt key still raises SIGINT; ^Z, ^\, ^S, ^Q, ^V and ^O
// reach the editor as keys.
#include <langinfo.h>
#include <ncurses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
// term.h names capabilities by macros; two of them clash with buffer fields.
#undef lines
#undef columns

#include "base/base.h"
#include "editor/editor_internal.h"

namespace ed {
namespace {

FILE* Tty = nullptr;
SCREEN* Screen = nullptr;
bool Active = false;
bool Suspended = false;  // the terminal belongs to a command
bool Unicode = true;
bool Safe_Last_Cell = false;  // writing the bottom-right cell does not scroll
std::vector<uint8_t> Shown;   // cols x rows cells of 2 bytes, as the model
bool Shown_Valid = false;
bool Notice_Shown = false;  // the too-small notice is what the terminal shows
int Key_Ctrl_PgUp = -1, Key_Ctrl_PgDn = -1;
volatile sig_atomic_t Size_Changed = 0;
int Term_Cols = 0, Term_Rows = 0;  // the size last seen

void note_size_change(int) {
  Size_Changed = 1;
}

// The terminal's size now; the last one seen when the device cannot say.
void ask_size(int* cols, int* rows) {
  struct winsize ws;
  if (Tty && ioctl(fileno(Tty), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    *cols = ws.ws_col;
    *rows = ws.ws_row;
  } else {
    *cols = Term_Cols;
    *rows = Term_Rows;
  }
}

int out_char(int c) {
  return putc(c, Tty);
}

void put_cap(const char* name) {
  char* cap = tigetstr(name);
  if (cap && cap != reinterpret_cast<char*>(-1)) tputs(cap, 1, out_char);
}

void move_to(int row, int col) {  // 0-based
  char* cup = tigetstr("cup");
  if (cup && cup != reinterpret_cast<char*>(-1)) tputs(tparm(cup, row, col), 1, out_char);
}

void set_attr(int attr) {
  put_cap("sgr0");
  if (attr & 0x70) put_cap("rev");
}

void t_flush();

// The notice that stands for the editor while the terminal is too small.
void show_notice() {
  put_cap("sgr0");
  put_cap("clear");
  std::string notice = too_small_notice(Term_Cols, Term_Rows);
  // On a one-row terminal the last cell is the bottom-right one.
  if (Term_Rows <= 1 && !Safe_Last_Cell && !notice.empty()) notice.pop_back();
  move_to(0, 0);
  fputs(notice.c_str(), Tty);
  fflush(Tty);
  Notice_Shown = true;
  Shown_Valid = false;
}

// Looks at the terminal's size: a change clears the terminal, and either
// lays the editor out for the new size (which draws everything) or shows the
// too-small notice.  The model is drawn only when the terminal can hold it.
void check_size() {
  static bool busy = false;
  if (busy || !Active || Suspended) return;
  busy = true;
  Size_Changed = 0;
  int cols, rows;
  ask_size(&cols, &rows);
  if (cols != Term_Cols || rows != Term_Rows) {
    Term_Cols = cols;
    Term_Rows = rows;
    Shown_Valid = false;
    Notice_Shown = false;
    device_resized(cols, rows);
  }
  if (device_too_small() && !Notice_Shown) show_notice();
  busy = false;
}

// Draws every cell that differs from what the terminal shows, then puts the
// terminal's cursor where the model's is.
void t_flush() {
  if (!Active || Suspended) return;
  check_size();
  if (device_too_small()) return;
  static int shown_x = -1, shown_y = -1;
  if (Shown_Valid && !Model_Dirty && shown_x == cursor_screen_x() && shown_y == cursor_screen_y())
    return;
  int cols = con_cols(), rows = con_rows();
  size_t cells = static_cast<size_t>(cols) * rows * 2;
  if (!Shown_Valid) {
    put_cap("sgr0");
    put_cap("clear");
    Notice_Shown = false;
    Shown.assign(cells, 0);
  }
  shown_x = cursor_screen_x();
  shown_y = cursor_screen_y();
  int attr_now = -1, trow = -1, tcol = -1;
  for (int y = 0; y < rows; y++) {
    for (int x = 0; x < cols; x++) {
      const uint8_t* c = cell_at(x + 1, y + 1);
      uint8_t* shown = &Shown[(static_cast<size_t>(y) * cols + x) * 2];
      // A cleared terminal shows blanks already.
      if (!Shown_Valid && c[0] == ' ' && !(c[1] & 0x70)) {
        shown[0] = c[0];
        shown[1] = c[1];
        continue;
      }
      if (Shown_Valid && c[0] == shown[0] && c[1] == shown[1]) continue;
      if (y == rows - 1 && x == cols - 1 && !Safe_Last_Cell) continue;
      if (trow != y || tcol != x) move_to(y, x);
      int attr = (c[1] & 0x70) ? Attr_Highlight : Attr_Normal;
      if (attr != attr_now) {
        set_attr(attr);
        attr_now = attr;
      }
      fputs(glyph(c[0], Unicode), Tty);
      shown[0] = c[0];
      shown[1] = c[1];
      trow = y;
      tcol = x + 1 < cols ? x + 1 : -1;
    }
  }
  if (attr_now != Attr_Normal && attr_now != -1) set_attr(Attr_Normal);
  Shown_Valid = true;
  move_to(cursor_screen_y() - 1, cursor_screen_x() - 1);
  fflush(Tty);
  Model_Dirty = false;
}

void redraw_all() {
  Shown_Valid = false;
  t_flush();
}

void t_invalidate() {
  Shown_Valid = false;
}

// Takes the terminal back from a command.
void resume() {
  Suspended = false;
  reset_prog_mode();
  refresh();
  redraw_all();
}

// While a command's output is on the screen: shows the model's cursor row
// (the "Press any key" line) as plain text where the command left the
// terminal's cursor, and reads one key raw.
int read_key_suspended() {
  std::string row;
  int y = cursor_screen_y();
  for (int x = 1; x <= con_cols(); x++) row += glyph(cell_at(x, y)[0], Unicode);
  row.erase(row.find_last_not_of(' ') + 1);
  fputs(row.c_str(), Tty);
  fflush(Tty);
  int fd = fileno(Tty);
  struct termios shell_mode, raw_mode;
  tcgetattr(fd, &shell_mode);
  raw_mode = shell_mode;
  raw_mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw_mode.c_cc[VMIN] = 1;
  raw_mode.c_cc[VTIME] = 0;
  tcsetattr(fd, TCSANOW, &raw_mode);
  unsigned char c = 0;
  while (read(fd, &c, 1) < 0 && errno == EINTR) {
  }
  // The rest of an escape sequence belongs to the same key.
  struct pollfd p = {fd, POLLIN, 0};
  unsigned char rest[16];
  while (poll(&p, 1, 50) > 0 && read(fd, rest, sizeof rest) > 0) {
  }
  tcsetattr(fd, TCSANOW, &shell_mode);
  resume();
  return c == 127 ? 8 : c;
}

// Waits for a key.  An interrupt while the caller allows it ends the wait
// with K_Interrupt; a size change lays the screen out again (or shows the
// notice) and the wait goes on; while the terminal is too small, keys are
// left in its queue.
int t_read_key() {
  if (Suspended) return read_key_suspended();
  t_flush();
  for (;;) {
    if (Interrupt_Flag && Interruptible_Wait) return K_Interrupt;
    if (Size_Changed) t_flush();
    if (device_too_small()) {
      poll(nullptr, 0, 200);  // woken early by a signal
      t_flush();              // the size is asked again
      continue;
    }
    int k = wgetch(stdscr);
    if (k == ERR) {
      struct pollfd p = {fileno(Tty), POLLIN, 0};
      poll(&p, 1, 200);
      t_flush();
      continue;
    }
    if (k == KEY_RESIZE) {
      t_flush();
      continue;
    }
    int code = translate_curses_key(k);
    if (code >= 0) return code;
  }
}

void t_beep() {
  putc('\a', Tty);
  fflush(Tty);
}

void t_delay(int ms) {
  t_flush();
  napms(ms);
}

// Asks whether a key is waiting and ignores the answer; a size change seen
// meanwhile lays the screen out again, so a long computation does not leave
// a resized terminal blank.
void t_poll() {
  struct pollfd p = {fileno(Tty), POLLIN, 0};
  poll(&p, 1, 0);
  if (Size_Changed) t_flush();
}

void t_reset() {
  if (!Active) return;
  if (Suspended) {
    Suspended = false;
    reset_prog_mode();
  }
  put_cap("sgr0");
  put_cap("clear");
  fflush(Tty);
  endwin();
  // endwin may bring back the screen the program started on; that one is
  // cleared too, so the program ends on a clear screen either way.
  put_cap("clear");
  fflush(Tty);
  Active = false;
  set_backend(nullptr);
}

void t_run(const char* command) {
  t_flush();
  endwin();
  // The command starts on the bottom row of a clear screen, as the console
  // cursor says, rather than over what the terminal showed before.
  put_cap("clear");
  move_to(Term_Rows - 1, 0);
  fflush(Tty);
  std::string line = command;
  if (line.empty()) {
    const char* shell = getenv("SHELL");
    line = shell && *shell ? shell : "/bin/sh";
  }
  fflush(stdout);
  int status = system(line.c_str());
  (void)status;  // the command's status is not reported
  Suspended = true;
}

const Backend Terminal = {t_read_key, t_flush, t_beep, t_delay,
                          t_poll,     t_reset, t_run,  t_invalidate};

// The code curses gives a key sequence, defining one when it has none.
int key_code_for(const char* seq, int fallback) {
  if (!seq || seq == reinterpret_cast<char*>(-1) || !*seq) return -1;
  int code = key_defined(seq);
  if (code > 0) return code;
  define_key(seq, fallback);
  return fallback;
}

bool locale_is_utf8() {
  std::string old = setlocale(LC_CTYPE, nullptr);
  setlocale(LC_CTYPE, "");
  bool utf8 = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  setlocale(LC_CTYPE, old.c_str());
  return utf8;
}

}  // namespace

int translate_curses_key(int key) {
  if (key == Key_Ctrl_PgUp && key > 0) return K_CtrlPgUp;
  if (key == Key_Ctrl_PgDn && key > 0) return K_CtrlPgDn;
  switch (key) {
    case KEY_F(1):
      return K_F1;
    case KEY_HOME:
    case KEY_FIND:
    case KEY_A1:
      return K_Home;
    case KEY_UP:
      return K_Up;
    case KEY_PPAGE:
    case KEY_A3:
      return K_PgUp;
    case KEY_LEFT:
      return K_Left;
    case KEY_RIGHT:
      return K_Right;
    case KEY_END:
    case KEY_SELECT:
    case KEY_C1:
      return K_End;
    case KEY_DOWN:
      return K_Down;
    case KEY_NPAGE:
    case KEY_C3:
      return K_PgDn;
    case KEY_IC:
      return K_Ins;
    case KEY_DC:
      return K_Del;
    case KEY_BACKSPACE:
    case 127:
      return 8;
    case KEY_ENTER:
      return 13;
    case KEY_RESIZE:
      return -1;
    default:
      break;
  }
  if (key >= 0 && key < 256) return key;
  return Ext;  // an extended key without a meaning (it beeps)
}

}  // namespace ed

using namespace ed;

// Opens the terminal device for the editor, the console model taking the
// terminal's size.  False, with the terminal left as it was, when there is
// none or it is smaller than the editor's minimum (the notice then says so
// in lines that fit the terminal's width).
bool console_start_terminal() {
  if (Active) return true;
  FILE* tty = fopen("/dev/tty", "r+");
  if (!tty) return false;
  // Our own handler, installed first, keeps curses from installing its own
  // (which would resize and clear a screen it never draws).
  struct sigaction sa, old_sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = note_size_change;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, &old_sa);
  SCREEN* s = newterm(nullptr, tty, tty);
  if (!s) {
    sigaction(SIGWINCH, &old_sa, nullptr);
    fclose(tty);
    return false;
  }
  set_term(s);
  int rows, cols;
  getmaxyx(stdscr, rows, cols);
  Tty = tty;
  Term_Cols = cols;
  Term_Rows = rows;
  ask_size(&cols, &rows);
  if (!layout_fits(cols, rows)) {
    endwin();
    delscreen(s);
    fclose(tty);
    Tty = nullptr;
    sigaction(SIGWINCH, &old_sa, nullptr);
    fputs(line_mode_notice(cols, rows).c_str(), stderr);
    return false;
  }
  Term_Cols = cols;
  Term_Rows = rows;
  Size_Changed = 0;
  device_resized(cols, rows);
  set_model_size(cols, rows);
  Screen = s;
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  set_escdelay(100);
  // The editor's control keys must arrive as keys; only the interrupt key
  // keeps its signal.
  int fd = fileno(tty);
  struct termios t;
  if (tcgetattr(fd, &t) == 0) {
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    t.c_cc[VLNEXT] = _POSIX_VDISABLE;
    t.c_cc[VDISCARD] = _POSIX_VDISABLE;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
    tcsetattr(fd, TCSANOW, &t);
  }
  def_prog_mode();
  refresh();
  Key_Ctrl_PgUp = key_code_for(tigetstr("kPRV5"), KEY_MAX + 1);
  if (Key_Ctrl_PgUp < 0) Key_Ctrl_PgUp = key_code_for("\033[5;5~", KEY_MAX + 1);
  Key_Ctrl_PgDn = key_code_for(tigetstr("kNXT5"), KEY_MAX + 2);
  if (Key_Ctrl_PgDn < 0) Key_Ctrl_PgDn = key_code_for("\033[6;5~", KEY_MAX + 2);
  Unicode = locale_is_utf8();
  Safe_Last_Cell = !tigetflag("am") || tigetflag("xenl") > 0;
  Active = true;
  Suspended = false;
  Shown_Valid = false;
  set_backend(&Terminal);
  redraw_all();
  return true;
}
