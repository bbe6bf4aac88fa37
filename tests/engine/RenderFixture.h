// Helpers for the renderer tests: sampled instruments built from generated
// frames and prepared, and channel records set up to play them without the
// replayer.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "engine/CodeMemory.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/SamplePreparation.h"
#include "engine/SincTable.h"

namespace morvandelisk::rendertest {

inline constexpr std::int64_t kOne32 = std::int64_t{1} << 32;

inline std::int64_t StepFromRatio(double step) { return std::int64_t(std::llround(step * 4294967296.0)); }

// A zeroed song record with the two fields the channel renderer reads.
struct BareSong {
  std::unique_ptr<TSongEngine> song{new TSongEngine()};
  BareSong() {
    song->DeclickDecay = float(std::exp(-1.0 / (44100 * 0.002825)));
    song->OwnFormat = kTrue;
  }
  TSongEngine* operator->() { return song.get(); }
  TSongEngine* get() { return song.get(); }
};

// Fills instrument with interleaved stereo frames and prepares it.
inline void SetSample(TSongInstrument* instrument, const std::vector<float>& frames, bool stereo) {
  FreeSampleFrames(instrument->SampleData);
  std::free(instrument->PreparedLeft);
  instrument->PreparedLeft = instrument->PreparedRight = nullptr;
  instrument->Type = kInstrumentSample;
  instrument->Length = std::uint32_t(frames.size() / 2);
  instrument->Flags = stereo ? kInstrumentFlagStereo : 0;
  instrument->SampleData = AllocateSampleFrames(frames.size() / 2);
  std::copy(frames.begin(), frames.end(), instrument->SampleData);
  PrepareSample(nullptr, instrument);
}

inline void FreeSample(TSongInstrument* instrument) {
  FreeSampleFrames(instrument->SampleData);
  std::free(instrument->PreparedLeft);
  instrument->SampleData = instrument->PreparedLeft = instrument->PreparedRight = nullptr;
}

// Mono sine of `cycles` per source frame, amplitude 0.5, in both channels.
inline std::vector<float> SineFrames(std::size_t length, double cycles) {
  std::vector<float> frames(2 * length);
  for (std::size_t k = 0; k < length; ++k)
    frames[2 * k] = frames[2 * k + 1] = float(0.5 * std::sin(2 * M_PI * cycles * double(k)));
  return frames;
}

// A record that plays instrument from `position` at `step` with unit gains.
inline void StartVoice(TSongEngine* song, TPlaybackChannel* channel, TSongInstrument* instrument, std::int64_t step32,
                       std::int64_t position) {
  channel->Song = song;
  channel->Enabled = kTrue;
  channel->Active = kTrue;
  channel->Instrument = instrument;
  channel->InstrumentNumber = 1;
  channel->Step32 = step32;
  channel->SincTable = SelectSincSet(step32);
  channel->Position = position;
  channel->Gain[0] = channel->Gain[1] = channel->GainTarget[0] = channel->GainTarget[1] = 1.0f;
  channel->GainFramesLeft = 0;
  channel->ChannelGain = channel->ChannelGainTarget = 1.0f;
  channel->ChannelGainFramesLeft = 0;
}

}  // namespace morvandelisk::rendertest
