// The controls around the main window's monitoring views, offscreen (no
// OpenGL: every view unusable, the window still works): the meter's menu and
// the spectrum page's limits.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "WindowTestApp.h"
#include "app/FormMain.h"
#include "app/GLViewWidget.h"
#include "app/core/MonitorControls.h"
#include "engine/EngineStartup.h"
#include "engine/SincTable.h"
#include "support/TestSupport.h"

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

fs::path TempDir(const std::string& name) { return testsupport::FreshTempDir("views_gui_" + name); }

QApplication& App() { return WindowTestApp({"app_main_window_views_gui_tests"}); }

struct WindowFixture : ::testing::Test {
  WindowFixture() {
    App();
    dir = TempDir("window");
    TFormMainOptions options;
    options.Dialogs = &dialogs;
    options.SettingsFileName = (dir / "morvandelisk.ini").string();
    window = std::make_unique<TFormMain>(options);
    window->resize(1000, 640);
    window->show();
    QApplication::processEvents();
  }
  ~WindowFixture() override {
    window->Song()->Modified = kFalse;
    window.reset();
    fs::remove_all(dir);
  }
  TFormMain& W() { return *window; }
  TScriptedDialogs dialogs = OpenOnlyDialogs();
  fs::path dir;
  std::unique_ptr<TFormMain> window;
};

TEST_F(WindowFixture, SpectrumLimitsAreOnTheSpectrumPageWithTheirRangesAndValues) {
  const struct {
    const TSpectrumEditSpec& spec;
    QDoubleSpinBox* edit;
    const char* text;
  } edits[] = {
      {kSpectrumMinHzEdit, W().sDecimalSpinEditMasterSpectrumAnalyzerMinHz, "21.00"},
      {kSpectrumMaxHzEdit, W().sDecimalSpinEditMasterSpectrumAnalyzerMaxHz, "22050.00"},
      {kSpectrumMaxdBEdit, W().sDecimalSpinEditMasterSpectrumAnalyzerMaxdB, "12.00"},
      {kSpectrumMindBEdit, W().sDecimalSpinEditMasterSpectrumAnalyzerMindB, "-96.00"},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.spec.Name);
    ASSERT_NE(e.edit, nullptr);
    EXPECT_EQ(W().findChild<QDoubleSpinBox*>(QString::fromLatin1(e.spec.Name)), e.edit);
    EXPECT_TRUE(W().sTabSheetTopMasterSpectrumAnalyzer->isAncestorOf(e.edit));
    EXPECT_EQ(e.edit->minimum(), e.spec.Minimum);
    EXPECT_EQ(e.edit->maximum(), e.spec.Maximum);
    EXPECT_EQ(e.edit->value(), e.spec.Value);
    EXPECT_EQ(e.edit->text(), QString::fromLatin1(e.text));  // C locale
  }
  // The view keeps its page, beside the limits.
  EXPECT_EQ(W().OpenGLControls[kSpectrumAnalyzerView]->parentWidget(), W().sTabSheetTopMasterSpectrumAnalyzer);
}

TEST_F(WindowFixture, TheSplitterButtonShowsAndHidesTheLevelLimits) {
  W().PageControlBottom->setCurrentWidget(W().sTabSheetTopMasterSpectrumAnalyzer);
  QApplication::processEvents();
  QWidget* panel = W().sPanelMasterSpectrumAnalyzerMinMaxdB;
  QPushButton* button = W().sButtonMasterSpectrumAnalyzerMinMaxdBSplitter;
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(button->text(), "<");
  // The button fills its narrow panel, which passes on its size.
  EXPECT_EQ(button->geometry(), W().sPanelMasterSpectrumAnalyzerMinMaxdBSplitter->rect());
  EXPECT_GT(button->height(), 50);

  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(button->text(), ">");
  EXPECT_TRUE(panel->isAncestorOf(W().sDecimalSpinEditMasterSpectrumAnalyzerMaxdB));
  EXPECT_TRUE(W().sDecimalSpinEditMasterSpectrumAnalyzerMindB->isVisible());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(button->text(), "<");

  // Hidden while another page shows, the panel still toggles.
  W().PageControlBottom->setCurrentWidget(W().TabSheetBottomGlobalSettings);
  W().sButtonMasterSpectrumAnalyzerMinMaxdBSplitterClick();
  EXPECT_TRUE(panel->isVisibleTo(W().sTabSheetTopMasterSpectrumAnalyzer));
  EXPECT_EQ(button->text(), ">");
}

