// Refused: an internal header of low.
#include "low/LowInternal.h"
