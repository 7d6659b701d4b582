// The full-screen editor that serves as the interpreter's terminal: the
// title bar, the 23-row text window over the edit buffer with its message
// line, the keys, the sending of tagged regions to the interpreter
// (editor_getc) and the landing of its output in the buffer (editor_putc).
//
// Invariants: window row r (1..23) shows the r-th line of [wstart, gap);
// redraw_from[r] is the first column of that row not yet up to date (81: all
// of it is, 0: none), and rows carry their state with them when the console
// scrolls; after every key the console cursor is at (at_x, at_y), the
// cursor's place, with at_x at most 79.
#include <algorithm>
#include <cstring>

#include "base/base.h"
#include "editor/editor_internal.h"

const char* Prompt_Chars = "!>?";

namespace ed {

int at_x = 1, at_y = 1;
int redraw_from[24];
bool at_line_start = true;
bool sent_flag = false;
bool vertical = false;

namespace {

constexpr int Up_To_Date = 81;
constexpr int Last_Col = 79;     // the last column that shows text
constexpr int Message_Row = 24;  // of the editor window
constexpr int Message_Width = 78;

// Lines of the internal checks of module "screen".
constexpr int Check_Start = 1071, Check_Wstart = 1072, Check_Cursor = 1073, Check_Lines = 1074,
              Check_X = 1075, Check_Y = 1076;

Buffer& B() {
  return *current_buffer;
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

// at_x and at_y from the cursor (at_x held to the last text column).
void locate() {
  at_y = row_of(B().cursor);
  at_x = std::min(column_of_cursor(), Last_Col);
}

void place_cursor() {
  con_gotoxy(at_x, at_y);
}

void lower_mark(int r, int col) {
  if (r >= 1 && r <= 23) redraw_from[r] = std::min(redraw_from[r], std::clamp(col, 0, 80));
}

void mark_all_rows() {
  for (int r = 1; r <= 23; r++) redraw_from[r] = 0;
}

// Row states follow their rows when the console inserts a row at `from`...
void shift_down(int from) {
  for (int r = 23; r > from; r--) redraw_from[r] = redraw_from[r - 1];
  redraw_from[from] = 0;
}
// ...or deletes the row at `from`.
void shift_up(int from) {
  for (int r = from; r < 23; r++) redraw_from[r] = redraw_from[r + 1];
  redraw_from[23] = 0;
}

void clear_message_line() {
  con_gotoxy(1, Message_Row);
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
    for (int i = 0; i < std::min(n, 23); i++) scroll_out_at_top();
  } else if (B().wstart < old) {
    int n = lines_between(B().wstart, old);
    for (int i = 0; i < std::min(n, 23); i++) scroll_in_at_top();
  }
}

// Draws row r holding the line that starts at p, from its first stale
// column on: the tagged line's first character highlighted, a backslash in
// column 80 when the line reaches it.
void draw_row(int r, char* p) {
  if (redraw_from[r] == Up_To_Date) return;
  int from = std::max(redraw_from[r], 1);
  int col = 1;
  for (char* q = p; col <= Last_Col && q < B().gap && *q != '\n' && *q != 0; q++, col++) {
    if (col < from) continue;
    con_gotoxy(col, r);
    con_textattr(q == B().tag && col == 1 ? Attr_Highlight : Attr_Normal);
    con_putch(static_cast<unsigned char>(*q));
  }
  con_textattr(Attr_Normal);
  con_gotoxy(std::max(col, from), r);
  con_clreol();
  if (col == 80) {
    con_gotoxy(80, r);
    con_putch('\\');
  }
  redraw_from[r] = Up_To_Date;
  place_cursor();
}

// Moves the window until the cursor is in it, then fills it.
void fill_window() {
  int steps = 0;
  while (B().cursor < B().wstart) {
    if (steps++ < 23) scroll_in_at_top();
    window_up();
    if (line_count() > B().lines) push_line();
  }
  steps = 0;
  while (B().cursor >= B().gap) {
    if (!pull_line()) break;
    if (line_count() > B().lines) {
      if (steps++ < 23) scroll_out_at_top();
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
    // The lower part would be row 24: the console scrolls up one row.
    shift_up(1);
    con_gotoxy(80, Message_Row);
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
  if (column_of_cursor() > Last_Col) B().cursor = line_start(B().cursor) + Last_Col - 1;
  locate();
  clear_message_line();
}

// One visible character at the cursor, its row redrawn from it.
void put_visible(int c) {
  make_room();
  locate();
  int col = column_of_cursor();
  insert_char(c);
  locate();
  lower_mark(at_y, col);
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

// A printable key; the cursor never leaves the 79 text columns, so at the
// last one the key only rings the bell.
void type_char(int c) {
  if (at_x >= Last_Col) {
    beep();
    return;
  }
  put_visible(c);
  if (is_closer(static_cast<char>(c))) bracket_match();
}

void type_tab() {
  int n = 8 - (at_x - 1) % 8;
  n = std::min(n, Last_Col - at_x);
  if (n <= 0) {
    beep();
    return;
  }
  while (n-- > 0) put_visible(' ');
}

// The cursor is on a '\n': the next line is joined to this one.
void join_next() {
  int r = at_y;
  if (B().cursor + 1 == B().gap) pull_line();
  B().cursor++;
  delete_back();
  if (r < 23) {
    con_gotoxy(1, r + 1);
    con_delline();
    shift_up(r + 1);
  }
  lower_mark(r, at_x);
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
  lower_mark(at_y, at_x);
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
  lower_mark(at_y, at_x);
  draw_rows();
}

void left_key() {
  if (B().cursor == line_start(B().cursor)) {
    if (B().cursor == B().start) return;
    char* old = B().wstart;
    cursor_back();
    sync_window(old);
    char* ls = line_start(B().cursor);
    if (B().cursor - ls > Last_Col - 1) B().cursor = ls + Last_Col - 1;
  } else {
    B().cursor--;
  }
  locate();
  draw_rows();
}

void right_key() {
  if (*B().cursor == 0) return;
  if (at_x >= Last_Col || *B().cursor == '\n') {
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
  place_cursor();
}

void end_key() {
  char* ls = line_start(B().cursor);
  char* le = line_end(B().cursor);
  if (le - ls > Last_Col - 1) le = ls + Last_Col - 1;
  B().cursor = le;
  locate();
  place_cursor();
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
      con_clrscr();
      mark_all_rows();
      editor_repaint();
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
  TALVO_CHECK(line_count() <= 23, "line_count() <= 23", "screen", Check_Lines);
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
  con_gotoxy(1, Message_Row);
  con_textattr(Attr_Normal);
  con_cprintf("%-*.*s", Message_Width, Message_Width, text);
  place_cursor();
}

void draw_rows() {
  char* p = B().wstart;
  int n = line_count();
  for (int r = 1; r <= 23; r++) {
    if (r <= n) {
      draw_row(r, p);
      char* e = line_end(p);
      p = e + 1;
    } else if (redraw_from[r] != Up_To_Date) {
      con_gotoxy(1, r);
      con_textattr(Attr_Normal);
      con_clreol();
      redraw_from[r] = Up_To_Date;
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

}  // namespace ed

using namespace ed;

// Clears the screen, draws the title bar and makes a buffer of `size`
// characters.  Without the memory for it the program goes on without the
// editor.
void editor_init(int size) {
  con_window(1, 1, Screen_Cols, Screen_Rows);
  con_normvideo();
  con_clrscr();
  con_textattr(Attr_Highlight);
  for (int x = 1; x <= Screen_Cols; x++) con_putch(196);
  con_gotoxy(33, 1);
  con_textattr(Attr_Normal);
  con_cprintf(" %s ", "  TALVO 2.0  ");
  buffer_destroy(current_buffer);
  current_buffer = buffer_create(size);
  if (!current_buffer) {
    con_reset();
    No_Editor = true;
    fputs("Not enough memory for the screen editor; running without it.\n", stderr);
    return;
  }
  current_buffer->lines = 23;
  current_buffer->columns = 80;
  for (int r = 1; r <= 23; r++) redraw_from[r] = 81;
  con_window(1, 2, Screen_Cols, Screen_Rows);
  at_x = at_y = 1;
  con_gotoxy(1, 1);
  dp = dp_end = read_mark = nullptr;
  at_line_start = true;
  sent_flag = vertical = false;
  con_refresh();
}

// Brings the window up to date: the cursor's line in view, the window full
// when the text allows, every stale row drawn, the message line cleared and
// the cursor within the 79 text columns.
void editor_repaint() {
  if (!current_buffer) return;
  fill_window();
  locate();
  draw_rows();
  clear_message_line();
  if (column_of_cursor() > 79) B().cursor = line_start(B().cursor) + 78;
  locate();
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
    } else if (column_of_cursor() > Last_Col) {
      editor_repaint();  // output left the cursor past the text columns
    }
    check_invariants();
    vertical = false;
    if (B().goal_col == -1) B().goal_col = static_cast<int16_t>(at_x);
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
