// The wave editor over a 10 M-frame stereo sample, 1,920 x 400 pixels: the
// cached repaint (goal 16 ms), the dirty paint against a plain min/max pass
// over the same floats (goal 3x), ZoomOut from the end (goal 1 ms), and
// BuildSpectrogram of 60 s against numpy's same computation (goal 3x).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "OracleTiming.h"
#include "editors/WaveEditorCore.h"

using namespace morvandelisk;

namespace {

// 10,000,000 interleaved stereo frames, which is 20,000,000 floats (80 MB) shared by the
// benchmarks.
constexpr std::int32_t kFrames = 10'000'000;

const std::vector<float>& Stereo() {
  // Built once on first use and kept for the whole run. Each benchmark calls it before its timed
  // loop, so generating the data is never timed.
  static const std::vector<float> data = [] {
    std::vector<float> d(std::size_t(kFrames) * 2);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = float(std::sin(double(i) * 0.001) * 0.8);
    return d;
  }();
  return data;
}

// Turns off the spectrum and pitch layers and the marker, so Paint draws only the waveform. It
// then points the editor at the shared floats as 32-bit float stereo. The closing Paint is
// untimed, so every loop starts after one full paint.
void Setup(TWaveEditorCore& e, TWaveScrollBar& scroll) {
  e.Layers.DrawSpectrum = e.Layers.DrawPitch = false;
  e.Marks.MarkerPosition = -1;
  e.Resize(1920, 400);
  e.Sample.Data = Stereo().data();
  e.Sample.Bits = 32;
  e.Sample.Float = true;
  e.Sample.Channels = 2;
  e.Sample.Length = kFrames;
  scroll.Assigned = true;
  e.ResetZoom(scroll);
  e.Paint(scroll);
}

void BM_CachedRepaint(benchmark::State& state) {
  TWaveEditorCore e;
  TWaveScrollBar scroll;
  Setup(e, scroll);
  for (auto _ : state) {
    e.Paint(scroll);
    benchmark::DoNotOptimize(e.Canvas.Pixels.data());
  }
  state.counters["goal_ms"] = 16;
}
BENCHMARK(BM_CachedRepaint)->Unit(benchmark::kMillisecond);

// Reference: the minimum and maximum of each column's frames, both channels.
void BM_PlainMinMaxPass(benchmark::State& state) {
  const float* d = Stereo().data();
  for (auto _ : state) {
    float lo[2] = {0, 0}, hi[2] = {0, 0};
    // 10,000,000 / 1,920 gives 5,208 frames per column. The inclusive bound below reads 5,209, and
    // each column's last frame is also the next column's first.
    const std::int64_t perColumn = kFrames / 1920;
    for (std::int64_t x = 0; x < 1920; ++x)
      for (int c = 0; c < 2; ++c) {
        // The range starts at 0 for each column, so the zero line always lies inside it, as a
        // drawn column's does.
        lo[c] = hi[c] = 0;
        for (std::int64_t f = x * perColumn; f <= (x + 1) * perColumn && f < kFrames; ++f) {
          lo[c] = std::min(lo[c], d[2 * f + c]);
          hi[c] = std::max(hi[c], d[2 * f + c]);
        }
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
      }
  }
}
BENCHMARK(BM_PlainMinMaxPass)->Unit(benchmark::kMillisecond);

void BM_DirtyPaint(benchmark::State& state) {
  TWaveEditorCore e;
  TWaveScrollBar scroll;
  Setup(e, scroll);
  for (auto _ : state) {
    // Marking the view dirty before each Paint makes every iteration a full repaint;
    // BM_PlainMinMaxPass is its reference.
    e.View.Dirty = true;
    e.Paint(scroll);
    benchmark::DoNotOptimize(e.Canvas.Pixels.data());
  }
}
BENCHMARK(BM_DirtyPaint)->Unit(benchmark::kMillisecond);

void BM_ZoomOutFromTheEnd(benchmark::State& state) {
  TWaveEditorCore e;
  TWaveScrollBar scroll;
  Setup(e, scroll);
  for (auto _ : state) {
    // The reset is untimed: zoom 2 with Start 100 frames before the end puts the view at the
    // sample's far end, so only ZoomOut is measured.
    state.PauseTiming();
    e.View.Zoom = 2.0f;
    e.View.Start = kFrames - 100;
    state.ResumeTiming();
    e.ZoomOut(scroll);
    benchmark::DoNotOptimize(e.View.Start);
  }
  state.counters["goal_ms"] = 1;
}
BENCHMARK(BM_ZoomOutFromTheEnd)->Unit(benchmark::kMicrosecond);

void BM_BuildSpectrogram60s(benchmark::State& state) {
  // 60 s at 44.1 kHz is 2,646,000 samples of a chirp, sin(i² × 1e-9) × 0.5.
  const std::int64_t n = 60 * 44100;
  std::vector<float> x(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) x[std::size_t(i)] = float(std::sin(double(i) * i * 1e-9) * 0.5);
  double ours = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<double> out;
    BuildSpectrogram(x.data(), n, out, kSpectrogramHop, kSpectrogramSize);
    ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(out.data());
  }
  // The oracle reads the input as raw doubles (8 bytes each, 21,168,000 bytes in all) and writes
  // its result to the same name with ".out". Both files are removed afterwards.
  const auto in = std::filesystem::temp_directory_path() / ("bench-spec-" + std::to_string(::getpid()));
  {
    // The inner scope closes the stream, so the file is complete before the oracle reads it.
    std::vector<double> d(x.begin(), x.end());
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(d.data()), std::streamsize(d.size() * 8));
  }
  const double numpy = OracleSeconds("spectrogram " + in.string() + " " + in.string() + ".out 1024 4096");
  std::filesystem::remove(in);
  std::filesystem::remove(in.string() + ".out");
  state.counters["ours_s"] = ours;
  state.counters["numpy_s"] = numpy;
  // Reads 0 when numpy is unavailable (OracleSeconds returned 0).
  state.counters["ratio_to_numpy"] = numpy > 0 ? ours / numpy : 0;  // goal <= 3
}
BENCHMARK(BM_BuildSpectrogram60s)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
