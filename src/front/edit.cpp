// Input reader (module EDIT): the single source of characters for the
// scanner.  It reads whole lines from the current input (the screen editor,
// the standard input or a file) into Line_Buffer and hands them out one at a
// time; on the way it echoes lines, copies what the standard input gives to
// the recording file, keeps the last 200 characters for syntax-error reports,
// keeps the line-edit copy of the unit for `!edit`, and at every line end
// gives the line's text to the statements and the function waiting for it.
//
// Invariants: Line_Pos <= Line_Len <= 201; the end of the input is a marker
// kept apart from the text (Line_End_At), never a byte value; the buffer's
// text is always NUL-terminated; Edit_End stays below the 1000-character
// area, so the dialogue can always terminate the text in place.
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/base.h"
#include "front/front.h"
#include "front/reader.h"
#include "print/print.h"

FILE* Current_Input = stdin;
int Last_Char = '\n';  // the reader starts at the start of a line
int16_t Func_Depth = 0;
Ref Func_Tail = NilL;
Ref Pending_Sources = NilL;

namespace {
constexpr int Line_Max = 200;
constexpr int Recent_Size = 200;
constexpr int Edit_Size = 1000;

char Line_Buffer[Line_Max + 1];
int16_t Line_Pos = 0;
int16_t Line_Len = 0;
int16_t Line_End_At = -1;  // index of the end-of-input marker in the line

char Recent_Input[Recent_Size];
int16_t Recent_Pos = 0;
bool Recent_Wrapped = false;

char Edit_Text[Edit_Size + 1];
int Edit_End = 0;
char Copy_State = 'N';
char Replay_Mode = 'N';
int Replay_Pos = 0;

// One byte of `f`, or -1 at its end.  The interrupt signal does not restart
// reads, so an interrupted read is handed to the interrupt handling (which
// jumps away) and is never taken for the end of the input.
int read_byte(FILE* f) {
  for (;;) {
    errno = 0;
    const int c = getc(f);
    if (c != EOF) return c;
    if (ferror(f) && errno == EINTR) {
      clearerr(f);
      poll_interrupt();
      continue;
    }
    return -1;
  }
}

// One byte of the standard input, through its line source when it has one.
int stdin_byte() {
  if (Kernel_Mode) return kernel_byte();
  if (Line_Editor_On) return line_editor_byte();
  return read_byte(stdin);
}

// One byte of `f`: the standard input goes through its line source.
int input_byte(FILE* f) {
  return f == stdin ? stdin_byte() : read_byte(f);
}

// The next character for the line being refilled, from the replayed edit
// text, the screen editor or the current input.
int read_source_char() {
  const bool from_stdin = Current_Input == stdin;
  if (Line_Edit && from_stdin) {
    TALVO_CHECK(Replay_Mode == 'N' || Replay_Mode == 'E', "Replay_Mode == 'N' || Replay_Mode == 'E'",
                "EDIT", 140);
    if (Replay_Mode == 'E') {
      const char c = Edit_Text[Replay_Pos];
      if (c == 0) {
        Replay_Mode = 'N';
        Non_Interactive = false;
        return '\n';
      }
      Replay_Pos++;
      return static_cast<unsigned char>(c);
    }
  }
  if (Line_Edit) return input_byte(Current_Input);
  int c;
  if (!No_Editor && (from_stdin || (Console_Stream && Current_Input == Console_Stream))) {
    c = Hooks.editor_getc();
  } else {
    c = input_byte(Current_Input);
  }
  return c == 13 ? 10 : c;
}

// Reads the next line (at most 200 characters, ended by '\n' or the end of
// the input) and echoes it when `echo` is on.
void refill_line() {
  Line_Pos = 0;
  Line_Len = 0;
  Line_End_At = -1;
  int n = 0;
  int c;
  do {
    c = read_source_char();
    if (c == -1) {
      Line_End_At = static_cast<int16_t>(n);
      Line_Buffer[n++] = 0;
      break;
    }
    Line_Buffer[n++] = static_cast<char>(c);
  } while (c != '\n' && n < Line_Max);
  Line_Buffer[Line_End_At >= 0 ? Line_End_At : n] = 0;
  Line_Len = static_cast<int16_t>(n);
  if (Echo_On) {
    const int text_len = Line_End_At >= 0 ? Line_End_At : n;
    for (int i = 0; i < text_len; i++) emit_char(static_cast<unsigned char>(Line_Buffer[i]));
  }
  Echo_Line_Done = c == '\n';
}

// The line-edit copy of one character handed out.
void copy_for_edit(int c) {
  TALVO_CHECK(Copy_State == '!' || Copy_State == 'N', "Copy_State == '!' || Copy_State == 'N'", "EDIT",
              199);
  if (Copy_State == '!') {
    if (c == '\n') Copy_State = 'N';
    return;
  }
  if (c == '!') {
    Copy_State = '!';
    return;
  }
  if (Current_Input != stdin) return;
  if (isspace(c) && Edit_End == 0) return;  // leading white space is dropped
  Edit_Text[Edit_End++] = static_cast<char>(c);
  if (Edit_End >= Edit_Size) {
    fputs("!Input buffer overflow\n", stdout);
    Edit_End = 0;
  }
}

// One dialogue answer read straight from the standard input, up to its
// '\n'; false at the end of the input.  At most 100 characters are kept.
bool read_answer(char* out) {
  int n = 0;
  bool any = false;
  for (;;) {
    const int c = read_byte(stdin);
    if (c == -1) {
      if (!any) {
        out[0] = 0;
        return false;
      }
      break;
    }
    any = true;
    if (c == '\n') break;
    if (n < 100) out[n++] = static_cast<char>(c);
  }
  if (n == 100) {
    fputs("!Input too long\n", stdout);
    n = 99;
  }
  out[n] = 0;
  return true;
}

// Reverses text[from..to) in place.
void reverse(char* text, int from, int to) {
  for (int i = from, j = to - 1; i < j; i++, j--) {
    const char t = text[i];
    text[i] = text[j];
    text[j] = t;
  }
}
}  // namespace

