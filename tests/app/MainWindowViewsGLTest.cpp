// The main window end to end on a real display: a song with a 440 Hz sine on
// channel 1 (channel 2 silent) played through SDL2's disk driver; every
// monitoring page pictured and checked against the song and the capture.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "WindowTestApp.h"
#include "app/FormMain.h"
#include "engine/CodeMemory.h"
#include "views/widgets/GLViewWidget.h"
#include "views/OpenGLShader.h"
#include "editors/widgets/PatternEditor.h"
#include "engine/EngineStartup.h"
#include "engine/ModuleWriter.h"
#include "engine/SincTable.h"
#include "tests/support/TestSupport.h"

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

fs::path TempDir(const std::string& name) { return testsupport::FreshTempDir("views_gl_" + name); }

QApplication& App() { return WindowTestApp({"app_main_window_views_gl_tests", /*GL=*/true, /*NullAudio=*/false}); }

// The window as these tests use it: shown at 1024x640 over scripted
// open-only dialogs, settings in the test's folder, the song opened.
// The test's folder goes with the test, whichever way it ends.
struct TRemoveDirAtEnd {
  fs::path Dir;
  ~TRemoveDirAtEnd() { fs::remove_all(Dir); }
};

struct TOpenedWindow {
  TOpenedWindow(const fs::path& dir, const fs::path& song) {
    Dialogs = OpenOnlyDialogs(song.string());
    TFormMainOptions options;
    options.Dialogs = &Dialogs;
    options.SettingsFileName = (dir / "morvandelisk.ini").string();
    Window = std::make_unique<TFormMain>(options);
    Window->resize(1024, 640);
    Window->show();
    Window->Open1Click();
  }
  TScriptedDialogs Dialogs;  // outlives the window, which keeps a pointer
  std::unique_ptr<TFormMain> Window;
};

// A song file: instrument 1 a looped sine of 100 frames at a C-4 rate of
// 44,000 Hz, so C-4 sounds at 440 Hz; one note at row 0 of channel 1.
void WriteSineSong(const fs::path& path) {
  auto song = std::make_unique<TSongEngine>();
  SongInit(song.get(), 44100);
  TSongInstrument* instrument = SongInstrument(song.get(), 1);
  constexpr std::uint32_t kPeriod = 100, kLength = kPeriod * 100;
  instrument->Type = kInstrumentSample;
  instrument->Volume = 64;
  instrument->C4Speed = 44000;
  instrument->Length = kLength;
  instrument->LoopStart = 0;
  instrument->LoopEnd = kLength;
  instrument->Flags = kInstrumentFlagLoop;
  std::memcpy(instrument->Magic, "SCRS", 4);
  std::memcpy(instrument->Name, "sine 440", 9);
  instrument->SampleData = AllocateSampleFrames(kLength);
  for (std::uint32_t i = 0; i < kLength; ++i)
    instrument->SampleData[2 * i] = instrument->SampleData[2 * i + 1] =
        float(0.5 * std::sin(2 * M_PI * double(i) / kPeriod));
  // Pattern 0 starts the note; empty pattern 1 follows a hundred times (over
  // twelve minutes), so the note is never struck again while the test runs
  // however slowly: a new strike overlaps the old note's fade.
  song->Header.OrderCount = 101;
  song->Orders[0] = 0;
  for (int i = 1; i <= 100; ++i) song->Orders[i] = 1;
  song->Orders[101] = 255;
  song->Patterns[0][0][0] = {48, 1, 255, 0, 0};  // C-4, instrument 1, channel 1
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(SaveModule(song.get(), bytes, false, false));
  SongDone(song.get());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Reads the pattern view's paint count.
struct TPatternPaintCounter {
  TPatternEditorGLView* View;
  std::uint64_t operator()() const { return View ? View->PaintCount : 0; }
};

int Brightness(QColor c) { return c.red() + c.green() + c.blue(); }

// Pixels of a cell that differ from the reference by more than dither.
int ChangedPixels(const QImage& a, const QImage& b, QRect cell) {
  int changed = 0;
  for (int y = cell.top(); y <= cell.bottom(); ++y)
    for (int x = cell.left(); x <= cell.right(); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      changed += std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue()) > 40;
    }
  return changed;
}

