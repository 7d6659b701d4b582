// Interrupt and arithmetic faults.  The interrupt key only sets a flag in its
// signal handler; the flag is polled where the program allocates or waits
// (poll_interrupt), never while the collector runs: a collection defers it
// and install_fault_handlers delivers it, once, when the collection ends.
// Real-arithmetic faults are found by checking results, not by traps.
#include <cmath>
#include <csignal>
#include <cstring>

#include "base/base.h"

volatile sig_atomic_t Interrupt_Flag = 0;
bool Faults_Deferred = false;
bool Interrupt_Pending = false;
bool Interrupts_Held = false;

namespace {
bool handlers_installed = false;

void note_interrupt_signal(int) { Interrupt_Flag = 1; }

void install_signal_handlers() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = note_interrupt_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns so the flag is seen
  sigaction(SIGINT, &sa, nullptr);
  handlers_installed = true;
}
}  // namespace

void install_fault_handlers() {
  if (!handlers_installed) install_signal_handlers();
  Faults_Deferred = false;
  Interrupt_Pending = Interrupt_Flag != 0;
  if (Interrupt_Pending && !Interrupts_Held) on_interrupt();
}

void defer_faults() { Faults_Deferred = true; }

void on_interrupt() {
  Interrupt_Flag = 0;
  Interrupt_Pending = false;
  Faults_Deferred = false;
  // The backspaces step back over the "^C" the terminal echoes; a notebook
  // shows no echo.
  emit_text(Kernel_Mode ? "INTERRUPT\n" : "\b\bINTERRUPT\n");
  Hooks.abandon_input_line();
  flush_output();
  recovery_jump();
}

void on_float_fault() {
  report_line("Error", "Floating point error");
  recovery_jump();
}

void on_math_error() {
  report_line("Error", "Arithmetic error");
  recovery_jump();
}

void check_real_result(double r) {
  if (__builtin_expect(!std::isfinite(r), 0)) on_float_fault();
}

void check_math_result(double r) {
  if (__builtin_expect(!std::isfinite(r), 0)) on_math_error();
}
