#include "audio/OutputAudio.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "audio/WaveOut.h"
#include "engine/CodeCall.h"

using namespace morvandelisk;

namespace {

int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

// A joined thread may stay listed for a moment after the join returns (the
// kernel wakes the joiner before it removes the task): the count is waited
// for, with a deadline, and the last one seen returned.
int ThreadCountOnceAt(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int n = ThreadCount();
  while (n != expected && std::chrono::steady_clock::now() < deadline) {
    platform::SleepMilliseconds(1);
    n = ThreadCount();
  }
  return n;
}

bool HaveSoundCard() { return access("/dev/snd", F_OK) == 0; }

struct Counting {
  std::atomic<int> calls{0};
  std::atomic<bool> nonSilentSeen{false};
  std::atomic<bool> throwing{false};
  std::vector<std::int64_t> framesWritten;  // written on the device thread only
};

void CountingCallback(void* userData, void* buffer, std::int32_t frames, std::int64_t framesWritten) {
  auto* c = static_cast<Counting*>(userData);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  for (std::int32_t i = 0; i < frames * 4; ++i) {
    if (bytes[i] != 0) c->nonSilentSeen = true;  // the buffer must arrive zeroed
  }
  if (c->framesWritten.size() < 1000) c->framesWritten.push_back(framesWritten);
  ++c->calls;
  if (c->throwing) throw std::runtime_error("render failed");
  auto* samples = static_cast<std::int16_t*>(buffer);
  for (std::int32_t i = 0; i < frames * 2; ++i) samples[i] = 1000;
}

template <typename F>
bool WaitUntil(F condition, int milliseconds = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    platform::SleepMilliseconds(2);
  }
  return true;
}

class OutputAudioTest : public ::testing::Test {
 protected:
  void TearDown() override { SetOutputAudioChoices({}); }
  void UseNullSink() {
    TOutputAudioChoices c;
    c.WaveOutDevice = kWaveOutNullDevice;
    SetOutputAudioChoices(c);
  }
};

}  // namespace

TEST_F(OutputAudioTest, WithoutASoundCardWaveOutAndPortAudioFailAndSDL2Wins) {
  if (HaveSoundCard()) GTEST_SKIP() << "this machine has a sound card";
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // Twice: the first run may leave the process's own helper threads (a
  // sanitizer's, a library's) that are not the output's; the second must
  // leave exactly as many threads as it found.
  int threadsBefore = 0;
  for (int run = 0; run < 2; ++run) {
    threadsBefore = ThreadCount();
    Counting counting;
    {
      TOutputAudio output(44100, 2, 16, 2048, CountingCallback, &counting);
      EXPECT_EQ(output.API(), TOutputAudioAPI::oaaSDL2);
      output.Activate();
      ASSERT_TRUE(output.Start());
      ASSERT_TRUE(WaitUntil([&] { return counting.calls.load() >= 3; }));
      // The count follows each call, a moment after the callback returned.
      EXPECT_TRUE(WaitUntil([&] { return output.FramesWritten() >= 3 * 2048; }));
    }
    EXPECT_FALSE(counting.nonSilentSeen.load());
  }
  unsetenv("SDL_AUDIODRIVER");
  EXPECT_EQ(ThreadCountOnceAt(threadsBefore), threadsBefore);
}

TEST_F(OutputAudioTest, SDL2LeavesTheTerminationSignalsAlone) {
  if (HaveSoundCard()) GTEST_SKIP() << "this machine has a sound card";
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  struct sigaction before[2], during[2];
  const int signals[2] = {SIGINT, SIGTERM};
  for (int i = 0; i < 2; ++i) sigaction(signals[i], nullptr, &before[i]);
  {
    Counting counting;
    TOutputAudio output(44100, 2, 16, 2048, CountingCallback, &counting);
    ASSERT_EQ(output.API(), TOutputAudioAPI::oaaSDL2);
    for (int i = 0; i < 2; ++i) sigaction(signals[i], nullptr, &during[i]);
  }
  unsetenv("SDL_AUDIODRIVER");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(during[i].sa_handler, before[i].sa_handler) << "signal " << signals[i];
}

TEST_F(OutputAudioTest, NoBackEndNeverCallsTheCallbackAndExtrapolates) {
  SetOutputAudioChoices({"", "", ""});
  Counting counting;
  TOutputAudio output(44100, 2, 16, 2048, CountingCallback, &counting);
  EXPECT_EQ(output.API(), TOutputAudioAPI::oaaNone);
  output.Activate();
  ASSERT_TRUE(output.Start());
  ASSERT_TRUE(WaitUntil([&] { return output.Finished(); }));  // nothing to run
  const std::int64_t a = output.GetPosition();
  platform::SleepMilliseconds(30);
  const std::int64_t b = output.GetPosition();
  EXPECT_GE(b - a, 44100 * 25 / 1000);
  EXPECT_EQ(counting.calls.load(), 0);
  // Zero frames leave the buffer untouched; an inactive fill is silence.
  std::uint8_t buffer[64];
  std::memset(buffer, 0xAB, sizeof buffer);
  output.Fill(buffer, 0);
  EXPECT_EQ(buffer[0], 0xAB);
  output.Deactivate();
  output.Fill(buffer, 16);
  for (std::uint8_t v : buffer) ASSERT_EQ(v, 0);
  EXPECT_EQ(output.FramesWritten(), 0);
  output.Activate();
  output.Fill(buffer, 16);
  EXPECT_EQ(output.FramesWritten(), 16);
  EXPECT_EQ(counting.calls.load(), 1);
}

