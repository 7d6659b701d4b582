// Scanner (module SCANNER): turns the input reader's characters into the
// grammar's tokens, one per next_token call, and owns what lies between
// tokens: white space, comments, the line counter, the prompt printed at
// each newline, directive lines, the stack of input sources (`!include` and
// `read ... from`) and the reaction to the end of a source.
//
// Invariants: Lookahead is the current character not yet consumed (0: none,
// the next one must be read; a NUL byte is held as Nul_Char); at most 10 characters wait on the
// push-back stack; Token_Text always holds a NUL-terminated text of at most 398 characters; the
// `read ... from` levels are always the top Read_Depth levels of the input stack.  A `read ...
// from` level also keeps the reader's line state apart, so a file's text never reaches the source
// below it and each source resumes the rest of its own current line.
#include <cctype>
#include <cstring>
#include <vector>

#include "base/base.h"
#include "front/front.h"
#include "front/reader.h"
#include "print/print.h"

char Token_Text[400];
bool Token_Skipped = false;
bool Token_Seen = false;
int16_t Line_Number = 1;
const char* Current_Prompt = ">";
int Input_Depth = 0;
int Read_Depth = 0;
bool Read_Hit_End = false;
FILE* Console_Stream = nullptr;
bool End_Of_Input_Flag = false;

