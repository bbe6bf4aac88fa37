// Reading a whole file that the user names or leaves beside the program,
// where anything may stand: a FIFO, a device, a folder, a file larger than
// any the program reads, one another process grows while it is read. The
// open never waits (a FIFO without a writer would hold the caller for
// ever), only a regular file is read, and never more than the bound plus
// one byte (the size the file claims when opened is no bound: /proc files
// claim none, and a file may grow). A file that claims more than the bound
// when it is opened is refused before a byte of it is read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class TReadFileFault {
  None,
  Name,        // the name holds a NUL byte: the system would open the name cut there, so nothing is opened
  Open,        // the system refused the open or its status (Errno says why)
  Folder,      // a folder
  NotRegular,  // a FIFO, socket or device
  TooLarge,    // over the bound
  Read,        // a read failed (Errno says why)
};

struct TReadFileResult {
  TReadFileFault Fault = TReadFileFault::None;
  int Errno = 0;
  explicit operator bool() const { return Fault == TReadFileFault::None; }
};

// Reads the regular file at `path` into `bytes` when it holds at most
// `maxSize` bytes; on any fault `bytes` is left empty.
TReadFileResult ReadRegularFile(const std::string& path, std::uint64_t maxSize, std::vector<std::uint8_t>& bytes);
TReadFileResult ReadRegularFile(const std::string& path, std::uint64_t maxSize, std::string& bytes);

}  // namespace platform
