// A test-only implode encoder: flat trees (every literal 8 bits, every
// length and distance code 6 bits, all complete) and greedy matches, enough
// to produce the variants the corpus lacks and to check them with unzip.
#pragma once

#include <cstdint>
#include <vector>

namespace helptest {

class ImplodeWriter {
 public:
  std::vector<std::uint8_t> bytes;
  void Bits(std::uint32_t v, unsigned n) {  // LSB first
    for (unsigned i = 0; i < n; ++i) Bit((v >> i) & 1);
  }
  // A tree code: canonical code of a flat tree, MSB first, bits inverted.
  void Code(std::uint32_t symbol, unsigned length) {
    for (int i = static_cast<int>(length) - 1; i >= 0; --i) Bit(((symbol >> i) & 1) ^ 1);
  }
  void Byte(std::uint8_t b) { Bits(b, 8); }
  void Flush() {
    if (count_) bytes.push_back(static_cast<std::uint8_t>(acc_));
    acc_ = count_ = 0;
  }

 private:
  void Bit(std::uint32_t b) {
    acc_ |= b << count_;
    if (++count_ == 8) Flush();
  }
  std::uint32_t acc_ = 0;
  unsigned count_ = 0;
};

// Tree description of n symbols, all of one length.
inline void FlatTree(std::vector<std::uint8_t>& out, unsigned symbols, unsigned length) {
  out.push_back(static_cast<std::uint8_t>(symbols / 16 - 1));
  for (unsigned i = 0; i < symbols / 16; ++i) out.push_back(static_cast<std::uint8_t>(0xF0 | (length - 1)));
}

// flags bit 2: literal tree; bit 1: 8 KB dictionary.
inline std::vector<std::uint8_t> Implode(const std::vector<std::uint8_t>& data, std::uint16_t flags) {
  const bool literalTree = flags & 4, big = flags & 2;
  const unsigned lowBits = big ? 7 : 6, minMatch = literalTree ? 3 : 2;
  const std::size_t window = big ? 8192 : 4096, maxLength = minMatch + 63 + 255;
  std::vector<std::uint8_t> head;
  if (literalTree) FlatTree(head, 256, 8);
  FlatTree(head, 64, 6);
  FlatTree(head, 64, 6);
  ImplodeWriter w;
  w.bytes = head;
  std::size_t i = 0;
  while (i < data.size()) {
    std::size_t bestLen = 0, bestDist = 0;
    for (std::size_t d = 1; d <= std::min(i, window); ++d) {
      std::size_t l = 0;
      while (i + l < data.size() && l < maxLength && data[i + l] == data[i + l - d]) ++l;
      if (l > bestLen) {
        bestLen = l;
        bestDist = d;
      }
    }
    if (bestLen >= minMatch + 1) {
      w.Bits(0, 1);
      std::size_t dist = bestDist - 1;
      w.Bits(static_cast<std::uint32_t>(dist & ((1u << lowBits) - 1)), lowBits);
      w.Code(static_cast<std::uint32_t>(dist >> lowBits), 6);
      std::size_t len = bestLen - minMatch;
      if (len >= 63) {
        w.Code(63, 6);
        w.Bits(static_cast<std::uint32_t>(len - 63), 8);
      } else {
        w.Code(static_cast<std::uint32_t>(len), 6);
      }
      i += bestLen;
    } else {
      w.Bits(1, 1);
      if (literalTree)
        w.Code(data[i], 8);
      else
        w.Byte(data[i]);
      ++i;
    }
  }
  w.Flush();
  return w.bytes;
}

}  // namespace helptest
