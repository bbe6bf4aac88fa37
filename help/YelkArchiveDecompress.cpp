/*
 * Decodes ZIP entry data stored, shrunk, imploded or deflated from a byte range, appending to a
 * vector that is also the window match copies read from, and computes the CRC-32 used to check it.
 * Every decoder works through one TYelkArchiveExtractState: it reads Source from SourcePosition,
 * calls Room before output would pass UncompressedSize, and polls Stopped to end early. The bit
 * decoders share BitReader, which reads bits low-first and pads zeros past the end so an overrun
 * is noticed lazily. They also share Huffman, a canonical-code table built from code lengths.
 * DecodeRaw fills a state for a whole buffer and dispatches by method number.
 */
#include "help/YelkArchiveDecompress.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace morvandelisk::help {

// ---------------------------------------------------------------------------
// CRC-32 (reflected 0xEDB88320).

namespace {

// t[0] is the byte-wise table; t[k][i] is t[0][i] advanced through k further zero bytes, which
// lets CRC32Update fold sixteen input bytes with sixteen independent lookups.
struct CrcTables {
  std::uint32_t t[16][256];
  CrcTables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i) {
      for (int k = 1; k < 16; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
  }
};

// Built once, on first use; the language makes initialization of a function-local static
// thread-safe.
const CrcTables& Crc() {
  static const CrcTables tables;
  return tables;
}

}  // namespace

// Init and Final invert the register, so CRC32 of an empty buffer is ~0xFFFFFFFF = 0.
std::uint32_t CRC32Init() { return 0xFFFFFFFFu; }

// Sixteen bytes per step through sixteen tables.
std::uint32_t CRC32Update(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  const auto& t = Crc().t;
  while (n >= 16) {
    std::uint32_t a, b, c, d;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + 4, 4);
    std::memcpy(&c, p + 8, 4);
    std::memcpy(&d, p + 12, 4);
    // Only the first four bytes take the running CRC, since the register is 32 bits; the first
    // byte goes through t[15] because fifteen more bytes follow it in the step, the last through
    // t[0].
    a ^= crc;
    crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^ t[11][b & 0xFF] ^
          t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^ t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^
          t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^ t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^
          t[0][d >> 24];
    p += 16;
    n -= 16;
  }
  while (n--) crc = t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

std::uint32_t CRC32Final(std::uint32_t crc) { return ~crc; }

std::uint32_t CRC32(const std::uint8_t* data, std::size_t size) {
  return CRC32Final(CRC32Update(CRC32Init(), data, size));
}

// ---------------------------------------------------------------------------
// Bit input. Bytes past the input range read as zero and are counted as
// padding; a decoder that consumes padding has run out of input.

namespace {

// buf holds count unread bits, the next one lowest; pad counts how many of its top bits are zero
// padding from past SourceSize.
struct BitReader {
  TYelkArchiveExtractState& s;
  std::uint64_t buf = 0;
  unsigned count = 0;
  unsigned pad = 0;  // zero bits appended past the end, at the top of buf

  explicit BitReader(TYelkArchiveExtractState& st) : s(st) {}

