// Byte streams of the resynthesis tools: a growable memory stream and a file
// stream that serves the same virtual operations. Positions and counts are
// 64-bit everywhere; the file stream is the platform's (platform/Stream.h),
// which continues short system reads and writes.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {
class TFileStream;
}

namespace morvandelisk {

// The file could not be opened (or created); the message is the file name.
class EFOpenError : public std::runtime_error {
 public:
  explicit EFOpenError(const std::string& fileName) : std::runtime_error(fileName) {}
};
class EFCreateError : public std::runtime_error {
 public:
  explicit EFCreateError(const std::string& fileName) : std::runtime_error(fileName) {}
};

class TYelkStream {
 public:
  TYelkStream() = default;
  TYelkStream(const TYelkStream&) = delete;
  TYelkStream& operator=(const TYelkStream&) = delete;
  virtual ~TYelkStream();

  virtual void Clear();
  virtual std::int64_t Read(void* buffer, std::int64_t count);
  virtual std::int64_t ReadAt(void* buffer, std::int64_t position, std::int64_t count);
  virtual std::int64_t Write(const void* buffer, std::int64_t count);
  virtual std::int64_t Seek(std::int64_t position);
  virtual std::int64_t GetPosition();
  virtual std::int64_t GetSize();

  std::int64_t SetPosition(std::int64_t position) { return Seek(position); }

  // The whole of Source (from its start) into this stream at the position;
  // the bytes read. Stops early at a read of 0 or -1.
  std::int64_t CopyFrom(TYelkStream& source);
  // Count bytes from Source's position.
  std::int64_t CopyFrom(TYelkStream& source, std::int64_t count);

  std::uint8_t ReadByte();
  std::uint16_t ReadWord();
  std::uint32_t ReadDWord();
  // A u32 length and that many bytes; the length is cut to the bytes left,
  // so a stated length never allocates more than the stream holds.
  void ReadString(std::string& s);
  void WriteDWord(std::uint32_t value);
  void WriteInteger(std::int32_t value);
  void WriteString(const std::string& s);

  // The memory block (nullptr while Capacity is 0); memory streams only.
  const std::uint8_t* Memory() const { return Memory_; }
  std::int64_t Capacity() const { return Capacity_; }

 protected:
  std::int64_t Position_ = 0;

 private:
  void SetSize(std::int64_t newSize);
  void SetCapacity(std::int64_t newCapacity);
  std::int64_t CopyLoop(TYelkStream& source, std::int64_t remaining);

  std::int64_t Size_ = 0;
  std::int64_t Capacity_ = 0;
  std::uint8_t* Memory_ = nullptr;
};

class TYelkFileStream : public TYelkStream {
 public:
  static constexpr std::uint16_t fmCreate = 0xFF00;
  static constexpr std::uint16_t fmOpenRead = 0;

  // Mode fmCreate creates (truncates) for reading and writing; any other
  // mode opens an existing file with the access in its low two bits (0 read,
  // 1 write, 2 read and write). Raises EFCreateError / EFOpenError.
  TYelkFileStream(const std::string& fileName, std::uint16_t mode);
  ~TYelkFileStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  // Moves only to a position within the file; otherwise stays where it is.
  std::int64_t Seek(std::int64_t position) override;
  std::int64_t GetPosition() override;
  std::int64_t GetSize() override;

  const std::string FileName;
  int Handle() const;
  std::int32_t AccessMode() const { return AccessMode_; }

 private:
  std::unique_ptr<platform::TFileStream> File_;
  std::int32_t AccessMode_ = 0;
};

}  // namespace morvandelisk
