/*
 * Tests the high-resolution timer's frequency reduction and tick-to-nanosecond conversion, the
 * slim lock's mutual exclusion and the thread class that is created suspended. The conversion is
 * checked against an exact 128-bit reference over fixed and random tick counts at several counter
 * rates.
 */
#include "audio/Xelmo.h"

#include <gtest/gtest.h>

#include <random>

using namespace morvandelisk;

// The counter rate is halved until it is below 2^29. For example, 2^30 takes two shifts to reach
// 2^28, 2^29 - 1 stays as it is, and 2^29 takes one shift. A zero counter falls back to a 1000 Hz
// millisecond clock.
TEST(XelmoTimer, ShiftsTheFrequencyBelow2To29) {
  const struct {
    std::int64_t counter;
    std::int32_t shift;
    std::int64_t frequency;
  } cases[] = {
      {10000000, 0, 10000000},
      {std::int64_t(1) << 30, 2, std::int64_t(1) << 28},
      {1000000000, 1, 500000000},
      {(std::int64_t(1) << 29) - 1, 0, (std::int64_t(1) << 29) - 1},
      {std::int64_t(1) << 29, 1, std::int64_t(1) << 28},
      {0, 0, 1000},  // no counter: milliseconds
  };
  for (const auto& c : cases) {
    TXelmoHighResolutionTimer timer(c.counter);
    EXPECT_EQ(timer.FrequencyShift, c.shift) << c.counter;
    EXPECT_EQ(timer.TickFrequency, c.frequency) << c.counter;
  }
}

// The rounded quotient (ticks x 1e9 + (F + 1) div 2) div F in 128 bits.
static __int128 ExactNanoseconds(std::int64_t ticks, std::int64_t f) {
  // Adding (f + 1) / 2 before dividing rounds to nearest. The 128-bit product keeps ticks·1e9 from
  // overflowing for counts up to 2^62.
  __int128 n = static_cast<__int128>(ticks) * 1000000000 + (f + 1) / 2;
  return n / f;
}

TEST(XelmoTimer, ToNanosecondsIsExactUpTo2To62Ticks) {
  TXelmoHighResolutionTimer ms(0);
  EXPECT_EQ(ms.ToNanoseconds(1), 1000000);

  std::mt19937_64 random(12345);
  for (std::int64_t counter : {std::int64_t(1000), std::int64_t(3579545), std::int64_t(10000000),
                               std::int64_t(1000000000), std::int64_t(1) << 30, std::int64_t(2400000000)}) {
    TXelmoHighResolutionTimer timer(counter);
    const std::int64_t f = timer.TickFrequency;
    std::vector<std::int64_t> ticks = {
        0, 1, f - 1, f, f + 1, std::int64_t(18) * f, std::int64_t(1) << 40, std::int64_t(1) << 62};
    // A random 64-bit value shifted right by 2 to 61 bits covers magnitudes from about 2^62 down
    // to small counts.
    for (int i = 0; i < 2000; ++i) ticks.push_back(static_cast<std::int64_t>(random() >> (2 + random() % 60)));
    for (std::int64_t t : ticks) {
      __int128 exact = ExactNanoseconds(t, f);
      if (exact > INT64_MAX) continue;  // not representable at this rate
      ASSERT_EQ(timer.ToNanoseconds(t), static_cast<std::int64_t>(exact)) << "f=" << f << " t=" << t;
    }
  }
}

TEST(XelmoTimer, ClockRunsForwardAtItsFrequency) {
  TXelmoHighResolutionTimer timer;
  // A nanosecond clock at 1e9 Hz is at or above 2^29, so it is shifted once to 5e8.
  EXPECT_EQ(timer.FrequencyShift, 1);  // the monotonic clock counts nanoseconds
  EXPECT_EQ(timer.TickFrequency, 500000000);
  std::int64_t a = timer.GetTime();
  platform::SleepMilliseconds(20);
  std::int64_t elapsed = timer.ToNanoseconds(timer.GetTime() - a);
  EXPECT_GE(elapsed, 19000000);
  EXPECT_LT(elapsed, 5000000000LL);
}

// Each thread reads, yields, then writes back. Without exclusion, increments would be lost and the
// total would fall short of 4 × 10000.
TEST(XelmoSlimReaderWriterLock, IsExclusive) {
  TXelmoSlimReaderWriterLock lock;
  long counter = 0;
  platform::Thread threads[4];
  for (auto& t : threads) {
    t.Start([&] {
      for (int i = 0; i < 10000; ++i) {
        lock.Acquire();
        long v = counter;
        Yield();
        counter = v + 1;
        lock.Release();
      }
    });
  }
  for (auto& t : threads) t.Join();
  EXPECT_EQ(counter, 40000);
}

namespace {
class CountingThread : public TXelmoThread {
 public:
  // Stopping and joining in the destructor keeps the thread from running on after loops is gone.
  ~CountingThread() override {
    Terminate();
    WaitFor();
  }
  std::atomic<int> loops{0};

 protected:
  void Execute() override {
    while (!Terminated()) {
      ++loops;
      platform::SleepMilliseconds(1);
    }
  }
};
}  // namespace

TEST(XelmoThread, StartsSuspendedRunsUntilTerminated) {
  CountingThread thread;
  platform::SleepMilliseconds(10);
  EXPECT_EQ(thread.loops.load(), 0);  // created suspended
  ASSERT_TRUE(thread.Start());
  // A second Start on a running thread returns false.
  EXPECT_FALSE(thread.Start());  // already running
  while (thread.loops.load() < 3) Yield();
  thread.Terminate();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  int after = thread.loops.load();
  // Once WaitFor returns, Execute has exited, so the count must stay fixed.
  platform::SleepMilliseconds(5);
  EXPECT_EQ(thread.loops.load(), after);
}
