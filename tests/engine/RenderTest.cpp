#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/Processor.h"
#include "engine/Render.h"
#include "tests/engine/RenderFixture.h"
#include "tests/engine/SongFixture.h"

namespace morvandelisk {
namespace {

using namespace rendertest;
using namespace songtest;

// A song whose channels 0 and 1 play a constant sample at one source frame
// per output frame (C4Speed 44,100, note C-4): the linear path, exact values.
class RenderLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    song_ = MakeSong();
    MakeSampleInstrument(song_.get(), 1, 64, 44100);
    SetSample(SongInstrument(song_.get(), 1), std::vector<float>(2 * 100000, 0.5f), false);
    song_->Patterns[0][0][0] = Cell(48, 1);
    song_->Patterns[0][0][1] = Cell(48, 1, 32);
    song_->Header.MasterVolume = 0xFF;  // stereo, full level: master gain 1
    Play(song_.get());
    song_->SamplesLeftInTick = 0;
  }
  std::vector<float> Render(std::int32_t frames) {
    std::vector<float> out(2 * std::size_t(frames), 99.0f);
    RenderBuffer(song_.get(), out.data(), frames);
    return out;
  }

  SongPtr song_;
};

TEST_F(RenderLoop, ChunksStopAtTicksAndPositionRecordsDescribeThem) {
  ASSERT_EQ(song_->SamplesPerTick, 882);
  Render(2048);
  ASSERT_EQ(RenderPositionCount, 3);
  const std::int32_t offsets[] = {0, 882, 1764};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(RenderPositions[i].FrameOffset, offsets[i]);
    EXPECT_EQ(RenderPositions[i].Order, 0);
    EXPECT_EQ(RenderPositions[i].Row, 0);
    EXPECT_EQ(RenderPositions[i].Tick, i);
  }
  EXPECT_EQ(song_->SamplesLeftInTick, 598);
  EXPECT_EQ(song_->ElapsedFrames, 2048);
  // Channel 0 plays instrument 1, its sample frame as the chunk begins.
  EXPECT_EQ(RenderPositions[1].Channels[0].InstrumentNumber, 1);
  EXPECT_EQ(RenderPositions[1].Channels[0].SamplePosition, 882);
  EXPECT_EQ(RenderPositions[1].Channels[5].InstrumentNumber, 0);

  // The next call continues the tick: 598 frames, then a new tick.
  Render(1000);
  ASSERT_EQ(RenderPositionCount, 2);
  EXPECT_EQ(RenderPositions[1].FrameOffset, 598);
}

TEST_F(RenderLoop, ChunksNeverExceedTheChannelBuffers) {
  Render(1);
  song_->Tempo = 32;
  UpdateSamplesPerTick(song_.get());
  ASSERT_EQ(song_->SamplesPerTick, 3445);
  song_->SamplesLeftInTick = 0;
  Render(4000);
  // 1,024 x 3 and the tick's last 373 frames, then 555 of the next tick.
  ASSERT_EQ(RenderPositionCount, 5);
  const std::int32_t offsets[] = {0, 1024, 2048, 3072, 3445};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(RenderPositions[i].FrameOffset, offsets[i]);
  EXPECT_EQ(RenderPositions[3].Tick, 1);
  EXPECT_EQ(RenderPositions[4].Tick, 2);
  EXPECT_EQ(song_->SamplesLeftInTick, 3445 - 555);
}

TEST_F(RenderLoop, RenderBufferCheckedStopsAtTicksAndAtTheEnd) {
  std::vector<float> out(2 * 10000);
  EXPECT_EQ(RenderBufferChecked(song_.get(), out.data(), 10000, kFalse), 882);
  EXPECT_EQ(RenderBufferChecked(song_.get(), out.data(), 100, kFalse), 100);
  EXPECT_EQ(RenderBufferChecked(song_.get(), out.data(), 10000, kFalse), 782);
  song_->SongEnded = kTrue;
  out[0] = 42.0f;
  const std::int64_t elapsed = song_->ElapsedFrames;
  EXPECT_EQ(RenderBufferChecked(song_.get(), out.data(), 10000, kFalse), 0);
  EXPECT_EQ(out[0], 42.0f);
  EXPECT_EQ(song_->ElapsedFrames, elapsed);
  song_->SongEnded = kTrue;
  EXPECT_GT(RenderBufferChecked(song_.get(), out.data(), 10000, kTrue), 0);
}

