/*
 * Counts the CPUs in the calling thread's affinity mask, falls back to the online processor count,
 * and returns 1 when both fail.
 */
#include "platform/Processor.h"

#include <sched.h>
#include <unistd.h>

namespace platform {

int ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace platform
