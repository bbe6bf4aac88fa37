// The engine's start-up and shut-down, once per process: processor features,
// the mixing kernels' path, this thread's floating-point mode; and at the end
// the sinc tables.
#pragma once

namespace morvandelisk {

// Processor features, the kernel path and this thread's MXCSR. The features
// are also detected before main and the kernels choose their path on first
// use, so code that never calls this (tests, tools) still mixes on the best
// path.
void EngineUnitStartup();
// Frees the sinc tables; only once nothing renders any more.
void EngineUnitShutdown();

}  // namespace morvandelisk
