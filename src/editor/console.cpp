// Text console: an in-memory screen of cells (character and attribute) the
// size of the terminal (80 x 25 until a backend says otherwise), with a text
// window, a cursor and a current attribute, and the operations the editor
// and its pop-ups draw with.  A backend (terminal or headless) shows the
// model and supplies keys, and reports the device's size as it changes.
//
// Invariants: the window always lies inside the screen; the cursor is kept
// inside the window (coordinates relative to it, 1-based); writing past the
// right edge wraps, moving below the bottom scrolls the window only.  The
// model is never smaller than the editor's minimum: while the device is
// smaller, the model keeps its last size and the backend shows a notice.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "editor/editor_internal.h"

namespace ed {

bool Model_Dirty = true;
bool Interruptible_Wait = false;

namespace {

int Cols = 80, Rows = 25;
std::vector<uint8_t> Cells(static_cast<size_t>(Cols) * Rows * 2);
int Device_Cols = 80, Device_Rows = 25;
int Win_L = 1, Win_T = 1, Win_R = Cols, Win_B = Rows;
int Cur_X = 1, Cur_Y = 1;
int Attr = Attr_Normal;
int Pending_Scan = -1;  // second half of an extended key

int null_read_key() {
  return K_Return;
}
void null_flush() {}
void null_beep() {}
void null_delay(int) {}
void null_poll() {}
void null_reset() {}
void null_run(const char*) {}
void null_invalidate() {}
const Backend Null_Backend = {null_read_key, null_flush, null_beep, null_delay,
                              null_poll,     null_reset, null_run,  null_invalidate};
const Backend* The_Backend = &Null_Backend;

int win_width() {
  return Win_R - Win_L + 1;
}
int win_height() {
  return Win_B - Win_T + 1;
}

uint8_t* cell_ptr(int sx, int sy) {
  return &Cells[(static_cast<size_t>(sy - 1) * Cols + (sx - 1)) * 2];
}

void set_cell(int sx, int sy, int ch, int attr) {
  uint8_t* c = cell_ptr(sx, sy);
  c[0] = static_cast<uint8_t>(ch);
  c[1] = static_cast<uint8_t>(attr);
  Model_Dirty = true;
}

// Blanks window row y (relative) from column x on.
void blank_row(int y, int x) {
  for (int sx = Win_L + x - 1; sx <= Win_R; sx++) set_cell(sx, Win_T + y - 1, ' ', Attr);
}

// Copies window row src_y over window row dst_y.
void copy_row(int dst_y, int src_y) {
  int sy_d = Win_T + dst_y - 1, sy_s = Win_T + src_y - 1;
  memcpy(cell_ptr(Win_L, sy_d), cell_ptr(Win_L, sy_s), static_cast<size_t>(win_width()) * 2);
  Model_Dirty = true;
}

// Scrolls the window up one row; the new bottom row is blank.
void scroll_up() {
  for (int y = 1; y < win_height(); y++) copy_row(y, y + 1);
  blank_row(win_height(), 1);
}

void line_feed() {
  if (Cur_Y < win_height()) {
    Cur_Y++;
  } else {
    scroll_up();
  }
}

}  // namespace

void set_backend(const Backend* b) {
  The_Backend = b ? b : &Null_Backend;
}
const Backend* current_backend() {
  return The_Backend;
}

const uint8_t* cell_at(int x, int y) {
  return cell_ptr(x, y);
}
int cursor_screen_x() {
  return Win_L + Cur_X - 1;
}
int cursor_screen_y() {
  return Win_T + Cur_Y - 1;
}

void reset_model() {
  Win_L = 1, Win_T = 1, Win_R = Cols, Win_B = Rows;
  Attr = Attr_Normal;
  for (int y = 1; y <= Rows; y++)
    for (int x = 1; x <= Cols; x++) set_cell(x, y, ' ', Attr_Normal);
  Cur_X = Cur_Y = 1;
  Pending_Scan = -1;
}

void set_model_size(int cols, int rows) {
  cols = std::max(cols, Min_Cols);
  rows = std::max(rows, Min_Rows);
  if (cols != Cols || rows != Rows) {
    Cols = cols;
    Rows = rows;
    Cells.assign(static_cast<size_t>(Cols) * Rows * 2, 0);
  }
  int scan = Pending_Scan;
  reset_model();
  Pending_Scan = scan;  // a half-read extended key survives a resize
}

void (*Relayout_Hook)() = nullptr;

bool device_resized(int cols, int rows) {
  Device_Cols = cols;
  Device_Rows = rows;
  if (!layout_fits(cols, rows)) return false;
  if (cols == Cols && rows == Rows) return false;
  set_model_size(cols, rows);
  if (Relayout_Hook) Relayout_Hook();
  return true;
}

bool device_too_small() {
  return !layout_fits(Device_Cols, Device_Rows);
}
int device_cols() {
  return Device_Cols;
}
int device_rows() {
  return Device_Rows;
}

const char* glyph(uint8_t c, bool unicode) {
  static char one[2][2];
  switch (c) {
    case 179:
      return unicode ? "\u2502" : "|";
    case 196:
      return unicode ? "\u2500" : "-";
    case 218:
      return unicode ? "\u250c" : "+";
    case 191:
      return unicode ? "\u2510" : "+";
    case 192:
      return unicode ? "\u2514" : "+";
    case 217:
      return unicode ? "\u2518" : "+";
    default:
      break;
  }
  if (c < 32 || c > 126) return "?";
  // Two slots, so that two calls in one expression do not overwrite each other.
  static int slot = 0;
  slot ^= 1;
  one[slot][0] = static_cast<char>(c);
  one[slot][1] = 0;
  return one[slot];
}

}  // namespace ed

