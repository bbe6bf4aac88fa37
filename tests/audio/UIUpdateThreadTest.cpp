#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "audio/Audio.h"

using namespace morvandelisk;

TEST(PeakText, LevelsBelowMinus120dBShowMinusInf) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "0.00"},    {0.5, "-6.02"}, {2.0, "6.02"}, {0.0, "-Inf"}, {1e-6, "-120.00"},  // exactly -120 is a number
      {9.9e-7, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(PeakToText(c.value), c.text) << c.value;
  EXPECT_EQ(PeakLabelText(0.0, 0.0), "-Inf dB\r\n-Inf dB");
  EXPECT_EQ(PeakLabelText(1.0, 0.5), "0.00 dB\r\n-6.02 dB");
}

TEST(PlayTime, MinutesAreNotWrappedIntoHours) {
  EXPECT_EQ(PlayTimeText(3661, true), "61:01");
  EXPECT_EQ(PlayTimeText(5, true), "00:05");
  EXPECT_EQ(PlayTimeText(600, true), "10:00");
  EXPECT_EQ(PlayTimeText(3661, false), "");
}

TEST(DebugLog, IntegersAreSignedAndSinglesHaveEightDecimals) {
  EXPECT_EQ(DebugLogIntText(0xFFFFFFFFu), "-1");
  EXPECT_EQ(DebugLogIntText(0x80000000u), "-2147483648");
  EXPECT_EQ(DebugLogIntText(42), "42");
  EXPECT_EQ(DebugLogFloatText(0x3FC00000u), "1.50000000");           // 1.5
  EXPECT_EQ(DebugLogFloatText(0xC0490FDBu), "-3.14159274");          // -pi as a single
  EXPECT_EQ(DebugLogFloatText(0x4E6E6B28u), "1000000000.00000000");  // no exponent
}

TEST(Levels, PeakAndRMSOfTheWindow) {
  std::vector<float> frames(2 * kSnapshotFrames, 0.0f);
  for (int k = 0; k < kSnapshotFrames; ++k) {
    frames[2 * k] = (k % 2) ? 0.5f : -0.5f;
    frames[2 * k + 1] = std::numeric_limits<float>::quiet_NaN();  // counts as 0
  }
  frames[2 * 7] = -0.75f;
  double peakL, peakR, rmsL, rmsR;
  MeasureLevels(frames.data(), peakL, peakR, rmsL, rmsR);
  EXPECT_EQ(peakL, 0.75);
  EXPECT_EQ(peakR, 0.0);
  EXPECT_NEAR(rmsL, std::sqrt((2047 * 0.25 + 0.5625) / 2048), 1e-6);
  EXPECT_EQ(rmsR, 0.0);
}

namespace {

// The main thread's queue: the UI update thread posts, the test runs what
// was posted, as an event loop would.
struct PostedQueue {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<int> items;
  void Post() {
    std::lock_guard<std::mutex> lock(mutex);
    items.push_back(1);
    posted.notify_one();
  }
  bool Take(int milliseconds) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!posted.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return !items.empty(); })) return false;
    items.pop_front();
    return true;
  }
  std::size_t Size() {
    std::lock_guard<std::mutex> lock(mutex);
    return items.size();
  }
};

}  // namespace

TEST(UIUpdateThread, KeepsAtMostOneRefreshQueuedAndSurvivesExceptions) {
  auto song = std::make_unique<TSongEngine>();
  PostedQueue queue;
  TUIUpdateThread ui(true, song.get(), [&] { queue.Post(); });
  EXPECT_EQ(ui.DeltaTime, -1.0);
  ASSERT_TRUE(ui.Start());
  ASSERT_TRUE(queue.Take(2000));
  // Nothing runs the refresh yet: the thread polls on but queues no more.
  platform::SleepMilliseconds(150);
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(ui.RefreshPending.load(), -1);

  int shown = 0;
  ui.RunRefresh([] { throw std::runtime_error("refresh failed"); }, [&](std::exception_ptr) { ++shown; });
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(ui.RefreshPending.load(), 0);
  ASSERT_TRUE(queue.Take(2000));  // polling went on after the exception

  auto view = std::make_unique<TMonitorView>();
  song->CurrentOrder = 3;
  song->CurrentRow = 17;
  song->Tick = 2;
  song->ElapsedFrames = 44100 * 3661;
  // No output: the refresh shows the engine's own position.
  ui.RunRefresh([&] { ui.UpdateMonitor(*view); });
  EXPECT_EQ(view->DisplayedOrder, 3);
  EXPECT_EQ(view->DisplayedRow, 17);
  EXPECT_EQ(view->DisplayedTick, 2);
  EXPECT_EQ(PlayTimeText(view->ElapsedToShow / kAudioSampleRate, true), "61:01");
  EXPECT_GE(ui.DeltaTime, 0.0);
  EXPECT_LE(ui.DeltaTime, 1.0);
  ui.Terminate();
  ui.WaitFor();
}
