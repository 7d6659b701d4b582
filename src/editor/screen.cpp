// The full-screen editor that serves as the interpreter's terminal: the
// title bar, the text window over the edit buffer (every row of the screen
// between the title bar and the message row), the keys, the sending of
// tagged regions to the interpreter (editor_getc), the landing of its output
// in the buffer (editor_putc), and the relayout when the terminal's size
// changes.
//
// Invariants: `lines` is the screen's rows - 2 and `columns` its width;
// window row r (1..lines) shows the r-th line of [wstart, gap); redraw_from[r]
// is the first screen column of that row not yet up to date (Up_To_Date: all
// of it is, 0: none) and row_shift[r] how many characters of its line the
// row shows scrolled out to the left; rows carry both with them when the
// console scrolls.  Only the cursor's row is ever scrolled, by just enough to
// keep the cursor in the text columns (1..columns - 1).  After every key the
// console cursor is at (at_x, at_y), the cursor's place on the screen.
#include <algorithm>
#include <cstring>

#include "base/base.h"
#include "editor/editor_internal.h"

const char* Prompt_Chars = "!>?";

namespace ed {

int at_x = 1, at_y = 1;
std::vector<int> redraw_from(24, 0);
std::vector<int> row_shift(24, 0);
bool at_line_start = true;
bool sent_flag = false;
bool vertical = false;

namespace {

constexpr int Up_To_Date = 1 << 20;

// Lines of the internal checks of module "screen".
constexpr int Check_Start = 1071, Check_Wstart = 1072, Check_Cursor = 1073, Check_Lines = 1074,
              Check_X = 1075, Check_Y = 1076;

Buffer& B() {
  return *current_buffer;
}
int lines() {
  return B().lines;
}
int cols() {
  return B().columns;
}
int msg_row() {  // of the editor window
  return lines() + 1;
}

bool is_prompt_char(char c) {
  return c != 0 && strchr(Prompt_Chars, c) != nullptr;
}
bool is_closer(char c) {
  return c == ')' || c == ']' || c == '}';
}
bool is_opener(char c) {
  return c == '(' || c == '[' || c == '{';
}
bool pair_of(char open, char close) {
  return (open == '(' && close == ')') || (open == '[' && close == ']') ||
         (open == '{' && close == '}');
}
void beep() {
  con_putch(7);
}

// Lines ending in [a, b), both above the gap.
int lines_between(const char* a, const char* b) {
  int n = 0;
  for (; a < b; a++) n += *a == '\n';
  return n;
}

// Window row of the line holding p, 0 when p is not in the window.
int row_of(char* p) {
  if (p < B().wstart || p >= B().gap) return 0;
  return 1 + lines_between(B().wstart, line_start(p));
}

int column_of_cursor() {
  return static_cast<int>(B().cursor - line_start(B().cursor)) + 1;
}

// How far the cursor's row is scrolled sideways.
int cursor_shift() {
  return row_shift_for(column_of_cursor(), cols());
}

// at_x and at_y from the cursor: at_x is its screen column.
void locate() {
  at_y = row_of(B().cursor);
  at_x = column_of_cursor() - cursor_shift();
}

void place_cursor() {
  con_gotoxy(at_x, at_y);
}

// Row r must be redrawn from screen column col on.
void lower_mark(int r, int col) {
  if (r >= 1 && r <= lines()) redraw_from[r] = std::min(redraw_from[r], std::clamp(col, 0, cols()));
}
// The same, from text column col of the row's line.
void lower_mark_text(int r, int col) {
  if (r >= 1 && r <= lines()) lower_mark(r, col - row_shift[r]);
}

void mark_all_rows() {
  for (int r = 1; r <= lines(); r++) redraw_from[r] = 0;
}

// Row states follow their rows when the console inserts a row at `from`...
void shift_down(int from) {
  for (int r = lines(); r > from; r--) {
    redraw_from[r] = redraw_from[r - 1];
    row_shift[r] = row_shift[r - 1];
  }
  redraw_from[from] = 0;
  row_shift[from] = 0;
}
// ...or deletes the row at `from`.
void shift_up(int from) {
  for (int r = from; r < lines(); r++) {
    redraw_from[r] = redraw_from[r + 1];
    row_shift[r] = row_shift[r + 1];
  }
  redraw_from[lines()] = 0;
  row_shift[lines()] = 0;
}

void clear_message_line() {
  con_gotoxy(1, msg_row());
  con_textattr(Attr_Normal);
  con_clreol();
  place_cursor();
}

// The console side of the window moving one line up the text (a line came
// in at the top) or down it (the top line left).
void scroll_in_at_top() {
  con_gotoxy(1, 1);
  con_insline();
  shift_down(1);
  clear_message_line();
}
void scroll_out_at_top() {
  con_gotoxy(1, 1);
  con_delline();
  shift_up(1);
}

// Brings the console in line with a window top that moved from `old`.
void sync_window(char* old) {
  if (B().wstart > old) {
    int n = lines_between(old, B().wstart);
    for (int i = 0; i < std::min(n, lines()); i++) scroll_out_at_top();
  } else if (B().wstart < old) {
    int n = lines_between(B().wstart, old);
    for (int i = 0; i < std::min(n, lines()); i++) scroll_in_at_top();
  }
}

// Draws row r holding the line that starts at p, from its first stale
// column on, with the row's sideways shift: the tagged line's first
// character highlighted, a backslash in the last column when the line
// reaches it.
void draw_row(int r, char* p) {
  if (redraw_from[r] == Up_To_Date) return;
  int from = std::max(redraw_from[r], 1);
  int last = cols() - 1;
  char* q = p;
  for (int skip = row_shift[r]; skip > 0 && q < B().gap && *q != '\n' && *q != 0; skip--) q++;
  int col = 1;
  for (; col <= last && q < B().gap && *q != '\n' && *q != 0; q++, col++) {
    if (col < from) continue;
    con_gotoxy(col, r);
    con_textattr(q == B().tag && q == p ? Attr_Highlight : Attr_Normal);
    con_putch(static_cast<unsigned char>(*q));
  }
  con_textattr(Attr_Normal);
  con_gotoxy(std::max(col, from), r);
  con_clreol();
  if (col == cols()) {
    con_gotoxy(cols(), r);
    con_putch('\\');
  }
  redraw_from[r] = Up_To_Date;
  place_cursor();
}

// Moves the window until the cursor is in it, then fills it.
void fill_window() {
  int steps = 0;
  while (B().cursor < B().wstart) {
    if (steps++ < lines()) scroll_in_at_top();
    window_up();
    if (line_count() > B().lines) push_line();
  }
  steps = 0;
  while (B().cursor >= B().gap) {
    if (!pull_line()) break;
    if (line_count() > B().lines) {
      if (steps++ < lines()) scroll_out_at_top();
      window_down();
    } else {
      redraw_from[line_count()] = 0;
    }
  }
  while (line_count() < B().lines) {
    if (B().gap_end < B().end) {
      pull_line();
      redraw_from[line_count()] = 0;
    } else if (B().wstart > B().start) {
      window_up();
      scroll_in_at_top();
    } else {
      break;
    }
  }
}

void go_to_text_end() {
  B().cursor = text_end();
  editor_repaint();
}

// Splits the line at the cursor.  Return and output move to the start of
// the new line; Ins stays at the end of the upper part.
void break_line(bool stay) {
  make_room();
  locate();
  int y = at_y;
  insert_char('\n');
  int lower;
  if (y == B().lines) {
    // The lower part would be the message row: the console scrolls up one
    // row (a blank written in the message row's last cell).
    shift_up(1);
    con_gotoxy(cols(), msg_row());
    con_putch(' ');
    window_down();
    while (line_count() < B().lines && pull_line()) redraw_from[line_count()] = 0;
    lower = y;
  } else {
    lower = y + 1;
    con_gotoxy(1, lower);
    con_insline();
    shift_down(lower);
    if (line_count() > B().lines) push_line();
  }
  redraw_from[lower] = 0;
  redraw_from[lower - 1] = 0;
  if (stay) B().cursor--;
  locate();
  draw_rows();
  clear_message_line();
}

// One visible character at the cursor, its row redrawn from it.
void put_visible(int c) {
  make_room();
  locate();
  int col = column_of_cursor();
  insert_char(c);
  locate();
  lower_mark_text(at_y, col);
  draw_rows();
}

void show_match(char* p) {
  char* saved = B().cursor;
  B().cursor = p;
  editor_repaint();
  con_refresh();
  con_delay(500);
  B().cursor = saved;
  editor_repaint();
}

// After a closing bracket: look back through the window for its opener.
void bracket_match() {
  char pending[10];
  int n = 0;
  char* p = B().cursor - 1;
  pending[n++] = *p;
  for (;;) {
    if (p == B().wstart) {
      show_message("Match is off screen");
      return;
    }
    p--;
    if (is_closer(*p)) {
      if (n == 10) return;
      pending[n++] = *p;
    } else if (is_opener(*p)) {
      if (!pair_of(*p, pending[n - 1])) {
        show_message("Mis-matched");
        return;
      }
      if (--n == 0) {
        show_match(p);
        return;
      }
    }
  }
}

// A printable key, inserted at the cursor however long the line grows (its
// row scrolls sideways to keep the cursor on the screen).
void type_char(int c) {
  put_visible(c);
  if (is_closer(static_cast<char>(c))) bracket_match();
}

void type_tab() {
  int n = 8 - (column_of_cursor() - 1) % 8;
  while (n-- > 0) put_visible(' ');
}

// The cursor is on a '\n': the next line is joined to this one.
void join_next() {
  int r = at_y;
  int col = column_of_cursor();
  if (B().cursor + 1 == B().gap) pull_line();
  B().cursor++;
  delete_back();
  if (r < lines()) {
    con_gotoxy(1, r + 1);
    con_delline();
    shift_up(r + 1);
  }
  lower_mark_text(r, col);
  fill_window();
  locate();
  draw_rows();
}

void backspace_key() {
  if (B().cursor == B().start) {
    beep();
    return;
  }
  if (B().cursor == line_start(B().cursor)) {
    char* old = B().wstart;
    cursor_back();
    sync_window(old);
    locate();
    join_next();
    return;
  }
  delete_back();
  locate();
  lower_mark_text(at_y, column_of_cursor());
  draw_rows();
}

void del_key() {
  if (*B().cursor == 0) {
    beep();
    return;
  }
  if (*B().cursor == '\n') {
    join_next();
    return;
  }
  B().cursor++;
  delete_back();
  locate();
  lower_mark_text(at_y, column_of_cursor());
  draw_rows();
}

void left_key() {
  if (B().cursor == line_start(B().cursor)) {
    if (B().cursor == B().start) return;
    char* old = B().wstart;
    cursor_back();
    sync_window(old);
  } else {
    B().cursor--;
  }
  locate();
  draw_rows();
}

void right_key() {
  if (*B().cursor == 0) return;
  if (*B().cursor == '\n') {
    char* le = line_end(B().cursor);
    if (*le == 0) return;
    B().cursor = le;
    char* old = B().wstart;
    cursor_forward();
    sync_window(old);
  } else {
    B().cursor++;
  }
  locate();
  draw_rows();
}

void vertical_move(bool up, int times) {
  vertical = true;
  for (int i = 0; i < times; i++) {
    char* old = B().wstart;
    int r = up ? prev_line(B().goal_col) : next_line(B().goal_col);
    sync_window(old);
    if (r < 0) break;
  }
  locate();
  draw_rows();
}

void home_key() {
  B().cursor = line_start(B().cursor);
  locate();
  draw_rows();
}

void end_key() {
  B().cursor = line_end(B().cursor);
  locate();
  draw_rows();
}

void send_region();

void return_key() {
  if (line_end(B().cursor) < line_start(B().tag)) {
    break_line(false);
  } else {
    send_region();
  }
}

// Hands the region from the tagged line to the cursor's line to the
// interpreter; its output will land after the region at the end of the text.
void send_region() {
  mark_row_of(B().tag);
  B().tag = line_start(B().tag);
  mark_row_of(B().tag);
  B().cursor = line_end(B().cursor);
  locate();
  if (*B().cursor == 0) break_line(false);
  dp = B().tag;
  dp_end = line_end(B().cursor);
  go_to_text_end();
  if (B().cursor != B().start && B().cursor[-1] != '\n') editor_putc('\n');
  B().bookmark = dp;
  B().bookmark_end = dp_end;
  if (*dp_end == 0 && dp_end != B().start) B().bookmark_end = dp_end - 1;
  sent_flag = true;
  at_line_start = true;
  Non_Interactive = true;
}

// The title bar: a line of box characters in the highlight attribute, the
// title centred in it between single blanks.
void draw_title_bar() {
  con_window(1, 1, con_cols(), con_rows());
  con_textattr(Attr_Highlight);
  con_gotoxy(1, 1);
  for (int x = 1; x <= con_cols(); x++) con_putch(196);
  con_gotoxy(title_col(con_cols()), 1);
  con_textattr(Attr_Normal);
  con_cprintf(" %s ", Title_Text);
}

// The whole screen again from the buffer (^L): the terminal is cleared and
// every cell drawn, which repairs whatever it lost.
void redraw_screen() {
  con_invalidate();
  draw_title_bar();
  con_window(1, 2, con_cols(), con_rows());
  con_clrscr();
  mark_all_rows();
  std::fill(row_shift.begin(), row_shift.end(), 0);
  editor_repaint();
}

// ^C while the editor waits for a key at a prompt: a half-typed last line
// stays as it is on its own line, so that the report starts a new one; the
// tag then goes to the fresh prompt line that the report prints (as after a
// sent region), and the interrupt is delivered.
void interrupt_at_prompt() {
  if (B().cursor != text_end()) go_to_text_end();
  if (B().cursor != line_start(B().cursor)) break_line(false);
  sent_flag = true;
  poll_interrupt();
}

void erase_key() {
  int r = at_y;
  erase_line();
  con_gotoxy(1, r);
  con_delline();
  shift_up(r);
  editor_repaint();
  // A tag on the erased line now starts the line that moved up into its
  // row, which was drawn without the mark.
  mark_row_of(B().tag);
  draw_rows();
}

void handle_extended(int scan) {
  switch (scan) {
    case K_Up - Ext:
      vertical_move(true, 1);
      break;
    case K_Down - Ext:
      vertical_move(false, 1);
      break;
    case K_PgUp - Ext:
      vertical_move(true, 10);
      break;
    case K_PgDn - Ext:
      vertical_move(false, 10);
      break;
    case K_Left - Ext:
      left_key();
      break;
    case K_Right - Ext:
      right_key();
      break;
    case K_Home - Ext:
      home_key();
      break;
    case K_End - Ext:
      end_key();
      break;
    case K_Ins - Ext:
      break_line(true);
      break;
    case K_Del - Ext:
      del_key();
      break;
    case K_CtrlPgUp - Ext:
      B().cursor = B().start;
      editor_repaint();
      break;
    case K_CtrlPgDn - Ext:
      go_to_text_end();
      break;
    case K_F1 - Ext:
      help_command();
      break;
    default:
      beep();
      break;
  }
}

void handle_key(int k) {
  if (k == K_Interrupt) {
    interrupt_at_prompt();
    return;
  }
  if (k == 0) {
    handle_extended(con_getch());
    return;
  }
  if (k >= 32 && k <= 126) {
    type_char(k);
    return;
  }
  switch (k) {
    case 9:
      type_tab();
      break;
    case 13:
    case 10:
      return_key();
      break;
    case 8:
      backspace_key();
      break;
    case 27:
      run_menu();
      break;
    case 1:  // mark the previous region
      mark_row_of(B().tag);
      B().tag = B().bookmark;
      B().cursor = B().bookmark_end;
      editor_repaint();
      mark_row_of(B().tag);
      draw_rows();
      break;
    case 2:  // back to the bookmark
      B().cursor = B().bookmark;
      editor_repaint();
      break;
    case 5:
      erase_key();
      break;
    case 12:
      redraw_screen();
      break;
    case 20:  // tag
      mark_row_of(B().tag);
      B().tag = line_start(B().cursor);
      mark_row_of(B().tag);
      draw_rows();
      break;
    case 24: {  // exchange tag and cursor
      mark_row_of(B().tag);
      mark_row_of(B().cursor);
      std::swap(B().tag, B().cursor);
      editor_repaint();
      mark_row_of(B().tag);
      mark_row_of(B().cursor);
      draw_rows();
      break;
    }
    case 26:
      editor_shell_escape();
      break;
    default:
      beep();
      break;
  }
}

void check_invariants() {
  TALVO_CHECK(B().start <= B().wstart, "(current_buffer->start)  <= (current_buffer->wstart)",
              "screen", Check_Start);
  TALVO_CHECK(B().wstart <= B().cursor, "(current_buffer->wstart)  <= (current_buffer->cursor)",
              "screen", Check_Wstart);
  TALVO_CHECK(B().cursor < B().gap, "(current_buffer->cursor)  <  (current_buffer->gap)", "screen",
              Check_Cursor);
  if (line_count() > B().lines) {
    char text[40];
    snprintf(text, sizeof text, "line_count() <= %d", B().lines);
    assertion_failed(text, "screen", Check_Lines);
  }
  TALVO_CHECK(con_wherex() == at_x, "wherex()==at_x", "screen", Check_X);
  TALVO_CHECK(con_wherey() == at_y, "wherey()==at_y", "screen", Check_Y);
}

// The editor's own key wait, the one place an interrupt may leave.
int read_editor_key() {
  Interruptible_Wait = true;
  int k = con_getch();
  Interruptible_Wait = false;
  return k;
}

}  // namespace

void show_message(const char* text) {
  con_gotoxy(1, msg_row());
  con_textattr(Attr_Normal);
  int width = message_width(cols());
  con_cprintf("%-*.*s", width, width, text);
  place_cursor();
}

void draw_rows() {
  char* p = B().wstart;
  int n = line_count();
  int cursor_row = row_of(B().cursor);
  int shift = cursor_shift();
  for (int r = 1; r <= lines(); r++) {
    if (r <= n) {
      int want = r == cursor_row ? shift : 0;
      if (row_shift[r] != want) {
        row_shift[r] = want;
        redraw_from[r] = 0;
      }
      draw_row(r, p);
      char* e = line_end(p);
      p = e + 1;
    } else if (redraw_from[r] != Up_To_Date) {
      con_gotoxy(1, r);
      con_textattr(Attr_Normal);
      con_clreol();
      redraw_from[r] = Up_To_Date;
      row_shift[r] = 0;
    }
  }
  place_cursor();
}

void mark_row_of(char* p) {
  int r = row_of(p);
  if (r) redraw_from[r] = 0;
}

void redraw_window() {
  mark_all_rows();
  editor_repaint();
}

void editor_window_state(TextInfo* info) {
  info->winleft = 1;
  info->wintop = 2;
  info->winright = con_cols();
  info->winbottom = con_rows();
  info->attribute = Attr_Normal;
  info->curx = at_x;
  info->cury = at_y;
}

// The console has a new size: the editor takes its layout from it, the
// window keeps the cursor's line (losing rows at the bottom while the
// cursor is not on the last row, then at the top; gaining them from below,
// then from above), and everything is drawn again.
void relayout_editor() {
  if (!current_buffer) return;
  Buffer& b = B();
  b.columns = static_cast<int16_t>(con_cols());
  b.lines = static_cast<int16_t>(text_rows(con_rows()));
  redraw_from.assign(static_cast<size_t>(b.lines) + 1, 0);
  row_shift.assign(static_cast<size_t>(b.lines) + 1, 0);
  draw_title_bar();
  con_window(1, 2, con_cols(), con_rows());
  con_clrscr();
  while (line_count() > b.lines) {
    if (row_of(b.cursor) < line_count()) {
      push_line();
    } else {
      window_down();
    }
  }
  editor_repaint();
  reopen_box();
}

}  // namespace ed

