/*
 * Turns the song record into report texts without writing to it. Both size texts measure bytes
 * through CompressedSize. The bytes for one instrument come from InstrumentStrippedBytes, which
 * re-encodes a sample by its Pack value or compacts a code image.
 */
#include "app/core/SongReports.h"

#include <cstdlib>

#include "app/core/CompressedSize.h"
#include "engine/CodeData.h"
#include "engine/CodeImage.h"
#include "engine/CodeSymbols.h"
#include "engine/SampleEncodings.h"

namespace morvandelisk {

QString SongLengthText(std::int64_t frames, std::int32_t sampleRate) {
  // Milliseconds come first, then the split: 3,000,000 frames at 48000 give 62500 ms, shown as
  // 1:02.500; a sample rate of zero or below gives 0:00.000.
  const std::int64_t ms = sampleRate > 0 ? frames * 1000 / sampleRate : 0;
  return QStringLiteral("%1:%2.%3")
      .arg(ms / 60000)
      .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
      .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

bool InstrumentStrippedBytes(const TSongInstrument& instrument, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  if (instrument.Type == kInstrumentSample) {
    if (!instrument.SampleData) return false;
    TSampleLayout layout;
    layout.Length = instrument.Length;
    layout.Stereo = (instrument.Flags & kInstrumentFlagStereo) != 0;
    layout.SixteenBit = (instrument.Flags & kInstrumentFlag16Bit) != 0;
    // Pack picks the stored layout: 0 and 7 re-encode PCM and differ only in the flag passed, 5
    // encodes IMA ADPCM, and 6 copies ExtraData as held. Any other value returns true with no
    // bytes.
    switch (instrument.Pack) {
      case 0: EncodePcmData(instrument.SampleData, layout, false, bytes); break;
      case 5: EncodeImaAdpcmData(instrument.SampleData, layout, bytes); break;
      case 6:
        if (instrument.ExtraData && instrument.ExtraDataSize > 0)
          bytes.assign(instrument.ExtraData, instrument.ExtraData + instrument.ExtraDataSize);
        break;
      case 7: EncodePcmData(instrument.SampleData, layout, true, bytes); break;
      default: break;  // counted, with no bytes
    }
    return true;
  }
  if (instrument.Type == kInstrumentCode || instrument.Type == kInstrumentCodeSample) {
    const TCodeData* module = instrument.CodeData;
    if (!module) return false;
    if (module->Image && module->ImageSize > 0) {
      void* compact = nullptr;
      std::int32_t compactSize = 0;
      WriteCompactCodeImage(module->Image, module->ImageSize, compact, compactSize, CodeSymbolId);
      // When compaction produces nothing, the raw image is counted instead; compact is freed
      // either way, and free does nothing on nullptr.
      if (compact && compactSize > 0) {
        const auto* p = static_cast<const std::uint8_t*>(compact);
        bytes.assign(p, p + compactSize);
      } else {
        bytes.assign(module->Image, module->Image + module->ImageSize);
      }
      std::free(compact);
    }
    return true;
  }
  return false;
}

QString InstrumentSizeText(const TSongEngine* song, std::int32_t currentInstrument) {
  // currentInstrument is 1-based; 0, or a number past kInstrumentCount, gives an empty text.
  if (currentInstrument < 1 || currentInstrument > kInstrumentCount) return {};
  std::vector<std::uint8_t> bytes;
  if (!InstrumentStrippedBytes(song->Instruments[currentInstrument - 1], bytes)) return {};
  const std::uint32_t compressed = CompressedSize(bytes.data(), std::uint32_t(bytes.size()));
  return QStringLiteral("%1 bytes, %2 bytes compressed").arg(bytes.size()).arg(compressed);
}

QString StrippedSizeText(const std::vector<std::uint8_t>& module, const TCompressProgress& progress) {
  const std::uint32_t compressed = CompressedSize(module.data(), std::uint32_t(module.size()), progress);
  return QStringLiteral("%1 bytes uncompressed and %2 bytes compressed").arg(module.size()).arg(compressed);
}

QString UnusedInstrumentsText(const TSongEngine* song) {
  // Indexed by instrument number, so slot 0 stays unused and cells holding 0 or a number above
  // kInstrumentCount are ignored.
  bool used[kInstrumentCount + 1] = {};
  for (int order = 0; order < kOrderCount; ++order) {
    const int pattern = song->Orders[order];
    // Order entries of 254 and above, or at or past kPatternCount, are skipped.
    if (pattern >= 254 || pattern >= kPatternCount) continue;
    for (int row = 0; row < kRowsPerPattern; ++row)
      for (int channel = 0; channel < kSongChannels; ++channel) {
        const int instrument = song->Patterns[pattern][row][channel].Instrument;
        if (instrument >= 1 && instrument <= kInstrumentCount) used[instrument] = true;
      }
  }
  QString text;
  for (int i = 1; i <= kInstrumentCount; ++i) {
    const std::uint8_t type = song->Instruments[i - 1].Type;
    // Only sample and code types count as defined; for example, instruments 2 and 5 defined but
    // never used give "2, 5".
    const bool defined = type == kInstrumentSample || type == kInstrumentCode || type == kInstrumentCodeSample;
    if (!defined || used[i]) continue;
    // Numbers are separated by ", "; none follows the last one.
    if (!text.isEmpty()) text += QStringLiteral(", ");
    text += QString::number(i);
  }
  return text.isEmpty() ? QStringLiteral("No unused instruments.") : text;
}

}  // namespace morvandelisk
