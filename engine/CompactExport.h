// The compact song data (".mvq") for small stand-alone players: four song
// header bytes and the compact pattern stream. Nothing reads it back.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// The song's compact pattern stream (its patterns unrolled in order-list
// sequence), replacing `data`.
bool EncodeCompactPatterns(const TSongEngine* song, std::vector<std::uint8_t>& data);

// Decodes a stream into the song's patterns and orders, which the caller has
// cleared; false for damaged data (what was decoded stays).
bool DecodeCompactPatterns(TSongEngine* song, const std::uint8_t* stream, std::size_t size);

// Speed, tempo, global volume and master volume, then the stream; replaces
// `data`. True when the stream was appended.
bool ExportCompactData(const TSongEngine* song, std::vector<std::uint8_t>& data);

}  // namespace morvandelisk
