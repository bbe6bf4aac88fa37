// The help window's logic without a window: titles, URL mapping, content
// types, the 404 page and what a user archive may list.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "help/BuiltInHelp.h"
#include "help/GenuinePages.h"
#include "help/HelpModel.h"
#include "help/HelpTestSupport.h"
#include "help/HostileHelp.h"
#include "help/Tagsift.h"
#include "support/TestSupport.h"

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

namespace {

std::size_t Listed(const THelpModel& m, std::string_view title) {
  return static_cast<std::size_t>(
      std::count_if(m.HelpItems.begin(), m.HelpItems.end(), [&](const THelpItem& i) { return i.Title == title; }));
}

}  // namespace

// One local header under 2,000 names, or entries sharing their bytes: start-up
// reads the bytes once and lists the page once; every name still serves it.
TEST(HelpModel, StartupReadsEachArchiveByteOnce) {
  THelpModel builtIn;
  builtIn.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, std::nullopt);
  THelpModel m;
  m.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, RepeatedEntry());
  EXPECT_EQ(Listed(m, "Repeated"), 1u);
  EXPECT_LE(m.ExtractedAtStartup, builtIn.ExtractedAtStartup + kMaxPageSourceBytes);
  bool cut = false;
  std::string page = m.GetHTML("help://morvandelisk/repeated1999.htm", &cut);
  EXPECT_TRUE(cut);
  EXPECT_EQ(page.size(), kMaxPageSourceBytes);
  EXPECT_EQ(page.rfind("<html><head><title>Repeated</title>", 0), 0u);

  // A stored entry whose data is a second entry's local header and data: the
  // second central record points inside the first entry.
  const Bytes innerText = ToBytes("<title>Inner</title>inner");
  Bytes inner = BuildZip({Stored("virtualweb/inner.htm", innerText)});
  inner.resize(30 + 20 + innerText.size());
  Bytes twice = BuildZip({Stored("virtualweb/outer.htm", inner), Stored("virtualweb/inner.htm", innerText)});
  auto at = [&](std::size_t p) {
    return std::uint32_t(twice[p]) | std::uint32_t(twice[p + 1]) << 8 | std::uint32_t(twice[p + 2]) << 16 |
           std::uint32_t(twice[p + 3]) << 24;
  };
  std::size_t secondRecord = at(twice.size() - 22 + 16) + 46 + 20;
  ASSERT_EQ(at(secondRecord), 0x02014B50u);
  const std::uint32_t innerHeader = 30 + 20;  // inside the outer entry's data
  for (int k = 0; k < 4; ++k) twice[secondRecord + 42 + k] = static_cast<std::uint8_t>(innerHeader >> (8 * k));
  THelpModel shared;
  shared.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, twice);
  EXPECT_EQ(shared.GetHTML("help://morvandelisk/inner.htm"), "<title>Inner</title>inner");
  EXPECT_EQ(Listed(shared, "Inner"), 1u);  // one of the two names
}

