// Private interfaces of the front end: the input reader's line state, which
// the scanner saves and restores around `read ... from` levels so that each
// source keeps the rest of its own current line, and the scanner's
// `!include` push used by the directives.
#pragma once
#include <cstdint>

struct LineState {
  char buffer[201];  // the line's text, NUL-terminated
  int16_t pos;       // next character to hand out
  int16_t len;       // characters in the line, the end-of-input marker included
  int16_t end_at;    // index of the end-of-input marker, or -1
  int last_char;
};

void save_line_state(LineState* s);
void restore_line_state(const LineState* s);
// Starts a source with an empty line (the next character refills it).
void clear_line_state();

// Makes the file `name` the input (an `!include` level), or prints
// "Cannot open '%s'" and leaves the input as it was; ten levels are Fatal.
void push_include(const char* name);