// 20 log10 of the largest magnitude of one side of the capture (16-bit
// stereo frames), full scale 32,767.
double CapturePeakdB(const std::vector<unsigned char>& bytes, int side) {
  int peak = 0;
  for (std::size_t i = 4 * 0 + 2 * std::size_t(side); i + 1 < bytes.size(); i += 4) {
    const std::int16_t s = std::int16_t(bytes[i] | bytes[i + 1] << 8);
    peak = std::max(peak, std::abs(int(s)));
  }
  return 20 * std::log10(peak / 32767.0);
}

void Save(const QImage& image, const std::string& name) {
  const fs::path shots = testsupport::BinaryDir() / "Testing" / "screenshots";
  fs::create_directories(shots);
  image.save(QString::fromStdString((shots / ("main_window_sine_" + name + ".png")).string()));
}

TEST(MainWindowViewsGL, SineOnChannelOneOnEveryPage) {
  App();
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (!TGLViewWidget::OpenGLAvailable()) GTEST_SKIP() << "no OpenGL here";
  const fs::path dir = TempDir("sine");
  const fs::path songFile = dir / "sine440.mvk";
  WriteSineSong(songFile);
  if (HasFatalFailure()) return;
  const fs::path capture = dir / "capture.raw";
  // Paced like a device (SDL's own delay per buffer), so the screen refresh
  // follows what is heard.
  const TRemoveDirAtEnd removeDir{dir};
  const TDiskCapture diskOutput(capture, -1);

  TOpenedWindow opened(dir, songFile);
  TFormMain& w = *opened.Window;
  ASSERT_EQ(SongInstrument(w.Song(), 1)->C4Speed, 44000u);
  ASSERT_EQ(w.Song()->Orders[100], 1);

  // Silence first: the channel scopes as they look with nothing playing.
  TViewPaints paints(w.OpenGLControls.data(), w.OpenGLControls.size());
  w.PageControlBottom->setCurrentWidget(w.TabSheetTopChannelOscilloscopes);
  ASSERT_TRUE(paints.RunUntilPainted(kChannelOscilloscopesView, 3));
  TGLViewWidget* scopes = w.OpenGLControls[kChannelOscilloscopesView];
  const QImage silent = scopes->GrabFramebuffer().convertToFormat(QImage::Format_RGB888);

  w.Play1Click();
  ASSERT_EQ(w.Song()->Playing, kTrue);
  // Until the sine is heard (the refresh's level of what is being heard),
  // then a few more refreshes.
  ASSERT_TRUE(RunEventsUntil([&] { return w.State.Monitor->PeakLeft > 0; })) << "nothing heard after Play";
  ASSERT_TRUE(paints.RunUntilPainted(kPeakMeterView, 3));

  struct Page {
    QWidget* Sheet;
    int View;
    const char* Name;
  };
  const Page pages[] = {
      {w.TabSheetTopChannelOscilloscopes, kChannelOscilloscopesView, "channel_oscilloscopes"},
      {w.sTabSheetTopMasterOscilloscope, kMasterOscilloscopeView, "master_oscilloscope"},
      {w.sTabSheetTopMasterSpectrumAnalyzer, kSpectrumAnalyzerView, "master_spectrum_analyzer"},
      {w.sTabSheetTopMasterSignalAnalyzer, kSignalAnalyzerView, "master_signal_analyzer"},
      {w.sTabSheetTopMasterSpectrogram, kSpectrogramView, "master_spectrogram"},
  };
  std::array<QImage, kMonitorViewCount> pictures;
  for (const Page& page : pages) {
    SCOPED_TRACE(page.Name);
    w.PageControlBottom->setCurrentWidget(page.Sheet);
    // Several refreshes paint the shown page's view.
    EXPECT_TRUE(paints.RunUntilPainted(std::size_t(page.View), 3)) << "the view was not painted";
    const TVisualizerView& v = w.MonitorViews->Views[std::size_t(page.View)];
    EXPECT_EQ(v.VisualizerState, 1) << v.Failure;
    pictures[std::size_t(page.View)] =
        w.OpenGLControls[std::size_t(page.View)]->GrabFramebuffer().convertToFormat(QImage::Format_RGB888);
    Save(pictures[std::size_t(page.View)], page.Name);
    Save(w.grab().toImage(), std::string(page.Name) + "_window");
  }
  pictures[kPeakMeterView] = w.OpenGLControls[kPeakMeterView]->GrabFramebuffer().convertToFormat(QImage::Format_RGB888);
  Save(pictures[kPeakMeterView].scaled(pictures[kPeakMeterView].size() * 4), "peak_meter_playing_x4");

  // The level limits beside the spectrum: the view narrows and still draws.
  w.PageControlBottom->setCurrentWidget(w.sTabSheetTopMasterSpectrumAnalyzer);
  const int wide = w.OpenGLControls[kSpectrumAnalyzerView]->width();
  w.sButtonMasterSpectrumAnalyzerMinMaxdBSplitterClick();
  EXPECT_TRUE(paints.RunUntilPainted(kSpectrumAnalyzerView, 2));
  EXPECT_LT(w.OpenGLControls[kSpectrumAnalyzerView]->width(), wide);
  EXPECT_EQ(w.MonitorViews->Views[kSpectrumAnalyzerView].VisualizerState, 1);
  Save(w.grab().toImage(), "master_spectrum_analyzer_limits_window");
  w.sButtonMasterSpectrumAnalyzerMinMaxdBSplitterClick();

  // Channel scopes: a waveform in channel 1's cell, no change in any other.
  const QImage& playing = pictures[kChannelOscilloscopesView];
  ASSERT_EQ(playing.size(), silent.size());
  const int cellWidth = playing.width() / 8, cellHeight = playing.height() / 4;
  for (int channel = 0; channel < 32; ++channel) {
    const QRect cell((channel % 8) * cellWidth + 1, (channel / 8) * cellHeight + 1, cellWidth - 2, cellHeight - 2);
    const int changed = ChangedPixels(playing, silent, cell);
    if (channel == 0)
      EXPECT_GT(changed, cellWidth) << "no waveform in channel 1's scope";
    else
      EXPECT_EQ(changed, 0) << "channel " << channel + 1;
  }

  // Spectrum: the paint's columns and the drawn curve peak at 440 Hz.
  const double scale = 1.0 / (std::log10(22050.0) - std::log10(21.0));
  const double at440 = (std::log10(440.0) - std::log10(21.0)) * scale;
  for (int side = 0; side < 2; ++side) {
    const auto& columns = w.MonitorViews->SpectrumDisplay[std::size_t(side)];
    const int peak = int(std::max_element(columns.begin(), columns.end()) - columns.begin());
    EXPECT_NEAR(peak, at440 * kSpectrumColumns, 3) << "side " << side;
  }
  const QImage& spectrum = pictures[kSpectrumAnalyzerView];
  int highestRow = spectrum.height(), highestColumn = -1;
  for (int x = 2; x < spectrum.width() - 2; ++x)
    for (int y = 0; y < spectrum.height() / 2; ++y) {
      const QColor c = spectrum.pixelColor(x, y);
      if (std::max(c.green(), c.red()) > 200 && c.blue() < 60) {  // the curve (the grid is grey)
        if (y < highestRow) highestRow = y, highestColumn = x;
        break;
      }
    }
  EXPECT_NEAR(highestColumn, at440 * spectrum.width(), 6) << "top of the curve at row " << highestRow;

  // The peak label against the capture, side by side.
  const QStringList lines = w.sLabelPeakMeterValues->text().split(QStringLiteral("\r\n"));
  ASSERT_EQ(lines.size(), 2) << w.sLabelPeakMeterValues->text().toStdString();
  const std::vector<unsigned char> captured = testsupport::ReadFileBytes(capture);
  ASSERT_GT(captured.size(), 4u * 44100 / 2) << "the disk driver wrote too little";
  for (int side = 0; side < 2; ++side) {
    ASSERT_TRUE(lines[side].endsWith(QStringLiteral(" dB"))) << lines[side].toStdString();
    bool number = false;
    const double shown = lines[side].chopped(3).toDouble(&number);
    ASSERT_TRUE(number) << lines[side].toStdString();
    EXPECT_NEAR(shown, CapturePeakdB(captured, side), 0.1) << "side " << side;
  }
  EXPECT_GT(Brightness(pictures[kPeakMeterView].pixelColor(20, 5)), 200) << "the meter shows no level";

  // Stopped: silence is heard, the meter falls to empty, however many
  // refreshes that takes.
  w.Stop1Click();
  const auto dark = [](const QImage& meter) {
    for (int x = 2; x < meter.width(); x += 4)
      for (int y : {meter.height() / 4, 3 * meter.height() / 4})
        if (Brightness(meter.pixelColor(x, y)) >= 100) return false;
    return true;
  };
  int looked = -1;  // the meter's paint count at the last look (a grab paints too)
  RunEventsUntil([&] {
    if (w.sLabelPeakMeterValues->text() != "-Inf dB\r\n-Inf dB" || paints.Of(kPeakMeterView) == looked) return false;
    const QImage meter = w.OpenGLControls[kPeakMeterView]->GrabFramebuffer().convertToFormat(QImage::Format_RGB888);
    looked = paints.Of(kPeakMeterView);
    return dark(meter);
  });
  EXPECT_EQ(w.sLabelPeakMeterValues->text(), "-Inf dB\r\n-Inf dB");
  const QImage stopped = w.OpenGLControls[kPeakMeterView]->GrabFramebuffer().convertToFormat(QImage::Format_RGB888);
  Save(stopped.scaled(stopped.size() * 4), "peak_meter_stopped_x4");
  for (int x = 2; x < stopped.width(); x += 4)
    for (int y : {stopped.height() / 4, 3 * stopped.height() / 4})
      EXPECT_LT(Brightness(stopped.pixelColor(x, y)), 100) << x << "," << y;

  w.Song()->Modified = kFalse;
  opened.Window.reset();
}

