/*
 * Manages the sample record's owned float buffer and provides in-place clearing, denormal
 * filtering and normalisation. Data comes from malloc and is released with free, so the move
 * operations transfer the pointer and null the source. ClearSample is ClearSampleKeepSpeech plus
 * dropping the speech fields, and both reset the indices to 7 and 1. NormalizeSample removes the
 * mean and scales the peak, using DenormalKilled to treat a degenerate peak as zero.
 */
#include "resynthesis/YelkSample.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace morvandelisk {

// Members are default-initialised first (Data nullptr), so the assignment's free of the old Data
// does nothing here.
TSample::TSample(TSample&& other) noexcept { *this = std::move(other); }

// Without this check, self-move would free Data and then take back the freed pointer.
TSample& TSample::operator=(TSample&& other) noexcept {
  if (this == &other) return *this;
  std::free(Data);
  // The source is left empty, so its destructor frees nothing.
  Data = std::exchange(other.Data, nullptr);
  Length = std::exchange(other.Length, 0);
  SampleRate = other.SampleRate;
  LoopMode = other.LoopMode;
  LoopStart = other.LoopStart;
  LoopEnd = other.LoopEnd;
  SustainLoopMode = other.SustainLoopMode;
  SustainLoopStart = other.SustainLoopStart;
  SustainLoopEnd = other.SustainLoopEnd;
  SpeechTimeData = std::move(other.SpeechTimeData);
  SpeechText = std::move(other.SpeechText);
  MarkerPositions = std::move(other.MarkerPositions);
  FFTSizeIndex = other.FFTSizeIndex;
  PartsIndex = other.PartsIndex;
  return *this;
}

TSample::~TSample() { std::free(Data); }

void ClearSampleKeepSpeech(TSample& sample) {
  std::free(sample.Data);
  sample.Data = nullptr;
  sample.Length = sample.SampleRate = 0;
  sample.LoopMode = sample.LoopStart = sample.LoopEnd = 0;
  sample.SustainLoopMode = sample.SustainLoopStart = sample.SustainLoopEnd = 0;
  sample.MarkerPositions.clear();
  sample.FFTSizeIndex = 7;
  sample.PartsIndex = 1;
}

void ClearSample(TSample& sample) {
  ClearSampleKeepSpeech(sample);
  sample.SpeechText.clear();
  sample.SpeechTimeData.clear();
}

float DenormalKilled(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  // Exponent 0 covers ±0 and subnormals, and 0xFF covers infinities and NaN. All of these become
  // +0.
  const std::uint32_t exponent = (bits >> 23) & 0xFF;
  return (exponent == 0 || exponent == 0xFF) ? 0.0f : value;
}

void DenormalKill(float& value) { value = DenormalKilled(value); }

void NormalizeSample(TSample& sample) {
  if (sample.Length <= 0 || !sample.Data) return;
  float* d = sample.Data;
  // lo and hi start from d[0], so the comparison is skipped at i = 0.
  float lo = d[0], hi = d[0], sum = 0.0f;
  for (std::int32_t i = 0; i < sample.Length; ++i) {
    const float v = d[i];
    if (i > 0) {
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    sum = float(sum + v);
  }
  // offset is the negated mean, computed in float.
  const float offset = float(-(sum / float(sample.Length)));
  // The peak is the larger absolute excursion after the offset. Example: data {0, 2} has a mean of
  // 1, so the excursions are ±1, the gain is 0.99 and the result is {−0.99, 0.99}.
  float peak = std::fabs(float(offset + hi));
  if (peak < std::fabs(float(offset + lo))) peak = std::fabs(float(offset + lo));
  peak = DenormalKilled(peak);
  // A zero peak (a constant signal) gives gain 0, so the data becomes silence instead of being
  // divided by zero.
  const float gain = peak != 0.0f ? float(0.99 / double(peak)) : 0.0f;
  for (std::int32_t i = 0; i < sample.Length; ++i) d[i] = float((offset + d[i]) * gain);
}

}  // namespace morvandelisk
