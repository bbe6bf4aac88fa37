/*
 * Keeps the event as a flag under a mutex: Set raises it and wakes one waiter; each successful
 * Wait lowers it, so one Set releases one wait.
 */
#include "platform/Event.h"

#include <chrono>

namespace platform {

void AutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  condition_.notify_one();
}

void AutoResetEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool AutoResetEvent::Wait(std::uint32_t timeoutMilliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (timeoutMilliseconds == kInfinite) {
    // The predicate ignores spurious wakeups and returns at once when the flag is already set.
    condition_.wait(lock, [this] { return signalled_; });
  } else if (!condition_.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                                  [this] { return signalled_; })) {
    return false;
  }
  signalled_ = false;
  return true;
}

}  // namespace platform
