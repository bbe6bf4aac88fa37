#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "AllocationCounter.h"
#include "FrameNumberRenderer.h"
#include "audio/Audio.h"
#include "views/MonitorViews.h"

using namespace morvandelisk;

namespace {

float FromBits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Fills the ring with buffers through the real fill callback, fed by the
// frame-number renderer.
class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAudioRenderFunction(audiotest::FrameNumberRender);
    ResetSnapshotRing();
    BuildAnalysisWindow();
    audiotest::renderedFrames = 0;
    for (auto& i : ChannelScopeIndex) i = 0;
    song.reset(new TSongEngine());
    // No back end: the output exists (the refresh needs one) but never calls
    // the fill callback; the tests call it as the device would.
    SetOutputAudioChoices({"", "", ""});
    StartAudioOutput(song.get());
    ASSERT_EQ(AudioOutput()->API(), TOutputAudioAPI::oaaNone);
  }
  void TearDown() override {
    StopAudioOutput();
    SetOutputAudioChoices({});
    SetAudioRenderFunction(nullptr);
  }

  // Renders buffers of `frames` frames, the output passing framesWritten.
  void Play(int buffers, std::int32_t frames = kSnapshotFrames) {
    for (int i = 0; i < buffers; ++i) {
      AudioFillCallback(song.get(), device.data(), frames, written);
      written += frames;
    }
  }

  // Three buffers played, and a refresh that finds the one heard at frame 100.
  void PlayAndFind(TUIUpdateThread& ui, TMonitorView& view) {
    Play(3);
    ui.DevicePosition = 100;
    ui.UpdateMonitor(view);
  }

  std::unique_ptr<TSongEngine> song;
  std::int64_t written = 0;
  std::vector<std::int16_t> device = std::vector<std::int16_t>(2 * kSnapshotFrames);
};

}  // namespace

TEST(AudioConversion, DeviceSamplesFollowTheTable) {
  const struct {
    float in;
    std::int16_t out;
  } cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0},
      {-std::numeric_limits<float>::infinity(), 0},
      {FromBits(0x00000001), 0},  // denormals
      {FromBits(0x807FFFFF), 0},
      {1.5f, 32767},
      {-1.5f, -32767},  // never -32,768
      {1.0f, 32767},
      {-1.0f, -32767},
      {0.5f, 16384},  // 16,383.5 rounds to even
      {-0.5f, -16384},
      {FromBits(0x00800000), 0},  // the smallest normal is kept, then rounds to 0
      {0.25f, 8192},              // 8,191.75
      {1.0f / 32767.0f, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertSampleToDevice(c.in), c.out) << c.in;
}

TEST(AudioConversion, FlushDenormalAndFastSqrt) {
  EXPECT_EQ(FlushDenormal(FromBits(0x007FFFFF)), 0.0f);
  EXPECT_EQ(FlushDenormal(FromBits(0x7FC00000)), 0.0f);
  EXPECT_EQ(FlushDenormal(-2.5f), -2.5f);
  EXPECT_EQ(FlushDenormal(FromBits(0x00800000)), FromBits(0x00800000));
  EXPECT_EQ(FastSqrt(0.0f), 0.0f);
  for (float x : {1e-20f, 1e-6f, 0.25f, 1.0f, 2.0f, 1000.0f, 1e20f}) {
    EXPECT_NEAR(FastSqrt(x) / std::sqrt(x), 1.0f, 5e-3f) << x;  // one Newton step from the guess
  }
  // The guess of 1.0: (0xBE6EB50C - 0x3F800000) >> 1 = 0x3F775A86.
  const double y0 = FromBits(0x3F775A86);
  EXPECT_EQ(FastSqrt(1.0f), float((3.0 - y0 * y0) * y0 * 0.5));
}

