#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

struct TDescriptor {
  int Fd;
  ~TDescriptor() {
    if (Fd >= 0) ::close(Fd);
  }
};

template <typename TBytes>
TReadFileResult ReadWithin(const std::string& path, std::uint64_t maxSize, TBytes& bytes) {
  bytes.clear();
  // A path is a C string to the system: "a\0.inc" would open the file "a".
  if (path.find('\0') != std::string::npos) return {TReadFileFault::Name, 0};
  // Non-blocking, so a FIFO cannot hold the caller before the type check.
  const TDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (file.Fd < 0) return {TReadFileFault::Open, errno};
  struct stat info {};
  if (::fstat(file.Fd, &info) != 0) return {TReadFileFault::Open, errno};
  if (S_ISDIR(info.st_mode)) return {TReadFileFault::Folder, 0};
  if (!S_ISREG(info.st_mode)) return {TReadFileFault::NotRegular, 0};
  // A file already past the bound is refused without a read (a sparse file
  // of gigabytes would otherwise be read to its bound first); one that grows
  // while it is read is caught by the bound-plus-one read below.
  if (info.st_size > 0 && std::uint64_t(info.st_size) > maxSize) return {TReadFileFault::TooLarge, 0};
  // The size the file has now is a first guess of what the reads bring.
  const std::uint64_t limit = maxSize < UINT64_MAX ? maxSize + 1 : maxSize;
  bytes.reserve(std::size_t(std::min<std::uint64_t>(info.st_size > 0 ? std::uint64_t(info.st_size) : 0, limit)));
  char buffer[65536];
  while (bytes.size() < limit) {
    const auto want = std::size_t(std::min<std::uint64_t>(sizeof buffer, limit - bytes.size()));
    const ssize_t n = ::read(file.Fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      bytes.clear();
      return {TReadFileFault::Read, error};
    }
    if (n == 0) return {};
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  bytes.clear();
  bytes.shrink_to_fit();
  return {TReadFileFault::TooLarge, 0};
}

}  // namespace

TReadFileResult ReadRegularFile(const std::string& path, std::uint64_t maxSize, std::vector<std::uint8_t>& bytes) {
  return ReadWithin(path, maxSize, bytes);
}

TReadFileResult ReadRegularFile(const std::string& path, std::uint64_t maxSize, std::string& bytes) {
  return ReadWithin(path, maxSize, bytes);
}

}  // namespace platform
