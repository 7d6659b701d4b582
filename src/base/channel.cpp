// The output channel: every message is formatted into the shared 200-byte
// Format_Buffer and emitted to the standard output, or character by character
// into the screen editor when it is in use.  A message longer than the buffer
// is formatted again into a heap buffer and written whole, so the buffer is
// never overrun and nothing is cut.  An input line echoed without its end is
// ended before other output follows it.
//
// A failed write to the standard output is never silent: a closed pipe ends
// the program at once and quietly (as the broken-pipe signal does when it is
// not ignored); any other failure is said once on the standard error and
// makes the program's exit status 1 (leave_program).
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "base/base.h"

char Format_Buffer[Format_Buffer_Size];
bool Echo_Line_Done = false;
bool Output_Failed = false;
bool Track_Console_Line = false;

namespace {
void standard_output_failed(int err) {
  if (err == EPIPE) exit(1);
  if (!Output_Failed) {
    fprintf(stderr, "talvo: cannot write to standard output: %s\n", strerror(err));
    fflush(stderr);
    Output_Failed = true;
  }
  clearerr(stdout);
}

char Line_Tail[Format_Buffer_Size + 1];
int Line_Tail_Len = 0;
bool Line_Tail_Lost = false;  // the line outgrew the tail

void note_console_output(const char* text) {
  for (const char* p = text; *p; p++) {
    if (*p == '\n') {
      Line_Tail_Len = 0;
      Line_Tail_Lost = false;
    } else if (Line_Tail_Len < Format_Buffer_Size) {
      Line_Tail[Line_Tail_Len++] = *p;
    } else {
      Line_Tail_Lost = true;
    }
  }
  Line_Tail[Line_Tail_Len] = 0;
}
}  // namespace

const char* console_line_tail() {
  return Line_Tail_Lost ? nullptr : Line_Tail;
}

void clear_console_line_tail() {
  Line_Tail_Len = 0;
  Line_Tail_Lost = false;
  Line_Tail[0] = 0;
}

void emit_text(const char* text) {
  if (No_Editor) {
    if (fputs(text, stdout) == EOF) standard_output_failed(errno);
    if (Track_Console_Line) note_console_output(text);
  } else {
    for (const char* p = text; *p; p++) Hooks.editor_putc(static_cast<unsigned char>(*p));
  }
}

void emit_char(int c) {
  if (No_Editor) {
    if (putchar(c) == EOF) standard_output_failed(errno);
    if (Track_Console_Line) {
      const char one[2] = {static_cast<char>(c), 0};
      note_console_output(one);
    }
  } else {
    Hooks.editor_putc(c);
  }
}

void emit() { emit_text(Format_Buffer); }

void emit_to(FILE* f) {
  if (f == stdout) {
    emit();
  } else {
    fputs(Format_Buffer, f);
  }
}

namespace {
// Formats into Format_Buffer; when the text does not fit, returns a heap copy
// of the whole text (the caller frees it), else null.
char* format_message(const char* fmt, va_list ap) {
  va_list again;
  va_copy(again, ap);
  int n = vsnprintf(Format_Buffer, Format_Buffer_Size, fmt, ap);
  char* whole = nullptr;
  if (n >= Format_Buffer_Size) {
    whole = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (whole) vsnprintf(whole, static_cast<size_t>(n) + 1, fmt, again);
  }
  va_end(again);
  return whole;
}
}  // namespace

void emitf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* whole = format_message(fmt, ap);
  va_end(ap);
  if (whole) {
    emit_text(whole);
    free(whole);
  } else {
    emit();
  }
}

void emitf_to(FILE* f, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* whole = format_message(fmt, ap);
  va_end(ap);
  const char* text = whole ? whole : Format_Buffer;
  if (f == stdout) {
    emit_text(text);
  } else {
    fputs(text, f);
  }
  free(whole);
}

void flush_output() {
  if (No_Editor) {
    if (fflush(stdout) != 0) standard_output_failed(errno);
  } else {
    Hooks.editor_repaint();
  }
}

// Ends an echoed partial line before other output follows it.
void end_echo_line() {
  if (Echo_On && !Echo_Line_Done) emit_char('\n');
  Echo_Line_Done = true;
}
