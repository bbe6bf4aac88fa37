// What the help view is given: the canonical rewrite of a page's markup and
// the bounds on nesting, checked by a scanner of the test's own.
#include <gtest/gtest.h>

#include <string>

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
      {"<style>p < q {}</style>x", "<style>p &lt; q {}</style>x"},
      {"<img src=\"a.png\" alt=x><br><hr/>", "<img src=\"a.png\" alt=\"x\"/><br/><hr/>"},
      {"<a href=\"x>y\" \"junk\" on\"x=1>l</a>", "<a href=\"x&gt;y\">l</a>"},
      {"<a title=\"back\\slash\">l</a>", "<a title=\"back&#92;slash\">l</a>"},
      {"<b>x</i></b></b></p>", "<b>x</b>"},
      {"x<table border=\"1", "x"},
      {"x</b", "x"},
      {"<b><i>x", "<b><i>x</i></b>"},
      {"<b>x<i>y</b>z", "<b>x<i>y</i></b>z"},
      // Implied end tags are written out.
      {"<ul><li>a<li>b</ul>", "<ul><li>a</li><li>b</li></ul>"},
      {"<dl><dt>a<dd>b<dt>c</dl>", "<dl><dt>a</dt><dd>b</dd><dt>c</dt></dl>"},
      {"<table><tr><td>1<td>2<tr><th>3</table>",
       kRules + "<tr><td>1</td><td>2</td></tr><tr><th>3</th></tr></table>"},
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
      {"<style></styleu><i>x</style>y", "<style>&lt;/styleu>&lt;i>x</style>y"},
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
  std::string flat = "<ul>" + Repeat("<li><p>item", 1000) + "</ul><table>" + Repeat("<tr><td>a<td>b", 1000) + "</table>";
  std::string view = HTMLForView(flat);
  EXPECT_EQ(Count(view, "<li>"), 1000u);
  EXPECT_EQ(Count(view, "<p>"), 1000u);
  EXPECT_EQ(Count(view, "<td>"), 2000u);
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
