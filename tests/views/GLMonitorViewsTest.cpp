// The six monitoring views painted from one monitoring state, as the screen
// refresh leaves it: a 440 Hz sine on channel 1 (the left side), channel 2
// silent. One screenshot per view.
#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <cmath>

#include "GLViewTestSupport.h"
#include "audio/Audio.h"
#include "views/MonitorViews.h"

using namespace glviewtest;
namespace mv = morvandelisk;

namespace {

// Owns the buffers that the monitoring inputs point into, plus one widget per view. frames is
// interleaved stereo with the sine on the left and zeros on the right; only the first channel of
// scopes is set. ring holds kMonitorFrames values of -0.5 followed by kMonitorFrames values of
// +0.5.
struct TMonitorWindow {
  TMonitorWindow()
      : frames(2 * mv::kMonitorFrames),
        scopes(32 * mv::kMonitorFrames),
        ring(4 * mv::kMonitorFrames),
        spectrograms(256 * 2048) {
    App();
    mv::BuildAnalysisWindow();
    for (int k = 0; k < mv::kMonitorFrames; ++k) {
      // A 440 Hz sine at amplitude 0.5, sampled at 44100 Hz.
      const float s = float(0.5 * std::sin(2 * M_PI * 440.0 * k / 44100.0));
      frames[2 * k] = s;
      scopes[k] = s;  // channel 1's scope
    }
    for (int i = 0; i < mv::kMonitorFrames; ++i) ring[i] = -0.5f, ring[mv::kMonitorFrames + i] = 0.5f;
    inputs.MonitorFrames = frames.data();
    inputs.MonitorScopes = scopes.data();
    inputs.ScopeMinMaxRing = ring.data();
    inputs.SpectrogramLeft = spectrograms.data();
    // Both spectrograms share one zeroed buffer: left is its first half, right its second.
    inputs.SpectrogramRight = spectrograms.data() + spectrograms.size() / 2;
    inputs.DeltaTime = 0.02;
    inputs.PeakLeft = 0.5;
    // One size per view in view order; the last one is the peak meter's strip.
    const int sizes[mv::kMonitorViewCount][2] = {{1280, 400}, {1280, 400}, {1280, 400},
                                                 {1280, 400}, {1280, 400}, {200, 24}};
    for (int v = 0; v < mv::kMonitorViewCount; ++v) {
      auto& w = widgets[v];
      w = std::make_unique<mv::TGLViewWidget>();
      w->resize(sizes[v][0], sizes[v][1]);
      mv::TGLViewWidget* raw = w.get();
      // Lets each view make its own widget's context current before it touches its GL objects.
      views.Views[v].MakeOwnContextCurrent = raw->OwnContextHook();
      // The lambdas capture this and the raw widget pointer, so they must not run after the window
      // is gone.
      w->OnPaint = [this, v, raw] {
        views.Paint(v, raw->EntryPoints(), raw->GLProblem(), raw->PixelWidth(), raw->PixelHeight(), inputs);
      };
      w->OnResize = [this, v](std::int32_t width, std::int32_t height) { views.Resize(v, width, height); };
    }
  }
  ~TMonitorWindow() {
    // Views are freed while their widgets still exist, and the widgets go only afterwards.
    views.FreeAll();  // as the main window's destruction does, no view current
    for (auto& w : widgets) w.reset();
  }
  QImage Grab(int view) { return widgets[view]->GrabFramebuffer(); }

