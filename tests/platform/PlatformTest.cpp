#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/ByteCursor.h"
#include "platform/DynamicLibrary.h"
#include "platform/Event.h"
#include "platform/ExecutableMemory.h"
#include "platform/Locks.h"
#include "platform/Processor.h"
#include "platform/SystemCallTrap.h"
#include "platform/Thread.h"
#include "support/Sanitizers.h"
#include "support/TestSupport.h"

using namespace platform;
using Clock = std::chrono::steady_clock;

TEST(ByteCursor, NeverLeavesItsBlock) {
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5};
  TByteCursor c(bytes, sizeof bytes);
  std::uint32_t v = 0;
  EXPECT_TRUE(c.ReadU32(v));
  EXPECT_EQ(v, 0x04030201u);
  EXPECT_FALSE(c.ReadU32(v)) << "one byte left";
  EXPECT_EQ(v, 5u) << "short reads zero the rest";
  EXPECT_EQ(c.Position(), 5u);
  EXPECT_TRUE(c.Seek(5));
  EXPECT_FALSE(c.Seek(6));
  EXPECT_FALSE(c.Seek(0xFFFFFFFFFFFFFFFFull));
  EXPECT_EQ(c.Position(), 5u);
  EXPECT_TRUE(c.Seek(1));
  EXPECT_FALSE(c.Skip(5));
  EXPECT_TRUE(c.Skip(4));
  std::uint8_t b = 9;
  EXPECT_FALSE(c.Peek(b));
  TByteCursor empty(nullptr, 100);
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_FALSE(empty.ReadU8(b));
}

TEST(ByteCursor, ReadsAtAnOffsetOnlyWhollyInside) {
  const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const TByteCursor c(bytes, sizeof bytes);
  std::uint32_t v = 7;
  EXPECT_TRUE(c.U32At(5, v));
  EXPECT_EQ(v, 0x09080706u);
  EXPECT_FALSE(c.U32At(6, v));
  EXPECT_FALSE(c.U32At(0xFFFFFFFFFFFFFFFEull, v)) << "an offset near the top must not wrap around";
  EXPECT_EQ(v, 0x09080706u) << "a refused read leaves the value alone";
  std::uint64_t q = 0;
  EXPECT_TRUE(c.U64At(1, q));
  EXPECT_EQ(q, 0x0908070605040302ull);
  EXPECT_EQ(c.U16At(7), 0x0908u);
  EXPECT_EQ(c.U16At(8), 0u);
  EXPECT_TRUE(c.Fits(9, 0));
  EXPECT_FALSE(c.Fits(10, 0));
  EXPECT_EQ(c.Position(), 0u);
}

TEST(AutoResetEvent, WaitTimesOutWhenNotSet) {
  AutoResetEvent event;
  auto start = Clock::now();
  EXPECT_FALSE(event.Wait(30));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(25));
}

TEST(AutoResetEvent, SetWakesAWaiterAndResetsItself) {
  AutoResetEvent event;
  std::atomic<int> woken{0};
  Thread waiter;
  ASSERT_TRUE(waiter.Start([&] {
    if (event.Wait(10000)) ++woken;
  }));
  event.Set();
  waiter.Join();
  EXPECT_EQ(woken.load(), 1);
  // The wake consumed the signal.
  EXPECT_FALSE(event.Wait(0));
  event.Set();
  EXPECT_TRUE(event.Wait(0));
  EXPECT_FALSE(event.Wait(0));
}

TEST(Thread, RunsBodyWithTheRequestedStack) {
  std::atomic<bool> deepOk{false};
  Thread thread;
  // A 3 MiB frame only fits in the 4 MiB stack the engine's threads ask for.
  ASSERT_TRUE(thread.Start(
      [&] {
        volatile char big[3 * 1024 * 1024];
        big[0] = 1;
        big[sizeof big - 1] = 2;
        deepOk = big[0] + big[sizeof big - 1] == 3;
      },
      kThreadStackSize, ThreadPriority::AboveNormal));
  thread.Join();
  EXPECT_TRUE(deepOk.load());
  EXPECT_FALSE(thread.Running());
}

TEST(RecursiveLock, SameThreadMayTakeItAgain) {
  RecursiveLock lock;
  lock.Acquire();
  lock.Acquire();  // would deadlock with a plain mutex
  std::atomic<bool> otherGotIt{true};
  Thread other;
  other.Start([&] { otherGotIt = lock.TryAcquire(); });
  other.Join();
  EXPECT_FALSE(otherGotIt.load());
  lock.Release();
  lock.Release();
  other.Start([&] {
    otherGotIt = lock.TryAcquire();
    if (otherGotIt) lock.Release();
  });
  other.Join();
  EXPECT_TRUE(otherGotIt.load());
}

