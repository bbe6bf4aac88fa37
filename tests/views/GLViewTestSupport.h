// A bare OpenGL view for the gl tests: one TGLViewWidget drawing one
// TVisualizerView (or any paint), grabbed back as an image.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "views/widgets/GLViewWidget.h"
#include "views/VisualizerView.h"
#include "support/TestSupport.h"

namespace glviewtest {

// Each argument is static because QApplication keeps references to argc and argv for its whole
// life; the lambda runs once, on the first call, so ConfigureDefaultSurfaceFormat comes before the
// application is constructed, and the application is never deleted.
inline QApplication& App() {
  static int argc = 1;
  static char name[] = "gl_views";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    morvandelisk::TGLViewWidget::ConfigureDefaultSurfaceFormat();
    return new QApplication(argc, argv);
  }();
  return *app;
}

// An empty DISPLAY counts the same as an unset one, so the test is skipped either way.
#define SKIP_WITHOUT_DISPLAY() \
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "no X display (run under xvfb-run)"

// Writes name.png under the build directory's Testing/screenshots, making the directories first; a
// failed save is not reported.
inline void SaveScreenshot(const QImage& image, const std::string& name) {
  const std::filesystem::path dir = testsupport::BinaryDir() / "Testing" / "screenshots";
  std::filesystem::create_directories(dir);
  image.save(QString::fromStdString((dir / (name + ".png")).string()));
  // Small pictures also enlarged, pixel for pixel, for a person to look at.
  if (image.width() < 200)
    image.scaled(image.size() * 8, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .save(QString::fromStdString((dir / (name + "_x8.png")).string()));
}

// A view of one kind with its data block (floats for kinds 1 to 6, RGBA
// bytes for kind 7).
struct TBareView {
  // App() runs before the widget is made so that a QApplication exists for it; the block is
  // bufferWidth × bufferHeight × 4 bytes, so 2048 × 2 gives 16384 bytes, room for 4096 floats or
  // 4096 RGBA pixels.
  TBareView(std::int32_t kind, std::int32_t bufferWidth, std::int32_t bufferHeight, int width, int height)
      : View(kind, bufferWidth, bufferHeight) {
    App();
    Widget = std::make_unique<morvandelisk::TGLViewWidget>();
    Widget->resize(width, height);
    Bytes.assign(std::size_t(bufferWidth) * bufferHeight * 4, 0);
    View.MakeOwnContextCurrent = Widget->OwnContextHook();
    Widget->OnPaint = [this] {
      ++Paints;
      View.Paint(Widget->EntryPoints(), Widget->GLProblem(), Widget->PixelWidth(), Widget->PixelHeight(), Bytes.data(),
                 Prepare);
    };
    Widget->OnResize = [this](std::int32_t w, std::int32_t h) { View.Resize(w, h); };
    Widget->OnContextLost = [this] {
      if (View.Renderer) View.Renderer->ContextLost();
    };
    if (Show) Widget->show();
  }
  // The renderer goes first, while the widget that owns its context still exists.
  ~TBareView() {
    View.Renderer.reset();
    Widget.reset();
  }
  float* Floats() { return reinterpret_cast<float*>(Bytes.data()); }
  void SetFloats(const std::vector<float>& values) {
    // Copies no more than the block holds: extra values are dropped, and with fewer values the
    // rest of the block keeps its bytes.
    std::memcpy(Bytes.data(), values.data(), std::min(Bytes.size(), values.size() * 4));
  }
  // The conversion drops alpha, so pixels compare as plain RGB.
  QImage Grab() { return Widget->GrabFramebuffer().convertToFormat(QImage::Format_RGB888); }

  morvandelisk::TVisualizerView View;
  std::unique_ptr<morvandelisk::TGLViewWidget> Widget;
  std::vector<std::uint8_t> Bytes;
  std::function<void(morvandelisk::TOpenGLContext&)> Prepare;
  int Paints = 0;
  // Shared by every view: widgets stay hidden unless a test sets this before constructing one.
  static inline bool Show = false;
};

struct TRGB {
  double R, G, B;
};

inline TRGB Mix(TRGB a, TRGB b, double t) {
  return {a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t};
}
inline TRGB Scale(TRGB a, double s) { return {a.R * s, a.G * s, a.B * s}; }
inline double SmoothStep(double e0, double e1, double x) {
  // Needs e0 ≠ e1; x halfway between them gives t = 0.5 and a result of 0.5.
  double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

// Red at 1, yellow at -3 dB, green at -6 dB and below.
inline TRGB AmplitudeColour(double a) {
  // -6 dB is about 0.501 and -3 dB about 0.708, so a = 0.708 gives yellow and a = 1 gives red.
  TRGB c = Mix({0, 1, 0}, {1, 1, 0}, SmoothStep(std::pow(10.0, -6.0 / 20), std::pow(10.0, -3.0 / 20), a));
  return Mix(c, {1, 0, 0}, SmoothStep(std::pow(10.0, -3.0 / 20), 1.0, a));
}

// A pixel of an image, y counted from the bottom as gl_FragCoord has it.
inline QColor PixelFromBottom(const QImage& image, int x, int y) { return image.pixelColor(x, image.height() - 1 - y); }

inline ::testing::AssertionResult Near(const QColor& got, TRGB want, int tolerance, const std::string& where) {
  // Each wanted channel becomes 0–255 steps, so 0.26 becomes lround(66.3) = 66, and the tolerance
  // is counted in those steps.
  const int r = int(std::lround(want.R * 255)), g = int(std::lround(want.G * 255)), b = int(std::lround(want.B * 255));
  if (std::abs(got.red() - r) <= tolerance && std::abs(got.green() - g) <= tolerance &&
      std::abs(got.blue() - b) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << where << ": got (" << got.red() << "," << got.green() << "," << got.blue()
                                       << ") want (" << r << "," << g << "," << b << ")";
}

}  // namespace glviewtest