  void Refill() {
    // Stops at more than 56 so the next byte always fits in 64 bits; afterwards 57 to 64 bits are
    // held, enough for any Peek of up to 32.
    while (count <= 56) {
      std::uint64_t byte = 0;
      if (s.SourcePosition < s.SourceSize) {
        byte = s.Source[s.SourcePosition++];
      } else {
        pad += 8;
      }
      buf |= byte << count;
      count += 8;
    }
  }
  std::uint32_t Peek(unsigned n) {
    if (count < n) Refill();
    return static_cast<std::uint32_t>(buf & ((std::uint64_t{1} << n) - 1));
  }
  void Drop(unsigned n) {
    buf >>= n;
    count -= n;
  }
  std::uint32_t Get(unsigned n) {
    if (n == 0) return 0;
    std::uint32_t v = Peek(n);
    Drop(n);
    return v;
  }
  // Input consumed beyond its range.
  bool Overrun() {
    // Padding sits above the real bits, so fewer bits held than padded means a padding bit was
    // consumed. Example: 60 held with 16 padded, drop 45 and 15 < 16. EndOfInput then stays set.
    if (count < pad) s.EndOfInput = true;
    return s.EndOfInput;
  }
  // Drops to a byte boundary and hands the unread whole bytes back to the
  // source, so that byte-wise copying can read it directly.
  bool Unread() {
    // Leaves a multiple of eight bits; pad is one too, so count - pad real bytes are still
    // buffered and are given back by moving SourcePosition.
    Drop(count & 7);
    if (Overrun()) return false;
    s.SourcePosition -= (count - pad) / 8;
    // Emptied so the next Get refills from the new SourcePosition.
    buf = 0;
    count = 0;
    pad = 0;
    return true;
  }
};

// Canonical Huffman code decoded through a 10-bit table with a per-length
// fallback for longer codes. Codes of up to 16 bits (implode trees).
constexpr unsigned kFastBits = 10;

enum BuildResult { kComplete = 0, kIncomplete = 1, kInvalid = 2 };

// fast packs a symbol in the low 9 bits and its length above; a code is at least 1 bit long, so no
// real entry is 0. sorted lists symbols in canonical order, and firstcode/firstsym give each
// length's first code and its place in sorted.
struct Huffman {
  std::array<std::uint16_t, 1u << kFastBits> fast{};  // symbol | length << 9; 0: slow path
  std::array<std::uint32_t, 18> maxcode{};            // left-justified to 16 bits, exclusive
  std::array<std::uint16_t, 17> firstcode{};
  std::array<std::uint16_t, 17> firstsym{};
  std::array<std::uint16_t, 320> sorted{};
  bool empty = true;

  // Codes arrive low bit first, while canonical codes are defined high bit first, so table indices
  // and slow-path lookups use the reversed form.
  static std::uint32_t Reverse(std::uint32_t v, unsigned n) {
    std::uint32_t r = 0;
    for (unsigned i = 0; i < n; ++i) {
      r = (r << 1) | (v & 1);
      v >>= 1;
    }
    return r;
  }

  // Lengths of 0 mark unused symbols. Returns kInvalid for a length over 16 or an over-subscribed
  // set, kIncomplete when codes are left unused.
  int Build(const std::uint8_t* lengths, unsigned n) {
    std::array<unsigned, 17> counts{};
    fast.fill(0);
    for (unsigned i = 0; i < n; ++i) {
      if (lengths[i] > 16) return kInvalid;
      ++counts[lengths[i]];
    }
    // Unused symbols must not take code space.
    counts[0] = 0;
    unsigned maxLen = 0;
    for (unsigned l = 1; l <= 16; ++l)
      if (counts[l]) maxLen = l;
    empty = maxLen == 0;
    if (empty) {
      maxcode.fill(0);
      return kComplete;
    }
    // left counts the codes still free at each length. Example: lengths {1,1,1} give 2 - 3 = -1 at
    // length 1.
    std::int64_t left = 1;
    for (unsigned l = 1; l <= 16; ++l) {
      left = left * 2 - counts[l];
      if (left < 0) return kInvalid;  // over-subscribed
    }
    std::uint32_t code = 0;
    unsigned k = 0;
    std::array<std::uint16_t, 17> next{};
    // Codes of one length are consecutive, and the next length starts at double the code after
    // them. Example: lengths A=2, B=1, C=2 give B=0, A=10, C=11, with maxcode[1]=0x8000 and
    // maxcode[2]=0x10000.
    for (unsigned l = 1; l <= 16; ++l) {
      next[l] = static_cast<std::uint16_t>(k);
      firstcode[l] = static_cast<std::uint16_t>(code);
      firstsym[l] = static_cast<std::uint16_t>(k);
      code += counts[l];
      maxcode[l] = code << (16 - l);
      code <<= 1;
      k += counts[l];
    }
    maxcode[17] = 0x10000;
    for (unsigned i = 0; i < n; ++i) {
      unsigned l = lengths[i];
      if (!l) continue;
      unsigned pos = next[l]++;
      sorted[pos] = static_cast<std::uint16_t>(i);
      if (l <= kFastBits) {
        std::uint32_t c = firstcode[l] + (pos - firstsym[l]);
        std::uint32_t r = Reverse(c, l);
        // Every 10-bit index whose low l bits are the reversed code decodes to it. Example: a
        // 3-bit code fills 1024/8 = 128 entries, eight apart.
        for (std::uint32_t j = r; j < (1u << kFastBits); j += 1u << l)
          fast[j] = static_cast<std::uint16_t>(i | (l << 9));
      }
    }
    // One symbol of length 1 leaves half the space free but counts as complete, as a lone deflate
    // distance code requires.
    if (left > 0 && maxLen != 1) return kIncomplete;
    return kComplete;
  }

