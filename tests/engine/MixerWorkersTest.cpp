#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/MixerWorkers.h"
#include "engine/Render.h"
#include "engine/SincTable.h"
#include "platform/Thread.h"
#include "tests/engine/RenderFixture.h"
#include "tests/engine/SongFixture.h"

namespace morvandelisk {
namespace {

using namespace rendertest;
using namespace songtest;

// The sinc table's background builder may still be writing the cache after
// a first render in a fresh build tree; it is no thread of the mixer's.
std::size_t ThreadsOfThisProcess() {
  WaitForSincBackgroundBuilder();
  return std::size_t(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator()));
}

// A joined thread may stay listed for a moment after the join returns (the
// kernel wakes the joiner before it removes the task): the count is waited
// for, with a deadline, and the last one seen returned.
std::size_t ThreadsOfThisProcessOnceAt(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t n = ThreadsOfThisProcess();
  while (n != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = ThreadsOfThisProcess();
  }
  return n;
}

class MixerWorkers : public ::testing::Test {
 protected:
  void TearDown() override {
    SetMixerWorkerCountForTesting(0);
    SetMixerWorkerStallForTesting(nullptr);
    SetMixerParallelMinimumForTesting(-1);
  }

  // A 20-channel song of sine notes at different pitches (sinc path) with
  // looped and stereo samples; rendered in device-sized buffers.
  static SongPtr MakeBusySong() {
    SongPtr song = MakeSong();
    MakeSampleInstrument(song.get(), 1, 64, 8363);
    std::vector<float> frames = SineFrames(20000, 0.013);
    for (std::size_t k = 0; k < frames.size(); k += 2) frames[k + 1] *= -0.5f;
    SetSample(SongInstrument(song.get(), 1), frames, true);
    TSongInstrument* instrument = SongInstrument(song.get(), 1);
    instrument->Flags |= kInstrumentFlagLoop;
    instrument->LoopStart = 1000;
    instrument->LoopEnd = 19000;
    PrepareSample(song.get(), instrument);
    for (int c = 0; c < 20; ++c) {
      song->Patterns[0][0][c] = Cell(30 + 2 * c, 1);
      song->Patterns[0][8][c] = Cell(40 + c, 1);  // new notes: voices move to the background copies
    }
    Play(song.get());
    song->SamplesLeftInTick = 0;
    return song;
  }

  static std::vector<float> RenderSeconds(TSongEngine* song, int buffers) {
    std::vector<float> all;
    std::vector<float> buffer(2 * 2048);
    for (int i = 0; i < buffers; ++i) {
      RenderBuffer(song, buffer.data(), 2048);
      all.insert(all.end(), buffer.begin(), buffer.end());
    }
    return all;
  }

  static std::vector<float> RenderWithWorkers(int workers, int buffers) {
    SetMixerWorkerCountForTesting(workers);
    SongPtr song = MakeBusySong();
    EXPECT_EQ(song->WorkerCount, workers);
    EXPECT_EQ(bool(song->MultiThreaded), workers > 1);
    return RenderSeconds(song.get(), buffers);
  }
};

TEST_F(MixerWorkers, OutputIsBitIdenticalWithOneAndManyWorkers) {
  const auto one = RenderWithWorkers(1, 12);
  for (int workers : {2, 4, 7}) {
    const auto many = RenderWithWorkers(workers, 12);
    ASSERT_EQ(one.size(), many.size());
    EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(float)), 0) << workers << " workers";
  }
  double energy = 0;
  for (float x : one) energy += double(x) * x;
  EXPECT_GT(energy, 1.0);
}

TEST_F(MixerWorkers, OneProcessorMeansNoThreadAndSongDoneLeavesNone) {
  const std::size_t before = ThreadsOfThisProcess();
  SetMixerWorkerCountForTesting(1);
  {
    SongPtr song = MakeSong();
    EXPECT_EQ(song->WorkerCount, 1);
    EXPECT_FALSE(song->MultiThreaded);
    EXPECT_EQ(song->Workers[0], nullptr);
    EXPECT_EQ(ThreadsOfThisProcessOnceAt(before), before);
  }
  SetMixerWorkerCountForTesting(4);
  {
    // The rendering thread is the fourth.
    SongPtr song = MakeBusySong();
    EXPECT_EQ(ThreadsOfThisProcess(), before + 3);
    RenderSeconds(song.get(), 2);
    // New and Open: SongDone then SongInit on the same record.
    SongDone(song.get());
    EXPECT_EQ(song->RunningWorkers, 0);
    EXPECT_EQ(ThreadsOfThisProcessOnceAt(before), before);
    SongInit(song.get(), 44100);
    EXPECT_EQ(ThreadsOfThisProcess(), before + 3);
  }
  EXPECT_EQ(ThreadsOfThisProcessOnceAt(before), before);
}

