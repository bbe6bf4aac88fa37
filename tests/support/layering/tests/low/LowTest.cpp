// A library's own tests may include its internals; files of tests/ may name
// each other relatively, as they are no library.
#include "../support/Helper.h"
#include "low/LowInternal.h"
