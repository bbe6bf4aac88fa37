// A library may include its own internals, a file of its own folder plainly,
// and system headers in angle brackets.
#include <vector>

#include "LowInternal.h"
#include "low/Low.h"
#include "low/LowInternal.h"
