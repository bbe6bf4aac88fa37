/*
 * Implements a growable memory stream and a file stream behind the same virtual Read, Write and
 * Seek. The memory stream keeps Size_ within Capacity_, grows capacity in 64 KiB steps and
 * zero-fills every newly allocated byte. Writes and seeks past the end therefore enlarge the
 * stream, while reads stop at Size_. The byte, word, dword and string helpers are little-endian
 * and are built on the virtual Read and Write, so they work through either stream. The file stream
 * forwards to the platform file and copies its position into Position_ after each operation.
 */
#include "resynthesis/YelkStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/Stream.h"

namespace morvandelisk {

namespace {
// Capacity rounds up to multiples of 65536: 1 byte allocates 65536, and 65537 allocates 131072.
constexpr std::int64_t kCapacityStep = 0x10000;
constexpr std::int64_t kCopyBufferSize = 4096;
}  // namespace

TYelkStream::~TYelkStream() { std::free(Memory_); }

void TYelkStream::Clear() {
  std::free(Memory_);
  Memory_ = nullptr;
  Position_ = Size_ = Capacity_ = 0;
}

std::int64_t TYelkStream::Read(void* buffer, std::int64_t count) {
  // Reads never extend the stream; at or past the end they return 0.
  if (Position_ < 0 || count <= 0 || Position_ >= Size_) return 0;
  const std::int64_t n = std::min(count, Size_ - Position_);
  std::memcpy(buffer, Memory_ + Position_, std::size_t(n));
  Position_ += n;
  return n;
}

// On a memory stream, Seek past the end grows the stream, so a ReadAt beyond the end enlarges it
// and then reads 0 bytes.
std::int64_t TYelkStream::ReadAt(void* buffer, std::int64_t position, std::int64_t count) {
  if (Seek(position) != position) return 0;
  return Read(buffer, count);
}

std::int64_t TYelkStream::Write(const void* buffer, std::int64_t count) {
  if (Position_ < 0 || count <= 0) return 0;
  // Guards Position_ + count against overflow.
  if (count > INT64_MAX - Position_) throw std::bad_alloc();
  // The block is grown before the copy so that memcpy stays inside it.
  if (Position_ + count > Size_) SetSize(Position_ + count);
  std::memcpy(Memory_ + Position_, buffer, std::size_t(count));
  Position_ += count;
  return count;
}

std::int64_t TYelkStream::Seek(std::int64_t position) {
  // A negative position clamps to 0.
  Position_ = position < 0 ? 0 : position;
  // Bytes past the old size are already zero (the invariant of the block).
  if (Position_ > Size_) {
    const std::int64_t target = Position_;
    SetSize(target);
    Position_ = target;
  }
  return Position_;
}

std::int64_t TYelkStream::GetPosition() { return Position_; }
std::int64_t TYelkStream::GetSize() { return Size_; }

// Capacity follows the new size, rounded up, and shrinking to 0 frees the block. The position is
// pulled back so that it never exceeds the size.
void TYelkStream::SetSize(std::int64_t newSize) {
  SetCapacity(newSize);
  Size_ = newSize;
  if (Position_ > newSize) Position_ = newSize;
}

void TYelkStream::SetCapacity(std::int64_t newCapacity) {
  if (newCapacity > 0) {
    if (newCapacity > INT64_MAX - (kCapacityStep - 1)) throw std::bad_alloc();
    // The mask rounds up only because the step is a power of two.
    newCapacity = (newCapacity + kCapacityStep - 1) & ~(kCapacityStep - 1);
  }
  if (newCapacity < 0) newCapacity = 0;
  if (newCapacity == Capacity_) return;
  if (newCapacity == 0) {
    std::free(Memory_);
    Memory_ = nullptr;
  } else {
    if (std::uint64_t(newCapacity) > SIZE_MAX) throw std::bad_alloc();
    auto* grown = static_cast<std::uint8_t*>(std::realloc(Memory_, std::size_t(newCapacity)));
    if (!grown) throw std::bad_alloc();
    Memory_ = grown;
    // Newly allocated bytes are zeroed; this is what lets a seek past the end expose zeros.
    if (newCapacity > Capacity_) std::memset(Memory_ + Capacity_, 0, std::size_t(newCapacity - Capacity_));
  }
  Capacity_ = newCapacity;
}

std::int64_t TYelkStream::CopyLoop(TYelkStream& source, std::int64_t remaining) {
  std::uint8_t buffer[kCopyBufferSize];
  std::int64_t total = 0;
  while (remaining > 0) {
    const std::int64_t n = source.Read(buffer, std::min(remaining, kCopyBufferSize));
    // A source that has nothing more (or fails) ends the copy: counting on
    // the stated size alone would spin over a short or failing source.
    if (n <= 0) break;
    // total counts bytes read from the source, which is what the CopyFrom overloads return.
    Write(buffer, n);
    total += n;
    remaining -= n;
  }
  return total;
}

std::int64_t TYelkStream::CopyFrom(TYelkStream& source) {
  const std::int64_t remaining = source.GetSize();
  // If the source cannot be rewound, nothing is copied.
  if (source.SetPosition(0) != 0) return 0;
  return CopyLoop(source, remaining);
}

std::int64_t TYelkStream::CopyFrom(TYelkStream& source, std::int64_t count) { return CopyLoop(source, count); }

// A missing byte reads as 0, so a dword cut short at the end is zero-padded: bytes 01 02 followed
// by the end give 0x0201.
std::uint8_t TYelkStream::ReadByte() {
  std::uint8_t b = 0;
  return Read(&b, 1) == 1 ? b : 0;
}

std::uint16_t TYelkStream::ReadWord() {
  // The low byte is read in a separate statement, which fixes the byte order regardless of
  // evaluation order.
  const std::uint16_t low = ReadByte();
  return std::uint16_t(low | (std::uint16_t(ReadByte()) << 8));
}

std::uint32_t TYelkStream::ReadDWord() {
  const std::uint32_t low = ReadWord();
  return low | (std::uint32_t(ReadWord()) << 16);
}

void TYelkStream::ReadString(std::string& s) {
  std::int64_t length = ReadDWord();
  const std::int64_t left = std::max<std::int64_t>(0, GetSize() - GetPosition());
  // Example: a stated length of 1000 with 10 bytes left reads 10 bytes.
  length = std::min(length, left);
  s.assign(std::size_t(length), '\0');
  if (length > 0) {
    const std::int64_t n = Read(s.data(), length);
    s.resize(std::size_t(std::max<std::int64_t>(0, n)));
  }
}

void TYelkStream::WriteDWord(std::uint32_t value) {
  // Always little-endian, whatever the host's byte order.
  const std::uint8_t bytes[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                                 std::uint8_t(value >> 24)};
  Write(bytes, 4);
}

// The cast keeps the bit pattern, so −1 is written as FF FF FF FF.
void TYelkStream::WriteInteger(std::int32_t value) { WriteDWord(std::uint32_t(value)); }

void TYelkStream::WriteString(const std::string& s) {
  WriteDWord(std::uint32_t(s.size()));
  if (!s.empty()) Write(s.data(), std::int64_t(s.size()));
}

// ---------------------------------------------------------------------------

TYelkFileStream::TYelkFileStream(const std::string& fileName, std::uint16_t mode) : FileName(fileName) {
  using platform::FileAccess;
  // fmCreate is tested before masking, since 0xFF00 & 3 would otherwise mean read-only.
  if (mode == fmCreate) {
    AccessMode_ = 2;
    File_ = platform::OpenFileStream(fileName, FileAccess::Create);
    if (!File_) throw EFCreateError(fileName);
  } else {
    // Low bits 0 mean read and 1 write; both 2 and 3 mean read and write.
    AccessMode_ = mode & 3;
    // The sharing bits of the mode have no POSIX counterpart.
    File_ = platform::OpenFileStream(fileName, AccessMode_ == 0   ? FileAccess::Read
                                               : AccessMode_ == 1 ? FileAccess::Write
                                                                  : FileAccess::ReadWrite);
    // Open failures throw; they are not reported through a return value.
    if (!File_) throw EFOpenError(fileName);
  }
}

TYelkFileStream::~TYelkFileStream() = default;

int TYelkFileStream::Handle() const { return File_->Descriptor(); }

std::int64_t TYelkFileStream::Read(void* buffer, std::int64_t count) {
  // A write-only stream refuses reads, and a read-only stream refuses writes below.
  if (AccessMode_ == 1 || count <= 0) return 0;
  const std::int64_t total = File_->Read(buffer, count);
  // Position_ is refreshed from the file after every transfer.
  Position_ = GetPosition();
  return total;
}

std::int64_t TYelkFileStream::Write(const void* buffer, std::int64_t count) {
  if (AccessMode_ == 0 || count <= 0) return 0;
  const std::int64_t total = File_->Write(buffer, count);
  Position_ = GetPosition();
  return total;
}

std::int64_t TYelkFileStream::Seek(std::int64_t position) {
  // Unlike the memory stream, this never grows the file. A failed seek reports the file's actual
  // position.
  if (position >= 0 && position <= GetSize()) {
    const std::int64_t moved = File_->Seek(position, platform::SeekOrigin::Beginning);
    Position_ = moved < 0 ? GetPosition() : moved;
  } else {
    Position_ = GetPosition();
  }
  return Position_;
}

std::int64_t TYelkFileStream::GetPosition() {
  const std::int64_t position = File_->Position();
  // Negative platform results are reported as 0.
  return position < 0 ? 0 : position;
}

std::int64_t TYelkFileStream::GetSize() {
  const std::int64_t size = File_->Size();
  return size < 0 ? 0 : size;
}

}  // namespace morvandelisk
