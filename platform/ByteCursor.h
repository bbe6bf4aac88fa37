// The one way untrusted bytes are read (modules, code images, libraries,
// archives): a cursor over a block that never reads outside it. Short reads
// copy what is there, zero the rest and report false; positions and offsets
// are unsigned and checked before they are taken, so no value from a file
// can reach before the block or past its end. Values are little-endian
// whatever the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace platform {

class TByteCursor {
 public:
  TByteCursor(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data)), size_(data ? size : 0) {}

  std::size_t Size() const { return size_; }
  std::size_t Position() const { return position_; }
  std::size_t Remaining() const { return size_ - position_; }
  const std::uint8_t* Data() const { return data_; }
  const std::uint8_t* Here() const { return data_ + position_; }

  // ---- sequential reads

  // False (and the position unchanged) for a position beyond the end; the
  // end itself is a valid position with nothing left to read.
  bool Seek(std::uint64_t position) {
    if (position > size_) return false;
    position_ = std::size_t(position);
    return true;
  }

  bool CanRead(std::uint64_t n) const { return n <= Remaining(); }

  bool Skip(std::uint64_t n) {
    if (!CanRead(n)) return false;
    position_ += std::size_t(n);
    return true;
  }

  // Copies min(n, remaining) bytes, zeroes the rest of the destination,
  // advances by the count and returns it.
  std::size_t ReadBytes(void* destination, std::size_t n) {
    const std::size_t count = n < Remaining() ? n : Remaining();
    if (count) std::memcpy(destination, data_ + position_, count);
    if (count < n) std::memset(static_cast<std::uint8_t*>(destination) + count, 0, n - count);
    position_ += count;
    return count;
  }

  bool Read(void* destination, std::size_t n) { return ReadBytes(destination, n) == n; }

  // A file record laid out as T; short reads leave the missing bytes zero.
  template <typename T>
  bool ReadValue(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return Read(&value, sizeof(T));
  }

  bool ReadU8(std::uint8_t& v) { return ReadValue(v); }
  bool ReadU16(std::uint16_t& v) { return ReadLittle(v); }
  bool ReadU32(std::uint32_t& v) { return ReadLittle(v); }

  // The byte at the position without moving, or false at the end.
  bool Peek(std::uint8_t& v) const {
    if (!Remaining()) return false;
    v = data_[position_];
    return true;
  }

  // ---- reads at an offset (tables that point at each other); the
  // position does not move

  bool Fits(std::uint64_t offset, std::uint64_t count) const { return offset <= size_ && count <= size_ - offset; }

  // False, and v untouched, when the value does not lie wholly inside.
  template <typename T>
  bool U16At(std::uint64_t offset, T& v) const {
    return LittleAt(offset, 2, v);
  }
  template <typename T>
  bool U32At(std::uint64_t offset, T& v) const {
    return LittleAt(offset, 4, v);
  }
  template <typename T>
  bool U64At(std::uint64_t offset, T& v) const {
    return LittleAt(offset, 8, v);
  }
  // The value, or zero when it does not lie wholly inside: for records whose
  // extent was checked with Fits first.
  std::uint16_t U16At(std::uint64_t offset) const {
    std::uint16_t v = 0;
    U16At(offset, v);
    return v;
  }
  std::uint32_t U32At(std::uint64_t offset) const {
    std::uint32_t v = 0;
    U32At(offset, v);
    return v;
  }

 private:
  static std::uint64_t FromLittle(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
    return value;
  }

  template <typename T>
  bool LittleAt(std::uint64_t offset, unsigned bytes, T& v) const {
    static_assert(std::is_integral_v<T> && std::is_unsigned_v<T>);
    if (sizeof(T) < bytes || !Fits(offset, bytes)) return false;
    v = T(FromLittle(data_ + offset, bytes));
    return true;
  }

  template <typename T>
  bool ReadLittle(T& v) {
    std::uint8_t bytes[sizeof(T)];
    const bool whole = Read(bytes, sizeof bytes);
    v = T(FromLittle(bytes, sizeof bytes));
    return whole;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace platform
