#include "engine/CodeMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ExecutableMemory.h"

namespace morvandelisk {
namespace {

struct TMapping {
  void* Start;
  std::size_t Size;
  bool CodeRange;  // in the code range: handed back with UnmapCodePages
  std::uintptr_t HandedOut = 0;
  const void* Owner = nullptr;
  TCodePieceKind Kind = TCodePieceKind::Shared;
};

// The mappings by their first byte (the guard before): the bookkeeping stays
// out of the pages the code can write, so a stray write cannot make a free
// unmap the wrong pages; ordered, so that whose piece a range touches is
// one look-up.
std::mutex& MappingsLock() {
  static auto* lock = new std::mutex;  // pieces may be freed until the process ends
  return *lock;
}

std::map<std::uintptr_t, TMapping>& Mappings() {
  static auto* mappings = new std::map<std::uintptr_t, TMapping>;
  return *mappings;
}

// Under the mappings' lock: the mapping that handed out HandedOut, or end().
std::map<std::uintptr_t, TMapping>::iterator MappingOf(const void* handedOut) {
  const auto at = reinterpret_cast<std::uintptr_t>(handedOut);
  auto found = Mappings().upper_bound(at);
  if (found == Mappings().begin()) return Mappings().end();
  --found;
  return found->second.HandedOut == at ? found : Mappings().end();
}

std::size_t RoundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

std::size_t GuardedRoundingOf(std::size_t bytes) { return bytes == 0 ? 16 : (bytes + 15) & ~std::size_t{15}; }

bool Remember(void* handedOut, TMapping mapping) {
  try {
    const std::lock_guard<std::mutex> hold(MappingsLock());
    mapping.HandedOut = reinterpret_cast<std::uintptr_t>(handedOut);
    Mappings().emplace(reinterpret_cast<std::uintptr_t>(mapping.Start), mapping);
    return true;
  } catch (...) {
    return false;
  }
}

bool Forget(const void* handedOut, TMapping& mapping) {
  const std::lock_guard<std::mutex> hold(MappingsLock());
  const auto found = MappingOf(handedOut);
  if (found == Mappings().end()) return false;
  mapping = found->second;
  Mappings().erase(found);
  return true;
}

void Release(const TMapping& mapping) {
  if (mapping.CodeRange) {
    platform::UnmapCodePages(mapping.Start, mapping.Size);
  } else {
    platform::UnmapPages(mapping.Start, mapping.Size);
  }
}

}  // namespace

std::uint8_t* AllocateGuardedBlocks(std::size_t bytes, std::size_t count, std::size_t* stride) {
  const std::size_t page = platform::PageSize();
  const std::size_t rounded = bytes == 0 ? 16 : (bytes + 15) & ~std::size_t{15};
  if (rounded < bytes || rounded > (std::size_t{1} << 40) || count == 0 || count > 4096) return nullptr;
  const std::size_t dataPages = RoundUp(rounded, page);
  // Between blocks one page; after the last the long guard.
  const std::size_t step = dataPages + page;
  const std::size_t size = kGuardBefore + count * step - page + kGuardAfter;
  auto* start = static_cast<std::uint8_t*>(platform::MapPages(size, platform::PageAccess::None));
  if (start == nullptr) return nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    if (!platform::ProtectPages(start + kGuardBefore + k * step, dataPages, platform::PageAccess::ReadWrite)) {
      platform::UnmapPages(start, size);
      return nullptr;
    }
  }
  std::uint8_t* data = start + kGuardBefore + dataPages - rounded;
  if (!Remember(data, TMapping{start, size, false})) {
    platform::UnmapPages(start, size);
    return nullptr;
  }
  if (stride != nullptr) *stride = step;
  return data;
}

std::uint8_t* AllocateGuarded(std::size_t bytes) { return AllocateGuardedBlocks(bytes, 1, nullptr); }

void SetCodePieceOwner(const void* piece, const void* owner, TCodePieceKind kind) {
  if (piece == nullptr) return;
  const std::lock_guard<std::mutex> hold(MappingsLock());
  const auto found = MappingOf(piece);
  if (found == Mappings().end()) return;
  found->second.Owner = owner;
  found->second.Kind = kind;
}

void FreeGuarded(std::uint8_t* data) {
  TMapping mapping{};
  if (data != nullptr && Forget(data, mapping)) Release(mapping);
}

