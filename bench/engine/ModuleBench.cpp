// Module files: loading the whole S3M corpus, songprobe info of each corpus
// file in a process of its own, and whole songs rendered by songprobe, each
// against openmpt123 doing the same work in the same run (the ratio counters:
// ours / openmpt123's, below 1 is faster). Run it pinned (taskset): the
// children inherit the affinity mask, and songprobe starts one mixer thread
// per processor of it, so one core and all cores are two runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "ProcessTimes.h"
#include "engine/ModuleReader.h"
#include "tools/songprobe/SongProbe.h"

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = fs::path(MORVANDELISK_SHARED_DIR) / "corpus" / "s3m";

std::vector<fs::path> CorpusFiles() {
  std::vector<fs::path> files;
  if (!fs::exists(kCorpus)) return files;
  for (const auto& e : fs::recursive_directory_iterator(kCorpus)) {
    if (e.is_regular_file() && e.path().filename().string().find(".s3m") != std::string::npos) {
      files.push_back(e.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

using benchsupport::RunProcess;
using benchsupport::TProcessTimes;

double TimeProcess(const std::vector<std::string>& args) { return RunProcess(args).Wall; }

// Loads every corpus file and measures its length (what `openmpt123 --info`
// does for each file), against openmpt123 --info over the same files.
void BM_LoadCorpus(benchmark::State& state) {
  const auto files = CorpusFiles();
  if (files.empty()) {
    state.SkipWithError("shared/corpus/s3m is absent");
    return;
  }
  std::vector<std::vector<std::uint8_t>> bytes;
  for (const auto& f : files) {
    bool ok = false;
    bytes.push_back(songprobe::ReadFile(f, ok));
  }
  std::vector<std::string> info = {"openmpt123", "--info"};
  for (const auto& f : files) info.push_back(f.string());
  // Song records are initialised outside the timing: opening a file re-uses
  // the one record the program has.
  double load = 0, length = 0, theirs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<songprobe::SongPtr> songs;
    for (std::size_t i = 0; i < bytes.size(); ++i) songs.push_back(songprobe::NewSong());
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    std::vector<bool> loaded;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      loaded.push_back(LoadModule(songs[i].get(), bytes[i].data(), bytes[i].size()));
    }
    const auto middle = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (loaded[i]) benchmark::DoNotOptimize(CalculateSongLength(songs[i].get()));
    }
    const auto end = std::chrono::steady_clock::now();
    load += std::chrono::duration<double>(middle - start).count();
    length += std::chrono::duration<double>(end - middle).count();
    state.PauseTiming();
    theirs += TimeProcess(info);
    songs.clear();
    state.ResumeTiming();
  }
  const double n = double(state.iterations());
  state.counters["files"] = double(files.size());
  state.counters["load_ms"] = load / n * 1000;
  state.counters["length_ms"] = length / n * 1000;
  state.counters["openmpt123_info_ms"] = theirs / n * 1000;
  state.counters["ratio_vs_openmpt123_info"] = theirs > 0 ? (load + length) / theirs : -1;
}
BENCHMARK(BM_LoadCorpus)->Unit(benchmark::kMillisecond)->Iterations(3);

// songprobe info of each corpus file, one process each (it must not touch
// the sinc table), against openmpt123 --info of the same files.
void BM_InfoEachFile(benchmark::State& state) {
  const auto files = CorpusFiles();
  if (files.empty()) {
    state.SkipWithError("shared/corpus/s3m is absent");
    return;
  }
  double ours = 0, theirs = 0, oursCpu = 0, theirsCpu = 0;
  std::int64_t oursPeak = 0, theirsPeak = 0;
  for (auto _ : state) {
    double iteration = 0;
    for (const auto& file : files) {
      const TProcessTimes a = RunProcess({SONGPROBE_PATH, "info", file.string()});
      const TProcessTimes b = RunProcess({"openmpt123", "--info", file.string()});
      if (a.Wall < 0 || b.Wall < 0) continue;  // a file one side refuses: no figure either side
      iteration += a.Wall;
      ours += a.Wall;
      oursCpu += a.Cpu;
      oursPeak = std::max(oursPeak, a.PeakKiB);
      theirs += b.Wall;
      theirsCpu += b.Cpu;
      theirsPeak = std::max(theirsPeak, b.PeakKiB);
    }
    state.SetIterationTime(iteration);
  }
  const double n = double(state.iterations());
  state.counters["files"] = double(files.size());
  state.counters["ours_total_ms"] = ours / n * 1000;
  state.counters["openmpt123_total_ms"] = theirs / n * 1000;
  state.counters["ratio_wall"] = theirs > 0 ? ours / theirs : -1;
  state.counters["ratio_cpu"] = theirsCpu > 0 ? oursCpu / theirsCpu : -1;
  state.counters["ours_peak_MiB"] = double(oursPeak) / 1024;
  state.counters["openmpt123_peak_MiB"] = double(theirsPeak) / 1024;
}
BENCHMARK(BM_InfoEachFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// Whole corpus songs rendered to a float WAV by songprobe (128-tap sinc),
// against openmpt123 --render -q --float with its 8-tap filter (without -q
// its console output slows it down and flatters us). The twelve are the
// corpus's PCM songs of five seconds and more, short and long, few and many
// channels; the AdLib, fuzzer and loader-test files would time other things.
// Best of the runs of each side (the machine is shared), wall and CPU, and
// each side's peak memory.
const char* const kRenderSongs[] = {
    "libxmp-data/inside_out.s3m",                     // 8 channels, 242 s
    "audacious-uade/nes_song_thingy.s3m",             // 5 channels, 177 s
    "libxmp-data/pattern_loop_st301.s3m",             // 16 channels, 26 s
    "libxmp-data/pattern_loop_st321.s3m",             // 16 channels, 8 s
    "libxmp-data/pattern_loop_mpt.s3m",               // 4 channels, 10 s
    "libxmp-data/stereo.s3m",                         // 1 channel, 6 s, stereo samples
    "openmpt-player-tests/PeriodLimit.s3m",           // 2 channels, 28 s
    "openmpt-player-tests/PeriodLimitUpper.s3m",      // 2 channels, 20 s
    "openmpt-player-tests/ParamMemory.s3m",           // 2 channels, 18 s
    "openmpt-player-tests/OxxMemory.s3m",             // 1 channel, 17 s
    "openmpt-player-tests/OxxMemoryWithRetrig.s3m",   // 2 channels, 15 s
    "openmpt-player-tests/OffsetLoopWraparound.s3m",  // 16 channels, 6 s
};

void BM_RenderSong(benchmark::State& state) {
  const fs::path song = kCorpus / kRenderSongs[state.range(0)];
  if (!fs::exists(song)) {
    state.SkipWithError("corpus song absent");
    return;
  }
  state.SetLabel(song.filename().string());
  const fs::path dir = fs::temp_directory_path() / ("morvandelisk-bench-modules-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // openmpt123 writes its WAV beside the song: it renders a copy.
  const fs::path copy = dir / song.filename();
  fs::copy_file(song, copy, fs::copy_options::overwrite_existing);
  TProcessTimes ours{1e30, 1e30, 0}, theirs{1e30, 1e30, 0};
  for (auto _ : state) {
    const TProcessTimes a = RunProcess({SONGPROBE_PATH, "render", song.string(), (dir / "ours.wav").string()});
    const TProcessTimes b = RunProcess({"openmpt123", "--render", "-q", "--force", "--samplerate", "44100", "--float",
                                        "--filter", "8", copy.string()});
    if (a.Wall < 0 || b.Wall < 0) {
      state.SkipWithError("a render failed");
      break;
    }
    ours = {std::min(ours.Wall, a.Wall), std::min(ours.Cpu, a.Cpu), std::max(ours.PeakKiB, a.PeakKiB)};
    theirs = {std::min(theirs.Wall, b.Wall), std::min(theirs.Cpu, b.Cpu), std::max(theirs.PeakKiB, b.PeakKiB)};
    state.SetIterationTime(a.Wall);
  }
  state.counters["ours_s"] = ours.Wall;
  state.counters["openmpt123_s"] = theirs.Wall;
  state.counters["ours_cpu_s"] = ours.Cpu;
  state.counters["openmpt123_cpu_s"] = theirs.Cpu;
  state.counters["ratio_wall"] = ours.Wall / theirs.Wall;
  state.counters["ratio_cpu"] = ours.Cpu / theirs.Cpu;
  state.counters["ours_peak_MiB"] = double(ours.PeakKiB) / 1024;
  state.counters["openmpt123_peak_MiB"] = double(theirs.PeakKiB) / 1024;
  std::error_code error;
  fs::remove_all(dir, error);
}
BENCHMARK(BM_RenderSong)
    ->DenseRange(0, int(std::size(kRenderSongs)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
