// The editor's pop-ups (boxes, messages, yes/no questions, a one-line text
// prompt), the menu reached with ESC, its seven commands, and the runner that
// hands the terminal to a system command (^Z and the system directive).
//
// Invariants: at most one box is open; a box keeps the screen rectangle it
// covers and the console state (window, attribute, cursor) of the moment it
// opened, and puts both back when it closes.  When the screen is laid out
// again while a box is open, the box opens again over the new screen, at its
// place for the new size, and its owner's drawing of its contents is run.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "base/base.h"
#include "editor/editor_internal.h"

namespace ed {

void (*Leave_Hook)(int status) = nullptr;
bool Fail_Saves = false;

const char* const Help_Text =
    "ESC            Get menu\nArrow Keys     Motion\nINS            Break line\nDEL            "
    "Delete under\nBackspace      Delete left\nHome           Left of line\nEnd            Right "
    "of line\nPgUp (PgDn)    Up (down) 8 lines\nCPgUp (CPgDn)  Top (bottom) of buffer\nReturn "
    "(LF)    If below tag, execute; o.w. insert return\n^A             Mark previous "
    "region\n^B             Go back to bookmark (previous tag)\n^E             Erase current "
    "line\n^L             Refresh screen\n^T             Tag top of region\n^X             "
    "Exchange tag and cursor\n^Z             Escape to DOS.  Use ``exit'' to return";

namespace {

constexpr int Check_Dp_Copy = 1304, Check_Dp_Save = 1342, Check_Menu_Rows = 1243;
const char* const Not_Opened = "Didn't open file.\nOperation not performed.";

Buffer& B() {
  return *current_buffer;
}

// The open box: its size and title, its saved rectangle, the console state
// before it, and how its contents are drawn.
struct Box {
  bool open = false;
  int w, h;
  std::string title;
  int x1, y1, x2, y2;
  uint8_t* saved = nullptr;
  TextInfo info;
  std::function<void()> contents;
} The_Box;

uint8_t* alloc_save(size_t n) {
  if (Fail_Saves) return nullptr;
  return static_cast<uint8_t*>(malloc(n));
}

void put_cell(int x, int y, int ch, int attr) {
  if (x < 1 || x > con_cols() || y < 1 || y > con_rows()) return;
  uint8_t cell[2] = {static_cast<uint8_t>(ch), static_cast<uint8_t>(attr)};
  con_puttext(x, y, x, y, cell);
}

// Reads one key; an extended key is read whole (0 is returned for it).
int read_whole_key() {
  int k = con_getch();
  if (k == 0) con_getch();
  return k;
}

void leave(int status) {
  if (Leave_Hook) {
    Leave_Hook(status);
  } else {
    leave_program(status);
  }
}

}  // namespace

namespace {

// Saves the screen behind the open box's place and draws its frame and
// title; the console window becomes its text area.  False when the screen
// behind it cannot be saved.
bool draw_box_frame() {
  Box& b = The_Box;
  BoxPlace at = place_box(b.w, b.h, con_cols(), con_rows());
  b.x1 = at.save_x1, b.y1 = at.save_y1, b.x2 = at.save_x2, b.y2 = at.save_y2;
  b.saved = alloc_save(static_cast<size_t>(b.x2 - b.x1 + 1) * (b.y2 - b.y1 + 1) * 2);
  if (!b.saved) return false;
  con_gettext(b.x1, b.y1, b.x2, b.y2, b.saved);
  int left = at.left, right = at.right, top = at.top, bottom = at.bottom;
  const char* title = b.title.c_str();
  for (int y = top + 1; y < bottom; y++)
    for (int x = left + 1; x < right; x++) put_cell(x, y, ' ', Attr_Normal);
  for (int x = left; x <= right; x++) {
    put_cell(x, top, x == left ? 218 : x == right ? 191 : 196, Attr_Highlight);
    put_cell(x, bottom, x == left ? 192 : x == right ? 217 : 196, Attr_Highlight);
  }
  for (int y = top + 1; y < bottom; y++) {
    put_cell(left, y, 179, Attr_Highlight);
    put_cell(right, y, 179, Attr_Highlight);
  }
  if (title && *title) {
    int len = static_cast<int>(strlen(title)) + 2;
    int x = left + (right - left + 1 - len) / 2;
    put_cell(x, top, ' ', Attr_Normal);
    for (int i = 0; title[i]; i++)
      put_cell(x + 1 + i, top, static_cast<unsigned char>(title[i]), Attr_Normal);
    put_cell(x + len - 1, top, ' ', Attr_Normal);
  }
  con_window(at.c, at.e, at.win_right, at.win_bottom);
  con_textattr(Attr_Normal);
  return true;
}

}  // namespace

// Opens a box with a w x h text area centred on the screen, its frame four
// cells outside the text area (a box too tall for the screen starts at its
// top row and is cut at the bottom); the console window becomes the text
// area.  False, with nothing drawn, when the screen behind it cannot be
// saved.
bool open_box(int w, int h, const char* title) {
  Box& b = The_Box;
  b.w = w;
  b.h = h;
  b.title = title ? title : "";
  b.contents = nullptr;
  TextInfo info;
  con_gettextinfo(&info);
  if (!draw_box_frame()) return false;
  b.info = info;
  b.open = true;
  return true;
}

void set_box_contents(std::function<void()> draw) {
  The_Box.contents = std::move(draw);
}

void reopen_box() {
  Box& b = The_Box;
  if (!b.open) return;
  free(b.saved);
  b.saved = nullptr;
  // The state to go back to is the editor's, laid out for the new size.
  editor_window_state(&b.info);
  if (!draw_box_frame()) {
    b.open = false;  // nothing to put back: the editor's screen stays
    return;
  }
  if (b.contents) b.contents();
}

void close_box() {
  Box& b = The_Box;
  if (!b.open) return;
  con_puttext(b.x1, b.y1, b.x2, b.y2, b.saved);
  free(b.saved);
  b.saved = nullptr;
  b.open = false;
  b.contents = nullptr;
  con_window(b.info.winleft, b.info.wintop, b.info.winright, b.info.winbottom);
  con_textattr(b.info.attribute);
  con_gotoxy(b.info.curx, b.info.cury);
}

// Shows text in a box.  Without a title it is titled "Type any key", waits
// for a key and closes; with one it stays open.  When no box can be opened
// the screen shows the out-of-memory warning with the text instead.
bool message_box(int min_width, const char* text, const char* title) {
  const char* shown = title ? title : "Type any key";
  int longest = 0, lines = 1, len = 0;
  for (const char* p = text; *p; p++) {
    if (*p == '\n') {
      lines++;
      len = 0;
    } else {
      longest = std::max(longest, ++len);
    }
  }
  int w = std::max({longest + 1, min_width, static_cast<int>(strlen(shown)) + 4});
  int h = lines + 2;
  if (!open_box(w, h, shown)) {
    TextInfo info;
    con_gettextinfo(&info);
    con_window(1, 1, con_cols(), con_rows());
    con_textattr(Attr_Normal);
    con_clrscr();
    // Each line starts at the left edge (a bare line feed keeps the column).
    std::string all =
        std::string("WARNING:  OUT OF MEMORY\a\nSAVE WHAT YOU CAN AND EXIT\a\n\n") + text;
    for (char ch : all) {
      if (ch == '\n') con_putch('\r');
      con_putch(static_cast<unsigned char>(ch));
    }
    if (!title) read_whole_key();
    con_window(info.winleft, info.wintop, info.winright, info.winbottom);
    con_gotoxy(info.curx, info.cury);
    return false;
  }
  std::string body = text;
  auto draw = [body] {
    con_gotoxy(1, 2);
    for (char ch : body) {
      if (ch == '\n') con_putch('\r');
      con_putch(static_cast<unsigned char>(ch));
    }
  };
  draw();
  set_box_contents(draw);
  if (!title) {
    read_whole_key();
    close_box();
  }
  return true;
}

bool ask_yes_no(const char* question) {
  message_box(0, question, "Type y or n");
  int k;
  do {
    k = toupper(read_whole_key());
  } while (k != K_Esc && k != 'N' && k != 'Y');
  close_box();
  return k == 'Y';
}

// A one-line prompt of at most n (<= 50) characters under `prompt`,
// starting from `def`.  The box is one column wider than the longest text,
// so that the cursor always sits just after what was typed.  False when
// cancelled with ESC.
bool ask_text(int n, const char* prompt, const char* def, std::string* out) {
  n = std::min(n, 50);
  bool boxed = message_box(n + 1, prompt, "");
  std::string text(def, strnlen(def, static_cast<size_t>(n)));
  std::string body = prompt;
  auto draw = [&text, body] {
    con_gotoxy(1, 2);
    for (char ch : body) {
      if (ch == '\n') con_putch('\r');
      con_putch(static_cast<unsigned char>(ch));
    }
    if (con_wherex() != 1) con_cprintf("\r\n");
    con_cprintf("%s", text.c_str());
  };
  if (con_wherex() != 1) con_cprintf("\r\n");
  con_cprintf("%s", text.c_str());
  if (boxed) set_box_contents(draw);
  bool accepted;
  for (;;) {
    int k = con_getch();
    if (k == 13 || k == 10) {
      accepted = true;
      break;
    }
    if (k == K_Esc) {
      accepted = false;
      break;
    }
    if (k == 0) {
      con_getch();
      con_putch(7);
    } else if (k == 8) {
      if (!text.empty()) {
        text.pop_back();
        con_putch(8);
        con_putch(' ');
        con_putch(8);
      }
    } else if (k >= 32 && k <= 126 && static_cast<int>(text.size()) < n) {
      text += static_cast<char>(k);
      con_putch(k);
    } else {
      con_putch(7);
    }
  }
  close_box();
  if (accepted) *out = text;
  return accepted;
}

FILE* ask_file(const char* mode) {
  std::string name;
  if (!ask_text(20, "Enter name of file.\n", "", &name)) return nullptr;
  return fopen(name.c_str(), mode);
}

namespace {

struct Entry {
  const char* label;
  void (*command)();
};
const Entry Menu[] = {
    {"Copy region", copy_region_command},
    {"Save region", save_region_command},
    {"Read file", read_file_command},
    {"save Buffer", save_buffer_command},
    {"Quit", quit_command},
    {"buffer Info", info_command},
    {"Help", help_command},
};
constexpr int Menu_Rows = sizeof Menu / sizeof Menu[0];

// The region's bounds: the tagged line's start and the cursor's line end.
char* region_start() {
  return line_start(B().tag);
}
char* region_end() {
  return line_end(B().cursor);
}

}  // namespace

// The menu; ^C while it waits closes it as ESC does, and the interrupt is
// then delivered at the editor's prompt.
void run_menu() {
  if (Menu_Rows > B().lines) {
    char text[40];
    snprintf(text, sizeof text, "row <= %d", static_cast<int>(B().lines));
    assertion_failed(text, "screen", Check_Menu_Rows);
  }
  int longest = 0;
  for (const Entry& e : Menu) longest = std::max(longest, static_cast<int>(strlen(e.label)));
  if (!open_box(longest + 2, Menu_Rows + 1, "Select one")) {
    message_box(0, "", nullptr);
    return;
  }
  int current = 0, chosen = -1;
  auto draw = [&current, longest] {
    con_gotoxy(1, 1);
    for (const Entry& e : Menu) con_cprintf(" %s\n\r", e.label);
    con_gotoxy(1, current + 1);
    con_textattr(Attr_Highlight);
    con_cprintf(" %-*s", longest, Menu[current].label);
    con_textattr(Attr_Normal);
  };
  for (const Entry& e : Menu) con_cprintf(" %s\n\r", e.label);
  set_box_contents(draw);
  for (;;) {
    con_gotoxy(1, current + 1);
    con_textattr(Attr_Highlight);
    con_cprintf(" %-*s", longest, Menu[current].label);
    con_textattr(Attr_Normal);
    Interruptible_Wait = true;
    int k = con_getch();
    Interruptible_Wait = false;
    if (k == K_Interrupt) break;
    con_gotoxy(1, current + 1);
    con_cprintf(" %-*s", longest, Menu[current].label);
    if (k < 128 && isalpha(k)) {
      int up = toupper(k);
      int i = 0;
      while (i < Menu_Rows && !strchr(Menu[i].label, up)) i++;
      if (i < Menu_Rows) {
        chosen = i;
        break;
      }
    } else if (k == 0) {
      int scan = con_getch();
      if (scan == K_Up - Ext && current > 0) current--;
      if (scan == K_Down - Ext && current < Menu_Rows - 1) current++;
    } else if (k == 13 || k == 10) {
      chosen = current;
      break;
    } else if (k == K_Esc) {
      break;
    }
  }
  close_box();
  if (chosen >= 0) Menu[chosen].command();
}

// Copies the region to the end of the text, where ^A can select it again.
void copy_region_command() {
  TALVO_CHECK(dp == nullptr, "dp == 0L", "screen", Check_Dp_Copy);
  std::string text;
  char* last = region_end();
  for (char* p = region_start(); p < last; p = text_next(p)) text += *p;
  if (text.empty()) return;
  B().cursor = text_end();
  editor_repaint();
  if (B().cursor != B().start && B().cursor[-1] != '\n') editor_putc('\n');
  // A bookmark at the insertion point would travel with the final NUL, so
  // the copy's start is kept where insertions stay behind it.
  read_mark = B().cursor;
  for (char c : text) editor_putc(static_cast<unsigned char>(c));
  editor_repaint();
  B().bookmark = read_mark ? read_mark : B().cursor;
  read_mark = nullptr;
  editor_putc('\n');
  mark_row_of(B().tag);
  B().bookmark_end = B().tag = B().cursor;
  mark_row_of(B().tag);
  draw_rows();
}

// Appends the region to a file as it would be sent: the prompt characters
// that sending skips at the start of each line (all of them, as in the
// ">>" of a continued unit) are written as blanks.
void save_region_command() {
  TALVO_CHECK(dp == nullptr, "dp==0L", "screen", Check_Dp_Save);
  FILE* f = ask_file("a");
  if (!f) {
    message_box(0, Not_Opened, nullptr);
    return;
  }
  char* last = region_end();
  if (*last == '\n') last = text_next(last);
  bool line_begins = true;
  bool failed = false;
  for (char* p = region_start(); p < last && !failed; p = text_next(p)) {
    char c = *p;
    if (line_begins && c != 0 && strchr(Prompt_Chars, c)) {
      c = ' ';  // still at the start of the line for the next one
    } else {
      line_begins = c == '\n';
    }
    if (fputc(c, f) == EOF) failed = true;
  }
  if (fflush(f) != 0) failed = true;
  fclose(f);
  if (failed) {
    message_box(0, "Output error", nullptr);
    return;
  }
  message_box(0, "Region written", nullptr);
  mark_row_of(B().tag);
  B().tag = B().cursor;
  mark_row_of(B().tag);
  editor_repaint();
}

// Appends a file to the text after a line break; ^A then selects it.
void read_file_command() {
  FILE* f = ask_file("r");
  if (!f) {
    message_box(0, Not_Opened, nullptr);
    return;
  }
  editor_putc('\n');
  read_mark = B().cursor;
  for (int c; (c = getc(f)) != EOF;) editor_putc(c);
  fclose(f);
  editor_repaint();
  B().bookmark = read_mark ? read_mark : B().cursor;
  B().bookmark_end = B().cursor;
  read_mark = nullptr;
}

// Appends the whole text (without the gap and the NUL) to a file.
void save_buffer_command() {
  FILE* f = ask_file("a");
  if (!f) {
    message_box(0, Not_Opened, nullptr);
    return;
  }
  bool failed = false;
  for (char* p = B().start; p < B().end && !failed; p = text_next(p)) {
    if (*p != 0 && fputc(*p, f) == EOF) failed = true;
  }
  if (fflush(f) != 0) failed = true;
  fclose(f);
  message_box(0, failed ? "Output error" : "Buffer written", nullptr);
}

void quit_command() {
  if (ask_yes_no("Really exit?")) leave(0);
}

void info_command() {
  int in_use = chars_in_use();
  int capacity = static_cast<int>(B().end - B().start);
  int offset = static_cast<int>(B().cursor - B().start);
  if (B().cursor >= B().gap_end) offset -= static_cast<int>(B().gap_end - B().gap);
  char text[120];
  snprintf(text, sizeof text, "Buffer    %5d/%5d  (%d%%)\nPosition  %5d/%5d  (%d%%)", in_use,
           capacity, 100 * in_use / capacity, offset, in_use, 100 * offset / in_use);
  message_box(0, text, nullptr);
}

void help_command() {
  message_box(0, Help_Text, nullptr);
}

}  // namespace ed

