// What the help view is given: the canonical rewrite of a page's markup and
// the bounds on nesting, checked by a scanner of the test's own.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "help/GenuinePages.h"
#include "help/HelpModel.h"
#include "help/Tagsift.h"
#include "help/ViewHTML.h"
#include "help/ViewNesting.h"

using namespace morvandelisk::help;
using helptest::MaxNesting;

namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

std::size_t Count(const std::string& s, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

const std::string kRules = "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\">";

}  // namespace

TEST(ViewHTML, CanonicalMarkup) {
  struct Case {
    std::string page, view;
  } cases[] = {
      {"<P Class=x title='a \"b\"' data-x=a>t</P>", "<p class=\"x\" title=\"a &quot;b&quot;\" data-x=\"a\">t</p>"},
      {"a < b <!-- <table> --> c <3", "a &lt; b  c &lt;3"},
      {"<!DOCTYPE html><?xml version=\"1.0\"?>x", "x"},
      {"<script>document.write(\"<table>\")</script>x", "x"},
      {"<style>p < q {}</style>x", "<style></style>x"},
      {"<img src=\"a.png\" alt=x><br><hr/>", "<img src=\"help://morvandelisk/a.png\" alt=\"x\"/><br/><hr/>"},
      {"<a href=\"x>y\" \"junk\" on\"x=1>l</a>", "<a href=\"help://morvandelisk/x%3Ey\">l</a>"},
      {"<a title=\"back\\slash\">l</a>", "<a title=\"back&#92;slash\">l</a>"},
      {"<b>x</i></b></b></p>", "<b>x</b>"},
      {"x<table border=\"1", "x"},
      {"x</b", "x"},
      {"<b><i>x", "<b><i>x</i></b>"},
      {"<b>x<i>y</b>z", "<b>x<i>y</i></b>z"},
      // Implied end tags are written out.
      {"<ul><li>a<li>b</ul>", "<ul><li>a</li><li>b</li></ul>"},
      {"<dl><dt>a<dd>b<dt>c</dl>", "<dl><dt>a</dt><dd>b</dd><dt>c</dt></dl>"},
      {"<table><tr><td>1<td>2<tr><th>3</table>", kRules + "<tr><td>1</td><td>2</td></tr><tr><th>3</th></tr></table>"},
      {"<p>a<p>b<div>c</div><ul><li><p>d<li>e</ul>",
       "<p>a</p><p>b</p><div>c</div><ul><li><p>d</p></li><li>e</li></ul>"},
      // A slash does not close an element that needs an end tag.
      {"<table/>x", kRules + "x</table>"},
      // What Qt's rich text ignores.
      {"<mark class=m>m</mark><del>d</del><table width=\"5\"></table>",
       "<span style=\"background-color:#ffff66\">m</span><s>d</s><table width=\"5\"></table>"},
      // Table parts and items outside a table or list are text.
      {"a<td>x</td><tr>y<li>z<dd>w", "a x<br/>y<br/>z<br/>w"},
      // Qt builds tables around cells anywhere and nests a table that stands
      // directly in another one level too deep: cells are kept in rows only
      // (a row is implied), tables and lists inside cells only.
      {"<table><td>x</table>", kRules + "<tr><td>x</td></tr></table>"},
      {"<div><td>x</div><table><caption>c</caption><tr><div><td>y</table>",
       "<div> x</div>" + kRules + "<br/>c<tr><div> y</div></tr></table>"},
      {"<table><table><tr><td>x</table>y<ul>z</table>", kRules + " x<br/>y<br/>z</table>"},
      {"<style></styleu><i>x</style>y", "<style></style>y"},
      // Qt shows no frames, and after a <frame/> nothing at all: a frameset's
      // text for browsers without frames shows.
      {"<frameset><frame src=\"a.html\"><noframes><p>No frames</p></noframes></frameset>",
       "<frameset><noframes><p>No frames</p></noframes></frameset>"},
      // One level past the bound: the fourth table is flattened.
      {Repeat("<table><tr><td>", 4) + "a<td>b",
       Repeat(kRules + "<tr><td>", 3) + " a b" + Repeat("</td></tr></table>", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HTMLForView(c.page), c.view) << c.page;
    EXPECT_EQ(HTMLForView(c.view), c.view) << "not a fixed point: " << c.page;
  }
}

TEST(ViewHTML, NestingIsBounded) {
  struct Case {
    const char* what;
    std::string open, close;
  } cases[] = {
      {"tables", "<table><tr><td>t", "</td></tr></table>"},
      {"tables without ends", "<table><tr><td>t", ""},
      {"lists", "<ul><li>i", "</li></ul>"},
      {"ordered lists without ends", "<ol><li>i", ""},
      {"definition lists", "<dl><dd>d", "</dd></dl>"},
      {"block quotes", "<blockquote>q", "</blockquote>"},
      {"mixed", "<table><tr><td><ul><li><blockquote>m", "</blockquote></li></ul></td></tr></table>"},
      {"divisions", "<div>v", "</div>"},
      {"inline", "<b><i>b", ""},
  };
  for (const auto& c : cases) {
    for (int depth : {25, 5000}) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(depth));
      std::string page = "<html><head><title>Deep</title></head><body>" + Repeat(c.open, depth) + "innermost" +
                         Repeat(c.close, depth) + "</body></html>";
      std::string view = HTMLForView(page);
      auto n = MaxNesting(view);
      EXPECT_TRUE(n.Balanced);
      EXPECT_LE(n.Nest, kMaxViewNesting);
      EXPECT_LE(n.Tables, kMaxViewTableNesting);
      EXPECT_LE(n.Open, kMaxViewOpenElements);
      EXPECT_NE(view.find("<title>Deep</title>"), std::string::npos);
      EXPECT_NE(view.find("innermost"), std::string::npos);
      EXPECT_LE(view.size(), 4 * page.size());
      EXPECT_EQ(HTMLForView(view), view);
    }
  }
}

TEST(ViewHTML, NestingUpToTheBoundIsKept) {
  std::string tables = Repeat("<table><tr><td>", kMaxViewTableNesting) + "x";
  EXPECT_EQ(MaxNesting(HTMLForView(tables)).Tables, kMaxViewTableNesting);
  std::string lists = Repeat("<ul><li>x", kMaxViewNesting);
  EXPECT_EQ(MaxNesting(HTMLForView(lists)).Nest, kMaxViewNesting);
  // Siblings never add up: a long page of unclosed paragraphs, items and rows
  // keeps every one of them.
  std::string flat = "<ul>" + Repeat("<li><p>item", 1000) + "</ul><table>" + Repeat("<tr><td>a<td>b", 600) + "</table>";
  std::string view = HTMLForView(flat);
  EXPECT_EQ(Count(view, "<li>"), 1000u);
  EXPECT_EQ(Count(view, "<p>"), 1000u);
  EXPECT_EQ(Count(view, "<td>"), 1200u);
  EXPECT_LE(MaxNesting(view).Open, 5);
}

TEST(ViewHTML, FlattenedItemsKeepTheirLines) {
  std::string page;
  for (int i = 1; i <= kMaxViewNesting + 4; ++i) page += "<ul><li>item" + std::to_string(i);
  std::string view = HTMLForView(page);
  std::size_t at = 0;
  for (int i = 1; i <= kMaxViewNesting + 4; ++i) {
    std::size_t p = view.find("item" + std::to_string(i) + "<", at);
    ASSERT_NE(p, std::string::npos) << i;
    at = p;
  }
  EXPECT_EQ(Count(view, "<br/>"), 4u);
  EXPECT_EQ(Count(view, "<li>"), static_cast<std::size_t>(kMaxViewNesting));
}

