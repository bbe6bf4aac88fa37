// An export's output file: written as a new hidden file in the target's
// folder and renamed over the target only when complete, so a failed export
// never costs the file that was there and leaves no partial file behind.
// Unlike TSafeFileWriter it is a seekable, readable stream, which the page
// cache in front of it needs to rewrite a header it wrote long before.
#pragma once

#include <memory>
#include <string>

#include "platform/Stream.h"

namespace morvandelisk {

class TExportFile {
 public:
  // Throws platform::StreamError ("cannot write PATH: reason") when the new
  // file cannot be created.
  explicit TExportFile(const std::string& path);
  // Removes the new file unless Commit succeeded; never throws.
  ~TExportFile();
  TExportFile(const TExportFile&) = delete;
  TExportFile& operator=(const TExportFile&) = delete;

  platform::TFileStream& Stream() { return *stream_; }
  // Syncs and closes the new file, then renames it over the target; each
  // step checked, throws platform::StreamError naming the target.
  void Commit();
  const std::string& Target() const { return target_; }
  // "cannot write TARGET: what".
  std::string Message(const std::string& what) const;

 private:
  std::string target_;
  std::string temporary_;
  std::unique_ptr<platform::TFileStream> stream_;
  bool committed_ = false;
};

}  // namespace morvandelisk
