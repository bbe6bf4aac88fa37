// The engine's render entry: interleaved stereo float frames of the song,
// ticks run as they fall due, every channel record rendered (on the mixer
// workers when there are several processors), the 32 song channels mixed (or
// handed to the global code's Process), scopes kept, master gain and mono
// downmix applied. Playback state only.
#pragma once

#include <cstdint>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

struct TPlaybackChannelPosition {
  std::int32_t InstrumentNumber;  // 0: the channel was silent (SamplePosition is stale)
  std::int32_t SamplePosition;    // frame of the sample position
};

// Which order, row and tick, and which sample positions, belong to the part
// of a render call's buffer from FrameOffset on.
struct TPlaybackPositionRecord {
  std::int32_t FrameOffset;
  std::int32_t Order;
  std::int32_t Row;
  std::int32_t Tick;
  TPlaybackChannelPosition Channels[kSongChannels];
};
static_assert(sizeof(TPlaybackPositionRecord) == 16 + 32 * 8);

inline constexpr int kRenderPositionRecords = 256;
inline constexpr int kChannelScopeFrames = 2048;

// Process-wide, rewritten by every RenderBuffer call and read right after it
// on the same thread.
extern TPlaybackPositionRecord RenderPositions[kRenderPositionRecords];
extern std::int32_t RenderPositionCount;
extern float ChannelScopes[kSongChannels][kChannelScopeFrames];
extern std::int32_t ChannelScopeIndex[kSongChannels];

// Renders Frames frames into Buffer (Frames x 2 floats) whether or not the
// song plays or has ended. Callers hold the engine lock. The calling thread's
// floating-point environment is restored on return.
void RenderBuffer(TSongEngine* song, float* buffer, std::int32_t frames);

// Renders up to the next tick boundary, at most MaxFrames; returns the frames
// rendered, 0 once the song has ended (unless IgnoreSongEnd is nonzero).
std::int32_t RenderBufferChecked(TSongEngine* song, float* buffer, std::int32_t maxFrames, std::int32_t ignoreSongEnd);

}  // namespace morvandelisk
