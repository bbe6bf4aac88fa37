// Builds RIFF WAVE bytes chunk by chunk for the reader's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "resynthesis/YelkStream.h"

namespace wavfixtures {

using Bytes = std::vector<std::uint8_t>;

// Writes the low 16 bits little-endian, e.g. 0x1234 gives 0x34 then 0x12; higher bits are dropped.
inline void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}
// Low half first, so 32-bit values are also little-endian.
inline void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// The size field counts only the body; with `pad` an odd body gets one trailing zero byte that the
// size leaves out, e.g. a 3-byte body gives 12 bytes with size 3.
inline Bytes Chunk(const char* id, const Bytes& body, bool pad = false) {
  Bytes b;
  PutId(b, id);
  Put32(b, std::uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (pad && (body.size() & 1)) b.push_back(0);
  return b;
}

inline Bytes Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                 std::uint16_t blockAlign = 0) {
  Bytes b;
  Put16(b, tag);
  Put16(b, channels);
  Put32(b, rate);
  // A zero `blockAlign` means derive it: 2 channels of 16 bits give 4 bytes, and the byte rate is
  // rate times that, 44100 x 4.
  const std::uint16_t align = blockAlign ? blockAlign : std::uint16_t(channels * bits / 8);
  Put32(b, rate * align);
  Put16(b, align);
  Put16(b, bits);
  return b;
}

// A 40-byte extensible format body with the given sub-format code.
inline Bytes FmtExtensible(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, std::uint16_t subFormat) {
  Bytes b = Fmt(0xFFFE, channels, rate, bits);
  // Extension size, then valid bits and the channel mask: front centre for mono, front left and
  // right otherwise.
  Put16(b, 22);
  Put16(b, bits);
  Put32(b, channels == 1 ? 4 : 3);
  Put16(b, subFormat);
  const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  b.insert(b.end(), tail, tail + 14);
  return b;
}

// Nine 32-bit header values, the eighth being the loop count, then 24 bytes per loop.
inline Bytes Smpl(const std::vector<std::vector<std::uint32_t>>& loops) {
  Bytes b;
  const std::uint32_t header[9] = {0, 0, 22675, 60, 0, 0, 0, std::uint32_t(loops.size()), 0};
  for (std::uint32_t v : header) Put32(b, v);
  for (const auto& loop : loops) {  // {type, start, end}
    Put32(b, 0);
    Put32(b, loop[0]);
    Put32(b, loop[1]);
    Put32(b, loop[2]);
    Put32(b, 0);
    Put32(b, 0);
  }
  return b;
}

inline Bytes Riff(const std::vector<Bytes>& chunks) {
  Bytes b;
  PutId(b, "RIFF");
  // Placeholder, filled in once every chunk is appended.
  Put32(b, 0);
  PutId(b, "WAVE");
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  // Everything after the size field: one 12-byte chunk gives 24 bytes in all and a size of 16.
  const std::uint32_t size = std::uint32_t(b.size() - 8);
  std::memcpy(b.data() + 4, &size, 4);
  return b;
}

inline void Fill(morvandelisk::TYelkStream& stream, const Bytes& bytes) {
  stream.Clear();
  stream.Write(bytes.data(), std::int64_t(bytes.size()));
  // Rewound so the reader starts at the first byte.
  stream.SetPosition(0);
}

inline Bytes Contents(morvandelisk::TYelkStream& stream) {
  Bytes b(std::size_t(stream.GetSize()));
  if (!b.empty()) std::memcpy(b.data(), stream.Memory(), b.size());
  return b;
}

}  // namespace wavfixtures
