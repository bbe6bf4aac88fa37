// The help window with a hostile "virtualfs.zip" in the current folder: the
// time to create the window (the tracker's start-up) and to show each hostile
// page, against the window with the built-in pages only and its home page,
// measured in the same run. Goal: every page within a second, start-up within
// a second, memory bounded (max_rss_mb is the process's peak so far: run one
// case alone with --benchmark_filter for its own peak).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "help/HostileHelp.h"
#include "help/gui/FormHelp.h"

using namespace morvandelisk::help;
using namespace helptest;

namespace {

namespace fs = std::filesystem;

double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double PeakMB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

struct Times {
  double startup = 0, home = 0, slowest = 0;
};

// Creates the window in a folder holding `zip` (none when empty), shows it
// and opens every page of `pages`.
Times Run(const Bytes& zip, const std::vector<HostilePage>& pages) {
  fs::path dir = fs::temp_directory_path() / ("help_hostile_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  if (!zip.empty())
    std::ofstream(dir / "virtualfs.zip", std::ios::binary)
        .write(reinterpret_cast<const char*>(zip.data()), static_cast<std::streamsize>(zip.size()));
  QString old = QDir::currentPath();
  QDir::setCurrent(QString::fromStdString(dir.string()));
  Times t;
  {
    TFormHelp* form = nullptr;
    t.startup = Seconds([&] { form = new TFormHelp; });
    form->resize(977, 520);
    t.home = Seconds([&] {
      form->show();
      form->IpHtmlPanelRight->grab();
    });
    for (const auto& page : pages) {
      double s = Seconds([&] {
        form->IpHtmlPanelRight->setSource(QUrl(QString::fromStdString(page.url)));
        form->IpHtmlPanelRight->grab();
      });
      std::fprintf(stderr, "  %-45s %8.1f ms  title \"%s\"  peak %.0f MB\n", page.url.c_str(), s * 1000,
                   form->IpHtmlPanelRight->documentTitle().toStdString().c_str(), PeakMB());
      t.slowest = std::max(t.slowest, s);
    }
    delete form;
  }
  QDir::setCurrent(old);
  fs::remove_all(dir);
  return t;
}

const Times& Reference() {
  static const Times t = Run({}, {});
  return t;
}

void Hostile(benchmark::State& state, const std::function<Bytes(std::vector<HostilePage>&)>& make) {
  std::vector<HostilePage> pages;
  Bytes zip = make(pages);
  Times t;
  for (auto _ : state) t = Run(zip, pages);
  const Times& ref = Reference();
  state.counters["archive_kb"] = static_cast<double>(zip.size()) / 1024.0;
  state.counters["startup_ms"] = t.startup * 1000;
  state.counters["startup_ratio"] = t.startup / ref.startup;
  state.counters["slowest_page_ms"] = t.slowest * 1000;
  state.counters["page_ratio"] = t.slowest / ref.home;
  state.counters["max_rss_mb"] = PeakMB();
}

}  // namespace

BENCHMARK_CAPTURE(Hostile, builtin_only, [](std::vector<HostilePage>& pages) {
  pages = {{"help://morvandelisk/index.htm", "Help"}};
  return Bytes{};
})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, five_huge_pages, [](std::vector<HostilePage>& pages) { return FiveHugePages(&pages); })
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, big_table, [](std::vector<HostilePage>& pages) {
  pages = {{"help://morvandelisk/big_table.htm", "Big table"}};
  return BigTable();
})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, repeated_entry, [](std::vector<HostilePage>& pages) {
  pages = {{"help://morvandelisk/repeated0.htm", "Repeated"}, {"help://morvandelisk/repeated1999.htm", "Repeated"}};
  return RepeatedEntry();
})->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(Hostile, many_pages, [](std::vector<HostilePage>& pages) {
  pages = {{"help://morvandelisk/many1.htm", "Many > Page 1"}};
  return ManyPages();
})->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
