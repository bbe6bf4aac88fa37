// Images from arbitrary bytes: loading must refuse or load without touching
// memory it does not own; nothing is executed. The compact form of whatever
// the writer accepts must be stable and load the same way.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/CodeImage.h"
#include "engine/CodeSymbols.h"

using namespace morvandelisk;

namespace {

uint8_t gNear[64];

uintptr_t Resolve(void*, const char* name) {
  // Known host names resolve near the image and far away, unknown ones not.
  const uint8_t id = CodeSymbolId(name);
  if (id == 0) return 0;
  return (id & 1) ? reinterpret_cast<uintptr_t>(&gNear[id % 64]) : uintptr_t{0x1000} + id;
}

void ReadExport(void* user, const char* name, void* address) {
  auto* sum = static_cast<uint32_t*>(user);
  // Every export lies inside the image (or at its end, within the slack).
  if (CodeSymbolId(name) == csInstanceDataSize) {
    uint32_t v;
    std::memcpy(&v, address, 4);
    *sum += v & 1;
  }
}

void* NoLibraries(const char* library, const char*) { return library[0] == 'x' ? gNear : nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  const auto n = static_cast<int32_t>(size);
  uint32_t sink = 0;
  TLoadedCodeImage* image = LoadCodeImage(data, n, &sink, Resolve, ReadExport, NoLibraries);
  if (image != nullptr) {
    if (image->ImageSize > image->MemorySize) std::abort();
    volatile uint8_t last = static_cast<uint8_t*>(image->Memory)[image->MemorySize];
    (void)last;
  }
  FreeCodeImage(image);

  void* compact = nullptr;
  int32_t compactSize = 0;
  WriteCompactCodeImage(data, n, compact, compactSize, CodeSymbolId);
  if (compactSize > 0) {
    void* again = nullptr;
    int32_t againSize = 0;
    WriteCompactCodeImage(compact, compactSize, again, againSize, CodeSymbolId);
    if (againSize != compactSize || std::memcmp(again, compact, static_cast<size_t>(compactSize)) != 0) std::abort();
    std::free(again);
    FreeCodeImage(LoadCodeImage(compact, compactSize, &sink, Resolve, ReadExport, NoLibraries));
  }
  std::free(compact);
  return 0;
}
