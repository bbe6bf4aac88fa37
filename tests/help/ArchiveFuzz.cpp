// Archive bytes through Open and the extraction of every listed entry.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "help/YelkArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morvandelisk::help::TYelkArchive a;
  if (!a.Open(data, size, "fuzz.zip")) return 0;
  std::vector<std::uint8_t> out;
  for (const auto& f : a.Files) a.ExtractCode(f.Name, out);
  return 0;
}
