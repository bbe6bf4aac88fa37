// Help browser speed against references measured in the same run: inflate
// and CRC-32 against zlib on the same 64 MiB, MarkdownToHTML against libcmark
// in-process on one ~8 MB document, and pathological Markdown inputs at one
// and ten times their size. Counters carry the ratios (goals: inflate and
// CRC-32 >= 0.5 x zlib's speed, Markdown >= 0.3 x cmark's, ten times the
// pathological input in <= 12 x the time). Then the slowest Markdown pages
// we could build at the page bound (kMaxPageSourceBytes), each timed alone:
// the comment beside the bound states the slowest.
#include <benchmark/benchmark.h>
#include <cmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "help/HelpModel.h"
#include "help/Markdown.h"
#include "help/Tagsift.h"
#include "help/ViewHTML.h"
#include "help/YelkArchiveDecompress.h"

using namespace morvandelisk::help;

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes& Data64() {
  static const Bytes data = [] {
    std::mt19937 rng(1);
    const char* words[] = {"pattern ", "effect ", "volume ", "C-4 ", "01 ", "\r\n", "instrument ", "row "};
    Bytes b;
    b.reserve(64u << 20);
    while (b.size() < (64u << 20)) {
      if (rng() % 5 == 0) b.push_back(static_cast<std::uint8_t>(rng()));
      const char* w = words[rng() % 8];
      b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(64u << 20);
    return b;
  }();
  return data;
}

const Bytes& Deflated64() {
  static const Bytes z = [] {
    const Bytes& d = Data64();
    z_stream s{};
    deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&s, d.size()));
    s.next_in = const_cast<std::uint8_t*>(d.data());
    s.avail_in = static_cast<uInt>(d.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
  }();
  return z;
}

double Seconds(const std::function<void()>& f, int repeats = 3) {
  double best = 1e30;
  for (int i = 0; i < repeats; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void BM_InflateVsZlib(benchmark::State& state) {
  const Bytes& z = Deflated64();
  const Bytes& d = Data64();
  Bytes out, ref(d.size());
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours = Seconds([&] { DecodeRaw(8, z.data(), z.size(), 0, d.size(), out); });
    theirs = Seconds([&] {
      z_stream s{};
      inflateInit2(&s, -15);
      s.next_in = const_cast<std::uint8_t*>(z.data());
      s.avail_in = static_cast<uInt>(z.size());
      s.next_out = ref.data();
      s.avail_out = static_cast<uInt>(ref.size());
      inflate(&s, Z_FINISH);
      inflateEnd(&s);
    });
  }
  state.counters["ours_MBps"] = 64 / ours;
  state.counters["zlib_MBps"] = 64 / theirs;
  state.counters["speed_ratio"] = theirs / ours;
  if (out != d) state.SkipWithError("inflate output differs");
}

void BM_CRC32VsZlib(benchmark::State& state) {
  const Bytes& d = Data64();
  double ours = 0, theirs = 0;
  std::uint32_t a = 0, b = 0;
  for (auto _ : state) {
    ours = Seconds([&] { a = CRC32(d.data(), d.size()); });
    theirs = Seconds([&] { b = static_cast<std::uint32_t>(crc32(0, d.data(), static_cast<uInt>(d.size()))); });
  }
  state.counters["ours_MBps"] = 64 / ours;
  state.counters["zlib_MBps"] = 64 / theirs;
  state.counters["speed_ratio"] = theirs / ours;
  if (a != b) state.SkipWithError("CRC differs");
}

std::string Document() {
  std::string page =
      "# Heading\n\nA paragraph with *emphasis*, **strong** text, `code` and a [link](http://example.org/).\n"
      "More text on a second line & an entity &amp; here.\n\n- item one\n- item two\n  - nested\n\n"
      "> a quote\n> over two lines\n\n    indented code\n\n1. first\n2. second\n\n";
  std::string doc;
  while (doc.size() < (8u << 20)) doc += page;
  return doc;
}

void BM_MarkdownVsCmark(benchmark::State& state) {
  std::string doc = Document();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    ours = Seconds([&] { benchmark::DoNotOptimize(MarkdownToHTML(doc)); }, 2);
    theirs = Seconds(
        [&] {
          char* html = cmark_markdown_to_html(doc.data(), doc.size(), CMARK_OPT_DEFAULT);
          free(html);
        },
        2);
  }
  state.counters["ours_MBps"] = 8 / ours;
  state.counters["cmark_MBps"] = 8 / theirs;
  state.counters["speed_ratio"] = theirs / ours;
}