// Qt loads a picture or style sheet as soon as a page is laid out, and falls
// back to reading the raw name from the disk when its cache holds something
// else for the URL: only help: resources of the archives reach the view, in
// full, under one URL for pictures and another for style sheets.
TEST(ViewHTML, OnlyHelpResourcesReachTheView) {
  using U = TViewURLUse;
  const std::string page = "help://morvandelisk/sub/page.htm";
  struct Case {
    std::string value;
    U use;
    std::string url;   // empty: dropped
    std::string path;  // the archive path the provider serves for it
  } cases[] = {
      {"pic.png", U::Picture, "help://morvandelisk/sub/pic.png", "virtualweb/sub/pic.png"},
      {"pic.png", U::StyleSheet, "help:///sub/pic.png", "virtualweb/sub/pic.png"},
      {"../../Pic.PNG", U::Picture, "help://morvandelisk/pic.png", "virtualweb/pic.png"},
      {"./a/./b/../c.png?v=2#x", U::Picture, "help://morvandelisk/sub/a/c.png", "virtualweb/sub/a/c.png"},
      {"/tmp/secret.png", U::Picture, "help://morvandelisk/tmp/secret.png", "virtualweb/tmp/secret.png"},
      {"\\dev\\zero", U::Picture, "help://morvandelisk/dev/zero", "virtualweb/dev/zero"},
      {" \t/dev/zero\n", U::StyleSheet, "help:///dev/zero", "virtualweb/dev/zero"},
      {"/d\tev/ze\nro", U::Picture, "help://morvandelisk/dev/zero", "virtualweb/dev/zero"},
      {"a%20b%C3%A9.png", U::Picture, "help://morvandelisk/sub/a%20b%C3%A9.png", ""},
      {"help://morvandelisk/index.htm", U::Link, "help://morvandelisk/index.htm", "virtualweb/index.htm"},
      {"HELP://index.htm#top", U::Link, "help://morvandelisk/index.htm#top", "virtualweb/index.htm"},
      {"help:///x.css", U::StyleSheet, "help:///x.css", "virtualweb/x.css"},
      {"other.md#a%20b", U::Link, "help://morvandelisk/sub/other.md#a%20b", "virtualweb/sub/other.md"},
      {"#top", U::Link, "#top", ""},
      {"http://example.org/a?b=1&c", U::Link, "http://example.org/a?b=1&c", ""},
      {"HTTPS://example.org/", U::Link, "HTTPS://example.org/", ""},
      // Anything else is dropped.
      {"http://example.org/a.png", U::Picture, "", ""},
      {"https://example.org/a.css", U::StyleSheet, "", ""},
      {"file:///tmp/secret.png", U::Picture, "", ""},
      {"FILE:secret.png", U::StyleSheet, "", ""},
      {"file:///etc/passwd", U::Link, "", ""},
      {"javascript:alert(1)", U::Link, "", ""},
      {"data:image/png;base64,iVBORw0KGgo=", U::Picture, "", ""},
      {"qrc:/x.png", U::Picture, "", ""},
      {"c:\\secret.png", U::Picture, "", ""},
      {"//host/share/secret.png", U::Picture, "", ""},
      {"\\\\host\\share\\secret.png", U::StyleSheet, "", ""},
      {"/\\host/secret.png", U::Link, "", ""},
      {"", U::Picture, "", ""},
      {"  ", U::Link, "", ""},
      {"#top", U::Picture, "", ""},
      {"?x", U::StyleSheet, "", ""},
      {"sub/", U::Picture, "", ""},
      {"../..", U::Picture, "", ""},
  };
  // Where the page stands, not its query or fragment, is where relative
  // URLs start from.
  EXPECT_EQ(ViewURL("pic.png", "help://morvandelisk/sub/page.htm#a/b", U::Picture), "help://morvandelisk/sub/pic.png");
  EXPECT_EQ(ViewURL("pic.png", "help://morvandelisk/page.htm?x/y", U::Picture), "help://morvandelisk/pic.png");
  // The page's folder is read once, as it reads written before each URL.
  EXPECT_EQ(ViewURL("../x.png", "help://morvandelisk/A/%2e%2E/b/C/page.htm", U::Picture),
            "help://morvandelisk/b/x.png");
  EXPECT_EQ(ViewURL("../../../../x.png", "help://morvandelisk/a/b/page.htm", U::Picture), "help://morvandelisk/x.png");
  EXPECT_EQ(ViewURL("x%2F..%2F..%2Fy.png", "help://morvandelisk/a/b%5cc/page.htm", U::Picture),
            "help://morvandelisk/a/b/y.png");
  EXPECT_EQ(ViewURL("x.png", "help://morvandelisk//a//page.htm", U::Picture), "help://morvandelisk/a//x.png");
  EXPECT_EQ(ViewURL("..", "help://morvandelisk/a/b/page.htm", U::Picture), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string url = ViewURL(c.value, page, c.use);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(ViewURL(url, page, c.use), url) << "not a fixed point";
    if (!c.path.empty()) {
      EXPECT_EQ(THelpModel::ArchivePathOf(url.substr(0, url.find('#'))), c.path);
    }
  }
}

TEST(ViewHTML, StyleSheetsLoadOnlyHelpResources) {
  const std::string sheet = "help:///css/main.css";
  struct Case {
    std::string css, view;
  } cases[] = {
      {"@import url(/tmp/secret.png);", "@import url(\"help:///tmp/secret.png\");"},
      {"@IMPORT 'b.css' screen; p{}", "@import url(\"help:///css/b.css\") screen;p{}"},
      {"@import url(file:///tmp/secret.png) screen, print; p{}", "p{}"},
      {"@import \"http://example.org/x.css\";p{}", "p{}"},
      {"@import url('file:///x.css' ;p{}", ""},
      {"p { background: red url( 'bg.png' ) no-repeat }",
       "p{ background: red url(\"help://morvandelisk/css/bg.png\") no-repeat }"},
      {"p{background-image:URL(file:///dev/zero)}", "p{background-image:none}"},
      {"p{background-image:url(  \"/dev/zero\"  )}", "p{background-image:url(\"help://morvandelisk/dev/zero\")}"},
      // Escapes and comments cannot hide a URL from the rewrite: what is
      // left has none of either.
      {"p{background:\\75rl(file:///x)}", "p{background:none}"},
      {"p{background:u\\RL(file:///x)}", "p{background:none}"},
      {"@\\69mport 'file:///x';p{}", "p{}"},
      {"p{background:url(file\\:///x)}", "p{background:none}"},
      {"p{background:u/**/rl(file:///x)}/* @import 'x' */", "p{background:u rl(file:///x)}"},
      {"p{background:url(/*)*/file:///x)}", "p{background:none}"},
      // An escape may not open or close a string or comment: it is a space.
      {"p{a:\"\\\"\"}", "p{a:\" \"}"},
      {"p{b:\\2f\\2a url(file:///x) \\2a\\2f}", "p{b:  none   }"},
      // Strings are kept as they are; an unfinished one loses its quote.
      {"p{content:\"url(file:///x)\"}", "p{content:\"url(file:///x)\"}"},
      {"p{content:'abc\nb:url(file:///x)}", "p{content: abc\nb:none}"},
      {"p{x:\"a\\\nb\"}", "p{x:\"ab\"}"},
      {"a\x01\\0b", ""},
      {"a\x01\\0 b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.css);
    std::string view = CSSForView(c.css, sheet);
    EXPECT_EQ(view, c.view);
    EXPECT_EQ(CSSForView(view, sheet), view) << "not a fixed point";
  }
}

TEST(ViewHTML, PagesLoadOnlyHelpResources) {
  const std::string page = "help://morvandelisk/page.htm";
  struct Case {
    std::string html, view;
  } cases[] = {
      // The same name as style sheet and as picture: two URLs.
      {"<style>@import url(/tmp/secret.png);</style><img src=\"/tmp/secret.png\">",
       "<style>@import url(\"help:///tmp/secret.png\");</style><img src=\"help://morvandelisk/tmp/secret.png\"/>"},
      {"<img src=secret.png><link rel=stylesheet href=secret.png>",
       "<img src=\"help://morvandelisk/secret.png\"/><link rel=\"stylesheet\" href=\"help:///secret.png\"/>"},
      // Qt decodes references in attribute values and style sheets.
      {"<IMG SRC=\"  &#102;ile:&#x2F;&#47;/tmp/secret.png \">x", "x"},
      {"<img src=\"&#47;dev&sol;zero\">", "<img src=\"help://morvandelisk/dev&amp;sol;zero\"/>"},
      {"<style>@import url(&#102;ile:///etc/passwd);p{color:&#114;ed}</style>", "<style>p{color:red}</style>"},
      {"<style>p{content:\"&amp;&lt;\"}</style>", "<style>p{content:\"&amp;&lt;\"}</style>"},
      {"<img src=file:///tmp/secret.png width=4><img><img src>", ""},
      {"<body background=\"file:///tmp/secret.png\"><table background='/dev/zero'><tr><td background=x.png>c",
       "<body><table background=\"help://morvandelisk/dev/zero\"><tr><td background=\"help://morvandelisk/x.png\">"
       "c</td></tr></table></body>"},
      {"<p style=\"background-image: url( 'file:///tmp/secret.png' ); color: red\">x</p>",
       "<p style=\"background-image: none; color: red\">x</p>"},
      {"<p style=\"background:url(&quot;a&amp;b.png&quot;)\">x</p>",
       "<p style=\"background:url(&quot;help://morvandelisk/a&amp;b.png&quot;)\">x</p>"},
      // Links: help pages and web pages stay, anything else is no link.
      {"<a href=\"other.htm#s\">a</a><a href=\"http://example.org/?a=1&amp;b=2\">b</a><a href=\"#top\">c</a>"
       "<a href=\"file:///etc/passwd\" name=n>d</a>",
       "<a href=\"help://morvandelisk/other.htm#s\">a</a><a href=\"http://example.org/?a=1&amp;b=2\">b</a>"
       "<a href=\"#top\">c</a><a name=\"n\">d</a>"},
      {"<base href=\"file:///\"><iframe src=\"/etc/passwd\"></iframe>",
       "<base/><iframe src=\"help://morvandelisk/etc/passwd\"></iframe>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.html);
    std::string view = HTMLForView(c.html, page);
    EXPECT_EQ(view, c.view);
    EXPECT_EQ(HTMLForView(view, page), view) << "not a fixed point";
  }
}

namespace {

// Whether every "&" outside tags starts a whole character reference, and the
// bytes are whole UTF-8 sequences.
bool WholeReferencesAndCharacters(const std::string& html) {
  bool inTag = false;
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') inTag = true;
    if (html[i] == '>') inTag = false;
    if (html[i] == '&' && !inTag) {
      std::size_t semi = html.find(';', i);
      if (semi == std::string::npos || semi - i > 10) return false;
      for (std::size_t k = i + 1; k < semi; ++k)
        if (!std::isalnum(static_cast<unsigned char>(html[k])) && html[k] != '#') return false;
    }
    auto c = static_cast<unsigned char>(html[i]);
    int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0 || i + static_cast<std::size_t>(more) >= html.size() + (more == 0 ? 1 : 0)) return false;
    for (int k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(html[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) return false;
    i += static_cast<std::size_t>(more);
  }
  return true;
}

}  // namespace

TEST(ViewHTML, LongPagesAreCutWithANote) {
  const std::string note = std::string("<hr/><p><i>") + kViewCutNote + "</i></p>";
  EXPECT_EQ(std::string(kViewCutNote), "The rest of this page is not shown.");
  struct Case {
    const char* what;
    std::string page;
  } cases[] = {
      {"words", "<p>" + Repeat("word ", 1 << 20)},
      {"references and UTF-8", "<p>" + Repeat("&amp;&#x263A;\xC3\xA9\xE2\x98\xBA&eacute;x", 1 << 16)},
      {"long tags", "<div>" + Repeat("<span data-t=\"" + std::string(5000, 't') + "\">s</span>", 100)},
      {"long style sheets", Repeat("<style>p{font-family:\"" + std::string(60000, 'f') + "\"}</style>", 10)},
      {"deep", Repeat("<div><b>", 100) + Repeat("<i>x</i>", 1 << 18)},
      {"wide table", "<table>" + Repeat("<tr>" + Repeat("<td>", 300), 300) + "</table>"},
      {"long list", "<ul>" + Repeat("<li>i", 100000)},
      {"definitions", "<dl>" + Repeat("<dt>t<dd>d", 100000)},
      {"pictures", Repeat("<img src=\"a.png\">", 100000)},
  };
  for (const auto& c : cases) {
    // Spaces in front move the cut to every offset of the repeated units.
    for (std::size_t shift = 0; shift < 16; ++shift) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(shift));
      std::string view = HTMLForView(std::string(shift, ' ') + c.page);
      ASSERT_GE(view.size(), note.size());
      EXPECT_EQ(view.substr(view.size() - note.size()), note);
      EXPECT_LE(view.size(), kMaxViewBytes + 256 * 16 + note.size());
      EXPECT_TRUE(MaxNesting(view).Balanced);
      EXPECT_TRUE(WholeReferencesAndCharacters(view));
      EXPECT_LE(Count(view, "<td>") + Count(view, "<tr>"), static_cast<std::size_t>(kMaxViewTableCells));
      EXPECT_LE(Count(view, "<li>") + Count(view, "<dt>") + Count(view, "<dd>"),
                static_cast<std::size_t>(kMaxViewListItems));
      EXPECT_LE(Count(view, "<img"), static_cast<std::size_t>(kMaxViewPictures));
    }
  }
  // What fits is shown whole: the counts reach their bounds exactly (a
  // table's rows as Qt builds them, each as wide as the widest: a seventh
  // row of 300 would pass the bound).
  const std::size_t rows = static_cast<std::size_t>(kMaxViewTableCells) / 301;
  EXPECT_EQ(Count(HTMLForView(cases[5].page), "<td>"), rows * 300);
  EXPECT_EQ(Count(HTMLForView(cases[5].page), "<tr>"), rows);
  EXPECT_EQ(Count(HTMLForView(cases[6].page), "<li>"), static_cast<std::size_t>(kMaxViewListItems));
  EXPECT_EQ(Count(HTMLForView(cases[8].page), "<img"), static_cast<std::size_t>(kMaxViewPictures));
  // The URLs the view writes whole count apart: a page within the bound as
  // shipped, whose many relative links grow it past the bound, shows whole.
  const std::string links = "<p>" + Repeat("text ", 15000) + Repeat("<a href=\"x.html\">word</a> ", 2000);
  ASSERT_LT(links.size(), kMaxViewBytes);
  const std::string shown = HTMLForView(links, std::string(kHelpURLPrefix) + "some/deep/folder/page.html");
  EXPECT_GT(shown.size(), kMaxViewBytes);
  EXPECT_EQ(shown.find(kViewCutNote), std::string::npos);
  EXPECT_EQ(Count(shown, "\"help://morvandelisk/some/deep/folder/x.html\""), 2000u);
  // Only the first KiB of each: Qt hashes a link's URL again for every piece
  // of text inside it, so a long one around the page counts in its bytes.
  const std::string around = "<a href=\"" + std::string(100000, 'y') + ".htm\">" + Repeat("x<br>", 10000);
  EXPECT_NE(HTMLForView(around).find(kViewCutNote), std::string::npos);
  // A page that is already only the start of a longer one says so too.
  EXPECT_EQ(HTMLForView("<p>start", kViewDefaultPage, true), "<p>start</p>" + note);
  EXPECT_EQ(HTMLForView("<p>whole", kViewDefaultPage), "<p>whole</p>");
}

