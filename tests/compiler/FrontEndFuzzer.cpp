// Arbitrary text into the Orvel front end, for both targets: every input must
// end in a tree or a compile error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "compiler/OrvelFrontEnd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvandelisk::orvel;
  const std::string source(reinterpret_cast<const char*>(data), size);
  for (TTargetForm target : {TTargetForm::x86_32, TTargetForm::x86_64}) {
    std::string error;
    OrvelParse(source, target, error);
  }
  return 0;
}