// The bounds of start-up hold for each archive: a user archive of many large
// pages is read up to them, the built-in pages are all listed still, and a
// page left out is served by its URL and counted for the contents to say.
TEST(HelpModel, StartupReadsEachArchiveWithinItsBounds) {
  THelpModel builtIn;
  builtIn.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, std::nullopt);
  std::vector<Entry> pages;
  for (int i = 0; i < 40; ++i)
    pages.push_back(DeflatedRepeat("virtualweb/big" + std::to_string(100 + i) + ".htm",
                                   "<title>Big " + std::to_string(100 + i) + "</title>", "<p>text</p>", 1u << 20, ""));
  THelpModel big;
  big.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, BuildZip(pages));
  EXPECT_LE(big.ExtractedAtStartup, builtIn.ExtractedAtStartup + kStartupExtractBudget);
  // The archive's bytes read for the pages count too: a few kilobytes each,
  // which leave the last page that would fill the budget out.
  const std::size_t fit = kStartupExtractBudget / kMaxPageSourceBytes - 1;
  EXPECT_EQ(big.HelpItems.size(), builtIn.HelpItems.size() + fit);
  EXPECT_EQ(Listed(big, "Big 139"), 0u);
  ASSERT_EQ(big.LeftOut.size(), 1u);  // and said so
  EXPECT_EQ(LeftOutLine(big.LeftOut[0]), std::to_string(40 - fit) + " more pages in virtualfs.zip are not listed");
  EXPECT_TRUE(builtIn.LeftOut.empty());
  EXPECT_NE(big.GetHTML("help://morvandelisk/big139.htm").find("<title>Big 139</title>"), std::string::npos);

  THelpModel many;
  many.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, ManyPages(static_cast<int>(kMaxStartupPages) + 50));
  EXPECT_EQ(many.HelpItems.size(), builtIn.HelpItems.size() + kMaxStartupPages);
  for (const auto& item : builtIn.HelpItems) EXPECT_EQ(Listed(many, item.Title), 1u) << item.Title;
  ASSERT_EQ(many.LeftOut.size(), 1u);
  EXPECT_EQ(many.LeftOut[0].Pages, 50u);
  EXPECT_EQ(LeftOutLine({"virtualfs.zip", 1}), "1 more page in virtualfs.zip is not listed");

  // Names past their bound are left out too, and said so.
  THelpModel named;
  named.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize,
             BuildZip({Stored("virtualweb/" + std::string(kMaxStartupPathBytes, 'n') + ".htm", ToBytes("<title>N</title>")),
                       Stored("virtualweb/short.htm", ToBytes("<title>S</title>"))}));
  EXPECT_EQ(Listed(named, "N"), 0u);
  EXPECT_EQ(Listed(named, "S"), 1u);
  ASSERT_EQ(named.LeftOut.size(), 1u);
  EXPECT_EQ(named.LeftOut[0].Pages, 1u);

  // A page under a long name is searched in the text after its URLs.
  THelpModel urls;
  urls.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize,
            BuildZip({Stored("virtualweb/" + std::string(kMaxStartupPathBytes - 20, 'f') + "/u.htm",
                             ToBytes("<title>U</title><style>p{background:" + std::string(20, ' ') +
                                     "url(x.png) url(x/)}</style><img src=x.png><img src=x/><p>findme</p>"))}));
  ASSERT_EQ(Listed(urls, "U"), 1u);
  EXPECT_EQ(urls.Search("findme").size(), 1u);
}

