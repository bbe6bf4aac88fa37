// Reading a whole file that the user names or leaves beside the program,
// where anything may stand: a FIFO, a device, a folder, a file larger than
// any the program reads. The open never waits (a FIFO without a writer would
// hold the caller for ever), and only a regular file within the bound is
// read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class TReadFileFault {
  None,
  Open,        // the system refused the open or its status (Errno says why)
  NotRegular,  // a folder, FIFO, socket or device
  TooLarge,    // over the bound: nothing was allocated for it
  Read,        // a read failed (Errno says why)
  Shrank,      // the file ended before the size it had when opened
};

struct TReadFileResult {
  TReadFileFault Fault = TReadFileFault::None;
  int Errno = 0;
  explicit operator bool() const { return Fault == TReadFileFault::None; }
};

// Reads the regular file at `path` into `bytes` when it holds at most
// `maxSize` bytes; on any fault `bytes` is left empty.
TReadFileResult ReadRegularFile(const std::string& path, std::uint64_t maxSize, std::vector<std::uint8_t>& bytes);

}  // namespace platform