  std::vector<float> frames, scopes, ring, spectrograms;
  mv::TMonitorInputs inputs;
  mv::TMonitorViews views;
  std::array<std::unique_ptr<mv::TGLViewWidget>, mv::kMonitorViewCount> widgets;
};

// Sum of the three channels, from 0 to 765.
int Brightness(QColor c) { return c.red() + c.green() + c.blue(); }

TEST(MonitorViews, EachPageShowsTheHeardSignal) {
  SKIP_WITHOUT_DISPLAY();
  TMonitorWindow window;
  const char* names[] = {"page_channel_oscilloscopes", "page_master_oscilloscope", "page_spectrum_analyzer",
                         "page_signal_analyzer",       "page_spectrogram",         "page_peak_meter"};
  std::array<QImage, mv::kMonitorViewCount> pictures;
  for (int v = 0; v < mv::kMonitorViewCount; ++v) {
    pictures[v] = window.Grab(v).convertToFormat(QImage::Format_RGB888);
    SaveScreenshot(pictures[v], names[v]);
    EXPECT_EQ(window.views.Views[v].VisualizerState, 1) << names[v] << ": " << window.views.Views[v].Failure;
  }
  // Channel scopes: a waveform in channel 1's cell only. Its line leaves the
  // middle row somewhere; every other cell's line stays on it.
  const QImage& scopes = pictures[mv::kChannelOscilloscopesView];
  // Cells are 160 × 100 pixels (1280 / 8 by 400 / 4). This samples every third column of a cell
  // and rows 28 to 43, which lie away from the cell's middle row, and counts pixels brighter than
  // 200.
  auto lineAwayFromMiddle = [&](int cellX, int cellY) {
    int bright = 0;
    for (int x = cellX * 160 + 2; x < cellX * 160 + 158; x += 3)
      for (int y = cellY * 100 + 28; y < cellY * 100 + 44; ++y) bright += Brightness(scopes.pixelColor(x, y)) > 200;
    return bright;
  };
  EXPECT_GT(lineAwayFromMiddle(0, 0), 5);
  // Cell n sits in column n % 8 and row n / 8, so cell 9 is column 1, row 1.
  for (int cell = 1; cell < 32; ++cell) EXPECT_EQ(lineAwayFromMiddle(cell % 8, cell / 8), 0) << "cell " << cell;

  // Spectrum: the left half peaks at 440 Hz; the right half stays empty.
  const QImage& spectrum = pictures[mv::kSpectrumAnalyzerView];
  const double scale = 1.0 / (std::log10(22050.0) - std::log10(21.0));
  // Log-frequency axis from 21 to 22050 Hz: (2.6435 − 1.3222) / 3.0212 × 1280 ≈ 559.8, so the
  // expected column is 559.
  const int column440 = int((std::log10(440.0) - std::log10(21.0)) * scale * 1280);
  int highestRow = 400, highestColumn = -1;
  // For each column, only the topmost curve pixel in rows 0 to 199 counts (break); the highest of
  // these over all columns is kept.
  for (int x = 2; x < 1278; ++x)
    for (int y = 0; y < 200; ++y)
      // The curve: bright and without blue (the grid lines are grey).
      if (std::max(spectrum.pixelColor(x, y).green(), spectrum.pixelColor(x, y).red()) > 200 &&
          spectrum.pixelColor(x, y).blue() < 60) {
        if (y < highestRow) highestRow = y, highestColumn = x;
        break;
      }
  EXPECT_NEAR(highestColumn, column440, 6) << "top of the curve at row " << highestRow;
  // Row 395 lies near the bottom of the lower half; a pixel with green above 40 and blue below 6
  // there would be fill.
  for (int x = 2; x < 1278; x += 5) {
    const QColor c = spectrum.pixelColor(x, 395);
    EXPECT_FALSE(c.green() > 40 && c.blue() < 6) << "right half filled at column " << x;  // background 32, fill 48
  }
}

TEST(MonitorViews, StoppedAndSilentTheMeterEmpties) {
  SKIP_WITHOUT_DISPLAY();
  TMonitorWindow window;
  // With both peaks at 1.0, the meter's right end (x = 195) must light.
  window.inputs.PeakLeft = window.inputs.PeakRight = 1.0;
  const QImage full = window.Grab(mv::kPeakMeterView).convertToFormat(QImage::Format_RGB888);
  EXPECT_GT(Brightness(full.pixelColor(195, 5)), 200);
  window.inputs.PeakLeft = window.inputs.PeakRight = 0.0;
  // A delta time of one second with zero peaks over 12 paints lets the held level fall all the way
  // to zero.
  window.inputs.DeltaTime = 1.0;
  QImage image;
  for (int paint = 0; paint < 12; ++paint)
    image = window.Grab(mv::kPeakMeterView).convertToFormat(QImage::Format_RGB888);
  SaveScreenshot(image, "page_peak_meter_stopped");
  EXPECT_EQ(window.views.MeterHold[0], 0.0f);
  for (int x = 3; x < 200; x += 8) EXPECT_LT(Brightness(image.pixelColor(x, 5)), 100) << x;
}

}  // namespace
