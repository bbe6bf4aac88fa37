// The sample panel's computations on plain frames: the resampler's filter
// and lengths, Normalize, the loop search against the plain exhaustive
// search, and the range edits' loop arithmetic.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "app/core/InstrumentSampleTools.h"
#include "engine/SincTable.h"

using namespace morvandelisk;

namespace {

// The loop search exactly as the design states it, without the skip.
bool PlainFixLoopPoints(const float* m, std::uint32_t n, std::uint32_t loopStart, std::uint32_t loopEnd,
                        std::uint32_t& outStart, std::uint32_t& outEnd) {
  const std::int64_t e = loopEnd, count = n;
  for (std::int64_t s = loopStart;; --s) {
    for (std::int64_t k = e; k <= count - 2; ++k)
      if (LoopSpliceMatches(m, n, std::uint32_t(s), std::uint32_t(k))) {
        outStart = std::uint32_t(s), outEnd = std::uint32_t(k);
        return true;
      }
    if (s + 16 <= e)
      for (std::int64_t k = e; k >= s + 16; --k)
        if (LoopSpliceMatches(m, n, std::uint32_t(s), std::uint32_t(k))) {
          outStart = std::uint32_t(s), outEnd = std::uint32_t(k);
          return true;
        }
    if (s == 0) return false;
  }
}

}  // namespace

TEST(Resampler, BesselI0FollowsTheSeries) {
  for (double x : {0.0, 0.5, 1.0, 4.0, 9.65678}) {
    const double exact = std::cyl_bessel_i(0.0, x);
    EXPECT_NEAR(BesselI0(x), exact, exact * 2e-6) << x;
  }
  EXPECT_EQ(BesselI0(0.0), 1.0 + 0.0);
}

TEST(Resampler, FilterFollowsTheLowerNyquist) {
  // The cut-off is the lower Nyquist; the taps widen with the down ratio.
  const struct {
    std::uint32_t from, to;
    std::int32_t taps;
    double cutoff;
  } cases[] = {{44100, 22050, 81, 0.5},
               {22050, 44100, 41, 1.0},
               {8363, 44100, 41, 1.0},
               {44100, 48000, 41, 1.0},
               {48000, 44100, 45, 44100.0 / 48000},
               {44100, 1, 1764001, 1.0 / 44100},
               {1, 192000, 41, 1.0},
               {44100, 44099, 41, 44099.0 / 44100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    const TResampleFilter f = ResampleFilterFor(c.from, c.to);
    EXPECT_EQ(f.Taps, c.taps);
    EXPECT_EQ(f.Half, c.taps / 2);
    EXPECT_GT(f.Half, 0);
    EXPECT_DOUBLE_EQ(f.Cutoff, c.cutoff);
  }
}

TEST(Resampler, LengthsAndLoopScaling) {
  EXPECT_EQ(ScaleFrames(1000, 22050, 44100), 2000u);
  EXPECT_EQ(ScaleFrames(100, 22050, 44100), 200u);
  EXPECT_EQ(ScaleFrames(900, 22050, 44100), 1800u);
  EXPECT_EQ(ScaleFrames(1001, 44100, 22050), 501u);  // (L + 1) div 2
  EXPECT_EQ(ScaleFrames(1000, 44100, 22050), 500u);
  // 64 bits: 2^31 frames at 192,000 Hz from 1 Hz does not wrap.
  EXPECT_EQ(ScaleFrames(std::uint64_t(1) << 31, 1, 192000), (std::uint64_t(1) << 31) * 192000 + 1);
}

TEST(Resampler, KeepsATonesLevelAndTheEdgesRepeat) {
  // A 1 kHz tone at 22,050 Hz up to 44,100 Hz: the same tone, level 1.
  const std::uint32_t n = 4000, m = 8000;
  std::vector<float> in(2 * n), out(2 * m);
  for (std::uint32_t i = 0; i < n; ++i)
    in[2 * i] = in[2 * i + 1] = float(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / 22050));
  ResampleStereo(in.data(), n, 22050, 44100, out.data(), m);
  double worst = 0;
  for (std::uint32_t j = 200; j < m - 200; ++j) {
    const double want = 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * j / 44100);
    worst = std::max(worst, std::fabs(double(out[2 * j]) - want));
    ASSERT_EQ(out[2 * j], out[2 * j + 1]);
  }
  EXPECT_LT(worst, 1e-4);
  // A constant: the edges repeat the first and last frame, so the ends stay
  // at the constant's level (the window's DC gain is 1).
  std::vector<float> dc(2 * 100, 0.25f), dcOut(2 * 300);
  ResampleStereo(dc.data(), 100, 8363, 25089, dcOut.data(), 300);
  for (float v : dcOut) EXPECT_NEAR(v, 0.25f, 1e-4f);
  // One frame up by a large ratio: the tap window still has a half-width.
  std::vector<float> one = {1.0f, -1.0f}, many(2 * 50);
  ResampleStereo(one.data(), 1, 1, 50, many.data(), 50);
  for (int j = 0; j < 50; ++j) EXPECT_NEAR(many[2 * j], 1.0f, 1e-4f);
}

