// The resynthesis dialog's form offscreen: designed names and defaults, the
// buttons through QTest clicks, the played bytes, and a picture of the form
// with a spectrogram and pitch lines for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "audio/OutputAudio.h"
#include "audio/WaveOut.h"
#include "editors/widgets/WaveEditor.h"
#include "app/resynthesis/gui/FormWRS.h"
#include "app/resynthesis/gui/WaveImagePlayer.h"
#include "support/TestSupport.h"
#include "tests/app/resynthesis/WrsDialogTestSupport.h"
#include "tests/app/support/ScriptedDialogs.h"

namespace morvandelisk {
namespace {

struct FormWRSTest : ::testing::Test {
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "form_wrs_tests";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  TScriptedDialogs dialogs;
  wrstest::RecordingPlayer player;
  TFormWRS form{&dialogs, &player};

  template <typename T>
  T* Find(const char* name) {
    T* w = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Click(const char* name) { QTest::mouseClick(Find<QPushButton>(name), Qt::LeftButton); }
};

TEST_F(FormWRSTest, DesignedControlsAndDefaults) {
  EXPECT_EQ(form.size(), QSize(792, 645));
  EXPECT_TRUE(form.windowFlags() & Qt::Tool);
  EXPECT_EQ(Find<QComboBox>("ComboBoxFFTSize")->currentText(), "1024");
  EXPECT_EQ(Find<QComboBox>("ComboBoxFFTSize")->count(), 13);
  EXPECT_EQ(Find<QComboBox>("ComboBoxParts")->currentText(), "4");
  EXPECT_EQ(Find<QComboBox>("ComboBoxParts")->itemText(13), "16384");
  EXPECT_EQ(Find<QSpinBox>("SpinEditNumTracks")->value(), 1024);
  EXPECT_EQ(Find<QSpinBox>("SpinEditMaxHz")->value(), 22050);
  EXPECT_EQ(Find<QSpinBox>("sSpinEditSpectrumMaskingOutputFFTSize")->value(), 65536);
  EXPECT_EQ(Find<QPushButton>("ButtonSynthese")->text(), "Analyze && preview");
  EXPECT_TRUE(Find<QWidget>("Panel1")->isHidden());
  EXPECT_EQ(form.sRadioGroupModeButtons->checkedId(), 0);
  for (const char* name : {"ButtonOscSampleZoomPlus", "ButtonLoadSample", "ButtonOscSampleFixLoops", "Button7",
                           "Button9", "ButtonLoadPreset", "ButtonSavePreset", "Button6", "ButtonOK", "ButtonCancel"}) {
    Find<QPushButton>(name);
  }
  form.ReadSettings();
  EXPECT_EQ(form.Logic.Settings.Sinusoidal.FFTSize, 1024);
  EXPECT_EQ(form.Logic.Settings.Sinusoidal.Parts, 4);

  // The loop controls write into the source; an emptied list is no choice.
  wrstest::FillSample(form.Logic.SourceSample, std::vector<float>(100, 0.0f), 8000);
  form.RefreshSourceView();
  form.ComboBoxOscSampleLoopMode->setCurrentIndex(2);
  form.SpinEditOscSampleLoopEnd->setValue(60);
  EXPECT_EQ(form.Logic.SourceSample.LoopMode, kLoopPingPong);
  EXPECT_EQ(form.Logic.SourceSample.LoopEnd, 60);
  EXPECT_TRUE(form.SourceEditor->Core().Marks.LoopVisible);
  form.ComboBoxOscSampleLoopMode->clear();
  EXPECT_EQ(form.Logic.SourceSample.LoopMode, kLoopPingPong);

  // The masking sizes become powers of two when their box is left.
  QSpinBox* in = Find<QSpinBox>("sSpinEditSpectrumMaskingInputFFTSize");
  for (auto [entered, kept] : {std::pair{1000, 1024}, std::pair{5, 16}}) {
    in->setValue(entered);
    emit in->editingFinished();
    EXPECT_EQ(in->value(), kept);
  }
}

TEST_F(FormWRSTest, AnalyzePlayAcceptAndAPicture) {
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
  EXPECT_EQ(form.size(), QSize(792, 645));  // the controls fit the designed size
  Click("ButtonOK");                        // nothing analysed yet
  EXPECT_EQ(dialogs.Errors, QStringList{kWRSNoStreamMessage});
  EXPECT_TRUE(form.isVisible());

  wrstest::FillSample(form.Logic.SourceSample, wrstest::TestTone(44100), 44100);
  form.RefreshSourceView();
  Click("ButtonSynthese");
  EXPECT_GT(form.Logic.ResultSample.Length, 0);
  EXPECT_TRUE(form.Panel5->text().endsWith(" bytes uncompressed")) << form.Panel5->text().toStdString();
  EXPECT_FALSE(form.ResultEditor->Core().Layers.Envelopes.empty());

  Click("Button6");
  ASSERT_EQ(player.Played.size(), 1u);
  EXPECT_EQ(player.Played[0], BuildPlayImage(form.Logic.ResultSample));
  Click("Button7");
  ASSERT_EQ(player.Played.size(), 2u);
  EXPECT_EQ(player.Played[1], BuildPlayImage(form.Logic.SourceSample));

  QApplication::processEvents();
  const auto dir = testsupport::BinaryDir() / "Testing/screenshots";
  QDir().mkpath(QString::fromStdString(dir.string()));
  EXPECT_TRUE(form.grab().save(QString::fromStdString((dir / "wrs_dialog.png").string())));

  Click("ButtonOK");
  EXPECT_EQ(form.Logic.Accepted, -1);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(dialogs.Errors.size(), 1);

  // Each show starts with an empty stream and result, and tells no size
  // of the stream it discarded.
  form.show();
  QApplication::processEvents();
  EXPECT_EQ(form.Logic.Accepted, 0);
  EXPECT_TRUE(form.Logic.WRSStream.empty());
  EXPECT_EQ(form.Logic.ResultSample.Length, 0);
  EXPECT_EQ(form.Panel5->text(), QString());
  Click("ButtonCancel");
  EXPECT_FALSE(form.isVisible());
}

TEST_F(FormWRSTest, SpectrumMaskingPicture) {
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
  wrstest::FillSample(form.Logic.SourceSample, wrstest::TestTone(44100), 44100);
  form.RefreshSourceView();
  form.sRadioGroupModeButtons->button(1)->setChecked(true);
  form.sDecimalSpinEditSpectrumMaskingVolume->setValue(0.8);
  form.sSpinEditSpectrumMaskingInputFFTSize->setValue(8192);
  form.sSpinEditSpectrumMaskingOutputFFTSize->setValue(16384);
  Click("ButtonSynthese");
  ASSERT_EQ(form.Logic.ResultSample.Length, 44100);
  EXPECT_TRUE(form.Logic.WRSStream.empty());
  QApplication::processEvents();
  const auto dir = testsupport::BinaryDir() / "Testing/screenshots";
  QDir().mkpath(QString::fromStdString(dir.string()));
  EXPECT_TRUE(form.grab().save(QString::fromStdString((dir / "wrs_dialog_masking.png").string())));
  EXPECT_TRUE(dialogs.Errors.empty());
}

// Where the text of one visible control does not fit the room its style
// gives it, or the control reaches out of the form: "" when all are whole.
std::string CutControls(QWidget& form) {
  std::string cut;
  for (QWidget* w : form.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&form) || qobject_cast<QLineEdit*>(w)) continue;
    const std::string name =
        (w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString());
    const QFontMetrics fm = w->fontMetrics();
    QStyle* style = w->style();
    int need = 0, room = 0;
    QString text;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      QStyleOptionButton option;
      option.initFrom(button);
      option.text = text = button->text();
      const auto element = qobject_cast<QCheckBox*>(w)      ? QStyle::SE_CheckBoxContents
                           : qobject_cast<QRadioButton*>(w) ? QStyle::SE_RadioButtonContents
                                                            : QStyle::SE_PushButtonContents;
      need = fm.size(Qt::TextShowMnemonic, text).width();
      room = style->subElementRect(element, &option, button).width();
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      text = label->text();
      need = fm.horizontalAdvance(text);
      room = label->contentsRect().width();
    } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
      text = box->title();
      QStyleOptionGroupBox option;
      option.initFrom(box);
      option.text = text;
      option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
      need = fm.horizontalAdvance(text);
      room = style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box)
                 .intersected(box->rect())
                 .width();
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
      // The value shown, and the widest of its range.
      text = spin->text();
      need = fm.horizontalAdvance(text);
      if (auto* whole = qobject_cast<QSpinBox*>(w)) {
        for (int v : {whole->minimum(), whole->maximum()})
          need = std::max(need, fm.horizontalAdvance(QString::number(v)));
      } else if (auto* decimal = qobject_cast<QDoubleSpinBox*>(w)) {
        // The masking volume has no limits: volumes of three digits.
        need = std::max(need, fm.horizontalAdvance(QString::number(-999.999, 'f', decimal->decimals())));
      }
      room = spin->findChild<QLineEdit*>()->width();
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      QStyleOptionComboBox option;
      option.initFrom(combo);
      for (int i = 0; i < combo->count(); ++i) need = std::max(need, fm.horizontalAdvance(combo->itemText(i)));
      text = combo->currentText();
      room = style->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
    } else {
      continue;
    }
    const QRect inForm(w->mapTo(&form, QPoint(0, 0)), w->size());
    if (need > room || !form.rect().contains(inForm) || w->height() < w->minimumSizeHint().height()) {
      cut += name + " \"" + text.toStdString() + "\" (" + std::to_string(need) + " px of text in " +
             std::to_string(room) + " x " + std::to_string(w->height()) + ") ";
    }
  }
  return cut;
}