  // Decodes one symbol from the low bits of `bits` (at least 16 valid);
  // returns the symbol and sets len, or -1 for a code no symbol has.
  int Decode(std::uint32_t bits, unsigned& len) const {
    std::uint16_t f = fast[bits & ((1u << kFastBits) - 1)];
    if (f) {
      len = f >> 9;
      return f & 0x1FF;
    }
    if (empty) return -1;
    // Only codes longer than kFastBits reach here. The first length whose exclusive bound exceeds
    // the left-justified bits is the code's length.
    std::uint32_t k = Reverse(bits & 0xFFFF, 16);
    for (unsigned l = kFastBits + 1; l <= 16; ++l) {
      if (k < maxcode[l]) {
        std::uint32_t idx = (k >> (16 - l)) - firstcode[l] + firstsym[l];
        len = l;
        return sorted[idx];
      }
    }
    // Bits that fall in the unused space of an incomplete code.
    return -1;
  }
};

int DecodeSymbol(BitReader& br, const Huffman& h, bool inverted) {
  // Peeks 16 bits even near the end; padding reads as zero and Overrun reports it later.
  std::uint32_t bits = br.Peek(16);
  // Implode trees hold their codes inverted, so the bits are complemented before lookup.
  if (inverted) bits = ~bits & 0xFFFF;
  unsigned len = 0;
  int sym = h.Decode(bits, len);
  if (sym >= 0) br.Drop(len);
  return sym;
}

// Appends to the output, refusing anything past the declared size.
inline bool Room(const TYelkArchiveExtractState& s, std::size_t add) {
  // add comes from one match or block, so a single call covers a whole copy.
  return s.Destination->size() + add <= s.UncompressedSize;
}

// Copies a match; positions before the output start read as zeros, as the
// zero-filled window gives them.
inline void CopyMatch(std::vector<std::uint8_t>& out, std::size_t distance, std::size_t length) {
  std::size_t pos = out.size();
  // Resized before data() is taken, since resizing may reallocate.
  out.resize(pos + length);
  std::uint8_t* p = out.data();
  std::size_t i = 0;
  if (distance > pos) {
    std::size_t zeros = std::min(length, distance - pos);
    std::memset(p + pos, 0, zeros);
    i = zeros;
  }
  // With no zeros written and the source ending before the destination starts, the ranges cannot
  // overlap.
  if (distance >= length - i && i == 0) {
    std::memcpy(p + pos, p + pos - distance, length);
    return;
  }
  // Byte by byte so overlapping copies repeat their pattern. Example: after "a", distance 1 and
  // length 4 give "aaaaa".
  for (; i < length; ++i) p[pos + i] = p[pos + i - distance];
}

}  // namespace

// ---------------------------------------------------------------------------

