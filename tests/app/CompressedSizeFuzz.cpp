// The size-estimate compressor on arbitrary bytes: the same count twice,
// from both forms of the mixer arithmetic.
#include <cstdint>
#include <cstdlib>

#include "app/core/CompressedSize.h"
#include "app/core/CompressedSizeModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvandelisk;
  const auto n = std::uint32_t(size);
  const std::uint32_t first = CompressedSize(data, n);
  if (CompressedSize(data, n) != first) std::abort();
  if (sizeestimate::Compress(data, n, sizeestimate::TMixArithmetic::Scalar, nullptr) != first) std::abort();
  // A context-mixing coder never needs more than a few bytes above its input.
  if (first > n + n / 8 + 16) std::abort();
  return 0;
}
