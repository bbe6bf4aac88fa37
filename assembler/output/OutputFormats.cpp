#include "assembler/output/OutputFormats.h"

#include "assembler/Backend.h"

namespace morvandelisk {

namespace {
const TOutputFormat kFormats[] = {
    {"BIN", kTargetBIN, kOutputFlat, WriteFlatBinary},
    {"COM", kTargetCOM, kOutputFlat, WriteFlatBinary},
    {"TRI32", kTargetTRI32, kOutputTRI, WriteTRI},
    {"TRI64", kTargetTRI64, kOutputTRI, WriteTRI},
};
}  // namespace

const TOutputFormat* FindOutputFormat(uint8_t target) {
  for (const TOutputFormat& format : kFormats)
    if (format.Target == target) return &format;
  return nullptr;
}

bool TAssembler::SaveToStream(TMemoryStream& stream) {
  const TOutputFormat* format = FindOutputFormat(Options.Target);
  if (Options.Target == kTargetRuntime) return RunPasses();  // refused there
  if (format == nullptr) {
    MakeErrorText("This target format cannot be written");
    return false;
  }
  if (!RunPasses()) return false;
  if (!ResolveFixups(*this, format->OutputKind)) return false;
  Run.OutputKind = 0;
  TMemoryStream out;
  const TAssemblyView view{*this};
  if (!format->Write(*this, view, out) || Messages.HasError) return false;
  // Only a complete file replaces what the stream held.
  stream = std::move(out);
  return true;
}

bool TAssembler::WriteTRIImage(TMemoryStream& stream) {
  if (Options.Target != kTargetTRI32 && Options.Target != kTargetTRI64) {
    MakeErrorText("A code image needs the target TRI32 or TRI64");
    return false;
  }
  Pass.StartOffset = 0;
  return SaveToStream(stream);
}

}  // namespace morvandelisk
