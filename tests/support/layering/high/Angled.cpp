// Refused: a header of the tree in angle brackets.
#include <low/Low.h>
