#include "platform/SafeFileWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <string_view>

namespace platform {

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

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a regular file";
  if (S_ISFIFO(mode)) return "it is a pipe, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a regular file";
  if (S_ISSOCK(mode)) return "it is a socket, not a regular file";
  return "it is not a regular file";
}

std::atomic<unsigned> gTemporaryCounter{0};

// The kernel's own bound on links followed in one path.
constexpr int kMaxLinkHops = 40;
// A long name still leaves room for the temporary's marks within the 255
// bytes a folder entry may hold.
constexpr std::size_t kMaxTemporaryStem = 200;

// A decimal number as std::to_string writes it (digits only, no sign, no
// leading zero) that is at most Largest.
bool ParseWrittenNumber(std::string_view text, unsigned long long largest, unsigned long long& value) {
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= largest;
}

// The process id in Name when Name is exactly the name a writer of the
// target whose temporaries begin with Prefix (".NAME.") gives its
// temporary: Prefix, the id, "-", a counter, ".tmp". 0 otherwise.
pid_t TemporaryOwner(std::string_view name, std::string_view prefix) {
  constexpr std::string_view kSuffix = ".tmp";
  if (name.size() <= prefix.size() + kSuffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - kSuffix.size()) != kSuffix) {
    return 0;
  }
  const std::string_view marks = name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size());
  const std::size_t dash = marks.find('-');
  unsigned long long pid = 0, counter = 0;
  if (dash == std::string_view::npos || !ParseWrittenNumber(marks.substr(0, dash), INT_MAX, pid) ||
      !ParseWrittenNumber(marks.substr(dash + 1), UINT_MAX, counter) || pid == 0) {
    return 0;
  }
  return static_cast<pid_t>(pid);
}

// Removes the temporaries that writers of the same target left in Folder
// when their process ended before it could (a crash, a kill): a render
// killed half-way would otherwise leave its hidden file forever. Only a
// regular file of this user with the exact name a writer of this target
// gives, whose process no longer exists and which no writer holds locked
// (a live writer in another process namespace, where its id means nothing
// here, still holds its lock).
void RemoveStaleTemporaries(const std::string& folder, const std::string& prefix) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dirFd = dirfd(dir);
  const pid_t self = getpid();
  while (const dirent* entry = readdir(dir)) {
    const pid_t owner = TemporaryOwner(entry->d_name, prefix);
    if (owner == 0 || owner == self) continue;
    if (kill(owner, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    // The type first, without opening: opening a pipe or a device named like
    // a temporary is already an act on it (a pipe's writer wakes, a device
    // driver runs).
    struct stat named {};
    if (fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_uid != geteuid()) {
      continue;
    }
    // Still non-blocking and not following links: the name may be another
    // file by now, which the comparison below then tells.
    const int fd = openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat locked {};
    const bool stale = fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == named.st_dev &&
                       opened.st_ino == named.st_ino && (flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) &&
                       fstatat(dirFd, entry->d_name, &locked, AT_SYMLINK_NOFOLLOW) == 0 &&
                       locked.st_dev == opened.st_dev && locked.st_ino == opened.st_ino;
    if (stale) unlinkat(dirFd, entry->d_name, 0);
    close(fd);
  }
  closedir(dir);
}

}  // namespace

std::string ReplacedFileTarget(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string link(std::size_t(info.st_size > 0 ? info.st_size : 255) + 1, '\0');
    const ssize_t length = readlink(current.c_str(), link.data(), link.size());
    if (length < 0 || std::size_t(length) >= link.size()) return {};
    link.resize(std::size_t(length));
    // A relative link names a file beside the link, not beside the writer.
    current = link.empty() || link[0] == '/' ? link : FolderOf(current) + "/" + link;
  }
  return {};
}

void IgnoreFileSizeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

