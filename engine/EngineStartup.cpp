#include "engine/EngineStartup.h"

#include "engine/CodeCall.h"
#include "engine/Processor.h"
#include "engine/SincTable.h"
#include "engine/VectorKernels.h"
#include "platform/ExecutableMemory.h"

namespace morvandelisk {

void EngineUnitStartup() {
  DetectCPUFeatures();
  SelectKernelPath(BestKernelPath());
  SetSSEControl();
  // The code range and its system-call trap, before any window or song
  // exists (the first code memory would set them up anyway).
  platform::CodeRange();
  // This thread runs every module's Initialize: its code stack comes before
  // any song's heap.
  PrepareCodeThread();
}

void EngineUnitShutdown() { FreeSincTable(); }

}  // namespace morvandelisk
