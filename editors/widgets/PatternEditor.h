// The pattern editor's widget: a thin shell over TPatternEditorCore. The
// text view is drawn by an OpenGL child (GLView, a view shell with a window
// of its own) through the text renderer the main window provides; without
// OpenGL the view stays blank while keys and mouse keep working.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "views/GLEntryPoints.h"
#include "views/widgets/GLViewWidget.h"
#include "editors/PatternEditorCore.h"
#include "editors/widgets/EditorWindow.h"

class QMenu;
class QScrollBar;

namespace morvandelisk {

// The kind-7 text renderer as the editor drives it.
class ITextViewRenderer {
 public:
  virtual ~ITextViewRenderer() = default;
  virtual void SetSize(std::int32_t width, std::int32_t height) = 0;
  virtual void SetBufferSize(std::int32_t width, std::int32_t height) = 0;
  virtual void SetCharSize(std::int32_t width, std::int32_t height) = 0;
  virtual void Render(const void* data, std::int32_t width, std::int32_t height) = 0;
};
// Makes the renderer with the view's context current; may throw.
using TTextRendererFactory = std::function<std::unique_ptr<ITextViewRenderer>()>;

class TPatternEditorGLView;
// The audio side's text renderer (TOpenGLContext, kind 7) in the view.
std::unique_ptr<ITextViewRenderer> MakeKind7Renderer(TPatternEditorGLView& view);

// A QScrollBar behind the editor's scroll-bar interface.
class TQtScrollBar final : public IScrollBar {
 public:
  explicit TQtScrollBar(QScrollBar* bar) : bar_(bar) {}
  std::int32_t Position() const override;
  void SetPosition(std::int32_t position) override;
  void SetRange(std::int32_t minimum, std::int32_t maximum) override;
  void SetEnabled(bool enabled) override;
  void Invalidate() override;

 private:
  QScrollBar* bar_;
};

class TPatternEditor;

// The text view: the keys and the mouse of the editor, drawn through the
// shell's context (EntryPoints, GLProblem, PaintCount are the shell's).
class TPatternEditorGLView final : public TGLViewWidget {
  Q_OBJECT

 public:
  explicit TPatternEditorGLView(TPatternEditor* editor);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  TPatternEditor* editor_;
};

class TPatternEditor : public QWidget, public IPatternEditorHost, public TPatternEditorCore {
  Q_OBJECT

 public:
  explicit TPatternEditor(QWidget* parent = nullptr);
  ~TPatternEditor() override;

  IPatternEditorWindow* MainForm = nullptr;
  // The text renderer's maker; the audio side's kind-7 renderer unless a
  // test puts another in.
  TTextRendererFactory RendererFactory;
  TPatternEditorGLView* GLView = nullptr;
  std::unique_ptr<ITextViewRenderer> TextRenderer;
  std::int32_t GLState = 0;
  QMenu* EditMenu = nullptr;
  QMenu* PasteMenu = nullptr;
  QMenu* ChannelMenu = nullptr;
  QMenu* EmptyMenu = nullptr;
  // The menu the last right press opened (for tests), or null.
  QMenu* LastMenu = nullptr;

  // The main window's scroll bars, driven through adapters the editor owns.
  void SetScrollBars(QScrollBar* rows, QScrollBar* channels);

  void GLPaint();
  void GLResize();
  // GL is not usable: the view stays blank; the reason goes to stderr once.
  void GLFailed(const char* reason);
  // Device pixels per inch and the client size in device pixels.
  std::int32_t PixelsPerInch() const;
  QSize DeviceClientSize() const;
  // A key from the window: translated, handled, accepted.
  void HandleKeyEvent(QKeyEvent* event);

  // The host of the logic.
  void Repaint() override;
  void FocusView() override;
  void OctaveChanged(std::int32_t octave) override;
  void InstrumentChosen(std::int32_t instrument) override;
  void PatternRestored(std::uint8_t pattern) override;
  TPatternEditorMemoryRows* PatternClipboard() override;
  void PopupMenu(TPatternEditorMenu menu, std::int32_t x, std::int32_t y) override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void showEvent(QShowEvent* event) override;

 private:
  QMenu* BuildMenu(TPatternEditorMenu menu);
  std::unique_ptr<TQtScrollBar> rowScrollBar_, channelScrollBar_;
};

}  // namespace morvandelisk
