// The engine's own work for a module with large instances: songprobe info
// and a render of 1.28 s of a song whose code instrument declares 15 MiB of
// instance data a voice (975 MiB in all) and does nothing, with a note on
// all 32 channels every row, against the same song with 16 bytes a voice,
// in the same run. The ratio counters are large / plain (wall time); the
// goal is a difference of well under a second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../../tests/engine/CodeTestSupport.h"
#include "ProcessTimes.h"
#include "engine/CodeModules.h"
#include "engine/ModuleWriter.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/SongHandle.h"
#include "tools/songprobe/SongProbe.h"

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

// The song file: instrument 1 with InstanceBytes of instance data a voice,
// a note on every channel on every row of pattern 0.
std::vector<std::uint8_t> SongFile(const char* instanceBytes) {
  const auto image = codetest::AssembleNasm(std::string(R"(
CODE$FUNCTION$INSTANCEPROCESS:
  mov rdi, [rsp+8]
  mov ecx, [rsp+16]
  add ecx, ecx
  xor eax, eax
  rep stosd
  mov eax, 1
  ret 24
CODE$INSTANCEDATASIZE: dd )") + instanceBytes +
                                            "\n");
  if (!image) return {};
  TSongHandle song = NewSong();
  song->OwnFormat = kTrue;
  TSongInstrument& instrument = song->Instruments[0];
  instrument.Type = kInstrumentCode;
  instrument.Volume = 64;
  instrument.CodeData = codetest::MakeModule(true, image->Bytes());
  for (int row = 0; row < kRowsPerPattern; ++row)
    for (int c = 0; c < kSongChannels; ++c)
      song->Patterns[0][row][c] = {std::uint8_t(36 + (row + c) % 24), 1, 255, 0, 0};
  std::vector<std::uint8_t> bytes;
  if (!SaveModule(song.get(), bytes, false, true)) return {};
  return bytes;
}

void BM_LargeInstances(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("morvandelisk_large_instances_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path large = dir / "large.mvk", plain = dir / "plain.mvk";
  if (!songprobe::WriteFile(large, SongFile("15 << 20")) || !songprobe::WriteFile(plain, SongFile("16"))) {
    state.SkipWithError("the song files could not be made (nasm?)");
    return;
  }
  const std::string probe = SONGPROBE_PATH;
  double infoLarge = 0, infoPlain = 0, renderLarge = 0, renderPlain = 0;
  std::int64_t peakLarge = 0, peakPlain = 0;
  for (auto _ : state) {
    const benchsupport::TProcessTimes a = benchsupport::RunProcess({probe, "info", large.string(), "--run-code"});
    const benchsupport::TProcessTimes b = benchsupport::RunProcess({probe, "info", plain.string(), "--run-code"});
    const benchsupport::TProcessTimes c = benchsupport::RunProcess(
        {probe, "render", large.string(), (dir / "l.wav").string(), "--seconds", "1.28", "--run-code"});
    const benchsupport::TProcessTimes d = benchsupport::RunProcess(
        {probe, "render", plain.string(), (dir / "p.wav").string(), "--seconds", "1.28", "--run-code"});
    if (a.Wall < 0 || b.Wall < 0 || c.Wall < 0 || d.Wall < 0) {
      state.SkipWithError("songprobe failed");
      break;
    }
    infoLarge += a.Wall;
    infoPlain += b.Wall;
    renderLarge += c.Wall;
    renderPlain += d.Wall;
    peakLarge = std::max(peakLarge, std::max(a.PeakKiB, c.PeakKiB));
    peakPlain = std::max(peakPlain, std::max(b.PeakKiB, d.PeakKiB));
  }
  const double n = double(state.iterations());
  state.counters["info_large_s"] = infoLarge / n;
  state.counters["info_plain_s"] = infoPlain / n;
  state.counters["info_ratio"] = infoLarge / infoPlain;
  state.counters["render_large_s"] = renderLarge / n;
  state.counters["render_plain_s"] = renderPlain / n;
  state.counters["render_ratio"] = renderLarge / renderPlain;
  state.counters["peak_large_MiB"] = double(peakLarge) / 1024;
  state.counters["peak_plain_MiB"] = double(peakPlain) / 1024;
  fs::remove_all(dir);
}
BENCHMARK(BM_LargeInstances)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
