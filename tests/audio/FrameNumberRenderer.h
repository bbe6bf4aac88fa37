// A renderer for the fill callback whose every sample tells which frame it
// is: left = frame number, right = -frame number, channel scopes = frame
// number + channel, one position record every 512 frames with Row = the
// record's first frame / 512. Frame numbers stay exact in a float up to 2^24.
#pragma once

#include <cstdint>

#include "audio/Audio.h"

namespace audiotest {

inline std::int64_t renderedFrames = 0;

inline void FrameNumberRender(morvandelisk::TSongEngine* song, float* buffer, std::int32_t frames) {
  using namespace morvandelisk;
  RenderPositionCount = 0;
  for (std::int32_t k = 0; k < frames; ++k) {
    const std::int64_t f = renderedFrames + k;
    buffer[2 * k] = float(f);
    buffer[2 * k + 1] = -float(f);
    if (f % 512 == 0 || k == 0) {
      TPlaybackPositionRecord& r = RenderPositions[RenderPositionCount++];
      r = {};
      r.FrameOffset = k;
      r.Row = std::int32_t(f / 512);
      r.Order = 7;
      r.Tick = std::int32_t(f % 512);
      r.Channels[3] = {5, std::int32_t(f)};
    }
  }
  for (int c = 0; c < kSongChannels; ++c) {
    std::int32_t index = ChannelScopeIndex[c];
    for (std::int32_t k = 0; k < frames; ++k) {
      ChannelScopes[c][index] = float(renderedFrames + k + c);
      index = (index + 1) & (kChannelScopeFrames - 1);
    }
    ChannelScopeIndex[c] = index;
  }
  renderedFrames += frames;
  song->ElapsedFrames += frames;
}

}  // namespace audiotest
