// Directives: the "!" lines that command the interpreter itself.  A line is
// split into its word and the rest, user aliases are expanded, and the word
// is looked up in the directive table; only `clear` and `edit` return a
// token (RESYNC), which makes the parser start afresh.
//
// Invariants: aliases are never removed or redefined (at most 50); an
// expanded line is at most 99 characters; the settings, aliases, PP_File and
// Record_File survive errors.  White space is what isspace accepts.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/base.h"
#include "front/front.h"
#include "front/reader.h"
#include "print/print.h"
#include "values/values.h"

// The name the recording file was opened under.
static char Record_Name[400];

void record_failed() {
  fclose(Record_File);
  Record_File = nullptr;
  emitf("! Can't write to '%s'; recording off\n", Record_Name);
}

namespace {
constexpr int Max_Aliases = 50;
constexpr int Expanded_Max = 99;
constexpr int Max_Expansions = 10;

const char* Alias_Names[Max_Aliases];
const char* Alias_Texts[Max_Aliases];
int Alias_Count = 0;

// White space as isspace has it.
bool is_space(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }

// The first character of `p` that is not white space.
char* skip_spaces(char* p) {
  while (*p && is_space(*p)) p++;
  return p;
}

// Splits `line` (after its '!') into the word, terminated in place, and the
// rest after the blanks that follow it.
void split(char* line, char** word, char** rest) {
  char* p = skip_spaces(line + 1);
  *word = p;
  while (*p && !is_space(*p)) p++;
  if (*p) *p++ = 0;
  *rest = skip_spaces(p);
}

// The first blank-delimited word of `text` copied into `out` (size n).
void first_word(const char* text, char* out, size_t n) {
  while (*text && is_space(*text)) text++;
  size_t i = 0;
  while (text[i] && !is_space(text[i]) && i + 1 < n) {
    out[i] = text[i];
    i++;
  }
  out[i] = 0;
}

// The index of alias `name`, or -1.
int find_alias(const char* name) {
  for (int i = 0; i < Alias_Count; i++)
    if (strcmp(Alias_Names[i], name) == 0) return i;
  return -1;
}

// A letter, then letters, digits and '_'.
bool is_identifier(const char* w) {
  if (!isalpha(static_cast<unsigned char>(w[0]))) return false;
  for (const char* p = w + 1; *p; p++)
    if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_') return false;
  return true;
}

// `watch` and `unwatch`: each blank-separated word of `rest`.
void watch_words(char* rest, bool on) {
  char* p = rest;
  for (;;) {
    p = skip_spaces(p);
    if (!*p) return;
    char* w = p;
    while (*p && !is_space(*p)) p++;
    if (*p) *p++ = 0;
    if (!is_identifier(w)) {
      emitf("!'%s' not an id\n", w);
    } else if (on) {
      watch_id_on(w);
      emitf("!'%s' watched\n", w);
    } else {
      watch_id_off(w);
      emitf("!'%s' unwatched\n", w);
    }
  }
}

// The memory in use and the limit, the latter under `limit_word`.
void memory_report(const char* limit_word) {
  emitf("Current GC memory = %ld, %s = %ld\n", static_cast<long>(gc_memory), limit_word,
        static_cast<long>(gc_limit));
}

// Closes the recording file; false (and said) when what it still held
// could not be written.
bool close_record() {
  const bool written = fflush(Record_File) == 0 && !ferror(Record_File);
  if (!written) {
    record_failed();
    return false;
  }
  fclose(Record_File);
  Record_File = nullptr;
  return true;
}

// `record` with a file name (appended to) or without one (recording off).
void record(const char* rest) {
  char name[400];
  first_word(rest, name, sizeof name);
  if (name[0] == 0) {
    if (Record_File) {
      if (close_record()) emitf("! Recording off\n");
    } else {
      emitf("! Recording stays off\n");
    }
    return;
  }
  if (Record_File) {
    if (close_record()) emitf("! Previous record closed\n");
  }
  Record_File = fopen(name, "a");
  if (!Record_File) {
    emitf("! Can't open '%s'; recording off\n", name);
    return;
  }
  snprintf(Record_Name, sizeof Record_Name, "%s", name);
  emitf("! Recording on '%s'\n", name);
}

// `include`: refused while a `read ... from` is parsed.
void include(const char* rest) {
  if (Read_Depth > 0) {
    report_line("Warning", "Can't include during read...from...\n");
    return;
  }
  char name[400];
  first_word(rest, name, sizeof name);
  push_include(name);
}

struct Setting {
  const char* name;
  bool* flag;
};
const Setting Settings[] = {
    {"echo", &Echo_On},   {"verbose", &Verbose_On}, {"trace", &Trace_On}, {"source", &Source_On},
    {"stack", &Stack_On}, {"code", &Code_On},       {"gc", &Gc_On},
};

// An on/off setting: "on", "off", or anything else to show its value.
void setting(bool* flag, const char* rest) {
  char value[8];
  first_word(rest, value, sizeof value);
  if (strcmp(value, "on") == 0) {
    *flag = true;
  } else if (strcmp(value, "off") == 0) {
    *flag = false;
  } else {
    emitf("!value is %s\n", *flag ? "on" : "off");
  }
}
}  // namespace

