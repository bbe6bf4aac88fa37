// Refused: a path from this folder into a folder below it.
#include "part/Part.h"
