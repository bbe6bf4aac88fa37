// Layout time of a help page in Qt's rich text with its content at the
// nesting bounds, against the same content flat in the same run. The page
// holds 200 paragraphs (about 20 KB of text, ten times the largest built-in
// page). Goal: a page at the bounds lays out within 100 ms; the counters give
// the time and its ratio to the flat page. The 5,000-deep pages show what
// the bounds leave of a hostile page. The pages at the size bounds (bytes,
// cells, list items, pictures: each one alone, then all at once) show what
// is left of a page larger than them; goal: within a second each.
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTextDocument>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "help/GenuinePages.h"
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

// Answers every picture as the help window does, without the disk.
class TDocument : public QTextDocument {
 public:
  QVariant loadResource(int type, const QUrl&) override {
    if (type != QTextDocument::ImageResource) return QString();
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
  }
};

double LayoutSeconds(const std::string& page, int runs = 3) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    TDocument document;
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

// A page far past the size bounds, cut to them.
void AtTheCaps(benchmark::State& state, const std::string& body) {
  App();
  double flat = 0, capped = 0;
  for (auto _ : state) {
    flat = LayoutSeconds(Page("", "", 0, Content()));
    capped = LayoutSeconds(Page("", "", 0, body), 1);
  }
  state.counters["flat_ms"] = flat * 1000;
  state.counters["time_ms"] = capped * 1000;
  state.counters["ratio"] = capped / flat;
}

std::string NestedCells() {
  std::string inner = "<table>" + Repeat("<tr>" + Repeat("<td>cell text</td>", 10) + "</tr>", 10) + "</table>";
  std::string middle = "<table>" + Repeat("<tr>" + Repeat("<td>" + inner + "</td>", 2) + "</tr>", 2) + "</table>";
  return Repeat("<table>" + Repeat("<tr>" + Repeat("<td>" + middle + "</td>", 2) + "</tr>", 2) + "</table>", 4);
}

const std::string kTable = "<table><tr><td>", kTableEnd = "</td></tr></table>";
const std::string kList = "<ul><li>", kListEnd = "</li></ul>";
const std::string kQuote = "<blockquote>", kQuoteEnd = "</blockquote>";

// Documentation as its tools write it (helptest::GenuinePages), with the
// sheets Qt loads given as the window gives them, against the same pages
// without any sheet: what the view's rewrite and Qt's parse, layout and
// paint of the whole page cost together, and their ratio.
double ShowSeconds(const helptest::GenuinePage& page, bool sheets) {
  TViewSheets read;
  read.Read = [&](const std::string& url) -> std::optional<std::string> {
    for (const auto& [name, text] : page.sheets)
      if (url.size() >= name.size() && url.compare(url.size() - name.size(), name.size(), name) == 0) return text;
    return std::nullopt;
  };
  std::string html = page.html;
  if (!sheets)  // no style element, no link
    for (const char* tag : {"<style", "<link"})
      for (std::size_t at = html.find(tag); at != std::string::npos; at = html.find(tag, at))
        html.erase(at, (tag[1] == 's' ? html.find("</style>", at) + 8 : html.find('>', at) + 1) - at);
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    TViewSheets given = read;
    const std::string view = HTMLForView(html, "help://morvandelisk/docs/" + page.name, false, &given);
    class TSheetsDocument : public QTextDocument {
     public:
      std::map<std::string, std::string>* Given = nullptr;
      QVariant loadResource(int type, const QUrl& name) override {
        if (type == QTextDocument::StyleSheetResource) {
          const auto it = Given->find(name.toString().toStdString());
          return it == Given->end() ? QString() : QString::fromStdString(it->second);
        }
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        return image;
      }
    } document;
    document.Given = &given.Given;
    document.setTextWidth(665);
    document.setHtml(QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())));
    QImage image(665, 1000, QImage::Format_ARGB32_Premultiplied);
    const double height = document.documentLayout()->documentSize().height();
    for (double y = 0; y < height; y += 1000) {
      QPainter painter(&image);
      painter.translate(0, -y);
      document.drawContents(&painter, QRectF(0, y, 665, 1000));
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void Genuine(benchmark::State& state) {
  App();
  double genuine = 0, plain = 0, slowest = 0;
  for (auto _ : state) {
    genuine = plain = slowest = 0;
    for (const auto& page : helptest::GenuinePages()) {
      const double t = ShowSeconds(page, true);
      genuine += t;
      slowest = std::max(slowest, t);
      plain += ShowSeconds(page, false);
    }
  }
  state.counters["genuine_ms"] = genuine * 1000;
  state.counters["plain_ms"] = plain * 1000;
  state.counters["slowest_ms"] = slowest * 1000;
  state.counters["ratio"] = genuine / plain;
}

}  // namespace

BENCHMARK(Genuine)->Iterations(1)->Unit(benchmark::kMillisecond);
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
BENCHMARK_CAPTURE(AtTheCaps, text, "<p>" + Repeat("word ", 1 << 20) + "</p>")
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AtTheCaps, lines, "<p>" + Repeat("x<br>", 1 << 18) + "</p>")
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AtTheCaps, paragraphs, Repeat("<p>The pattern editor shows rows and effects.</p>", 1 << 16))
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AtTheCaps, wide_table, "<table>" + Repeat("<tr>" + Repeat("<td>", 300), 300) + "</table>")
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AtTheCaps, nested_cells, NestedCells())->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AtTheCaps, list_items, "<ul>" + Repeat("<li>an item", 100000) + "</ul>")
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AtTheCaps, pictures, "<p>" + Repeat("<img src=\"a.png\" width=\"100\" height=\"100\">", 100000) + "</p>")
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AtTheCaps, everything,
                  "<ol>" + Repeat("<li>an item", kMaxViewListItems) + "</ol><p>" +
                      Repeat("<img src=\"a.png\">", kMaxViewPictures) + "</p>" + NestedCells() + "<p>" +
                      Repeat("x<br>", 1 << 18) + "</p>")
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
