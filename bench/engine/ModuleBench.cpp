// Module files: loading the whole S3M corpus, and rendering inside_out.s3m
// with songprobe, each against openmpt123 doing the same work in the same
// run (the ratio counters: ours / openmpt123's, below 1 is faster).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ModuleReader.h"
#include "tools/songprobe/SongProbe.h"

extern char** environ;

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

// Wall time in seconds of a process run with an argument vector (no shell),
// its output sent to /dev/null; negative when it cannot run.
double TimeProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

// The whole of inside_out.s3m (242 s of music) rendered to a float WAV by
// songprobe, against openmpt123 --render with its 8-tap sinc filter.
void BM_RenderInsideOut(benchmark::State& state) {
  const fs::path song = kCorpus / "libxmp-data" / "inside_out.s3m";
  if (!fs::exists(song)) {
    state.SkipWithError("inside_out.s3m is absent");
    return;
  }
  const fs::path dir = fs::temp_directory_path() / "morvandelisk-bench-modules";
  fs::create_directories(dir);
  const fs::path copy = dir / "inside_out.s3m";
  fs::copy_file(song, copy, fs::copy_options::overwrite_existing);
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    const double t = TimeProcess({SONGPROBE_PATH, "render", song.string(), (dir / "ours.wav").string()});
    if (t < 0) {
      state.SkipWithError("songprobe render failed");
      return;
    }
    ours += t;
    state.SetIterationTime(t);
    theirs += TimeProcess({"openmpt123", "--render", "--force", "--samplerate", "44100", "--float",
                           "--filter", "8", copy.string()});
  }
  state.counters["ratio_vs_openmpt123_render"] = theirs > 0 ? ours / theirs : -1;
}
BENCHMARK(BM_RenderInsideOut)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