namespace {

void Walk(const std::vector<TContentsNode>& nodes, const std::function<void(const TContentsNode&)>& f) {
  for (const auto& n : nodes) {
    f(n);
    Walk(n.Children, f);
  }
}

std::string Times(const std::string& unit, std::size_t n) {
  std::string out;
  out.reserve(unit.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

}  // namespace

// A title is read at most kMaxTitleBytes long, decoded in one pass and cut
// between characters, and in at most kMaxTitleParts parts; each page has
// one entry of its own in the contents (where its tooltip goes).
TEST(HelpModel, TitlesAreBoundedWhereTheyAreRead) {
  EXPECT_EQ(PageTitle("<title>" + Times("&lt;", 65000) + "</title>"), std::string(kMaxTitleBytes, '<'));
  EXPECT_EQ(PageTitle("<title>" + Times("x&gt;", 1000) + "</title>"), Times("x>", kMaxTitleBytes / 2));
  const auto smiles = PageTitle("<title>" + Times("\xE2\x98\xBA", 1000) + "</title>");
  ASSERT_TRUE(smiles);
  EXPECT_EQ(*smiles, Times("\xE2\x98\xBA", kMaxTitleBytes / 3));

  std::string parts;
  for (int i = 0; i < 40000; ++i) parts += std::to_string(i) + ">";
  std::vector<Entry> entries = {Deflated("virtualweb/parts.htm", ToBytes("<title>" + parts + "</title>"))};
  for (int i = 0; i < 1500; ++i)
    entries.push_back(Stored("virtualweb/r" + std::to_string(i) + ".htm",
                             ToBytes("<title>Root " + std::to_string(i) + " > Page</title>")));
  THelpModel builtIn;
  builtIn.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, std::nullopt);
  THelpModel m;
  m.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, BuildZip(entries));
  for (const auto& item : m.HelpItems) EXPECT_LE(item.Title.size(), kMaxTitleBytes);
  const auto roots = m.Contents();
  EXPECT_LE(roots.size(), builtIn.Contents().size() + kMaxTitleParts + 1500);
  std::size_t nodes = 0, builtInNodes = 0;
  std::vector<int> own(m.HelpItems.size());
  const TContentsNode* many = nullptr;
  Walk(roots, [&](const TContentsNode& n) {
    ++nodes;
    if (!n.Own) return;
    ++own[static_cast<std::size_t>(n.Item)];
    if (m.HelpItems[static_cast<std::size_t>(n.Item)].URL == "help://morvandelisk/parts.htm") many = &n;
  });
  Walk(builtIn.Contents(), [&](const TContentsNode&) { ++builtInNodes; });
  EXPECT_LE(nodes, builtInNodes + kMaxTitleParts + 1500 * 2);
  for (std::size_t i = 0; i < own.size(); ++i) EXPECT_EQ(own[i], 1) << m.HelpItems[i].Title;
  // The page of many parts: its last entry holds the rest of its title.
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(many->Text.substr(0, std::to_string(kMaxTitleParts - 1).size() + 1),
            std::to_string(kMaxTitleParts - 1) + ">");
}

// The search text start-up keeps of an archive is bounded in total, and
// each page keeps only its text. Pages of links, whose text writes every
// URL, hold more than the 16 MiB together: the pages past it keep what room
// is left, and the contents say how many are searched only in part.
TEST(HelpModel, StartupSearchTextIsBoundedInTotal) {
  std::vector<Entry> entries;
  const std::string links = "<title>Links</title>" + Times("<a href=x></a>", 280) + "zqxlast";
  for (std::size_t i = 0; i < kMaxStartupPages; ++i)
    entries.push_back(Deflated("virtualweb/links" + std::to_string(i) + ".htm", ToBytes(links)));
  THelpModel m;
  m.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, BuildZip(entries));
  ASSERT_TRUE(m.LeftOut.empty());
  std::uint64_t text = 0, kept = 0;
  for (const auto& item : m.HelpItems) {
    text += item.PlainText.size();
    kept += item.PlainText.capacity();
  }
  EXPECT_LE(text, 2 * kMaxStartupTextBytes);  // two archives
  EXPECT_LE(kept, text + text / 4 + 64 * m.HelpItems.size());
  const std::size_t found = m.Search("zqxlast").size();
  EXPECT_GT(found, 0u);
  EXPECT_LT(found, kMaxStartupPages);
  ASSERT_EQ(m.SearchedInPart.size(), 1u);
  EXPECT_EQ(m.SearchedInPart[0].Pages, kMaxStartupPages - found);
  EXPECT_EQ(m.Notices(), std::vector<std::string>{std::to_string(kMaxStartupPages - found) +
                                                  " pages of virtualfs.zip are searched only in part"});
}

// Start-up builds search text for at most kMaxStartupTags tags of an
// archive's pages: the pages past it are listed, their titles searched,
// and the contents say they are searched only in part.
TEST(HelpModel, StartupSearchTextIsBoundedInTags) {
  std::vector<Entry> entries;
  const int pages = 18;
  for (int i = 0; i < pages; ++i)
    entries.push_back(
        Deflated("virtualweb/tags" + std::to_string(i) + ".htm",
                 ToBytes("<title>Zqxtags " + std::to_string(i) + "</title>zqxneedle" + Times("<br>", 60000))));
  const std::uint64_t tags = 60002;  // with the title's
  THelpModel m;
  m.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, BuildZip(entries));
  EXPECT_EQ(m.Search("zqxneedle").size(), kMaxStartupTags / tags);
  EXPECT_EQ(m.Search("zqxtags").size(), std::size_t(pages));
  EXPECT_EQ(m.Notices(), std::vector<std::string>{std::to_string(pages - kMaxStartupTags / tags) +
                                                  " pages of virtualfs.zip are searched only in part"});
}

