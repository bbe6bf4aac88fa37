/*
 * Implements the stream helpers and a stream over a POSIX file descriptor. Read and Write loop
 * over the system call until the whole count moves, retry on EINTR, and return a short count or
 * -1. ReadBuffer and WriteBuffer turn any short count into an exception. SetSize, Flush and Close
 * clear errno before their call, so ErrnoMessage reports only the failure that call produced.
 */
#include "platform/Stream.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::string ErrnoMessage(const char* what) {
  std::string message(what);
  // The reason is added only for a nonzero errno, which is why the throwing callers set errno to 0
  // before their system call.
  if (errno != 0) message += std::string(" (") + std::strerror(errno) + ")";
  return message;
}

std::unique_ptr<TFileStream> OpenFileStream(const std::string& path, FileAccess access) {
  // Close-on-exec keeps the descriptor out of any program this process executes.
  int flags = O_CLOEXEC;
  switch (access) {
    case FileAccess::Read: flags |= O_RDONLY; break;
    case FileAccess::Write: flags |= O_WRONLY; break;
    case FileAccess::ReadWrite: flags |= O_RDWR; break;
    case FileAccess::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  // The mode applies only when O_CREAT makes a new file, and the umask narrows it further.
  const int descriptor = ::open(path.c_str(), flags, 0666);
  if (descriptor < 0) return nullptr;
  return std::make_unique<TFileStream>(descriptor);
}

std::int64_t TStream::Size() {
  // Example: at position 10 in a 100-byte file, this returns 100 and seeks back to 10.
  const std::int64_t position = Seek(0, SeekOrigin::Current);
  const std::int64_t size = Seek(0, SeekOrigin::End);
  Seek(position, SeekOrigin::Beginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  // A zero count calls Read not at all and never throws.
  if (count != 0 && Read(buffer, count) != count) throw ReadError("Read error");
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw WriteError("Write error");
}

TFileStream::TFileStream(int descriptor, bool ownsDescriptor)
    : descriptor_(descriptor), ownsDescriptor_(ownsDescriptor) {}

TFileStream::~TFileStream() {
  if (ownsDescriptor_ && descriptor_ >= 0) ::close(descriptor_);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
  auto* bytes = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(descriptor_, bytes + done, std::size_t(count - done));
    // An interrupted call moved no bytes, so it is retried without touching the count.
    if (got < 0 && errno == EINTR) continue;
    // Once some bytes have moved, a later error yields the short count and not -1; errno still
    // holds the reason.
    if (got < 0) return done > 0 ? done : -1;
    // End of file ends the loop with a short count, which ReadBuffer reports as ReadError.
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(descriptor_, bytes + done, std::size_t(count - done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return done > 0 ? done : -1;
    // A write that moves nothing would loop forever, so it is treated as a full device, with errno
    // set to match.
    if (put == 0) {
      errno = ENOSPC;
      break;
    }
    done += put;
  }
  return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::Beginning ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  return std::int64_t(::lseek(descriptor_, off_t(offset), whence));
}

void TFileStream::SetSize(std::int64_t newSize) {
  errno = 0;
  if (::ftruncate(descriptor_, off_t(newSize)) != 0) throw StreamError(ErrnoMessage("Size error"));
}

void TFileStream::Flush() {
  errno = 0;
  if (::fdatasync(descriptor_) != 0) throw WriteError(ErrnoMessage("Sync error"));
}

void TFileStream::Close() {
  if (descriptor_ < 0) return;
  const int descriptor = descriptor_;
  // The member is cleared before close, so a second Close and the destructor both skip this
  // descriptor even when close fails.
  descriptor_ = -1;
  errno = 0;
  // Linux frees the descriptor even when close reports an error, so it is
  // never closed twice.
  if (::close(descriptor) != 0) throw WriteError(ErrnoMessage("Close error"));
}

}  // namespace platform
