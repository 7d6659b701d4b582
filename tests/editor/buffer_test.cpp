// The gap buffer's primitives on their own: a new buffer, line moves across
// the gap carrying the marks, insertion and deletion, line erasing, and
// vertical motion with a goal column.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "editor/editor_internal.h"

namespace {

using namespace ed;

class BufferTest : public ::testing::Test {
 protected:
  void TearDown() override {
    buffer_destroy(current_buffer);
    current_buffer = nullptr;
    dp = dp_end = read_mark = nullptr;
  }
  // A buffer of `size` bytes holding `text` (NUL added), the window filled
  // from the top and every mark at the start.
  static void load(const std::string& body, int size = 400) {
    buffer_destroy(current_buffer);
    current_buffer = buffer_create(size);
    Buffer& b = *current_buffer;
    size_t n = body.size() + 1;
    memcpy(b.end - n, body.c_str(), n);
    b.gap = b.start;
    b.gap_end = b.end - n;
    while (line_count() < b.lines && pull_line()) {
    }
  }
  static std::string text() {
    std::string s;
    for (char* p = current_buffer->start; p < current_buffer->end; p = text_next(p)) s += *p;
    return s;
  }
  static Buffer& B() { return *current_buffer; }
  static std::string line_at_cursor() {
    return std::string(line_start(B().cursor), line_end(B().cursor));
  }
};

TEST_F(BufferTest, NewBufferHoldsOnlyTheNul) {
  current_buffer = buffer_create(10000);
  ASSERT_NE(current_buffer, nullptr);
  EXPECT_EQ(B().end - B().start, 10000);
  EXPECT_EQ(*B().start, 0);
  EXPECT_EQ(B().gap, B().start + 1);
  EXPECT_EQ(B().gap_end, B().end);
  EXPECT_EQ(B().goal_col, -1);
  EXPECT_EQ(line_count(), 1);
  EXPECT_EQ(chars_in_use(), 1);
  EXPECT_FALSE(cursor_forward());
  EXPECT_FALSE(cursor_back());
  EXPECT_EQ(next_line(5), -1);
  EXPECT_EQ(prev_line(5), -1);
  EXPECT_EQ(B().cursor, B().start);
  EXPECT_EQ(buffer_create(1), nullptr);
}

TEST_F(BufferTest, LinesCrossTheGapWithTheirMarks) {
  std::string body;
  for (int i = 0; i < 30; i++) body += "line" + std::to_string(i) + "\n";
  load(body);
  EXPECT_EQ(line_count(), 23);
  EXPECT_EQ(std::string(B().gap_end, 7), "line23\n");
  // A mark below the gap travels up with its character, and back down.
  B().tag = B().gap_end + 2;
  ASSERT_TRUE(pull_line());
  EXPECT_EQ(line_count(), 24);
  EXPECT_EQ(std::string(B().tag, 4), "ne23");
  EXPECT_LT(B().tag, B().gap);
  push_line();
  EXPECT_EQ(line_count(), 23);
  EXPECT_GE(B().tag, B().gap_end);
  EXPECT_EQ(std::string(B().tag, 4), "ne23");
  // Moving the cursor past the window's bottom keeps the window's height.
  while (*B().cursor != '2' || B().cursor[1] != '2') cursor_forward();
  to_line_end();
  ASSERT_TRUE(cursor_forward());
  EXPECT_EQ(std::string(B().cursor, 6), "line23");
  EXPECT_EQ(line_count(), 23);
  EXPECT_EQ(std::string(B().wstart, 6), "line1\n");
  // And back up past its top.
  B().cursor = B().wstart;
  ASSERT_TRUE(cursor_back());
  EXPECT_EQ(std::string(B().wstart, 6), "line0\n");
  EXPECT_EQ(line_count(), 23);
  EXPECT_EQ(text(), body + std::string(1, '\0'));
}

TEST_F(BufferTest, InsertAndDeleteShiftTheMarksBehindTheCursor) {
  load("ab\ncd\n");
  Buffer& b = B();
  b.cursor = b.start + 1;        // between a and b
  b.tag = b.start + 3;           // c
  b.bookmark = b.start;          // a: in front of the cursor, stays
  b.bookmark_end = b.start + 1;  // b: at the cursor, moves with its character
  insert_char('X');
  EXPECT_EQ(text(), std::string("aXb\ncd\n\0", 8));
  EXPECT_EQ(*b.tag, 'c');
  EXPECT_EQ(*b.bookmark, 'a');
  EXPECT_EQ(*b.bookmark_end, 'b');
  EXPECT_EQ(*b.cursor, 'b');
  EXPECT_EQ(delete_back(), 'X');
  EXPECT_EQ(text(), std::string("ab\ncd\n\0", 7));
  EXPECT_EQ(*b.tag, 'c');
  EXPECT_EQ(*b.bookmark_end, 'b');
  b.cursor = b.start;
  EXPECT_EQ(delete_back(), 0);
  // The end of the region being sent stays in front of output inserted at it.
  b.cursor = b.gap - 1;  // the final NUL
  dp = b.start;
  dp_end = b.cursor;
  insert_char('!');
  EXPECT_EQ(dp_end, b.cursor - 1);
  EXPECT_EQ(*dp_end, '!');
}

TEST_F(BufferTest, EraseLineKeepsMarksOnTheText) {
  load("one\ntwo\nthree");
  Buffer& b = B();
  b.cursor = b.start + 5;        // inside "two"
  b.tag = b.start + 4;           // start of "two"
  b.bookmark = b.start + 6;      // on the erased line after the cursor
  b.bookmark_end = b.start + 9;  // "three"
  erase_line();
  EXPECT_EQ(text(), std::string("one\nthree\0", 10));
  EXPECT_EQ(line_at_cursor(), "three");
  EXPECT_EQ(b.tag, b.cursor);
  EXPECT_EQ(b.bookmark, b.cursor);
  EXPECT_EQ(*b.bookmark_end, 'h');
  // The last line loses its text but not its place; an empty one stays.
  erase_line();
  EXPECT_EQ(text(), std::string("one\n\0", 5));
  EXPECT_EQ(*b.cursor, 0);
  erase_line();
  EXPECT_EQ(text(), std::string("one\n\0", 5));
  b.cursor = b.start + 1;
  erase_line();
  EXPECT_EQ(text(), std::string("\0", 1));
  EXPECT_EQ(b.cursor, b.start);
  EXPECT_GE(b.tag, b.start);
}

TEST_F(BufferTest, VerticalMotionKeepsTheGoalColumn) {
  std::string long_line(60, 'x');
  load(long_line + "\nshort line\n" + long_line + "\nend");
  Buffer& b = B();
  // Down onto a 10-character line with goal 40 stops on its '\n' at column 11.
  EXPECT_EQ(next_line(40), 11);
  EXPECT_EQ(*b.cursor, '\n');
  EXPECT_EQ(next_line(40), 40);
  EXPECT_EQ(b.cursor - line_start(b.cursor), 39);
  EXPECT_EQ(next_line(40), 4);
  EXPECT_EQ(*b.cursor, 0);
  char* at_end = b.cursor;
  EXPECT_EQ(next_line(40), -1);
  EXPECT_EQ(b.cursor, at_end);
  EXPECT_EQ(prev_line(2), 2);
  EXPECT_EQ(b.cursor - b.start, 61 + 11 + 1);
  EXPECT_EQ(prev_line(2), 2);
  EXPECT_EQ(prev_line(2), 2);
  EXPECT_EQ(b.cursor, b.start + 1);
  EXPECT_EQ(prev_line(2), -1);
  EXPECT_EQ(b.cursor, b.start + 1);
  to_line_start();
  EXPECT_EQ(to_line_end(), 60);
}

}  // namespace
