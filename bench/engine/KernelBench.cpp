// The resampler's inner kernel on each path, and the sinc table's build
// against loading it from the cache. The x87 dot product is the reference
// the vector paths are compared with; the build is compared with the load.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/Processor.h"
#include "engine/SincTable.h"
#include "engine/VectorKernels.h"
#include "platform/Processor.h"

namespace {

using namespace morvandelisk;

std::vector<float> RandomFloats(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = dist(rng);
  return v;
}

template <float (*Kernel)(const float*, const float*, std::int32_t)>
void BM_DotProduct128(benchmark::State& state) {
  ScopedMixerFloatState floatState;
  // Many kernels over a sample-sized buffer, as the resampler walks it.
  const auto taps = RandomFloats(128 * 64, 1);
  const auto samples = RandomFloats(65536, 2);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Kernel(taps.data() + (i & 63) * 128, samples.data() + (i & 8191) * 7, 128));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DotProduct128<DotProductX87>)->Name("DotProduct128/x87");
BENCHMARK(BM_DotProduct128<DotProductSSE>)->Name("DotProduct128/SSE");

void BM_DotProduct128AVX2(benchmark::State& state) {
  if (!HasAVX2FMA) {
    state.SkipWithError("no AVX2/FMA on this processor");
    return;
  }
  BM_DotProduct128<DotProductAVX2>(state);
}
BENCHMARK(BM_DotProduct128AVX2)->Name("DotProduct128/AVX2");

// The build against the cache load, on 1, 2 and all processors: the build
// spreads its sets over threads, the load is one thread reading one file
// (from the page cache once it has been read).
void BM_SincTableBuild(benchmark::State& state) {
  std::unique_ptr<float[]> tables(new float[kSincTableFloats]);
  std::int64_t ratios[kSincSets];
  for (auto _ : state) BuildSincTables(tables.get(), ratios, int(state.range(0)));
  state.counters["threads"] = double(state.range(0) > 0 ? state.range(0) : platform::ProcessorCount());
}
BENCHMARK(BM_SincTableBuild)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_SincTableCacheLoad(benchmark::State& state) {
  InitSincTable();  // makes sure the build tree's cache exists
  std::unique_ptr<float[]> tables(new float[kSincTableFloats]);
  std::int64_t ratios[kSincSets];
  const std::string path = UserSincCachePath();
  for (auto _ : state) {
    if (!LoadSincCache(path, tables.get(), ratios)) state.SkipWithError("no cache");
  }
}
BENCHMARK(BM_SincTableCacheLoad)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
