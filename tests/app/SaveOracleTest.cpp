// Every corpus S3M written by the window's save block plays as long, in
// openmpt123's view, as the file it was read from.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/SongCommands.h"
#include "app/core/SongFiles.h"
#include "tests/app/support/ScriptedDialogs.h"
#include "tests/support/TestSupport.h"

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

// openmpt123 --info's "Duration...: mm:ss.mmm" in seconds, or -1.
double OpenMptDuration(const fs::path& file) {
  const auto r = testsupport::RunTool({"openmpt123", "--info", file.string()});
  const auto at = r.output.find("Duration...: ");
  if (r.exitStatus != 0 || at == std::string::npos) return -1;
  int minutes = 0;
  double seconds = 0;
  if (std::sscanf(r.output.c_str() + at + 13, "%d:%lf", &minutes, &seconds) != 2) return -1;
  return minutes * 60 + seconds;
}

}  // namespace

TEST(SaveOracleTest, SavedS3MKeepsItsDuration) {
  MORVANDELISK_REQUIRE_SHARED(corpus, "corpus/s3m");
  MORVANDELISK_REQUIRE_TOOL("openmpt123");
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(corpus))
    if (e.is_regular_file() && e.path().extension() == ".s3m") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  const fs::path out = fs::temp_directory_path() / ("mvk_save_oracle_" + std::to_string(::getpid()) + ".s3m");

  TFormMainState state;
  state.Song = NewSongRecord();
  SongInit(state.Song.get(), 44100);
  TScriptedDialogs dialogs{TScriptedDialogs::TUnscripted::No};
  dialogs.StandingSaveName = QString::fromStdString(out.string());
  TNullMainView view;
  TSongCommands commands(state, dialogs, view);
  int compared = 0;
  for (const auto& file : files) {
    const double source = OpenMptDuration(file);
    if (source < 0) continue;  // a file openmpt123 itself rejects
    dialogs.Errors.clear();
    commands.LoadSongFile(QString::fromStdString(file.string()));
    if (!dialogs.Errors.isEmpty()) continue;  // a damaged file the reader refuses (its own tests cover that)
    ASSERT_EQ(state.Song->OwnFormat, kFalse) << file;
    commands.SaveAs();
    ASSERT_TRUE(dialogs.Errors.isEmpty()) << file << ": " << dialogs.Errors.join("|").toStdString();
    EXPECT_NEAR(OpenMptDuration(out), source, 0.0015) << file;
    ++compared;
  }
  EXPECT_GT(compared, 10);
  fs::remove(out);
}
