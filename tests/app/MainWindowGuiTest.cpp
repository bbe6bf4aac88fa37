// The main window driven as a user drives it: offscreen, with scripted
// message boxes and file dialogs.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "WindowTestApp.h"
#include "app/FormChannelSettings.h"
#include "app/FormMain.h"
#include "app/InstrumentPanel.h"
#include "app/MessageBoxes.h"
#include "app/core/SongFiles.h"
#include "app/core/SongSettings.h"
#include "editors/widgets/PatternEditor.h"
#include "editors/widgets/PatternOrderEditor.h"
#include "engine/CodeData.h"
#include "engine/CodeMemory.h"
#include "engine/CodeModules.h"
#include "engine/HostFunctions.h"
#include "engine/ModuleReader.h"
#include "engine/ModuleWriter.h"
#include "engine/Processor.h"
#include "engine/SincTable.h"
#include "tests/app/support/ScriptedDialogs.h"
#include "tests/engine/CodeTestSupport.h"
#include "tests/engine/MidiTestSupport.h"
#include "tests/support/Sanitizers.h"
#include "tests/support/TestSupport.h"

// Faults in compiled code return to the call; AddressSanitizer must let the
// code host's handler see them.
extern "C" const char* __asan_default_options() { return "allow_user_segv_handler=1"; }

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

fs::path TempDir(const std::string& name) { return testsupport::FreshTempDir("gui_" + name); }

QApplication& App() { return WindowTestApp({"app_main_window_gui_tests"}); }

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    settings = (dir / "morvandelisk.ini").string();
  }
  void TearDown() override {
    window.reset();
    fs::remove_all(dir);
  }
  TFormMain& Create() {
    TFormMainOptions options;
    options.Dialogs = &dialogs;
    options.SettingsFileName = settings;
    window = std::make_unique<TFormMain>(options);
    window->resize(1200, 800);
    window->show();
    QApplication::processEvents();
    return *window;
  }
  void Open(const fs::path& path) {
    dialogs.OpenNames.push_back(QString::fromStdString(path.string()));
    window->Open1Click();
  }
  // Writes a song file holding compiled code and opens it, answering Yes to
  // the question whether to run its code.
  void OpenWithCode(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    dialogs.Errors.clear();
    dialogs.Answers = {true};
    Open(path);
  }
  // The notice of a stopped module reaches the user through a screen
  // refresh: refreshes until it is shown, or a generous deadline.
  void WaitForCodeNotice() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dialogs.Errors.isEmpty() && std::chrono::steady_clock::now() < deadline) {
      window->ShowCodeFaultNotices();
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
  }
  // Opens a song whose code stops, in Initialize at the load or in a voice
  // once the song plays, and waits until the user is told, once.
  void OpenCodeThatStops(const fs::path& file, const std::vector<std::uint8_t>& bytes, bool voice) {
    ASSERT_FALSE(bytes.empty());
    OpenWithCode(file, bytes);
    ASSERT_TRUE(dialogs.Answers.empty()) << "the link question was asked";
    TCodeData* module = voice ? Song().Instruments[0].CodeData : Song().GlobalCode;
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(CodeModuleLinked(module));
    if (voice) {
      EXPECT_FALSE(CodeModuleFaulted(module));
      QTest::keyClick(window->PatternEditor, Qt::Key_F5);
      EXPECT_EQ(Song().Playing, kTrue);
    }
    WaitForCodeNotice();
    EXPECT_TRUE(CodeModuleFaulted(module));
    ASSERT_EQ(dialogs.Errors.size(), 1) << dialogs.Errors.join("|").toStdString();
  }
  // After a module stopped the window answers: the title names the song,
  // keys play and stop, and the stopped module is not told again.
  void ExpectWindowAnswers(const fs::path& file) {
    EXPECT_EQ(window->windowTitle(), SongCaption(QString::fromStdString(file.string())));
    QTest::keyClick(window->PatternEditor, Qt::Key_F8);
    EXPECT_EQ(Song().Playing, kFalse);
    QTest::keyClick(window->PatternEditor, Qt::Key_F5);
    EXPECT_EQ(Song().Playing, kTrue);
    QTest::keyClick(window->PatternEditor, Qt::Key_F8);
    EXPECT_EQ(Song().Playing, kFalse);
    window->ShowCodeFaultNotices();
    QApplication::processEvents();
    EXPECT_EQ(dialogs.Errors.size(), 1) << "told once: a stopped module is not called again";
  }
  std::string ReadText(const fs::path& p) {
    const auto b = testsupport::ReadFileBytes(p);
    return std::string(b.begin(), b.end());
  }
  TSongEngine& Song() { return *window->Song(); }

  TScriptedDialogs dialogs;
  std::unique_ptr<TFormMain> window;
  fs::path dir;
  std::string settings;
};

const char kDefaultSettings[] =
    "[keyboard]\ntype=-1\n\n[codeeditor]\nfontname=Courier New\nfontsize=10\nfontstyles=0\nfontpitch=2\n"
    "fontquality=3\n\n[patterneditor]\nfontsize=16\n";

}  // namespace

TEST_F(MainWindowTest, FirstStartCaptionAndSettings) {
  TFormMain& w = Create();
  EXPECT_TRUE(QRegularExpression(
                  R"(^Morvandelisk - Version \d+\.\d+\.\d+\.\d+ - Build date: \d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}$)")
                  .match(w.windowTitle())
                  .hasMatch())
      << w.windowTitle().toStdString();
  EXPECT_EQ(Song().Modified, kFalse);
  EXPECT_EQ(KeyboardLayout, -1);
  EXPECT_EQ(w.KeyboardRadioGroupButtons->checkedId(), -1);
  EXPECT_EQ(w.PatternEditor->Text.FontSize, 16);
  EXPECT_EQ(w.PageControlBottom->currentWidget(), w.TabSheetBottomGlobalSettings);
  EXPECT_EQ(w.InstrumentListBox->count(), 99);
  EXPECT_EQ(w.InstrumentListBox->item(0)->text(), "01");
  EXPECT_EQ(w.InstrumentListBox->item(98)->text(), "99");
  // Only the first show clears Modified.
  Song().Modified = kTrue;
  w.hide();
  w.show();
  QApplication::processEvents();
  EXPECT_EQ(Song().Modified, kTrue);
  Song().Modified = kFalse;
  window.reset();
  EXPECT_EQ(ReadText(settings), kDefaultSettings);
}

TEST_F(MainWindowTest, PatternFontSizeClampedAndWrittenBack) {
  std::ofstream(settings) << "; mine\n[patterneditor]\nfontsize=1000\n[keyboard]\ntype=2\n";
  TFormMain& w = Create();
  EXPECT_EQ(w.PatternEditor->Text.FontSize, 512);
  EXPECT_EQ(w.SpinEditPatternEditorFontSize->value(), 512);
  EXPECT_EQ(KeyboardLayout, 2);
  const std::string text = ReadText(settings);
  EXPECT_NE(text.find("; mine\n[patterneditor]\nfontsize=512\n[keyboard]\ntype=2\n"), std::string::npos) << text;
  // Choosing a layout writes the file at once.
  w.KeyboardRadioGroupButtons->button(1)->click();
  EXPECT_EQ(KeyboardLayout, 1);
  EXPECT_NE(ReadText(settings).find("type=1"), std::string::npos);
}

TEST_F(MainWindowTest, OpenS3MShowsTheSong) {
  MORVANDELISK_REQUIRE_SHARED(source, "corpus/s3m/libxmp-data/inside_out.s3m");
  TFormMain& w = Create();
  Open(source);
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
  EXPECT_TRUE(dialogs.Questions.isEmpty());
  EXPECT_EQ(w.windowTitle(), "Morvandelisk " + VersionText() + " - [" + QString::fromStdString(source.string()) + "]");
  EXPECT_EQ(Song().Modified, kFalse);
  EXPECT_EQ(Song().OwnFormat, kFalse);
  const TSongHeader& h = Song().Header;
  EXPECT_EQ(w.SpinEditInitialSpeed->value(), h.InitialSpeed);
  EXPECT_EQ(w.SpinEditInitialTempo->value(), h.InitialTempo);
  EXPECT_EQ(w.SpinEditGlobalVolume->value(), h.GlobalVolume);
  EXPECT_EQ(w.SpinEditMasterVolume->value(), h.MasterVolume & 127);
  EXPECT_EQ(w.EditTrackName->text().toStdString(),
            std::string(h.Title, ::strnlen(h.Title, 28)).substr(0, w.EditTrackName->text().toUtf8().size()));
  EXPECT_FALSE(w.EditTrackName->text().isEmpty());
  EXPECT_EQ(w.RadioGroupFormatButtons->checkedId(), 0);
  EXPECT_FALSE(w.PageControlMiddle->isTabVisible(w.PageControlMiddle->indexOf(w.TabSheetMiddleGlobalCode)));
  EXPECT_FALSE(w.PageControlMiddle->isTabVisible(w.PageControlMiddle->indexOf(w.TabSheetMiddleInstrumentSynthCode)));
  EXPECT_TRUE(w.PageControlMiddle->isTabVisible(w.PageControlMiddle->indexOf(w.TabSheetMiddleSharedCode)));
  EXPECT_FALSE(w.ButtonCreateCodeInstrument->isEnabled());
  EXPECT_EQ(w.PatternEditor->Pattern.Index, Song().Orders[0]);
  for (int i = 0; i < kSongChannels; ++i) {
    const TChannelControls c = ChannelControlsOf(Song(), i);
    ASSERT_EQ(w.ChannelPanels[i]->ComboBoxMapping->currentIndex(), c.Mapping) << i;
    ASSERT_EQ(w.ChannelPanels[i]->CheckBoxEnabled->isChecked(), c.Enabled) << i;
    ASSERT_EQ(w.ChannelPanels[i]->TrackBarPanning->value(), c.Position) << i;
  }
  const fs::path shots = testsupport::BinaryDir() / "Testing" / "screenshots";
  fs::create_directories(shots);
  const QImage image = w.grab().toImage();
  ASSERT_FALSE(image.isNull());
  EXPECT_TRUE(image.save(QString::fromStdString((shots / "main-window-open.png").string())));
  // Offscreen there is no OpenGL: the pattern editor stays blank.
  const QPoint centre = w.PatternEditor->mapTo(&w, w.PatternEditor->rect().center());
  EXPECT_EQ(w.PatternEditor->GLState, -1);
  EXPECT_EQ(image.pixelColor(centre), QColor(Qt::black));
}

