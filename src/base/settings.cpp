// The interpreter's state flags and on/off settings, the arena's base, the
// hooks into the folders above and the build's revision record.  The
// settings are switched by directives and survive errors.
#include "base/base.h"

bool No_Editor = true;
bool Line_Edit = false;
bool Silent = false;
bool From_Files = true;
bool Non_Interactive = true;
bool Prompt_Pending = true;
Ref Current_Text = NilL;
FILE* Record_File = nullptr;
bool Batch_Mode = false;
bool Kernel_Mode = false;
int Failure_Reports = 0;
bool Video_Direct = true;  // accepted and kept; the model draws the same either way

bool Echo_On = false;
bool Verbose_On = false;
bool Trace_On = false;
bool Source_On = true;
bool Stack_On = true;
bool Code_On = false;
bool Gc_On = false;
bool Step_Mode = false;

char* Arena_Base = nullptr;

UpperHooks Hooks = {};

// Fixed per commit (not stamped per build): revision, date yy/mm/dd, time.
const char* const Revision_Record = "$Header: talvo 2.0.1 26/12/20 04:00:00 $";
