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

// What a stream cut short (or otherwise damaged) could not give.
struct TCompactStreamLoss {
  // Order positions (= pattern numbers) some of whose rows were not read in
  // full: a field whose stream ran out, or a channel whose events ended early.
  bool RowsLost[256] = {};
  // The order list's length is known from the first channel that ends; when
  // none does, positions from this one on are unknown (the stream does not
  // tell whether there were any). 256 when the length is known.
  std::uint32_t UnknownPositionsFrom = 256;
};

// Decodes a stream into cells and orders that the caller has cleared to empty
// cells and 255 (pattern k lands at order position k). Reads only the
// `size` bytes given; entries past order position 255 and streams past
// `size` end the decoding, and false reports such damaged data (what was
// decoded up to there stays). The seven streams are independent: a field
// stream that runs out loses only that field of the later events, whose
// times and other fields still land; `loss`, when given, receives what could
// not be read.
bool DecodeCompactPatternStream(const std::uint8_t* stream, std::size_t size, std::uint8_t* patternCells,
                                std::uint8_t* orders, TCompactStreamLoss* loss = nullptr);

// Bytes a whole stream takes according to its header: 28 plus the seven
// sizes; 0 when fewer than 28 bytes are given.
std::uint64_t CompactPatternStreamSize(const std::uint8_t* stream, std::size_t size);

}  // namespace morvandelisk
