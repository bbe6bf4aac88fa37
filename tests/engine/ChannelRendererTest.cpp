#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/ChannelRenderer.h"
#include "engine/Processor.h"
#include "engine/SincTable.h"
#include "engine/VectorKernels.h"
#include "tests/engine/RenderFixture.h"

namespace morvandelisk {
namespace {

using namespace rendertest;

class ChannelRenderer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitSincTable(); }
  void TearDown() override {
    FreeSample(&instrument_);
    SelectKernelPath(BestKernelPath());
  }
  TPlaybackChannel* Channel() { return &song_->Channels[0]; }
  // Renders `frames` frames in chunks of 1,024 and returns them interleaved.
  std::vector<float> Render(std::int64_t frames) {
    std::vector<float> out;
    ScopedMixerFloatState state;
    while (frames > 0) {
      const std::int32_t n = std::int32_t(std::min<std::int64_t>(frames, kRenderChunkFrames));
      RenderChannel(song_.get(), Channel(), n);
      out.insert(out.end(), Channel()->Output, Channel()->Output + 2 * n);
      frames -= n;
    }
    return out;
  }

  BareSong song_;
  TSongInstrument instrument_{};
};

// Signal to noise and distortion of one side against the best-fitting sine of
// the known frequency (amplitude, phase and offset by least squares).
double SinadDB(const std::vector<float>& out, int side, double cyclesPerFrame) {
  const std::size_t n = out.size() / 2;
  double m[3][3] = {}, v[3] = {};
  for (std::size_t k = 0; k < n; ++k) {
    const double b[3] = {std::cos(2 * M_PI * cyclesPerFrame * k), std::sin(2 * M_PI * cyclesPerFrame * k), 1.0};
    for (int i = 0; i < 3; ++i) {
      v[i] += b[i] * out[2 * k + side];
      for (int j = 0; j < 3; ++j) m[i][j] += b[i] * b[j];
    }
  }
  // Gaussian elimination on the 3 x 3 normal equations.
  for (int i = 0; i < 3; ++i)
    for (int r = i + 1; r < 3; ++r) {
      const double f = m[r][i] / m[i][i];
      for (int j = i; j < 3; ++j) m[r][j] -= f * m[i][j];
      v[r] -= f * v[i];
    }
  double x[3];
  for (int i = 2; i >= 0; --i) {
    x[i] = v[i];
    for (int j = i + 1; j < 3; ++j) x[i] -= m[i][j] * x[j];
    x[i] /= m[i][i];
  }
  double signal = 0, error = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const double fit =
        x[0] * std::cos(2 * M_PI * cyclesPerFrame * k) + x[1] * std::sin(2 * M_PI * cyclesPerFrame * k) + x[2];
    signal += fit * fit;
    error += (out[2 * k + side] - fit) * (out[2 * k + side] - fit);
  }
  return 10 * std::log10(signal / std::max(error, 1e-300));
}

TEST_F(ChannelRenderer, SincResamplingIsCleanAtEveryStep) {
  const double steps[] = {0.5, 0.9, 1.0 + std::ldexp(1.0, -32), 1.05, 1.5, 2.0, 3.7};
  for (double step : steps) {
    const double lowerNyquist = 0.5 * std::min(1.0, 1.0 / step);  // in source cycles per frame
    for (double fraction : {0.02, 0.1, 0.25, 0.4}) {
      const double cycles = fraction * lowerNyquist;
      SetSample(&instrument_, SineFrames(20000, cycles), false);
      std::memset(Channel(), 0, sizeof(TPlaybackChannel));
      StartVoice(song_.get(), Channel(), &instrument_, StepFromRatio(step), 300 * kOne32 + 12345);
      const auto out = Render(3000);
      ASSERT_TRUE(Channel()->Active);
      const double sinad = SinadDB(out, 0, cycles * step);
      EXPECT_GE(sinad, 100.0) << "step " << step << " tone " << fraction << " of the lower Nyquist";
      for (std::size_t k = 0; k < out.size(); k += 2) ASSERT_EQ(out[k], out[k + 1]) << "mono sample";
    }
  }
}

