// Printing: the output channel, the value printer with its line breaking,
// the formatted printer and function source listings.
//
// Every message is formatted into the shared Format_Buffer and emitted to the
// standard output, or character by character into the editor when it runs.
// Destination files are FILE*; stdout stands for the console channel.
#pragma once
#include <cstdio>

#include "values/values.h"

constexpr int Format_Buffer_Size = 200;
extern char Format_Buffer[Format_Buffer_Size];

void emit();                            // writes Format_Buffer to the console channel
void emit_to(FILE* f);                  // to f (the console channel when f is stdout)
void emitf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void emitf_to(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void emit_text(const char* text);       // plain text, any length, to the console channel
void emit_char(int c);                  // one character to the console channel
void flush_output();                    // flush stdout, or repaint the editor
// Set once a write to the standard output has failed (said on stderr).
extern bool Output_Failed;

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
