// Parsing and folding a generated 20,000-line Orvel source (5,000 functions,
// 2,000 globals, 1,000 distinct float constants), against scanning the same
// text alone, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "compiler/OrvelFrontEnd.h"

using namespace morvandelisk::orvel;

namespace {

// Builds the text: 2,000 one-line globals, then functions of four lines for three in every five f
// and procedures of three lines for the other two, so 2,000 + 3,000 × 4 + 2,000 × 3 = 20,000
// lines.
std::string GeneratedSource() {
  std::string s;
  for (int g = 0; g < 2000; ++g) {
    s += "variable g" + std::to_string(g) + (g % 2 ? " as double\n" : " as longint\n");
  }
  for (int f = 0; f < 5000; ++f) {
    const std::string n = std::to_string(f);
    if (f % 5 < 3) {
      // c runs from 0 to 999, so each literal c/10 "." c%10 "25" is one of 1,000 values; f = 12
      // gives 1.225 and reads global g84.
      const int c = f % 1000;
      s += "function f" + n + "(a b as longint) as double\ncode\n";
      s += "result = g" + std::to_string((f * 7) % 2000) + " * " + std::to_string(c / 10) + "." +
           std::to_string(c % 10) + "25 + sin(0.5) * (a + b shl 2) - " + n + "\nend\n";
    } else {
      s += "procedure p" + n + "\ncode\nend\n";
    }
  }
  return s;
}

const std::string& Source() {
  // Built on the first call and shared by every later scan and parse.
  static const std::string source = GeneratedSource();
  return source;
}

// Wall seconds for one scan of the whole text with a new front end; the final tkEOF token is
// counted too.
double ScanSeconds() {
  const auto start = std::chrono::steady_clock::now();
  TOrvelFrontEnd fe;
  fe.StartScanner(Source());
  std::size_t tokens = 0;
  do {
    fe.NextToken();
    ++tokens;
  } while (fe.Scan.TokenKind != tkEOF);
  benchmark::DoNotOptimize(tokens);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ScanOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ScanSeconds());
  state.counters["lines"] = 20000;
}
BENCHMARK(BM_ScanOnly)->Unit(benchmark::kMillisecond);

void BM_ParseAndFold(benchmark::State& state) {
  double scan = 0;
  // Three scans averaged before the timed loop give the divisor for ratio_to_scan.
  for (int i = 0; i < 3; ++i) scan += ScanSeconds();
  scan /= 3;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TOrvelFrontEnd fe;
    std::string error;
    // A failed parse reports the front end's error text through SkipWithError.
    if (!fe.Parse(Source(), error)) state.SkipWithError(error.c_str());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Front end time as a multiple of scanning the same text.
  state.counters["ratio_to_scan"] = total / static_cast<double>(state.iterations()) / scan;
}
BENCHMARK(BM_ParseAndFold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
