// The edit buffer: one fixed text area organised as a gap buffer whose gap
// sits at the bottom of the visible window.  [start, gap) is the text from the
// top of the buffer to the last line shown, [gap_end, end) everything after
// the window.  Scrolling moves whole lines across the gap; typing shifts only
// the visible text after the cursor.
//
// Invariants (checked by the editor on every key): start <= wstart <= cursor
// < gap <= gap_end <= end; the window [wstart, gap) holds at most `lines`
// lines; the text ends with exactly one NUL, its last character.  Every
// operation keeps the tracked positions (cursor, tag, bookmark, bookmark_end,
// dp, dp_end, read_mark) on the characters they mark.
#include <cstdlib>
#include <cstring>

#include "editor/editor_internal.h"

namespace ed {

Buffer* current_buffer = nullptr;
char* dp = nullptr;
char* dp_end = nullptr;
char* read_mark = nullptr;

namespace {

Buffer& B() {
  return *current_buffer;
}

// Every tracked position, for the moves that carry positions with their
// characters.
template <typename F>
void each_position(F f) {
  f(B().cursor);
  f(B().tag);
  f(B().bookmark);
  f(B().bookmark_end);
  if (dp) f(dp);
  if (dp_end) f(dp_end);
  if (read_mark) f(read_mark);
}

void full_buffer();

}  // namespace

// Allocates a buffer of `size` bytes holding only the final NUL; null when
// memory is short.
Buffer* buffer_create(int size) {
  if (size < 2) return nullptr;
  Buffer* b = static_cast<Buffer*>(malloc(sizeof(Buffer)));
  char* area = static_cast<char*>(malloc(static_cast<size_t>(size)));
  if (!b || !area) {
    free(b);
    free(area);
    return nullptr;
  }
  b->start = area;
  *area = 0;
  b->wstart = b->cursor = b->tag = b->bookmark = b->bookmark_end = area;
  b->gap = area + 1;
  b->gap_end = b->end = area + size;
  b->lines = 23;
  b->columns = 80;
  b->goal_col = -1;
  return b;
}

void buffer_destroy(Buffer* b) {
  if (!b) return;
  free(b->start);
  free(b);
}

// Lines of the window: one per '\n', plus one for a last line ended by NUL.
int line_count() {
  if (B().gap == B().wstart) return 0;
  int n = 0;
  for (const char* p = B().wstart; p < B().gap; p++) n += *p == '\n';
  if (B().gap[-1] != '\n') n++;
  return n;
}

char* line_start(char* p) {
  while (p != B().start && p != B().gap_end && p[-1] != '\n') p--;
  return p;
}

// The first '\n' or NUL at or after p (lines never straddle the gap, but a
// walk that meets it goes on below).
char* line_end(char* p) {
  for (;;) {
    if (p == B().gap) p = B().gap_end;
    if (p >= B().end || *p == '\n' || *p == 0) return p;
    p++;
  }
}

// Moves one line from below the gap to above it; false when nothing is below.
bool pull_line() {
  if (B().gap_end == B().end) return false;
  for (;;) {
    char* src = B().gap_end;
    char* dst = B().gap;
    char c = *src;
    *dst = c;
    each_position([&](char*& p) {
      if (p == src) p = dst;
    });
    B().gap++;
    B().gap_end++;
    if (c == '\n' || c == 0 || B().gap_end == B().end) return true;
  }
}

// Moves the last window line below the gap.
void push_line() {
  do {
    if (B().gap == B().start) return;
    B().gap--;
    B().gap_end--;
    char* src = B().gap;
    char* dst = B().gap_end;
    *dst = *src;
    each_position([&](char*& p) {
      if (p == src) p = dst;
    });
  } while (B().gap != B().start && B().gap[-1] != '\n');
}

void window_down() {
  char* p = B().wstart;
  while (p < B().gap && *p != '\n' && *p != 0) p++;
  if (p < B().gap) p++;
  B().wstart = p;
}

bool window_up() {
  if (B().wstart == B().start) return false;
  B().wstart = line_start(B().wstart - 1);
  return true;
}

// One character forward; crossing the bottom of the window pulls the next
// line in and drops the top one.  False (cursor unchanged) at the end.
bool cursor_forward() {
  if (B().cursor + 1 == B().gap) {
    if (!pull_line()) return false;
    if (line_count() > B().lines) window_down();
  }
  B().cursor++;
  return true;
}

// One character back; at the top of the window the previous line comes in
// and the last one leaves.  False at the start of the text.
bool cursor_back() {
  if (B().cursor == B().start) return false;
  if (B().cursor == B().wstart) {
    window_up();
    if (line_count() > B().lines) push_line();
  }
  B().cursor--;
  return true;
}

void to_line_start() {
  while (B().cursor != B().start && B().cursor[-1] != '\n') cursor_back();
}

int to_line_end() {
  int steps = 0;
  while (*B().cursor != '\n' && *B().cursor != 0 && cursor_forward()) steps++;
  return steps;
}

namespace {
// Forward up to goal - 1 characters without passing a line end; the column
// reached (1-based).
int forward_to_goal(int goal) {
  int col = 1;
  while (col < goal && *B().cursor != '\n' && *B().cursor != 0) {
    cursor_forward();
    col++;
  }
  return col;
}
}  // namespace

int next_line(int goal) {
  if (*line_end(B().cursor) != '\n') return -1;
  while (*B().cursor != '\n') cursor_forward();
  cursor_forward();
  return forward_to_goal(goal);
}

int prev_line(int goal) {
  if (line_start(B().cursor) == B().start) return -1;
  to_line_start();
  cursor_back();
  to_line_start();
  return forward_to_goal(goal);
}

void make_room() {
  if (B().gap == B().gap_end) full_buffer();
}

// Inserts c at the cursor; the cursor ends after it.  Positions from the
// cursor on move up with their characters (a tag at the final NUL thus stays
// on the last line while output arrives), except the ends of the region
// being sent and of the text being read in, which stay in front of what is
// inserted at them.
void insert_char(int c) {
  make_room();
  char* cur = B().cursor;
  char* gap = B().gap;
  auto up = [&](char*& p) {
    if (p >= cur && p < gap) p++;
  };
  up(B().tag);
  up(B().bookmark);
  up(B().bookmark_end);
  if (dp) up(dp);
  if (dp_end && dp_end > cur && dp_end < gap) dp_end++;
  if (read_mark && read_mark > cur && read_mark < gap) read_mark++;
  memmove(cur + 1, cur, static_cast<size_t>(gap - cur));
  *cur = static_cast<char>(c);
  B().cursor++;
  B().gap++;
}

// Deletes the character before the cursor and returns it (0 at the start).
int delete_back() {
  char* cur = B().cursor;
  if (cur == B().start) return 0;
  char* gap = B().gap;
  int c = static_cast<unsigned char>(cur[-1]);
  auto down = [&](char*& p) {
    if (p >= cur && p < gap) p--;
  };
  down(B().tag);
  down(B().bookmark);
  down(B().bookmark_end);
  if (dp) down(dp);
  if (dp_end) down(dp_end);
  if (read_mark) down(read_mark);
  memmove(cur - 1, cur, static_cast<size_t>(gap - cur));
  B().cursor--;
  B().gap--;
  return c;
}

// Deletes the cursor's line with its '\n'; the cursor goes to the start of
// the next line, which takes the erased line's place.  Positions on the
// erased line go to that same place (they would otherwise fall in front of
// it, or before the text).
void erase_line() {
  char* s = line_start(B().cursor);
  char* e = line_end(B().cursor);
  if (*e == '\n') e++;
  long n = e - s;
  if (n == 0) return;
  char* gap = B().gap;
  auto fix = [&](char*& p) {
    if (p >= s && p < e) {
      p = s;
    } else if (p >= e && p < gap) {
      p -= n;
    }
  };
  fix(B().tag);
  fix(B().bookmark);
  fix(B().bookmark_end);
  if (dp) fix(dp);
  if (dp_end) fix(dp_end);
  if (read_mark) fix(read_mark);
  memmove(s, e, static_cast<size_t>(gap - e));
  B().cursor = s;
  B().gap -= n;
  while ((line_count() < B().lines || B().cursor >= B().gap) && pull_line()) {
  }
}

int chars_in_use() {
  return static_cast<int>((B().gap - B().start) + (B().end - B().gap_end));
}

char* text_end() {
  return B().gap_end < B().end ? B().end - 1 : B().gap - 1;
}

namespace {

// A full buffer: offer to save the first third, then cut it away, unless the
// cursor or the region being sent lies in it (then the user must quit).
void full_buffer() {
  Buffer& b = B();
  char* cut = b.start + (b.end - b.start) / 3;
  if (ask_yes_no("Buffer full.\nSave overflow to a file?")) {
    FILE* f = ask_file("a");
    if (!f) {
      message_box(0, "Didn't open file.\nOperation not performed.", nullptr);
    } else {
      fwrite(b.start, 1, static_cast<size_t>(cut - b.start), f);
      fclose(f);
    }
  }
  if (b.cursor < cut || (dp && dp < cut)) {
    for (;;) {
      message_box(0,
                  "Cursor or region in overflow from buffer.\nYou MAY save the buffer.  You MUST "
                  "quit.",
                  nullptr);
      save_buffer_command();
      quit_command();
    }
  }
  if (b.tag < cut) b.tag = b.cursor;
  if (b.bookmark < cut || b.bookmark_end < cut) b.bookmark = b.bookmark_end = b.cursor;
  if (read_mark && read_mark < cut) read_mark = cut;
  long delta = cut - b.start;
  char* gap = b.gap;
  auto down = [&](char*& p) {
    if (p >= cut && p < gap) p -= delta;
  };
  each_position(down);
  down(b.wstart);
  memmove(b.start, cut, static_cast<size_t>(gap - cut));
  b.gap -= delta;
  b.wstart = line_start(b.cursor);
  redraw_window();
}

}  // namespace
}  // namespace ed
