// The archive directory, lookups, extraction driver and the limits that keep a
// hostile archive from exhausting memory or naming paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "help/HelpTestSupport.h"
#include "help/YelkArchive.h"
#include "support/TestSupport.h"

using namespace morvandelisk::help;
using namespace helptest;

namespace {

std::string Text(const std::optional<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<none>"; }

// unzip -t accepts the fixture (checked where unzip is installed).
void ExpectUnzipAccepts(const Bytes& zip) {
  if (!testsupport::HaveTool("unzip")) return;
  auto path = std::filesystem::temp_directory_path() / ("help_fixture_" + std::to_string(::getpid()) + ".zip");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
  auto r = testsupport::RunTool({"unzip", "-t", path.string()});
  std::filesystem::remove(path);
  EXPECT_EQ(r.exitStatus, 0) << r.output;
}

}  // namespace

TEST(YelkArchive, DirectoryNamesAndLookups) {
  Bytes zip = BuildZip({Stored("Dir/", {}), Stored("Virtualweb\\Index.HTM", ToBytes("home")), Stored("", ToBytes("x")),
                        Deflated("a.txt", ToBytes("first")), Deflated("A.TXT", ToBytes("second"))});
  TYelkArchive a;
  ASSERT_TRUE(a.Open(zip, "t.zip"));
  ASSERT_EQ(a.Files.size(), 3u);  // no directory, no empty name
  EXPECT_EQ(NormalizeArchivePath(a.Files[0].Name), "virtualweb/index.htm");  // kept as written
  EXPECT_EQ(Text(a.OpenFile("VIRTUALWEB\\index.htm")), "home");
  EXPECT_EQ(Text(a.OpenFile("a.txt")), "second");  // the later record wins
  EXPECT_FALSE(a.OpenFile("dir/"));
  EXPECT_FALSE(a.OpenFile("missing"));
}

TEST(YelkArchive, RefusesWhatIsNotAPlainArchive) {
  Bytes good = BuildZip({Stored("a", ToBytes("a"))});
  TYelkArchive a;
  Bytes prefixed = good;
  prefixed.insert(prefixed.begin(), {'M', 'Z', 0, 0});
  EXPECT_FALSE(a.Open(prefixed, "sfx.zip"));  // directory intact, prefix refused
  EXPECT_TRUE(a.Files.empty());
  EXPECT_FALSE(a.HashMap);
  Bytes wrongCount = good;
  wrongCount[wrongCount.size() - 14] = 2;  // end record claims two records
  EXPECT_FALSE(a.Open(wrongCount, "n.zip"));
  EXPECT_FALSE(a.Open(Bytes{}, "empty.zip"));

  std::string longest(65535, 'c');
  EXPECT_TRUE(a.Open(BuildZip({Stored("a", ToBytes("a"))}, longest), "c.zip"));
  // An end record 65,558 bytes before the end (trailing junk) is not searched.
  Bytes far = BuildZip({Stored("a", ToBytes("a"))});
  far.insert(far.end(), 65558 - 22, 0);
  EXPECT_FALSE(a.Open(far, "far.zip"));
  far.resize(far.size() - 1);
  EXPECT_TRUE(a.Open(far, "near.zip"));
}

TEST(YelkArchive, NamesThatCouldEscapeAreNotListed) {
  Bytes zip = BuildZip({Stored("../evil.htm", ToBytes("x")), Stored("/abs.htm", ToBytes("x")),
                        Stored("\\abs2.htm", ToBytes("x")), Stored(std::string("nul\0.htm", 8), ToBytes("x")),
                        Stored("virtualweb/a/../b.htm", ToBytes("x")), Stored("ok.htm", ToBytes("ok"))});
  TYelkArchive a;
  ASSERT_TRUE(a.Open(zip, "t.zip"));
  ASSERT_EQ(a.Files.size(), 1u);
  EXPECT_EQ(a.Files[0].Name, "ok.htm");
}

TEST(YelkArchive, ExtractionResultCodes) {
  Bytes data = ToBytes("hello hello hello hello");
  Entry method9 = Deflated("m9", data);
  method9.method = 9;
  Entry method12 = method9;
  method12.name = "m12";
  method12.method = 12;
  Entry reduce = method9;
  reduce.name = "m2";
  reduce.method = 2;
  Entry encrypted = Stored("enc", data);
  encrypted.flags = 1;
  Entry badCrc = Deflated("crc", data);
  badCrc.crc ^= 1;
  Entry dd = Deflated("dd", data);
  dd.descriptor = true;
  Entry ddBad = dd;
  ddBad.name = "ddbad";
  ddBad.crc ^= 0x100;
  Entry storedDd = Stored("storeddd", data);
  storedDd.descriptor = true;
  Entry cut = Deflated("cut", data);
  cut.data.resize(cut.data.size() / 2);
  std::vector<Entry> entries{method9, method12, reduce, encrypted, badCrc, dd, ddBad, storedDd, cut};
  Bytes zip = BuildZip(entries);
  TYelkArchive a;
  ASSERT_TRUE(a.Open(zip, "t.zip"));
  Bytes out;
  EXPECT_EQ(a.ExtractCode("m9", out), kExtractUnsupported);
  EXPECT_EQ(a.ExtractCode("m12", out), kExtractUnsupported);
  EXPECT_EQ(a.ExtractCode("m2", out), kExtractUnsupported);
  EXPECT_EQ(a.ExtractCode("enc", out), kExtractEncrypted);
  EXPECT_EQ(a.ExtractCode("crc", out), kExtractCrcMismatch);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Text(a.OpenFile("dd")), std::string(data.begin(), data.end()));
  EXPECT_EQ(a.ExtractCode("ddbad", out), kExtractCrcMismatch);
  EXPECT_FALSE(a.OpenFile("ddbad"));
  EXPECT_EQ(Text(a.OpenFile("storeddd")), std::string(data.begin(), data.end()));
  EXPECT_EQ(a.ExtractCode("cut", out), kExtractReadError);