TEST_F(MonitorTest, EachBufferLeavesItsSnapshotAndTheDeviceGetsTheConversion) {
  std::vector<std::int16_t> device(2 * kSnapshotFrames);
  AudioFillCallback(song.get(), device.data(), kSnapshotFrames, 0);
  // Frames are numbers far above 1: the device receives the clamp.
  EXPECT_EQ(device[0], 0);
  EXPECT_EQ(device[2], 32767);
  EXPECT_EQ(device[3], -32767);
  TPlaybackSnapshot* slot = PublishedSnapshot();
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->OutputPosition.load(), 0);
  EXPECT_EQ(slot->ElapsedFrames, 0);
  EXPECT_EQ(slot->Frames[2 * 100], 100.0f);  // before the conversion
  EXPECT_EQ(slot->PositionRecordCount, 4);
  EXPECT_EQ(slot->PositionRecords[3].FrameOffset, 1536);
  EXPECT_EQ(slot->Scopes[2][5], 7.0f);
  written = kSnapshotFrames;
  Play(1);
  EXPECT_EQ(PublishedSnapshot()->OutputPosition.load(), kSnapshotFrames);
  EXPECT_EQ(PublishedSnapshot()->ElapsedFrames, kSnapshotFrames);
  EXPECT_EQ(FindSnapshotForPosition(1), PublishedSnapshot());
}

TEST_F(MonitorTest, ScopesLineUpWithFramesAfterPartialRenders) {
  // The WAV export renders per tick: buffers of odd sizes leave the rings'
  // write index anywhere.
  for (std::int32_t frames : {300, 1000, 2048, 7}) {
    Play(1, frames);
    TPlaybackSnapshot* slot = PublishedSnapshot();
    for (int c : {0, 31}) {
      for (std::int32_t k : {0, frames / 2, frames - 1})
        ASSERT_EQ(slot->Scopes[c][k], slot->Frames[2 * k] + float(c)) << "frames=" << frames << " k=" << k;
    }
  }
}

TEST_F(MonitorTest, HeardWindowStartsAtTheDevicePosition) {
  Play(6);
  auto view = std::make_unique<TMonitorView>();
  auto work = std::make_unique<TSnapshotCopy>(), next = std::make_unique<TSnapshotCopy>();
  std::vector<std::int64_t> positions;
  for (std::int64_t p = 0; p < 5 * kSnapshotFrames; p += 61) positions.push_back(p);
  for (std::int64_t s : {2048, 4096, 8192}) positions.insert(positions.end(), {s - 1, s, s + 1, s + 2047});
  for (std::int64_t p : positions) {
    ASSERT_TRUE(ReadHeardWindow(p, *view, *work, *next)) << p;
    ASSERT_EQ(view->MonitorFrames[0], float(p)) << p;
    ASSERT_EQ(view->MonitorFrames[2 * 2047], float(p + 2047)) << p;
    ASSERT_EQ(view->MonitorFrames[2 * 2047 + 1], -float(p + 2047)) << p;
    ASSERT_EQ(view->MonitorScopes[4][0], float(p + 4)) << p;
    ASSERT_EQ(view->MonitorScopes[4][2047], float(p + 2047 + 4)) << p;
    // The record heard at P: the last one at or before P in its buffer.
    ASSERT_EQ(view->DisplayedRow, p / 512) << p;
    ASSERT_EQ(view->ElapsedToShow, p / 512 * 512) << p;
    ASSERT_EQ(view->HeardChannelPositions[3].SamplePosition, p / 512 * 512) << p;
  }
  // The newest buffer has no successor yet: its whole frames are shown.
  ASSERT_TRUE(ReadHeardWindow(5 * kSnapshotFrames + 100, *view, *work, *next));
  EXPECT_EQ(view->MonitorFrames[0], float(5 * kSnapshotFrames));
  EXPECT_FALSE(ReadHeardWindow(6 * kSnapshotFrames, *view, *work, *next));
  EXPECT_FALSE(ReadHeardWindow(-1, *view, *work, *next));
}

TEST_F(MonitorTest, ClearedSlotsNeverMatchAndThePublishedSlotStays) {
  Play(3);
  TPlaybackSnapshot* published = PublishedSnapshot();
  ResetSnapshotRing();
  EXPECT_EQ(FindSnapshotForPosition(0), nullptr);
  EXPECT_EQ(PublishedSnapshot(), nullptr);
  Play(1);
  EXPECT_NE(PublishedSnapshot(), nullptr);
  EXPECT_NE(published, nullptr);
}

TEST_F(MonitorTest, FillCallbackAllocatesNothing) {
  Play(2);  // first use of everything
  const long before = audiotest::AllocationCount();
  Play(4);
  Play(3, 555);
  EXPECT_EQ(audiotest::AllocationCount(), before);
}