void Pathological(benchmark::State& state, std::string (*make)(int)) {
  double small = 0, large = 0;
  for (auto _ : state) {
    std::string a = make(5000), b = make(50000);
    small = Seconds([&] { benchmark::DoNotOptimize(MarkdownToHTML(a)); });
    large = Seconds([&] { benchmark::DoNotOptimize(MarkdownToHTML(b)); });
  }
  state.counters["time_1x_ms"] = small * 1000;
  state.counters["time_10x_ms"] = large * 1000;
  state.counters["time_ratio_10x"] = large / small;
}

std::string Brackets(int n) { return std::string(static_cast<std::size_t>(n), '['); }
std::string Quotes(int n) { return std::string(static_cast<std::size_t>(n), '>') + " x"; }
std::string Stars(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += " *a";
  return s;
}
std::string Backticks(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += std::string(static_cast<std::size_t>(i % 50 + 1), '`') + "x";
  return s;
}
std::string DeepLists(int n) {
  std::string s;
  for (int i = 0; i < n / 10; ++i) s += std::string(static_cast<std::size_t>(i % 100) * 2, ' ') + "- x\n";
  return s;
}

std::string RepeatTo(const std::string& unit, std::size_t size) {
  std::string s;
  while (s.size() + unit.size() <= size) s += unit;
  return s;
}

