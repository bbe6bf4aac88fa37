// The instruments page of the main window driven as a user drives it,
// offscreen with scripted dialogs: the four panel states (with pictures for
// a person), refreshes that never mark the song, and the round trip of a
// corpus WAV: import, loop set with the spin edits, Play heard through the
// SDL disk driver, export, import into another slot, bit-identical.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QScrollArea>
#include <QTest>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "WindowTestApp.h"
#include "app/FormMain.h"
#include "app/InstrumentPanel.h"
#include "app/InstrumentWaveView.h"
#include "app/core/SampleConversions.h"
#include "app/core/SongReports.h"
#include "engine/CodeData.h"
#include "engine/CodeMemory.h"
#include "engine/EngineStartup.h"
#include "engine/ModuleFormat.h"
#include "engine/SamplePreparation.h"
#include "engine/SincTable.h"
#include "app/resynthesis/gui/FormWRS.h"
#include "tests/app/support/ScriptedDialogs.h"
#include "tests/support/TestSupport.h"

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

fs::path TempDir(const std::string& name) { return testsupport::FreshTempDir("instr_gui_" + name); }

QApplication& App() { return WindowTestApp({"app_instrument_panel_gui_tests"}); }

class InstrumentPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dir = TempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    if (window) window->Song()->Modified = kFalse;
    window.reset();
    fs::remove_all(dir);
  }
  TFormMain& Create() {
    TFormMainOptions options;
    options.Dialogs = &dialogs;
    options.SettingsFileName = (dir / "morvandelisk.ini").string();
    window = std::make_unique<TFormMain>(options);
    window->resize(1400, 800);
    window->show();
    QApplication::processEvents();
    window->PageControlBottom->setCurrentWidget(window->TabSheetBottomInstruments);
    QApplication::processEvents();
    return *window;
  }
  TInstrumentPanel& Panel() { return *window->InstrumentPanel; }
  // The audio thread renders the song all along, reading its format: the
  // switch goes under the engine lock, as the window's commands make it.
  void UseOwnFormat() {
    std::lock_guard lock(window->State.EngineLock);
    window->Song()->OwnFormat = kTrue;
  }
  void Select(int slot) {
    window->InstrumentListBox->setCurrentRow(slot - 1);
    window->InstrumentListBoxClick(nullptr);  // also when the row stays
    QApplication::processEvents();
  }
  TSongInstrument& Slot(int n) { return window->Song()->Instruments[n - 1]; }
  void Load(int slot, const fs::path& file) {
    Select(slot);
    // "L" lies on the sample panel: an empty slot becomes a sample first.
    if (!Panel().PanelInstrumentSample->isVisible()) Panel().ButtonInstrumentCreateSample->click();
    ASSERT_TRUE(Panel().ButtonLoadSample->isVisible());
    dialogs.OpenNames.push_back(QString::fromStdString(file.string()));
    Panel().ButtonLoadSample->click();
    QApplication::processEvents();
  }
  void Shot(const std::string& name) {
    QApplication::processEvents();
    const fs::path folder = testsupport::BinaryDir() / "Testing" / "screenshots";
    fs::create_directories(folder);
    EXPECT_TRUE(window->TabSheetBottomInstruments->grab().save(QString::fromStdString((folder / name).string())));
  }

  // The instrument's whole panel at its natural size (the page itself is
  // short and scrolls).
  void PanelShot(const std::string& name) {
    QApplication::processEvents();
    auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("ScrollBoxInstrument"));
    ASSERT_NE(scroll, nullptr);
    QWidget* area = scroll->widget();
    area->resize(area->sizeHint().expandedTo(QSize(1200, 0)));
    const fs::path folder = testsupport::BinaryDir() / "Testing" / "screenshots";
    fs::create_directories(folder);
    EXPECT_TRUE(area->grab().save(QString::fromStdString((folder / name).string())));
  }
  // Slot `slot` as a 16-bit sample of `frames` frames whose values are on no
  // step (and a few on the 8-bit rounding edges), stereo or mono.
  void SetSample(int slot, std::uint32_t frames, bool stereo) {
    Panel().WaveEditor->Detach();  // as the commands do before data changes
    std::lock_guard lock(window->State.EngineLock);
    TSongInstrument& ins = Slot(slot);
    FreeInstrument(window->Song(), &ins);
    ins.Type = kInstrumentSample;
    ins.Length = frames;
    ins.Pack = kPackRaw;
    ins.Flags = std::uint8_t(kInstrumentFlag16Bit | (stereo ? kInstrumentFlagStereo : 0));
    ins.Volume = 64;
    ins.C4Speed = 22050;
    ins.SampleData = AllocateSampleFrames(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
      const float v = float(0.9 * std::sin(0.05 * i) + 1e-5);
      ins.SampleData[2 * i] = v;
      ins.SampleData[2 * i + 1] = stereo ? -0.5f * v : v;
    }
    const float edges[] = {0.5f, 1.0f, -1.5f, 0.00390625f};
    for (std::size_t i = 0; i < std::size(edges) && i < frames; ++i)
      ins.SampleData[2 * i] = ins.SampleData[2 * i + 1] = edges[i];
    PrepareSample(window->Song(), &ins);
  }
  std::vector<float> Frames(int slot) {
    const TSongInstrument& ins = Slot(slot);
    return std::vector<float>(ins.SampleData, ins.SampleData + 2 * std::size_t(ins.Length));
  }

  TScriptedDialogs dialogs{TScriptedDialogs::TUnscripted::No};
  std::unique_ptr<TFormMain> window;
  fs::path dir;
};

}  // namespace

