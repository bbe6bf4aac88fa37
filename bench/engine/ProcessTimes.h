// A child process timed from the outside, for the benchmarks that compare the
// engine's tools with a reference program in the same run.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

extern char** environ;

namespace morvandelisk::benchsupport {

struct TProcessTimes {
  double Wall = -1;  // seconds; negative when it could not run or failed
  double Cpu = 0;    // user + system seconds of the process
  std::int64_t PeakKiB = 0;
};

// A process run with an argument vector (no shell), its output sent to
// /dev/null.
inline TProcessTimes RunProcess(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  TProcessTimes times;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return times;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return times;
  times.Wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  times.Cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  times.PeakKiB = usage.ru_maxrss;
  return times;
}

}  // namespace morvandelisk::benchsupport
