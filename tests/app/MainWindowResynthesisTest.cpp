// The main window's resynthesis dialogs and "Convert to" commands driven as
// a user drives them: scripted answers, the real dialog forms clicked while
// they are shown, the song saved in the own format and read back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>

#include "WindowTestApp.h"
#include "app/FormMain.h"
#include "app/core/SampleConversions.h"
#include "app/core/SongFiles.h"
#include "audio/OutputAudio.h"
#include "engine/CodeMemory.h"
#include "engine/EngineStartup.h"
#include "engine/ModuleFormat.h"
#include "engine/ModuleReader.h"
#include "engine/SamplePreparation.h"
#include "engine/SincTable.h"
#include "app/resynthesis/gui/FormWRS.h"
#include "tests/app/resynthesis/WrsDialogTestSupport.h"
#include "tests/app/support/ScriptedDialogs.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace morvandelisk {
namespace {

fs::path TempDir(const std::string& name) { return testsupport::FreshTempDir("wrs_" + name); }

QApplication& App() { return WindowTestApp({"app_main_window_resynthesis_tests"}); }

class MainWindowResynthesisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application has to exist before any widget of the window is built, so it is fetched
    // before the window is made.
    App();
    // Each test gets its own fresh directory named after the test, so the settings file and the
    // saved song of one test never meet another's.
    dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    TFormMainOptions options;
    // The window takes its confirmations from the scripted answers and records its error messages
    // in Errors, which the tests then read.
    options.Dialogs = &dialogs;
    options.SettingsFileName = (dir / "morvandelisk.ini").string();
    window = std::make_unique<TFormMain>(options);
    window->resize(1200, 800);
    // Shown and given one event pass, so the window is laid out before any command runs.
    window->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    // The tests leave the song modified; the flag is cleared before the window is destroyed so
    // teardown does not meet unsaved changes.
    window->Song()->Modified = kFalse;
    window.reset();
    // Removed only after the window is gone, since the window's settings file lives in this
    // directory.
    fs::remove_all(dir);
  }

  // Index 0 is the instrument that SetSample selects as CurrentInstrument 1.
  TSongInstrument& Instrument() { return window->Song()->Instruments[0]; }

  // Instrument 1 as a 16-bit sample of `frames` frames at 22,050 Hz.
  void SetSample(std::uint32_t frames, bool stereo) {
    // The engine lock is held while the instrument is freed and rebuilt, so the engine does not
    // see it half-built.
    std::lock_guard lock(window->State.EngineLock);
    TSongInstrument& ins = Instrument();
    FreeInstrument(window->Song(), &ins);
    ins.Type = kInstrumentSample;
    ins.Length = frames;
    ins.Pack = kPackRaw;
    ins.Flags = std::uint8_t(kInstrumentFlag16Bit | (stereo ? kInstrumentFlagStereo : 0));
    ins.Volume = 64;
    ins.C4Speed = 22050;
    // Sample data holds two floats per frame even for mono, left then right, so mono copies the
    // left value into the right slot.
    ins.SampleData = AllocateSampleFrames(frames);
    const auto tone = wrstest::TestTone(frames, 22050);
    for (std::uint32_t i = 0; i < frames; ++i) {
      // Rounding to the 16-bit grid makes each value exact in 16 bits, e.g. 0.5 gives 16384/32768;
      // the right channel uses half the amplitude, so 0.5 there gives 8192/32768 = 0.25.
      ins.SampleData[2 * i] = float(std::nearbyint(tone[i] * 32768.0) / 32768.0);
      ins.SampleData[2 * i + 1] = stereo ? float(std::nearbyint(tone[i] * 16384.0) / 32768.0) : ins.SampleData[2 * i];
    }
    PrepareSample(window->Song(), &ins);
    window->State.CurrentInstrument = 1;
  }

  std::vector<float> Frames() {
    const TSongInstrument& ins = Instrument();
    // The size_t cast keeps 2 * Length from overflowing 32 bits.
    return std::vector<float>(ins.SampleData, ins.SampleData + 2 * std::size_t(ins.Length));
  }

  // Saves through the window's save block and reads the file back.
  std::vector<float> SavedAndReopened(std::uint32_t& length) {
    const std::string path = (dir / "song.mvk").string();
    QString error;
    EXPECT_EQ(SaveSongFile(window->State, path, error), TSaveOutcome::Saved) << error.toStdString();
    const auto bytes = testsupport::ReadFileBytes(path);
    auto back = NewSongRecord();
    // The song is read back at a 44,100 Hz rate into a fresh record, independent of the window.
    SongInit(back.get(), 44100);
    EXPECT_TRUE(LoadModule(back.get(), bytes.data(), bytes.size()));
    const TSongInstrument& ins = back->Instruments[0];
    length = ins.Length;
    std::vector<float> frames;
    // A reloaded instrument without sample data gives an empty vector.
    if (ins.SampleData) frames.assign(ins.SampleData, ins.SampleData + 2 * std::size_t(ins.Length));
    // Frames are copied out first because SongDone frees the record they point into.
    SongDone(back.get());
    return frames;
  }

  void Screenshot(QWidget& w, const char* name) {
    // Screenshots go under the build directory, which is created if missing.
    const auto shots = testsupport::BinaryDir() / "Testing/screenshots";
    QDir().mkpath(QString::fromStdString(shots.string()));
    EXPECT_TRUE(w.grab().save(QString::fromStdString((shots / name).string())));
  }

  TScriptedDialogs dialogs;
  std::unique_ptr<TFormMain> window;
  fs::path dir;
};