using namespace ed;

// Sets the window (screen coordinates); an impossible window is ignored.
// The cursor goes to the window's top left.
void con_window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > Cols || bottom > Rows || left > right || top > bottom) return;
  Win_L = left, Win_T = top, Win_R = right, Win_B = bottom;
  Cur_X = Cur_Y = 1;
}

void con_clrscr() {
  for (int y = 1; y <= win_height(); y++) blank_row(y, 1);
  Cur_X = Cur_Y = 1;
}

// Positions outside the window are ignored, as the cursor must stay inside.
void con_gotoxy(int x, int y) {
  if (x < 1 || y < 1 || x > win_width() || y > win_height()) return;
  Cur_X = x, Cur_Y = y;
}

int con_wherex() {
  return Cur_X;
}
int con_wherey() {
  return Cur_Y;
}
void con_textattr(int attr) {
  Attr = attr & 0xff;
}
void con_normvideo() {
  Attr = Attr_Normal;
}

// One character at the cursor: 7 rings the bell, 13 returns to column 1,
// 10 moves down a row (scrolling at the bottom), 8 steps back (to the end of
// the previous row from column 1); anything else is written and the cursor
// advances, wrapping at the right edge.
void con_putch(int c) {
  c &= 0xff;
  switch (c) {
    case 7:
      The_Backend->beep();
      return;
    case 13:
      Cur_X = 1;
      return;
    case 10:
      line_feed();
      return;
    case 8:
      if (Cur_X > 1) {
        Cur_X--;
      } else if (Cur_Y > 1) {
        Cur_Y--;
        Cur_X = win_width();
      }
      return;
    default:
      break;
  }
  set_cell(Win_L + Cur_X - 1, Win_T + Cur_Y - 1, c, Attr);
  if (++Cur_X > win_width()) {
    Cur_X = 1;
    line_feed();
  }
}

void con_cprintf(const char* fmt, ...) {
  char small[256];
  va_list ap, again;
  va_start(ap, fmt);
  va_copy(again, ap);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (n < static_cast<int>(sizeof small)) {
    for (int i = 0; i < n; i++) con_putch(static_cast<unsigned char>(small[i]));
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    vsnprintf(big.data(), big.size(), fmt, again);
    for (int i = 0; i < n; i++) con_putch(static_cast<unsigned char>(big[i]));
  }
  va_end(again);
}

void con_clreol() {
  blank_row(Cur_Y, Cur_X);
}

void con_insline() {
  for (int y = win_height(); y > Cur_Y; y--) copy_row(y, y - 1);
  blank_row(Cur_Y, 1);
}

void con_delline() {
  for (int y = Cur_Y; y < win_height(); y++) copy_row(y, y + 1);
  blank_row(win_height(), 1);
}

namespace {
bool valid_rect(int left, int top, int right, int bottom) {
  return left >= 1 && top >= 1 && right <= Cols && bottom <= Rows && left <= right && top <= bottom;
}
}  // namespace

// Copies a screen rectangle out, 2 bytes per cell, row by row.
bool con_gettext(int left, int top, int right, int bottom, uint8_t* buf) {
  if (!valid_rect(left, top, right, bottom)) return false;
  size_t row = static_cast<size_t>(right - left + 1) * 2;
  for (int y = top; y <= bottom; y++, buf += row) memcpy(buf, cell_ptr(left, y), row);
  return true;
}

void con_puttext(int left, int top, int right, int bottom, const uint8_t* buf) {
  if (!valid_rect(left, top, right, bottom)) return;
  size_t row = static_cast<size_t>(right - left + 1) * 2;
  for (int y = top; y <= bottom; y++, buf += row) memcpy(cell_ptr(left, y), buf, row);
  Model_Dirty = true;
}

void con_gettextinfo(TextInfo* info) {
  info->winleft = Win_L, info->wintop = Win_T, info->winright = Win_R, info->winbottom = Win_B;
  info->attribute = Attr;
  info->curx = Cur_X, info->cury = Cur_Y;
}

// Waits for a key; an extended key comes as 0 and then its scan code.
int con_getch() {
  if (Pending_Scan >= 0) {
    int s = Pending_Scan;
    Pending_Scan = -1;
    return s;
  }
  int k = The_Backend->read_key();
  if (k < 0) return k;  // K_Interrupt
  if (k >= Ext) {
    Pending_Scan = k & 0xff;
    return 0;
  }
  return k & 0xff;
}

void con_delay(int ms) {
  The_Backend->delay(ms);
}
void con_break_poll() {
  The_Backend->poll();
}
void con_reset() {
  The_Backend->reset();
  reset_model();
}
void con_refresh() {
  The_Backend->flush();
}
void con_invalidate() {
  The_Backend->invalidate();
}
int con_cols() {
  return Cols;
}
int con_rows() {
  return Rows;
}