void ZeroGuarded(std::uint8_t* data, std::size_t bytes) {
  if (data == nullptr || bytes == 0) return;
  const std::size_t page = platform::PageSize();
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page, last = (start + bytes) / page * page;
  if (first >= last || madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
    std::memset(data, 0, bytes);
    return;
  }
  std::memset(data, 0, first - start);
  std::memset(reinterpret_cast<void*>(last), 0, start + bytes - last);
}

// ---------------------------------------------------------------------------
// Sample frames

namespace {
constexpr std::size_t kFrameBytes = 2 * sizeof(float);
}

float* AllocateSampleFrames(std::size_t frames) {
  if (frames > kMaxSampleFrameCount) return nullptr;
  return reinterpret_cast<float*>(AllocateGuarded(frames * kFrameBytes));
}

float* ResizeSampleFrames(float* frames, std::size_t oldFrames, std::size_t newFrames) {
  float* fresh = AllocateSampleFrames(newFrames);
  if (fresh == nullptr) return nullptr;
  if (frames != nullptr) {
    const std::size_t keep = oldFrames < newFrames ? oldFrames : newFrames;
    if (keep != 0) std::memcpy(fresh, frames, keep * kFrameBytes);
    FreeSampleFrames(frames);
  }
  return fresh;
}

float* CopySampleFrames(const float* source, std::size_t count) {
  float* copy = AllocateSampleFrames(count);
  if (copy != nullptr && count != 0) std::memcpy(copy, source, count * kFrameBytes);
  return copy;
}

void FreeSampleFrames(float* frames) { FreeGuarded(reinterpret_cast<std::uint8_t*>(frames)); }

// ---------------------------------------------------------------------------
// Code images

std::uint8_t* MapCodeImage(std::size_t bytes) {
  const std::size_t page = platform::PageSize();
  if (bytes > (std::size_t{1} << 40)) return nullptr;
  const std::size_t dataPages = RoundUp(bytes == 0 ? 1 : bytes, page);
  const std::size_t size = kGuardBefore + dataPages + kGuardAfter;
  auto* start = static_cast<std::uint8_t*>(platform::MapCodePages(size));
  if (start == nullptr) return nullptr;
  std::uint8_t* image = start + kGuardBefore;
  if (!platform::ProtectPages(start, kGuardBefore, platform::PageAccess::None) ||
      !platform::ProtectPages(image + dataPages, kGuardAfter, platform::PageAccess::None) ||
      !Remember(image, TMapping{start, size, true})) {
    platform::UnmapCodePages(start, size);
    return nullptr;
  }
  return image;
}

void UnmapCodeImage(std::uint8_t* image) { FreeGuarded(image); }

// ---------------------------------------------------------------------------
// The heap of compiled code

