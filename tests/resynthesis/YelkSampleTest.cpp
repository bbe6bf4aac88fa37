/*
 * Checks the sample record's helpers on small in-memory samples: clearing with and without the
 * speech data, normalising the values, and replacing non-finite or denormal values. SetData gives
 * a sample a freshly allocated copy of the given values and sets Length to match.
 */
#include "resynthesis/YelkSample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace morvandelisk {
namespace {

// Frees the previous buffer before allocating, so calling it on a record that already holds data
// does not leave the old block behind.
void SetData(TSample& s, const std::vector<float>& values) {
  std::free(s.Data);
  s.Data = static_cast<float*>(std::malloc(values.size() * sizeof(float)));
  for (std::size_t i = 0; i < values.size(); ++i) s.Data[i] = values[i];
  s.Length = std::int32_t(values.size());
}

TEST(YelkSample, ClearSampleResetsEveryField) {
  TSample s;
  // A fresh record then shows the defaults ClearSample sets for the two index fields.
  ClearSample(s);  // Data nil: nothing to free
  EXPECT_EQ(s.FFTSizeIndex, 7);
  EXPECT_EQ(s.PartsIndex, 1);

  SetData(s, {1, 2});
  s.SampleRate = 8000;
  s.LoopMode = 1, s.LoopStart = 2, s.LoopEnd = 3;
  s.SustainLoopMode = 2, s.SustainLoopStart = 1, s.SustainLoopEnd = 2;
  s.SpeechText = "x";
  s.SpeechTimeData.push_back({5, "y"});
  s.MarkerPositions = {1, 2};
  // The keep-speech variant must reset data, rate, both loops and markers while leaving the text
  // and its timed entries as they were.
  ClearSampleKeepSpeech(s);
  EXPECT_EQ(s.Data, nullptr);
  EXPECT_EQ(s.Length, 0);
  EXPECT_EQ(s.SampleRate, 0);
  EXPECT_EQ(s.LoopMode + s.LoopStart + s.LoopEnd, 0);
  EXPECT_EQ(s.SustainLoopMode + s.SustainLoopStart + s.SustainLoopEnd, 0);
  EXPECT_TRUE(s.MarkerPositions.empty());
  EXPECT_EQ(s.SpeechText, "x");
  EXPECT_EQ(s.SpeechTimeData.size(), 1u);
  ClearSample(s);
  EXPECT_EQ(s.SpeechText, "");
  EXPECT_TRUE(s.SpeechTimeData.empty());
}

TEST(YelkSample, NormalizeSample) {
  struct Case {
    std::vector<float> in, out;
  };
  // The cases show the mean removed and the largest deviation scaled to 0.99. {1, 0, 0, 0} has
  // mean 0.25 and leaves 0.75 and −0.25, and 0.99 / 0.75 = 1.32 turns these into 0.99 and −0.33. A
  // single or constant value becomes all zero.
  const Case cases[] = {
      {{}, {}},
      {{0.7f}, {0.0f}},
      {{0.5f, -0.25f}, {0.99f, -0.99f}},
      {{0.3f, 0.3f, 0.3f}, {0, 0, 0}},
      {{0.0f, 0.0f}, {0, 0}},
      {{1.0f, 0.0f, 0.0f, 0.0f}, {0.99f, -0.33f, -0.33f, -0.33f}},
  };
  for (const Case& c : cases) {
    TSample s;
    SetData(s, c.in);
    NormalizeSample(s);
    ASSERT_EQ(s.Length, std::int32_t(c.out.size()));
    for (std::size_t i = 0; i < c.out.size(); ++i) EXPECT_NEAR(s.Data[i], c.out[i], 1e-6) << i;
  }
}

TEST(YelkSample, DenormalKill) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float in, out;
  } cases[] = {{1.0f, 1.0f}, {-2.5f, -2.5f}, {1e-40f, 0.0f},
               {inf, 0.0f},  {-inf, 0.0f},   {std::numeric_limits<float>::quiet_NaN(), 0.0f},
               {-0.0f, 0.0f}};
  for (const auto& c : cases) {
    float v = c.in;
    DenormalKill(v);
    EXPECT_EQ(v, c.out);
    // EXPECT_EQ cannot tell −0 from +0, so the sign bit is checked separately.
    EXPECT_FALSE(std::signbit(v) && v == 0.0f) << "zero must be +0";
  }
}

}  // namespace
}  // namespace morvandelisk