// Pumps events until the condition holds or the deadline passes.
template <typename F>
bool PumpUntil(F condition, int deadlineMilliseconds = 60000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMilliseconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Pumps events until the UI update thread ran this many more refreshes.
bool PumpRefreshes(TFormMain& w, std::uint64_t count) {
  const std::uint64_t until = w.UIUpdateThread->Refreshes + count;
  return PumpUntil([&] { return w.UIUpdateThread->Refreshes >= until; });
}

std::array<std::uint64_t, kMonitorViewCount> PaintCounts(TFormMain& w) {
  std::array<std::uint64_t, kMonitorViewCount> counts{};
  for (int v = 0; v < kMonitorViewCount; ++v) counts[std::size_t(v)] = w.OpenGLControls[std::size_t(v)]->PaintCount;
  return counts;
}

// The paints the window system asks for itself: an expose of a view's own
// window (a window of another test on the same display going away from
// over it) draws the view again, whatever the refresh does. The checks of
// what the refresh paints leave them out. Watches the views whose windows
// exist when it is made.
class TExposePaints final : public QObject {
 public:
  explicit TExposePaints(TFormMain& w) {
    for (TGLViewWidget* view : w.OpenGLControls) Watch(view);
    Watch(w.PatternEditor->GLView);
  }
  std::uint64_t Of(const TGLViewWidget* view) const {
    const auto found = counts_.find(view != nullptr ? view->Surface() : nullptr);
    return found == counts_.end() ? 0 : found->second;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only an expose that leaves the window on the screen draws.
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) ++counts_[watched];
    return false;
  }

 private:
  void Watch(TGLViewWidget* view) {
    if (view != nullptr && view->Surface() != nullptr) view->Surface()->installEventFilter(this);
  }
  std::map<const QObject*, std::uint64_t> counts_;
};

