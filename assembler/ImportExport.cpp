// The import and export tables of PE and COFF assemblies, rebuilt in every
// pass. Every address inside them is image-relative: a fix-up on the start
// of the section (or on the exported label) marked __NOBASE__, so a COFF
// object carries DIR32NB/ADDR32NB relocations and a PE writer adds only the
// section's RVA. A 64-bit table entry holds its 32-bit address in the low
// half; the high half stays zero (bit 63 marks an import by ordinal).
#include "assembler/Backend.h"
#include "assembler/DLLLoader.h"

#include <algorithm>
#include <string>
#include <vector>

namespace morvandelisk {

namespace {

constexpr uint32_t kNoBase = 4;  // the __NOBASE__ relocation flag
constexpr uint32_t kTableSectionFlags = 0x40000040;

bool WideEntries(uint8_t target) { return target == kTargetPE64 || target == kTargetCOFF64; }

// A 32-bit image-relative address of an offset inside the current section.
void EmitSectionAddress(TAssembler& a, int64_t offset) {
  const TExpressionPtr e =
      NewExpressionNode('+', NewExpressionNode('H'), NewConstantNode(TAssemblerValue::Integer(offset)));
  TFixupRequest r;
  r.Expression = e.get();
  r.RelocationFlags = kNoBase;
  r.Bits = 32;
  r.Sign = 1;
  AddFixup(a, r);
}

void EmitText(TAssembler& a, const std::string& text) {
  for (const char c : text) a.EmitByte(static_cast<uint8_t>(c));
  a.EmitByte(0);
}

// Enters a table section at its current end; Leave goes back to the flat
// output.
TAssemblerSection* EnterTableSection(TAssembler& a, const char* name, int32_t& savedPosition) {
  TAssemblerSection* section = a.FindOrAddSection(name);
  section->Flags = IntSetInt64(kTableSectionFlags);
  savedPosition = a.Pass.Position;
  a.Pass.CurrentSection = section;
  a.Pass.Position = static_cast<int32_t>(section->Position);
  return section;
}

void LeaveTableSection(TAssembler& a, TAssemblerSection* section, int32_t savedPosition) {
  section->Position = a.Pass.Position;
  a.Pass.CurrentSection = nullptr;
  a.Pass.Position = savedPosition;
}

// Places a symbol as a label would, telling the pass driver when it moved.
void PlaceSymbol(TAssembler& a, TUserSymbol& symbol, TAssemblerSection* section, int64_t position) {
  const auto at = static_cast<int32_t>(position);
  if (!symbol.Defined || symbol.Section != section || symbol.Position != at) a.Run.LayoutChanged = true;
  symbol.Segment = nullptr;
  symbol.Section = section;
  symbol.Position = at;
  symbol.Defined = true;
  symbol.DefinedInPass = a.Run.WritePass ? -1 : a.Run.CurrentPass;
  symbol.PlacedInSerial = a.Run.PassSerial;
}

// Looks each function up in its DLL on disk (UseDLLLoader), once: every
// pass must lay the tables out alike.
void FindOrdinals(TAssembler& a, const std::vector<TAssemblerImportItem*>& imports, TAssemblerImportLibraryItem& lib) {
  if (a.Options.UseDLLLoader != 1) return;
  bool pending = false;
  for (const TAssemblerImportItem* import : imports) pending = pending || !import->OrdinalLooked;
  if (!pending) return;
  TDLLLoader dll;
  const bool read = dll.LoadFromFile(lib.Name);  // else imported by name
  for (TAssemblerImportItem* import : imports) {
    if (import->OrdinalLooked) continue;
    import->OrdinalLooked = true;
    if (read) import->Ordinal = dll.FindExport(import->Name).Ordinal;
  }
}

}  // namespace

void BuildImportDirectory(TAssembler& a) {
  TAssemblerProgram& p = *a.Program;
  if (a.Options.UseDLLLoader > 1) a.Options.UseDLLLoader = 0;
  struct TLibraryTables {
    TAssemblerImportLibraryItem* Library;
    std::vector<TAssemblerImportItem*> Imports;
  };
  std::vector<TLibraryTables> tables;
  for (const auto& library : p.ImportLibraries) {
    if (!library->Used) continue;
    TLibraryTables t{library.get(), {}};
    for (const auto& import : p.Imports)
      if (import->Used && import->Library == library.get()) t.Imports.push_back(import.get());
    if (!t.Imports.empty()) tables.push_back(std::move(t));
  }
  if (tables.empty()) return;
  const bool wide = WideEntries(a.Options.Target);
  const int64_t entry = wide ? 8 : 4;
  int32_t saved = 0;
  TAssemblerSection* section = EnterTableSection(a, ".idata", saved);
  const int64_t base = a.Pass.Position;
  // Layout first, so that every address is known before a byte is written.
  int64_t at = base + 20 * static_cast<int64_t>(tables.size() + 1);
  for (TLibraryTables& t : tables) {
    FindOrdinals(a, t.Imports, *t.Library);
    const auto k = static_cast<int64_t>(t.Imports.size());
    t.Library->NameOffset = at;
    at += static_cast<int64_t>(t.Library->Name.size()) + 1;
    t.Library->LookupTableOffset = at;
    at += entry * (k + 1);
    t.Library->AddressTableOffset = at;
    at += entry * (k + 1);
    bool first = true;
    for (TAssemblerImportItem* import : t.Imports) {
      if (import->Ordinal >= 0) {
        import->HintNameOffset =
            wide ? static_cast<int64_t>((uint64_t{1} << 63) | static_cast<uint64_t>(import->Ordinal))
                 : int64_t{0x80000000} + import->Ordinal;
        continue;
      }
      // The first name needs no hint of its own: the two bytes before it
      // are the zero high half of the address table's terminator.
      import->HintNameOffset = first ? at - 2 : at;
      at += (first ? 0 : 2) + static_cast<int64_t>(import->Name.size()) + 1;
      first = false;
    }
  }
  for (const TLibraryTables& t : tables) {
    EmitSectionAddress(a, t.Library->LookupTableOffset);
    a.EmitDword(0);
    a.EmitDword(0xFFFFFFFF);
    EmitSectionAddress(a, t.Library->NameOffset);
    EmitSectionAddress(a, t.Library->AddressTableOffset);
  }
  a.EmitZeros(20);
  for (const TLibraryTables& t : tables) {
    EmitText(a, t.Library->Name);
    for (int table = 0; table < 2; ++table) {
      for (TAssemblerImportItem* import : t.Imports) {
        import->Address = a.Pass.Position;
        if (import->Ordinal >= 0) {
          if (wide)
            a.EmitQword(import->HintNameOffset);
          else
            a.EmitDword(import->HintNameOffset);
        } else {
          EmitSectionAddress(a, import->HintNameOffset);
          if (wide) a.EmitDword(0);
        }
      }
      a.EmitZeros(entry);
    }
    bool first = true;
    for (const TAssemblerImportItem* import : t.Imports) {
      if (import->Ordinal >= 0) continue;
      if (!first) a.EmitWord(0);
      EmitText(a, import->Name);
      first = false;
    }
  }
  // Every name bound to an import (a second name shares the item) stands
  // on the function's address-table slot.
  for (int32_t i = 0; i < p.UserSymbols.Count(); ++i) {
    TUserSymbol* symbol = p.UserSymbols.Get(i);
    if (symbol != nullptr && symbol->Import != nullptr && symbol->Import->Used)
      PlaceSymbol(a, *symbol, section, symbol->Import->Address);
  }
  p.DirectoryEntries[1] = TDirectoryEntry{section, base, a.Pass.Position - base};
  LeaveTableSection(a, section, saved);
}

void BuildExportDirectory(TAssembler& a) {
  TAssemblerProgram& p = *a.Program;
  if (p.Exports.empty()) return;
  // Only labels in sections have an address a loader can give out.
  std::vector<TAssemblerExportItem*> exports;
  for (const auto& e : p.Exports) {
    e->Ordinal = 0;
    TUserSymbol* symbol = e->Symbol;
    if (symbol != nullptr && symbol->SymbolType == kSymbolLabel && !symbol->External && symbol->Section != nullptr) {
      MarkSymbolUsed(*symbol);
      e->Ordinal = static_cast<int32_t>(exports.size()) + 1;
      exports.push_back(e.get());
    } else if (a.Run.WritePass) {
      a.Place.Line = e->Line;
      a.Place.Column = e->Column;
      a.Place.FileIndex = e->FileIndex;
      a.MakeErrorText("The export \"" + e->Name + "\" is not a label in a section");
      return;
    }
  }
  if (exports.empty()) return;
  // A loader finds names by binary search: the name table is sorted.
  std::vector<TAssemblerExportItem*> byName = exports;
  std::stable_sort(byName.begin(), byName.end(),
                   [](const TAssemblerExportItem* x, const TAssemblerExportItem* y) { return x->Name < y->Name; });
  int32_t saved = 0;
  TAssemblerSection* section = EnterTableSection(a, ".edata", saved);
  const int64_t base = a.Pass.Position;
  const auto n = static_cast<int64_t>(exports.size());
  const int64_t functions = base + 40, names = functions + 4 * n, ordinals = names + 4 * n;
  const int64_t moduleName = ordinals + 2 * n;
  int64_t nameAt = moduleName + 1;
  a.EmitDword(0);
  a.EmitDword(0);
  a.EmitWord(0);
  a.EmitWord(0);
  EmitSectionAddress(a, moduleName);
  a.EmitDword(1);
  a.EmitDword(n);
  a.EmitDword(n);
  EmitSectionAddress(a, functions);
  EmitSectionAddress(a, names);
  EmitSectionAddress(a, ordinals);
  // Each function entry is the exported label's image-relative address.
  std::vector<int32_t> symbolIndex(exports.size(), -1);
  for (int32_t i = 0; i < p.UserSymbols.Count(); ++i) {
    const TUserSymbol* s = p.UserSymbols.Get(i);
    if (s != nullptr && s->Export != nullptr && s->Export->Ordinal > 0 && s->Export->Symbol == s)
      symbolIndex[static_cast<std::size_t>(s->Export->Ordinal - 1)] = i;
  }
  for (const int32_t index : symbolIndex) {
    TAssemblerExpression symbol;
    symbol.Operation = 'v';
    symbol.Index = index;
    TFixupRequest r;
    r.Expression = &symbol;
    r.RelocationFlags = kNoBase;
    r.Bits = 32;
    r.Sign = 1;
    AddFixup(a, r);
  }
  for (TAssemblerExportItem* e : byName) {
    e->NameOffset = nameAt;
    EmitSectionAddress(a, nameAt);
    nameAt += static_cast<int64_t>(e->Name.size()) + 1;
  }
  for (const TAssemblerExportItem* e : byName) a.EmitWord(e->Ordinal - 1);
  a.EmitByte(0);  // the module name: empty
  for (const TAssemblerExportItem* e : byName) EmitText(a, e->Name);
  p.DirectoryEntries[0] = TDirectoryEntry{section, base, a.Pass.Position - base};
  LeaveTableSection(a, section, saved);
}

}  // namespace morvandelisk
