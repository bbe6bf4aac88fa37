// Writing a file so that a failure never costs the file that was there:
// the bytes go to a new file in the same folder, every write, the sync and
// the close are checked, and only then does the new file take the old one's
// name (an atomic rename). On any failure the new file is removed and the
// old one stays as it was. Song saves, exports and the developer tools all
// write through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvandelisk {

// The file a write to Path replaces: the file a symbolic link names, so that
// saving through a link replaces the file and keeps the link; Path itself
// otherwise.
std::string ReplacedFileTarget(const std::string& path);

class TSafeFileWriter {
 public:
  // Creates the new file beside Path (a symbolic link is followed, so the
  // file it names is the one replaced). Failed() tells whether that worked.
  explicit TSafeFileWriter(const std::string& path);
  // Removes the new file unless Commit succeeded.
  ~TSafeFileWriter();
  TSafeFileWriter(const TSafeFileWriter&) = delete;
  TSafeFileWriter& operator=(const TSafeFileWriter&) = delete;

  // Appends; false (and nothing more is written) after any failure.
  bool Write(const void* data, std::size_t size);
  // Overwrites bytes already written (headers whose sizes are known last).
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // Syncs and closes the new file and renames it over the target. False
  // when any step failed; the target is then untouched.
  bool Commit();

  bool Failed() const { return !error_.empty(); }
  // The first failure, as "cannot write NAME: reason".
  const std::string& Error() const { return error_; }

 private:
  bool Fail(const char* step);

  std::string target_;
  std::string temporary_;
  std::string error_;
  int fd_ = -1;
  bool committed_ = false;
};

// Writes Size bytes to Path through TSafeFileWriter; false with the reason in
// Error.
bool WriteFileSafely(const std::string& path, const void* data, std::size_t size, std::string& error);

}  // namespace morvandelisk
