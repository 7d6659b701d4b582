// The layout arithmetic for several terminal sizes: which sizes run the
// editor, the rows and the title's place, the sideways scroll of the
// cursor's line, where pop-ups and their saved rectangles go (the classic
// places at 80 x 25, a tall box brought down to show its title), and the
// notices for a terminal that is too small.
#include "editor/layout.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace ed;

TEST(Layout, RowsTitleAndSizesThatFit) {
  struct Case {
    int cols, rows;
    bool fits;
    int text, message, title;
  };
  const Case cases[] = {
      {80, 25, true, 23, 24, 33},  {80, 24, true, 22, 23, 33},  {81, 24, true, 22, 23, 34},
      {120, 40, true, 38, 39, 53}, {200, 60, true, 58, 59, 93}, {79, 25, false, 23, 24, 33},
      {80, 23, false, 21, 22, 33}, {60, 20, false, 18, 19, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    EXPECT_EQ(layout_fits(c.cols, c.rows), c.fits);
    EXPECT_EQ(text_rows(c.rows), c.text);
    EXPECT_EQ(message_row(c.rows), c.message);
    EXPECT_EQ(title_col(c.cols), c.title);
    // The title and its blanks sit in the middle: as many bar cells on the
    // left as on the right, or one fewer.
    int left = c.title - 1, right = c.cols - (c.title - 1) - 15;
    EXPECT_TRUE(right == left || right == left + 1) << left << " " << right;
  }
}

TEST(Layout, OnlyTheCursorColumnPastTheTextColumnsShiftsTheRow) {
  struct Case {
    int col, cols, shift;
  };
  const Case cases[] = {{1, 80, 0},    {79, 80, 0},   {80, 80, 1},    {101, 80, 22},
                        {119, 120, 0}, {120, 120, 1}, {500, 120, 381}};
  for (const Case& c : cases) EXPECT_EQ(row_shift_for(c.col, c.cols), c.shift) << c.col;
}

TEST(Layout, BoxesAreCentredWithTheScreensSize) {
  struct Case {
    int w, h, cols, rows;
    BoxPlace want;
  };
  // {c, e, left, top, right, bottom, save x1, y1, x2, y2, window right, bottom}
  const Case cases[] = {
      // The menu, the file-name prompt and a yes/no question at 80 x 25:
      // the classic places, (80 - w) / 2 and (23 - h) / 2.
      {13, 8, 80, 25, {33, 7, 29, 3, 49, 18, 29, 3, 49, 18, 45, 14}},
      {21, 4, 80, 25, {29, 9, 25, 5, 53, 16, 25, 5, 53, 16, 49, 12}},
      {15, 3, 80, 25, {32, 10, 28, 6, 50, 16, 28, 6, 50, 16, 46, 12}},
      // The same at 120 x 40 and 80 x 24.
      {13, 8, 120, 40, {53, 15, 49, 11, 69, 26, 49, 11, 69, 26, 65, 22}},
      {13, 8, 80, 24, {33, 7, 29, 3, 49, 18, 29, 3, 49, 18, 45, 14}},
      {21, 4, 80, 24, {29, 9, 25, 5, 53, 16, 25, 5, 53, 16, 49, 12}},
      // The help box is taller than the screen: its frame starts on the
      // first row, so its title shows, and it is cut at the bottom.
      {57, 19, 80, 25, {11, 5, 7, 1, 71, 27, 7, 1, 71, 25, 67, 23}},
      {57, 19, 80, 24, {11, 5, 7, 1, 71, 27, 7, 1, 71, 24, 67, 23}},
      // With room for it, the help box is centred like the others.
      {57, 19, 120, 40, {31, 9, 27, 5, 91, 31, 27, 5, 91, 31, 87, 27}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " on " + std::to_string(c.cols) +
                 "x" + std::to_string(c.rows));
    BoxPlace b = place_box(c.w, c.h, c.cols, c.rows);
    const BoxPlace& w = c.want;
    EXPECT_EQ(b.c, w.c);
    EXPECT_EQ(b.e, w.e);
    EXPECT_EQ(b.left, w.left);
    EXPECT_EQ(b.top, w.top);
    EXPECT_EQ(b.right, w.right);
    EXPECT_EQ(b.bottom, w.bottom);
    EXPECT_EQ(b.save_x1, w.save_x1);
    EXPECT_EQ(b.save_y1, w.save_y1);
    EXPECT_EQ(b.save_x2, w.save_x2);
    EXPECT_EQ(b.save_y2, w.save_y2);
    EXPECT_EQ(b.win_right, w.win_right);
    EXPECT_EQ(b.win_bottom, w.win_bottom);
  }
}

// Every line of text is at most `width` long.
void expect_lines_fit(const std::string& text, int width) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    EXPECT_LE(static_cast<int>(line.size()), width) << line;
}

TEST(Layout, NoticesFitTheWidth) {
  EXPECT_EQ(too_small_notice(60, 20), "Window too small (60x20); the editor needs 80x24.");
  EXPECT_EQ(too_small_notice(20, 5), "Window too small (20");
  EXPECT_EQ(too_small_notice(0, 5), "");
  for (int cols : {79, 70, 40, 12}) {
    SCOPED_TRACE(cols);
    std::string notice = line_mode_notice(cols, 20);
    expect_lines_fit(notice, cols);
    // Broken between words only: joined again it is the sentence.
    std::string joined = notice;
    for (char& ch : joined)
      if (ch == '\n') ch = ' ';
    joined.pop_back();
    std::string dims = "(this one is " + std::to_string(cols) + "x20)";
    EXPECT_EQ(joined, "The screen editor needs a terminal of at least 80x24 characters " + dims +
                          "; running without it.");
  }
  EXPECT_EQ(wrap_words("aa bb cc", 5), "aa bb\ncc\n");
  EXPECT_EQ(wrap_words("abcdefgh ij", 3), "abc\ndef\ngh\nij\n");
  EXPECT_EQ(wrap_words("  a  b ", 10), "a b\n");
}

}  // namespace
