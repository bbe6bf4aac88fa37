// The TRI code image: the flat output with its fix-up records (internal,
// named import, library import; 32 or 64 bits wide) and export records.
#include "assembler/output/OutputFormats.h"
#include "platform/CodeImageLayout.h"

#include <algorithm>
#include <string>
#include <vector>

namespace morvandelisk {

namespace {

void U32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites 4 bytes in place, lowest first; at + 3 must lie inside out.
void PutU32(std::vector<uint8_t>& out, uint32_t at, uint32_t v) {
  for (uint32_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The length counts the terminating zero: "abc" gives 4, then 'a', 'b', 'c', 0; an empty name
// gives 1 and a single zero.
void Name(std::vector<uint8_t>& out, const std::string& name) {
  U32(out, static_cast<uint32_t>(name.size() + 1));
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
}

}  // namespace

// Fix-up and export records are built first so that their sizes are known. The header then gets
// the offsets, and the image, fix-up table and export table follow it back to back.
bool WriteTRI(TAssembler& assembler, const TAssemblyView& view, TMemoryStream& stream) {
  const TAssemblerProgram& program = view.Program();
  assembler.Status("Write image");
  std::vector<uint8_t> fixups, exports;
  uint32_t fixupCount = 0, exportCount = 0;
  for (const TAssemblerFixup* f = program.FirstFixup; f != nullptr; f = f->Next) {
    // Only fix-ups in the flat output (those with no section) that need relocation get a record.
    if (!f->NeedsRelocation || f->Section != nullptr) continue;
    // A non-negative EndOffset drops fix-ups at or beyond it.
    if (assembler.Pass.EndOffset >= 0 && f->Position >= assembler.Pass.EndOffset) continue;
    const TUserSymbol* s = f->Symbol;
    uint8_t kind = kFixupInternal;
    if (s != nullptr) kind = s->SymbolType == kSymbolImport ? kFixupLibrary : kFixupImport;
    // A record holds the kind, width and relative flag as single bytes, then the 32-bit position,
    // then the names its kind needs.
    fixups.push_back(kind);
    fixups.push_back(static_cast<uint8_t>(f->Bits));
    fixups.push_back(f->Relative ? 1 : 0);
    U32(fixups, static_cast<uint32_t>(f->Position));
    if (kind == kFixupImport) {
      Name(fixups, s->WrittenName);
    } else if (kind == kFixupLibrary) {
      const TAssemblerImportItem* import = s->Import;
      const bool named = import != nullptr && import->Library != nullptr;
      // Without an import or a library, both names are written empty.
      Name(fixups, named ? import->Library->Name : std::string());
      Name(fixups, named ? import->Name : std::string());
    }
    ++fixupCount;
  }
  for (int32_t i = 0; i < program.UserSymbols.Count(); ++i) {
    const TUserSymbol* s = program.UserSymbols.Get(i);
    // Only public, defined labels are exported.
    if (s == nullptr || !s->Public || !s->Defined || s->SymbolType != kSymbolLabel) continue;
    Name(exports, s->WrittenName);
    U32(exports, static_cast<uint32_t>(s->Position));
    ++exportCount;
  }
  const auto& image = view.Flat().Bytes();
  std::vector<uint8_t> out(kTRIHeaderSize, 0);
  std::copy(std::begin(kTRIMagic), std::end(kTRIMagic), out.begin());
  const uint32_t imageSize = static_cast<uint32_t>(image.size());
  // The fix-up table starts right after the header and image, and the export table right after the
  // fix-up bytes.
  const uint32_t fixupOffset = kTRIHeaderSize + imageSize;
  PutU32(out, kTRIImageSizeAt, imageSize);
  PutU32(out, kTRIMemorySizeAt,
         static_cast<uint32_t>(std::max<int32_t>(view.CodeSize(), static_cast<int32_t>(imageSize))));
  PutU32(out, kTRIFixupCountAt, fixupCount);
  PutU32(out, kTRIExportCountAt, exportCount);
  PutU32(out, kTRIFixupTableAt, fixupOffset);
  PutU32(out, kTRIExportTableAt, fixupOffset + static_cast<uint32_t>(fixups.size()));
  out.insert(out.end(), image.begin(), image.end());
  out.insert(out.end(), fixups.begin(), fixups.end());
  out.insert(out.end(), exports.begin(), exports.end());
  stream.Write(out.data(), out.size());
  return true;
}

}  // namespace morvandelisk