using namespace ed;

// Clears the screen, draws the title bar and makes a buffer of `size`
// characters.  Without the memory for it the program goes on without the
// editor.
void editor_init(int size) {
  con_window(1, 1, con_cols(), con_rows());
  con_normvideo();
  con_clrscr();
  draw_title_bar();
  buffer_destroy(current_buffer);
  current_buffer = buffer_create(size);
  if (!current_buffer) {
    con_reset();
    No_Editor = true;
    fputs("Not enough memory for the screen editor; running without it.\n", stderr);
    return;
  }
  current_buffer->lines = static_cast<int16_t>(text_rows(con_rows()));
  current_buffer->columns = static_cast<int16_t>(con_cols());
  redraw_from.assign(static_cast<size_t>(current_buffer->lines) + 1, Up_To_Date);
  row_shift.assign(static_cast<size_t>(current_buffer->lines) + 1, 0);
  Relayout_Hook = relayout_editor;
  con_window(1, 2, con_cols(), con_rows());
  at_x = at_y = 1;
  con_gotoxy(1, 1);
  dp = dp_end = read_mark = nullptr;
  at_line_start = true;
  sent_flag = vertical = false;
  con_refresh();
}

// Brings the window up to date: the cursor's line in view (scrolled
// sideways when it is longer than the screen is wide), the window full when
// the text allows, every stale row drawn and the message line cleared.
void editor_repaint() {
  if (!current_buffer) return;
  fill_window();
  locate();
  draw_rows();
  clear_message_line();
  con_gotoxy(at_x, at_y);
  con_refresh();  // output shows while a long computation runs
}

