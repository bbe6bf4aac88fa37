// The editors' hot paths against their budgets: the pattern editor's frame
// built into its text buffer (full HD, 16 pt: 2 ms), a key from the handler
// to the cell written and the repaint requested (1 ms, also while the audio
// side renders under the engine lock), an order-list key (1 ms) and the
// generator on a dense pattern (0.2 ms). Each reports its ratio to the
// budget and to a plain copy of the same data measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "editors/PatternEditorCore.h"
#include "editors/PatternGenerator.h"
#include "editors/PatternOrderLogic.h"
#include "engine/Render.h"
#include "platform/Locks.h"

using namespace morvandelisk;

namespace {

struct SongHolder {
  TSongEngine* song = new TSongEngine();
  SongHolder() { SongInit(song, 44100); }
  ~SongHolder() {
    SongDone(song);
    delete song;
  }
};

class Host final : public IPatternEditorHost {
 public:
  void Repaint() override { ++repaints; }
  TPatternEditorMemoryRows* PatternClipboard() override { return &clipboard; }
  long repaints = 0;
  TPatternEditorMemoryRows clipboard;
};

void FillDense(TSongEngine* song, int pattern) {
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 32; ++c)
      song->Patterns[pattern][r][c] = {std::uint8_t((r * 7 + c) % 120), std::uint8_t(1 + c % 9), std::uint8_t(r % 65),
                                       std::uint8_t(1 + r % 26), std::uint8_t(r * c)};
}

void BM_RenderTextFullHD(benchmark::State& state) {
  SongHolder holder;
  FillDense(holder.song, 0);
  Host host;
  TPatternEditorCore editor(host);
  editor.Song = holder.song;
  editor.UpdateTextMetrics(1920, 1080, 96);
  editor.Selection.Active = 1;
  editor.Selection.EndRow = 10;
  editor.Selection.EndChannel = 3;
  for (auto _ : state) {
    editor.RenderText();
    benchmark::DoNotOptimize(editor.Text.Buffer.data());
  }
  state.counters["budget_ratio"] =
      benchmark::Counter(double(state.iterations()) * 2e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RenderTextFullHD)->Unit(benchmark::kMicrosecond);

// Reference: clearing a buffer of the same size.
void BM_ClearTextBufferFullHD(benchmark::State& state) {
  std::vector<TPatternEditorDataPixel> buffer(240 * 64 * 4);
  for (auto _ : state) {
    std::fill(buffer.begin(), buffer.end(), TPatternEditorDataPixel{56, 71, 88, 0});
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_ClearTextBufferFullHD)->Unit(benchmark::kMicrosecond);

// One key: from the handler to the cell written and the repaint requested.
// The median and the 99th percentile of single keys are reported in
// microseconds; with playing = 1 an audio thread renders 2,048-frame blocks
// under the engine lock at the device's pace.
void BM_KeyToCell(benchmark::State& state) {
  SongHolder holder;
  platform::RecursiveLock engineLock;
  TEngineLockRef lockRef(engineLock);
  Host host;
  TPatternEditorCore editor(host);
  editor.Song = holder.song;
  editor.EngineLock = &lockRef;
  editor.UpdateTextMetrics(1920, 1080, 96);
  editor.RenderView();
  KeyboardLayout = 0;
  std::atomic<bool> stop{false};
  std::thread audio;
  if (state.range(0)) {
    FillDense(holder.song, 1);
    holder.song->Orders[0] = 1;
    PlaybackReset(holder.song);
    holder.song->Playing = kTrue;
    audio = std::thread([&] {
      std::vector<float> buffer(2048 * 2);
      while (!stop) {
        {
          std::lock_guard<platform::RecursiveLock> hold(engineLock);
          RenderBuffer(holder.song, buffer.data(), 2048);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(46440));
      }
    });
  }
  std::vector<double> samples;
  samples.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    editor.HandleKey('Z', 0);
    const auto end = std::chrono::steady_clock::now();
    samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  stop = true;
  if (audio.joinable()) audio.join();
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    state.counters["budget_ratio"] = samples[samples.size() / 2] / 1000.0;
  }
  KeyboardLayout = -1;
}
BENCHMARK(BM_KeyToCell)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

class OrderHost final : public IPatternOrderHost {
 public:
  TPatternOrderEditorCore* core = nullptr;
  void MoveRow(std::int32_t row) override { core->SelectCell(row); }
};

void BM_OrderKey(benchmark::State& state) {
  SongHolder holder;
  OrderHost host;
  TPatternOrderEditorCore orders(host);
  host.core = &orders;
  orders.Song = holder.song;
  orders.MainFormSet = true;
  orders.SelectCell(3);
  for (auto _ : state) {
    orders.KeyDown('7', 0);
    benchmark::DoNotOptimize(holder.song->Orders[3]);
  }
  state.counters["budget_ratio"] =
      benchmark::Counter(double(state.iterations()) * 1e-3, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OrderKey)->Unit(benchmark::kMicrosecond);

void BM_RandomizeDensePattern(benchmark::State& state) {
  SongHolder holder;
  FillDense(holder.song, 0);
  std::uint32_t tick = 0;
  for (auto _ : state) {
    RandomizePattern(holder.song->Patterns[0], holder.song->Patterns[1], [&tick] { return ++tick; });
    benchmark::DoNotOptimize(holder.song->Patterns[1]);
  }
  state.counters["budget_ratio"] = benchmark::Counter(double(state.iterations()) * 0.2e-3,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RandomizeDensePattern)->Unit(benchmark::kMicrosecond);

// Reference: copying the pattern, which Duplicate does before the generator.
void BM_CopyPattern(benchmark::State& state) {
  SongHolder holder;
  FillDense(holder.song, 0);
  for (auto _ : state) {
    std::memcpy(holder.song->Patterns[1], holder.song->Patterns[0], sizeof holder.song->Patterns[0]);
    benchmark::DoNotOptimize(holder.song->Patterns[1]);
  }
}
BENCHMARK(BM_CopyPattern)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