TEST_F(OutputAudioTest, WaveOutPlaysInactiveBuffersAsSilenceAndCountsOnlyActiveOnes) {
  UseNullSink();
  const int threadsBefore = ThreadCount();
  Counting counting;
  {
    TOutputAudio output(44100, 2, 16, 2048, CountingCallback, &counting);
    ASSERT_EQ(output.API(), TOutputAudioAPI::oaaWinMM);
    ASSERT_TRUE(output.Start());
    // Inactive: the device plays, the position moves, the callback never runs.
    std::int64_t last = output.GetPosition();
    ASSERT_TRUE(WaitUntil([&] { return output.GetPosition() > 2 * 2048; }));
    EXPECT_EQ(counting.calls.load(), 0);
    EXPECT_EQ(output.FramesWritten(), 0);

    output.Activate();
    ASSERT_TRUE(WaitUntil([&] {
      const std::int64_t p = output.GetPosition();
      EXPECT_GE(p, last);  // never backwards
      last = p;
      return counting.calls.load() >= 6;
    }));
    output.Deactivate();
    const int calls = counting.calls.load();
    EXPECT_EQ(output.FramesWritten(), std::int64_t(calls) * 2048);
    for (std::size_t i = 0; i < counting.framesWritten.size(); ++i)
      EXPECT_EQ(counting.framesWritten[i], std::int64_t(i) * 2048);

    // A position reset restarts the device counter and the frame count.
    // The device plays on in real time: the bound is what it can have played
    // since the reset, however long this thread waited in between.
    const auto reset = std::chrono::steady_clock::now();
    output.SetPosition(0);
    const std::int64_t afterReset = output.GetPosition();
    const auto since = std::chrono::duration<double>(std::chrono::steady_clock::now() - reset).count();
    EXPECT_LT(afterReset, 2048 + std::int64_t(44100 * since));
    EXPECT_EQ(output.FramesWritten(), 0);
  }
  EXPECT_FALSE(counting.nonSilentSeen.load());
  EXPECT_EQ(ThreadCountOnceAt(threadsBefore), threadsBefore);  // Destroy leaves no thread
}

TEST_F(OutputAudioTest, ACallbackExceptionLeavesSilenceAndTheOutputRunsOn) {
  // Through our waveOut thread and through SDL2's C callback.
  for (bool sdl : {false, true}) {
    if (sdl) {
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      SetOutputAudioChoices({"", "", "libSDL2-2.0.so.0"});
    } else {
      UseNullSink();
    }
    Counting counting;
    counting.throwing = true;
    TOutputAudio output(44100, 2, 16, 2048, CountingCallback, &counting);
    ASSERT_EQ(output.API(), sdl ? TOutputAudioAPI::oaaSDL2 : TOutputAudioAPI::oaaWinMM);
    output.Activate();
    ASSERT_TRUE(output.Start());
    ASSERT_TRUE(WaitUntil([&] { return output.CallbackErrors() >= 3; })) << sdl;
    counting.throwing = false;
    const int calls = counting.calls.load();
    ASSERT_TRUE(WaitUntil([&] { return counting.calls.load() > calls + 1; })) << sdl;
    EXPECT_GT(output.FramesWritten(), 0);
    output.Stop();
  }
  unsetenv("SDL_AUDIODRIVER");
}

// The thread that fills the device's buffers runs song code: it has its
// code stack before its first buffer (before any song's code can take the
// address space), whatever the callback does, through our waveOut thread
// and through SDL2's.
TEST_F(OutputAudioTest, TheFillingThreadHasItsCodeStackBeforeItsFirstBuffer) {
  struct Seen {
    std::atomic<int> calls{0};
    std::atomic<bool> withoutStack{false};
  };
  const auto callback = [](void* userData, void*, std::int32_t, std::int64_t) {
    auto* seen = static_cast<Seen*>(userData);
    std::uintptr_t low = 0, top = 0;
    CodeStackOfThisThread(low, top);
    if (top == 0 || low == 0) seen->withoutStack = true;
    ++seen->calls;
  };
  for (bool sdl : {false, true}) {
    SCOPED_TRACE(sdl);
    if (sdl) {
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      SetOutputAudioChoices({"", "", "libSDL2-2.0.so.0"});
    } else {
      UseNullSink();
    }
    Seen seen;
    TOutputAudio output(44100, 2, 16, 2048, callback, &seen);
    if (sdl && output.API() != TOutputAudioAPI::oaaSDL2) continue;  // no SDL2 here
    ASSERT_EQ(output.API(), sdl ? TOutputAudioAPI::oaaSDL2 : TOutputAudioAPI::oaaWinMM);
    output.Activate();
    ASSERT_TRUE(output.Start());
    ASSERT_TRUE(WaitUntil([&] { return seen.calls.load() >= 2; }));
    output.Stop();
    EXPECT_FALSE(seen.withoutStack.load());
  }
  unsetenv("SDL_AUDIODRIVER");
}

