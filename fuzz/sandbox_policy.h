/* What a fuzzed interpreter may touch.  A run may open files only below its
 * working directory (a fresh temporary directory): relative names without a
 * ".." component, plus the two devices the sessions use on purpose.  Running
 * commands is refused outright.  Shared by the preloaded shim of the
 * process-based runs and by the link-time wrappers of the libFuzzer harness.
 *
 * The interpreter names its files through stdio only (fopen, freopen),
 * which is held to that rule.  The low-level open is also what the sanitizer
 * runtime uses to read the program's own debugging information for a
 * report, so it may additionally open any name for reading. */
#ifndef TALVO_FUZZ_SANDBOX_POLICY_H
#define TALVO_FUZZ_SANDBOX_POLICY_H

#include <fcntl.h>
#include <string.h>

/* Nonzero when the name may be opened (a null name is left to fail in the
 * real call). */
static inline int sandbox_path_allowed(const char* path) {
  if (path == 0) return 1;
  if (path[0] == '/') return strcmp(path, "/dev/null") == 0 || strcmp(path, "/dev/full") == 0;
  const char* part = path;
  while (*part) {
    const char* end = part;
    while (*end && *end != '/') end++;
    if (end - part == 2 && part[0] == '.' && part[1] == '.') return 0;
    part = *end ? end + 1 : end;
  }
  return 1;
}

/* The rule for the low-level open with its flags. */
static inline int sandbox_open_allowed(const char* path, int flags) {
  if (sandbox_path_allowed(path)) return 1;
  return path[0] == '/' && (flags & O_ACCMODE) == O_RDONLY && !(flags & (O_CREAT | O_TRUNC));
}

#endif
