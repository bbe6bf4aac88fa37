/*
 * Tests the text formatting of peak levels, play times and debug-log values (also under a
 * comma-decimal locale), the peak and RMS measurement over a snapshot window, and the UI update
 * thread's refresh handshake. In the last test a PostedQueue stands in for the main thread's event
 * loop. The thread posts a refresh and the test takes it and calls RunRefresh. The thread queues
 * nothing more until that call, and RefreshPending reads -1 while a post is outstanding and 0 once
 * it has been run.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "audio/Audio.h"
#include "tests/support/TestSupport.h"

using namespace morvandelisk;

// Levels are 20·log10(value): 0.5 gives -6.02 and 2.0 gives +6.02. A value of 1e-6 lands exactly
// on -120 dB and still prints as a number, while 9.9e-7 is about -120.09 dB and falls to -Inf.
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

// 3661 seconds is 61 minutes and 1 second, shown as "61:01" and not carried into hours. A false
// flag yields an empty text whatever the time.
TEST(PlayTime, MinutesAreNotWrappedIntoHours) {
  EXPECT_EQ(PlayTimeText(3661, true), "61:01");
  EXPECT_EQ(PlayTimeText(5, true), "00:05");
  EXPECT_EQ(PlayTimeText(600, true), "10:00");
  EXPECT_EQ(PlayTimeText(3661, false), "");
}

// Sets LC_NUMERIC to a locale whose decimal separator is a comma, made on
// the spot (localedef into a temporary LOCPATH) when none is installed.
// Returns false when neither works.
bool UseCommaDecimalLocale() {
  // Installed locales are tried first, since setlocale returns null for a name it cannot load.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name) != nullptr) return true;
  if (!testsupport::HaveTool("localedef")) return false;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("mvk_locale_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // localedef compiles de_DE into the temporary directory, and LOCPATH points setlocale there only
  // for the one call that follows.
  testsupport::RunTool({"localedef", "-i", "de_DE", "-f", "UTF-8", "-c", (dir / "de_DE.UTF-8").string()});
  ::setenv("LOCPATH", dir.c_str(), 1);
  const bool made = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  ::unsetenv("LOCPATH");
  std::filesystem::remove_all(dir);  // the loaded locale stays mapped
  return made;
}

// The snprintf probe proves the comma locale is active, so a pass cannot come from the C locale.
// RestoreC puts LC_NUMERIC back even when an assertion returns early.
TEST(MonitorTexts, DoNotFollowTheProcessLocale) {
  if (!UseCommaDecimalLocale()) GTEST_SKIP() << "no locale with a decimal comma here (Debian package locales)";
  struct RestoreC {
    ~RestoreC() { std::setlocale(LC_NUMERIC, "C"); }
  } restore;
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  ASSERT_STREQ(probe, "0,5") << "the locale did not take effect";
  EXPECT_EQ(PeakToText(0.5), "-6.02");
  EXPECT_EQ(PeakToText(2.0), "6.02");
  EXPECT_EQ(PeakLabelText(1.0, 0.5), "0.00 dB\r\n-6.02 dB");
  EXPECT_EQ(PlayTimeText(3661, true), "61:01");
  EXPECT_EQ(DebugLogFloatText(0x3FC00000u), "1.50000000");
  EXPECT_EQ(DebugLogFloatText(0x4E6E6B28u), "1000000000.00000000");
}

TEST(DebugLog, IntegersAreSignedAndSinglesHaveEightDecimals) {
  // The 32-bit value is read as signed, so all bits set is -1 and the top bit alone is the most
  // negative int.
  EXPECT_EQ(DebugLogIntText(0xFFFFFFFFu), "-1");
  EXPECT_EQ(DebugLogIntText(0x80000000u), "-2147483648");
  EXPECT_EQ(DebugLogIntText(42), "42");
  EXPECT_EQ(DebugLogFloatText(0x3FC00000u), "1.50000000");           // 1.5
  EXPECT_EQ(DebugLogFloatText(0xC0490FDBu), "-3.14159274");          // -pi as a single
  EXPECT_EQ(DebugLogFloatText(0x4E6E6B28u), "1000000000.00000000");  // no exponent
}

// The left channel alternates ±0.5, except frame 7 at -0.75. That gives a peak of 0.75 and an RMS
// of sqrt((2047·0.25 + 0.5625) / 2048), with the window taken as 2048 frames. Every right sample
// is NaN and counted as zero, so both right values are 0.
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

// The test checks three things: a pending refresh blocks further posts, an exception thrown by the
// refresh reaches the handler exactly once and still clears RefreshPending, and with no output the
// monitor shows the engine's own order, row, tick and elapsed frames.
TEST(UIUpdateThread, KeepsAtMostOneRefreshQueuedAndSurvivesExceptions) {
  auto song = std::make_unique<TSongEngine>();
  PostedQueue queue;
  TUIUpdateThread ui(true, song.get(), [&] { queue.Post(); });
  EXPECT_EQ(ui.DeltaTime, -1.0);
  ASSERT_TRUE(ui.Start());
  ASSERT_TRUE(queue.Take(60000));
  // Nothing runs the refresh yet: the thread polls on but queues no more.
  platform::SleepMilliseconds(150);
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(ui.RefreshPending.load(), -1);

  int shown = 0;
  ui.RunRefresh([] { throw std::runtime_error("refresh failed"); }, [&](std::exception_ptr) { ++shown; });
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(ui.RefreshPending.load(), 0);
  ASSERT_TRUE(queue.Take(60000));  // polling went on after the exception

  auto view = std::make_unique<TMonitorView>();
  song->CurrentOrder = 3;
  song->CurrentRow = 17;
  song->Tick = 2;
  // 3661 seconds' worth of frames at 44100 a second, expected back through ElapsedToShow as
  // "61:01".
  song->ElapsedFrames = 44100 * 3661;
  // No output: the refresh shows the engine's own position.
  ui.RunRefresh([&] { ui.UpdateMonitor(*view); });
  EXPECT_EQ(view->DisplayedOrder, 3);
  EXPECT_EQ(view->DisplayedRow, 17);
  EXPECT_EQ(view->DisplayedTick, 2);
  EXPECT_EQ(PlayTimeText(view->ElapsedToShow / kAudioSampleRate, true), "61:01");
  EXPECT_GE(ui.DeltaTime, 0.0);
  EXPECT_LE(ui.DeltaTime, 1.0);
  // The polling thread is stopped and joined here, before the queue and engine it uses are
  // destroyed.
  ui.Terminate();
  ui.WaitFor();
}