TEST_F(MainWindowTest, SpeedFormatChangeSaveAndReopen) {
  MORVANDELISK_REQUIRE_SHARED(source, "corpus/s3m/libxmp-data/inside_out.s3m");
  TFormMain& w = Create();
  Open(source);
  w.SpinEditInitialSpeed->setValue(3);
  EXPECT_EQ(Song().Header.InitialSpeed, 3);
  EXPECT_EQ(Song().Modified, kTrue);
  // No keeps the format.
  dialogs.Answers = {false};
  w.RadioGroupFormatButtons->button(1)->click();
  EXPECT_EQ(Song().OwnFormat, kFalse);
  dialogs.Answers = {true};
  w.RadioGroupFormatButtons->button(1)->click();
  ASSERT_EQ(dialogs.Questions.size(), 2);
  EXPECT_EQ(dialogs.Questions[1], QString::fromUtf8(kFormatQuestion));
  EXPECT_EQ(Song().OwnFormat, kTrue);
  // Its notes keep starting from silence as in S3M: the sound is kept.
  for (const TSongInstrument& i : Song().Instruments) {
    if (i.Type == kInstrumentSample) {
      EXPECT_TRUE(i.Flags & kInstrumentFlagRampIn);
    }
  }
  EXPECT_TRUE(w.PageControlMiddle->isTabVisible(w.PageControlMiddle->indexOf(w.TabSheetMiddleGlobalCode)));
  // After a format change Save asks for a name, preset with the new extension.
  const fs::path a = dir / "a.mvk", b = dir / "b.mvk";
  dialogs.SaveNames = {QString::fromStdString(a.string())};
  QTest::keyClick(w.PatternEditor, Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(dialogs.SaveSpecs.size(), 1u);
  EXPECT_EQ(dialogs.SaveSpecs[0].FileName.toStdString(), fs::path(source).replace_extension(".mvk").string());
  EXPECT_EQ(dialogs.SaveSpecs[0].Filters, QStringList{"Morvandelisk (*.mvk)"});
  EXPECT_EQ(dialogs.SaveSpecs[0].DefaultExtension, ".mvk");
  EXPECT_EQ(Song().Modified, kFalse);
  ASSERT_TRUE(fs::exists(a));
  Open(a);
  EXPECT_EQ(Song().Header.InitialSpeed, 3);
  EXPECT_EQ(w.SpinEditInitialSpeed->value(), 3);
  dialogs.SaveNames = {QString::fromStdString(b.string())};
  w.Saveas1Click();
  EXPECT_EQ(testsupport::ReadFileBytes(a), testsupport::ReadFileBytes(b));
  EXPECT_EQ(w.windowTitle(), SongCaption(QString::fromStdString(b.string())));
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
}

TEST_F(MainWindowTest, OddHeaderValuesOpenUnmodifiedAndSaveUnchanged) {
  // Speed 0, tempo 20 and 80 rows per beat occur in files; the fields clamp
  // them, and a refresh must not write the clamped values back.
  const fs::path file = dir / "odd.mvk";
  {
    TSongEngine* song = new TSongEngine();
    SongInit(song, 44100);
    song->Header.InitialSpeed = 0;
    song->Header.InitialTempo = 20;
    song->RowsPerBeat = 80;
    song->RowsPerMeasure = 200;
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(SaveModule(song, bytes, false, true));
    SongDone(song);
    delete song;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  const auto original = testsupport::ReadFileBytes(file);
  TFormMain& w = Create();
  Open(file);
  EXPECT_EQ(Song().Modified, kFalse);
  EXPECT_EQ(Song().Header.InitialSpeed, 0);
  EXPECT_EQ(Song().Header.InitialTempo, 20);
  EXPECT_EQ(Song().RowsPerBeat, 80);
  // The fields show the song's own values, not clamped ones it does not hold.
  EXPECT_EQ(w.SpinEditInitialSpeed->value(), 0);
  EXPECT_EQ(w.SpinEditInitialTempo->value(), 20);
  w.Save1Click();  // a named song: no dialog
  EXPECT_TRUE(dialogs.SaveSpecs.empty());
  EXPECT_EQ(testsupport::ReadFileBytes(file), original);
  // Each value the field offers is stored when entered; then the field
  // offers only its own range again.
  const struct {
    QSpinBox* field;
    int entered;
    std::uint8_t TSongHeader::*stored;
    int minimum;
  } entries[] = {{w.SpinEditInitialSpeed, 1, &TSongHeader::InitialSpeed, 1},
                 {w.SpinEditInitialTempo, 33, &TSongHeader::InitialTempo, 33}};
  for (const auto& e : entries) {
    Song().Modified = kFalse;
    e.field->setFocus();
    e.field->selectAll();
    QTest::keyClicks(e.field, QString::number(e.entered));
    QTest::keyClick(e.field, Qt::Key_Return);
    EXPECT_EQ(Song().Header.*e.stored, e.entered);
    EXPECT_EQ(Song().Modified, kTrue);
    EXPECT_EQ(e.field->minimum(), e.minimum);
  }
}

TEST_F(MainWindowTest, CloseQuestionAndSettingsAtExit) {
  TFormMain& w = Create();
  // Not modified: nothing asked.
  EXPECT_TRUE(w.FormCloseQuery());
  EXPECT_TRUE(dialogs.Questions.isEmpty());
  w.SpinEditInitialSpeed->setValue(9);
  ASSERT_EQ(Song().Modified, kTrue);
  QTest::keyClick(w.PatternEditor, Qt::Key_F5);
  ASSERT_EQ(Song().Playing, kTrue);
  dialogs.Answers = {false};
  EXPECT_FALSE(w.close());
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(Song().Playing, kFalse);
  EXPECT_EQ(dialogs.Questions.last(), QString::fromUtf8(kCloseQuestion));
  // Alt+F4 runs the same question.
  dialogs.Answers = {true};
  QTest::keyClick(w.PatternEditor, Qt::Key_F4, Qt::AltModifier);
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(dialogs.Questions.size(), 2);
  window.reset();
  EXPECT_EQ(ReadText(settings), kDefaultSettings);
}

TEST_F(MainWindowTest, CreateAndDestroyCycles) {
  for (int i = 0; i < 20; ++i) {
    TFormMain& w = Create();
    ASSERT_EQ(w.Song()->Modified, kFalse);
    window.reset();
  }
  EXPECT_EQ(ReadText(settings), kDefaultSettings);
}

TEST_F(MainWindowTest, MidiFileGetsTheOwnFormatName) {
  MORVANDELISK_REQUIRE_SHARED(source, "corpus/midi/jazz-soft/test-c-major-scale.mid");
  const fs::path midi = dir / "SCALE.MID";
  fs::copy_file(source, midi);
  TFormMain& w = Create();
  Open(midi);
  const QString mvk = QString::fromStdString((dir / "SCALE.mvk").string());
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
  EXPECT_EQ(w.windowTitle(), SongCaption(mvk));
  EXPECT_EQ(Song().Modified, kFalse);
  int notes = 0;
  for (const auto& row : Song().Patterns[Song().Orders[0]])
    for (const auto& cell : row) notes += cell.Note <= kNoteLast;
  EXPECT_GT(notes, 0);
  // Ctrl+S never writes NAME.mvk without asking.
  QTest::keyClick(w.PatternEditor, Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(dialogs.SaveSpecs.size(), 1u);
  EXPECT_EQ(dialogs.SaveSpecs[0].FileName, mvk);
  EXPECT_FALSE(fs::exists(dir / "SCALE.mvk"));
}

TEST_F(MainWindowTest, RejectedFileIsReportedAndNotOverwritten) {
  const fs::path bad = dir / "bad.s3m";
  std::ofstream(bad) << "this is not a module";
  TFormMain& w = Create();
  w.EditTrackName->setText("Before");
  dialogs.Answers = {true};  // discard the edit
  Open(bad);
  ASSERT_EQ(dialogs.Errors.size(), 1);
  EXPECT_EQ(dialogs.Errors[0], RejectedFileText(QString::fromStdString(bad.string())));
  EXPECT_EQ(w.windowTitle(), NewSongCaption());
  EXPECT_EQ(Song().Modified, kFalse);
  EXPECT_TRUE(w.EditTrackName->text().isEmpty());
  w.Save1Click();
  ASSERT_EQ(dialogs.SaveSpecs.size(), 1u);  // Save runs Save as, with no name offered
  EXPECT_EQ(dialogs.SaveSpecs[0].FileName, QString());
  EXPECT_EQ(ReadText(bad), "this is not a module");
}

TEST_F(MainWindowTest, UnreadableFilesLeaveTheSong) {
  TFormMain& w = Create();
  w.EditTrackName->setText("Keep");
  Song().Modified = kFalse;
  Open(dir);  // a folder
  ASSERT_EQ(dialogs.Errors.size(), 1);
  EXPECT_TRUE(dialogs.Errors[0].startsWith(QStringLiteral("Unable to open file \"")));
  EXPECT_EQ(w.EditTrackName->text(), "Keep");
  EXPECT_EQ(SongTitleBytes(Song().Header), "Keep");
}

TEST_F(MainWindowTest, CompiledCodeAsksBeforeLinking) {
  // A song whose global code holds a compiled image.
  const fs::path file = dir / "code.mvk";
  {
    codetest::TRIBuilder tri;
    tri.Image = {0xC3};
    const std::vector<std::uint8_t> image = tri.Bytes();
    TSongEngine* song = new TSongEngine();
    SongInit(song, 44100);
    if (!song->GlobalCode) song->GlobalCode = CreateCodeModule(kFalse, "", 0);
    std::free(song->GlobalCode->Image);
    song->GlobalCode->Image = static_cast<std::uint8_t*>(std::malloc(image.size()));
    std::memcpy(song->GlobalCode->Image, image.data(), image.size());
    song->GlobalCode->ImageSize = std::int32_t(image.size());
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(SaveModule(song, bytes, false, true));
    SongDone(song);
    delete song;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  const auto original = testsupport::ReadFileBytes(file);
  TFormMain& w = Create();
  // Enter and Escape leave the code unlinked.
  for (const auto key : {TScriptedDialogs::TAnswer::Enter, TScriptedDialogs::TAnswer::Escape}) {  // NOLINT
    dialogs.Answers = {key};
    Open(file);
    ASSERT_EQ(dialogs.Questions.size(), 1);
    EXPECT_EQ(dialogs.Questions[0], QString::fromUtf8(kCompiledCodeQuestion));
    EXPECT_EQ(dialogs.QuestionDefaults, std::vector<TDefaultAnswer>{TDefaultAnswer::No});
    ASSERT_NE(Song().GlobalCode, nullptr);
    EXPECT_FALSE(CodeModuleLinked(Song().GlobalCode));
    EXPECT_GT(Song().GlobalCode->ImageSize, 0);
    w.Save1Click();  // saved unchanged while unlinked
    EXPECT_EQ(testsupport::ReadFileBytes(file), original);
    dialogs.Questions.clear();
    dialogs.QuestionDefaults.clear();
  }
  dialogs.Answers = {true};
  Open(file);
  EXPECT_EQ(dialogs.Questions.size(), 1);
  EXPECT_TRUE(CodeModuleLinked(Song().GlobalCode));
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
}

// Song code that would end the process through each system call gate, that
// switches the processor into 32-bit mode or stops at a breakpoint or the
// trap flag, from the global Initialize when the song opens (after "Yes" at
// the link question) or from a voice while it plays: the module is stopped,
// the user is told once and the window goes on answering. (Where a gate does
// not exist, the processor or the kernel faults instead, which is told as a
// fault.)
TEST_F(MainWindowTest, SongCodeThatEscapesIsStoppedAndTheWindowGoesOn) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  testsupport::GiveUpAfter guard(std::chrono::seconds(120), "SongCodeThatEscapesIsStoppedAndTheWindowGoesOn");
  Create();
  for (const codetest::EscapingCode& escape : codetest::kEscapingCode) {
    for (const bool voice : {false, true}) {
      SCOPED_TRACE(std::string(escape.What) + (voice ? " from a voice" : " from Initialize"));
      const fs::path file = dir / "escapes.mvk";
      ASSERT_NO_FATAL_FAILURE(OpenCodeThatStops(
          file,
          voice ? codetest::SongFileWithCode("ret 16", escape.Code + std::string("\nret 24"))
                : codetest::SongFileWithCode(escape.Code + std::string("\nret 16")),
          voice));
      const QString owner = voice ? "The code of instrument 01 " : "The global code ";
      if (&escape == &codetest::kEscapingCode[0]) {
        // Two five-byte moves in front of the call.
        EXPECT_EQ(dialogs.Errors[0], owner + "made a system call (at offset 0xA) and is stopped until it is "
                                             "compiled again.");
      } else {
        EXPECT_TRUE(dialogs.Errors[0].startsWith(owner)) << dialogs.Errors[0].toStdString();
        EXPECT_TRUE(dialogs.Errors[0].endsWith(" and is stopped until it is compiled again."));
      }
      ExpectWindowAnswers(file);
    }
  }
}

// A fault in Deinitialize, which runs when the song closes (New here), is
// told once, though the module is gone by then.
TEST_F(MainWindowTest, AFaultInDeinitializeIsToldOnce) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  Create();
  const fs::path file = dir / "deinitialize.mvk";
  OpenWithCode(file, codetest::SongFileWithCode("ret 16\nCODE$FUNCTION$DEINITIALIZE:\nud2"));
  ASSERT_TRUE(CodeModuleLinked(Song().GlobalCode));
  ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
  Song().Modified = kFalse;
  window->New1Click();
  WaitForCodeNotice();
  ASSERT_EQ(dialogs.Errors.size(), 1) << dialogs.Errors.join("|").toStdString();
  EXPECT_EQ(dialogs.Errors[0],
            "The global code faulted (signal 4 at offset 0x3) while it was being removed.");
  window->ShowCodeFaultNotices();
  QApplication::processEvents();
  EXPECT_EQ(dialogs.Errors.size(), 1);
}

// Song code that jumps where nothing can run (an unmapped address, the
// stack, its data), from the global Initialize when the song opens or from
// a voice while it plays: the module is stopped, the user is told once, and
// the window goes on answering.
TEST_F(MainWindowTest, SongCodeThatJumpsWhereNothingRunsIsStoppedAndTheWindowGoesOn) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  Create();
  for (const codetest::JumpWhereNothingRuns& jump : codetest::kJumpsWhereNothingRuns) {
    for (const bool voice : {false, true}) {
      SCOPED_TRACE(std::string(jump.Target) + (voice ? " from a voice" : " from Initialize"));
      const fs::path file = dir / "jumps.mvk";
      ASSERT_NO_FATAL_FAILURE(OpenCodeThatStops(
          file, voice ? codetest::SongFileWithCode("ret 16", jump.Code) : codetest::SongFileWithCode(jump.Code),
          voice));
      EXPECT_EQ(dialogs.Errors[0], QString(voice ? "The code of instrument 01" : "The global code") +
                                       " jumped to an address that cannot run (signal 11) and is stopped until it "
                                       "is compiled again.");
      ExpectWindowAnswers(file);
    }
  }
}

// Song code that calls host functions with RSI, or its own instance header,
// left wrong, from the global Initialize when the song opens or from a voice
// while it plays: nothing stops, the user is told nothing, the window goes
// on.
TEST_F(MainWindowTest, HostCallsWithRegistersLeftWrongRunOn) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  Create();
  for (const codetest::RegistersLeftWrong& wrong : codetest::kHostCallsWithRegistersLeftWrong) {
    for (const bool voice : {false, true}) {
      SCOPED_TRACE(std::string(wrong.What) + (voice ? " from a voice" : " from Initialize"));
      const fs::path file = dir / "registers.mvk";
      const std::vector<std::uint8_t> bytes =
          voice ? codetest::SongFileWithCode("ret 16", wrong.Code + std::string("\nret 24"))
                : codetest::SongFileWithCode(wrong.Code + std::string("\nret 16"));
      ASSERT_FALSE(bytes.empty());
      OpenWithCode(file, bytes);
      TCodeData* module = voice ? Song().Instruments[0].CodeData : Song().GlobalCode;
      ASSERT_TRUE(CodeModuleLinked(module));
      QTest::keyClick(window->PatternEditor, Qt::Key_F5);
      // Played on: the first row's voice has rendered some buffers.
      EXPECT_TRUE(RunEventsUntil([&] { return Song().ElapsedFrames.Load() >= 8192; }, 60));
      QTest::keyClick(window->PatternEditor, Qt::Key_F8);
      window->ShowCodeFaultNotices();
      QApplication::processEvents();
      EXPECT_FALSE(CodeModuleFaulted(module));
      EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
    }
  }
}

