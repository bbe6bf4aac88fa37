// The archive directory, lookups, extraction driver and the limits that keep a
// hostile archive from exhausting memory or naming paths.
#include <gtest/gtest.h>

#include <algorithm>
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
  // Without unzip the check is skipped silently.
  if (!testsupport::HaveTool("unzip")) return;
  // The process id in the name keeps parallel test runs from sharing one file.
  auto path = std::filesystem::temp_directory_path() / ("help_fixture_" + std::to_string(::getpid()) + ".zip");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), zip.size());
  auto r = testsupport::RunTool({"unzip", "-t", path.string()});
  std::filesystem::remove(path);
  EXPECT_EQ(r.exitStatus, 0) << r.output;
}

}  // namespace

TEST(YelkArchive, DirectoryNamesAndLookups) {
  // The entries include a directory, an empty name, a backslash path, and two names differing only
  // in case.
  Bytes zip = BuildZip({Stored("Dir/", {}), Stored("Virtualweb\\Index.HTM", ToBytes("home")), Stored("", ToBytes("x")),
                        Deflated("a.txt", ToBytes("first")), Deflated("A.TXT", ToBytes("second"))});
  TYelkArchive a;
  ASSERT_TRUE(a.Open(zip, "t.zip"));
  // Three files remain: the backslash page, a.txt and A.TXT.
  ASSERT_EQ(a.Files.size(), 3u);  // no directory, no empty name
  // Normalising lowercases and turns backslashes into slashes, while Name keeps the bytes as
  // stored.
  EXPECT_EQ(NormalizeArchivePath(a.Files[0].Name), "virtualweb/index.htm");  // kept as written
  EXPECT_EQ(Text(a.OpenFile("VIRTUALWEB\\index.htm")), "home");
  // Lookups normalise too, so a.txt and A.TXT share one key and the later record's contents are
  // returned.
  EXPECT_EQ(Text(a.OpenFile("a.txt")), "second");  // the later record wins
  EXPECT_FALSE(a.OpenFile("dir/"));
  EXPECT_FALSE(a.OpenFile("missing"));
}

TEST(YelkArchive, RefusesWhatIsNotAPlainArchive) {
  Bytes good = BuildZip({Stored("a", ToBytes("a"))});
  TYelkArchive a;
  Bytes prefixed = good;
  // Four bytes ahead of a valid archive leave its directory readable but put the first local
  // header off position 0.
  prefixed.insert(prefixed.begin(), {'M', 'Z', 0, 0});
  EXPECT_FALSE(a.Open(prefixed, "sfx.zip"));  // directory intact, prefix refused
  EXPECT_TRUE(a.Files.empty());
  EXPECT_FALSE(a.HashMap);
  EXPECT_NE(a.Error.find("does not begin with a local file header"), std::string::npos) << a.Error;
  Bytes wrongCount = good;
  // With a 22-byte end record and no comment, size - 14 is the low byte of the record count for
  // this disk.
  wrongCount[wrongCount.size() - 14] = 2;  // end record claims two records
  EXPECT_FALSE(a.Open(wrongCount, "n.zip"));
  EXPECT_NE(a.Error.find("central directory is damaged: record 2 of the 2"), std::string::npos) << a.Error;
  EXPECT_FALSE(a.Open(Bytes{}, "empty.zip"));
  EXPECT_FALSE(a.Error.empty());
  // ZIP64 fields, as zip -fz writes them (its end record points at the
  // ZIP64 record), and the mark in an end record of our own.
  Bytes zip64 = testsupport::ReadFileBytes(testsupport::SourceDir() / "tests/help/fuzz/archive/zip64_fields.zip");
  EXPECT_FALSE(a.Open(zip64, "zip64.zip"));
  EXPECT_EQ(a.Error, "it uses ZIP64 fields, which the help does not read");
  Bytes marked = good;
  // size - 6 to size - 3 hold the central directory's 32-bit offset; all 0xFF is the ZIP64 mark.
  for (int k = 3; k <= 6; ++k) marked[marked.size() - k] = 0xFF;  // the central directory's offset
  EXPECT_FALSE(a.Open(marked, "marked.zip"));
  EXPECT_EQ(a.Error, "it uses ZIP64 fields, which the help does not read");
  // Told to the set's caller.
  TYelkArchives set;
  EXPECT_FALSE(set.AddArchive(zip64, "virtualfs.zip"));
  ASSERT_EQ(set.Refused.size(), 1u);
  EXPECT_EQ(set.Refused[0].FileName, "virtualfs.zip");
  EXPECT_EQ(set.Refused[0].Reason, "it uses ZIP64 fields, which the help does not read");

  // A comment of 65,535 bytes, the most a 16-bit length holds, still lets the end record be found.
  std::string longest(65535, 'c');
  EXPECT_TRUE(a.Open(BuildZip({Stored("a", ToBytes("a"))}, longest), "c.zip"));
  // An end record 65,558 bytes before the end (trailing junk) is not searched.
  Bytes far = BuildZip({Stored("a", ToBytes("a"))});
  // This puts the end record's start 65,558 bytes before the end, one byte past the 22 + 65,535
  // searched.
  far.insert(far.end(), 65558 - 22, 0);
  EXPECT_FALSE(a.Open(far, "far.zip"));
  EXPECT_NE(a.Error.find("no end of central directory record"), std::string::npos) << a.Error;
  // One byte less brings the record within reach, so the archive opens.
  far.resize(far.size() - 1);
  EXPECT_TRUE(a.Open(far, "near.zip"));
}