int CopyStored(TYelkArchiveExtractState& s) {
  // A stored entry's data is its output, so both sizes must fit.
  if (s.CompressedSize > s.UncompressedSize) return kExtractBadData;
  // The min keeps the subtraction from wrapping when SourcePosition is past SourceSize.
  std::size_t available = s.SourceSize - std::min(s.SourceSize, s.SourcePosition);
  if (s.CompressedSize > available) {
    s.EndOfInput = true;
    return kExtractReadError;
  }
  if (s.Cancel) return kExtractCancelled;
  // Example: CompressedSize 100 with StopAt 40 copies 40 bytes and returns kExtractCancelled.
  auto n = static_cast<std::size_t>(std::min(s.CompressedSize, s.StopAt));
  s.Destination->insert(s.Destination->end(), s.Source + s.SourcePosition, s.Source + s.SourcePosition + n);
  s.SourcePosition += n;
  return n < s.CompressedSize ? kExtractCancelled : kExtractOk;
}

// ---------------------------------------------------------------------------
// Shrink: LZW, codes of 9 to 13 bits, control code 256 (1: wider codes,
// 2: partial clear of the leaf codes).

int Unshrink(TYelkArchiveExtractState& s) {
  // A code with a negative prefix is free, and -prefix is the next free code, so free codes form a
  // list threaded through prefix.
  constexpr int kMaxCode = 8192;
  constexpr std::size_t kStack = 8193;
  std::vector<std::int32_t> prefix(kMaxCode + 1, 0);
  std::vector<std::uint8_t> suffix(kMaxCode + 1, 0);
  std::vector<std::uint8_t> stack(kStack);
  // Initially 257, 258 and so on up to 8192, whose successor 8193 is past the table.
  for (int c = 257; c <= kMaxCode; ++c) prefix[c] = -(c + 1);
  int freeCode = 257;
  int maxUsed = 256;  // highest code ever assigned
  unsigned codeSize = 9;
  auto& out = *s.Destination;

  BitReader br(s);
  // Bits the entry holds, less the first 9-bit code read below; the loop ends when no whole code
  // fits, so the zero bits that fill out the last byte are never decoded.
  std::int64_t budget = static_cast<std::int64_t>(s.CompressedSize) * 8 - 9;
  std::uint64_t clears = 0;
  // The first code is read as a literal: its low byte starts the output and the first string.
  int prev = static_cast<int>(br.Get(9));
  std::uint8_t firstChar = static_cast<std::uint8_t>(prev);
  if (!Room(s, 1)) return kExtractBadData;
  out.push_back(firstChar);

  while (static_cast<std::int64_t>(codeSize) <= budget) {
    if (Stopped(s)) return kExtractCancelled;
    int code = static_cast<int>(br.Get(codeSize));
    budget -= codeSize;
    if (code == 256) {
      int control = static_cast<int>(br.Get(codeSize));
      budget -= codeSize;
      if (control == 1) {
        if (++codeSize > 13) return kExtractBadData;
      } else if (control == 2) {
        // Example: at 0 bytes written one clear is allowed, and at 512 bytes three.
        if (++clears > 1 + out.size() / kUnshrinkBytesPerClear) return kExtractBadData;
        // Free every assigned code that no other assigned code extends.
        std::vector<std::uint8_t> hasChild(kMaxCode + 1, 0);
        for (int c = 257; c <= maxUsed; ++c)
          if (prefix[c] > 256) hasChild[prefix[c]] = 1;
        int first = -1, last = -1;
        for (int c = 257; c <= maxUsed; ++c) {
          // Keeps assigned codes that are some other code's prefix and threads the rest, free ones
          // included, into an ascending free list.
          if (prefix[c] >= 0 && hasChild[c]) continue;
          if (last >= 0)
            prefix[last] = -c;
          else
            first = c;
          last = c;
        }
        if (last >= 0) {
          // The list continues into codes above maxUsed, which were never assigned.
          prefix[last] = -(maxUsed + 1);
          freeCode = first;
        } else {
          freeCode = maxUsed + 1;
        }
      } else {
        return kExtractBadData;
      }
      continue;
    }
    std::size_t depth = 0;
    if (code < 256) {
      firstChar = static_cast<std::uint8_t>(code);
    } else {
      int cur = code;
      // The string is prev's string plus its own first character, which is the first character of
      // prev's string; that character is pushed first, so it is output last.
      if (prefix[code] < 0) {  // the code being defined right now (KwKwK)
        stack[depth++] = firstChar;
        cur = prev;
      }
      // Suffixes are pushed last character first; the walk ends on a literal code, which gives the
      // string's first character.
      while (cur > 256) {
        if (depth >= kStack) return kExtractBadData;  // too long or circular
        stack[depth++] = suffix[cur];
        cur = prefix[cur];
      }
      firstChar = static_cast<std::uint8_t>(cur & 0xFF);
    }
    if (!Room(s, depth + 1)) return kExtractBadData;
    out.push_back(firstChar);
    while (depth) out.push_back(stack[--depth]);

    // The new code is prev's string extended by this string's first character, taken from the head
    // of the free list; once the list passes kMaxCode nothing more is assigned.
    if (freeCode <= kMaxCode) {
      int c = freeCode;
      freeCode = -prefix[c];
      prefix[c] = prev;
      suffix[c] = firstChar;
      maxUsed = std::max(maxUsed, c);
    }
    prev = code;
  }
  return kExtractOk;
}

