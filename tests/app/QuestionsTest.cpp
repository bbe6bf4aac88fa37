// Every question the window asks before it discards or changes data: Enter
// and Escape keep the song, its file name and the files on disk as they
// were, and each question names No as its Enter answer. (The real message
// box is driven by the main window's gui test.)
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/core/ExportCommands.h"
#include "app/core/InstrumentCommands.h"
#include "app/core/SampleConversions.h"
#include "app/core/SongCommands.h"
#include "app/core/SongFiles.h"
#include "app/resynthesis/logic/WrsDialogLogic.h"
#include "engine/CodeMemory.h"
#include "engine/ModuleWriter.h"
#include "engine/SamplePreparation.h"
#include "tests/app/support/ScriptedDialogs.h"
#include "tests/support/TestSupport.h"

namespace morvandelisk {
namespace {

namespace fs = std::filesystem;

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "app_question_tests";
  static char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  return *app;
}

// Writes the bytes in binary mode and fails the running test if the file can't be opened;
// ASSERT_NE in a void function returns at once, so nothing is written then.
void PutFile(const fs::path& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A modified own-format song with a 16-bit stereo sample in instrument 1,
// named after a file in a folder that also holds another song and an
// earlier export.
struct TQuestionFixture {
  TFormMainState state;
  TScriptedDialogs dialogs;
  TNullMainView mainView;
  TNullInstrumentView instrumentView;
  // All three command objects share the one state and scripted dialogs, so whichever command asks,
  // its question lands in dialogs.Questions and its change shows in state; state, dialogs and the
  // views are declared first because members are built in declaration order and these constructors
  // take them.
  TSongCommands songs{state, dialogs, mainView};
  TInstrumentCommands instruments{state, dialogs, instrumentView};
  TExportCommands exports{state, dialogs, TExportCommandHooks{}};
  TWRSDialogLogic wrsLeft, wrsRight;
  fs::path dir;

  // Builds a song with unsaved changes that every command in the question list can act on, plus
  // two more files in the folder for Open and the exports to point at.
  explicit TQuestionFixture(const fs::path& folder) : dir(folder) {
    state.Song = NewSongRecord();
    SongInit(state.Song.get(), 44100);
    PlaybackReset(state.Song.get());
    state.Song->OwnFormat = kTrue;
    state.CurrentInstrument = 1;
    instruments.CreateSampleInstrument();
    TSongInstrument& sample = state.Song->Instruments[0];
    constexpr std::uint32_t kFrames = 4096;
    // Releases the frames the instrument holds before putting kFrames of its own in their place.
    FreeSampleFrames(sample.SampleData);
    sample.SampleData = AllocateSampleFrames(kFrames);
    for (std::uint32_t f = 0; f < kFrames; ++f) {
      // (f * 7919) % 2000 / 1000 - 1 stays in -1 to 0.999 in steps of 0.001; for f = 1 it is 1919
      // / 1000 - 1 = 0.919, and the right side is the left negated, so the two sides differ.
      sample.SampleData[2 * f] = float((f * 7919u) % 2000u) / 1000.0f - 1.0f;
      sample.SampleData[2 * f + 1] = -sample.SampleData[2 * f];
    }
    sample.Length = kFrames;
    sample.C4Speed = 44100;
    sample.Flags = kInstrumentFlagStereo | kInstrumentFlag16Bit;
    // Called after data, length, rate and flags are set, so the preparation sees the final sample.
    PrepareSample(state.Song.get(), &sample);
    // Puts instrument 1 into the first cell of pattern 0, so the song's saved bytes depend on it.
    state.Song->Patterns[0][0][0] = TMorvandeliskPatternNote{0x40, 1, 255, 0, 0};
    // Set so the discard and close questions have unsaved changes to ask about.
    state.Song->Modified = kTrue;
    state.FileName = (dir / "song.mvk").string();
    state.HasFileName = true;
    // These two files give Open and the drop a song to load and the exports a file to overwrite;
    // Fingerprint reads them as well.
    PutFile(dir / "other.mvk", "another song");
    PutFile(dir / "export.mvk", "an earlier export");
  }
  ~TQuestionFixture() { SongDone(state.Song.get()); }

  // Everything a question's Yes could change: the song's bytes and flags,
  // its file name, and the folder.
  std::string Fingerprint() {
    TSongEngine* song = state.Song.get();
    // Modified is read before saving and written back after, so taking a fingerprint leaves the
    // flag as it found it.
    const std::int32_t modified = song->Modified;
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(SaveModule(song, bytes, false, true));
    song->Modified = modified;
    std::string s(bytes.begin(), bytes.end());
    // Flags, file name and current instrument are joined with "|" after the song's bytes, so a
    // command that changes only one of them still changes the result.
    s += "|" + std::to_string(modified) + "|" + std::to_string(song->OwnFormat) + "|" + state.FileName + "|" +
         std::to_string(state.HasFileName) + "|" + std::to_string(state.CurrentInstrument);
    // Every file in the folder adds its name and contents, so a file that is written, overwritten
    // or removed changes the fingerprint.
    for (const auto& entry : fs::directory_iterator(dir)) {
      const auto file = testsupport::ReadFileBytes(entry.path());
      s += "|" + entry.path().filename().string() + "=" + std::string(file.begin(), file.end());
    }
    return s;
  }
  // Queues a path in the folder for the next save dialog to return.
  void Choose(const std::string& name) { dialogs.SaveNames.push_back(QString::fromStdString((dir / name).string())); }
};

// One guarded command: Name labels the trace, Question is the text expected (left empty where the
// text is not checked), and Run performs the command on a fixture.
struct TQuestionCase {
  const char* Name;
  QString Question;
  std::function<void(TQuestionFixture&)> Run;
};

std::vector<TQuestionCase> Questions() {
  const QString discard = QString::fromUtf8(kDiscardQuestion);
  // kConvertSampleQuestion is used as it stands, while the other questions are converted from
  // UTF-8.
  const QString convert = kConvertSampleQuestion;
  return {
      {"New", discard, [](TQuestionFixture& f) { f.songs.New(); }},
      {"Open", discard,
       [](TQuestionFixture& f) {
         // The open dialog returns the folder's other song, so Open has something to discard the
         // current song for.
         f.dialogs.OpenNames.push_back(QString::fromStdString((f.dir / "other.mvk").string()));
         f.songs.Open();
       }},
      {"a dropped file", discard,
       [](TQuestionFixture& f) { f.songs.DropFiles({QString::fromStdString((f.dir / "other.mvk").string())}); }},
      {"closing", QString::fromUtf8(kCloseQuestion), [](TQuestionFixture& f) { EXPECT_FALSE(f.songs.CloseQuery()); }},
      {"format change", QString::fromUtf8(kFormatQuestion), [](TQuestionFixture& f) { f.songs.ChangeFormat(0, true); }},
      {"instrument delete", QString::fromUtf8(kDeleteInstrumentQuestion),
       [](TQuestionFixture& f) { f.instruments.ButtonInstrumentDeleteClick(); }},
      {"resampling", QString::fromUtf8(kResampleQuestion), [](TQuestionFixture& f) { f.instruments.Resample(22050); }},
      {"conversion to PCM 8 bit", convert,
       [](TQuestionFixture& f) {
         // An empty host: this test looks only at the question and its answer.
         RunSampleFormatConversion(f.state, f.dialogs, {}, TSampleFormatConversion::PCM8Bit);
       }},
      {"conversion to mono", convert,
       [](TQuestionFixture& f) { RunSampleFormatConversion(f.state, f.dialogs, {}, TSampleFormatConversion::Mono); }},
      {"conversion to IMA ADPCM", convert,
       [](TQuestionFixture& f) {
         RunSampleFormatConversion(f.state, f.dialogs, {}, TSampleFormatConversion::IMAADPCM);
       }},
      {"conversion to WRS", convert,
       [](TQuestionFixture& f) {
         TWRSDialogs wrs;
         wrs.Left = &f.wrsLeft;
         wrs.Right = &f.wrsRight;
         // Fails the test if the dialog is shown at all, because after No the conversion must stop
         // before it.
         wrs.ShowModal = [](TWRSDialogLogic&) { ADD_FAILURE() << "the dialog runs after No"; };
         RunWRSConversion(f.state, f.dialogs, {}, wrs);
       }},
      {"stripped export over a file",
       {},
       [](TQuestionFixture& f) {
         // export.mvk already exists, so the export has to ask before overwriting it; the case
         // leaves Question empty, so only the count and default are checked.
         f.Choose("export.mvk");
         f.exports.ExportStripped();
       }},
      {"code-object export over a file",
       {},
       [](TQuestionFixture& f) {
         f.Choose("export.mvk");
         f.exports.ExportWithCodeObject();
       }},
  };
}

TEST(Questions, EnterAndEscapeKeepTheSongAndTheFiles) {
  App();
  for (const TQuestionCase& c : Questions()) {
    // Each case runs twice, once answered with Enter and once with Escape.
    for (const auto key : {TScriptedDialogs::TAnswer::Enter, TScriptedDialogs::TAnswer::Escape}) {  // NOLINT
      SCOPED_TRACE(std::string(c.Name) + (key == TScriptedDialogs::TAnswer::Enter ? ", Enter" : ", Escape"));
      // A new folder each run, so files written by an earlier run can't hide a change.
      const fs::path dir = testsupport::FreshTempDir("questions");
      {
        // The fixture lives in its own block, so SongDone runs before the folder is removed.
        TQuestionFixture f(dir);
        const std::string before = f.Fingerprint();
        f.dialogs.Answers = {key};
        c.Run(f);
        // Exactly one question is expected; a second would mean the command asked again or asked
        // something else.
        ASSERT_EQ(f.dialogs.Questions.size(), 1);
        if (!c.Question.isEmpty()) {
          EXPECT_EQ(f.dialogs.Questions[0], c.Question);
        }
        // The only default recorded is No, which is why Enter, like Escape, must keep everything.
        EXPECT_EQ(f.dialogs.QuestionDefaults, std::vector<TDefaultAnswer>{TDefaultAnswer::No});
        EXPECT_TRUE(f.dialogs.Errors.isEmpty()) << f.dialogs.Errors.join('\n').toStdString();
        EXPECT_EQ(f.Fingerprint(), before);
      }
      fs::remove_all(dir);
    }
  }
}

// The same commands answered Yes do change what Enter kept: the cases above
// were not kept by something else.
TEST(Questions, YesChangesWhatTheyKept) {
  // Answers Yes to each command and expects the fingerprint to move, showing the Enter and Escape
  // runs kept data because of the answer and not because the command did nothing.
  App();
  for (const TQuestionCase& c : Questions()) {
    if (std::string(c.Name) == "conversion to WRS" || std::string(c.Name) == "code-object export over a file")
      continue;  // Yes opens a dialog or starts the assembler: their own tests answer it
    SCOPED_TRACE(c.Name);
    const fs::path dir = testsupport::FreshTempDir("questions_yes");
    {
      TQuestionFixture f(dir);
      const std::string before = f.Fingerprint();
      f.dialogs.Answers = {true};
      if (std::string(c.Name) == "closing") {
        // Closing has no data to change, so its Yes is checked through CloseQuery's result.
        EXPECT_TRUE(f.songs.CloseQuery());  // the window closes
      } else {
        c.Run(f);
        EXPECT_NE(f.Fingerprint(), before);
      }
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace morvandelisk
