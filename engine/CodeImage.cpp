#include "engine/CodeImage.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/CodeMemory.h"
#include "platform/ByteCursor.h"
#include "platform/DynamicLibrary.h"
#include "platform/ExecutableMemory.h"

namespace morvandelisk {

namespace {

// Zero bytes behind every loaded image: an export at the very end of the
// image may be read as a 32-bit value (the instance data size) without
// reaching into the next allocation.
constexpr uint32_t kLoadSlack = 16;

struct TRIHeader {
  uint32_t ImageSize, MemorySize, FixupCount, ExportCount, FixupTableOffset, ExportTableOffset;
};

struct TRIFixup {
  uint8_t Kind, Width, Relative;
  uint32_t Position;
  const char* Name;      // kind 2
  const char* Library;   // kind 3
  const char* Function;  // kind 3
  uint32_t Begin, End;   // the record's bytes in the file
};

struct TRIExport {
  const char* Name;
  uint32_t Offset;
};

// A length-prefixed name whose last byte is its terminating zero; the name
// points into the image bytes.
bool ReadName(platform::TByteCursor& at, const char*& name) {
  uint32_t length;
  if (!at.ReadU32(length) || length == 0 || !at.CanRead(length)) return false;
  if (at.Here()[length - 1] != 0) return false;
  name = reinterpret_cast<const char*>(at.Here());
  return at.Skip(length);
}

bool KnownWidth(uint8_t width) { return width == 8 || width == 16 || width == 32 || width == 64; }

// Reads and checks the whole image; nothing of it is trusted afterwards that
// was not checked here.
bool ParseTRI(const void* image, int32_t imageSize, TRIHeader& header, std::vector<TRIFixup>& fixups,
              std::vector<TRIExport>& exports) {
  if (image == nullptr || imageSize < static_cast<int32_t>(kTRIHeaderSize)) return false;
  const auto* data = static_cast<const uint8_t*>(image);
  const auto size = static_cast<uint32_t>(imageSize);
  if (std::memcmp(data, kTRIMagic, sizeof kTRIMagic) != 0) return false;
  // The size check above makes every header read whole; the fields lie one
  // after the other behind the magic.
  static_assert(kTRIImageSizeAt == sizeof kTRIMagic && kTRIMemorySizeAt == kTRIImageSizeAt + 4 &&
                kTRIFixupCountAt == kTRIMemorySizeAt + 4 && kTRIExportCountAt == kTRIFixupCountAt + 4 &&
                kTRIFixupTableAt == kTRIExportCountAt + 4 && kTRIExportTableAt == kTRIFixupTableAt + 4 &&
                kTRIHeaderSize == kTRIExportTableAt + 4);
  platform::TByteCursor head(data, size);
  head.Skip(4);
  head.ReadU32(header.ImageSize);
  head.ReadU32(header.MemorySize);
  head.ReadU32(header.FixupCount);
  head.ReadU32(header.ExportCount);
  head.ReadU32(header.FixupTableOffset);
  head.ReadU32(header.ExportTableOffset);
  if (header.ImageSize > size - kTRIHeaderSize) return false;
  if (header.MemorySize < header.ImageSize || header.MemorySize > kMaxCodeMemorySize) return false;

  // A table offset past the end is only wrong when the table has entries.
  platform::TByteCursor at(data, size);
  if (!at.Seek(header.FixupTableOffset) && header.FixupCount != 0) return false;
  for (uint32_t i = 0; i < header.FixupCount; ++i) {
    TRIFixup f{};
    f.Begin = static_cast<uint32_t>(at.Position());
    if (!at.ReadU8(f.Kind)) return false;
    if (f.Kind == kFixupInternal || f.Kind == kFixupImport || f.Kind == kFixupLibrary) {
      if (!at.ReadU8(f.Width) || !at.ReadU8(f.Relative) || !at.ReadU32(f.Position)) return false;
      if (f.Kind == kFixupImport && !ReadName(at, f.Name)) return false;
      if (f.Kind == kFixupLibrary && (!ReadName(at, f.Library) || !ReadName(at, f.Function))) return false;
      if (KnownWidth(f.Width) && (f.Position > header.MemorySize || header.MemorySize - f.Position < f.Width / 8u)) {
        return false;
      }
    }
    f.End = static_cast<uint32_t>(at.Position());
    fixups.push_back(f);
  }

  if (!at.Seek(header.ExportTableOffset) && header.ExportCount != 0) return false;
  for (uint32_t i = 0; i < header.ExportCount; ++i) {
    TRIExport e{};
    if (!ReadName(at, e.Name) || !at.ReadU32(e.Offset)) return false;
    // An export may label the end of the image, not beyond it.
    if (e.Offset > header.MemorySize) return false;
    exports.push_back(e);
  }
  return true;
}

uint64_t ReadField(const uint8_t* p, unsigned bytes) {
  uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

void WriteField(uint8_t* p, unsigned bytes, uint64_t v) {
  for (unsigned i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Adds Value to the field at p. Absolute fields wrap at their width; a
// relative field must still hold the displacement as a signed value of its
// width, or the code would jump somewhere else.
bool PatchField(uint8_t* p, unsigned width, bool relative, uint64_t value) {
  const unsigned bytes = width / 8;
  const uint64_t field = ReadField(p, bytes);
  const uint64_t sum = field + value;
  if (relative && width < 64) {
    const unsigned shift = 64 - width;
    const auto old = static_cast<int64_t>(field << shift) >> shift;
    const auto delta = static_cast<int64_t>(value);
    const int64_t limit = int64_t{1} << (width - 1);
    int64_t full;
    if (__builtin_add_overflow(old, delta, &full) || full < -limit || full >= limit) return false;
  }
  WriteField(p, bytes, sum);
  return true;
}

// The library stays loaded for the life of the process, as the code that
// imports from it may be linked again.
void* SystemLibraryResolver(const char* library, const char* function) {
  return platform::GetProcAddress(platform::LoadLibrary(library), function);
}

}  // namespace

TLoadedCodeImage* LoadCodeImage(const void* Image, int32_t ImageSize, void* UserData,
                                TCodeImportResolver ImportResolver, TCodeExportHandler ExportHandler,
                                TCodeLibraryResolver LibraryResolver) {
  if (LibraryResolver == nullptr) LibraryResolver = SystemLibraryResolver;
  TRIHeader header;
  std::vector<TRIFixup> fixups;
  std::vector<TRIExport> exports;
  if (!ParseTRI(Image, ImageSize, header, fixups, exports)) return nullptr;

  // A mapping of its own between guard pages (CodeMemory.h): a global array
  // written past its end faults in the module that wrote it, not in the
  // next module's image.
  uint8_t* base = MapCodeImage(std::size_t{header.MemorySize} + kLoadSlack);
  if (base == nullptr) return nullptr;
  std::memcpy(base, static_cast<const uint8_t*>(Image) + kTRIHeaderSize, header.ImageSize);
  const auto baseAddress = reinterpret_cast<uintptr_t>(base);

  for (const TRIFixup& f : fixups) {
    if (f.Kind != kFixupInternal && f.Kind != kFixupImport && f.Kind != kFixupLibrary) continue;
    if (!KnownWidth(f.Width)) continue;
    const bool relative = f.Relative != 0;
    uintptr_t target = 0;
    if (f.Kind == kFixupInternal) {
      if (relative) continue;
      target = baseAddress;
    } else if (f.Kind == kFixupImport) {
      target = ImportResolver != nullptr ? ImportResolver(UserData, f.Name) : 0;
      // An unknown import keeps its assembled value.
      if (target == 0) continue;
    } else {
      // Songs travel between people: a library is found by its bare name
      // through the system's search only, never loaded from a path the
      // image chooses.
      if (f.Library[0] == 0 || std::strchr(f.Library, '/') != nullptr) {
        UnmapCodeImage(base);
        return nullptr;
      }
      target = reinterpret_cast<uintptr_t>(LibraryResolver(f.Library, f.Function));
      if (target == 0) {
        UnmapCodeImage(base);
        return nullptr;
      }
    }
    const uint64_t value = relative ? target - baseAddress : target;
    if (!PatchField(base + f.Position, f.Width, relative, value)) {
      UnmapCodeImage(base);
      return nullptr;
    }
  }
  platform::FlushInstructionCache(base, header.MemorySize);

  auto* loaded = new TLoadedCodeImage;
  loaded->Memory = base;
  loaded->MemorySize = header.MemorySize;
  loaded->ImageSize = header.ImageSize;
  if (ExportHandler != nullptr) {
    for (const TRIExport& e : exports) ExportHandler(UserData, e.Name, base + e.Offset);
  }
  return loaded;
}

bool FreeCodeImage(TLoadedCodeImage* Loaded) {
  if (Loaded == nullptr) return false;
  UnmapCodeImage(static_cast<uint8_t*>(Loaded->Memory));
  delete Loaded;
  return true;
}

namespace {

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void StoreU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void AppendIdName(std::vector<uint8_t>& out, uint8_t id) {
  AppendU32(out, 2);
  out.push_back(id);
  out.push_back(0);
}

}  // namespace

void WriteCompactCodeImage(const void* Image, int32_t ImageSize, void*& Output, int32_t& OutputSize,
                           TCodeSymbolIdFunction IdOf) {
  OutputSize = 0;
  TRIHeader header;
  std::vector<TRIFixup> fixups;
  std::vector<TRIExport> exports;
  std::vector<uint8_t> out;
  if (ParseTRI(Image, ImageSize, header, fixups, exports)) {
    const auto* data = static_cast<const uint8_t*>(Image);
    out.assign(data, data + kTRIHeaderSize + header.ImageSize);
    const auto fixupOffset = static_cast<uint32_t>(out.size());
    uint32_t fixupCount = 0;
    for (const TRIFixup& f : fixups) {
      if (f.Kind == kFixupInternal) {
        out.insert(out.end(), data + f.Begin, data + f.Begin + 7);
      } else if (f.Kind == kFixupLibrary) {
        out.insert(out.end(), data + f.Begin, data + f.End);
      } else if (f.Kind == kFixupImport) {
        const uint8_t id = IdOf != nullptr ? IdOf(f.Name) : 0;
        if (id == 0) continue;
        out.insert(out.end(), data + f.Begin, data + f.Begin + 7);
        AppendIdName(out, id);
      } else {
        continue;
      }
      ++fixupCount;
    }
    const auto exportOffset = static_cast<uint32_t>(out.size());
    uint32_t exportCount = 0;
    for (const TRIExport& e : exports) {
      const uint8_t id = IdOf != nullptr ? IdOf(e.Name) : 0;
      if (id == 0) continue;
      AppendIdName(out, id);
      AppendU32(out, e.Offset);
      ++exportCount;
    }
    StoreU32(out, 12, fixupCount);
    StoreU32(out, 16, exportCount);
    StoreU32(out, 20, fixupOffset);
    StoreU32(out, 24, exportOffset);
  }
  // Always a block of its own, even when empty, so that callers free it alike.
  Output = std::malloc(out.empty() ? 1 : out.size());
  if (Output == nullptr) return;
  if (!out.empty()) std::memcpy(Output, out.data(), out.size());
  OutputSize = static_cast<int32_t>(out.size());
}

bool SameSymbolName(const char* A, const char* B) {
  if (A == nullptr || B == nullptr) return true;
  auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  for (;; ++A, ++B) {
    const unsigned char a = fold(static_cast<unsigned char>(*A));
    const unsigned char b = fold(static_cast<unsigned char>(*B));
    if (a != b) return false;
    if (a == 0) return true;
  }
}

}  // namespace morvandelisk