// The next character of the current input, or -1 at its end; records,
// remembers and copies it on the way, and ends a line's bookkeeping at '\n'.
int next_char() {
  if (Line_Pos >= Line_Len) refill_line();
  const int at = Line_Pos++;
  if (at == Line_End_At) return -1;  // handed out without further effect
  const int c = static_cast<unsigned char>(Line_Buffer[at]);
  if (Current_Input == stdin && Record_File) {
    if (fputc(c, Record_File) == EOF || (c == '\n' && fflush(Record_File) != 0)) record_failed();
  }
  Recent_Input[Recent_Pos++] = static_cast<char>(c);
  if (Recent_Pos == Recent_Size) {
    Recent_Pos = 0;
    Recent_Wrapped = true;
  }
  if (Line_Edit) copy_for_edit(c);
  if (c == '\n') record_source_line();
  Last_Char = c;
  return c;
}

bool reading_unit_text() {
  return Parsing_Unit && Current_Prompt && Current_Prompt[0] == '>';
}

// Starts a unit afresh: empty recent input, edit copy and function-source
// list.  The line buffer is kept, so the rest of a line is still read.
void reset_line_buffer() {
  Edit_End = 0;
  Recent_Pos = 0;
  Recent_Wrapped = false;
  Func_Depth = 0;
  Func_Head = NilL;
}

