// Page mappings for code that is generated at run time (Windows VirtualAlloc /
// VirtualProtect / VirtualFree with execute rights). Mappings are anonymous
// and page-aligned; MapPages places them anywhere, MapCodePages inside the
// one code range that the system-call trap (SystemCallTrap.h) watches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

enum class PageAccess { None, Read, ReadWrite, ReadExecute, ReadWriteExecute };

std::size_t PageSize();

// Maps size bytes (rounded up to whole pages), zero-filled, with the given
// access. Returns nullptr on failure.
void* MapPages(std::size_t size, PageAccess access);

// Reserves size bytes (rounded up to whole pages) of address space,
// inaccessible, committing no memory: nothing else is mapped there until
// UnmapPages. Returns nullptr on failure.
void* ReservePages(std::size_t size);

// Changes the access of whole pages; false on failure.
bool ProtectPages(void* address, std::size_t size, PageAccess access);

// Unmaps what MapPages returned (same size).
void UnmapPages(void* address, std::size_t size);

// Makes freshly written code visible to instruction fetch (a no-op on x86,
// kept so callers say what they mean).
void FlushInstructionCache(void* address, std::size_t size);

// The address range reserved (inaccessible) on first use for every piece of
// code generated at run time: kCodeRangeSize bytes aligned to their size, so
// a filter can tell an address inside it from the top bits alone. Its last
// page is never handed out: an instruction ending at the last usable byte
// still leaves the next instruction address inside the range. The
// system-call trap is installed for the range before CodeRange() first
// returns; Start is 0 when the system refused the reservation or the trap.
// Under a limit on the address space (RLIMIT_AS) only the range's first
// eighth of the limit (at least 64 MiB) is reserved and handed out, where
// the range lies far from the system's own mappings.
struct TCodeRange {
  std::uintptr_t Start = 0;
  std::size_t Size = 0;
};
inline constexpr std::size_t kCodeRangeSize = std::size_t(1) << 30;
TCodeRange CodeRange() noexcept;

// True when Address lies in the reserved range. Async-signal-safe once
// CodeRange() has been called.
bool InCodeRange(std::uintptr_t address) noexcept;

// Maps size bytes (rounded up to whole pages), zero-filled, readable,
// writable and executable, inside the code range; nullptr when the range is
// full or was never reserved.
void* MapCodePages(std::size_t size);

// Hands back what MapCodePages returned (same size): the pages become
// inaccessible again and stay reserved.
void UnmapCodePages(void* address, std::size_t size);

}  // namespace platform
