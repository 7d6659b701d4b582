// Files and formatted input: the file functions, the Print/PrintF/Read/ReadF
// opcodes and readf items.
#pragma once
#include <cstdio>

#include "values/values.h"

// End_Of_Input_Flag, set by the scanner and by readf, is in front/front.h.

Ref predef_openr(Ref name);
Ref predef_openw(Ref name);
Ref predef_opena(Ref name);
Ref predef_close(Ref file);
Ref predef_eof(Ref file);
// Reads one formatted item into target; returns the reader state to keep.
int readf_item(Ref target, Ref format, FILE* file, int read_state);
