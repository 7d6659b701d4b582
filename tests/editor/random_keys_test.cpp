// Long scripted sessions of mixed keys and interpreter output, with fixed
// seeds, on screens of several sizes and with the terminal resized in the
// middle of a session: after every key the screen must show the window as
// the buffer holds it, the cursor must be where the editor says, and the
// window must be full whenever the text allows; and every key that sends
// nothing (and every resize) must have done to the text, the cursor and the
// marks what a plain model of the key predicts from the state before it.
// Catches redraw state that drifts from its rows, scrolling that loses or
// repeats lines, and edits that go astray where the gap or the window's
// edges fall.
#include <random>

#include "editor_fixture.h"

namespace {

using namespace edtest;

// The keys of the session, weighted towards the ones that move text across
// the window's edges; the pop-ups come with the keys that close them.
// clang-format off
const std::vector<std::vector<int>> Key_Mix = {
    {'a'}, {'b'}, {'x'}, {' '}, {'('}, {')'}, {']'}, {'}'}, {9}, {8}, {8},
    {K_Del}, {K_Ins}, {K_Return}, {K_Return}, {K_Left}, {K_Right}, {K_Up}, {K_Up},
    {K_Down}, {K_Down}, {K_PgUp}, {K_PgDn}, {K_Home}, {K_End},
    {5}, {20}, {24}, {1}, {2}, {12}, {K_CtrlPgUp}, {K_CtrlPgDn},
    {K_F1, ' '}, {K_Esc, K_Esc}, {K_Esc, 'i', K_Down}, {K_Esc, 'q', 'n'}, {26, ' '}};
// clang-format on

// The text and its positions as offsets in text order, the gap left out.
struct State {
  std::string text;  // without the final NUL
  int cursor, tag, bookmark, bookmark_end, goal;
};

int text_offset(const char* p) {
  Buffer& b = *current_buffer;
  if (p < b.gap) return static_cast<int>(p - b.start);
  return static_cast<int>((b.gap - b.start) + (p - b.gap_end));
}

State snapshot() {
  Buffer& b = *current_buffer;
  State st;
  for (char* p = b.start; p < b.end; p = text_next(p))
    if (*p) st.text += *p;
  st.cursor = text_offset(b.cursor);
  st.tag = text_offset(b.tag);
  st.bookmark = text_offset(b.bookmark);
  st.bookmark_end = text_offset(b.bookmark_end);
  st.goal = b.goal_col;
  return st;
}

// What one key does to the text, in offsets.  False for the keys the
// model leaves alone (a Return that sends a region).
class Model {
 public:
  explicit Model(State st) : s_(std::move(st)) {}
  const State& state() const { return s_; }

  bool key(const std::vector<int>& keys) {
    int k = keys[0];
    int c = s_.cursor;
    int col = c - ls(c) + 1;
    if (keys.size() > 1 || k == 12) return true;  // pop-ups, ^L: nothing changes
    if (k >= 32 && k <= 126) {
      insert(std::string(1, static_cast<char>(k)), true);
    } else if (k == 9) {
      insert(std::string(static_cast<size_t>(8 - (col - 1) % 8), ' '), true);
    } else if (k == 8) {
      if (c > 0) {
        erase(c - 1, 1);
        s_.cursor = c - 1;
      }
    } else if (k == K_Del) {
      if (c < size()) erase(c, 1);
    } else if (k == K_Ins) {
      insert("\n", false);
    } else if (k == K_Return) {
      if (le(c) >= ls(s_.tag)) return false;
      insert("\n", true);
    } else if (k == K_Left) {
      if (c > 0) s_.cursor = c - 1;
    } else if (k == K_Right) {
      if (c < size()) {
        if (at(c) == '\n') {
          if (le(c) < size()) s_.cursor = le(c) + 1;
        } else {
          s_.cursor = c + 1;
        }
      }
    } else if (k == K_Up || k == K_Down || k == K_PgUp || k == K_PgDn) {
      int goal = s_.goal == -1 ? col : s_.goal;
      bool up = k == K_Up || k == K_PgUp;
      for (int i = 0; i < (k == K_PgUp || k == K_PgDn ? 10 : 1); i++) {
        int p = s_.cursor;
        if (up ? ls(p) == 0 : le(p) == size()) break;
        p = up ? ls(ls(p) - 1) : le(p) + 1;
        for (int n = 1; n < goal && p < size() && at(p) != '\n'; n++) p++;
        s_.cursor = p;
      }
    } else if (k == K_Home) {
      s_.cursor = ls(c);
    } else if (k == K_End) {
      s_.cursor = le(c);
    } else if (k == 5) {
      int st = ls(c), e = le(c) + (le(c) < size() ? 1 : 0), n = e - st;
      for (int* m : marks())
        if (*m >= st && *m < e)
          *m = st;
        else if (*m >= e)
          *m -= n;
      s_.text.erase(static_cast<size_t>(st), static_cast<size_t>(n));
      s_.cursor = st;
    } else if (k == 20) {
      s_.tag = ls(c);
    } else if (k == 24) {
      std::swap(s_.tag, s_.cursor);
    } else if (k == 1) {
      s_.tag = s_.bookmark;
      s_.cursor = s_.bookmark_end;
    } else if (k == 2) {
      s_.cursor = s_.bookmark;
    } else if (k == K_CtrlPgUp) {
      s_.cursor = 0;
    } else if (k == K_CtrlPgDn) {
      s_.cursor = size();
    }
    return true;
  }

