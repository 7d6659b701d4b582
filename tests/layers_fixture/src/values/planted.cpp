// Planted: one include of its own floor, one of a higher floor.
#include "numbers/numbers.h"
#include "top/top.h"
#include "base/base.h"
