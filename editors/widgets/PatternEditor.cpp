/*
 * Puts the pattern editor core on a Qt widget. When the platform shows OpenGL, a GL child view
 * takes keys, mouse and painting and forwards them to the core in device pixels; its paint builds
 * a text renderer on first use and draws the core's text buffer with it. Without OpenGL the editor
 * takes the input itself and paints black, while still keeping the core's metrics current so that
 * clicks map to cells. GLState holds the renderer's state: 0 not yet built, 1 built, -1 failed for
 * good.
 */
#include "editors/widgets/PatternEditor.h"

#include "views/OpenGLContext.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cstdio>
#include <string_view>

namespace morvandelisk {

// ---------------------------------------------------------------------------
// Scroll bars

std::int32_t TQtScrollBar::Position() const { return bar_->value(); }
void TQtScrollBar::SetPosition(std::int32_t position) { bar_->setValue(position); }
void TQtScrollBar::SetRange(std::int32_t minimum, std::int32_t maximum) {
  // A range that clamps the position must not feed back into the editor
  // from inside a paint.
  const QSignalBlocker quiet(bar_);
  bar_->setRange(minimum, maximum);
}
void TQtScrollBar::SetEnabled(bool enabled) { bar_->setEnabled(enabled); }
void TQtScrollBar::Invalidate() { bar_->update(); }

// ---------------------------------------------------------------------------
// The view

namespace {

// These are the same Shift, Alt and Ctrl bits the key translation gives, used here for mouse
// events.
TShiftState ShiftOf(Qt::KeyboardModifiers modifiers) {
  TShiftState shift = 0;
  if (modifiers & Qt::ShiftModifier) shift |= ssShift;
  if (modifiers & Qt::AltModifier) shift |= ssAlt;
  if (modifiers & Qt::ControlModifier) shift |= ssCtrl;
  return shift;
}

// Any button other than left or right, e.g. a back button, counts as middle.
TMouseButton ButtonOf(Qt::MouseButton button) {
  if (button == Qt::RightButton) return TMouseButton::mbRight;
  if (button == Qt::LeftButton) return TMouseButton::mbLeft;
  return TMouseButton::mbMiddle;
}

}  // namespace

TPatternEditorGLView::TPatternEditorGLView(TPatternEditor* editor) : TGLViewWidget(editor), editor_(editor) {
  setObjectName("GLView");
  setFocusPolicy(Qt::StrongFocus);
}

namespace {

class TKind7Renderer final : public ITextViewRenderer {
 public:
  // The context gets the view's GL entry points and the view's hook for making its own context
  // current.
  explicit TKind7Renderer(TPatternEditorGLView& view) : context_(view.EntryPoints(), 7) {
    context_.MakeOwnContextCurrent = view.OwnContextHook();
  }
  void SetSize(std::int32_t width, std::int32_t height) override { context_.SetSize(width, height); }
  void SetBufferSize(std::int32_t width, std::int32_t height) override { context_.SetBufferSize(width, height); }
  void SetCharSize(std::int32_t width, std::int32_t height) override {
    context_.CellWidth = width;
    context_.CellHeight = height;
  }
  void Render(const void* data, std::int32_t width, std::int32_t height) override {
    context_.Render(data, width, height);
  }

 private:
  TOpenGLContext context_;
};

}  // namespace

std::unique_ptr<ITextViewRenderer> MakeKind7Renderer(TPatternEditorGLView& view) {
  return std::make_unique<TKind7Renderer>(view);
}

// Positions are scaled from logical to device pixels, the units of DeviceClientSize: at a ratio of
// 2, a click at (10.5, 20) reaches the core as (21, 40).
void TPatternEditorGLView::mousePressEvent(QMouseEvent* event) {
  const qreal ratio = devicePixelRatioF();
  const QPointF p = event->position() * ratio;
  editor_->MouseDown(ButtonOf(event->button()), ShiftOf(event->modifiers()), int(p.x()), int(p.y()));
  event->accept();
}

void TPatternEditorGLView::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position() * devicePixelRatioF();
  editor_->MouseMove(ShiftOf(event->modifiers()), int(p.x()), int(p.y()));
  event->accept();
}