TEST(Resampler, ThreadsDoNotChangeTheResult) {
  const std::uint32_t n = 3001;
  std::vector<float> in(2 * n);
  for (std::uint32_t i = 0; i < 2 * n; ++i) in[i] = float(std::sin(i * 0.37) * 0.7);
  for (const auto& [from, to] : {std::pair{44100u, 48000u}, std::pair{48000u, 22050u}}) {
    const auto m = std::uint32_t(ScaleFrames(n, from, to));
    std::vector<float> one(2 * m), three(2 * m);
    ResampleStereo(in.data(), n, from, to, one.data(), m, 1);
    ResampleStereo(in.data(), n, from, to, three.data(), m, 3);
    EXPECT_EQ(std::memcmp(one.data(), three.data(), one.size() * 4), 0);
  }
}

TEST(Normalize, MeanToZeroPeakTo099) {
  std::vector<float> a = {0.5f, 1.0f, 0.5f, 1.0f};
  NormalizeValues(a.data(), a.size());
  EXPECT_FLOAT_EQ(a[0], -0.99f);
  EXPECT_FLOAT_EQ(a[1], 0.99f);
  std::vector<float> flat(64, 0.25f), zero(64, 0.0f);
  NormalizeValues(flat.data(), flat.size());
  NormalizeValues(zero.data(), zero.size());
  for (float v : flat) EXPECT_EQ(v, 0.0f);
  for (float v : zero) EXPECT_EQ(v, 0.0f);
  std::vector<float> lopsided = {0.0f, 0.1f, 0.2f, 0.9f};
  NormalizeValues(lopsided.data(), lopsided.size());
  float peak = 0, sum = 0;
  for (float v : lopsided) peak = std::max(peak, std::fabs(v)), sum += v;
  EXPECT_FLOAT_EQ(peak, 0.99f);
  EXPECT_NEAR(sum, 0.0f, 1e-6f);
}

TEST(FixLoops, SpliceMatchRules) {
  // Values and slopes within 0.05, same direction.
  const float m[] = {0.0f, 0.1f, 0.0f, 0.1f, 0.1f, 0.0f, 0.02f, 0.12f, 0.0f, 0.0f, 0.0f, 0.0f};
  const std::uint32_t n = std::size(m);
  EXPECT_TRUE(LoopSpliceMatches(m, n, 0, 2));    // same pair
  EXPECT_FALSE(LoopSpliceMatches(m, n, 0, 4));   // falling against rising
  EXPECT_TRUE(LoopSpliceMatches(m, n, 0, 6));    // 0.02 off, same slope
  EXPECT_FALSE(LoopSpliceMatches(m, n, 8, 9));   // both flat: never
  EXPECT_FALSE(LoopSpliceMatches(m, n, 0, 11));  // k + 1 beyond the end
  const float rising[] = {0.0f, 0.0f, 0.0f, 0.01f};
  EXPECT_TRUE(LoopSpliceMatches(rising, 4, 0, 2));  // a flat start takes the end's slope / 128
}

