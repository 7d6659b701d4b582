// Allowed: the same floor.
#include "front/front.h"
