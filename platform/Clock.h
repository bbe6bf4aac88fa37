// The performance counter (Windows QueryPerformanceCounter/Frequency) and the
// millisecond system time (timeGetTime), over CLOCK_MONOTONIC.
#pragma once

#include <cstdint>

namespace platform {

// Counter ticks per second; false when no high-resolution counter exists.
bool QueryPerformanceFrequency(std::int64_t& frequency);
// Current counter value; false when no high-resolution counter exists.
bool QueryPerformanceCounter(std::int64_t& counter);
// Milliseconds of a monotonic clock, wrapping at 32 bits like timeGetTime.
std::uint32_t SystemTimeMilliseconds();

}  // namespace platform
