// A test-only implode encoder: flat trees (every literal 8 bits, every
// length and distance code 6 bits, all complete) and greedy matches, enough
// to produce the variants the corpus lacks and to check them with unzip;
// and raw deflate of fixed-code blocks, for streams no compressor writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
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

// Deflate's fixed codes, MSB first: a literal byte, and the end of a block.
inline void FixedDeflateCode(ImplodeWriter& w, unsigned code, unsigned length) {
  for (int i = static_cast<int>(length) - 1; i >= 0; --i) w.Bits((code >> i) & 1, 1);
}
inline void FixedDeflateLiteral(ImplodeWriter& w, unsigned char c) {
  c < 144 ? FixedDeflateCode(w, 0x30 + c, 8) : FixedDeflateCode(w, 0x190 + (c - 144), 9);
}

// Raw deflate of `empty` empty fixed-code blocks (no symbol but the end;
// each makes a decoder build its code tables) and then one final block of
// `text`: work that yields nothing, before a few bytes.
inline std::vector<std::uint8_t> EmptyBlocksThen(std::size_t empty, const std::string& text) {
  ImplodeWriter w;
  for (std::size_t i = 0; i < empty; ++i) {
    w.Bits(0, 1);               // not the last
    w.Bits(1, 2);               // fixed codes
    FixedDeflateCode(w, 0, 7);  // end of block
  }
  w.Bits(1, 1);
  w.Bits(1, 2);
  for (unsigned char c : text) FixedDeflateLiteral(w, c);
  FixedDeflateCode(w, 0, 7);
  w.Flush();
  return w.bytes;
}

// Raw deflate of `text` in fixed-code blocks of `perBlock` bytes each.
inline std::vector<std::uint8_t> FixedBlocks(const std::string& text, std::size_t perBlock) {
  ImplodeWriter w;
  for (std::size_t at = 0; at < text.size(); at += perBlock) {
    w.Bits(at + perBlock >= text.size() ? 1 : 0, 1);
    w.Bits(1, 2);
    for (std::size_t i = at; i < std::min(text.size(), at + perBlock); ++i)
      FixedDeflateLiteral(w, static_cast<unsigned char>(text[i]));
    FixedDeflateCode(w, 0, 7);
  }
  w.Flush();
  return w.bytes;
}

}  // namespace helptest
