// Executable memory in small pieces carved out of large read-write-execute
// blocks, first fit by address, blocks handed back to the system as soon as
// their last piece is freed. Every block lies in the one code range
// (platform/ExecutableMemory.h) in which system calls trap. Song code's
// images do not come from here: each takes a guarded mapping of its own
// (engine/CodeMemory.h), so that a global array written past its end faults
// in the module that wrote it instead of overwriting a neighbour's image or
// the pieces' headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace morvandelisk {

// One allocation's header, inside the executable region, 16 bytes in front of
// its data. The neighbour links are byte offsets from the block's region start
// so that the header keeps its 16 bytes with 64-bit addresses.
struct TCodeMemoryChunk {
  uint32_t Marker;    // kCodeChunkLiveMarker while live, 0 once freed
  uint32_t Previous;  // offset of the previous header in address order
  uint32_t Next;      // offset of the next header in address order
  uint32_t Size;      // bytes requested
};
static_assert(sizeof(TCodeMemoryChunk) == 16);

inline constexpr uint32_t kCodeChunkLiveMarker = 0xDEADC0D3u;

struct TCodeMemoryBlock {
  TCodeMemoryBlock* Previous = nullptr;
  TCodeMemoryBlock* Next = nullptr;
  uint8_t* Memory = nullptr;  // base of the executable region
  uint64_t Size = 0;          // bytes of the region, a multiple of PageSize
  uint64_t Used = 0;          // bytes in use with every header; 32 when empty
  uint32_t AllocationCount = 0;
  TCodeMemoryChunk* FirstChunk = nullptr;  // sentinel at the region's first byte
  TCodeMemoryChunk* LastChunk = nullptr;   // sentinel at the region's last 16 bytes
};

class TNativeCodeMemoryManager {
 public:
  TNativeCodeMemoryManager();
  ~TNativeCodeMemoryManager();
  TNativeCodeMemoryManager(const TNativeCodeMemoryManager&) = delete;
  TNativeCodeMemoryManager& operator=(const TNativeCodeMemoryManager&) = delete;

  // Size bytes of executable, writable memory aligned to 16 bytes; nullptr for
  // 0 bytes or when the system refuses a new block. Fresh blocks are zero; a
  // reused piece holds what an earlier allocation left.
  void* GetMemory(uint32_t Size);
  // Releases an allocation; anything that is not the data of a live chunk
  // (nullptr, an inner address, a sentinel, a second free) is ignored.
  void FreeMemory(void* P);

  uint32_t PageSize = 0;
  uint32_t Alignment = 16;
  TCodeMemoryBlock* FirstBlock = nullptr;
  TCodeMemoryBlock* LastBlock = nullptr;
  uint32_t BlockCount = 0;
  uint32_t EmptyBlockCount = 0;

 private:
  TCodeMemoryBlock* AllocateBlock(uint64_t Size);
  void FreeBlock(TCodeMemoryBlock* Block);
  void TrimBlocks();
  void* PlaceInBlock(TCodeMemoryBlock* Block, uint64_t Need, uint32_t Size);

  // Linking normally runs under the engine lock, but songs are not the only
  // users (tests, loaders on other threads); the lock costs nothing next to a
  // link.
  std::mutex Lock;
};

// Value when it is a multiple of the power-of-two Alignment, else the next one.
constexpr uint64_t RoundUpToMultiple(uint64_t Value, uint64_t Alignment) {
  return (Value + Alignment - 1) & ~(Alignment - 1);
}

// The process-wide manager; lives until the process ends.
TNativeCodeMemoryManager& CodeMemoryManager();

}  // namespace morvandelisk
