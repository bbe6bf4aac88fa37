// Builds the signed-distance glyphs of the text view from a font file: 128
// layers (layer = character code) of 128 rows x 64 texels, row 0 at the top,
// 16-bit little-endian. The advance spans the 64 columns; ascent to descent
// is centred in the 128 rows. A texel holds
//   clamp(0.5 + s / (2 diag), 0, 1) x 65535, rounded,
// s the exact distance from the texel centre to the outline (curves
// flattened into a fixed number of segments), negative inside by the nonzero
// winding rule, diag = sqrt(64^2 + 128^2). Codes 0-32 and 127 are blank. The
// bytes depend only on the font file: no hinting, no system font lookup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sdffont {

inline constexpr int kLayers = 128;
inline constexpr int kWidth = 64;
inline constexpr int kHeight = 128;
inline constexpr std::size_t kBytes = std::size_t{kLayers} * kWidth * kHeight * 2;

// Empty with a message in error when the font cannot be read.
std::vector<std::uint8_t> BuildGlyphs(const std::string& fontPath, std::string& error);

// The font's version text (name record 5), empty when absent.
std::string FontVersion(const std::string& fontPath);

// Lower-case hex SHA-256 of a file's bytes, empty when it cannot be read.
std::string FileSHA256(const std::string& path);
std::string SHA256Hex(const std::vector<std::uint8_t>& bytes);

}  // namespace sdffont
