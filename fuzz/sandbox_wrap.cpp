// Link-time wrappers for the libFuzzer harness (-Wl,--wrap=NAME): inside a
// forked run (Sandbox_Active set) file names are confined to the run's
// directory and commands are refused, as sandbox_policy.h says; in the
// fuzzer's own process every call passes through unchanged.  exit is wrapped
// too, so that a run hands its coverage back before it ends.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "sandbox_policy.h"

extern "C" {
int Sandbox_Active = 0;
void (*Sandbox_Before_Exit)() = nullptr;

FILE* __real_fopen(const char*, const char*);
FILE* __real_fopen64(const char*, const char*);
FILE* __real_freopen(const char*, const char*, FILE*);
int __real_open(const char*, int, ...);
int __real_open64(const char*, int, ...);
int __real_openat(int, const char*, int, ...);
int __real_system(const char*);
FILE* __real_popen(const char*, const char*);
[[noreturn]] void __real_exit(int);
}

namespace {
bool refused(const char* path) {
  if (!Sandbox_Active || sandbox_path_allowed(path)) return false;
  errno = EACCES;
  return true;
}

bool refused_open(const char* path, int flags) {
  if (!Sandbox_Active || sandbox_open_allowed(path, flags)) return false;
  errno = EACCES;
  return true;
}

mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}
}  // namespace

extern "C" {
FILE* __wrap_fopen(const char* path, const char* mode) {
  return refused(path) ? nullptr : __real_fopen(path, mode);
}
FILE* __wrap_fopen64(const char* path, const char* mode) {
  return refused(path) ? nullptr : __real_fopen64(path, mode);
}
FILE* __wrap_freopen(const char* path, const char* mode, FILE* f) {
  return refused(path) ? nullptr : __real_freopen(path, mode, f);
}
int __wrap_open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return refused_open(path, flags) ? -1 : __real_open(path, flags, mode);
}
int __wrap_open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return refused_open(path, flags) ? -1 : __real_open64(path, flags, mode);
}
int __wrap_openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (Sandbox_Active && dir != AT_FDCWD && path[0] != '/') {
    errno = EACCES;
    return -1;
  }
  return refused_open(path, flags) ? -1 : __real_openat(dir, path, flags, mode);
}
int __wrap_system(const char* command) {
  if (!Sandbox_Active) return __real_system(command);
  if (command == nullptr) return 0;
  errno = EPERM;
  return -1;
}
FILE* __wrap_popen(const char* command, const char* mode) {
  if (!Sandbox_Active) return __real_popen(command, mode);
  errno = EPERM;
  return nullptr;
}
[[noreturn]] void __wrap_exit(int status) {
  if (!Sandbox_Active) __real_exit(status);
  // A run ends without the fuzzer's exit hooks, which would take it for a
  // failure of the fuzzer itself.
  if (Sandbox_Before_Exit) Sandbox_Before_Exit();
  fflush(nullptr);
  _exit(status);
}
}
