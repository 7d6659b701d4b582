// Screen layout arithmetic (see layout.h): sizes, the title's place, the
// sideways scroll of the cursor's line, pop-up placement and the notices for
// a terminal that is too small.
#include "editor/layout.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace ed {

bool layout_fits(int cols, int rows) {
  return cols >= Min_Cols && rows >= Min_Rows;
}

int title_col(int cols) {
  int shown = static_cast<int>(strlen(Title_Text)) + 2;
  return (cols - shown) / 2 + 1;
}

int row_shift_for(int col, int cols) {
  return std::max(0, col - last_text_col(cols));
}

BoxPlace place_box(int w, int h, int cols, int rows) {
  BoxPlace b;
  b.c = std::max((cols - w) / 2, 1);
  b.e = std::max((text_rows(rows) - h) / 2, 1);
  // A box whose frame would start above the screen comes down until its
  // title row is the first row; what no longer fits is cut at the bottom.
  if (b.e - 4 < 1) b.e = 5;
  b.left = b.c - 4;
  b.top = b.e - 4;
  b.right = b.c + w + 3;
  b.bottom = b.e + h + 3;
  b.save_x1 = b.c <= 4 ? 1 : b.c - 4;
  b.save_y1 = b.e <= 4 ? 1 : b.e - 4;
  b.save_x2 = std::min(b.right, cols);
  b.save_y2 = std::min(b.bottom, rows);
  b.win_right = std::min(b.c + w - 1, cols);
  b.win_bottom = std::min(b.e + h - 1, rows);
  return b;
}

std::string too_small_notice(int cols, int rows) {
  char text[160];
  snprintf(text, sizeof text, "Window too small (%dx%d); the editor needs %dx%d.", cols, rows,
           Min_Cols, Min_Rows);
  std::string s = text;
  if (cols < 1) return "";
  if (static_cast<int>(s.size()) > cols) s.resize(static_cast<size_t>(cols));
  return s;
}

std::string wrap_words(const std::string& text, int width) {
  width = std::max(width, 1);
  std::string out, line;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') i++;
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    std::string word = text.substr(i, j - i);
    i = j;
    if (word.empty()) break;
    while (static_cast<int>(word.size()) > width) {  // cut a word that cannot fit
      if (!line.empty()) out += line + "\n";
      line.clear();
      out += word.substr(0, static_cast<size_t>(width)) + "\n";
      word.erase(0, static_cast<size_t>(width));
    }
    if (word.empty()) continue;
    if (line.empty()) {
      line = word;
    } else if (static_cast<int>(line.size() + 1 + word.size()) <= width) {
      line += " " + word;
    } else {
      out += line + "\n";
      line = word;
    }
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

std::string line_mode_notice(int cols, int rows) {
  char text[200];
  snprintf(text, sizeof text,
           "The screen editor needs a terminal of at least %dx%d characters (this one is "
           "%dx%d); running without it.",
           Min_Cols, Min_Rows, cols, rows);
  return wrap_words(text, cols);
}

}  // namespace ed
