// Refused: written from "." (found through the root).
#include "./low/Low.h"
