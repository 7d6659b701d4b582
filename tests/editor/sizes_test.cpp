// The editor on screens other than 80 x 25 and through resizes of the
// terminal: the whole screen used, the layout made again at every new size
// with the text, the cursor, the tag and the marks kept, the too-small
// notice with keys held until the window is large enough, an open box put
// back at its new place, the shell escape across a resize, and ^L redrawing
// every cell.
#include "editor_fixture.h"

namespace {

using namespace edtest;

class SizesTest : public EditorTest {
 protected:
  // The title bar of a screen `cols` wide.
  static std::string title_bar(int cols) {
    int left = title_col(cols) - 1;
    return rep("\u2500", left) + "   TALVO 2.0   " + rep("\u2500", cols - left - 15);
  }
  static void expect_frame() {
    EXPECT_EQ(headless_row(1), title_bar(con_cols()));
    EXPECT_EQ(headless_attr(1, 1), Attr_Highlight);
    EXPECT_EQ(headless_attr(con_cols(), 1), Attr_Highlight);
    EXPECT_EQ(current_buffer->lines, con_rows() - 2);
    EXPECT_EQ(current_buffer->columns, con_cols());
    TextInfo ti;
    con_gettextinfo(&ti);
    EXPECT_EQ(ti.wintop, 2);
    EXPECT_EQ(ti.winright, con_cols());
    EXPECT_EQ(ti.winbottom, con_rows());
  }
  // Resizes the terminal (no key is read).
  static void resize(int cols, int rows) {
    headless_resize(cols, rows);
    feed({});
  }
  static bool menu_open() { return headless_screen().find(" Select one ") != std::string::npos; }
  // n cells of row y from column x, as text.
  static std::string cells(int x, int y, int n) {
    std::string s;
    for (int i = 0; i < n; i++) s += glyph(cell_at(x + i, y)[0], true);
    return s;
  }
  // Positions of the cursor and the marks, as offsets in the text.
  static std::vector<int> positions() {
    Buffer& b = *current_buffer;
    auto at = [&](const char* p) {
      if (p < b.gap) return static_cast<int>(p - b.start);
      return static_cast<int>((b.gap - b.start) + (p - b.gap_end));
    };
    return {at(b.cursor), at(b.tag), at(b.bookmark), at(b.bookmark_end)};
  }
};

TEST_F(SizesTest, TheWholeScreenIsUsed) {
  struct Case {
    int cols, rows;
  };
  for (Case c : {Case{80, 24}, Case{120, 40}, Case{100, 30}}) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    start_at(c.cols, c.rows);
    expect_frame();
    for (int y = 2; y <= c.rows; y++) EXPECT_EQ(headless_row(y), "");
    output(numbered_lines(100) + std::string(c.cols + 5, 'w') + "\n");
    // The window holds rows - 2 lines: the last of them the empty one.
    EXPECT_EQ(line_count(), c.rows - 2);
    EXPECT_EQ(headless_row(c.rows - 1), "");
    EXPECT_EQ(headless_row(c.rows - 2), std::string(c.cols - 1, 'w') + "\\");
    EXPECT_EQ(headless_row(c.rows - 3), "line 100");
    EXPECT_EQ(at_y, c.rows - 2);
    expect_window_shown();
    // PgDn moves ten lines whatever the height.
    feed({K_CtrlPgUp, K_PgDn});
    EXPECT_EQ(cursor_line(), "line 11");
    EXPECT_EQ(headless_row(2), "line 1");
    expect_window_shown();
    show_message("a message");
    EXPECT_EQ(headless_row(c.rows), "a message");
    // A box is centred with the screen's size.
    BoxPlace at = place_box(13, 8, c.cols, c.rows);
    int checked = 0;
    headless_on_key([&](int) {
      if (checked > 0 || !menu_open()) return;
      EXPECT_EQ(cells(at.left, at.top, 21),
                "\u250c\u2500\u2500\u2500 Select one \u2500\u2500\u2500\u2500\u2510");
      EXPECT_EQ(cells(at.c, at.e, 17), " Copy region    \u2502");
      checked++;
    });
    feed({K_Esc, K_Esc});
    headless_on_key(nullptr);
    EXPECT_EQ(checked, 1);
    expect_window_shown();
  }
}

