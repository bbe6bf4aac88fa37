// The layout of a TRI code image, the relocatable image the assembler writes
// for compiled code and the engine loads: the one description its writer,
// its loader and its readers share. Here because both sides stand on this
// library and neither may include the other.
//
// Little-endian. The header: the magic "TRI\0", then six u32 fields at the
// offsets below; ImageSize image bytes follow at kTRIHeaderSize. Fix-up
// records (FixupCount of them, from FixupTableOffset): u8 kind, u8 width in
// bits, u8 relative, u32 position, then the names (kind 2: one name; kind 3:
// library then function), each a u32 length L and L bytes holding the name
// and its terminating zero. Export records (ExportCount, from
// ExportTableOffset): a name so, then its u32 offset in the image.
#pragma once

#include <cstdint>

namespace morvandelisk {

inline constexpr char kTRIMagic[4] = {'T', 'R', 'I', '\0'};
inline constexpr uint32_t kTRIImageSizeAt = 4;
inline constexpr uint32_t kTRIMemorySizeAt = 8;  // ImageSize or more: the block the image runs in
inline constexpr uint32_t kTRIFixupCountAt = 12;
inline constexpr uint32_t kTRIExportCountAt = 16;
inline constexpr uint32_t kTRIFixupTableAt = 20;
inline constexpr uint32_t kTRIExportTableAt = 24;
inline constexpr uint32_t kTRIHeaderSize = 28;

// Fix-up kinds: a field that adds the image's base, one that takes the
// address of a host function by name, one of a function of a shared library.
inline constexpr uint8_t kFixupInternal = 1;
inline constexpr uint8_t kFixupImport = 2;
inline constexpr uint8_t kFixupLibrary = 3;
// Kind, width, relative and position: the bytes of every record before its
// names.
inline constexpr uint32_t kTRIFixupFixedBytes = 7;

}  // namespace morvandelisk
