/*
 * Timestamps traced steps on the boot clock against the process start read from /proc/self/stat,
 * printing both the total and the gap since the previous step.
 */
#include "app/StartupTrace.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace morvandelisk {
namespace {

double NowMilliseconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The process's start on the boot clock, from /proc/self/stat (field 22, in
// clock ticks): the time before main() (loading the libraries) counts too.
double ProcessStartMilliseconds() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  // The command name before it may hold spaces or parentheses, so fields are counted from the last
  // ')'; when there is none, the start becomes the current time.
  if (close == std::string::npos) return NowMilliseconds(CLOCK_BOOTTIME);
  const char* p = text.c_str() + close + 2;
  for (int field = 3; field < 22 && *p; ++field) {
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
  }
  // e.g. a start of 250 ticks at 100 ticks per second gives 2500 ms.
  return double(std::strtoull(p, nullptr, 10)) * 1e3 / double(sysconf(_SC_CLK_TCK));
}

}  // namespace

void TraceStartup(const char* step) {
  static const bool on = std::getenv("MORVANDELISK_TRACE_STARTUP") != nullptr;
  if (!on) return;
  static const double start = ProcessStartMilliseconds();
  static double previous = start;
  const double now = NowMilliseconds(CLOCK_BOOTTIME);
  std::fprintf(stderr, "startup %8.1f ms (+%7.1f) %s\n", now - start, now - previous, step);
  previous = now;
}

}  // namespace morvandelisk
