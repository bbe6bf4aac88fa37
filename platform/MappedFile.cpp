/*
 * Maps a file read-only and shared after checking that it is a regular file of the expected size,
 * or maps anonymous private zeroed memory without reserving swap. Each returns nullptr on a zero
 * size or on failure.
 */
#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

const void* MapFileReadOnly(const std::string& path, std::uint64_t size) {
  if (path.empty() || size == 0) return nullptr;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  void* base = MAP_FAILED;
  // The exact size match keeps the caller from reading past the end of a shorter file's mapping.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && std::uint64_t(info.st_size) == size)
    base = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);  // the mapping keeps the file
  return base == MAP_FAILED ? nullptr : base;
}

void* ReserveZeroedMemory(std::size_t size) {
  if (size == 0) return nullptr;
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return base == MAP_FAILED ? nullptr : base;
}

void UnmapMemory(const void* address, std::size_t size) {
  if (address != nullptr && size != 0) ::munmap(const_cast<void*>(address), size);
}

}  // namespace platform
