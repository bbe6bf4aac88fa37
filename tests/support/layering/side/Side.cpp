// Beside low and high.
#include "side/Side.h"
