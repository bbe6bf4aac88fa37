// DecodeText under every character set: the first byte picks it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "help/Tagsift.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string out = morvandelisk::help::DecodeText(text, static_cast<std::uint8_t>(data[0] % 24));
  (void)out;
  return 0;
}
