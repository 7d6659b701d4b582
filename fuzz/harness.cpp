// libFuzzer harness: each input is the whole standard input of one
// interpreter run ("talvo -d -s"), in a fresh fork, in a fresh temporary
// directory, with file names confined to it and commands refused (the
// link-time wrappers of sandbox_wrap.cpp).
//
// An input whose first line is the comment "$ talvo -e" (any of the flags
// -e and -v) runs with those flags as well, as in the process runner.
//
// The fork keeps the fuzzer alive across the interpreter's own ways out
// (exit, a fatal report, a failed internal check, a crash).  The run's
// coverage comes back through a shared copy of the 8-bit edge counters: the
// child copies its counters there when it ends (exit, abort, sanitizer
// death), and the parent merges them into its own after the wait, so that
// the fuzzer sees what the run reached.
//
// The parent classifies the run and aborts (so that the fuzzer saves the
// input) when it finds a failure:
//   sanitizer  a sanitizer report on standard error
//   assertion  "Assertion failed" on standard error
//   crash      death by a signal the parent did not send
//   hang       no exit and no output within TALVO_FUZZ_ANSWER seconds of
//              the interrupt signal sent after TALVO_FUZZ_HANG seconds
//   internal   an internal object or an unknown kind in the printed output
// A run that keeps answering interrupts past TALVO_FUZZ_SLOW seconds, or
// that grows beyond TALVO_FUZZ_RSS_MB of resident memory, is stopped and
// counted, not reported.  TALVO_FUZZ_FINDINGS names a folder that receives
// each failing input (CLASS-HASH) with its log (CLASS-HASH.log).
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

[[noreturn]] void talvo_main(int argc, char** argv);

extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak));
void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));
extern int Sandbox_Active;
extern void (*Sandbox_Before_Exit)();
}

