// Start-up timestamps for profiling: with MORVANDELISK_TRACE_STARTUP set in
// the environment, each step from main() to the first painted window is
// written to stderr with the milliseconds since the process started (its
// own exec, from the kernel's start time) and since the previous step.
// Without the variable a step costs one load of a flag.
#pragma once

namespace morvandelisk {

void TraceStartup(const char* step);

}  // namespace morvandelisk