TEST_F(MonitorTest, SilenceGivesSpectrogramLevelsOfZero) {
  SetAudioRenderFunction([](TSongEngine*, float* buffer, std::int32_t frames) {
    std::fill(buffer, buffer + 2 * frames, 0.0f);
    RenderPositionCount = 0;
  });
  ClearMonitorRings();
  for (auto& column : SpectrogramLeft) std::fill(std::begin(column), std::end(column), 5.0f);
  Play(1);
  EXPECT_EQ(SpectrogramColumn, 1);
  for (int i = 0; i < kSpectrogramBins; ++i) ASSERT_EQ(SpectrogramLeft[i][0], 0.0f) << i;
}

TEST_F(MonitorTest, LostSnapshotsResetTheSoundDeviceOnce) {
  TUIUpdateThread ui(true, song.get(), nullptr);
  auto view = std::make_unique<TMonitorView>();
  PlayAndFind(ui, *view);
  EXPECT_EQ(ui.SnapshotsSeen, -1);
  EXPECT_EQ(view->MonitorFrames[0], 100.0f);
  EXPECT_GE(ui.DeltaTime, 0.0);
  EXPECT_LE(ui.DeltaTime, 1.0);

  // A stall: the device is far past every snapshot. The display falls back
  // to the engine's position and the last published buffer, and the device
  // and the ring are reset once.
  song->CurrentRow = 42;
  ui.DevicePosition = 1000000;
  ui.UpdateMonitor(*view);
  EXPECT_EQ(ui.SnapshotsSeen, 0);
  EXPECT_EQ(FindSnapshotForPosition(0), nullptr);
  EXPECT_EQ(view->MonitorFrames[0], float(2 * kSnapshotFrames));  // the published buffer, whole
  EXPECT_EQ(view->DisplayedRow, 2 * kSnapshotFrames / 512);       // its first record
  EXPECT_EQ(AudioOutput()->FramesWritten(), 0);

  written = 0;  // the output restarted its count
  Play(2);
  ui.UpdateMonitor(*view);  // still lost: no second reset
  EXPECT_NE(FindSnapshotForPosition(0), nullptr);
  ui.DevicePosition = 100;
  ui.UpdateMonitor(*view);
  EXPECT_EQ(ui.SnapshotsSeen, -1);
  EXPECT_EQ(view->MonitorFrames[0], float(3 * kSnapshotFrames + 100));
  // Levels of the window: left peaks at its largest frame number.
  EXPECT_EQ(view->PeakLeft, double(view->MonitorFrames[2 * 2047]));
}

// The WAV export silences the output, then pumps the refresh while it holds
// the engine lock: the snapshots stop on purpose, and a reset there would
// take the output's lock under the engine lock. The export resets the
// device itself once the output is active again; the refresh adds none.
TEST_F(MonitorTest, ASilencedOutputIsNotResetWhenItsSnapshotsStop) {
  TUIUpdateThread ui(true, song.get(), nullptr);
  auto view = std::make_unique<TMonitorView>();
  PlayAndFind(ui, *view);
  ASSERT_EQ(ui.SnapshotsSeen, -1);

  AudioOutput()->Deactivate();
  ui.DevicePosition = 1000000;
  ui.UpdateMonitor(*view);
  EXPECT_EQ(ui.SnapshotsSeen, 0);
  EXPECT_NE(FindSnapshotForPosition(0), nullptr) << "the ring was cleared: the device was reset";
  EXPECT_EQ(view->MonitorFrames[0], float(2 * kSnapshotFrames));  // the published buffer still shows

  AudioOutput()->Activate();
  ResetSoundDevice();
  written = 0;
  Play(1);
  ui.UpdateMonitor(*view);  // still lost: the export's reset was the one
  EXPECT_NE(FindSnapshotForPosition(0), nullptr);
  ui.DevicePosition = 100;
  ui.UpdateMonitor(*view);
  EXPECT_EQ(ui.SnapshotsSeen, -1);
}

