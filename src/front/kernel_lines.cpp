// Kernel mode (-k): the standard input as the notebook kernel gives it.
// The kernel sends nothing of its own accord: each time the reader needs a
// line of the standard input, a request record goes out on the record
// channel (file descriptor 3), and the kernel answers on the standard input
// with one reply line:
//
//   request "line\n"   a line of a unit typed at the top-level prompt is wanted
//   request "input\n"  an answer for `read`, `readf` or a CONSOLE read is wanted
//   reply   "T" text "\n"   the next line (of the cell, or the answer typed)
//   reply   "E\n"           the end of the cell (for "line"), or no answer
//                            can be had (for "input")
//
// At the end of a cell the scanner reports an unfinished unit as a syntax
// error of the cell and then calls finish_kernel_cell, which writes the
// end-of-cell record "end ok\n" or "end error\n" (whether a failure report
// was printed in the cell).  Program output goes to the standard output and
// can never imitate a record.  Standard output is flushed before every
// record, so a record follows all the output written before it.
//
// At most one request is outstanding: a request whose reply was cut short
// by an interrupt is answered by the next reply read.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/base.h"
#include "front/front.h"

namespace {
constexpr int Record_Channel = 3;

std::string Line;          // the line being handed out, with its '\n'
size_t Line_Pos = 0;       // next byte of Line
std::string Reply;         // bytes of replies read so far
bool Outstanding = false;  // a request is waiting for its reply
bool Cell_Ended = false;   // the cell's end was read and not yet finished
bool At_End = false;       // the kernel closed the standard input
int Failures_Before_Cell = 0;

// Writes one record whole (after the output written before it).
void write_record(const char* text) {
  fflush(stdout);
  size_t left = strlen(text);
  while (left > 0) {
    const ssize_t n = write(Record_Channel, text, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the kernel is gone; the standard input ends next
    }
    text += n;
    left -= static_cast<size_t>(n);
  }
}

// Reads until Reply holds a whole reply line; false at the end of the input.
bool await_reply() {
  while (Reply.find('\n') == std::string::npos) {
    char buf[4096];
    const ssize_t n = read(0, buf, sizeof buf);
    if (n > 0) {
      Reply.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      poll_interrupt();  // the request stays outstanding
    } else {
      return false;
    }
  }
  return true;
}
}  // namespace

bool start_kernel_lines() {
  if (fcntl(Record_Channel, F_GETFD) == -1) return false;
  // Commands run by `system` must not write on the channel.
  fcntl(Record_Channel, F_SETFD, FD_CLOEXEC);
  // The output of a long computation shows in the notebook as it is printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  return true;
}

int kernel_byte() {
  while (Line_Pos >= Line.size()) {
    if (At_End || Cell_Ended) return -1;
    const bool unit_text = reading_unit_text();
    if (!Outstanding) {
      write_record(unit_text ? "line\n" : "input\n");
      Outstanding = true;
    }
    if (!await_reply()) {
      Outstanding = false;
      At_End = true;
      return -1;
    }
    // An interrupt that came with the reply is taken first; the reply then
    // answers the next request.
    poll_interrupt();
    Outstanding = false;
    const size_t end = Reply.find('\n');
    const std::string reply = Reply.substr(0, end + 1);
    Reply.erase(0, end + 1);
    if (reply[0] == 'T') {
      Line = reply.substr(1);
      Line_Pos = 0;
    } else if (unit_text) {
      Cell_Ended = true;
    } else {
      error("Keyboard input is not available");
    }
  }
  return static_cast<unsigned char>(Line[Line_Pos++]);
}

bool kernel_cell_ended() {
  return Cell_Ended;
}

void finish_kernel_cell() {
  write_record(Failure_Reports != Failures_Before_Cell ? "end error\n" : "end ok\n");
  Failures_Before_Cell = Failure_Reports;
  Cell_Ended = false;
}
