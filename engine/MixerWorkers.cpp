#include "engine/MixerWorkers.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/ChannelRenderer.h"
#include "engine/CodeCall.h"
#include "engine/CodeMemory.h"
#include "engine/Processor.h"
#include "platform/Processor.h"
#include "platform/Thread.h"

namespace morvandelisk {

namespace {

std::atomic<std::int32_t> workerCountOverride{0};
std::atomic<std::int64_t> parallelMinimum{kMixerParallelMinimumFrames};
std::function<void(std::int32_t)> stallHook;  // set by tests only, while no worker runs

// Workers that did not end when asked (stuck in compiled code): a thread
// cannot be killed safely, so they are left to finish on their own and their
// objects are kept alive, never freed under them.
std::mutex abandonedMutex;
std::vector<TMorvandeliskJobThread*>* abandonedWorkers = nullptr;

// What the workers of every song reserve of the address space together:
// each its stack, the guard below it and its code stack. Under a limit on
// the address space (`ulimit -v`) they take at most their share of it
// (WorkersShare), so that what the tracker needs besides them (the code
// range, the sinc table, the window, a song and what its code gets) does
// not depend on the number of processors; a song that would pass that
// renders on fewer threads. An abandoned worker stays counted: its thread
// still holds them.
constexpr std::size_t kWorkerReservation =
    platform::kThreadStackSize + platform::kThreadGuardSize + kCodeStackReservation;
std::atomic<std::size_t> workerReservations{0};

// An eighth of the limit, and below 2,304 MiB a quarter of what it leaves
// above 1,152 MiB: under about that the window alone needs the whole limit
// (it maps some 1,050 MiB of its own under 1,152 MiB on 2 processors: the
// sinc table, Qt, Mesa's renderer with LLVM, the code range, its threads'
// code stacks, and keeps 64 MiB), and a worker's 78 MiB there would leave
// a song's code nothing; songprobe, which maps some 530 MiB under 576,
// renders on its own thread there. The share grows with the limit by at
// most a quarter of it, never by a worker at once
// (MixerWorkersUnclaimedShare).
std::size_t WorkersShare(std::size_t limit) {
  constexpr std::size_t kFloor = std::size_t{1152} << 20;
  return limit > kFloor ? std::min(limit / 8, (limit - kFloor) / 4) : 0;
}

std::int32_t WorkersTheAddressSpaceAllows(std::int32_t wanted) {
  const std::size_t limit = AddressSpaceLimit();
  if (limit == 0) return wanted;
  const std::size_t budget = WorkersShare(limit), taken = workerReservations.load();
  const std::size_t room = taken < budget ? (budget - taken) / kWorkerReservation : 0;
  return static_cast<std::int32_t>(std::min<std::size_t>(std::size_t(wanted), room));
}

void Abandon(TMorvandeliskJobThread* worker) {
  std::lock_guard<std::mutex> lock(abandonedMutex);
  if (abandonedWorkers == nullptr) abandonedWorkers = new std::vector<TMorvandeliskJobThread*>;
  abandonedWorkers->push_back(worker);
}

std::int32_t CountProcessors() {
  const std::int32_t forced = workerCountOverride.load();
  if (forced > 0) return std::min(forced, 64);
  return std::clamp(platform::ProcessorCount(), 1, 64);
}

}  // namespace

std::size_t MixerWorkersUnclaimedShare() {
  const std::size_t limit = AddressSpaceLimit();
  if (limit == 0) return 0;
  const std::size_t share = std::min(WorkersShare(limit), std::size_t(CountProcessors() - 1) * kWorkerReservation),
                    taken = workerReservations.load();
  return taken < share ? share - taken : 0;
}

namespace {

// Jobs taken per claim: a share of those still pending, so that a chunk
// costs a few trips to the shared counter rather than one per channel, and the
// claims shrink towards the end where a thread that finishes early looks for
// the last ones. The claims stay disjoint whatever their sizes (each takes its
// range from the counter in one step), so a claimer reading an older count
// only takes more or fewer at once.
std::int32_t JobsPerClaim(TSongEngine* song) {
  const std::int32_t pending = std::atomic_ref<std::int32_t>(song->PendingJobs.Raw).load(std::memory_order_relaxed);
  return std::max<std::int32_t>(1, pending / (2 * std::max<std::int32_t>(song->WorkerCount, 1)));
}

// Claims jobs until none is left; index is the worker's, -1 for the
// rendering thread (which claims too: it has nothing else to do until the
// chunk is mixed). Workers stop claiming once the song has fallen back to one
// thread. A claim always takes jobs of the current chunk: the counter is
// only set again once every job of the last chunk has finished, and a worker
// that wakes late simply finds nothing left.
void ClaimJobs(TSongEngine* song, std::int32_t index) {
  const bool worker = index >= 0;
  for (;;) {
    if (worker && song->TerminateWorkers) return;
    const std::int32_t batch = JobsPerClaim(song);
    const std::int32_t end = song->PendingJobs.AddFetch(-batch) + batch;
    if (end <= 0) return;
    const std::int32_t begin = std::max(end - batch, 0);
    for (std::int32_t i = end - 1; i >= begin; --i) {
      if (worker && stallHook) stallHook(index);
      TMixerJob& job = song->Jobs[i];
      if (!job.Skip) RenderChannel(job.Song, job.Channel, job.FrameCount);
    }
    song->FinishedJobs.AddFetch(end - begin);
  }
}

}  // namespace

TMorvandeliskJobThread::TMorvandeliskJobThread(TSongEngine* song, std::int32_t index) : Song(song), Index(index) {
  if (!thread_.Start([this] { Execute(); }, platform::kThreadStackSize, platform::ThreadPriority::AboveNormal)) {
    finished_.store(true, std::memory_order_release);
    return;
  }
  workerReservations.fetch_add(kWorkerReservation);
}

TMorvandeliskJobThread::~TMorvandeliskJobThread() {
  const bool ran = thread_.Running();
  thread_.Join();
  if (ran) workerReservations.fetch_sub(kWorkerReservation);
}

namespace {

// Polling before a thread goes to sleep, bounded in time rather than in
// pauses (a pause lasts 10 to 140 cycles depending on the processor). Within
// one render call the next chunk's wake follows within a few microseconds of
// serial work; a longer poll only burns the CPU the other threads of a busy
// machine need (measured: 2,000 pauses, about 100 microseconds here, doubled
// the CPU of a whole-song render on 4 cores).
constexpr auto kSpinTime = std::chrono::microseconds(20);

template <typename Ready>
void SpinUntil(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kSpinTime;
  for (;;) {
    for (int i = 0; i < 16; ++i) {
      if (ready()) return;
      _mm_pause();
    }
    if (std::chrono::steady_clock::now() >= until) return;
  }
}

}  // namespace

void TMorvandeliskJobThread::Wake() {
  wakes_.fetch_add(1, std::memory_order_release);
  StartEvent.Set();
}

void TMorvandeliskJobThread::WaitStart() {
  SpinUntil([&] { return wakes_.load(std::memory_order_acquire) != wakesSeen_; });
  StartEvent.Wait();
  wakesSeen_ = wakes_.load(std::memory_order_acquire);
}

void TMorvandeliskJobThread::Execute() {
  ScopedMixerFloatState floatState;
  // A code instrument stuck on a worker is interrupted well before the
  // rendering thread stops waiting: the worker reports its jobs done, and
  // never runs on past its song's life.
  SetCodeCallDeadline(kMixerWorkerTimeoutMilliseconds / 2);
  // Its code stack before any song code runs (a song's heap may take the
  // address space later); without it the worker's calls are told, not made.
  PrepareCodeThread();
  Song->RunningWorkers.AddFetch(1);
  while (!Song->TerminateWorkers) {
    WaitStart();
    if (Song->TerminateWorkers) break;
    // Compiled code may have changed either register in the last batch.
    LoadX87ControlWord(kCodeFPUControlWord);
    SetSSEControl();
    ClaimJobs(Song, Index);
  }
  Song->RunningWorkers.AddFetch(-1);
  finished_.store(true, std::memory_order_release);
}

void StartMixerWorkers(TSongEngine* song) {
  // The rendering thread is one of the count and reserves nothing more.
  const std::int32_t count = 1 + WorkersTheAddressSpaceAllows(CountProcessors() - 1);
  song->WorkerCount = count;
  song->MultiThreaded = count > 1 ? kTrue : kFalse;
  song->TerminateWorkers = kFalse;
  for (auto& worker : song->Workers) worker = nullptr;
  if (count <= 1) return;
  // The rendering thread is one of the count: it claims jobs like the others.
  std::int32_t started = 0;
  for (std::int32_t i = 0; i < count - 1; ++i) {
    auto* worker = new TMorvandeliskJobThread(song, i);
    song->Workers[i] = worker;
    if (!worker->Started()) {
      // The system refused a thread: render on one thread instead.
      song->MultiThreaded = kFalse;
      song->TerminateWorkers = kTrue;
    } else {
      ++started;
    }
  }
  // Each worker has its code stack (or was refused it) before the song's
  // code first runs: what the song's modules reserve as they are linked
  // comes after the tracker's own. Bounded: a worker the system holds back
  // that long gets its stack late, at worst.
  for (std::uint32_t waited = 0; waited < kMixerWorkerTimeoutMilliseconds && song->RunningWorkers.Load() < started;
       ++waited) {
    platform::SleepMilliseconds(1);
  }
}

void StopMixerWorkers(TSongEngine* song) {
  song->TerminateWorkers = kTrue;
  song->MultiThreaded = kFalse;
  for (auto* worker : song->Workers)
    if (worker != nullptr) worker->Wake();
  // One deadline for all of them: a stuck worker costs a second, not one
  // second per worker.
  for (std::uint32_t waited = 0; waited < kMixerWorkerTimeoutMilliseconds; ++waited) {
    bool allFinished = true;
    for (auto* worker : song->Workers) allFinished = allFinished && (worker == nullptr || worker->Finished());
    if (allFinished) break;
    platform::SleepMilliseconds(1);
  }
  for (auto*& worker : song->Workers) {
    if (worker == nullptr) continue;
    if (worker->Finished())
      delete worker;
    else
      Abandon(worker);
    worker = nullptr;
  }
  song->WorkerCount = 0;
}

void BuildMixerJobList(TSongEngine* song, std::int32_t frames) {
  std::int32_t count = 0;
  for (auto& channel : song->Channels) {
    if (!channel.Enabled || channel.Instrument == nullptr) continue;
    TMixerJob& job = song->Jobs[count++];
    job.Skip = 0;
    job.FrameCount = frames;
    job.Song = song;
    job.Channel = &channel;
  }
  song->JobCount = count;
}

std::int64_t MixerJobWork(const TSongEngine* song) {
  std::int64_t work = 0;
  for (std::int32_t i = 0; i < song->JobCount; ++i) {
    const TMixerJob& job = song->Jobs[i];
    if (!job.Skip && job.Channel->Active) work += job.FrameCount;
  }
  return work;
}

void WakeMixerWorkers(TSongEngine* song) {
  if (song->WorkerCount < 2) return;
  for (std::int32_t i = 0; i < song->WorkerCount - 1; ++i)
    if (song->Workers[i] != nullptr) song->Workers[i]->Wake();
}

void WaitMixerWorkers(TSongEngine* song) {
  // Only the jobs other threads are still rendering are waited for, never a
  // worker that has not woken yet (on a busy machine it may not run for a
  // while): first polling, then yielding the processor, which may be the one
  // that worker needs.
  // Acquire: the channels the other threads rendered are complete once their
  // counts are seen.
  const auto finished = [&] {
    return std::atomic_ref<std::int32_t>(song->FinishedJobs.Raw).load(std::memory_order_acquire) >= song->JobCount;
  };
  SpinUntil(finished);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMixerWorkerTimeoutMilliseconds);
  while (!finished()) {
    if (!song->TerminateWorkers && std::chrono::steady_clock::now() >= deadline) {
      // A job that overran the deadline ends multi-threaded rendering for
      // this record's life. Its chunk is still waited for: the job's worker
      // writes that channel until it is done (a code call is interrupted
      // long before, so it does end).
      song->TerminateWorkers = kTrue;
    }
    std::this_thread::yield();
  }
}