// What the refresh painted of each view: its paints without the exposes.
std::array<std::uint64_t, kMonitorViewCount> RefreshPaints(TFormMain& w, const TExposePaints& exposes) {
  std::array<std::uint64_t, kMonitorViewCount> counts = PaintCounts(w);
  for (int v = 0; v < kMonitorViewCount; ++v) counts[std::size_t(v)] -= exposes.Of(w.OpenGLControls[std::size_t(v)]);
  return counts;
}

// A window at rest paints nothing; playing, only the shown page's view and
// the meter paint, at most once per refresh and 60 times a second, and a
// minimized window paints nothing at all.
TEST(MainWindowViewsGL, PaintsOnlyWhatChangedAndIsSeen) {
  App();
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (!TGLViewWidget::OpenGLAvailable()) GTEST_SKIP() << "no OpenGL here";
  const fs::path dir = TempDir("paints");
  const fs::path songFile = dir / "sine440.mvk";
  WriteSineSong(songFile);
  if (HasFatalFailure()) return;
  const TRemoveDirAtEnd removeDir{dir};
  const TDiskCapture diskOutput(dir / "capture.raw", -1);
  TOpenedWindow opened(dir, songFile);
  TFormMain& w = *opened.Window;
  w.PageControlBottom->setCurrentWidget(w.sTabSheetTopMasterSpectrumAnalyzer);
  TPatternPaintCounter editor{w.PatternEditor->GLView};

  // Stopped: once the views drew what they were given (a run of refreshes
  // without a paint: the window's first show and the song's opening paint
  // too), silence paints nothing more, refresh after refresh.
  ASSERT_TRUE(PumpUntil([&] {
    return w.MonitorViews->Views[kSpectrumAnalyzerView].VisualizerState == 1 &&
           w.MonitorViews->Views[kPeakMeterView].VisualizerState == 1;
  })) << "the views never drew";
  const auto settleEnd = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool settled = false;
  while (!settled && std::chrono::steady_clock::now() < settleEnd) {
    const auto counts = PaintCounts(w);
    ASSERT_TRUE(PumpRefreshes(w, 20));
    settled = PaintCounts(w) == counts;
  }
  ASSERT_TRUE(settled) << "a stopped window never stopped painting";
  const TExposePaints exposes(w);
  auto editorPaints = [&] { return editor() - exposes.Of(w.PatternEditor->GLView); };
  const auto still = RefreshPaints(w, exposes);
  const std::uint64_t editorStill = editorPaints();
  ASSERT_TRUE(PumpRefreshes(w, 40));
  EXPECT_EQ(RefreshPaints(w, exposes), still) << "a still window kept painting";
  EXPECT_EQ(editorPaints(), editorStill) << "the pattern view kept painting";

  // Playing: the shown view and the meter paint, paced; hidden pages never.
  w.Play1Click();
  const auto beforePlay = RefreshPaints(w, exposes);
  const std::uint64_t refreshesBefore = w.UIUpdateThread->Refreshes;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] {
    const auto paints = RefreshPaints(w, exposes);
    return paints[kSpectrumAnalyzerView] >= beforePlay[kSpectrumAnalyzerView] + 20 &&
           paints[kPeakMeterView] >= beforePlay[kPeakMeterView] + 20;
  })) << "the shown views did not follow the song";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto playing = RefreshPaints(w, exposes);
  for (int v : {int(kSpectrumAnalyzerView), int(kPeakMeterView)}) {
    const std::uint64_t paints = playing[std::size_t(v)] - beforePlay[std::size_t(v)];
    EXPECT_LE(paints, w.UIUpdateThread->Refreshes - refreshesBefore + 1) << "view " << v;
    EXPECT_LE(double(paints), 60.0 * seconds + 2.0) << "view " << v << " over " << seconds << " s";
  }
  for (int v : {int(kChannelOscilloscopesView), int(kMasterOscilloscopeView), int(kSignalAnalyzerView),
                int(kSpectrogramView)})
    EXPECT_EQ(playing[std::size_t(v)], still[std::size_t(v)]) << "hidden view " << v << " painted";

  // Minimized while playing: nothing paints; shown again, the views follow.
  w.showMinimized();
  ASSERT_TRUE(PumpRefreshes(w, 3));
  const auto minimized = RefreshPaints(w, exposes);
  ASSERT_TRUE(PumpRefreshes(w, 40));
  EXPECT_EQ(RefreshPaints(w, exposes), minimized) << "a minimized window painted";
  w.showNormal();
  EXPECT_TRUE(PumpUntil([&] {
    const auto paints = RefreshPaints(w, exposes);
    return paints[kPeakMeterView] >= minimized[kPeakMeterView] + 5 &&
           paints[kSpectrumAnalyzerView] >= minimized[kSpectrumAnalyzerView] + 5;
  })) << "the views did not paint again once shown";

  w.Stop1Click();
  w.Song()->Modified = kFalse;
  opened.Window.reset();
}