// ---------------------------------------------------------------------------
// Implode: two or three Shannon-Fano trees, stored as runs of code lengths,
// decoded with inverted bits.

namespace {

int ReadImplodeTree(BitReader& br, Huffman& h, unsigned symbols) {
  std::array<std::uint8_t, 256> lengths{};
  // Each byte holds a run: count - 1 in its high nibble and length - 1 in its low one. Example:
  // 0x23 gives three symbols of length 4.
  unsigned bytes = br.Get(8) + 1;
  unsigned k = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    unsigned b = br.Get(8);
    unsigned count = (b >> 4) + 1, len = (b & 15) + 1;
    if (k + count > symbols) return kExtractBadData;
    for (unsigned j = 0; j < count; ++j) lengths[k++] = static_cast<std::uint8_t>(len);
  }
  if (k != symbols || br.Overrun()) return kExtractBadData;
  // Implode trees must be complete.
  if (h.Build(lengths.data(), symbols) != kComplete) return kExtractBadData;
  return kExtractOk;
}

}  // namespace

int Explode(TYelkArchiveExtractState& s) {
  // Flag 4 adds a literal tree and raises the shortest match to 3; flag 2 widens the distance's
  // raw low bits from 6 to 7.
  const bool literalTree = (s.Flags & 4) != 0;
  const bool bigDictionary = (s.Flags & 2) != 0;
  const unsigned lowBits = bigDictionary ? 7 : 6;
  const unsigned minMatch = literalTree ? 3 : 2;
  BitReader br(s);
  Huffman lit, len, dist;
  if (literalTree && ReadImplodeTree(br, lit, 256) != kExtractOk) return kExtractBadData;
  if (ReadImplodeTree(br, len, 64) != kExtractOk) return kExtractBadData;
  if (ReadImplodeTree(br, dist, 64) != kExtractOk) return kExtractBadData;

  auto& out = *s.Destination;
  // The loop condition leaves room for a literal, so only matches call Room.
  while (out.size() < s.UncompressedSize && !Stopped(s)) {
    if (br.Overrun()) break;
    // A 1 bit starts a literal, a 0 bit a match.
    if (br.Get(1)) {
      int c;
      if (literalTree) {
        c = DecodeSymbol(br, lit, true);
        if (c < 0) return kExtractBadData;
      } else {
        c = static_cast<int>(br.Get(8));
      }
      out.push_back(static_cast<std::uint8_t>(c));
    } else {
      std::uint32_t low = br.Get(lowBits);
      int dcode = DecodeSymbol(br, dist, true);
      if (dcode < 0) return kExtractBadData;
      int lcode = DecodeSymbol(br, len, true);
      if (lcode < 0) return kExtractBadData;
      std::size_t length = static_cast<std::size_t>(lcode) + minMatch;
      // Length code 63 takes an extra byte, so without a literal tree a match runs 65 to 320
      // bytes.
      if (lcode == 63) length += br.Get(8);
      // Example: with 6 low bits, low = 5 and dcode = 2 give 5 + 1 + 128 = 134.
      std::size_t distance = low + 1 + (static_cast<std::size_t>(dcode) << lowBits);
      // Checked before the copy so no output is built from padding bits; the error is returned
      // after the loop.
      if (br.Overrun()) break;
      if (!Room(s, length)) return kExtractBadData;
      CopyMatch(out, distance, length);
    }
  }
  if (Stopped(s)) return kExtractCancelled;
  if (br.Overrun()) return kExtractReadError;
  return kExtractOk;
}

