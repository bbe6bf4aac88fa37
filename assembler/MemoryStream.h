// A growable byte buffer with a position: the output stream of the assembler,
// the data of its sections and the target of its stream writers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace morvandelisk {

class TMemoryStream {
 public:
  // Writes at the position, growing the buffer as needed.
  void Write(const void* data, std::size_t count) {
    if (count == 0) return;
    if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
    std::memcpy(bytes_.data() + position_, data, count);
    position_ += count;
  }
  // Reads up to count bytes at the position; returns how many were read.
  std::size_t Read(void* data, std::size_t count) {
    const std::size_t n = position_ >= bytes_.size() ? 0 : std::min(count, bytes_.size() - position_);
    if (n != 0) std::memcpy(data, bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  std::size_t Size() const { return bytes_.size(); }
  // Shrinks or zero-extends; the position stays inside the new size.
  void SetSize(std::size_t size) {
    bytes_.resize(size);
    if (position_ > size) position_ = size;
  }
  std::size_t Position() const { return position_; }
  void Seek(std::size_t position) { position_ = position; }
  void Clear() {
    bytes_.clear();
    position_ = 0;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  uint8_t* Data() { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace morvandelisk
