// The output formats: one writer per file, behind one table of hooks. A
// writer runs after the passes and fix-up resolution and reads the finished
// assembly through TAssemblyView.
#pragma once

#include "assembler/VorqCore.h"

#include <cstdint>

namespace morvandelisk {

// Read-only access to a finished assembly.
struct TAssemblyView {
  const TAssembler& Assembler;
  const TAssemblerProgram& Program() const { return *Assembler.Program; }
  const TMemoryStream& Flat() const { return Assembler.Program->OutputStream; }
  int32_t CodeSize() const { return Assembler.Run.CodeSize; }

  // The import and export tables the passes built (PE and COFF targets).
  // Directory entry 1 (imports) and 0 (exports) name their section and
  // extent; the section's bytes are complete once the fix-ups are resolved,
  // with every address in them an image-relative (__NOBASE__) fix-up on a
  // section start. The plain data behind them, in list order:
  // - ImportLibraries(): Name, Used (only used ones are in the tables),
  //   NameOffset, LookupTableOffset, AddressTableOffset (offsets in .idata);
  // - Imports(): Name, Library, Used, Address (its address-table slot in
  //   .idata), HintNameOffset, Ordinal (-1: imported by name), Symbol;
  // - Exports(): Name, Symbol (a label: Section, Position), Ordinal (1-based
  //   index of the function table; 0 when not in the directory), NameOffset.
  const TDirectoryEntry& DirectoryEntry(int index) const { return Assembler.Program->DirectoryEntries.at(index); }
  const auto& ImportLibraries() const { return Assembler.Program->ImportLibraries; }
  const auto& Imports() const { return Assembler.Program->Imports; }
  const auto& Exports() const { return Assembler.Program->Exports; }
};

struct TOutputFormat {
  const char* Name;
  uint8_t Target;
  uint8_t OutputKind;  // the fix-up resolution kind the writer needs
  bool (*Write)(TAssembler& assembler, const TAssemblyView& view, TMemoryStream& stream);
  // Runs between the passes and fix-up resolution (the PE memory layout);
  // nullptr for none. False stops the writer.
  bool (*Layout)(TAssembler& assembler) = nullptr;
};

// nullptr for a target without a writer.
const TOutputFormat* FindOutputFormat(uint8_t target);

bool WriteFlatBinary(TAssembler& assembler, const TAssemblyView& view, TMemoryStream& stream);
bool WriteCOFF(TAssembler& assembler, const TAssemblyView& view, TMemoryStream& stream);
bool WriteTRI(TAssembler& assembler, const TAssemblyView& view, TMemoryStream& stream);
bool WriteMZ(TAssembler& assembler, const TAssemblyView& view, TMemoryStream& stream);
bool LayoutPE(TAssembler& assembler);
bool WritePE(TAssembler& assembler, const TAssemblyView& view, TMemoryStream& stream);
bool WriteELF(TAssembler& assembler, const TAssemblyView& view, TMemoryStream& stream);
bool WriteOMF(TAssembler& assembler, const TAssemblyView& view, TMemoryStream& stream);

}  // namespace morvandelisk
