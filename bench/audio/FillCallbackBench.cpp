// The fill callback's own time per 2,048-frame buffer (min/max rings,
// snapshot, conversion, publication, FFT and spectrogram column), with a
// renderer that only copies a prepared signal, against the reference of one
// buffer's worth of real time (46.4 ms): the ratio is the share of the
// device's budget the callback itself takes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/Audio.h"

using namespace morvandelisk;

namespace {

float signal[2 * kAudioFramesPerBuffer];

void CopyRender(TSongEngine*, float* buffer, std::int32_t frames) {
  std::memcpy(buffer, signal, sizeof(float) * 2 * std::size_t(frames));
  RenderPositionCount = 4;
  for (int i = 0; i < 4; ++i) RenderPositions[i].FrameOffset = i * 512;
}

void Percentiles(benchmark::State& state, std::vector<double>& samples) {
  std::sort(samples.begin(), samples.end());
  const double median = samples[samples.size() / 2];
  const double p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  const double budget = 1e6 * kAudioFramesPerBuffer / kAudioSampleRate;  // microseconds
  state.counters["median_us"] = median;
  state.counters["p99_us"] = p99;
  state.counters["median_of_budget"] = median / budget;
  state.counters["p99_of_budget"] = p99 / budget;
}

}  // namespace

static void BM_FillCallbackOwnTimePerBuffer(benchmark::State& state) {
  for (int k = 0; k < kAudioFramesPerBuffer; ++k) {
    signal[2 * k] = 0.5f * std::sin(0.01f * float(k));
    signal[2 * k + 1] = 0.25f * std::cos(0.013f * float(k));
  }
  auto song = std::make_unique<TSongEngine>();
  SetOutputAudioChoices({"", "", ""});
  BuildAnalysisWindow();
  StartAudioOutput(song.get());
  SetAudioRenderFunction(CopyRender);
  std::vector<std::int16_t> device(2 * kAudioFramesPerBuffer);
  std::vector<double> samples;
  std::int64_t written = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    AudioFillCallback(song.get(), device.data(), kAudioFramesPerBuffer, written);
    const auto end = std::chrono::steady_clock::now();
    written += kAudioFramesPerBuffer;
    samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    benchmark::DoNotOptimize(device.data());
  }
  SetAudioRenderFunction(nullptr);
  StopAudioOutput();
  Percentiles(state, samples);
}
BENCHMARK(BM_FillCallbackOwnTimePerBuffer)->Iterations(2000);

BENCHMARK_MAIN();