// A sample of other material with a short loop of one level at its end, as
// old S3M songs hold a note: 200 frames of a sine, then `loopLength` frames.
void SetShortLoopSample(TSongInstrument* instrument, int loopLength, float level) {
  constexpr int kLoopStart = 200;
  std::vector<float> frames(2 * std::size_t(kLoopStart + loopLength), level);
  for (int k = 0; k < kLoopStart; ++k) frames[2 * k] = frames[2 * k + 1] = float(0.8 * std::sin(0.3 * k));
  SetSample(instrument, frames, false);
  instrument->Flags |= kInstrumentFlagLoop;
  instrument->LoopStart = kLoopStart;
  instrument->LoopEnd = std::uint32_t(kLoopStart + loopLength);
  PrepareSample(nullptr, instrument);
}

// Once a voice has wrapped a short loop, all 128 taps read loop material: the
// voice holds the loop's level. Read on the left of the loop start, the
// material before the loop turned it into a comb of steady tones at the
// loop's rate, about 36 dB below the level; any tone shows as a deviation.
TEST_F(ChannelRenderer, ShortLoopsHoldTheirLevelAfterTheFirstWrap) {
  constexpr float kLevel = 0.25f;
  const double allowed = kLevel * std::pow(10.0, -90.0 / 20);
  for (int loopLength : {1, 3}) {
    for (double step : {0.37, 1.7}) {
      SCOPED_TRACE(::testing::Message() << loopLength << "-frame loop, step " << step);
      SetShortLoopSample(&instrument_, loopLength, kLevel);
      std::memset(Channel(), 0, sizeof(TPlaybackChannel));
      StartVoice(song_.get(), Channel(), &instrument_, StepFromRatio(step), 0);
      const auto out = Render(2 * 44100);
      ASSERT_TRUE(Channel()->Active);
      const auto firstWrap = std::size_t(std::ceil(double(instrument_.LoopEnd) / step));
      double worst = 0;
      for (std::size_t k = firstWrap; k < out.size() / 2; ++k) {
        worst = std::max(worst, double(std::fabs(out[2 * k] - kLevel)));
        ASSERT_EQ(out[2 * k], out[2 * k + 1]);
      }
      EXPECT_LE(worst, allowed);
    }
  }
}

// The loop-wrap copies serve only voices that have wrapped: with them
// poisoned, a looped voice's first pass is bit for bit what it was.
TEST_F(ChannelRenderer, FirstPassOfALoopNeverReadsTheWrapCopies) {
  SetSample(&instrument_, SineFrames(1000, 0.013), false);
  instrument_.Flags |= kInstrumentFlagLoop;
  instrument_.LoopStart = 300;
  instrument_.LoopEnd = 340;
  PrepareSample(nullptr, &instrument_);
  const double step = 1.37;
  StartVoice(song_.get(), Channel(), &instrument_, StepFromRatio(step), 3 * kOne32 + 99999);
  const auto clean = Render(1500);
  auto* wrap = const_cast<float*>(LoopWrapLeft(&instrument_));
  std::fill(wrap, wrap + 2 * kLoopWrapFrames, std::nanf(""));
  std::memset(Channel(), 0, sizeof(TPlaybackChannel));
  StartVoice(song_.get(), Channel(), &instrument_, StepFromRatio(step), 3 * kOne32 + 99999);
  const auto poisoned = Render(1500);
  const auto firstPass = std::size_t((340 - 3) / step);
  ASSERT_EQ(std::memcmp(clean.data(), poisoned.data(), 2 * firstPass * sizeof(float)), 0);
  EXPECT_TRUE(std::isnan(poisoned[2 * (firstPass + 2)])) << "after the wrap the voice reads the wrap copies";
}

TEST_F(ChannelRenderer, X87AndVectorPathsRenderTheSameVoice) {
  std::vector<float> frames = SineFrames(5000, 0.013);
  for (std::size_t k = 0; k < frames.size(); k += 2) frames[k + 1] = float(std::cos(0.05 * double(k)));
  SetSample(&instrument_, frames, true);
  std::vector<float> outputs[2];
  const TKernelPath paths[2] = {TKernelPath::X87, BestKernelPath()};
  for (int p = 0; p < 2; ++p) {
    SelectKernelPath(paths[p]);
    std::memset(Channel(), 0, sizeof(TPlaybackChannel));
    StartVoice(song_.get(), Channel(), &instrument_, StepFromRatio(1.37), 100 * kOne32 + 777777);
    outputs[p] = Render(2048);
  }
  for (std::size_t k = 0; k < outputs[0].size(); ++k) ASSERT_NEAR(outputs[0][k], outputs[1][k], 2e-6) << k;
  EXPECT_NE(std::memcmp(outputs[0].data() + 1, outputs[0].data(), 4), 0);  // stereo really differs
}