// Every length Qt lays a page out by is bounded before it sees it: in style
// sheets and style attributes (any unit, an exponent, negative, the font
// shorthand's size and line height), and in the attributes of pictures and
// tables. What is within the bounds stays as written; what is no length
// (colours, weights, keywords) is untouched.
TEST(ViewHTML, LengthsAreBounded) {
  struct Case {
    const char* given;
    const char* shown;
  } sheets[] = {
      {"p{margin-top:9000000px}", "p{margin-top:256px}"},
      {"p{margin:9e6px 0 -9000000px}", "p{margin:256px 0 -256px}"},
      {"p{line-height:100000%}", "p{line-height:200%}"},
      {"p{line-height:1000}", "p{line-height:2}"},
      {"p{line-height:9000px}", "p{line-height:96px}"},
      {"p{font-size:9000000pt}", "p{font-size:36pt}"},
      {"p{font-size:100px}", "p{font-size:48px}"},
      {"p{font:bold 900 100px/9000px serif}", "p{font:bold 900 48px/96px serif}"},
      {"p{margin-top:100000em}", "p{margin-top:4.267em}"},
      {"p{text-indent:9in}", "p{text-indent:2.667in}"},
      {"table{width:9000000px;border-width:1e9px}", "table{width:4096px;border-width:256px}"},
      {"h1{font-size:xx-large;margin-bottom:-1e400px}", "h1{font-size:xx-large;margin-bottom:-256px}"},
      {"p{letter-spacing:9e6px;word-spacing:.5e7px}", "p{letter-spacing:256px;word-spacing:256px}"},
      {"p{-qt-block-indent:100000}", "p{-qt-block-indent:8}"},
      // Qt reads these as numbers too.
      {"p{margin:-Inf 0 NaN;line-height:inf%}", "p{margin:-256 0 0;line-height:2}"},
      {"p{font:inf/inf serif}", "p{font:48px/2 serif}"},
      {"p{margin:%%inf%%;padding:%nan}", "p{margin:%%256;padding:%0}"},
      {"td{padding:12px; color:rgb(255,255,255)}", "td{padding:12px; color:rgb(255,255,255)}"},
      {"p{margin-top:12px;line-height:150%;font-size:12pt}", "p{margin-top:12px;line-height:150%;font-size:12pt}"},
      // Shaped before every item at every repaint: a long one is none.
      {"ol{-qt-list-number-prefix:'Chapter ';-qt-list-number-suffix:') '}",
       "ol{-qt-list-number-prefix:'Chapter ';-qt-list-number-suffix:') '}"},
      {"ol{-QT-LIST-NUMBER-PREFIX:'0123456789012345678901234567890123';color:red}",
       "ol{-QT-LIST-NUMBER-PREFIX:'';color:red}"},
      {"ol{-qt-list-number-suffix: AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA}",
       "ol{-qt-list-number-suffix:''}"},
  };
  for (const auto& c : sheets) {
    EXPECT_EQ(CSSForView(c.given, kViewDefaultPage), c.shown) << c.given;
    EXPECT_EQ(HTMLForView(std::string("<p style=\"") + c.given + "\">x</p>"),
              std::string("<p style=\"") + c.shown + "\">x</p>")
        << c.given;
  }
  const Case pages[] = {
      {"<p><img src=\"none.png\" height=\"9000000\"/></p>",
       "<p><img src=\"help://morvandelisk/none.png\" height=\"1024\"/></p>"},
      {"<img src=a.png width=9e6 height=-5000>",
       "<img src=\"help://morvandelisk/a.png\" width=\"1024\" height=\"-1024\"/>"},
      // Qt reads no length in "9000000px" and a percentage in "5e3%": so
      // they stay.
      {"<img src=a.png height=9000000px width=5e3%>",
       "<img src=\"help://morvandelisk/a.png\" height=\"1024px\" width=\"100%\"/>"},
      {"<img src=a.png width=300 height=200>", "<img src=\"help://morvandelisk/a.png\" width=\"300\" height=\"200\"/>"},
      // As Qt reads them: references decoded, spaces around, infinity.
      {"<img src=a.png height=\"inf\" width=\"&#57;000000\">",
       "<img src=\"help://morvandelisk/a.png\" height=\"1024\" width=\"1024\"/>"},
      {"<img src=a.png height=\" 9000000 \" width=\"-NaN\">",
       "<img src=\"help://morvandelisk/a.png\" height=\"1024\" width=\"0\"/>"},
      {"<table cellpadding=9000000 cellspacing=1e9 border=100 width=9000000 height=100000><tr><td width=200%>x",
       "<table cellpadding=\"32\" cellspacing=\"32\" border=\"32\" width=\"4096\" height=\"4096\"><tr><td "
       "width=\"100%\">x</td></tr></table>"},
  };
  for (const auto& c : pages) {
    EXPECT_EQ(HTMLForView(c.given), c.shown) << c.given;
    EXPECT_EQ(HTMLForView(c.shown), c.shown) << c.given;  // a fixed point
  }
}

