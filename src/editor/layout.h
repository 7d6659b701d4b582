// Screen layout arithmetic of the editor, as plain functions of the
// terminal's size: which sizes the editor runs on, where the title, the text
// rows and the message row go, how far the cursor's line scrolls sideways,
// where a pop-up box and its saved rectangle lie, and the notices shown when
// the terminal is too small.  Nothing here draws; the screen editor, the
// pop-ups and the console backends all place things through these.
//
// Coordinates are 1-based screen cells.  At 80 x 25 every result is the one
// of the classic fixed screen (23 text rows, title from column 34, boxes at
// column (80 - w) / 2 and row (23 - h) / 2).
#pragma once
#include <string>

namespace ed {

// The smallest terminal the editor runs on.
constexpr int Min_Cols = 80;
constexpr int Min_Rows = 24;

// The title written into the title bar's line (between single blanks).
constexpr const char* Title_Text = "  TALVO 2.0  ";

bool layout_fits(int cols, int rows);
// Text rows of the editor window: every row but the title bar and the
// message row.
inline int text_rows(int rows) {
  return rows - 2;
}
// The message row, counted in the editor window (which starts on screen
// row 2): the screen's last row.
inline int message_row(int rows) {
  return rows - 1;
}
// Columns that show text; the last one holds the continuation mark.
inline int last_text_col(int cols) {
  return cols - 1;
}
// Width of the message field.
inline int message_width(int cols) {
  return cols - 2;
}
// Screen column where " " + Title_Text + " " starts, centred in the bar.
int title_col(int cols);
// How many characters of a line are scrolled out to the left so that text
// column `col` (1-based) is on screen: none while it fits, else just enough
// to put it in the last text column.
int row_shift_for(int col, int cols);

// A pop-up with a text area of w x h cells: the text area's top left (c, e)
// from the centring formulas, moved down so that the frame's top row (with
// the title) is on the screen when the box is too tall; the frame four cells
// outside the text area (it may run past the screen's edges, where it is not
// drawn); the saved rectangle clipped to the screen; and the console window
// of the text area clipped to the screen.
struct BoxPlace {
  int c, e;
  int left, top, right, bottom;
  int save_x1, save_y1, save_x2, save_y2;
  int win_right, win_bottom;
};
BoxPlace place_box(int w, int h, int cols, int rows);

// The one-line notice shown in place of the editor while the terminal is
// smaller than the minimum, cut to the terminal's width.
std::string too_small_notice(int cols, int rows);
// The notice printed at start-up when the terminal is too small for the
// editor, broken between words into lines of at most `cols` characters
// (each ended by '\n').
std::string line_mode_notice(int cols, int rows);
// Breaks text between words into lines of at most `width` characters; a
// word longer than the width is cut.
std::string wrap_words(const std::string& text, int width);

}  // namespace ed