// A page whose search text stops at the work bound (lines in lists nested as
// deep as the text indents them, each level copying them again) is found by
// its first words, not its last, and the contents say so; the page beside
// it, and the built-in pages, are searched whole.
TEST(HelpModel, APageSearchedOnlyInPartIsTold) {
  const std::string nested =
      "<title>Nested</title>zqxfirst" + Times("<ul><li>", kMaxTextIndents) + Times("line<br>", 15000) + "</ul>zqxlast";
  THelpModel m;
  m.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize,
         BuildZip({Deflated("virtualweb/nested.htm", ToBytes(nested)),
                   Deflated("virtualweb/plain.htm", ToBytes("<title>Plain</title>zqxfirst zqxlast"))}));
  EXPECT_EQ(m.Search("zqxfirst").size(), 2u);
  EXPECT_EQ(m.Search("zqxlast").size(), 1u);
  EXPECT_EQ(m.Notices(), std::vector<std::string>{"A page of virtualfs.zip is searched only in part"});
  THelpModel builtIn;
  builtIn.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, std::nullopt);
  EXPECT_TRUE(builtIn.SearchedInPart.empty());
}

// A reference manual of pages of tables, as DocBook writes a chapter of
// function tables and doxygen a class: drawn as text, every line padded to
// the widest of its table, a page's tables used up its work before its last
// words, and the archive's search text ran out before its last pages. Every
// page is found by its last words, and none is searched only in part.
TEST(HelpModel, AReferenceManualOfTablesIsSearchedWhole) {
  std::vector<GenuinePage> pages;
  for (int i = 1; i <= 110; ++i) pages.push_back(DocBookFunctionTables(i, 4, 12));
  for (int i = 1; i <= 50; ++i) pages.push_back(DoxygenClass(i, 24));
  // The classes after the chapters, as their folders sort.
  auto folder = [](const GenuinePage& page) {
    return page.name.starts_with("class") ? "virtualweb/dx/" : "virtualweb/db/";
  };
  std::vector<Entry> entries;
  std::map<std::string, std::string> sheets;
  for (const auto& page : pages) {
    entries.push_back(Deflated(folder(page) + page.name, ToBytes(page.html)));
    for (const auto& [name, text] : page.sheets) sheets[folder(page) + name] = text;
  }
  for (const auto& [name, text] : sheets) entries.push_back(Deflated(name, ToBytes(text)));
  THelpModel m;
  m.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, BuildZip(entries));
  ASSERT_TRUE(m.LeftOut.empty());
  for (const auto& page : pages) {
    const auto found = m.Search(page.last);
    ASSERT_EQ(found.size(), 1u) << page.name;
    EXPECT_EQ(m.HelpItems[static_cast<std::size_t>(found[0])].ArchivePath, folder(page) + page.name);
  }
  EXPECT_TRUE(m.Notices().empty());
}

namespace {

// `entry`, listed under its own name and `more` others, all naming its one
// local header, and a second entry after it.
Bytes OneHeaderManyNames(const Entry& entry, const std::vector<std::string>& more, const Entry& other) {
  Bytes zip, central;
  PutLocalEntry(zip, entry);
  PutCentralRecord(central, entry, entry.name, 0);
  for (const auto& name : more) PutCentralRecord(central, entry, name, 0);
  const auto second = static_cast<std::uint32_t>(zip.size());
  PutLocalEntry(zip, other);
  PutCentralRecord(central, other, other.name, second);
  PutDirectory(zip, central, more.size() + 2);
  return zip;
}

}  // namespace

