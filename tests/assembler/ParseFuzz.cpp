// Fuzz target: any text given to Parse ends in items or in one error in the
// message layout, under the targets BIN, COFF32 and TRI64. The first byte
// chooses the target.
#include "assembler/VorqCore.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace morvandelisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 8192) return 0;
  static const char* const kHeads[] = {".target(bin)\n", ".target(coff32)\n",
                                       ".cpu(all)\n.target(tri64)\n.default(rel)\n"};
  const std::string head = kHeads[data[0] % 3];
  TAssembler assembler;
  assembler.Parse(head + std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  const TAssemblerMessages& m = assembler.Messages;
  if (m.HasError && (m.FirstError.rfind("Error(", 0) != 0 || m.FirstError.size() < 2 ||
                     m.FirstError.compare(m.FirstError.size() - 2, 2, "\r\n") != 0))
    std::abort();
  return 0;
}
