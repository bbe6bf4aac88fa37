// songprobe on MIDI files: .mid, .midi and .rmi go through the main window's
// import path, and info, rows, render and save work on the imported song.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/engine/MidiTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/songprobe/SongProbe.h"

namespace fs = std::filesystem;
using namespace morvandelisk::miditest;

namespace {

int LineCount(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) ++count;
  return count;
}

TEST(MidiSongProbe, ImportsMidiAndRmidFilesForEveryCommand) {
  const fs::path dir = testsupport::BinaryDir() / "midi-songprobe-test";
  fs::create_directories(dir);
  // Two beats at 120 bpm (0.5 s each) in one pattern of 64 rows.
  const Bytes smf = Smf(96, {{Ev(0, {0xC0, 40}), Ev(0, {0x90, 60, 100}), Ev(192, {0x80, 60, 0})}});
  Bytes rmid = {'R', 'I', 'F', 'F', std::uint8_t(smf.size() + 12), 0, 0, 0, 'R', 'M', 'I', 'D',
                'd', 'a', 't', 'a', std::uint8_t(smf.size()),      0, 0, 0};
  ASSERT_LT(smf.size(), 200u);
  rmid.insert(rmid.end(), smf.begin(), smf.end());

  for (const auto& [name, bytes] :
       {std::pair{"song.mid", smf}, std::pair{"song.MIDI", smf}, std::pair{"song.rmi", rmid}}) {
    SCOPED_TRACE(name);
    const fs::path file = dir / name;
    ASSERT_TRUE(songprobe::WriteFile(file, bytes));

    const auto info = testsupport::RunTool({SONGPROBE_PATH, "info", file.string()});
    ASSERT_EQ(info.exitStatus, 0) << info.output;
    EXPECT_NE(info.output.find("order list: 0\n"), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("songprobe: "), std::string::npos) << info.output;
    // 64 rows x 3 ticks + the end tick, 918 frames a tick at tempo 120.
    EXPECT_NE(info.output.find("length: " + std::to_string(193 * 918) + " frames"), std::string::npos) << info.output;

    const auto rows = testsupport::RunTool({SONGPROBE_PATH, "rows", file.string()});
    ASSERT_EQ(rows.exitStatus, 0);
    EXPECT_EQ(LineCount(rows.output), 64);
    EXPECT_EQ(rows.output.rfind("0 0 0 0\n", 0), 0u);

    const fs::path wav = dir / (std::string(name) + ".wav");
    const auto render = testsupport::RunTool({SONGPROBE_PATH, "render", file.string(), wav.string()});
    ASSERT_EQ(render.exitStatus, 0) << render.output;
    EXPECT_GT(fs::file_size(wav), 44u);

    const fs::path saved = dir / (std::string(name) + ".mvk");
    const auto save = testsupport::RunTool({SONGPROBE_PATH, "save", file.string(), saved.string(), "--mvk"});
    ASSERT_EQ(save.exitStatus, 0) << save.output;
    const auto again = testsupport::RunTool({SONGPROBE_PATH, "info", saved.string()});
    EXPECT_NE(again.output.find("length: " + std::to_string(193 * 918) + " frames"), std::string::npos) << again.output;
  }

  const fs::path junk = dir / "junk.mid";
  ASSERT_TRUE(songprobe::WriteFile(junk, {'R', 'I', 'F', 'F'}));
  const auto refused = testsupport::RunTool({SONGPROBE_PATH, "info", junk.string()});
  EXPECT_NE(refused.exitStatus, 0);
  EXPECT_EQ(refused.output.rfind("songprobe: ", 0), 0u) << refused.output;
}

// A file past the song's bounds is told on stderr, as the window tells it,
// and the commands work on what fits; the other files in this test say
// nothing.
TEST(MidiSongProbe, TellsWhatAFilePastTheSongsBoundsLeftOut) {
  const fs::path dir = testsupport::BinaryDir() / "midi-songprobe-bounds";
  fs::create_directories(dir);
  std::vector<Ev> chord;  // 33 notes at once
  for (int n = 0; n < 33; ++n) chord.push_back(Ev(0, {0x90, std::uint8_t(30 + n), 100}));
  const fs::path file = dir / "chord.mid";
  ASSERT_TRUE(songprobe::WriteFile(file, Smf(96, {chord})));
  const auto info = testsupport::RunTool({SONGPROBE_PATH, "info", file.string()});
  ASSERT_EQ(info.exitStatus, 0) << info.output;
  EXPECT_NE(info.output.find("songprobe: " + file.string() +
                             ": A song has 32 channels, each starting at most one note a row: where more than 32 "
                             "notes start within one row of the grid, 1 note is left out (the first at beat 1, "
                             "0:00.0 into the file).\n"),
            std::string::npos)
      << info.output;
  EXPECT_NE(info.output.find("order list: 0\n"), std::string::npos) << info.output;
}

}  // namespace
