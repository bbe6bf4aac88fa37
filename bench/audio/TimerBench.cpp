// The timer's cost against the raw clock it reads, measured in one run.
#include <benchmark/benchmark.h>

#include <time.h>

#include "audio/Xelmo.h"

static void BM_RawMonotonicClock(benchmark::State& state) {
  timespec ts;
  for (auto _ : state) {
    clock_gettime(CLOCK_MONOTONIC, &ts);
    benchmark::DoNotOptimize(ts);
  }
}
BENCHMARK(BM_RawMonotonicClock);

static void BM_TimerGetTimeToNanoseconds(benchmark::State& state) {
  morvandelisk::TXelmoHighResolutionTimer timer;
  for (auto _ : state) benchmark::DoNotOptimize(timer.ToNanoseconds(timer.GetTime()));
}
BENCHMARK(BM_TimerGetTimeToNanoseconds);

BENCHMARK_MAIN();