// Gives the current line's text (NilL with `source` off) to the function
// being parsed and to every SOURCE node waiting for it.
void record_source_line() {
  StackMark mark;
  Ref* text = push_slot(NilL);
  if (Source_On) *text = mcString(Line_Buffer);
  if (Func_Head != NilL) {
    TALVO_CHECK(kind_of(Func_Tail) == K_List, "((Func_Tail)->header.kind) ==24", "EDIT", 333);
    const Ref cell = mcAlloc(K_List);
    P(cell)->Variant.list.item = *text;
    P(Func_Tail)->Variant.list.next = cell;
    Func_Tail = cell;
  }
  while (Pending_Sources != NilL) {
    const Ref node = Pending_Sources;
    Pending_Sources = node_left(node);
    P(node)->Variant.ast.left = *text;
  }
}

// Reads on until the last character handed out is a line end (or the
// input ends).
void skip_to_end_of_line() {
  while (Last_Char != '\n')
    if (next_char() == -1) break;
}

// The last 200 characters read, in reading order, between two newlines.
void show_recent_input() {
  emit_char('\n');
  if (Recent_Wrapped)
    for (int i = Recent_Pos; i < Recent_Size; i++) emit_char(static_cast<unsigned char>(Recent_Input[i]));
  for (int i = 0; i < Recent_Pos; i++) emit_char(static_cast<unsigned char>(Recent_Input[i]));
  emit_char('\n');
}

// The `!edit` dialogue: shows the unit's text, applies the replacements
// typed, then arranges for the corrected text to be read back as input.
int edit_dialogue() {
  Edit_Text[Edit_End] = 0;
  for (;;) {
    int len = static_cast<int>(strlen(Edit_Text));
    while (len > 0 && isspace(static_cast<unsigned char>(Edit_Text[len - 1]))) len--;
    Edit_Text[len] = 0;
    printf("%s\n", Edit_Text);
    fputs("!Enter string to replace (blank line to execute)\n", stdout);
    char search[101];
    // The end of the standard input ends the dialogue as a blank line does.
    if (!read_answer(search) || search[0] == 0) break;
    char* found = strstr(Edit_Text, search);
    if (!found) {
      fputs("!String not found.\n", stdout);
      continue;
    }
    fputs("!Enter replacement\n", stdout);
    char replacement[101];
    read_answer(replacement);
    const int slen = static_cast<int>(strlen(search));
    const int rlen = static_cast<int>(strlen(replacement));
    if (len + rlen - slen > 999) {
      fputs("!Replacement would overflow buffer.  Ignored.\n", stdout);
      continue;
    }
    // In place: reverse the tail from the occurrence, write the replacement
    // reversed over its last part, and reverse the new tail back.
    const int at = static_cast<int>(found - Edit_Text);
    reverse(Edit_Text, at, len);
    const int tail = len - at - slen;  // characters after the occurrence
    for (int i = 0; i < rlen; i++) Edit_Text[at + tail + i] = replacement[rlen - 1 - i];
    const int new_len = at + tail + rlen;
    Edit_Text[new_len] = 0;
    reverse(Edit_Text, at, new_len);
  }
  fflush(stdout);
  Replay_Mode = 'E';
  Replay_Pos = 0;
  Non_Interactive = true;
  Edit_End = 0;
  Token_Seen = true;
  return T_RESYNC;
}

// ---------------------------------------------------------------------------
// Line state of a source, for the scanner's `read ... from` levels.
// Copies the reader's line state out.
void save_line_state(LineState* s) {
  memcpy(s->buffer, Line_Buffer, sizeof Line_Buffer);
  s->pos = Line_Pos;
  s->len = Line_Len;
  s->end_at = Line_End_At;
  s->last_char = Last_Char;
}

// Makes a saved line state the reader's.
void restore_line_state(const LineState* s) {
  memcpy(Line_Buffer, s->buffer, sizeof Line_Buffer);
  Line_Pos = s->pos;
  Line_Len = s->len;
  Line_End_At = s->end_at;
  Last_Char = s->last_char;
}

// An empty line: the next character refills it from the current input.
void clear_line_state() {
  Line_Buffer[0] = 0;
  Line_Pos = 0;
  Line_Len = 0;
  Line_End_At = -1;
}