TEST_F(MainWindowTest, WindowKeys) {
  TFormMain& w = Create();
  QTest::keyClick(w.PatternEditor, Qt::Key_F5);
  EXPECT_EQ(Song().Playing, kTrue);
  EXPECT_EQ(Song().LoopPattern, kFalse);
  // Shift+F6 is not the window's: it reaches the focused control.
  QTest::keyClick(w.PatternEditor, Qt::Key_F6, Qt::ShiftModifier);
  EXPECT_EQ(Song().LoopPattern, kFalse);
  QTest::keyClick(w.PatternEditor, Qt::Key_F6);
  EXPECT_EQ(Song().LoopPattern, kTrue);
  QTest::keyClick(w.PatternEditor, Qt::Key_F8);
  EXPECT_EQ(Song().Playing, kFalse);
  EXPECT_EQ(w.PatternEditor->Play.Row, 255);
  QTest::keyClick(w.PatternEditor, Qt::Key_F11, Qt::ControlModifier);
  EXPECT_EQ(w.PageControlBottom->currentWidget(), w.TabSheetBottomChannels);
  QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.PatternEditor, Qt::Key_F2);
  EXPECT_EQ(w.PageControlMiddle->currentWidget(), w.TabSheetMiddlePatterns);
  QTest::keyClick(w.PatternEditor, Qt::Key_F12, Qt::ShiftModifier);
  EXPECT_EQ(w.PageControlBottom->currentWidget(), w.sTabSheetTopMasterDebugLog);
  // Ctrl+O runs Open (cancelled here).
  QTest::keyClick(w.PatternEditor, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(dialogs.OpenSpecs.size(), 1u);
  EXPECT_EQ(dialogs.OpenSpecs[0].FilterIndex, 3);
  EXPECT_EQ(dialogs.OpenSpecs[0].Filters.size(), 4);
}

TEST_F(MainWindowTest, DropOpensOnlyTheFirstLocalFileAfterTheDrop) {
  MORVANDELISK_REQUIRE_SHARED(source, "corpus/s3m/libxmp-data/inside_out.s3m");
  TFormMain& w = Create();
  QMimeData mime;
  mime.setUrls({QUrl("https://example.com/x.s3m"), QUrl::fromLocalFile(QString::fromStdString(source.string())),
                QUrl::fromLocalFile("/nonexistent/b.s3m"), QUrl::fromLocalFile("/nonexistent/c.s3m")});
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // Straight to the window's handler, as the platform's drop delivers it
  // (QApplication only forwards drops while a drag is in progress).
  static_cast<QObject&>(w).event(&drop);
  EXPECT_TRUE(drop.isAccepted());
  EXPECT_EQ(w.windowTitle().indexOf("inside_out"), -1);  // not inside the drop
  QApplication::processEvents();
  EXPECT_EQ(w.windowTitle(), SongCaption(QString::fromStdString(source.string())));
  EXPECT_TRUE(dialogs.Errors.isEmpty());
}

TEST_F(MainWindowTest, ChannelPanelEditsAndRefreshes) {
  TFormMain& w = Create();
  TFormChannelSettings& panel = *w.ChannelPanels[3];
  EXPECT_EQ(panel.GroupBoxMaster->title(), "Channel 4");
  const std::uint8_t before = Song().Header.ChannelSettings[3];
  panel.CheckBoxEnabled->setChecked(!panel.CheckBoxEnabled->isChecked());
  EXPECT_EQ(Song().Header.ChannelSettings[3], before ^ 0x80);
  EXPECT_EQ(Song().Modified, kTrue);
  Song().Modified = kFalse;
  panel.TrackBarPanning->setValue(12);
  EXPECT_EQ(Song().ChannelPanning[3] & 15, 12);
  EXPECT_EQ(Song().Header.DefaultPan, 252);
  Song().ChannelPanning[3] = 0x25;
  Song().Modified = kFalse;
  w.RefreshSongControls();
  EXPECT_EQ(panel.TrackBarPanning->value(), 5);
  EXPECT_EQ(Song().Modified, kFalse);
}

TEST_F(MainWindowTest, RefreshFollowsTheHeardPosition) {
  TFormMain& w = Create();
  for (int i = 0; i < 4; ++i) Song().Orders[i] = std::uint8_t(i);
  w.CheckBoxFollowSong->setChecked(true);
  EXPECT_EQ(Song().FollowSong, kTrue);
  EXPECT_EQ(Song().Modified, kFalse);  // follow-song is no edit
  w.Play1Click();
  w.State.Monitor->DisplayedOrder = 2;
  w.State.Monitor->DisplayedRow = 17;
  w.RefreshHandPlayPosition();
  w.RefreshFollowSong();
  EXPECT_EQ(w.PatternEditor->Play.Row, 17);
  EXPECT_EQ(w.PatternEditor->Play.Order, 2);
  EXPECT_EQ(w.PatternEditor->Cursor.Row, 17);
  EXPECT_EQ(w.OrderEditor->Row(), 2);
  EXPECT_EQ(w.PatternEditor->Pattern.Index, 2);
  EXPECT_EQ(w.RowScrollBar->value(), 17);
  EXPECT_EQ(w.OrderEditor->ProgrammaticMove, 0);
  // Following moved the list without making playback jump.
  EXPECT_EQ(Song().PendingOrder, -1);
  // The row scroll bar does not move the cursor while following.
  w.RowScrollBar->setValue(30);
  EXPECT_EQ(w.PatternEditor->Cursor.Row, 17);
  // Buffers rendered while stopped carry the reset song's order 255 (an end
  // mark): the list stays where it was.
  ASSERT_EQ(Song().Orders[255], 255);
  w.State.Monitor->DisplayedOrder = 255;
  w.State.Monitor->DisplayedRow = 0;
  w.RefreshFollowSong();
  EXPECT_EQ(w.OrderEditor->Row(), 2);
  EXPECT_EQ(w.PatternEditor->Pattern.Index, 2);
  w.RefreshPlayTime(std::int64_t(44100) * 75);
  EXPECT_EQ(w.statusBar()->currentMessage(), "01:15");
}