TEST_F(WindowFixture, ThePaintReadsTheSpinEditsAndTheMeterSettings) {
  W().sDecimalSpinEditMasterSpectrumAnalyzerMinHz->setValue(1000);
  W().sDecimalSpinEditMasterSpectrumAnalyzerMaxHz->setValue(500);
  W().sDecimalSpinEditMasterSpectrumAnalyzerMaxdB->setValue(0);
  W().sDecimalSpinEditMasterSpectrumAnalyzerMindB->setValue(-48.5);
  TMonitorInputs in;
  W().ApplyMonitorControls(in);
  EXPECT_EQ(in.MinHz, 1000);
  EXPECT_EQ(in.MaxHz, 500);
  EXPECT_EQ(in.MaxdB, 0);
  EXPECT_EQ(in.MindB, -48.5);
  EXPECT_FALSE(in.MeterShowsRMS);
  EXPECT_TRUE(in.MeterShowsdB);
  // The paint's axis is its own; the spin edits keep their values.
  in.MonitorFrames = W().State.Monitor->MonitorFrames;
  W().MonitorViews->PrepareData(kSpectrumAnalyzerView, in);
  EXPECT_DOUBLE_EQ(W().MonitorViews->LastRange.MinHz, 500 - kSpectrumBinHz);
  EXPECT_DOUBLE_EQ(W().MonitorViews->LastRange.MaxHz, 1000 + kSpectrumBinHz);
  EXPECT_EQ(W().sDecimalSpinEditMasterSpectrumAnalyzerMinHz->value(), 1000);
  EXPECT_EQ(W().sDecimalSpinEditMasterSpectrumAnalyzerMaxHz->value(), 500);
  // Typed text in the C locale.
  QDoubleSpinBox* minHz = W().sDecimalSpinEditMasterSpectrumAnalyzerMinHz;
  minHz->selectAll();
  QTest::keyClicks(minHz, "440.5");
  QTest::keyClick(minHz, Qt::Key_Return);
  EXPECT_EQ(minHz->value(), 440.5);
  // Limits are display settings, never a change of the song.
  EXPECT_EQ(W().Song()->Modified, kFalse);
}

TEST_F(WindowFixture, TheMeterMenuOpensOnTheMeterChecksAndSwitchesTheMeter) {
  ASSERT_NE(W().PopupMenuMeter, nullptr);
  for (QAction* a : {W().MeterPeak1, W().MeterRMS1, W().MeterLinear1, W().MeterdB1}) ASSERT_NE(a, nullptr);
  EXPECT_EQ(W().findChild<QAction*>("MeterRMS1"), W().MeterRMS1);

  // A right click on the meter opens the menu with peak and dB checked.
  W().MeterRMS1->setChecked(true);  // stale checks are set right on opening
  W().MeterLinear1->setChecked(true);
  QWidget* meter = W().OpenGLControls[kPeakMeterView];
  QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(10, 10), meter->mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(meter, &click);
  EXPECT_TRUE(W().PopupMenuMeter->isVisible());
  EXPECT_TRUE(W().MeterPeak1->isChecked());
  EXPECT_FALSE(W().MeterRMS1->isChecked());
  EXPECT_TRUE(W().MeterdB1->isChecked());
  EXPECT_FALSE(W().MeterLinear1->isChecked());
  W().PopupMenuMeter->hide();

  // RMS: the held levels start again and the label shows the RMS values.
  TMonitorView& m = *W().State.Monitor;
  W().MonitorViews->MeterHold = {0.9f, 0.9f, 1.0f};
  W().MeterRMS1->trigger();
  EXPECT_EQ(W().State.MeterShowsRMS, -1);
  EXPECT_EQ(W().MonitorViews->MeterHold, (std::array<float, 3>{0, 0, 0}));
  m.PeakLeft = 1.0;
  m.PeakRight = 1.0;
  m.RMSLeft = 0.5;
  m.RMSRight = 0.0;
  W().RefreshMonitorViews();
  EXPECT_EQ(W().sLabelPeakMeterValues->text(), "-6.02 dB\r\n-Inf dB");
  W().MeterLinear1->trigger();
  EXPECT_EQ(W().State.MeterShowsdB, 0);
  W().MeterPeak1->trigger();
  EXPECT_EQ(W().State.MeterShowsRMS, 0);
  W().RefreshMonitorViews();
  EXPECT_EQ(W().sLabelPeakMeterValues->text(), "0.00 dB\r\n0.00 dB");
  W().MeterdB1->trigger();
  EXPECT_EQ(W().State.MeterShowsdB, -1);

  // The label opens the same menu, now with linear unchecked again.
  QContextMenuEvent onLabel(QContextMenuEvent::Mouse, QPoint(2, 2),
                            W().sLabelPeakMeterValues->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(W().sLabelPeakMeterValues, &onLabel);
  EXPECT_TRUE(W().PopupMenuMeter->isVisible());
  EXPECT_TRUE(W().MeterPeak1->isChecked());
  EXPECT_TRUE(W().MeterdB1->isChecked());
  W().PopupMenuMeter->hide();
  // Offscreen every view is unusable; the menu and label still work.
  EXPECT_EQ(W().MonitorViews->Views[kPeakMeterView].VisualizerState, -1);
  EXPECT_EQ(W().Song()->Modified, kFalse);
}

}  // namespace
