// TRI code images: the relocatable images the assembler writes for compiled
// code, their loader into executable memory, and the compact form stored in
// stripped modules. Their layout: platform/CodeImageLayout.h.
#pragma once

#include <cstdint>

#include "platform/CodeImageLayout.h"

namespace morvandelisk {

// The largest MemorySize the loader accepts. Code images are a few kilobytes;
// reserved arrays make some larger, but a song file must not be able to make
// the engine zero gigabytes.
inline constexpr uint32_t kMaxCodeMemorySize = 256u * 1024u * 1024u;

struct TLoadedCodeImage {
  void* Memory = nullptr;   // executable block holding the image
  uint32_t MemorySize = 0;  // bytes of that block (from the header)
  uint32_t ImageSize = 0;   // image bytes copied into it
};

// Returns the address of an imported name, or 0 when it is unknown.
using TCodeImportResolver = uintptr_t (*)(void* UserData, const char* Name);
// Receives each export with its loaded address.
using TCodeExportHandler = void (*)(void* UserData, const char* Name, void* Address);
// Finds Function in the shared library Library; nullptr when either is
// missing.
using TCodeLibraryResolver = void* (*)(const char* Library, const char* Function);
// Maps a symbol name to its one-byte id, 0 when it has none.
using TCodeSymbolIdFunction = uint8_t (*)(const char* Name);

// Loads an image into fresh executable memory, applies its fix-ups and
// reports its exports. nullptr (with nothing kept and no export reported)
// when the image is malformed: wrong magic, a header whose sizes do not fit
// the bytes given, a record or name outside them, a patched field outside
// MemorySize, an export beyond MemorySize, a relative fix-up whose target
// does not fit its field, or a library import that cannot be found or whose
// library name is empty or holds a "/" (bare names only: no library is
// loaded from a path a song chooses).
// Library imports go to the system's dynamic loader (the library stays
// loaded) unless LibraryResolver is given (the fuzzer must not load
// libraries named by random bytes).
TLoadedCodeImage* LoadCodeImage(const void* Image, int32_t ImageSize, void* UserData,
                                TCodeImportResolver ImportResolver, TCodeExportHandler ExportHandler,
                                TCodeLibraryResolver LibraryResolver = nullptr);

// Returns the memory and frees the record; false for nullptr.
bool FreeCodeImage(TLoadedCodeImage* Loaded);

// Writes the compact form: named imports and exports whose name has an id
// become the one-character name of that id; the others and records of unknown
// kind are dropped. Output always receives a new block (free it with
// std::free), OutputSize 0 when nothing was written (bad magic or an image
// the loader would refuse).
void WriteCompactCodeImage(const void* Image, int32_t ImageSize, void*& Output, int32_t& OutputSize,
                           TCodeSymbolIdFunction IdOf);

// Names equal after folding A-Z to a-z; true when either is nullptr.
bool SameSymbolName(const char* A, const char* B);

}  // namespace morvandelisk