// A voice at gain 0 from start to end of a chunk skips its dot products: exact
// zeros, the same position afterwards, and sound again once the gain rises.
TEST_F(ChannelRenderer, VoiceAtGainZeroIsSilentAndKeepsItsPlace) {
  SetSample(&instrument_, SineFrames(8000, 0.021), true);
  const std::int64_t step = StepFromRatio(1.37), start = 100 * kOne32 + 4242;
  StartVoice(song_.get(), Channel(), &instrument_, step, start);
  Render(1500);
  const std::int64_t audiblePosition = Channel()->Position;

  std::memset(Channel(), 0, sizeof(TPlaybackChannel));
  StartVoice(song_.get(), Channel(), &instrument_, step, start);
  Channel()->Gain[0] = Channel()->Gain[1] = Channel()->GainTarget[0] = Channel()->GainTarget[1] = 0.0f;
  const auto silent = Render(1500);
  EXPECT_EQ(Channel()->Position, audiblePosition);
  EXPECT_TRUE(Channel()->Active);
  for (float x : silent) ASSERT_EQ(std::signbit(x) ? 1.0f : x, 0.0f);

  // A ramp up from 0 within the chunk is not skipped.
  Channel()->GainTarget[0] = Channel()->GainTarget[1] = 0.5f;
  Channel()->GainStep[0] = Channel()->GainStep[1] = 0.5f / 64;
  Channel()->GainFramesLeft = 64;
  const auto rising = Render(256);
  double energy = 0;
  for (float x : rising) energy += double(x) * x;
  EXPECT_GT(energy, 1.0);
}

TEST_F(ChannelRenderer, StepOneIsLinearAndReproducesTheFrames) {
  std::vector<float> frames(2 * 1000);
  for (std::size_t k = 0; k < frames.size(); ++k) frames[k] = float(std::sin(0.37 * double(k)));
  SetSample(&instrument_, frames, true);
  StartVoice(song_.get(), Channel(), &instrument_, kOne32, 0);
  const auto out = Render(1024);
  for (std::size_t k = 0; k < 2000; ++k) ASSERT_EQ(out[k], frames[k]) << k;
  // The sample ends at frame 1,000 exactly; its last frame decays from there.
  EXPECT_FALSE(Channel()->Active);
  const float decay = song_->DeclickDecay;
  float tail = frames[1998];
  for (std::size_t k = 1000; k < 1024; ++k) {
    tail = (tail * decay + 1e-18f) - 1e-18f;
    ASSERT_NEAR(out[2 * k], tail, 1e-6) << k;
  }
  EXPECT_NEAR(Channel()->DeclickResidue[0], tail, 1e-6);
  EXPECT_EQ(Channel()->LastOutput[0], 0.0f);

  // Half a frame in: the mean of neighbours.
  std::memset(Channel(), 0, sizeof(TPlaybackChannel));
  StartVoice(song_.get(), Channel(), &instrument_, kOne32, 10 * kOne32 + kOne32 / 2);
  const auto half = Render(4);
  EXPECT_FLOAT_EQ(half[0], 0.5f * (frames[20] + frames[22]));
}

TEST_F(ChannelRenderer, LoopWrapsExactly) {
  std::vector<float> frames(2 * 300);
  for (std::size_t k = 0; k < 300; ++k) frames[2 * k] = frames[2 * k + 1] = float(k);
  SetSample(&instrument_, frames, false);
  instrument_.Flags |= kInstrumentFlagLoop;
  instrument_.LoopStart = 100;
  instrument_.LoopEnd = 200;
  PrepareSample(nullptr, &instrument_);
  StartVoice(song_.get(), Channel(), &instrument_, kOne32, 150 * kOne32);
  const auto out = Render(2000);
  for (std::size_t k = 0; k < 2000; ++k) {
    const std::size_t expected = k < 50 ? 150 + k : 100 + (k - 50) % 100;
    ASSERT_EQ(out[2 * k], float(expected)) << k;
  }
  EXPECT_TRUE(Channel()->Active);
}

