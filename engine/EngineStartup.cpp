#include "engine/EngineStartup.h"

#include "engine/Processor.h"
#include "engine/SincTable.h"
#include "engine/VectorKernels.h"

namespace morvandelisk {

void EngineUnitStartup() {
  DetectCPUFeatures();
  SelectKernelPath(BestKernelPath());
  SetSSEControl();
}

void EngineUnitShutdown() { FreeSincTable(); }

}  // namespace morvandelisk