// ---------------------------------------------------------------------------
// Inflate (RFC 1951).

namespace {

// RFC 1951 bases and extra-bit counts for length symbols 257 to 285 and distance symbols 0 to 29.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                         33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

int InflateCodes(TYelkArchiveExtractState& s, BitReader& br, const Huffman& lit, const Huffman& dist) {
  auto& out = *s.Destination;
  for (;;) {
    if (Stopped(s)) return kExtractCancelled;
    if (br.Overrun()) return kExtractReadError;
    int sym = DecodeSymbol(br, lit, false);
    if (sym < 0) return kExtractBadData;
    if (sym < 256) {
      if (!Room(s, 1)) return kExtractBadData;
      out.push_back(static_cast<std::uint8_t>(sym));
      continue;
    }
    // An end-of-block read from padding is a read error, not a clean end.
    if (sym == 256) return br.Overrun() ? kExtractReadError : kExtractOk;
    sym -= 257;
    if (sym >= 29) return kExtractBadData;  // length symbols 286 and 287
    // Get(0) returns 0 without reading. Example: symbol 265 gives 11 plus one bit, 11 or 12.
    std::size_t length = kLengthBase[sym] + br.Get(kLengthExtra[sym]);
    int d = DecodeSymbol(br, dist, false);
    if (d < 0 || d >= 30) return kExtractBadData;  // distance symbols 30 and 31
    std::size_t distance = kDistBase[d] + br.Get(kDistExtra[d]);
    if (br.Overrun()) return kExtractReadError;
    if (!Room(s, length)) return kExtractBadData;
    CopyMatch(out, distance, length);
  }
}

int InflateBlock(TYelkArchiveExtractState& s, BitReader& br, bool& last) {
  // The block header is BFINAL followed by the two BTYPE bits.
  last = br.Get(1) != 0;
  unsigned type = br.Get(2);
  if (type == 0) {
    // A stored block starts on a byte boundary and is copied from the source directly.
    if (!br.Unread()) return kExtractReadError;
    if (s.SourceSize - s.SourcePosition < 4) {
      s.EndOfInput = true;
      return kExtractReadError;
    }
    const std::uint8_t* p = s.Source + s.SourcePosition;
    // Little-endian LEN and its complement NLEN.
    unsigned len = p[0] | (p[1] << 8), nlen = p[2] | (p[3] << 8);
    if (len != (~nlen & 0xFFFF)) return kExtractBadData;
    s.SourcePosition += 4;
    if (s.SourceSize - s.SourcePosition < len) {
      s.EndOfInput = true;
      return kExtractReadError;
    }
    if (!Room(s, len)) return kExtractBadData;
    s.Destination->insert(s.Destination->end(), s.Source + s.SourcePosition, s.Source + s.SourcePosition + len);
    s.SourcePosition += len;
    // The block is copied whole before StopAt is checked.
    return Stopped(s) ? kExtractCancelled : kExtractOk;
  }
  Huffman lit, dist;
  std::array<std::uint8_t, 320> lengths{};
  if (type == 1) {
    // RFC 1951's fixed lengths; they fill the code space exactly, so lit.Build returns kComplete.
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    lit.Build(lengths.data(), 288);
    std::array<std::uint8_t, 30> d;
    d.fill(5);
    dist.Build(d.data(), 30);  // incomplete: codes 30 and 31 stay invalid
    return InflateCodes(s, br, lit, dist);
  }
  if (type != 2) return kExtractBadData;
  // HLIT, HDIST and HCLEN; lengths holds up to 288 + 32 entries.
  unsigned nlit = br.Get(5) + 257, ndist = br.Get(5) + 1, ncode = br.Get(4) + 4;
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::array<std::uint8_t, 19> codeLengths{};
  for (unsigned i = 0; i < ncode; ++i) codeLengths[kOrder[i]] = static_cast<std::uint8_t>(br.Get(3));
  if (br.Overrun()) return kExtractReadError;
  Huffman codes;
  // The code-length code must be complete.
  if (codes.Build(codeLengths.data(), 19) != kComplete) return kExtractBadData;
  unsigned total = nlit + ndist, i = 0;
  std::uint8_t previous = 0;
  while (i < total) {
    int sym = DecodeSymbol(br, codes, false);
    if (sym < 0) return kExtractBadData;
    if (br.Overrun()) return kExtractReadError;
    if (sym < 16) {
      lengths[i++] = previous = static_cast<std::uint8_t>(sym);
      continue;
    }
    unsigned repeat;
    std::uint8_t value = 0;
    // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros, and 18 writes 11 to
    // 138 zeros.
    if (sym == 16) {
      repeat = 3 + br.Get(2);
      value = previous;  // 0 before the first length
    } else if (sym == 17) {
      repeat = 3 + br.Get(3);
    } else {
      repeat = 11 + br.Get(7);
      if (i + repeat > total) return kExtractBadData;
    }
    // A 16 or 17 past the end returns its own positive code, unlike an 18, which is bad data.
    if (i + repeat > total) return kExtractRepeatOverrun;
    for (unsigned j = 0; j < repeat; ++j) lengths[i++] = value;
    // After a run of zeros a following 16 repeats zero.
    if (sym != 16) previous = 0;
  }
  // The literal/length code must be complete; a distance code may be incomplete but not
  // over-subscribed.
  if (lit.Build(lengths.data(), nlit) != kComplete) return kExtractBadData;
  if (dist.Build(lengths.data() + nlit, ndist) == kInvalid) return kExtractBadData;
  return InflateCodes(s, br, lit, dist);
}

}  // namespace