TEST(ReaderWriterLock, ExcludesWriters) {
  ReaderWriterLock lock;
  long counter = 0;
  constexpr int kThreads = 4, kRounds = 20000;
  Thread threads[kThreads];
  for (auto& t : threads) {
    t.Start([&] {
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<ReaderWriterLock> guard(lock);
        long v = counter;
        counter = v + 1;
      }
    });
  }
  for (auto& t : threads) t.Join();
  EXPECT_EQ(counter, long(kThreads) * kRounds);

  lock.AcquireExclusive();
  std::atomic<bool> got{true};
  Thread other;
  other.Start([&] { got = lock.TryAcquireExclusive(); });
  other.Join();
  EXPECT_FALSE(got.load());
  lock.ReleaseExclusive();
}

TEST(Processor, CountFollowsTheAffinityMask) {
  EXPECT_GE(ProcessorCount(), 1);
  MORVANDELISK_REQUIRE_TOOL("taskset");
  // A child pinned to one processor must see exactly one; the test binary
  // reports it through a filter that only runs this assertion.
  if (std::getenv("MORVANDELISK_EXPECT_ONE_PROCESSOR") != nullptr) {
    EXPECT_EQ(ProcessorCount(), 1);
  }
}

TEST(Processor, TasksetMakesTheCountOne) {
  MORVANDELISK_REQUIRE_TOOL("taskset");
  if (std::getenv("MORVANDELISK_EXPECT_ONE_PROCESSOR") != nullptr) GTEST_SKIP() << "child run";
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  setenv("MORVANDELISK_EXPECT_ONE_PROCESSOR", "1", 1);
  auto result =
      testsupport::RunTool({"taskset", "-c", "0", self, "--gtest_filter=Processor.CountFollowsTheAffinityMask"});
  unsetenv("MORVANDELISK_EXPECT_ONE_PROCESSOR");
  EXPECT_EQ(result.exitStatus, 0) << result.output;
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

TEST(ExecutableMemory, RunsCodeWrittenIntoAMapping) {
  // mov eax, 0x12345678 ; ret
  const unsigned char code[] = {0xB8, 0x78, 0x56, 0x34, 0x12, 0xC3};
  void* page = MapPages(sizeof code, PageAccess::ReadWrite);
  ASSERT_NE(page, nullptr);
  std::memcpy(page, code, sizeof code);
  ASSERT_TRUE(ProtectPages(page, sizeof code, PageAccess::ReadExecute));
  FlushInstructionCache(page, sizeof code);
  auto function = reinterpret_cast<int (*)()>(page);
  EXPECT_EQ(function(), 0x12345678);
  UnmapPages(page, sizeof code);
}

TEST(ExecutableMemory, MappingsAreZeroFilledAndPageRounded) {
  void* p = MapPages(1, PageAccess::ReadWriteExecute);
  ASSERT_NE(p, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < PageSize(); ++i) ASSERT_EQ(bytes[i], 0) << i;
  UnmapPages(p, 1);
  EXPECT_EQ(MapPages(0, PageAccess::ReadWrite), nullptr);
}

// Children inherit the system call trap: the range must lie where no
// process places its code or stack on its own, or a child whose library lands
// in it is stopped at its first system call (nasm runs from these tests
// failed so, now and then). ThreadSanitizer's own layout takes the usual
// place, so its build checks the other one.
TEST(CodeRange, LiesFarFromWhereProcessesPlaceCodeAndStacks) {
  const TCodeRange range = CodeRange();
  ASSERT_NE(range.Start, 0u);
  int onStack = 0;
  constexpr std::uintptr_t kFar = std::uintptr_t{1} << 42;  // 4 TiB
  for (const std::uintptr_t place : {reinterpret_cast<std::uintptr_t>(&onStack),
                                     reinterpret_cast<std::uintptr_t>(&std::memcpy),
                                     reinterpret_cast<std::uintptr_t>(&CodeRange)}) {
    const std::uintptr_t distance = place > range.Start ? place - range.Start : range.Start - place;
    EXPECT_GT(distance, kFar) << std::hex << place << " against the range at " << range.Start;
  }
}

TEST(CodeRange, IsOneAlignedRangeWhosePagesAreHandedOutAndBack) {
  const TCodeRange range = CodeRange();
  ASSERT_NE(range.Start, 0u);
  EXPECT_EQ(range.Size, kCodeRangeSize);
  EXPECT_EQ(range.Start % range.Size, 0u);
  EXPECT_TRUE(SystemCallTrapInstalled());
  for (auto [address, inside] : {std::pair{range.Start, true}, std::pair{range.Start + range.Size - 1, true},
                                 std::pair{range.Start - 1, false}, std::pair{range.Start + range.Size, false}}) {
    EXPECT_EQ(InCodeRange(address), inside) << std::hex << address;
  }

  // mov eax, 0x12345678 ; ret
  const unsigned char code[] = {0xB8, 0x78, 0x56, 0x34, 0x12, 0xC3};
  void* a = MapCodePages(1);
  void* b = MapCodePages(PageSize() + 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(InCodeRange(reinterpret_cast<std::uintptr_t>(a)));
  EXPECT_TRUE(InCodeRange(reinterpret_cast<std::uintptr_t>(b) + 2 * PageSize() - 1));
  const auto* bytes = static_cast<const unsigned char*>(b);
  for (std::size_t i = 0; i < 2 * PageSize(); ++i) ASSERT_EQ(bytes[i], 0) << i;
  std::memcpy(b, code, sizeof code);
  EXPECT_EQ(reinterpret_cast<int (*)()>(b)(), 0x12345678);
  // Pages handed back are handed out again, neighbours joined into one.
  UnmapCodePages(a, 1);
  UnmapCodePages(b, PageSize() + 1);
  void* both = MapCodePages(3 * PageSize());
  EXPECT_EQ(both, std::min(a, b));
  UnmapCodePages(both, 3 * PageSize());
  // The last page is never handed out; the rest is.
  EXPECT_EQ(MapCodePages(kCodeRangeSize), nullptr);
  void* all = MapCodePages(kCodeRangeSize - PageSize());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(all), range.Start);
  UnmapCodePages(all, kCodeRangeSize - PageSize());
  EXPECT_EQ(MapCodePages(0), nullptr);
}

// Under a limit on the address space (`ulimit -v`, which counts a
// reservation as memory) the code range reserves an eighth of the limit,
// not a gigabyte: a gigabyte of a two-gigabyte limit left the window's
// OpenGL driver too little, and it crashed. The range stays aligned to its
// whole size with the trap on it, and all that is reserved but the last
// page is handed out. What the child exits with: 0 when that held.
int CodeRangeUnderALimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0) return 11;
  limit.rlim_cur = std::size_t{2} << 30;
  if (setrlimit(RLIMIT_AS, &limit) != 0) return 12;
  const TCodeRange range = CodeRange();
  if (range.Start == 0 || range.Start % kCodeRangeSize != 0 || !SystemCallTrapInstalled()) return 13;
  const std::size_t reserved = limit.rlim_cur / 8;
  void* all = MapCodePages(reserved - PageSize());
  if (all != reinterpret_cast<void*>(range.Start)) return 14;
  UnmapCodePages(all, reserved - PageSize());
  if (MapCodePages(reserved) != nullptr) return 15;
  // Nothing is mapped past what is reserved: the rest of the range costs
  // nothing.
  if (msync(reinterpret_cast<void*>(range.Start + reserved), PageSize(), MS_ASYNC) == 0 || errno != ENOMEM) return 16;
  return 0;
}

