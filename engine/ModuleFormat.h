// Byte layout of module files: S3M ("SCRM"), our own format ("MVEM", .mvk)
// and its stripped form ("MVSM") share one layout. Every record here is the
// exact byte image in the file; integers are little-endian (the processor's
// order on x86-64, so the images are copied in and out as they are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// Song facts (note and volume values, order marks, instrument types and
// flags, counts, the created-with value, the default-pan mark) are the
// engine's, in engine/MorvandeliskEngine.h; this header keeps what only the
// file knows.

inline constexpr std::size_t kModuleHeaderSize = 96;
// Patterns 254 and 255 are order-list marks, so files hold at most 254.
inline constexpr std::size_t kModuleMaxStoredPatterns = 254;

// A parapointer is a file offset divided by 16.
inline constexpr std::size_t kModuleParagraph = 16;

inline constexpr char kModuleMagicS3M[4] = {'S', 'C', 'R', 'M'};
inline constexpr char kModuleMagicOwn[4] = {'M', 'V', 'E', 'M'};
inline constexpr char kModuleMagicStripped[4] = {'M', 'V', 'S', 'M'};

inline constexpr char kInstrumentMagicSample[4] = {'S', 'C', 'R', 'S'};
inline constexpr char kInstrumentMagicAdlib[4] = {'S', 'C', 'R', 'I'};
inline constexpr char kInstrumentMagicCode[4] = {'M', 'V', 'S', 'I'};
inline constexpr char kInstrumentMagicCodeSample[4] = {'M', 'V', 'S', 'S'};

inline constexpr char kChunkIdSharedCode[4] = {'S', 'H', 'C', 'O'};
inline constexpr char kChunkIdGlobalCode[4] = {'C', 'O', 'D', 'E'};
inline constexpr char kChunkIdDone[4] = {'D', 'O', 'N', 'E'};

inline constexpr std::uint8_t kModuleEndOfTextMark = 0x1A;
inline constexpr std::uint8_t kModuleFileType = 16;
inline constexpr std::uint16_t kSampleFormatSigned = 1;
inline constexpr std::uint16_t kSampleFormatUnsigned = 2;
inline constexpr std::uint8_t kModuleUltraClick = 16;

// How a file stores a sample (`Pack`).
inline constexpr std::uint8_t kPackRaw = 0;
inline constexpr std::uint8_t kPackDpcm4 = 4;
inline constexpr std::uint8_t kPackImaAdpcm = 5;
inline constexpr std::uint8_t kPackResynthesis = 6;
inline constexpr std::uint8_t kPackDelta = 7;

// Packed-pattern cell header bits.
inline constexpr std::uint8_t kPackedChannelMask = 0x1F;
inline constexpr std::uint8_t kPackedNoteInstrument = 0x20;
inline constexpr std::uint8_t kPackedVolume = 0x40;
inline constexpr std::uint8_t kPackedEffect = 0x80;

// Fill after sample data and code chunks; every other block is padded with 0.
inline constexpr std::uint8_t kSampleDataFill = 0x80;

#pragma pack(push, 1)

// The 80-byte instrument header (the image of an instrument's first bytes).
struct TModuleInstrumentHeader {
  std::uint8_t Type;
  char FileName[12];
  std::uint8_t SampleSegment[3];  // (byte 0 << 16) + u16 at bytes 1..2
  std::uint32_t Length;
  std::uint32_t LoopStart;
  std::uint32_t LoopEnd;
  std::uint8_t Volume;
  std::uint8_t CrossfadeType;
  std::uint8_t Pack;
  std::uint8_t Flags;
  std::uint32_t C4Speed;
  std::uint32_t CrossfadeStart;
  std::uint32_t CodeChunkOffset;
  std::uint8_t Reserved44[4];
  char Name[28];
  char Magic[4];
};

// Head of a code chunk: image bytes and source bytes (with its zero) follow.
struct TModuleCodeChunkHeader {
  std::uint32_t ImageSize;
  std::uint32_t SourceLength;
};

// Head of one entry of the extension chunk list.
struct TModuleExtensionChunkHeader {
  char Id[4];
  std::uint32_t Size;
};

#pragma pack(pop)

// The 96-byte song header at offset 0 is the song record's header image,
// pinned field by field in engine/MorvandeliskEngine.h.
using TModuleFileHeader = TSongHeader;
static_assert(sizeof(TModuleFileHeader) == kModuleHeaderSize);

static_assert(sizeof(TModuleInstrumentHeader) == kSongInstrumentHeaderSize);
static_assert(std::is_trivially_copyable_v<TModuleInstrumentHeader>);
static_assert(offsetof(TModuleInstrumentHeader, FileName) == 1);
static_assert(offsetof(TModuleInstrumentHeader, SampleSegment) == 13);
static_assert(offsetof(TModuleInstrumentHeader, Length) == 16);
static_assert(offsetof(TModuleInstrumentHeader, LoopStart) == 20);
static_assert(offsetof(TModuleInstrumentHeader, LoopEnd) == 24);
static_assert(offsetof(TModuleInstrumentHeader, Volume) == 28);
static_assert(offsetof(TModuleInstrumentHeader, CrossfadeType) == 29);
static_assert(offsetof(TModuleInstrumentHeader, Pack) == 30);
static_assert(offsetof(TModuleInstrumentHeader, Flags) == 31);
static_assert(offsetof(TModuleInstrumentHeader, C4Speed) == 32);
static_assert(offsetof(TModuleInstrumentHeader, CrossfadeStart) == 36);
static_assert(offsetof(TModuleInstrumentHeader, CodeChunkOffset) == 40);
static_assert(offsetof(TModuleInstrumentHeader, Name) == 48);
static_assert(offsetof(TModuleInstrumentHeader, Magic) == 76);

static_assert(sizeof(TModuleCodeChunkHeader) == 8);
static_assert(sizeof(TModuleExtensionChunkHeader) == 8);

inline bool SameMagic(const char* a, const char (&b)[4]) { return std::memcmp(a, b, 4) == 0; }

// The 24-bit parapointer of a sample or code chunk (the header's bytes 13 to
// 15: (byte 13 << 16) + u16 at 14), as a file offset.
inline std::uint64_t SampleSegmentOffset(const std::uint8_t (&segment)[3]) {
  const std::uint32_t value =
      (std::uint32_t(segment[0]) << 16) | std::uint32_t(segment[1]) | (std::uint32_t(segment[2]) << 8);
  return std::uint64_t(value) * kModuleParagraph;
}

inline void SetSampleSegment(std::uint8_t (&segment)[3], std::uint32_t value) {
  segment[0] = std::uint8_t(value >> 16);
  segment[1] = std::uint8_t(value);
  segment[2] = std::uint8_t(value >> 8);
}

// Note byte of a packed cell: (octave << 4) | semitone.
inline std::uint8_t PackedNoteFromNote(std::uint8_t note) { return std::uint8_t(((note / 12) << 4) | (note % 12)); }

}  // namespace morvandelisk