  EXPECT_EQ(ExtractEntryCode(zip.data(), 0, out, 0, nullptr), kExtractEmptySource);
  EXPECT_EQ(ExtractEntryCode(zip.data(), zip.size(), out, zip.size() + 10, nullptr), kExtractBadData);
  EXPECT_EQ(ExtractEntryCode(zip.data(), zip.size(), out, 1, nullptr), kExtractBadData);
}

TEST(YelkArchive, HandFixturesPassUnzip) {
  Bytes data = ToBytes(std::string(3000, 'q') + "tail");
  Entry dd = Deflated("dd.txt", data);
  dd.descriptor = true;
  ExpectUnzipAccepts(BuildZip({Stored("s.txt", data), Deflated("d.txt", data), dd}, "comment"));
}

TEST(YelkArchive, BombsAreRefusedBeforeAllocating) {
  Bytes zeros(8 << 20, 0);
  Entry big = Deflated("big", zeros);  // about 8 KB of deflate for 8 MiB
  Entry lying = big;
  lying.name = "lying";
  lying.usize = 1000;  // output past the declared size
  Entry huge = big;
  huge.name = "huge";
  huge.usize = (64u << 20) + 1;
  Entry ratio = Deflated("ratio", Bytes(100, 0));
  ratio.usize = static_cast<std::uint32_t>(ratio.data.size() * 1100 + (1 << 20) + 1);
  Entry dd = big;
  dd.name = "dd";
  dd.descriptor = true;
  dd.usize = 1000;  // the descriptor's size, not 0x7FFFFFFF, bounds the output
  Bytes zip = BuildZip({big, lying, huge, ratio, dd});
  TYelkArchive a;
  ASSERT_TRUE(a.Open(zip, "bomb.zip"));
  Bytes out;
  EXPECT_EQ(a.ExtractCode("big", out), kExtractOk);
  EXPECT_EQ(out.size(), zeros.size());
  EXPECT_EQ(a.ExtractCode("lying", out), kExtractBadData);
  EXPECT_LE(out.capacity(), 4096u);
  EXPECT_EQ(a.ExtractCode("huge", out), kExtractBadData);
  EXPECT_EQ(a.ExtractCode("ratio", out), kExtractBadData);
  EXPECT_EQ(a.ExtractCode("dd", out), kExtractBadData);
}

