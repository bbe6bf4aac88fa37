// Refused: low reaches up into high.
#include "high/High.h"
