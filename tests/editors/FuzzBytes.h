// A cursor over fuzzer input: every read past the end gives 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvandelisk::editortest {

// Multi-byte reads are little-endian: the bytes 0x34 0x12 give Word 0x1234, and Long puts the
// second Word in the high half. SignedWord turns 0xFFFF into -1. Bytes past the end read as 0.
class FuzzBytes {
 public:
  FuzzBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool More() const { return pos_ < size_; }
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::int32_t Word() { return std::int32_t(Byte()) | (std::int32_t(Byte()) << 8); }
  std::int32_t SignedWord() { return std::int16_t(std::uint16_t(Word())); }
  std::uint32_t Long() { return std::uint32_t(Word()) | (std::uint32_t(Word()) << 16); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace morvandelisk::editortest