TEST_F(MainWindowTest, CodeFaultsToldOnceAfterARefresh) {
  TFormMain& w = Create();
  ASSERT_NE(Song().GlobalCode, nullptr);
  TCodeFaultNotice notice{};
  notice.Module = Song().GlobalCode;
  notice.Signal = 11;
  notice.InstructionOffset = 0x40;
  notice.OffsetKnown = true;
  ASSERT_TRUE(CodeFaultNotices().Push(notice));
  TCodeFaultNotice stale{};
  stale.Module = reinterpret_cast<const TCodeData*>(&stale);  // a module of a song that is gone
  ASSERT_TRUE(CodeFaultNotices().Push(stale));
  w.ShowCodeFaultNotices();
  EXPECT_TRUE(dialogs.Errors.isEmpty());  // queued: the box never opens inside the refresh
  QApplication::processEvents();
  ASSERT_EQ(dialogs.Errors.size(), 1);
  EXPECT_EQ(dialogs.Errors[0],
            "The global code faulted (signal 11 at offset 0x40) and is stopped until it is compiled again.");
  w.ShowCodeFaultNotices();
  QApplication::processEvents();
  EXPECT_EQ(dialogs.Errors.size(), 1);
}

// More notices at once than the queue has room for: each module is told,
// the last ones in one summary after the others.
TEST_F(MainWindowTest, CodeFaultsPastTheQueuesRoomAreSummedUp) {
  TFormMain& w = Create();
  w.ShowCodeFaultNotices();
  QApplication::processEvents();
  dialogs.Errors.clear();
  for (int n = 1; n <= 70; ++n) {
    TCodeFaultNotice notice{};
    notice.Signal = 11;
    notice.Owner = n;
    CodeFaultNotices().Push(notice);
  }
  w.ShowCodeFaultNotices();
  QApplication::processEvents();
  ASSERT_EQ(dialogs.Errors.size(), 65);
  EXPECT_EQ(dialogs.Errors[0],
            "The code of instrument 01 faulted (signal 11) and is stopped until it is compiled again.");
  EXPECT_EQ(dialogs.Errors[63],
            "The code of instrument 64 faulted (signal 11) and is stopped until it is compiled again.");
  EXPECT_EQ(dialogs.Errors[64],
            "6 more notices, too many to show one by one, of code that stopped, was not linked or was refused memory: "
            "the code of "
            "instruments 65 to 70.");
  w.ShowCodeFaultNotices();
  QApplication::processEvents();
  EXPECT_EQ(dialogs.Errors.size(), 65);
}

// A notice's box that throws (here std::bad_alloc, as a box under a tight
// limit on the address space may): the exception stays in the window's
// handler, the notices after it are shown, and the one that could not be is
// counted and told. A refresh while a box is open (as its event loop runs
// it) opens no box inside it: the new notice waits its turn.
TEST_F(MainWindowTest, ANoticeBoxThatThrowsIsCaughtAndCountedAndBoxesNeverNest) {
  TFormMain& w = Create();
  w.ShowCodeFaultNotices();
  QApplication::processEvents();
  dialogs.Errors.clear();
  const auto push = [](int owner) {
    TCodeFaultNotice notice{};
    notice.Signal = 11;
    notice.Owner = owner;
    ASSERT_TRUE(CodeFaultNotices().Push(notice));
  };
  int open = 0, deepest = 0, calls = 0;
  dialogs.OnError = [&](const QString&) {
    ++calls;
    if (calls == 1) throw std::bad_alloc();
    ++open;
    deepest = std::max(deepest, open);
    if (calls == 2) {
      // The refresh as the box's own loop runs it.
      push(4);
      w.ShowCodeFaultNotices();
      QApplication::processEvents();
    }
    --open;
  };
  for (int owner = 1; owner <= 3; ++owner) push(owner);
  w.ShowCodeFaultNotices();
  QApplication::processEvents();
  // The first box threw: nothing more this turn.
  ASSERT_EQ(dialogs.Errors.size(), 1);
  w.ShowCodeFaultNotices();
  QApplication::processEvents();
  const auto text = [](int n) {
    return QStringLiteral("The code of instrument %1 faulted (signal 11) and is stopped until it is compiled again.")
        .arg(n, 2, 10, QChar('0'));
  };
  EXPECT_EQ(dialogs.Errors, QStringList({text(1), text(2), text(3), text(4),
                                         "1 notice could not be shown (too many at once, or no memory for it)."}));
  EXPECT_EQ(deepest, 1) << "a box opened inside another's";
  w.ShowCodeFaultNotices();
  QApplication::processEvents();
  EXPECT_EQ(dialogs.Errors.size(), 5) << "each told once";
}

// The window under a limit on its address space (RLIMIT_AS, as `ulimit -v`
// sets) a little above what it has mapped with its empty song, in a process
// of its own: it opens a song of 99 code instruments that each ask
// HostGetMemory for 64 bytes as they are linked and in every call of their
// voices, plays it, and lives; every module is told (not linked, or
// refused its blocks; past the engine's room, in one summary), none is
// stopped and no thread goes without its code stack. What the child exits
// with: 0 when all that held.
int WindowUnderATightLimit(TFormMain& w, TScriptedDialogs& dialogs, const fs::path& file) {
  alarm(300);  // a hang ends the child, and fails the test
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 11;
  char line[256];
  std::size_t kilobytes = 0;
  while (std::fgets(line, sizeof line, status) != nullptr && std::sscanf(line, "VmSize: %zu kB", &kilobytes) != 1) {
  }
  std::fclose(status);
  if (kilobytes == 0) return 12;
  rlimit limited{};
  if (getrlimit(RLIMIT_AS, &limited) != 0) return 13;
  limited.rlim_cur = (kilobytes << 10) + (std::size_t{384} << 20);
  if (setrlimit(RLIMIT_AS, &limited) != 0) return 14;
  dialogs.Errors.clear();
  dialogs.Answers = {true};
  dialogs.OpenNames.push_back(QString::fromStdString(file.string()));
  w.Open1Click();
  if (!dialogs.Answers.empty()) return 15;
  if (w.Song()->Instruments[98].CodeData == nullptr) return 16;
  QTest::keyClick(w.PatternEditor, Qt::Key_F5);
  if (w.Song()->Playing != kTrue) return 17;
  // A second of the song, or as long as the tracker's threads take under the
  // limit; the notices shown as the screen's refresh shows them.
  if (!RunEventsUntil(
          [&] {
            w.ShowCodeFaultNotices();
            return w.Song()->ElapsedFrames.Load() >= 44100;
          },
          120))
    return 18;
  QTest::keyClick(w.PatternEditor, Qt::Key_F8);
  w.ShowCodeFaultNotices();
  QApplication::processEvents();
  std::fprintf(stderr, "%d notices under a limit of %zu MiB, the first: %s\n", int(dialogs.Errors.size()),
               std::size_t(limited.rlim_cur >> 20), dialogs.Errors.value(0).toStdString().c_str());
  if (dialogs.Errors.isEmpty()) return 19;
  for (const QString& text : dialogs.Errors) {
    const bool told = text.contains(" was not linked: ") || text.contains(" asked HostGetMemory for 64 bytes") ||
                      text.contains("more notices, too many to show one by one");
    if (!told || text.contains(" is stopped") || text.contains("could not get the")) {
      std::fprintf(stderr, "%s\n", text.toStdString().c_str());
      return 20;
    }
  }
  for (int n = 0; n < 99; ++n)
    if (CodeModuleFaulted(w.Song()->Instruments[n].CodeData)) return 21;
  return 0;
}

