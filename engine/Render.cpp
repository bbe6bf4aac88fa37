#include "engine/Render.h"

#include <algorithm>

#include "engine/ChannelRenderer.h"
#include "engine/CodeCall.h"
#include "engine/CodeModules.h"
#include "engine/MixerWorkers.h"
#include "engine/Processor.h"
#include "engine/VectorKernels.h"

namespace morvandelisk {

TPlaybackPositionRecord RenderPositions[kRenderPositionRecords];
std::int32_t RenderPositionCount = 0;
float ChannelScopes[kSongChannels][kChannelScopeFrames];
std::int32_t ChannelScopeIndex[kSongChannels];

namespace {

inline bool Audible(const TPlaybackChannel& channel) { return channel.Enabled && !channel.Muted; }

void StartTickWhenDue(TSongEngine* song) {
  if (song->SamplesLeftInTick > 0) return;
  ProcessTick(song);
  // A tick always lasts at least one frame, or the render loop would spin.
  song->SamplesLeftInTick = std::max<std::int32_t>(song->SamplesPerTick, 1);
}

void WritePositionRecord(TSongEngine* song, std::int32_t offset) {
  if (RenderPositionCount >= kRenderPositionRecords) return;
  TPlaybackPositionRecord& record = RenderPositions[RenderPositionCount++];
  record.FrameOffset = offset;
  record.Order = song->CurrentOrder;
  record.Row = song->CurrentRow;
  record.Tick = song->Tick;
  for (int c = 0; c < kSongChannels; ++c) {
    const TPlaybackChannel& channel = song->Channels[c];
    if (Audible(channel) && channel.Active) {
      record.Channels[c].InstrumentNumber = channel.InstrumentNumber;
      record.Channels[c].SamplePosition = std::int32_t(channel.Position >> 32);
    } else {
      record.Channels[c].InstrumentNumber = 0;  // readers test this first
    }
  }
}

void RenderRecords(TSongEngine* song, std::int32_t chunk) {
  if (song->MultiThreaded) {
    BuildMixerJobList(song, chunk);
    DispatchMixerJobs(song);
  } else {
    for (int r = 0; r < kChannelRecords; ++r) RenderChannel(song, &song->Channels[r], chunk);
  }
}

void AddBackgroundCopies(TSongEngine* song, std::int32_t chunk) {
  for (int c = 0; c < kSongChannels; ++c) {
    TPlaybackChannel& background = song->Channels[c + kSongChannels];
    if (background.Parent != nullptr && background.Parent->Enabled)
      AddFrames(background.Output, background.Parent->Output, std::uint32_t(chunk));
  }
}

void MixSongChannels(TSongEngine* song, float* out, std::int32_t chunk) {
  // The global code does the whole mix when it has a Process entry; with no
  // linked module the mix is the plain sum.
  // (It gets copies of the list and the buffers: the scopes read the
  // song's own after it.)
  if (song->OwnFormat && CallProcess(song->GlobalCode, song, out, song->ChannelBuffers, chunk)) return;
  for (int c = 0; c < kSongChannels; ++c)
    if (song->ChannelBuffers[c] != nullptr) AddFrames(song->ChannelBuffers[c], out, std::uint32_t(chunk));
}

void WriteScopes(TSongEngine* song, std::int32_t chunk) {
  // In at most two runs each (the ring wraps once at most: a chunk is never
  // longer than the ring); channels without a buffer get zeros in blocks.
  static_assert(kRenderChunkFrames <= kChannelScopeFrames);
  for (int c = 0; c < kSongChannels; ++c) {
    const float* output = song->ChannelBuffers[c];
    float* ring = ChannelScopes[c];
    const std::int32_t start = ChannelScopeIndex[c] & (kChannelScopeFrames - 1);
    const std::int32_t first = std::min(chunk, kChannelScopeFrames - start);
    if (output == nullptr) {
      FillFloats(ring + start, 0.0f, std::uint32_t(first));
      FillFloats(ring, 0.0f, std::uint32_t(chunk - first));
    } else {
      for (std::int32_t k = 0; k < first; ++k) ring[start + k] = output[2 * k] + output[2 * k + 1];
      for (std::int32_t k = first; k < chunk; ++k) ring[k - first] = output[2 * k] + output[2 * k + 1];
    }
    ChannelScopeIndex[c] = (start + chunk) & (kChannelScopeFrames - 1);
  }
}

void ApplyMasterGain(TSongEngine* song, float* out, std::int32_t chunk) {
  float g = song->MasterGain;
  std::int32_t left = song->MasterGainFramesLeft;
  if (left == 0 && g == 1.0f) return;
  if (left == 0) {
    ScaleFrames(out, g, std::uint32_t(chunk));
  } else {
    const float step = song->MasterGainStep;
    for (std::int32_t k = 0; k < chunk; ++k) {
      out[2 * k] *= g;
      out[2 * k + 1] *= g;
      if (left > 0) {
        g += step;
        --left;
      }
    }
  }
  song->MasterGainFramesLeft = left;
  song->MasterGain = left == 0 ? song->MasterGainTarget : g;
}

void DownmixToMono(float* out, std::int32_t chunk) {
  for (std::int32_t k = 0; k < chunk; ++k) {
    const float mono = (out[2 * k] + out[2 * k + 1]) * 0.5f;
    out[2 * k] = out[2 * k + 1] = mono;
  }
}

}  // namespace

void RenderBuffer(TSongEngine* song, float* buffer, std::int32_t frames) {
  // The audio or rendering thread's code stack, at its first buffer: before
  // any song code runs on it.
  PrepareCodeThread();
  ScopedMixerFloatState floatState;
  for (int c = 0; c < kSongChannels; ++c)
    song->ChannelBuffers[c] = Audible(song->Channels[c]) ? song->Channels[c].Output : nullptr;
  if (frames <= 0) {
    RenderPositionCount = 0;
    return;
  }
  FillFloats(buffer, 0.0f, std::uint32_t(frames) * 2);
  RenderPositionCount = 0;
  std::int32_t offset = 0;
  while (offset < frames) {
    const TCodeBatch batch(song);  // the chunk's calls into each module share its deadline
    StartTickWhenDue(song);
    WritePositionRecord(song, offset);
    // A chunk never crosses a tick, so each tick's effects apply from its
    // first frame, and never exceeds the channel buffers.
    const std::int32_t chunk = std::min({frames - offset, song->SamplesLeftInTick, kRenderChunkFrames});
    float* out = buffer + 2 * std::size_t(offset);
    RenderRecords(song, chunk);
    AddBackgroundCopies(song, chunk);
    MixSongChannels(song, out, chunk);
    WriteScopes(song, chunk);
    ApplyMasterGain(song, out, chunk);
    if (!(song->Header.MasterVolume & kMasterVolumeStereo)) DownmixToMono(out, chunk);
    // What reaches the sound card or a file is finite: each module's output
    // is held within its bound (whose sum stays below this one), and
    // whatever else overflowed on the way (a sample of huge values through
    // the resampler) silences its chunk.
    if (!WithinOutputBound(out, 2 * std::size_t(chunk), kMixBound)) FillFloats(out, 0.0f, 2 * std::uint32_t(chunk));
    song->ElapsedFrames += chunk;
    song->SamplesLeftInTick -= chunk;
    offset += chunk;
  }
}

std::int32_t RenderBufferChecked(TSongEngine* song, float* buffer, std::int32_t maxFrames, std::int32_t ignoreSongEnd) {
  PrepareCodeThread();
  {
    // The tick may call compiled code: same environment as the render, and
    // its calls share each module's deadline as a chunk's do.
    ScopedMixerFloatState floatState;
    const TCodeBatch batch(song);
    StartTickWhenDue(song);
  }
  const std::int32_t n = std::min(song->SamplesLeftInTick, maxFrames);
  if (!ignoreSongEnd && song->SongEnded) return 0;
  if (n <= 0) return 0;
  RenderBuffer(song, buffer, n);
  return n;
}

}  // namespace morvandelisk