// At its designed size and grown to a 1280 x 800 screen, in either mode and
// with a result shown, every caption, button and value of the dialog shows
// whole and inside it.
TEST_F(FormWRSTest, EveryLabelAndControlShowsWhole) {
  const auto dir = testsupport::BinaryDir() / "Testing/screenshots";
  QDir().mkpath(QString::fromStdString(dir.string()));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
  wrstest::FillSample(form.Logic.SourceSample, wrstest::TestTone(44100), 44100);
  form.RefreshSourceView();
  // The window's size report names both sizes; a compressor that compresses
  // nothing gives the compressed size as many digits as the stream's.
  form.Logic.Compressor = [](const std::uint8_t*, std::size_t size) { return std::int64_t(size); };
  Click("ButtonSynthese");
  ASSERT_TRUE(form.Panel5->text().endsWith(QStringLiteral(" bytes compressed"))) << form.Panel5->text().toStdString();
  const struct {
    QSize size;
    int mode;
    const char* shot;
  } cases[] = {
      {QSize(792, 645), 0, "wrs_dialog_default_size.png"},
      {QSize(792, 645), 1, "wrs_dialog_default_size_masking.png"},
      {QSize(1280, 800), 0, "wrs_dialog_1280x800.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shot);
    form.sRadioGroupModeButtons->button(c.mode)->setChecked(true);
    form.resize(c.size);
    QApplication::processEvents();
    EXPECT_EQ(form.size(), c.size) << "the controls need more room than the form has";
    EXPECT_EQ(CutControls(form), "");
    // Both views show their whole sample across their width, whatever size
    // the dialog takes.
    for (const TWaveEditor* view : {form.SourceEditor, form.ResultEditor}) {
      const TWaveEditorCore& core = view->Core();
      EXPECT_EQ(core.Width(), view->width());
      EXPECT_FLOAT_EQ(core.View.Zoom, float(core.Sample.Length) / float(view->width()))
          << view->objectName().toStdString();
    }
    EXPECT_TRUE(form.grab().save(QString::fromStdString((dir / c.shot).string())));
  }
  // The report of a stream of 16 MB, more than the longest sample gives.
  form.Logic.SizeReport = WRSSizeReport(std::vector<std::uint8_t>(16 << 20), form.Logic.Compressor);
  form.RefreshResultView();
  form.resize(792, 645);
  QApplication::processEvents();
  EXPECT_EQ(form.size(), QSize(792, 645));
  EXPECT_EQ(CutControls(form), "");
  EXPECT_TRUE(form.grab().save(QString::fromStdString((dir / "wrs_dialog_default_size_long_report.png").string())));
}

TEST_F(FormWRSTest, LoadAnalyzeAcceptAndAPresetRoundTrip) {
  MORVANDELISK_REQUIRE_SHARED(kick, "corpus/wav/go-audio/kick.wav");
  const auto dir = testsupport::BinaryDir() / "Testing/wrs_form";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const QString preset = QString::fromStdString((dir / "kick.prs").string());
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 60000));
  dialogs.OpenNames = {QString::fromStdString(kick.string())};
  Click("ButtonLoadSample");
  ASSERT_GT(form.Logic.SourceSample.Length, 0);
  EXPECT_EQ(form.SourceEditor->Core().Sample.Length, form.Logic.SourceSample.Length);
  // Save runs the analysis first, then stores its stream.
  dialogs.SaveNames = {preset};
  Click("ButtonSavePreset");
  const auto stream = form.Logic.WRSStream;
  const auto preview = wrstest::Values(form.Logic.ResultSample);
  ASSERT_FALSE(stream.empty());
  form.hide();
  form.show();  // a new show: empty stream and result
  QApplication::processEvents();
  ASSERT_TRUE(form.Logic.WRSStream.empty());
  dialogs.OpenNames = {preset};
  Click("ButtonLoadPreset");
  EXPECT_EQ(form.Logic.WRSStream, stream);
  EXPECT_EQ(wrstest::Values(form.Logic.ResultSample), preview);
  Click("ButtonOK");
  EXPECT_EQ(form.Logic.Accepted, -1);
  EXPECT_TRUE(dialogs.Errors.empty()) << dialogs.Errors.join("|").toStdString();
}

