// MarkdownToHTML against Debian's cmark on documents in the syntax both
// share, after normalising the forms known to differ: "<br />", "<hr />",
// "<pre><code>", the escaped ' and /, and the line feeds between and inside
// blocks (cmark ends blocks with a line feed, we keep the text's own), and
// the empty paragraph a reference definition's line leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "help/Markdown.h"
#include "support/TestSupport.h"

using morvandelisk::help::MarkdownToHTML;

namespace {

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
    s.replace(p, from.size(), to);
}

std::string Normalise(std::string html, bool ours) {
  if (ours) {
    ReplaceAll(html, "&#x27;", "'");
    ReplaceAll(html, "&#x2f;", "/");
    ReplaceAll(html, "<br/>", "<br />");
    ReplaceAll(html, "<hr/>", "<hr />");
    ReplaceAll(html, "<pre>", "<pre><code>");
    ReplaceAll(html, "</pre>", "</code></pre>");
  }
  std::string out;
  for (char c : html)
    if (c != '\n') out += c;
  // A reference definition's line leaves its line feed as a paragraph.
  ReplaceAll(out, "<p></p>", "");
  return out;
}

}  // namespace

TEST(MarkdownOracle, CommonSubsetEqualsCmark) {
  MORVANDELISK_REQUIRE_TOOL("cmark");
  const char* docs[] = {
      "# Title\n\nA paragraph with *emphasis* and **strong** text.\nSecond line.\n",
      "## Sub ##\n\n- one\n- two\n- three\n\n1. first\n2. second\n",
      "> quoted text\n>more\n\nafter\n",  // spaces after a later \">\" would stay
      "Some `code` and a [link](http://example.org/a) and ![pic](p.png).\n",
      "    indented\n    code\n\npara\n",
      "```\nfenced <code>\n```\n\ntext & \"quotes\" 'single' a/b\n",
      "Setext\n======\n\nOther\n-----\n\n***\n",
      "line one  \nline two\n\n[ref][r]\n\n[r]: http://example.org/r\n",
      "- a\n  - b\n  - c\n- d\n",
      "Escapes: \\* \\_ \\[ and <b>raw</b> and <!-- c -->.\n",
  };
  auto tmp = std::filesystem::temp_directory_path() / ("md_oracle_" + std::to_string(::getpid()) + ".md");
  for (const char* doc : docs) {
    std::ofstream(tmp) << doc;
    auto r = testsupport::RunTool({"cmark", "--unsafe", tmp.string()});
    ASSERT_EQ(r.exitStatus, 0);
    EXPECT_EQ(Normalise(MarkdownToHTML(doc), true), Normalise(r.output, false)) << doc;
  }
  std::filesystem::remove(tmp);
}