// A 4-frame loop at 10 source frames per output frame is overshot by more
// than its length on every frame: the voice stays inside the loop.
TEST_F(ChannelRenderer, ShortLoopAtHighStepKeepsSounding) {
  SetSample(&instrument_, SineFrames(64, 0.25), false);
  instrument_.Flags |= kInstrumentFlagLoop;
  instrument_.LoopStart = 60;
  instrument_.LoopEnd = 64;
  PrepareSample(nullptr, &instrument_);
  StartVoice(song_.get(), Channel(), &instrument_, StepFromRatio(10.3), 0);
  Render(4096);
  EXPECT_TRUE(Channel()->Active);
  const std::int64_t frame = Channel()->Position >> 32;
  EXPECT_GE(frame, 50);
  EXPECT_LT(frame, 64 + 11);
}

// The largest step the replayer gives (2^24 frames) wraps a loop on every
// frame without its position sums leaving 64 bits.
TEST_F(ChannelRenderer, ALoopAtTheLargestStepKeepsSounding) {
  SetSample(&instrument_, SineFrames(64, 0.25), false);
  instrument_.Flags |= kInstrumentFlagLoop;
  instrument_.LoopStart = 60;
  instrument_.LoopEnd = 64;
  PrepareSample(nullptr, &instrument_);
  StartVoice(song_.get(), Channel(), &instrument_, std::int64_t{1} << 56, 0);
  Render(4096);
  EXPECT_TRUE(Channel()->Active);
  EXPECT_GE(Channel()->Position >> 32, 60);
  EXPECT_LT(Channel()->Position >> 32, 64 + (std::int64_t{1} << 24));
}

TEST_F(ChannelRenderer, VoiceAndChannelGainRamps) {
  SetSample(&instrument_, std::vector<float>(2 * 4000, 1.0f), false);
  StartVoice(song_.get(), Channel(), &instrument_, kOne32, 0);
  TPlaybackChannel* c = Channel();
  c->Gain[0] = c->Gain[1] = 0.0f;
  c->GainTarget[0] = 1.0f;
  c->GainTarget[1] = 0.5f;
  c->GainStep[0] = 1.0f / 100;
  c->GainStep[1] = 0.5f / 100;
  c->GainFramesLeft = 100;
  c->ChannelGain = 1.0f;
  c->ChannelGainTarget = 0.25f;
  c->ChannelGainStep = -0.75f / 50;
  c->ChannelGainFramesLeft = 50;
  const auto out = Render(300);
  float g0 = 0, g1 = 0, cg = 1;
  for (int k = 0; k < 300; ++k) {
    const float l = k < 100 ? g0 : 1.0f, r = k < 100 ? g1 : 0.5f;
    const float channelGain = k < 50 ? cg : 0.25f;
    ASSERT_NEAR(out[2 * k], l * channelGain, 1e-5) << k;
    ASSERT_NEAR(out[2 * k + 1], r * channelGain, 1e-5) << k;
    g0 += 1.0f / 100;
    g1 += 0.5f / 100;
    cg += -0.75f / 50;
  }
  // Ramps land on their targets exactly.
  EXPECT_EQ(c->Gain[0], 1.0f);
  EXPECT_EQ(c->Gain[1], 0.5f);
  EXPECT_EQ(c->GainFramesLeft, 0);
  EXPECT_EQ(c->ChannelGain, 0.25f);
  EXPECT_EQ(c->ChannelGainFramesLeft, 0);
}

