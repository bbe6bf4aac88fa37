// The Qt shell of an OpenGL view: it gives the view a surface, fills the
// entry-point table the renderers call through (the audio library includes
// no Qt header), answers the first-paint check, and hands paints, resizes
// and the loss of its context to whoever draws in it (a TVisualizerView, the
// pattern editor).
//
// The view draws into a native child window of its own (a QWindow inside
// QWidget::createWindowContainer), so a paint swaps only the view's pixels:
// a QOpenGLWidget would make Qt compose and swap the whole top-level window
// through GL for every paint of every view, and repaint the views for every
// change of an ordinary widget. Every view of the process draws with one GL
// context (one share group: the programs and the font texture are made
// once); a hidden view's grab and its resource work use an offscreen surface.
// A view makes its window when it first shows and keeps it, hidden or not:
// giving up its window and GL objects while hidden saved little memory and
// made showing the page again cost more than a frame (bench_gl_views).
//
// Input stays with the widgets: the child window lets the mouse through to
// the window below (the shell receives it as any widget would) and never
// takes the keyboard focus; whatever input still reaches the child window is
// handed to the shell (mouse, wheel, the context menu of a right press) or to
// the focused widget of the shell's window (keys).
//
// Where the platform cannot make a GL context or show a GL window (Qt's
// offscreen platform), the shell paints black and reports the view as
// unusable through the same paint callback.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "views/GLEntryPoints.h"

class QOpenGLFramebufferObject;

namespace morvandelisk {

class TSharedGL;

class TGLViewWidget : public QWidget {
  Q_OBJECT

 public:
  explicit TGLViewWidget(QWidget* parent = nullptr);
  ~TGLViewWidget() override;

  // Before the QApplication exists: no GL version or profile requested (on
  // Mesa a 3.0+ request gives a core context, where the fixed-function state
  // fails) and swap interval 0.
  static void ConfigureDefaultSurfaceFormat();
  // Whether the platform can show OpenGL windows at all (no context made).
  static bool PlatformShowsOpenGL();
  // Whether this process can make an OpenGL context: makes the context
  // every view shares when it is not there yet.
  static bool OpenGLAvailable();

  const TGLEntryPoints& EntryPoints() const;
  // Empty when the views can draw in this context, else why not.
  const std::string& GLProblem() const { return glProblem_; }
  // Size in device pixels.
  std::int32_t PixelWidth() const;
  std::int32_t PixelHeight() const;
  // Makes the context current for this view: on its window when that is
  // shown, else offscreen with the view's picture (see GrabFramebuffer) as
  // the target once it has one.
  bool MakeOwnContextCurrent();
  // The hook a renderer keeps for its destruction: safe to call after this
  // widget is gone (it then answers false).
  std::function<bool()> OwnContextHook();
  void DoneCurrent();
  // Paints at once (the screen refresh's "paint now"); nothing while the
  // view is not on the screen: it paints when it is exposed.
  void PaintNow();
  // A paint at the window system's next frame.
  void RequestPaint();
  // Renders offscreen and reads the picture back (null without OpenGL).
  QImage GrabFramebuffer();
  // The native window the view draws in: made when the view first shows
  // (the first views of a window once the window has shown), null before
  // and without OpenGL.
  QWindow* Surface() const;

  // For tests: pretend the context is a core profile at the first-paint check.
  static void PretendCoreProfileForTests(bool on);

  // Paints drawn so far (for tests: what a still window still costs).
  std::uint64_t PaintCount = 0;

  std::function<void()> OnPaint;
  std::function<void(std::int32_t, std::int32_t)> OnResize;
  // Called with the context current just before it goes (or the view with
  // it): the renderer lets go of its objects and makes them anew at its next
  // paint.
  std::function<void()> OnContextLost;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TSurface;
  friend class TSurface;
  friend class TSharedGL;
  // Paints into the shown window and swaps it.
  void Render();
  // The first-paint check, once the context is current for this view.
  void InitializeGL();
  void ContextAboutToGo(TSharedGL& gl);
  // The renderers let go of their objects (their hooks still reach this
  // view) and the grab target goes, with the context current offscreen;
  // false when there is no context to make current.
  bool ReleaseGLObjects(TSharedGL& gl);
  // The shared context while this view draws with it, made when first
  // needed, else null.
  TSharedGL* Shared();
  void ForwardMouse(QEvent* event);
  void ForwardKey(QEvent* event);
  bool BindWindowTarget();
  void CreateSurface();
  // Drawn through OpenGL (the platform shows GL windows and a context could
  // be made so far).
  bool gl_ = false;
  TSurface* surface_ = nullptr;
  // The top-level window whose first frame the surface waits for.
  QPointer<QWindow> waitedWindow_;
  QWidget* container_ = nullptr;
  std::unique_ptr<QOpenGLFramebufferObject> picture_;
  bool initialized_ = false;
  bool lost_ = false;
  std::string glProblem_ = "OpenGL not initialised";
};

}  // namespace morvandelisk