// A page is cut where the height its markup gives would pass the bound:
// margins and pictures summed over the page, a style sheet's margin on every
// block, a cell spanning more cells than a table may hold, every character
// at its line height (a narrow column puts each on a line of its own). A
// long page of plain text stays whole.
TEST(ViewHTML, PageHeightIsBounded) {
  const std::string note = kViewCutNote;
  struct Case {
    const char* what;
    std::string page;
    const char* unit;  // what the page repeats
    std::size_t fewest, most;
  } cases[] = {
      // Within the page's bytes, margins given one by one stay within the
      // height: the bytes cut this one.
      {"margins", Repeat("<p style=\"margin-bottom:9000000px\">x</p>", 20000), "<p ", 3600, 3700},
      {"a style sheet's margins", "<style>p{margin:1e6px}</style>" + Repeat("<p>x</p>", 18000), "<p>", 7000, 7400},
      {"pictures 30000 high", Repeat("<img src=a.png width=30000 height=30000>", 500), "<img", 500, 500},
      {"pictures by their width", Repeat("<img src=a.png width=30000>", 500), "<img", 240, 250},
      {"large lines", "<p style=\"font-size:9000px;line-height:90000%\">" + Repeat("x", 120000), "x", 32000, 34000},
      {"table spacing", "<table cellpadding=9000000 cellspacing=9000000>" + Repeat("<tr><td>x", 1000), "<tr>", 1000,
       1000},
      {"spanning cells", "<table>" + Repeat("<tr><td colspan=65535 rowspan=100>x", 100), "<td", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string view = HTMLForView(c.page);
    EXPECT_GE(Count(view, c.unit), c.fewest);
    EXPECT_LE(Count(view, c.unit), c.most);
    EXPECT_EQ(view.find(note) != std::string::npos, Count(view, c.unit) < Count(c.page, c.unit));
  }
  const std::string text = "<p>" + Repeat("Plain words of a long help page. ", 3900);
  EXPECT_EQ(HTMLForView(text).find(note), std::string::npos);
}

// A word longer than Qt can break quickly gets a zero-width space after each
// stretch of that many characters, counted over inline tags, never inside a
// character reference or the title, and anew after each block. A "<" of the
// page's text, written as a reference, counts as one character still.
TEST(ViewHTML, LongWordsGetBreaks) {
  const std::string zw = "\xE2\x80\x8B";
  const std::size_t n = kViewWordChars;
  const std::string page = "<title>" + std::string(100, 't') + "</title><p>" + std::string(n - 2, 'a') + "&amp;" +
                           std::string(n + 6, 'b') + "<b>" + std::string(40, 'c') + "</b></p><p>" +
                           std::string(n, 'd') + "</p>";
  // A reference counts as one character, as the "<" written as one does.
  const std::string shown = "<title>" + std::string(100, 't') + "</title><p>" + std::string(n - 2, 'a') + "&amp;b" +
                            zw + std::string(n, 'b') + zw + std::string(5, 'b') + "<b>" + std::string(40, 'c') +
                            "</b></p><p>" + std::string(n, 'd') + "</p>";
  EXPECT_EQ(HTMLForView(page), shown);
  EXPECT_EQ(HTMLForView(shown), shown);
  const std::string less = "<p>" + Repeat("1 < ", 10) + Repeat("1<", n);
  EXPECT_EQ(HTMLForView(HTMLForView(less)), HTMLForView(less));
  EXPECT_EQ(Count(HTMLForView(less), zw), 1u);
}

// Attribute values the tag writer escapes beside a bare "&" (the fuzzer's
// case: "&" right before the closing quote) come out the same when written
// again; a reference is read within nine characters, so many "&" without a
// ";" decode in linear time.
TEST(ViewHTML, RewriteIsAFixedPointForEscapedValues) {
  for (const std::string page : {"<t border=\"1...quoo<&\">", "<table border=\"1<&\"><tr><td>x</td></tr></table>",
                                 "<img src=a.png width=\"2>&amp\">", "<td colspan='1\"&'>x", "<p title=\"<&\">x</p>",
                                 // A bounded length is not read on into what follows it.
                                 "<p style=\"margin:9e9.5 9e99e9 inf.5 9e9em9e9 nan.9e9url 9e99e99999\">x</p>",
                                 "<style>p{margin:9e9.5 9e99e9}</style>x"}) {
    SCOPED_TRACE(page);
    const std::string once = HTMLForView(page);
    EXPECT_EQ(HTMLForView(once), once);
  }
  EXPECT_EQ(DecodeViewEntities("&amp;&lt&#x41;&#65;&nbsp;&amp12345678;"), "&&ltAA\xC2\xA0&amp12345678;");
  EXPECT_EQ(DecodeViewEntities(std::string(200000, '&') + ";"), std::string(200000, '&') + ";");
}

// A style sheet keeps only rules whose selectors Qt matches without looking
// at siblings, attributes or states, and at-rules that are @media blocks of
// such rules or @import; rules are written back as "selectors{block}".
TEST(ViewHTML, StyleSheetsKeepOnlySimpleSelectors) {
  struct Case {
    const char* css;
    const char* view;
  } cases[] = {
      {"p{color:red}", "p{color:red}"},
      {" .c { color:red } #i{} div > p.c#i{} * p{}  h1,h2 em{}", ".c{ color:red }#i{}div>p.c#i{}* p{}h1,h2 em{}"},
      {"q~br{color:red} q+br{color:red} br[a]{} br:hover{} a::after{} a,q~b{} >p{} p>{} p>>q{} 1p{}", ""},
      {"@font-face{src:x} @page{margin:0} @keyframes k{from{color:red}} p{}", "p{}"},
      {"@media screen{p{} q~b{} .c{}} @media print{}", "@media screen{p{}.c{}}"},
      // Qt reads no @media inside another: each level would be read again.
      {"@media screen{p{}@media print{q{}}} @media a{@media b{@media c{r{}}}}", "@media screen{p{}}"},
      {"p{a:1;;b:2;} q{x{y:1}} r{", "p{a:1;;b:2;}r{}"},
      {"p{content:\"}{\"} x;y{} z{}", "p{content:\"}{\"}y{}z{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.css);
    const std::string view = CSSForView(c.css, kViewDefaultPage);
    EXPECT_EQ(view, c.view);
    EXPECT_EQ(CSSForView(view, kViewDefaultPage), view) << "not a fixed point";
  }
}

// Qt checks every simple selector of a compound against an element and
// each ancestor a combinator looks at: each weighs one, a compound keeps
// each class and id once, and a selector no element the view writes can
// match (more than kMaxViewClasses classes, a class longer than
// kMaxViewClassBytes, two ids) is dropped.
TEST(ViewHTML, CompoundsWeighWhatQtMatches) {
  std::string nine;
  for (char c = 'a'; c < 'a' + 9; ++c) nine += std::string(".") + c;
  struct Case {
    std::string css, view;
    int weight;
  } cases[] = {
      {Repeat(".a", 2000) + ".z *{color:red}", ".a.z *{color:red}", 4},
      {"b.a.b.a#i#i.b{}", "b.a.b#i{}", 4},
      {"*.a > *.a{}", "*.a>*.a{}", 4},
      {".a.b.c.d.e.f.g.h *{x:1}", ".a.b.c.d.e.f.g.h *{x:1}", 10},
      {nine + " *{x:1} p{}", "p{}", 1},
      {"p, " + nine + " q, q{}", "p,q{}", 2},
      {nine + ".a.a{}", "", 0},
      {"." + std::string(kMaxViewClassBytes, 'l') + "{} ." + std::string(kMaxViewClassBytes + 1, 'l') + "{}",
       "." + std::string(kMaxViewClassBytes, 'l') + "{}", 1},
      {"#a#b{} #a#a{}", "#a{}", 1},
      {"#" + std::string(kMaxViewClassBytes, 'i') + "{} #" + std::string(kMaxViewClassBytes + 1, 'i') + "{}",
       "#" + std::string(kMaxViewClassBytes, 'i') + "{}", 1},
      {Repeat(".a", 2000) + "~b{}", "", 0},
      // Qt compares its medium with each of a @media block's media for
      // every element.
      {"@media a,b , c{p{}}", "@media a,b , c{p{}}", 4},
      {"@media " + Repeat("a,", 200) + "a{p{}} q{}", "q{}", 1},
      {"@media a,b{} q{}", "q{}", 1},
      // Qt reads each value of a declaration for every element.
      {"p{font-family:a,b , c;margin:1px 2px/3px;color:rgb(1, 2, 3); ;x:\"a b\"}",
       "p{font-family:a,b , c;margin:1px 2px/3px;color:rgb(1, 2, 3); ;x:\"a b\"}", 9},
      {"*{font-family:" + Repeat("a,", 200) + "a} q{}", "q{}", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.css.substr(0, 60));
    int room = kMaxViewStyleWeight;
    const std::string view = CSSForView(c.css, kViewDefaultPage, &room);
    EXPECT_EQ(view, c.view);
    EXPECT_EQ(kMaxViewStyleWeight - room, c.weight);
    room = kMaxViewStyleWeight;
    EXPECT_EQ(CSSForView(view, kViewDefaultPage, &room), view) << "not a fixed point";
    EXPECT_EQ(kMaxViewStyleWeight - room, c.weight);
  }
}

// The rules of a page's own style sheets together, and of the sheets it
// loads together, weigh at most kMaxViewStyleWeight (a selector's parts and
// a declaration count one each); later rules that do not fit are dropped.
TEST(ViewHTML, StyleRulesAreBoundedInWeight) {
  const int fit = kMaxViewStyleWeight / 2;  // "br{color:red}" weighs 2
  struct Case {
    const char* what;
    std::string page;
    std::size_t rules;
  } cases[] = {
      {"one sheet", "<style>" + Repeat("br{color:red}", 5000) + "</style><br/>", std::size_t(fit)},
      {"many sheets", Repeat("<style>" + Repeat("br{color:red}", 10) + "</style>", 500) + "<br/>", std::size_t(fit)},
      {"selector lists", "<style>" + Repeat("br,", 5000) + "br{color:red}" + Repeat("p{}", 5000) + "</style>",
       std::size_t(kMaxViewStyleWeight)},
      {"declarations", "<style>br{" + Repeat("color:red;", 5000) + "}" + Repeat("p{}", 5000) + "</style>",
       std::size_t(kMaxViewStyleWeight)},
      // The medium weighs one as well.
      {"in @media", "<style>@media screen{" + Repeat("*{color:red}", 3000) + "}</style>", std::size_t(fit - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string view = HTMLForView(c.page);
    EXPECT_EQ(Count(view, "{"), c.rules + (std::string(c.what) == "in @media" ? 1 : 0));
    EXPECT_EQ(HTMLForView(view), view) << "not a fixed point";
  }
  // A style sheet the page loads has a weight of its own to spend.
  int room = kMaxViewStyleWeight;
  EXPECT_EQ(Count(CSSForView(Repeat("*{color:red}", 3000), "help:///s.css", &room), "{"), std::size_t(fit));
  EXPECT_EQ(room, 0);
  EXPECT_EQ(CSSForView("p{}", "help:///t.css", &room), "");
}

// A page's URLs are resolved from its folder, read once, and those written
// take at most kMaxViewURLBytes together, in its attributes and sheets alike
// (later ones are none, a picture without one dropped); so do a loaded
// sheet's. The folder's name makes no length.
TEST(ViewHTML, PageURLsAreBounded) {
  const std::string folder = std::string(980, 'f') + "/";
  const std::string page = "help://morvandelisk/" + folder + "p.htm";
  const std::string picture = "help://morvandelisk/" + folder + "x.png";
  const std::size_t fit = kMaxViewURLBytes / picture.size();
  // Written, they meet the page's bytes first; resolved and dropped with
  // their rules, they meet the room.
  for (const std::string& html :
       {Repeat("<img src=x.png>", 400), Repeat("<b style=\"background:url(x.png)\">b</b>", 400),
        Repeat("<a href=\"x.png\">a</a><img src=\"x.png\">", 200)}) {
    const std::string view = HTMLForView(html, page);
    EXPECT_LE(Count(view, folder), fit);
    EXPECT_EQ(HTMLForView(view, page), view) << "not a fixed point";
  }
  const std::string spent =
      HTMLForView("<style>" + Repeat("q~b{background:url(x.png)}", 400) + "p{background:url(x.png)}</style>x", page);
  EXPECT_EQ(spent.substr(0, 33), "<style>p{background:none}</style>");
  // Each value of a declaration weighs one: imports weigh nothing.
  const std::string loaded = CSSForView(Repeat("@import url(x.css);", 400), "help:///" + folder + "s.css");
  EXPECT_EQ(Count(loaded, folder), kMaxViewURLBytes / ("help:///" + folder + "x.css").size());
  // URLs the view drops cost nothing of it.
  EXPECT_EQ(Count(HTMLForView(Repeat("<img src=x/>", 4000) + "<img src=x.png>", page), folder), 1u);
  // Digits in a folder's name are no lengths of a sheet, which reads the
  // same from the page it was written for.
  const std::string digits = "help://morvandelisk/9e9/p.htm";
  const std::string margins = HTMLForView("<style>p{margin:url(x)}</style>" + Repeat("<p>x</p>", 16000), digits);
  EXPECT_EQ(Count(margins, "<p>"), 16000u);
  EXPECT_EQ(HTMLForView(margins, digits), margins) << "not a fixed point";
}

namespace {

// The work a page with style sheets causes Qt, counted by the test's own
// scanner of the markup written: each element at its depth, its own style
// and each of its ancestors' (the cost of each as the sheets Qt is given
// index them: the page's own, written in its style elements, and `given`,
// the sheets it loads; without them, sheets it links or imports count at
// the bounds), and each text as a node without rules.
double StyleWork(const std::string& view, const std::map<std::string, std::string>* given = nullptr) {
  view::TStyleIndex index;
  auto unescaped = [](std::string s) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&amp;", "&"}})
      for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + 1)) s.replace(p, from.size(), to);
    return s;
  };
  for (std::size_t at = view.find("<style>"); at != std::string::npos; at = view.find("<style>", at + 1))
    index.AddSheet(unescaped(view.substr(at + 7, view.find("</style>", at) - at - 7)));
  if (given) {
    for (const auto& [url, text] : *given)
      if (!text.empty()) index.AddSheet(text);
  } else if (view.find("type=\"text/css\"") != std::string::npos || view.find("@import") != std::string::npos) {
    index.AddUnknownSheets();
  }
  if (index.Empty()) return 0;
  auto attribute = [](const std::string& tag, const std::string& name) {
    const std::size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + name.size() + 3;
    return tag.substr(from, tag.find('"', from) - from);
  };
  double work = 0;
  std::vector<double> paths = {0};
  for (std::size_t i = 0; i < view.size();) {
    if (view[i] != '<') {
      std::size_t lt = view.find('<', i);
      if (lt == std::string::npos) lt = view.size();
      work += paths.back() + index.TextCost();
      i = lt;
      continue;
    }
    const std::size_t gt = view.find('>', i);
    const std::string tag = view.substr(i, gt + 1 - i);
    const bool close = view[i + 1] == '/', empty = view[gt - 1] == '/';
    if (close) {
      paths.pop_back();
    } else {
      std::size_t e = 1;
      while (e < tag.size() && tag[e] != ' ' && tag[e] != '>' && tag[e] != '/') ++e;
      view::TStyleExtent extent;
      const double own =
          index.Cost(tag.substr(1, e - 1), attribute(tag, "id"), attribute(tag, "class"), paths.size() - 1, extent);
      work += paths.back() + own;
      if (!empty) paths.push_back(paths.back() + own);
    }
    i = gt + 1;
    if (!close && tag == "<style>") i = view.find("</style>", i);
  }
  return work;
}

}  // namespace

// Hostile pages of the kinds no size bound catches: the view's own cut note
// written many times, rules over thousands of siblings, many rules, rules
// over deeply nested elements, long titles. Each stays within the view's
// bytes, its height (as the markup gives it, the note counted like any
// text) and the work its style sheets cause, and is a fixed point.
TEST(ViewHTML, HostilePagesStayWithinTheirWork) {
  const std::string note = kViewCutNoteMarkup;
  const std::string big = "<style>*{margin:256px; font-size:48px; line-height:96px}</style>";
  struct Case {
    const char* what;
    std::string page;
    double weight;  // of its style sheets as the view keeps them (none: a page without)
    double reach = 0;
  } cases[] = {
      {"notes", big + Repeat(note, 4850), 5},
      {"notes without a sheet", Repeat(note, 4850), 0},
      {"siblings", "<style>q~br{color:red}</style>" + Repeat("<br/>", 26000), 0},
      {"rules over siblings", "<style>" + Repeat("br{color:red}", 5000) + "</style>" + Repeat("<br/>", 12000),
       kMaxViewStyleWeight},
      {"universal rules", "<style>" + Repeat("*{color:red}", 3000) + "</style>" + Repeat("<br/>", 12000),
       kMaxViewStyleWeight},
      {"rules over deep elements",
       "<style>" + Repeat("b{color:red}", 31) + "</style>" + Repeat("<b>", 63) + Repeat("<br/>", 25000), 62},
      {"descendants",
       "<style>" + Repeat("x b br{color:red}", 20) + "</style>" + Repeat("<b>", 63) + Repeat("x<br/>", 20000), 80, 40},
      {"a loaded sheet", "<link rel=stylesheet type=text/css href=s.css>" + Repeat("<i>x</i>", 16000),
       kMaxViewStyleWeight, kMaxViewStyleWeight},
      // A "<style" where there is no style element must not make a real
      // one's rules read as something else.
      {"after a commented sheet",
       "<!-- <style> { --><style>" + Repeat("x b br{color:red}", 32) + "</style>" + Repeat("<b>", 63) +
           Repeat("x<br/>", 20000),
       kMaxViewStyleWeight, 64},
      {"a quoted > in the tag",
       "<style x=\">{\">" + Repeat("x b br{color:red}", 32) + "</style>" + Repeat("<b>", 63) + Repeat("x<br/>", 20000),
       kMaxViewStyleWeight, 64},
      // Every class of a compound weighs, once.
      {"a compound of many classes",
       "<style>" + Repeat(".a", 2000) + ".z *{color:red}</style>" + Repeat("<span class=\"a\">", 60) +
           Repeat("<br class=\"a\">", 25000),
       4, 2},
      {"eight classes",
       "<style>.a.b.c.d.e.f.g.h *{color:red}</style>" + Repeat("<span class=\"a b c d e f g h\">", 60) +
           Repeat("<br class=\"a b c d e f g h\">", 25000),
       10, 8},
      {"after a sheet in a script",
       "<script><style>{</script><style>" + Repeat("x b br{color:red}", 32) + "</style>" + Repeat("<b>", 63) +
           Repeat("x<br/>", 20000),
       kMaxViewStyleWeight, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string view = HTMLForView(c.page);
    EXPECT_LE(view.size(), kMaxViewBytes + 64 * 16 + note.size());  // the end tags written at the cut
    EXPECT_TRUE(MaxNesting(view).Balanced);
    EXPECT_EQ(HTMLForView(view), view) << "not a fixed point";
    // The note is free once only, where the page ends.
    const std::size_t notes = Count(view, note);
    EXPECT_LE(notes, Count(c.page, note) + 1);
    if (notes > 0 && c.weight > 0) {
      EXPECT_EQ(view.substr(view.size() - note.size()), note);
    }
    if (c.weight > 0) {
      const std::string content = view.substr(0, view.size() - (view.ends_with(note) ? note.size() : 0));
      EXPECT_LE(StyleWork(content), kMaxViewStyleWork);
    }
  }
  // Cut by the height its lines take, like any text: some 1,300 notes at
  // 96 pixels a line and 3 x 256 of margins fit into 4,000,000 pixels.
  EXPECT_LT(Count(HTMLForView(cases[0].page), note), 1400u);
  // The same elements without a style sheet are not cut for it.
  EXPECT_EQ(Count(HTMLForView(Repeat("<b>", 63) + Repeat("<br/>", 25000)), "<br/>"), 25000u);
  // The rules over deep elements are cut near the bound, not far below it.
  const std::string deep = HTMLForView(cases[5].page);
  EXPECT_GE(StyleWork(deep), kMaxViewStyleWork * 0.9);
  // Lengths a "<style" in a comment would hide in a string count too.
  const std::string swallowed =
      HTMLForView("<!-- <style>\" --><style>p{margin:256px;font-size:48px;line-height:96px} q{content:\"x\"}</style>" +
                  Repeat("<p>x</p>", 16000));
  EXPECT_LT(Count(swallowed, "<p>"), 16000u / 2);
  // A note anywhere but at the end counts as the page's text.
  const std::string early = note + "<p>after</p>";
  EXPECT_EQ(HTMLForView(early), early);
}

// A rule with a descendant combinator has Qt walk every ancestor for each
// element, comparing all but its last compound: that reach counts in the
// work at the square of the depth, in a page's own sheet, a loaded one
// (at the bound) and an imported one. Each page at the deepest nesting kept
// is cut near its work bound, not past it and not far below it.
TEST(ViewHTML, DescendantReachCountsInTheWork) {
  const std::string bs = Repeat("<b>", 63) + Repeat("<br/>", 25000);
  const std::string id(127, 'p');
  const std::string spans = Repeat("<span id=" + id + "x>", 60) + Repeat("<br id=" + id + "x>", 25000);
  const double bound = kMaxViewStyleWeight;
  struct Case {
    const char* what;
    std::string page;
    double weight, reach;  // of its sheets, and the parts its descendant selectors walk up
  } cases[] = {
      {"a name over any", "<style>" + Repeat("q *{}", 64) + "</style>" + bs, 128, 64},
      {"declarations", "<style>" + Repeat("q *{color:red}", 42) + "</style>" + bs, 126, 42},
      {"an id over any",
       "<style>" + Repeat("#q *{}", 64) + "</style>" + Repeat("<b id=p>", 63) + Repeat("<br/>", 25000), 128, 64},
      {"ids of 128 bytes", "<style>" + Repeat("#" + id + "q *{}", 64) + "</style>" + spans, 128, 64},
      {"any at both ends", "<style>" + Repeat("* q *{}", 42) + "</style>" + bs, 126, 84},
      {"a compound of eight classes and an id",
       "<style>" + Repeat("b#" + id + "x.a.b.c.d.e.f.g.z *{}", 11) + "</style>" +
           Repeat("<b class=\"a b c d e f g h\" id=" + id + "x>", 63) + Repeat("<br/>", 25000),
       121, 110},
      {"a name under any", "<style>" + Repeat("q br{}", 64) + "</style>" + bs, 128, 64},
      {"a child chain then a descendant", "<style>" + Repeat("b>b>b>b>b>b>b>q *{}", 14) + "</style>" + bs, 126, 112},
      {"a child chain", "<style>" + Repeat("b>b>b>*{}", 32) + "</style>" + bs, 128, 0},
      {"several selectors", "<style>" + Repeat("q *,b>*,* * *{}", 16) + "</style>" + bs, 112, 48},
      {"inside @media", "<style>@media screen{" + Repeat("q *{}", 63) + "}</style>" + bs, 127, 63},
      {"own and linked",
       "<link rel=stylesheet type=text/css href=d.css><style>" + Repeat("q *{}", 64) + "</style>" + bs, 2 * bound,
       64 + bound},
      {"imported", "<style>@import url(d.css);" + Repeat("q *{}", 64) + "</style>" + bs, 2 * bound, 64 + bound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string view = HTMLForView(c.page);
    EXPECT_EQ(HTMLForView(view), view) << "not a fixed point";
    const std::string note = kViewCutNoteMarkup;
    ASSERT_TRUE(view.ends_with(note));
    const std::string content = view.substr(0, view.size() - note.size());
    EXPECT_LE(StyleWork(content), kMaxViewStyleWork);
    EXPECT_GE(StyleWork(content), kMaxViewStyleWork * 0.9);
  }
}

// Qt looks through an element's attributes and splits its class list for
// each rule part it matches against it: an element keeps the first attribute
// of each name, at most kMaxViewAttributes, and at most kMaxViewClasses
// classes in kMaxViewClassBytes as they are written.
TEST(ViewHTML, AttributesQtMatchesAreBounded) {
  std::string many = "<span";
  for (int i = 0; i < 30000; ++i) many += " a" + std::to_string(i);
  const struct {
    const char* what;
    std::string page;
    std::string start;  // the first element's tag as written
  } cases[] = {
      {"many attributes", many + " class=z>x</span>", "<span a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14 a15>"},
      {"one name many times", "<span" + Repeat(" a", 30000) + " class=z>x</span>", "<span a class=\"z\">"},
      {"the first of a name", "<p id=i class=c id=j class=d>x</p>", "<p id=\"i\" class=\"c\">"},
      {"many classes", "<span class=\"" + Repeat("a\t", 30000) + "\">x</span>", "<span class=\"a a a a a a a a\">"},
      {"long classes", "<span class=\"" + std::string(200, 'l') + " b " + std::string(130, 'm') + " c\">x</span>",
       "<span class=\"b c\">"},
      {"classes as written", "<span class='" + Repeat("q\"<>\\ ", 40) + "'>x</span>",
       "<span class=\"q&quot;&lt;&gt;&#92; q&quot;&lt;&gt;&#92; q&quot;&lt;&gt;&#92; q&quot;&lt;&gt;&#92; "
       "q&quot;&lt;&gt;&#92; q&quot;&lt;&gt;&#92;\">"},
      {"long ids", "<p id=" + std::string(kMaxViewClassBytes + 1, 'i') + " title=t>x</p>", "<p title=\"t\">"},
      {"ids as written", "<p id='" + Repeat("\"", 22) + "'><b id='" + Repeat("\"", 21) + "'>x</b></p>",
       "<p><b id=\"" + Repeat("&quot;", 21) + "\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string view = HTMLForView(c.page);
    EXPECT_EQ(view.substr(0, c.start.size()), c.start);
    EXPECT_EQ(HTMLForView(view), view) << "not a fixed point";
  }
}

// A page's titles keep kMaxTitleBytes of text together, cut between
// characters and references.
TEST(ViewHTML, TitlesAreBounded) {
  for (const std::string unit : {"t", "&lt;", "<", "\xE2\x98\xBA", "&amp;"}) {
    SCOPED_TRACE(unit);
    const std::string view = HTMLForView("<title>" + Repeat(unit, 100000) + "</title><title>x</title><p>body</p>");
    const std::size_t open = view.find("<title>") + 7;
    const std::string title = view.substr(open, view.find("</title>") - open);
    EXPECT_GE(title.size(), kMaxTitleBytes - 8);
    EXPECT_TRUE(WholeReferencesAndCharacters(title));
    const std::size_t second = view.find("<title>", open) + 7;
    EXPECT_LE(title.size() + view.find("</title>", second) - second, kMaxTitleBytes);
    EXPECT_NE(view.find("</title><p>body</p>"), std::string::npos);
    EXPECT_EQ(HTMLForView(view), view);
  }
}

namespace {

// The title attributes of a rewritten page as Qt reads them.
std::vector<std::string> TitleAttributes(const std::string& view) {
  std::vector<std::string> titles;
  for (std::size_t at = view.find(" title=\""); at != std::string::npos; at = view.find(" title=\"", at + 1)) {
    const std::size_t from = at + 8, end = view.find('"', from);
    titles.push_back(DecodeViewEntities(view.substr(from, end - from)));
  }
  return titles;
}

}  // namespace

// Qt shows a title as a tooltip in a label of its own, as rich text when it
// looks like markup: what reaches it holds no tag but one paragraph's.
TEST(ViewHTML, TitleAttributesHoldNoMarkup) {
  struct Case {
    const char* what;
    std::string page;
    std::string title;  // as Qt reads it; empty: dropped
  } cases[] = {
      {"a picture of a file", "<span title=\"&lt;img src=/etc/hostname&gt;&lt;b&gt;tip&lt;/b&gt;\">t</span>",
       "<p>&lt;img src=/etc/hostname&gt;&lt;b&gt;tip&lt;/b&gt;</p>"},
      {"a bare tag", "<a title='<img src=/dev/zero>'>t</a>", "<p>&lt;img src=/dev/zero&gt;</p>"},
      {"a paragraph around a tag", "<b title=\"&lt;p&gt;&lt;img src=x&gt;&lt;/p&gt;\">t</b>",
       "<p>&lt;p&gt;&lt;img src=x&gt;&lt;/p&gt;</p>"},
      {"escaped text in a paragraph", "<b title=\"&lt;p&gt;a &amp;lt; b&lt;/p&gt;\">t</b>", "<p>a &lt; b</p>"},
      {"plain text", "<b title=\"a &amp; b &gt; c\">t</b>", "a & b > c"},
      {"an escaped tag in plain text", "<b title=\"&amp;lt;img src=x&amp;gt;\">t</b>", "&lt;img src=x&gt;"},
      {"only spaces", "<b title=\"  \">t</b>", ""},
      {"no value", "<b title>t</b>", ""},
      {"a table", "<b title=\"" + Repeat("&lt;table&gt;&lt;tr&gt;&lt;td&gt;x", 2000) + "\">t</b>", ""},
      // Each byte that begins no UTF-8 character reaches Qt as U+FFFD, three
      // bytes: the bound counts those.
      {"invalid bytes after a <", "<b title=\"&lt;" + Repeat(std::string("\0\xFB", 2), 200) + "\">t</b>",
       "<p>&lt;" + Repeat(std::string("\0\xEF\xBF\xBD", 4), (kMaxTitleBytes - 4) / 4) + "</p>"},
      {"invalid bytes alone", "<b title=\"" + Repeat("\xFB", 300) + "\">t</b>",
       Repeat("\xEF\xBF\xBD", kMaxTitleBytes / 3)},
      {"a cut sequence and a surrogate", "<b title=\"a\xE2\x98 \xED\xA0\x80\">t</b>",
       "a\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string view = HTMLForView(c.page);
    const auto titles = TitleAttributes(view);
    if (c.title.empty() && std::string(c.what) != "a table") {
      EXPECT_TRUE(titles.empty()) << view;
    } else if (!c.title.empty()) {
      ASSERT_EQ(titles.size(), 1u) << view;
      EXPECT_EQ(titles[0], c.title);
    }
    for (const std::string& t : titles) {
      EXPECT_LE(t.size(), kMaxTitleBytes + 7);
      EXPECT_EQ(ValidUTF8(t), t) << "as Qt holds it";
      const bool paragraph = t.size() >= 7 && t.substr(0, 3) == "<p>" && t.substr(t.size() - 4) == "</p>";
      const std::string inner = paragraph ? t.substr(3, t.size() - 7) : t;
      EXPECT_EQ(inner.find_first_of(paragraph ? "<>" : "<"), std::string::npos) << t;
    }
    EXPECT_EQ(HTMLForView(view), view);
  }
}

// Qt gives every row of a table as many cells as its widest row (a cell
// spanning rows widens those below it): a table counts its rows and rows
// times the widest row, whatever cells are written.
TEST(ViewHTML, TableCellsCountAsQtBuildsThem) {
  struct Case {
    const char* what;
    std::string page;
    bool cut;
    std::size_t rows;  // kept
  } cases[] = {
      {"a wide first row", "<table><tr>" + Repeat("<td>x", 1000) + Repeat("<tr><td>x", 499), true, 1},
      {"a wide first cell", "<table><tr><td colspan=1000>x" + Repeat("<tr><td>x", 499), true, 1},
      {"a wide cell over rows", "<table><tr><td colspan=1900>x" + Repeat("<tr><td>x", 48), true, 1},
      {"a wide last row", "<table>" + Repeat("<tr><td>x", 499) + "<tr>" + Repeat("<td>x", 1000), true, 500},
      {"a tall cell in a wide row", "<table><tr><td rowspan=50>x" + Repeat("<td>y", 40), true, 1},
      {"a tall cell within the bound",
       "<table><tr><td rowspan=50>x" + Repeat("<td>y", 30) + Repeat("<tr>" + Repeat("<td>y", 30), 49), false, 50},
      {"a square table at the bound", "<table>" + Repeat("<tr>" + Repeat("<td>x", 44), 44), false, 44},
      {"three tables past it", Repeat("<table>" + Repeat("<tr>" + Repeat("<td>x", 30), 30) + "</table>", 3), true,
       30 + 30 + 4},
      {"a table in a cell", "<table><tr><td><table>" + Repeat("<tr>" + Repeat("<td>x", 44), 44), false, 45},
      {"empty rows under a wide one", "<table><tr>" + Repeat("<td>x", 100) + Repeat("<tr>", 100), true, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string view = HTMLForView(c.page);
    EXPECT_EQ(view.find(kViewCutNote) != std::string::npos, c.cut);
    EXPECT_EQ(Count(view, "<tr>"), c.rows);
    EXPECT_EQ(HTMLForView(view), view);
  }
}

// A page's own style elements are capped as the sheets it loads, and each
// weighs in the work of every element.
TEST(ViewHTML, StyleElementsAreCapped) {
  struct Case {
    const char* what;
    std::string page;
    std::size_t sheets;
  } cases[] = {
      {"thousands of empty ones", Repeat("<style></style>", 7000) + Repeat("<b>", 62) + "x", kMaxViewStyleElements},
      {"at the cap", Repeat("<style>p{}</style>", kMaxViewStyleElements) + "<p>x", kMaxViewStyleElements},
      {"past it, with rules", Repeat("<style>b{color:red}</style>", 200) + "<b>x", kMaxViewStyleElements},
      {"unclosed", Repeat("<style>", 100) + "x", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string view = HTMLForView(c.page);
    EXPECT_EQ(Count(view, "<style>"), c.sheets);
    EXPECT_EQ(view.find("color:red</style>x"), std::string::npos);  // no dropped sheet's text shown
    EXPECT_EQ(HTMLForView(view), view);
  }
  // Each counts in the work of what follows: the empty ones too.
  const std::string deep = Repeat("<b>", 62) + Repeat("x<br>", 4000);
  const std::string plain = HTMLForView("<style></style>" + deep),
                    many = HTMLForView(Repeat("<style></style>", 64) + deep);
  EXPECT_LT(Count(many, "<br/>"), Count(plain, "<br/>"));
}

namespace {

// The view's rewrite reading the sheets a page loads from `files` (by the
// last part of the URL it writes), as the window reads them from the
// archives; `reads` counts the reads of each.
struct SheetFiles {
  std::map<std::string, std::string> files;
  std::map<std::string, int> reads;
  TViewSheets sheets;
  SheetFiles(std::map<std::string, std::string> f) : files(std::move(f)) {
    sheets.Read = [this](const std::string& url) -> std::optional<std::string> {
      const std::string name = url.substr(url.rfind('/') + 1);
      ++reads[name];
      const auto it = files.find(name);
      if (it == files.end()) return std::nullopt;
      return it->second;
    };
  }
};

std::string Paragraphs(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i)
    out += "<p>Paragraph " + std::to_string(i) +
           " of the page <b>with</b> <i>some</i> <code>words</code> <b>marked</b>.</p>\n";
  return out;
}

}  // namespace

// A sheet the page links or imports weighs what it holds, as a style element
// of the same text: a genuine page shows whole with a linked sheet of a few
// rules, where counting it at the bounds cut it after some fifty paragraphs.
// Hostile sheets, linked or imported, stay within the work and height
// bounds, the sheets read are at most kMaxViewLoadedSheets, each URL once,
// and Qt is given exactly the text weighed.
TEST(ViewHTML, LoadedSheetsWeighWhatTheyHold) {
  const std::string three = "p{color:#333333;margin:4px}body{background:#ffffff}";
  const std::string head = "<html><head><title>t</title><link rel=\"stylesheet\" type=\"text/css\" href=\"s.css\">";
  const std::string page = head + "</head><body>" + Paragraphs(200) + "</body></html>";
  ASSERT_GT(page.size(), 17000u);  // some 18 KB, 15 elements and texts a paragraph
  const std::string note = kViewCutNoteMarkup;
  std::string chain;
  std::map<std::string, std::string> chained;
  for (int i = 0; i < 100; ++i)
    chained["c" + std::to_string(i) + ".css"] = "@import url(c" + std::to_string(i + 1) + ".css);" + Repeat("q *{}", 4);
  struct Case {
    const char* what;
    std::string page;
    std::map<std::string, std::string> files;
    bool whole;            // shown to its end
    double weight, reach;  // of its sheets, and the parts its descendant selectors walk up
    std::size_t read;      // sheets read
  } cases[] = {
      {"a linked sheet of three rules", page, {{"s.css", three}}, true, 1 + 5, 0, 1},
      {"the same rules imported",
       "<style>@import url(s.css);</style>" + Paragraphs(200),
       {{"s.css", three}},
       true,
       2 + 5,
       0,
       1},
      {"a linked sheet missing", page, {}, true, 0, 0, 1},
      {"a sheet linked twice and importing itself",
       head + "<link rel=stylesheet type=text/css href=s.css>" + Paragraphs(200),
       {{"s.css", "@import url(s.css);" + three}},
       true,
       1 + 5,
       0,
       1},
      {"universal rules",
       "<link rel=stylesheet type=text/css href=u.css>" + Repeat("<br/>", 12000),
       {{"u.css", Repeat("*{color:red}", 3000)}},
       false,
       1 + kMaxViewStyleWeight,
       0,
       1},
      {"descendants over deep elements",
       "<link rel=stylesheet type=text/css href=d.css>" + Repeat("<b>", 63) + Repeat("<br/>", 25000),
       {{"d.css", Repeat("q *{}", 64)}},
       false,
       1 + kMaxViewStyleWeight,
       64,
       1},
      {"the largest lengths",
       "<link rel=stylesheet type=text/css href=l.css>" + Repeat("<p>x</p>", 16000),
       {{"l.css", "*{margin:256px;font-size:48px;line-height:96px}"}},
       false,
       1 + 4,
       0,
       1},
      {"a chain of imports",
       "<link rel=stylesheet type=text/css href=c0.css>" + Repeat("<b>", 63) + Repeat("<br/>", 25000), chained, false,
       kMaxViewLoadedSheets + kMaxViewStyleWeight, kMaxViewStyleWeight / 2, kMaxViewLoadedSheets},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    SheetFiles files(c.files);
    const std::string view = HTMLForView(c.page, kViewDefaultPage, false, &files.sheets);
    EXPECT_EQ(view.ends_with(note), !c.whole);
    EXPECT_EQ(files.sheets.Given.size(), c.read);
    for (const auto& [name, n] : files.reads) EXPECT_EQ(n, 1) << name;
    const std::string content = view.substr(0, view.size() - (view.ends_with(note) ? note.size() : 0));
    EXPECT_LE(StyleWork(content, &files.sheets.Given), kMaxViewStyleWork);
    if (!c.whole && c.weight > 6) {  // cut at the work bound, not far below it
      EXPECT_GE(StyleWork(content, &files.sheets.Given), kMaxViewStyleWork * 0.9);
    }
    EXPECT_LE(view.size(), kMaxViewBytes + 64 * 16 + note.size());
    SheetFiles again(c.files);
    EXPECT_EQ(HTMLForView(view, kViewDefaultPage, false, &again.sheets), view) << "not a fixed point";
  }
  // Shown whole, as with the rules in the page; counted at the bounds, the
  // same page stopped a quarter of the way.
  SheetFiles files({{"s.css", three}});
  const std::string linked = HTMLForView(page, kViewDefaultPage, false, &files.sheets);
  EXPECT_EQ(Count(linked, "<p>"), 200u);
  EXPECT_NE(linked.find("Paragraph 200 "), std::string::npos);
  EXPECT_EQ(Count(HTMLForView("<style>" + three + "</style>" + Paragraphs(200)), "<p>"), 200u);
  EXPECT_LT(Count(HTMLForView(page), "<p>"), 60u);
  // Qt is given, for the URL the page writes, the sheet rewritten.
  ASSERT_EQ(files.sheets.Given.size(), 1u);
  const auto& [url, text] = *files.sheets.Given.begin();
  EXPECT_NE(linked.find("href=\"" + url + "\""), std::string::npos);
  EXPECT_EQ(text, CSSForView(three, url));
  // A sheet's lengths count as they are: the largest ones cut the page
  // where the same rules in the page would.
  const std::string large = "*{margin:256px;font-size:48px;line-height:96px}";
  SheetFiles big({{"l.css", large}});
  EXPECT_EQ(Count(HTMLForView("<link rel=stylesheet type=text/css href=l.css>" + Repeat("<p>x</p>", 16000),
                              kViewDefaultPage, false, &big.sheets),
                  "<p>"),
            Count(HTMLForView("<style>" + large + "</style>" + Repeat("<p>x</p>", 16000)), "<p>"));
}

// Documentation as its tools write it shows whole, every sheet Qt loads read
// and weighed: Sphinx (three sheets, one imported, pygments' class rules),
// the nodejs API pages and pandoc --css (sheets linked without a type, which
// Qt never loads: not read), DocBook and gtk-doc (typed links), texinfo,
// pandoc and docutils (their sheets in the page), cmark (none), a guide
// of 16 sections whose 24 rules are linked with a type, without one and
// in the page, and a reference manual's pages of tables (DocBook's function
// tables, a doxygen class). Each shows to its last words, and rewritten
// again is the same.
TEST(ViewHTML, GenuineDocumentationShowsWhole) {
  const std::map<std::string, std::size_t> read = {{"sphinx.html", 3},
                                                   {"docbook.html", 1},
                                                   {"gtkdoc.html", 1},
                                                   {"guide_typed.html", 1},
                                                   {"functions-pattern-9.html", 1},
                                                   {"classmvk_1_1pattern7.html", 2}};
  for (const auto& page : helptest::GenuinePages()) {
    SCOPED_TRACE(page.name);
    std::map<std::string, std::string> files;
    for (const auto& [name, text] : page.sheets) files[name.substr(name.rfind('/') + 1)] = text;
    SheetFiles sheets(files);
    const std::string url = std::string(kHelpURLPrefix) + "docs/" + page.name;
    const std::string view = HTMLForView(page.html, url, false, &sheets.sheets);
    EXPECT_GT(page.html.size(), 20000u);
    EXPECT_EQ(view.find(kViewCutNote), std::string::npos);
    EXPECT_NE(view.find(page.last), std::string::npos);
    const auto it = read.find(page.name);
    EXPECT_EQ(sheets.sheets.Given.size(), it == read.end() ? 0u : it->second);
    SheetFiles again(files);
    EXPECT_EQ(HTMLForView(view, url, false, &again.sheets), view) << "not a fixed point";
  }
}

// Qt reads a sheet only so far as it can read its rules: a @media or
// @import whose list is no list of names ("screen and (max-width: 50em)")
// ends the sheet for it, and the rules before it then match every element.
// Such blocks are dropped, and the rules after them kept; an @import Qt
// would not load (for print only, or after a rule) is dropped too and not
// read; a <link> is read only where its type is "text/css", whatever its
// rel.
TEST(ViewHTML, OnlyWhatQtLoadsIsReadAndWeighed) {
  const std::string sheet =
      "@media screen and (max-width:50em){p{color:red}}@media print{p{color:blue}}"
      "@media screen,print{i{color:green}}p{margin:1px}";
  const std::string kept = CSSForView(sheet, "help:///s.css");
  EXPECT_EQ(kept, "@media print{p{color:blue}}@media screen,print{i{color:green}}p{margin:1px}");
  EXPECT_EQ(CSSForView("@import url(a.css) print;@import url(b.css);@import url(c.css) SCREEN, print;p{}"
                       "@import url(d.css);",
                       "help:///s.css"),
            "@import url(\"help:///b.css\");@import url(\"help:///c.css\") SCREEN, print;p{}");
  struct Case {
    const char* what;
    std::string head;
    std::size_t read;
  } cases[] = {
      {"a stylesheet without a type", "<link rel=stylesheet href=s.css>", 0},
      {"a typed one", "<link rel=stylesheet type=text/css href=s.css>", 1},
      {"an alternate one with a type", "<link rel=alternate type=text/css href=s.css>", 1},
      {"a type Qt does not take", "<link rel=stylesheet type=\"text/css; charset=utf-8\" href=s.css>", 0},
      {"a type in capitals", "<link rel=stylesheet type=TEXT/CSS href=s.css>", 0},
      {"a type as a reference", "<link rel=stylesheet type=\"text&#47;css\" href=s.css>", 1},
      {"70 links of other kinds first",
       Repeat("<link rel=alternate href=o.htm><link rel=next href=n.htm>", 35) +
           "<link rel=stylesheet type=text/css href=s.css>",
       1},
      {"an import for print", "<style>@import url(s.css) print;</style>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SheetFiles files({{"s.css", "p{color:#123456}"}, {"o.htm", "x"}, {"n.htm", "y"}});
    HTMLForView(c.head + "<p>x</p>", kViewDefaultPage, false, &files.sheets);
    EXPECT_EQ(files.sheets.Given.size(), c.read);
    EXPECT_EQ(files.reads["o.htm"] + files.reads["n.htm"], 0);
  }
}
