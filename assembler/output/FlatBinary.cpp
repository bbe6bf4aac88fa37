// BIN and COM: the flat output as it is.
#include "assembler/output/OutputFormats.h"

namespace morvandelisk {

bool WriteFlatBinary(TAssembler&, const TAssemblyView& view, TMemoryStream& stream) {
  const auto& bytes = view.Flat().Bytes();
  stream.Write(bytes.data(), bytes.size());
  return true;
}

}  // namespace morvandelisk
