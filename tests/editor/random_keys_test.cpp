// Long scripted sessions of mixed keys and interpreter output, with fixed
// seeds: after every key the screen must show the window as the buffer
// holds it, the cursor must be where the editor says, and the window must be
// full whenever the text allows.  Catches redraw state that drifts from its
// rows and scrolling that loses or repeats lines.
#include <random>

#include "editor_fixture.h"

namespace {

using namespace edtest;

// The keys of the session, weighted towards the ones that move text across
// the window's edges; the pop-ups come with the keys that close them.
const std::vector<std::vector<int>> Key_Mix = {{'a'},
                                               {'b'},
                                               {'x'},
                                               {' '},
                                               {'('},
                                               {')'},
                                               {']'},
                                               {'}'},
                                               {9},
                                               {8},
                                               {8},
                                               {K_Del},
                                               {K_Ins},
                                               {K_Return},
                                               {K_Return},
                                               {K_Left},
                                               {K_Right},
                                               {K_Up},
                                               {K_Up},
                                               {K_Down},
                                               {K_Down},
                                               {K_PgUp},
                                               {K_PgDn},
                                               {K_Home},
                                               {K_End},
                                               {5},
                                               {20},
                                               {24},
                                               {1},
                                               {2},
                                               {12},
                                               {K_CtrlPgUp},
                                               {K_CtrlPgDn},
                                               {K_F1, ' '},
                                               {K_Esc, K_Esc},
                                               {K_Esc, 'i', K_Down},
                                               {K_Esc, 'q', 'n'},
                                               {26, ' '}};

class RandomKeys : public EditorTest {
 protected:
  // Checks what every key must leave behind.
  static void expect_consistent(int step) {
    SCOPED_TRACE("after key " + std::to_string(step));
    Buffer& b = *current_buffer;
    ASSERT_LE(b.start, b.wstart);
    ASSERT_LE(b.wstart, b.cursor);
    ASSERT_LT(b.cursor, b.gap);
    ASSERT_LE(line_count(), 23);
    bool room_left = b.wstart != b.start || b.gap_end != b.end;
    if (room_left) {
      EXPECT_EQ(line_count(), 23);
    }
    EXPECT_LE(at_x, 79);
    EXPECT_EQ(at_x, static_cast<int>(b.cursor - line_start(b.cursor)) + 1);
    int row = 1;
    for (char* p = b.wstart; p < line_start(b.cursor); p++) row += *p == '\n';
    EXPECT_EQ(at_y, row);
    expect_window_shown();
  }

  // Runs `keys` random keys; a sent region is answered with one line of
  // output per line read, some of them longer than the screen.
  static void run(unsigned seed, int keys) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(Key_Mix.size()) - 1);
    std::uniform_int_distribution<int> len(0, 120);
    output("start\n");
    for (int step = 0; step < keys; step++) {
      headless_keys(Key_Mix[pick(gen)]);
      std::string line;
      try {
        for (;;) {
          int c = editor_getc();
          if (c != '\n') {
            line += static_cast<char>(c);
            continue;
          }
          size_t n = static_cast<size_t>(len(gen));
          if (chars_in_use() < 6000) output(std::string(n, 'o') + ";" + line.substr(0, 5) + "\n");
          line.clear();
        }
      } catch (Keys_Exhausted&) {
      }
      // Keep well clear of the full-buffer dialogue.
      if (chars_in_use() > 8000) {
        feed({K_CtrlPgUp});
        while (chars_in_use() > 2000) feed({5});
      }
      expect_consistent(step);
      if (::testing::Test::HasFailure()) return;
    }
  }
};

TEST_F(RandomKeys, ScreenFollowsTheBufferThroughLongSessions) {
  for (unsigned seed = 1; seed <= 4; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    run(seed, 3000);
    if (HasFailure()) return;
  }
}

}  // namespace