// A real press and release, so the button's click reaches the dialog as from a user.
void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

TEST_F(MainWindowResynthesisTest, MonoWRSWithTimeScaleTwo) {
  // 11,025 frames is half a second at 22,050 Hz; the loop covers frames 1000 to 9000.
  SetSample(11025, false);
  Instrument().LoopStart = 1000;
  Instrument().LoopEnd = 9000;
  Instrument().Flags |= kInstrumentFlagLoop;
  ASSERT_NE(window->WRSLeft, nullptr);
  ASSERT_NE(window->WRSRight, nullptr);
  int shown = 0;
  // The script acts as the user while the left dialog is up; mono uses only the left dialog.
  window->WRSLeft->ModalScript = [&](TFormWRS& f) {
    ++shown;
    EXPECT_EQ(f.windowTitle(), "Morvandelisk VavoDaDozozodeved (mono)");
    EXPECT_TRUE(f.SpinEditTimeScale->isEnabled());
    EXPECT_EQ(f.SpinEditTimeScale->value(), 100);
    EXPECT_TRUE(f.ButtonOscSampleCut->isEnabled());
    EXPECT_EQ(f.Logic.SourceSample.Length, 11025);
    EXPECT_EQ(f.Logic.SourceSample.LoopMode, kLoopForward);
    EXPECT_EQ(f.ComboBoxOscSampleLoopMode->currentText(), "forward");
    f.show();
    QApplication::processEvents();
    Click(f.ButtonOK);  // nothing analysed: the message, the dialog stays
    EXPECT_EQ(dialogs.Errors.takeLast(), kWRSNoStreamMessage);
    f.SpinEditTimeScale->setValue(200);
    // With the time scale at 200 percent, the analysis stretches the sample to twice its length.
    Click(f.ButtonSynthese);
    QApplication::processEvents();
    Screenshot(f, "wrs_dialog_mono_conversion.png");
    // The size report with the song-size compressor's figure.
    EXPECT_TRUE(f.Panel5->text().contains(" bytes uncompressed, ")) << f.Panel5->text().toStdString();
    EXPECT_TRUE(f.Panel5->text().endsWith(" bytes compressed")) << f.Panel5->text().toStdString();
    Click(f.ButtonOK);
    EXPECT_EQ(f.Logic.Accepted, -1);
  };
  // One yes for the confirmation the command asks before converting.
  dialogs.Answers = {true};
  window->ButtonConvertSampleFormatWRSClick();
  EXPECT_EQ(shown, 1);
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
  // Doubling gives 11025 * 2 = 22050 frames, and the loop scales with it: 1000 to 2000, 9000 to
  // 18000.
  EXPECT_EQ(Instrument().Length, 22050u);
  EXPECT_EQ(Instrument().LoopStart, 2000u);
  EXPECT_EQ(Instrument().LoopEnd, 18000u);
  EXPECT_EQ(Instrument().Pack, kPackResynthesis);
  // The stereo flag stays clear for a mono source; loop and 16-bit survive the conversion.
  EXPECT_EQ(Instrument().Flags, kInstrumentFlagLoop | kInstrumentFlag16Bit);
  EXPECT_EQ(window->Song()->Modified, kTrue);
  const auto converted = Frames();
  std::uint32_t length = 0;
  // The resynthesised frames must come back from the saved file unchanged.
  EXPECT_EQ(SavedAndReopened(length), converted);
  EXPECT_EQ(length, 22050u);
}

