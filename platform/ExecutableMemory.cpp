#include "platform/ExecutableMemory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

static int ProtectionBits(PageAccess access) {
  switch (access) {
    case PageAccess::None: return PROT_NONE;
    case PageAccess::Read: return PROT_READ;
    case PageAccess::ReadWrite: return PROT_READ | PROT_WRITE;
    case PageAccess::ReadExecute: return PROT_READ | PROT_EXEC;
    case PageAccess::ReadWriteExecute: return PROT_READ | PROT_WRITE | PROT_EXEC;
  }
  return PROT_NONE;
}

std::size_t PageSize() {
  static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

static std::size_t RoundToPages(std::size_t size) {
  const std::size_t page = PageSize();
  return (size + page - 1) / page * page;
}

void* MapPages(std::size_t size, PageAccess access) {
  if (size == 0) return nullptr;
  void* p = mmap(nullptr, RoundToPages(size), ProtectionBits(access), MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool ProtectPages(void* address, std::size_t size, PageAccess access) {
  return mprotect(address, RoundToPages(size), ProtectionBits(access)) == 0;
}

void UnmapPages(void* address, std::size_t size) {
  if (address != nullptr && size != 0) munmap(address, RoundToPages(size));
}

void FlushInstructionCache(void* address, std::size_t size) {
  __builtin___clear_cache(static_cast<char*>(address), static_cast<char*>(address) + size);
}

}  // namespace platform