TEST(CodeRangeDeathTest, UnderALimitOnTheAddressSpaceReservesAnEighthOfIt) {
  if (testsupport::kSanitized) GTEST_SKIP() << "the sanitizers' shadow memory cannot live under a limit on the address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(CodeRangeUnderALimit()), testing::ExitedWithCode(0), "");
}

// getpid through `syscall`, and exit(7) through the 32-bit gate: run from
// ordinary pages, the first is made; from the code range it is not, and
// neither is any 32-bit call. The trap's SIGSYS, unhandled, ends the process.
TEST(SystemCallTrapDeathTest, RefusesCallsFromTheCodeRangeAndAll32BitCalls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_NE(CodeRange().Start, 0u);
  // mov eax, 39 ; syscall ; ret
  const unsigned char getpid64[] = {0xB8, 39, 0, 0, 0, 0x0F, 0x05, 0xC3};
  // mov eax, 1 ; mov ebx, 7 ; int 0x80 ; ret
  const unsigned char exit32[] = {0xB8, 1, 0, 0, 0, 0xBB, 7, 0, 0, 0, 0xCD, 0x80, 0xC3};
  const auto run = [](void* page, const unsigned char* code, std::size_t size) {
    std::memcpy(page, code, size);
    return reinterpret_cast<long (*)()>(page)();
  };
  void* plain = MapPages(PageSize(), PageAccess::ReadWriteExecute);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(run(plain, getpid64, sizeof getpid64), getpid());
  EXPECT_EXIT(
      {
        void* page = MapCodePages(1);
        run(page, getpid64, sizeof getpid64);
        _exit(0);
      },
      testing::KilledBySignal(SIGSYS), "");
  // (A kernel without 32-bit system calls faults at int 0x80 instead; either
  // way exit(7) is never made.)
  EXPECT_EXIT(
      {
        run(plain, exit32, sizeof exit32);
        _exit(0);
      },
      [](int status) { return !WIFEXITED(status) || (WEXITSTATUS(status) != 7 && WEXITSTATUS(status) != 0); }, "");
  UnmapPages(plain, PageSize());
}

TEST(DynamicLibrary, LoadsAndResolvesBySymbolName) {
  LibraryHandle libm = LoadLibrary("libm.so.6");
  ASSERT_NE(libm, nullptr) << LastLibraryError();
  auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(libm, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(GetProcAddress(libm, "no_such_function_here"), nullptr);
  FreeLibrary(libm);
  EXPECT_EQ(LoadLibrary("libdoes-not-exist.so.9"), nullptr);
  EXPECT_FALSE(LastLibraryError().empty());
}
