#include <memory>

#include "assembler/MemoryStream.h"
#include "assembler/VorqCore.h"
#include "compiler/OrvelCompiler.h"
#include "editors/OrvelCompileCommand.h"

namespace morvandelisk {

TOrvelCompileServices OrvelCompileServices() {
  TOrvelCompileServices services;
  services.Compile = [](const std::string& source, std::string& errorMessage, std::string& assemblerText) {
    orvel::TOrvelCompileRequest request{};
    request.Target = orvel::TTargetForm::x86_64;
    return orvel::OrvelCompile(source, request, errorMessage, assemblerText);
  };
  services.Assemble = [](const std::string& assemblerText, std::vector<std::uint8_t>& image, std::string& errorText) {
    // The assembler is large and holds its whole program: on the heap, freed
    // whatever the outcome.
    auto assembler = std::make_unique<TAssembler>();
    assembler->Options.Target = kTargetTRI64;
    assembler->Pass.Bits = 64;
    assembler->Parse(assemblerText);
    if (assembler->Messages.HasError) {
      errorText = assembler->Messages.FirstError;
      return false;
    }
    TMemoryStream stream;
    if (!assembler->WriteTRIImage(stream)) {
      errorText = assembler->Messages.FirstError;
      return false;
    }
    image = stream.Bytes();
    return true;
  };
  return services;
}

}  // namespace morvandelisk
