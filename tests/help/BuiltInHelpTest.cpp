// The built-in archive: a valid ZIP of the nine pages, rebuilt byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include "help/BuiltInHelp.h"
#include "help/Markdown.h"
#include "help/Tagsift.h"
#include "help/YelkArchive.h"
#include "support/TestSupport.h"

using namespace morvandelisk::help;

TEST(BuiltInHelp, ListsTheNinePagesAndExtractsThem) {
  TYelkArchives set;
  ASSERT_TRUE(set.AddArchive(kBuiltInHelpArchive, kBuiltInHelpArchiveSize, "internalvirtualfs.zip"));
  set.BuildIndex();
  std::vector<std::string> paths;
  for (const auto& [name, archive] : set.FileList) {
    paths.push_back(name);
    auto bytes = set.OpenFile(name);
    ASSERT_TRUE(bytes) << name;
    EXPECT_FALSE(bytes->empty() && name != "virtualweb/empty.htm") << name;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "virtualweb/code_general.htm", "virtualweb/code_register_layout.htm", "virtualweb/empty.htm",
                       "virtualweb/index.htm", "virtualweb/pattern_editor_columns.html",
                       "virtualweb/pattern_editor_columns.png", "virtualweb/pattern_editor_effect_commands.html",
                       "virtualweb/pattern_editor_effect_commands_waveform_table.html",
                       "virtualweb/pattern_editor_key_shortcuts.html"}));
  auto effects = set.OpenFile("virtualweb/pattern_editor_effect_commands.html");
  std::string text = THTML(std::string(effects->begin(), effects->end()), 22).GetText();
  EXPECT_NE(text.find("arpeggio"), std::string::npos);
  EXPECT_EQ(text.find("Pattern editor &gt;"), std::string::npos);  // the title is in the head
}

TEST(BuiltInHelp, UnzipAcceptsItAndRebuildsAreIdentical) {
  MORVANDELISK_REQUIRE_TOOL("unzip");
  auto tmp = std::filesystem::temp_directory_path() / ("helparchive_" + std::to_string(::getpid()));
  std::filesystem::create_directories(tmp);
  for (int i = 0; i < 2; ++i) {
    auto r = testsupport::RunTool({HELPARCHIVE_PATH, (testsupport::SourceDir() / "help/pages").string(),
                                   (tmp / ("a" + std::to_string(i) + ".zip")).string(),
                                   (tmp / ("a" + std::to_string(i) + ".cpp")).string()});
    ASSERT_EQ(r.exitStatus, 0) << r.output;
  }
  auto a = testsupport::ReadFileBytes(tmp / "a0.zip");
  EXPECT_EQ(a, testsupport::ReadFileBytes(tmp / "a1.zip"));
  EXPECT_EQ(testsupport::ReadFileBytes(tmp / "a0.cpp"), testsupport::ReadFileBytes(tmp / "a1.cpp"));
  EXPECT_EQ(std::vector<std::uint8_t>(kBuiltInHelpArchive, kBuiltInHelpArchive + kBuiltInHelpArchiveSize), a);
  auto t = testsupport::RunTool({"unzip", "-t", (tmp / "a0.zip").string()});
  EXPECT_EQ(t.exitStatus, 0) << t.output;
  std::filesystem::remove_all(tmp);
}