void TPatternEditorGLView::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF p = event->position() * devicePixelRatioF();
  editor_->MouseUp(ButtonOf(event->button()), ShiftOf(event->modifiers()), int(p.x()), int(p.y()));
  event->accept();
}

void TPatternEditorGLView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt's double click replaces the second press.
  mousePressEvent(event);
  editor_->DblClick();
}

void TPatternEditorGLView::wheelEvent(QWheelEvent* event) {
  const qreal ratio = devicePixelRatioF();
  // The height passed is the view's height in device pixels, in the same units as the mouse
  // coordinates.
  editor_->MouseWheel(event->angleDelta().y(), int(height() * ratio));
  event->accept();
}

void TPatternEditorGLView::keyPressEvent(QKeyEvent* event) { editor_->HandleKeyEvent(event); }
void TPatternEditorGLView::keyReleaseEvent(QKeyEvent* event) { event->accept(); }
bool TPatternEditorGLView::focusNextPrevChild(bool) { return false; }  // Tab is a key of the editor

// ---------------------------------------------------------------------------
// The editor

TPatternEditor::TPatternEditor(QWidget* parent)
    : QWidget(parent), TPatternEditorCore(static_cast<IPatternEditorHost&>(*this)) {
  setObjectName("PatternEditor");
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Where the platform has no OpenGL at all (offscreen), no GL child is made:
  // it could not draw. The editor then takes keys and mouse itself.
  if (TGLViewWidget::PlatformShowsOpenGL()) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    GLView = new TPatternEditorGLView(this);
    // These lambdas capture this; the destructor clears OnContextLost so that the view cannot call
    // back into a destroyed editor.
    GLView->OnPaint = [this] { GLPaint(); };
    GLView->OnResize = [this](std::int32_t, std::int32_t) { GLResize(); };
    // The renderer's objects go with the context; a new one is made at the
    // next paint.
    GLView->OnContextLost = [this] {
      TextRenderer.reset();
      // Only a built renderer is re-armed for rebuilding; a failed state (-1) stays failed.
      if (GLState == 1) GLState = 0;
    };
    layout->addWidget(GLView);
    // Focus given to the editor goes to the view, which is the widget that receives the keys.
    setFocusProxy(GLView);
  } else {
    GLFailed("the platform has no OpenGL");
  }
  // One popup is built per menu kind; PopupMenu chooses among them.
  EditMenu = BuildMenu(TPatternEditorMenu::Edit);
  PasteMenu = BuildMenu(TPatternEditorMenu::Paste);
  ChannelMenu = BuildMenu(TPatternEditorMenu::Channel);
  EmptyMenu = BuildMenu(TPatternEditorMenu::Empty);
}

TPatternEditor::~TPatternEditor() {
  // The renderer deletes its objects through the view's hook.
  GLState = -1;
  TextRenderer.reset();
  // The view is a child widget and is deleted later by QWidget's destructor, after this body has
  // run, so its callback must no longer reach this editor.
  if (GLView) GLView->OnContextLost = nullptr;
}

QMenu* TPatternEditor::BuildMenu(TPatternEditorMenu menu) {
  auto* popup = new QMenu(this);
  for (const TPatternMenuEntry& entry : PatternEditorMenuEntries(menu)) {
    // A caption of "-" gives a separator. Otherwise the text becomes the caption, a tab, then the
    // shortcut, which QMenu shows in its shortcut column.
    if (std::string_view(entry.Caption) == "-") {
      popup->addSeparator();
      continue;
    }
    QString text = QString::fromLatin1(entry.Caption);
    if (*entry.Shortcut) text += "\t" + QString::fromLatin1(entry.Shortcut);
    QAction* action = popup->addAction(text);
    action->setEnabled(entry.Enabled);
    // The command is copied so that each action's lambda keeps its own value.
    const TPatternMenuCommand command = entry.Command;
    connect(action, &QAction::triggered, this, [this, command] { RunMenuCommand(command); });
  }
  return popup;
}