TEST_F(InstrumentPanelTest, FourPanelStatesAndRefreshesNeverMarkTheSong) {
  MORVANDELISK_REQUIRE_SHARED(wav, "corpus/wav/wavinfo-smpl/alarm_citizen_loop1.wav");
  TFormMain& w = Create();
  TInstrumentPanel& p = Panel();
  // The own format shows everything a code instrument has.
  UseOwnFormat();
  Load(1, wav);
  ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
  ASSERT_EQ(Slot(1).Type, 1);
  Select(2);
  p.Commands().CreateCodeInstrument();
  Select(3);
  p.Commands().CreateCodeSampleInstrument();
  std::memcpy(Slot(1).Name, "alarm", 5);
  std::memcpy(Slot(2).Name, "saw synth", 9);
  std::memcpy(Slot(3).Name, "code sample", 11);
  std::memcpy(Slot(4).Name, "empty", 5);
  w.Song()->Modified = kFalse;

  // Selecting every state, and the song refresh, change nothing.
  for (int round = 0; round < 2; ++round)
    for (int slot : {1, 2, 3, 4, 99, 1}) Select(slot);
  w.RefreshSongControls();
  QApplication::processEvents();
  EXPECT_EQ(w.Song()->Modified, kFalse);

  Select(1);
  EXPECT_TRUE(p.PanelInstrumentSample->isVisible());
  EXPECT_FALSE(p.PanelInstrumentSynth->isVisible());
  EXPECT_EQ(p.EditInstrumentName->text(), "alarm");
  EXPECT_EQ(p.LabelSampleFormat1->text(), "Uncompressed PCM");
  EXPECT_EQ(p.LabelInstrumentSize->text(),
            QString::number(Slot(1).Length * 2 * (Slot(1).Flags & 2 ? 2 : 1)) + " bytes");
  EXPECT_EQ(p.SpinEditSampeLength->value(), 99510);
  EXPECT_EQ(p.WaveEditor->InstrumentNumber(), 1);
  EXPECT_EQ(p.WaveEditor->SampleData(), Slot(1).SampleData);
  EXPECT_EQ(p.PanelInstrumentSynthHolder->text(),
            "Sorry, but the current selected instrument is a sampler instrument!");
  Shot("instrument_panel_sample.png");

  Select(2);
  EXPECT_FALSE(p.PanelInstrumentSample->isVisible());
  EXPECT_TRUE(p.PanelInstrumentSynth->isVisible());
  EXPECT_EQ(p.PanelInstrumentMainHolder->text(), "Sorry, but the current selected instrument is a synth instrument!");
  EXPECT_EQ(p.LabelInstrumentSize->text(), "2239 bytes");
  EXPECT_TRUE(p.CheckBoxInstrumentSynthClickRemovalFadeOut->isChecked());
  Shot("instrument_panel_code.png");

  Select(3);
  EXPECT_TRUE(p.PanelInstrumentSample->isVisible());
  EXPECT_FALSE(p.PanelInstrumentSynth->isVisible());
  EXPECT_TRUE(p.PanelInstrumentSynthHolder->text().isEmpty());
  EXPECT_EQ(p.LabelInstrumentSize->text(), "964 bytes");
  Shot("instrument_panel_code_sample.png");

  Select(4);
  EXPECT_FALSE(p.PanelInstrumentSample->isVisible());
  EXPECT_FALSE(p.PanelInstrumentSynth->isVisible());
  EXPECT_EQ(p.PanelInstrumentMainHolder->text(), "No known instrument type");
  EXPECT_EQ(p.PanelInstrumentSynthHolder->text(), "No known instrument type");
  EXPECT_TRUE(p.LabelInstrumentSize->text().isEmpty());
  EXPECT_EQ(p.WaveEditor->InstrumentNumber(), -1);
  Shot("instrument_panel_empty.png");
  EXPECT_EQ(w.Song()->Modified, kFalse);

  // The list rows draw "NN. name" from the song.
  EXPECT_EQ(InstrumentListRowText(*w.Song(), 1), "02. saw synth");
}

