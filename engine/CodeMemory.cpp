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
};

// The mappings by the address handed out: the bookkeeping stays out of the
// pages the code can write, so a stray write cannot make a free unmap the
// wrong pages.
std::mutex& MappingsLock() {
  static auto* lock = new std::mutex;  // pieces may be freed until the process ends
  return *lock;
}

std::unordered_map<std::uintptr_t, TMapping>& Mappings() {
  static auto* mappings = new std::unordered_map<std::uintptr_t, TMapping>;
  return *mappings;
}

std::size_t RoundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

std::size_t GuardedRoundingOf(std::size_t bytes) { return bytes == 0 ? 16 : (bytes + 15) & ~std::size_t{15}; }

bool Remember(void* handedOut, const TMapping& mapping) {
  try {
    const std::lock_guard<std::mutex> hold(MappingsLock());
    Mappings().emplace(reinterpret_cast<std::uintptr_t>(handedOut), mapping);
    return true;
  } catch (...) {
    return false;
  }
}

bool Forget(const void* handedOut, TMapping& mapping) {
  const std::lock_guard<std::mutex> hold(MappingsLock());
  const auto found = Mappings().find(reinterpret_cast<std::uintptr_t>(handedOut));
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

// Every module's blocks lie in an arena of its own: one reservation of
// address space, inaccessible where nothing is handed out, kept until the
// song closes. Inside it each piece (a block of its own, or a slab of small
// blocks of one size class) is data pages followed by one inaccessible
// page; freed pieces become inaccessible again and only this module's
// later pieces take their addresses. So nothing of the tracker's, no render
// buffer and no other module is ever mapped where a module's block was.
constexpr std::size_t kArenaBytes = std::size_t{1} << 30;
constexpr unsigned kSmallestClass = 4;  // 16 bytes
constexpr unsigned kClassCount = std::countr_zero(kSharedHeapBlockLimit) - kSmallestClass + 1;

unsigned SizeClassOf(std::size_t bytes) {
  const std::size_t rounded = std::bit_ceil(bytes < 16 ? std::size_t{16} : bytes);
  return static_cast<unsigned>(std::countr_zero(rounded)) - kSmallestClass;
}

std::size_t SlotBytes(unsigned sizeClass) { return std::size_t{1} << (sizeClass + kSmallestClass); }

// A slab's data: at least 64 KiB, at least four slots.
std::size_t SlabBytes(unsigned sizeClass) {
  const std::size_t four = 4 * SlotBytes(sizeClass);
  return four < (std::size_t{64} << 10) ? std::size_t{64} << 10 : four;
}

struct TSlab {
  std::size_t Offset = 0;  // of its piece in the arena
  unsigned SizeClass = 0;
  std::uint32_t Live = 0;
  std::uint32_t Unused = 0;          // slots from here on were never handed out
  std::vector<std::uint32_t> Free;   // slots handed back
};

struct TPiece {
  std::size_t Offset;
  std::size_t DataBytes;  // whole pages; one inaccessible page follows
};

struct TArena {
  std::uint8_t* Reserved = nullptr;  // kGuardBefore, kArenaBytes, kGuardAfter
  const void* Song = nullptr;
  const void* Owner = nullptr;  // nullptr once the module is gone
  std::map<std::size_t, std::size_t> Free;    // free extents: offset -> bytes
  std::size_t Rover = 0;                      // where the next search starts
  std::vector<TSlab*> WithRoom[kClassCount];  // slabs of each class with a slot to give
  std::map<std::uintptr_t, TSlab*> Slabs;     // by their first byte
  std::unordered_map<std::uintptr_t, TPiece> Own;  // blocks with a piece of their own, by address
  std::size_t Pieces = 0;           // in this arena
  std::size_t SmallOnTheirOwn = 0;  // of this module's blocks
  std::uint8_t* Base() const { return Reserved + kGuardBefore; }
};

struct TSongPieces {
  std::size_t Pieces = 0;         // in every arena of the song
  std::size_t SmallOnTheirOwn = 0;  // blocks of up to kSharedHeapBlockLimit with a piece of their own
};

struct THeaps {
  std::mutex Lock;
  std::map<std::uintptr_t, TArena*> Arenas;  // by the first byte of the reservation
  std::map<std::pair<const void*, const void*>, TArena*> ByOwner;  // (song, module) -> its arena
  std::unordered_map<const void*, TSongPieces> BySong;
};

THeaps& Heaps() {
  static auto* heaps = new THeaps;
  return *heaps;
}

constexpr std::size_t ReservedBytes() { return kGuardBefore + kArenaBytes + kGuardAfter; }

// Under the heaps' lock: Bytes (whole pages) of the arena readable and
// writable, followed by one inaccessible page; the offset, or SIZE_MAX.
std::size_t TakePiece(TArena& arena, TSongPieces& song, std::size_t bytes) {
  if (song.Pieces >= kCodeHeapPiecesPerSong || arena.Pieces >= kCodeHeapPiecesPerModule) return SIZE_MAX;
  const std::size_t page = platform::PageSize();
  const std::size_t whole = bytes + page;
  // Next fit from where the last piece ended: a freed piece's addresses are
  // taken again only once the module has gone round its arena, so a
  // pointer kept after a free faults rather than reach a newer block.
  const auto take = [&](std::map<std::size_t, std::size_t>::iterator it, std::size_t from) {
    const std::size_t extent = it->first, extentEnd = it->first + it->second, end = from + whole;
    if (!platform::ProtectPages(arena.Base() + from, bytes, platform::PageAccess::ReadWrite)) return SIZE_MAX;
    arena.Free.erase(it);
    if (from > extent) arena.Free.emplace(extent, from - extent);
    if (extentEnd > end) arena.Free.emplace(end, extentEnd - end);
    arena.Rover = end;
    ++song.Pieces;
    ++arena.Pieces;
    return from;
  };
  auto it = arena.Free.upper_bound(arena.Rover);
  if (it != arena.Free.begin() && std::prev(it)->first + std::prev(it)->second > arena.Rover) --it;
  for (; it != arena.Free.end(); ++it) {
    const std::size_t from = it->first < arena.Rover ? arena.Rover : it->first;
    if (it->first + it->second - from >= whole) return take(it, from);
  }
  for (it = arena.Free.begin(); it != arena.Free.end(); ++it) {
    if (it->second >= whole) return take(it, it->first);
  }
  return SIZE_MAX;
}

// Under the heaps' lock: the piece at Offset goes back to the arena, its
// pages dropped and inaccessible.
void GivePiece(TArena& arena, TSongPieces& song, std::size_t offset, std::size_t bytes) {
  std::uint8_t* data = arena.Base() + offset;
  madvise(data, bytes, MADV_DONTNEED);
  if (!platform::ProtectPages(data, bytes, platform::PageAccess::None)) return;  // never handed out again
  --song.Pieces;
  --arena.Pieces;
  std::size_t size = bytes + platform::PageSize();
  auto next = arena.Free.lower_bound(offset);
  if (next != arena.Free.end() && next->first == offset + size) {
    size += next->second;
    next = arena.Free.erase(next);
  }
  if (next != arena.Free.begin()) {
    const auto previous = std::prev(next);
    if (previous->first + previous->second == offset) {
      offset = previous->first;
      size += previous->second;
      arena.Free.erase(previous);
    }
  }
  arena.Free.emplace(offset, size);
}

// Under the heaps' lock: the arena of Owner in Song, made on first use.
TArena* ArenaOf(THeaps& heaps, const void* song, const void* owner) {
  const auto key = std::make_pair(song, owner);
  const auto found = heaps.ByOwner.find(key);
  if (found != heaps.ByOwner.end()) return found->second;
  auto* reserved = static_cast<std::uint8_t*>(platform::ReservePages(ReservedBytes()));
  if (reserved == nullptr) return nullptr;
  auto* arena = new (std::nothrow) TArena;
  if (arena == nullptr) {
    platform::UnmapPages(reserved, ReservedBytes());
    return nullptr;
  }
  arena->Reserved = reserved;
  arena->Song = song;
  arena->Owner = owner;
  try {
    arena->Free.emplace(0, kArenaBytes);
    heaps.Arenas.emplace(reinterpret_cast<std::uintptr_t>(reserved), arena);
    heaps.ByOwner.emplace(key, arena);
  } catch (...) {
    heaps.Arenas.erase(reinterpret_cast<std::uintptr_t>(reserved));
    delete arena;
    platform::UnmapPages(reserved, ReservedBytes());
    return nullptr;
  }
  return arena;
}

// Under the heaps' lock: the arena whose reservation holds Address, or nullptr.
TArena* ArenaAt(THeaps& heaps, std::uintptr_t address) {
  auto next = heaps.Arenas.upper_bound(address);
  if (next == heaps.Arenas.begin()) return nullptr;
  TArena* arena = std::prev(next)->second;
  return address - reinterpret_cast<std::uintptr_t>(arena->Reserved) < ReservedBytes() ? arena : nullptr;
}

void DropFromRoom(TArena& arena, TSlab* slab) {
  auto& room = arena.WithRoom[slab->SizeClass];
  for (auto& s : room) {
    if (s == slab) {
      s = room.back();
      room.pop_back();
      return;
    }
  }
}

void* AllocateOnItsOwn(TArena& arena, TSongPieces& song, std::size_t bytes) {
  const std::size_t rounded = GuardedRoundingOf(bytes);
  const std::size_t data = RoundUp(rounded, platform::PageSize());
  if (data > kArenaBytes) return nullptr;
  const std::size_t offset = TakePiece(arena, song, data);
  if (offset == SIZE_MAX) return nullptr;
  // Flush against the inaccessible page after it.
  std::uint8_t* block = arena.Base() + offset + data - rounded;
  try {
    arena.Own.emplace(reinterpret_cast<std::uintptr_t>(block), TPiece{offset, data});
  } catch (...) {
    GivePiece(arena, song, offset, data);
    return nullptr;
  }
  if (bytes <= kSharedHeapBlockLimit) {
    ++song.SmallOnTheirOwn;
    ++arena.SmallOnTheirOwn;
  }
  return block;
}

void* AllocateInSlab(TArena& arena, TSongPieces& song, std::size_t bytes) {
  const unsigned sizeClass = SizeClassOf(bytes);
  const std::size_t slot = SlotBytes(sizeClass), slabBytes = SlabBytes(sizeClass);
  auto& room = arena.WithRoom[sizeClass];
  if (room.empty()) {
    auto* slab = new (std::nothrow) TSlab;
    if (slab == nullptr) return nullptr;
    slab->SizeClass = sizeClass;
    slab->Offset = TakePiece(arena, song, slabBytes);
    if (slab->Offset == SIZE_MAX) {
      delete slab;
      return nullptr;
    }
    try {
      arena.Slabs.emplace(reinterpret_cast<std::uintptr_t>(arena.Base() + slab->Offset), slab);
      room.push_back(slab);
    } catch (...) {
      arena.Slabs.erase(reinterpret_cast<std::uintptr_t>(arena.Base() + slab->Offset));
      GivePiece(arena, song, slab->Offset, slabBytes);
      delete slab;
      return nullptr;
    }
  }
  TSlab* slab = room.back();
  std::uint32_t index;
  if (!slab->Free.empty()) {
    index = slab->Free.back();
    slab->Free.pop_back();
  } else {
    index = slab->Unused++;
  }
  ++slab->Live;
  if (slab->Free.empty() && std::size_t{slab->Unused} * slot >= slabBytes) room.pop_back();
  return arena.Base() + slab->Offset + std::size_t{index} * slot;
}

}  // namespace