void TPatternEditor::SetScrollBars(QScrollBar* rows, QScrollBar* channels) {
  // The wrappers are owned here; the core's RowScrollBar and ChannelScrollBar get their raw
  // pointers, which are null when no bar is given.
  rowScrollBar_ = rows ? std::make_unique<TQtScrollBar>(rows) : nullptr;
  channelScrollBar_ = channels ? std::make_unique<TQtScrollBar>(channels) : nullptr;
  RowScrollBar = rowScrollBar_.get();
  ChannelScrollBar = channelScrollBar_.get();
}

// For example, 96 logical DPI at a ratio of 2 gives 192.
std::int32_t TPatternEditor::PixelsPerInch() const { return std::int32_t(qRound(logicalDpiY() * devicePixelRatioF())); }

QSize TPatternEditor::DeviceClientSize() const {
  const qreal ratio = devicePixelRatioF();
  return QSize(qRound(width() * ratio), qRound(height() * ratio));
}

void TPatternEditor::GLFailed(const char* reason) {
  // Only the first failure is reported: the call acts only while GLState is 0, and it leaves the
  // state at -1.
  if (GLState != 0) return;
  GLState = -1;
  std::fprintf(stderr, "Pattern editor: OpenGL is not usable (%s); the view stays blank\n", reason);
}

void TPatternEditor::GLPaint() {
  // Called by the view with its context current.
  if (!GLView) return;
  if (GLState == 0) {
    if (!GLView->GLProblem().empty()) {
      GLFailed(GLView->GLProblem().c_str());
    } else {
      try {
        // A RendererFactory, when set, replaces the default renderer. A null result is thrown so
        // that it takes the same failure path as an exception.
        TextRenderer = RendererFactory ? RendererFactory() : MakeKind7Renderer(*GLView);
        if (!TextRenderer) throw 0;
        UpdateTextMetrics(DeviceClientSize().width(), DeviceClientSize().height(), PixelsPerInch());
        TextRenderer->SetBufferSize(Text.Columns, 4 * Text.Rows);
        // std::max keeps a zero-sized view at 1 by 1.
        TextRenderer->SetSize(std::max(1, DeviceClientSize().width()), std::max(1, DeviceClientSize().height()));
        GLState = 1;
      } catch (...) {
        TextRenderer.reset();
        GLFailed("the text renderer could not be created");
      }
    }
  }
  if (GLState < 1) return;
  UpdateTextMetrics(DeviceClientSize().width(), DeviceClientSize().height(), PixelsPerInch());
  RenderView();
  try {
    TextRenderer->SetCharSize(Text.CharWidth, Text.CharHeight);
    TextRenderer->SetBufferSize(Text.Columns, 4 * Text.Rows);
    TextRenderer->Render(Text.Buffer.data(), Text.Columns, 4 * Text.Rows);
  } catch (...) {
    // The shaders are built at the first render: a failure there is the
    // same sign that OpenGL is not usable.
    TextRenderer.reset();
    // The state goes back to 0 first because GLFailed acts only on 0; GLFailed then sets it to -1.
    GLState = 0;
    GLFailed("the text renderer failed");
  }
}

void TPatternEditor::GLResize() {
  // The renderer follows the size only once it is built, but the metrics always do.
  if (GLState > 0 && TextRenderer)
    TextRenderer->SetSize(std::max(1, DeviceClientSize().width()), std::max(1, DeviceClientSize().height()));
  UpdateTextMetrics(DeviceClientSize().width(), DeviceClientSize().height(), PixelsPerInch());
}

void TPatternEditor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The metrics, the rows and the scroll bars follow the editor once it
  // shows, also before the view's first frame (which comes when its window
  // has been made) and without a view (offscreen).
  QTimer::singleShot(0, this, [this] {
    if (GLState == 0 && !GLView) GLFailed("no OpenGL context");
    if (GLState <= 0) {
      UpdateTextMetrics(DeviceClientSize().width(), DeviceClientSize().height(), PixelsPerInch());
      RenderView();
    }
  });
}