TEST_F(InstrumentPanelTest, ImportLoopPlayExportReimport) {
  MORVANDELISK_REQUIRE_SHARED(wav, "corpus/wav/wavinfo-smpl/alarm_citizen_loop1.wav");
  const fs::path capture = dir / "capture.raw";
  // Paced like a device: unpaced, the driver writes gigabytes while a fast
  // build waits here for the note.
  const TDiskCapture diskOutput(capture, -1);

  TFormMain& w = Create();
  TInstrumentPanel& p = Panel();
  Load(3, wav);
  ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
  ASSERT_EQ(dialogs.OpenSpecs.size(), 1u);
  EXPECT_EQ(dialogs.OpenSpecs[0].Title, "Load sample");
  EXPECT_EQ(dialogs.OpenSpecs[0].Filters, (QStringList{"RIFF WAVE files (*.wav)", "All files (*.*)"}));
  EXPECT_EQ(dialogs.OpenSpecs[0].DefaultExtension, ".wav");
  EXPECT_EQ(Slot(3).Type, 1);
  EXPECT_EQ(Slot(3).Length, 99510u);

  // The loop through the spin edits, as typed.
  p.SpinEditSampleLoopStart->setValue(1000);
  p.SpinEditSampleLoopEnd->setValue(50000);
  if (!p.CheckBoxSampleLoop->isChecked()) p.CheckBoxSampleLoop->click();
  EXPECT_EQ(Slot(3).LoopStart, 1000u);
  EXPECT_EQ(Slot(3).LoopEnd, 50000u);
  EXPECT_EQ(Slot(3).Flags & 1, 1);
  EXPECT_EQ(w.Song()->Modified, kTrue);

  // Play: note 48 of instrument 3 on channel 0, sounding from the next row.
  const auto silentBefore = fs::exists(capture) ? fs::file_size(capture) : 0;
  p.ButtonInstrumentPlay->click();
  {
    const TPlaybackChannel& c = w.Song()->Channels[0];
    EXPECT_EQ(c.PreviewCell.Note, 48);
    EXPECT_EQ(c.PreviewCell.Instrument, 3);
  }
  // Only what was written since the last look is read.
  bool heard = false;
  std::ifstream in;
  std::streamoff at = std::streamoff(silentBefore) & ~std::streamoff(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!heard && std::chrono::steady_clock::now() < deadline) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!in.is_open()) {
      if (!fs::exists(capture)) continue;
      in.open(capture, std::ios::binary);
    }
    in.clear();
    in.seekg(at);
    char pair[2];
    while (!heard && in.read(pair, 2)) {
      at += 2;
      heard = pair[0] != 0 || pair[1] != 0;
    }
  }
  EXPECT_TRUE(heard) << "no sound in the capture after Play";
  p.ButtonInstrumentStop->click();
  EXPECT_EQ(w.Song()->Channels[0].PreviewCell.Note, 254);

  // Export, then import into slot 4.
  const fs::path exported = dir / "exported.wav";
  dialogs.SaveNames.push_back(QString::fromStdString(exported.string()));
  p.ButtonSaveSample->click();
  ASSERT_EQ(dialogs.SaveSpecs.size(), 1u);
  EXPECT_EQ(dialogs.SaveSpecs[0].Title, "Save sample");
  ASSERT_TRUE(fs::exists(exported));
  Load(4, exported);
  ASSERT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();
  const TSongInstrument &a = Slot(3), &b = Slot(4);
  EXPECT_EQ(b.Length, a.Length);
  EXPECT_EQ(b.C4Speed, a.C4Speed);
  EXPECT_EQ(b.Flags, a.Flags);
  EXPECT_EQ(b.LoopStart, 1000u);
  EXPECT_EQ(b.LoopEnd, 50000u);
  EXPECT_EQ(std::memcmp(a.SampleData, b.SampleData, std::size_t(a.Length) * 8), 0);

  // A note key in the list previews octave x 12 + semitone of the pattern
  // editor's octave; Backspace is a note off.
  w.InstrumentListBox->setFocus();
  QTest::keyClick(w.InstrumentListBox, Qt::Key_Backspace);
  EXPECT_EQ(w.Song()->Channels[0].PreviewCell.Note, 253);
  EXPECT_EQ(w.Song()->Channels[0].PreviewCell.Instrument, 4);
  EXPECT_EQ(w.InstrumentListBox->currentRow(), 3);  // the key did not move the list
}

