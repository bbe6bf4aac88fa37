// The song reports on plain data: the playing time, the stripped sizes
// before and after the size-estimate compressor, and the instruments no
// pattern of the order list uses. None of them changes the song.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "app/core/CompressedSize.h"
#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// "m:ss.mmm" of a length in frames at sampleRate (minutes not padded).
QString SongLengthText(std::int64_t frames, std::int32_t sampleRate);

// The bytes the module writer stores for the instrument, in its layout;
// false when there is nothing to count (empty or AdLib instrument, a sample
// without data, a code instrument without module).
bool InstrumentStrippedBytes(const TSongInstrument& instrument, std::vector<std::uint8_t>& bytes);

// "n bytes, c bytes compressed", or empty when nothing was counted.
QString InstrumentSizeText(const TSongEngine* song, std::int32_t currentInstrument);

// "n bytes uncompressed and c bytes compressed"; `progress` follows the
// compressor, which takes seconds for a large song.
QString StrippedSizeText(const std::vector<std::uint8_t>& module, const TCompressProgress& progress = {});

// Each defined instrument (sample or code) that no cell of a pattern named
// by any of the 256 order entries uses, in ascending order, separated by
// ", " (no separator after the last); "No unused instruments." when
// there is none, so the box never opens empty.
QString UnusedInstrumentsText(const TSongEngine* song);

}  // namespace morvandelisk
