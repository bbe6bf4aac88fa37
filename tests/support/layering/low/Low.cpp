// A library may include its own internals.
#include "low/Low.h"
#include "low/LowInternal.h"