TEST_F(MainWindowTest, UnderATightAddressSpaceLimitASongOfAskersLeavesTheWindowAlive) {
  MORVANDELISK_REQUIRE_TOOL("nasm");
  if (testsupport::kSanitized)
    GTEST_SKIP() << "the sanitizers' shadow memory cannot live under a limit on the address space";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto asker = codetest::AssembleNasm(
      "CODE$FUNCTION$INITIALIZE:\n  push 64\n  hostcall HOSTGETMEMORY\n  ret 16\n"
      "CODE$FUNCTION$INSTANCEPROCESS:\n  push 64\n  hostcall HOSTGETMEMORY\n" +
      std::string(codetest::kQuarterVoice).substr(std::string(codetest::kQuarterVoice).find("  mov rdi")));
  ASSERT_TRUE(asker);
  const fs::path file = dir / "askers.mvk";
  {
    TSongHandle song = NewSong();
    song->OwnFormat = kTrue;
    for (int n = 1; n <= 99; ++n) {
      TSongInstrument& instrument = song->Instruments[n - 1];
      instrument.Type = kInstrumentCode;
      instrument.Volume = 64;
      instrument.CodeData = codetest::MakeModule(true, asker->Bytes());
    }
    for (int row = 0; row < 4; ++row)
      for (int c = 0; c < kSongChannels; ++c)
        song->Patterns[0][row * 16][c] = {48, std::uint8_t((row * kSongChannels + c) % 99 + 1), 255, 0, 0};
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(SaveModule(song.get(), bytes, false, true));
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  TFormMain& w = Create();
  EXPECT_EXIT(_exit(WindowUnderATightLimit(w, dialogs, file)), testing::ExitedWithCode(0), "");
}

TEST_F(MainWindowTest, DebugLogLines) {
  TFormMain& w = Create();
  float f = 1.5f;
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  ASSERT_TRUE(CodeDebugMessages().Push({kDebugIntMessage, std::uint32_t(-5)}));
  ASSERT_TRUE(CodeDebugMessages().Push({kDebugFloatMessage, bits}));
  w.DrainDebugMessages();
  EXPECT_EQ(w.sMemoDebugLog->toPlainText(), "-5\n1.50000000");
  // A flood keeps the newest lines, each refresh a bounded few of them.
  for (int round = 0; round < 50; ++round) {
    for (int k = 0; k < 300; ++k) CodeDebugMessages().Push({kDebugIntMessage, std::uint32_t(k)});
    w.DrainDebugMessages();
  }
  EXPECT_EQ(w.sMemoDebugLog->blockCount(), kDebugLogMaxLines);
  EXPECT_TRUE(w.sMemoDebugLog->toPlainText().contains(QStringLiteral("\n(44 debug values dropped)\n44\n45\n")));
  EXPECT_TRUE(w.sMemoDebugLog->toPlainText().endsWith(QStringLiteral("\n298\n299")));
}

// Play through SDL2's disk driver, which writes every buffer the callback
// produced to a file: from Play on the capture is the offline render of the
// same song converted by the callback's rule, the editors follow what is
// heard, and after Stop only silence follows the buffers in flight.
TEST_F(MainWindowTest, PlayThroughTheDiskDriverFollowsAndStops) {
  MORVANDELISK_REQUIRE_SHARED(source, "corpus/s3m/libxmp-data/inside_out.s3m");
  const fs::path capture = dir / "capture.raw";
  const TDiskCapture diskOutput(capture, 0);

  TFormMain& w = Create();
  ASSERT_NE(AudioOutput(), nullptr);
  ASSERT_EQ(AudioOutput()->API(), TOutputAudioAPI::oaaSDL2);
  Open(source);
  w.CheckBoxFollowSong->setChecked(true);
  // Play, and note what Play leaves of the replayer that a fresh song would
  // not have (the tick countdown and the master ramp run on while stopped).
  TSongEngine carried{};
  std::uintmax_t startBytes;
  {
    std::lock_guard lock(w.State.EngineLock);
    QTest::keyClick(w.PatternEditor, Qt::Key_F5);
    ASSERT_EQ(Song().Playing, kTrue);
    startBytes = fs::file_size(capture);  // grows monotonically, unlike the device position
    carried.SamplesLeftInTick = Song().SamplesLeftInTick;
    carried.VibratoRandom = Song().VibratoRandom;
    carried.MasterGain = Song().MasterGain;
    carried.MasterGainTarget = Song().MasterGainTarget;
    carried.MasterGainStep = Song().MasterGainStep;
    carried.MasterGainFramesLeft = Song().MasterGainFramesLeft;
  }
  const std::int64_t want = 10 * kAudioSampleRate;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int refreshes = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Whatever refresh ran last, the editors show the heard position. Play
    // resets that position at once; the editors take it at the first refresh
    // that sees the song playing, which may come after any number of turns
    // of this loop.
    const TMonitorView& heard = *w.State.Monitor;
    if (Song().Playing && w.PatternEditor->Play.IsPlaying) {
      ASSERT_EQ(w.PatternEditor->Play.Row, std::uint8_t(heard.DisplayedRow));
      ASSERT_EQ(w.PatternEditor->Play.Order, std::uint8_t(heard.DisplayedOrder));
      // The reset song's order 255 (an end mark, heard first from buffers
      // rendered while stopped) moves no editor.
      const bool playable = Song().Orders[std::uint8_t(heard.DisplayedOrder)] < 254;
      if (playable && (heard.DisplayedRow > 0 || heard.DisplayedOrder > 0)) {
        ++refreshes;
        ASSERT_EQ(w.PatternEditor->Cursor.Row, heard.DisplayedRow);
        ASSERT_EQ(w.OrderEditor->Row(), heard.DisplayedOrder);
      }
    }
    if (refreshes > 0 && fs::file_size(capture) >= startBytes + 4 * std::uintmax_t(want + 8 * kAudioFramesPerBuffer))
      break;
  }
  EXPECT_GT(refreshes, 0);
  std::uintmax_t stopBytes;
  {
    std::lock_guard lock(w.State.EngineLock);
    QTest::keyClick(w.PatternEditor, Qt::Key_F8);
    stopBytes = fs::file_size(capture);
  }
  EXPECT_EQ(Song().Playing, kFalse);
  // The device's position is no measure here: the disk driver runs far ahead
  // of real time and the refresh resets the position when it loses the
  // snapshots. The capture itself shows where the sound stopped: refreshes
  // run on until it holds a few whole buffers rendered after Stop.
  const std::uintmax_t afterStop = stopBytes + 4 * 4 * std::uintmax_t(kAudioFramesPerBuffer);
  const auto stopDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fs::file_size(capture) < afterStop && std::chrono::steady_clock::now() < stopDeadline)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_GE(fs::file_size(capture), afterStop) << "the device wrote nothing after Stop";
  Song().Modified = kFalse;
  window.reset();  // stops the output: the capture is complete

  const auto bytes = testsupport::ReadFileBytes(capture);
  std::vector<std::int16_t> captured(bytes.size() / 2);
  std::memcpy(captured.data(), bytes.data(), captured.size() * 2);
  // Silent whole buffers until Play (SDL's own and the stopped song's).
  const std::size_t bufferSamples = 2 * kAudioFramesPerBuffer;
  std::size_t start = 0;
  while (start + bufferSamples <= captured.size() &&
         std::all_of(captured.begin() + long(start), captured.begin() + long(start + bufferSamples),
                     [](std::int16_t v) { return v == 0; }))
    start += bufferSamples;
  ASSERT_GE(captured.size(), start + std::size_t(2 * want));

  // Offline, the callback's way: the same file, Play's state, 2,048 frames at a time.
  auto offline = NewSongRecord();
  SongInit(offline.get(), 44100);
  const auto file = testsupport::ReadFileBytes(source);
  ASSERT_TRUE(LoadModule(offline.get(), file.data(), file.size()));
  PlaybackReset(offline.get());
  offline->LoopPattern = kFalse;
  offline->Playing = kTrue;
  offline->FollowSong = kTrue;
  offline->SamplesLeftInTick = carried.SamplesLeftInTick;
  offline->VibratoRandom = carried.VibratoRandom;
  offline->MasterGain = carried.MasterGain;
  offline->MasterGainTarget = carried.MasterGainTarget;
  offline->MasterGainStep = carried.MasterGainStep;
  offline->MasterGainFramesLeft = carried.MasterGainFramesLeft;
  // The capture follows the offline render sample for sample until Stop,
  // at least the ten seconds played, then holds only silence after the
  // buffer in flight.
  std::vector<float> block(bufferSamples);
  std::size_t same = start;
  bool diverged = false;
  while (!diverged && same + bufferSamples <= captured.size()) {
    RenderBuffer(offline.get(), block.data(), kAudioFramesPerBuffer);
    for (std::size_t i = 0; i < bufferSamples; ++i)
      if (ConvertSampleToDevice(block[i]) != captured[same + i]) {
        diverged = true;
        same += i;
        break;
      }
    if (!diverged) same += bufferSamples;
  }
  ASSERT_GE(same - start, std::size_t(2 * want)) << "the capture left the offline render before Stop";
  ASSERT_TRUE(diverged) << "no Stop in the capture";
  const std::size_t silentFrom = same - (same - start) % bufferSamples + 2 * bufferSamples;
  ASSERT_LT(silentFrom, captured.size());
  for (std::size_t i = silentFrom; i < captured.size(); ++i)
    ASSERT_EQ(captured[i], 0) << (i - silentFrom) << " samples into the silence after Stop";
}

namespace {

// A song written the way the program writes it, for a test to open.
fs::path WriteSong(const fs::path& path, bool ownFormat, const std::function<void(TSongEngine&)>& setUp) {
  TSongEngine* song = new TSongEngine();
  SongInit(song, 44100);
  song->OwnFormat = ownFormat ? kTrue : kFalse;
  setUp(*song);
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(SaveModule(song, bytes, false, true));
  SongDone(song);
  delete song;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

void AddSample(TSongInstrument& i, std::uint32_t frames) {
  i.Type = kInstrumentSample;
  i.Length = frames;
  i.Volume = 64;
  i.C4Speed = 8363;
  i.SampleData = AllocateSampleFrames(frames);
  for (std::uint32_t f = 0; f < frames; ++f) i.SampleData[2 * f] = i.SampleData[2 * f + 1] = (f / 8) % 2 ? 0.5f : -0.5f;
}

fs::path ScreenshotDir() {
  const fs::path shots = testsupport::BinaryDir() / "Testing" / "screenshots";
  fs::create_directories(shots);
  return shots;
}

void SaveShot(QWidget& widget, const std::string& name) {
  EXPECT_TRUE(widget.grab().save(QString::fromStdString((ScreenshotDir() / name).string()))) << name;
}

// The names a file dialog's list shows for its current folder.
QStringList ListedFiles(QFileDialog& dialog) {
  QStringList names;
  auto* view = dialog.findChild<QListView*>(QStringLiteral("listView"));
  if (!view || !view->model()) return names;
  const QModelIndex root = view->rootIndex();
  for (int r = 0; r < view->model()->rowCount(root); ++r) names << view->model()->index(r, 0, root).data().toString();
  names.sort();
  return names;
}

}  // namespace

// The open dialog as the program runs it, set up from the Open command's
// request: every filter lists exactly its files, in any case of extension.
TEST_F(MainWindowTest, OpenDialogFiltersListTheirFiles) {
  const fs::path folder = dir / "songs";
  fs::create_directories(folder);
  for (const char* name : {"a.mvk", "b.s3m", "SONG.S3M", "c.mid", "TUNE.MID", "d.rmi", "e.midi", "notes.txt"})
    std::ofstream(folder / name) << "x";
  TFormMain& w = Create();
  w.Open1Click();  // cancelled: the request is what the test needs
  ASSERT_EQ(dialogs.OpenSpecs.size(), 1u);
  const TFileDialogSpec spec = dialogs.OpenSpecs[0];
  ASSERT_EQ(spec.Filters.size(), 4);
  EXPECT_EQ(spec.Filters[2], QStringLiteral("All modules (*.mvk *.s3m)"));
  EXPECT_EQ(spec.Filters[3], QStringLiteral("MIDI files (*.mid *.midi *.rmi)"));
  QFileDialog dialog(&w);
  ConfigureFileDialog(dialog, spec, false);
  dialog.setDirectory(QString::fromStdString(folder.string()));
  dialog.resize(800, 500);
  dialog.show();
  EXPECT_EQ(dialog.selectedNameFilter(), spec.Filters[spec.FilterIndex - 1]) << "preselected";
  const QStringList expected[4] = {
      {"a.mvk"},
      {"SONG.S3M", "b.s3m"},
      {"SONG.S3M", "a.mvk", "b.s3m"},
      {"TUNE.MID", "c.mid", "d.rmi", "e.midi"},
  };
  for (int i = 0; i < 4; ++i) {
    dialog.selectNameFilter(spec.Filters[i]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ListedFiles(dialog) != expected[i] && std::chrono::steady_clock::now() < deadline)
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(ListedFiles(dialog).join(' ').toStdString(), expected[i].join(' ').toStdString()) << i;
    SaveShot(dialog, "open-dialog-filter-" + std::to_string(i + 1) + ".png");
  }
}

// In an S3M song the own format's features are disabled: the code pages and
// creators, the conversions to DPCM, IMA ADPCM and WRS, the cross-fade; the
// commands refuse too, and a saved S3M holds raw samples only. Back in the
// own format they are there again.
TEST_F(MainWindowTest, S3MSongHasNoOwnFormatFeatures) {
  const fs::path file = WriteSong(dir / "plain.s3m", false, [](TSongEngine& s) { AddSample(s.Instruments[0], 4000); });
  TFormMain& w = Create();
  Open(file);
  ASSERT_EQ(Song().OwnFormat, kFalse);
  w.PageControlBottom->setCurrentWidget(w.TabSheetBottomInstruments);
  w.InstrumentListBox->setCurrentRow(0);
  QApplication::processEvents();
  TInstrumentPanel& p = *w.InstrumentPanel;
  auto ownFeatures = [&] {
    return std::vector<QWidget*>{p.ButtonConvertSampleFormatDPCM8Bit, p.ButtonConvertSampleFormatDPCM16Bit,
                                 p.ButtonConvertSampleFormatIMAADPCM, p.ButtonConvertSampleFormatWRS,
                                 p.ComboBoxCrossfadeType,             p.SpinEditSampleCrossFadeStart,
                                 w.ButtonCreateCodeInstrument,        w.ButtonCreateCodeSample};
  };
  for (QWidget* c : ownFeatures()) EXPECT_FALSE(c->isEnabled()) << c->objectName().toStdString();
  for (QWidget* c : {p.ButtonConvertSampleFormatPCM8Bit, p.ButtonConvertSampleFormatPCM16Bit,
                     p.ButtonConvertSampleFormatMono, p.ButtonConvertSampleFormatStereo})
    EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
  // The picture shows the "Convert to" group.
  w.resize(1280, 1000);
  QApplication::processEvents();
  for (QWidget* a = p.GroupBoxConvertSampleFormat->parentWidget(); a; a = a->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(a)) {
      area->ensureWidgetVisible(p.GroupBoxConvertSampleFormat);
      break;
    }
  }
  QApplication::processEvents();
  SaveShot(w, "s3m-instrument-page.png");
  // The commands refuse without asking.
  w.ButtonConvertSampleFormatDPCM8BitClick();
  w.ButtonConvertSampleFormatIMAADPCMClick();
  w.ButtonConvertSampleFormatWRSClick();
  p.Commands().ButtonInstrumentCreateSynthClick();
  EXPECT_TRUE(dialogs.Questions.isEmpty());
  EXPECT_EQ(Song().Instruments[0].Pack, 0);
  EXPECT_EQ(Song().Instruments[1].Type, kInstrumentEmpty);
  // A delta sample that reached the song anyway is saved raw.
  Song().Instruments[0].Pack = 7;
  const fs::path saved = dir / "saved.s3m";
  dialogs.SaveNames = {QString::fromStdString(saved.string())};
  w.Saveas1Click();
  const auto bytes = testsupport::ReadFileBytes(saved);
  auto reread = TSongHandle(new TSongEngine());
  SongInit(reread.get(), 44100);
  ASSERT_TRUE(LoadModule(reread.get(), bytes.data(), bytes.size()));
  for (const TSongInstrument& i : reread->Instruments) EXPECT_EQ(i.Pack, 0);
  // The own format brings them back.
  dialogs.Answers = {true};
  w.RadioGroupFormatButtons->button(1)->click();
  ASSERT_EQ(Song().OwnFormat, kTrue);
  w.InstrumentListBox->setCurrentRow(0);
  w.InstrumentListBoxClick(nullptr);
  for (QWidget* c : ownFeatures()) EXPECT_TRUE(c->isEnabled()) << c->objectName().toStdString();
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
}

