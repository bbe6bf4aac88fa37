#include "engine/CodeMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <iterator>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <unordered_map>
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

// Shared blocks are carved from slabs of this size, one size class each.
constexpr std::size_t kSlabBytes = std::size_t{1} << 20;
constexpr unsigned kSmallestClass = 4;  // 16 bytes
constexpr unsigned kClassCount = std::countr_zero(kSharedHeapBlockLimit) - kSmallestClass + 1;

struct TSlab {
  std::uint8_t* Data = nullptr;
  unsigned SizeClass = 0;
  std::uint32_t Live = 0;
  std::uint32_t Unused = 0;           // slots from here on were never handed out
  std::vector<std::uint32_t> Free;   // slots handed back
};

// A freed piece (an emptied slab, a large block) stays reserved, its pages
// dropped and inaccessible, until the song closes: handed back to the
// system, its addresses would soon hold a sample's frames or the tracker's
// own heap, and a pointer the code kept after the free (the commonest slip
// after an index off by one) would write there. Only a piece of the same
// song and of the same size takes its place again; past kRetiredLimit the
// oldest goes back to the system, which bounds the mappings a get/free
// loop of ever new sizes can hold.
constexpr std::size_t kRetiredLimit = 256;
struct TRetired {
  std::uint8_t* Data;
  std::size_t Rounded;  // the size asked for, rounded as AllocateGuarded rounds it
};

struct TSongHeap {
  std::vector<TSlab*> WithRoom[kClassCount];  // slabs of each class with a slot to give
  std::map<std::uintptr_t, TSlab*> Slabs;     // every slab, by its first byte
  std::vector<void*> Large;                   // pieces of their own
  std::vector<TRetired> Retired;              // oldest first
};

struct THeaps {
  std::mutex Lock;
  std::unordered_map<const void*, TSongHeap> BySong;
};

THeaps& Heaps() {
  static auto* heaps = new THeaps;
  return *heaps;
}

std::size_t GuardedRounding(std::size_t bytes) { return bytes == 0 ? 16 : (bytes + 15) & ~std::size_t{15}; }

// The data pages of a piece of AllocateGuarded(bytes) at Data.
void DataPages(std::uint8_t* data, std::size_t rounded, std::uint8_t*& first, std::size_t& size) {
  size = RoundUp(rounded, platform::PageSize());
  first = data + rounded - size;
}

// Under the heaps' lock. Returns a piece to free now (the oldest retired one,
// or Data itself when it cannot be made inaccessible), or nullptr.
std::uint8_t* Retire(TSongHeap& heap, std::uint8_t* data, std::size_t bytes) {
  const std::size_t rounded = GuardedRounding(bytes);
  std::uint8_t* first;
  std::size_t size;
  DataPages(data, rounded, first, size);
  madvise(first, size, MADV_DONTNEED);
  if (!platform::ProtectPages(first, size, platform::PageAccess::None)) return data;
  try {
    heap.Retired.push_back({data, rounded});
  } catch (const std::bad_alloc&) {
    return data;
  }
  if (heap.Retired.size() <= kRetiredLimit) return nullptr;
  std::uint8_t* oldest = heap.Retired.front().Data;
  heap.Retired.erase(heap.Retired.begin());
  return oldest;
}

// Under the heaps' lock: a retired piece of the song for Bytes, readable and
// writable again (its pages read as zero), or nullptr.
std::uint8_t* Revive(TSongHeap& heap, std::size_t bytes) {
  const std::size_t rounded = GuardedRounding(bytes);
  for (auto it = heap.Retired.rbegin(); it != heap.Retired.rend(); ++it) {
    if (it->Rounded != rounded) continue;
    std::uint8_t* first;
    std::size_t size;
    DataPages(it->Data, rounded, first, size);
    if (!platform::ProtectPages(first, size, platform::PageAccess::ReadWrite)) return nullptr;
    std::uint8_t* data = it->Data;
    heap.Retired.erase(std::next(it).base());
    return data;
  }
  return nullptr;
}

unsigned SizeClassOf(std::size_t bytes) {
  const std::size_t rounded = std::bit_ceil(bytes < 16 ? std::size_t{16} : bytes);
  return static_cast<unsigned>(std::countr_zero(rounded)) - kSmallestClass;
}

std::size_t SlotBytes(unsigned sizeClass) { return std::size_t{1} << (sizeClass + kSmallestClass); }

void DropFromRoom(TSongHeap& heap, TSlab* slab) {
  auto& room = heap.WithRoom[slab->SizeClass];
  for (auto& s : room) {
    if (s == slab) {
      s = room.back();
      room.pop_back();
      return;
    }
  }
}

}  // namespace

