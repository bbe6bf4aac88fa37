/*
 * Writes an export into a hidden file with a unique name beside the target and hands out its
 * stream. Commit flushes and closes that file, renames it over the target and then syncs the
 * folder, so the rename itself reaches the disk. The destructor closes the stream and unlinks the
 * hidden file unless Commit got through the rename.
 */
#include "app/ExportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "engine/SafeFileWriter.h"

namespace morvandelisk {

namespace {

std::atomic<unsigned> gExportCounter{0};

}  // namespace

TExportFile::TExportFile(const std::string& path) : target_(ReplacedFileTarget(path)) {
  if (path.empty()) throw platform::StreamError("cannot write an empty file name");
  const std::size_t slash = target_.rfind('/');
  // A name without a slash lives in "."; one whose only slash is the first character lives in "/",
  // so "/x" does not get an empty folder name.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  int fd = -1;
  errno = 0;
  // Each name joins the process id and a process-wide counter, e.g. /music/.song.s3m.1234-0.tmp
  // for /music/song.s3m. O_EXCL makes open fail with EEXIST on a name already taken, and only that
  // failure leads to another try, up to 100 tries.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary_ = folder + "/." + name + "." + std::to_string(getpid()) + "-" +
                 std::to_string(gExportCounter.fetch_add(1)) + ".tmp";
    fd = open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    temporary_.clear();
    throw platform::StreamError(Message(platform::ErrnoMessage("cannot create a file in its folder")));
  }
  struct stat old {};
  // An existing regular target lends its permission bits, so the replaced file keeps its mode
  // instead of 0666 less the umask.
  if (stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) fchmod(fd, old.st_mode & 07777);
  stream_ = std::make_unique<platform::TFileStream>(fd);
}

TExportFile::~TExportFile() {
  stream_.reset();
  if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
}

std::string TExportFile::Message(const std::string& what) const { return "cannot write " + target_ + ": " + what; }

void TExportFile::Commit() {
  try {
    stream_->Flush();
    stream_->Close();
  } catch (const platform::StreamError& e) {
    throw platform::StreamError(Message(e.what()));
  }
  errno = 0;
  if (rename(temporary_.c_str(), target_.c_str()) != 0)
    throw platform::StreamError(Message(platform::ErrnoMessage("cannot replace the file")));
  // Set as soon as the rename succeeded: the hidden name is gone, so the destructor must not
  // unlink it even if the folder sync below fails.
  committed_ = true;
  const std::size_t slash = target_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

}  // namespace morvandelisk
