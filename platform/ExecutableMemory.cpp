#include "platform/ExecutableMemory.h"

#include "platform/SystemCallTrap.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <mutex>

namespace platform {

static int ProtectionBits(PageAccess access) {
  switch (access) {
    case PageAccess::None: return PROT_NONE;
    case PageAccess::Read: return PROT_READ;
    case PageAccess::ReadWrite: return PROT_READ | PROT_WRITE;
    case PageAccess::ReadExecute: return PROT_READ | PROT_EXEC;
    case PageAccess::ReadWriteExecute: return PROT_READ | PROT_WRITE | PROT_EXEC;
  }
  return PROT_NONE;
}

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

static std::size_t RoundToPages(std::size_t size) {
  const std::size_t page = PageSize();
  return (size + page - 1) / page * page;
}

void* MapPages(std::size_t size, PageAccess access) {
  if (size == 0) return nullptr;
  void* p = mmap(nullptr, RoundToPages(size), ProtectionBits(access), MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void* ReservePages(std::size_t size) {
  if (size == 0) return nullptr;
  void* p = mmap(nullptr, RoundToPages(size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool ProtectPages(void* address, std::size_t size, PageAccess access) {
  return mprotect(address, RoundToPages(size), ProtectionBits(access)) == 0;
}

void UnmapPages(void* address, std::size_t size) {
  if (address != nullptr && size != 0) munmap(address, RoundToPages(size));
}

namespace {

std::atomic<std::uintptr_t> gCodeRangeStart{0};

// Free extents of the code range (offset -> bytes), first fit by address.
struct TCodeRangePages {
  std::mutex Lock;
  std::map<std::size_t, std::size_t> Free;
};
TCodeRangePages& CodePages() {
  static auto* pages = new TCodeRangePages;  // used until the process ends
  return *pages;
}

// What of the range is reserved where the aligned hint is honoured: all of
// it, but under a limit on the address space (`ulimit -v`, which counts a
// reservation as if it were memory) an eighth of the limit, at least
// kCodeRangeLeastReservation: a gigabyte of a two-gigabyte limit would
// leave the window too little to draw with. The rest of the range stays
// unmapped; there, tens of terabytes from where the system places anything
// on its own, nothing else comes.
constexpr std::size_t kCodeRangeLeastReservation = std::size_t{64} << 20;

std::size_t CodeRangeReservation() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kCodeRangeSize;
  const std::size_t share = (limit.rlim_cur / 8) / PageSize() * PageSize();
  return std::clamp(share, kCodeRangeLeastReservation, kCodeRangeSize);
}

std::atomic<std::size_t> gCodeRangeReserved{0};

std::uintptr_t ReserveCodeRange() {
  // Twice the size, then the aligned half is kept: the system gives no
  // alignment beyond a page.
  const std::size_t span = 2 * kCodeRangeSize;
  // The system call trap names the range by address, and a process this one
  // starts (the export's tool, a browser opened from help) inherits the trap.
  // Left to the system, the range sits among the libraries near the top of
  // the address space, where a child's own libraries may be placed too; its
  // first system call from there would stop it. So the range goes where no
  // process places anything on its own: a child's executable sits at 4 MiB
  // or (position-independent) near 85 TiB with its heap just above; its
  // stack sits below 128 TiB and its libraries come down from there (from
  // near 21 TiB when its stack size is unlimited), or go up from near 43 TiB
  // in the legacy layout.
  // 32 TiB is clear of all that and of AddressSanitizer's shadow.
  // ThreadSanitizer keeps 32 TiB for itself (its shadow and the gaps it
  // seals off run from 512 GiB to 85 TiB): there the range goes to 256 GiB,
  // in the low stretch it leaves to the program (below 512 GiB, where only a
  // fixed-address executable and 32-bit mappings go, both under 4 GiB).
  // A hint the system cannot honour is placed as before.
  // The hints are aligned: where the system honours one, the range alone is
  // reserved, never twice its size, which under a limit on the address
  // space (`ulimit -v`) would be a gigabyte more than the tracker keeps.
  void* p = MAP_FAILED;
  const std::size_t reservation = CodeRangeReservation();
  for (const std::uintptr_t hint : {std::uintptr_t{0x2000} << 32, std::uintptr_t{0x40} << 32}) {
    void* const preferred = reinterpret_cast<void*>(hint);
    p = mmap(preferred, reservation, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == preferred) {
      gCodeRangeReserved.store(reservation);
      return hint;
    }
    if (p != MAP_FAILED) munmap(p, reservation);
    p = mmap(preferred, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED || p == preferred) break;
    munmap(p, span);
    p = MAP_FAILED;
  }
  if (p == MAP_FAILED) p = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return 0;
  const auto base = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = (base + kCodeRangeSize - 1) & ~std::uintptr_t(kCodeRangeSize - 1);
  if (start > base) munmap(p, start - base);
  const std::uintptr_t end = start + kCodeRangeSize;
  if (base + span > end) munmap(reinterpret_cast<void*>(end), base + span - end);
  // Placed among the system's own mappings: all of the range is reserved,
  // or one of them could come into the part left unmapped.
  gCodeRangeReserved.store(kCodeRangeSize);
  return start;
}

}  // namespace

TCodeRange CodeRange() noexcept {
  static const std::uintptr_t start = [] {
    std::uintptr_t s = ReserveCodeRange();
    // No code range without the trap: code that could make system calls is
    // not run at all.
    if (s != 0 && !InstallSystemCallTrap(s, kCodeRangeSize)) {
      munmap(reinterpret_cast<void*>(s), gCodeRangeReserved.load());
      s = 0;
    }
    if (s != 0) {
      CodePages().Free.emplace(0, gCodeRangeReserved.load() - PageSize());
      gCodeRangeStart.store(s, std::memory_order_release);
    }
    return s;
  }();
  return start == 0 ? TCodeRange{} : TCodeRange{start, kCodeRangeSize};
}

bool InCodeRange(std::uintptr_t address) noexcept {
  const std::uintptr_t start = gCodeRangeStart.load(std::memory_order_acquire);
  return start != 0 && address - start < kCodeRangeSize;
}

void* MapCodePages(std::size_t size) {
  const TCodeRange range = CodeRange();
  if (range.Start == 0 || size == 0) return nullptr;
  size = RoundToPages(size);
  TCodeRangePages& pages = CodePages();
  std::lock_guard<std::mutex> lock(pages.Lock);
  for (auto it = pages.Free.begin(); it != pages.Free.end(); ++it) {
    if (it->second < size) continue;
    const std::size_t offset = it->first, left = it->second - size;
    void* want = reinterpret_cast<void*>(range.Start + offset);
    void* p = mmap(want, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    pages.Free.erase(it);
    if (left != 0) pages.Free.emplace(offset + size, left);
    return p;
  }
  return nullptr;
}

void UnmapCodePages(void* address, std::size_t size) {
  const TCodeRange range = CodeRange();
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  if (address == nullptr || size == 0 || !InCodeRange(at)) return;
  size = RoundToPages(size);
  TCodeRangePages& pages = CodePages();
  std::lock_guard<std::mutex> lock(pages.Lock);
  // Back to an inaccessible reservation: nothing else may be mapped there.
  if (mmap(address, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) == MAP_FAILED)
    return;  // the pages stay mapped and are never handed out again
  std::size_t offset = at - range.Start;
  auto next = pages.Free.lower_bound(offset);
  if (next != pages.Free.end() && next->first == offset + size) {
    size += next->second;
    next = pages.Free.erase(next);
  }
  if (next != pages.Free.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == offset) {
      offset = previous->first;
      size += previous->second;
      pages.Free.erase(previous);
    }
  }
  pages.Free.emplace(offset, size);
}

void FlushInstructionCache(void* address, std::size_t size) {
  __builtin___clear_cache(static_cast<char*>(address), static_cast<char*>(address) + size);
}

}  // namespace platform
