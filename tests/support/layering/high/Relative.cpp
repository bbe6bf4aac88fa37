// Refused: a public header of a library high may use, written relative to
// this folder.
#include "../low/Low.h"