TEST_F(InstrumentPanelTest, CodeSampleCompileRefillsThePanelAndKeepsTheMemos) {
  TFormMain& w = Create();
  UseOwnFormat();
  Select(2);
  Panel().Commands().CreateCodeSampleInstrument();
  const float* before = Slot(2).SampleData;
  EXPECT_EQ(Panel().WaveEditor->SampleData(), before);
  w.ButtonInstrumentSynthCodeCompile->click();
  QApplication::processEvents();
  // The default text renders one second of a fading C-4 at 44,100 Hz.
  EXPECT_EQ(Slot(2).Length, 44100u);
  EXPECT_EQ(Panel().WaveEditor->SampleData(), Slot(2).SampleData);
  EXPECT_EQ(Panel().WaveEditor->SampleLength(), 44100);
  EXPECT_EQ(Panel().WaveEditor->InstrumentNumber(), 2);
  EXPECT_TRUE(w.MemoSynthCodeErrors->toPlainText().isEmpty()) << w.MemoSynthCodeErrors->toPlainText().toStdString();
  EXPECT_FALSE(w.MemoSynthCodeASM->toPlainText().isEmpty());  // kept across the refill
  EXPECT_EQ(Panel().LabelInstrumentSize->text(),
            QString::number(Slot(2).CodeData->SourceLength + Slot(2).CodeData->ImageSize) + " bytes");
}

// The size beside Stripped counts a code instrument's compiled image: a
// compile shows the new size, also over the Stripped button's older text.
TEST_F(InstrumentPanelTest, CompileUpdatesTheSizeLabel) {
  TFormMain& w = Create();
  UseOwnFormat();
  Select(3);
  Panel().Commands().CreateCodeInstrument();
  Select(3);
  const TCodeData* module = Slot(3).CodeData;
  ASSERT_NE(module, nullptr);
  const QString before = Panel().LabelInstrumentSize->text();
  EXPECT_EQ(before, QString::number(module->SourceLength + module->ImageSize) + " bytes");
  Panel().ButtoninstrumentSizeGetStripped->click();
  EXPECT_NE(Panel().LabelInstrumentSize->text(), before);
  w.ButtonInstrumentSynthCodeCompile->click();
  ASSERT_GT(Slot(3).CodeData->ImageSize, 0) << w.MemoSynthCodeErrors->toPlainText().toStdString();
  EXPECT_EQ(Panel().LabelInstrumentSize->text(),
            QString::number(Slot(3).CodeData->SourceLength + Slot(3).CodeData->ImageSize) + " bytes");
}

