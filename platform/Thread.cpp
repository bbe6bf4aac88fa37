#include "platform/Thread.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

struct Thread::State {
  pthread_t handle{};
  std::function<void()> body;
  ThreadPriority priority = ThreadPriority::Normal;
};

static void* ThreadEntry(void* arg) {
  auto* state = static_cast<Thread::State*>(arg);
  if (state->priority == ThreadPriority::AboveNormal) {
    // Linux has no "above normal" class for ordinary users; a lower nice value
    // of this thread alone is the closest. Without CAP_SYS_NICE it fails and
    // the thread simply runs at normal priority.
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), current - 2);
  }
  state->body();
  return nullptr;
}

Thread::Thread() = default;
Thread::~Thread() { Join(); }

bool Thread::Start(std::function<void()> body, std::size_t stackSize, ThreadPriority priority) {
  if (state_) return false;
  auto state = std::make_unique<State>();
  state->body = std::move(body);
  state->priority = priority;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (stackSize < static_cast<std::size_t>(PTHREAD_STACK_MIN)) stackSize = PTHREAD_STACK_MIN;
  pthread_attr_setstacksize(&attr, stackSize);
  pthread_attr_setguardsize(&attr, kThreadGuardSize);
  int rc = pthread_create(&state->handle, &attr, ThreadEntry, state.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  state_ = std::move(state);
  return true;
}

void Thread::Join() {
  if (!state_) return;
  pthread_join(state_->handle, nullptr);
  state_.reset();
}

// One, which all threads share: the tracker's threads allocate little once
// they run, and each keeps a small cache of its own in front of it.
void BoundAllocatorArenas() noexcept { mallopt(M_ARENA_MAX, 1); }

void YieldThread() { sched_yield(); }

void SleepMilliseconds(unsigned milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
