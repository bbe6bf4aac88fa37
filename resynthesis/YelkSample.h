// The sample unit: one channel of a sample as 32-bit floats with its rate,
// loops and the extra data its WAV files carry, and the WAV reader and
// writer of the resynthesis dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resynthesis/YelkStream.h"

namespace morvandelisk {

// Loop modes everywhere in the program.
enum : std::int32_t { kLoopNone = 0, kLoopForward = 1, kLoopPingPong = 2, kLoopBackward = 3 };

struct TSpeechTimeDataItem {
  std::int32_t Position = 0;
  std::string Text;
};
using TSpeechTimeData = std::vector<TSpeechTimeDataItem>;

// Owns Data (Length floats, nullptr when empty). Move-only: the record is
// copied only through the unit's operations.
struct TSample {
  TSample() = default;
  TSample(const TSample&) = delete;
  TSample& operator=(const TSample&) = delete;
  TSample(TSample&& other) noexcept;
  TSample& operator=(TSample&& other) noexcept;
  ~TSample();

  float* Data = nullptr;
  std::int32_t Length = 0;
  std::int32_t SampleRate = 0;
  std::int32_t LoopMode = 0;
  std::int32_t LoopStart = 0;
  std::int32_t LoopEnd = 0;
  std::int32_t SustainLoopMode = 0;
  std::int32_t SustainLoopStart = 0;
  std::int32_t SustainLoopEnd = 0;
  TSpeechTimeData SpeechTimeData;
  std::string SpeechText;
  std::vector<std::int32_t> MarkerPositions;
  std::int32_t FFTSizeIndex = 0;
  std::int32_t PartsIndex = 0;
};

// Frees Data and resets every field (FFTSizeIndex 7, PartsIndex 1).
void ClearSample(TSample& sample);
// ClearSample that keeps SpeechTimeData and SpeechText.
void ClearSampleKeepSpeech(TSample& sample);
// Removes the mean and scales the larger excursion to 0.99.
void NormalizeSample(TSample& sample);
// Zero, denormals, infinities and NaN become +0 (decided on the bit pattern).
void DenormalKill(float& value);
float DenormalKilled(float value);

// Reads a RIFF WAVE file from the stream. True with the record replaced; False
// with the record untouched. WsmpPosition: the position after the last
// "wsmp" chunk header, 0 without one.
bool LoadWAV(TYelkStream& stream, TSample& sample, std::int32_t& wsmpPosition);
// Writes the sample as mono 32-bit float WAV with its loops and extra chunks.
// False when a write fell short or the file would pass 4 GiB.
bool SaveWAV(TYelkStream& stream, const TSample& sample);

}  // namespace morvandelisk