// Whether a picture has anything lit: brighter than the grey line between
// the halves (3 x 66) and the dither of a dark one.
bool AnyBright(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); x += 2)
      if (Brightness(rgb.pixelColor(x, y)) > 300) return true;
  return false;
}

// Pumps refreshes until a run of them paints nothing.
bool SettlesWithin(TFormMain& w, int seconds, std::uint64_t quietRefreshes = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const auto counts = PaintCounts(w);
    if (!PumpRefreshes(w, quietRefreshes)) return false;
    if (PaintCounts(w) == counts) return true;
  }
  return false;
}

// After Stop the views settle and then paint nothing: the meter empties
// (-Inf), the spectrum falls to nothing, the spectrogram keeps its last
// picture rather than being swept by the silence the device goes on
// playing. A new song clears that picture.
TEST(MainWindowViewsGL, AfterStopTheViewsSettleThenPaintNothing) {
  App();
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (!TGLViewWidget::OpenGLAvailable()) GTEST_SKIP() << "no OpenGL here";
  const fs::path dir = TempDir("settle");
  const fs::path songFile = dir / "sine440.mvk";
  WriteSineSong(songFile);
  if (HasFatalFailure()) return;
  const TRemoveDirAtEnd removeDir{dir};
  const TDiskCapture diskOutput(dir / "capture.raw", -1);
  TOpenedWindow opened(dir, songFile);
  TFormMain& w = *opened.Window;
  TGLViewWidget* spectrogram = w.OpenGLControls[kSpectrogramView];

  // Playing on the spectrogram page until the sine shows there.
  w.PageControlBottom->setCurrentWidget(w.sTabSheetTopMasterSpectrogram);
  w.Play1Click();
  ASSERT_TRUE(RunEventsUntil([&] { return w.State.Monitor->PeakLeft > 0; })) << "nothing heard after Play";
  ASSERT_TRUE(PumpUntil([&] {
    PumpRefreshes(w, 5);
    return AnyBright(spectrogram->GrabFramebuffer());
  })) << "the spectrogram never showed the sine";

  w.Stop1Click();
  ASSERT_TRUE(SettlesWithin(w, 120)) << "the stopped window never stopped painting";
  const TExposePaints exposes(w);
  const auto settled = RefreshPaints(w, exposes);
  ASSERT_TRUE(PumpRefreshes(w, 40));
  EXPECT_EQ(RefreshPaints(w, exposes), settled) << "a settled window painted again";
  EXPECT_EQ(w.MonitorViews->MeterHold[0], 0.0f);
  EXPECT_EQ(w.MonitorViews->MeterHold[1], 0.0f);
  EXPECT_EQ(w.sLabelPeakMeterValues->text(), "-Inf dB\r\n-Inf dB");
  const QImage kept = spectrogram->GrabFramebuffer();
  Save(kept, "spectrogram_after_stop");
  EXPECT_TRUE(AnyBright(kept)) << "the silence swept the spectrogram's picture away";

  // The spectrum page shown again draws once and settles with nothing up.
  w.PageControlBottom->setCurrentWidget(w.sTabSheetTopMasterSpectrumAnalyzer);
  ASSERT_TRUE(SettlesWithin(w, 120));
  for (const auto& side : w.MonitorViews->SpectrumDisplay)
    for (float level : side) ASSERT_EQ(level, 0.0f);

  // A new song starts with cleared rings: the kept picture goes.
  w.PageControlBottom->setCurrentWidget(w.sTabSheetTopMasterSpectrogram);
  w.Song()->Modified = kFalse;  // nothing to ask about
  w.New1Click();
  ASSERT_TRUE(SettlesWithin(w, 120));
  EXPECT_FALSE(AnyBright(spectrogram->GrabFramebuffer())) << "the old song's picture stayed";
  w.Song()->Modified = kFalse;
  opened.Window.reset();
}

