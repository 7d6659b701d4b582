// The interpreter's on/off settings and the build's revision record.  The
// settings are switched by directives and survive errors.
#include "top/top.h"

bool Echo_On = false;
bool Verbose_On = false;
bool Trace_On = false;
bool Source_On = true;
bool Stack_On = true;
bool Code_On = false;
bool Gc_On = false;
bool Step_Mode = false;

// Fixed per commit (not stamped per build): revision, date yy/mm/dd, time.
const char* const Revision_Record = "$Header: talvo 2.0.1 26/12/20 04:00:00 $";
