// Down to a public header of a library high may use.
#include "high/High.h"
#include "low/Low.h"
