// Line editing and history for line mode on a terminal.  Each line of the
// standard input is typed with the line editor: the interpreter's own prompt
// (whatever it printed on the current line) stays in front of the text, the
// arrow keys move and recall, Ctrl-R searches the history.  Lines of units
// typed at the top-level prompt enter the history; answers to `read`,
// `readf` and the single-step prompt do not.  The bytes handed to the reader
// are exactly the bytes of the line typed, '\n' included, so echo, recording
// and the 200-character pieces of the reader are as without the editor.
//
// The history is bounded (History_Limit lines) and kept in ~/.talvo_history
// (none when HOME is not set).  At exit the file is read again, this
// session's lines are added, and the result is written to a new file that
// then replaces the old one, so a failed write never leaves a broken file
// and two sessions do not lose each other's lines.
//
// The interrupt key while a line is being typed: the editor's key reader
// sees the interrupted read, the editor gives the terminal back, and the
// interrupt is delivered outside it, as "^C" followed by the INTERRUPT
// report and a fresh prompt.  Nothing is thrown through the editor.
#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "base/base.h"
#include "front/front.h"

bool Line_Editor_On = false;

namespace {
constexpr int History_Limit = 1000;

EditLine* El = nullptr;
History* Hist = nullptr;
locale_t Edit_Locale = static_cast<locale_t>(nullptr);
std::string Typed;     // the line being handed out, with its '\n'
size_t Typed_Pos = 0;  // next byte of Typed
bool At_End = false;   // the end of the input was typed: it stays ended
std::string Prompt;    // what the interpreter printed on the line before the text
std::string History_Path;
std::vector<std::string> Session_Lines;  // entered in this session, for the save

const char* prompt_text(EditLine*) {
  return Prompt.c_str();
}

// The editor's key reader: one character, decoded in the editing locale.
// An interrupted read ends the line with an error (el_gets gives up) when
// the interrupt key was pressed; other signals (a resize) read on.
int read_key(EditLine*, wchar_t* wc) {
  mbstate_t state;
  memset(&state, 0, sizeof state);
  for (;;) {
    char byte;
    const ssize_t n = read(0, &byte, 1);
    if (n == 1) {
      wchar_t w;
      const size_t k = mbrtowc(&w, &byte, 1, &state);
      if (k == static_cast<size_t>(-2)) continue;  // more bytes of one character
      if (k == static_cast<size_t>(-1)) {          // not a character: dropped
        memset(&state, 0, sizeof state);
        continue;
      }
      *wc = k == 0 ? L'\0' : w;
      return 1;
    }
    if (n == 0) return 0;
    if (errno != EINTR || Interrupt_Flag) return -1;
  }
}

// The locale the editor decodes and shows characters in: the user's, or
// C.UTF-8 when the user's is not UTF-8 (a plain C locale would drop every
// byte above 127).  Used only while the editor runs; the interpreter keeps
// the C locale.
locale_t editing_locale() {
  locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (l && strcmp(nl_langinfo_l(CODESET, l), "UTF-8") == 0) return l;
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8) {
    if (l) freelocale(l);
    return utf8;
  }
  return l;
}

// A line worth keeping in the history: anything but blanks.
bool worth_keeping(const std::string& line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
  return false;
}

// Writes the history file anew: the lines already in it, then this
// session's, bounded, into a new file that replaces the old one.
void save_history() {
  if (History_Path.empty() || Session_Lines.empty()) return;
  HistEvent ev;
  History* merged = history_init();
  if (!merged) return;
  history(merged, &ev, H_SETSIZE, History_Limit);
  history(merged, &ev, H_SETUNIQUE, 1);
  history(merged, &ev, H_LOAD, History_Path.c_str());
  for (const std::string& line : Session_Lines) history(merged, &ev, H_ENTER, line.c_str());
  std::string temp = History_Path + ".XXXXXX";
  const int fd = mkstemp(temp.data());  // mode 0600, a name no one else holds
  if (fd >= 0) {
    FILE* f = fdopen(fd, "w");
    bool ok = f && history(merged, &ev, H_SAVE_FP, f) >= 0;
    if (f) {
      ok = fflush(f) == 0 && fsync(fd) == 0 && ok;
      ok = fclose(f) == 0 && ok;
    } else {
      close(fd);
    }
    if (!ok || rename(temp.c_str(), History_Path.c_str()) != 0) unlink(temp.c_str());
  }
  history_end(merged);
}

// Reads the next line with the editor into Typed.
void fetch_line() {
  flush_output();
  // The editor draws the prompt from the start of the line, over the same
  // text the interpreter printed there.
  const char* tail = console_line_tail();
  Prompt.clear();
  if (tail && *tail) {
    bool plain = true;
    for (const char* p = tail; *p; p++)
      if (static_cast<unsigned char>(*p) < 32 || *p == 127) plain = false;
    if (plain) {
      Prompt = tail;
      fputs("\r", stdout);
      fflush(stdout);
    }
  }
  const locale_t saved_locale = uselocale(Edit_Locale);
  int count = 0;
  const char* line = el_gets(El, &count);
  uselocale(saved_locale);
  clear_console_line_tail();
  Typed_Pos = 0;
  Typed.clear();
  if (!line) {
    if (Interrupt_Flag) {
      emit_text("^C");  // the echo the terminal gives the key outside the editor
      poll_interrupt();
    }
    At_End = true;
    return;
  }
  Typed.assign(line, static_cast<size_t>(count));
  if (Hist && reading_unit_text() && worth_keeping(Typed)) {
    std::string entry = Typed;
    if (!entry.empty() && entry.back() == '\n') entry.pop_back();
    HistEvent ev;
    history(Hist, &ev, H_ENTER, entry.c_str());
    Session_Lines.push_back(entry);
  }
}
}  // namespace

bool start_line_editor() {
  Edit_Locale = editing_locale();
  if (!Edit_Locale) return false;
  const locale_t saved_locale = uselocale(Edit_Locale);
  El = el_init("talvo", stdin, stdout, stderr);
  if (El) {
    el_set(El, EL_EDITOR, "emacs");
    // While a line is typed the editor restores the terminal on a stop or a
    // termination signal, sets it again on continue and follows resizes.
    el_set(El, EL_SIGNAL, 1);
    el_set(El, EL_PROMPT, prompt_text);
    el_set(El, EL_GETCFN, read_key);
    el_set(El, EL_BIND, "^R", "em-inc-search-prev", nullptr);
    Hist = history_init();
    if (Hist) {
      HistEvent ev;
      history(Hist, &ev, H_SETSIZE, History_Limit);
      history(Hist, &ev, H_SETUNIQUE, 1);
      el_set(El, EL_HIST, history, Hist);
      const char* home = getenv("HOME");
      if (home && *home) {
        History_Path = std::string(home) + "/.talvo_history";
        history(Hist, &ev, H_LOAD, History_Path.c_str());
        atexit(save_history);
      }
    }
    el_source(El, nullptr);  // the user's ~/.editrc, if any
  }
  uselocale(saved_locale);
  if (!El) return false;
  Line_Editor_On = true;
  Track_Console_Line = true;
  return true;
}

int line_editor_byte() {
  while (Typed_Pos >= Typed.size()) {
    if (At_End) return -1;
    fetch_line();
  }
  return static_cast<unsigned char>(Typed[Typed_Pos++]);
}
