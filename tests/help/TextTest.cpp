// Character sets, entities and the HTML to text converter.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "help/Tagsift.h"
#include "support/TestSupport.h"

using namespace morvandelisk::help;

namespace {
std::string ReadText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
const std::string CRLF = "\r\n";
}  // namespace

TEST(Charsets, TablesRegenerateFromPythonCodecs) {
  MORVANDELISK_REQUIRE_TOOL("python3");
  auto src = testsupport::SourceDir();
  auto out = std::filesystem::temp_directory_path() / ("charsets_" + std::to_string(::getpid()) + ".inc");
  auto r = testsupport::RunTool(
      {testsupport::Python(), (src / "tools/charsets/gen_charset_tables.py").string(), out.string()});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  EXPECT_EQ(ReadText(out), ReadText(src / "help/TagsiftCharsetTables.inc"));
  std::filesystem::remove(out);
}

TEST(Charsets, NamesAndConversions) {
  EXPECT_EQ(CharsetFromName("text/html; charset=iso-8859-15"), 0);
  EXPECT_EQ(CharsetFromName("ISO-8859-10"), 9);
  EXPECT_EQ(CharsetFromName("text/html; charset=utf-8"), 22);
  EXPECT_EQ(CharsetFromName("x-cp1251"), 11);
  EXPECT_EQ(CharsetFromName("koi8-r"), 19);
  EXPECT_EQ(CharsetFromName("unicode"), 20);
  EXPECT_EQ(CharsetFromName("nonsense"), 0);
  struct Case {
    std::string in;
    std::uint8_t from;
    std::string out;
  } cases[] = {
      {"\x80", 12, "\xE2\x82\xAC"},  // Windows-1252 euro
      {"\x81", 12, "\xEF\xBF\xBD"},  // undefined
      {"\xD0", 8, "\xC4\x9E"},       // ISO-8859-9 U+011E
      {"\xA1", 8, "\xC2\xA1"},
      {"\xA4", 6, "\xEF\xBF\xBD"},  // ISO-8859-7, 1987 edition
      {"A+ImIDkQ.", 23, "A\xE2\x89\xA2\xCE\x91."},
      {"+-", 23, "+"},
      {std::string("\x00\x01\xF6\x00", 4), 21, "_"},
      {std::string("\x00\x41\x00", 3), 20, "A"},         // a unit cut short gives U+0000
      {std::string("\xD8\x00", 2), 20, "\xEF\xBF\xBD"},  // lone surrogate
  };
  for (const auto& c : cases) {
    std::string got = ConvertCharset(c.in, c.from, 22);
    if (c.from == 20 && c.in.size() == 3) {
      EXPECT_EQ(got, std::string("A\0", 2));
    } else {
      EXPECT_EQ(got, c.out) << c.in;
    }
  }
  EXPECT_EQ(DecodeBase64("TWFu"), "Man");
  EXPECT_EQ(DecodeBase64("TWE="), "Ma");
  EXPECT_EQ(DecodeBase64("TQ"), "M");
  EXPECT_EQ(DecodeBase64("TWFu*WFu"), "Man");
}

