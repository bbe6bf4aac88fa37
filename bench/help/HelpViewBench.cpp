// Layout time of a help page in Qt's rich text with its content at the
// nesting bounds, against the same content flat in the same run. The page
// holds 200 paragraphs (about 20 KB of text, ten times the largest built-in
// page). Goal: a page at the bounds lays out within 100 ms; the counters give
// the time and its ratio to the flat page. The 5,000-deep pages show what
// the bounds leave of a hostile page.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#include "help/ViewHTML.h"

using namespace morvandelisk::help;

namespace {

void App() {
  static int argc = 1;
  static char name[] = "bench_help_view";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::string Content() {
  return Repeat(
      "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore.</p>",
      200);
}

double LayoutSeconds(const std::string& page) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    QTextDocument document;
    document.setTextWidth(665);
    std::string view = HTMLForView(page);
    document.setHtml(QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())));
    benchmark::DoNotOptimize(document.documentLayout()->documentSize());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

std::string Page(const std::string& open, const std::string& close, int depth, const std::string& content) {
  return "<html><head><title>Bench</title></head><body>" + Repeat(open, depth) + content + Repeat(close, depth) +
         "</body></html>";
}

void AtTheBound(benchmark::State& state, const std::string& open, const std::string& close, int depth) {
  App();
  double flat = 0, nested = 0;
  for (auto _ : state) {
    flat = LayoutSeconds(Page("", "", 0, Content()));
    nested = LayoutSeconds(Page(open, close, depth, Content()));
  }
  state.counters["flat_ms"] = flat * 1000;
  state.counters["bound_ms"] = nested * 1000;
  state.counters["ratio"] = nested / flat;
}

void Hostile(benchmark::State& state, const std::string& open, const std::string& close) {
  App();
  double t = 0;
  for (auto _ : state) t = LayoutSeconds(Page(open, close, 5000, "innermost"));
  state.counters["time_ms"] = t * 1000;
}

const std::string kTable = "<table><tr><td>", kTableEnd = "</td></tr></table>";
const std::string kList = "<ul><li>", kListEnd = "</li></ul>";
const std::string kQuote = "<blockquote>", kQuoteEnd = "</blockquote>";

}  // namespace

BENCHMARK_CAPTURE(AtTheBound, tables, kTable, kTableEnd, kMaxViewTableNesting)
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AtTheBound, lists, kList, kListEnd, kMaxViewNesting)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AtTheBound, quotes, kQuote, kQuoteEnd, kMaxViewNesting)
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AtTheBound, tables_then_lists,
                  Repeat(kTable, kMaxViewTableNesting) + Repeat(kList, kMaxViewNesting - kMaxViewTableNesting),
                  Repeat(kListEnd, kMaxViewNesting - kMaxViewTableNesting) + Repeat(kTableEnd, kMaxViewTableNesting), 1)
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, tables, kTable + "t", kTableEnd)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, lists, kList + "i", kListEnd)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, mixed, kTable + kList + kQuote, kQuoteEnd + kListEnd + kTableEnd)
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