using namespace ed;

void editor_quit_command() {
  if (current_buffer) quit_command();
}

void editor_save_buffer_command() {
  if (current_buffer) save_buffer_command();
}

// Saves the screen, gives the terminal to the command (an interactive shell
// when it is empty), shows "Press any key to continue.", waits for a key and
// puts the screen and the editor's window and cursor back.  Without the
// memory to save the screen nothing is run.
void editor_run_command(const char* command) {
  int cols = con_cols(), rows = con_rows();
  uint8_t* saved = alloc_save(static_cast<size_t>(cols) * rows * 2);
  if (!saved) return;
  con_gettext(1, 1, cols, rows, saved);
  con_window(1, 1, cols, rows);
  con_gotoxy(1, rows);
  current_backend()->run_command(command ? command : "");
  con_cprintf("Press any key to continue.");
  read_whole_key();
  // A terminal resized meanwhile has had its screen laid out again, which
  // the saved one no longer fits.
  if (con_cols() == cols && con_rows() == rows) con_puttext(1, 1, cols, rows, saved);
  free(saved);
  if (current_buffer) {
    con_window(1, 2, current_buffer->columns, current_buffer->lines + 2);
    con_gotoxy(at_x, at_y);
  }
}

void editor_shell_escape() {
  editor_run_command("");
}
