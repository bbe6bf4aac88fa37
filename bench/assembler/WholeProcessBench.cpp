// Whole-process assembly against GNU as: `morvandelisk --assemble` and
// `as` each assemble the same generated x86-64 program (one instruction
// list written in both syntaxes) into an object file, both pinned to one
// core, best of three. Reported as ratios of lines per second and of peak
// resident memory, plus the assembler library's own speed on the same text
// in this process.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "assembler/VorqCore.h"

using namespace morvandelisk;

namespace {

// One row: our syntax, then GNU as's Intel syntax of the same instruction
// (nullptr: the same text). "%" stands for the label after the current one.
struct TLine {
  const char* Ours;
  const char* Theirs;
};
const TLine kLines[] = {
    {"mov rax, qword ptr [rbx+8]", nullptr},
    {"add rax, rcx", nullptr},
    {"lea rdx, [rax+rcx*4+16]", nullptr},
    {"mov dword ptr [rsp+24], 1000", nullptr},
    {"sub rsp, 40", nullptr},
    {"cmp rax, rdx", nullptr},
    {"jne %", nullptr},
    {"xor eax, eax", nullptr},
    {"push rbx", nullptr},
    {"movzx eax, byte ptr [rsi+rdi]", nullptr},
    {"pop rbx", nullptr},
    {"shl rax, 3", nullptr},
    {"imul rdx, rax, 12", nullptr},
    {"movsd xmm0, qword ptr [rsp+32]", nullptr},
    {"mov rax, 0x123456789", nullptr},
    {"call %", nullptr},
    {"dd 1, 2, 3, 4", ".long 1, 2, 3, 4"},
    {"add qword ptr [rdi+rcx*8-64], rax", nullptr},
    {"jmp %", nullptr},
    {"dq %", ".quad %"},
};

// A label every ten lines; the line count counts instructions, data and
// labels alike.
void Generate(int lines, std::string& ours, std::string& theirs) {
  ours = ".target(coff64)\n.bits(64)\n.section(\".text\", 0x60000020, 16){\n";
  theirs = ".intel_syntax noprefix\n.text\n";
  ours.reserve(static_cast<std::size_t>(lines) * 28);
  theirs.reserve(static_cast<std::size_t>(lines) * 28);
  int label = 0;
  const int rows = static_cast<int>(std::size(kLines));
  for (int i = 0; i < lines; ++i) {
    if (i % 10 == 0) {
      const std::string l = "L" + std::to_string(label++) + ":\n";
      ours += l;
      theirs += l;
      continue;
    }
    const TLine& row = kLines[i % rows];
    const std::string next = "L" + std::to_string(label);
    for (int side = 0; side < 2; ++side) {
      std::string& out = side == 0 ? ours : theirs;
      const char* text = side == 1 && row.Theirs ? row.Theirs : row.Ours;
      for (const char* c = text; *c; ++c) {
        if (*c == '%')
          out += next;
        else
          out += *c;
      }
      out += '\n';
    }
  }
  ours += "L" + std::to_string(label) + ":\n}\n";
  theirs += "L" + std::to_string(label) + ":\n";
}

struct TRun {
  double Seconds = -1;  // wall time
  double CPUSeconds = 0;
  long PeakKiB = 0;
};

// One child process on the given core; its time and peak resident memory
// from wait4. Quiet: the tools' own output is not part of the figures.
TRun RunPinned(const std::vector<std::string>& arguments, int core) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(0, sizeof(set), &set);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return {};
  TRun run;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
  run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) * 1e-6; };
  run.CPUSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.PeakKiB = usage.ru_maxrss;
  return run;
}

