// The screen editor with scripted keys: the start-up screen, tagging and
// sending regions, the interpreter's output landing in the buffer, drawing
// of long lines, the editing and motion keys with the window scrolling, the
// bracket match and the internal checks.
#include "editor_fixture.h"

namespace {

using namespace edtest;

TEST_F(EditorTest, StartsWithTitleBarAndAnEmptyBuffer) {
  EXPECT_EQ(headless_row(1), rep("\u2500", 32) + "   TALVO 2.0   " + rep("\u2500", 33));
  EXPECT_EQ(headless_attr(1, 1), Attr_Highlight);
  EXPECT_EQ(headless_attr(80, 1), Attr_Highlight);
  EXPECT_EQ(headless_attr(33, 1), Attr_Normal);
  EXPECT_EQ(headless_attr(36, 1), Attr_Normal);
  for (int y = 2; y <= 25; y++) EXPECT_EQ(headless_row(y), "");
  EXPECT_EQ(chars_in_use(), 1);
  EXPECT_EQ(*current_buffer->start, 0);
  EXPECT_EQ(con_wherex(), 1);
  EXPECT_EQ(con_wherey(), 1);
  TextInfo ti;
  con_gettextinfo(&ti);
  EXPECT_EQ(ti.wintop, 2);
  EXPECT_EQ(ti.winbottom, 25);
}

TEST_F(EditorTest, ReturnAboveTheTagBreaksTheLineAndOnItSendsExactlyThatLine) {
  output("alpha\nbeta\ngamma\n");
  EXPECT_EQ(feed({K_CtrlPgUp, K_Down, K_Down, 20, K_CtrlPgUp, K_End, K_Return}), "");
  EXPECT_EQ(text(), "alpha\n\nbeta\ngamma\n");
  EXPECT_EQ(at_y, 2);
  EXPECT_EQ(at_x, 1);
  expect_window_shown();
  EXPECT_EQ(feed({K_Down, K_Down, K_Return}), "gamma\n");
  EXPECT_FALSE(Non_Interactive);
  EXPECT_EQ(text(), "alpha\n\nbeta\ngamma\n");
  EXPECT_EQ(line_at(current_buffer->bookmark), "gamma");
  EXPECT_EQ(current_buffer->bookmark_end, current_buffer->bookmark + 5);
  // Once the editor waits again, the tag is on the empty last line.
  EXPECT_EQ(current_buffer->tag, text_end());
  expect_window_shown();
}

TEST_F(EditorTest, RegionArrivesLineByLineWithoutPromptsAndOutputLandsAfterIt) {
  output("!a := 1;\n>b := x > 1;\n?c := 3;\n");
  EXPECT_EQ(feed({K_Up, K_Up, K_Up, 20, K_Down, K_Down}), "");
  headless_keys({K_Return});
  std::string first;
  while (first.empty() || first.back() != '\n') first += static_cast<char>(editor_getc());
  EXPECT_EQ(first, "a := 1;\n");
  EXPECT_TRUE(Non_Interactive);
  output("1;\n");  // what the interpreter prints while the region is read
  EXPECT_EQ(feed({}), "b := x > 1;\nc := 3;\n");
  EXPECT_FALSE(Non_Interactive);
  EXPECT_EQ(text(), "!a := 1;\n>b := x > 1;\n?c := 3;\n1;\n");
  EXPECT_EQ(line_at(current_buffer->bookmark), "!a := 1;");
  EXPECT_EQ(*current_buffer->bookmark_end, '\n');
  EXPECT_EQ(line_at(current_buffer->bookmark_end), "?c := 3;");
  // The next command typed at the bottom is sent without ^T.
  output(">       ");
  EXPECT_EQ(type("d;"), "");
  EXPECT_EQ(feed({K_Return}), "       d;\n");
  EXPECT_EQ(text(), "!a := 1;\n>b := x > 1;\n?c := 3;\n1;\n>       d;\n");
  expect_window_shown();
}

TEST_F(EditorTest, SendingTheLastLineAddsItsLineEnd) {
  output("x := 1;");
  EXPECT_EQ(feed({K_Return}), "x := 1;\n");
  EXPECT_EQ(text(), "x := 1;\n");
  EXPECT_EQ(current_buffer->bookmark, current_buffer->start);
  EXPECT_EQ(*current_buffer->bookmark_end, '\n');
  // An empty last line sends nothing and only opens a new line.
  EXPECT_EQ(feed({K_Return}), "");
  EXPECT_EQ(text(), "x := 1;\n\n");
}

TEST_F(EditorTest, OutputIsAppendedAtTheEndAndControlCharactersAreDropped) {
  output("first\n");
  feed({K_CtrlPgUp});
  EXPECT_EQ(at_y, 1);
  output("a\001b\tc\rd\177\b\n");
  EXPECT_EQ(text(), "first\nab      cd\n");
  EXPECT_EQ(at_y, 3);
  expect_window_shown();
}

TEST_F(EditorTest, LongLinesShowSeventyNineColumnsAndTheCursorLineScrollsSideways) {
  output(std::string(100, 'a') + "\n" + std::string(79, 'b') + "\n" + std::string(78, 'c') +
         "\nshort\n");
  EXPECT_EQ(headless_row(2), std::string(79, 'a') + "\\");
  EXPECT_EQ(headless_row(3), std::string(79, 'b') + "\\");
  EXPECT_EQ(headless_row(4), std::string(78, 'c'));
  // End goes to the end of the line; its row scrolls to keep the cursor in
  // column 79, the other rows stay as they were.
  feed({K_CtrlPgUp, K_End});
  EXPECT_EQ(offset(current_buffer->cursor), 100);
  EXPECT_EQ(at_x, 79);
  EXPECT_EQ(con_wherex(), 79);
  EXPECT_EQ(headless_row(2), std::string(78, 'a'));
  EXPECT_EQ(headless_row(3), std::string(79, 'b') + "\\");
  expect_window_shown();
  // Typing past the last column inserts; nothing rings.
  int bells = headless_bells();
  feed({'z'});
  EXPECT_EQ(headless_bells(), bells);
  EXPECT_EQ(text().substr(0, 102), std::string(100, 'a') + "z\n");
  EXPECT_EQ(headless_row(2), std::string(77, 'a') + "z");
  expect_window_shown();
  feed({K_Right});  // on the line end: to the start of the next line
  EXPECT_EQ(at_y, 2);
  EXPECT_EQ(at_x, 1);
  EXPECT_EQ(headless_row(2), std::string(79, 'a') + "\\");
  feed({K_Left});  // from column 1: to the end of the line above
  EXPECT_EQ(at_y, 1);
  EXPECT_EQ(offset(current_buffer->cursor), 101);
  EXPECT_EQ(at_x, 79);
  feed(std::vector<int>(30, K_Left));  // back inside the first 79 columns: no shift
  EXPECT_EQ(at_x, 72);
  EXPECT_EQ(headless_row(2), std::string(79, 'a') + "\\");
  expect_window_shown();
  feed({K_Home, 'z'});
  EXPECT_EQ(text().substr(0, 3), "zaa");
  EXPECT_EQ(headless_row(2), "z" + std::string(78, 'a') + "\\");
  expect_window_shown();
  // A Tab past the last column inserts its spaces too.
  feed({K_Down, K_Down, K_End, 9});
  EXPECT_EQ(cursor_line(), std::string(78, 'c') + "  ");
  EXPECT_EQ(at_x, 79);
  expect_window_shown();
  // A typed line of 100 characters is sent whole.
  feed({K_CtrlPgDn});
  std::string typed;
  for (int i = 0; i < 100; i++) typed += static_cast<char>('0' + i % 10);
  EXPECT_EQ(type(typed), "");
  EXPECT_EQ(headless_row(at_y + 1), typed.substr(22));
  EXPECT_EQ(feed({K_Return}), typed + "\n");
  expect_window_shown();
}

TEST_F(EditorTest, BracketMatchShowsTheOpenerOrSaysWhy) {
  type("(a]");
  EXPECT_EQ(message_row(), "Mis-matched");
  type("x");  // typing leaves the message
  EXPECT_EQ(message_row(), "Mis-matched");
  feed({K_Return});  // sent and gone; a new line below
  type("f([b]{c})");
  EXPECT_EQ(headless_delay_ms(), 3 * 500);
  EXPECT_EQ(message_row(), "");
  EXPECT_EQ(cursor_line(), "f([b]{c})");
  EXPECT_EQ(at_x, 10);
  expect_window_shown();
}

TEST_F(EditorTest, BracketMatchStopsAtTheWindowTopAndAtTenPending) {
  output("(\n" + numbered_lines(30));
  type(")");
  EXPECT_EQ(message_row(), "Match is off screen");
  EXPECT_EQ(headless_delay_ms(), 0);
  feed({12});  // ^L: repaint clears the message line
  EXPECT_EQ(message_row(), "");
  type(std::string(9, ']'));  // ten pending: still looking, up to the top
  EXPECT_EQ(message_row(), "Match is off screen");
  feed({12});
  type("]");  // an eleventh: abandoned without a word
  EXPECT_EQ(message_row(), "");
  EXPECT_EQ(headless_delay_ms(), 0);
}

TEST_F(EditorTest, PageAndLineMotionScrollTheWindowKeepingTheGoalColumn) {
  output(numbered_lines(40));
  expect_window_shown();
  EXPECT_EQ(headless_row(2), "line 19");
  feed({K_CtrlPgUp, K_Right, K_Right, K_Right, K_Right, K_Right, K_Right});
  EXPECT_EQ(at_x, 7);
  feed({K_PgDn});
  EXPECT_EQ(cursor_line(), "line 11");
  EXPECT_EQ(at_y, 11);
  EXPECT_EQ(at_x, 7);  // "line 1" is 6 long; the goal column survives
  feed({K_PgDn, K_PgDn});
  EXPECT_EQ(cursor_line(), "line 31");
  EXPECT_EQ(at_y, 23);
  EXPECT_EQ(at_x, 7);
  expect_window_shown();
  feed({K_PgUp});
  EXPECT_EQ(cursor_line(), "line 21");
  EXPECT_EQ(at_y, 13);
  expect_window_shown();
  feed(std::vector<int>(25, K_Up));
  EXPECT_EQ(cursor_line(), "line 1");
  EXPECT_EQ(at_y, 1);
  EXPECT_EQ(at_x, 7);
  expect_window_shown();
  feed(std::vector<int>(45, K_Down));  // stops at the last line
  EXPECT_EQ(cursor_line(), "");
  EXPECT_EQ(*current_buffer->cursor, 0);
  expect_window_shown();
  feed({K_CtrlPgUp});
  EXPECT_EQ(headless_row(2), "line 1");
  feed({K_CtrlPgDn});
  EXPECT_EQ(headless_row(24), "");
  EXPECT_EQ(headless_row(23), "line 40");
  expect_window_shown();
}

TEST_F(EditorTest, EditingKeysChangeTextAndScreenTogether) {
  output(numbered_lines(30));
  feed({K_CtrlPgUp});
  // Backspace at column 1 joins with the line above; at the start it beeps.
  int bells = headless_bells();
  feed({8});
  EXPECT_EQ(headless_bells(), bells + 1);
  feed({K_Down, 8});
  EXPECT_EQ(cursor_line(), "line 1line 2");
  EXPECT_EQ(at_x, 7);
  expect_window_shown();
  // Del on the line end joins the next line; in the text deletes under.
  feed({K_End, K_Del, K_Home, K_Del});
  EXPECT_EQ(cursor_line(), "ine 1line 2line 3");
  expect_window_shown();
  // ^E erases the line and the window fills from below.
  feed({5});
  EXPECT_EQ(cursor_line(), "line 4");
  EXPECT_EQ(text().substr(0, 7), "line 4\n");
  expect_window_shown();
  // Ins breaks and stays; Tab goes to the next stop of 8.
  feed({K_Right, K_Right, K_Ins});
  EXPECT_EQ(text().substr(0, 10), "li\nne 4\nli");
  EXPECT_EQ(at_x, 3);
  EXPECT_EQ(at_y, 1);
  feed({9});
  EXPECT_EQ(cursor_line(), "li      ");
  EXPECT_EQ(at_x, 9);
  expect_window_shown();
  // Return above the tag on the last row breaks the line and scrolls.
  feed({K_Home});
  feed(std::vector<int>(22, K_Down));
  EXPECT_EQ(at_y, 23);
  std::string last = cursor_line();
  feed({K_End, K_Return});
  EXPECT_EQ(at_y, 23);
  EXPECT_EQ(at_x, 1);
  EXPECT_EQ(cursor_line(), "");
  expect_window_shown();
  EXPECT_EQ(headless_row(23), last);
  // Del at the final NUL beeps; other control keys and unknown keys beep.
  bells = headless_bells();
  feed({K_CtrlPgDn, K_Del, 3, Ext});
  EXPECT_EQ(headless_bells(), bells + 3);
  expect_window_shown();
  // ^E with nothing below the window: a line comes in from above.
  std::string top = headless_row(2);
  feed({K_Up, 5});
  EXPECT_EQ(headless_row(3), top);
  EXPECT_EQ(line_count(), 23);
  expect_window_shown();
}

TEST_F(EditorTest, TagBookmarkAndExchangeKeys) {
  output("one\ntwo\nthree\n");
  feed({K_Up, K_Up, 20});  // ^T on "two"
  EXPECT_EQ(line_at(current_buffer->tag), "two");
  EXPECT_EQ(headless_attr(1, 3), Attr_Highlight);
  EXPECT_EQ(headless_attr(2, 3), Attr_Normal);
  feed({K_CtrlPgUp, 24});  // ^X: the cursor goes to the tag, the tag to the cursor
  EXPECT_EQ(cursor_line(), "two");
  EXPECT_EQ(current_buffer->tag, current_buffer->start);
  EXPECT_EQ(headless_attr(1, 2), Attr_Highlight);
  EXPECT_EQ(headless_attr(1, 3), Attr_Normal);
  EXPECT_EQ(feed({K_Return}), "one\ntwo\n");  // the region from the tag down
  feed({K_CtrlPgUp, 2});                      // ^B: back to the bookmark, the region's start
  EXPECT_EQ(cursor_line(), "one");
  feed({K_CtrlPgDn, 1});  // ^A: the previous region again
  EXPECT_EQ(current_buffer->tag, current_buffer->start);
  EXPECT_EQ(cursor_line(), "two");
  EXPECT_EQ(at_x, 4);
  expect_window_shown();
  // ^E on the tagged line: the line that moves up into its row is tagged and
  // shows the mark.
  feed({K_CtrlPgUp, 20, 5});
  EXPECT_EQ(cursor_line(), "two");
  EXPECT_EQ(current_buffer->tag, current_buffer->start);
  EXPECT_EQ(headless_attr(1, 2), Attr_Highlight);
  EXPECT_EQ(headless_attr(2, 2), Attr_Normal);
  expect_window_shown();
}

TEST_F(EditorTest, InterruptAtAPromptKeepsTheTypedLineAndTagsAFreshPrompt) {
  struct Case {
    const char* name;
    std::string before;     // the text when the keys begin
    std::vector<int> keys;  // ending with ^C or with the key after it
    std::string after;      // the text once the interrupt has been delivered
  };
  const Case cases[] = {
      {"nothing typed", ">       ", {K_Interrupt}, ">       \nINTERRUPT\n>       "},
      {"half a line",
       ">       ",
       {'x', ' ', ':', '=', K_Interrupt},
       ">       x :=\nINTERRUPT\n>       "},
      {"cursor above", "a;\n>       b", {K_Up, K_Interrupt}, "a;\n>       b\nINTERRUPT\n>       "},
      {"in the menu", ">       ", {K_Esc, K_Down, K_Interrupt}, ">       \nINTERRUPT\n>       "},
      // A box that is not the menu closes first; the interrupt follows.
      {"in the help box", ">       ", {K_F1, K_Interrupt, ' '}, ">       \nINTERRUPT\n>       "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_at(80, 25);
    output(c.before);
    bool interrupted = false;
    try {
      feed(c.keys);
    } catch (Recovery&) {
      interrupted = true;
    }
    EXPECT_TRUE(interrupted);
    EXPECT_EQ(Interrupt_Flag, 0);
    EXPECT_EQ(text(), c.after);
    EXPECT_EQ(headless_screen().find("Select one"), std::string::npos);
    EXPECT_EQ(headless_screen().find("Get menu"), std::string::npos);
    // Once the editor waits again, the tag is on the fresh prompt line, and
    // the next command goes alone.
    feed({});
    EXPECT_EQ(current_buffer->tag, line_start(text_end()));
    expect_window_shown();
    EXPECT_EQ(feed({'1', ';', K_Return}), "       1;\n");
  }
}

TEST_F(EditorTest, BrokenInvariantsAreReportedForModuleScreen) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        con_gotoxy(5, 5);
        feed({'a'});
      },
      "Assertion failed: wherex\\(\\)==at_x, file screen, line 1075");
  EXPECT_DEATH(
      {
        current_buffer->cursor = current_buffer->gap;
        feed({'a'});
      },
      "Assertion failed: \\(current_buffer->cursor\\)  <  \\(current_buffer->gap\\), file screen");
}

}  // namespace
