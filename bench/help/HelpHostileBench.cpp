// The help window with a hostile "virtualfs.zip" in the current folder: the
// time to create the window (the tracker's start-up) and to show each hostile
// page, against the window with the built-in pages only and its home page,
// measured in the same run. Goal: every page within a second, start-up within
// a second, memory bounded (max_rss_mb is the process's peak so far: run one
// case alone with --benchmark_filter for its own peak).
#include <benchmark/benchmark.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "help/GenuinePages.h"
#include "help/HostileHelp.h"
#include "help/HostilePictures.h"
#include "help/ImplodeEncoder.h"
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

// The processor time the process spent, which a busy machine does not
// lengthen as it does the time that passes.
double ProcessSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double PeakMB() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// What the process holds resident now, in MB, once the memory it freed is
// given back (else what an earlier case freed hides what this one takes).
double ResidentMB() {
  ::malloc_trim(0);
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Times {
  double startup = 0, startupCPU = 0, home = 0, slowest = 0;
  double held = 0;  // MB the window holds resident once created
};

std::string Repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One archive of pages (name, body), with the pictures given.
Bytes PagesArchive(std::vector<HostilePage>& pages, const std::vector<std::pair<std::string, std::string>>& bodies,
                   std::vector<Entry> entries = {}) {
  for (const auto& [name, body] : bodies) {
    const std::string title = "<title>" + name + "</title>";
    entries.push_back(Deflated("virtualweb/" + name, ToBytes(name.ends_with(".md") ? title + "\n\n" + body
                                                                               : "<html><head>" + title +
                                                                                     "</head><body>" + body +
                                                                                     "</body></html>")));
    pages.push_back({"help://morvandelisk/" + name, name});
  }
  return BuildZip(entries);
}

// Start-up over `count` copies of one page, named `prefix` and a number; of
// those alike pages only the first is opened.
Bytes CopiesArchive(std::vector<HostilePage>& pages, const std::string& prefix, const std::string& page,
                    std::size_t count) {
  std::vector<std::pair<std::string, std::string>> bodies;
  for (std::size_t i = 0; i < count; ++i) bodies.emplace_back(prefix + std::to_string(i) + ".htm", page);
  Bytes zip = PagesArchive(pages, bodies);
  pages.resize(1);
  return zip;
}

// As many copies of the start of `page` at the page bound as start-up reads.
Bytes CopiesAtBound(std::vector<HostilePage>& pages, const std::string& prefix, const std::string& page) {
  return CopiesArchive(pages, prefix, page.substr(0, kMaxPageSourceBytes - 100),
                       kStartupExtractBudget / kMaxPageSourceBytes);
}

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
    const double cpu = ProcessSeconds(), before = ResidentMB();
    t.startup = Seconds([&] { form = new TFormHelp; });
    t.startupCPU = ProcessSeconds() - cpu;
    t.held = ResidentMB() - before;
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
      std::fprintf(stderr, "  %-45s %8.1f ms  %9.0f px  title \"%s\"  peak %.0f MB\n", page.url.c_str(), s * 1000,
                   form->IpHtmlPanelRight->document()->documentLayout()->documentSize().height(),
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
  const Times& ref = Reference();
  std::vector<HostilePage> pages;
  Bytes zip = make(pages);
  Times t;
  for (auto _ : state) t = Run(zip, pages);
  state.counters["archive_kb"] = static_cast<double>(zip.size()) / 1024.0;
  state.counters["startup_ms"] = t.startup * 1000;
  state.counters["startup_ratio"] = t.startup / ref.startup;
  state.counters["startup_cpu_ms"] = t.startupCPU * 1000;
  state.counters["slowest_page_ms"] = t.slowest * 1000;
  state.counters["page_ratio"] = t.slowest / ref.home;
  state.counters["max_rss_mb"] = PeakMB();
  state.counters["held_mb"] = t.held;
  state.counters["held_more_mb"] = t.held - ref.held;
  state.counters["startup_more_ms"] = (t.startup - ref.startup) * 1000;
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

// 65,535 names of some 900 bytes sharing 880 for one page (62 MB): the
// names are kept once, in the archive, and sorted without comparing their
// shared prefix again and again. Goal: start-up within the control's plus
// 1.5 s (startup_more_ms), and at most 128 MB more held (held_more_mb).
BENCHMARK_CAPTURE(Hostile, longest_names, [](std::vector<HostilePage>& pages) {
  pages = {{"help://morvandelisk/longnames.htm", "Long names"}};
  return LongNames();
})->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(Hostile, many_pages, [](std::vector<HostilePage>& pages) {
  pages = {{"help://morvandelisk/many1.htm", "Many > Page 1"}};
  return ManyPages();
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Lengths past the layout's limits, each on a page of its own.
BENCHMARK_CAPTURE(Hostile, lengths, [](std::vector<HostilePage>& pages) {
  return PagesArchive(
      pages,
      {{"picture_height.htm", "<p><img src=\"none.png\" height=\"9000000\"/></p>"},
       {"margins.htm", "<p style=\"margin-bottom:9000000px\">x</p><p>y</p>"},
       {"pictures.htm", Repeated("<img src=\"small.png\" width=\"30000\" height=\"30000\">", 500)},
       {"tall_pictures.htm", Repeated("<img src=\"tall.png\" width=\"1024\">", 500)},
       {"line_heights.htm", "<p style=\"line-height:100000000%\">" + Repeated("x<br/>", 20000) + "</p>"},
       {"fonts.htm", "<p style=\"font:9000000px/9000000px serif\">" + Repeated("x ", 30000) + "</p>"},
       {"spacing.htm", "<table cellpadding=9000000 cellspacing=4000>" + Repeated("<tr><td>x", 1000) + "</table>"},
       {"spans.htm", "<table>" + Repeated("<tr><td colspan=65535>x", 30) + "</table>"},
       {"sheet_margins.htm", "<style>p{margin-bottom:500px}</style>" + Repeated("<p>x</p>", 15000)},
       {"narrow_word.htm", "<table><tr><td width=1>" + std::string(120000, 'a') + "</td><td width=100%>x</table>"},
       {"narrow_sheet_lines.htm", "<style>td{line-height:200%;font-size:48px}</style><table><tr><td width=1>" +
                                      Repeated("a ", 60000) + "</td><td width=100%>x</table>"}},
      {Stored("virtualweb/small.png", PlainPng(2, 2, 0x3060C0)), Stored("virtualweb/tall.png", PlainPng(1, 4000, 0x3060C0))});
})->Iterations(1)->Unit(benchmark::kMillisecond);

// GIFs whose data repeats the longest string past the picture's pixels, and
// one large picture referenced 500 times.
BENCHMARK_CAPTURE(Hostile, pictures, [](std::vector<HostilePage>& pages) {
  return PagesArchive(pages,
                      {{"gif_256k.htm", "<img src=\"g1.gif\">"},
                       {"gif_7m.htm", "<img src=\"g7.gif\">"},
                       {"gif_image.htm", "<img src=\"gi.gif\">"},
                       {"references.htm", Repeated("<img src=\"big.png\" width=40 height=40>", 500)}},
                      {Deflated("virtualweb/g1.gif", GifLongestRepeated(174'763)),
                       Deflated("virtualweb/g7.gif", GifLongestRepeated(4'900'000)),
                       Deflated("virtualweb/gi.gif", GifImage(300, 200, 4'900'000)),
                       Deflated("virtualweb/big.png", PlainPng(2800, 2800, 0x3060C0))});
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Markdown pages at the page bound that made the converter search ahead at
// every opener.
BENCHMARK_CAPTURE(Hostile, markdown, [](std::vector<HostilePage>& pages) {
  return PagesArchive(pages, {{"ticks.md", std::string(256 * 1024 - 40, '`')},
                              {"brackets.md", std::string(128 * 1024 - 20, '[') + std::string(128 * 1024 - 20, ']')},
                              {"html_lines.md", Repeated("<div>\n", 43000)}});
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Start-up at the archive's worst case: as many pages at the page bound as
// start-up reads (kStartupExtractBudget), each of the kind whose search text
// is slowest to build (nested code around many lines), and as many small
// pages as start-up lists, each nested as deep.
BENCHMARK_CAPTURE(Hostile, startup_pages_at_bound, [](std::vector<HostilePage>& pages) {
  const std::string page = Repeated("<code>", 1500) + Repeated("x<br>", 52000);
  return CopiesAtBound(pages, "code", page);
})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, startup_small_pages, [](std::vector<HostilePage>& pages) {
  const std::string page = Repeated("<code>", 40) + Repeated("x<br>", 700);
  return CopiesArchive(pages, "small", page, kMaxStartupPages);
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Pages that multiply their input in other ways, at the page bound (their
// height is printed beside their time).
BENCHMARK_CAPTURE(Hostile, multiplying, [](std::vector<HostilePage>& pages) {
  const std::size_t size = kMaxPageSourceBytes - 200;
  auto to = [&](const std::string& unit, std::size_t n = 0) {
    std::string out;
    while (out.size() + unit.size() <= (n ? n : size)) out += unit;
    return out;
  };
  const std::string sheet = "font-size:9000px;line-height:9000px;margin:9000px;padding:9000px;border:9000px solid";
  return PagesArchive(
      pages,
      {{"autolinks.md", to("<http://" + std::string(200, '/') + "> ")},
       {"emphasis_runs.md", to("*a **b ***c _d __e ___f ~~g ==h ")},
       {"link_titles.md", to("[a](u \"x")},
       {"footnotes.md", "[^1]: note\n\n" + to("x[^1]")},
       {"inline_html.md", "x" + to("<span><b><i>")},
       {"setext.md", to("a\n" + std::string(2000, '=') + "\n")},
       {"setext_short.md", to("a\n=\n")},
       {"headings.md", to("# x\n")},
       {"quotes_lists.md", to("> - > - > - > - > - > - > - > - x\n")},
       {"table_ampersands.md",
        "|" + to("a|", 1000) + "\n|" + to(":-:|", 1000) + "\n" + to("|" + to("&|", 1000) + "\n")},
       {"attribute_entities.htm", "<p title=\"" + to("&amp;") + "\">word</p>"},
       {"big_fonts.htm", Repeated("<big><font size=7>", 100) + to("x<br>")},
       {"headings.htm", to("<h1>x</h1>")},
       {"headings_sheet.htm", "<style>h1,h6{" + sheet + "}</style>" + to("<h1>x</h1><h6></h6>")},
       {"empty_blocks_sheet.htm", "<style>p,div,li{" + sheet + "}</style>" + to("<p></p><div></div>")},
       {"items_sheet.htm", "<style>li,ul{" + sheet + "}</style><ul>" + to("<li><hr>")},
       {"pre_lines_sheet.htm", "<style>pre{" + sheet + "}</style><pre>" + to("\n")},
       {"tables_nested_sheet.htm", "<style>td,tr,table{" + sheet + "}</style>" +
                                       Repeated("<table border=99 cellspacing=99 cellpadding=99><tr><td>", 3) +
                                       to("<table border=99 cellspacing=99 cellpadding=99><tr><td></table>")},
       {"subscripts.htm", Repeated("<sup>", 200) + to("x<br>")}});
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Work no size bound catches: the view's own cut note written many times,
// selectors Qt matches against siblings, many rules, rules over deep
// elements, from a page, a Markdown page and a sheet it loads.
BENCHMARK_CAPTURE(Hostile, style_work, [](std::vector<HostilePage>& pages) {
  const std::string big = "<style>*{margin:256px; font-size:48px; line-height:96px}</style>";
  return PagesArchive(
      pages,
      {{"notes.htm", big + Repeated(kViewCutNoteMarkup, 4850)},
       {"siblings.htm", "<style>q~br{color:red}</style>" + Repeated("<br/>", 25000)},
       {"adjacent.htm", "<style>q+br{color:red}</style>" + Repeated("<br/>", 25000)},
       {"siblings.md", "<style>q~br{color:red}</style>\n\n" + Repeated("<br/>", 25000)},
       {"linked.htm", "<link rel=stylesheet type=text/css href=s.css>" + Repeated("<br/>", 12000)},
       {"br_rules.htm", "<style>" + Repeated("br{color:red}", 5000) + "</style>" + Repeated("<br/>", 12000)},
       {"star_rules.htm", "<style>" + Repeated("*{color:red}", 3000) + "</style>" + Repeated("<br/>", 12000)},
       {"deep_rules.htm",
        "<style>" + Repeated("b{color:red}", 31) + "</style>" + Repeated("<b>", 63) + Repeated("<br/>", 25000)},
       {"deep_descendants.htm", "<style>" + Repeated("x b br{color:red}", 20) + "</style>" + Repeated("<b>", 63) +
                                    Repeated("x<br/>", 20000)},
       {"deep_text.htm", "<style>" + Repeated("*{color:red}", 31) + "</style>" + Repeated("<b>", 63) +
                             Repeated("<i>x</i>", 16000)},
       {"lists.htm", "<style>" + Repeated("li{color:red}", 31) + "</style>" + Repeated("<ul><li>", 15) +
                         Repeated("<li>x", 2000)}},
      {Deflated("virtualweb/s.css", ToBytes(Repeated("*{color:red}", 3000)))});
})->Iterations(1)->Unit(benchmark::kMillisecond);

// The slowest pages within the style work: many declarations, classes and
// loaded rules over deep elements, blocks and cells with rules.
BENCHMARK_CAPTURE(Hostile, style_work_bound, [](std::vector<HostilePage>& pages) {
  const std::string deep = Repeated("<b class=c>", 63);
  return PagesArchive(
      pages,
      {{"star_declarations.htm", "<style>*{" + Repeated("color:red;", 127) + "}</style>" + deep + Repeated("<br/>", 25000)},
       {"b_declarations.htm", "<style>b{" + Repeated("color:red;", 127) + "}</style>" + deep + Repeated("<br/>", 25000)},
       {"classes.htm", "<style>" + Repeated(".c{color:red}", 64) + "</style>" + deep + Repeated("<br/>", 25000)},
       {"loaded_deep.htm", "<link rel=stylesheet type=text/css href=b.css>" + deep + Repeated("<br/>", 25000)},
       {"paragraphs.htm", "<style>p{color:red;margin:1px}</style>" + Repeated("<p>x</p>", 16000)},
       {"cells.htm", "<style>td,tr{color:red}</style><table>" + Repeated("<tr><td>x</td></tr>", 1000) + "</table>"},
       {"spans.htm", "<style>span{color:red}</style>" + Repeated("<span>x</span>", 9000)}},
      {Deflated("virtualweb/b.css", ToBytes(Repeated("b{color:red}", 3000)))});
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Titles: many parts, many references, long ones shown in the contents.
BENCHMARK_CAPTURE(Hostile, titles, [](std::vector<HostilePage>& pages) {
  std::vector<Entry> entries;
  std::string parts;
  for (int i = 0; i < 40000; ++i) parts += std::to_string(i) + ">";
  entries.push_back(Deflated("virtualweb/parts.htm", ToBytes("<html><head><title>" + parts + "</title></head></html>")));
  for (int i = 0; i < 32; ++i) {
    entries.push_back(Deflated("virtualweb/lt" + std::to_string(i) + ".htm",
                               ToBytes("<title>" + Repeated("&lt;", 65000) + "</title>")));
    entries.push_back(Deflated("virtualweb/long" + std::to_string(i) + ".htm",
                               ToBytes("<title>" + std::to_string(i) + std::string(256 * 1024 - 100, 'w') +
                                       "</title>")));
  }
  pages = {{"help://morvandelisk/parts.htm", "parts"}, {"help://morvandelisk/long0.htm", "long"}};
  return BuildZip(entries);
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Start-up over a reference manual of pages of tables, as DocBook writes a
// chapter of function tables and doxygen a class (110 and 50 of them, with
// their sheets, 7 MB: what start-up reads of an archive): every page is
// searched whole. Then as many small pages as start-up reads, and pages at
// the page bound, of text outside the cells of nested tables, which once
// each table around it copied again.
BENCHMARK_CAPTURE(Hostile, startup_reference_manual,
                  [](std::vector<HostilePage>& pages) {
                    std::vector<Entry> entries;
                    std::map<std::string, std::string> sheets;
                    auto add = [&](const GenuinePage& page) {
                      entries.push_back(Deflated("virtualweb/ref/" + page.name, ToBytes(page.html)));
                      sheets.insert(page.sheets.begin(), page.sheets.end());
                    };
                    for (int i = 1; i <= 110; ++i) add(DocBookFunctionTables(i, 4, 12));
                    for (int i = 1; i <= 50; ++i) add(DoxygenClass(i, 24));
                    for (const auto& [name, text] : sheets)
                      entries.push_back(Deflated("virtualweb/ref/" + name, ToBytes(text)));
                    pages = {{"help://morvandelisk/ref/" + DoxygenClass(50, 24).name, "class"}};
                    return BuildZip(entries);
                  })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, startup_table_extras,
                  [](std::vector<HostilePage>& pages) {
                    const std::string page = Repeated("<table>", 40) + Repeated("word ", 740);
                    return CopiesArchive(pages, "tx", page, kMaxStartupPages);
                  })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, startup_table_extras_at_bound,
                  [](std::vector<HostilePage>& pages) {
                    const std::string page = Repeated("<table>", 40) + Repeated("word ", 52000);
                    return CopiesAtBound(pages, "tb", page);
                  })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Start-up: as many small pages as it reads, each a table of empty rows.
BENCHMARK_CAPTURE(Hostile, startup_table_rows, [](std::vector<HostilePage>& pages) {
  const std::string page = "<table>" + Repeated("<tr><td></td></tr>", 990) + "</table>";
  return CopiesArchive(pages, "rows", page, kMaxStartupPages);
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Work the style bound did not count: attributes Qt scans for every rule part
// it matches against an element (a long class list, thousands of attributes
// on an ancestor), ids, long selector lists, nested @media blocks, sheets
// loaded from sheets, in a cycle, and one page linking sheets another page
// loaded before.
BENCHMARK_CAPTURE(Hostile, style_attributes, [](std::vector<HostilePage>& pages) {
  std::string wide = "<span";
  for (int i = 0; i < 30000; ++i) wide += " a";
  wide += " class=z>";
  const std::string classes = "<span class=\"" + Repeated("a ", 30000) + "z\">";
  const std::string leaves = Repeated("<b></b>", 2600);
  const std::string descend = "<style>" + Repeated(".x *{color:red}", 42) + "</style>";
  return PagesArchive(
      pages,
      {{"many_attributes.htm", descend + wide + leaves + "</span>"},
       {"many_classes.htm", descend + classes + leaves + "</span>"},
       {"ids.htm", "<style>" + Repeated("#x *{color:red}", 42) + "</style>" + wide + leaves + "</span>"},
       {"deep_attributes.htm", descend + Repeated("<span b c d e f g h i j k l m n o p class=\"" +
                                                      Repeated(std::string(15, 'c') + " ", 8) + "\">", 63) +
                                   Repeated("<b></b>", 3000)},
       {"hidden_sheet.htm", "<style x=\"{\">" + Repeated("x b br{color:red}", 32) + "</style>" + Repeated("<b>", 63) +
                                Repeated("x<br/>", 20000)},
       {"quoted_sheet.htm", "<style x=\">{\">" + Repeated("x b br{color:red}", 32) + "</style>" + Repeated("<b>", 63) +
                                Repeated("x<br/>", 20000)},
       {"swallowed_lengths.htm", "<!-- <style>\" --><style>p{margin:256px;font-size:48px;line-height:96px} "
                                 "q{content:\"x\"}</style>" + Repeated("<p>x</p>", 16000)},
       {"commented_sheet.htm", "<!-- <style> { --><style>" + Repeated("x b br{color:red}", 32) + "</style>" +
                                   Repeated("<b>", 63) + Repeated("x<br/>", 20000)},
       {"child_chain.htm", "<style>" + Repeated("*>*>*>*>*>*>*>*>*>*>*>*>*>*>*>b{color:red}", 7) + "</style>" +
                               Repeated("<i>", 60) + Repeated("<b></b>", 3000)},
       {"descendant_chain.htm", "<style>" + Repeated("q q q q q q q q q q q q q q q b{color:red}", 7) +
                                    "</style>" + Repeated("<i>", 60) + Repeated("<b></b>", 3000)},
       {"selector_list.htm", "<style>" + Repeated("b,", 120) + "b{color:red}</style>" + Repeated("<b></b>", 16000)},
       {"media_nesting.htm", "<style>" + Repeated("@media screen{", 60000) + "</style>x"},
       {"imports.htm", "<link rel=stylesheet type=text/css href=i0.css>" + Repeated("<br/>", 12000)},
       {"linked1.htm", "<link rel=stylesheet type=text/css href=s1.css>" + Repeated("<b>", 63) + Repeated("<br/>", 25000)},
       {"linked2.htm", "<link rel=stylesheet type=text/css href=s2.css>x"},
       {"linked3.htm", "<link rel=stylesheet type=text/css href=s3.css>x"},
       {"linked_all.htm", "<link rel=stylesheet type=text/css href=s1.css><link rel=stylesheet type=text/css href=s2.css>"
                          "<link rel=stylesheet type=text/css href=s3.css><link rel=stylesheet type=text/css href=s4.css>" +
                              Repeated("<b>", 63) + Repeated("<br/>", 25000)},
       {"hidden_siblings.htm", "<style>q\\~br{color:red} q/**/~br{color:red} q\\7e br{color:red} q\\00007e br{color:red}"
                               " q&#126;br{color:red} q&#x7e;br{color:red} q\\+br{color:red}</style>" +
                                   Repeated("<br/>", 25000)}},
      {Deflated("virtualweb/i0.css", ToBytes("@import url(i1.css);" + Repeated("*{color:red}", 64))),
       Deflated("virtualweb/i1.css", ToBytes("@import url(i0.css);@import url(i2.css);" + Repeated("*{color:red}", 64))),
       Deflated("virtualweb/i2.css", ToBytes("@import url(i0.css);" + Repeated("*{color:red}", 64))),
       Deflated("virtualweb/s1.css", ToBytes(Repeated("b{color:red}", 64))),
       Deflated("virtualweb/s2.css", ToBytes(Repeated("b{color:red}", 64))),
       Deflated("virtualweb/s3.css", ToBytes(Repeated("b{color:red}", 64))),
       Deflated("virtualweb/s4.css", ToBytes(Repeated("b{color:red}", 64)))});
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Tags Qt keeps many siblings of, each with a rule, at the style bound.
BENCHMARK_CAPTURE(Hostile, style_siblings, [](std::vector<HostilePage>& pages) {
  auto page = [](const std::string& tag, const std::string& unit, int n) {
    return "<style>" + tag + "{color:red}</style>" + Repeated(unit, n);
  };
  return PagesArchive(
      pages,
      {{"options.htm", "<select>" + page("option", "<option>x</option>", 14000) + "</select>"},
       {"anchors.htm", page("a", "<a href=#x>x</a>", 9000)},
       {"spans_empty.htm", page("span", "<span></span>", 10000)},
       {"items.htm", "<ul>" + page("li", "<li>x", 1990) + "</ul>"},
       {"cells.htm", "<table>" + page("td", "<td>x", 1990) + "</table>"},
       {"nested_tables.htm", "<style>td,tr,table{color:red}</style>" + Repeated("<table><tr><td>", 3) +
                                 Repeated("<td>x", 1900)},
       {"small_budget.htm", "<style>b{}</style>" + Repeated("<b></b>", 18000)}});
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Titles and other fields start-up reads: references other than "&lt;",
// double-encoded ones, titles in Markdown pages, many parts, a heading or
// meta element of the page bound, names at the path bound.
BENCHMARK_CAPTURE(Hostile, titles_other, [](std::vector<HostilePage>& pages) {
  std::vector<Entry> entries;
  std::string parts;
  for (int i = 0; i < 40000; ++i) parts += "&#62;" + std::to_string(i);
  for (int i = 0; i < 32; ++i) {
    const std::string n = std::to_string(i);
    entries.push_back(Deflated("virtualweb/num" + n + ".htm", ToBytes("<title>" + parts + "</title>")));
    entries.push_back(Deflated("virtualweb/amp" + n + ".htm", ToBytes("<title>" + Repeated("&amp;gt;", 28000) + "</title>")));
    entries.push_back(Deflated("virtualweb/md" + n + ".md", ToBytes("<title>" + Repeated(n + ">", 60000) + "</title>\n\n# x")));
    entries.push_back(Deflated("virtualweb/head" + n + ".htm",
                               ToBytes("<title>h</title><h1>" + Repeated("word ", 50000) + "</h1><meta content=\"" +
                                       std::string(200000, 'm') + "\">")));
    entries.push_back(Deflated("virtualweb/" + std::string(1000, 'n') + n + ".htm", ToBytes("<title>n" + n + "</title>")));
    entries.push_back(Deflated("virtualweb/" + Repeated("d/", 500) + n + ".htm", ToBytes("<title>d" + n + "</title>")));
  }
  pages = {{"help://morvandelisk/num0.htm", "num"}, {"help://morvandelisk/md0.md", "md"},
           {"help://morvandelisk/amp0.htm", "amp"}};
  return BuildZip(entries);
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Start-up: as many small pages as it reads, each of style sheets start-up
// rewrites (nested @media, many rules) or of many attributes.
BENCHMARK_CAPTURE(Hostile, startup_styles, [](std::vector<HostilePage>& pages) {
  const std::string page = "<style>" + Repeated("@media screen{", 20) + Repeated("b c{color:red}", 250) +
                           "</style>" + Repeated("<b class=\"a b c d e f g h i j\" x y z>x</b>", 70);
  return CopiesArchive(pages, "st", page, kMaxStartupPages);
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Compounds of many classes, repeated or distinct, in a page's own sheet and
// in sheets it loads or imports, over nested and flat elements: Qt checks
// each class of a compound against each element and its ancestors.
BENCHMARK_CAPTURE(Hostile, style_compounds, [](std::vector<HostilePage>& pages) {
  const std::string spans = Repeated("<span class=\"a\">", 60) + Repeated("<br class=\"a\">", 25000);
  const std::string rule = Repeated(".a", 2000) + ".z *{color:red}";
  std::string distinct;
  for (int i = 0; distinct.size() < 10000; ++i) distinct += ".c" + std::to_string(i);
  return PagesArchive(
      pages,
      {{"classes_2000.htm", "<style>" + rule + "</style>" + spans},
       {"classes_200.htm", "<style>" + Repeated(".a", 200) + ".z *{color:red}</style>" + spans},
       {"classes_20.htm", "<style>" + Repeated(".a", 20) + ".z *{color:red}</style>" + spans},
       {"rule_10k.htm", "<style>" + Repeated(".a", 5000) + " *{color:red}</style>" + Repeated("<span class=a>", 10) +
                            Repeated("<br class=a>", 25000)},
       {"distinct_10k.htm", "<style>" + distinct + " *{color:red}</style>" + Repeated("<span class=a>", 10) +
                                Repeated("<br class=a>", 25000)},
       {"flat.htm", "<style>" + rule + "</style>" + Repeated("<br class=\"a\">", 25000)},
       {"eight_classes.htm", "<style>.a.b.c.d.e.f.g.h *{color:red}</style>" +
                                 Repeated("<span class=\"a b c d e f g h\">", 60) +
                                 Repeated("<br class=\"a b c d e f g h\">", 25000)},
       {"linked.htm", "<link rel=stylesheet type=text/css href=c.css>" + spans},
       {"imported.htm", "<style>@import url(c.css);</style>" + spans}},
      {Deflated("virtualweb/c.css", ToBytes(rule))});
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Rules ending in "*" (or in a name the page uses) over the deepest nesting
// the view keeps: Qt builds each element's style again for every element
// below it, and walks every ancestor for each descendant combinator,
// comparing names, ids of 128 bytes and class lists, so such a rule costs
// the square of the depth times its parts for each element. As many rules as the weight lets, in the page's own sheet, in a
// sheet it links and in one it imports; descendant and child chains.
BENCHMARK_CAPTURE(Hostile, style_descendants, [](std::vector<HostilePage>& pages) {
  const std::string id(127, 'p'), other = std::string(127, 'p') + "q", rest = Repeated("<br/>", 25000);
  const std::string bs = Repeated("<b>", 63) + rest, bids = Repeated("<b id=p>", 63) + rest;
  const std::string spans = Repeated("<span id=" + id + "x>", 60) + Repeated("<br id=" + id + "x>", 25000);
  const std::string classed = Repeated("<b class=\"a b c d e f g h\" id=" + id + "x>", 63) + rest;
  const std::string eight = "b#" + id + "x.a.b.c.d.e.f.g.z";
  const std::string link = "<link rel=stylesheet type=text/css href=d.css>";
  return PagesArchive(
      pages,
      {{"q_star.htm", "<style>" + Repeated("q *{color:red}", 42) + "</style>" + bs},
       {"q_star_empty.htm", "<style>" + Repeated("q *{}", 64) + "</style>" + bs},
       {"id_star.htm", "<style>" + Repeated("#q *{color:red}", 28) + "</style>" + bids},
       {"id_star_empty.htm", "<style>" + Repeated("#q *{}", 64) + "</style>" + bids},
       {"long_ids.htm", "<style>" + Repeated("#" + other + " *{}", 64) + "</style>" + spans},
       {"star_q_star.htm", "<style>" + Repeated("* q *{}", 42) + "</style>" + bs},
       {"compound_ancestor.htm", "<style>" + Repeated(eight + " *{}", 11) + "</style>" + classed},
       {"q_br.htm", "<style>" + Repeated("q br{}", 64) + "</style>" + bs},
       {"q_b.htm", "<style>" + Repeated("q b{}", 64) + "</style>" + Repeated("<b>", 63) + Repeated("<b>x</b>", 25000)},
       {"text.htm", "<style>" + Repeated("#q *{}", 64) + "</style>" + Repeated("<b id=p>", 63) + Repeated("x<i>x</i>", 25000)},
       {"child_chain.htm", "<style>" + Repeated("b>b>b>b>b>b>b>q *{}", 16) + "</style>" + bs},
       {"chain_star.htm", "<style>" + Repeated("* * * * * * * q *{}", 14) + "</style>" + bs},
       {"own_and_linked.htm", link + "<style>" + Repeated("q *{}", 64) + "</style>" + bs},
       {"imported.htm", "<style>@import url(d.css);" + Repeated("q *{}", 64) + "</style>" + bs},
       {"linked_ids.htm", link + "<style>" + Repeated("#" + other + " *{}", 64) + "</style>" + spans}},
      {Deflated("virtualweb/d.css", ToBytes(Repeated("q *{}", 64) + Repeated("#" + other + " *{}", 64)))});
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Start-up over URLs: every page is rewritten for its search text, and each
// URL was resolved against the page's whole path. Pages at the bound of
// url() under folder names near the path bound (URLs the view drops and
// URLs it keeps), and as many small pages as start-up reads, under such
// names, of style attributes and pictures holding URLs.
BENCHMARK_CAPTURE(Hostile, startup_url_names, [](std::vector<HostilePage>& pages) {
  std::vector<std::pair<std::string, std::string>> bodies;
  const std::string dropped = "<style>" + Repeated("url(x/)", 37000) + "</style>x";
  const std::string kept = "<style>p{background:" + Repeated("url(x) ", 32000) + "}</style>x";
  for (std::uint64_t i = 0; i < kStartupExtractBudget / kMaxPageSourceBytes; ++i)
    bodies.emplace_back(std::string(980, 'f') + std::to_string(i) + "/u.htm", i % 2 ? kept : dropped);
  Bytes zip = PagesArchive(pages, bodies);
  pages.resize(2);
  return zip;
})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, startup_url_attributes, [](std::vector<HostilePage>& pages) {
  std::vector<std::pair<std::string, std::string>> bodies;
  const std::string page = Repeated("<b style=\"background:url(x/) url(x/) url(x/)\">x</b>", 80);
  for (std::size_t i = 0; i < kMaxStartupPages; ++i)
    bodies.emplace_back(std::string(980, 'f') + std::to_string(i) + "/ua.htm", page);
  Bytes zip = PagesArchive(pages, bodies);
  pages.resize(1);
  return zip;
})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, startup_url_pictures, [](std::vector<HostilePage>& pages) {
  std::vector<std::pair<std::string, std::string>> bodies;
  const std::string page = Repeated("<img src=x/>", 330);
  for (std::size_t i = 0; i < kMaxStartupPages; ++i)
    bodies.emplace_back(std::string(980, 'f') + std::to_string(i) + "/up.htm", page);
  Bytes zip = PagesArchive(pages, bodies);
  pages.resize(1);
  return zip;
})->Iterations(1)->Unit(benchmark::kMillisecond);

// Start-up: as many small pages as it reads, each a style sheet of lengths
// past their bounds, each rewritten.
BENCHMARK_CAPTURE(Hostile, startup_lengths, [](std::vector<HostilePage>& pages) {
  std::vector<std::pair<std::string, std::string>> bodies;
  const std::string page = "<style>p{margin:" + Repeated("9e9 ", 990) + "}</style>x";
  // Half of them with a URL as well, under long names: their sheets are
  // rewritten again where they stand.
  const std::string withURL = "<style>p{background:url(x);margin:" + Repeated("9e9 ", 980) + "}</style>x";
  for (std::size_t i = 0; i < kMaxStartupPages; ++i)
    bodies.emplace_back(
        i % 2 ? std::string(980, 'f') + std::to_string(i) + "/len.htm" : "len" + std::to_string(i) + ".htm",
        i % 2 ? withURL : page);
  Bytes zip = PagesArchive(pages, bodies);
  pages.resize(1);
  return zip;
})->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

namespace {

// A shrunk entry of `clears` partial clears (each walks the table) before
// a page of a few bytes.
Bytes ShrunkWithClears(std::size_t clears, const std::string& text) {
  ImplodeWriter w;
  w.Bits(static_cast<unsigned char>(text[0]), 9);
  for (std::size_t i = 0; i < clears; ++i) {
    w.Bits(256, 9);
    w.Bits(2, 9);
  }
  for (std::size_t i = 1; i < text.size(); ++i) w.Bits(static_cast<unsigned char>(text[i]), 9);
  w.Flush();
  return w.bytes;
}

Entry Coded(const std::string& name, const std::string& text, Bytes data, std::uint16_t method) {
  return {name,
          std::move(data),
          method,
          0,
          morvandelisk::help::CRC32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
          static_cast<std::uint32_t>(text.size())};
}

}  // namespace

// Decoding work that yields nothing: the home page behind 3.1 million empty
// deflate blocks (start-up and F1 both decode it), and behind 1.7 million
// shrink clears.
BENCHMARK_CAPTURE(Hostile, decode_empty_blocks,
                  [](std::vector<HostilePage>& pages) {
                    const std::string home = "<html><head><title>Home</title></head><body>home</body></html>";
                    pages = {{"help://morvandelisk/index.htm", "Home"}, {"help://morvandelisk/shrunk.htm", "Shrunk"}};
                    const std::string shrunk = "<html><head><title>Shrunk</title></head><body>s</body></html>";
                    return BuildZip({Coded("virtualweb/index.htm", home, EmptyBlocksThen(3'100'000, home), 8),
                                     Coded("virtualweb/shrunk.htm", shrunk, ShrunkWithClears(1'700'000, shrunk), 1)});
                  })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Many names for one slow local header: 500 pictures, and 64 linked sheets.
BENCHMARK_CAPTURE(
    Hostile, decode_shared_headers,
    [](std::vector<HostilePage>& pages) {
      std::string sheet(1 << 20, ' ');
      sheet += "p{color:red}";
      std::string pictures, links;
      for (int i = 0; i < 500; ++i) pictures += "<img src=\"same" + std::to_string(i) + ".gif\" width=4 height=4>";
      for (int i = 0; i < 64; ++i) links += "<link rel=stylesheet href=\"same" + std::to_string(i) + ".css\">";
      const std::string gif = "GIF89a" + std::string(40 << 10, '\0');
      const std::vector<Entry> entries = {
          Coded("virtualweb/slow.css", sheet, EmptyBlocksThen(sheet.size() / 128, sheet), 8),
          Coded("virtualweb/slow.gif", gif, EmptyBlocksThen(gif.size() / kInflateBytesPerBlock, gif), 8),
          Deflated("virtualweb/pictures.htm",
                   ToBytes("<html><head><title>Pictures</title></head><body>" + pictures + "</body></html>")),
          Deflated("virtualweb/sheets.htm",
                   ToBytes("<html><head><title>Sheets</title>" + links + "</head><body><p>x</p></body></html>")),
      };
      pages = {{"help://morvandelisk/pictures.htm", "Pictures"}, {"help://morvandelisk/sheets.htm", "Sheets"}};
      Bytes all, central;
      std::vector<std::uint32_t> offsets;
      for (const auto& e : entries) {
        offsets.push_back(static_cast<std::uint32_t>(all.size()));
        PutLocalEntry(all, e);
        PutCentralRecord(central, e, e.name, offsets.back());
      }
      for (int i = 0; i < 64; ++i)
        PutCentralRecord(central, entries[0], "virtualweb/same" + std::to_string(i) + ".css", offsets[0]);
      for (int i = 0; i < 500; ++i)
        PutCentralRecord(central, entries[1], "virtualweb/same" + std::to_string(i) + ".gif", offsets[1]);
      PutDirectory(all, central, entries.size() + 564);
      return all;
    })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Entries decoded in full and then refused: 40 pages of 256 KiB and 500
// pictures of 8 MiB failing their CRC, and 500 pictures whose central
// records say 100 bytes where their local headers say 17 MiB.
BENCHMARK_CAPTURE(
    Hostile, decoded_then_refused,
    [](std::vector<HostilePage>& pages) {
      auto wrongCRC = [](Entry e) {
        e.crc ^= 1;
        return e;
      };
      std::vector<Entry> entries;
      const Bytes page(256 << 10, ' ');
      for (int i = 0; i < 40; ++i)
        entries.push_back(wrongCRC(Deflated("virtualweb/f" + std::to_string(100 + i) + ".htm", page)));
      std::string failing, longer;
      const Entry crc = wrongCRC(Deflated("virtualweb/crc.gif", Bytes(8 << 20, 0)));
      const Entry big = Deflated("virtualweb/long.gif", Bytes(17 << 20, 0));
      for (int i = 0; i < 500; ++i) {
        Entry c = crc, l = big;
        c.name = "virtualweb/crc" + std::to_string(i) + ".gif";
        l.name = "virtualweb/long" + std::to_string(i) + ".gif";
        entries.push_back(std::move(c));
        entries.push_back(std::move(l));
        failing += "<img src=\"crc" + std::to_string(i) + ".gif\" width=4 height=4>";
        longer += "<img src=\"long" + std::to_string(i) + ".gif\" width=4 height=4>";
      }
      entries.push_back(Deflated("virtualweb/failing.htm", ToBytes("<html><head><title>Failing</title></head><body>" +
                                                                   failing + "</body></html>")));
      entries.push_back(Deflated("virtualweb/longer.htm", ToBytes("<html><head><title>Longer</title></head><body>" +
                                                                  longer + "</body></html>")));
      pages = {{"help://morvandelisk/failing.htm", "Failing"}, {"help://morvandelisk/longer.htm", "Longer"}};
      Bytes all, central;
      for (const auto& e : entries) {
        const auto offset = static_cast<std::uint32_t>(all.size());
        PutLocalEntry(all, e);
        Entry listed = e;
        if (e.name.find("/long") != std::string::npos) listed.usize = 100;
        PutCentralRecord(central, listed, e.name, offset);
      }
      PutDirectory(all, central, entries.size());
      return all;
    })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Tables Qt gives more cells than are written, and a page's own style
// elements by the thousand.
BENCHMARK_CAPTURE(Hostile, table_shapes_and_style_elements,
                  [](std::vector<HostilePage>& pages) {
                    return PagesArchive(
                        pages,
                        {{"wide_row.htm",
                          "<table><tr>" + Repeated("<td>x", 1000) + Repeated("<tr><td>x", 499) + "</table>"},
                         {"wide_cell.htm", "<table><tr><td colspan=1000>x" + Repeated("<tr><td>x", 499) + "</table>"},
                         {"wide_cell_49.htm", "<table><tr><td colspan=1900>x" + Repeated("<tr><td>x", 48) + "</table>"},
                         {"tall_cell.htm", "<table><tr><td rowspan=2000>x" + Repeated("<td>y", 40) + "</table>"},
                         {"style_elements.htm", Repeated("<style></style>", 7000) + Repeated("<b>", 62) + "x"},
                         {"title_table.htm",
                          "<span title=\"" + Repeated("&lt;table&gt;&lt;tr&gt;&lt;td&gt;x", 600) + "\">t</span>"}});
                  })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Start-up over pages at the page bound written in as many blocks as the
// decoder takes (one for every kInflateBytesPerBlock bytes), against the
// same pages as zlib writes them.
Bytes BlockPages(std::vector<HostilePage>& pages, bool most) {
  std::vector<Entry> entries;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "blocks" + std::to_string(i) + ".htm";
    std::string page = "<html><head><title>" + name + "</title></head><body><p>";
    page += Repeated("line of text.  ", static_cast<int>((kMaxPageSourceBytes - page.size()) / 15));
    entries.push_back(most ? Coded("virtualweb/" + name, page, FixedBlocks(page, kInflateBytesPerBlock), 8)
                           : Deflated("virtualweb/" + name, ToBytes(page)));
  }
  pages = {{"help://morvandelisk/blocks0.htm", "blocks0.htm"}};
  return BuildZip(entries);
}
BENCHMARK_CAPTURE(Hostile, startup_blocks_control,
                  [](std::vector<HostilePage>& pages) { return BlockPages(pages, false); })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Hostile, startup_most_blocks, [](std::vector<HostilePage>& pages) { return BlockPages(pages, true); })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
