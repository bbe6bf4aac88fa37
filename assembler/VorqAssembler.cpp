#include "assembler/VorqAssembler.h"

#include <memory>

#include "assembler/MemoryStream.h"
#include "assembler/VorqCore.h"

namespace morvandelisk {

bool AssembleText(const std::string& text, TAssembleOutput output, std::vector<std::uint8_t>& bytes,
                  std::string& firstError, std::string* warnings) {
  // The assembler is large and holds its whole program: on the heap, freed
  // whatever the outcome.
  auto assembler = std::make_unique<TAssembler>();
  const bool image = output == TAssembleOutput::TRI64Image;
  assembler->Options.Target = image ? kTargetTRI64 : kTargetCOFF32;
  if (image) assembler->Pass.Bits = 64;
  assembler->Parse(text);
  TMemoryStream stream;
  // After an error too: the warnings before it are gathered there.
  const bool written = image ? assembler->WriteTRIImage(stream) : assembler->SaveToStream(stream);
  if (warnings != nullptr) *warnings = assembler->Messages.Warnings;
  if (!written) {
    firstError = assembler->Messages.FirstError;
    return false;
  }
  bytes = stream.Bytes();
  return true;
}

}  // namespace morvandelisk
