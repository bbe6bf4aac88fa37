// Fuzz target: any bytes given to the DLL reader give true or false, never a
// read outside them or a run without end; what it accepts is consistent.
#include "assembler/DLLLoader.h"

#include <cstdint>
#include <cstdlib>

using namespace morvandelisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDLLLoader dll;
  if (!dll.LoadFromBytes(data, size)) {
    if (!dll.Exports.empty() || !dll.Image.empty()) std::abort();
    return 0;
  }
  for (const TDLLFunctionExport& e : dll.Exports) {
    if (e.Name.empty()) continue;
    const TDLLLoader::TFound found = dll.FindExport(e.Name);
    if (found.Ordinal < 0 || found.Ordinal > 0xFFFF) std::abort();
  }
  return 0;
}
