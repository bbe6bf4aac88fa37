// End-to-end assembly speed (parse, passes, TRI64 image in memory) on one
// generated program of integer, x87 and SSE lines with a label and a jump
// every ten lines, against GNU as assembling the same program in its Intel
// syntax in the same run. Also the growth of the time from 10k to 100k to
// 1M lines, plain and jump-dense.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <string>

#include "assembler/VorqCore.h"

using namespace morvandelisk;

namespace {

// ours: our syntax; theirs: GNU as Intel syntax. jumpEvery: a jump per
// that many lines.
void Generate(int lines, int jumpEvery, std::string& ours, std::string& theirs) {
  ours = ".target(tri64)\n";
  theirs = ".intel_syntax noprefix\n.text\n";
  static const char* const kOurs[] = {"mov rax, qword ptr [rbx+8]",     "add rax, rcx",    "imul rdx, rax, 12",
                                      "fld qword ptr [rbp-16]",         "fmul st0, st1",   "fstp qword ptr [rbp-24]",
                                      "movsd xmm0, qword ptr [rsp+32]", "addsd xmm0, xmm1"};
  static const char* const kTheirs[] = {"mov rax, qword ptr [rbx+8]",     "add rax, rcx",    "imul rdx, rax, 12",
                                        "fld qword ptr [rbp-16]",         "fmul st, st(1)",  "fstp qword ptr [rbp-24]",
                                        "movsd xmm0, qword ptr [rsp+32]", "addsd xmm0, xmm1"};
  int label = 0;
  for (int i = 0; i < lines; ++i) {
    if (i % 10 == 0) {
      const std::string l = "L" + std::to_string(label++) + ":\n";
      ours += l;
      theirs += l;
    } else if (i % jumpEvery == jumpEvery - 1) {
      const std::string j = "jne L" + std::to_string(label) + "\n";
      ours += j;
      theirs += j;
    } else {
      ours += kOurs[i % 8];
      ours += '\n';
      theirs += kTheirs[i % 8];
      theirs += '\n';
    }
  }
  theirs += "L" + std::to_string(label) + ":\n";
  ours += "L" + std::to_string(label) + ":\n";
}

// Processor time of this process, and of its waited-for children: on a
// loaded machine wall time says more about the load than about the code.
double ProcessCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double ChildrenCPUSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto seconds = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

double lastCPUSeconds = 0;  // of the last OursSeconds or GnuAsSeconds call

double OursSeconds(const std::string& source) {
  const double cpuStart = ProcessCPUSeconds();
  const auto start = std::chrono::steady_clock::now();
  TAssembler assembler;
  assembler.Options.Target = kTargetTRI64;
  assembler.Parse(source);
  TMemoryStream out;
  if (!assembler.WriteTRIImage(out)) {
    std::fprintf(stderr, "%s", assembler.Messages.FirstError.c_str());
    return -1;
  }
  lastCPUSeconds = ProcessCPUSeconds() - cpuStart;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double GnuAsSeconds(const std::string& source) {
  const std::string path = "assemble_bench.s";
  std::ofstream(path) << source;
  const double cpuStart = ChildrenCPUSeconds();
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(("as --64 -o /dev/null " + path).c_str());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  lastCPUSeconds = ChildrenCPUSeconds() - cpuStart;
  std::remove(path.c_str());
  return status == 0 ? seconds : -1;
}

void BM_AgainstGnuAs(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  std::string ours, theirs;
  Generate(lines, 10, ours, theirs);
  double oursTotal = 0, asTotal = 0, oursCPU = 0, asCPU = 0;
  for (auto _ : state) {
    const double o = OursSeconds(ours);
    oursCPU += lastCPUSeconds;
    const double g = GnuAsSeconds(theirs);
    asCPU += lastCPUSeconds;
    if (o < 0 || g < 0) {
      state.SkipWithError("assembly failed");
      return;
    }
    oursTotal += o;
    asTotal += g;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_lines_per_second"] = lines / (oursTotal / n);
  state.counters["as_lines_per_second"] = lines / (asTotal / n);
  // Above 1: faster than GNU as.
  state.counters["speed_ratio_to_as"] = asTotal / oursTotal;
  // The same in processor time (the shell that starts as counts for as).
  state.counters["cpu_speed_ratio_to_as"] = asCPU / oursCPU;
}
BENCHMARK(BM_AgainstGnuAs)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

// Time of each tenfold step: each must stay within 12 times.
void BM_Scaling(benchmark::State& state) {
  const int jumpEvery = static_cast<int>(state.range(0));
  std::map<int, double> seconds;
  for (auto _ : state) {
    for (int lines : {10000, 100000, 1000000}) {
      std::string ours, theirs;
      Generate(lines, jumpEvery, ours, theirs);
      seconds[lines] = OursSeconds(ours);
    }
  }
  state.counters["step_10k_to_100k"] = seconds[100000] / seconds[10000];
  state.counters["step_100k_to_1M"] = seconds[1000000] / seconds[100000];
  state.counters["seconds_1M"] = seconds[1000000];
}
BENCHMARK(BM_Scaling)->Arg(10)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