// Stores a new alias; duplicates and a 51st alias are refused.
void define_alias(const char* name, const char* text) {
  if (find_alias(name) >= 0) {
    emitf("!Duplicate alias '%s'\n", name);
    return;
  }
  if (Alias_Count >= Max_Aliases) {
    emitf("!Too many aliases\n");
    return;
  }
  char* n = strdup(name);
  if (!n) return;
  Alias_Names[Alias_Count] = n;
  Alias_Texts[Alias_Count] = strdup(text);
  if (!Alias_Texts[Alias_Count]) Alias_Texts[Alias_Count] = "";
  Alias_Count++;
}

// Runs the directive `line` (with its '!'): T_RESYNC for `clear` and
// `edit`, else 0.
int do_directive(char* line) {
  char expanded[Expanded_Max + 1];
  char* word;
  char* rest;
  split(line, &word, &rest);
  for (int expansions = 0;; expansions++) {
    const int a = find_alias(word);
    if (a < 0) break;
    if (expansions == Max_Expansions) {
      emitf("!Alias loop in '%s'.  Ignored.\n", line);
      return 0;
    }
    char rebuilt[Expanded_Max + 1];
    snprintf(rebuilt, sizeof rebuilt, "!%s %s", Alias_Texts[a], rest);
    memcpy(expanded, rebuilt, sizeof rebuilt);
    line = expanded;
    split(line, &word, &rest);
  }

  if (strcmp(word, "alias") == 0) {
    char* p = rest;
    while (*p && !is_space(*p)) p++;
    if (*p) *p++ = 0;
    define_alias(rest, skip_spaces(p));
    return 0;
  }
  if (strcmp(word, "pp") == 0) {
    if (*rest) {
      pp_directive(rest);
    } else {
      if (PP_File && PP_File != stdout) fclose(PP_File);
      PP_File = stdout;
      emitf("!pp to standard output\n");
    }
    return 0;
  }
  if (strcmp(word, "edit") == 0 && Kernel_Mode) {
    emitf("!edit is not available in kernel mode\n");
    return 0;
  }
  if (strcmp(word, "edit") == 0 && Line_Edit) {
    Token_Seen = true;
    if (Token_Skipped) return 0;
    return edit_dialogue();
  }
  if (strcmp(word, "clear") == 0) {
    emitf("!clear complete\n");
    reset_line_buffer();
    Report_Suppressed = true;
    Token_Seen = false;
    return T_RESYNC;
  }
  if (strcmp(word, "quit") == 0) {
    if (No_Editor) leave_program(0);
    Hooks.editor_quit();
    return 0;
  }
  if (strcmp(word, "oms") == 0) {
    dump_ids(0);
    return 0;
  }
  if (strcmp(word, "ids") == 0) {
    dump_ids(1);
    return 0;
  }
  if (strcmp(word, "version") == 0) {
    emitf("%s\n", Revision_Record);
    return 0;
  }
  if (strcmp(word, "system") == 0) {
    Hooks.run_system_command(rest);
    return 0;
  }
  if (strcmp(word, "watch") == 0 || strcmp(word, "unwatch") == 0) {
    watch_words(rest, word[0] == 'w');
    return 0;
  }
  if (strcmp(word, "allocate") == 0) {
    long target = 0;
    if (sscanf(rest, "%ld", &target) != 1) target = 0;
    while (gc_memory < target)
      if (!mcReserveSegment()) break;
    memory_report("Limit");
    return 0;
  }
  if (strcmp(word, "memory") == 0) {
    char* end = nullptr;
    long long limit = strtoll(rest, &end, 10);  // a number out of range reads as the nearest
    if (end != rest) {
      if (limit > gc_memory) {
        // The limit is a 32-bit number, and no larger than the space
        // reserved for the heap at start-up.
        if (limit > INT32_MAX) limit = INT32_MAX;
        const int32_t ceiling = mcLimitCeiling();
        if (limit > ceiling) {
          limit = ceiling;
          emitf("! Limit lowered to %ld bytes, the memory reserved\n", static_cast<long>(limit));
        }
        gc_limit = static_cast<int32_t>(limit);
      }
      memory_report("New Limit");
    } else {
      memory_report("Limit");
    }
    return 0;
  }
  if (strcmp(word, "include") == 0) {
    include(rest);
    return 0;
  }
  if (strcmp(word, "record") == 0) {
    record(rest);
    return 0;
  }
  if (strcmp(word, "slow") == 0) {
    // No one can answer the single-step prompt in a notebook.
    if (Kernel_Mode) {
      emitf("!slow: single-step mode is not available in kernel mode\n");
    } else {
      Step_Mode = true;
    }
    return 0;
  }
  if (strcmp(word, "fast") == 0) {
    Step_Mode = false;
    return 0;
  }
  for (const Setting& s : Settings)
    if (strcmp(word, s.name) == 0) {
      setting(s.flag, rest);
      return 0;
    }
  emitf("Unknown compiler directive \"%s\" ignored\n", line);
  return 0;
}
