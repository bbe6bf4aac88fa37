// Processor count as the process affinity mask allows it (Windows
// GetProcessAffinityMask): `taskset -c 0` gives 1.
#pragma once

namespace platform {

// Processors this process may run on; at least 1.
int ProcessorCount();

}  // namespace platform