// The window reads a local header once for a page whatever names it goes
// by, and counts the archive's bytes it reads with the bytes it gets.
TEST(HelpModel, ResourcesAreKnownByTheirLocalHeader) {
  const Bytes picture(40000, 'p');
  const Entry shared = Deflated("virtualweb/a.png", picture);
  THelpModel model;
  model.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize,
             OneHeaderManyNames(shared, {"virtualweb/b.png", "virtualweb/sub/c.png"},
                                Stored("virtualweb/d.png", ToBytes("d"))));
  struct Case {
    const char* url;
    bool same;  // as a.png's
  } cases[] = {{"help://morvandelisk/a.png", true},
               {"help://morvandelisk/B.PNG", true},
               {"help:///sub/c.png", true},
               {"help://morvandelisk/d.png", false}};
  const void* archive = nullptr;
  std::int64_t offset = -1;
  ASSERT_TRUE(model.EntryOf("help://morvandelisk/a.png", archive, offset));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const void* a = nullptr;
    std::int64_t o = -1;
    ASSERT_TRUE(model.EntryOf(c.url, a, o));
    EXPECT_EQ(a == archive && o == offset, c.same);
  }
  const void* none = nullptr;
  EXPECT_FALSE(model.EntryOf("help://morvandelisk/missing.png", none, offset));

  // Its bytes and the archive's it takes, together within the limit.
  const std::uint64_t extent = 30 + std::string("virtualweb/a.png").size() + shared.data.size();
  std::uint64_t read = 0;
  auto got = model.GetImage("help://morvandelisk/b.png", picture.size() + extent, &read);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, picture);
  EXPECT_GT(read, shared.data.size());
  EXPECT_LE(read, extent);
  EXPECT_FALSE(model.GetImage("help://morvandelisk/b.png", picture.size() + extent - 1, &read).has_value());
  EXPECT_TRUE(model.GetImage("help://morvandelisk/b.png", picture.size()).has_value());  // without `read`, as before
}

// Bytes decoded and then refused cost what bytes returned cost: a page or
// picture that fails its CRC after megabytes, or a picture whose local
// header declares more than its central record, counts what was decoded.
TEST(HelpModel, DecodedBytesCountWhenRefused) {
  auto wrongCRC = [](Entry e) {
    e.crc ^= 1;
    return e;
  };
  // Start-up: forty pages of the most a page is read, none passing its CRC,
  // spend the budget as pages that pass would.
  std::vector<Entry> pages;
  const Bytes page(kMaxPageSourceBytes, ' ');
  for (int i = 0; i < 40; ++i)
    pages.push_back(wrongCRC(Deflated("virtualweb/f" + std::to_string(100 + i) + ".htm", page)));
  THelpModel model;
  model.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, BuildZip(pages));
  ASSERT_EQ(model.LeftOut.size(), 1u);
  EXPECT_GE(model.LeftOut[0].Pages, 40 - kStartupExtractBudget / kMaxPageSourceBytes);

  const Bytes picture(1u << 20, 'p');
  Bytes zip = BuildZip({wrongCRC(Deflated("virtualweb/crc.png", picture)), Deflated("virtualweb/long.png", picture)});
  // long.png's central record says 100 bytes; its local header, a megabyte.
  const Bytes signature = {'P', 'K', 1, 2};
  auto at = std::search(zip.begin(), zip.end(), signature.begin(), signature.end());
  at = std::search(at + 1, zip.end(), signature.begin(), signature.end());
  ASSERT_NE(at, zip.end());
  at[24] = 100;
  at[25] = at[26] = at[27] = 0;
  model.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, zip);
  struct Case {
    const char* url;
    std::uint64_t limit, decoded;
  } cases[] = {{"help://morvandelisk/crc.png", 4u << 20, picture.size()},
               {"help://morvandelisk/long.png", 1u << 19, 1u << 18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::uint64_t read = 0;
    EXPECT_FALSE(model.GetImage(c.url, c.limit, &read).has_value());
    EXPECT_GE(read, c.decoded);
    EXPECT_LE(read, c.limit);
  }
}