TEST_F(MixerWorkers, JobsCoverEnabledRecordsWithAnInstrument) {
  std::atomic<int> wakes{0};
  SetMixerWorkerStallForTesting([&](std::int32_t) { wakes.fetch_add(1); });
  SetMixerWorkerCountForTesting(4);
  SongPtr song = MakeSong();
  std::vector<float> buffer(2 * 2048);
  RenderBuffer(song.get(), buffer.data(), 2048);  // an empty song: no job, no wake
  EXPECT_EQ(wakes.load(), 0);
  for (int r : {0, 3, 40}) song->Channels[r].Instrument = SongInstrument(song.get(), 1);
  song->Channels[40].Enabled = kTrue;
  song->Channels[3].Enabled = kFalse;
  BuildMixerJobList(song.get(), 100);
  ASSERT_EQ(song->JobCount, 2);
  EXPECT_EQ(song->Jobs[0].Channel, &song->Channels[0]);
  EXPECT_EQ(song->Jobs[1].Channel, &song->Channels[40]);
  EXPECT_EQ(song->Jobs[1].FrameCount, 100);
  // Voices that are not playing are too little work to wake anyone for.
  EXPECT_EQ(MixerJobWork(song.get()), 0);
  DispatchMixerJobs(song.get());
  EXPECT_EQ(song->JobCount, 0);
  EXPECT_EQ(wakes.load(), 0);
  // Enough playing voices wake the three worker threads, which claim what
  // the rendering thread has not (the hook counts their claims).
  song->Channels[0].Active = song->Channels[40].Active = kTrue;
  BuildMixerJobList(song.get(), kRenderChunkFrames);
  EXPECT_EQ(MixerJobWork(song.get()), 2 * kRenderChunkFrames);
  SetMixerParallelMinimumForTesting(2 * kRenderChunkFrames);
  song->Channels[0].Step32 = song->Channels[40].Step32 = 0;  // they end at once when rendered
  DispatchMixerJobs(song.get());
  EXPECT_EQ(song->FinishedJobs, 2);
  EXPECT_LE(wakes.load(), 2);
}

// A chunk wakes one helper per minimum of voice-frames: with two voices'
// worth of work, only the first two workers ever claim a job, whoever wins
// the race.
TEST_F(MixerWorkers, ChunkWakesAsManyHelpersAsItsVoicesAreWorth) {
  std::mutex mutex;
  std::set<std::int32_t> claimers;
  SetMixerWorkerStallForTesting([&](std::int32_t index) {
    std::lock_guard<std::mutex> lock(mutex);
    claimers.insert(index);
  });
  SetMixerWorkerCountForTesting(5);
  SongPtr song = MakeSong();
  for (int r = 0; r < 24; ++r) {
    song->Channels[r].Instrument = SongInstrument(song.get(), 1);
    song->Channels[r].Enabled = kTrue;
  }
  SetMixerParallelMinimumForTesting(kRenderChunkFrames);
  for (int chunk = 0; chunk < 50; ++chunk) {
    for (int r : {5, 17}) {
      song->Channels[r].Active = kTrue;
      song->Channels[r].Step32 = 0;  // ends at once when rendered
    }
    BuildMixerJobList(song.get(), kRenderChunkFrames);
    ASSERT_EQ(MixerJobWork(song.get()), 2 * kRenderChunkFrames);
    DispatchMixerJobs(song.get());
    EXPECT_EQ(song->FinishedJobs, 24);
    EXPECT_FALSE(song->Channels[5].Active);
  }
  std::lock_guard<std::mutex> lock(mutex);
  for (std::int32_t index : claimers) EXPECT_LT(index, 2);
}

// A job that overruns the one-second deadline on a worker switches the song
// to one thread for good; the chunk is still rendered completely and
// correctly.
TEST_F(MixerWorkers, StalledWorkerFallsBackToOneThread) {
  const std::size_t before = ThreadsOfThisProcess();
  SetMixerWorkerCountForTesting(3);
  SongPtr song = MakeBusySong();
  // The first job a worker claims (which worker, and in which chunk, is up to
  // the scheduler) is stuck until the rendering thread gives up on it.
  std::atomic<bool> stalled{false};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  SetMixerWorkerStallForTesting([&](std::int32_t) {
    if (stalled.exchange(true)) return;
    while (!song->TerminateWorkers && std::chrono::steady_clock::now() < deadline) platform::SleepMilliseconds(1);
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<float> out;
  int buffers = 0;
  while ((song->MultiThreaded || buffers < 2) && buffers < 4000 && std::chrono::steady_clock::now() < deadline) {
    const auto more = RenderSeconds(song.get(), 1);
    out.insert(out.end(), more.begin(), more.end());
    ++buffers;
  }
  const auto alone = RenderSeconds(song.get(), 2);  // on one thread from here on
  out.insert(out.end(), alone.begin(), alone.end());
  EXPECT_TRUE(stalled.load());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_FALSE(song->MultiThreaded);
  EXPECT_TRUE(song->TerminateWorkers);
  const auto reference = RenderWithWorkers(1, buffers + 2);
  ASSERT_EQ(out.size(), reference.size());
  EXPECT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)), 0);
  song.reset();  // SongDone
  EXPECT_EQ(ThreadsOfThisProcessOnceAt(before), before);
}

}  // namespace
}  // namespace morvandelisk