TEST(OutputAudioPosition, OnlyALargeDropOfTheDeviceCounterIsAWrap) {
  const struct {
    std::int64_t last, sample, expected, wrapAfter;
  } cases[] = {
      {0, 100, 100, 0},
      {0x7FFFFF00, 0x100, 0x80000100, 0x80000000},                              // wrapped at 2^31
      {5000, 4000, 4000, 0},                                                    // a small step back is not a wrap
      {(1 << 30) + 10, 9, 9 + (std::int64_t(1) << 31), std::int64_t(1) << 31},  // a drop of 2^30 + 1 is a wrap
      {(1 << 30) + 9, 9, 9, 0},                                                 // a drop of 2^30 is not
  };
  for (const auto& c : cases) {
    std::int64_t last = c.last, wrap = 0;
    const std::int64_t got = TOutputAudio::UnwrapDeviceCounter(c.sample, last, wrap);
    EXPECT_EQ(wrap, c.wrapAfter) << c.last << " -> " << c.sample;
    EXPECT_EQ(got, c.expected) << c.last << " -> " << c.sample;
    EXPECT_EQ(last, c.sample);
  }
  // A counter that passes 2^31 several times keeps rising.
  std::int64_t last = 0, wrap = 0, previous = -1;
  for (std::int64_t t = 0; t < (std::int64_t(1) << 33); t += 300000007) {
    const std::int64_t got = TOutputAudio::UnwrapDeviceCounter(t & 0x7FFFFFFF, last, wrap);
    ASSERT_EQ(got, t);
    ASSERT_GT(got, previous);
    previous = got;
  }
}

class WaveOutLayer : public ::testing::TestWithParam<const char*> {};

// Our null sink, and ALSA's own null PCM through libasound (no card needed).
INSTANTIATE_TEST_SUITE_P(Sinks, WaveOutLayer, ::testing::Values(kWaveOutNullDevice, "null"));

TEST_P(WaveOutLayer, HeadersComeBackDoneAndResetRestartsTheCounter) {
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  platform::AutoResetEvent event;
  HWAVEOUT device = nullptr;
  ASSERT_EQ(waveOutOpen(&device, GetParam(), format, &event), MMSYSERR_NOERROR);
  std::vector<std::uint8_t> data(4 * 512);
  WAVEHDR headers[3];
  for (auto& h : headers) {
    h.lpData = data.data();
    h.dwBufferLength = std::uint32_t(data.size());
    EXPECT_EQ(waveOutWrite(device, &h), WAVERR_UNPREPARED);
    ASSERT_EQ(waveOutPrepareHeader(device, &h), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutWrite(device, &h), MMSYSERR_NOERROR);
  }
  // The last header is still queued unless the sink took all three at once.
  const std::uint32_t unprepare = waveOutUnprepareHeader(device, &headers[2]);
  EXPECT_TRUE(unprepare == WAVERR_STILLPLAYING || unprepare == MMSYSERR_NOERROR);
  if (unprepare == MMSYSERR_NOERROR) waveOutPrepareHeader(device, &headers[2]);
  ASSERT_TRUE(WaitUntil([&] { return (headers[0].dwFlags.load() & WHDR_DONE) != 0; }));
  EXPECT_TRUE(event.Wait(1000));
  MMTIME time{TIME_SAMPLES, {}};
  ASSERT_EQ(waveOutGetPosition(device, &time), MMSYSERR_NOERROR);
  EXPECT_GE(time.u.sample, 512u);
  time.wType = TIME_SMPTE;  // not offered: answered in samples
  waveOutGetPosition(device, &time);
  EXPECT_EQ(time.wType, TIME_SAMPLES);

  ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
  for (auto& h : headers) {
    EXPECT_TRUE(h.dwFlags.load() & WHDR_DONE);
    EXPECT_FALSE(h.dwFlags.load() & WHDR_INQUEUE);
    EXPECT_EQ(waveOutUnprepareHeader(device, &h), MMSYSERR_NOERROR);
  }
  time.wType = TIME_SAMPLES;
  waveOutGetPosition(device, &time);
  EXPECT_EQ(time.u.sample, 0u);
  EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
}

TEST(WaveOutLayer, AnAlsaDeviceThatDoesNotExistFailsCleanly) {
  WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
  platform::AutoResetEvent event;
  HWAVEOUT device = reinterpret_cast<HWAVEOUT>(1);
  EXPECT_NE(waveOutOpen(&device, "morvandelisk_no_such_pcm", format, &event), MMSYSERR_NOERROR);
  EXPECT_EQ(device, nullptr);
}
