// Mixer worker threads: one per processor of the process affinity mask, the
// rendering thread counting as one of them, each song record owning its own
// set. The render loop builds one job per channel record of a chunk, wakes
// as many workers as the chunk's voices are worth, claims jobs with them
// through an atomic counter (several at a time), and waits until they are
// done. Playback state only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "engine/MorvandeliskEngine.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace morvandelisk {

// How long a job may run on a worker before the rendering thread gives up on
// the workers and renders alone from then on.
inline constexpr std::uint32_t kMixerWorkerTimeoutMilliseconds = 1000;

// Frames of active voices in a chunk per thread that renders it: below this
// many, waking the workers costs more than it saves and the rendering thread
// renders the chunk alone; each further multiple wakes one more worker, up to
// the song's count, so that a chunk of a few voices never wakes them all.
// Measured with the render benchmark's few-voice chunks (stereo sinc voices,
// 1 and 4 workers, threshold off, on a machine shared with other builds):
// handing a chunk to 4 workers and waiting costs about 125 microseconds
// there, and one voice-frame 40 to 50 nanoseconds, so the 4 workers win from
// about 3,300 voice-frames (measured: not at 8 x 256, just at 16 x 882).
// Measured again on 8 cores under a load of about 28: handing one voice's
// 882 frames to 4 workers took 139 microseconds against 51 alone, and even
// 16 x 882 was slower on 4 (657 against 575): on a busy machine a helper
// rarely pays, hence one helper per minimum rather than all of them.
inline constexpr std::int64_t kMixerParallelMinimumFrames = 4096;

// What of the mixer workers' share of the address space no worker holds:
// under a limit (`ulimit -v`) the workers of every song reserve at most an
// eighth of it, and below 2,304 MiB at most a quarter of what it leaves
// above 1,152 MiB (each its stack, the guard below it and its code stack:
// 78 MiB), and the share is that, at most what the workers of one song want
// on this machine. The gate holds it back from a song's code
// (CodeMemory.h), so that what the code may take grows with the limit
// rather than drop where one more worker fits. 0 without a limit.
std::size_t MixerWorkersUnclaimedShare();

class TMorvandeliskJobThread {
 public:
  // Starts the thread at once, with the engine's 4 MiB stack, above normal
  // priority. Started() tells whether the system gave us the thread.
  TMorvandeliskJobThread(TSongEngine* song, std::int32_t index);
  ~TMorvandeliskJobThread();  // joins; call only once Finished()
  TMorvandeliskJobThread(const TMorvandeliskJobThread&) = delete;
  TMorvandeliskJobThread& operator=(const TMorvandeliskJobThread&) = delete;

  bool Started() const { return thread_.Running(); }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }

  TSongEngine* const Song;
  const std::int32_t Index;
  platform::AutoResetEvent StartEvent;

  // Signals with a short spin on the worker's side first: the chunks of one
  // render call follow each other within microseconds, and a sleeping thread
  // takes far longer than that to wake. A wake the worker no longer needs
  // (its chunk already done) only makes it find nothing to claim.
  void Wake();

 private:
  void Execute();
  void WaitStart();

  std::atomic<std::uint32_t> wakes_{0};
  std::uint32_t wakesSeen_ = 0;  // the worker's count
  std::atomic<bool> finished_{false};
  platform::Thread thread_;
};

// One job per record 0..63 that is enabled and has an instrument (active or
// not, so that residues decay), in record order.
void BuildMixerJobList(TSongEngine* song, std::int32_t frames);
// Runs the built jobs to completion and clears JobCount.
void DispatchMixerJobs(TSongEngine* song);
// Frames of active voices in the built jobs (the work a chunk spreads).
std::int64_t MixerJobWork(const TSongEngine* song);
void WakeMixerWorkers(TSongEngine* song);
// Waits until every job of the chunk has finished; a job still running after
// kMixerWorkerTimeoutMilliseconds ends multi-threaded rendering for good.
void WaitMixerWorkers(TSongEngine* song);
// Claims and renders jobs until none is left (highest index first, a share of
// those left per claim).
void RunMixerJobs(TSongEngine* song);

// Test hooks. The worker count replaces the affinity count at the next
// StartMixerWorkers (0 restores the processor count). The stall hook runs on
// a worker after it claims a job and before it renders it, so a test can
// make a job miss its deadline.
void SetMixerWorkerCountForTesting(std::int32_t count);
// Replaces kMixerParallelMinimumFrames (negative restores it).
void SetMixerParallelMinimumForTesting(std::int64_t frames);
void SetMixerWorkerStallForTesting(std::function<void(std::int32_t index)> hook);

}  // namespace morvandelisk
