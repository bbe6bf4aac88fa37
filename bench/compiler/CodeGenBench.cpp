// The code generator: compile time of a 200-line instrument (front end and
// generator, against the front end alone), and the 64-bit form of a sine
// InstanceProcess per sample against a plain C++ loop computing the same
// samples, both measured in the same run (goal: at most 2x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "../../tests/compiler/OrvelTestSupport.h"
#include "../../tests/engine/CodeTestSupport.h"
#include "compiler/OrvelCompiler.h"
#include "compiler/OrvelFrontEnd.h"
#include "engine/CodeData.h"
#include "engine/CodeModules.h"
#include "engine/MorvandeliskEngine.h"
#include "engine/Processor.h"

using namespace morvandelisk;
using namespace morvandelisk::orvel;

namespace {

// About 200 lines: state, helpers, note handling and a voice loop.
std::string Instrument() {
  // The source opens with instance state (five floats, two integers) and a 64-entry float table,
  // which every function below can read and write.
  std::string s =
      "instance Phase Amp Cutoff Low Band as float\n"
      "         Stage Counter as integer\n"
      "variable Table as array[64] of float\n";
  // Sixteen Shape functions make up most of the lines; InstanceProcess calls only Shape0 and
  // Shape1, so the others add compile work but no run time.
  for (int f = 0; f < 16; ++f) {
    const std::string n = std::to_string(f);
    // The index is spliced into the constant, so Shape3 gets "x * 3.5". That gives each function
    // its own text, and "k and 63" keeps the table index within 0..63.
    s += "function Shape" + n +
         "(x as float, k as integer) as float\n"
         "variable t as double\n"
         "         i as integer\n"
         "code\n"
         "  t = x * " +
         n +
         ".5 + sin(x) * 0.25\n"
         "  for i = 1 to k do\n"
         "    if t > 1.0 then\n"
         "      t = t - 2.0\n"
         "    else if t < -1.0 then\n"
         "      t = t + 2.0\n"
         "    end\n"
         "  end\n"
         "  result = t * Table[k and 63]\n"
         "end\n";
  }
  s += "procedure InstanceNoteOn(Note Velocity as integer)\ncode\n  Phase = 0.0\n  Amp = Velocity / 127.0\n"
       "  Stage = 1\nend\n"
       "function InstanceProcess(OutputBuffer as pointer to float, ToDoCount as integer, PhaseIncrement as float) as "
       "integer\n"
       "variable i as integer\n         v as float\ncode\n"
       "  for i = 1 to ToDoCount do\n"
       "    v = Shape0(Phase, 3) + Shape1(Phase, 2) * Amp\n"
       "    Low = Low + Cutoff * Band\n"
       "    Band = Band + Cutoff * (v - Low - Band)\n"
       "    OutputBuffer^ = Low\n"
       "    OutputBuffer = OutputBuffer + sizeof(float)\n"
       "    OutputBuffer^ = Band\n"
       "    OutputBuffer = OutputBuffer + sizeof(float)\n"
       "    Phase = frac(Phase + PhaseIncrement)\n"
       "  end\n"
       "  result = Stage\nend\n";
  return s;
}

// The front end alone is timed as the mean of 20 parses before the timed loop. ratio_to_front_end
// then divides the mean full compile by that mean, with both on the x86_64 form.
void BM_CompileInstrument(benchmark::State& state) {
  const std::string source = Instrument();
  double frontEnd = 0;
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    if (!OrvelParse(source, TTargetForm::x86_64, error)) state.SkipWithError(error.c_str());
    frontEnd += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  frontEnd /= 20;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // A fresh request each iteration, so every compile starts from the same default settings.
    TOrvelCompileRequest request;
    request.Target = TTargetForm::x86_64;
    std::string error, text;
    if (!OrvelCompile(source, request, error, text)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(text);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Counts newline characters, which equals the line count because every generated line ends in
  // one.
  state.counters["lines"] = static_cast<double>(std::count(source.begin(), source.end(), '\n'));
  // Front end and generator as a multiple of the front end alone.
  state.counters["ratio_to_front_end"] = total / static_cast<double>(state.iterations()) / frontEnd;
}
BENCHMARK(BM_CompileInstrument)->Unit(benchmark::kMillisecond);

// One sine per frame goes into the first of two float slots, and frac keeps Phase within 0..1.
const char kSine[] =
    "instance Phase as float\n"
    "procedure InstanceNoteOn(Note Velocity as integer)\ncode\n  Phase = 0.0\nend\n"
    "function InstanceProcess(OutputBuffer as pointer to float, ToDoCount as integer, PhaseIncrement as float) as "
    "integer\n"
    "variable i as integer\n"
    "code\n"
    "  for i = 1 to ToDoCount do\n"
    "    OutputBuffer^ = sin(Phase * twopi)\n"
    "    OutputBuffer = OutputBuffer + sizeof(float)\n"
    "    OutputBuffer^ = OutputBuffer^\n"
    "    OutputBuffer = OutputBuffer + sizeof(float)\n"
    "    Phase = frac(Phase + PhaseIncrement)\n"
    "  end\n"
    "  result = 1\n"
    "end\n";

// A saw: the same loop without the x87's sine.
const char kSaw[] =
    "instance Phase as float\n"
    "procedure InstanceNoteOn(Note Velocity as integer)\ncode\n  Phase = 0.0\nend\n"
    "function InstanceProcess(OutputBuffer as pointer to float, ToDoCount as integer, PhaseIncrement as float) as "
    "integer\n"
    "variable i as integer\n"
    "code\n"
    "  for i = 1 to ToDoCount do\n"
    "    OutputBuffer^ = Phase * 2.0 - 1.0\n"
    "    OutputBuffer = OutputBuffer + sizeof(float)\n"
    "    OutputBuffer^ = OutputBuffer^\n"
    "    OutputBuffer = OutputBuffer + sizeof(float)\n"
    "    Phase = frac(Phase + PhaseIncrement)\n"
    "  end\n"
    "  result = 1\n"
    "end\n";

// The same samples in C++: x87-free double arithmetic, float state.
template <bool Sine>
__attribute__((noinline)) void CppSine(float* out, int frames, float increment, float& phase) {
  // Each frame stores the same value in both slots and advances out by two, matching the compiled
  // loop's layout. The phase is summed in double and wrapped by subtracting its truncation: from
  // 0.995 plus 0.01, p is 1.005 and phase becomes about 0.005.
  for (int i = 0; i < frames; ++i) {
    const auto v = Sine ? static_cast<float>(std::sin(static_cast<double>(phase) * (2 * M_PI)))
                        : static_cast<float>(static_cast<double>(phase) * 2.0 - 1.0);
    out[0] = v;
    out[1] = v;
    out += 2;
    const double p = static_cast<double>(phase) + increment;
    phase = static_cast<float>(p - std::trunc(p));
  }
}

// Within each iteration the compiled call and the C++ loop run back to back on the same out
// buffer, so both are timed under the same conditions. The C++ phase is a local, separate from the
// module's Phase.
template <bool Sine>
void BM_InstanceProcess(benchmark::State& state) {
  constexpr int kFrames = 256;
  // The source is compiled to the x86_64 form, rewritten in NASM syntax and assembled by nasm. A
  // failed build skips the benchmark before any song or module exists.
  const std::string text = orveltest::Compile(Sine ? kSine : kSaw, TTargetForm::x86_64);
  auto built = codetest::AssembleNasm(orveltest::ToNasm(text));
  if (!built) {
    state.SkipWithError("nasm failed");
    return;
  }
  auto song = codetest::MakeSong();
  TCodeData* module = codetest::MakeModule(true, built->Bytes());
  LinkCodeModule(song.get(), module);
  TPlaybackChannel* channel = &song->Channels[0];
  float out[2 * kFrames];
  // Held for the rest of the function, so the note-on and every process call run under it.
  ScopedCodeFPUControl control;
  // Runs InstanceNoteOn with note 60 and velocity 100, which sets Phase to 0 before the first
  // process call.
  CallInstanceNoteOn(module, channel, 60, 100);
  float phase = 0;
  double compiled = 0, cpp = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // Each call renders 256 frames at a phase step of 0.01, so the phase wraps about 2.56 times
    // per call.
    benchmark::DoNotOptimize(CallInstanceProcess(module, channel, out, kFrames, 0.01f));
    compiled += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    CppSine<Sine>(out, kFrames, 0.01f, phase);
    benchmark::ClobberMemory();
    cpp += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  // Total seconds over iterations times 256 frames: 0.0005 s over 100 iterations gives 0.0005e9 /
  // 25600, about 19.5 ns.
  state.counters["ns_per_sample"] = compiled * 1e9 / static_cast<double>(state.iterations() * kFrames);
  state.counters["cpp_ns_per_sample"] = cpp * 1e9 / static_cast<double>(state.iterations() * kFrames);
  // The goal is at most 2.
  state.counters["ratio_to_cpp"] = compiled / cpp;
  // The module is unlinked while the song still exists, before song goes out of scope.
  UnlinkCodeModule(song.get(), module);
}
// Goal: the sine at most 2x the C++ loop. The saw shows the share of the
// designed x87 sequences (fsin, fprem) in it.
BENCHMARK(BM_InstanceProcess<true>)->Name("BM_SineInstanceProcess");
// The same template with the saw source. The gap between the two runs is the cost of the sine.
BENCHMARK(BM_InstanceProcess<false>)->Name("BM_SawInstanceProcess");

}  // namespace

BENCHMARK_MAIN();
