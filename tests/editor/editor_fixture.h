// Shared set-up for the editor tests: a fresh headless console and editor
// (80 x 25 unless a test starts it at another size), helpers that feed keys
// and collect what the interpreter would read, an independent rendering of
// the window to compare the screen against, and a scratch directory for the
// file commands.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "editor/editor_internal.h"
#include "top/top.h"

namespace edtest {

using namespace ed;

// Thrown by the leave hook in place of ending the process.
struct Left {
  int status;
};
inline void leave_by_throw(int status) {
  throw Left{status};
}

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_at(80, 25);
    char tmpl[] = "/tmp/talvo-editor-XXXXXX";
    dir_ = mkdtemp(tmpl);
    old_dir_ = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    if (old_dir_) {
      EXPECT_EQ(chdir(old_dir_), 0);
      free(old_dir_);
    }
    std::string cmd = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
    Leave_Hook = nullptr;
    No_Editor = true;
    Interrupt_Flag = 0;
  }

  // A fresh console of cols x rows and a fresh editor on it.
  static void start_at(int cols, int rows) {
    headless_start(cols, rows);
    Prompt_Chars = "!>?";
    Leave_Hook = leave_by_throw;
    Fail_Saves = false;
    Non_Interactive = false;
    No_Editor = false;
    Interrupt_Flag = 0;
    editor_init(10000);
  }

  // The interpreter's output.
  static void output(const std::string& s) {
    for (unsigned char c : s) editor_putc(c);
  }

  // Queues keys, then reads characters as the interpreter would until the
  // editor waits for a key that is not there; returns what was read.
  static std::string feed(const std::vector<int>& keys) {
    headless_keys(keys);
    std::string got;
    try {
      for (;;) got += static_cast<char>(editor_getc());
    } catch (Keys_Exhausted&) {
    }
    return got;
  }
  static std::string type(const std::string& text) {
    return feed(std::vector<int>(text.begin(), text.end()));
  }

  // The whole text in order, without the gap (the final NUL left out).
  static std::string text() {
    std::string s;
    for (char* p = current_buffer->start; p < current_buffer->end; p = text_next(p))
      if (*p) s += *p;
    return s;
  }
  static int offset(const char* p) { return static_cast<int>(p - current_buffer->start); }
  static std::string line_at(char* p) { return std::string(line_start(p), line_end(p)); }
  static std::string cursor_line() { return line_at(current_buffer->cursor); }

  // Characters of the cursor's line scrolled out to the left: none while
  // the cursor's column fits the text columns (all but the last), else just
  // enough to put the cursor in the last of them.
  static int cursor_row_shift() {
    int col = static_cast<int>(current_buffer->cursor - line_start(current_buffer->cursor)) + 1;
    return std::max(0, col - (current_buffer->columns - 1));
  }
  // What the text rows must show: each window line cut to the text columns
  // (the cursor's line first scrolled sideways), with a backslash in the
  // last column when it reaches that column.
  static std::vector<std::string> expected_rows() {
    std::vector<std::string> rows;
    int width = current_buffer->columns - 1;
    char* p = current_buffer->wstart;
    char* cursor_line_start = line_start(current_buffer->cursor);
    int n = line_count();
    for (int r = 1; r <= current_buffer->lines; r++) {
      std::string row;
      if (r <= n) {
        char* e = line_end(p);
        row.assign(p, e);
        if (p == cursor_line_start)
          row.erase(0, std::min(row.size(), static_cast<size_t>(cursor_row_shift())));
        if (static_cast<int>(row.size()) >= width)
          row = row.substr(0, static_cast<size_t>(width)) + "\\";
        p = e + 1;
      }
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
    }
    return rows;
  }
  // The screen's text rows agree with the window, the tag is highlighted
  // where it starts a visible line not scrolled sideways, and the console
  // cursor is the editor's.
  static void expect_window_shown() {
    std::vector<std::string> rows = expected_rows();
    for (int r = 1; r <= current_buffer->lines; r++)
      EXPECT_EQ(headless_row(r + 1), rows[static_cast<size_t>(r - 1)]) << "row " << r;
    char* tag = current_buffer->tag;
    bool scrolled = line_start(tag) == line_start(current_buffer->cursor) && cursor_row_shift() > 0;
    if (tag >= current_buffer->wstart && tag < current_buffer->gap && tag == line_start(tag) &&
        *tag != '\n' && *tag != 0 && !scrolled) {
      int r = 1;
      for (char* q = current_buffer->wstart; q < tag; q++) r += *q == '\n';
      EXPECT_EQ(headless_attr(1, r + 1), Attr_Highlight) << "tag row " << r;
    }
    EXPECT_EQ(con_wherex(), at_x);
    EXPECT_EQ(con_wherey(), at_y);
  }
  static std::string message_row() { return headless_row(con_rows()); }

  static std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void write_file(const std::string& name, const std::string& body) {
    std::ofstream out(name, std::ios::binary);
    out << body;
  }
  // The screens seen at key reads contain `needle` somewhere.
  static bool seen(const std::string& needle) {
    for (const std::string& s : headless_screens())
      if (s.find(needle) != std::string::npos) return true;
    return false;
  }

  std::string dir_;
  char* old_dir_ = nullptr;
};

// Keys for a file name typed into the prompt, then Return.
inline std::vector<int> name_keys(const std::string& name) {
  std::vector<int> k(name.begin(), name.end());
  k.push_back(K_Return);
  return k;
}
inline std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// n copies of s.
inline std::string rep(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}
// "line 1\n" ... "line n\n": a buffer whose rows are easy to tell apart.
inline std::string numbered_lines(int n) {
  std::string s;
  for (int i = 1; i <= n; i++) s += "line " + std::to_string(i) + "\n";
  return s;
}

}  // namespace edtest
