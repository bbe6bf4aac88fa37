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
