// Follows every x87 instruction's effect on the register stack through an
// assembler text of the Orvel generator, jumps included.
#pragma once

#include <string>
#include <vector>

namespace orveltest {

std::vector<std::string> SplitLines(const std::string& text);

// Empty when the depth stays within 8, is 0 at every line marker and call
// and 0 or 1 at every ret; otherwise what went wrong and where.
std::string CheckX87Depth(const std::string& text);

}  // namespace orveltest
