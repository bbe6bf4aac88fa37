// Number helpers of the wave editor: every float-to-integer conversion of the
// editor goes through these (out-of-range conversions are undefined in C++),
// and the one conversion of $BBGGRR colour values.
#pragma once

#include <cmath>
#include <cstdint>

namespace morvandelisk {

// Truncation toward zero; 0 for magnitudes of 2^31 and more, infinities, NaN.
inline std::int32_t TruncToInt(double value) {
  if (!(value > -2147483648.0 && value < 2147483648.0)) return 0;
  return std::int32_t(value);
}
// Round half to even (the FPU's default mode); 0 outside the 32-bit range.
inline std::int32_t RoundToInt(double value) {
  const double r = std::nearbyint(value);
  if (!(r >= -2147483648.0 && r < 2147483648.0)) return 0;
  return std::int32_t(r);
}
inline std::int32_t ClampInt(std::int64_t value, std::int32_t lo, std::int32_t hi) {
  return value < lo ? lo : value > hi ? hi : std::int32_t(value);
}

// A $BBGGRR colour value as 0xFFRRGGBB (opaque RGB32 pixel).
constexpr std::uint32_t BgrColorToPixel(std::uint32_t bgr) {
  return 0xFF000000u | (bgr & 0xFFu) << 16 | (bgr & 0xFF00u) | (bgr >> 16 & 0xFFu);
}

}  // namespace morvandelisk