 private:
  int size() const { return static_cast<int>(s_.text.size()); }
  char at(int p) const { return s_.text[static_cast<size_t>(p)]; }
  int ls(int p) const {
    while (p > 0 && at(p - 1) != '\n') p--;
    return p;
  }
  int le(int p) const {
    while (p < size() && at(p) != '\n') p++;
    return p;
  }
  std::vector<int*> marks() { return {&s_.tag, &s_.bookmark, &s_.bookmark_end}; }
  // Inserts at the cursor; marks from it on move with their characters.
  void insert(const std::string& t, bool move_cursor) {
    int c = s_.cursor, n = static_cast<int>(t.size());
    for (int* m : marks())
      if (*m >= c) *m += n;
    s_.text.insert(static_cast<size_t>(c), t);
    if (move_cursor) s_.cursor = c + n;
  }
  void erase(int p, int n) {
    for (int* m : marks())
      if (*m > p) *m -= n;
    s_.text.erase(static_cast<size_t>(p), static_cast<size_t>(n));
  }
  State s_;
};

class RandomKeys : public EditorTest {
 protected:
  // Checks what every key must leave behind.
  static void expect_consistent(int step) {
    SCOPED_TRACE("after key " + std::to_string(step));
    Buffer& b = *current_buffer;
    ASSERT_LE(b.start, b.wstart);
    ASSERT_LE(b.wstart, b.cursor);
    ASSERT_LT(b.cursor, b.gap);
    ASSERT_EQ(b.lines, con_rows() - 2);
    ASSERT_EQ(b.columns, con_cols());
    ASSERT_LE(line_count(), b.lines);
    bool room_left = b.wstart != b.start || b.gap_end != b.end;
    if (room_left) {
      EXPECT_EQ(line_count(), b.lines);
    }
    EXPECT_LE(at_x, b.columns - 1);
    EXPECT_EQ(at_x, static_cast<int>(b.cursor - line_start(b.cursor)) + 1 - cursor_row_shift());
    int row = 1;
    for (char* p = b.wstart; p < line_start(b.cursor); p++) row += *p == '\n';
    EXPECT_EQ(at_y, row);
    expect_window_shown();
  }

  static void expect_state(const State& want, int step) {
    SCOPED_TRACE("text after key " + std::to_string(step));
    State got = snapshot();
    ASSERT_EQ(got.text, want.text);
    EXPECT_EQ(got.cursor, want.cursor);
    EXPECT_EQ(got.tag, want.tag);
    EXPECT_EQ(got.bookmark, want.bookmark);
    EXPECT_EQ(got.bookmark_end, want.bookmark_end);
  }

  // Runs `count` random keys; a sent region is answered with one line of
  // output per line read, some of them longer than the screen.  With
  // `resizes`, about one key in forty is preceded by a resize of the
  // terminal, sometimes below the minimum and back.
  static void run(unsigned seed, int count, bool resizes) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(Key_Mix.size()) - 1);
    std::uniform_int_distribution<int> len(0, 120);
    std::uniform_int_distribution<int> one_in(0, 39);
    struct Size {
      int cols, rows;
    };
    const Size sizes[] = {{80, 24}, {80, 25}, {81, 24}, {120, 40}, {97, 31}, {60, 20}, {80, 23}};
    std::uniform_int_distribution<int> pick_size(0, static_cast<int>(std::size(sizes)) - 1);
    output("start\n");
    for (int step = 0; step < count; step++) {
      const std::vector<int>& keys = Key_Mix[pick(gen)];
      Model model(snapshot());
      bool predicted = model.key(keys);
      if (resizes && one_in(gen) == 0) {
        Size to = sizes[pick_size(gen)];
        headless_resize(to.cols, to.rows);
        // Below the minimum the keys wait for a size that fits.
        if (!layout_fits(to.cols, to.rows)) headless_resize(100, 30);
      }
      headless_keys(keys);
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
      if (predicted) expect_state(model.state(), step);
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
    run(seed, 3000, false);
    if (HasFailure()) return;
  }
}

TEST_F(RandomKeys, ScreenFollowsTheBufferOnOtherSizesAndThroughResizes) {
  struct Case {
    unsigned seed;
    int cols, rows;
    bool resizes;
  };
  const Case cases[] = {
      {5, 80, 24, false}, {6, 120, 40, false}, {7, 200, 60, false},
      {8, 80, 25, true},  {9, 80, 24, true},   {10, 132, 43, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed) + " at " + std::to_string(c.cols) + "x" +
                 std::to_string(c.rows) + (c.resizes ? " with resizes" : ""));
    start_at(c.cols, c.rows);
    run(c.seed, 3000, c.resizes);
    if (HasFailure()) return;
  }
}

}  // namespace