namespace {

// Every module's blocks lie in arenas of its own: reservations of address
// space, inaccessible where nothing is handed out, kept until the song
// closes. Inside them each piece (a block of its own, or a slab of small
// blocks of one size class) is data pages followed by one inaccessible
// page; freed pieces become inaccessible again and only this module's
// later pieces take their addresses. So nothing of the tracker's, no render
// buffer and no other module is ever mapped where a module's block was.
// Placement is next fit over all the module's arenas in address order,
// wrapping round; only when no free extent of any of them holds the piece
// does the module get one more arena. Each arena's free extents are keyed
// by their address, so they never join across arenas.
constexpr std::size_t kArenaBytes = kCodeHeapArenaBytes;
constexpr unsigned kSmallestClass = 4;  // 16 bytes
constexpr unsigned kClassCount = std::countr_zero(kSharedHeapBlockLimit) - kSmallestClass + 1;

unsigned SizeClassOf(std::size_t bytes) {
  const std::size_t rounded = std::bit_ceil(bytes < 16 ? std::size_t{16} : bytes);
  return static_cast<unsigned>(std::countr_zero(rounded)) - kSmallestClass;
}

std::size_t SlotBytes(unsigned sizeClass) { return std::size_t{1} << (sizeClass + kSmallestClass); }

// A slab's data: twice kCodeHeapSlabCharge, and at least two slots. Its
// slots are at most twice its blocks' sizes (but for blocks of under 8
// bytes in 16-byte slots), so a full slab's blocks are charged at least
// kCodeHeapSlabCharge: the least a slab counts adds only to slabs with
// free slots, and to full slabs of such tiny blocks, whose host overhead
// of 128 bytes each (HostFunctions.h) already charges them eight times
// their slab's bytes. No more than that: code that writes past
// its block reaches its slab's every slot, so a slab kept by one block
// makes its pages memory for the charge of one; at twice the least charge
// a module makes at most twice its share of memory resident (four slots
// of 256 KiB let one block of 128 KiB and a byte keep 1 MiB, four times).
std::size_t SlabBytes(unsigned sizeClass) {
  const std::size_t two = 2 * SlotBytes(sizeClass);
  return two < 2 * kCodeHeapSlabCharge ? 2 * kCodeHeapSlabCharge : two;
}

struct TSlab {
  std::uintptr_t Start = 0;  // of its piece
  unsigned SizeClass = 0;
  std::uint32_t Live = 0;
  std::uint32_t Unused = 0;   // slots from here on were never handed out
  std::size_t LiveBytes = 0;  // the sizes its live blocks were asked with
  // Slots handed back, a bit each (a slab of 16-byte slots keeps 4 KiB, however
  // it was got and freed); no set bit lies in a word before FirstFree.
  std::vector<std::uint64_t> Free;
  std::uint32_t FreeCount = 0;
  std::uint32_t FirstFree = 0;
};

// What a slab adds to its module's charge beyond its blocks' own.
std::size_t SlabSurcharge(const TSlab& slab) {
  return slab.LiveBytes < kCodeHeapSlabCharge ? kCodeHeapSlabCharge - slab.LiveBytes : 0;
}

struct TPiece {
  std::uintptr_t Start;
  std::size_t DataBytes;  // whole pages; one inaccessible page follows
  bool Counted;           // against the pieces' bounds (not a small block on its own)
};

// One module's heap: its arenas and everything in them.
struct TModuleHeap {
  std::vector<std::uint8_t*> Reserved;  // each kGuardBefore, kArenaBytes, kGuardAfter
  const void* Song = nullptr;
  const void* Owner = nullptr;                     // nullptr once the module is gone
  std::map<std::uintptr_t, std::size_t> Free;      // free extents: address -> bytes
  std::uintptr_t Rover = 0;                        // where the next search starts
  std::vector<TSlab*> WithRoom[kClassCount];       // slabs of each class with a slot to give
  std::map<std::uintptr_t, TSlab*> Slabs;          // by their first byte
  std::unordered_map<std::uintptr_t, TPiece> Own;  // blocks with a piece of their own, by address
  std::size_t Pieces = 0;                          // in its arenas, counted against the bounds
  std::size_t SmallOnTheirOwn = 0;                 // of its blocks
  std::size_t Surcharge = 0;                       // of its slabs (SlabSurcharge)
};

struct TSongPieces {
  std::size_t Pieces = 0;           // in every arena of the song, counted against the bounds
  std::size_t SmallOnTheirOwn = 0;  // blocks of up to kSharedHeapBlockLimit with a piece of their own
  std::size_t Surcharge = 0;        // of every slab of the song
};

struct THeaps {
  std::mutex Lock;
  std::map<std::uintptr_t, TModuleHeap*> Arenas;                        // by the first byte of each reservation
  std::map<std::pair<const void*, const void*>, TModuleHeap*> ByOwner;  // (song, module) -> its heap
  std::unordered_map<const void*, TSongPieces> BySong;
};

THeaps& Heaps() {
  static auto* heaps = new THeaps;
  return *heaps;
}

constexpr std::size_t ReservedBytes() { return kCodeHeapArenaReservation; }

// Under the heaps' lock: one more arena for Heap; false when the system
// refuses the address space.
bool AddArena(THeaps& heaps, TModuleHeap& heap) {
  auto* reserved = static_cast<std::uint8_t*>(platform::ReservePages(ReservedBytes()));
  if (reserved == nullptr) return false;
  try {
    heap.Reserved.push_back(reserved);
    heaps.Arenas.emplace(reinterpret_cast<std::uintptr_t>(reserved), &heap);
    heap.Free.emplace(reinterpret_cast<std::uintptr_t>(reserved + kGuardBefore), kArenaBytes);
  } catch (...) {
    heaps.Arenas.erase(reinterpret_cast<std::uintptr_t>(reserved));
    if (!heap.Reserved.empty() && heap.Reserved.back() == reserved) heap.Reserved.pop_back();
    platform::UnmapPages(reserved, ReservedBytes());
    throw;
  }
  return true;
}

// Under the heaps' lock: Bytes (whole pages) of the module's arenas readable
// and writable, followed by one inaccessible page; the address, or 0.
// Counted: against the pieces' bounds (every piece but a small block on its
// own, which has bounds of its own).
std::uintptr_t TakePiece(THeaps& heaps, TModuleHeap& heap, TSongPieces& song, std::size_t bytes, bool counted,
                         TCodeHeapRefusal* why) {
  if (counted && heap.Pieces >= kCodeHeapPiecesPerModule) {
    if (why != nullptr) *why = TCodeHeapRefusal::ModulePieces;
    return 0;
  }
  if (counted && song.Pieces >= kCodeHeapPiecesPerSong) {
    if (why != nullptr) *why = TCodeHeapRefusal::SongPieces;
    return 0;
  }
  const std::size_t page = platform::PageSize();
  const std::size_t whole = bytes + page;
  if (whole > kArenaBytes) return 0;
  // Next fit from where the last piece ended: a freed piece's addresses are
  // taken again only once the module has gone round its arenas, so a
  // pointer kept after a free faults rather than reach a newer block.
  const auto take = [&](std::map<std::uintptr_t, std::size_t>::iterator it, std::uintptr_t from) -> std::uintptr_t {
    const std::uintptr_t extent = it->first, extentEnd = it->first + it->second, end = from + whole;
    if (!platform::ProtectPages(reinterpret_cast<void*>(from), bytes, platform::PageAccess::ReadWrite)) {
      if (why != nullptr) *why = TCodeHeapRefusal::Mapping;
      return 0;
    }
    heap.Free.erase(it);
    if (from > extent) heap.Free.emplace(extent, from - extent);
    if (extentEnd > end) heap.Free.emplace(end, extentEnd - end);
    heap.Rover = end;
    if (counted) {
      ++song.Pieces;
      ++heap.Pieces;
    }
    return from;
  };
  auto it = heap.Free.upper_bound(heap.Rover);
  if (it != heap.Free.begin() && std::prev(it)->first + std::prev(it)->second > heap.Rover) --it;
  for (; it != heap.Free.end(); ++it) {
    const std::uintptr_t from = it->first < heap.Rover ? heap.Rover : it->first;
    if (it->first + it->second - from >= whole) return take(it, from);
  }
  for (it = heap.Free.begin(); it != heap.Free.end(); ++it) {
    if (it->second >= whole) return take(it, it->first);
  }
  // No gap anywhere: one more arena. Each arena it has holds pieces whose
  // gaps are all shorter than this one, at least three of them (a piece is
  // at most a quarter of an arena), so a module never has more arenas than
  // a third of its pieces, plus one.
  if (!AddArena(heaps, heap)) {
    if (why != nullptr) *why = TCodeHeapRefusal::AddressSpace;
    return 0;
  }
  const auto fresh = heap.Free.find(reinterpret_cast<std::uintptr_t>(heap.Reserved.back() + kGuardBefore));
  return take(fresh, fresh->first);
}

// Under the heaps' lock: the piece at Start goes back to its arena, its
// pages dropped and inaccessible.
void GivePiece(TModuleHeap& heap, TSongPieces& song, std::uintptr_t start, std::size_t bytes, bool counted) {
  auto* data = reinterpret_cast<std::uint8_t*>(start);
  madvise(data, bytes, MADV_DONTNEED);
  if (!platform::ProtectPages(data, bytes, platform::PageAccess::None)) return;  // never handed out again
  if (counted) {
    --song.Pieces;
    --heap.Pieces;
  }
  std::size_t size = bytes + platform::PageSize();
  auto next = heap.Free.lower_bound(start);
  if (next != heap.Free.end() && next->first == start + size) {
    size += next->second;
    next = heap.Free.erase(next);
  }
  if (next != heap.Free.begin()) {
    const auto previous = std::prev(next);
    if (previous->first + previous->second == start) {
      start = previous->first;
      size += previous->second;
      heap.Free.erase(previous);
    }
  }
  heap.Free.emplace(start, size);
}

// Under the heaps' lock: the heap of Owner in Song, made on first use with
// its first arena.
TModuleHeap* HeapOf(THeaps& heaps, const void* song, const void* owner, TCodeHeapRefusal* why) {
  const auto key = std::make_pair(song, owner);
  const auto found = heaps.ByOwner.find(key);
  if (found != heaps.ByOwner.end()) return found->second;
  auto* heap = new TModuleHeap;
  heap->Song = song;
  heap->Owner = owner;
  try {
    if (!AddArena(heaps, *heap)) {
      if (why != nullptr) *why = TCodeHeapRefusal::AddressSpace;
      delete heap;
      return nullptr;
    }
    heaps.ByOwner.emplace(key, heap);
  } catch (...) {
    for (std::uint8_t* reserved : heap->Reserved) {
      heaps.Arenas.erase(reinterpret_cast<std::uintptr_t>(reserved));
      platform::UnmapPages(reserved, ReservedBytes());
    }
    delete heap;
    throw;
  }
  heap->Rover = heap->Free.begin()->first;
  return heap;
}

// Under the heaps' lock: the heap whose reservations hold Address, or nullptr.
TModuleHeap* HeapAt(THeaps& heaps, std::uintptr_t address) {
  auto next = heaps.Arenas.upper_bound(address);
  if (next == heaps.Arenas.begin()) return nullptr;
  --next;
  return address - next->first < ReservedBytes() ? next->second : nullptr;
}

void DropFromRoom(TModuleHeap& heap, TSlab* slab) {
  auto& room = heap.WithRoom[slab->SizeClass];
  for (auto& s : room) {
    if (s == slab) {
      s = room.back();
      room.pop_back();
      return;
    }
  }
}

void* AllocateOnItsOwn(THeaps& heaps, TModuleHeap& heap, TSongPieces& song, std::size_t bytes, TCodeHeapRefusal* why) {
  const std::size_t rounded = GuardedRoundingOf(bytes);
  const std::size_t data = RoundUp(rounded, platform::PageSize());
  if (data > kArenaBytes) return nullptr;
  const bool counted = bytes > kSharedHeapBlockLimit;
  const std::uintptr_t start = TakePiece(heaps, heap, song, data, counted, why);
  if (start == 0) return nullptr;
  // Flush against the inaccessible page after it.
  const std::uintptr_t block = start + data - rounded;
  try {
    heap.Own.emplace(block, TPiece{start, data, counted});
  } catch (...) {
    GivePiece(heap, song, start, data, counted);
    return nullptr;
  }
  if (!counted) {
    ++song.SmallOnTheirOwn;
    ++heap.SmallOnTheirOwn;
  }
  return reinterpret_cast<void*>(block);
}

void* AllocateInSlab(THeaps& heaps, TModuleHeap& heap, TSongPieces& song, std::size_t bytes, TCodeHeapRefusal* why) {
  const unsigned sizeClass = SizeClassOf(bytes);
  const std::size_t slot = SlotBytes(sizeClass), slabBytes = SlabBytes(sizeClass);
  auto& room = heap.WithRoom[sizeClass];
  if (room.empty()) {
    auto* slab = new (std::nothrow) TSlab;
    if (slab == nullptr) return nullptr;
    slab->SizeClass = sizeClass;
    slab->Start = TakePiece(heaps, heap, song, slabBytes, true, why);
    if (slab->Start == 0) {
      delete slab;
      return nullptr;
    }
    try {
      heap.Slabs.emplace(slab->Start, slab);
      room.push_back(slab);
    } catch (...) {
      heap.Slabs.erase(slab->Start);
      GivePiece(heap, song, slab->Start, slabBytes, true);
      delete slab;
      return nullptr;
    }
    heap.Surcharge += SlabSurcharge(*slab);
    song.Surcharge += SlabSurcharge(*slab);
  }
  TSlab* slab = room.back();
  std::uint32_t index;
  if (slab->FreeCount != 0) {
    std::uint32_t word = slab->FirstFree;
    while (slab->Free[word] == 0) ++word;
    index = word * 64 + static_cast<std::uint32_t>(std::countr_zero(slab->Free[word]));
    slab->Free[word] &= slab->Free[word] - 1;
    slab->FirstFree = word;
    --slab->FreeCount;
  } else {
    index = slab->Unused++;
  }
  ++slab->Live;
  const std::size_t surcharge = SlabSurcharge(*slab);
  slab->LiveBytes += bytes;
  heap.Surcharge -= surcharge - SlabSurcharge(*slab);
  song.Surcharge -= surcharge - SlabSurcharge(*slab);
  if (slab->FreeCount == 0 && std::size_t{slab->Unused} * slot >= slabBytes) room.pop_back();
  return reinterpret_cast<void*>(slab->Start + std::size_t{index} * slot);
}

}  // namespace