// Best of three by wall time; the peak is the smallest seen (the runs do
// the same work, so a larger one is noise from the allocator).
TRun BestOfThree(const std::vector<std::string>& arguments, int core) {
  TRun best;
  for (int i = 0; i < 3; ++i) {
    const TRun run = RunPinned(arguments, core);
    if (run.Seconds < 0) return run;
    if (best.Seconds < 0 || run.Seconds < best.Seconds) {
      best.Seconds = run.Seconds;
      best.CPUSeconds = run.CPUSeconds;
    }
    best.PeakKiB = best.PeakKiB == 0 ? run.PeakKiB : std::min(best.PeakKiB, run.PeakKiB);
  }
  return best;
}

double LibrarySeconds(const std::string& source) {
  const auto start = std::chrono::steady_clock::now();
  TAssembler assembler;
  assembler.Options.Target = kTargetCOFF64;
  assembler.Parse(source);
  TMemoryStream out;
  if (assembler.Messages.HasError || !assembler.SaveToStream(out)) {
    std::fprintf(stderr, "%s", assembler.Messages.FirstError.c_str());
    return -1;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string FindAs() {
  for (const char* path : {"/usr/bin/as", "/bin/as"})
    if (access(path, X_OK) == 0) return path;
  return {};
}

// The core both tools run on: MORVANDELISK_BENCH_CORE, else the last core
// this process may use.
int BenchCore() {
  if (const char* text = std::getenv("MORVANDELISK_BENCH_CORE")) return std::atoi(text);
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof(set), &set);
  for (int core = CPU_SETSIZE - 1; core >= 0; --core)
    if (CPU_ISSET(core, &set)) return core;
  return 0;
}

void BM_WholeProcessAgainstGnuAs(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const std::string gnuAs = FindAs();
  if (gnuAs.empty()) {
    state.SkipWithError("GNU as is not installed");
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("morvandelisk_asm_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string ours, theirs;
  Generate(lines, ours, theirs);
  const std::string oursPath = (dir / "ours.asm").string(), theirsPath = (dir / "theirs.s").string();
  std::ofstream(oursPath, std::ios::binary) << ours;
  std::ofstream(theirsPath, std::ios::binary) << theirs;
  const int core = BenchCore();
  TRun mine, theirsRun;
  double library = -1;
  for (auto _ : state) {
    mine = BestOfThree({MORVANDELISK_BINARY, "--assemble", oursPath}, core);
    theirsRun = BestOfThree({gnuAs, "--64", "-o", (dir / "theirs.o").string(), theirsPath}, core);
    for (int i = 0; i < 3; ++i) {
      const double s = LibrarySeconds(ours);
      if (s < 0) break;
      library = library < 0 ? s : std::min(library, s);
    }
  }
  std::filesystem::remove_all(dir);
  if (mine.Seconds < 0 || theirsRun.Seconds < 0 || library < 0) {
    state.SkipWithError("assembly failed");
    return;
  }
  const double n = lines;
  state.counters["ours_lines_per_second"] = n / mine.Seconds;
  state.counters["as_lines_per_second"] = n / theirsRun.Seconds;
  // Above 1: faster than GNU as.
  state.counters["speed_ratio_to_as"] = theirsRun.Seconds / mine.Seconds;
  state.counters["cpu_speed_ratio_to_as"] = theirsRun.CPUSeconds / mine.CPUSeconds;
  state.counters["ours_peak_MiB"] = static_cast<double>(mine.PeakKiB) / 1024.0;
  state.counters["as_peak_MiB"] = static_cast<double>(theirsRun.PeakKiB) / 1024.0;
  // Below 1: less memory than GNU as.
  state.counters["peak_ratio_to_as"] = static_cast<double>(mine.PeakKiB) / static_cast<double>(theirsRun.PeakKiB);
  // The library alone on the same text, in this process (pinned when the
  // bench itself is run pinned, e.g. under taskset -c 7).
  state.counters["library_lines_per_second"] = n / library;
  state.counters["library_speed_ratio_to_as"] = theirsRun.Seconds / library;
}
BENCHMARK(BM_WholeProcessAgainstGnuAs)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
