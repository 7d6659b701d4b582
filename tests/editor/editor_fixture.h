// Shared set-up for the editor tests: a fresh headless console and editor,
// helpers that feed keys and collect what the interpreter would read, an
// independent rendering of the window to compare the screen against, and a
// scratch directory for the file commands.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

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
    headless_start();
    Prompt_Chars = "!>?";
    Leave_Hook = leave_by_throw;
    Fail_Saves = false;
    Non_Interactive = false;
    No_Editor = false;
    editor_init(10000);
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

  // What the 23 text rows must show: each window line cut at 79 characters,
  // with a backslash in column 80 when it reaches that column.
  static std::vector<std::string> expected_rows() {
    std::vector<std::string> rows;
    char* p = current_buffer->wstart;
    int n = line_count();
    for (int r = 1; r <= 23; r++) {
      std::string row;
      if (r <= n) {
        char* e = line_end(p);
        row.assign(p, e);
        if (row.size() >= 79) row = row.substr(0, 79) + "\\";
        p = e + 1;
      }
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
    }
    return rows;
  }
  // The screen's text rows agree with the window, the tag is highlighted
  // where it starts a visible line, and the console cursor is the editor's.
  static void expect_window_shown() {
    std::vector<std::string> rows = expected_rows();
    for (int r = 1; r <= 23; r++) EXPECT_EQ(headless_row(r + 1), rows[r - 1]) << "row " << r;
    char* tag = current_buffer->tag;
    if (tag >= current_buffer->wstart && tag < current_buffer->gap && tag == line_start(tag) &&
        *tag != '\n' && *tag != 0) {
      int r = 1;
      for (char* q = current_buffer->wstart; q < tag; q++) r += *q == '\n';
      EXPECT_EQ(headless_attr(1, r + 1), Attr_Highlight) << "tag row " << r;
    }
    EXPECT_EQ(con_wherex(), at_x);
    EXPECT_EQ(con_wherey(), at_y);
  }
  static std::string message_row() { return headless_row(25); }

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

}  // namespace edtest