void* AllocateCodeHeapBlock(const void* song, const void* owner, std::size_t bytes, TCodeHeapRefusal* why) {
  if (why != nullptr) *why = TCodeHeapRefusal::None;
  THeaps& heaps = Heaps();
  const std::lock_guard<std::mutex> hold(heaps.Lock);
  try {
    TModuleHeap* heap = HeapOf(heaps, song, owner, why);
    if (heap == nullptr) return nullptr;
    TSongPieces& pieces = heaps.BySong[song];
    if (bytes > kSharedHeapBlockLimit) return AllocateOnItsOwn(heaps, *heap, pieces, bytes, why);
    if (pieces.SmallOnTheirOwn < kCodeHeapSmallBlocksOnTheirOwn &&
        heap->SmallOnTheirOwn < kCodeHeapSmallBlocksOnTheirOwnPerModule) {
      if (void* block = AllocateOnItsOwn(heaps, *heap, pieces, bytes, why)) return block;
    }
    return AllocateInSlab(heaps, *heap, pieces, bytes, why);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void FreeCodeHeapBlock(void* block, std::size_t bytes) {
  THeaps& heaps = Heaps();
  const std::lock_guard<std::mutex> hold(heaps.Lock);
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  TModuleHeap* heap = HeapAt(heaps, at);
  if (heap == nullptr) return;
  TSongPieces& song = heaps.BySong[heap->Song];
  const auto own = heap->Own.find(at);
  if (own != heap->Own.end()) {
    const TPiece piece = own->second;
    heap->Own.erase(own);
    if (!piece.Counted && song.SmallOnTheirOwn != 0) --song.SmallOnTheirOwn;
    if (!piece.Counted && heap->SmallOnTheirOwn != 0) --heap->SmallOnTheirOwn;
    GivePiece(*heap, song, piece.Start, piece.DataBytes, piece.Counted);
    return;
  }
  auto next = heap->Slabs.upper_bound(at);
  if (next == heap->Slabs.begin()) return;
  TSlab* slab = std::prev(next)->second;
  const std::size_t slot = SlotBytes(slab->SizeClass), slabBytes = SlabBytes(slab->SizeClass);
  const std::uintptr_t offset = at - std::prev(next)->first;
  if (offset >= slabBytes || offset % slot != 0) return;
  const bool wasFull = slab->FreeCount == 0 && std::size_t{slab->Unused} * slot >= slabBytes;
  const std::size_t surcharge = SlabSurcharge(*slab);
  if (--slab->Live == 0) {
    // An empty slab goes back to the arena at once: a module that frees
    // what it took leaves nothing mapped.
    heap->Surcharge -= surcharge;
    song.Surcharge -= surcharge;
    if (!wasFull) DropFromRoom(*heap, slab);
    heap->Slabs.erase(std::prev(next));
    GivePiece(*heap, song, slab->Start, slabBytes, true);
    delete slab;
    return;
  }
  slab->LiveBytes -= bytes;
  heap->Surcharge += SlabSurcharge(*slab) - surcharge;
  song.Surcharge += SlabSurcharge(*slab) - surcharge;
  try {
    const auto index = static_cast<std::uint32_t>(offset / slot);
    if (slab->Free.empty()) slab->Free.resize((slabBytes / slot + 63) / 64);
    if (wasFull) heap->WithRoom[slab->SizeClass].push_back(slab);
    slab->Free[index / 64] |= std::uint64_t{1} << (index % 64);
    slab->FirstFree = std::min(slab->FirstFree, index / 64);
    ++slab->FreeCount;
  } catch (const std::bad_alloc&) {
    // The slot is lost until the song closes; nothing else is.
  }
}

TCodeHeapPlace CodeHeapPlaceOf(std::uintptr_t start, std::uintptr_t end) {
  THeaps& heaps = Heaps();
  const std::lock_guard<std::mutex> hold(heaps.Lock);
  auto next = heaps.Arenas.lower_bound(end);
  if (next == heaps.Arenas.begin()) return {};
  --next;
  if (next->first + ReservedBytes() <= start) return {};
  return TCodeHeapPlace{true, next->second->Song, next->second->Owner};
}

TCodeHeapSlabCharge CodeHeapSlabCharge(const void* song, const void* owner) {
  THeaps& heaps = Heaps();
  const std::lock_guard<std::mutex> hold(heaps.Lock);
  TCodeHeapSlabCharge charge;
  const auto found = heaps.ByOwner.find(std::make_pair(song, owner));
  if (found != heaps.ByOwner.end()) charge.Module = found->second->Surcharge;
  const auto pieces = heaps.BySong.find(song);
  if (pieces != heaps.BySong.end()) charge.Song = pieces->second.Surcharge;
  return charge;
}

std::size_t CodeHeapArenaCount(const void* song, const void* owner) {
  THeaps& heaps = Heaps();
  const std::lock_guard<std::mutex> hold(heaps.Lock);
  const auto found = heaps.ByOwner.find(std::make_pair(song, owner));
  return found != heaps.ByOwner.end() ? found->second->Reserved.size() : 0;
}

namespace {

// Visits the guarded pieces, then the heap arenas, that [Start, End)
// touches, each under its own lock, until a visit answers true; whether one
// did. The one walk of both tables for every range a host function is
// handed.
template <typename TMappingVisit, typename THeapVisit>
bool VisitCodeMemoryIn(std::uintptr_t start, std::uintptr_t end, TMappingVisit mappingVisit, THeapVisit heapVisit) {
  if (end <= start) return false;
  {
    const std::lock_guard<std::mutex> hold(MappingsLock());
    auto it = Mappings().upper_bound(start);
    if (it != Mappings().begin()) --it;
    for (; it != Mappings().end() && it->first < end; ++it) {
      if (reinterpret_cast<std::uintptr_t>(it->second.Start) + it->second.Size <= start) continue;
      if (mappingVisit(it->second)) return true;
    }
  }
  THeaps& heaps = Heaps();
  const std::lock_guard<std::mutex> hold(heaps.Lock);
  auto it = heaps.Arenas.upper_bound(start);
  if (it != heaps.Arenas.begin()) --it;
  for (; it != heaps.Arenas.end() && it->first < end; ++it) {
    if (it->first + ReservedBytes() <= start) continue;
    if (heapVisit(*it->second)) return true;
  }
  return false;
}

}  // namespace

TCodePieceOwner ForeignCodePieceIn(std::uintptr_t start, std::uintptr_t end, const void* owner,
                                   std::uintptr_t ownStack) {
  TCodePieceOwner found;
  VisitCodeMemoryIn(
      start, end,
      [&](const TMapping& mapping) {
        const bool foreign = mapping.Kind == TCodePieceKind::Stack
                                 ? mapping.HandedOut != ownStack
                                 : mapping.Kind != TCodePieceKind::Shared && mapping.Owner != owner;
        if (foreign) found = TCodePieceOwner{true, mapping.Kind, mapping.Owner};
        return foreign;
      },
      [&](const TModuleHeap& heap) {
        const bool foreign = heap.Owner == nullptr || heap.Owner != owner;
        if (foreign) found = TCodePieceOwner{true, TCodePieceKind::Heap, heap.Owner};
        return foreign;
      });
  return found;
}

bool TouchesCodeMemory(std::uintptr_t start, std::uintptr_t end) {
  return VisitCodeMemoryIn(
      start, end, [](const TMapping&) { return true; }, [](const TModuleHeap&) { return true; });
}

void ForgetCodeHeapOwner(const void* owner) {
  THeaps& heaps = Heaps();
  const std::lock_guard<std::mutex> hold(heaps.Lock);
  for (auto it = heaps.ByOwner.begin(); it != heaps.ByOwner.end();) {
    if (it->first.second != owner) {
      ++it;
      continue;
    }
    it->second->Owner = nullptr;
    it = heaps.ByOwner.erase(it);
  }
}

void FreeCodeHeapBlocks(const void* song) {
  std::vector<TModuleHeap*> gone;
  {
    THeaps& heaps = Heaps();
    const std::lock_guard<std::mutex> hold(heaps.Lock);
    for (auto it = heaps.Arenas.begin(); it != heaps.Arenas.end();) {
      if (it->second->Song != song) {
        ++it;
        continue;
      }
      gone.push_back(it->second);  // once for each of its arenas
      it = heaps.Arenas.erase(it);
    }
    // Each heap once, however many arenas it had: sorted, not searched, so
    // closing a song costs no more than its arenas' count times its log.
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    for (auto it = heaps.ByOwner.begin(); it != heaps.ByOwner.end();) {
      if (it->first.first == song) {
        it = heaps.ByOwner.erase(it);
      } else {
        ++it;
      }
    }
    heaps.BySong.erase(song);
  }
  for (TModuleHeap* heap : gone) {
    for (std::uint8_t* reserved : heap->Reserved) platform::UnmapPages(reserved, ReservedBytes());
    for (const auto& [at, slab] : heap->Slabs) delete slab;
    delete heap;
  }
}

// ---------------------------------------------------------------------------
// Code stacks

TCodeStack AllocateCodeStack() {
  const std::size_t size = kCodeStackGuardBelow + kCodeStackSize + kGuardAfter;
  auto* start = static_cast<std::uint8_t*>(platform::MapPages(size, platform::PageAccess::None));
  if (start == nullptr) return {};
  std::uint8_t* low = start + kCodeStackGuardBelow;
  if (!platform::ProtectPages(low, kCodeStackSize, platform::PageAccess::ReadWrite) ||
      !Remember(low, TMapping{start, size, false, 0, nullptr, TCodePieceKind::Stack})) {
    platform::UnmapPages(start, size);
    return {};
  }
  const auto lowAddress = reinterpret_cast<std::uintptr_t>(low);
  return TCodeStack{lowAddress, lowAddress + kCodeStackSize};
}

void FreeCodeStack(const TCodeStack& stack) { FreeGuarded(reinterpret_cast<std::uint8_t*>(stack.Low)); }

// ---------------------------------------------------------------------------
// Page states

// Where the system does not show this process its page table (no
// /proc/self/pagemap, as in some sandboxes): with no swap in use no page can
// hold data without being resident, and mincore says which pages are (a
// page only read maps the zero page and counts as resident: it is looked
// at, as it should be). With swap, a page swapped out may show as not
// resident, so the answer is "not known".
bool PagesResidentWithoutSwap(std::uintptr_t firstPage, std::size_t count, bool* mayHoldData) {
  struct sysinfo system {};
  if (sysinfo(&system) != 0 || system.totalswap != 0) return false;
  const std::size_t page = platform::PageSize();
  unsigned char resident[512];
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min<std::size_t>(count - done, std::size(resident));
    if (mincore(reinterpret_cast<void*>(firstPage + done * page), n * page, resident) != 0) return false;
    for (std::size_t k = 0; k < n; ++k) mayHoldData[done + k] = (resident[k] & 1) != 0;
    done += n;
  }
  return true;
}

bool PagesMayHoldData(std::uintptr_t firstPage, std::size_t count, bool* mayHoldData) {
  // Opened once, kept for the process's life.
  static const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return PagesResidentWithoutSwap(firstPage, count, mayHoldData);
  constexpr std::uint64_t kPresent = std::uint64_t{1} << 63, kSwapped = std::uint64_t{1} << 62;
  const std::size_t page = platform::PageSize();
  std::uint64_t entries[512];
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = std::min<std::size_t>(count - done, std::size(entries));
    const auto offset = static_cast<off_t>((firstPage / page + done) * sizeof(std::uint64_t));
    if (pread(pagemap, entries, n * sizeof(std::uint64_t), offset) != static_cast<ssize_t>(n * sizeof(std::uint64_t)))
      return false;
    for (std::size_t k = 0; k < n; ++k) mayHoldData[done + k] = (entries[k] & (kPresent | kSwapped)) != 0;
    done += n;
  }
  return true;
}

}  // namespace morvandelisk
