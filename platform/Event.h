// An auto-reset event (Windows CreateEvent with bManualReset = FALSE): Set
// wakes one waiter, or the next one to wait, and the event resets itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

class AutoResetEvent {
 public:
  explicit AutoResetEvent(bool initiallySet = false) : signalled_(initiallySet) {}
  void Set();
  void Reset();
  // True when the event was set within the timeout (milliseconds, or kInfinite).
  bool Wait(std::uint32_t timeoutMilliseconds = kInfinite);

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool signalled_;
};

}  // namespace platform
