// Timing and thread primitives of the audio side: a high-resolution timer
// whose ticks stay comfortably inside 64-bit arithmetic, an exclusive lock
// over the slim reader-writer lock, the thread base of the audio output, and
// the process-wide 1 ms timer resolution.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Locks.h"
#include "platform/Thread.h"

namespace morvandelisk {

class TXelmoHighResolutionTimer {
 public:
  // Reads the counter frequency and shifts it below 2^29 ticks per second, so
  // tick x 1e9 and tick x sample-rate products stay inside 64 bits for long
  // run times. Without a counter: milliseconds of the system time.
  TXelmoHighResolutionTimer();
  // For tests: the same rule applied to a given counter frequency (0 = none).
  explicit TXelmoHighResolutionTimer(std::int64_t counterFrequency);

  std::int64_t GetTime() const;
  std::int64_t ToNanoseconds(std::int64_t ticks) const;

  std::int64_t TickFrequency = 0;
  std::int32_t FrequencyShift = 0;

 private:
  void Setup(bool haveCounter, std::int64_t frequency);
  bool haveCounter_ = false;
};

// Exclusive use of a slim reader-writer lock. Not re-entrant: a thread that
// holds it and acquires it again deadlocks; callers that nest count themselves.
class TXelmoSlimReaderWriterLock {
 public:
  void Acquire() { lock_.AcquireExclusive(); }
  void Release() { lock_.ReleaseExclusive(); }
  void lock() { Acquire(); }
  void unlock() { Release(); }

 private:
  platform::ReaderWriterLock lock_;
};

// The thread base of the audio output: a thread object created suspended and
// started explicitly, with the engine's 4 MiB stack, that runs Execute until
// it returns; Terminate only raises the flag that Execute polls.
class TXelmoThread {
 public:
  explicit TXelmoThread(platform::ThreadPriority priority = platform::ThreadPriority::Normal) : priority_(priority) {}
  virtual ~TXelmoThread();  // terminates and waits
  TXelmoThread(const TXelmoThread&) = delete;
  TXelmoThread& operator=(const TXelmoThread&) = delete;

  bool Start();
  void Terminate() { terminated_.store(true, std::memory_order_release); }
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  void WaitFor() { thread_.Join(); }
  bool Finished() const { return finished_.load(std::memory_order_acquire); }
  // Start was called and WaitFor has not yet joined the thread (owner thread only).
  bool Started() const { return thread_.Running(); }

 protected:
  virtual void Execute() = 0;

 private:
  platform::Thread thread_;
  platform::ThreadPriority priority_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
};

// Gives up the rest of the calling thread's time slice.
void Yield();

// The 1 ms system timer resolution that the short sleeps of the audio and UI
// update threads rely on. Linux timers are already that fine, so these only
// mark the start and end of the process-wide period.
void XelmoStartUp();
void XelmoShutDown();

}  // namespace morvandelisk