TSafeFileWriter::TSafeFileWriter(const std::string& path) : target_(ReplacedFileTarget(path)) {
  if (path.empty()) {
    reason_ = "the file has no name";
    error_ = "cannot write an empty file name";
    return;
  }
  if (target_.empty()) {
    target_ = path;
    errno = ELOOP;
    Fail("cannot follow its symbolic links");
    return;
  }
  if (!TargetReplaceable()) return;
  const std::string folder = FolderOf(target_);
  // Hidden, named after the target and this process: a crash leaves a file
  // whose origin is plain, and two writers never share one. Readable too,
  // for the writers that read back through Stream.
  const std::string name = NameOf(target_);
  const std::string prefix = "." + name.substr(0, kMaxTemporaryStem) + ".";
  // A shortened name may be another target's too: its temporaries are left.
  if (name.size() <= kMaxTemporaryStem) RemoveStaleTemporaries(folder, prefix);
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = folder + "/" + prefix + std::to_string(getpid()) + "-" +
                 std::to_string(gTemporaryCounter.fetch_add(1)) + ".tmp";
    fd_ = open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    temporary_.clear();
    Fail("cannot create a file in its folder");
    return;
  }
  // Held until the writer is gone (through a second descriptor, since the
  // first closes before the rename): it marks the temporary as in use to
  // writers of other processes that look for stale ones.
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) lockFd_ = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  // A file that is replaced keeps its permissions.
  struct stat old {};
  if (stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd_, old.st_mode & 07777);
}

TSafeFileWriter::~TSafeFileWriter() {
  stream_.reset();
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
  if (lockFd_ >= 0) close(lockFd_);
}

bool TSafeFileWriter::Fail(const std::string& what) {
  const int reason = errno;
  if (error_.empty()) {
    reason_ = what;
    if (reason != 0) reason_ += std::string(" (") + std::strerror(reason) + ")";
    error_ = "cannot write " + target_ + ": " + reason_;
  }
  return false;
}

bool TSafeFileWriter::TargetReplaceable() {
  // A rename over a pipe, a device or a socket would put a plain file in
  // its place; over a folder it fails only after everything was written.
  struct stat info {};
  if (lstat(target_.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    return Fail("cannot look at the file");
  }
  if (S_ISREG(info.st_mode)) return true;
  errno = 0;
  return Fail(KindOf(info.st_mode));
}

bool TSafeFileWriter::Write(const void* data, std::size_t size) {
  if (Failed() || fd_ < 0) return false;
  // The stream's write continues short writes and leaves errno saying why
  // it stopped (ENOSPC for a write that took nothing).
  if (TFileStream(fd_, false).Write(data, std::int64_t(size)) != std::int64_t(size)) return Fail("write failed");
  return true;
}

bool TSafeFileWriter::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  if (Failed() || fd_ < 0) return false;
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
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

TStream* TSafeFileWriter::Stream() {
  if (Failed() || fd_ < 0) return nullptr;
  if (!stream_) stream_ = std::make_unique<TFileStream>(fd_, false);
  return stream_.get();
}

bool TSafeFileWriter::Finish() {
  if (finished_) return !Failed();
  if (Failed() || fd_ < 0) return false;
  stream_.reset();
  errno = 0;
  // A file system with delayed allocation reports a full device here, or at
  // the close, not at the write.
  if (fsync(fd_) != 0) return Fail("sync failed");
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) return Fail("close failed");
  finished_ = true;
  return true;
}

bool TSafeFileWriter::Replace() {
  if (Failed() || !finished_ || committed_) return false;
  // The target may have changed kind since the writer began.
  if (!TargetReplaceable()) return false;
  errno = 0;
  if (rename(temporary_.c_str(), target_.c_str()) != 0) return Fail("cannot replace the file");
  committed_ = true;
  // The new name itself reaches the disk with the folder.
  const int folder = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    fsync(folder);
    close(folder);
  }
  return true;
}

bool TSafeFileWriter::Commit() { return Finish() && Replace(); }

TSafeFileWriter* CommitTogether(const std::vector<TSafeFileWriter*>& writers) {
  for (TSafeFileWriter* writer : writers)
    if (!writer->Finish()) return writer;
  for (TSafeFileWriter* writer : writers)
    if (!writer->Replace()) return writer;
  return nullptr;
}

bool WriteFileSafely(const std::string& path, const void* data, std::size_t size, std::string& error,
                     std::string* reason) {
  TSafeFileWriter writer(path);
  if (writer.Write(data, size) && writer.Commit()) return true;
  error = writer.Error();
  if (reason) *reason = writer.Reason();
  return false;
}

}  // namespace platform
