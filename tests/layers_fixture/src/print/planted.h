// Planted: an include two floors up in a header.
#include "vm/vm.h"
#include "values/values.h"
