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

// Clamps the loop fields (clearing the loop flag of an empty loop) and
// replaces the instrument's prepared copies. Nothing without sample data.
// When the copies cannot be allocated the instrument is left without any
// (the renderer then ends its voices) rather than with stale ones.
void PrepareSample(TSongEngine* song, TSongInstrument* instrument);

}  // namespace morvandelisk
