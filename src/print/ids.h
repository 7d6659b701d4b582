// Identifier table: names to small numbers and back, each name's watch flag,
// the allocator of anonymous numbers and the environment listing.  It sits
// with the printer, its lowest user.
#pragma once

int id_of(const char* name);
void watch_id_on(const char* name);
void watch_id_off(const char* name);
int is_watched(int id);
int watch_count();  // how many names are watched
const char* id_text(int id);
void print_id(int id);  // "Anon(%d)" or "Var(%d) '%s'" through the output channel
int new_anon_id();
void release_anon_id();
extern int Anon_Low;
extern int Anon_Next;
void dump_ids(int flag);
