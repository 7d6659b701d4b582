// File values and the four data-moving opcodes: the predefined openr, openw,
// opena, close and eof, and the handlers of Print, PrintF, Read and ReadF.
//
// "CONSOLE" names the terminal: a File on standard input or output, which is
// never closed.  A File is usable for writing when open and not opened with
// 'r', for reading when open and opened with 'r'.  Each opcode pops its two
// entries (the list or tuple and the destination or source) only when done;
// both stay in their stack slots meanwhile and so keep everything they
// reach alive across the reads, which run a nested compile-and-run.
//
// Writes to a file are flushed by each Print and PrintF, so a failed write
// (a full device) is a run-time error naming the file at the statement that
// made it, and so is a failed close.
#include "files/files.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "base/base.h"
#include "front/front.h"
#include "print/print.h"
#include "vm/vm.h"

namespace {

// The name each open stream was opened under, for write-error reports.
std::unordered_map<FILE*, std::string> Stream_Names;

// "Cannot write to file '...'" with the name `f` was opened under.
std::string write_error_text(FILE* f) {
  auto name = Stream_Names.find(f);
  return "Cannot write to file '" + (name != Stream_Names.end() ? name->second : "?") + "'";
}

// A write to `f` failed: its error mark is cleared, so a later write is
// tried afresh, and the statement ends with the report.
[[noreturn]] void write_failed(FILE* f) {
  clearerr(f);
  error(write_error_text(f).c_str());
}

// After writing to `f`: everything written must have reached the file.
void check_written(FILE* f) {
  if (f == stdout) return;  // the console channel reports its own failures
  if (fflush(f) != 0 || ferror(f)) write_failed(f);
}

// Opens the file named by the String `name` with `mode` ("r", "w" or "a"),
// or the terminal for "CONSOLE"; OM for a non-string or a failed open.
Ref open_file(Ref name, const char* mode) {
  if (kind_of(name) != K_String) return OM;
  const char* text = str_text(name);
  if (strcmp(text, "CONSOLE") == 0) {
    if (mode[0] == 'r') {
      Console_Stream = stdin;
      return mcFile(stdin, 'r');
    }
    return mcFile(stdout, mode[0]);
  }
  FILE* f = fopen(text, mode);
  if (f == nullptr) return OM;
  Stream_Names[f] = text;
  return mcFile(f, mode[0]);
}

// Reports a bad destination or source: the message, the value as the
// printer shows it (full form, long values broken into lines as usual) and
// a plain line end on the console channel, then the recovery jump (no error
// heading).  The value goes through the line buffer like any other, so its
// text is never held whole in memory.
[[noreturn]] void bad_stream(const char* message, Ref value) {
  emit_text(message);
  mcPrint(value, stdout, 1);
  print_end_bare(stdout);
  recovery_jump();
}

// The stream a Print or PrintF writes to: stdout for NilL.
FILE* destination(Ref dest) {
  if (dest == NilL) return stdout;
  if (kind_of(dest) == K_File) {
    FILE* f = stream_of(dest);
    if (f != nullptr && P(dest)->Variant.file.mode != 'r') return f;
  }
  bad_stream("Can't write to: ", dest);
}

// The stream a Read or ReadF reads from: null (the terminal) for NilL.
FILE* source(Ref src) {
  if (src == NilL) return nullptr;
  if (kind_of(src) == K_File) {
    FILE* f = stream_of(src);
    if (f != nullptr && P(src)->Variant.file.mode == 'r') return f;
  }
  bad_stream("Can't read from: ", src);
}

// The reader state kept in a File: one character of look-ahead, or 0 for
// none.  The end-of-input mark (-1) does not fit a byte; it is kept as
// "none", and the next read finds the end again.
uint8_t state_byte(int state) {
  return state > 0 && state <= 255 ? static_cast<uint8_t>(state) : 0;
}

// Shared body of Read and ReadF: `formatted` takes the tuple's elements in
// (target, format) pairs.
void read_op(bool formatted) {
  Ref* items = Left_Op();
  Ref* src = Right_Op();
  FILE* f = source(*src);
  Read_Hit_End = false;
  End_Of_Input_Flag = false;
  int32_t n = mcCount(P(*items)->Variant.tuple.elements);
  int32_t step = formatted ? 2 : 1;
  for (int32_t i = 0; i < n; i += step) {
    Ref elements = P(*items)->Variant.tuple.elements;
    Ref target = mcTupleAt(elements, i);
    int state = f ? P(*src)->Variant.file.read_state : 0;
    if (formatted) {
      // A missing last format is OM (trailing OM is not kept in a tuple).
      Ref format = i + 1 < n ? mcTupleAt(elements, i + 1) : OM;
      state = readf_item(target, format, f, state);
    } else {
      state = read_value(target, f, state);
    }
    if (f) P(*src)->Variant.file.read_state = state_byte(state);
  }
  bool ran_out = formatted ? End_Of_Input_Flag : Read_Hit_End;
  if (ran_out && f) P(*src)->Variant.file.at_eof = 1;
  Stack_Top = items - 1;
}

}  // namespace

Ref predef_openr(Ref name) {
  return open_file(name, "r");
}
Ref predef_openw(Ref name) {
  return open_file(name, "w");
}
Ref predef_opena(Ref name) {
  return open_file(name, "a");
}

Ref predef_close(Ref file) {
  if (kind_of(file) != K_File) return OM;
  FILE* f = stream_of(file);
  if (f == nullptr) return OM;
  if (f != stdin && f != stdout && (fflush(f) != 0 || ferror(f))) {
    // What was left unwritten is lost; the file is closed all the same.
    const std::string message = write_error_text(f);
    Stream_Names.erase(f);
    stream_close(file);
    error(message.c_str());
  }
  Stream_Names.erase(f);
  stream_close(file);
  return OM;
}

Ref predef_eof(Ref file) {
  if (kind_of(file) != K_File || stream_of(file) == nullptr) return OM;
  return mcBoolean(P(file)->Variant.file.at_eof != 0);
}

void op_Print() {
  Ref* values = Left_Op();
  FILE* f = destination(*Right_Op());
  for (Ref cell = *values; cell != NilL; cell = list_next(cell)) {
    mcPrint(list_item(cell), f, 1);
    print_end(f);
  }
  check_written(f);
  Stack_Top = values - 1;
}

void op_PrintF() {
  Ref* pairs = Left_Op();
  FILE* f = destination(*Right_Op());
  for (Ref cell = *pairs; cell != NilL; cell = list_next(list_next(cell))) {
    Ref format = list_next(cell) != NilL ? list_item(list_next(cell)) : OM;
    print_formatted(list_item(cell), format, f);
    if (list_next(cell) == NilL) break;
  }
  if (f == stdout) flush_output();
  check_written(f);
  Stack_Top = pairs - 1;
}

void op_Read() {
  read_op(false);
}
void op_ReadF() {
  read_op(true);
}