namespace {
constexpr int Token_Max = 398;  // characters; the NUL makes 399 bytes
constexpr int Max_Depth = 9;    // saved sources; a tenth is refused

// A NUL byte of the input as the current character, apart from the 0 that
// means "none".
constexpr int Nul_Char = 256;

int Lookahead = 0;
int Saved_Chars[10];
int saved = 0;
int Token_Len = 0;

struct Level {
  FILE* input;
  int16_t line_number;
  int lookahead;
  char name[20];
  bool is_read;      // a `read ... from` level
  bool own_line;     // the reader's line state was set aside for it
  bool gave_om;      // its source ended and the unit being read got OM
  LineState below;   // that state, of the source below
};
Level Input_Stack[10];

// Rest of the current line of files read by `read ... from`, kept between
// reads with the scanner's look-ahead character; an entry is used again only
// while its stream is still where it was left.  A read that ends in an error
// stores no reader state in its File, so the look-ahead kept here is the one
// that counts.
struct ParkedLine {
  FILE* file;
  long position;
  LineState state;
  int lookahead;  // 0 (none) or a character
};
std::vector<ParkedLine> Parked;

// The next character into Lookahead: a pushed-back one first.
void advance() {
  Lookahead = saved > 0 ? Saved_Chars[--saved] : next_char();
  if (Lookahead == 0) Lookahead = Nul_Char;
}
// The current character, reading one when there is none.
int peek() {
  if (Lookahead == 0) advance();
  return Lookahead;
}
// Marks the current character as used.
void consume() { Lookahead = 0; }

// Character classes of the scanner (bytes above 127 are none of them).
bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_blank(int c) { return c >= 0 && c < 256 && isspace(c); }

// Appends to Token_Text; the character that would overflow it reports the
// token, marks it skipped and starts the text afresh.
void append(int c) {
  if (Token_Len >= Token_Max) {
    report_line("Syntax", "Token too long, token skipped");
    Token_Skipped = true;
    Token_Len = 0;
  } else {
    Token_Text[Token_Len++] = static_cast<char>(c);
  }
  Token_Text[Token_Len] = 0;
}

// A run of digits; a backslash continues it over the white space after it.
void scan_digits() {
  for (;;) {
    const int c = peek();
    if (is_digit(c)) {
      append(c);
      consume();
    } else if (c == '\\') {
      consume();
      while (is_blank(peek())) {
        const int w = peek();
        consume();
        if (w == '\n') {
          Line_Number++;
          print_prompt(Current_Prompt);
        }
      }
    } else {
      return;
    }
  }
}

// An INTEGER or REAL token into Token_Text (the first digit is current).
int scan_number() {
  scan_digits();
  if (peek() != '.') return T_INTEGER;
  consume();
  if (peek() == '.') {
    push_back('.');  // a range: the two dots are read again as ".."
    return T_INTEGER;
  }
  append('.');
  scan_digits();
  const int e = peek();
  if (e == 'e' || e == 'E' || e == 'f' || e == 'F') {
    consume();
    append('e');
    if (peek() == '+' || peek() == '-') {
      append(peek());
      consume();
    }
    scan_digits();
    if (Token_Len == 0 || !is_digit(Token_Text[Token_Len - 1])) {
      report_line("Syntax", "Badly formed float");
      append('0');
    }
  }
  return T_REAL;
}

bool is_octal(int c) { return c >= '0' && c <= '7'; }

// A string literal up to the matching quote.  A newline ends it with a
// report; the end of the input ends it silently and is left for the caller.
void scan_string() {
  const int quote = peek();
  consume();
  for (;;) {
    int c = peek();
    if (c == -1) return;
    consume();
    if (c == quote) return;
    if (c == Nul_Char) {  // strings end at a NUL, so none is stored
      report_line("Syntax", "NUL char in string, char skipped");
      continue;
    }
    if (c == '\n') {
      report_line("Syntax", "Embedded newline in string");
      return;
    }
    if (c != '\\') {
      append(c);
      continue;
    }
    c = peek();
    if (c == -1) return;
    if (is_octal(c)) {
      int value = 0;
      for (int n = 0; n < 3 && is_octal(peek()); n++) {
        value = value * 8 + (peek() - '0');
        consume();
      }
      if (value < 1 || value > 255) {
        report_line("Syntax", "bad octal char");
      } else {
        append(value);
      }
      continue;
    }
    consume();
    switch (c) {
      case 'b': c = 8; break;
      case 'f': c = 12; break;
      case 'n': c = 10; break;
      case 'q': c = '"'; break;
      case 'r': c = 13; break;
      case 't': c = 9; break;
      default: break;
    }
    append(c);
  }
}

// Two-character operators: `second` is consumed only when it follows.
int pair(int second, int both, int single) {
  consume();
  if (peek() == second) {
    consume();
    return both;
  }
  return single;
}

// "char '%c(0x%02x)' skipped": written in pieces, so a NUL is shown whole
// and the report is never cut at it.
void report_skipped(int c) {
  emit_text("char '");
  emit_char(c);
  emitf("(0x%02x)' skipped\n", c);
}

// Whether prompts and include messages are shown.
bool show_messages() { return Echo_On || (!Non_Interactive && !Silent && Input_Depth == 0); }

// The parked line of `f`, or null.
ParkedLine* parked_for(FILE* f) {
  for (ParkedLine& p : Parked)
    if (p.file == f) return &p;
  return nullptr;
}

// Forgets a parked line.
void unpark(ParkedLine* p) {
  *p = Parked.back();
  Parked.pop_back();
}

// Pushes a level for `f`; `is_read` levels set the reader's line aside.
void push_level(FILE* f, int16_t saved_line, int new_lookahead, const char* name, bool is_read) {
  if (Input_Depth >= Max_Depth) fatal("Includes too deeply nested");
  Level& l = Input_Stack[Input_Depth];
  l.input = Current_Input;
  l.line_number = saved_line;
  l.lookahead = Lookahead;
  snprintf(l.name, sizeof l.name, "%s", name);
  l.is_read = is_read;
  l.gave_om = false;
  l.own_line = is_read && f != Current_Input;
  if (l.own_line) {
    save_line_state(&l.below);
    ParkedLine* p = parked_for(f);
    if (p && ftell(f) == p->position) {
      restore_line_state(&p->state);
      new_lookahead = p->lookahead;
    } else {
      clear_line_state();
    }
    if (p) unpark(p);
  }
  Lookahead = new_lookahead;
  Line_Number = 1;
  Current_Input = f;
  Input_Depth++;
  if (is_read) Read_Depth++;
}

// Pops the top level and returns the lookahead of the source left.
int pop_level() {
  if (Input_Depth == 0) return Lookahead;
  const int left = Lookahead;
  Input_Depth--;
  Level& l = Input_Stack[Input_Depth];
  if (l.own_line) {
    ParkedLine* p = parked_for(Current_Input);
    if (!p) {
      Parked.push_back(ParkedLine{});
      p = &Parked.back();
    }
    p->file = Current_Input;
    p->position = ftell(Current_Input);
    save_line_state(&p->state);
    // After the source's end only the ';' given with its OM is ahead: the
    // next read finds the end again.
    p->lookahead = !l.gave_om && left > 0 ? left : 0;
    restore_line_state(&l.below);
  }
  Current_Input = l.input;
  Line_Number = l.line_number;
  Lookahead = l.lookahead;
  if (l.is_read && Read_Depth > 0) Read_Depth--;
  return left;
}

// An `!include` file ended or is abandoned: close it, resume the source
// below and say so.
void end_include() {
  char name[20];
  snprintf(name, sizeof name, "%s", Input_Stack[Input_Depth - 1].name);
  if (Current_Input && Current_Input != stdin) fclose(Current_Input);
  pop_level();
  if (show_messages()) emitf("!include %s completed\n", name);
}

// The reader returned the end of the input: the token to return, or 0 when
// scanning goes on in the next source.  A `read ... from` gets OM with ';'
// left to end its unit; if the unit still wants more (an unfinished
// statement list), later ends give a lone ';', which no such unit accepts,
// so the read ends in a syntax error instead of taking OMs for ever.
int end_of_input() {
  // The end of a notebook cell: a unit left unfinished is a syntax error of
  // the cell (the end stays to be read again after the report); then the
  // end-of-cell record, and the next cell counts its lines from 1.
  if (Kernel_Mode && Current_Input == stdin && kernel_cell_ended()) {
    if (Token_Seen) return T_error;
    consume();
    finish_kernel_cell();
    Line_Number = 1;
    return 0;
  }
  if (Read_Depth > 0) {
    // The keyboard read through "CONSOLE" ended inside an unfinished unit
    // while the keyboard is also the program's input: the program ends as
    // at any end of that input.
    if (Current_Input == stdin && Token_Seen && !From_Files && Input_Depth == Read_Depth) {
      emitf("\n");
      leave_program(0);
    }
    Read_Hit_End = true;
    End_Of_Input_Flag = true;
    Level& top = Input_Stack[Input_Depth - 1];
    if (top.gave_om) {
      consume();
      return ';';
    }
    top.gave_om = true;
    Lookahead = ';';
    return T_OM;
  }
  if (!From_Files && Input_Depth == 0) {
    // In batch mode a last unit left unfinished is a syntax error, as it
    // would be in the middle of a file.
    if (Batch_Mode && Token_Seen) return T_error;
    emitf("\n");
    leave_program(0);
  }
  consume();
  if (Input_Depth > 0) {
    end_include();
    print_prompt(Current_Prompt);
    return 0;
  }
  if (Current_Input && Current_Input != stdin) fclose(Current_Input);
  Current_Input = Hooks.next_input_file();
  Line_Number = 1;
  if (!Echo_On) print_prompt(Current_Prompt);
  return 0;
}
}  // namespace

