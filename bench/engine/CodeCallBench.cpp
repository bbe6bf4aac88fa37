// The cost of entering compiled code and of one host-function call from it,
// against a plain indirect C++ call measured in the same run. The code is a
// hand-assembled TRI image (no assembler needed at run time).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/CodeCall.h"
#include "engine/CodeData.h"
#include "engine/CodeImage.h"
#include "engine/CodeModules.h"
#include "engine/HostFunctions.h"
#include "engine/MorvandeliskEngine.h"

using namespace morvandelisk;

namespace {

constexpr int kHostCallsPerEntry = 100;

void PutU32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

void PutName(std::vector<uint8_t>& v, const char* name) {
  PutU32(v, static_cast<uint32_t>(std::strlen(name) + 1));
  v.insert(v.end(), name, name + std::strlen(name) + 1);
}

// Offset 0: "Reset", an empty entry (RET). Offset 16: "Process", a loop of
// kHostCallsPerEntry calls of HostGetSampleRate as compiled code makes them
// (MOV RAX, imm64 / CALL RAX), keeping its counter in RBX.
std::vector<uint8_t> BenchImage() {
  std::vector<uint8_t> code(16, 0xCC);
  code[0] = 0xC3;
  const uint8_t loop[] = {0xBB, kHostCallsPerEntry,
                          0,    0,
                          0,  // mov ebx, n
                          0x48, 0xB8,
                          0,    0,
                          0,    0,
                          0,    0,
                          0,    0,     // mov rax, imm64
                          0xFF, 0xD0,  // call rax
                          0xFF, 0xCB,  // dec ebx
                          0x75, 0xF0,  // jnz back to mov rax
                          0xC3};       // ret 0 (three slots, left to the caller)
  code.insert(code.end(), loop, loop + sizeof loop);
  const uint32_t importAt = 16 + 7;
  std::vector<uint8_t> file = {'T', 'R', 'I', 0};
  PutU32(file, static_cast<uint32_t>(code.size()));
  PutU32(file, static_cast<uint32_t>(code.size()));
  PutU32(file, 1);
  PutU32(file, 2);
  PutU32(file, 0);  // table offsets, patched below
  PutU32(file, 0);
  file.insert(file.end(), code.begin(), code.end());
  const auto fixups = static_cast<uint32_t>(file.size());
  file.insert(file.end(), {2, 64, 0});
  PutU32(file, importAt);
  PutName(file, "CODE$FUNCTION$HOSTGETSAMPLERATE");
  const auto exports = static_cast<uint32_t>(file.size());
  PutName(file, "CODE$FUNCTION$RESET");
  PutU32(file, 0);
  PutName(file, "CODE$FUNCTION$PROCESS");
  PutU32(file, 16);
  std::memcpy(&file[20], &fixups, 4);
  std::memcpy(&file[24], &exports, 4);
  return file;
}

struct Linked {
  std::unique_ptr<TSongEngine> Song = std::make_unique<TSongEngine>();
  TCodeData* Module = nullptr;
  Linked() {
    Song->SampleRate = 44100;
    const std::vector<uint8_t> image = BenchImage();
    Module = CreateCodeModule(kFalse, "", 1);
    Module->Image = static_cast<uint8_t*>(std::malloc(image.size()));
    std::memcpy(Module->Image, image.data(), image.size());
    Module->ImageSize = static_cast<int32_t>(image.size());
    LinkCodeModule(Song.get(), Module);
  }
  ~Linked() { UnlinkCodeModule(Song.get(), Module); }
};

__attribute__((noinline)) uint64_t EmptyFunction(uint64_t a) {
  benchmark::ClobberMemory();
  return a;
}

void BM_ReferenceIndirectCall(benchmark::State& state) {
  uint64_t (*volatile target)(uint64_t) = EmptyFunction;
  for (auto _ : state) benchmark::DoNotOptimize(target(1));
}
BENCHMARK(BM_ReferenceIndirectCall);

// The module-level call sequence: header, recovery point, control word off.
void BM_CallCodeEntryEmpty(benchmark::State& state) {
  Linked l;
  if (!CodeModuleLinked(l.Module)) {
    state.SkipWithError("the image did not link");
    return;
  }
  const uint64_t args[] = {1, 2, 3};
  uint64_t result;
  for (auto _ : state) {
    CallCodeEntry(l.Module, l.Module->ProcReset, 0, nullptr, args, 3, false, &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CallCodeEntryEmpty);

// The same with the x87 control word loaded and restored (link, reset and
// unlink calls).
void BM_CallCodeEntryEmptyWithControlWord(benchmark::State& state) {
  Linked l;
  uint64_t result;
  for (auto _ : state) {
    CallCodeEntry(l.Module, l.Module->ProcReset, 0, nullptr, nullptr, 0, true, &result);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_CallCodeEntryEmptyWithControlWord);

// Reference for the host call: the implementation called directly from C++.
void BM_ReferenceHostImplementation(benchmark::State& state) {
  Linked l;
  TCodeInstanceHeader header{l.Song.get(), nullptr};
  int32_t (*volatile target)(TCodeInstanceHeader*) noexcept = HostGetSampleRate;
  for (auto _ : state) benchmark::DoNotOptimize(target(&header));
}
BENCHMARK(BM_ReferenceHostImplementation);

// One host-function call from compiled code, through its stub: the entry
// makes kHostCallsPerEntry of them; the counter is per host call.
void BM_HostFunctionCallFromCode(benchmark::State& state) {
  Linked l;
  const uint64_t args[] = {0, 0, 0};
  uint64_t result = 0;
  if (!CallCodeEntry(l.Module, l.Module->GlobalProcProcess, 0, nullptr, args, 3, false, &result) || result != 44100) {
    state.SkipWithError("the host-call entry did not run");
    return;
  }
  for (auto _ : state) {
    CallCodeEntry(l.Module, l.Module->GlobalProcProcess, 0, nullptr, args, 3, false, &result);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * kHostCallsPerEntry);
  state.counters["ns_per_host_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * kHostCallsPerEntry,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostFunctionCallFromCode);

}  // namespace

BENCHMARK_MAIN();
