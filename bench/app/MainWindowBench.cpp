// Start-up of the main window and opening a song.
// - Start-up: a fresh process per run (this executable with --one-start):
//   QApplication, the sinc table from its warm cache, the main window built
//   and shown, the first events processed; the budget is 1 s (median of 5).
// - Open + song length of inside_out.s3m against `openmpt123 --info` on the
//   same file, measured in the same run; the counter is the ratio.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/FormMain.h"
#include "app/core/SongCommands.h"
#include "app/core/SongFiles.h"
#include "audio/Xelmo.h"
#include "engine/Processor.h"
#include "engine/SincTable.h"

extern char** environ;

namespace {

using namespace morvandelisk;
using Clock = std::chrono::steady_clock;

const std::string kInsideOut = std::string(MORVANDELISK_SHARED_DIR) + "/corpus/s3m/libxmp-data/inside_out.s3m";

// Runs argv and returns its exit status; stdout goes to `output`.
int Run(const std::vector<std::string>& args, std::string* output) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    return -1;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
    if (output) output->append(buffer, std::size_t(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_StartUpToFirstShow(benchmark::State& state) {
  for (auto _ : state) {
    std::string out;
    if (Run({"/proc/self/exe", "--one-start"}, &out) != 0) {
      state.SkipWithError("the start-up child failed");
      return;
    }
    state.SetIterationTime(std::atof(out.c_str()));
  }
  state.counters["budget_s"] = 1.0;
}
BENCHMARK(BM_StartUpToFirstShow)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

struct TNoDialogs final : TDialogs {
  bool Ask(const QString&, TDefaultAnswer) override { return false; }
  void Inform(const QString&) override {}
  void Error(const QString&) override {}
  void Warn(const QString&) override {}
  std::optional<QString> OpenFileName(const TFileDialogSpec&) override { return std::nullopt; }
  std::optional<QString> SaveFileName(const TFileDialogSpec&) override { return std::nullopt; }
};

void BM_OpenAndSongLength(benchmark::State& state) {
  if (!std::filesystem::exists(kInsideOut)) {
    state.SkipWithError("shared/corpus is absent");
    return;
  }
  // The reference: openmpt123 reads the file and measures its duration.
  double reference = 0;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    if (Run({"openmpt123", "--info", kInsideOut}, nullptr) != 0) {
      state.SkipWithError("openmpt123 is not installed");
      return;
    }
    const double t = std::chrono::duration<double>(Clock::now() - t0).count();
    reference = i == 0 ? t : std::min(reference, t);
  }
  TFormMainState window;
  window.Song = NewSongRecord();
  SongInit(window.Song.get(), 44100);
  TNoDialogs dialogs;
  TNullMainView view;
  TSongCommands commands(window, dialogs, view);
  double best = 1e9;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    commands.LoadSongFile(QString::fromStdString(kInsideOut));
    std::int32_t frames;
    {
      std::lock_guard lock(window.EngineLock);
      frames = CalculateSongLength(window.Song.get());
    }
    benchmark::DoNotOptimize(frames);
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.counters["openmpt123_s"] = reference;
  state.counters["ratio_vs_openmpt123"] = best / reference;
  SongDone(window.Song.get());
}
BENCHMARK(BM_OpenAndSongLength)->Iterations(5)->Unit(benchmark::kMillisecond);

// One fresh start, timed from process entry to the first shown window.
int OneStart(int argc, char** argv, Clock::time_point entry) {
  XelmoStartUp();
  EngineUnitStartup();
  double seconds;
  {
    QApplication application(argc, argv);
    InitSincTable();
    char settings[] = "/tmp/mvk_bench_startup_XXXXXX";
    const int fd = ::mkstemp(settings);
    if (fd >= 0) ::close(fd);
    TFormMainOptions options;
    options.SettingsFileName = settings;
    {
      TFormMain window(options);
      window.show();
      QApplication::processEvents();
      seconds = std::chrono::duration<double>(Clock::now() - entry).count();
    }
    ::unlink(settings);
  }
  EngineUnitShutdown();
  XelmoShutDown();
  std::printf("%.6f\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto entry = Clock::now();
  if (argc >= 2 && std::strcmp(argv[1], "--one-start") == 0) return OneStart(1, argv, entry);
  // Warm the sinc cache once, so every start below loads it.
  InitSincTable();
  FreeSincTable();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