// The next character for the interpreter: from the region being sent, or,
// when there is none, after editing keys until one is sent.
int editor_getc() {
  if (!current_buffer) return EOF;
  for (;;) {
    if (dp) {
      while (at_line_start && dp < dp_end && is_prompt_char(*dp)) dp = text_next(dp);
      if (dp < dp_end) {
        int c = static_cast<unsigned char>(*dp);
        dp = text_next(dp);
        if (dp >= dp_end) dp = dp_end = nullptr;
        at_line_start = c == '\n';
        if (!dp && c == '\n') Non_Interactive = false;
        return c;
      }
      dp = dp_end = nullptr;
    }
    if (!at_line_start) {
      at_line_start = true;
      Non_Interactive = false;
      return '\n';
    }
    if (sent_flag) {
      if (B().cursor == text_end()) {
        mark_row_of(B().tag);
        B().tag = line_start(B().cursor);
        mark_row_of(B().tag);
      }
      editor_repaint();
      sent_flag = false;
    }
    check_invariants();
    vertical = false;
    if (B().goal_col == -1) B().goal_col = static_cast<int16_t>(column_of_cursor());
    handle_key(read_editor_key());
    if (!vertical) B().goal_col = -1;
  }
}

// One character of the interpreter's output, appended at the end of the
// text.  Control characters other than '\n' and Tab are dropped.
void editor_putc(int c) {
  if (!current_buffer) return;
  c &= 0xff;
  if (B().cursor != text_end()) go_to_text_end();
  if ((c < 32 || c == 127) && c != '\n' && c != '\t') return;
  if (c == '\n') {
    break_line(false);
  } else if (c == '\t') {
    for (int n = 8 - (column_of_cursor() - 1) % 8; n > 0; n--) put_visible(' ');
  } else {
    put_visible(c);
  }
}
