// The songprobe developer tool through its command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/engine/ModuleTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/songprobe/SongProbe.h"

namespace fs = std::filesystem;

TEST(SongProbe, Commands) {
  const fs::path dir = testsupport::BinaryDir() / "songprobe-test";
  fs::create_directories(dir);
  moduletest::ModuleBuilder m;
  m.orders = {0, 254, 0, 255};
  m.AddSample(100, 1, std::vector<std::uint8_t>(100, 0x90)).header.LoopEnd = 100;
  m.AddNotePattern(0, 0x40, 1);
  const fs::path song = dir / "song.s3m";
  ASSERT_TRUE(songprobe::WriteFile(song, m.Build()));

  const auto info = testsupport::RunTool({SONGPROBE_PATH, "info", song.string()});
  ASSERT_EQ(info.exitStatus, 0) << info.output;
  EXPECT_NE(info.output.find("format: S3M"), std::string::npos);
  EXPECT_NE(info.output.find("order list: 0 254 0 255"), std::string::npos);
  EXPECT_NE(info.output.find("instrument 1: type 1 length 100 loop on 0-100 pack 0"), std::string::npos);
  // Two positions of 64 rows at speed 6 and 882 frames a tick, and the end tick.
  EXPECT_NE(info.output.find("length: 678258 frames, 15.380 s"), std::string::npos) << info.output;

  const auto rows = testsupport::RunTool({SONGPROBE_PATH, "rows", song.string()});
  ASSERT_EQ(rows.exitStatus, 0);
  std::istringstream lines(rows.output);
  std::string line, last;
  int count = 0;
  while (std::getline(lines, line)) {
    if (count == 0) {
      EXPECT_EQ(line, "0 0 0 0");
    }
    last = line;
    ++count;
  }
  EXPECT_EQ(count, 128);
  EXPECT_EQ(last, "2 0 63 " + std::to_string(127 * 6 * 882));

  // (The reader and writer tests cover the forms; one save through the tool.)
  for (const char* form : {"--stripped"}) {
    const fs::path out = dir / (std::string("saved") + form);
    const auto save = testsupport::RunTool({SONGPROBE_PATH, "save", song.string(), out.string(), form});
    ASSERT_EQ(save.exitStatus, 0) << save.output;
    const auto again = testsupport::RunTool({SONGPROBE_PATH, "info", out.string()});
    EXPECT_NE(again.output.find("length: 678258 frames"), std::string::npos) << form << again.output;
  }

  const fs::path wav = dir / "song.wav";
  const auto render = testsupport::RunTool({SONGPROBE_PATH, "render", song.string(), wav.string(), "--seconds", "0.5"});
  ASSERT_EQ(render.exitStatus, 0) << render.output;
  EXPECT_EQ(fs::file_size(wav), 44u + 22050u * 8);

  const fs::path junk = dir / "junk.s3m";
  ASSERT_TRUE(songprobe::WriteFile(junk, {1, 2, 3}));
  const auto refused = testsupport::RunTool({SONGPROBE_PATH, "info", junk.string()});
  EXPECT_NE(refused.exitStatus, 0);
  EXPECT_EQ(refused.output.rfind("songprobe: ", 0), 0u) << refused.output;
  EXPECT_EQ(refused.output.find('\n'), refused.output.size() - 1) << "one line";
}
