#include "assembler/output/OutputFormats.h"

#include "assembler/Backend.h"

namespace morvandelisk {

namespace {
const TOutputFormat kFormats[] = {
    {"BIN", kTargetBIN, kOutputFlat, WriteFlatBinary},   {"COM", kTargetCOM, kOutputFlat, WriteFlatBinary},
    {"COFFDOS", kTargetCOFFDOS, kOutputCOFF, WriteCOFF}, {"COFF32", kTargetCOFF32, kOutputCOFF, WriteCOFF},
    {"COFF64", kTargetCOFF64, kOutputCOFF, WriteCOFF},   {"TRI32", kTargetTRI32, kOutputTRI, WriteTRI},
    {"TRI64", kTargetTRI64, kOutputTRI, WriteTRI},       {"MZEXE", kTargetMZEXE, kOutputMZ, WriteMZ},
    {"PE32", kTargetPE32, kOutputPE, WritePE, LayoutPE}, {"PE64", kTargetPE64, kOutputPE, WritePE, LayoutPE},
    {"ELF32", kTargetELF32, kOutputELF, WriteELF},       {"ELFX32", kTargetELFX32, kOutputELF, WriteELF},
    {"ELF64", kTargetELF64, kOutputELF, WriteELF},       {"OMF16", kTargetOMF16, kOutputOMF, WriteOMF},
    {"OMF32", kTargetOMF32, kOutputOMF, WriteOMF},
};
}  // namespace

const TOutputFormat* FindOutputFormat(uint8_t target) {
  for (const TOutputFormat& format : kFormats)
    if (format.Target == target) return &format;
  return nullptr;
}

namespace {
// Gathering the warnings before an error: where the write pass stopped, the
// fix-ups of the statements before that place still say what they cut.
void ResolveFixupsBeforeError(TAssembler& a, const TOutputFormat& format) {
  TAssemblerProgram& p = *a.Program;
  const int32_t stop = a.Messages.ErrorSerial;
  TAssemblerFixup* last = nullptr;
  for (TAssemblerFixup* f = p.FirstFixup; f != nullptr; f = f->Next) {
    if (f->Serial >= stop) continue;
    (last != nullptr ? last->Next : p.FirstFixup) = f;
    last = f;
  }
  if (last == nullptr) p.FirstFixup = nullptr;
  else last->Next = nullptr;
  p.LastFixup = last;
  // The error stands as it was: what the layout finds without the text
  // after it (an entry point not reached) is no second error of it.
  const TAssemblerMessages saved = a.Messages;
  const TSourcePlace place = a.Place;
  a.Messages.HasError = false;
  if ((format.Layout == nullptr || format.Layout(a)) && !a.Messages.HasError) ResolveFixups(a, format.OutputKind);
  // The warnings the layout and the fix-ups give stay; the error is the
  // one that stopped the passes.
  TAssemblerMessages& m = a.Messages;
  m.FirstError = saved.FirstError;
  m.HasError = true;
  m.ErrorSerial = saved.ErrorSerial;
  m.ErrorWhileReading = saved.ErrorWhileReading;
  m.ErrorLoopSerial = saved.ErrorLoopSerial;
  m.ErrorIsUndefinedName = saved.ErrorIsUndefinedName;
  m.ErrorIsLoopLimit = saved.ErrorIsLoopLimit;
  m.ErrorOfWriter = saved.ErrorOfWriter;
  m.ErrorOfWholeProgram = saved.ErrorOfWholeProgram;
  a.Place = place;
}
}  // namespace

bool TAssembler::SaveToStream(TMemoryStream& stream) {
  const bool written = WriteOutput(stream);
  // A failed assembly still reports the warnings before its error.
  if (!written) GatherWarningsBeforeError();
  SortWarnings();
  return written;
}

bool TAssembler::WriteOutput(TMemoryStream& stream) {
  const TOutputFormat* format = FindOutputFormat(Options.Target);
  if (Options.Target == kTargetRuntime) return RunPasses();  // refused there
  if (format == nullptr) {
    MakeErrorText("This target format cannot be written");
    return false;
  }
  Pass.StartOffset = 0;
  if (format->OutputKind == kOutputCOFF && Options.Target == kTargetCOFF32) {
    // Marks the object as safe for SEH: a static absolute symbol of value 1,
    // so two objects never collide over it.
    uint8_t cls = 0;
    int32_t index = 0;
    if (!Program->UserSymbolTree->Find("@FEAT.00", cls, index)) {
      index = Program->UserSymbols.AddSymbol("@FEAT.00", "@feat.00");
      Program->UserSymbolTree->Add("@FEAT.00", kKindUserSymbol, true, index);
      TUserSymbol* feat = Program->UserSymbols.Get(index);
      feat->SymbolType = kSymbolLabel;
      feat->Defined = true;
      feat->Numbered = true;
    }
  }
  // Labels in sections count from 0 until an image lays them out.
  for (TAssemblerSection* s = Program->FirstSection; s != nullptr; s = s->Next) s->BaseAddress = s->RVA = 0;
  Run.PassesOver = false;
  if (!RunPasses()) {
    if (Run.Salvaging && Run.WritePass) ResolveFixupsBeforeError(*this, *format);
    return false;
  }
  Run.PassesOver = true;
  if (format->Layout != nullptr && !format->Layout(*this)) return false;
  if (!ResolveFixups(*this, format->OutputKind)) return false;
  NumberSymbols(*this);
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
