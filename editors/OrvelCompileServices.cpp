/*
 * Builds the real compile services. Compile runs the Orvel compiler for the x86-64 target, and
 * Assemble has the assembler write a TRI64 image and pass on its warnings.
 */
#include "assembler/VorqAssembler.h"
#include "compiler/OrvelCompiler.h"
#include "editors/OrvelCompileCommand.h"

namespace morvandelisk {

TOrvelCompileServices OrvelCompileServices() {
  TOrvelCompileServices services;
  services.Compile = [](const std::string& source, std::string& errorMessage, std::string& assemblerText,
                        std::vector<orvel::TInlineAsmLine>& inlineLines) {
    orvel::TOrvelCompileRequest request{};
    request.Target = orvel::TTargetForm::x86_64;
    // The request points at the caller's own inlineLines vector, so the compiler fills the line
    // map in place.
    request.InlineAsmLines = &inlineLines;
    return orvel::OrvelCompile(source, request, errorMessage, assemblerText);
  };
  services.Assemble = [](const std::string& assemblerText, std::vector<std::uint8_t>& image, std::string& errorText,
                         std::string& warnings) {
    return AssembleText(assemblerText, TAssembleOutput::TRI64Image, image, errorText, &warnings);
  };
  return services;
}

}  // namespace morvandelisk
