// Threads with a chosen stack size and priority: the stand-in for Windows'
// CreateThread. Compiled Orvel code runs on these threads and may use a deep
// stack, so the engine's threads ask for kThreadStackSize.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

inline constexpr std::size_t kThreadStackSize = 4u * 1024u * 1024u;

// Inaccessible bytes below every thread's stack. Inline assembler may move
// its stack pointer down by megabytes at once (a large local buffer, with no
// page-by-page probe); below a one-page guard that lands in whatever mapping
// lies next, often another thread's stack. Within this gap the first write
// faults in the code, which the code host recovers. It costs address space
// only.
inline constexpr std::size_t kThreadGuardSize = 64u * 1024u * 1024u;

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
