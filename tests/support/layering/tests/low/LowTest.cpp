// A library's own tests may include its internals.
#include "low/LowInternal.h"