TEST_F(SizesTest, ResizingKeepsTextCursorTagAndMarks) {
  output(numbered_lines(40));
  feed({K_Up, K_Up, K_Up, 20, K_Down});
  headless_keys({K_Return});
  std::string sent;
  while (std::count(sent.begin(), sent.end(), '\n') < 2) sent += static_cast<char>(editor_getc());
  EXPECT_EQ(sent, "line 38\nline 39\n");
  output("ok;\n>       ");  // the answer and the next prompt
  feed({});                 // the tag moves to the prompt line
  std::string all = text();
  std::vector<int> marks = positions();
  struct Step {
    int cols, rows;
  };
  for (Step s : {Step{120, 40}, Step{80, 24}, Step{60, 20}, Step{80, 25}, Step{81, 30}}) {
    SCOPED_TRACE(std::to_string(s.cols) + "x" + std::to_string(s.rows));
    resize(s.cols, s.rows);
    EXPECT_EQ(text(), all);
    EXPECT_EQ(positions(), marks);
    if (!layout_fits(s.cols, s.rows)) {
      // The model stays as it was; the device shows the notice alone.
      EXPECT_EQ(headless_display(),
                too_small_notice(s.cols, s.rows) + "\n" + std::string(s.rows - 1, '\n'));
      continue;
    }
    EXPECT_EQ(headless_display(), headless_screen());
    expect_frame();
    expect_window_shown();
    // The last lines of the text, and the prompt with the cursor, are at the
    // bottom of the window.
    EXPECT_EQ(headless_row(s.rows - 1), ">");
    EXPECT_EQ(headless_row(s.rows - 2), "ok;");
    EXPECT_EQ(headless_row(s.rows - 3), "line 40");
    EXPECT_EQ(at_y, s.rows - 2);
    EXPECT_EQ(at_x, 9);
    EXPECT_EQ(headless_attr(1, s.rows - 1), Attr_Highlight);  // the tag
  }
  EXPECT_EQ(feed({'1', ';', K_Return}), "       1;\n");
}

TEST_F(SizesTest, KeysTypedWhileTooSmallWaitForTheWindow) {
  output(">       ");
  headless_resize(60, 20);
  headless_type("ab");
  headless_resize(70, 30);  // still too small
  headless_type("c");
  headless_resize(90, 26);
  feed({});
  EXPECT_EQ(cursor_line(), ">       abc");
  EXPECT_EQ(con_cols(), 90);
  expect_frame();
  expect_window_shown();
}

TEST_F(SizesTest, ShrinkingKeepsTheCursorsRow) {
  start_at(120, 40);
  output(numbered_lines(100));
  feed({K_CtrlPgUp, K_Down, K_Down});  // "line 3" on row 3
  resize(80, 24);
  EXPECT_EQ(headless_row(2), "line 1");
  EXPECT_EQ(at_y, 3);
  expect_window_shown();
  // Growing brings lines in from below first.
  resize(80, 25);
  EXPECT_EQ(headless_row(2), "line 1");
  EXPECT_EQ(headless_row(24), "line 23");
  expect_window_shown();
  // With the cursor on the last row the top lines go instead.
  feed(std::vector<int>(20, K_Down));
  EXPECT_EQ(at_y, 23);
  EXPECT_EQ(cursor_line(), "line 23");
  resize(80, 20);  // too small: nothing moves
  EXPECT_EQ(at_y, 23);
  resize(80, 24);
  EXPECT_EQ(at_y, 22);
  EXPECT_EQ(headless_row(23), "line 23");
  EXPECT_EQ(headless_row(2), "line 2");
  expect_window_shown();
}

