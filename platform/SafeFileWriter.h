// Writing a file so that a failure never costs the file that was there:
// the bytes go to a new file in the same folder, every write, the sync and
// the close are checked, and only then does the new file take the old one's
// name (an atomic rename). On any failure the new file is removed and the
// old one stays as it was. Every file the program writes goes through it:
// song saves, settings, exports and the developer tools. A process that ends
// before it can remove its new file (a crash, a kill) leaves it behind: the
// next writer of the same target removes it (see the constructor).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Stream.h"

namespace platform {

// The file a write to Path replaces: the end of a chain of symbolic links
// (relative links resolved from their own folder), even when that file does
// not exist yet, so that saving through a link writes the file it names and
// keeps the link; Path itself when it is no link. Empty when the chain loops
// or is too long.
std::string ReplacedFileTarget(const std::string& path);

// A process that writes files must survive a file-size limit: the signal
// the kernel sends by default ends the process, unsaved work and all, while
// ignored the write fails with EFBIG and is reported like a full disk.
void IgnoreFileSizeSignal();

class TSafeFileWriter {
 public:
  // Creates the new file beside the replaced file (ReplacedFileTarget),
  // hidden and named ".NAME.PID-N.tmp" after the target's name, this
  // process and a counter. Refuses anything but a regular file there: a
  // folder, a device, a pipe or a socket is never replaced. Failed() tells
  // whether that worked. First removes the new files that writers of the
  // same target left there when their process ended: exactly that form of
  // name, a regular file of this user, its process gone and no writer
  // holding it (a writer holds a lock on its new file while it lives).
  explicit TSafeFileWriter(const std::string& path);
  // Removes the new file unless it was renamed over the target.
  ~TSafeFileWriter();
  TSafeFileWriter(const TSafeFileWriter&) = delete;
  TSafeFileWriter& operator=(const TSafeFileWriter&) = delete;

  // Appends; false (and nothing more is written) after any failure.
  bool Write(const void* data, std::size_t size);
  // Overwrites bytes already written (headers whose sizes are known last).
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // The new file as a readable, seekable stream, for writers that read back
  // what they wrote (a page cache). Its failures throw platform errors and
  // are not recorded here; Commit then must not be reached. Null after a
  // failure to create the file.
  TStream* Stream();

  // Syncs and closes the new file and renames it over the target. False
  // when any step failed; the target is then untouched.
  bool Commit();
  // Commit in two halves, for sets of files that replace their targets
  // only when all of them were written whole (CommitTogether).
  bool Finish();
  bool Replace();

  bool Failed() const { return !error_.empty(); }
  // The first failure, as "cannot write NAME: what (system's reason)".
  const std::string& Error() const { return error_; }
  // The same without the file's name, for messages that name it their own
  // way: "what (system's reason)".
  const std::string& Reason() const { return reason_; }
  const std::string& Target() const { return target_; }

 private:
  bool Fail(const std::string& what);
  bool TargetReplaceable();

  std::string target_;
  std::string temporary_;
  std::string error_;
  std::string reason_;
  std::unique_ptr<TFileStream> stream_;
  int fd_ = -1;
  int lockFd_ = -1;  // keeps the temporary's lock while fd_ is closed
  bool finished_ = false;
  bool committed_ = false;
};

// Finishes every writer, then renames them all: a failure while writing or
// syncing any of them replaces none. Null when every target was replaced,
// otherwise the writer that failed (its Error says why).
TSafeFileWriter* CommitTogether(const std::vector<TSafeFileWriter*>& writers);

// Writes Size bytes to Path through TSafeFileWriter; false with the writer's
// Error in Error and, when asked, its Reason in Reason.
bool WriteFileSafely(const std::string& path, const void* data, std::size_t size, std::string& error,
                     std::string* reason = nullptr);

}  // namespace platform
