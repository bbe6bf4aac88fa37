// Replayer reset and the pitch arithmetic the tick processing and the channel
// renderer share.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/ReplayerInternal.h"

namespace morvandelisk {

using namespace replayer;

void UpdateSamplesPerTick(TSongEngine* song) {
  if (song->Tempo < 32) song->Tempo = 32;
  const std::int64_t numerator = static_cast<std::int64_t>(song->SampleRate) * 640;
  song->SamplesPerTick = static_cast<std::int32_t>(numerator / (static_cast<std::int64_t>(song->Tempo) * 256));
}

namespace {

std::int32_t DefaultPanning(const TSongEngine* song, int channel) {
  const std::uint8_t panning = song->ChannelPanning[channel];
  const bool panningValid = song->Header.DefaultPan == kDefaultPanValid;
  if (panningValid && (panning & 0x80)) return 128;
  if (panningValid && (panning & 0x20)) return ((panning & 15) * 256 + 8) / 15;
  const int type = song->Header.ChannelSettings[channel] & 0x7F;
  if (type <= 7) return 64;
  if (type <= 15) return 192;
  return 128;
}

// Stable sort of the song channels by channel type: left channels first, then
// right, then AdLib. Written as the design's exchange walk so that equal types
// keep their channel order.
void SortChannelOrder(TSongEngine* song) {
  auto type = [song](int k) { return song->Header.ChannelSettings[song->ChannelOrder[k]] & 0x1F; };
  int i = 0;
  while (i + 1 < kSongChannels) {
    if (type(i + 1) < type(i)) {
      std::swap(song->ChannelOrder[i], song->ChannelOrder[i + 1]);
      i = i > 0 ? i - 1 : i + 1;
    } else {
      ++i;
    }
  }
}

}  // namespace

void PlaybackReset(TSongEngine* song) {
  std::memset(song->GlobalHostValues, 0, sizeof(song->GlobalHostValues));

  for (int c = 0; c < kSongChannels; ++c) {
    TPlaybackChannel& channel = song->Channels[c];
    std::memset(static_cast<void*>(&channel), 0, sizeof(channel));
    channel.Song = song;
    channel.HostValues = song->ChannelHostValues[c];
    channel.Index = c;
    channel.Note = kNoteNone;
    channel.ChannelVolume = 64;
    channel.Enabled = (song->Header.ChannelSettings[c] & 0x80) ? kFalse : kTrue;
    channel.Muted = (song->Header.DefaultPan == kDefaultPanValid && (song->ChannelPanning[c] & 0x40)) ? kTrue : kFalse;
    channel.Panning = DefaultPanning(song, c);
    channel.Cell = kEmptyCell;
    song->ChannelOrder[c] = c;
  }
  SortChannelOrder(song);

  for (int b = kSongChannels; b < kChannelRecords; ++b) {
    TPlaybackChannel& copy = song->Channels[b];
    std::memcpy(static_cast<void*>(&copy), &song->Channels[b - kSongChannels], sizeof(copy));
    copy.Song = song;
    copy.Parent = &song->Channels[b - kSongChannels];
    copy.HostValues = song->ChannelHostValues[b];
    copy.Index = b;
    song->ChannelOrder[b] = b;
  }

  song->Speed = song->Header.InitialSpeed != 0 ? song->Header.InitialSpeed : 6;
  song->Tempo = song->Header.InitialTempo >= 33 ? song->Header.InitialTempo : 125;
  song->GlobalVolume = song->Header.GlobalVolume;
  song->PeriodStepFactor = kAmigaClock / song->SampleRate;
  UpdateSamplesPerTick(song);

  song->NextRow = 0;
  song->NextOrder = 0;
  song->JumpOrder = -1;
  song->PendingOrder = -1;
  song->PendingRow = -1;
  song->ElapsedFrames = 0;
  song->CurrentRow = 0;
  song->CurrentOrder = 255;
  song->CurrentPattern = kNoPattern;
  song->Tick = 0x3FFFFFFF;
  song->RowTick = 0x3FFFFFFF;
  song->ExtraTicks = 0;
  song->PatternDelay = 0;
  song->PatternDelayLeft = 0;
  song->RowStart = kFalse;
  song->NewRow = kFalse;
  song->FirstTickAfterReset = kTrue;
  song->SongEnded = kFalse;
  song->LoopPattern = kFalse;
  song->EndLoopCount = -1;
  std::memset(song->OrderVisits, 0, sizeof(song->OrderVisits));
  std::memset(song->RowVisits, 0, sizeof(song->RowVisits));
  song->LoopStartRow = 0;
  song->LoopCount = 0;

  for (std::uint8_t* area : song->ChannelDataAreas) ZeroGuarded(area, kChannelDataAreaSize);

  ResetCodeModule(song, song->GlobalCode);
  for (auto& instrument : song->Instruments) ResetCodeModule(song, instrument.CodeData);
}

namespace replayer {

void SetPitchBase(TPlaybackChannel* channel, const TSongInstrument* instrument) {
  const std::uint32_t c4Speed = instrument != nullptr ? instrument->C4Speed : 0;
  if (c4Speed == 0) {
    channel->PeriodBase = kPeriodOfC4SpeedZero;
    channel->FrequencyBase = kFrequencyBaseOfC4SpeedZero;
  } else {
    channel->PeriodBase = kPeriodNumerator / c4Speed;
    channel->FrequencyBase = kAmigaClock * kMiddleCFrequency / c4Speed;
  }
}

void SetPitch(const TSongEngine* song, TPlaybackChannel* channel, double period, double arpeggio) {
  // A period of 0 stops the voice. So does a negative one (a portamento up
  // without the Amiga limits slides through 0): its step would run the
  // resampler backwards out of the sample.
  if (!(period > 0.0)) {
    channel->Frequency = 0.0;
    channel->PhaseIncrement = 0.0f;
    channel->Step = 0.0;
    channel->Step32 = 0;
    return;
  }
  channel->Frequency = channel->FrequencyBase / period * arpeggio;
  channel->PhaseIncrement = static_cast<float>(channel->Frequency * song->InverseSampleRate);
  channel->Step = song->PeriodStepFactor / period * arpeggio;
  // A period just above 0 (from a loaded instrument's C4 speed, a slide or a
  // vibrato) gives a step no 32.32 integer holds. The voice then takes the
  // largest step, 2^24 frames (the longest sample a module holds): the
  // renderer's sums of a position and a few steps ahead stay inside 64 bits.
  constexpr double kMaxStep = double(1 << 24);
  channel->Step32 = std::llround((channel->Step < kMaxStep ? channel->Step : kMaxStep) * 4294967296.0);
}

}  // namespace replayer

}  // namespace morvandelisk
