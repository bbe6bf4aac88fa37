// The main window's monitoring views on a real display: a corpus song played
// through SDL2's disk driver, every monitoring page shown and pictured.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "WindowTestApp.h"
#include "app/FormMain.h"
#include "app/GLViewWidget.h"
#include "engine/EngineStartup.h"
#include "engine/SincTable.h"
#include "tests/engine/CodeTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

fs::path TempDir(const std::string& name) { return testsupport::FreshTempDir("gl_" + name); }

QApplication& App() { return WindowTestApp({"app_main_window_gl_tests", /*GL=*/true, /*NullAudio=*/false}); }

// Converts to RGB888 so each pixel is three bytes, and scans only width*3 bytes per row so any row
// padding is never read. The first channel byte above 8 counts as lit: a pixel (0,0,9) lights the
// image, while (8,8,8) does not, so near-black values are ignored.
bool AnyLit(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  for (int y = 0; y < rgb.height(); ++y) {
    const uchar* line = rgb.constScanLine(y);
    for (int x = 0; x < rgb.width() * 3; ++x)
      if (line[x] > 8) return true;
  }
  return false;
}

}  // namespace

TEST(MainWindowGL, PlayedSongOnEveryMonitorPage) {
  App();
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (!TGLViewWidget::OpenGLAvailable()) GTEST_SKIP() << "no OpenGL here";
  MORVANDELISK_REQUIRE_SHARED(source, "corpus/s3m/libxmp-data/inside_out.s3m");
  const fs::path dir = TempDir("monitor_pages");
  const fs::path capture = dir / "capture.raw";
  // The destructor removes the temporary folder on every way out of the test, including failed
  // ASSERTs. Because it is declared before diskOutput, it runs after diskOutput is destroyed.
  struct RemoveDir {
    fs::path dir;
    ~RemoveDir() { fs::remove_all(dir); }
  } removeDir{dir};
  const TDiskCapture diskOutput(capture, 0);

  TScriptedDialogs dialogs = OpenOnlyDialogs(source.string());
  TFormMainOptions options;
  options.Dialogs = &dialogs;
  options.SettingsFileName = (dir / "morvandelisk.ini").string();
  auto window = std::make_unique<TFormMain>(options);
  TFormMain& w = *window;
  w.resize(1024, 640);
  w.show();
  RunEvents(100);
  // Every view slot must hold a widget before TViewPaints watches the array and the pages index
  // into it.
  for (TGLViewWidget* view : w.OpenGLControls) ASSERT_NE(view, nullptr);
  ASSERT_NE(w.sLabelPeakMeterValues, nullptr);
  w.Open1Click();
  TViewPaints paints(w.OpenGLControls.data(), w.OpenGLControls.size());
  w.Play1Click();
  ASSERT_EQ(w.Song()->Playing, kTrue);
  // Until the song is heard: the refresh's level of what is being heard.
  ASSERT_TRUE(RunEventsUntil([&] { return w.State.Monitor->PeakLeft > 0 || w.State.Monitor->PeakRight > 0; }))
      << "nothing heard after Play";

  struct Page {
    QWidget* Sheet;
    int View;
    const char* Name;
  };
  // View is an index into both OpenGLControls and MonitorViews->Views. Name labels the trace and
  // the screenshot file.
  const Page pages[] = {
      {w.TabSheetTopChannelOscilloscopes, kChannelOscilloscopesView, "channel_oscilloscopes"},
      {w.sTabSheetTopMasterOscilloscope, kMasterOscilloscopeView, "master_oscilloscope"},
      {w.sTabSheetTopMasterSpectrumAnalyzer, kSpectrumAnalyzerView, "master_spectrum_analyzer"},
      {w.sTabSheetTopMasterSignalAnalyzer, kSignalAnalyzerView, "master_signal_analyzer"},
      {w.sTabSheetTopMasterSpectrogram, kSpectrogramView, "master_spectrogram"},
  };
  const fs::path shots = testsupport::BinaryDir() / "Testing" / "screenshots";
  fs::create_directories(shots);
  for (const Page& page : pages) {
    SCOPED_TRACE(page.Name);
    w.PageControlBottom->setCurrentWidget(page.Sheet);
    // Several refreshes paint the shown page's view.
    EXPECT_TRUE(paints.RunUntilPainted(std::size_t(page.View), 3)) << "the view was not painted";
    TGLViewWidget* view = w.OpenGLControls[std::size_t(page.View)];
    // The view must have been placed into the sheet that was just shown, not only painted.
    EXPECT_EQ(view->parentWidget(), page.Sheet);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->GLProblem(), "");
    const QImage drawn = view->GrabFramebuffer();
    // A VisualizerState of -1 fails the check, and the message prints that view's Failure text.
    EXPECT_NE(w.MonitorViews->Views[std::size_t(page.View)].VisualizerState, -1)
        << w.MonitorViews->Views[std::size_t(page.View)].Failure;
    EXPECT_FALSE(drawn.isNull());
    EXPECT_TRUE(AnyLit(drawn)) << "the view drew nothing";
    // Saves the whole window, not only the view, as Testing/screenshots/main_window_<Name>.png,
    // for example main_window_master_spectrogram.png. The result of save is not checked.
    w.grab().toImage().save(
        QString::fromStdString((shots / (std::string("main_window_") + page.Name + ".png")).string()));
  }
  // The meter beside the transport buttons and its label follow the song.
  EXPECT_NE(w.MonitorViews->Views[kPeakMeterView].VisualizerState, -1);
  // The peak meter has no page in the table, so it is checked once, after every page has been
  // shown.
  EXPECT_TRUE(AnyLit(w.OpenGLControls[kPeakMeterView]->GrabFramebuffer()));
  EXPECT_TRUE(w.sLabelPeakMeterValues->text().endsWith(" dB")) << w.sLabelPeakMeterValues->text().toStdString();

  w.Stop1Click();
  RunEvents(300);
  // Modified is cleared so the window is destroyed with no unsaved song to ask about.
  w.Song()->Modified = kFalse;
  window.reset();  // frees the views' renderers in their own contexts
}