TEST_F(ChannelRenderer, ResidueDecaysToExactZeroAndSilenceIsExact) {
  TPlaybackChannel* c = Channel();
  c->Enabled = kTrue;
  c->ChannelGain = c->ChannelGainTarget = 1.0f;
  c->DeclickResidue[0] = 1.0f;
  c->DeclickResidue[1] = -0.5f;
  const auto first = Render(10);
  EXPECT_NEAR(first[0], song_->DeclickDecay, 1e-7);
  EXPECT_NEAR(first[19], -0.5f * std::pow(song_->DeclickDecay, 10.0f), 1e-6);
  Render(20000);  // about 160 time constants
  EXPECT_EQ(c->DeclickResidue[0], 0.0f);
  EXPECT_EQ(c->DeclickResidue[1], 0.0f);
  // No residue, no instrument, unit gains: exact zeros over whatever was there.
  std::fill(std::begin(c->Output), std::end(c->Output), 7.0f);
  const auto silent = Render(1024);
  for (float x : silent) ASSERT_EQ(x, 0.0f);
}

// A channel with neither voice nor residue under any channel gain: +0 in
// every frame (the mix and the scopes see the same bits as from a unit gain),
// and a ramp still runs its course in time.
TEST_F(ChannelRenderer, IdleChannelIsPositiveZeroUnderAnyGainAndRampsOn) {
  TPlaybackChannel* c = Channel();
  c->Enabled = kTrue;
  c->Instrument = &instrument_;  // a voice played once and ended
  struct Case {
    float gain, target, step;
    std::int32_t rampFrames;
  };
  for (const Case& g : {Case{0.5f, 0.5f, 0.0f, 0}, Case{0.0f, 0.0f, 0.0f, 0}, Case{1.0f, 0.0f, -1.0f / 700, 700}}) {
    c->ChannelGain = g.gain;
    c->ChannelGainTarget = g.target;
    c->ChannelGainStep = g.step;
    c->ChannelGainFramesLeft = g.rampFrames;
    std::fill(std::begin(c->Output), std::end(c->Output), 7.0f);
    const auto out = Render(1500);
    for (float x : out) ASSERT_TRUE(x == 0.0f && (g.rampFrames > 0 || !std::signbit(x))) << g.gain;
    EXPECT_EQ(c->ChannelGain, g.target);
    EXPECT_EQ(c->ChannelGainFramesLeft, 0);
  }
}

TEST_F(ChannelRenderer, DisabledRecordIsUntouched) {
  TPlaybackChannel* c = Channel();
  SetSample(&instrument_, SineFrames(100, 0.1), false);
  StartVoice(song_.get(), c, &instrument_, kOne32, 0);
  c->Enabled = kFalse;
  std::fill(std::begin(c->Output), std::end(c->Output), 3.0f);
  RenderChannel(song_.get(), c, 512);
  EXPECT_EQ(c->Output[0], 3.0f);
  EXPECT_EQ(c->Position, 0);
}

// Without a linked module (and always in an S3M song) a code instrument's
// voice is silent but keeps sounding, so a later link takes it over.
TEST_F(ChannelRenderer, CodeInstrumentWithoutModuleIsSilentAndStaysActive) {
  for (std::int32_t ownFormat : {kTrue, kFalse}) {
    song_->OwnFormat = ownFormat;
    instrument_.Type = kInstrumentCode;
    std::memset(Channel(), 0, sizeof(TPlaybackChannel));
    StartVoice(song_.get(), Channel(), &instrument_, StepFromRatio(1.3), 0);
    std::fill(std::begin(Channel()->Voice), std::end(Channel()->Voice), 9.0f);
    const auto out = Render(2048);
    for (float x : out) ASSERT_EQ(x, 0.0f);
    EXPECT_TRUE(Channel()->Active);
  }
}

TEST_F(ChannelRenderer, SampleWithoutPreparedCopiesEndsQuietly) {
  SetSample(&instrument_, SineFrames(1000, 0.01), false);
  std::free(instrument_.PreparedLeft);
  instrument_.PreparedLeft = instrument_.PreparedRight = nullptr;
  StartVoice(song_.get(), Channel(), &instrument_, StepFromRatio(1.5), 0);
  Channel()->LastOutput[0] = Channel()->LastOutput[1] = 0.25f;
  const auto out = Render(16);
  EXPECT_FALSE(Channel()->Active);
  EXPECT_NEAR(out[0], 0.25f * song_->DeclickDecay, 1e-7);
}

}  // namespace
}  // namespace morvandelisk
