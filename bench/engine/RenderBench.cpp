// The channel renderer per frame on each path, and whole render calls of a
// 32-channel song on 1, 2, 4 and all mixer workers. "realtime" is how many
// times faster than 44,100 Hz playback; the linear path and the one-worker
// song are the references the others compare with.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/ChannelRenderer.h"
#include "engine/CodeMemory.h"
#include "engine/MixerWorkers.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/Processor.h"
#include "engine/Render.h"
#include "engine/SamplePreparation.h"
#include "engine/SincTable.h"
#include "engine/VectorKernels.h"
#include "platform/Processor.h"

namespace {

using namespace morvandelisk;

constexpr std::int64_t kOne32 = std::int64_t{1} << 32;

// A looped stereo sample of two detuned sines, prepared.
void MakeSample(TSongInstrument* instrument, std::uint8_t flags) {
  const std::uint32_t length = 200000;
  instrument->Type = kInstrumentSample;
  instrument->Length = length;
  instrument->Flags = std::uint8_t(flags | kInstrumentFlagLoop);
  instrument->LoopStart = 1000;
  instrument->LoopEnd = length;
  instrument->C4Speed = 22050;
  instrument->Volume = 64;
  instrument->SampleData = AllocateSampleFrames(length);
  for (std::uint32_t k = 0; k < length; ++k) {
    instrument->SampleData[2 * k] = float(0.3 * std::sin(0.031 * k));
    instrument->SampleData[2 * k + 1] = float(0.3 * std::sin(0.029 * k));
  }
  PrepareSample(nullptr, instrument);
}

double ProcessCpuSeconds() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// The nominal clock from /proc/cpuinfo; 0 when unknown.
double ProcessorHz() {
  std::FILE* file = std::fopen("/proc/cpuinfo", "r");
  if (file == nullptr) return 0;
  char line[256];
  double mhz = 0;
  while (std::fgets(line, sizeof line, file) != nullptr)
    if (std::sscanf(line, "cpu MHz : %lf", &mhz) == 1) break;
  std::fclose(file);
  return mhz * 1e6;
}

void BM_RenderChannel(benchmark::State& state, std::uint8_t flags, double step, TKernelPath path) {
  InitSincTable();
  SelectKernelPath(path);
  std::unique_ptr<TSongEngine> song(new TSongEngine());
  song->DeclickDecay = float(std::exp(-1.0 / (44100 * 0.002825)));
  TSongInstrument instrument{};
  MakeSample(&instrument, flags);
  TPlaybackChannel* channel = &song->Channels[0];
  channel->Enabled = channel->Active = kTrue;
  channel->Instrument = &instrument;
  channel->Step32 = std::llround(step * 4294967296.0);
  channel->SincTable = SelectSincSet(channel->Step32);
  channel->Position = 5000 * kOne32 + 123456789;
  channel->Gain[0] = channel->Gain[1] = channel->GainTarget[0] = channel->GainTarget[1] = 0.7f;
  channel->ChannelGain = channel->ChannelGainTarget = 1.0f;
  ScopedMixerFloatState floatState;
  const double cpuBefore = ProcessCpuSeconds();
  for (auto _ : state) {
    RenderChannel(song.get(), channel, kRenderChunkFrames);
    benchmark::DoNotOptimize(channel->Output[0]);
  }
  // The share of the processor's multiply-add peak the sinc path reaches, on
  // CPU time (the machine may be shared): 2 x 128 multiply-adds per row,
  // two rows between phases, per side; against two 256-bit FMA units (as
  // AVX2 has them) and two 512-bit ones.
  const double cpuNsPerFrame =
      (ProcessCpuSeconds() - cpuBefore) * 1e9 / (double(state.iterations()) * kRenderChunkFrames);
  const bool onPhase = (channel->Step32 & ((std::int64_t{1} << 20) - 1)) == 0 && step != 1.0;
  const double flopsPerFrame =
      step == 1.0 ? 0.0 : 2.0 * 128 * (onPhase ? 1 : 2) * ((flags & kInstrumentFlagStereo) ? 2 : 1);
  const double hz = ProcessorHz();
  state.counters["cpu_ns_per_frame"] = cpuNsPerFrame;
  if (flopsPerFrame > 0 && hz > 0) {
    state.counters["fma_peak_256"] = flopsPerFrame / (cpuNsPerFrame * 1e-9 * hz * 32);
    state.counters["fma_peak_512"] = flopsPerFrame / (cpuNsPerFrame * 1e-9 * hz * 64);
  }
  state.counters["ns_per_frame"] = benchmark::Counter(
      double(kRenderChunkFrames), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["realtime"] =
      benchmark::Counter(double(kRenderChunkFrames) / 44100.0, benchmark::Counter::kIsIterationInvariantRate);
  SelectKernelPath(BestKernelPath());
  FreeSampleFrames(instrument.SampleData);
  std::free(instrument.PreparedLeft);
}
BENCHMARK_CAPTURE(BM_RenderChannel, linear_stereo, kInstrumentFlagStereo, 1.0, BestKernelPath());
BENCHMARK_CAPTURE(BM_RenderChannel, sinc_mono, 0, 1.2345, BestKernelPath());
BENCHMARK_CAPTURE(BM_RenderChannel, sinc_stereo, kInstrumentFlagStereo, 1.2345, BestKernelPath());
BENCHMARK_CAPTURE(BM_RenderChannel, sinc_mono_AVX2, 0, 1.2345, TKernelPath::AVX2);
BENCHMARK_CAPTURE(BM_RenderChannel, sinc_stereo_AVX2, kInstrumentFlagStereo, 1.2345, TKernelPath::AVX2);
BENCHMARK_CAPTURE(BM_RenderChannel, sinc_mono_SSE, 0, 1.2345, TKernelPath::SSE);
BENCHMARK_CAPTURE(BM_RenderChannel, sinc_mono_x87, 0, 1.2345, TKernelPath::X87);
BENCHMARK_CAPTURE(BM_RenderChannel, sinc_mono_on_phase, 0, 1.0 + 1.0 / 4096, BestKernelPath());
// A step whose phase stays put for the whole chunk: the two rows stay in the
// first-level cache, so these show the arithmetic alone, and the distance to
// sinc_mono and sinc_stereo is what fetching rows from the table costs.
BENCHMARK_CAPTURE(BM_RenderChannel, sinc_mono_rows_cached, 0, 1.0 + 1.0 / (1 << 30), BestKernelPath());
BENCHMARK_CAPTURE(BM_RenderChannel, sinc_stereo_rows_cached, kInstrumentFlagStereo, 1.0 + 1.0 / (1 << 30),
                  BestKernelPath());

// RenderBuffer(2048) of a song with 32 sounding channels whose notes change
// every 4 rows (so background copies fade too): median and 99th percentile.
void BM_RenderBuffer32Channels(benchmark::State& state) {
  InitSincTable();
  const int workers = int(state.range(0)) > 0 ? int(state.range(0)) : platform::ProcessorCount();
  SetMixerWorkerCountForTesting(workers);
  std::unique_ptr<TSongEngine> song(new TSongEngine());
  SongInit(song.get(), 44100);
  TSongInstrument* instrument = SongInstrument(song.get(), 1);
  MakeSample(instrument, kInstrumentFlagStereo);
  std::memcpy(instrument->Magic, "SCRS", 4);
  for (int row = 0; row < kRowsPerPattern; row += 4)
    for (int c = 0; c < kSongChannels; ++c)
      song->Patterns[0][row][c] = TMorvandeliskPatternNote{std::uint8_t(30 + (c * 7 + row) % 40), 1, 48, 0, 0};
  PlaybackReset(song.get());
  song->Playing = kTrue;
  std::vector<float> buffer(2 * 2048);
  std::vector<double> seconds;
  // CPU of every thread of the process (the workers' included), per call.
  const double cpuBefore = ProcessCpuSeconds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    RenderBuffer(song.get(), buffer.data(), 2048);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    seconds.push_back(elapsed);
  }
  std::sort(seconds.begin(), seconds.end());
  state.counters["process_cpu_us"] = (ProcessCpuSeconds() - cpuBefore) / double(seconds.size()) * 1e6;
  state.counters["workers"] = song->WorkerCount;
  state.counters["median_us"] = seconds[seconds.size() / 2] * 1e6;
  state.counters["p99_us"] = seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)] * 1e6;
  state.counters["realtime"] = (2048.0 / 44100.0) / seconds[seconds.size() / 2];
  SongDone(song.get());
  SetMixerWorkerCountForTesting(0);
}
BENCHMARK(BM_RenderBuffer32Channels)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(600)
    ->Unit(benchmark::kMicrosecond);