// Pushes a character to be read again before new input.
void push_back(int c) {
  TALVO_CHECK(saved < 10, "saved < 10", "SCANNER", 67);
  Saved_Chars[saved++] = c;
}

// The current character and its advance, for formatted input.
int scanner_peek() {
  const int c = peek();
  return c == Nul_Char ? 0 : c;
}
void scanner_consume() { consume(); }

// Shows the prompt (doubled inside an unfinished unit) when input is
// interactive or echoed; it becomes Current_Prompt in every case.
void print_prompt(const char* prompt) {
  if (Echo_On || (!Non_Interactive && !Silent && Input_Depth == 0)) {
    if (Token_Seen) {
      emitf("%s%s      ", prompt, prompt);
    } else {
      emitf("%s       ", prompt);
    }
  }
  Current_Prompt = prompt;
}

// After an interrupt: the rest of the line is dropped and the prompt shown
// again (reached from the fault handling through its hook).
void abandon_input_line() {
  reset_line_buffer();
  skip_to_end_of_line();
  Token_Seen = false;
  print_prompt(Current_Prompt ? Current_Prompt : ">");
}

// A `read ... from` level: `f` becomes the input with its own lookahead
// and its own line.
void push_input(FILE* f, int lookahead) {
  push_level(f, Line_Number, lookahead, "(Unknown)", true);
}

