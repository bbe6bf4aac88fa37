// Threads with a chosen stack size and priority: the stand-in for Windows'
// CreateThread. Compiled Orvel code runs on these threads and may use a deep
// stack, so the engine's threads ask for kThreadStackSize.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

inline constexpr std::size_t kThreadStackSize = 4u * 1024u * 1024u;

// Inaccessible bytes below every thread's stack, beyond the one page the C
// library keeps: a frame of the tracker's own that overruns the stack
// faults here rather than land in whatever mapping lies next. Compiled code
// never runs on these stacks (it has stacks of its own, with a guard of
// their own below), so this need not hold its large unprobed frames. It
// costs address space only, which a limit on it (`ulimit -v`) counts for
// every thread.
inline constexpr std::size_t kThreadGuardSize = 1u * 1024u * 1024u;

// Bounds the C library's allocator to one arena for all the process's
// threads. By default each thread that allocates gets an arena of its own,
// and each arena reserves 64 MiB of address space (128 MiB while it is
// made): under a limit on the address space that is what the tracker's
// threads, code stacks and a song's memory need, and how much it takes
// varies from run to run with which thread allocates first. Called at the
// start of main, before any thread exists.
void BoundAllocatorArenas() noexcept;

enum class ThreadPriority { Normal, AboveNormal };

class Thread {
 public:
  Thread();
  ~Thread();  // joins a thread still running
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts body on a new thread. Returns false when the thread cannot be made.
  // AboveNormal is best effort: without the right to raise the priority the
  // thread runs at normal priority.
  bool Start(std::function<void()> body, std::size_t stackSize = kThreadStackSize,
             ThreadPriority priority = ThreadPriority::Normal);
  void Join();
  bool Running() const { return state_ != nullptr; }

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Gives up the rest of the calling thread's time slice.
void YieldThread();

// Sleeps the calling thread for the given milliseconds.
void SleepMilliseconds(unsigned milliseconds);

}  // namespace platform