// Every view makes its GL objects once in its context: showing the pages
// again adds none, and they are all gone with the window.
TEST(MainWindowViewsGL, GLObjectsOncePerContextAndFreedWithIt) {
  App();
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (!TGLViewWidget::OpenGLAvailable()) GTEST_SKIP() << "no OpenGL here";
  const fs::path dir = TempDir("objects");
  const TRemoveDirAtEnd removeDir{dir};
  const TDiskCapture diskOutput(dir / "capture.raw", -1);
  const std::int64_t before = LiveGLObjects();
  {
    TScriptedDialogs dialogs = OpenOnlyDialogs();
    TFormMainOptions options;
    options.Dialogs = &dialogs;
    options.SettingsFileName = (dir / "morvandelisk.ini").string();
    TFormMain w(options);
    w.resize(1024, 640);
    w.show();
    QWidget* const pages[] = {w.TabSheetTopChannelOscilloscopes, w.sTabSheetTopMasterOscilloscope,
                              w.sTabSheetTopMasterSpectrumAnalyzer, w.sTabSheetTopMasterSignalAnalyzer,
                              w.sTabSheetTopMasterSpectrogram, w.TabSheetBottomGlobalSettings};
    std::int64_t afterFirstRound = 0;
    for (int round = 0; round < 3; ++round) {
      for (QWidget* page : pages) {
        w.PageControlBottom->setCurrentWidget(page);
        for (int v = 0; v < kPeakMeterView; ++v)
          if (w.OpenGLControls[std::size_t(v)]->parentWidget() == page) {
            const TVisualizerView& view = w.MonitorViews->Views[std::size_t(v)];
            ASSERT_TRUE(PumpUntil([&] { return view.VisualizerState == 1 && view.Renderer && view.Renderer->Ready; }))
                << "view " << v << " never drew";
          }
      }
      if (round == 0) afterFirstRound = LiveGLObjects();
    }
    EXPECT_GT(afterFirstRound, before);
    EXPECT_EQ(LiveGLObjects(), afterFirstRound) << "showing the pages again made GL objects";
    w.Song()->Modified = kFalse;
  }
  EXPECT_EQ(LiveGLObjects(), before) << "GL objects outlived the window";
}

}  // namespace
