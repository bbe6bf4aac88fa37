// Large tables in mapped memory: a whole file mapped read-only (its pages
// come from the page cache when first read, shared with every process that
// maps the same file), or private zero-filled memory whose pages are taken
// only as they are first written. The sinc table is either: its cache file,
// or the sets built one by one as voices need them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The file at Path mapped read-only when it is a regular file of exactly
// Size bytes; nullptr when it is missing, of another kind or size, or cannot
// be mapped. The mapping keeps the file: it stays valid when the file is
// replaced or removed.
const void* MapFileReadOnly(const std::string& path, std::uint64_t size);

// Size bytes of private read-write memory, zero-filled, with nothing set
// aside for them until a page is first written; nullptr on failure.
void* ReserveZeroedMemory(std::size_t size);

// Unmaps what either of the above returned (the same size).
void UnmapMemory(const void* address, std::size_t size);

}  // namespace platform