namespace {

struct Settings {
  double hang = 3;     // seconds before the first interrupt
  double answer = 1;   // seconds the interpreter has to answer it
  double slow = 20;    // seconds after which an answering run is dropped
  long rss_mb = 1024;  // resident memory beyond which a run is dropped
  std::string findings;
  std::string tmp = "/tmp";
} Config;

struct Counts {
  unsigned long runs = 0, interrupted = 0, slow = 0, memory = 0;
} Stats;

uint8_t* Shared_Counters = nullptr;
size_t Counter_Bytes = 0;
int Input_Fd = -1;

double env_number(const char* name, double fallback) {
  const char* v = getenv(name);
  return v && *v ? atof(v) : fallback;
}

double now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void save_counters() {
  if (Shared_Counters) memcpy(Shared_Counters, __start___sancov_cntrs, Counter_Bytes);
}

void on_abort_in_child(int sig) {
  save_counters();
  signal(sig, SIG_DFL);
  raise(sig);
}

void merge_counters() {
  if (!Shared_Counters) return;
  for (size_t i = 0; i < Counter_Bytes; i++) {
    if (Shared_Counters[i] > __start___sancov_cntrs[i])
      __start___sancov_cntrs[i] = Shared_Counters[i];
  }
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

void remove_tree(const char* dir) {
  nftw(dir, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// The extra flags a first line "$ talvo -e -v" asks for (at most two).
int session_flags(const uint8_t* data, size_t size, char flags[2][3]) {
  static const char head[] = "$ talvo";
  size_t n = sizeof head - 1;
  if (size < n || memcmp(data, head, n) != 0) return 0;
  int count = 0;
  size_t i = n;
  while (i + 2 < size && data[i] == ' ' && data[i + 1] == '-' &&
         (data[i + 2] == 'e' || data[i + 2] == 'v')) {
    if (count < 2) {
      flags[count][0] = '-';
      flags[count][1] = static_cast<char>(data[i + 2]);
      flags[count][2] = 0;
      count++;
    }
    i += 3;
  }
  while (i < size && data[i] == ' ') i++;
  return i < size && data[i] == '\n' ? count : 0;
}

[[noreturn]] void run_child(const char* dir, int out_fd, int err_fd, const uint8_t* data,
                            size_t size) {
  // Into the run's directory before the sandbox holds every name to it.
  if (chdir(dir) != 0) {
    perror("talvo-fuzz: chdir to the run's directory");
    abort();
  }
  Sandbox_Active = 1;
  Sandbox_Before_Exit = save_counters;
  // The fuzzer's own handlers would treat the run's signals as its own end.
  for (int sig : {SIGINT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE}) signal(sig, SIG_DFL);
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGABRT, on_abort_in_child);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_counters);
  rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  rlimit file_size = {64 << 20, 64 << 20};  // a runaway writer gets EFBIG
  setrlimit(RLIMIT_FSIZE, &file_size);
  dup2(Input_Fd, 0);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  static char arg0[] = "talvo", arg1[] = "-d", arg2[] = "-s";
  static char extra[2][3];
  int count = session_flags(data, size, extra);
  char* argv[] = {arg0, arg1, arg2, extra[0], extra[1], nullptr};
  argv[3 + count] = nullptr;
  talvo_main(3 + count, argv);
}

long resident_mb(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  long size = 0, resident = 0;
  if (fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
  fclose(f);
  return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

// What the parent saw of one run.
struct Run {
  int status = 0;
  bool hang = false, dropped_slow = false, dropped_memory = false, interrupted = false;
  std::string out, err;  // the first bytes of each stream
};

// Reads what is there without blocking; false at end of stream.
bool drain(int fd, std::string& keep, size_t limit, size_t* total) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      if (keep.size() < limit)
        keep.append(buf, std::min(static_cast<size_t>(n), limit - keep.size()));
      if (total) *total += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return false;
    return errno == EAGAIN || errno == EINTR;
  }
}

Run watch_child(pid_t pid, int out_fd, int err_fd) {
  Run run;
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  fcntl(out_fd, F_SETFL, O_NONBLOCK);
  fcntl(err_fd, F_SETFL, O_NONBLOCK);
  bool out_open = true, err_open = true, exited = false;
  size_t out_total = 0, out_at_interrupt = 0;
  double start = now(), next_interrupt = start + Config.hang, answer_by = 0, next_rss = start + 0.1;
  while (!exited) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_fd, POLLIN, 0};
    if (err_open) fds[n++] = {err_fd, POLLIN, 0};
    if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    poll(fds, static_cast<nfds_t>(n), pidfd >= 0 || out_open || err_open ? 20 : 5);
    if (out_open) out_open = drain(out_fd, run.out, 1 << 20, &out_total);
    if (err_open) err_open = drain(err_fd, run.err, 256 << 10, nullptr);
    if (waitpid(pid, &run.status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    double t = now();
    if (t >= next_rss) {
      next_rss = t + 0.1;
      if (resident_mb(pid) > Config.rss_mb) {
        run.dropped_memory = true;
        break;
      }
    }
    if (answer_by > 0 && out_total > out_at_interrupt) {
      // Answered: interrupt again soon, until the rest of the input is used.
      answer_by = 0;
      next_interrupt = t + 0.25;
    }
    if (answer_by > 0 && t >= answer_by) {
      run.hang = true;
      break;
    }
    if (answer_by == 0 && t >= next_interrupt) {
      if (t - start >= Config.slow) {
        run.dropped_slow = true;
        break;
      }
      kill(pid, SIGINT);
      run.interrupted = true;
      out_at_interrupt = out_total;
      answer_by = t + Config.answer;
    }
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &run.status, 0);
  }
  // Whatever is still buffered in the pipes.
  if (out_open) drain(out_fd, run.out, 1 << 20, &out_total);
  if (err_open) drain(err_fd, run.err, 256 << 10, nullptr);
  if (pidfd >= 0) close(pidfd);
  return run;
}

bool contains(const std::string& s, const char* what) {
  return s.find(what) != std::string::npos;
}

// The failure class of a run, or "" when it is not a failure.
std::string classify(const Run& run, const uint8_t* data, size_t size, std::string& detail) {
  static const char* sanitizer_marks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                          "runtime error:", "ERROR: UndefinedBehaviorSanitizer"};
  for (const char* m : sanitizer_marks) {
    if (contains(run.err, m)) {
      detail = m;
      return "sanitizer";
    }
  }
  if (contains(run.err, "Assertion failed")) {
    size_t at = run.err.find("Assertion failed");
    detail = run.err.substr(at, run.err.find('\n', at) - at);
    return "assertion";
  }
  if (run.hang) return "hang";
  if (run.dropped_slow || run.dropped_memory) return "";
  if (contains(run.err, "ERROR: libFuzzer: out-of-memory")) return "";
  if (WIFSIGNALED(run.status) && !(run.interrupted && WTERMSIG(run.status) == SIGINT)) {
    detail = strsignal(WTERMSIG(run.status));
    return "crash";
  }
  if (contains(run.err, "ERROR: libFuzzer: deadly signal")) {
    detail = "deadly signal";
    return "crash";
  }
  // A mark that the input itself could spell (controls are dropped when the
  // input is echoed) proves nothing.
  std::string input;
  for (size_t i = 0; i < size; i++) {
    if (data[i] >= 32) input += static_cast<char>(data[i]);
  }
  // An argument list is printed as !List! in reports on purpose; the
  // structure of a set or tuple never is.
  static const char* internal_marks[] = {"Bad arg to mcPrint", "!Tree!", "!HTree!"};
  for (const char* m : internal_marks) {
    if (contains(run.out, m) && !contains(input, m)) {
      detail = m;
      return "internal";
    }
  }
  return "";
}