// The parallel threshold: chunks of a song with 1 to 8 sounding voices, on
// one thread and on 4 workers with the threshold off. Where 4 workers stop
// being faster per chunk is where the rendering thread should stay alone.
void BM_RenderChunkFewVoices(benchmark::State& state) {
  InitSincTable();
  const int voices = int(state.range(0));
  const int workers = int(state.range(1));
  SetMixerWorkerCountForTesting(workers);
  SetMixerParallelMinimumForTesting(0);
  std::unique_ptr<TSongEngine> song(new TSongEngine());
  SongInit(song.get(), 44100);
  TSongInstrument* instrument = SongInstrument(song.get(), 1);
  MakeSample(instrument, kInstrumentFlagStereo);
  std::memcpy(instrument->Magic, "SCRS", 4);
  for (int c = 0; c < voices; ++c)
    song->Patterns[0][0][c] = TMorvandeliskPatternNote{std::uint8_t(30 + c * 7), 1, 48, 0, 0};
  PlaybackReset(song.get());
  song->Playing = kTrue;
  const std::int32_t frames = std::int32_t(state.range(2));
  std::vector<float> buffer(2 * std::size_t(frames));
  std::vector<double> seconds;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    RenderBuffer(song.get(), buffer.data(), frames);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.SetIterationTime(seconds.back());
  }
  std::sort(seconds.begin(), seconds.end());
  state.counters["median_us"] = seconds[seconds.size() / 2] * 1e6;
  state.counters["voice_frames"] = double(voices) * frames;
  SongDone(song.get());
  SetMixerParallelMinimumForTesting(-1);
  SetMixerWorkerCountForTesting(0);
}
BENCHMARK(BM_RenderChunkFewVoices)
    ->ArgsProduct({{1, 2, 4, 8, 16}, {1, 4}, {64, 256, 882}})
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
