// The additive resynthesis of oscillator slots.
#include <gtest/gtest.h>

#include "WrsFixtures.h"
#include "engine/ResynthesisDecoder.h"

namespace morvandelisk {
namespace {

using namespace wrstest;

// One slot of `frames` frames at `hz` and magnitude `m`, phase `phase`; the
// first `Overlap` frames are the transform's leading edge.
std::unique_ptr<TYelkWRSAnalysis> OneSlot(int frames, float hz, float m, float phase = 0, float timeScale = 1) {
  auto a = Analysis(44100);
  a->InputLength = 4096;
  a->TimeScale = timeScale;
  a->PitchScale = 1;
  a->UsePhases = true;
  a->Tracks.assign(1, std::vector<TYelkWRSSinusoidFrame>(std::size_t(frames), {m, hz, phase, -1}));
  return a;
}

TEST(WrsSynthesis, OutputLengths) {
  struct Case {
    float timeScale;
    std::int32_t input, output;
  };
  for (const Case c : {Case{1, 1000, 1000}, Case{0.5f, 1000, 500}, Case{0.5f, 1001, 500}, Case{1.5f, 1001, 1502}}) {
    auto a = Analysis(44100);
    a->InputLength = c.input;
    a->TimeScale = c.timeScale;
    std::vector<long double> out;
    WRSSynthesize(*a, out, 1.0f);
    EXPECT_EQ(a->OutputLength, c.output);
    ASSERT_EQ(out.size(), std::size_t(c.output));
    for (long double v : out) ASSERT_EQ(v, 0.0L) << "no slots: silence";
  }
}

TEST(WrsSynthesis, OnsetReachesTheStoredPhase) {
  // Hop 256: frame 4 starts at 0 and its onset ends at sample 255 with the
  // frame's phase and level (gain 4 / FFT size).
  for (bool phases : {true, false}) {
    auto a = OneSlot(8, 1000, 100, 1.0f);
    a->UsePhases = phases;
    for (std::size_t j = 0; j < 4; ++j) a->Tracks[0][j] = {};
    std::vector<long double> out;
    WRSSynthesize(*a, out, 1.0f);
    const double expected = (phases ? std::sin(1.0) : 0.0) * 100 * 4 / 1024;
    EXPECT_NEAR(double(out[255]), expected, 2e-4) << phases;
  }
}

TEST(WrsSynthesis, AtNyquistSilentAndFading) {
  // From frame 6 on the slot is at the Nyquist frequency: it fades out over
  // frame 6 at its old frequency and is silent afterwards.
  auto a = OneSlot(12, 1000, 100);
  for (std::size_t j = 6; j < 12; ++j) a->Tracks[0][j].Frequency = 22050;
  std::vector<long double> out;
  WRSSynthesize(*a, out, 1.0f);
  double fade = 0;
  for (int i = 512; i < 768; ++i) fade = std::max(fade, double(std::fabs(out[std::size_t(i)])));
  EXPECT_GT(fade, 0.01);
  for (std::size_t i = 768; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0L) << i;
  // The pitch argument scales too: 12000 Hz x 2 is above Nyquist.
  auto b = OneSlot(12, 12000, 100);
  WRSSynthesize(*b, out, 2.0f);
  for (long double v : out) ASSERT_EQ(v, 0.0L);
}

TEST(WrsSynthesis, StepIsTheTruncatedScaledHop) {
  struct Case {
    float timeScale;
    std::size_t step;
  };
  for (const Case c : {Case{1.5f, 384}, Case{1.51f, 386}}) {
    // Frames 4 .. 19 sound: 16 frames of `step` samples from 0.
    auto a = OneSlot(20, 1000, 100, 0, c.timeScale);
    std::vector<long double> out;
    WRSSynthesize(*a, out, 1.0f);
    EXPECT_NE(out[16 * c.step - 1], 0.0L);
    for (std::size_t i = 16 * c.step; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0L) << c.timeScale;
  }
}

TEST(WrsSynthesis, RefusedWhenAFrameCoversLessThanOneSample) {
  TWRSSettings s;
  s.FFTSize = 8;
  s.Parts = 4;
  s.TimeScale = 25;  // hop 2 x 0.25
  auto a = Analysis(44100, s);
  a->InputLength = 100;
  std::vector<long double> out(3, 7.0L);
  EXPECT_NE(WRSCheckSynthesis(*a).find("time scale"), std::string::npos);
  EXPECT_THROW(WRSSynthesize(*a, out, 1.0f), EWRSRefused);
  EXPECT_EQ(out, std::vector<long double>(3, 7.0L));
  a->TimeScale = std::numeric_limits<float>::infinity();
  EXPECT_THROW(WRSSynthesize(*a, out, 1.0f), EWRSRefused);
  a->TimeScale = 1e30f;
  EXPECT_THROW(WRSSynthesize(*a, out, 1.0f), EWRSRefused);
}

// A frame may cover at most what the engine plays, however short the
// result: a damaged stream's huge time scale over an empty input is refused
// by both, never read into a step that no integer holds.
TEST(WrsSynthesis, RefusedWhenAFrameCoversMoreThanTheEnginePlays) {
  TWRSSettings s;
  s.FFTSize = 1024;
  s.Parts = 4;  // hop 256
  for (const float timeScale : {1e30f, 3e25f, float(kMaxWRSScaledHop / 256) * 2}) {
    auto a = Analysis(44100, s);
    a->InputLength = 0;
    a->TimeScale = timeScale;
    a->Tracks.assign(2, std::vector<TYelkWRSSinusoidFrame>(8, {100, 1000, 0, -1}));
    EXPECT_NE(WRSCheckSynthesis(*a).find("too long"), std::string::npos) << timeScale;
    std::vector<long double> out;
    EXPECT_THROW(WRSSynthesize(*a, out, 1.0f), EWRSRefused);
  }
  auto a = Analysis(44100, s);
  a->InputLength = 0;
  a->TimeScale = float(kMaxWRSScaledHop / 256);
  EXPECT_EQ(WRSCheckSynthesis(*a), "") << "a frame of exactly the engine's bound";
}

}  // namespace
}  // namespace morvandelisk