void RunMixerJobs(TSongEngine* song) { ClaimJobs(song, -1); }

void DispatchMixerJobs(TSongEngine* song) {
  if (song->JobCount == 0) return;
  song->FinishedJobs = 0;
  // One helper per parallelMinimum voice-frames of the chunk, up to the
  // song's workers: each thread woken must save more than its hand-over
  // costs, and a chunk of a few voices stays on this thread. A minimum of 0
  // (tests, benchmarks) wakes them all. The work is counted before the jobs
  // are published: from then on a worker woken for an earlier chunk may claim
  // one and end its voice while this thread would be reading it.
  std::int64_t helpers = 0;
  if (song->MultiThreaded && song->WorkerCount > 1) {
    const std::int64_t minimum = parallelMinimum.load(std::memory_order_relaxed);
    helpers =
        std::min<std::int64_t>(minimum > 0 ? MixerJobWork(song) / minimum : kChannelRecords, song->WorkerCount - 1);
  }
  // Published with the jobs: a worker whose claim reads this count sees the
  // jobs it indexes.
  std::atomic_ref<std::int32_t>(song->PendingJobs.Raw).store(song->JobCount, std::memory_order_release);
  for (std::int64_t i = 0; i < helpers; ++i)
    if (song->Workers[i] != nullptr) song->Workers[i]->Wake();
  RunMixerJobs(song);
  // Even a chunk rendered alone waits: a worker woken for an earlier one may
  // have claimed one of its jobs.
  WaitMixerWorkers(song);
  if (song->TerminateWorkers && song->MultiThreaded) {
    song->MultiThreaded = kFalse;
    WakeMixerWorkers(song);  // they leave their loops
  }
  song->JobCount = 0;
}

void SetMixerWorkerCountForTesting(std::int32_t count) { workerCountOverride.store(count); }

void SetMixerParallelMinimumForTesting(std::int64_t frames) {
  parallelMinimum.store(frames < 0 ? kMixerParallelMinimumFrames : frames);
}

void SetMixerWorkerStallForTesting(std::function<void(std::int32_t)> hook) { stallHook = std::move(hook); }

}  // namespace morvandelisk