int Inflate(TYelkArchiveExtractState& s) {
  // One reader for all blocks, since a block need not end on a byte boundary.
  BitReader br(s);
  bool last = false;
  std::uint64_t blocks = 0;
  do {
    // Example: at 0 bytes written blocks 1 to 8 may start; at 640 bytes, up to 18.
    if (++blocks > kMaxInflateBlocks + s.Destination->size() / kInflateBytesPerBlock) return kExtractBadData;
    int r = InflateBlock(s, br, last);
    if (r != kExtractOk) return r;
  } while (!last);
  return kExtractOk;
}

// The whole buffer is the entry, and maxOutput is its declared size, so output past it is bad
// data. The method numbers are ZIP's.
int DecodeRaw(int method, const std::uint8_t* data, std::size_t size, std::uint16_t flags, std::uint64_t maxOutput,
              std::vector<std::uint8_t>& output) {
  TYelkArchiveExtractState s;
  s.Source = data;
  s.SourceSize = size;
  s.CompressedSize = size;
  s.UncompressedSize = maxOutput;
  s.Flags = flags;
  s.Destination = &output;
  output.clear();
  switch (method) {
    case 0: return CopyStored(s);
    case 1: return Unshrink(s);
    case 6: return Explode(s);
    case 8: return Inflate(s);
    default: return kExtractUnsupported;
  }
}

}  // namespace morvandelisk::help
