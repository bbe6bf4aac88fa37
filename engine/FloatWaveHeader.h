// The 44 bytes that open every float WAV file the program writes: the RIFF
// preamble, a plain 16-byte IEEE-float "fmt " record and the "data" chunk's
// header. Renders, instrument saves and sample saves share it so the format
// record cannot drift between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvandelisk {

inline constexpr std::size_t kFloatWaveHeaderBytes = 44;
inline constexpr std::uint16_t kFloatWaveTag = 3;

// dataBytes is the data chunk's size; the RIFF size covers the header and
// the data only, so a writer that appends further chunks rewrites it once
// the file's length is known. Fields are little-endian whatever the host.
inline void FloatWaveHeader(std::uint8_t (&header)[kFloatWaveHeaderBytes], std::uint16_t channels,
                            std::uint32_t sampleRate, std::uint32_t dataBytes) {
  auto u32 = [&](std::size_t at, std::uint32_t v) {
    for (std::size_t i = 0; i < 4; ++i) header[at + i] = std::uint8_t(v >> (8 * i));
  };
  auto u16 = [&](std::size_t at, std::uint16_t v) {
    header[at] = std::uint8_t(v);
    header[at + 1] = std::uint8_t(v >> 8);
  };
  const std::uint32_t frameBytes = 4u * channels;
  std::memcpy(header, "RIFF", 4);
  u32(4, dataBytes + 36);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  u32(16, 16);
  u16(20, kFloatWaveTag);
  u16(22, channels);
  u32(24, sampleRate);
  u32(28, sampleRate * frameBytes);
  u16(32, std::uint16_t(frameBytes));
  u16(34, 32);
  std::memcpy(header + 36, "data", 4);
  u32(40, dataBytes);
}

}  // namespace morvandelisk
