// Renders one channel record for one render chunk into its Output buffer:
// the decaying declick residue plus the current voice (windowed-sinc or, at
// a step of exactly 1.0, linear resampling of the prepared copies, or a code
// instrument's InstanceProcess), with the voice and channel gain ramps.
// Playback state only; records share nothing, so any number of them may be
// rendered at once on different threads.
#pragma once

#include <cstdint>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// Frames is 1 to kRenderChunkFrames. A disabled record is left untouched.
void RenderChannel(TSongEngine* song, TPlaybackChannel* channel, std::int32_t frames);

}  // namespace morvandelisk
