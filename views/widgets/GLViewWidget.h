// The Qt shell of an OpenGL view: it owns the GL context, fills the entry-point
// table the renderers call through (the audio library includes no Qt header),
// answers the first-paint check, and hands paints, resizes and the loss of its
// context to whoever draws in it (a TVisualizerView, the pattern editor).
//
// The shell is a plain widget holding a QOpenGLWidget only when the platform
// can make an OpenGL context and show it: on Qt's offscreen platform a shown
// QOpenGLWidget brings the whole window down in Qt's own flush, so there the
// shell paints black and reports the view as unusable through the same
// paint callback.
#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "views/GLEntryPoints.h"

class QOpenGLContext;

namespace morvandelisk {

class TGLViewWidget : public QWidget {
  Q_OBJECT

 public:
  explicit TGLViewWidget(QWidget* parent = nullptr);
  ~TGLViewWidget() override;

  // Before the QApplication exists: no GL version or profile requested (on
  // Mesa a 3.0+ request gives a core context, where the fixed-function state
  // fails) and swap interval 0.
  static void ConfigureDefaultSurfaceFormat();
  // Whether this process can make an OpenGL context (asked once).
  static bool OpenGLAvailable();

  const TGLEntryPoints& EntryPoints() const { return entryPoints_; }
  // Empty when the views can draw in this context, else why not.
  const std::string& GLProblem() const { return glProblem_; }
  // Size in device pixels.
  std::int32_t PixelWidth() const;
  std::int32_t PixelHeight() const;
  // Makes this view's context current when it still exists.
  bool MakeOwnContextCurrent();
  // The hook a renderer keeps for its destruction: safe to call after this
  // widget is gone (it then answers false).
  std::function<bool()> OwnContextHook();
  void DoneCurrent();
  // Paints at once (the screen refresh's "paint now").
  void PaintNow();
  // Renders and reads the picture back (null without OpenGL).
  QImage GrabFramebuffer();

  // For tests: pretend the context is a core profile at the first-paint check.
  static void PretendCoreProfileForTests(bool on);

  // Paints drawn so far (for tests: what a still window still costs).
  std::uint64_t PaintCount = 0;

  std::function<void()> OnPaint;
  std::function<void(std::int32_t, std::int32_t)> OnResize;
  // Called with the context current just before Qt destroys it.
  std::function<void()> OnContextLost;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class TInnerView;
  friend class TInnerView;
  void InitializeGL(QOpenGLContext* context);
  void ContextAboutToGo();
  TInnerView* inner_ = nullptr;
  TGLEntryPoints entryPoints_;
  std::string glProblem_ = "OpenGL not initialised";
};

}  // namespace morvandelisk
