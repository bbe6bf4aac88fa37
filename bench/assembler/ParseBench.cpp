// Parse-only speed of the assembler front end on a generated 100,000-line
// source in the shapes the compiler writes (sections, labels, instructions
// with memory operands, data, EQU constants), against a plain scan of the
// same text (counting lines and characters) in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "assembler/VorqCore.h"

using namespace morvandelisk;

namespace {

constexpr int kLines = 100000;

std::string GeneratedSource() {
  std::string s =
      ".cpu(all)\n.target(tri32)\nIMAGE_SCN_CNT_CODE = 0x20\nIMAGE_SCN_MEM_READ = 0x40000000\n"
      ".code{\n.section(\".text\", IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_READ){\n";
  int lines = 6;
  for (int f = 0; lines < kLines - 4; ++f) {
    const std::string n = std::to_string(f);
    s += "FUNCTION$F" + n + ": // line " + n + "\n";
    s += "push ebp\nmov ebp,esp\nsub esp,16\n";
    s += "fld dword ptr [ebp+8]\nfmul qword ptr CONSTANT$" + n + "\n";
    s += "mov eax,[ebp-4]\nlea ecx,[eax+eax*4+" + n + "]\n";
    s += "cmp eax," + std::to_string(f % 300) + "\njle FUNCTION$F" + n + "$END\n";
    s += "FUNCTION$F" + n + "$END:\nmov esp,ebp\npop ebp\nret 4\n";
    s += "CONSTANT$" + n + ": dq 1.25\nSIZE$" + n + " EQU " + n + " * 4\n";
    lines += 16;
  }
  s += "}\n}\n";
  return s;
}

const std::string& Source() {
  static const std::string source = GeneratedSource();
  return source;
}

double ScanSeconds() {
  const auto start = std::chrono::steady_clock::now();
  std::size_t lines = 0, letters = 0;
  for (char c : Source()) {
    lines += c == '\n';
    letters += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  }
  benchmark::DoNotOptimize(lines);
  benchmark::DoNotOptimize(letters);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ScanOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ScanSeconds());
  state.counters["lines"] = kLines;
}
BENCHMARK(BM_ScanOnly)->Unit(benchmark::kMillisecond);

void BM_ParseOnly(benchmark::State& state) {
  double scan = 0;
  for (int i = 0; i < 5; ++i) scan += ScanSeconds();
  scan /= 5;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TAssembler assembler;
    assembler.Options.Target = kTargetTRI32;
    assembler.Parse(Source());
    if (assembler.Messages.HasError) state.SkipWithError(assembler.Messages.FirstError.c_str());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double perParse = total / static_cast<double>(state.iterations());
  state.counters["lines_per_second"] = kLines / perParse;
  // Parse time as a multiple of scanning the same text.
  state.counters["ratio_to_scan"] = perParse / scan;
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
