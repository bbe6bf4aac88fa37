#include "platform/SystemCallTrap.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <mutex>

namespace platform {

namespace {

std::atomic<bool> gInstalled{false};

bool Install(std::uintptr_t start, std::size_t size) {
  if (start == 0 || size == 0 || (size & (size - 1)) != 0 || (start & (size - 1)) != 0 || size > (1ull << 31))
    return false;
  const auto high = static_cast<std::uint32_t>(start >> 32);
  const auto low = static_cast<std::uint32_t>(start);
  const auto mask = static_cast<std::uint32_t>(~(size - 1));
  constexpr std::uint32_t kArch = offsetof(seccomp_data, arch);
  constexpr std::uint32_t kIpLow = offsetof(seccomp_data, instruction_pointer);
  constexpr std::uint32_t kIpHigh = kIpLow + 4;
  sock_filter program[] = {
      // A 32-bit call: never ours, wherever it comes from. (Its instruction
      // pointer need not name the caller: sysenter reports the vDSO's.)
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArch),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      // The address after the calling instruction, in the range: trapped.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kIpHigh),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, high, 0, 4),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kIpLow),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, mask),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, low, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  // TSYNC: threads that run already (the toolkit's, a sanitizer's) get the
  // filter too; a nonzero result names a thread that could not take it.
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

}  // namespace

bool InstallSystemCallTrap(std::uintptr_t start, std::size_t size) noexcept {
  static std::once_flag once;
  std::call_once(once, [&] { gInstalled.store(Install(start, size), std::memory_order_release); });
  return gInstalled.load(std::memory_order_acquire);
}

bool SystemCallTrapInstalled() noexcept { return gInstalled.load(std::memory_order_acquire); }

}  // namespace platform