void* AllocateCodeHeapBlock(const void* song, std::size_t bytes) {
  if (bytes > kSharedHeapBlockLimit) {
    THeaps& heaps = Heaps();
    std::uint8_t* piece = nullptr;
    try {
      const std::lock_guard<std::mutex> hold(heaps.Lock);
      TSongHeap& heap = heaps.BySong[song];
      heap.Large.reserve(heap.Large.size() + 1);
      piece = Revive(heap, bytes);
      if (piece != nullptr) {
        heap.Large.push_back(piece);
        return piece;
      }
    } catch (...) {
      return nullptr;
    }
    piece = AllocateGuarded(bytes);
    if (piece == nullptr) return nullptr;
    try {
      const std::lock_guard<std::mutex> hold(heaps.Lock);
      heaps.BySong[song].Large.push_back(piece);
    } catch (...) {
      FreeGuarded(piece);
      return nullptr;
    }
    return piece;
  }
  const unsigned sizeClass = SizeClassOf(bytes);
  const std::size_t slot = SlotBytes(sizeClass);
  THeaps& heaps = Heaps();
  const std::lock_guard<std::mutex> hold(heaps.Lock);
  try {
    TSongHeap& heap = heaps.BySong[song];
    auto& room = heap.WithRoom[sizeClass];
    if (room.empty()) {
      auto* slab = new TSlab;
      slab->SizeClass = sizeClass;
      slab->Data = Revive(heap, kSlabBytes);
      if (slab->Data == nullptr) slab->Data = AllocateGuarded(kSlabBytes);
      if (slab->Data == nullptr) {
        delete slab;
        return nullptr;
      }
      try {
        heap.Slabs.emplace(reinterpret_cast<std::uintptr_t>(slab->Data), slab);
        room.push_back(slab);
      } catch (...) {
        heap.Slabs.erase(reinterpret_cast<std::uintptr_t>(slab->Data));
        FreeGuarded(slab->Data);
        delete slab;
        throw;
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
    if (slab->Free.empty() && std::size_t{slab->Unused} * slot >= kSlabBytes) room.pop_back();
    return slab->Data + std::size_t{index} * slot;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void FreeCodeHeapBlock(const void* song, void* block, std::size_t bytes) {
  THeaps& heaps = Heaps();
  std::unique_lock<std::mutex> hold(heaps.Lock);
  const auto found = heaps.BySong.find(song);
  if (found == heaps.BySong.end()) return;
  TSongHeap& heap = found->second;
  if (bytes > kSharedHeapBlockLimit) {
    for (auto& piece : heap.Large) {
      if (piece == block) {
        piece = heap.Large.back();
        heap.Large.pop_back();
        std::uint8_t* release = Retire(heap, static_cast<std::uint8_t*>(block), bytes);
        hold.unlock();
        FreeGuarded(release);
        return;
      }
    }
    return;
  }
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  auto next = heap.Slabs.upper_bound(at);
  if (next == heap.Slabs.begin()) return;
  TSlab* slab = std::prev(next)->second;
  const std::size_t slot = SlotBytes(slab->SizeClass);
  const std::uintptr_t offset = at - reinterpret_cast<std::uintptr_t>(slab->Data);
  if (offset >= kSlabBytes || offset % slot != 0) return;
  const bool wasFull = slab->Free.empty() && std::size_t{slab->Unused} * slot >= kSlabBytes;
  if (--slab->Live == 0) {
    // An empty slab goes back to the system at once: a module that frees
    // what it took leaves nothing mapped.
    if (!wasFull) DropFromRoom(heap, slab);
    heap.Slabs.erase(std::prev(next));
    std::uint8_t* release = Retire(heap, slab->Data, kSlabBytes);
    delete slab;
    hold.unlock();
    FreeGuarded(release);
    return;
  }
  try {
    slab->Free.push_back(static_cast<std::uint32_t>(offset / slot));
    if (wasFull) heap.WithRoom[slab->SizeClass].push_back(slab);
  } catch (const std::bad_alloc&) {
    // The slot is lost until the song closes; nothing else is.
  }
}

void FreeCodeHeapBlocks(const void* song) {
  TSongHeap heap;
  {
    THeaps& heaps = Heaps();
    const std::lock_guard<std::mutex> hold(heaps.Lock);
    const auto found = heaps.BySong.find(song);
    if (found == heaps.BySong.end()) return;
    heap = std::move(found->second);
    heaps.BySong.erase(found);
  }
  for (const auto& [at, slab] : heap.Slabs) {
    FreeGuarded(slab->Data);
    delete slab;
  }
  for (void* piece : heap.Large) FreeGuarded(static_cast<std::uint8_t*>(piece));
  for (const TRetired& piece : heap.Retired) FreeGuarded(piece.Data);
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

bool PagesMayHoldData(std::uintptr_t firstPage, std::size_t count, bool* mayHoldData) {
  // Opened once, kept for the process's life.
  static const int pagemap = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return false;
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