TEST(YelkArchives, IndexOrderAndLookupsBeforeIndex) {
  Bytes builtIn =
      BuildZip({Stored("virtualweb/index.htm", ToBytes("built-in")), Stored("virtualweb/only.htm", ToBytes("only"))});
  Bytes user = BuildZip({Stored("VirtualWeb/Index.htm", ToBytes("user"))});
  for (bool userFirst : {false, true}) {
    TYelkArchives set;
    if (userFirst) {
      ASSERT_TRUE(set.AddArchive(user, "virtualfs.zip"));
    }
    ASSERT_TRUE(set.AddArchive(builtIn.data(), builtIn.size(), "internalvirtualfs.zip"));
    if (!userFirst) {
      ASSERT_TRUE(set.AddArchive(user, "virtualfs.zip"));
    }
    EXPECT_FALSE(set.AddArchive(Bytes{1, 2, 3}, "junk.zip"));
    EXPECT_FALSE(set.Exists("virtualweb/index.htm"));
    EXPECT_FALSE(set.Find("virtualweb/index.htm"));
    EXPECT_FALSE(set.OpenFile("virtualweb/index.htm"));
    set.BuildIndex();
    EXPECT_EQ(Text(set.OpenFile("VIRTUALWEB/INDEX.HTM")), "user");
    EXPECT_EQ(Text(set.OpenFile("virtualweb/only.htm")), "only");
    ASSERT_EQ(set.FileList.size(), 2u);
    EXPECT_EQ(NormalizeArchivePath(set.FileList[0].first), "virtualweb/index.htm");
    EXPECT_EQ(set.FileList[0].second->FileName, "virtualfs.zip");
  }
}

TEST(YelkArchiveStringHashMap, TwentyThousandNames) {
  TYelkArchiveStringHashMap map;
  std::vector<std::string> keys;
  for (int i = 0; i < 20000; ++i) keys.push_back("virtualweb/page" + std::to_string(i) + ".htm");
  for (int i = 0; i < 20000; ++i) map.Add(keys[i], reinterpret_cast<void*>(static_cast<std::intptr_t>(i + 1)));
  EXPECT_EQ(map.Size, 20000);
  EXPECT_LE(map.Size * 2, 2 << map.LogSize);  // load factor at most one half
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(map.Get(keys[i]), reinterpret_cast<void*>(static_cast<std::intptr_t>(i + 1)));
  EXPECT_EQ(map.Get("virtualweb/page20000.htm"), nullptr);
  map.Add(keys[5], nullptr);
  EXPECT_EQ(map.Size, 20000);
  EXPECT_EQ(map.Get(keys[5]), nullptr);
  map.Clear();
  EXPECT_EQ(map.Get(keys[6]), nullptr);
}

TEST(YelkArchiveStringHashMap, HashOfEveryTailLength) {
  // Lengths 0 to 11 reach every tail branch; values fixed by the rule.
  std::vector<std::uint32_t> h;
  std::string s;
  for (int len = 0; len < 12; ++len) {
    h.push_back(HashArchiveName(s));
    s += static_cast<char>('a' + len);
  }
  for (std::size_t i = 0; i < h.size(); ++i) {
    EXPECT_NE(h[i], 0u);
    for (std::size_t j = i + 1; j < h.size(); ++j) EXPECT_NE(h[i], h[j]);
  }
}

// A limit gives the start of a larger entry, decoded no further; an entry
// within the limit is read whole and checked as ever.
TEST(YelkArchive, ReadsTheStartOfALargeEntry) {
  Bytes page;
  for (int i = 0; page.size() < (3u << 20); ++i) {
    std::string line = "line " + std::to_string(i) + " of a long page\n";
    page.insert(page.end(), line.begin(), line.end());
  }
  Entry broken = Deflated("broken.htm", page);
  broken.crc ^= 1;
  Bytes zip = BuildZip({Stored("stored.htm", page), Deflated("deflated.htm", page), broken});
  TYelkArchive a;
  ASSERT_TRUE(a.Open(zip, "t.zip"));
  for (const char* name : {"stored.htm", "deflated.htm", "broken.htm"}) {
    SCOPED_TRACE(name);
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{100000}, std::uint64_t{1} << 20}) {
      bool cut = false;
      auto start = a.OpenFile(name, limit, &cut);
      ASSERT_TRUE(start);
      EXPECT_TRUE(cut);
      EXPECT_EQ(*start, Bytes(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(limit)));
    }
    bool cut = true;
    auto whole = a.OpenFile(name, page.size(), &cut);
    EXPECT_FALSE(cut);
    EXPECT_EQ(whole.has_value(), std::string(name) != "broken.htm");  // whole: the CRC is checked
    if (whole) {
      EXPECT_EQ(*whole, page);
    }
  }
  std::uint64_t begin = 0, end = 0;
  ASSERT_TRUE(a.Extent(a.Files[1], begin, end));
  EXPECT_EQ(begin, static_cast<std::uint64_t>(a.Files[1].Offset));
  EXPECT_EQ(end, static_cast<std::uint64_t>(a.Files[2].Offset));  // the next local header
}
