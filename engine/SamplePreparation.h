// The resampler's view of a sample: two planar float copies (left, right)
// with 4,096 guard frames on each side, so the 128-tap kernel never tests a
// bound. Song data: runs on the main thread under the engine lock.
#pragma once

#include <cstdint>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// Frames of padding in front of sample frame 0 and behind the last frame.
inline constexpr std::int64_t kPreparedGuardFrames = 4096;
// Frames after the ends (and after the loop end) that repeat real material.
inline constexpr std::int64_t kPreparedRepeatFrames = 1024;

// Behind the two copies, in the same block: the loop-wrap copies, left then
// right, each kLoopWrapFrames frames of the loop as it plays once a voice
// has wrapped it, periodic on both sides of the loop start. Their first frame
// is sample frame LoopStart - kLoopWrapLead. The copies proper hold the
// material before the loop start, which the first pass plays; after a wrap
// the kernel's left half must read the loop's end there instead, or a short
// loop plays a comb of tones at its repetition rate.
inline constexpr std::int64_t kLoopWrapLead = 128;
inline constexpr std::int64_t kLoopWrapFrames = 384;

// Clamps the loop fields (clearing the loop flag of an empty loop) and
// replaces the instrument's prepared copies. Nothing without sample data.
// When the copies cannot be allocated the instrument is left without any
// (the renderer then ends its voices) rather than with stale ones.
void PrepareSample(TSongEngine* song, TSongInstrument* instrument);

// The loop-wrap copies of a prepared instrument (nullptr without copies).
// They hold the loop of the last preparation; without a loop, zeros.
inline const float* LoopWrapLeft(const TSongInstrument* instrument) {
  if (instrument->PreparedRight == nullptr) return nullptr;
  return instrument->PreparedRight + (std::int64_t(instrument->Length) + 2 * kPreparedGuardFrames);
}
inline const float* LoopWrapRight(const TSongInstrument* instrument) {
  const float* left = LoopWrapLeft(instrument);
  return left != nullptr ? left + kLoopWrapFrames : nullptr;
}

}  // namespace morvandelisk