// What the help cannot read is told, never as a missing page and never
// silently: pages compressed with bzip2 and LZMA (as Python's zipfile writes
// them) say which archive and entry and why, and are named below the
// contents; an archive with ZIP64 fields (as zip -fz writes it), one whose
// directory is damaged and one too large are named there with the reason,
// and on the page-not-found page of a page they would hold.
TEST(HelpModel, WhatCannotBeReadIsTold) {
  const auto fixture = [](const char* name) {
    return testsupport::ReadFileBytes(testsupport::SourceDir() / "tests/help/fuzz/archive" / name);
  };
  THelpModel m;
  m.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, fixture("bzip2_and_lzma_pages.zip"));
  std::vector<std::string> titles;
  for (const auto& item : m.HelpItems) titles.push_back(item.Title);
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Fine page"), titles.end());
  EXPECT_EQ(std::find(titles.begin(), titles.end(), "Bzip2 page"), titles.end());
  const struct {
    const char* url;
    const char* entry;
    const char* why;
  } pages[] = {{"help://morvandelisk/bzip2.htm", "virtualweb/bzip2.htm", "compressed with bzip2 (method 12)"},
               {"help://morvandelisk/lzma.md", "virtualweb/lzma.md", "compressed with LZMA (method 14)"}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.url);
    const std::string html = m.GetHTML(p.url);
    EXPECT_EQ(html.find("might have been removed"), std::string::npos) << html;
    EXPECT_NE(html.find(p.entry), std::string::npos) << html;
    EXPECT_NE(html.find("virtualfs.zip"), std::string::npos) << html;
    EXPECT_NE(html.find(p.why), std::string::npos) << html;
  }
  ASSERT_EQ(m.Unreadable.size(), 1u);
  EXPECT_EQ(m.Unreadable[0].Pages, 2u);
  auto notices = m.Notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0],
            "2 pages of virtualfs.zip cannot be read; the first, virtualweb/bzip2.htm: it is compressed with bzip2 "
            "(method 12), which the help does not read");

  Bytes damaged = BuildZip({Stored("virtualweb/a.htm", ToBytes("<title>A</title>"))});
  damaged[damaged.size() - 22 - 46 - 16] ^= 0xFF;  // the central record's signature
  const struct {
    const char* what;
    Bytes archive;
    const char* why;
  } archives[] = {
      {"ZIP64 fields", fixture("zip64_fields.zip"), "it uses ZIP64 fields, which the help does not read"},
      {"a damaged directory", damaged, "its central directory is damaged"},
      {"too large", Bytes(kMaxUserArchiveSize + 1, 'P'), "it is larger than the 64 MiB the help reads of an archive"},
  };
  for (const auto& a : archives) {
    SCOPED_TRACE(a.what);
    THelpModel u;
    u.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, a.archive);
    notices = u.Notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind(std::string("virtualfs.zip cannot be read: ") + a.why, 0), 0u) << notices[0];
    // Its pages are not found; the page that says so names it.
    const std::string html = u.GetHTML("help://morvandelisk/zip64.htm");
    EXPECT_NE(html.find("The page cannot be found"), std::string::npos);
    EXPECT_NE(html.find(std::string("virtualfs.zip cannot be read: ") + a.why), std::string::npos) << html;
  }
  // Without such an archive the page is the one of old.
  THelpModel plain;
  plain.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, std::nullopt);
  EXPECT_EQ(plain.GetHTML("help://morvandelisk/zip64.htm"), kNotFoundPage);
  EXPECT_TRUE(plain.Notices().empty());
  // Every line below the contents keeps within a title's bound, whatever
  // the name of the page.
  Entry long12 = Deflated("virtualweb/" + std::string(1000, '\xFB') + ".htm", ToBytes("<title>x</title>"));
  long12.method = 12;
  THelpModel named;
  named.Load(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, BuildZip({long12}));
  for (const std::string& line : named.Notices()) {
    EXPECT_LE(line.size(), kMaxTitleBytes);
    EXPECT_EQ(ValidUTF8(line), line);
  }
}
