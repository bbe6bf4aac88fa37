// A file of its own folder plainly; its library's headers from the root, not
// from "..".
#include "Part.h"
#include "high/High.h"
#include "../High.h"
