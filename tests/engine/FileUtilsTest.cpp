/*
 * Tests the engine's string and file-name helpers: decimal formatting of 64-bit integers,
 * splitting a name into path, file name and extension, replacing an extension, trimming, ASCII
 * case changes, little-endian swaps and file existence. Most tests loop over a table of cases and
 * stream the input into each failed expectation, so a failure names its case.
 */
#include "engine/FileUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

using namespace morvandelisk;

// The extremes check that INT64_MIN is formatted without overflowing when its sign is handled.
TEST(FileUtils, Int64ToStr) {
  const struct {
    std::int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {-7, "-7"},
      {1000000, "1000000"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(Int64ToStr(c.value), c.text) << c.value;
}

// Per these cases, '/', '\\' and a drive colon all end the path, and the extension starts at the
// last dot after them: "dir.d/file" has none, while ".hidden" counts entirely as extension.
TEST(FileUtils, FileNameParts) {
  const struct {
    const char* name;
    const char* ext;
    const char* file;
    const char* path;
  } cases[] = {
      {"song.s3m", ".s3m", "song.s3m", ""},
      {"/home/a/song.mvk", ".mvk", "song.mvk", "/home/a/"},
      {"C:\\music\\tune.s3m", ".s3m", "tune.s3m", "C:\\music\\"},
      {"C:tune.s3m", ".s3m", "tune.s3m", "C:"},
      {"dir.d/file", "", "file", "dir.d/"},
      {"noext", "", "noext", ""},
      {"archive.tar.gz", ".gz", "archive.tar.gz", ""},
      {"trailing/", "", "", "trailing/"},
      {".hidden", ".hidden", ".hidden", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
    EXPECT_EQ(ExtractFileName(c.name), c.file) << c.name;
    EXPECT_EQ(ExtractFilePath(c.name), c.path) << c.name;
  }
}

// Only the last extension is replaced, so "a.b.c" with an empty one becomes "a.b"; a name without
// an extension just gets the new one appended.
TEST(FileUtils, ChangeFileExt) {
  const struct {
    const char* name;
    const char* ext;
    const char* result;
  } cases[] = {
      {"song.s3m", ".mvk", "song.mvk"},
      {"song", ".obj", "song.obj"},
      {"dir.d/file", ".wav", "dir.d/file.wav"},
      {"a.b.c", "", "a.b"},
      {"C:x", ".y", "C:x.y"},
      {"", ".z", ".z"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeFileExt(c.name, c.ext), c.result) << c.name;
}

TEST(FileUtils, TrimAndCase) {
  EXPECT_EQ(Trim("  \t a b \r\n"), "a b");
  EXPECT_EQ(Trim(" \t \t"), "");
  EXPECT_EQ(Trim(""), "");
  // The explicit length of 3 keeps the embedded NUL, so control bytes 0 and 0x1F are trimmed as
  // blanks.
  EXPECT_EQ(Trim(std::string("\0x\x1f", 3)), "x");
  EXPECT_EQ(Trim("\xA0x\xA0"), "\xA0x\xA0");  // bytes above 127 are not blanks
  EXPECT_EQ(TrimRight("  a  "), "  a");
  EXPECT_EQ(TrimRight("\t\t"), "");
  EXPECT_EQ(UpperCase("abcXYZ09_\xE4\xFF"), "ABCXYZ09_\xE4\xFF");
  EXPECT_EQ(LowerCase("ABCxyz09_\xC4\xDF"), "abcxyz09_\xC4\xDF");
}

// Expected values equal the inputs, which holds only on a little-endian host.
TEST(FileUtils, LittleEndianSwapIsIdentityOnX86) {
  EXPECT_EQ(LittleEndianSwap16(0x1234), 0x1234);
  EXPECT_EQ(LittleEndianSwap32(0x12345678u), 0x12345678u);
  std::uint16_t a = 0xBEEF;
  std::uint32_t b = 0xDEADBEEFu;
  LittleEndianSwap16InPlace(a);
  LittleEndianSwap32InPlace(b);
  EXPECT_EQ(a, 0xBEEF);
  EXPECT_EQ(b, 0xDEADBEEFu);
}

TEST(FileUtils, FileExistsNeedsNoWriteAccess) {
  namespace fs = std::filesystem;
  // The process id in the folder name keeps concurrent test runs from sharing it.
  fs::path dir = fs::temp_directory_path() / ("mvk-fileexists-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path file = dir / "readonly.s3m";
  { std::ofstream(file) << "x"; }
  // With mode 0444 the file cannot be written, so FileExists must succeed without write access.
  chmod(file.c_str(), 0444);
  EXPECT_TRUE(FileExists(file.string()));
  EXPECT_FALSE(FileExists((dir / "missing.s3m").string()));
  EXPECT_FALSE(FileExists(dir.string()));  // a folder is not a file
  EXPECT_FALSE(FileExists(""));
  fs::remove_all(dir);
}
