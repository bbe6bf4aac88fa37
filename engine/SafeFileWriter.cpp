/*
 * Writes a file by filling a hidden temporary file in the target's folder and renaming it over the
 * target, so the target name shows either the old contents or the complete new ones. The
 * constructor resolves a symbolic link, creates the temporary file exclusively and copies the old
 * file's permissions. Write appends and WriteAt patches at an offset. Commit syncs, closes,
 * renames and then syncs the folder. The first error is kept in error_, every later call returns
 * false, and the destructor deletes the temporary file unless Commit succeeded.
 */
#include "engine/SafeFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace morvandelisk {

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::atomic<unsigned> gTemporaryCounter{0};

}  // namespace

std::string ReplacedFileTarget(const std::string& path) {
  struct stat info {};
  // Only a symbolic link is resolved, so the link stays and its destination is replaced; a failed
  // resolution falls back to the given path.
  if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string resolved(real);
  std::free(real);
  return resolved;
}

TSafeFileWriter::TSafeFileWriter(const std::string& path) : target_(ReplacedFileTarget(path)) {
  if (path.empty()) {
    error_ = "cannot write an empty file name";
    return;
  }
  const std::string folder = FolderOf(target_);
  // Hidden, named after the target and this process: a crash leaves a file
  // whose origin is plain, and two writers never share one.
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = folder + "/." + NameOf(target_) + "." + std::to_string(getpid()) + "-" +
                 std::to_string(gTemporaryCounter.fetch_add(1)) + ".tmp";
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    temporary_.clear();
    Fail("cannot create a file in its folder");
    return;
  }
  // A file that is replaced keeps its permissions.
  struct stat old {};
  // Only a regular file's permission bits are copied; otherwise the new file gets 0666 less the
  // umask.
  if (stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd_, old.st_mode & 07777);
}

TSafeFileWriter::~TSafeFileWriter() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

bool TSafeFileWriter::Fail(const char* step) {
  // Only the first failure is recorded, with errno's text when errno is set.
  if (error_.empty()) {
    error_ = "cannot write " + target_ + ": " + step;
    if (errno != 0) error_ += std::string(" (") + std::strerror(errno) + ")";
  }
  return false;
}

bool TSafeFileWriter::Write(const void* data, std::size_t size) {
  if (Failed() || fd_ < 0) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t done = write(fd_, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      // A write of zero bytes is reported as a full device.
      if (done == 0) errno = ENOSPC;
      return Fail("write failed");
    }
    bytes += done;
    size -= std::size_t(done);
  }
  return true;
}

bool TSafeFileWriter::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  if (Failed() || fd_ < 0) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // pwrite leaves the file offset that Write appends at unchanged.
    const ssize_t done = pwrite(fd_, bytes, size, off_t(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = ENOSPC;
      return Fail("write failed");
    }
    bytes += done;
    size -= std::size_t(done);
    offset += std::uint64_t(done);
  }
  return true;
}

bool TSafeFileWriter::Commit() {
  if (Failed() || fd_ < 0 || committed_) return false;
  errno = 0;
  // A file system with delayed allocation reports a full device here, or at
  // the close, not at the write.
  if (fsync(fd_) != 0) return Fail("sync failed");
  const int fd = fd_;
  // fd_ is cleared before close, so the destructor never closes it again even when close fails.
  fd_ = -1;
  if (close(fd) != 0) return Fail("close failed");
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return Fail("cannot replace the file");
  // Set before the folder sync, whose failure is ignored, so the destructor no longer unlinks the
  // renamed file.
  committed_ = true;
  // The new name itself reaches the disk with the folder.
  const int folder = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

bool WriteFileSafely(const std::string& path, const void* data, std::size_t size, std::string& error) {
  TSafeFileWriter writer(path);
  if (writer.Write(data, size) && writer.Commit()) return true;
  // On failure the writer's destructor removes the temporary file.
  error = writer.Error();
  return false;
}

}  // namespace morvandelisk
