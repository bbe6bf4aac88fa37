// Frame cost of each view kind: upload, draw and glFinish, median of 200
// frames, against the same renderer with a pass-through program that makes
// one texture fetch per pixel (same size, same upload, same run). Goals:
// kinds 1 to 6 and the one-sample text view at most 4x, the 16-sample text
// view at most 24x. Needs an X display (xvfb-run).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "views/widgets/GLViewWidget.h"
#include "audio/Audio.h"
#include "views/MonitorViews.h"
#include "views/OpenGLShader.h"
#include "views/VisualizerData.h"
#include "views/VisualizerView.h"

namespace mv = morvandelisk;

namespace {

const char* const kPassThrough = R"(#version 130
uniform sampler2D uTexture;
uniform vec2 uResolution;
void main() {
  gl_FragColor = vec4(texture(uTexture, gl_FragCoord.xy / uResolution).rgb, 1.0);
}
)";

QApplication& App() {
  static int argc = 1;
  static char name[] = "bench_gl_views";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    mv::TGLViewWidget::ConfigureDefaultSurfaceFormat();
    return new QApplication(argc, argv);
  }();
  return *app;
}

struct TCase {
  int Kind, BufferWidth, BufferHeight, Width, Height, CellWidth, CellHeight;
};

// One view of the case, with its own context: the kind's program or the
// pass-through one.
struct TBenchView {
  TBenchView(const TCase& c, bool passThrough) : Case(c), View(c.Kind, c.BufferWidth, c.BufferHeight) {
    if (passThrough) mv::OverrideShaderTexts(c.Kind, kPassThrough, "");
    Widget.resize(c.Width, c.Height);
    Widget.GrabFramebuffer();  // creates the context
    View.MakeOwnContextCurrent = Widget.OwnContextHook();
    Data.resize(std::size_t(c.BufferWidth) * c.BufferHeight * 4);
    for (std::size_t i = 0; i < Data.size(); ++i) Data[i] = std::uint8_t(i * 37 % 251);
    if (c.Kind != 7) {
      auto* f = reinterpret_cast<float*>(Data.data());
      for (std::size_t i = 0; i < Data.size() / 4; ++i) f[i] = float(std::sin(double(i) * 0.01) * 0.8);
    } else {
      // Every cell inked with a glyph: the text view's worst case.
      const std::size_t cells = std::size_t(c.BufferWidth) * (c.BufferHeight / 4);
      for (std::size_t i = 0; i < cells; ++i) Data[(cells + i) * 4 + 3] = std::uint8_t(33 + i % 94);
    }
    Frame();  // builds the program while the override holds
    mv::ClearShaderTextOverrides();
  }
  ~TBenchView() {
    View.Renderer.reset();
    Widget.DoneCurrent();
  }
  // Upload, draw and glFinish; milliseconds.
  double Frame() {
    Widget.MakeOwnContextCurrent();
    QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
    const auto start = std::chrono::steady_clock::now();
    View.Paint(Widget.EntryPoints(), Widget.GLProblem(), Case.Width, Case.Height, Data.data(),
               [this](mv::TOpenGLContext& r) { r.CellWidth = Case.CellWidth, r.CellHeight = Case.CellHeight; });
    gl->glFinish();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  TCase Case;
  mv::TGLViewWidget Widget;
  mv::TVisualizerView View;
  std::vector<std::uint8_t> Data;
};

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The kind and the pass-through frame by frame in turn, so that both see the
// same load on a shared machine; medians of 200 frames each.
void BM_ViewFrame(benchmark::State& state, TCase c) {
  App();
  if (qgetenv("DISPLAY").isEmpty()) {
    state.SkipWithError("no X display (run under xvfb-run)");
    return;
  }
  double kind = 0, reference = 0;
  for (auto _ : state) {
    TBenchView view(c, false), passThrough(c, true);
    std::vector<double> kindTimes, referenceTimes;
    for (int frame = 0; frame < 205; ++frame) {
      const double k = view.Frame(), r = passThrough.Frame();
      if (frame >= 5) kindTimes.push_back(k), referenceTimes.push_back(r);
    }
    kind = Median(kindTimes);
    reference = Median(referenceTimes);
  }
  state.counters["median_ms"] = kind;
  state.counters["passthrough_ms"] = reference;
  state.counters["ratio"] = kind / reference;
}

BENCHMARK_CAPTURE(BM_ViewFrame, kind1_channel_scopes, TCase{1, 2048, 32, 1280, 400, 16, 16})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewFrame, kind2_master_scope, TCase{2, 2048, 2, 1280, 400, 16, 16})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewFrame, kind3_spectrum, TCase{3, 1024, 2, 1280, 400, 16, 16})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewFrame, kind4_signal, TCase{4, 2048, 4, 1280, 400, 16, 16})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewFrame, kind5_spectrogram, TCase{5, 256, 2048, 1280, 400, 16, 16})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewFrame, kind6_meter, TCase{6, 1, 3, 200, 24, 16, 16})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// 1280 x 720 of 8 x 17 cells (one sample) and of 6 x 12 cells (16 samples).
BENCHMARK_CAPTURE(BM_ViewFrame, kind7_text_one_sample, TCase{7, 160, 4 * 43, 1280, 720, 8, 17})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewFrame, kind7_text_16_samples, TCase{7, 214, 4 * 60, 1280, 720, 6, 12})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A page shown again: the view's native window is mapped again and exposed
// before its first frame (a hidden view keeps its window and GL objects;
// making them anew cost 15 to 25 ms more for the spectrogram). Time from the
// page switch to that frame, median of 40, against one frame of the view
// while it stays shown (same run). Goal: under one 60 Hz frame (16.7 ms).
void BM_PageShownAgain(benchmark::State& state) {
  App();
  if (qgetenv("DISPLAY").isEmpty()) {
    state.SkipWithError("no X display (run under xvfb-run)");
    return;
  }
  QWidget top;
  auto* pages = new QStackedWidget(&top);
  auto* layout = new QVBoxLayout(&top);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pages);
  auto* view = new mv::TGLViewWidget;
  auto* other = new QWidget;
  pages->addWidget(view);
  pages->addWidget(other);
  mv::TVisualizerView visualizer(5, 256, 2048);
  std::vector<float> data(256 * 2048);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = float(i % 97) / 97.0f;
  visualizer.MakeOwnContextCurrent = view->OwnContextHook();
  view->OnPaint = [&] {
    visualizer.Paint(view->EntryPoints(), view->GLProblem(), view->PixelWidth(), view->PixelHeight(), data.data());
  };
  view->OnContextLost = [&] {
    if (visualizer.Renderer) visualizer.Renderer->ContextLost();
  };
  top.resize(1055, 400);
  top.show();
  using Clock = std::chrono::steady_clock;
  auto until = [](const std::function<bool()>& done) {
    const auto end = Clock::now() + std::chrono::seconds(60);
    while (!done() && Clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
  };
  if (!until([&] { return view->PaintCount > 0 && visualizer.VisualizerState == 1; })) {
    state.SkipWithError("the view never drew");
    return;
  }
  std::vector<double> again, steady;
  for (auto _ : state) {
    for (int round = 0; round < 42; ++round) {
      pages->setCurrentWidget(other);
      QApplication::processEvents();
      const std::uint64_t painted = view->PaintCount;
      const auto start = Clock::now();
      pages->setCurrentWidget(view);
      if (!until([&] { return view->PaintCount > painted; })) {
        state.SkipWithError("the view did not draw again");
        return;
      }
      const double shown = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      const auto frameStart = Clock::now();
      view->PaintNow();
      const double frame = std::chrono::duration<double, std::milli>(Clock::now() - frameStart).count();
      if (round >= 2) again.push_back(shown), steady.push_back(frame);
    }
  }
  visualizer.Renderer.reset();
  state.counters["shown_again_ms"] = Median(again);
  state.counters["frame_ms"] = Median(steady);
  state.counters["of_a_60Hz_frame"] = Median(again) / (1000.0 / 60.0);
}
BENCHMARK(BM_PageShownAgain)->Iterations(1)->Unit(benchmark::kMillisecond);

// The spectrum view's preparation per paint: windowing, the two 2,048-point
// transforms and the resampling of both channels onto 1,024 log-frequency
// columns with decay. Goal: at most 0.5 ms.
void BM_SpectrumPreparation(benchmark::State& state) {
  mv::BuildAnalysisWindow();
  std::vector<float> frames(2 * mv::kMonitorFrames);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = float(std::sin(double(i) * 0.3) * 0.5);
  mv::TMonitorInputs inputs;
  inputs.MonitorFrames = frames.data();
  inputs.DeltaTime = 0.016;
  auto views = std::make_unique<mv::TMonitorViews>();
  for (auto _ : state) {
    benchmark::DoNotOptimize(views->PrepareData(mv::kSpectrumAnalyzerView, inputs));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SpectrumPreparation)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
