// MIDI import: the largest corpus MIDI file imported the way the open command
// does it (song re-initialisation included), against two references measured
// in the same run: `midicsv` reading and printing the same file (a whole
// process, so mostly its start-up: an upper bound for "instant"), and the
// song re-initialisation alone, the part of every import that does not
// depend on the file. Counters: ms per import and the ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ProcessTimes.h"
#include "engine/MidiImport.h"
#include "tools/songprobe/SongProbe.h"

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

fs::path LargestCorpusMidi() {
  const fs::path corpus = fs::path(MORVANDELISK_SHARED_DIR) / "corpus" / "midi";
  fs::path largest;
  if (!fs::exists(corpus)) return largest;
  std::uintmax_t size = 0;
  for (const auto& e : fs::recursive_directory_iterator(corpus)) {
    if (e.is_regular_file() && e.path().extension() == ".mid" && e.file_size() > size) {
      size = e.file_size();
      largest = e.path();
    }
  }
  return largest;
}

double TimeProcess(const std::vector<std::string>& args) { return benchsupport::RunProcess(args).Wall; }

void BM_ImportLargestMidi(benchmark::State& state) {
  const fs::path file = LargestCorpusMidi();
  if (file.empty()) {
    state.SkipWithError("shared/corpus/midi is absent");
    return;
  }
  bool ok = false;
  const auto bytes = songprobe::ReadFile(file, ok);
  songprobe::SongPtr song = songprobe::NewSong();
  TMidiImportSongRecord window(song.get());
  double import = 0, reinit = 0, midicsv = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!ImportMIDI(window, bytes.data(), bytes.size(), kMidiImportRowsPerBeat, true)) {
      state.SkipWithError("the import refused the file");
      return;
    }
    auto middle = std::chrono::steady_clock::now();
    SongDone(song.get());
    SongInit(song.get(), 44100);
    const auto end = std::chrono::steady_clock::now();
    import += std::chrono::duration<double>(middle - start).count();
    reinit += std::chrono::duration<double>(end - middle).count();
    state.PauseTiming();
    midicsv += TimeProcess({"midicsv", file.string()});
    state.ResumeTiming();
  }
  const double n = double(state.iterations());
  state.SetLabel(file.filename().string() + ", " + std::to_string(bytes.size()) + " bytes");
  state.counters["import_ms"] = import / n * 1000;
  state.counters["reinit_ms"] = reinit / n * 1000;
  state.counters["midicsv_ms"] = midicsv / n * 1000;
  state.counters["ratio_vs_midicsv"] = midicsv > 0 ? import / midicsv : -1;
  state.counters["ratio_vs_reinit"] = reinit > 0 ? import / reinit : -1;
}
BENCHMARK(BM_ImportLargestMidi)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
