// The compact resynthesis stream: the settings the synthesis needs and the
// oscillator slots, quantised and split into delta-coded byte planes. The
// same bytes are a preset file and a pack-6 sample's stored channel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "resynthesis/WrsAnalysis.h"

namespace morvandelisk {

class TYelkStream;

// Appends the stream to `stream` at its position; true when all bytes went in.
bool WriteWRSStream(const TYelkWRSAnalysis& analysis, TYelkStream& stream);
std::vector<std::uint8_t> BuildWRSStream(const TYelkWRSAnalysis& analysis);

// Reads the whole of `stream` into the record. Outside bytes: a stream that
// is shorter than its counts declare, or holds a non-positive FFT size,
// overlap or rate, a negative length or non-finite factors, is refused with
// false and the record is left as it was (the song engine's checks).
bool ReadWRSStream(TYelkWRSAnalysis& analysis, TYelkStream& stream);
bool ReadWRSStream(TYelkWRSAnalysis& analysis, const std::uint8_t* data, std::size_t size);

}  // namespace morvandelisk