TEST_F(MonitorTest, ReadersNeverSeeATornSlot) {
  // Run this one under ThreadSanitizer too: every slot access is atomic.
  std::atomic<std::int64_t> published{-1};
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::thread writer([&] {
    std::vector<std::int16_t> device(2 * kSnapshotFrames);
    for (long i = 0; i < 400; ++i) {
      // A read after each buffer published: the reader cannot miss the whole run.
      while (reads.load() < i) std::this_thread::yield();
      AudioFillCallback(song.get(), device.data(), kSnapshotFrames, written);
      published.store(written);
      written += kSnapshotFrames;
    }
    stop = true;
  });
  auto view = std::make_unique<TMonitorView>();
  auto work = std::make_unique<TSnapshotCopy>(), next = std::make_unique<TSnapshotCopy>();
  std::mt19937 random(3);
  long found = 0;
  while (!stop.load()) {
    const std::int64_t newest = published.load();
    if (newest < 0) continue;
    // Anywhere in the last 70 buffers: some slots are being overwritten.
    const std::int64_t p = std::max<std::int64_t>(0, newest - std::int64_t(random() % (70 * kSnapshotFrames)));
    ++reads;
    if (!ReadHeardWindow(p, *view, *work, *next)) continue;
    ++found;
    const float first = view->MonitorFrames[0];
    for (int k = 0; k < kSnapshotFrames; k += 97) {
      ASSERT_EQ(view->MonitorFrames[2 * k], first + float(k)) << p;
      ASSERT_EQ(view->MonitorScopes[9][k], first + float(k + 9)) << p;
    }
  }
  writer.join();
  EXPECT_GT(found, 0);
  EXPECT_GE(reads.load(), 399);
}

TEST_F(MonitorTest, ViewsReadTheRingsWhileTheFillCallbackWritesThem) {
  // The signal analyzer and the spectrogram read the min/max ring and the
  // spectrograms without a lock while the device thread writes them: both
  // sides go through relaxed atomics, so ThreadSanitizer finds no race here
  // (run it under -fsanitize=thread too) and every value read is whole.
  ClearMonitorRings();
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  // Each buffer waits for a read after the last one, so reads and writes
  // interleave however the two threads are scheduled.
  std::thread writer([&] {
    for (long i = 0; i < 40; ++i) {
      while (reads.load() <= i) std::this_thread::yield();
      Play(1);
    }
    stop = true;
  });
  auto monitor = std::make_unique<TMonitorView>();
  TMonitorViews views;
  const TMonitorInputs in = MonitorInputsFrom(*monitor, 0.01);
  while (!stop.load()) {
    const auto* ring = static_cast<const float*>(views.PrepareData(kSignalAnalyzerView, in));
    const auto* levels = static_cast<const float*>(views.PrepareData(kSpectrogramView, in));
    ASSERT_NE(ring, nullptr);
    ASSERT_NE(levels, nullptr);
    // Left samples are frame numbers, right ones their negatives.
    for (int i = 0; i < kScopeMinMaxEntries; i += 7) {
      ASSERT_GE(ring[i], 0.0f);
      ASSERT_LE(ring[kScopeMinMaxEntries + i], float(40 * kSnapshotFrames));
      ASSERT_LE(ring[3 * kScopeMinMaxEntries + i], 0.0f);
    }
    for (int i = 0; i < 2 * kSpectrogramBins * kSpectrogramColumns; i += 61) ASSERT_TRUE(std::isfinite(levels[i]));
    ++reads;
  }
  writer.join();
  EXPECT_GE(reads.load(), 40);
  EXPECT_EQ(SpectrogramColumn, 40);
}

TEST(AudioOutputStart, TheFirstBuffersTheDevicePlaysAreRendered) {
  // Activated before started: the device never plays a silent, uncounted
  // buffer ahead of the song, so what it has played never exceeds what the
  // callback rendered, and the display is not a buffer behind.
  TOutputAudioChoices choices;
  choices.WaveOutDevice = kWaveOutNullDevice;
  SetOutputAudioChoices(choices);
  SetAudioRenderFunction(audiotest::FrameNumberRender);
  audiotest::renderedFrames = 0;
  auto song = std::make_unique<TSongEngine>();
  StartAudioOutput(song.get());
  TOutputAudio* output = AudioOutput();
  ASSERT_EQ(output->API(), TOutputAudioAPI::oaaWinMM);
  // Watched until four buffers are heard, however slowly the device thread runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::int64_t heard = 0;
  while (heard < 4 * kSnapshotFrames && std::chrono::steady_clock::now() < deadline) {
    heard = output->GetPosition();
    const std::int64_t rendered = output->FramesWritten();  // read second: it only grows
    ASSERT_LE(heard, rendered);
    platform::SleepMilliseconds(1);
  }
  EXPECT_GE(heard, 4 * kSnapshotFrames);
  StopAudioOutput();
  SetAudioRenderFunction(nullptr);
  SetOutputAudioChoices({});
}
