/*
 * Hands out 16-byte-aligned pieces of executable memory from page-rounded blocks kept in a doubly
 * linked list. Inside each block, 16-byte headers form an address-ordered chain linked by offsets,
 * running from a sentinel at the first byte to one at the last 16 bytes. GetMemory tries blocks in
 * list order and asks PlaceInBlock for a first-fit gap after a live header, mapping a new block
 * when none fits. FreeMemory unlinks a header only once it is found on its block's chain, and
 * unmaps the block when its last allocation goes. GetMemory and FreeMemory hold Lock around every
 * private helper.
 */
#include "engine/NativeCodeMemoryManager.h"

#include <cstring>

#include "platform/ExecutableMemory.h"

namespace morvandelisk {

namespace {

constexpr uint64_t kHeaderSize = sizeof(TCodeMemoryChunk);
constexpr uint64_t kMinimumBlockSize = 4096;

// Doubles p from 1 until it reaches value, e.g. 4096 stays 4096 and 5000 gives 8192; the result is
// truncated to 32 bits.
uint32_t NextPowerOfTwo32(uint64_t value) {
  uint64_t p = 1;
  while (p < value) p <<= 1;
  return static_cast<uint32_t>(p);
}

TCodeMemoryChunk* ChunkAt(TCodeMemoryBlock* block, uint64_t offset) {
  return reinterpret_cast<TCodeMemoryChunk*>(block->Memory + offset);
}

uint32_t OffsetOf(TCodeMemoryBlock* block, const void* p) {
  return static_cast<uint32_t>(static_cast<const uint8_t*>(p) - block->Memory);
}

}  // namespace

// PageSize must be a power of two because RoundUpToMultiple masks rather than divides.
TNativeCodeMemoryManager::TNativeCodeMemoryManager() : PageSize(NextPowerOfTwo32(platform::PageSize())) {}

// FreeBlock relinks FirstBlock to the next block each time, so the loop ends with the list empty.
TNativeCodeMemoryManager::~TNativeCodeMemoryManager() {
  while (FirstBlock != nullptr) FreeBlock(FirstBlock);
}

TCodeMemoryBlock* TNativeCodeMemoryManager::AllocateBlock(uint64_t Size) {
  Size = RoundUpToMultiple(Size, PageSize);
  // A block's offsets are 32-bit; the loader never asks for that much.
  if (Size > 0xFFFFFFF0u) return nullptr;
  // Inside the code range, where the system-call trap watches.
  void* region = platform::MapCodePages(Size);
  if (region == nullptr) return nullptr;
  auto* block = new TCodeMemoryBlock;
  block->Memory = static_cast<uint8_t*>(region);
  block->Size = Size;
  block->Previous = LastBlock;
  if (LastBlock != nullptr)
    LastBlock->Next = block;
  else
    FirstBlock = block;
  LastBlock = block;
  std::memset(region, 0, Size);
  // Both sentinels carry the live marker: the first-fit walk goes on only
  // through live chunks and must reach the end of the block.
  block->FirstChunk = ChunkAt(block, 0);
  // FirstChunk's Next offset points at this sentinel, so an empty block's chain is just the two
  // headers, and Used starts at 32.
  block->LastChunk = ChunkAt(block, Size - kHeaderSize);
  *block->FirstChunk = {kCodeChunkLiveMarker, 0, static_cast<uint32_t>(Size - kHeaderSize), 0};
  *block->LastChunk = {kCodeChunkLiveMarker, 0, 0, 0};
  block->Used = 2 * kHeaderSize;
  block->AllocationCount = 0;
  ++BlockCount;
  ++EmptyBlockCount;
  return block;
}

void TNativeCodeMemoryManager::FreeBlock(TCodeMemoryBlock* Block) {
  --BlockCount;
  if (Block->AllocationCount == 0) --EmptyBlockCount;
  if (Block->Previous != nullptr)
    Block->Previous->Next = Block->Next;
  else
    FirstBlock = Block->Next;
  if (Block->Next != nullptr)
    Block->Next->Previous = Block->Previous;
  else
    LastBlock = Block->Previous;
  platform::UnmapCodePages(Block->Memory, Block->Size);
  delete Block;
}

void TNativeCodeMemoryManager::TrimBlocks() {
  if (FirstBlock == nullptr || FirstBlock == LastBlock) return;
  TCodeMemoryBlock* block = FirstBlock;
  while (block != nullptr) {
    TCodeMemoryBlock* next = block->Next;
    if (block->AllocationCount == 0) FreeBlock(block);
    block = next;
  }
}

void* TNativeCodeMemoryManager::PlaceInBlock(TCodeMemoryBlock* Block, uint64_t Need, uint32_t Size) {
  TCodeMemoryChunk* chunk = Block->FirstChunk;
  // The walk stops at the end sentinel or at any header whose marker is not live.
  while (chunk->Marker == kCodeChunkLiveMarker && chunk != Block->LastChunk) {
    const uint64_t here = OffsetOf(Block, chunk);
    // The first offset after this chunk's header and data that leaves the new data on an Alignment
    // boundary. For the start sentinel (Size 0): 0+32+0=32, rounded to 32, minus 16 gives 16, so
    // the data starts at 32. A following 100-byte piece gives 16+32+100=148, rounded to 160, so
    // its header is at 144.
    const uint64_t candidate = RoundUpToMultiple(here + 2 * kHeaderSize + chunk->Size, Alignment) - kHeaderSize;
    const uint64_t next = chunk->Next;
    // The new header and its data must end at or before the next header.
    if (candidate <= next && next - candidate >= Need) {
      TCodeMemoryChunk* placed = ChunkAt(Block, candidate);
      *placed = {kCodeChunkLiveMarker, static_cast<uint32_t>(here), static_cast<uint32_t>(next), Size};
      chunk->Next = static_cast<uint32_t>(candidate);
      ChunkAt(Block, next)->Previous = static_cast<uint32_t>(candidate);
      Block->Used += Need;
      if (++Block->AllocationCount == 1) --EmptyBlockCount;
      return Block->Memory + candidate + kHeaderSize;
    }
    chunk = ChunkAt(Block, next);
  }
  return nullptr;
}

void* TNativeCodeMemoryManager::GetMemory(uint32_t Size) {
  if (Size == 0) return nullptr;
  std::lock_guard<std::mutex> guard(Lock);
  const uint64_t need = uint64_t{Size} + kHeaderSize;
  for (TCodeMemoryBlock* block = FirstBlock; block != nullptr; block = block->Next) {
    // Total free bytes are only a quick filter; fragmentation can still make PlaceInBlock fail.
    if (block->Used + need <= block->Size) {
      if (void* p = PlaceInBlock(block, need, Size)) return p;
    }
  }
  // For Size 100: need 116, plus 64 is 180, rounded up to 4096; AllocateBlock then rounds it to
  // PageSize.
  const uint64_t blockSize = RoundUpToMultiple(need + 64, kMinimumBlockSize);
  // Unmaps every block with no allocations, but only when more than one block exists.
  TrimBlocks();
  TCodeMemoryBlock* block = AllocateBlock(blockSize);
  if (block == nullptr) return nullptr;
  return PlaceInBlock(block, need, Size);
}

void TNativeCodeMemoryManager::FreeMemory(void* P) {
  if (P == nullptr) return;
  std::lock_guard<std::mutex> guard(Lock);
  const auto address = reinterpret_cast<uintptr_t>(P);
  for (TCodeMemoryBlock* block = FirstBlock; block != nullptr; block = block->Next) {
    const auto region = reinterpret_cast<uintptr_t>(block->Memory);
    if (address < region + kHeaderSize || address + kHeaderSize >= region + block->Size) continue;
    auto* chunk = reinterpret_cast<TCodeMemoryChunk*>(address - kHeaderSize);
    // A data address that is not 16-aligned, or one without the marker in front of it, cannot
    // start a live piece; the chain walk settles the rest.
    if ((address & 15u) != 0 || chunk->Marker != kCodeChunkLiveMarker) continue;
    // The marker alone could be data of a live allocation: only a header on
    // the block's chain (sentinels excluded) is freed.
    bool linked = false;
    for (TCodeMemoryChunk* c = ChunkAt(block, block->FirstChunk->Next); c != block->LastChunk;
         c = ChunkAt(block, c->Next)) {
      if (c == chunk) {
        linked = true;
        break;
      }
    }
    if (!linked) continue;
    // A cleared marker makes a second free of the same pointer fail the marker test.
    chunk->Marker = 0;
    ChunkAt(block, chunk->Previous)->Next = chunk->Next;
    ChunkAt(block, chunk->Next)->Previous = chunk->Previous;
    block->Used -= uint64_t{chunk->Size} + kHeaderSize;
    // The increment balances FreeBlock's decrement for an empty block.
    if (--block->AllocationCount == 0) {
      ++EmptyBlockCount;
      FreeBlock(block);
    }
    return;
  }
}

TNativeCodeMemoryManager& CodeMemoryManager() {
  // Constructed on first call; C++ makes that initialisation thread-safe.
  static TNativeCodeMemoryManager manager;
  return manager;
}

}  // namespace morvandelisk
