// Tries each call a sandboxed run must not make outside its directory and
// prints "NAME RESULT" per call: "ok", or the errno name it failed with.
// "on" switches the link-time wrappers on (the preloaded shim needs no
// switch) and takes the absolute name of a file outside; "off" leaves them
// off and checks that a rename and an execl pass through.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((weak)) int Sandbox_Active;
extern char** environ;

static void report(const char* name, bool ok, int err) {
  printf("%s %s\n", name,
         ok              ? "ok"
         : err == EACCES ? "EACCES"
         : err == EPERM  ? "EPERM"
                         : strerror(err));
  fflush(stdout);
}
#define TRY(name, call)       \
  do {                        \
    errno = 0;                \
    bool ok_ = (call);        \
    report(name, ok_, errno); \
  } while (0)

int main(int argc, char** argv) {
  char* const args[] = {const_cast<char*>("echo"), const_cast<char*>("ran"), nullptr};
  if (strcmp(argv[1], "off") == 0) {
    TRY("rename-out", rename("a", "../moved") == 0);
    execl("/bin/echo", "echo", "passed", "through", static_cast<char*>(nullptr));
    return 1;
  }
  if (&Sandbox_Active) Sandbox_Active = 1;
  pid_t pid;
  TRY("rename-in", rename("a", "b") == 0);
  TRY("rename-out", rename("b", "../moved") == 0);
  TRY("rename-from-out", rename("../outside", "c") == 0);
  TRY("unlink-out", unlink("../outside") == 0);
  TRY("remove-absolute", remove(argv[2]) == 0);
  TRY("unlink-in", unlink("b") == 0);
  TRY("creat-out", [] {
    int fd = creat("../made", 0600);
    return fd >= 0 && close(fd) == 0;
  }());
  TRY("fopen-out", fopen("../made", "w") != nullptr);
  TRY("chdir-out", chdir("..") == 0);
  TRY("system", system("echo ran") == 0);
  TRY("posix_spawn",
      (errno = posix_spawn(&pid, "/bin/echo", nullptr, nullptr, args, environ)) == 0);
  TRY("execv", execv("/bin/echo", args) == 0);
  TRY("execvp", execvp("echo", args) == 0);
  TRY("execve", execve("/bin/echo", args, environ) == 0);
  TRY("execlp", execlp("echo", "echo", "ran", static_cast<char*>(nullptr)) == 0);
  TRY("execle", execle("/bin/echo", "echo", "ran", static_cast<char*>(nullptr), environ) == 0);
  TRY("execl", execl("/bin/echo", "echo", "ran", static_cast<char*>(nullptr)) == 0);
  return 0;
}
