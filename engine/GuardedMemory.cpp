/*
 * Each guarded allocation is one mapping that starts inaccessible. Only the data pages of its
 * blocks are opened, and the mapping is recorded in a process-wide table under the address handed
 * out. FreeGuarded finds that address under the mutex, removes the entry and unmaps the whole
 * mapping after releasing the lock.
 */
#include "engine/GuardedMemory.h"

#include "platform/ExecutableMemory.h"

#include <mutex>
#include <unordered_map>

namespace morvandelisk {
namespace {

struct TMapping {
  void* Start;
  std::size_t Size;
};

// The mappings by the address handed out: the bookkeeping stays out of the
// pages the code can write, so a stray write cannot make a free unmap the
// wrong pages.
std::mutex& MappingsLock() {
  static std::mutex lock;
  return lock;
}

std::unordered_map<std::uintptr_t, TMapping>& Mappings() {
  static std::unordered_map<std::uintptr_t, TMapping> mappings;
  return mappings;
}

}  // namespace

std::uint8_t* AllocateGuardedBlocks(std::size_t bytes, std::size_t count, std::size_t* stride) {
  const std::size_t page = platform::PageSize();
  // Rounds up to 16: 100 bytes gives 112, and 0 bytes gives 16.
  const std::size_t rounded = bytes == 0 ? 16 : (bytes + 15) & ~std::size_t{15};
  // rounded < bytes catches the wrap of the +15 for sizes near the maximum.
  if (rounded < bytes || rounded > (std::size_t{1} << 40) || count == 0 || count > 4096) return nullptr;
  const std::size_t dataPages = (rounded + page - 1) / page * page;
  // Between blocks one page; after the last the long guard.
  const std::size_t step = dataPages + page;
  // The last block's trailing page is dropped because kGuardAfter follows it instead. With
  // 4096-byte pages, 100 bytes and two blocks: 65536 + 16384 - 4096 + 1048576.
  const std::size_t size = kGuardBefore + count * step - page + kGuardAfter;
  auto* start = static_cast<std::uint8_t*>(platform::MapPages(size, platform::PageAccess::None));
  if (start == nullptr) return nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    if (!platform::ProtectPages(start + kGuardBefore + k * step, dataPages, platform::PageAccess::ReadWrite)) {
      platform::UnmapPages(start, size);
      return nullptr;
    }
  }
  // The block ends at the last byte before the guard. For 112 bytes it starts 3984 bytes into its
  // page.
  std::uint8_t* data = start + kGuardBefore + dataPages - rounded;
  try {
    const std::lock_guard<std::mutex> hold(MappingsLock());
    Mappings().emplace(reinterpret_cast<std::uintptr_t>(data), TMapping{start, size});
  } catch (...) {
    platform::UnmapPages(start, size);
    return nullptr;
  }
  if (stride != nullptr) *stride = step;
  return data;
}

std::uint8_t* AllocateGuarded(std::size_t bytes) { return AllocateGuardedBlocks(bytes, 1, nullptr); }

void FreeGuarded(std::uint8_t* data) {
  if (data == nullptr) return;
  TMapping mapping{};
  {
    const std::lock_guard<std::mutex> hold(MappingsLock());
    const auto found = Mappings().find(reinterpret_cast<std::uintptr_t>(data));
    // An unknown or already freed address is ignored, so a second free does nothing.
    if (found == Mappings().end()) return;
    mapping = found->second;
    Mappings().erase(found);
  }
  platform::UnmapPages(mapping.Start, mapping.Size);
}

}  // namespace morvandelisk