// Ends a `read ... from` level; gives back the file's lookahead.
int pop_input() { return pop_level(); }

// The `!include` push: the directive's line is done, so the source below
// resumes on the next line with no lookahead.  A file that cannot be opened
// leaves the input as it was.
void push_include(const char* name) {
  if (Input_Depth >= Max_Depth) fatal("Includes too deeply nested");
  FILE* f = fopen(name, "r");
  if (!f) {
    emitf("Cannot open '%s'\n", name);
    Failure_Reports++;
    return;
  }
  Lookahead = 0;
  push_level(f, static_cast<int16_t>(Line_Number + 1), 0, name, false);
}

// Abandons every saved source (include files are closed with their
// completion message), then shows the prompt.
void close_inputs() {
  bool abandoned_include = false;
  while (Input_Depth > 0) {
    if (Input_Stack[Input_Depth - 1].is_read) {
      pop_level();
    } else {
      end_include();
      abandoned_include = true;
    }
  }
  // The source below an include had finished the directive's line: the rest
  // of the abandoned file's line is not its input.  Its next line gets the
  // prompt that the dropped line end would have given.
  if (abandoned_include) {
    clear_line_state();
    Prompt_Pending = true;
  }
  print_prompt(Current_Prompt);
}

// Pops the `read ... from` levels left by an error.
void abandon_read_inputs() {
  while (Read_Depth > 0 && Input_Depth > 0 && Input_Stack[Input_Depth - 1].is_read) pop_level();
}

// The next token of the current input; handles white space, comments,
// newlines with their prompts, directive lines and the ends of sources.
int next_token() {
  for (;;) {
    Token_Skipped = false;
    Token_Len = 0;
    Token_Text[0] = 0;
    const int c = peek();
    int token = 0;
    switch (c) {
      case ' ': case '\t': case '\r':
        consume();
        continue;
      case '\n':
        consume();
        Line_Number++;
        print_prompt(Current_Prompt);
        continue;
      case '$':
        while (peek() != '\n' && peek() != -1) consume();
        continue;
      case '!': {
        while (peek() != '\n' && peek() != -1) {
          if (peek() == Nul_Char) {
            report_skipped(0);
          } else {
            append(peek());
          }
          consume();
        }
        const int t = do_directive(Token_Text);
        if (t != 0) return t;
        continue;
      }
      case '"': case '\'':
        scan_string();
        token = T_STRING;
        break;
      case '#': case '(': case ')': case ',': case ';': case '?': case '@':
      case '[': case ']': case '{': case '}':
        consume();
        token = c;
        break;
      case '=': consume(); token = T_EQ; break;
      case '+': consume(); token = T_PLUS; break;
      case '%': consume(); token = T_PERCENT; break;
      case '~': consume(); token = T_TILDE; break;
      case '|': consume(); token = T_COLON; break;
      case '-': token = pair('>', T_ARROW, T_MINUS); break;
      case '*': token = pair('*', T_POWER, T_TIMES); break;
      case '.': token = pair('.', T_DOTDOT, '.'); break;
      case '/': token = pair('=', T_NE, T_SLASH); break;
      case ':': token = pair('=', T_ASSIGN, T_COLON); break;
      case '<': token = pair('=', T_LE, T_LT); break;
      case '>': token = pair('=', T_GE, T_GT); break;
      case -1:
        token = end_of_input();
        if (token == 0) continue;
        break;
      default:
        if (is_letter(c)) {
          while (is_letter(peek()) || is_digit(peek()) || peek() == '_') {
            append(peek());
            consume();
          }
          token = keyword_code(Token_Text);
          if (token == 0) token = T_IDENT;
        } else if (is_digit(c)) {
          token = scan_number();
        } else {
          report_skipped(c == Nul_Char ? 0 : c);
          consume();
          continue;
        }
        break;
    }
    if (Token_Skipped) continue;
    Token_Seen = true;
    return token;
  }
}
