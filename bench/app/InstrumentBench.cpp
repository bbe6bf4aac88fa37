// The instrument panel's long sample tools.
// - Resample of 10 s of stereo 44,100 -> 48,000 Hz against `sox rate -v` on
//   the same data, measured in the same run; the counter is the ratio (goal
//   25 at most).
// - Fix loops on 1 M frames of silence (goal 1 s at most).
// - With a song playing (a fill thread taking the engine lock once a buffer,
//   as the audio callback does), the fills that waited longer than one
//   buffer (2,048 frames) while Normalize, Fix loops and Resample ran on
//   10 M frames (goal 0).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "app/core/InstrumentCommands.h"
#include "app/core/InstrumentSampleTools.h"
#include "engine/CodeMemory.h"
#include "engine/Render.h"
#include "engine/SamplePreparation.h"

namespace {

using namespace morvandelisk;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Interleaved stereo at 44,100 Hz: left is 440 Hz at 0.4 plus 9,000 Hz at 0.1, right is 660 Hz at
// 0.4, so no sample exceeds 0.5 in magnitude.
std::vector<float> TestSignal(std::size_t frames) {
  std::vector<float> v(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    v[2 * i] = float(0.4 * std::sin(2 * std::numbers::pi * 440.0 * double(i) / 44100) +
                     0.1 * std::sin(2 * std::numbers::pi * 9000.0 * double(i) / 44100));
    v[2 * i + 1] = float(0.4 * std::sin(2 * std::numbers::pi * 660.0 * double(i) / 44100));
  }
  return v;
}

// Writes the signal as raw 32-bit floats (4 bytes each), times one sox run including its process
// start and file I/O, and deletes both files; returns -1 when sox fails or is absent.
double SoxSeconds(const std::vector<float>& stereo) {
  const fs::path in = fs::temp_directory_path() / ("mvk_bench_in_" + std::to_string(::getpid()) + ".f32");
  const fs::path out = fs::temp_directory_path() / ("mvk_bench_out_" + std::to_string(::getpid()) + ".f32");
  std::ofstream(in, std::ios::binary)
      .write(reinterpret_cast<const char*>(stereo.data()), std::streamsize(stereo.size() * 4));
  const std::string command =
      "sox -t f32 -r 44100 -c 2 " + in.string() + " -t f32 " + out.string() + " rate -v 48000 2>/dev/null";
  const auto start = Clock::now();
  const int rc = std::system(command.c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove(in);
  fs::remove(out);
  return rc == 0 ? seconds : -1.0;
}

void BM_Resample10sStereoAgainstSox(benchmark::State& state) {
  // 441,000 frames is 10 s at 44,100 Hz; ScaleFrames supplies the output length at 48,000 Hz.
  const std::uint32_t frames = 441000;
  const std::vector<float> in = TestSignal(frames);
  const auto n = std::uint32_t(ScaleFrames(frames, 44100, 48000));
  std::vector<float> out(2 * std::size_t(n));
  double ours = 0, sox = 0;
  int runs = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    ResampleStereo(in.data(), frames, 44100, 48000, out.data(), n);
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(out.data());
    // sox runs with timing paused, so only our resample enters the benchmark's time, while both
    // are summed for the counters.
    state.PauseTiming();
    sox += SoxSeconds(in);
    state.ResumeTiming();
    ++runs;
  }
  state.counters["ours_s"] = ours / runs;
  state.counters["sox_s"] = sox / runs;
  // Example: 0.2 s against 0.05 s gives 4, inside the goal of 25; a sox total of zero or less, as
  // when every run returned -1, gives -1.
  state.counters["ratio_to_sox"] = sox > 0 ? ours / sox : -1;
}
BENCHMARK(BM_Resample10sStereoAgainstSox)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FixLoopsSilence1M(benchmark::State& state) {
  std::vector<float> stereo(2 * 1000000, 0.0f);
  for (auto _ : state) {
    // The mono mix is rebuilt inside the timed loop, so its cost counts toward each iteration.
    const std::vector<float> mono = MonoMix(stereo.data(), 1000000);
    std::uint32_t s, e;
    benchmark::DoNotOptimize(FixLoopPoints(mono.data(), 1000000, 500000, 1000000, s, e));
  }
}
BENCHMARK(BM_FixLoopsSilence1M)->Unit(benchmark::kMillisecond)->Iterations(3);

// Answers every question with yes and offers no file name, so no tool is stopped by a dialog.
struct TBenchDialogs final : TDialogs {
  bool Ask(const QString&, TDefaultAnswer) override { return true; }
  void Inform(const QString&) override {}
  void Error(const QString&) override {}
  void Warn(const QString&) override {}
  std::optional<QString> OpenFileName(const TFileDialogSpec&) override { return std::nullopt; }
  std::optional<QString> SaveFileName(const TFileDialogSpec&) override { return std::nullopt; }
};

// Fills of 2,048 frames under the engine lock at the device's pace while
// `work` runs on this thread; the counter is the fills that waited for the
// lock longer than one buffer.
void BM_LockWaitsDuringSampleTools(benchmark::State& state) {
  // The argument picks the tool: 0 Normalize, 1 Fix loops, anything else Resample to 48,000 Hz.
  const int tool = int(state.range(0));
  TFormMainState main;
  main.Song = NewSongRecord();
  SongInit(main.Song.get(), 44100);
  PlaybackReset(main.Song.get());
  main.CurrentInstrument = 1;
  TBenchDialogs dialogs;
  TNullInstrumentView view;
  TInstrumentCommands commands(main, dialogs, view);
  const std::uint32_t frames = 10000000;
  std::int64_t late = 0, fills = 0;
  double worstMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Untimed setup: a fresh sample instrument gets 10 M frames of a sine at half amplitude on
    // both channels, and PrepareSample runs under the engine lock, as the fill thread will take
    // it.
    commands.CreateSampleInstrument();
    TSongInstrument& i = main.Song->Instruments[0];
    FreeSampleFrames(i.SampleData);
    i.SampleData = AllocateSampleFrames(frames);
    for (std::uint32_t f = 0; f < frames; ++f)
      i.SampleData[2 * f] = i.SampleData[2 * f + 1] = float(std::sin(double(f) * 0.0123) * 0.5);
    i.Length = frames;
    i.C4Speed = 44100;
    i.LoopStart = 1000;
    i.LoopEnd = frames - 3;
    i.Flags = 1 | 2 | 4;
    {
      std::lock_guard lock(main.EngineLock);
      PrepareSample(main.Song.get(), &i);
      main.Song->Playing = kTrue;
    }
    commands.PreviewNote(48, 1);
    std::atomic<bool> running{true};
    // 2,048 frames at 44,100 Hz is 46,439 microseconds after integer division, the wait past which
    // a fill counts as late.
    const auto buffer = std::chrono::microseconds(2048 * 1000000LL / 44100);
    std::thread fill([&] {
      std::vector<float> out(2 * 2048);
      // Deadlines advance by whole buffers from the start, not from each wake-up, so one late fill
      // does not shift the later ones; the wait is measured from wake-up to getting the lock.
      auto next = Clock::now();
      while (running.load()) {
        next += buffer;
        std::this_thread::sleep_until(next);
        const auto asked = Clock::now();
        std::lock_guard lock(main.EngineLock);
        const double waited = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
        worstMs = std::max(worstMs, waited);
        // late, fills and worstMs are written only by this thread and read after join, which
        // orders those accesses.
        if (waited > std::chrono::duration<double, std::milli>(buffer).count()) ++late;
        ++fills;
        RenderBuffer(main.Song.get(), out.data(), 2048);
      }
    });
    // Only the tool is timed; starting and stopping the fill thread lie outside the timing.
    state.ResumeTiming();
    switch (tool) {
      case 0: commands.Normalize(); break;
      case 1: commands.FixLoops(); break;
      default: commands.Resample(48000); break;
    }
    state.PauseTiming();
    running = false;
    fill.join();
    state.ResumeTiming();
  }
  SongDone(main.Song.get());
  state.counters["fills"] = double(fills);
  state.counters["late_fills"] = double(late);
  state.counters["worst_wait_ms"] = worstMs;
}
BENCHMARK(BM_LockWaitsDuringSampleTools)
    ->ArgName("tool_normalize0_fixloops1_resample2")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
