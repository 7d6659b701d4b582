// The menu and its commands, the pop-ups and their out-of-memory fallback,
// the full-buffer dialogue, the shell escape and the quit question.
#include "editor_fixture.h"

namespace {

using namespace edtest;

// Recording is on from the start of each test because a pop-up is gone again by the time feed()
// returns; seen() can then still find text that was on the screen only while keys were being read.
class MenuTest : public EditorTest {
 protected:
  void SetUp() override {
    EditorTest::SetUp();
    headless_record_screens(true);
  }
  // Runs keys that must end the program; returns the status it ended with.
  static int feed_until_exit(const std::vector<int>& keys) {
    // The end of the program reaches the test as a thrown Left that carries the exit status. If
    // the keys run out without that, the result is -1, which cannot be taken for the status 0 of a
    // normal quit.
    try {
      feed(keys);
    } catch (Left& l) {
      return l.status;
    }
    return -1;
  }
};

TEST_F(MenuTest, MenuBoxListsTheCommandsAndHotKeysChoose) {
  output("abc\n");
  std::string before = headless_screen();
  int checked = 0;
  // The hook gets the number of keys read so far and looks at the screen while the box is open.
  // Its checks prove nothing if it never runs at those counts, hence the tally in checked, which
  // must reach 2.
  headless_on_key([&](int read) {
    if (read == 2) {  // ESC and x read: the menu is still open
      // The frame starts in column 29 and is 19 columns wide inside: 3 dashes, the 12 characters
      // of the title and 4 dashes. Labels begin four columns in, at column 34, so "Copy region"
      // covers columns 34 to 44.
      EXPECT_EQ(headless_row(3), std::string(28, ' ') + "\u250c" + rep("\u2500", 3) +
                                     " Select one " + rep("\u2500", 4) + "\u2510");
      EXPECT_EQ(headless_row(7), std::string(28, ' ') + "\u2502    Copy region    \u2502");
      EXPECT_EQ(headless_row(13), std::string(28, ' ') + "\u2502    Help           \u2502");
      EXPECT_EQ(headless_row(14), std::string(28, ' ') + "\u2502                   \u2502");
      EXPECT_EQ(headless_row(18), std::string(28, ' ') + "\u2514" + rep("\u2500", 19) + "\u2518");
      EXPECT_EQ(headless_attr(33, 7), Attr_Highlight);
      EXPECT_EQ(headless_attr(44, 7), Attr_Highlight);
      EXPECT_EQ(headless_attr(33, 8), Attr_Normal);
      EXPECT_EQ(headless_attr(29, 7), Attr_Highlight);  // the frame
      checked++;
    }
    if (read == 5) {  // Down, Down, Up: the second entry is current
      EXPECT_EQ(headless_attr(34, 8), Attr_Highlight);
      EXPECT_EQ(headless_attr(34, 7), Attr_Normal);
      checked++;
    }
  });
  feed({K_Esc, 'x', K_Down, K_Down, K_Up, K_Esc});  // x is in no label: nothing
  EXPECT_EQ(checked, 2);
  headless_on_key(nullptr);
  EXPECT_EQ(headless_screen(), before);
  // b chooses "save Buffer", s "Save region": both ask for a file name.
  feed({K_Esc, 'b', K_Esc, ' '});
  EXPECT_TRUE(seen("Enter name of file."));
  EXPECT_TRUE(seen("Didn't open file."));
  EXPECT_TRUE(seen("Operation not performed."));
  EXPECT_EQ(headless_screen(), before);
  // Starting the recording again forgets the earlier screens. Without this the prompt left by b
  // would satisfy the checks meant for s.
  headless_record_screens(true);
  EXPECT_FALSE(seen("Enter name of file."));
  feed({K_Esc, 's', K_Esc, ' '});
  EXPECT_TRUE(seen("Enter name of file."));
  EXPECT_TRUE(seen("Didn't open file."));
  EXPECT_EQ(headless_screen(), before);
  // Arrows and Return choose too: the sixth entry is buffer Info.
  feed({K_Esc, K_Up, K_Down, K_Down, K_Down, K_Down, K_Down, K_Return, ' '});
  // "abc\n" is 4 characters and the final NUL counts as a fifth, so the cursor at offset 4 gives
  // 4/5, or 80%.
  EXPECT_TRUE(seen("Position      4/    5  (80%)"));
  EXPECT_EQ(headless_screen(), before);
  EXPECT_EQ(con_wherex(), at_x);
  EXPECT_EQ(con_wherey(), at_y);
}

TEST_F(MenuTest, QuitAsksFirstAndNoLeavesEverythingAsItWas) {
  output("x := 1;\n");
  std::string before = headless_screen();
  EXPECT_EQ(feed({K_Esc, 'q', 'a', 'n'}), "");  // keys other than y, n, ESC are ignored
  EXPECT_TRUE(seen("Really exit?"));
  EXPECT_TRUE(seen("Type y or n"));
  EXPECT_EQ(headless_screen(), before);
  EXPECT_EQ(text(), "x := 1;\n");
  // ESC at the question counts as no, and the letters work in either case, both in the menu and in
  // the answer.
  EXPECT_EQ(feed({K_Esc, 'Q', K_Esc}), "");
  EXPECT_EQ(feed_until_exit({K_Esc, 'Q', 'Y'}), 0);
  EXPECT_EQ(feed_until_exit({K_Esc, 'q', 'y'}), 0);
}

TEST_F(MenuTest, InfoOnANewBufferShowsOneCharacterInUse) {
  feed({K_Esc, 'i', ' '});
  EXPECT_TRUE(seen("Buffer        1/10000  (0%)"));
  EXPECT_TRUE(seen("Position      0/    1  (0%)"));
  EXPECT_TRUE(seen(" Type any key "));
}

TEST_F(MenuTest, SavingARegionAppendsItWithPromptsBlanked) {
  output(">x := 1;\n!y := 2;\nrest\n");
  // Three Ups reach the first line, ^T (20) tags it and Down puts the cursor on the second, so the
  // region is the first two lines and "rest" stays out.
  feed({K_Up, K_Up, K_Up, 20, K_Down});
  feed(std::vector<int>{K_Esc, 's'} + name_keys("region.tv") + std::vector<int>{' '});
  EXPECT_TRUE(seen("Region written"));
  EXPECT_EQ(read_file("region.tv"), " x := 1;\n y := 2;\n");
  // Saving moves the tag to the cursor, so the region must be tagged anew before it is saved a
  // second time. That save adds to the file and does not replace it.
  EXPECT_EQ(current_buffer->tag, current_buffer->cursor);
  feed(std::vector<int>{K_Up, 20, K_Down, K_Esc, 's'} + name_keys("region.tv") +
       std::vector<int>{' '});
  EXPECT_EQ(read_file("region.tv"), " x := 1;\n y := 2;\n x := 1;\n y := 2;\n");
  // A file that cannot be opened.
  headless_record_screens(true);
  feed(std::vector<int>{K_Esc, 's'} + name_keys("no/such/dir") + std::vector<int>{' '});
  EXPECT_TRUE(seen("Didn't open file."));
  EXPECT_EQ(text(), ">x := 1;\n!y := 2;\nrest\n");
}

TEST_F(MenuTest, SavingARegionBlanksEveryPromptCharacterThatSendingSkips) {
  output(">       f := 1;\n>>      g := 2;\n>> >h\nrest\n");
  feed({K_Up, K_Up, K_Up, K_Up, 20, K_Down, K_Down});
  feed(std::vector<int>{K_Esc, 's'} + name_keys("region.tv") + std::vector<int>{' '});
  std::string saved = read_file("region.tv");
  // Only the unbroken run of prompt characters at the start of a line is blanked, one blank for
  // each, which keeps the columns. In ">> >h" the third > comes after a blank and is therefore
  // text.
  EXPECT_EQ(saved, "        f := 1;\n        g := 2;\n   >h\n");
  // What sending reads differs only in the blanks that begin its lines.
  std::string sent = feed({K_Up, K_Up, 20, K_Down, K_Down, K_Return});
  EXPECT_EQ(sent, "       f := 1;\n      g := 2;\n >h\n");
  auto trimmed = [](const std::string& t) {
    std::string out;
    bool start = true;
    for (char c : t) {
      // The continue leaves start true, so a whole run of leading blanks goes: "   >h" becomes
      // ">h". Blanks later in the line are kept.
      if (start && c == ' ') continue;
      start = c == '\n';
      out += c;
    }
    return out;
  };
  EXPECT_EQ(trimmed(saved), trimmed(sent));
}

TEST_F(MenuTest, FileNamePromptKeepsTheCursorAfterTheText) {
  int base = headless_keys_read() + 2;  // ESC and b
  int checked = 0;
  headless_on_key([&](int read) {
    if (read < base || read > base + 21) return;  // the prompt is open
    // The hook runs for 0 to 21 typed keys, 22 times in all. The 21st character is not taken, so
    // the cursor stays in column 21 for the last two calls.
    int typed = std::min(read - base, 20);
    EXPECT_EQ(con_wherey(), 3) << typed;
    EXPECT_EQ(con_wherex(), typed + 1) << typed;
    checked++;
  });
  int bells = headless_bells();
  feed(std::vector<int>{K_Esc, 'b'} + std::vector<int>(21, 'f') + std::vector<int>{K_Esc, ' '});
  EXPECT_EQ(checked, 22);
  EXPECT_EQ(headless_bells(), bells + 1);  // the 21st is refused
}

TEST_F(MenuTest, ReadingAFileAppendsItAndCtrlASelectsIt) {
  write_file("in.tv", "p := 1;\n\001q := 2;\r\n");
  output("abc");
  feed(std::vector<int>{K_Esc, 'r'} + name_keys("in.tv"));
  // The unfinished line "abc" is ended first, so the file starts on a line of its own at offset 4.
  // The \001 and the \r are dropped on the way in.
  EXPECT_EQ(text(), "abc\np := 1;\nq := 2;\n");
  EXPECT_EQ(offset(current_buffer->bookmark), 4);
  EXPECT_EQ(current_buffer->bookmark_end, text_end());
  expect_window_shown();
  // The bookmarks run to the end of the text, so ^A (1) leaves the cursor on the empty last line.
  // Return sends that line too, which is the extra line end.
  EXPECT_EQ(feed({1, K_Return}), "p := 1;\nq := 2;\n\n");
  feed(std::vector<int>{K_Esc, 'r'} + name_keys("missing.tv") + std::vector<int>{' '});
  EXPECT_TRUE(seen("Didn't open file."));
}

TEST_F(MenuTest, FileNamePromptTakesTwentyCharactersAndEditsThem) {
  output("keep this\n");
  int bells = headless_bells();
  feed(std::vector<int>{K_Esc, 'b'} + name_keys(std::string(21, 'f')) + std::vector<int>{' '});
  EXPECT_EQ(headless_bells(), bells + 1);
  EXPECT_TRUE(seen("Buffer written"));
  EXPECT_EQ(read_file(std::string(20, 'f')), "keep this\n");
  bells = headless_bells();
  // Backspace (8) takes the X away again, while Up and ^A are refused with a bell each, leaving
  // the name "ab".
  feed({K_Esc, 'b', 'a', 'b', 'X', 8, K_Up, 1, K_Return, ' '});
  EXPECT_EQ(headless_bells(), bells + 2);
  EXPECT_EQ(read_file("ab"), "keep this\n");
  feed(std::vector<int>{K_Esc, 'b'} + name_keys("ab") + std::vector<int>{' '});
  EXPECT_EQ(read_file("ab"), "keep this\nkeep this\n");
}

TEST_F(MenuTest, CopyRegionAppendsItForCtrlAToSendAgain) {
  output(">a;\nb;\n");
  feed({K_Up, K_Up, 20, K_Down, K_Esc, 'c'});
  // The copy keeps its prompt character; that is skipped only when the region is sent. The
  // original is 7 characters long, so the copy and its bookmark start at offset 7.
  EXPECT_EQ(text(), ">a;\nb;\n>a;\nb;\n");
  EXPECT_EQ(current_buffer->tag, text_end());
  EXPECT_EQ(offset(current_buffer->bookmark), 7);
  expect_window_shown();
  EXPECT_EQ(feed({1, K_Return}), "a;\nb;\n\n");
}

TEST_F(MenuTest, HelpShowsTheKeySummaryAndRestoresTheScreen) {
  output("abc\n");
  std::string before = headless_screen();
  feed({K_F1, K_Down});  // any key, extended ones read whole
  EXPECT_TRUE(seen("ESC            Get menu"));
  EXPECT_TRUE(seen("PgUp (PgDn)    Up (down) 8 lines"));
  EXPECT_TRUE(seen("^Z             Escape to DOS.  Use ``exit'' to return"));
  EXPECT_EQ(headless_screen(), before);
  // The menu entry opens the same box as F1. The z only closes it: had it reached the buffer, the
  // screen would differ from before.
  feed({K_Esc, 'h', 'z'});
  EXPECT_TRUE(seen("Return (LF)    If below tag, execute; o.w. insert return"));
  EXPECT_EQ(headless_screen(), before);
}

TEST_F(MenuTest, PopUpsWithoutMemoryFallBackToTheWarning) {
  // With this set, the screen under a pop-up cannot be saved, so the help comes out as plain text
  // after the warning instead of in a box.
  Fail_Saves = true;
  feed({K_F1, ' '});
  // Each line of the warning and of the text starts at the left edge.
  EXPECT_TRUE(
      seen("WARNING:  OUT OF MEMORY\nSAVE WHAT YOU CAN AND EXIT\n\nESC            Get menu\n"
           "Arrow Keys     Motion\n"));
  EXPECT_EQ(headless_bells(), 2);
  feed({26});  // no memory to save the screen: no command runs
  EXPECT_TRUE(headless_commands().empty());
}

TEST_F(MenuTest, ShellEscapeSavesAndRestoresTheScreen) {
  output("abc\n");
  std::string before = headless_screen();
  feed({26, K_Home});
  ASSERT_EQ(headless_commands().size(), 1u);
  EXPECT_EQ(headless_commands()[0], "");
  EXPECT_TRUE(seen("Press any key to continue."));
  EXPECT_EQ(headless_screen(), before);
  TextInfo ti;
  con_gettextinfo(&ti);
  // The text window must again be rows 2 to 25, or later output would run over the title bar in
  // row 1.
  EXPECT_EQ(ti.wintop, 2);
  EXPECT_EQ(ti.winbottom, 25);
  EXPECT_EQ(con_wherex(), at_x);
  EXPECT_EQ(con_wherey(), at_y);
  headless_keys({' '});
  editor_run_command("ls");
  EXPECT_EQ(headless_commands().back(), "ls");
}

// Fills a 10000-character buffer with lines of 50 through the output.
std::string fill_lines(int n) {
  std::string s;
  // 48 letters, a # and the line end make 50 characters, so 200 lines are exactly 10000, one more
  // than a buffer of 10000 can hold beside its final NUL.
  for (int i = 0; i < n; i++) s += std::string(48, static_cast<char>('a' + i % 26)) + "#\n";
  return s;
}

TEST_F(MenuTest, FullBufferAsksAndCutsTheFirstThird) {
  std::string all = fill_lines(200);
  output(all.substr(0, 5000));
  // The tag goes to the start, inside the third that will be cut, but the cursor returns to the
  // end: a cursor within the cut would lead to the forced quit instead.
  feed({K_CtrlPgUp, 20, K_CtrlPgDn});
  EXPECT_EQ(current_buffer->tag, current_buffer->start);
  headless_keys({'n'});
  output(all.substr(5000, 4998));
  // 9998 characters and the NUL use 9999 places, so there is still room. Of the last two
  // characters the first fills the buffer and the second brings up the question, which reads the
  // waiting n.
  EXPECT_FALSE(seen("Buffer full."));
  output(all.substr(9998));
  EXPECT_TRUE(seen("Buffer full."));
  EXPECT_TRUE(seen("Save overflow to a file?"));
  EXPECT_EQ(chars_in_use(), 10000 - 3333 + 1);
  EXPECT_EQ(text(), all.substr(3333));
  // What the tag pointed at is gone with the 3333 characters cut, so it is set to the end of the
  // text, as are both bookmarks.
  EXPECT_EQ(current_buffer->tag, text_end());
  EXPECT_EQ(current_buffer->bookmark, text_end());
  EXPECT_EQ(current_buffer->bookmark_end, text_end());
  expect_window_shown();
}

TEST_F(MenuTest, FullBufferWithTheRegionInTheFirstThirdInsistsOnQuitting) {
  std::string all = fill_lines(200);
  output(all.substr(0, 9000));
  headless_keys({K_CtrlPgUp, 20, K_Down, K_Return});
  std::string got;
  while (got.size() < 50) got += static_cast<char>(editor_getc());
  // 50 characters are just the first line of the two-line region. The second is still to be read,
  // so dp is not null and the buffer may not lose that text.
  EXPECT_EQ(got, all.substr(0, 50));
  ASSERT_NE(dp, nullptr);
  // The cursor is at the end, but the rest of the region is in the cut.
  headless_keys({'n', ' ', K_Esc, ' ', 'y'});
  int status = -1;
  // The buffer overflows while output is being added, so Left is thrown out of output() and not
  // out of feed().
  try {
    output(all.substr(9000, 1000));
  } catch (Left& l) {
    status = l.status;
  }
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(seen("Cursor or region in overflow from buffer."));
}

TEST_F(MenuTest, FullBufferOverflowCanBeSavedFirst) {
  std::string all = fill_lines(200);
  headless_keys(std::vector<int>{'y'} + name_keys("overflow.txt"));
  output(all);
  // The file gets exactly the characters that leave the buffer; the two parts together are the
  // whole output.
  EXPECT_EQ(read_file("overflow.txt"), all.substr(0, 3333));
  EXPECT_EQ(text(), all.substr(3333));
}

TEST_F(MenuTest, FullBufferWithTheCursorInTheFirstThirdInsistsOnQuitting) {
  std::string all = fill_lines(200).substr(0, 9999);
  output(all);
  EXPECT_EQ(chars_in_use(), 10000);
  // The x is the character too many. Answering n to "Really exit?" does not lead back to editing:
  // the warning and the offer to save come round again until y ends the program.
  int status = feed_until_exit({K_CtrlPgUp, 'x', 'n', ' ', K_Esc, ' ', 'n', ' ', K_Esc, ' ', 'y'});
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(seen("Cursor or region in overflow from buffer."));
  EXPECT_TRUE(seen("You MAY save the buffer.  You MUST quit."));
  EXPECT_TRUE(seen("Really exit?"));
  // Neither the cut nor the x has changed the text, so a save made from the dialogue would still
  // write all of it.
  EXPECT_EQ(text(), all);
}

TEST_F(MenuTest, CommandsThatNeedNoRegionInFlightCheckIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  output("a;\nb;\n");
  // The block runs in a child process, so the dp set there to imitate a region being read stays
  // null in the test itself.
  EXPECT_DEATH(
      {
        dp = current_buffer->start;
        copy_region_command();
      },
      "Assertion failed: dp == 0L, file screen");
  EXPECT_DEATH(
      {
        dp = current_buffer->start;
        save_region_command();
      },
      "Assertion failed: dp==0L, file screen");
}

}  // namespace
