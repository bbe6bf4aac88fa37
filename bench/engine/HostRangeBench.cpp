// The range checks of the host functions on the audio path: songprobe
// renders 2 s of a song whose code instrument plays on all 32 channels, its
// voices making many small host calls, each against the same song making
// as many calls of a host function that checks no range, in the same run.
// The ratio counters are checked / unchecked (wall time): what the checks
// cost beside the calls themselves. Each voice's call: HostKillDenormal once
// a frame on its instance data (beside HostDenormalKill once a frame), and
// 1,000 HostCopyMemory of 16 bytes within its instance data (beside 1,000
// HostGetSampleRate). Run it pinned (taskset): songprobe starts one mixer
// thread per processor of its mask, and the checks run on all of them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../tests/engine/CodeTestSupport.h"
#include "ProcessTimes.h"
#include "engine/ModuleWriter.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/SongHandle.h"
#include "tools/songprobe/SongProbe.h"

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

// A voice whose call plays 0.25 and runs Body (RBX: its instance
// data, R12D: the frames to render) before it returns.
std::string Voice(const std::string& body) {
  return R"(
CODE$FUNCTION$INSTANCEPROCESS:
  push rbx
  push r12
  mov rbx, rsi
  mov rdi, [rsp+24]
  mov r12d, [rsp+32]
  mov ecx, r12d
  add ecx, ecx
  mov eax, 0x3E800000
  rep stosd
  test r12d, r12d
  jz .done
)" + body +
         R"(
.done:
  pop r12
  pop rbx
  mov eax, 1
  ret 24
CODE$INSTANCEDATASIZE: dd 256
)";
}

const std::string kKillDenormal = Voice(R"(
.frame:
  mov dword [rbx], 1
  push rbx
  hostcall HOSTKILLDENORMAL
  dec r12d
  jnz .frame
)");
const std::string kDenormalKill = Voice(R"(
.frame:
  push 1
  hostcall HOSTDENORMALKILL
  fstp st0
  dec r12d
  jnz .frame
)");
const std::string kCopies = Voice(R"(
  mov r12d, 1000
.copy:
  push 16
  lea rax, [rbx+64]
  push rax
  push rbx
  hostcall HOSTCOPYMEMORY
  dec r12d
  jnz .copy
)");
const std::string kSampleRates = Voice(R"(
  mov r12d, 1000
.call:
  hostcall HOSTGETSAMPLERATE
  dec r12d
  jnz .call
)");

// The song file: instrument 1 of Source, a note on each of the 32 channels
// on the first row.
std::vector<std::uint8_t> SongFile(const std::string& source) {
  const auto image = codetest::AssembleNasm(source);
  if (!image) return {};
  TSongHandle song = NewSong();
  song->OwnFormat = kTrue;
  TSongInstrument& instrument = song->Instruments[0];
  instrument.Type = kInstrumentCode;
  instrument.Volume = 64;
  instrument.CodeData = codetest::MakeModule(true, image->Bytes());
  for (int c = 0; c < kSongChannels; ++c) song->Patterns[0][0][c] = {std::uint8_t(36 + c % 24), 1, 255, 0, 0};
  std::vector<std::uint8_t> bytes;
  if (!SaveModule(song.get(), bytes, false, true)) return {};
  return bytes;
}

void CompareRenders(benchmark::State& state, const std::string& checked, const std::string& unchecked) {
  const fs::path dir = fs::temp_directory_path() / ("morvandelisk_host_ranges_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path a = dir / "checked.mvk", b = dir / "unchecked.mvk";
  if (!songprobe::WriteFile(a, SongFile(checked)) || !songprobe::WriteFile(b, SongFile(unchecked))) {
    state.SkipWithError("the song files could not be made (nasm?)");
    return;
  }
  const std::string probe = SONGPROBE_PATH;
  double wallChecked = 0, wallUnchecked = 0;
  for (auto _ : state) {
    const auto x = benchsupport::RunProcess(
        {probe, "render", a.string(), (dir / "a.wav").string(), "--seconds", "2", "--run-code"});
    const auto y = benchsupport::RunProcess(
        {probe, "render", b.string(), (dir / "b.wav").string(), "--seconds", "2", "--run-code"});
    if (x.Wall < 0 || y.Wall < 0) {
      state.SkipWithError("songprobe failed");
      break;
    }
    wallChecked += x.Wall;
    wallUnchecked += y.Wall;
  }
  // A voice stopped by a refusal would be silenced: the checked song must
  // sound to its end.
  bool ok = false;
  const auto wav = songprobe::ReadFile(dir / "a.wav", ok);
  std::size_t sounding = 0;
  for (std::size_t at = 44; ok && at + 4 <= wav.size(); at += 4) sounding += wav[at + 3] != 0;
  if (!ok || sounding < (wav.size() - 44) / 4 * 9 / 10) state.SkipWithError("the checked song's voices did not play");
  const double n = double(state.iterations());
  state.counters["checked_s"] = wallChecked / n;
  state.counters["unchecked_s"] = wallUnchecked / n;
  state.counters["ratio"] = wallChecked / wallUnchecked;
  fs::remove_all(dir);
}

void BM_KillDenormalEveryFrame(benchmark::State& state) { CompareRenders(state, kKillDenormal, kDenormalKill); }
BENCHMARK(BM_KillDenormalEveryFrame)->Iterations(3)->Unit(benchmark::kSecond);

void BM_ThousandCopiesEveryCall(benchmark::State& state) { CompareRenders(state, kCopies, kSampleRates); }
BENCHMARK(BM_ThousandCopiesEveryCall)->Iterations(3)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