TEST(DecodeText, SpacesAndEntities) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\r\n   b", "a b"},
      {"&amp;lt;", "&lt;"},
      {"&#65;&#x41;&#65 x", "AAAx"},
      {"&#115;", "s"},
      {"&#233;", "\xC3\xA9"},
      {"&eacute;", "\xC3\xA9"},
      {"&eacute x", "&eacute x"},
      {"&apos;", "&apos;"},
      {"&amp", "&amp"},        // ";" needed
      {"&#9;x", " x"},         // 0-31 give a space
      {"&#150;", "\xC2\x96"},  // 128-159 kept
      {"&#-5;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},    // surrogate
      {"&#x110000;", "\xEF\xBF\xBD"},  // past Unicode
      {"&#zz;", "&#zz;"},
      {"a & b", "a & b"},
      {"&&amp;", "&&"},
      {"&euro;", "\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeText(c.in, 22), c.out) << c.in;
}

TEST(DecodeText, EntitiesAgainstPythonUnescape) {
  MORVANDELISK_REQUIRE_TOOL("python3");
  // Every HTML 4 name and a spread of references; python prints one result a line.
  auto r = testsupport::RunTool(
      {testsupport::Python(), "-c",
       "import html,html.entities as e\n"
       "names=[n for n in e.name2codepoint if e.name2codepoint[n]<256 or n=='euro']\n"
       "refs=['&%s;'%n for n in sorted(names)]+['&#%d;'%i for i in "
       "list(range(32,127))+list(range(160,0x3000,37))+[0x1F600,0x10FFFF]]\n"
       "for s in refs: print(s.encode().hex(), html.unescape(s).encode('utf-8','surrogatepass').hex())\n"});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  std::istringstream lines(r.output);
  std::string a, b;
  int n = 0;
  auto unhex = [](const std::string& h) {
    std::string s;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
  };
  while (lines >> a >> b) {
    std::string in = unhex(a);
    if (in == "&#32;") continue;  // a space, then folded: same either way
    EXPECT_EQ(DecodeText(in, 22), unhex(b)) << in;
    ++n;
  }
  EXPECT_GT(n, 400);
}

TEST(THTML, RenderingGoldens) {
  struct Case {
    const char* html;
    std::string text;
  } cases[] = {
      {"<p>x <b>bold</b> <i>it</i></p>", CRLF + "x *bold*\\it/" + CRLF},  // white-space-only text is dropped,
      {"<h2>Intro</h2>", CRLF + "-- Intro --" + CRLF},
      {"<ol><li>a<li>b<li>c</ol>", CRLF + "1. a" + CRLF + "2. b" + CRLF + "3. c" + CRLF + CRLF},
      {"<ul><li>a<ul><li>b</ul></ul>", CRLF + "- a" + CRLF + "  - b" + CRLF + "  " + CRLF + CRLF},
      // A table's cells in reading order, each on lines of its own, however
      // they are aligned; what stands outside its cells on lines of its own
      // where it stands (a caption first, text after a row's cells between
      // that row and the next).
      {"<table><tr><td>ab<td>c<tr><td>d<td align=right>efg</table>",
       CRLF + "ab" + CRLF + "c" + CRLF + "d" + CRLF + "efg" + CRLF},
      {"x<table><caption>cap</caption><tr><td>a<br>b<td>c<br>d</table>y",
       "x" + CRLF + "cap" + CRLF + "a" + CRLF + "b" + CRLF + "c" + CRLF + "d" + CRLF + "y"},
      {"<table><tr><td>first</td>tail</tr><tr><td>second</table>",
       CRLF + "first" + CRLF + "tail" + CRLF + "second" + CRLF},
      {"<table><caption>cap</caption></table>", CRLF + "cap"},
      // TR finds its TABLE through an open TBODY and becomes its row.
      {"<table><tbody><tr><td>x</td></tr></tbody></table>", CRLF + "x" + CRLF},
      {"<a href=u>t</a>", "{Link< u >[t]}"},
      {"<a href=u>t", "{Link< u >[t]}"},
      {"<html><head><title>T</title><style>s</style></head><body>v<script>x</script></body>", "v"},
      {"<title>T</title>", "T"},
      {"<abbr title=\"Hyper Text\">HTML</abbr>", "HTML(Hyper Text)"},
      {"<blockquote cite=X>a<br>b</blockquote>", CRLF + "X wrote:" + CRLF + ">a" + CRLF + ">b" + CRLF + CRLF},
      {"<pre>x</pre>", CRLF + "    x" + CRLF + CRLF},
      {"<center>ab</center>", CRLF + std::string(39, ' ') + "ab" + CRLF + CRLF},
      {"<hr>", CRLF + std::string(39, '-') + CRLF},
      {"a<!-- c -->b<?pi?>c", "abc"},
      {"<dl><dt>t<dd>d</dl>", CRLF + "= t" + CRLF + "    d" + CRLF + CRLF},
  };
  for (const auto& c : cases) EXPECT_EQ(THTML(c.html, 22).GetText(), c.text) << c.html;
  // Item 10's second line is indented past "10. ".
  std::string ol = "<ol>";
  for (int i = 1; i <= 10; ++i) ol += "<li>i" + std::to_string(i) + (i == 10 ? "<br>second" : "");
  EXPECT_NE(THTML(ol + "</ol>", 22).GetText().find("10. i10" + CRLF + "    second" + CRLF), std::string::npos);
  // The META charset applies to attributes printed after it.
  EXPECT_EQ(THTML("<meta http-equiv=content-type content=\"text/html; charset=windows-1252\"><a href=\"\x80\">x</a>", 0)
                .GetText(),
            "{Link< \xE2\x82\xAC >[x]}");
}

TEST(THTML, HostileInputStaysBounded) {
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<b>";
  deep += "x";
  std::string text = THTML(deep, 22).GetText();
  EXPECT_NE(text.find('x'), std::string::npos);
  EXPECT_LE(text.size(), deep.size());  // deeper tags are siblings: linear output
}

TEST(THTML, VisibleWordsAgainstPythonParser) {
  MORVANDELISK_REQUIRE_TOOL("python3");
  const char* doc =
      "<html><head><title>headword</title><style>p{stylewords}</style></head><body>"
      "<h1>Alpha beta</h1><p>gamma <b>delta</b> <a href='x'>epsilon</a></p><script>scriptword()</script>"
      "<table><tr><td>zeta<td align=center>eta theta<tr><td>iota</table><ul><li>kappa<li>lambda mu</ul>"
      "<pre>nu  xi</pre><blockquote>omicron</blockquote></body></html>";
  auto r =
      testsupport::RunTool({testsupport::Python(), "-c",
                            "import sys\nfrom html.parser import HTMLParser\n"
                            "class P(HTMLParser):\n"
                            "  skip=0; words=[]\n"
                            "  def handle_starttag(self,t,a):\n    self.skip+= t in ('script','style','head')\n"
                            "  def handle_endtag(self,t):\n    self.skip-= t in ('script','style','head')\n"
                            "  def handle_data(self,d):\n    (self.words if not self.skip else []).extend(d.split())\n"
                            "p=P(); p.feed(sys.argv[1]); print(' '.join(p.words))\n",
                            doc});
  ASSERT_EQ(r.exitStatus, 0) << r.output;
  std::string text = THTML(doc, 22).GetText();
  std::istringstream words(r.output);
  std::string w;
  int n = 0;
  while (words >> w) {
    EXPECT_NE(text.find(w), std::string::npos) << w;
    ++n;
  }
  EXPECT_EQ(n, 15);
  for (const char* hidden : {"headword", "stylewords", "scriptword"}) EXPECT_EQ(text.find(hidden), std::string::npos);
}

// Pages whose search text once took time in the depth times the square of
// their lines: nested <code> and <pre> around many lines, lists and quotes
// as deep as the view keeps them, and many "&" without a ";". Each gives
// text within its bound, keeps its words, and indents no line past the
// bound's levels.
TEST(THTML, SearchTextIsBoundedForNestedBlocks) {
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const struct {
    const char* what;
    std::string page;
    std::size_t indent;  // the most spaces before a line's text
  } cases[] = {
      {"250 nested code", repeat("<code>", 250) + "word" + repeat("<br>", 30000), 2 * kMaxTextIndents},
      {"250 nested pre", repeat("<pre>", 250) + "word" + std::string(120000, '\n'), 4 * kMaxTextIndents},
      {"16 nested lists", repeat("<ul><li>", 16) + "word" + repeat("<br>", 30000), 2 * kMaxTextIndents},
      {"blocks at every depth", repeat("<blockquote>x<br>y<br>", 250) + "word", 0},
      {"centred lines", repeat("<center>", 250) + "word" + repeat("<br>", 30000), 80},
      {"tables in tables", repeat("<table><tr><td>", 3) + "word" + repeat("<br>", 30000), 0},
      {"ampersands", "word" + std::string(250000, '&'), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = THTML(c.page, kCharsetUTF8).GetText();
    EXPECT_LE(text.size(), kMaxTextBytes);
    EXPECT_NE(text.find("word"), std::string::npos);
    EXPECT_EQ(text.find(std::string(c.indent + 1, ' ') + "word"), std::string::npos);
  }
  // Within the bounds the indents are as before.
  EXPECT_EQ(THTML("<pre><code>a<br>b</code></pre>", kCharsetUTF8).GetText(), "\r\n    a\r\n      b\r\n    \r\n\r\n");
}

// Small pages of many lines inside nested centring, lists, definitions,
// code and tables: start-up reads 2,000 of them, so the text of each grows
// with its own size, not up to the bound of the largest page (eight
// centrings around 6,400 lines once gave half a megabyte of padded lines).
TEST(THTML, SearchTextFollowsThePageSize) {
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  for (const char* open : {"<center>", "<ul><li>", "<dl><dd>", "<code>", "<blockquote>", "<table><tr><td>"}) {
    for (std::size_t lines : {800u, 6400u}) {
      const std::string page = repeat(open, 8) + "word" + repeat("x<br>", lines);
      SCOPED_TRACE(std::string(open) + " around " + std::to_string(lines) + " lines");
      const std::string text = THTML(page, kCharsetUTF8).GetText();
      EXPECT_LE(text.size(), kTextWorkPerSourceByte * page.size() + kTextWorkSlack);
      EXPECT_NE(text.find("word"), std::string::npos);
    }
  }
}

// Tables at the size of the largest page start-up reads give their cells'
// text once, whatever their shape: one wide cell beside a tall one (drawn
// as a grid, wide times tall characters), thousands of empty cells, cells
// of lists, tables nested past the depth bound around many lines, text
// outside the cells of nested tables. Blocks nested as deep as they indent
// around many short lines move each line once more each: the text after
// them, past the work bound, is not made, and the converter says the page's
// text was cut.
TEST(THTML, SearchTextOfTablesIsBounded) {
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string wide(100000, 'w');
  const struct {
    const char* what;
    std::string page;
    bool cut;
  } cases[] = {
      {"a wide cell beside a tall one",
       "<table><tr><td>" + wide + "<td>x</tr><tr><td>y<td>" + repeat("t<br>", 25000) + "</table>", false},
      {"empty cells", "<table><tr>" + repeat("<td>", 60000) + "</table>", false},
      {"cells of lists", "<table>" + repeat("<tr><td><ul><li>x<br>y<li>z</ul>", 8000) + "</table>", false},
      {"tables in cells past the depth bound", repeat("<table><tr><td>", 40) + repeat("x<br>", 45000), false},
      {"text outside the cells of nested tables",
       repeat("<table>", 20) + repeat("word ", 45000) + repeat("</table>", 20), false},
      {"blocks nested around short lines",
       repeat("<blockquote>", 15) + repeat("x<br>", 45000) + repeat("</blockquote>", 15), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string page = c.page + "lastword";
    bool cut = !c.cut;
    const std::string text = THTML(page, kCharsetUTF8).GetText(&cut);
    EXPECT_LE(text.size(), kTextWorkPerSourceByte * page.size() + kTextWorkSlack);
    EXPECT_EQ(cut, c.cut);
    EXPECT_EQ(text.find("lastword") == std::string::npos, c.cut);
  }
  bool cut = false;
  EXPECT_NE(THTML(cases[0].page, kCharsetUTF8).GetText(&cut).find(wide), std::string::npos);
  // Past a page's 1 MiB of text the rest is cut, and said.
  const std::string long_ = "<table>" + repeat("<tr><td>" + std::string(1000, 'a'), 1100) + "</table>";
  EXPECT_EQ(THTML(long_, kCharsetUTF8).GetText(&cut).size(), kMaxTextBytes);
  EXPECT_TRUE(cut);
}

// Lists of short items nested as Sphinx and docutils write them (each item
// a paragraph, a table of paragraphs in an item) are paid what laying out
// their lines moves, not a price for each line at each level: small pages
// of them once passed the work bound and lost their last words.
TEST(THTML, NestedListsOfShortItemsKeepTheirLastWords) {
  auto items = [](const char* form, int n) {
    std::string out;
    char line[96];
    for (int i = 0; i < n; ++i) out += std::string(line, std::size_t(std::snprintf(line, sizeof line, form, i)));
    return out;
  };
  const struct {
    const char* what;
    std::string page;
  } cases[] = {
      {"two levels of 200 items",
       "<ul><li><p>Chapter</p><ul class=\"simple\">" + items("<li><p>Item %d</p></li>\n", 200) + "</ul></li></ul>"},
      {"three levels of 400 items", "<ul><li><p>A</p><ul><li><p>B</p><ul>" +
                                        items("<li><p>The entry of row %d</p></li>", 400) +
                                        "</ul></li></ul></li></ul>"},
      {"a table of paragraphs in an item of a nested list",
       "<ul><li><p>Options:</p><ul><li><p>The codes are:</p><table><tbody>" +
           items("<tr><td><p>%d</p></td><td><p>on</p></td></tr>\n", 300) + "</tbody></table></li></ul></li></ul>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool cut = true;
    const std::string text = THTML(c.page + "<p>The lastword.</p>", kCharsetUTF8).GetText(&cut);
    EXPECT_FALSE(cut);
    EXPECT_NE(text.find("lastword"), std::string::npos);
  }
}

TEST(DecodeText, ReferencesEndWithinTheLongestName) {
  EXPECT_EQ(DecodeText("&curren; &#-2147483648; &#00000000065; &#000000000065;", kCharsetUTF8),
            "\xC2\xA4 \xEF\xBF\xBD A &#000000000065;");
  EXPECT_EQ(DecodeText(std::string(100000, '&') + "amp;", kCharsetUTF8), std::string(100000, '&'));
}