// Pages that make the rules search ahead: runs of backticks of many lengths,
// nested and unclosed brackets and parentheses, emphasis runs and openers
// before what their closer search passes over, links, HTML blocks and
// comments without their end, attribute lists that run on, deep quotes and
// lists, tables, fences, and random mixes of every active character.
std::vector<std::pair<std::string, std::string>> HostileMarkdown(std::size_t size) {
  std::vector<std::pair<std::string, std::string>> pages;
  auto add = [&](const char* name, std::string text) {
    if (text.size() > size) text.resize(size);
    pages.emplace_back(name, std::move(text));
  };
  std::string s;
  add("ticks_run", std::string(size, '`'));
  add("ticks_run_then_x", std::string(size - 1, '`') + "x");
  s.clear();
  for (std::size_t k = 1; s.size() < size; ++k) s += std::string(k, '`') + "x";
  add("ticks_ascending", s);
  s.clear();
  for (std::size_t k = 720; k >= 1 && s.size() < size; --k) s += std::string(k, '`') + "x";
  add("ticks_descending", s);
  s.clear();
  for (std::size_t k = 1; s.size() < size; ++k) s += std::string(k % 2000 + 1, '`') + " ";
  add("ticks_many_lengths", s);
  add("ticks_pairs", RepeatTo("``x", size));
  add("stars_then_ticks", RepeatTo(" *a", 54000) + std::string(size, '`'));
  add("links_then_ticks", RepeatTo("[a](", 36000) + std::string(size, '`'));
  add("ticks_in_emphasis", " *" + RepeatTo("` ", size));
  add("brackets_open", std::string(size, '['));
  add("brackets_nested", std::string(size / 2, '[') + std::string(size / 2, ']'));
  add("images_nested", RepeatTo("![", size / 2) + std::string(size / 4, ']') + "x");
  add("links_nested", std::string(size / 8, '[') + RepeatTo("a](b)", size));
  add("links_unclosed", RepeatTo("[a](", size));
  add("parens_nested", "[a](" + std::string(size / 2, '(') + std::string(size / 2, ')'));
  add("stars_triple", RepeatTo(" ***a", size));
  add("stars_brackets", RepeatTo(" *a[b]", size));
  add("stars_unclosed_links", RepeatTo(" *[a](", size));
  add("underscores_then_brackets", RepeatTo(" _a", 54000) + std::string(size, '['));
  add("emphasis_comments", RepeatTo(" *<!--a*", size));
  add("superscripts", RepeatTo("^(", size));
  add("html_block_lines", RepeatTo("<div>\n", size));
  add("html_block_nested", RepeatTo("<div>", size / 2) + RepeatTo("</div>", size / 2));
  add("html_block_misses", RepeatTo("<div>\n</dix>\n", size));
  add("html_comment_lines", "x\n" + RepeatTo("<!--\n", size));
  add("html_attributes_run_on", RepeatTo("<a b=c\n", size));
  add("html_attributes_chained", RepeatTo("<a b=", size));
  add("fence_lines", RepeatTo("```\n", size));
  add("fence_braces", RepeatTo("``` {\n", size));
  add("table_wide", "|" + RepeatTo("a|", size / 2) + "\n|" + RepeatTo("---|", size / 2) + "\n");
  add("quotes_deep", std::string(size - 2, '>') + " x");
  add("lists_loose", RepeatTo("- a\n\n  b\n", size));
  add("lists_deep", [&] {
    std::string t;
    for (std::size_t i = 0; t.size() < size; ++i) t += std::string((i % 200) * 2, ' ') + "- x\n";
    return t;
  }());
  // Constructs whose HTML multiplies their text: padded table rows, reference
  // URLs copied at every use, nested lists, quotes and emphasis, nested
  // images of a long reference, many references, slashes escaped.
  const std::string header = "|" + RepeatTo("a|", 1000) + "\n|" + RepeatTo("---|", 1000) + "\n";
  add("table_short_rows", header + RepeatTo("|x\n", size));
  add("references_long_url", "[r]: " + std::string(4000, '/') + "\n\n" + RepeatTo("[a][r]", size));
  add("references_images_nested", "[r]: " + std::string(4000, '/') + "\n\n" + RepeatTo("![![a][r]][r]", size));
  add("references_many", [&] {
    std::string t;
    for (std::size_t i = 0; t.size() < size / 2; ++i) t += "[r" + std::to_string(i) + "]: /" + std::to_string(i) + "\n";
    t += "\n";
    for (std::size_t i = 0; t.size() < size; ++i) t += "[a][r" + std::to_string(i % 10000) + "]";
    return t;
  }());
  add("lists_nested_lines", RepeatTo("- - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - - x\n", size));
  add("quotes_nested_lines", RepeatTo(std::string(64, '>') + " x\n", size));
  add("slashes", std::string(size, '/'));
  // More that multiply their text or make a rule look ahead: autolinks of
  // slashes (the URL written twice), emphasis runs that never close in
  // every mix, link titles and destinations that never end, reference
  // definitions with long titles used everywhere, footnote-like references,
  // inline HTML nested on one line, setext headings under long underlines,
  // quotes and lists alternating on every line, entities, and cells of "&"
  // under a wide centred header.
  add("autolinks_slashes", RepeatTo("<http://" + std::string(200, '/') + "> ", size));
  add("emphasis_mixed_runs", RepeatTo("*a **b ***c _d __e ___f ~~g ==h ", size));
  add("emphasis_left_right", RepeatTo("a**b*c***", size));
  add("link_titles_unclosed", RepeatTo("[a](u \"x", size));
  add("link_destinations_angle", RepeatTo("[a](<b", size));
  add("references_long_titles", [&] {
    std::string t;
    for (std::size_t i = 0; i < 200; ++i) t += "[r" + std::to_string(i) + "]: /u \"" + std::string(900, 't') + "\"\n";
    t += "\n";
    for (std::size_t i = 0; t.size() < size; ++i) t += "[a][r" + std::to_string(i % 200) + "] ";
    return t;
  }());
  add("references_long_labels",
      "[" + std::string(990, 'l') + "]: /u\n\n" + RepeatTo("[" + std::string(990, 'l') + "] ", size));
  add("footnotes", "[^1]: note\n\n" + RepeatTo("x[^1]", size));
  add("inline_html_nested", "x" + RepeatTo("<span><b><i>", size));
  add("setext_long_underlines", RepeatTo("a\n" + std::string(2000, '=') + "\n", size));
  add("quotes_lists_alternating", RepeatTo("> - > - > - > - > - > - > - > - x\n", size));
  add("entities", RepeatTo("&amp;&#x2f;&nbsp;", size));
  add("table_ampersand_cells", "|" + RepeatTo("a|", 1000) + "\n|" + RepeatTo(":-:|", 1000) + "\n" +
                                   RepeatTo("|" + RepeatTo("&|", 1000) + "\n", size));
  add("mixed", RepeatTo("*[`a`](<b>)_ ^(x) &a; ==~~ \\[ ![", size));
  std::mt19937 rng(7);
  const char active[] = "`*_=~[]()!<>&;^\\ \n#-|a:";
  s.clear();
  while (s.size() < size) s += active[rng() % (sizeof active - 1)];
  add("random_active", s);
  return pages;
}

void BM_MarkdownSlowestAtPageBound(benchmark::State& state) {
  const auto pages = HostileMarkdown(kMaxPageSourceBytes);
  double slowest = 0;
  std::string name;
  for (auto _ : state) {
    for (const auto& page : pages) {
      // Named, not bound: clang 14 refuses a lambda that captures a
      // structured binding.
      const std::string& what = page.first;
      const std::string& text = page.second;
      std::size_t size = 0;
      const double s = Seconds([&] { size = MarkdownToHTML(text).size(); });
      std::fprintf(stderr, "  %-28s %7.1f ms %8zu bytes\n", what.c_str(), s * 1000, size);
      if (s > slowest) {
        slowest = s;
        name = what;
      }
    }
  }
  state.counters["slowest_ms"] = slowest * 1000;
  state.SetLabel(name);
}

