// The help window's logic without a window: titles, URL mapping, content
// types, the 404 page and what a user archive may list.
#include <gtest/gtest.h>

#include "help/BuiltInHelp.h"
#include "help/HelpModel.h"
#include "help/HelpTestSupport.h"

using namespace morvandelisk::help;
using namespace helptest;

TEST(HelpModel, TitlesAndListing) {
  EXPECT_EQ(PageTitle("<title>A &lt;b&gt; &amp; c</title>"), "A <b> &amp; c");
  EXPECT_FALSE(PageTitle("<TITLE>x</TITLE>"));
  EXPECT_FALSE(PageTitle("<title>x"));
  EXPECT_FALSE(PageTitle("<title></title>"));
  EXPECT_FALSE(PageTitle("</title><title>x"));
  Bytes user = BuildZip({Stored("virtualweb/caps.htm", ToBytes("<TITLE>Caps</TITLE><p>caps body</p>")),
                         Stored("virtualweb/open.htm", ToBytes("<title>Open<p>body")),
                         Stored("virtualweb/ent.md", ToBytes("<title>A &gt; B</title>\n\n*x*")),
                         Stored("virtualweb/skip.txt", ToBytes("<title>Text</title>"))});
  THelpModel builtIn;
  builtIn.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, std::nullopt);
  THelpModel m;
  m.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, user);
  std::vector<std::string> titles;
  for (const auto& item : m.HelpItems) titles.push_back(item.Title);
  // The built-in titles and the one user page with a title in lower case.
  EXPECT_EQ(titles.size(), builtIn.HelpItems.size() + 1);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "A > B"), titles.end());
  // Not listed, still served by URL.
  EXPECT_NE(m.GetHTML("help://morvandelisk/caps.htm").find("caps body"), std::string::npos);
  EXPECT_EQ(m.GetHTML("help://morvandelisk/ent.md"), "<title>A &gt; B</title><p><em>x</em></p>");
  for (const auto& item : m.HelpItems) {
    if (item.Title == "A > B") {
      EXPECT_EQ(item.URL, "help://morvandelisk/ent.md");
      EXPECT_EQ(item.ArchivePath, "virtualweb/ent.md");
    }
  }
  // Contents: the built-in roots and the user page beneath a new root "A".
  auto roots = m.Contents();
  ASSERT_EQ(roots.size(), builtIn.Contents().size() + 1);
  auto a = std::find_if(roots.begin(), roots.end(), [](const TContentsNode& n) { return n.Text == "A"; });
  ASSERT_NE(a, roots.end());
  ASSERT_EQ(a->Children.size(), 1u);
  EXPECT_EQ(a->Children[0].Text, "B");
  EXPECT_EQ(m.HelpItems[a->Children[0].Item].Title, "A > B");
}

TEST(HelpModel, ProviderMapping) {
  struct Case {
    const char* url;
    const char* path;
  } cases[] = {
      {"help://morvandelisk/index.htm", "virtualweb/index.htm"},
      {"help://index.htm", "virtualweb/index.htm"},
      {"HELP://morvandelisk/Sub\\Page.HTM ", "virtualweb/morvandelisk/sub/page.htm"},
      {"help://morvandelisk//\\x.md", "virtualweb/x.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(THelpModel::ArchivePathOf(c.url), c.path) << c.url;
  EXPECT_TRUE(THelpModel::IsHelpURL("Help://x"));
  EXPECT_FALSE(THelpModel::IsHelpURL("file:///etc/passwd"));
  struct Type {
    const char* url;
    const char* type;
  } types[] = {{"a.htm", "text/html"},       {"a.md", "text/html"},   {"a.png", "image/png"}, {"a.jpeg", "image/jpeg"},
               {"a.xml", "application/xml"}, {"a.PNG", "text/plain"}, {"a", "text/plain"},    {"a.css", "text/css"}};
  for (const auto& t : types) EXPECT_EQ(THelpModel::ContentType(t.url), t.type) << t.url;
  THelpModel m;
  m.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, std::nullopt);
  EXPECT_TRUE(m.CanHandle("help://morvandelisk/index.htm"));
  EXPECT_FALSE(m.CanHandle("help://morvandelisk/nothing.htm"));
  EXPECT_FALSE(m.CanHandle("file://index.htm"));
  EXPECT_EQ(m.GetHTML("help://morvandelisk/nothing.htm"), kNotFoundPage);
  EXPECT_EQ(m.GetHTML("http://example.org/index.htm"), kNotFoundPage);
  EXPECT_FALSE(m.GetImage("help://morvandelisk/notfound.imgfile"));
  EXPECT_TRUE(m.GetImage("help://morvandelisk/pattern_editor_columns.png"));
  // A user archive over the size limit is ignored.
  THelpModel big;
  big.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, Bytes(kMaxUserArchiveSize + 1, 0));
  EXPECT_EQ(big.Archives.Archives.size(), 1u);
}