TEST(YelkArchive, NamesThatCouldEscapeAreNotListed) {
  // Parent steps, leading slashes or backslashes, an embedded zero byte and an inner ".." each
  // keep a name out of Files.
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
  // The data stays deflated but the method field is changed, so extraction must refuse it by
  // method.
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
  // Flipping one CRC bit makes otherwise valid data fail its check.
  badCrc.crc ^= 1;
  Entry dd = Deflated("dd", data);
  // With a data descriptor the sizes and CRC follow the data.
  dd.descriptor = true;
  Entry ddBad = dd;
  ddBad.name = "ddbad";
  ddBad.crc ^= 0x100;
  Entry storedDd = Stored("storeddd", data);
  storedDd.descriptor = true;
  Entry cut = Deflated("cut", data);
  // Halving the compressed bytes makes the entry end before its sizes say.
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
  // A CRC mismatch leaves the output empty.
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(Text(a.OpenFile("dd")), std::string(data.begin(), data.end()));
  EXPECT_EQ(a.ExtractCode("ddbad", out), kExtractCrcMismatch);
  // OpenFile returns nothing for an entry that ExtractCode fails.
  EXPECT_FALSE(a.OpenFile("ddbad"));
  EXPECT_EQ(Text(a.OpenFile("storeddd")), std::string(data.begin(), data.end()));
  EXPECT_EQ(a.ExtractCode("cut", out), kExtractReadError);

  // Each failure says why, in the reader's words.
  const struct {
    const char* name;
    const char* why;
  } said[] = {{"m9", "compressed with Deflate64 (method 9)"},
              {"m12", "compressed with bzip2 (method 12)"},
              {"m2", "reduced with compression factor 1 (method 2)"},
              {"enc", "encrypted"},
              {"crc", "CRC-32"},
              {"ddbad", "CRC-32"},
              {"cut", "ends before its sizes say"}};
  for (const auto& w : said) {
    SCOPED_TRACE(w.name);
    // Failure builds its message from the entry and the result code.
    const TYelkArchiveFile* f = a.Entry(w.name);
    ASSERT_NE(f, nullptr);
    const std::string why = a.Failure(*f, a.ExtractCode(w.name, out));
    EXPECT_NE(why.find(w.why), std::string::npos) << why;
  }
  EXPECT_EQ(CompressionMethodName(14), "LZMA");
  EXPECT_EQ(CompressionMethodName(93), "Zstandard");
  EXPECT_EQ(CompressionMethodName(11), "an unknown method");

  // A zero-size source is refused first; a fourth argument past the source's end, or one not at a
  // local header, gives bad data.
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
  // Eight MiB of zeros deflate to a few kilobytes.
  Bytes zeros(8 << 20, 0);
  Entry big = Deflated("big", zeros);  // about 8 KB of deflate for 8 MiB
  Entry lying = big;
  lying.name = "lying";
  // Declaring 1000 bytes while the data inflates to 8 MiB must stop decoding, and the output must
  // not have grown past 4096 bytes.
  lying.usize = 1000;  // output past the declared size
  Entry huge = big;
  huge.name = "huge";
  // A declared size one byte over 64 MiB is refused.
  huge.usize = (64u << 20) + 1;
  Entry ratio = Deflated("ratio", Bytes(100, 0));
  // A declared size one byte over 1100 times the compressed size plus 1 MiB is refused.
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
  // Whichever order the archives are added in, the user archive's page wins and the built-in's
  // other page stays reachable.
  for (bool userFirst : {false, true}) {
    TYelkArchives set;
    if (userFirst) {
      ASSERT_TRUE(set.AddArchive(user, "virtualfs.zip"));
    }
    ASSERT_TRUE(set.AddArchive(builtIn.data(), builtIn.size(), "internalvirtualfs.zip"));
    if (!userFirst) {
      ASSERT_TRUE(set.AddArchive(user, "virtualfs.zip"));
    }
    // A refused archive returns false and leaves the set usable.
    EXPECT_FALSE(set.AddArchive(Bytes{1, 2, 3}, "junk.zip"));
    // Lookups find nothing until BuildIndex runs.
    EXPECT_FALSE(set.Exists("virtualweb/index.htm"));
    EXPECT_FALSE(set.Find("virtualweb/index.htm"));
    EXPECT_FALSE(set.OpenFile("virtualweb/index.htm"));
    set.BuildIndex();
    EXPECT_EQ(Text(set.OpenFile("VIRTUALWEB/INDEX.HTM")), "user");
    EXPECT_EQ(Text(set.OpenFile("virtualweb/only.htm")), "only");
    // Names equal after normalising give one index entry.
    ASSERT_EQ(set.FileList.size(), 2u);
    EXPECT_EQ(NormalizeArchivePath(set.FileList[0].first), "virtualweb/index.htm");
    EXPECT_EQ(set.FileList[0].second->FileName, "virtualfs.zip");
  }
}