// HTML pages whose search text multiplies their lines (nested code, pre,
// lists, quotes, centring, tables) or whose references the decoders read,
// as start-up reads them: the view's rewrite, then the text.
std::vector<std::pair<std::string, std::string>> HostileHTML(std::size_t size) {
  std::vector<std::pair<std::string, std::string>> pages;
  auto add = [&](const char* name, std::string text) {
    if (text.size() > size) text.resize(size);
    pages.emplace_back(name, std::move(text));
  };
  add("code_nested_breaks", RepeatTo("<code>", 1500) + RepeatTo("x<br>", size));
  add("pre_nested_lines", RepeatTo("<pre>", 1250) + RepeatTo("x\n", size));
  add("lists_nested_breaks", RepeatTo("<ul><li>", 2400) + RepeatTo("x<br>", size));
  add("quotes_at_every_depth", RepeatTo("<blockquote>x<br>y<br>", size));
  add("center_nested_breaks", RepeatTo("<center>", 2000) + RepeatTo("x<br>", size));
  add("divs_around_pre", RepeatTo("<div>", 1000) + RepeatTo("<pre>", 40) + RepeatTo("x\n", size));
  add("tables_nested", RepeatTo("<table><tr><td>", 45) + RepeatTo("x<br>", size));
  add("table_wide_tall", "<table><tr><td>" + std::string(60000, 'w') + "<td>x<tr><td>y<td>" + RepeatTo("t<br>", size));
  // Tables give their cells' text once, and what stands outside their cells
  // where it stands (once copied again by each table around it).
  add("table_empty_cells", "<table><tr>" + RepeatTo("<td>", size));
  add("table_cells_of_lists", "<table>" + RepeatTo("<tr><td><ul><li>x<br>y<li>z</ul>", size));
  add("tables_outside_cells", RepeatTo("<table>", 1500) + RepeatTo("x<br>", size));
  add("tables_outside_cells_words", RepeatTo("<table>", 1500) + RepeatTo("word ", size));
  add("rules", RepeatTo("<hr>", size));
  add("ampersands", std::string(size, '&'));
  add("references_unended", RepeatTo("&#x41", size));
  add("attribute_ampersands", "<p title=\"" + std::string(size, '&'));
  add("attribute_entities", "<p title=\"" + RepeatTo("&amp;", size - 20) + "\">word</p>");
  add("definitions_nested", RepeatTo("<dl><dd>", 2000) + RepeatTo("x<br>", size));
  add("quotes_in_items_nested", RepeatTo("<ul><li><blockquote><pre>", 500) + RepeatTo("x\n", size));
  add("big_fonts_nested", RepeatTo("<big><font size=7>", 500) + RepeatTo("x<br>", size));
  add("headings", RepeatTo("<h1>x</h1>", size));
  add("ordered_items", "<ol start=2147483647>" + RepeatTo("<li>x", size));
  return pages;
}

void BM_SearchTextSlowestAtPageBound(benchmark::State& state) {
  const auto pages = HostileHTML(kMaxPageSourceBytes);
  double slowest = 0;
  std::size_t largest = 0;
  std::string name;
  for (auto _ : state) {
    for (const auto& page : pages) {
      // Named, not bound: clang 14 refuses a lambda that captures a
      // structured binding.
      const std::string& what = page.first;
      const std::string& text = page.second;
      std::size_t size = 0;
      std::string view;
      const double rewrite = Seconds([&] { view = HTMLForView(text); });
      const double s = rewrite + Seconds([&] { size = THTML(view, kCharsetUTF8).GetText().size(); });
      std::fprintf(stderr, "  %-28s %7.1f ms (rewrite %5.1f ms) %8zu bytes\n", what.c_str(), s * 1000, rewrite * 1000,
                   size);
      largest = std::max(largest, size);
      if (s > slowest) {
        slowest = s;
        name = what;
      }
    }
  }
  state.counters["slowest_ms"] = slowest * 1000;
  state.counters["largest_text_kb"] = static_cast<double>(largest) / 1024;
  // Start-up reads at most kStartupExtractBudget of an archive's pages.
  state.counters["archive_worst_s"] = slowest * static_cast<double>(kStartupExtractBudget / kMaxPageSourceBytes);
  state.SetLabel(name);
}

}  // namespace

BENCHMARK(BM_InflateVsZlib)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CRC32VsZlib)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownVsCmark)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pathological, brackets, Brackets)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pathological, quotes, Quotes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pathological, stars, Stars)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pathological, backticks, Backticks)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Pathological, deep_lists, DeepLists)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownSlowestAtPageBound)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTextSlowestAtPageBound)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
