// The Qt shell of an OpenGL view: it owns the GL context, fills the entry-point
// table the renderers call through (the audio library includes no Qt header),
// answers the first-paint check, and hands paints, resizes and the loss of its
// context to whoever draws in it (a TVisualizerView, the pattern editor).
#pragma once

#include <QOpenGLWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "audio/GLEntryPoints.h"

namespace morvandelisk {

class TGLViewWidget : public QOpenGLWidget {
  Q_OBJECT

 public:
  explicit TGLViewWidget(QWidget* parent = nullptr);
  ~TGLViewWidget() override;

  // Before the QApplication exists: no GL version or profile requested (on
  // Mesa a 3.0+ request gives a core context, where the fixed-function state
  // fails) and swap interval 0.
  static void ConfigureDefaultSurfaceFormat();

  const TGLEntryPoints& EntryPoints() const { return entryPoints_; }
  // Empty when the views can draw in this context, else why not.
  const std::string& GLProblem() const { return glProblem_; }
  // Size in device pixels.
  std::int32_t PixelWidth() const;
  std::int32_t PixelHeight() const;
  // Makes this view's context current when it still exists.
  bool MakeOwnContextCurrent();

  // For tests: pretend the context is a core profile at the first-paint check.
  static void PretendCoreProfileForTests(bool on);

  std::function<void()> OnPaint;
  std::function<void(std::int32_t, std::int32_t)> OnResize;
  // Called with the context current just before Qt destroys it.
  std::function<void()> OnContextLost;

 protected:
  void initializeGL() override;
  void paintGL() override;
  void resizeGL(int w, int h) override;

 private:
  void ContextAboutToGo();
  TGLEntryPoints entryPoints_;
  std::string glProblem_ = "OpenGL not initialised";
  QMetaObject::Connection destroyConnection_;
};

}  // namespace morvandelisk
