#include "platform/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

TReadFileResult ReadRegularFile(const std::string& path, std::uint64_t maxSize, std::vector<std::uint8_t>& bytes) {
  bytes.clear();
  TReadFileResult result;
  // Non-blocking, so a FIFO cannot hold the caller before the type check.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {TReadFileFault::Open, errno};
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result = {TReadFileFault::Open, errno};
  } else if (!S_ISREG(info.st_mode)) {
    result.Fault = TReadFileFault::NotRegular;
  } else if (std::uint64_t(info.st_size) > maxSize) {
    result.Fault = TReadFileFault::TooLarge;
  } else {
    bytes.assign(std::size_t(info.st_size), 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        result = n < 0 ? TReadFileResult{TReadFileFault::Read, errno} : TReadFileResult{TReadFileFault::Shrank, 0};
        break;
      }
      done += std::size_t(n);
    }
    if (!result) bytes.clear();
  }
  ::close(fd);
  return result;
}

}  // namespace platform