// The index's sort gives the order of a comparison sort of the names
// normalised, for names sharing long prefixes, differing in case and
// separators only, prefixes of one another, and the same name twice.
TEST(YelkArchives, NamesSortAsNormalised) {
  std::vector<std::string> names;
  std::uint32_t seed = 12345;
  // A fixed seed makes the same names each run.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  // A 300-character prefix with a backslash makes many names share long prefixes.
  const std::string prefix = "VirtualWeb\\" + std::string(300, 'a') + "/";
  for (int i = 0; i < 3000; ++i) {
    std::string n = (next() % 4 != 0 ? prefix : std::string("v/")) + std::to_string(next() % 500);
    if (next() % 3 == 0) n += (next() % 2 ? "/A" : "\\a");
    // Trimming up to two characters makes some names prefixes of others.
    if (next() % 5 == 0) n.resize(n.size() - next() % 3);
    names.push_back(n);
  }
  names.push_back("");
  names.push_back("B");
  names.push_back("b");
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}, names.size()}) {
    std::vector<std::pair<std::string_view, TYelkArchive*>> list, expected;
    // The pointers are fake, distinct values used only to tell equal names apart.
    for (std::size_t i = 0; i < size; ++i) list.emplace_back(names[i], reinterpret_cast<TYelkArchive*>(i + 1));
    expected = list;
    // A stable sort is the reference, so SortArchiveNames must keep equal names in input order.
    std::stable_sort(expected.begin(), expected.end(), [](const auto& x, const auto& y) {
      return NormalizeArchivePath(x.first) < NormalizeArchivePath(y.first);
    });
    SortArchiveNames(list);
    EXPECT_EQ(list, expected) << size;
  }
}

TEST(YelkArchiveStringHashMap, TwentyThousandNames) {
  TYelkArchiveStringHashMap map;
  std::vector<std::string> keys;
  for (int i = 0; i < 20000; ++i) keys.push_back("virtualweb/page" + std::to_string(i) + ".htm");
  for (int i = 0; i < 20000; ++i) map.Add(keys[i], reinterpret_cast<void*>(static_cast<std::intptr_t>(i + 1)));
  EXPECT_EQ(map.Size, 20000);
  // With 20,000 names, 2 << LogSize must reach 40,000, so LogSize is at least 15.
  EXPECT_LE(map.Size * 2, 2 << map.LogSize);  // load factor at most one half
  for (int i = 0; i < 20000; ++i)
    ASSERT_EQ(map.Get(keys[i]), reinterpret_cast<void*>(static_cast<std::intptr_t>(i + 1)));
  EXPECT_EQ(map.Get("virtualweb/page20000.htm"), nullptr);
  // Adding an existing key replaces its value without changing Size.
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
  // The strings run from "" to "abcdefghijk", twelve lengths in all.
  for (int len = 0; len < 12; ++len) {
    h.push_back(HashArchiveName(s));
    s += static_cast<char>('a' + len);
  }
  for (std::size_t i = 0; i < h.size(); ++i) {
    // No hash is zero and all twelve differ.
    EXPECT_NE(h[i], 0u);
    for (std::size_t j = i + 1; j < h.size(); ++j) EXPECT_NE(h[i], h[j]);
  }
}

// A limit gives the start of a larger entry, decoded no further; an entry
// within the limit is read whole and checked as ever.
TEST(YelkArchive, ReadsTheStartOfALargeEntry) {
  Bytes page;
  // The page exceeds 3 MiB of distinct lines, well past each limit used below.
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
    // Each limit returns exactly the first limit bytes and sets cut, even for broken.htm, whose
    // CRC a partial read does not check.
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{100000}, std::uint64_t{1} << 20}) {
      bool cut = false;
      auto start = a.OpenFile(name, limit, &cut);
      ASSERT_TRUE(start);
      EXPECT_TRUE(cut);
      EXPECT_EQ(*start, Bytes(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(limit)));
    }
    bool cut = true;
    // A limit equal to the size reads the whole entry, clears cut and checks the CRC.
    auto whole = a.OpenFile(name, page.size(), &cut);
    EXPECT_FALSE(cut);
    EXPECT_EQ(whole.has_value(), std::string(name) != "broken.htm");  // whole: the CRC is checked
    if (whole) {
      EXPECT_EQ(*whole, page);
    }
  }
  std::uint64_t begin = 0, end = 0;
  // An entry's extent runs from its local header to the next local header.
  ASSERT_TRUE(a.Extent(a.Files[1], begin, end));
  EXPECT_EQ(begin, static_cast<std::uint64_t>(a.Files[1].Offset));
  EXPECT_EQ(end, static_cast<std::uint64_t>(a.Files[2].Offset));  // the next local header
}
