/* Preloaded into the interpreter for the process-based fuzz runs
 * (LD_PRELOAD): file names are confined to the working directory and
 * commands are never run (see sandbox_policy.h).  Refused calls fail the
 * way the system would refuse them, with EACCES or EPERM, so the
 * interpreter takes its ordinary "cannot open" paths.  At load the run also
 * gets its limits: no core files, and files (standard output among them) of
 * at most TALVO_SANDBOX_FSIZE bytes (64 MiB by default), beyond which writes
 * fail instead of ending the run.  Under the sanitizer build the runner sets
 * verify_asan_link_order=0, since this library then comes before the
 * sanitizer runtime. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sandbox_policy.h"

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

__attribute__((constructor)) static void set_limits(void) {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  const char* size = getenv("TALVO_SANDBOX_FSIZE");
  rlim_t bytes = size && *size ? (rlim_t)strtoull(size, NULL, 10) : (rlim_t)64 << 20;
  struct rlimit files = {bytes, bytes};
  setrlimit(RLIMIT_FSIZE, &files);
  signal(SIGXFSZ, SIG_IGN);
}

static int refuse_path(const char* path) {
  if (sandbox_path_allowed(path)) return 0;
  errno = EACCES;
  return 1;
}

static int refuse_open(const char* path, int flags) {
  if (sandbox_open_allowed(path, flags)) return 0;
  errno = EACCES;
  return 1;
}

/* open's mode argument is present only when a file may be created. */
static mode_t mode_arg(int flags, va_list ap) {
  return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
}

FILE* fopen(const char* path, const char* mode) {
  return refuse_path(path) ? NULL : REAL(fopen)(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  return refuse_path(path) ? NULL : REAL(fopen64)(path, mode);
}
FILE* freopen(const char* path, const char* mode, FILE* f) {
  return refuse_path(path) ? NULL : REAL(freopen)(path, mode, f);
}
FILE* freopen64(const char* path, const char* mode, FILE* f) {
  return refuse_path(path) ? NULL : REAL(freopen64)(path, mode, f);
}
int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return refuse_open(path, flags) ? -1 : REAL(open)(path, flags, mode);
}
int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  return refuse_open(path, flags) ? -1 : REAL(open64)(path, flags, mode);
}
/* Relative names are confined only against the working directory. */
int openat(int dir, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_arg(flags, ap);
  va_end(ap);
  if (dir != AT_FDCWD && path[0] != '/') {
    errno = EACCES;
    return -1;
  }
  return refuse_open(path, flags) ? -1 : REAL(openat)(dir, path, flags, mode);
}
int creat(const char* path, mode_t mode) {
  return refuse_open(path, O_CREAT | O_WRONLY | O_TRUNC) ? -1 : REAL(creat)(path, mode);
}
int remove(const char* path) {
  return refuse_path(path) ? -1 : REAL(remove)(path);
}
int unlink(const char* path) {
  return refuse_path(path) ? -1 : REAL(unlink)(path);
}
int rename(const char* from, const char* to) {
  return refuse_path(from) || refuse_path(to) ? -1 : REAL(rename)(from, to);
}
int chdir(const char* path) {
  return refuse_path(path) ? -1 : REAL(chdir)(path);
}

/* Commands: nothing is ever run.  system(NULL) answers that no command
 * processor is available. */
int system(const char* command) {
  if (command == NULL) return 0;
  errno = EPERM;
  return -1;
}
FILE* popen(const char* command, const char* mode) {
  (void)command;
  (void)mode;
  errno = EPERM;
  return NULL;
}
int execve(const char* path, char* const argv[], char* const envp[]) {
  (void)path, (void)argv, (void)envp;
  errno = EPERM;
  return -1;
}
int execv(const char* path, char* const argv[]) {
  (void)path, (void)argv;
  errno = EPERM;
  return -1;
}
int execvp(const char* file, char* const argv[]) {
  (void)file, (void)argv;
  errno = EPERM;
  return -1;
}
int execvpe(const char* file, char* const argv[], char* const envp[]) {
  (void)file, (void)argv, (void)envp;
  errno = EPERM;
  return -1;
}
int execl(const char* path, const char* arg, ...) {
  (void)path, (void)arg;
  errno = EPERM;
  return -1;
}
int execlp(const char* file, const char* arg, ...) {
  (void)file, (void)arg;
  errno = EPERM;
  return -1;
}
int execle(const char* path, const char* arg, ...) {
  (void)path, (void)arg;
  errno = EPERM;
  return -1;
}
int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  (void)pid, (void)path, (void)actions, (void)attr, (void)argv, (void)envp;
  return EPERM;
}
int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  (void)pid, (void)file, (void)actions, (void)attr, (void)argv, (void)envp;
  return EPERM;
}
