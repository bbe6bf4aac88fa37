#include "engine/CodeMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/CodeSpanTable.h"
#include "engine/MixerWorkers.h"
#include "platform/ExecutableMemory.h"

namespace morvandelisk {

using codespans::TArenaIndex;
using codespans::TSpan;
using codespans::TSpanTable;

namespace {

struct TMapping {
  void* Start;
  std::size_t Size;
  bool CodeRange;  // in the code range: handed back with UnmapCodePages
  std::uintptr_t HandedOut = 0;
  const void* Owner = nullptr;
  TCodePieceKind Kind = TCodePieceKind::Shared;
  std::size_t Bytes = 0;   // asked for, in each block
  std::size_t Stride = 0;  // from one block to the next
  std::size_t Count = 1;
};

// The mappings by their first byte (the guard before): the bookkeeping stays
// out of the pages the code can write, so a stray write cannot make a free
// unmap the wrong pages.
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

TSpan SpanOf(const TMapping& mapping) {
  TSpan span;
  span.Start = reinterpret_cast<std::uintptr_t>(mapping.Start);
  span.End = span.Start + mapping.Size;
  span.Given = mapping.HandedOut;
  span.Bytes = mapping.Bytes;
  span.Stride = mapping.Stride;
  span.Count = mapping.Count;
  span.Kind = mapping.Kind;
  span.Owner = mapping.Owner;
  return span;
}

bool Remember(void* handedOut, TMapping mapping) {
  try {
    const std::lock_guard<std::mutex> hold(MappingsLock());
    mapping.HandedOut = reinterpret_cast<std::uintptr_t>(handedOut);
    if (!codespans::AddSpan(SpanOf(mapping))) return false;
    Mappings().emplace(reinterpret_cast<std::uintptr_t>(mapping.Start), mapping);
    return true;
  } catch (...) {
    codespans::RemoveSpan(reinterpret_cast<std::uintptr_t>(mapping.Start));
    return false;
  }
}

bool Forget(const void* handedOut, TMapping& mapping) {
  const std::lock_guard<std::mutex> hold(MappingsLock());
  const auto found = MappingOf(handedOut);
  if (found == Mappings().end()) return false;
  mapping = found->second;
  Mappings().erase(found);
  codespans::RemoveSpan(reinterpret_cast<std::uintptr_t>(mapping.Start));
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

// ---------------------------------------------------------------------------
// The gate

namespace {

std::atomic<std::size_t> gKeptAddressSpace{kTrackersKeptAddressSpace};

// The size of every mapping of the process (the first figure of statm, in
// pages); 0 where it cannot be read.
std::size_t MappedAddressSpace() {
  const int statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (statm < 0) return 0;
  char text[64]{};
  const ssize_t got = read(statm, text, sizeof text - 1);
  close(statm);
  if (got <= 0) return 0;
  std::size_t pages = 0;
  for (ssize_t k = 0; k < got && text[k] >= '0' && text[k] <= '9'; ++k) pages = pages * 10 + std::size_t(text[k] - '0');
  return pages * platform::PageSize();
}

}  // namespace

void KeepAddressSpaceForTheTracker(std::size_t bytes) { gKeptAddressSpace.store(bytes); }

std::size_t TrackersKeptAddressSpace() { return gKeptAddressSpace.load(); }

std::size_t AddressSpaceLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

std::size_t AddressSpaceLeftForSongCode() {
  const std::size_t limit = AddressSpaceLimit();
  if (limit == 0) return SIZE_MAX;
  const std::size_t mapped = MappedAddressSpace();
  if (mapped == 0) return SIZE_MAX;
  // The workers' share counts whole, reserved or not: were only what they
  // hold counted, one more worker fitting under a higher limit would leave
  // a song's code less there than under a lower one.
  const std::size_t held = mapped + TrackersKeptAddressSpace() + MixerWorkersUnclaimedShare();
  return held < limit ? limit - held : 0;
}

bool AddressSpaceLeavesTheTrackersOwn(std::size_t bytes) { return bytes <= AddressSpaceLeftForSongCode(); }

namespace {

// Every mapping of a song's code asks here first, but its image's (which
// the code range already holds): a song's code's only where it leaves the
// tracker its own. Refused: what the gate refused.
bool MayTakeAddressSpace(TAddressSpaceUse use, std::size_t bytes, TAddressSpaceRefusal* refused = nullptr) {
  if (use == TAddressSpaceUse::Tracker) return true;
  const std::size_t left = AddressSpaceLeftForSongCode();
  if (bytes <= left) return true;
  if (refused != nullptr) *refused = TAddressSpaceRefusal{bytes, left};
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Guarded pieces

std::uint8_t* AllocateGuardedBlocks(std::size_t bytes, std::size_t count, std::size_t* stride, TAddressSpaceUse use,
                                    TAddressSpaceRefusal* refused) {
  if (refused != nullptr) *refused = {};
  const std::size_t page = platform::PageSize();
  const std::size_t rounded = GuardedRoundingOf(bytes);
  if (rounded < bytes || rounded > (std::size_t{1} << 40) || count == 0 || count > 4096) return nullptr;
  const std::size_t dataPages = RoundUp(rounded, page);
  // Between blocks one page; after the last the long guard.
  const std::size_t step = dataPages + page;
  const std::size_t size = kGuardBefore + count * step - page + kGuardAfter;
  if (!MayTakeAddressSpace(use, size, refused)) return nullptr;
  auto* start = static_cast<std::uint8_t*>(platform::MapPages(size, platform::PageAccess::None));
  if (start == nullptr) return nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    if (!platform::ProtectPages(start + kGuardBefore + k * step, dataPages, platform::PageAccess::ReadWrite)) {
      platform::UnmapPages(start, size);
      return nullptr;
    }
  }
  std::uint8_t* data = start + kGuardBefore + dataPages - rounded;
  if (!Remember(data, TMapping{start, size, false, 0, nullptr, TCodePieceKind::Shared, bytes, step, count})) {
    platform::UnmapPages(start, size);
    return nullptr;
  }
  if (stride != nullptr) *stride = step;
  return data;
}

std::uint8_t* AllocateGuarded(std::size_t bytes, TAddressSpaceUse use, TAddressSpaceRefusal* refused) {
  return AllocateGuardedBlocks(bytes, 1, nullptr, use, refused);
}

void SetCodePieceOwner(const void* piece, const void* owner, TCodePieceKind kind, std::size_t bytes) {
  if (piece == nullptr) return;
  const std::lock_guard<std::mutex> hold(MappingsLock());
  const auto found = MappingOf(piece);
  if (found == Mappings().end()) return;
  TMapping& mapping = found->second;
  mapping.Owner = owner;
  mapping.Kind = kind;
  if (bytes < mapping.Bytes) mapping.Bytes = bytes;
  codespans::ChangeSpan(reinterpret_cast<std::uintptr_t>(mapping.Start), [&](TSpan& span) { span = SpanOf(mapping); });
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
  // The code range is reserved from the start: its pages take no more, and
  // the gate is not asked.
  auto* start = static_cast<std::uint8_t*>(platform::MapCodePages(size));
  if (start == nullptr) return nullptr;
  std::uint8_t* image = start + kGuardBefore;
  if (!platform::ProtectPages(start, kGuardBefore, platform::PageAccess::None) ||
      !platform::ProtectPages(image + dataPages, kGuardAfter, platform::PageAccess::None) ||
      !Remember(image, TMapping{start, size, true, 0, nullptr, TCodePieceKind::Shared, dataPages})) {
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

// Which of an arena's blocks are live, read by the range checks without a
// lock: an entry for each page of the arena, 0 where no piece is, else
// kOwnBlock with the block's offset from Data (bits 32 to 61) and the size
// it was asked with (bits 0 to 31), or kSlabPage with its slab's index.
constexpr std::uint64_t kOwnBlock = std::uint64_t{1} << 62;
constexpr std::uint64_t kSlabPage = std::uint64_t{2} << 62;
constexpr std::uint64_t kEntryTag = std::uint64_t{3} << 62;

}  // namespace

struct codespans::TArenaIndex {
  std::uintptr_t Data = 0;  // the first byte pieces take
  std::size_t Pages = 0;
  std::atomic<std::uint64_t>* Page = nullptr;
};

namespace {

// A slab's slots as the range checks see them: the size each live block was
// asked with, plus one; 0 for a free slot. Deleted (retired) with its slab.
struct TSlabIndex {
  std::uintptr_t Start = 0;
  std::size_t SlotBytes = 0;
  std::size_t Slots = 0;
  std::atomic<std::uint32_t>* Asked = nullptr;
};

// The entries are mappings of their own, zero until written, given back
// the moment they are deleted (so a song that closes leaves nothing mapped).
template <typename T>
T* MapEntries(std::size_t count) {
  return static_cast<T*>(platform::MapPages(count * sizeof(T), platform::PageAccess::ReadWrite));
}

void DeleteArenaIndex(void* index) {
  auto* arena = static_cast<TArenaIndex*>(index);
  platform::UnmapPages(arena->Page, arena->Pages * sizeof *arena->Page);
  delete arena;
}

void DeleteSlabIndex(void* index) {
  auto* slab = static_cast<TSlabIndex*>(index);
  platform::UnmapPages(slab->Asked, slab->Slots * sizeof *slab->Asked);
  delete slab;
}

// Whether Address lies in a live block of Index (for a block asked with 0
// bytes: at it), and that block's bounds.
bool LiveBlockAt(const TArenaIndex& index, std::uintptr_t address, std::uintptr_t& from, std::uintptr_t& to) {
  const std::size_t page = platform::PageSize();
  if (address < index.Data || (address - index.Data) / page >= index.Pages) return false;
  const std::uint64_t entry = index.Page[(address - index.Data) / page].load(std::memory_order_acquire);
  if ((entry & kEntryTag) == kOwnBlock) {
    from = index.Data + ((entry >> 32) & ((std::uint64_t{1} << 30) - 1));
    to = from + (entry & 0xFFFFFFFFu);
  } else if ((entry & kEntryTag) == kSlabPage) {
    const auto* slab = reinterpret_cast<const TSlabIndex*>(entry & ~kEntryTag);
    const std::size_t k = (address - slab->Start) / slab->SlotBytes;
    if (address < slab->Start || k >= slab->Slots) return false;
    const std::uint32_t asked = slab->Asked[k].load(std::memory_order_acquire);
    if (asked == 0) return false;
    from = slab->Start + k * slab->SlotBytes;
    to = from + (asked - 1);
  } else {
    return false;
  }
  return address >= from && (address < to || address == from);
}

struct TSlab {
  std::uintptr_t Start = 0;  // of its piece
  TSlabIndex* Index = nullptr;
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

struct TModuleHeap;

struct TArena {
  std::uint8_t* Reserved = nullptr;  // kGuardBefore, Bytes, kGuardAfter
  std::size_t Bytes = 0;
  std::size_t Order = 0;  // in its module's arenas
  TModuleHeap* Heap = nullptr;
  TArenaIndex* Index = nullptr;
  std::size_t Reservation() const { return CodeHeapArenaReservation(Bytes); }
};

// One module's heap: its arenas and everything in them.
struct TModuleHeap {
  std::vector<TArena*> Arenas;  // in the order they were reserved
  const void* Song = nullptr;
  const void* Owner = nullptr;  // nullptr once the module is gone
  // Free extents, by place (PlaceOf): the arenas in the order they came,
  // whatever their addresses, so next fit goes through the newest arena
  // before it goes round.
  std::map<std::uint64_t, std::size_t> Free;
  std::uint64_t Rover = 0;                         // the place the next search starts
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
  std::map<std::uintptr_t, TArena*> Arenas;                             // by the first byte of each reservation
  std::map<std::pair<const void*, const void*>, TModuleHeap*> ByOwner;  // (song, module) -> its heap
  std::unordered_map<const void*, TSongPieces> BySong;
};

THeaps& Heaps() {
  static auto* heaps = new THeaps;
  return *heaps;
}

// Under the heaps' lock: the arena whose reservation holds Address, or
// nullptr.
TArena* ArenaAt(THeaps& heaps, std::uintptr_t address) {
  auto next = heaps.Arenas.upper_bound(address);
  if (next == heaps.Arenas.begin()) return nullptr;
  --next;
  return address - next->first < next->second->Reservation() ? next->second : nullptr;
}

// Under the heaps' lock: Entry for every page of [Start, Start + Bytes).
void MarkPages(THeaps& heaps, std::uintptr_t start, std::size_t bytes, std::uint64_t entry) {
  TArena* arena = ArenaAt(heaps, start);
  if (arena == nullptr) return;
  const std::size_t page = platform::PageSize();
  const std::size_t first = (start - arena->Index->Data) / page;
  for (std::size_t k = 0; k < bytes / page && first + k < arena->Index->Pages; ++k)
    arena->Index->Page[first + k].store(entry, std::memory_order_release);
}

void UnmapArena(TArena* arena) {
  platform::UnmapPages(arena->Reserved, arena->Reservation());
  codespans::Retire(arena->Index, DeleteArenaIndex);
  delete arena;
}

// The size of the next arena of Heap, one that holds a piece of Whole bytes:
// the first kCodeHeapFirstArenaBytes, each later one twice the largest
// before it, and at least four times the piece, up to kArenaBytes.
std::size_t NextArenaBytes(const TModuleHeap& heap, std::size_t whole) {
  std::size_t bytes = kCodeHeapFirstArenaBytes;
  for (const TArena* arena : heap.Arenas) bytes = std::max(bytes, 2 * arena->Bytes);
  bytes = std::max(bytes, std::bit_ceil(4 * whole));
  return std::min(bytes, kArenaBytes);
}

// Under the heaps' lock: one more arena for Heap, one that holds a piece of
// Whole bytes; false when the address space is not had (Reserved: the
// reservation refused).
bool AddArena(THeaps& heaps, TModuleHeap& heap, std::size_t whole, std::size_t* reservedBytes) {
  // Where the address space for that is not had, the least power of two
  // that holds the piece, before the piece is refused: the larger size only
  // keeps freed addresses unused longer.
  std::size_t bytes = NextArenaBytes(heap, whole);
  const std::size_t least = std::max(kCodeHeapFirstArenaBytes, std::bit_ceil(whole));
  const auto mayTake = [](std::size_t size) { return MayTakeAddressSpace(TAddressSpaceUse::SongCode, size); };
  while (bytes > least && !mayTake(CodeHeapArenaReservation(bytes))) bytes /= 2;
  const std::size_t reservation = CodeHeapArenaReservation(bytes);
  if (reservedBytes != nullptr) *reservedBytes = reservation;
  if (!mayTake(reservation)) return false;
  auto* reserved = static_cast<std::uint8_t*>(platform::ReservePages(reservation));
  if (reserved == nullptr) return false;
  auto* arena = new (std::nothrow) TArena;
  auto* index = new (std::nothrow) TArenaIndex;
  const std::size_t pages = bytes / platform::PageSize();
  auto* entries = MapEntries<std::atomic<std::uint64_t>>(pages);
  const auto start = reinterpret_cast<std::uintptr_t>(reserved);
  const auto fail = [&] {
    platform::UnmapPages(entries, pages * sizeof *entries);
    delete index;
    delete arena;
    platform::UnmapPages(reserved, reservation);
    throw std::bad_alloc();
  };
  if (arena == nullptr || index == nullptr || entries == nullptr) fail();
  index->Data = start + kGuardBefore;
  index->Pages = pages;
  index->Page = entries;
  *arena = TArena{reserved, bytes, heap.Arenas.size(), &heap, index};
  TSpan span;
  span.Start = start;
  span.End = start + reservation;
  span.Song = heap.Song;
  span.Given = index->Data;
  span.Bytes = bytes;
  span.Kind = TCodePieceKind::Heap;
  span.Owner = heap.Owner;
  span.Arena = index;
  if (!codespans::AddSpan(span)) fail();
  try {
    heap.Arenas.push_back(arena);
    heaps.Arenas.emplace(start, arena);
    heap.Free.emplace(std::uint64_t{arena->Order} << 32, bytes);
  } catch (...) {
    heaps.Arenas.erase(start);
    if (!heap.Arenas.empty() && heap.Arenas.back() == arena) heap.Arenas.pop_back();
    codespans::RemoveSpan(start);
    UnmapArena(arena);
    throw;
  }
  return true;
}

// A byte's place in its module's arenas: the arena's order, then the offset.
std::uint64_t PlaceOf(const TArena& arena, std::uintptr_t address) {
  return (std::uint64_t{arena.Order} << 32) | (address - arena.Index->Data);
}

std::uintptr_t AddressOf(const TModuleHeap& heap, std::uint64_t place) {
  return heap.Arenas[place >> 32]->Index->Data + (place & 0xFFFFFFFFu);
}

// Under the heaps' lock: Bytes (whole pages) of the module's arenas readable
// and writable, followed by one inaccessible page; the address, or 0.
// Counted: against the pieces' bounds (every piece but a small block on its
// own, which has bounds of its own).
std::uintptr_t TakePiece(THeaps& heaps, TModuleHeap& heap, TSongPieces& song, std::size_t bytes, bool counted,
                         TCodeHeapRefusal* why, std::size_t* reserved) {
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
  const auto take = [&](std::map<std::uint64_t, std::size_t>::iterator it, std::uint64_t from) -> std::uintptr_t {
    const std::uint64_t extent = it->first, extentEnd = it->first + it->second, end = from + whole;
    const std::uintptr_t address = AddressOf(heap, from);
    if (!platform::ProtectPages(reinterpret_cast<void*>(address), bytes, platform::PageAccess::ReadWrite)) {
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
    return address;
  };
  auto it = heap.Free.upper_bound(heap.Rover);
  if (it != heap.Free.begin() && std::prev(it)->first + std::prev(it)->second > heap.Rover) --it;
  for (; it != heap.Free.end(); ++it) {
    const std::uint64_t from = it->first < heap.Rover ? heap.Rover : it->first;
    if (it->first + it->second - from >= whole) return take(it, from);
  }
  // Past the last gap: until its arenas hold kArenaBytes, a module gets one
  // more (twice the last) rather than go round and take freed addresses
  // again, so a pointer kept after a free faults as long as it did with one
  // arena of that size; where the address space is not had, it goes round.
  std::size_t arenaBytes = 0;
  for (const TArena* arena : heap.Arenas) arenaBytes += arena->Bytes;
  if (arenaBytes < kArenaBytes && AddArena(heaps, heap, whole, reserved)) {
    const auto fresh = heap.Free.find(std::uint64_t{heap.Arenas.back()->Order} << 32);
    return take(fresh, fresh->first);
  }
  for (it = heap.Free.begin(); it != heap.Free.end(); ++it) {
    if (it->second >= whole) return take(it, it->first);
  }
  // No gap anywhere: one more arena. Each full arena it has holds pieces
  // whose gaps are all shorter than this one: at least three of them where
  // the arena had its usual size (a piece is at most a quarter of it), at
  // least one where it was made small for want of address space. So a
  // module has at most a third of its pieces in full arenas of the usual
  // size, plus one, and under a tight limit on the address space at most
  // one small arena for each piece besides.
  if (!AddArena(heaps, heap, whole, reserved)) {
    if (why != nullptr) *why = TCodeHeapRefusal::AddressSpace;
    return 0;
  }
  const auto fresh = heap.Free.find(std::uint64_t{heap.Arenas.back()->Order} << 32);
  return take(fresh, fresh->first);
}

// Under the heaps' lock: the piece at Start goes back to its arena, its
// pages dropped and inaccessible (and no longer live to the range checks
// before they are).
void GivePiece(THeaps& heaps, TModuleHeap& heap, TSongPieces& song, std::uintptr_t start, std::size_t bytes,
               bool counted) {
  MarkPages(heaps, start, bytes, 0);
  auto* data = reinterpret_cast<std::uint8_t*>(start);
  madvise(data, bytes, MADV_DONTNEED);
  if (!platform::ProtectPages(data, bytes, platform::PageAccess::None)) return;  // never handed out again
  if (counted) {
    --song.Pieces;
    --heap.Pieces;
  }
  const TArena* arena = ArenaAt(heaps, start);
  if (arena == nullptr) return;
  std::uint64_t place = PlaceOf(*arena, start);
  std::size_t size = bytes + platform::PageSize();
  auto next = heap.Free.lower_bound(place);
  if (next != heap.Free.end() && next->first == place + size) {
    size += next->second;
    next = heap.Free.erase(next);
  }
  if (next != heap.Free.begin()) {
    const auto previous = std::prev(next);
    if (previous->first + previous->second == place) {
      place = previous->first;
      size += previous->second;
      heap.Free.erase(previous);
    }
  }
  heap.Free.emplace(place, size);
}

// Under the heaps' lock: the heap of Owner in Song, made on first use (its
// first arena comes with its first piece).
TModuleHeap* HeapOf(THeaps& heaps, const void* song, const void* owner) {
  const auto key = std::make_pair(song, owner);
  const auto found = heaps.ByOwner.find(key);
  if (found != heaps.ByOwner.end()) return found->second;
  auto heap = std::make_unique<TModuleHeap>();
  heap->Song = song;
  heap->Owner = owner;
  heaps.ByOwner.emplace(key, heap.get());
  return heap.release();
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

void* AllocateOnItsOwn(THeaps& heaps, TModuleHeap& heap, TSongPieces& song, std::size_t bytes, TCodeHeapRefusal* why,
                       std::size_t* reserved) {
  const std::size_t rounded = GuardedRoundingOf(bytes);
  const std::size_t data = RoundUp(rounded, platform::PageSize());
  if (data > kArenaBytes || bytes > 0xFFFFFFFFu) return nullptr;
  const bool counted = bytes > kSharedHeapBlockLimit;
  const std::uintptr_t start = TakePiece(heaps, heap, song, data, counted, why, reserved);
  if (start == 0) return nullptr;
  // Flush against the inaccessible page after it.
  const std::uintptr_t block = start + data - rounded;
  try {
    heap.Own.emplace(block, TPiece{start, data, counted});
  } catch (...) {
    GivePiece(heaps, heap, song, start, data, counted);
    return nullptr;
  }
  if (TArena* arena = ArenaAt(heaps, start))
    MarkPages(heaps, start, data, kOwnBlock | (std::uint64_t{block - arena->Index->Data} << 32) | bytes);
  if (!counted) {
    ++song.SmallOnTheirOwn;
    ++heap.SmallOnTheirOwn;
  }
  return reinterpret_cast<void*>(block);
}

void* AllocateInSlab(THeaps& heaps, TModuleHeap& heap, TSongPieces& song, std::size_t bytes, TCodeHeapRefusal* why,
                     std::size_t* reserved) {
  const unsigned sizeClass = SizeClassOf(bytes);
  const std::size_t slot = SlotBytes(sizeClass), slabBytes = SlabBytes(sizeClass);
  auto& room = heap.WithRoom[sizeClass];
  if (room.empty()) {
    auto slab = std::make_unique<TSlab>();
    auto index = std::make_unique<TSlabIndex>();
    index->SlotBytes = slot;
    index->Slots = slabBytes / slot;
    index->Asked = MapEntries<std::atomic<std::uint32_t>>(index->Slots);
    if (index->Asked == nullptr) return nullptr;
    slab->SizeClass = sizeClass;
    slab->Start = index->Start = TakePiece(heaps, heap, song, slabBytes, true, why, reserved);
    if (slab->Start == 0) {
      platform::UnmapPages(index->Asked, index->Slots * sizeof *index->Asked);
      return nullptr;
    }
    try {
      heap.Slabs.emplace(slab->Start, slab.get());
      room.push_back(slab.get());
    } catch (...) {
      heap.Slabs.erase(slab->Start);
      GivePiece(heaps, heap, song, slab->Start, slabBytes, true);
      platform::UnmapPages(index->Asked, index->Slots * sizeof *index->Asked);
      return nullptr;
    }
    slab->Index = index.release();
    MarkPages(heaps, slab->Start, slabBytes, kSlabPage | reinterpret_cast<std::uintptr_t>(slab->Index));
    slab.release();
    TSlab* const fresh = room.back();
    heap.Surcharge += SlabSurcharge(*fresh);
    song.Surcharge += SlabSurcharge(*fresh);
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
  slab->Index->Asked[index].store(static_cast<std::uint32_t>(bytes) + 1, std::memory_order_release);
  return reinterpret_cast<void*>(slab->Start + std::size_t{index} * slot);
}

}  // namespace

void* AllocateCodeHeapBlock(const void* song, const void* owner, std::size_t bytes, TCodeHeapRefusal* why,
                            std::size_t* reserved) {
  if (why != nullptr) *why = TCodeHeapRefusal::None;
  THeaps& heaps = Heaps();
  const std::lock_guard<std::mutex> hold(heaps.Lock);
  try {
    TModuleHeap* heap = HeapOf(heaps, song, owner);
    TSongPieces& pieces = heaps.BySong[song];
    if (bytes > kSharedHeapBlockLimit) return AllocateOnItsOwn(heaps, *heap, pieces, bytes, why, reserved);
    if (pieces.SmallOnTheirOwn < kCodeHeapSmallBlocksOnTheirOwn &&
        heap->SmallOnTheirOwn < kCodeHeapSmallBlocksOnTheirOwnPerModule) {
      if (void* block = AllocateOnItsOwn(heaps, *heap, pieces, bytes, why, reserved)) return block;
    }
    return AllocateInSlab(heaps, *heap, pieces, bytes, why, reserved);
  } catch (const std::bad_alloc&) {
    if (why != nullptr && *why == TCodeHeapRefusal::None) *why = TCodeHeapRefusal::Mapping;
    return nullptr;
  }
}

void FreeCodeHeapBlock(void* block, std::size_t bytes) {
  THeaps& heaps = Heaps();
  const std::lock_guard<std::mutex> hold(heaps.Lock);
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  TArena* arena = ArenaAt(heaps, at);
  if (arena == nullptr) return;
  TModuleHeap* heap = arena->Heap;
  TSongPieces& song = heaps.BySong[heap->Song];
  const auto own = heap->Own.find(at);
  if (own != heap->Own.end()) {
    const TPiece piece = own->second;
    heap->Own.erase(own);
    if (!piece.Counted && song.SmallOnTheirOwn != 0) --song.SmallOnTheirOwn;
    if (!piece.Counted && heap->SmallOnTheirOwn != 0) --heap->SmallOnTheirOwn;
    GivePiece(heaps, *heap, song, piece.Start, piece.DataBytes, piece.Counted);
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
    GivePiece(heaps, *heap, song, slab->Start, slabBytes, true);
    codespans::Retire(slab->Index, DeleteSlabIndex);
    delete slab;
    return;
  }
  slab->Index->Asked[offset / slot].store(0, std::memory_order_release);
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
  const codespans::TSpanRead read;
  const TSpanTable* table = read.Table();
  if (table == nullptr || end <= start) return {};
  for (std::size_t k = codespans::FirstSpanPast(*table, start); k < table->Count && table->Spans[k].Start < end; ++k) {
    const TSpan& span = table->Spans[k];
    if (span.Kind == TCodePieceKind::Heap) return TCodeHeapPlace{true, span.Song, span.Owner};
  }
  return {};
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
  return found != heaps.ByOwner.end() ? found->second->Arenas.size() : 0;
}

namespace {

// Whether [Start, End) touches a live block of Index.
bool TouchesLiveBlock(const TArenaIndex& index, std::uintptr_t start, std::uintptr_t end) {
  std::uintptr_t from = 0, to = 0;
  if (LiveBlockAt(index, start, from, to) || LiveBlockAt(index, end - 1, from, to)) return true;
  // Between them, the pages wholly inside the range: any piece there holds
  // a live block (an empty slab goes back at once).
  const std::size_t page = platform::PageSize();
  const std::uintptr_t first = std::max(start, index.Data), last = std::min(end, index.Data + index.Pages * page);
  for (std::uintptr_t at = (first - index.Data + page - 1) / page; at < (last - index.Data) / page; ++at) {
    if (index.Page[at].load(std::memory_order_acquire) != 0) return true;
  }
  return false;
}

}  // namespace

TCodeRangeVerdict JudgeCodeRange(std::uintptr_t start, std::uintptr_t end, const void* owner,
                                 std::uintptr_t ownStack) noexcept {
  TCodeRangeVerdict verdict;
  if (end <= start) return verdict;
  const codespans::TSpanRead read;
  const TSpanTable* table = read.Table();
  if (table == nullptr) return verdict;
  // An engine stack before all else.
  for (std::size_t k = 0; k < table->StackCount; ++k) {
    if (start < table->Stacks[k].End && end > table->Stacks[k].Start) {
      verdict.Use = TCodeRangeUse::EngineStack;
      verdict.Kind = TCodePieceKind::EngineStack;
      return verdict;
    }
  }
  const std::size_t first = codespans::FirstSpanPast(*table, start);
  std::size_t last = first;
  while (last < table->Count && table->Spans[last].Start < end) ++last;
  if (first == last) return verdict;
  // Then the first foreign thing.
  const TSpan* foreign = nullptr;
  const TSpan* arena = nullptr;
  for (std::size_t k = first; k < last; ++k) {
    const TSpan& span = table->Spans[k];
    const bool theirs = span.Kind == TCodePieceKind::Stack ? span.Given != ownStack
                        : span.Kind == TCodePieceKind::Heap
                            ? span.Owner == nullptr || span.Owner != owner
                            : span.Kind != TCodePieceKind::Shared && span.Owner != owner;
    if (theirs && foreign == nullptr) foreign = &span;
    if (span.Kind == TCodePieceKind::Heap && arena == nullptr) arena = &span;
  }
  if (foreign != nullptr) {
    verdict.Kind = foreign->Kind;
    verdict.Owner = foreign->Owner;
    if (foreign->Kind == TCodePieceKind::Heap) {
      verdict.Use = TCodeRangeUse::ForeignHeap;
      verdict.OverBlock =
          TouchesLiveBlock(*foreign->Arena, std::max(start, foreign->Start), std::min(end, foreign->End));
    } else {
      verdict.Use = TCodeRangeUse::Foreign;
    }
    return verdict;
  }
  if (arena != nullptr) {
    // The caller's own heap: the range lies wholly inside one of its live
    // blocks, or it is refused.
    verdict.Kind = TCodePieceKind::Heap;
    verdict.Owner = owner;
    std::uintptr_t from = 0, to = 0;
    if (last - first == 1 && LiveBlockAt(*arena->Arena, start, from, to) && end <= to) {
      verdict.Use = TCodeRangeUse::Usable;
    } else {
      verdict.Use = TouchesLiveBlock(*arena->Arena, std::max(start, arena->Start), std::min(end, arena->End))
                        ? TCodeRangeUse::PastBlock
                        : TCodeRangeUse::FreedBlock;
    }
    return verdict;
  }
  // Pieces of the caller's, or shared ones: judged by what they handed out.
  const TSpan& span = table->Spans[first];
  verdict.Kind = span.Kind;
  verdict.Owner = span.Owner;
  if (start < span.Start) {
    // It starts before every piece it touches, and reaches the first.
    verdict.Use = TCodeRangeUse::BeforeStart;
    verdict.Block = span.Given;
    return verdict;
  }
  // The block the start lies in or after (the one before it when it lies in
  // the guard before block 0).
  const std::size_t stride = span.Stride == 0 ? 1 : span.Stride;
  std::size_t k = start < span.Given ? 0 : (start - span.Given) / stride;
  if (k >= span.Count) k = span.Count - 1;
  const std::uintptr_t block = span.Given + k * span.Stride;
  verdict.Block = block;
  if (start < block) {
    verdict.Use = TCodeRangeUse::BeforeStart;
  } else if (start >= block + span.Bytes || end > block + span.Bytes) {
    verdict.Use = TCodeRangeUse::PastEnd;
  } else {
    verdict.Use = TCodeRangeUse::Usable;
  }
  return verdict;
}

void ForgetCodeHeapOwner(const void* owner) {
  THeaps& heaps = Heaps();
  const std::lock_guard<std::mutex> hold(heaps.Lock);
  for (auto it = heaps.ByOwner.begin(); it != heaps.ByOwner.end();) {
    if (it->first.second != owner) {
      ++it;
      continue;
    }
    TModuleHeap* heap = it->second;
    heap->Owner = nullptr;
    for (TArena* arena : heap->Arenas) {
      codespans::ChangeSpan(reinterpret_cast<std::uintptr_t>(arena->Reserved),
                            [](TSpan& span) { span.Owner = nullptr; });
    }
    it = heaps.ByOwner.erase(it);
    if (heap->Arenas.empty()) delete heap;  // nothing of it is left to collect with its song
  }
}

void FreeCodeHeapBlocks(const void* song) {
  std::vector<TModuleHeap*> gone;
  {
    THeaps& heaps = Heaps();
    const std::lock_guard<std::mutex> hold(heaps.Lock);
    for (auto it = heaps.Arenas.begin(); it != heaps.Arenas.end();) {
      if (it->second->Heap->Song != song) {
        ++it;
        continue;
      }
      gone.push_back(it->second->Heap);  // once for each of its arenas
      codespans::RemoveSpan(it->first);
      it = heaps.Arenas.erase(it);
    }
    for (auto it = heaps.ByOwner.begin(); it != heaps.ByOwner.end();) {
      if (it->first.first == song) {
        gone.push_back(it->second);  // a heap with no arena yet too
        it = heaps.ByOwner.erase(it);
      } else {
        ++it;
      }
    }
    // Each heap once, however many arenas it had: sorted, not searched, so
    // closing a song costs no more than its arenas' count times its log.
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    heaps.BySong.erase(song);
  }
  for (TModuleHeap* heap : gone) {
    for (TArena* arena : heap->Arenas) UnmapArena(arena);
    for (const auto& [at, slab] : heap->Slabs) {
      codespans::Retire(slab->Index, DeleteSlabIndex);
      delete slab;
    }
    delete heap;
  }
}

// ---------------------------------------------------------------------------
// Code stacks

TCodeStack AllocateCodeStack() {
  const std::size_t size = kCodeStackReservation;
  auto* start = static_cast<std::uint8_t*>(platform::MapPages(size, platform::PageAccess::None));
  if (start == nullptr) return {};
  std::uint8_t* low = start + kCodeStackGuardBelow;
  if (!platform::ProtectPages(low, kCodeStackSize, platform::PageAccess::ReadWrite) ||
      !Remember(low, TMapping{start, size, false, 0, nullptr, TCodePieceKind::Stack, kCodeStackSize})) {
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
