// The built-in archive: a valid ZIP of the listed pages, rebuilt byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "help/BuiltInHelp.h"
#include "help/HelpModel.h"
#include "help/Markdown.h"
#include "help/Tagsift.h"
#include "help/YelkArchive.h"
#include "support/TestSupport.h"

using namespace morvandelisk::help;

// Every line of pages.txt, in the archive under its path.
TEST(BuiltInHelp, ListsEveryPageAndExtractsIt) {
  TYelkArchives set;
  // The embedded bytes open as an archive, and the index lists its pages.
  ASSERT_TRUE(set.AddArchive(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, "internalvirtualfs.zip"));
  set.BuildIndex();
  std::vector<std::string> paths;
  for (const auto& [name, archive] : set.FileList) {
    paths.emplace_back(name);
    auto bytes = set.OpenFile(name);
    ASSERT_TRUE(bytes) << name;
    // Only virtualweb/empty.htm may extract to nothing.
    EXPECT_FALSE(bytes->empty() && name != "virtualweb/empty.htm") << name;
  }
  std::vector<std::string> listed;
  std::ifstream list(testsupport::SourceDir() / "help/pages/pages.txt");
  for (std::string line; std::getline(list, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Each listed line holds '|'-separated fields; the second, trimmed, is the page's archive
    // path.
    const std::size_t a = line.find('|'), b = line.find('|', a + 1);
    listed.push_back(TrimSpaces(line.substr(a + 1, b - a - 1)));
  }
  // The index is sorted, so the listed paths are sorted before comparing.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(paths, listed);
  auto effects = set.OpenFile("virtualweb/pattern_editor_effect_commands.html");
  std::string text = THTML(std::string(effects->begin(), effects->end()), 22).GetText();
  EXPECT_NE(text.find("arpeggio"), std::string::npos);
  // A title held in the head does not reach the extracted text.
  EXPECT_EQ(text.find("Pattern editor &gt;"), std::string::npos);  // the title is in the head
}

TEST(BuiltInHelp, UnzipAcceptsItAndRebuildsAreIdentical) {
  // Without unzip the test is skipped.
  MORVANDELISK_REQUIRE_TOOL("unzip");
  auto tmp = std::filesystem::temp_directory_path() / ("helparchive_" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp);
  // The tool runs twice, writing each build to separate files.
  for (int i = 0; i < 2; ++i) {
    auto r = testsupport::RunTool({HELPARCHIVE_PATH, (testsupport::SourceDir() / "help/pages").string(),
                                   (tmp / ("a" + std::to_string(i) + ".zip")).string(),
                                   (tmp / ("a" + std::to_string(i) + ".cpp")).string(), HELP_GENERATED_DIR});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
  }
  auto a = testsupport::ReadFileBytes(tmp / "a0.zip");
  // Two builds must match byte for byte, and the archive compiled into the program must equal a
  // fresh build.
  EXPECT_EQ(a, testsupport::ReadFileBytes(tmp / "a1.zip"));
  EXPECT_EQ(testsupport::ReadFileBytes(tmp / "a0.cpp"), testsupport::ReadFileBytes(tmp / "a1.cpp"));
  EXPECT_EQ(std::vector<std::uint8_t>(kBuiltInHelpArchive, kBuiltInHelpArchive + kBuiltInHelpArchiveSize), a);
  auto t = testsupport::RunTool({"unzip", "-t", (tmp / "a0.zip").string()});
  EXPECT_EQ(t.exitStatus, 0) << t.output;
  std::filesystem::remove_all(tmp);
}