// The window's own message box, as a user meets it: a modified song, then
// New, closing and the format change each asked and answered with Enter or
// Escape. Every answer is No: the song, its format and the window stay.
TEST_F(MainWindowTest, RealQuestionBoxesAnswerNoToEnterAndEscape) {
  TFormMainOptions options;  // no scripted dialogs: the real boxes
  options.SettingsFileName = settings;
  window = std::make_unique<TFormMain>(options);
  TFormMain& w = *window;
  w.resize(1200, 800);
  w.show();
  QApplication::processEvents();
  w.SpinEditInitialSpeed->setValue(9);
  ASSERT_EQ(Song().Modified, kTrue);
  const std::int32_t format = Song().OwnFormat;
  const struct {
    const char* Name;
    std::function<void()> Run;
  } commands[] = {
      {"New", [&] { w.New1Click(); }},
      {"close", [&] { EXPECT_FALSE(w.close()); }},
      {"format change", [&] { w.RadioGroupFormatButtons->button(format ? 0 : 1)->click(); }},
  };
  int shots = 0;
  for (const auto& command : commands) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
      SCOPED_TRACE(std::string(command.Name) + (key == Qt::Key_Return ? ", Enter" : ", Escape"));
      QString text;
      QAbstractButton *defaultButton = nullptr, *escapeButton = nullptr, *no = nullptr;
      // The box is modal: a timer its own loop runs presses the key on
      // whatever has the focus in it, as the keyboard would.
      QTimer poll;
      QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        poll.stop();
        text = box->text();
        defaultButton = box->defaultButton();
        escapeButton = box->escapeButton();
        no = box->button(QMessageBox::No);
        if (shots++ == 0) SaveShot(*box, "question-box.png");
        QWidget* focus = box->focusWidget() ? box->focusWidget() : box;
        QTest::keyClick(focus, key);
        // Should the key have done nothing, the test must not hang.
        if (box->isVisible()) {
          ADD_FAILURE() << "the key left the box open";
          box->button(QMessageBox::No)->click();
        }
      });
      poll.start(10);
      command.Run();
      poll.stop();
      EXPECT_FALSE(text.isEmpty()) << "no question was asked";
      ASSERT_NE(no, nullptr);
      EXPECT_EQ(defaultButton, no);
      EXPECT_EQ(escapeButton, no);
      EXPECT_TRUE(w.isVisible());
      EXPECT_EQ(Song().Header.InitialSpeed, 9);
      EXPECT_EQ(Song().Modified, kTrue);
      EXPECT_EQ(Song().OwnFormat, format);
      EXPECT_EQ(w.RadioGroupFormatButtons->checkedId(), format ? 1 : 0);
    }
  }
  Song().Modified = kFalse;
}

// A refused format change puts the Format box back on the song's format,
// from either format; Save As then offers the format the box shows.
TEST_F(MainWindowTest, RefusedFormatChangeShowsTheSongsFormatAgain) {
  TFormMain& w = Create();
  for (const bool own : {false, true}) {
    SCOPED_TRACE(own ? "from the own format" : "from S3M");
    {
      std::lock_guard lock(w.State.EngineLock);  // the audio thread reads it
      Song().OwnFormat = own ? kTrue : kFalse;
    }
    w.RefreshSongControls();
    ASSERT_EQ(w.RadioGroupFormatButtons->checkedId(), own ? 1 : 0);
    dialogs.Questions.clear();
    dialogs.Answers = {false};
    w.RadioGroupFormatButtons->button(own ? 0 : 1)->click();
    ASSERT_EQ(dialogs.Questions.size(), 1);
    EXPECT_EQ(Song().OwnFormat, own ? kTrue : kFalse);
    EXPECT_EQ(w.RadioGroupFormatButtons->checkedId(), own ? 1 : 0);
    SaveShot(*w.RadioGroupFormat, own ? "format-box-refused-s3m.png" : "format-box-refused-mvk.png");
    dialogs.SaveNames.clear();
    w.Saveas1Click();
    ASSERT_EQ(dialogs.SaveSpecs.size(), own ? 2u : 1u);
    EXPECT_EQ(dialogs.SaveSpecs.back().DefaultExtension, own ? ".mvk" : ".s3m");
  }
}

// A song whose file ends before its data opens as far as the file goes,
// with one notice naming what is missing, in S3M and in the own format. A
// whole file, and the cut song saved again, open without one.
TEST_F(MainWindowTest, FileEndingEarlyOpensWithOneNotice) {
  MORVANDELISK_REQUIRE_SHARED(source, "corpus/s3m/libxmp-data/inside_out.s3m");
  TFormMain& w = Create();
  const auto whole = testsupport::ReadFileBytes(source);
  // What the reader itself finds missing in the first n bytes.
  auto missingIn = [](const std::vector<unsigned char>& bytes, std::size_t n) {
    TModuleMissingData missing;
    auto song = TSongHandle(new TSongEngine());
    SongInit(song.get(), 44100);
    EXPECT_TRUE(LoadModule(song.get(), bytes.data(), n, false, &missing));
    return missing;
  };
  auto write = [](const fs::path& path, const std::vector<unsigned char>& bytes, std::size_t n) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(n));
  };
  const fs::path cut = dir / "cut.s3m";
  const std::size_t kept = 120000;
  write(cut, whole, kept);
  const TModuleMissingData missing = missingIn(whole, kept);
  ASSERT_FALSE(missing.Samples.empty());
  Open(cut);
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
  ASSERT_EQ(dialogs.Warnings.size(), 1);
  EXPECT_EQ(dialogs.Warnings[0], IncompleteFileText(QString::fromStdString(cut.string()), MissingDataText(missing)));
  EXPECT_TRUE(dialogs.Warnings[0].contains(QStringLiteral("%1 sample bytes of instrument %2")
                                               .arg(missing.Samples[0].Bytes)
                                               .arg(missing.Samples[0].Instrument)));
  // Opened as now: the song, its name for Save, its samples at full length.
  EXPECT_EQ(w.windowTitle(), SongCaption(QString::fromStdString(cut.string())));
  EXPECT_EQ(Song().Modified, kFalse);
  EXPECT_EQ(std::string(Song().Header.Title, 9), std::string(reinterpret_cast<const char*>(whole.data()), 9));
  const TSongInstrument& partial = Song().Instruments[std::size_t(missing.Samples[0].Instrument - 1)];
  EXPECT_GT(partial.Length, 0u);
  EXPECT_NE(partial.SampleData, nullptr);

  // In the own format, saved by the window; the saved copy is whole.
  dialogs.Answers = {true};
  w.RadioGroupFormatButtons->button(1)->click();
  ASSERT_EQ(Song().OwnFormat, kTrue);
  const fs::path own = dir / "own.mvk";
  dialogs.SaveNames = {QString::fromStdString(own.string())};
  w.Saveas1Click();
  dialogs.Warnings.clear();
  Open(own);
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
  EXPECT_TRUE(dialogs.Warnings.isEmpty()) << dialogs.Warnings.join("|").toStdString();
  // Cut inside the sample data: the shared and global code stored after the
  // samples are lost too.
  const auto saved = testsupport::ReadFileBytes(own);
  const fs::path ownCut = dir / "own-cut.mvk";
  write(ownCut, saved, saved.size() / 2);
  const TModuleMissingData ownMissing = missingIn(saved, saved.size() / 2);
  ASSERT_FALSE(ownMissing.Samples.empty());
  Open(ownCut);
  ASSERT_EQ(dialogs.Warnings.size(), 1);
  EXPECT_EQ(dialogs.Warnings[0],
            IncompleteFileText(QString::fromStdString(ownCut.string()), MissingDataText(ownMissing)));
  EXPECT_TRUE(dialogs.Warnings[0].contains(
      QStringLiteral("; whatever followed in the file, which may include the shared code and the global code.")))
      << dialogs.Warnings[0].toStdString();
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
  EXPECT_EQ(Song().OwnFormat, kTrue);

  // The notice as the window shows it: the song opened, so a warning.
  auto box =
      NewMessageBox(&w, QMessageBox::Warning, QApplication::applicationName(), dialogs.Warnings[0], QMessageBox::Ok);
  box->show();
  QApplication::processEvents();
  SaveShot(*box, "incomplete-file-notice.png");
  box->hide();

  // Cut before its first pattern, inside an instrument's header: refused
  // with a warning that says where, and the track is empty.
  const fs::path headerCut = dir / "header-cut.s3m";
  write(headerCut, whole, 1000);
  dialogs.Warnings.clear();
  Open(headerCut);
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
  ASSERT_EQ(dialogs.Warnings.size(), 1);
  EXPECT_TRUE(
      dialogs.Warnings[0].contains(QStringLiteral("The file ends early, at byte 1000, inside the header of "
                                                  "instrument ")))
      << dialogs.Warnings[0].toStdString();
  EXPECT_EQ(Song().Header.Title[0], 0);
  EXPECT_EQ(Song().Modified, kFalse);
}

