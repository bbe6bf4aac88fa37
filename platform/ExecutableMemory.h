// Page mappings for code that is generated at run time (Windows VirtualAlloc /
// VirtualProtect / VirtualFree with execute rights). Mappings are anonymous,
// page-aligned and may lie anywhere in the address space.
#pragma once

#include <cstddef>

namespace platform {

enum class PageAccess { None, Read, ReadWrite, ReadExecute, ReadWriteExecute };

std::size_t PageSize();

// Maps size bytes (rounded up to whole pages), zero-filled, with the given
// access. Returns nullptr on failure.
void* MapPages(std::size_t size, PageAccess access);

// Changes the access of whole pages; false on failure.
bool ProtectPages(void* address, std::size_t size, PageAccess access);

// Unmaps what MapPages returned (same size).
void UnmapPages(void* address, std::size_t size);

// Makes freshly written code visible to instruction fetch (a no-op on x86,
// kept so callers say what they mean).
void FlushInstructionCache(void* address, std::size_t size);

}  // namespace platform
