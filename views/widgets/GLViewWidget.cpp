#include "views/widgets/GLViewWidget.h"

#include <QApplication>
#include <QBackingStore>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QPainter>
#include <QPointer>
#include <QSurfaceFormat>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <set>

#include "views/GLShareGroup.h"

namespace morvandelisk {
namespace {

bool g_pretendCoreProfile = false;

void* LookUp(const char* name, void* user) {
  auto* context = static_cast<QOpenGLContext*>(user);
  return reinterpret_cast<void*>(context->getProcAddress(name));
}

}  // namespace

// The one context every view draws with, its offscreen surface, its table
// and share group. The holder exists wherever the platform can show GL
// windows; the context is made when a view first draws (start-up does not
// wait for the GL driver). Gone when the application goes (the views still
// alive are told first).
class TSharedGL {
 public:
  // The holder, or null where Qt's platform cannot show a GL window (the
  // offscreen platform may make a context when a display is around, but
  // cannot show it).
  static TSharedGL* Get() {
    if (!asked_) {
      asked_ = true;
      const QString platform = QGuiApplication::platformName();
      if (qApp != nullptr && platform != "offscreen" && platform != "minimal") {
        instance_ = new TSharedGL;
        qAddPostRoutine(&TSharedGL::Destroy);
      }
    }
    return instance_;
  }

  // Makes the context at the first call; whether there is one.
  bool Ensure() {
    if (!tried_) {
      tried_ = true;
      made_ = Create();
    }
    return made_;
  }

  bool Made() const { return made_; }

  // A view is gone: with the last one, the programs and the font texture
  // the group kept for views to come go too.
  void Forget(TGLViewWidget* view) {
    Views.erase(view);
    if (Views.empty() && made_ && MakeCurrentOffscreen()) {
      Group.DeleteUnused();
      Context.doneCurrent();
    }
  }
  bool MakeCurrentOffscreen() { return Context.makeCurrent(&Offscreen); }

  static void Destroy() {
    TSharedGL* gl = instance_;
    instance_ = nullptr;
    asked_ = false;
    if (gl == nullptr) return;
    // Copied: a view's handler may end another view.
    const std::set<TGLViewWidget*> views = gl->Views;
    for (TGLViewWidget* view : views)
      if (gl->Views.count(view) != 0) view->ContextAboutToGo(*gl);
    gl->Group.Forget();
    if (gl->made_) gl->Context.doneCurrent();
    delete gl;
  }

  QOpenGLContext Context;
  QOffscreenSurface Offscreen;
  TGLEntryPoints Table;
  TGLShareGroup Group;
  TGLContextFacts Facts;
  std::set<TGLViewWidget*> Views;

 private:
  bool Create() {
    Context.setFormat(QSurfaceFormat::defaultFormat());
    if (!Context.create()) return false;
    Offscreen.setFormat(Context.format());
    Offscreen.create();
    if (!Offscreen.isValid() || !Context.makeCurrent(&Offscreen)) return false;
    LoadGLEntryPoints(Table, LookUp, &Context);
    Table.ShareGroup = &Group;
    // The programs stay while any view lives (see Forget).
    Group.KeepUnused = true;
    const QSurfaceFormat format = Context.format();
    Facts.Valid = Context.isValid();
    Facts.CoreProfile = format.profile() == QSurfaceFormat::CoreProfile;
    Facts.MajorVersion = format.majorVersion();
    Facts.MinorVersion = format.minorVersion();
    Context.doneCurrent();
    return true;
  }

