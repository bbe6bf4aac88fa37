// The one way module bytes are read: a cursor over an untrusted block that
// never reads outside it. Short reads copy what is there, zero the rest and
// report false; positions are unsigned and checked before they are taken, so
// no value from a file can move the cursor before the block or past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace morvandelisk {

class TModuleCursor {
 public:
  TModuleCursor(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data)), size_(data ? size : 0) {}

  std::size_t Size() const { return size_; }
  std::size_t Position() const { return position_; }
  std::size_t Remaining() const { return size_ - position_; }
  const std::uint8_t* Data() const { return data_; }
  const std::uint8_t* Here() const { return data_ + position_; }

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

  template <typename T>
  bool ReadValue(T& value) {
    return Read(&value, sizeof(T));
  }

  bool ReadU8(std::uint8_t& v) { return ReadValue(v); }
  bool ReadU16(std::uint16_t& v) { return ReadValue(v); }
  bool ReadU32(std::uint32_t& v) { return ReadValue(v); }

  // The byte at the position without moving, or false at the end.
  bool Peek(std::uint8_t& v) const {
    if (!Remaining()) return false;
    v = data_[position_];
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

}  // namespace morvandelisk
