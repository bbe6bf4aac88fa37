// Code modules before any image can be loaded: a module is created, holds its
// source and stored image, and is freed; it never becomes linked, so every
// entry call finds no entry and does nothing.

#include "engine/CodeModules.h"

#include <cstdlib>
#include <cstring>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

TCodeData* CreateCodeModule(std::int32_t isInstrument, const char* text, std::int32_t length) {
  auto* module = static_cast<TCodeData*>(std::calloc(1, sizeof(TCodeData)));
  if (module == nullptr) return nullptr;
  module->IsInstrument = isInstrument;
  if (text != nullptr && length > 0) {
    module->SourceText = static_cast<char*>(std::malloc(static_cast<std::size_t>(length)));
    if (module->SourceText != nullptr) {
      std::memcpy(module->SourceText, text, static_cast<std::size_t>(length));
      module->SourceCapacity = length;
      module->SourceLength = length;
    }
  }
  return module;
}

bool CodeModuleLinked(const TCodeData* module) {
  return module != nullptr && module->LoadedImage != nullptr && module->Song != nullptr &&
         module->InstanceMemory != nullptr;
}

void LinkCodeModule(TSongEngine* /*song*/, TCodeData* module) {
  if (module == nullptr) return;
  module->InstanceCount = module->IsInstrument ? kInstrumentInstanceCount : 1;
  module->Song = nullptr;
  // No image loader yet: the module stays unlinked.
}

void ResetCodeModule(TSongEngine* /*song*/, TCodeData* module) {
  if (!CodeModuleLinked(module) || module->Image == nullptr) return;
}

void UnlinkCodeModule(TSongEngine* /*song*/, TCodeData*& module) {
  if (module == nullptr) return;
  std::free(module->SourceText);
  std::free(module->Image);
  std::free(module->InstanceMemory);
  std::free(module);
  module = nullptr;
}

void CallInstanceNoteOn(TCodeData* module, TPlaybackChannel*, std::int32_t, std::int32_t) {
  if (!CodeModuleLinked(module) || module->SynthProcInstanceNoteOn == nullptr) return;
}

void CallInstanceNoteOff(TCodeData* module, TPlaybackChannel*) {
  if (!CodeModuleLinked(module) || module->SynthProcInstanceNoteOff == nullptr) return;
}

std::int32_t CallInstanceProcess(TCodeData* module, TPlaybackChannel*, float*, std::int32_t, float) {
  if (!CodeModuleLinked(module) || module->SynthProcInstanceProcess == nullptr) return 1;
  return 1;
}

void CallProcessPatternNote(TCodeData* module, TPlaybackChannel*, std::int32_t, std::int32_t,
                            std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                            std::int32_t, std::int32_t) {
  if (!CodeModuleLinked(module) || module->GlobalProcProcessPatternNote == nullptr) return;
}

bool CallProcess(TCodeData* module, TSongEngine*, float*, float* const*, std::int32_t) {
  if (!CodeModuleLinked(module) || module->GlobalProcProcess == nullptr) return false;
  return false;
}

std::int32_t CallSampleProcess(TCodeData* module, TSongEngine*, float*) {
  if (!CodeModuleLinked(module) || module->SampleProcProcess == nullptr) return 0;
  return 0;
}

void CopyCodeInstance(TCodeData* module, std::int32_t from, std::int32_t to) {
  if (!CodeModuleLinked(module) || module->InstanceStride <= 0) return;
  if (from < 0 || to < 0 || from >= module->InstanceCount || to >= module->InstanceCount) return;
  const auto stride = static_cast<std::size_t>(module->InstanceStride);
  std::memcpy(module->InstanceMemory + static_cast<std::size_t>(to) * stride,
              module->InstanceMemory + static_cast<std::size_t>(from) * stride, stride);
}

}  // namespace morvandelisk
