// Link-time wrappers for the libFuzzer harness (-Wl,--wrap=NAME, the list
// in CMakeLists.txt): inside a forked run (Sandbox_Active set) file names
// are confined to the run's directory (opening, creating, renaming,
// removing, changing into) and no program is run, as sandbox_policy.h says
// and as the preloaded shim of the process-based runs does; in the fuzzer's
// own process every call passes through unchanged.  exit is wrapped too, so
// that a run hands its coverage back before it ends.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "sandbox_policy.h"

extern "C" {
int Sandbox_Active = 0;
void (*Sandbox_Before_Exit)() = nullptr;

FILE* __real_fopen(const char*, const char*);
FILE* __real_fopen64(const char*, const char*);
FILE* __real_freopen(const char*, const char*, FILE*);
FILE* __real_freopen64(const char*, const char*, FILE*);
int __real_open(const char*, int, ...);
int __real_open64(const char*, int, ...);
int __real_openat(int, const char*, int, ...);
int __real_creat(const char*, mode_t);
int __real_remove(const char*);
int __real_unlink(const char*);
int __real_rename(const char*, const char*);
int __real_chdir(const char*);
int __real_system(const char*);
FILE* __real_popen(const char*, const char*);
int __real_execve(const char*, char* const[], char* const[]);
int __real_execv(const char*, char* const[]);
int __real_execvp(const char*, char* const[]);
int __real_execvpe(const char*, char* const[], char* const[]);
int __real_posix_spawn(pid_t*, const char*, const posix_spawn_file_actions_t*,
                       const posix_spawnattr_t*, char* const[], char* const[]);
int __real_posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*,
                        const posix_spawnattr_t*, char* const[], char* const[]);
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

// Inside a run no program is started.
bool refused_exec() {
  if (!Sandbox_Active) return false;
  errno = EPERM;
  return true;
}

// The arguments of execl and its kin after the first, up to their null,
// as the argument vector of the execv form.
std::vector<char*> arg_vector(const char* first, va_list ap) {
  std::vector<char*> args{const_cast<char*>(first)};
  while (args.back() != nullptr) args.push_back(va_arg(ap, char*));
  return args;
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
FILE* __wrap_freopen64(const char* path, const char* mode, FILE* f) {
  return refused(path) ? nullptr : __real_freopen64(path, mode, f);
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
int __wrap_creat(const char* path, mode_t mode) {
  return refused_open(path, O_CREAT | O_WRONLY | O_TRUNC) ? -1 : __real_creat(path, mode);
}
int __wrap_remove(const char* path) {
  return refused(path) ? -1 : __real_remove(path);
}
int __wrap_unlink(const char* path) {
  return refused(path) ? -1 : __real_unlink(path);
}
int __wrap_rename(const char* from, const char* to) {
  return refused(from) || refused(to) ? -1 : __real_rename(from, to);
}
int __wrap_chdir(const char* path) {
  return refused(path) ? -1 : __real_chdir(path);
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
int __wrap_execve(const char* path, char* const argv[], char* const envp[]) {
  return refused_exec() ? -1 : __real_execve(path, argv, envp);
}
int __wrap_execv(const char* path, char* const argv[]) {
  return refused_exec() ? -1 : __real_execv(path, argv);
}
int __wrap_execvp(const char* file, char* const argv[]) {
  return refused_exec() ? -1 : __real_execvp(file, argv);
}
int __wrap_execvpe(const char* file, char* const argv[], char* const envp[]) {
  return refused_exec() ? -1 : __real_execvpe(file, argv, envp);
}
int __wrap_execl(const char* path, const char* arg, ...) {
  if (refused_exec()) return -1;
  va_list ap;
  va_start(ap, arg);
  std::vector<char*> args = arg_vector(arg, ap);
  va_end(ap);
  return __real_execv(path, args.data());
}
int __wrap_execlp(const char* file, const char* arg, ...) {
  if (refused_exec()) return -1;
  va_list ap;
  va_start(ap, arg);
  std::vector<char*> args = arg_vector(arg, ap);
  va_end(ap);
  return __real_execvp(file, args.data());
}
// execle's environment follows the null that ends its arguments.
int __wrap_execle(const char* path, const char* arg, ...) {
  if (refused_exec()) return -1;
  va_list ap;
  va_start(ap, arg);
  std::vector<char*> args = arg_vector(arg, ap);
  char* const* envp = va_arg(ap, char* const*);
  va_end(ap);
  return __real_execve(path, args.data(), envp);
}
int __wrap_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  if (Sandbox_Active) return EPERM;
  return __real_posix_spawn(pid, path, actions, attr, argv, envp);
}
int __wrap_posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                        const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  if (Sandbox_Active) return EPERM;
  return __real_posix_spawnp(pid, file, actions, attr, argv, envp);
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
