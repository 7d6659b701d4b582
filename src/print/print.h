// Printing: the value printer with its line breaking, the formatted printer,
// function source listings and the identifier table.  The output channel
// they write through is in base/base.h.
//
// Destination files are FILE*; stdout stands for the console channel.
#pragma once
#include <cstdio>

#include "print/ids.h"
#include "values/values.h"

// Value printer.
extern int Max_Line;   // 10..200, initially 75
extern int Precision;  // digits of reals, initially 3; negative: exponent form
void print_text(const char* text, FILE* f);
void print_end(FILE* f);
void print_end_bare(FILE* f);  // as print_end, with a plain line end (no ";")
void mcPrint(Ref value, FILE* f, int mode);
void print_elements(Ref structure, FILE* f, int ordered, int mode);
void print_formatted(Ref value, Ref format, FILE* f);
int set_max_line(int n);  // returns the previous width

// Function source listings: the `pp` directive with an argument, and the
// file the listings go to (stdout until a file is named).
void pp_directive(char* rest);
extern FILE* PP_File;
