// Analysis and resynthesis of 10 s of 44.1 kHz mono at the dialog's defaults
// (goal 1 s; with gap fill 8, 1.5 s) and the engine's decode of the stream
// (goal 0.5 s). The reference measured in the same run is the bare
// transform of every analysis frame; counters give seconds and the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "audio/YelkFFT.h"
#include "engine/ResynthesisDecoder.h"
#include "resynthesis/AdditiveSynthesis.h"
#include "resynthesis/PartialTracking.h"
#include "resynthesis/SpectralPeaks.h"
#include "resynthesis/WrsStream.h"
#include "resynthesis/YelkStream.h"

using namespace morvandelisk;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A voice of 8 harmonics with vibrato and a slow level swell, plus a second
// voice a fifth above: tracks that bend, start and end.
std::vector<long double> Music() {
  const std::size_t n = 441000;
  std::vector<long double> s(n, 0.0L);
  for (double base : {220.0, 330.0}) {
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = double(i) / 44100;
      const double hz = base * (1 + 0.01 * std::sin(2 * kPi * 5 * t));
      phase += 2 * kPi * hz / 44100;
      const double level = 0.04 * (0.6 + 0.4 * std::sin(2 * kPi * 0.3 * t));
      for (int h = 1; h <= 8; ++h) s[i] += level / h * std::sin(h * phase);
    }
  }
  return s;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ReferenceSeconds(const std::vector<long double>& signal) {
  const auto start = std::chrono::steady_clock::now();
  TSTFTFrames frames(signal, 1024, 256, 4);
  std::vector<long double> spectrum(1024);
  for (std::int64_t f = 0; f < frames.FrameCount(); ++f) frames.Spectrum(f, spectrum.data());
  benchmark::DoNotOptimize(spectrum.data());
  return Seconds(start);
}

void AnalyseAndResynthesise(benchmark::State& state, std::int32_t gapLength, double goal) {
  const auto signal = Music();
  const double reference = ReferenceSeconds(signal);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto a = WRSCreate();
    TWRSSettings settings;
    settings.GapLen = gapLength;
    WRSApplySettings(*a, settings, 44100);
    WRSAnalyze(*a, signal);
    TYelkStream stream;
    WriteWRSStream(*a, stream);
    ReadWRSStream(*a, stream);
    std::vector<long double> out;
    WRSSynthesize(*a, out, 1.0f);
    benchmark::DoNotOptimize(out.data());
    seconds = Seconds(start);
    state.counters["slots"] = double(a->Tracks.size());
  }
  state.counters["seconds"] = seconds;
  state.counters["goal_ratio"] = seconds / goal;
  state.counters["vs_transform"] = seconds / reference;
}

void BM_AnalyseResynthesise10s(benchmark::State& state) { AnalyseAndResynthesise(state, 0, 1.0); }
void BM_AnalyseResynthesise10sGap8(benchmark::State& state) { AnalyseAndResynthesise(state, 8, 1.5); }

void BM_EngineDecode10s(benchmark::State& state) {
  const auto signal = Music();
  const double reference = ReferenceSeconds(signal);
  auto a = WRSCreate();
  WRSApplySettings(*a, TWRSSettings{}, 44100);
  WRSAnalyze(*a, signal);
  const auto bytes = BuildWRSStream(*a);
  std::vector<float> out(2 * signal.size());
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(DecodeWRSStream(bytes.data(), bytes.size(), out.data(), std::uint32_t(signal.size()), 8));
    seconds = Seconds(start);
  }
  state.counters["seconds"] = seconds;
  state.counters["goal_ratio"] = seconds / 0.5;
  state.counters["vs_transform"] = seconds / reference;
}

}  // namespace

BENCHMARK(BM_AnalyseResynthesise10s)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AnalyseResynthesise10sGap8)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_EngineDecode10s)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_MAIN();
