// Raw inflate, unshrink and explode: the first byte picks the decoder (and the
// explode variant), the rest is the compressed stream.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "help/YelkArchiveDecompress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const int methods[] = {8, 1, 6, 6, 6, 6};
  int pick = data[0] % 6;
  std::uint16_t flags = pick >= 2 ? static_cast<std::uint16_t>((pick - 2) << 1) : 0;
  std::vector<std::uint8_t> out;
  morvandelisk::help::DecodeRaw(methods[pick], data + 1, size - 1, flags, 4u << 20, out);
  return 0;
}