// Within one chunk the output is the plain sum of the audible song channels,
// the scopes hold left + right of each, and muted or disabled channels give
// nothing (a muted voice still advances).
TEST_F(RenderLoop, MixScopesMutedAndDisabledChannels) {
  Render(10);  // the notes start
  const std::int32_t scopeStart[2] = {ChannelScopeIndex[0], ChannelScopeIndex[1]};
  auto out = Render(200);
  const TPlaybackChannel& a = song_->Channels[0];
  const TPlaybackChannel& b = song_->Channels[1];
  ASSERT_TRUE(a.Active && b.Active);
  for (int k = 0; k < 200; ++k) {
    ASSERT_EQ(out[2 * k], a.Output[2 * k] + b.Output[2 * k]) << k;
    ASSERT_EQ(out[2 * k + 1], a.Output[2 * k + 1] + b.Output[2 * k + 1]) << k;
    ASSERT_EQ(ChannelScopes[0][(scopeStart[0] + k) % kChannelScopeFrames], a.Output[2 * k] + a.Output[2 * k + 1]);
  }
  EXPECT_NE(out[0], 0.0f);
  EXPECT_EQ(ChannelScopeIndex[1], (scopeStart[1] + 200) % kChannelScopeFrames);

  song_->Channels[1].Muted = kTrue;
  const std::int64_t before = song_->Channels[1].Position;
  out = Render(200);
  for (int k = 0; k < 200; ++k) {
    ASSERT_EQ(out[2 * k], a.Output[2 * k]) << k;
    ASSERT_EQ(ChannelScopes[1][(scopeStart[1] + 200 + k) % kChannelScopeFrames], 0.0f);
  }
  EXPECT_EQ(song_->Channels[1].Position, before + 200 * kOne32);
  EXPECT_EQ(song_->ChannelBuffers[1], nullptr);

  song_->Channels[1].Muted = kFalse;
  song_->Channels[0].Enabled = kFalse;
  const std::int64_t frozen = song_->Channels[0].Position;
  out = Render(200);
  for (int k = 0; k < 200; ++k) ASSERT_EQ(out[2 * k], b.Output[2 * k]) << k;
  EXPECT_EQ(song_->Channels[0].Position, frozen);
}

TEST_F(RenderLoop, BackgroundCopiesJoinTheirChannel) {
  Render(10);
  // Channel 1 plays the same voice as channel 0 but on its background copy.
  song_->Channels[1].Muted = kTrue;
  const auto alone = Render(100);
  TPlaybackChannel& background = song_->Channels[32];
  std::memcpy(&background, &song_->Channels[0], sizeof background);
  background.Parent = &song_->Channels[0];
  background.Index = 32;
  const auto doubled = Render(100);
  for (int k = 0; k < 200; ++k) ASSERT_EQ(doubled[k], 2 * alone[k]) << k;
}

TEST_F(RenderLoop, MasterGainRampAndMonoDownmix) {
  Render(10);
  song_->MasterGain = 0.0f;
  song_->MasterGainTarget = 1.0f;
  song_->MasterGainStep = 1.0f / 100;
  song_->MasterGainFramesLeft = 100;
  const auto out = Render(300);
  const TPlaybackChannel& a = song_->Channels[0];
  const TPlaybackChannel& b = song_->Channels[1];
  // The ramp's sum holds for the rest of the chunk; the next chunk starts
  // from the target exactly.
  float g = 0.0f;
  for (int k = 0; k < 300; ++k) {
    ASSERT_EQ(out[2 * k], (a.Output[2 * k] + b.Output[2 * k]) * g) << k;
    if (k < 100) g += 1.0f / 100;
  }
  EXPECT_EQ(song_->MasterGain, 1.0f);
  EXPECT_EQ(song_->MasterGainFramesLeft, 0);

  // Pan channel 0 hard left: stereo output differs, mono output does not.
  song_->Channels[0].Gain[1] = 0.0f;
  song_->Channels[0].GainTarget[1] = 0.0f;
  auto stereo = Render(50);
  EXPECT_NE(stereo[0], stereo[1]);
  song_->Header.MasterVolume = 48;
  auto mono = Render(50);
  for (int k = 0; k < 50; ++k) {
    ASSERT_EQ(mono[2 * k], mono[2 * k + 1]);
    ASSERT_EQ(mono[2 * k], (a.Output[2 * k] + b.Output[2 * k] + a.Output[2 * k + 1] + b.Output[2 * k + 1]) * 0.5f);
  }
}

TEST_F(RenderLoop, CallerFloatingPointStateIsRestored) {
  const std::uint32_t csr = GetSSEControlRegister();
  const std::uint16_t word = GetX87ControlWord();
  const std::uint32_t foreign = csr & ~(kMXCSRFlushToZero | kMXCSRDenormalsAreZero);
  LoadSSEControlRegister(foreign);
  LoadX87ControlWord(0x037F);
  Render(3000);
  EXPECT_EQ(GetSSEControlRegister(), foreign);
  EXPECT_EQ(GetX87ControlWord(), 0x037F);
  LoadSSEControlRegister(csr);
  LoadX87ControlWord(word);
}

}  // namespace
}  // namespace morvandelisk