void TPatternEditor::HandleKeyEvent(QKeyEvent* event) {
  std::uint16_t key = 0;
  TShiftState shift = 0;
  // Without MainForm, or for a key that is not translated, nothing reaches the core, yet the event
  // is still accepted.
  if (MainForm && MainForm->TranslateKey(*event, key, shift)) KeyDown(key, shift);
  event->accept();  // no key travels further
}

void TPatternEditor::keyPressEvent(QKeyEvent* event) { HandleKeyEvent(event); }
void TPatternEditor::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

// The editor's own mouse: the same handlers as GLView's, used when no GL
// child is shown.
void TPatternEditor::mousePressEvent(QMouseEvent* event) {
  const QPointF p = event->position() * devicePixelRatioF();
  MouseDown(ButtonOf(event->button()), ShiftOf(event->modifiers()), int(p.x()), int(p.y()));
  event->accept();
}
void TPatternEditor::mouseMoveEvent(QMouseEvent* event) {
  const QPointF p = event->position() * devicePixelRatioF();
  MouseMove(ShiftOf(event->modifiers()), int(p.x()), int(p.y()));
  event->accept();
}
void TPatternEditor::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF p = event->position() * devicePixelRatioF();
  MouseUp(ButtonOf(event->button()), ShiftOf(event->modifiers()), int(p.x()), int(p.y()));
  event->accept();
}
void TPatternEditor::mouseDoubleClickEvent(QMouseEvent* event) {
  mousePressEvent(event);
  DblClick();
}
void TPatternEditor::wheelEvent(QWheelEvent* event) {
  MouseWheel(event->angleDelta().y(), int(height() * devicePixelRatioF()));
  event->accept();
}
void TPatternEditor::paintEvent(QPaintEvent*) {
  // Opaque: the GL child covers the editor; without it the view is blank.
  if (GLView) return;
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
}
bool TPatternEditor::focusNextPrevChild(bool) { return false; }

void TPatternEditor::Repaint() {
  // Without GL, or before its first frame, the metrics still follow the
  // view, so that mouse positions map to cells and the scroll bars to rows.
  if (GLState <= 0) {
    UpdateTextMetrics(DeviceClientSize().width(), DeviceClientSize().height(), PixelsPerInch());
    RenderView();
  }
  // With GLState at 1 the text is rendered only in GLPaint, not here.
  if (GLView) GLView->RequestPaint();
}

void TPatternEditor::FocusView() {
  // Without a GL view the editor itself holds the focus.
  QWidget* view = GLView ? static_cast<QWidget*>(GLView) : this;
  if (!view->hasFocus()) view->setFocus(Qt::MouseFocusReason);
}

void TPatternEditor::OctaveChanged(std::int32_t octave) {
  if (MainForm) MainForm->OctaveChanged(octave);
}

void TPatternEditor::PatternRestored(std::uint8_t pattern) {
  if (MainForm) MainForm->PatternRestored(pattern);
}

void TPatternEditor::InstrumentChosen(std::int32_t instrument) {
  if (MainForm) MainForm->InstrumentChosen(instrument);
}

TPatternEditorMemoryRows* TPatternEditor::PatternClipboard() {
  return MainForm ? MainForm->PatternClipboard() : nullptr;
}

void TPatternEditor::PopupMenu(TPatternEditorMenu menu, std::int32_t x, std::int32_t y) {
  switch (menu) {
    // LastMenu records which popup was opened.
    case TPatternEditorMenu::Edit: LastMenu = EditMenu; break;
    case TPatternEditorMenu::Paste: LastMenu = PasteMenu; break;
    case TPatternEditorMenu::Empty: LastMenu = EmptyMenu; break;
    case TPatternEditorMenu::Channel: LastMenu = ChannelMenu; break;
  }
  const qreal ratio = devicePixelRatioF();
  // x and y arrive in device pixels and are turned back into logical pixels for mapToGlobal: x =
  // 300 at a ratio of 1.5 gives 200.
  LastMenu->popup(mapToGlobal(QPoint(qRound(x / ratio), qRound(y / ratio))));
}

}  // namespace morvandelisk
