/*
 * Serves the counter and millisecond queries from CLOCK_MONOTONIC, whose counter is in
 * nanoseconds.
 */
#include "platform/Clock.h"

#include <time.h>

namespace platform {

bool QueryPerformanceFrequency(std::int64_t& frequency) {
  timespec ts;
  // The resolution is not used: the call only tells whether the monotonic clock exists.
  if (clock_getres(CLOCK_MONOTONIC, &ts) != 0) return false;
  frequency = 1000000000;  // the counter counts nanoseconds
  return true;
}

bool QueryPerformanceCounter(std::int64_t& counter) {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
  counter = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return true;
}

std::uint32_t SystemTimeMilliseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::uint64_t ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
  // Keeps the low 32 bits, so it wraps after 2^32 ms, about 49.7 days.
  return static_cast<std::uint32_t>(ms);
}

}  // namespace platform
