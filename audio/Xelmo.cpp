#include "audio/Xelmo.h"

#include "platform/Clock.h"

namespace morvandelisk {

namespace {
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
constexpr std::int64_t kShiftLimit = std::int64_t(1) << 29;
}  // namespace

TXelmoHighResolutionTimer::TXelmoHighResolutionTimer() {
  std::int64_t frequency = 0;
  bool have = platform::QueryPerformanceFrequency(frequency) && frequency > 0;
  Setup(have, frequency);
}

TXelmoHighResolutionTimer::TXelmoHighResolutionTimer(std::int64_t counterFrequency) {
  Setup(counterFrequency > 0, counterFrequency);
}

void TXelmoHighResolutionTimer::Setup(bool haveCounter, std::int64_t frequency) {
  haveCounter_ = haveCounter;
  FrequencyShift = 0;
  if (!haveCounter) {
    TickFrequency = 1000;
    return;
  }
  std::uint64_t f = static_cast<std::uint64_t>(frequency);
  while (f >= static_cast<std::uint64_t>(kShiftLimit)) {
    f >>= 1;
    ++FrequencyShift;
  }
  TickFrequency = static_cast<std::int64_t>(f);
}

std::int64_t TXelmoHighResolutionTimer::GetTime() const {
  std::int64_t counter = 0;
  std::uint64_t value;
  if (haveCounter_ && platform::QueryPerformanceCounter(counter)) {
    value = static_cast<std::uint64_t>(counter);
  } else {
    value = platform::SystemTimeMilliseconds();
  }
  return static_cast<std::int64_t>(value >> FrequencyShift);
}

std::int64_t TXelmoHighResolutionTimer::ToNanoseconds(std::int64_t ticks) const {
  if (TickFrequency == kNanosecondsPerSecond) return ticks;
  // Whole seconds and the remainder apart: ticks x 1e9 would overflow 64 bits
  // after about 18 s at 5e8 ticks per second. Equal to the rounded
  // (ticks x 1e9 + (F + 1) div 2) div F wherever that does not overflow.
  const std::int64_t f = TickFrequency;
  const std::int64_t seconds = ticks / f;
  const std::int64_t rest = ticks % f;
  return seconds * kNanosecondsPerSecond + (rest * kNanosecondsPerSecond + (f + 1) / 2) / f;
}

TXelmoThread::~TXelmoThread() {
  // A derived class whose Execute uses its own members must stop the thread in
  // its own destructor; this is the last guard.
  Terminate();
  WaitFor();
}

bool TXelmoThread::Start() {
  if (thread_.Running()) return false;
  terminated_.store(false, std::memory_order_release);
  finished_.store(false, std::memory_order_release);
  return thread_.Start(
      [this] {
        Execute();
        finished_.store(true, std::memory_order_release);
      },
      platform::kThreadStackSize, priority_);
}

void Yield() { platform::YieldThread(); }

void XelmoStartUp() {}
void XelmoShutDown() {}

}  // namespace morvandelisk