void* AllocateCodeHeapBlock(const void* song, const void* owner, std::size_t bytes) {
  THeaps& heaps = Heaps();
  const std::lock_guard<std::mutex> hold(heaps.Lock);
  try {
    TArena* arena = ArenaOf(heaps, song, owner);
    if (arena == nullptr) return nullptr;
    TSongPieces& pieces = heaps.BySong[song];
    if (bytes > kSharedHeapBlockLimit) return AllocateOnItsOwn(*arena, pieces, bytes);
    if (pieces.SmallOnTheirOwn < kCodeHeapSmallBlocksOnTheirOwn &&
        arena->SmallOnTheirOwn < kCodeHeapSmallBlocksOnTheirOwnPerModule) {
      if (void* block = AllocateOnItsOwn(*arena, pieces, bytes)) return block;
    }
    return AllocateInSlab(*arena, pieces, bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void FreeCodeHeapBlock(void* block, std::size_t bytes) {
  THeaps& heaps = Heaps();
  const std::lock_guard<std::mutex> hold(heaps.Lock);
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  TArena* arena = ArenaAt(heaps, at);
  if (arena == nullptr) return;
  TSongPieces& song = heaps.BySong[arena->Song];
  const auto own = arena->Own.find(at);
  if (own != arena->Own.end()) {
    const TPiece piece = own->second;
    arena->Own.erase(own);
    if (bytes <= kSharedHeapBlockLimit && song.SmallOnTheirOwn != 0) --song.SmallOnTheirOwn;
    if (bytes <= kSharedHeapBlockLimit && arena->SmallOnTheirOwn != 0) --arena->SmallOnTheirOwn;
    GivePiece(*arena, song, piece.Offset, piece.DataBytes);
    return;
  }
  auto next = arena->Slabs.upper_bound(at);
  if (next == arena->Slabs.begin()) return;
  TSlab* slab = std::prev(next)->second;
  const std::size_t slot = SlotBytes(slab->SizeClass), slabBytes = SlabBytes(slab->SizeClass);
  const std::uintptr_t offset = at - std::prev(next)->first;
  if (offset >= slabBytes || offset % slot != 0) return;
  const bool wasFull = slab->Free.empty() && std::size_t{slab->Unused} * slot >= slabBytes;
  if (--slab->Live == 0) {
    // An empty slab goes back to the arena at once: a module that frees
    // what it took leaves nothing mapped.
    if (!wasFull) DropFromRoom(*arena, slab);
    arena->Slabs.erase(std::prev(next));
    GivePiece(*arena, song, slab->Offset, slabBytes);
    delete slab;
    return;
  }
  try {
    slab->Free.push_back(static_cast<std::uint32_t>(offset / slot));
    if (wasFull) arena->WithRoom[slab->SizeClass].push_back(slab);
  } catch (const std::bad_alloc&) {
    // The slot is lost until the song closes; nothing else is.
  }
}

TCodeHeapPlace CodeHeapPlaceOf(std::uintptr_t start, std::uintptr_t end) {
  THeaps& heaps = Heaps();
  const std::lock_guard<std::mutex> hold(heaps.Lock);
  auto next = heaps.Arenas.lower_bound(end);
  if (next == heaps.Arenas.begin()) return {};
  const TArena* arena = std::prev(next)->second;
  if (reinterpret_cast<std::uintptr_t>(arena->Reserved) + ReservedBytes() <= start) return {};
  return TCodeHeapPlace{true, arena->Song, arena->Owner};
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
  std::vector<TArena*> gone;
  {
    THeaps& heaps = Heaps();
    const std::lock_guard<std::mutex> hold(heaps.Lock);
    for (auto it = heaps.Arenas.begin(); it != heaps.Arenas.end();) {
      if (it->second->Song != song) {
        ++it;
        continue;
      }
      gone.push_back(it->second);
      it = heaps.Arenas.erase(it);
    }
    for (auto it = heaps.ByOwner.begin(); it != heaps.ByOwner.end();) {
      if (it->first.first == song) {
        it = heaps.ByOwner.erase(it);
      } else {
        ++it;
      }
    }
    heaps.BySong.erase(song);
  }
  for (TArena* arena : gone) {
    platform::UnmapPages(arena->Reserved, ReservedBytes());
    for (const auto& [at, slab] : arena->Slabs) delete slab;
    delete arena;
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
      !Remember(low, TMapping{start, size, false})) {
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