TEST_F(SizesTest, AnOpenBoxComesBackAtItsNewPlace) {
  output("abc\n");
  BoxPlace wide = place_box(13, 8, 120, 40);
  int checked = 0;
  headless_on_key([&](int) {
    if (checked == 0 && menu_open() && con_cols() == 120) {  // ESC read, then the resize
      EXPECT_EQ(cells(wide.left, wide.top, 21),
                "\u250c\u2500\u2500\u2500 Select one \u2500\u2500\u2500\u2500\u2510");
      EXPECT_EQ(cells(wide.c, wide.e, 17), " Copy region    \u2502");
      EXPECT_EQ(headless_attr(wide.c + 1, wide.e), Attr_Highlight);  // the current entry
      checked++;
    }
  });
  headless_keys({K_Esc});
  headless_resize(120, 40);
  headless_keys({K_Down, K_Esc});
  feed({});
  EXPECT_EQ(checked, 1);
  headless_on_key(nullptr);
  expect_frame();
  expect_window_shown();
  EXPECT_EQ(headless_row(2), "abc");
  EXPECT_EQ(headless_screen().find("Select one"), std::string::npos);
  // The file-name prompt keeps what was typed, with the cursor after it.
  int base = headless_keys_read();
  headless_on_key([&](int read) {
    if (read == base + 4 && con_cols() == 100) {  // ESC, b, a, b read, then the resize
      BoxPlace at = place_box(21, 4, 100, 30);
      EXPECT_EQ(cells(at.c, at.e + 1, 25), "Enter name of file." + std::string(5, ' ') + "\u2502");
      EXPECT_EQ(cells(at.c, at.e + 2, 25), "ab" + std::string(22, ' ') + "\u2502");
      EXPECT_EQ(cursor_screen_x(), at.c + 2);
      EXPECT_EQ(cursor_screen_y(), at.e + 2);
      checked++;
    }
  });
  headless_keys({K_Esc, 'b', 'a', 'b'});
  headless_resize(100, 30);
  feed(std::vector<int>{'c', K_Return, ' '});
  EXPECT_EQ(checked, 2);
  EXPECT_EQ(read_file("abc"), "abc\n");
  expect_frame();
  expect_window_shown();
}

TEST_F(SizesTest, ShellEscapeAcrossAResize) {
  output("abc\n");
  headless_keys({26});
  headless_resize(120, 40);  // while the command runs
  feed({' '});
  ASSERT_EQ(headless_commands().size(), 1u);
  EXPECT_EQ(con_cols(), 120);
  expect_frame();
  expect_window_shown();
  EXPECT_EQ(headless_row(2), "abc");
  EXPECT_EQ(headless_screen().find("Press any key"), std::string::npos);
}

TEST_F(SizesTest, CtrlLRedrawsEveryCell) {
  struct Case {
    int cols, rows;
  };
  for (Case c : {Case{80, 25}, Case{132, 43}}) {
    SCOPED_TRACE(c.cols);
    start_at(c.cols, c.rows);
    output(numbered_lines(60) + ">       x");
    show_message("Mis-matched");
    std::string before = headless_screen();
    // Junk over the title, the text and the message row.
    TextInfo ti;
    con_gettextinfo(&ti);
    con_window(1, 1, con_cols(), con_rows());
    for (int y : {1, 5, con_rows() - 1, con_rows()}) {
      con_gotoxy(3, y);
      con_cprintf("JUNK");
    }
    con_window(ti.winleft, ti.wintop, ti.winright, ti.winbottom);
    con_gotoxy(at_x, at_y);
    int invalidated = headless_invalidations();
    feed({12});
    EXPECT_EQ(headless_invalidations(), invalidated + 1);
    // All as before but the message, which a repaint clears.
    std::string want = before.substr(0, before.rfind("Mis-matched")) + "\n";
    EXPECT_EQ(headless_screen(), want);
    expect_frame();
    expect_window_shown();
  }
}

}  // namespace
