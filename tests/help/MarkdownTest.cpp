// Markdown blocks and inline rules: goldens for the rules' edge cases, and
// hostile inputs that must stay bounded.
#include <gtest/gtest.h>

#include "help/HelpModel.h"
#include "help/Markdown.h"
#include "help/ViewHTML.h"

using morvandelisk::help::MarkdownToHTML;

TEST(Markdown, BlockGoldens) {
  struct Case {
    const char* md;
    const char* html;
  } cases[] = {
      {"# Title", "<h1>Title</h1>"},
      {"#Title", "<p>#Title</p>"},
      {"####### x", "<p>####### x</p>"},
      {"## A ##", "<h2>A</h2>"},
      {"# C#", "<h1>C#</h1>"},
      {"Hello", "<p>Hello</p>"},
      {"Hello\n", "<p>Hello\n</p>"},
      {"Title\n=====\n", "<h1>Title\n</h1>"},
      {"a\nb\n---\n", "<h2>a\nb\n</h2>"},
      {"p\n\n---\n", "<p>p\n</p>"},
      {"p\n\n***\n", "<p>p\n</p><hr/>"},
      {">\n", "<p>&gt;\n</p>"},
      {"> a\n> b\n", "<blockquote><p>a\n b\n</p></blockquote>"},  // spaces after ">" remain
      {"p\n\n ---\n", "<p>p\n</p><p> ---\n</p>"},
      {"- a\n- b\n", "<ul><li>a</li><li>b</li></ul>"},
      {"- a\n1. b\n", "<ul><li>a</li></ul><ol><li>b</li></ol>"},
      {"- a\n  - b\n", "<ul><li>a<ul><li>b</li></ul></li></ul>"},
      {"- a\ncontinued\n", "<ul><li>a\ncontinued</li></ul>"},
      {"|a|b|\n|:--|--:|\n|1|2|\n",
       "<table><tr><th align=\"left\">a</th><th align=\"right\">b</th></tr>"
       "<tr><td align=\"left\">1</td><td align=\"right\">2</td></tr></table>"},
      {"|a|b|\n|:--|--:\n|1|2|\n", "<p>|a|b|\n|:--|--:\n|1|2|\n</p>"},
      {"|a|b|\n|:-|--:|\n|1|2|\n", "<p>|a|b|\n|:-|--:|\n|1|2|\n</p>"},
      {"<div>\n<div>x</div>\n</div>\n", "<div>\n<div>x</div>\n</div>"},
      {"a<b>\"&'/", "<p>a<b>&quot;&amp;&#x27;&#x2f;</p>"},
      {"    <x>&\n", "<pre>&lt;x&gt;&amp;\n</pre>"},
      {"```\ncode <\n```\n", "<pre>\ncode &lt;\n</pre>"},
      {"~~~ {x.md}\n", "<pre>x.md</pre>"},
      {"ab\tc\n\tx", "<p>ab  c\n    x</p>"},
      {" \t \nx", "<p>x</p>"},
      {"[u]: http://x/\n", "<p>\n</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkdownToHTML(c.md), c.html) << c.md;
}

TEST(Markdown, InlineGoldens) {
  struct Case {
    const char* md;
    const char* html;
  } cases[] = {
      {"a *b* c", "<p>a <em>b</em> c</p>"},
      {"a*b* c", "<p>a*b* c</p>"},
      {"**b**", "<p><strong>b</strong></p>"},
      {"==b==", "<p><mark>b</mark></p>"},
      {"~~b~~", "<p><del>b</del></p>"},
      {"=b=", "<p>=b=</p>"},
      {"~b~", "<p>~b~</p>"},
      {"x * b*", "<p>x * b*</p>"},
      {"*a b*c", "<p>*a b*c</p>"},
      {"*snake_case*", "<p><em>snake_case</em></p>"},
      {"***b***", "<p><strong>b</strong></p>"},
      {"[x](y)", "<p><a href=\"y\">x</a></p>"},
      {"![p](q.png)", "<p><img src=\"q.png\" alt=\"p\" /></p>"},
      {"[x] (y)", "<p><a href=\"y\">x</a></p>"},
      {"[x][r]\n\n[R ]: u\n", "<p><a href=\"u\">x</a>\n</p><p>\n</p>"},
      {"[x]\n", "<p><a href=\"\">x</a>\n</p>"},
      {"[x]", "<p>[x]</p>"},  // nothing follows the "]"
      {"[]", "<p>[]</p>"},
      {"[x", "<p>[x</p>"},
      {"&amp; &#169; a&b", "<p>&amp; &#169; a&amp;b</p>"},
      {"x^2 y", "<p>x<sup>2</sup> y</p>"},
      {"^(a b)", "<p><sup>a b</sup></p>"},
      {"^ x", "<p>^ x</p>"},
      {"`a`", "<p><code>a</code></p>"},
      {"`` a ``", "<p><code>a</code></p>"},
      {"``a`", "<p>`<code>a</code></p>"},
      {"` `", "<p><code></code></p>"},
      {"\\*", "<p>*</p>"},
      {"\\q", "<p>\\q</p>"},
      {"line  \nnext", "<p>line<br/>next</p>"},
      {"<b>x</b>", "<b>x</b>"},
      {"a <b>x</b>", "<p>a <b>x</b></p>"},
      {"a <br /> b", "<p>a <br /> b</p>"},
      {"a <!-- c --> b", "<p>a <!-- c --> b</p>"},
      {"a < b", "<p>a &lt; b</p>"},
      {"***a*", "<p>**<em>a</em></p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkdownToHTML(c.md), c.html) << c.md;
}

TEST(Markdown, PathologicalInputsStayBounded) {
  // Deep nesting and unclosed openers: no stack exhaustion, output linear in
  // the input. Their scaling is measured by the benchmark.
  std::string brackets(50000, '['), quotes = std::string(50000, '>') + " x", stars, ticks, lists;
  for (int i = 0; i < 30000; ++i) stars += " *a";
  for (int i = 1; i <= 10000; ++i) ticks += std::string(i % 50 + 1, '`') + "x";
  for (int i = 0; i < 5000; ++i) lists += std::string(static_cast<std::size_t>(i % 200) * 2, ' ') + "- x\n";
  for (const std::string* in : {&brackets, &quotes, &stars, &ticks, &lists}) {
    std::string out = MarkdownToHTML(*in);
    EXPECT_LE(out.size(), in->size() * 40 + 1000);
  }
  std::string deepQuote = MarkdownToHTML(quotes);
  EXPECT_NE(deepQuote.find("&gt;"), std::string::npos);  // past the depth limit, text
}

// What the rules that search ahead find: the end tag of an HTML block (the
// search examines one "<" and resumes after the next ">", names compared in
// any case, nested elements of the same name counted), the closing run of a
// code span or of an emphasis passed over, matching brackets, comments and
// attribute lists that run over lines. Each search is made once per text;
// these are the answers the converter gave when it searched again at every
// opener.
TEST(Markdown, SearchesAheadFindWhatTheyFound) {
  struct Case {
    const char* md;
    const char* html;
  } cases[] = {
      {"<div>\n<DIV class=a>\n</Div >\n</div>\nafter", "<div>\n<DIV class=a>\n</Div >\n</div><p>after</p>"},
      {"<div>\n<div>\n</div>\nafter", "<p><div>\n</p><div>\n</div><p>after</p>"},
      {"<div><x </div> y>\n</div>\nafter", "<div><x </div> y>\n</div><p>after</p>"},
      {"<div>\n<div/></div>\nafter", "<div>\n<div/></div><p>after</p>"},
      {"<div>\n<divx></div>\nafter", "<div>\n<divx></div><p>after</p>"},
      {"<div>\n</div x>\n</div>\nafter", "<div>\n</div x>\n</div><p>after</p>"},
      {"<div>a</div>b\n", "<div>a</div><p>b\n</p>"},
      {"<div>\n<div>\n", "<p><div>\n<div>\n</p>"},
      {"x\n<div>\n<div>\nend</div>\n", "<p>x\n<div>\n</p><div>\nend</div>"},
      {"<span>\n<div>\n</span>\n</div>\n", "<span>\n<div>\n</span><p></div>\n</p>"},
      {"<!-- a\n<!-- b\n-->\nc", "<!-- a\n<!-- b\n--><p>c</p>"},
      {"x\n<!--\n", "<p>x\n&lt;!--\n</p>"},
      {"<a b=c\n<a b=c\n>\nx", "<p>&lt;a b=c\n&lt;a b=c\n</p><p>&gt;\nx</p>"},
      {"<a b=<a b=<a b=>x</a>", "<p>&lt;a b=&lt;a b=&lt;a b=&gt;x</a></p>"},
      {"a <a b=<a b=<a b=> x", "<p>a &lt;a b=&lt;a b=&lt;a b=&gt; x</p>"},
      {"``a```b``c`", "<p>``a`<code>b</code>c`</p>"},
      {"```a``b```", "<p>`<code>a</code>b```</p>"},
      {"`a ``b`` c`", "<p>`a <code>b</code> c`</p>"},
      {"*a `*` b*", "<p><em>a <code>*</code> b</em></p>"},
      {"*a ``*`` b*", "<p><em>a <code>*</code> b</em></p>"},
      {"*a ```*`` b*", "<p><em>a ```</em>`` b*</p>"},
      {"[a [b] c](d)", "<p><a href=\"d\">a <a href=\"\">b</a> c</a></p>"},
      {"*[a [b*] c](d) e*", "<p><em>[a [b</em>] c](d) e*</p>"},
      {"**x [y](z** w)**", "<p><strong>x <a href=\"z** w\">y</a></strong></p>"},
      {"\\[a](b) [\\]](c)", "<p>[a](b) <a href=\"c\">]</a></p>"},
      {"[a](b (c) d)", "<p><a href=\"b (c) d\">a</a></p>"},
      {" *<!--a* b -->c", "<p> <em>&lt;!--a</em> b --&gt;c</p>"},
      {"``` {x} y\n", "<pre>x</pre><p> y\n</p>"},
      {"``` {x\ny}\n", "<p>``` {x\ny}\n</p>"},
  };
  for (const auto& c : cases) EXPECT_EQ(MarkdownToHTML(c.md), c.html) << c.md;
}

// Pages at the page bound made of what once made the converter search to
// the end of the text at every character or line: one run of backticks,
// lines of an HTML start tag without its end, of a comment without its end
// and of an attribute list that runs on, emphasis openers before a long run
// of backticks. Each comes out as the text it is (their time is measured by
// the benchmark).
TEST(Markdown, PagesThatSearchedToTheEndAtEveryOpener) {
  const std::size_t size = morvandelisk::help::kMaxPageSourceBytes;
  auto repeat = [&](const std::string& unit) {
    std::string s;
    while (s.size() + unit.size() <= size) s += unit;
    return s;
  };
  const std::string ticks(size, '`');
  EXPECT_EQ(MarkdownToHTML(ticks), "<p>" + ticks + "</p>");
  const std::string divs = repeat("<div>\n");
  EXPECT_EQ(MarkdownToHTML(divs), "<p>" + divs + "</p>");
  const std::string comments = "x\n" + repeat("<!--\n");
  std::string escaped = comments;
  for (std::size_t p = escaped.find('<'); p != std::string::npos; p = escaped.find('<', p))
    escaped.replace(p, 1, "&lt;");
  EXPECT_EQ(MarkdownToHTML(comments), "<p>" + escaped + "</p>");
  const std::string attributes = repeat("<a b=c\n");
  escaped = attributes;
  for (std::size_t p = escaped.find('<'); p != std::string::npos; p = escaped.find('<', p))
    escaped.replace(p, 1, "&lt;");
  EXPECT_EQ(MarkdownToHTML(attributes), "<p>" + escaped + "</p>");
  const std::string openers = repeat(" *a").substr(0, 60000) + std::string(size - 60000, '`');
  EXPECT_EQ(MarkdownToHTML(openers), "<p>" + openers + "</p>");
}

// Pages that multiply their input in the HTML written: short rows under a
// header of 1,000 columns (each row padded to them), a long reference URL
// used at every line (copied, its "/" escaped to six bytes), both past the
// page bound, and nested lists, quotes and emphasis runs. Each stops at the
// bound with the view's note as its last line; one just within the bound is
// written whole, padding and copies included.
TEST(Markdown, OutputStopsAtItsBoundWithTheNote) {
  using namespace morvandelisk::help;
  auto repeat = [](const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string header = "|" + repeat("a|", 1000) + "\n|" + repeat("---|", 1000) + "\n";
  const std::string url = "[r]: " + std::string(2000, '/') + "\n\n";
  const struct {
    const char* what;
    std::string page;
    bool cut;
  } cases[] = {
      {"short rows under a wide header", header + repeat("|x\n", 20000), true},
      {"rows at the page bound", header + repeat("|x\n", (kMaxPageSourceBytes - header.size()) / 3), true},
      {"a few padded rows", header + repeat("|x\n", 50), false},
      {"a reference used on every line", url + repeat("[a][r]\n", 20000), true},
      {"a reference used at the page bound", url + repeat("[a][r]\n", kMaxPageSourceBytes / 7), true},
      {"a reference used a few times", url + repeat("[a][r]\n", 40), false},
      {"nested lists", repeat("- - - - - - - - - - - - - - - - x\n", kMaxPageSourceBytes / 34), false},
      {"emphasis runs", repeat("***a*** ", kMaxPageSourceBytes / 8), false},
      {"a long word of slashes", std::string(kMaxPageSourceBytes, '/'), true},
  };
  const std::string note = kViewCutNoteMarkup;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string html = MarkdownToHTML(c.page);
    EXPECT_LE(html.size(), kMaxMarkdownHTMLBytes);
    EXPECT_EQ(html.ends_with(note), c.cut);
    EXPECT_GT(html.size(), c.cut ? kMaxMarkdownHTMLBytes - 20000 : 0);
  }
  // Padding and copies are those of the standard within the bound.
  EXPECT_EQ(MarkdownToHTML("|a|b|c|\n|---|:-:|--:|\n|x\n"),
            "<table><tr><th>a</th><th align=\"center\">b</th><th align=\"right\">c</th></tr>"
            "<tr><td>x</td><td align=\"center\"></td><td align=\"right\"></td></tr></table>");
  EXPECT_EQ(MarkdownToHTML("[r]: /u\n\n[a][r] [b][r]\n"),
            "<p>\n</p><p><a href=\"&#x2f;u\">a</a> <a href=\"&#x2f;u\">b</a>\n</p>");
}
