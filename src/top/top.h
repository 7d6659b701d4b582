// Top level: the program entry with its flags, the start-up files, the chain
// of input sources and the top-level loop, and the start-up wiring of the
// hooks through which the lower folders reach the higher ones.
#pragma once
#include <cstdio>

#include "base/base.h"

extern FILE* Saved_Stdin;  // the standard input, kept while files are read

[[noreturn]] void talvo_main(int argc, char** argv);
FILE* find_startup_file(const char* base);
FILE* next_input_file();
// Sets every hook declared in the lower folders to the routine it reaches.
void install_hooks();