TEST_F(MainWindowResynthesisTest, StereoWRSAndACancelledLeft) {
  SetSample(6000, true);
  const auto original = Frames();
  std::vector<QString> captions;
  auto accept = [&](TFormWRS& f) {
    captions.push_back(f.windowTitle());
    // In stereo the time scale is disabled, so the converted length stays at the source's 6000
    // frames.
    EXPECT_FALSE(f.SpinEditTimeScale->isEnabled());
    EXPECT_FALSE(f.ButtonLoadSample->isEnabled());
    EXPECT_FALSE(f.ButtonOscSamplePaste->isEnabled());
    EXPECT_TRUE(f.GroupBoxLoop->isHidden());
    EXPECT_EQ(f.ComboBoxOscSampleLoopMode->count(), 2);
    Click(f.ButtonSynthese);
    Click(f.ButtonOK);
  };
  // Cancelled on the left: nothing changes and the right is never shown.
  window->WRSLeft->ModalScript = [&](TFormWRS& f) {
    captions.push_back(f.windowTitle());
    Click(f.ButtonCancel);
  };
  window->WRSRight->ModalScript = accept;
  dialogs.Answers = {true};
  window->ButtonConvertSampleFormatWRSClick();
  EXPECT_EQ(captions, std::vector<QString>{"Morvandelisk VavoDaDozozodeved (left channel)"});
  // Cancelling the left channel leaves the data and the raw packing as they were.
  EXPECT_EQ(Frames(), original);
  EXPECT_EQ(Instrument().Pack, kPackRaw);

  captions.clear();
  window->WRSLeft->ModalScript = accept;
  dialogs.Answers = {true};
  // This time both dialogs accept, left first and then right.
  window->ButtonConvertSampleFormatWRSClick();
  EXPECT_EQ(captions, (std::vector<QString>{"Morvandelisk VavoDaDozozodeved (left channel)",
                                            "Morvandelisk VavoDaDozozodeved (right channel)"}));
  EXPECT_EQ(Instrument().Pack, kPackResynthesis);
  EXPECT_EQ(Instrument().Length, 6000u);
  const auto converted = Frames();
  // Resynthesis changes the samples, so the converted frames must differ from the source.
  EXPECT_NE(converted, original);
  std::uint32_t length = 0;
  EXPECT_EQ(SavedAndReopened(length), converted);
}

TEST_F(MainWindowResynthesisTest, EachButtonOnMonoAndStereoSurvivesSaveAndReopen) {
  using Handler = void (TFormMain::*)();
  // Seven commands, each run on a mono and on a stereo sample: fourteen conversions in all.
  const Handler handlers[] = {
      &TFormMain::ButtonConvertSampleFormatPCM8BitClick,  &TFormMain::ButtonConvertSampleFormatPCM16BitClick,
      &TFormMain::ButtonConvertSampleFormatDPCM8BitClick, &TFormMain::ButtonConvertSampleFormatDPCM16BitClick,
      &TFormMain::ButtonConvertSampleFormatIMAADPCMClick, &TFormMain::ButtonConvertSampleFormatMonoClick,
      &TFormMain::ButtonConvertSampleFormatStereoClick};
  for (bool stereo : {false, true}) {
    for (Handler h : handlers) {
      // Each command starts from a fresh sample, so no conversion builds on another.
      SetSample(3001, stereo);
      dialogs.Answers = {true};
      (window.get()->*h)();
      // Each command uses up exactly the one scripted confirmation.
      EXPECT_TRUE(dialogs.Answers.empty());
      const auto converted = Frames();
      std::uint32_t length = 0;
      EXPECT_EQ(SavedAndReopened(length), converted) << stereo;
    }
  }
  // None of the fourteen conversions may have reported an error.
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
}

}  // namespace
}  // namespace morvandelisk