TEST(FixLoops, SineEndMovesToTheStartsPhase) {
  // A sine of period 100 looped 0..525 (a quarter period off): the end moves
  // to the first frame at or after 525 matching frame 0's value and rise.
  std::vector<float> m(2000);
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = float(std::sin(2 * std::numbers::pi * double(i) / 100));
  std::uint32_t s, e;
  ASSERT_TRUE(FixLoopPoints(m.data(), 2000, 0, 525, s, e));
  EXPECT_EQ(s, 0u);
  EXPECT_GE(e, 525u);
  EXPECT_TRUE(e % 100 >= 99 || e % 100 <= 1) << e;
  EXPECT_TRUE(LoopSpliceMatches(m.data(), 2000, s, e));
}

TEST(FixLoops, SameResultAsThePlainSearch) {
  std::mt19937 random(7);
  for (int round = 0; round < 400; ++round) {
    const std::uint32_t n = 2 + random() % 120;
    std::vector<float> m(n);
    const int kind = round % 4;
    for (auto& v : m) {
      switch (kind) {
        case 0: v = float(int(random() % 5) - 2) * 0.04f; break;     // steps, many flat runs
        case 1: v = 0.0f; break;                                     // silence
        case 2: v = float(random() % 1000) / 1000.0f - 0.5f; break;  // noise
        default: v = (random() % 4 == 0) ? 0.3f : 0.0f; break;       // sparse spikes
      }
    }
    const std::uint32_t start = random() % n, end = random() % (n + 1);
    std::uint32_t s1 = 1111, e1 = 1111, s2 = 2222, e2 = 2222;
    const bool a = FixLoopPoints(m.data(), n, start, end, s1, e1);
    const bool b = PlainFixLoopPoints(m.data(), n, start, end, s2, e2);
    ASSERT_EQ(a, b) << round;
    if (a) {
      ASSERT_EQ(s1, s2) << round;
      ASSERT_EQ(e1, e2) << round;
    }
  }
}

TEST(FixLoops, SilenceEndsWithoutAResult) {
  // A million silent frames looped 500,000..1,000,000: every pair is flat,
  // so the search ends after one pass (the plain one compares 10^11 pairs).
  std::vector<float> m(1000000, 0.0f);
  std::uint32_t s, e;
  EXPECT_FALSE(FixLoopPoints(m.data(), 1000000, 500000, 1000000, s, e));
  m.assign(1000000, 0.3f);  // constant: the same
  EXPECT_FALSE(FixLoopPoints(m.data(), 1000000, 500000, 1000000, s, e));
}

TEST(RangeEdits, LoopPointsFollowSignedArithmetic) {
  // Cut 100..199 (n 100) under a loop 150..400: 50..300.
  EXPECT_EQ(LoopPointAfterRemove(150, 100, 100), 50u);
  EXPECT_EQ(LoopPointAfterRemove(400, 100, 100), 300u);
  // Cut 10..110 under a loop start of 50: below 0 becomes 0, not 2^32 - 50.
  EXPECT_EQ(LoopPointAfterRemove(50, 10, 100), 0u);
  EXPECT_EQ(LoopPointAfterRemove(5, 10, 100), 5u);
  EXPECT_EQ(LoopPointAfterInsert(0, 0, 10), 10u);
  EXPECT_EQ(LoopPointAfterInsert(100, 0, 10), 110u);
  EXPECT_EQ(LoopPointAfterInsert(99, 100, 10), 99u);

  const std::vector<float> f = {0, 0, 1, 1, 2, 2, 3, 3};
  EXPECT_EQ(RemoveFrames(f.data(), 4, 1, 3), (std::vector<float>{0, 0, 3, 3}));
  EXPECT_EQ(RemoveFrames(f.data(), 4, 0, 4), std::vector<float>{});
  EXPECT_EQ(InsertFrames(f.data(), 4, 0, {9, 9}), (std::vector<float>{9, 9, 0, 0, 1, 1, 2, 2, 3, 3}));
  EXPECT_EQ(InsertFrames(f.data(), 4, 4, {9, 9}), (std::vector<float>{0, 0, 1, 1, 2, 2, 3, 3, 9, 9}));
  EXPECT_EQ(InsertFrames(nullptr, 0, 0, {9, 8}), (std::vector<float>{9, 8}));
}
