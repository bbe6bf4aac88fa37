// Refused: the tests of another folder include the public headers only.
#include "low/LowInternal.h"
