// Predefined functions: the table of all sixty, their installation as global
// bindings and the calling convention.
#pragma once
#include "values/values.h"

// Installs every predefined function as a global Binding, in table order.
void install_predefs();
// Calls the Predef `fn` with the argument List `args` (arity checked).
Ref call_predef(Ref fn, Ref args);
Ref call_predef_direct(Ref fn, const Ref* args, int n);
// Name of a Predef object.
const char* predef_name(Ref fn);
// Runs a command through the system's shell (empty: interactive shell) with
// the screen saved and restored and a key awaited when a terminal is present.
void run_system_command(const char* command);
