#include "editors/OrvelCompileCommand.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "editors/CodeEditorText.h"
#include "editors/EditorLock.h"
#include "engine/CodeImage.h"
#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/SamplePreparation.h"

namespace morvandelisk {

namespace {

constexpr std::uint8_t kTypeCodeInstrument = 8;
constexpr std::uint8_t kTypeGeneratedSample = 9;

// Renders a code-generated sample: the code says how many frames it wants
// (nil buffer), then fills them. Returns an error text, empty on success.
std::string RebuildGeneratedSample(TSongEngine* song, TCodeData* module, TSongInstrument* instrument) {
  if (!module->SampleProcProcess) return {};
  const std::int64_t wanted = CallSampleProcess(module, song, nullptr);
  if (wanted > kMaxGeneratedSampleFrames) {
    return "The sample code asks for " + std::to_string(wanted) + " frames, more than the " +
           std::to_string(kMaxGeneratedSampleFrames) + " a sample may have";
  }
  if (wanted > 0) {
    // 16 bytes per frame, sized in 64 bits; all of it zeroed.
    auto* data = static_cast<float*>(std::calloc(static_cast<std::size_t>(wanted), 16));
    if (!data) return "Out of memory for the generated sample";
    FreeInstrumentSampleData(song, instrument);
    instrument->SampleData = data;
    instrument->Length = static_cast<std::uint32_t>(wanted);
    CallSampleProcess(module, song, data);
  } else {
    instrument->Length = 0;
    if (!instrument->SampleData) instrument->SampleData = static_cast<float*>(std::calloc(8192, 1));
  }
  PrepareSample(song, instrument);
  return {};
}

// The names of the image's host-function imports that the code host does not
// provide. The engine's loader keeps an unknown import's assembled value, so
// a call through it would jump nowhere: such an image must not be linked.
// Bounds are checked, though our own assembler wrote the image.
std::vector<std::string> UnresolvedImports(const std::vector<std::uint8_t>& image, TCodeData* module) {
  std::vector<std::string> missing;
  const std::size_t size = image.size();
  auto u32 = [&](std::size_t at, std::uint32_t& v) {
    if (at > size || size - at < 4) return false;
    v = std::uint32_t{image[at]} | std::uint32_t{image[at + 1]} << 8 | std::uint32_t{image[at + 2]} << 16 |
        std::uint32_t{image[at + 3]} << 24;
    return true;
  };
  std::uint32_t fixupCount = 0, fixupTable = 0;
  if (size < kTRIHeaderSize || std::memcmp(image.data(), kTRIMagic, sizeof kTRIMagic) != 0 ||
      !u32(kTRIFixupCountAt, fixupCount) || !u32(kTRIFixupTableAt, fixupTable))
    return missing;
  std::size_t at = fixupTable;
  auto name = [&](std::string& out) {
    std::uint32_t length = 0;
    if (!u32(at, length) || length == 0 || length > size - at - 4) return false;
    out.assign(reinterpret_cast<const char*>(image.data() + at + 4), length - 1);
    at += 4 + length;
    return true;
  };
  for (std::uint32_t i = 0; i < fixupCount && at < size; ++i) {
    const std::uint8_t kind = image[at++];
    if (kind != kFixupInternal && kind != kFixupImport && kind != kFixupLibrary) continue;
    at += kTRIFixupFixedBytes - 1;  // width, relative, position
    std::string first, second;
    if (kind == kFixupImport) {
      if (!name(first)) break;
      if (!ResolveHostFunction(module, first.c_str()) &&
          std::find(missing.begin(), missing.end(), first) == missing.end())
        missing.push_back(first);
    } else if (kind == kFixupLibrary && (!name(first) || !name(second))) {
      break;
    }
  }
  return missing;
}

}  // namespace

std::string WrapSharedCode(const TSongEngine* song) {
  const std::string_view shared = ModuleSourceText(song ? song->SharedCode : nullptr);
  if (shared.empty()) return {};
  std::string out = "sharedcodebegin\r\n";
  out += shared;
  out += "sharedcodeend\r\n";
  return out;
}

namespace {

// CompileCodeModule up to its memos' last line: warnings receives the
// assembler's warnings.
bool CompileAndInstall(TSongEngine* song, TCodeData* module, TSongInstrument* generatedSample, IEngineLock* lock,
                       const TOrvelCompileServices& services, TCompileMemos& memos, std::string& warnings) {
  const std::string_view source = ModuleSourceText(module);
  if (source.empty()) return false;
  std::vector<std::uint8_t> image;
  // Anything thrown while compiling or assembling (a huge source running out
  // of memory too) is the user's error message; the module stays as it was.
  try {
    std::string error;
    std::string assembler;
    if (!services.Compile(WrapSharedCode(song) + std::string(source), error, assembler)) {
      memos.Errors = error;
      return false;
    }
    memos.Assembler = assembler;
    if (!services.Assemble(assembler, image, error, warnings)) {
      memos.Errors = error;
      return false;
    }
  } catch (const std::bad_alloc&) {
    memos.Errors = "Out of memory";
    return false;
  } catch (const std::exception& e) {
    memos.Errors = e.what();
    return false;
  }

  if (const std::vector<std::string> missing = UnresolvedImports(image, module); !missing.empty()) {
    // The compiler names an external "CODE$FUNCTION$" + the upper-case name.
    std::string_view name = missing.front();
    if (name.starts_with("CODE$FUNCTION$")) name.remove_prefix(14);
    memos.Errors = "The code image could not be linked: the host has no function \"" + std::string(name) + "\"";
    return false;
  }

  auto* copy = static_cast<std::uint8_t*>(std::malloc(image.empty() ? 1 : image.size()));
  if (!copy) {
    memos.Errors = "Out of memory";
    return false;
  }
  if (!image.empty()) std::memcpy(copy, image.data(), image.size());
  TEngineLockHold hold(lock);
  std::free(module->Image);
  module->Image = copy;
  module->ImageSize = static_cast<std::int32_t>(image.size());
  LinkCodeModule(song, module);
  song->Modified = kTrue;
  if (!CodeModuleLinked(module)) {
    // Without a loaded image there are no instances to reset or to render
    // a sample with.
    memos.Errors = "The code image could not be linked: the code loader refused the image";
    return true;
  }
  ResetCodeModule(song, module);
  if (generatedSample) memos.Errors = RebuildGeneratedSample(song, module, generatedSample);
  return true;
}

}  // namespace

bool CompileCodeModule(TSongEngine* song, TCodeData* module, TSongInstrument* generatedSample, IEngineLock* lock,
                       const TOrvelCompileServices& services, TCompileMemos& memos) {
  memos = {};
  std::string warnings;
  const bool installed = CompileAndInstall(song, module, generatedSample, lock, services, memos, warnings);
  // A value the assembler cut to its field is worth a look even when the
  // code runs: shown, not asked about.
  if (!warnings.empty()) {
    if (!memos.Errors.empty() && memos.Errors.back() != '\n') memos.Errors += "\r\n";
    memos.Errors += warnings;
  }
  return installed;
}

bool CompileInstrumentCode(TSongEngine* song, std::int32_t current, IEngineLock* lock,
                           const TOrvelCompileServices& services, TCompileMemos& memos) {
  TSongInstrument* instrument = current >= 1 && current <= kInstrumentCount ? &song->Instruments[current - 1] : nullptr;
  if (!instrument || (instrument->Type != kTypeCodeInstrument && instrument->Type != kTypeGeneratedSample) ||
      !instrument->CodeData)
    return false;
  return CompileCodeModule(song, instrument->CodeData, instrument->Type == kTypeGeneratedSample ? instrument : nullptr,
                           lock, services, memos);
}

bool CompileGlobalCode(TSongEngine* song, IEngineLock* lock, const TOrvelCompileServices& services,
                       TCompileMemos& memos) {
  if (!song->GlobalCode) return false;
  return CompileCodeModule(song, song->GlobalCode, nullptr, lock, services, memos);
}

}  // namespace morvandelisk
