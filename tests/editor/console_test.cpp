// The console cell model: character output with its control characters,
// wrapping and scrolling inside the window, line insertion and deletion,
// rectangle save and restore, extended keys, and the terminal's key table.
#include <gtest/gtest.h>
#include <ncurses.h>

#include "editor/editor_internal.h"

namespace {

using namespace ed;

class Console : public ::testing::Test {
 protected:
  void SetUp() override { headless_start(); }
};

TEST_F(Console, PutchControlsWrapAndScrollStayInsideTheWindow) {
  con_window(11, 3, 15, 5);  // 5 columns, 3 rows
  con_cprintf("abcdefg");    // wraps after e
  EXPECT_EQ(headless_row(3), "          abcde");
  EXPECT_EQ(headless_row(4), "          fg");
  EXPECT_EQ(con_wherex(), 3);
  con_putch(13);
  EXPECT_EQ(con_wherex(), 1);
  con_putch(10);  // line feed alone keeps the column
  con_putch('x');
  con_putch(10);  // at the bottom: the window scrolls, the screen around it does not
  EXPECT_EQ(headless_row(2), "");
  EXPECT_EQ(headless_row(3), "          fg");
  EXPECT_EQ(headless_row(4), "          x");
  EXPECT_EQ(headless_row(5), "");
  EXPECT_EQ(con_wherey(), 3);
  con_putch(7);
  EXPECT_EQ(headless_bells(), 1);
  // Backspace steps back, from column 1 to the end of the row above.
  con_gotoxy(1, 3);
  con_putch(8);
  EXPECT_EQ(con_wherex(), 5);
  EXPECT_EQ(con_wherey(), 2);
  // Impossible positions and windows are ignored.
  con_gotoxy(6, 1);
  EXPECT_EQ(con_wherex(), 5);
  con_window(0, 1, 80, 25);
  TextInfo ti;
  con_gettextinfo(&ti);
  EXPECT_EQ(ti.winleft, 11);
  EXPECT_EQ(ti.winbottom, 5);
}

TEST_F(Console, AttributesClearInsertAndDeleteRows) {
  con_window(1, 2, 80, 25);
  for (int y = 1; y <= 3; y++) {
    con_gotoxy(1, y);
    con_cprintf("row%d", y);
  }
  con_gotoxy(1, 2);
  con_insline();
  EXPECT_EQ(headless_row(3), "");
  EXPECT_EQ(headless_row(4), "row2");
  EXPECT_EQ(headless_row(5), "row3");
  con_gotoxy(1, 1);
  con_delline();
  EXPECT_EQ(headless_row(2), "");
  EXPECT_EQ(headless_row(3), "row2");
  EXPECT_EQ(headless_row(25), "");
  con_gotoxy(3, 2);
  con_clreol();
  EXPECT_EQ(headless_row(3), "ro");
  con_textattr(Attr_Highlight);
  con_putch('H');
  EXPECT_EQ(headless_attr(3, 3), Attr_Highlight);
  con_normvideo();
  con_putch('n');
  EXPECT_EQ(headless_attr(4, 3), Attr_Normal);
  con_textattr(Attr_Highlight);
  con_clrscr();  // clears with the current attribute
  EXPECT_EQ(headless_attr(40, 10), Attr_Highlight);
  EXPECT_EQ(headless_row(1), "");
}

TEST_F(Console, RectanglesAreSavedAndRestoredTwoBytesPerCell) {
  con_cprintf("%-*s|", 10, "left");
  con_gotoxy(1, 2);
  con_textattr(Attr_Highlight);
  con_cprintf("%c%c", 218, 196);
  uint8_t saved[2 * 80 * 25];
  ASSERT_TRUE(con_gettext(1, 1, 80, 25, saved));
  EXPECT_EQ(saved[0], 'l');
  EXPECT_EQ(saved[1], Attr_Normal);
  EXPECT_EQ(saved[160], 218);
  EXPECT_EQ(saved[161], Attr_Highlight);
  EXPECT_EQ(headless_row(2), "\u250c\u2500");
  con_clrscr();
  con_puttext(1, 1, 80, 25, saved);
  EXPECT_EQ(headless_row(1), "left      |");
  EXPECT_EQ(headless_attr(2, 2), Attr_Highlight);
  EXPECT_FALSE(con_gettext(0, 1, 80, 25, saved));
  EXPECT_FALSE(con_gettext(1, 1, 81, 25, saved));
  // A small rectangle comes back in place.
  uint8_t cell[4];
  ASSERT_TRUE(con_gettext(10, 1, 11, 1, cell));
  EXPECT_EQ(cell[0], ' ');
  EXPECT_EQ(cell[2], '|');
}

TEST_F(Console, ExtendedKeysArriveAsZeroThenScanCode) {
  headless_keys({'a', K_F1, K_CtrlPgUp, K_Esc});
  EXPECT_EQ(con_getch(), 'a');
  EXPECT_EQ(con_getch(), 0);
  EXPECT_EQ(con_getch(), 59);
  EXPECT_EQ(con_getch(), 0);
  EXPECT_EQ(con_getch(), 132);
  EXPECT_EQ(con_getch(), 27);
  EXPECT_THROW(con_getch(), Keys_Exhausted);
  con_delay(500);
  EXPECT_EQ(headless_delay_ms(), 500);
  con_reset();
  EXPECT_TRUE(headless_was_reset());
}

TEST_F(Console, LongFormattedTextIsWrittenWhole) {
  std::string long_text(300, 'z');
  con_cprintf("%s!", long_text.c_str());
  EXPECT_EQ(headless_row(4), std::string(60, 'z') + "!");
}

TEST(TerminalKeys, CursesCodesBecomeTheConsoleCodes) {
  struct Case {
    int curses, code;
  };
  const Case cases[] = {
      {KEY_F(1), K_F1},
      {KEY_HOME, K_Home},
      {KEY_FIND, K_Home},
      {KEY_UP, K_Up},
      {KEY_PPAGE, K_PgUp},
      {KEY_LEFT, K_Left},
      {KEY_RIGHT, K_Right},
      {KEY_END, K_End},
      {KEY_SELECT, K_End},
      {KEY_DOWN, K_Down},
      {KEY_NPAGE, K_PgDn},
      {KEY_IC, K_Ins},
      {KEY_DC, K_Del},
      {KEY_BACKSPACE, 8},
      {127, 8},
      {KEY_ENTER, 13},
      {13, 13},
      {10, 10},
      {26, 26},
      {'q', 'q'},
      {27, 27},
      {KEY_RESIZE, -1},
      {KEY_F(5), Ext},
  };
  for (const Case& c : cases) EXPECT_EQ(translate_curses_key(c.curses), c.code) << c.curses;
}

}  // namespace
