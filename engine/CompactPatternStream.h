// The compact pattern stream: the order list and the patterns unrolled in
// play order as one delta-coded event list per channel, split into seven
// byte streams (time, flags, note, instrument, volume, effect, parameter) so
// that a general-purpose compressor finds long runs of like bytes. Stripped
// modules and the compact data export store the patterns this way.
//
// The functions work on the song's pattern cells as bytes: 256 patterns of
// 64 rows of 32 channels of 5-byte cells {note, instrument, volume, effect,
// parameter}, pattern-major, and the 256-byte order list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvandelisk {

inline constexpr std::size_t kPatternCellSize = 5;
inline constexpr std::size_t kPatternCellsSize = 256 * 64 * 32 * kPatternCellSize;
inline constexpr std::size_t kCompactStreamHeaderSize = 7 * 4;

// Flag values of an event.
inline constexpr std::uint8_t kCompactFlagNote = 1;
inline constexpr std::uint8_t kCompactFlagInstrument = 2;
inline constexpr std::uint8_t kCompactFlagVolume = 4;
inline constexpr std::uint8_t kCompactFlagEffect = 8;
inline constexpr std::uint8_t kCompactFlagParameter = 16;
inline constexpr std::uint8_t kCompactFlagKeepAlive = 32;
inline constexpr std::uint8_t kCompactFlagOrderSkip = 64;
inline constexpr std::uint8_t kCompactFlagOrderEnd = 96;
inline constexpr std::uint8_t kCompactFlagChannelEnd = 128;

// Appends the stream of the song to `out`.
void EncodeCompactPatternStream(const std::uint8_t* patternCells, const std::uint8_t* orders,
                                std::vector<std::uint8_t>& out);

// Decodes a stream into cells and orders that the caller has cleared to empty
// cells and 255 (pattern k lands at order position k). Reads only the
// `size` bytes given; entries past order position 255, field bytes past their
// stream and streams past `size` end the decoding, and false reports such
// damaged data (what was decoded up to there stays).
bool DecodeCompactPatternStream(const std::uint8_t* stream, std::size_t size, std::uint8_t* patternCells,
                                std::uint8_t* orders);

// Bytes a whole stream takes according to its header: 28 plus the seven
// sizes; 0 when fewer than 28 bytes are given.
std::uint64_t CompactPatternStreamSize(const std::uint8_t* stream, std::size_t size);

}  // namespace morvandelisk
