// Memory that compiled song code writes into directly: its instances and the
// buffer a generated sample is rendered into. Song code indexes such memory
// without bounds checks, and an index a little past the end (a loop that runs
// to <= instead of <, a ring index wrapped one late) is a common slip. In the
// heap it would overwrite the allocator's records and abort the tracker later,
// far from the cause. Here the block lies between inaccessible pages, its end
// flush against the ones after it (up to 15 bytes of slack keep its start
// 16-byte aligned), so the first byte written past it faults inside the code,
// where the code host recovers it and stops the module with a notice.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvandelisk {

// Inaccessible bytes before and after every block: a write that overshoots
// by less than these faults; one that jumps further is the code's wild write.
inline constexpr std::size_t kGuardBefore = std::size_t{64} << 10;
inline constexpr std::size_t kGuardAfter = std::size_t{1} << 20;

// Bytes zeroed, 16-byte aligned; nullptr on failure (bytes 0 gives a block of
// 16 bytes).
std::uint8_t* AllocateGuarded(std::size_t bytes);

// Count blocks of Bytes bytes each in one mapping, each flush against an
// inaccessible page of its own (so no block's overrun reaches another's):
// block k starts at the result + k x *Stride. Zeroed; nullptr on failure.
std::uint8_t* AllocateGuardedBlocks(std::size_t bytes, std::size_t count, std::size_t* stride);

// Frees what AllocateGuarded or AllocateGuardedBlocks returned; nullptr is
// ignored.
void FreeGuarded(std::uint8_t* data);

}  // namespace morvandelisk