uint64_t fnv1a(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

void save_finding(const std::string& cls, const std::string& log, const uint8_t* data,
                  size_t size) {
  if (Config.findings.empty()) return;
  char name[64];
  snprintf(name, sizeof name, "/%s-%016llx", cls.c_str(),
           static_cast<unsigned long long>(fnv1a(data, size)));
  std::string path = Config.findings + name;
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(data, 1, size, f);
    fclose(f);
  }
  if (FILE* f = fopen((path + ".log").c_str(), "wb")) {
    fwrite(log.data(), 1, log.size(), f);
    fclose(f);
  }
}

void print_counts() {
  fprintf(stderr,
          "talvo-fuzz: %lu runs, %lu interrupted, %lu dropped as slow, %lu dropped for memory\n",
          Stats.runs, Stats.interrupted, Stats.slow, Stats.memory);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Config.hang = env_number("TALVO_FUZZ_HANG", Config.hang);
  Config.answer = env_number("TALVO_FUZZ_ANSWER", Config.answer);
  Config.slow = env_number("TALVO_FUZZ_SLOW", Config.slow);
  Config.rss_mb =
      static_cast<long>(env_number("TALVO_FUZZ_RSS_MB", static_cast<double>(Config.rss_mb)));
  if (const char* f = getenv("TALVO_FUZZ_FINDINGS")) Config.findings = f;
  if (const char* t = getenv("TMPDIR"); t && *t) Config.tmp = t;
  Input_Fd = static_cast<int>(syscall(SYS_memfd_create, "talvo-input", 0));
  if (Input_Fd < 0) {
    perror("memfd_create");
    abort();
  }
  if (__start___sancov_cntrs && +__stop___sancov_cntrs > +__start___sancov_cntrs) {
    Counter_Bytes = static_cast<size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
    void* m =
        mmap(nullptr, Counter_Bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (m != MAP_FAILED) Shared_Counters = static_cast<uint8_t*>(m);
  }
  atexit(print_counts);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Stats.runs++;
  if (ftruncate(Input_Fd, 0) != 0 ||
      pwrite(Input_Fd, data, size, 0) != static_cast<ssize_t>(size)) {
    perror("input file");
    abort();
  }
  lseek(Input_Fd, 0, SEEK_SET);
  std::string dir = Config.tmp + "/talvo-fuzz-XXXXXX";
  if (!mkdtemp(dir.data())) {
    perror("mkdtemp");
    abort();
  }
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    perror("pipe");
    abort();
  }
  if (Shared_Counters) memset(Shared_Counters, 0, Counter_Bytes);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    abort();
  }
  if (pid == 0) {
    close(out[0]);
    close(err[0]);
    run_child(dir.c_str(), out[1], err[1], data, size);
  }
  close(out[1]);
  close(err[1]);
  Run run = watch_child(pid, out[0], err[0]);
  close(out[0]);
  close(err[0]);
  merge_counters();
  remove_tree(dir.c_str());
  if (run.interrupted) Stats.interrupted++;
  if (run.dropped_slow) Stats.slow++;
  if (run.dropped_memory) Stats.memory++;
  std::string detail;
  std::string cls = classify(run, data, size, detail);
  if (cls.empty()) return 0;
  std::string log = "talvo-fuzz: " + cls + (detail.empty() ? "" : ": " + detail) + "\n" + run.err;
  fprintf(stderr, "%s\n", log.c_str());
  save_finding(cls, log, data, size);
  abort();  // the fuzzer saves the input as a crash
}
