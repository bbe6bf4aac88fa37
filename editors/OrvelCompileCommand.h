// The compile commands' core: the module's source with the shared code in
// front, compiled to the 64-bit assembler text, assembled to a TRI64 image and
// installed in the code host under the engine lock. The compiler and the
// assembler come in as services, so the window wires the real ones and tests
// may script either.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "compiler/OrvelCompiler.h"

namespace morvandelisk {

struct TCodeData;
struct TSongEngine;
struct TSongInstrument;
class IEngineLock;

struct TOrvelCompileServices {
  // Orvel source to assembler text and where its inline assembler lines stand
  // in it; false with the error message.
  std::function<bool(const std::string& source, std::string& errorMessage, std::string& assemblerText,
                     std::vector<orvel::TInlineAsmLine>& inlineLines)>
      Compile;
  // Assembler text to a code image; false with the assembler's first error
  // text. Either way warnings receives the assembler's warnings, one line
  // each.
  std::function<bool(const std::string& assemblerText, std::vector<std::uint8_t>& image, std::string& errorText,
                     std::string& warnings)>
      Assemble;
};

// The real services: the compiler's 64-bit form and the assembler's TRI64
// writer.
TOrvelCompileServices OrvelCompileServices();

// The two memos of a code page ("Errors", "Assembler code"). The assembler's
// warnings follow whatever else the Errors memo says, also after a success.
struct TCompileMemos {
  std::string Errors;
  std::string Assembler;
};

// The assembler's messages on assemblerText ("Error" or "Warning", its
// place, line and column, the text; one a line) as the user reads them: a
// message on an inline assembler line names that line as the compiler's
// messages do ("... at line 3", "... at shared code line 2"); one on a line
// the compiler wrote says so and gives the line of the assembler code (or
// the text's end); warnings say they are warnings. Lines of another form
// pass unchanged.
std::string UserAssemblerMessages(const std::string& messages, const std::string& assemblerText,
                                  const std::vector<orvel::TInlineAsmLine>& inlineLines);

// A code-generated sample longer than this is refused: the engine's cap.
inline constexpr std::int64_t kMaxGeneratedSampleFrames = std::int64_t(1) << 24;

// "sharedcodebegin" CR LF + the shared source + "sharedcodeend" CR LF, or
// empty when the song has no shared source.
std::string WrapSharedCode(const TSongEngine* song);

// Compiles module into memos; installs the image on success (and, for a
// code-generated sample instrument, renders its sample anew). A failure of
// any step, an exception included, leaves the module as it was. Returns true
// when a new image was installed.
bool CompileCodeModule(TSongEngine* song, TCodeData* module, TSongInstrument* generatedSample, IEngineLock* lock,
                       const TOrvelCompileServices& services, TCompileMemos& memos);

// The instrument compile for instrument number `current` (nothing for an
// instrument without code) and the global compile.
bool CompileInstrumentCode(TSongEngine* song, std::int32_t current, IEngineLock* lock,
                           const TOrvelCompileServices& services, TCompileMemos& memos);
bool CompileGlobalCode(TSongEngine* song, IEngineLock* lock, const TOrvelCompileServices& services,
                       TCompileMemos& memos);

}  // namespace morvandelisk
