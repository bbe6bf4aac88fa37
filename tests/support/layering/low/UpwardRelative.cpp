// Refused twice: written relative to this folder, it still reaches up into
// high.
#include "../high/High.h"
