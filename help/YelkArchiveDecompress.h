// Decoders of the four ZIP methods the help archives may use (stored, shrunk,
// imploded, deflated) and the CRC-32 that checks their output.
//
// Every decoder reads a bounded byte range and appends to a byte vector that
// doubles as its sliding window. Output past the declared uncompressed size is
// bad data, so no archive can make a decoder allocate more than it declared.
//
// Nor can it make one work longer than what it yields asks: every step of a
// decoder either writes output or is one of a few kinds of overhead, each
// counted against the output written so far. Deflate starts a block (two or
// three code tables built) only while the blocks so far number at most
// kMaxInflateBlocks plus one for every kInflateBytesPerBlock bytes written;
// shrink clears its leaf codes (a walk over the whole table) only while the
// clears so far number at most one plus one for every kUnshrinkBytesPerClear
// bytes. Past them the entry is bad data: no compressor writes so (zlib's
// smallest buffers end a block after 127 symbols of at least a byte each;
// shrink clears only a full table, after thousands of codes). Implode reads
// its trees once and writes at least a byte a step. So the work of decoding
// an entry, and the compressed bytes it reads, follow its output: a few
// bytes of input for each byte written (a dynamic deflate header is at most
// some 300 bytes), plus a few kilobytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvandelisk::help {

// Extraction result codes shared by the decoders and the archive reader.
enum : int {
  kExtractOk = 0,
  kExtractCrcMismatch = -1,
  kExtractWriteError = -2,
  kExtractReadError = -3,
  kExtractBadData = -4,
  kExtractCancelled = -5,
  kExtractUnsupported = -6,
  kExtractEncrypted = -7,
  kExtractEmptySource = -14,
  kExtractRepeatOverrun = 1,  // deflate: repeat 16/17 past the declared lengths
};

// The decoders' overhead for what they write (see above).
constexpr std::uint64_t kMaxInflateBlocks = 8;
constexpr std::uint64_t kInflateBytesPerBlock = 64;
constexpr std::uint64_t kUnshrinkBytesPerClear = 256;

std::uint32_t CRC32Init();
std::uint32_t CRC32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
std::uint32_t CRC32Final(std::uint32_t crc);
// The whole CRC-32 of a buffer (Init, Update, Final).
std::uint32_t CRC32(const std::uint8_t* data, std::size_t size);

// One extraction's input range, output and limits.
struct TYelkArchiveExtractState {
  const std::uint8_t* Source = nullptr;
  std::size_t SourceSize = 0;  // bytes the decoder may read
  std::size_t SourcePosition = 0;
  bool EndOfInput = false;  // a read past SourceSize was attempted
  bool Cancel = false;      // never set by the system; checked by every decoder

  std::vector<std::uint8_t>* Destination = nullptr;
  std::uint64_t CompressedSize = 0;
  std::uint64_t UncompressedSize = 0;  // output past this fails with -4
  std::uint16_t Flags = 0;             // local header flags (explode variant)
  // The caller wants no more than the first StopAt bytes: a decoder stops
  // (cancelled) once the output holds them; the output may run a little past.
  std::uint64_t StopAt = UINT64_MAX;
};

// Whether a decoder is to stop: cancelled, or the output the caller wants is there.
inline bool Stopped(const TYelkArchiveExtractState& s) { return s.Cancel || s.Destination->size() >= s.StopAt; }

int CopyStored(TYelkArchiveExtractState& state);
int Unshrink(TYelkArchiveExtractState& state);
int Explode(TYelkArchiveExtractState& state);
int Inflate(TYelkArchiveExtractState& state);

// Convenience for tests and fuzz targets: decodes a whole raw stream.
// method is 0, 1, 6 or 8; flags selects the explode variant.
int DecodeRaw(int method, const std::uint8_t* data, std::size_t size, std::uint16_t flags, std::uint64_t maxOutput,
              std::vector<std::uint8_t>& output);

}  // namespace morvandelisk::help