// Stripped and MIDI files cut short, as the window tells them: a stripped
// module cut in its pattern stream opens naming the patterns it lost; a MIDI
// file cut after its first notes opens naming the tracks not read in full;
// one cut before any note is refused with a warning, and the track is empty.
TEST_F(MainWindowTest, CutStrippedAndMidiFilesAreTold) {
  MORVANDELISK_REQUIRE_SHARED(midi, "corpus/midi/jazz-soft/test-multichannel-chords-1.mid");
  MORVANDELISK_REQUIRE_SHARED(source, "corpus/s3m/libxmp-data/inside_out.s3m");
  TFormMain& w = Create();
  auto write = [](const fs::path& path, const std::vector<unsigned char>& bytes, std::size_t n) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(n));
  };
  {
    // The stripped form of a whole song, cut a little after its pattern
    // stream's start.
    const auto whole = testsupport::ReadFileBytes(source);
    auto song = TSongHandle(new TSongEngine());
    SongInit(song.get(), 44100);
    ASSERT_TRUE(LoadModule(song.get(), whole.data(), whole.size()));
    std::vector<std::uint8_t> stripped;
    ASSERT_TRUE(SaveModule(song.get(), stripped, true, true));
    const std::size_t stream = std::size_t(stripped[96 + 2 * song->Header.InstrumentCount] |
                                           stripped[97 + 2 * song->Header.InstrumentCount] << 8) *
                               16;
    const fs::path cut = dir / "cut.mvk";
    write(cut, std::vector<unsigned char>(stripped.begin(), stripped.end()), stream + 600);
    Open(cut);
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
    ASSERT_EQ(dialogs.Warnings.size(), 1);
    EXPECT_TRUE(dialogs.Warnings[0].contains(QStringLiteral("; rows of pattern")))
        << dialogs.Warnings[0].toStdString();
    EXPECT_EQ(w.windowTitle(), SongCaption(QString::fromStdString(cut.string())));
    dialogs.Warnings.clear();
  }
  const auto bytes = testsupport::ReadFileBytes(midi);
  const fs::path late = dir / "late.mid";
  write(late, bytes, 400);
  Open(late);
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
  ASSERT_EQ(dialogs.Warnings.size(), 1);
  EXPECT_TRUE(dialogs.Warnings[0].startsWith(QStringLiteral("\"%1\" is incomplete. The file ends before its data. "
                                                            "Missing: the end of track 1; tracks 2 and 3.")
                                                 .arg(QString::fromStdString(late.string()))))
      << dialogs.Warnings[0].toStdString();
  EXPECT_EQ(w.windowTitle(), SongCaption(QString::fromStdString((dir / "late.mvk").string())));
  dialogs.Warnings.clear();
  const fs::path early = dir / "early.mid";
  write(early, bytes, 40);
  Open(early);
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
  ASSERT_EQ(dialogs.Warnings.size(), 1);
  EXPECT_EQ(dialogs.Warnings[0],
            CutMidiFileText(QString::fromStdString(early.string()),
                            "The file ends early, at byte 40, inside track 1 of 3 (bytes 14 to 530); no note was "
                            "read."));
  EXPECT_EQ(Song().Orders[1], kOrderEnd);  // an empty song, with no name
  EXPECT_EQ(Song().Modified, kFalse);
  EXPECT_EQ(w.windowTitle(), NewSongCaption());
}

// A MIDI file past a bound of the song opens with what fits and a warning
// naming what was left out; told after the notice of a cut when the file is
// both; a file within the bounds opens silently.
TEST_F(MainWindowTest, MidiFilesPastTheSongsBoundsAreTold) {
  using namespace miditest;
  Create();
  std::vector<Ev> beats;  // a note on each of 2,040 beats: the song holds 2,032
  for (int b = 0; b < 2040; ++b) {
    beats.push_back(Ev(b ? 48 : 0, {0x90, 60, 100}));
    beats.push_back(Ev(48, {0x80, 60, 0}));
  }
  std::vector<Ev> chord;  // 32 notes at once: as many as a song sounds
  for (int n = 0; n < 32; ++n) chord.push_back(Ev(0, {0x91, std::uint8_t(30 + n), 100}));
  const Bytes fits = Smf(96, {chord});
  const Bytes tooLong = Smf(96, {beats});
  Bytes cutAndLong = Smf(96, {beats, chord});
  cutAndLong.resize(cutAndLong.size() - Chunk("MTrk", TrackBody(chord)).size());
  const std::string leftOut =
      "A song holds 254 patterns of 64 rows (2,032 beats at 8 rows per beat): the 8 notes from beat 2,033 (16:56.0 "
      "into the file) on are left out.";
  const struct {
    const char* name;
    const Bytes& bytes;
    std::string missing, leftOut;
  } cases[] = {
      {"fits.mid", fits, "", ""},
      {"long.mid", tooLong, "", leftOut},
      {"cut-and-long.mid", cutAndLong, "The file ends before its data. Missing: track 2.", leftOut},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / c.name;
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    dialogs.Warnings.clear();
    Open(file);
    EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
    QStringList expected;
    const QString name = QString::fromStdString(file.string());
    if (!c.missing.empty()) expected << IncompleteFileText(name, c.missing);
    if (!c.leftOut.empty()) expected << LeftOutFileText(name, c.leftOut);
    EXPECT_EQ(dialogs.Warnings, expected);
    EXPECT_EQ(Song().Header.OrderCount, c.leftOut.empty() ? 1 : 254);
    EXPECT_EQ(Song().Modified, kFalse);
  }
}

// Names from files in a DOS code page show their characters (CP437 in S3M,
// Windows-1252 in the own format) and go back to the file byte for byte;
// an edited name is stored as typed.
TEST_F(MainWindowTest, CodePageNamesShownAndSavedBackUnchanged) {
  const struct {
    bool own;
    const char* title;
    const char* instrument;
    const char* fileName;
    const char16_t* titleText;
    const char16_t* instrumentText;
    const char16_t* fileNameText;
  } cases[] = {
      {false, "Caf\x82 \xb0\xb1\xb2", "Bass \x9b\xe1", "SMP\x8e.RAW", u"Caf\u00e9 \u2591\u2592\u2593",
       u"Bass \u00a2\u00df", u"SMP\u00c4.RAW"},
      {true, "\x80uro \x93song\x94", "Caf\xe9 \x85", "SMP\xc4.WAV", u"\u20acuro \u201csong\u201d",
       u"Caf\u00e9 \u2026", u"SMP\u00c4.WAV"},
  };
  for (const auto& c : cases) {
    const fs::path file = WriteSong(dir / (c.own ? "names.mvk" : "names.s3m"), c.own, [&](TSongEngine& s) {
      std::strncpy(s.Header.Title, c.title, sizeof s.Header.Title - 2);
      AddSample(s.Instruments[0], 100);
      std::strncpy(s.Instruments[0].Name, c.instrument, sizeof s.Instruments[0].Name - 1);
      std::memcpy(s.Instruments[0].FileName, c.fileName, std::strlen(c.fileName));
    });
    const auto original = testsupport::ReadFileBytes(file);
    TFormMain& w = Create();
    Open(file);
    EXPECT_EQ(w.EditTrackName->text(), QString::fromUtf16(c.titleText));
    w.InstrumentListBox->setCurrentRow(0);
    w.InstrumentListBoxClick(nullptr);
    EXPECT_EQ(w.InstrumentPanel->EditInstrumentName->text(), QString::fromUtf16(c.instrumentText));
    EXPECT_EQ(w.InstrumentPanel->EditInstrumentFileName->text(), QString::fromUtf16(c.fileNameText));
    EXPECT_EQ(InstrumentListRowText(Song(), 0), "01. " + QString::fromUtf16(c.instrumentText));
    EXPECT_EQ(Song().Modified, kFalse);
    w.Save1Click();
    // The names go back byte for byte.
    const auto saved = testsupport::ReadFileBytes(file);
    auto reread = TSongHandle(new TSongEngine());
    SongInit(reread.get(), 44100);
    ASSERT_TRUE(LoadModule(reread.get(), saved.data(), saved.size()));
    EXPECT_EQ(std::string(reread->Header.Title, 28), std::string(Song().Header.Title, 28));
    EXPECT_EQ(SongTitleBytes(reread->Header), std::string(c.title));
    EXPECT_EQ(std::string(reread->Instruments[0].Name), std::string(c.instrument));
    EXPECT_EQ(std::string(reread->Instruments[0].FileName, std::strlen(c.fileName)), std::string(c.fileName));
    EXPECT_EQ(saved.size(), original.size());
    // An edit stores the typed text (UTF-8).
    w.EditTrackName->setText(QStringLiteral("Caf\u00e9"));
    EXPECT_EQ(SongTitleBytes(Song().Header), "Caf\xc3\xa9");
    w.Song()->Modified = kFalse;
    window.reset();
  }
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
}

// Name fields hold what the song stores: nineteen euro signs typed or
// pasted into an instrument name keep the nine its 27 bytes hold, and the
// field shows those nine; a loaded S3M title of 27 characters (one more than
// may be typed) is shown whole and saved back unchanged until it is edited.
TEST_F(MainWindowTest, NameFieldsHoldWhatTheSongStores) {
  const char title[] = "The title of 27 characters.";
  ASSERT_EQ(std::strlen(title), 27u);
  const fs::path file = WriteSong(dir / "names.s3m", false, [&](TSongEngine& s) {
    std::memcpy(s.Header.Title, title, 27);
    AddSample(s.Instruments[0], 100);
    // As an S3M file holds them (a fresh song's panning bytes carry our own
    // centre bit, which S3M files do not keep).
    for (std::uint8_t& pan : s.ChannelPanning) pan &= 0x3F;
  });
  const auto original = testsupport::ReadFileBytes(file);
  TFormMain& w = Create();
  Open(file);
  EXPECT_EQ(w.EditTrackName->text(), QString::fromLatin1(title));
  w.Save1Click();
  EXPECT_EQ(testsupport::ReadFileBytes(file), original);
  // A key at its end is refused: the field is full.
  w.PageControlBottom->setCurrentWidget(w.TabSheetBottomGlobalSettings);
  w.EditTrackName->setFocus();
  w.EditTrackName->end(false);
  QTest::keyClick(w.EditTrackName, Qt::Key_X);
  EXPECT_EQ(w.EditTrackName->text(), QString::fromLatin1(title));
  EXPECT_EQ(Song().Modified, kFalse);
  // Backspace: the 26 characters shown are the 26 stored.
  QTest::keyClick(w.EditTrackName, Qt::Key_Backspace);
  EXPECT_EQ(w.EditTrackName->text(), QString::fromLatin1(title, 26));
  EXPECT_EQ(SongTitleBytes(Song().Header), std::string(title, 26));
  EXPECT_EQ(Song().Modified, kTrue);

  w.PageControlBottom->setCurrentWidget(w.TabSheetBottomInstruments);
  w.InstrumentListBox->setCurrentRow(0);
  w.InstrumentListBoxClick(nullptr);
  QLineEdit* name = w.InstrumentPanel->EditInstrumentName;
  QLineEdit* fileName = w.InstrumentPanel->EditInstrumentFileName;
  const QChar euro(0x20AC);
  const QString nine(9, euro);
  auto shownIsStored = [&] {
    EXPECT_EQ(name->text(), nine);
    EXPECT_EQ(std::string(Song().Instruments[0].Name), nine.toUtf8().toStdString());
    EXPECT_EQ(InstrumentNameText(Song().Instruments[0], false), name->text());
  };
  name->setFocus();
  name->clear();
  for (int i = 0; i < 19; ++i) QTest::sendKeyEvent(QTest::Click, name, Qt::Key_unknown, QString(euro), Qt::NoModifier);
  shownIsStored();
  name->selectAll();
  name->insert(QString(19, euro));  // as a paste does
  shownIsStored();
  fileName->setFocus();
  fileName->clear();
  QTest::keyClicks(fileName, QStringLiteral("SAMPLE01.WAVE"));
  EXPECT_EQ(fileName->text(), QStringLiteral("SAMPLE01.WAV"));
  EXPECT_EQ(std::string(Song().Instruments[0].FileName, 12), "SAMPLE01.WAV");
  // Saved and opened again, both fields show what they showed.
  w.Save1Click();
  Open(file);
  EXPECT_EQ(w.EditTrackName->text(), QString::fromLatin1(title, 26));
  w.InstrumentListBox->setCurrentRow(0);
  w.InstrumentListBoxClick(nullptr);
  shownIsStored();
  EXPECT_EQ(fileName->text(), QStringLiteral("SAMPLE01.WAV"));
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
}

