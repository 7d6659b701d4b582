// Files and formatted input: the file functions, the Print/PrintF/Read/ReadF
// opcodes and readf items.
#pragma once
#include <cstdio>

#include "values/values.h"

// Set by the scanner when a `read ... from` source runs out and by readf when
// an item comes out empty; cleared at the start of each Read or ReadF.
extern bool End_Of_Input_Flag;

Ref predef_openr(Ref name);
Ref predef_openw(Ref name);
Ref predef_opena(Ref name);
Ref predef_close(Ref file);
Ref predef_eof(Ref file);
// Reads one formatted item into target; returns the reader state to keep.
int readf_item(Ref target, Ref format, FILE* file, int read_state);
