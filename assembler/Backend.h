// The assembler's back end, internal to the library: the instruction
// encoder, the pass driver and its item handlers, fix-up recording and
// resolution. The output writers (assembler/output/) read the finished
// assembly through TAssemblyView.
#pragma once

#include "assembler/VorqCore.h"

#include <cstdint>
#include <string>

namespace morvandelisk {

// Output kinds of fix-up resolution (TAssemblerRunState::OutputKind).
constexpr uint8_t kOutputFlat = 2;  // BIN, COM and the flat image of the TRI writer
constexpr uint8_t kOutputMZ = 4;
constexpr uint8_t kOutputPE = 5;
constexpr uint8_t kOutputCOFF = 6;
constexpr uint8_t kOutputELF = 7;
constexpr uint8_t kOutputOMF = 8;
constexpr uint8_t kOutputTRI = 9;

// The positions an assembly may reach: a program larger than this is an
// error, never a buffer of gigabytes.
constexpr int64_t kMaxPosition = int64_t{256} << 20;

// Sizing passes run until no label moves; after kJumpCapPass a jump that
// is long stays long, and a layout still moving after kMaxPasses is an error.
constexpr int32_t kJumpCapPass = 4;
constexpr int32_t kMaxPasses = 200;

struct TFixupRequest {
  const TAssemblerExpression* Expression = nullptr;
  uint32_t RelocationFlags = 0;
  int32_t Bits = 0;
  int32_t Sign = 0;
  bool Relative = false;
  int32_t RangeMode = 0;
  int64_t Min = 0;
  int64_t Max = 0;
  const char* Message = "";
  int32_t Trailing = 0;
  bool SignExtended = false;  // a 32-bit field the processor widens with its sign (disp32, imm32 of a 64-bit op)
};

// Records a fix-up at the current position (write pass only; other passes
// only mark the expression's symbols used) and emits Bits/8 zero bytes.
void AddFixup(TAssembler& assembler, const TFixupRequest& request);

// The instruction handler.
void EncodeInstruction(TAssembler& assembler, TCodeItem& item);
// Multi-byte NOP fill of count bytes for the current Bits.
void FillAlignment(TAssembler& assembler, int64_t count);

// The import tables (PE and COFF targets, at the start of every pass) and
// the export directory (PE targets, at its end), each in a section of its
// own recorded as directory entry 1 or 0; nothing when there is nothing to
// import or export. They place every used import's symbols on its address
// table slot.
void BuildImportDirectory(TAssembler& assembler);
void BuildExportDirectory(TAssembler& assembler);

// The subclass bits of an immediate without a size word whose tree names no
// symbol: the value 1, the byte and dword forms it fits (the operand
// parser's rule).
void ClassifyImmediateValue(TAssembler& assembler, TOperandRecord& record, const TAssemblerExpression* tree);

// Before the first pass, once per parsed program: a constant (EQU, DEFINE)
// used before its definition becomes its expression at the use, as one
// defined before it does while the text is read; then what no pass can get
// right is refused at its place: a name the text never defines, wherever it
// stands (also under a count of 0 or in a branch that is not assembled), and
// a count or condition that needs an address only a linker or loader knows.
// False with the error raised.
bool PrepareProgram(TAssembler& assembler);

// Gives every user symbol that needs a symbol-table entry its index.
void NumberSymbols(TAssembler& assembler);

// The output's name with its article, for messages ("a COFF32 output").
std::string OutputName(uint8_t target);

// An external or import that an expression leaves uncancelled where the
// output kind has no table through which a linker or loader could supply
// it (a flat binary, an MZ executable; an external in an image) is an error
// naming the symbol and the output: true with the error raised.
bool RefuseSymbolNotHeld(TAssembler& assembler, const TAssemblerExpression* expression, const TAssemblerSection* here,
                         uint8_t outputKind);

// Resolves every fix-up for an output kind; true without an error.
bool ResolveFixups(TAssembler& assembler, uint8_t outputKind);

}  // namespace morvandelisk