// The pattern editor's undo steps belong to the song: a format change keeps
// them, New and Open drop them.
TEST_F(MainWindowTest, UndoSurvivesTheFormatChangeOnly) {
  const fs::path file = WriteSong(dir / "other.mvk", true, [](TSongEngine&) {});
  TFormMain& w = Create();
  w.PageControlMiddle->setCurrentWidget(w.TabSheetMiddlePatterns);
  auto edit = [&] {
    w.PatternEditor->setFocus();
    {
      std::lock_guard lock(w.State.EngineLock);
      Song().Patterns[Song().Orders[0]][0][0].Note = 48;
    }
    QTest::keyClick(w.PatternEditor, Qt::Key_Delete);  // an undo step; the cell moves up out of row 0
    return Song().Patterns[Song().Orders[0]][0][0].Note;
  };
  ASSERT_EQ(edit(), kNoteNone);
  ASSERT_EQ(w.PatternEditor->History.List.Count(), 1);
  dialogs.Answers = {true};
  w.RadioGroupFormatButtons->button(0)->click();
  ASSERT_EQ(Song().OwnFormat, kFalse);
  EXPECT_EQ(w.PatternEditor->History.List.Count(), 1);
  QTest::keyClick(w.PatternEditor, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Song().Patterns[Song().Orders[0]][0][0].Note, 48) << "undone after the format change";
  edit();
  dialogs.Answers = {true};
  w.New1Click();
  EXPECT_EQ(w.PatternEditor->History.List.Count(), 0);
  edit();
  Song().Modified = kFalse;
  Open(file);
  EXPECT_EQ(w.PatternEditor->History.List.Count(), 0);
  QTest::keyClick(w.PatternEditor, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Song().Modified, kFalse) << "nothing of the old song written into the new one";
}

// Whether the widget lies whole in the part of the scroll area on screen.
bool InSight(QWidget* widget, QScrollArea* area) {
  const QRect rect(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
  return area->viewport()->rect().contains(rect);
}

// At 1280x800 and 1920x1080 every page of an own-format song (all pages
// shown) fits: no caption, label or button is narrower than its text needs
// and the song name field shows a title filling all 28 bytes. The
// Instruments page clips nothing and scrolls at most vertically at 1280x800;
// at 1920x1080 it needs no scrolling at all, and neither does the Channels
// page, whose 32 panels stand in two whole rows of 16. Every page at both
// sizes, the Instruments page with a sample and with a code instrument, is
// saved as a picture to look at.
TEST_F(MainWindowTest, EveryPageFitsAtTwoScreenSizes) {
  const fs::path file = WriteSong(dir / "layout.mvk", true, [](TSongEngine& s) {
    std::memcpy(s.Header.Title, "A title that fills 28 bytes.", 28);
    AddSample(s.Instruments[0], 4000);
    std::strcpy(s.Instruments[0].Name, "A sample name of 27 letters");
  });
  TFormMain& w = Create();
  Open(file);
  // Instrument 2 becomes a code instrument, as its button makes one.
  w.PageControlBottom->setCurrentWidget(w.TabSheetBottomInstruments);
  w.InstrumentListBox->setCurrentRow(1);
  w.ButtonCreateCodeInstrument->click();
  ASSERT_EQ(Song().Instruments[1].Type, kInstrumentCode);
  // The window maximizes itself 100 ms after it is shown: hold it at the
  // sizes under test instead.
  w.StartTimer->stop();
  // Whatever the clipping rule below checks, it must check it on a control.
  auto clipped = [&](QWidget* c) {
    if (!c->isVisibleTo(&w) || c->width() == 0) return false;
    if (!qobject_cast<QLabel*>(c) && !qobject_cast<QAbstractButton*>(c) && !qobject_cast<QGroupBox*>(c)) return false;
    // The level splitter's grip is a 14-pixel strip with an arrow on it.
    if (c->objectName() == QStringLiteral("sButtonMasterSpectrumAnalyzerMinMaxdBSplitter")) return false;
    return c->width() < c->minimumSizeHint().width();
  };
  auto* instrumentArea = w.TabSheetBottomInstruments->findChild<QScrollArea*>(QStringLiteral("ScrollBoxInstrument"));
  ASSERT_NE(instrumentArea, nullptr);
  QScrollArea* channelArea = w.ScrollBoxBottomChannels;
  for (const QSize size : {QSize(1280, 800), QSize(1920, 1080)}) {
    w.setWindowState(Qt::WindowNoState);
    w.resize(size);
    QApplication::processEvents();
    ASSERT_EQ(w.size(), size);
    const bool wide = size.width() == 1920;
    const std::string tag = std::to_string(size.width()) + "x" + std::to_string(size.height());
    // The row of buttons at the top.
    for (QAbstractButton* b : w.centralWidget()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
      EXPECT_FALSE(clipped(b)) << tag << ": " << b->text().toStdString() << " is clipped";
    for (QTabWidget* pages : {w.PageControlMiddle, w.PageControlBottom}) {
      for (int i = 0; i < pages->count(); ++i) {
        ASSERT_TRUE(pages->isTabVisible(i)) << pages->tabText(i).toStdString();
        pages->setCurrentIndex(i);
        QWidget* page = pages->widget(i);
        // The Instruments page with each kind of instrument.
        const int instruments = page == w.TabSheetBottomInstruments ? 2 : 1;
        for (int instrument = 0; instrument < instruments; ++instrument) {
          if (instruments > 1) w.InstrumentListBox->setCurrentRow(instrument);
          QApplication::processEvents();
          std::string name = page->objectName().toStdString();
          if (instruments > 1) name += instrument == 0 ? "-sample" : "-code";
          for (QWidget* c : page->findChildren<QWidget*>())
            EXPECT_FALSE(clipped(c)) << tag << " " << name << ": " << c->objectName().toStdString() << " is clipped";
          SaveShot(w, "layout-" + tag + "-" + name + ".png");
          if (page != w.TabSheetBottomInstruments) continue;
          // The whole panel, also the part below the scroll area's bottom.
          SaveShot(*instrumentArea->widget(), "layout-" + tag + "-" + name + "-whole.png");
          SCOPED_TRACE(tag + " " + name);
          EXPECT_FALSE(instrumentArea->horizontalScrollBar()->isVisible());
          EXPECT_TRUE(!wide || !instrumentArea->verticalScrollBar()->isVisible());
          for (QWidget* c : instrumentArea->widget()->findChildren<QWidget*>()) {
            if (!c->isVisibleTo(instrumentArea->widget()) || c->parentWidget()->inherits("QAbstractSpinBox")) continue;
            const QRect rect(c->mapTo(instrumentArea->viewport(), QPoint(0, 0)), c->size());
            if (wide) {
              EXPECT_TRUE(InSight(c, instrumentArea)) << c->objectName().toStdString() << " is out of sight";
            } else {
              EXPECT_LE(rect.right(), instrumentArea->viewport()->width() - 1) << c->objectName().toStdString();
            }
          }
        }
      }
    }
    // Both rows of channel panels, sixteen in each, whole and in sight.
    w.PageControlBottom->setCurrentWidget(w.TabSheetBottomChannels);
    QApplication::processEvents();
    if (wide) {
      EXPECT_FALSE(channelArea->horizontalScrollBar()->isVisible()) << tag;
      EXPECT_FALSE(channelArea->verticalScrollBar()->isVisible()) << tag;
      for (int i = 0; i < kSongChannels; ++i) {
        TFormChannelSettings* panel = w.ChannelPanels[std::size_t(i)];
        EXPECT_TRUE(InSight(panel, channelArea)) << tag << ": channel " << i + 1 << " is out of sight";
        EXPECT_EQ(panel->y(), w.ChannelPanels[std::size_t(i / 16 * 16)]->y()) << "channel " << i + 1;
        EXPECT_EQ(panel->x(), w.ChannelPanels[0]->x() + (i % 16) * panel->width()) << "channel " << i + 1;
        // The widest mapping name shows whole.
        EXPECT_GE(panel->ComboBoxMapping->width(), panel->ComboBoxMapping->sizeHint().width()) << "channel " << i + 1;
      }
      EXPECT_GT(w.ChannelPanels[16]->y(), w.ChannelPanels[0]->y());
    }
    w.PageControlBottom->setCurrentWidget(w.TabSheetBottomGlobalSettings);
    QApplication::processEvents();
    EXPECT_GE(w.EditTrackName->width(), w.EditTrackName->fontMetrics().horizontalAdvance(w.EditTrackName->text()) + 8)
        << tag << ": the song name is cut";
  }
  // The shares are the window's until the user drags the handle between the
  // parts; from then on they are the user's.
  auto* splitter = w.centralWidget()->findChild<QSplitter*>(QStringLiteral("SplitterMain"));
  ASSERT_NE(splitter, nullptr);
  auto share = [&] { return double(w.PageControlBottom->height()) / double(splitter->height()); };
  EXPECT_NEAR(share(), 0.40, 0.01);
  QSplitterHandle* handle = splitter->handle(1);
  const QPoint from = handle->rect().center();
  auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, handle->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(handle, &event);
  };
  mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
  mouse(QEvent::MouseMove, from - QPoint(0, 150), Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, from - QPoint(0, 150), Qt::NoButton);
  QApplication::processEvents();
  const double dragged = share();
  EXPECT_GT(dragged, 0.5);
  w.resize(1280, 800);
  QApplication::processEvents();
  EXPECT_NEAR(share(), dragged, 0.03);
  Song().Modified = kFalse;
}