// Each "Convert to" button does what its window command does (the same
// data, pack and flags from the same sample), on the slot that is selected,
// and the panel shows the new format afterwards.
TEST_F(InstrumentPanelTest, ConvertButtonsRunTheWindowsConversions) {
  TFormMain& w = Create();
  TInstrumentPanel& p = Panel();
  using Handler = void (TFormMain::*)();
  const struct {
    QPushButton* button;
    const char* caption;
    Handler handler;
    std::uint8_t pack, flags;  // after the conversion of a 16-bit stereo sample
    const char *format1, *format2, *format3;
  } cases[] = {
      {p.ButtonConvertSampleFormatPCM8Bit, "PCM 8 bit", &TFormMain::ButtonConvertSampleFormatPCM8BitClick, 0, 2,
       "Uncompressed PCM", "Stereo", "8 bit"},
      {p.ButtonConvertSampleFormatPCM16Bit, "PCM 16 bit", &TFormMain::ButtonConvertSampleFormatPCM16BitClick, 0, 6,
       "Uncompressed PCM", "Stereo", "16 bit"},
      {p.ButtonConvertSampleFormatDPCM8Bit, "DPCM 8 bit", &TFormMain::ButtonConvertSampleFormatDPCM8BitClick, 7, 2,
       "Uncompressed delta PCM", "Stereo", "8 bit"},
      {p.ButtonConvertSampleFormatDPCM16Bit, "DPCM 16 bit", &TFormMain::ButtonConvertSampleFormatDPCM16BitClick, 7, 6,
       "Uncompressed delta PCM", "Stereo", "16 bit"},
      {p.ButtonConvertSampleFormatIMAADPCM, "IMA ADPCM", &TFormMain::ButtonConvertSampleFormatIMAADPCMClick, 5, 6,
       "IMA ADPCM", "Stereo", "4 bit"},
      {p.ButtonConvertSampleFormatMono, "Mono", &TFormMain::ButtonConvertSampleFormatMonoClick, 0, 4,
       "Uncompressed PCM", "Mono", "16 bit"},
      {p.ButtonConvertSampleFormatStereo, "Stereo", &TFormMain::ButtonConvertSampleFormatStereoClick, 0, 6,
       "Uncompressed PCM", "Stereo", "16 bit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    ASSERT_NE(c.button, nullptr);
    EXPECT_EQ(c.button->text(), c.caption);
    // The reference: the window's command on slot 5.
    SetSample(5, 1001, true);
    Select(5);
    dialogs.Answers = {true};
    (w.*c.handler)();
    ASSERT_TRUE(dialogs.Answers.empty());
    // The click on slot 3, selected in the list.
    SetSample(3, 1001, true);
    Select(3);
    EXPECT_TRUE(p.GroupBoxConvertSampleFormat->isVisible());
    EXPECT_TRUE(p.PanelInstrumentSample->isAncestorOf(c.button));
    w.Song()->Modified = kFalse;
    dialogs.Questions.clear();
    dialogs.Answers = {true};
    c.button->click();
    QApplication::processEvents();
    EXPECT_EQ(dialogs.Questions, QStringList{kConvertSampleQuestion});
    EXPECT_EQ(Slot(3).Pack, c.pack);
    EXPECT_EQ(Slot(3).Flags, c.flags);
    EXPECT_EQ(Frames(3), Frames(5));
    EXPECT_EQ(w.Song()->Modified, kTrue);
    // The panel was refreshed on the same slot.
    EXPECT_EQ(w.InstrumentListBox->currentRow(), 2);
    EXPECT_EQ(w.State.CurrentInstrument, 3);
    EXPECT_EQ(p.LabelSampleFormat1->text(), c.format1);
    EXPECT_EQ(p.LabelSampleFormat2->text(), c.format2);
    EXPECT_EQ(p.LabelSampleFormat3->text(), c.format3);
    EXPECT_EQ(p.LabelInstrumentSize->text(), QString::number(StoredSampleSize(Slot(3))) + " bytes");
    EXPECT_EQ(p.WaveEditor->SampleData(), Slot(3).SampleData);
  }
  EXPECT_TRUE(dialogs.Errors.isEmpty()) << dialogs.Errors.join("|").toStdString();

  // The 8-bit steps of the first frames, as the click left them.
  SetSample(3, 1001, true);
  Select(3);
  dialogs.Answers = {true};
  p.ButtonConvertSampleFormatPCM8Bit->click();
  EXPECT_EQ(std::vector<float>(Slot(3).SampleData, Slot(3).SampleData + 8),
            (std::vector<float>{0.5f, 0.5f, 127 / 128.f, 127 / 128.f, -1.f, -1.f, 0.f, 0.f}));
  p.ButtoninstrumentSizeGetStripped->click();
  PanelShot("instrument_panel_convert.png");

  // A No changes nothing; "Mono" on an IMA sample explains and changes nothing.
  SetSample(3, 1001, true);
  Select(3);
  const auto original = Frames(3);
  w.Song()->Modified = kFalse;
  dialogs.Answers = {false};
  p.ButtonConvertSampleFormatPCM8Bit->click();
  EXPECT_EQ(Frames(3), original);
  EXPECT_EQ(Slot(3).Flags, 6);
  EXPECT_EQ(w.Song()->Modified, kFalse);
  Slot(3).Pack = 5;
  Select(3);
  dialogs.Questions.clear();
  p.ButtonConvertSampleFormatMono->click();
  EXPECT_EQ(dialogs.Errors, QStringList{kConvertToPCMFirstMessage});
  EXPECT_TRUE(dialogs.Questions.isEmpty());
  EXPECT_EQ(Frames(3), original);
  EXPECT_EQ(Slot(3).Flags, 6);
  EXPECT_EQ(w.Song()->Modified, kFalse);
}

// "WRS" opens the left dialog of a stereo sample (cancelled here: nothing
// changes, the right one is never shown); on a code-generated sample the
// group is there but every conversion refuses without a question.
TEST_F(InstrumentPanelTest, WRSButtonAndTheCodeSample) {
  TFormMain& w = Create();
  TInstrumentPanel& p = Panel();
  UseOwnFormat();
  SetSample(2, 3000, true);
  Select(2);
  const auto original = Frames(2);
  std::vector<QString> shown;
  w.WRSLeft->ModalScript = [&](TFormWRS& f) {
    shown.push_back(f.windowTitle());
    f.ButtonCancel->click();
  };
  w.WRSRight->ModalScript = [&](TFormWRS& f) { shown.push_back(f.windowTitle()); };
  dialogs.Answers = {true};
  EXPECT_EQ(p.ButtonConvertSampleFormatWRS->text(), "WRS");
  p.ButtonConvertSampleFormatWRS->click();
  EXPECT_EQ(shown, std::vector<QString>{"Morvandelisk VavoDaDozozodeved (left channel)"});
  EXPECT_EQ(Frames(2), original);
  EXPECT_EQ(Slot(2).Pack, 0);
  EXPECT_EQ(w.InstrumentListBox->currentRow(), 1);

  Select(6);
  p.Commands().CreateCodeSampleInstrument();
  Select(6);
  ASSERT_EQ(Slot(6).Type, 9);
  EXPECT_TRUE(p.GroupBoxConvertSampleFormat->isVisible());
  EXPECT_TRUE(p.GroupBoxConvertSampleFormat->isEnabled());
  const std::uint8_t flags = Slot(6).Flags;
  const auto data = Frames(6);
  dialogs.Questions.clear();
  shown.clear();
  for (QPushButton* b : {p.ButtonConvertSampleFormatPCM8Bit, p.ButtonConvertSampleFormatWRS}) b->click();
  EXPECT_TRUE(dialogs.Questions.isEmpty());
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(Slot(6).Flags, flags);
  EXPECT_EQ(Frames(6), data);

  // A code instrument and an empty slot have no sample panel and no group.
  Select(7);
  EXPECT_FALSE(p.GroupBoxConvertSampleFormat->isVisible());
  p.Commands().CreateCodeInstrument();
  Select(7);
  EXPECT_FALSE(p.GroupBoxConvertSampleFormat->isVisible());
}

// "Stripped" in the group "Size" puts the stripped and compressed sizes of
// the selected instrument beside it, as the window's command does; on an
// empty slot it empties the label.
TEST_F(InstrumentPanelTest, StrippedButtonFillsTheSizeLabel) {
  TFormMain& w = Create();
  TInstrumentPanel& p = Panel();
  EXPECT_EQ(p.ButtoninstrumentSizeGetStripped->text(), "Stripped");
  EXPECT_EQ(p.GroupBoxInstrumentSize->title(), "Size");
  EXPECT_TRUE(p.GroupBoxInstrumentSize->isAncestorOf(p.ButtoninstrumentSizeGetStripped));
  EXPECT_TRUE(p.GroupBoxInstrumentSize->isAncestorOf(p.LabelInstrumentSize));

  SetSample(4, 1001, true);
  Slot(4).Flags = kInstrumentFlagStereo;  // 8-bit: one byte a value
  Select(4);
  EXPECT_EQ(p.LabelInstrumentSize->text(), "2002 bytes");
  w.Song()->Modified = kFalse;
  p.ButtoninstrumentSizeGetStripped->click();
  const QString text = p.LabelInstrumentSize->text();
  EXPECT_TRUE(text.startsWith("2002 bytes, ")) << text.toStdString();
  EXPECT_TRUE(text.endsWith(" bytes compressed")) << text.toStdString();
  EXPECT_EQ(text, InstrumentSizeText(w.Song(), 4));
  p.LabelInstrumentSize->clear();
  w.ButtoninstrumentSizeGetStrippedClick();
  EXPECT_EQ(p.LabelInstrumentSize->text(), text);
  EXPECT_EQ(w.Song()->Modified, kFalse);

  // An empty slot: the group is there and the click empties the label.
  Select(9);
  EXPECT_TRUE(p.ButtoninstrumentSizeGetStripped->isVisible());
  EXPECT_TRUE(p.ButtoninstrumentSizeGetStripped->isEnabled());
  p.LabelInstrumentSize->setText("stale");
  p.ButtoninstrumentSizeGetStripped->click();
  EXPECT_TRUE(p.LabelInstrumentSize->text().isEmpty());
}
