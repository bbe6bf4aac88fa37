// THTML: parse and render any bytes, as UTF-8 and as UCS-2.
#include <cstddef>
#include <cstdint>
#include <string>

#include "help/Tagsift.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  morvandelisk::help::THTML html(text, size && (data[0] & 1) ? 20 : 22);
  std::string out = html.GetText();
  (void)out;
  return 0;
}
