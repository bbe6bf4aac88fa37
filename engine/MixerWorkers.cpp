#include "engine/MixerWorkers.h"

#include <immintrin.h>

#include <mutex>
#include <vector>

#include "engine/ChannelRenderer.h"
#include "engine/CodeCall.h"
#include "engine/Processor.h"
#include "platform/Processor.h"

namespace morvandelisk {

namespace {

std::atomic<std::int32_t> workerCountOverride{0};
std::function<void(std::int32_t)> stallHook;  // set by tests only, while no worker runs

// Workers that did not end when asked (stuck in compiled code): a thread
// cannot be killed safely, so they are left to finish on their own and their
// objects are kept alive, never freed under them.
std::mutex abandonedMutex;
std::vector<TMorvandeliskJobThread*>* abandonedWorkers = nullptr;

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

// Claims jobs until none is left. Workers stop claiming once the song has
// fallen back to one thread, so a late worker never takes a job of a later
// chunk from the rendering thread.
void ClaimJobs(TSongEngine* song, bool worker) {
  for (;;) {
    if (worker && song->TerminateWorkers) return;
    const std::int32_t i = song->PendingJobs.AddFetch(-1);
    if (i < 0) return;
    TMixerJob& job = song->Jobs[i];
    if (!job.Skip) RenderChannel(job.Song, job.Channel, job.FrameCount);
  }
}

}  // namespace

TMorvandeliskJobThread::TMorvandeliskJobThread(TSongEngine* song, std::int32_t index)
    : Song(song), Index(index) {
  if (!thread_.Start([this] { Execute(); }, platform::kThreadStackSize, platform::ThreadPriority::AboveNormal))
    finished_.store(true, std::memory_order_release);
}

TMorvandeliskJobThread::~TMorvandeliskJobThread() { thread_.Join(); }

namespace {

// About 50 microseconds of polling before a thread goes to sleep.
constexpr int kSpinRounds = 2000;

template <typename Ready>
void SpinUntil(Ready ready) {
  for (int i = 0; i < kSpinRounds && !ready(); ++i) _mm_pause();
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

bool TMorvandeliskJobThread::WaitDone(std::uint32_t timeoutMilliseconds) {
  SpinUntil([&] { return dones_.load(std::memory_order_acquire) != donesSeen_; });
  if (!DoneEvent.Wait(timeoutMilliseconds)) return false;
  donesSeen_ = dones_.load(std::memory_order_acquire);
  return true;
}

void TMorvandeliskJobThread::Execute() {
  ScopedMixerFloatState floatState;
  // A code instrument stuck on a worker is interrupted well before the
  // rendering thread stops waiting: the worker reports its jobs done, and
  // never runs on past its song's life.
  SetCodeCallDeadline(kMixerWorkerTimeoutMilliseconds / 2);
  Song->RunningWorkers.AddFetch(1);
  while (!Song->TerminateWorkers) {
    WaitStart();
    if (Song->TerminateWorkers) break;
    // Compiled code may have changed either register in the last batch.
    LoadX87ControlWord(kCodeFPUControlWord);
    SetSSEControl();
    if (stallHook) stallHook(Index);
    ClaimJobs(Song, true);
    dones_.fetch_add(1, std::memory_order_release);
    DoneEvent.Set();
  }
  Song->RunningWorkers.AddFetch(-1);
  finished_.store(true, std::memory_order_release);
}

void StartMixerWorkers(TSongEngine* song) {
  const std::int32_t count = CountProcessors();
  song->WorkerCount = count;
  song->MultiThreaded = count > 1 ? kTrue : kFalse;
  song->TerminateWorkers = kFalse;
  for (auto& worker : song->Workers) worker = nullptr;
  if (count <= 1) return;
  for (std::int32_t i = 0; i < count; ++i) {
    auto* worker = new TMorvandeliskJobThread(song, i);
    song->Workers[i] = worker;
    if (!worker->Started()) {
      // The system refused a thread: render on one thread instead.
      song->MultiThreaded = kFalse;
      song->TerminateWorkers = kTrue;
    }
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

void WakeMixerWorkers(TSongEngine* song) {
  if (song->WorkerCount < 2) return;
  for (std::int32_t i = 0; i < song->WorkerCount; ++i)
    if (song->Workers[i] != nullptr) song->Workers[i]->Wake();
}

void WaitMixerWorkers(TSongEngine* song) {
  for (std::int32_t i = 0; i < song->WorkerCount; ++i) {
    TMorvandeliskJobThread* worker = song->Workers[i];
    if (worker != nullptr && !worker->WaitDone(kMixerWorkerTimeoutMilliseconds))
      song->TerminateWorkers = kTrue;
  }
}

void RunMixerJobs(TSongEngine* song) { ClaimJobs(song, false); }

void DispatchMixerJobs(TSongEngine* song) {
  if (song->JobCount == 0) return;
  song->PendingJobs = song->JobCount;
  if (song->MultiThreaded && song->WorkerCount > 1) {
    WakeMixerWorkers(song);
    WaitMixerWorkers(song);
    // A worker that missed its deadline ends multi-threaded rendering for
    // this record's life; the workers leave their loops when they can.
    if (song->TerminateWorkers) {
      song->MultiThreaded = kFalse;
      WakeMixerWorkers(song);
    }
  }
  RunMixerJobs(song);  // finds nothing left unless a worker failed
  song->JobCount = 0;
}

void SetMixerWorkerCountForTesting(std::int32_t count) { workerCountOverride.store(count); }

void SetMixerWorkerStallForTesting(std::function<void(std::int32_t)> hook) { stallHook = std::move(hook); }

}  // namespace morvandelisk