// The player goes through the main window's output chain: ALSA (here its
// null sink, paced like a device), else SDL2 (here its disk driver, whose
// file shows the very values played), and a message when nothing opens.
TEST_F(FormWRSTest, OneShotPlayerUsesTheOutputChain) {
  const TOutputAudioChoices before = GetOutputAudioChoices();
  TSample s;
  std::vector<float> values(2205);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(int(i % 200) - 100) / 128.0f;
  wrstest::FillSample(s, values, 22050);
  const std::vector<std::uint8_t> image = BuildPlayImage(s);
  TWaveImagePlayer player(&dialogs);

  SetOutputAudioChoices({kWaveOutNullDevice, "", ""});
  QElapsedTimer timer;
  timer.start();
  player.PlayImage(image);
  EXPECT_GE(timer.elapsed(), 50);  // a tenth of a second of sound, not an instant return
  EXPECT_TRUE(dialogs.Errors.empty()) << dialogs.Errors.join("|").toStdString();

  // ALSA and PortAudio absent: SDL2 is next.
  const std::filesystem::path capture = testsupport::FreshTempDir("wrs_player") / "capture.raw";
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
  ::setenv("SDL_DISKAUDIODELAY", "0", 1);
  SetOutputAudioChoices({"no-such-alsa-device", "libno-such-portaudio.so", "libSDL2-2.0.so.0"});
  player.PlayImage(image);
  ::unsetenv("SDL_AUDIODRIVER");
  ::unsetenv("SDL_DISKAUDIOFILE");
  ::unsetenv("SDL_DISKAUDIODELAY");
  EXPECT_TRUE(dialogs.Errors.empty()) << "SDL2 opened: " << dialogs.Errors.join("|").toStdString();
  dialogs.Errors.clear();

  // Nothing opens: the user is told, once.
  SetOutputAudioChoices({"no-such-alsa-device", "", ""});
  player.PlayImage(image);
  ASSERT_EQ(dialogs.Errors.size(), 1);
  EXPECT_EQ(dialogs.Errors[0], QString::fromUtf8(kWRSNoSoundDeviceMessage));
  SetOutputAudioChoices(before);
}

}  // namespace
}  // namespace morvandelisk
