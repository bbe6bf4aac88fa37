// The Orvel compiler's entry: Orvel source in, assembler text out.
//
// The compile commands use the 64-bit form (assembled for TRI64 and run in
// the engine); the export of a stripped module with a code object uses the
// 32-bit object-file form. Scanner, parser, optimiser and generator steps are
// internal (OrvelFrontEnd.h, OrvelCodeGenerator.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvandelisk::orvel {

// The code generator's two forms. The 32-bit form is the designed text; in
// the 64-bit form pointers and function references take 8 bytes, every
// parameter an 8-byte slot (the first at [rbp+16]) and instance data is
// reached via rsi.
enum class TTargetForm : std::uint8_t { x86_32, x86_64 };

// Where one inline assembler line of the source stands in the assembler text,
// so that the assembler's messages can name the line the user typed.
struct TInlineAsmLine {
  std::int32_t AssemblerLine = 0;  // 1-based, as the assembler counts the text's lines
  std::int32_t SourceLine = 0;     // the line in the module's text, or in the shared code
  bool SharedCode = false;
};

struct TOrvelCompileRequest {
  TTargetForm Target;
  std::int32_t CodeIndex = -1;  // -1: compile commands; export: 0 or the instrument
  std::int32_t InstanceDataBase = 0;
  bool ObjectFileForm = false;                    // 32-bit form only
  std::vector<std::string>* CodeLines = nullptr;  // section bodies, appended
  std::vector<std::string>* DataLines = nullptr;
  std::vector<std::string>* BssLines = nullptr;
  const std::vector<std::string>* NameMap = nullptr;  // NAME=VALUE pairs
  std::string PublicPrefix;
  // Receives, on success, every inline assembler line of the text in text
  // order (nullptr: not wanted).
  std::vector<TInlineAsmLine>* InlineAsmLines = nullptr;
};

// The 108 PE/COFF constant lines ("NAME = VALUE") that open the 32-bit
// object form's text; the code-object export writes them too.
std::vector<std::string> OrvelCoffConstantLines();

// True with the whole text (lines joined by CR LF) in AssemblerText; false
// with the first compile error's message ("... at line N").
bool OrvelCompile(const std::string& Source, const TOrvelCompileRequest& Request, std::string& ErrorMessage,
                  std::string& AssemblerText);

}  // namespace morvandelisk::orvel
