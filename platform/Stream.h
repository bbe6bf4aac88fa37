// A small abstract byte stream with 64-bit positions, and a stream over a
// file descriptor. Exports write through it (with a write-back page cache in
// front) and the module writer can hand one to anything that takes a stream.
//
// Results follow the descriptor calls they wrap: Read and Write return the
// bytes moved or -1, Seek the new position or -1, so a caller that needs a
// whole transfer checks the count. The calls that have no count to return
// (SetSize, Flush, Close) throw StreamError.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

class StreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class ReadError : public StreamError {
 public:
  using StreamError::StreamError;
};
class WriteError : public StreamError {
 public:
  using StreamError::StreamError;
};

enum class SeekOrigin : int { Beginning = 0, Current = 1, End = 2 };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
  virtual void SetSize(std::int64_t newSize) = 0;
  // Asks for what was written to reach the storage; the base has none.
  virtual void Flush() {}

  std::int64_t Position() { return Seek(0, SeekOrigin::Current); }
  // The size by seeking to the end; the position is kept.
  virtual std::int64_t Size();
  // Whole transfers: throw ReadError / WriteError on a short count.
  void ReadBuffer(void* buffer, std::int64_t count);
  void WriteBuffer(const void* buffer, std::int64_t count);
};

// A stream over an open descriptor. Flush is fdatasync; Close is explicit
// and checked, because a file system with delayed allocation may report a
// full device only there. The destructor closes a still open descriptor it
// owns and never throws.
class TFileStream : public TStream {
 public:
  explicit TFileStream(int descriptor, bool ownsDescriptor = true);
  ~TFileStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;
  void Flush() override;
  void Close();

  int Descriptor() const { return descriptor_; }

 private:
  int descriptor_;
  bool ownsDescriptor_;
};

// How OpenFileStream opens a file: an existing one for reading, for writing
// or for both, or Create: made, or emptied when it exists, for both.
enum class FileAccess { Read, Write, ReadWrite, Create };

// The file at Path as a stream that owns its descriptor (close-on-exec);
// null when it cannot be opened or created, with errno saying why.
std::unique_ptr<TFileStream> OpenFileStream(const std::string& path, FileAccess access);

// "what failed (reason of errno)".
std::string ErrnoMessage(const char* what);

}  // namespace platform
