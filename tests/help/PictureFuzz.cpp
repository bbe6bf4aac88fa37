// The picture filter on any bytes: it never reads outside them, never hands
// the decoder more than it was given (but the end markers it closes), and
// what it accepts has a size and a cost that covers its pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "help/HelpPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto picture = morvandelisk::help::PictureForDecoder(std::span<const std::uint8_t>(data, size));
  if (!picture) return 0;
  const std::uint64_t pixels = std::uint64_t(picture->Width) * std::uint64_t(picture->Height);
  if (picture->Bytes.size() > size + 2 || picture->Width <= 0 || picture->Height <= 0 ||
      picture->DecodeBytes < pixels * 4 || picture->DecodeWork < pixels)
    std::abort();
  return 0;
}
