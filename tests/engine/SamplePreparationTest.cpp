#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/MorvandeliskEngine.h"
#include "engine/SamplePreparation.h"

namespace morvandelisk {
namespace {

constexpr std::int64_t G = kPreparedGuardFrames;

// An instrument whose SampleData is exactly Length frames long, so the
// sanitizer sees any read past its end. From the heap, not the frame
// allocator: its guard lies up to 15 bytes past an odd length, where the
// sanitizer pins a read to the byte; the record never reaches FreeInstrument. Left frame k = k + 1, right = -(k + 1).
struct Instrument {
  TSongInstrument record{};
  explicit Instrument(std::uint32_t length, std::uint8_t flags = 0) {
    record.Type = kInstrumentSample;
    record.Length = length;
    record.Flags = flags;
    record.SampleData = static_cast<float*>(std::malloc(sizeof(float) * 2 * length));
    for (std::uint32_t k = 0; k < length; ++k) {
      record.SampleData[2 * k] = float(k + 1);
      record.SampleData[2 * k + 1] = -float(k + 1);
    }
  }
  ~Instrument() {
    std::free(record.SampleData);
    std::free(record.PreparedLeft);
  }
  void Loop(std::uint32_t start, std::uint32_t end, std::uint8_t crossfade = 0, std::uint32_t crossfadeStart = 0) {
    record.Flags |= kInstrumentFlagLoop;
    record.LoopStart = start;
    record.LoopEnd = end;
    record.CrossfadeType = crossfade;
    record.CrossfadeStart = crossfadeStart;
  }
  void Prepare() { PrepareSample(nullptr, &record); }
  float Left(std::int64_t frame) const { return record.PreparedLeft[G + frame]; }
  float Right(std::int64_t frame) const { return record.PreparedRight[G + frame]; }
  float Source(std::int64_t frame, int side = 0) const { return record.SampleData[2 * frame + side]; }
};

TEST(SamplePreparation, GuardFramesAndEdgeRepeatWithoutLoop) {
  Instrument s(10);
  s.Prepare();
  ASSERT_NE(s.record.PreparedLeft, nullptr);
  EXPECT_EQ(s.record.PreparedRight, s.record.PreparedLeft + 10 + 8192);  // one block, right after left
  const std::int64_t copyLength = 10 + 8192;
  for (std::int64_t n = 0; n < copyLength; ++n) {
    float expected = 0.0f;
    if (n >= 3073 && n <= 4095) expected = 1.0f;
    if (n >= 4096 && n <= 4105) expected = float(n - 4096 + 1);
    if (n >= 4106 && n <= 5128) expected = 10.0f;
    ASSERT_EQ(s.record.PreparedLeft[n], expected) << n;
    ASSERT_EQ(s.record.PreparedRight[n], -expected) << n;
  }
}

TEST(SamplePreparation, LoopContinuationRepeatsTheLoopThroughTheGuard) {
  Instrument s(1000);
  s.Loop(100, 200);
  s.Prepare();
  for (std::int64_t k = 0; k < 200; ++k) ASSERT_EQ(s.Left(k), s.Source(k)) << k;
  // The frames from the loop end on (sample frames after the loop included)
  // are the loop again and again, for the
  // whole 1,024 frames the taps may reach (not the sample after one wrap).
  for (std::int64_t k = 0; k < 1024; ++k) {
    ASSERT_EQ(s.Left(200 + k), s.Source(100 + k % 100)) << k;
    ASSERT_EQ(s.Right(200 + k), s.Source(100 + k % 100, 1)) << k;
  }
  EXPECT_EQ(s.Left(1000 + 1022), s.Source(999)) << "edge repeat beyond the continuation";
  EXPECT_EQ(s.Left(1000 + 1023), 0.0f);
}

TEST(SamplePreparation, ShortLoopStaysPeriodic) {
  for (std::uint8_t crossfade : {0, 1, 2}) {
    Instrument s(64);
    s.Loop(60, 64, crossfade, 60);  // 4 frames at the very end of the sample
    s.Prepare();
    for (std::int64_t k = 0; k < 1024; ++k) ASSERT_EQ(s.Left(64 + k), s.Left(60 + k % 4)) << int(crossfade) << " " << k;
  }
}

// The loop-wrap copies repeat the loop as the prepared copies play it
// (cross-fade included) on both sides of the loop start, for loops shorter
// and longer than the copies; without a loop they hold zeros.
TEST(SamplePreparation, LoopWrapCopiesArePeriodicAroundTheLoopStart) {
  const struct {
    std::uint32_t start, end;
    std::uint8_t crossfade;
  } cases[] = {{500, 501, 0}, {5, 8, 0}, {100, 600, 1}, {0, 1000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end);
    Instrument s(1000);
    s.Loop(c.start, c.end, c.crossfade, c.end - 50);
    s.Prepare();
    const std::int64_t length = c.end - c.start;
    for (std::int64_t k = 0; k < kLoopWrapFrames; ++k) {
      const std::int64_t frame = std::int64_t(c.start) - kLoopWrapLead + k;
      const std::int64_t inLoop = c.start + ((frame - c.start) % length + length) % length;
      ASSERT_EQ(LoopWrapLeft(&s.record)[k], s.Left(inLoop)) << frame;
      ASSERT_EQ(LoopWrapRight(&s.record)[k], s.Right(inLoop)) << frame;
    }
  }
  Instrument plain(10);
  plain.Prepare();
  for (std::int64_t k = 0; k < 2 * kLoopWrapFrames; ++k) ASSERT_EQ(LoopWrapLeft(&plain.record)[k], 0.0f);
}

TEST(SamplePreparation, EmptyLoopIsClearedAndPlaysOnce) {
  Instrument s(1000);
  s.Loop(500, 400);
  s.Prepare();
  EXPECT_EQ(s.record.Flags & kInstrumentFlagLoop, 0);
  for (std::int64_t k = 0; k < 1000; ++k) ASSERT_EQ(s.Left(k), s.Source(k));
  for (std::int64_t k = 1000; k < 1000 + 1023; ++k) ASSERT_EQ(s.Left(k), s.Source(999));
}

TEST(SamplePreparation, LinearCrossfadeTurnsTheLoopEndIntoThePreLoopMaterial) {
  Instrument s(1000);
  s.Loop(300, 800, 1, 700);
  s.Prepare();
  // i = 99 of 100: 0.01 of the frame itself and 0.99 of the frame before the
  // loop start.
  EXPECT_NEAR(s.Left(799), 0.01f * s.Source(799) + 0.99f * s.Source(299), 1e-3);
  EXPECT_NEAR(s.Right(799), 0.01f * s.Source(799, 1) + 0.99f * s.Source(299, 1), 1e-3);
  EXPECT_EQ(s.Left(700), s.Source(700));  // u = 0
  for (std::int64_t i = 0; i < 100; ++i) {
    const float u = float(i) / 100.0f;
    ASSERT_NEAR(s.Left(700 + i), (1 - u) * s.Source(700 + i) + u * s.Source(200 + i), 1e-3) << i;
  }
  EXPECT_EQ(s.Left(699), s.Source(699));
}

TEST(SamplePreparation, EqualPowerCrossfadeAndRaisedStart) {
  Instrument s(1000);
  s.Loop(600, 800, 2, 100);  // below the loop start: raised to 600, a fade over the whole loop
  s.Prepare();
  EXPECT_EQ(s.record.CrossfadeStart, 600u);
  for (std::int64_t i = 0; i < 200; ++i) {
    const double w = double(i) / 200.0 * 0.5 * M_PI;
    ASSERT_NEAR(s.Left(600 + i), std::cos(w) * s.Source(600 + i) + std::sin(w) * s.Source(400 + i), 1e-3) << i;
  }
}

// A fade over a loop that covers the whole sample mirrors its partner index
// onto the loop end, one frame past the data: clamped to the last frame.
TEST(SamplePreparation, WholeSampleCrossfadeNeverReadsPastTheData) {
  Instrument s(256);
  s.record.SampleData = static_cast<float*>(std::realloc(s.record.SampleData, sizeof(float) * 2 * 256));
  s.Loop(0, 256, 1, 0);
  s.Prepare();
  EXPECT_EQ(s.Left(0), s.Source(0));  // i = 0: weight 1 on the frame itself
  for (std::int64_t n = -G; n < 256 + G; ++n) ASSERT_TRUE(std::isfinite(s.Left(n))) << n;
}

TEST(SamplePreparation, ClampsLoopFieldsAndReplacesEarlierCopies) {
  Instrument s(100);
  s.Loop(150, 5000, 1, 7);
  s.Prepare();
  EXPECT_EQ(s.record.LoopStart, 99u);
  EXPECT_EQ(s.record.LoopEnd, 100u);
  EXPECT_EQ(s.record.CrossfadeStart, 99u);
  EXPECT_NE(s.record.Flags & kInstrumentFlagLoop, 0);
  s.Prepare();  // the old block is freed (the leak checker would see it)
  ASSERT_NE(s.record.PreparedLeft, nullptr);

  Instrument zero(100);
  zero.Loop(0, 0, 1, 50);  // LoopEnd 0: the cross-fade start must not wrap below 0
  zero.Prepare();
  EXPECT_EQ(zero.record.CrossfadeStart, 0u);
  EXPECT_EQ(zero.record.Flags & kInstrumentFlagLoop, 0);

  TSongInstrument empty{};
  PrepareSample(nullptr, &empty);
  EXPECT_EQ(empty.PreparedLeft, nullptr);
}

}  // namespace
}  // namespace morvandelisk
