/*
 * Encodes a song's pattern cells and order list into a compact byte stream and decodes them back,
 * both through CompactPatternStream. ExportCompactData writes four header bytes ahead of that
 * stream.
 */
#include "engine/CompactExport.h"

#include "engine/CompactPatternStream.h"

namespace morvandelisk {

// The codec reads and writes the pattern cells as kPatternCellsSize raw bytes and the orders as
// 256 bytes.
static_assert(sizeof(TSongEngine::Patterns) == kPatternCellsSize);
static_assert(sizeof(TSongEngine::Orders) == 256);

bool EncodeCompactPatterns(const TSongEngine* song, std::vector<std::uint8_t>& data) {
  data.clear();
  EncodeCompactPatternStream(reinterpret_cast<const std::uint8_t*>(song->Patterns), song->Orders, data);
  return true;
}

bool DecodeCompactPatterns(TSongEngine* song, const std::uint8_t* stream, std::size_t size) {
  return DecodeCompactPatternStream(stream, size, reinterpret_cast<std::uint8_t*>(song->Patterns), song->Orders);
}

bool ExportCompactData(const TSongEngine* song, std::vector<std::uint8_t>& data) {
  const TSongHeader& h = song->Header;
  // Speed, tempo, global volume and master volume come first, in this order.
  data = {h.InitialSpeed, h.InitialTempo, h.GlobalVolume, h.MasterVolume};
  std::vector<std::uint8_t> stream;
  if (!EncodeCompactPatterns(song, stream)) return false;
  data.insert(data.end(), stream.begin(), stream.end());
  return true;
}

}  // namespace morvandelisk
