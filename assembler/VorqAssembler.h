// The assembler as the rest of the program sees it: assembler text in, a code
// image or an object file out, or the first error. TAssembler (VorqCore.h),
// its parser, passes and writers stay the folder's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvandelisk {

enum class TAssembleOutput : std::uint8_t {
  TRI64Image,    // the relocatable 64-bit image the code host loads
  COFF32Object,  // a 32-bit COFF object, as the command-line mode writes
};

// The text may name its own target (".target(tri64)"), as the compiler's
// does; the output kind gives the writer. True with the output's bytes; false
// with the first error's message, bytes untouched. Either way warnings, when
// given, receives every warning, one line each (empty when there is none).
bool AssembleText(const std::string& text, TAssembleOutput output, std::vector<std::uint8_t>& bytes,
                  std::string& firstError, std::string* warnings = nullptr);

}  // namespace morvandelisk