  bool tried_ = false;
  bool made_ = false;
  static inline TSharedGL* instance_ = nullptr;
  static inline bool asked_ = false;
};

// The view's native window: it draws when exposed or asked to, and hands
// whatever input reaches it to the widgets.
class TGLViewWidget::TSurface final : public QWindow {
 public:
  explicit TSurface(TGLViewWidget& shell) : shell_(shell) {
    setSurfaceType(QSurface::OpenGLSurface);
    setFormat(QSurfaceFormat::defaultFormat());
    // The mouse goes through to the window below, whose widget is the
    // shell; the keyboard focus stays with the widgets.
    setFlags(flags() | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
  }

 protected:
  void exposeEvent(QExposeEvent*) override {
    if (isExposed()) shell_.Render();
  }
  bool event(QEvent* event) override {
    switch (event->type()) {
      case QEvent::UpdateRequest: shell_.Render(); return true;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::ContextMenu: shell_.ForwardMouse(event); return true;
      case QEvent::KeyPress:
      case QEvent::KeyRelease: shell_.ForwardKey(event); return true;
      default: return QWindow::event(event);
    }
  }

 private:
  TGLViewWidget& shell_;
};

TGLViewWidget::TGLViewWidget(QWidget* parent) : QWidget(parent) {
  // Opaque: the window covers the shell; until it is there, or without
  // OpenGL, the shell paints black.
  setAttribute(Qt::WA_OpaquePaintEvent);
  if (!PlatformShowsOpenGL()) {
    glProblem_ = "no OpenGL on this platform";
    return;
  }
  gl_ = true;
  TSharedGL::Get()->Views.insert(this);
}

TGLViewWidget::~TGLViewWidget() {
  TSharedGL* gl = gl_ && !lost_ ? TSharedGL::Get() : nullptr;
  if (gl == nullptr || gl->Views.count(this) == 0) return;
  // The window goes with the container, so nothing stays current on it. A
  // view that never drew makes no context to say so.
  if (ReleaseGLObjects(*gl)) gl->Context.doneCurrent();
  gl->Forget(this);
}

void TGLViewWidget::ConfigureDefaultSurfaceFormat() {
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setSwapInterval(0);
  QSurfaceFormat::setDefaultFormat(format);
}

bool TGLViewWidget::PlatformShowsOpenGL() { return TSharedGL::Get() != nullptr; }

bool TGLViewWidget::OpenGLAvailable() {
  TSharedGL* gl = TSharedGL::Get();
  return gl != nullptr && gl->Ensure();
}

TSharedGL* TGLViewWidget::Shared() {
  if (!gl_ || lost_) return nullptr;
  TSharedGL* gl = TSharedGL::Get();
  if (gl == nullptr || gl->Views.count(this) == 0) return nullptr;
  if (!gl->Ensure()) {
    // No context after all: the view becomes a blank shell, as on a
    // platform without OpenGL, and its owner learns so at its next paint.
    gl->Views.erase(this);
    gl_ = false;
    surface_ = nullptr;
    if (container_ != nullptr) {
      container_->hide();
      container_->deleteLater();
      container_ = nullptr;
    }
    glProblem_ = "no OpenGL context";
    update();
    return nullptr;
  }
  return gl;
}

const TGLEntryPoints& TGLViewWidget::EntryPoints() const {
  static const TGLEntryPoints none;
  TSharedGL* gl = gl_ && !lost_ ? TSharedGL::Get() : nullptr;
  return gl != nullptr && gl->Ensure() ? gl->Table : none;
}

QWindow* TGLViewWidget::Surface() const { return surface_; }

void TGLViewWidget::PretendCoreProfileForTests(bool on) { g_pretendCoreProfile = on; }

std::int32_t TGLViewWidget::PixelWidth() const {
  return static_cast<std::int32_t>(std::lround(width() * devicePixelRatioF()));
}

std::int32_t TGLViewWidget::PixelHeight() const {
  return static_cast<std::int32_t>(std::lround(height() * devicePixelRatioF()));
}

void TGLViewWidget::CreateSurface() {
  if (!gl_ || lost_ || container_ != nullptr) return;
  surface_ = new TSurface(*this);
  container_ = QWidget::createWindowContainer(surface_, this);
  container_->setObjectName(QStringLiteral("GLViewSurface"));
  container_->setAttribute(Qt::WA_TransparentForMouseEvents);
  container_->setFocusPolicy(Qt::NoFocus);
  container_->setGeometry(rect());
  container_->setVisible(isVisible());
}

bool TGLViewWidget::eventFilter(QObject* watched, QEvent* event) {
  // The first view of a window waits for the window's own first frame: the
  // GL driver loads when the first GL window is made, and the window shows
  // before that.
  if (event->type() == QEvent::Expose && watched == waitedWindow_ && waitedWindow_->isExposed()) {
    waitedWindow_->removeEventFilter(this);
    waitedWindow_ = nullptr;
    QMetaObject::invokeMethod(
        this, [this] { CreateSurface(); }, Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void TGLViewWidget::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!gl_ || lost_ || container_ != nullptr || waitedWindow_) return;
  QWindow* top = window()->windowHandle();
  if (top != nullptr && !top->isExposed()) {
    waitedWindow_ = top;
    top->installEventFilter(this);
  } else {
    CreateSurface();
  }
}

bool TGLViewWidget::BindWindowTarget() {
  TSharedGL* gl = TSharedGL::Get();
  if (!gl->Context.makeCurrent(surface_)) return false;
  // One context serves every view: whatever target the last one left bound
  // is not this window's.
  gl->Context.functions()->glBindFramebuffer(GL_FRAMEBUFFER, gl->Context.defaultFramebufferObject());
  return true;
}

bool TGLViewWidget::MakeOwnContextCurrent() {
  TSharedGL* gl = Shared();
  if (gl == nullptr) return false;
  if (surface_ != nullptr && surface_->isExposed()) return BindWindowTarget();
  if (!gl->MakeCurrentOffscreen()) return false;
  if (picture_)
    picture_->bind();
  else
    gl->Context.functions()->glBindFramebuffer(GL_FRAMEBUFFER, gl->Context.defaultFramebufferObject());
  return true;
}

std::function<bool()> TGLViewWidget::OwnContextHook() {
  QPointer<TGLViewWidget> self(this);
  return [self] { return self != nullptr && self->MakeOwnContextCurrent(); };
}

void TGLViewWidget::DoneCurrent() {
  if (TSharedGL* gl = Shared()) gl->Context.doneCurrent();
}

void TGLViewWidget::InitializeGL() {
  if (initialized_) return;
  initialized_ = true;
  TGLContextFacts facts = TSharedGL::Get()->Facts;
  facts.CoreProfile = facts.CoreProfile || g_pretendCoreProfile;
  glProblem_ = CheckGLUsable(EntryPoints(), facts);
}

void TGLViewWidget::Render() {
  if (surface_ == nullptr || !surface_->isExposed()) return;
  TSharedGL* gl = Shared();
  if (gl == nullptr || !BindWindowTarget()) return;
  InitializeGL();
  ++PaintCount;
  if (OnPaint) OnPaint();
  gl->Context.swapBuffers(surface_);
}

void TGLViewWidget::PaintNow() {
  if (!gl_) {
    repaint();
    return;
  }
  if (isVisible()) Render();
}

void TGLViewWidget::RequestPaint() {
  if (!gl_)
    update();
  else if (surface_ != nullptr && isVisible())
    surface_->requestUpdate();
}

QImage TGLViewWidget::GrabFramebuffer() {
  TSharedGL* gl = Shared();
  if (gl == nullptr || !gl->MakeCurrentOffscreen()) return {};
  const QSize size(std::max(1, PixelWidth()), std::max(1, PixelHeight()));
  if (!picture_ || picture_->size() != size)
    picture_ = std::make_unique<QOpenGLFramebufferObject>(size, QOpenGLFramebufferObject::NoAttachment, GL_TEXTURE_2D,
                                                          GL_RGBA8);
  picture_->bind();
  InitializeGL();
  ++PaintCount;
  if (OnPaint) OnPaint();
  // Read as it was drawn, alpha ignored, top row first.
  QImage image(size, QImage::Format_RGBX8888);
  QOpenGLFunctions* f = gl->Context.functions();
  f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
  f->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
  picture_->release();
  return image.mirrored().convertToFormat(QImage::Format_RGB32);
}

bool TGLViewWidget::ReleaseGLObjects(TSharedGL& gl) {
  if (!gl.Made() || !gl.MakeCurrentOffscreen()) return false;
  if (initialized_ && OnContextLost) OnContextLost();
  gl.MakeCurrentOffscreen();
  picture_.reset();
  return true;
}

void TGLViewWidget::ContextAboutToGo(TSharedGL& gl) {
  ReleaseGLObjects(gl);
  gl.Views.erase(this);
  lost_ = true;
  glProblem_ = "OpenGL context lost";
}

void TGLViewWidget::ForwardMouse(QEvent* event) {
  QPointer<TGLViewWidget> self(this);
  if (event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    QWheelEvent copy(wheel->position(), wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                     wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                     Qt::MouseEventNotSynthesized, wheel->pointingDevice());
    QCoreApplication::sendEvent(this, &copy);
    event->setAccepted(copy.isAccepted());
    return;
  }
  if (event->type() == QEvent::ContextMenu) {
    auto* menu = static_cast<QContextMenuEvent*>(event);
    QContextMenuEvent copy(menu->reason(), menu->pos(), menu->globalPos(), menu->modifiers());
    QCoreApplication::sendEvent(this, &copy);
    event->setAccepted(copy.isAccepted());
    return;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (event->type() == QEvent::MouseButtonPress) {
    // The focus a click on the shell gives.
    for (QWidget* w = this; w != nullptr; w = w->parentWidget()) {
      if (w->isEnabled() && (w->focusPolicy() & Qt::ClickFocus) == Qt::ClickFocus) {
        w->setFocus(Qt::MouseFocusReason);
        break;
      }
      if (w->isWindow()) break;
    }
  }
  QMouseEvent copy(mouse->type(), mouse->position(), mapTo(window(), mouse->position()), mouse->globalPosition(),
                   mouse->button(), mouse->buttons(), mouse->modifiers(), mouse->pointingDevice());
  QCoreApplication::sendEvent(this, &copy);
  event->setAccepted(copy.isAccepted());
  // A right press opens the context menu, as it does on the widgets.
  if (self && mouse->type() == QEvent::MouseButtonPress && mouse->button() == Qt::RightButton) {
    QContextMenuEvent menu(QContextMenuEvent::Mouse, mouse->position().toPoint(), mouse->globalPosition().toPoint(),
                           mouse->modifiers());
    QCoreApplication::sendEvent(this, &menu);
  }
}

void TGLViewWidget::ForwardKey(QEvent* event) {
  auto* key = static_cast<QKeyEvent*>(event);
  QWidget* target = QApplication::focusWidget();
  if (target == nullptr || target->window() != window()) target = this;
  QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                 key->nativeModifiers(), key->text(), key->isAutoRepeat(), key->count());
  QCoreApplication::sendEvent(target, &copy);
  event->setAccepted(copy.isAccepted());
}

void TGLViewWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!gl_) {
    // No OpenGL: the view is blank, and its owner learns so at its first paint.
    painter.fillRect(rect(), Qt::black);
    ++PaintCount;
    if (OnPaint) OnPaint();
    return;
  }
  // On the screen the window covers the shell. Drawn anywhere else (a grab
  // of the window), the shell shows the view's picture.
  QPoint offset;
  QBackingStore* store = backingStore();
  if (store != nullptr && redirected(&offset) != store->paintDevice()) {
    const QImage picture = GrabFramebuffer();
    if (!picture.isNull()) {
      painter.drawImage(rect(), picture);
      return;
    }
  }
  painter.fillRect(rect(), Qt::black);
}

void TGLViewWidget::resizeEvent(QResizeEvent*) {
  // The window covers the shell whether or not it is shown or laid out.
  if (container_ != nullptr) container_->setGeometry(rect());
  if (OnResize) OnResize(PixelWidth(), PixelHeight());
}

}  // namespace morvandelisk
