// Terminal backend of the console: shows the 80 x 25 cell model at the top
// left of the real terminal and reads its keys.  ncurses opens the terminal
// device (/dev/tty, whatever standard input is) and decodes keys through
// terminfo; the cells are drawn with terminfo capabilities directly, so that
// the box characters appear as their Unicode twins (UTF-8) whatever the
// curses library's character width.
//
// Invariants: `Shown` holds what the terminal displays for every cell once
// `Shown_Valid` is set; curses' own screen is never written, so its refreshes
// have nothing to draw.  The interrupt key still raises SIGINT; ^Z, ^\, ^S,
// ^Q, ^V and ^O reach the editor as keys.
#include <langinfo.h>
#include <ncurses.h>
#include <poll.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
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
uint8_t Shown[Screen_Rows][Screen_Cols][2];
bool Shown_Valid = false;
int Key_Ctrl_PgUp = -1, Key_Ctrl_PgDn = -1;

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

// Draws every cell that differs from what the terminal shows, then puts the
// terminal's cursor where the model's is.
void t_flush() {
  if (!Active || Suspended) return;
  static int shown_x = -1, shown_y = -1;
  if (Shown_Valid && !Model_Dirty && shown_x == cursor_screen_x() && shown_y == cursor_screen_y())
    return;
  shown_x = cursor_screen_x();
  shown_y = cursor_screen_y();
  int attr_now = -1, trow = -1, tcol = -1;
  for (int y = 0; y < Screen_Rows; y++) {
    for (int x = 0; x < Screen_Cols; x++) {
      const uint8_t* c = cell_at(x + 1, y + 1);
      if (Shown_Valid && c[0] == Shown[y][x][0] && c[1] == Shown[y][x][1]) continue;
      if (y == Screen_Rows - 1 && x == Screen_Cols - 1 && !Safe_Last_Cell) continue;
      if (trow != y || tcol != x) move_to(y, x);
      int attr = (c[1] & 0x70) ? Attr_Highlight : Attr_Normal;
      if (attr != attr_now) {
        set_attr(attr);
        attr_now = attr;
      }
      fputs(glyph(c[0], Unicode), Tty);
      Shown[y][x][0] = c[0];
      Shown[y][x][1] = c[1];
      trow = y;
      tcol = x + 1 < Screen_Cols ? x + 1 : -1;
    }
  }
  if (attr_now != Attr_Normal && attr_now != -1) set_attr(Attr_Normal);
  Shown_Valid = true;
  move_to(cursor_screen_y() - 1, cursor_screen_x() - 1);
  fflush(Tty);
  Model_Dirty = false;
}

void redraw_all() {
  put_cap("sgr0");
  put_cap("clear");
  Shown_Valid = false;
  t_flush();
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
  for (int x = 1; x <= Screen_Cols; x++) row += glyph(cell_at(x, y)[0], Unicode);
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

int t_read_key() {
  if (Suspended) return read_key_suspended();
  t_flush();
  for (;;) {
    int k = wgetch(stdscr);
    if (k == ERR) {
      if (Interrupt_Flag && Interruptible_Wait) {
        Interruptible_Wait = false;
        poll_interrupt();
      }
      struct pollfd p = {fileno(Tty), POLLIN, 0};
      poll(&p, 1, 200);
      continue;
    }
    if (k == KEY_RESIZE) {
      redraw_all();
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

// Asks whether a key is waiting and ignores the answer.
void t_poll() {
  struct pollfd p = {fileno(Tty), POLLIN, 0};
  poll(&p, 1, 0);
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
  move_to(Screen_Rows - 1, 0);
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

const Backend Terminal = {t_read_key, t_flush, t_beep, t_delay, t_poll, t_reset, t_run};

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

// Opens the terminal device for the editor.  False, with the terminal left
// as it was, when there is none or it is smaller than 80 x 25.
bool console_start_terminal() {
  if (Active) return true;
  FILE* tty = fopen("/dev/tty", "r+");
  if (!tty) return false;
  SCREEN* s = newterm(nullptr, tty, tty);
  if (!s) {
    fclose(tty);
    return false;
  }
  set_term(s);
  int rows, cols;
  getmaxyx(stdscr, rows, cols);
  if (rows < Screen_Rows || cols < Screen_Cols) {
    endwin();
    delscreen(s);
    fclose(tty);
    fprintf(stderr,
            "The screen editor needs a terminal of at least %d x %d characters (this one is %d x "
            "%d); running without it.\n",
            Screen_Cols, Screen_Rows, cols, rows);
    return false;
  }
  Tty = tty;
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
