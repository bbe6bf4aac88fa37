// Compiled code gets no system calls: a seccomp filter, in force for every
// thread of the process, turns any system call whose instruction lies in the
// code range (ExecutableMemory.h) into a SIGSYS on the calling thread, and so
// does any 32-bit system call (int 0x80, sysenter) from anywhere, which
// nothing in this 64-bit program makes. The call itself does not happen; the
// code host recovers the SIGSYS like a fault of the code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Installs the filter for [start, start + size), which must be a
// power-of-two size aligned to itself within one 4 GiB window, on every
// thread that exists now and, by inheritance, every thread made later; sets
// no-new-privileges first (the kernel requires it of an unprivileged filter).
// Once per process: later calls return the first call's result.
bool InstallSystemCallTrap(std::uintptr_t start, std::size_t size) noexcept;

// True when the filter is in place.
bool SystemCallTrapInstalled() noexcept;

}  // namespace platform
