#include "views/widgets/GLViewWidget.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPointer>
#include <QSurfaceFormat>

#include <cmath>

namespace morvandelisk {
namespace {

bool g_pretendCoreProfile = false;

void* LookUp(const char* name, void* user) {
  auto* context = static_cast<QOpenGLContext*>(user);
  return reinterpret_cast<void*>(context->getProcAddress(name));
}

}  // namespace

class TGLViewWidget::TInnerView : public QOpenGLWidget {
 public:
  explicit TInnerView(TGLViewWidget& shell) : QOpenGLWidget(&shell), shell_(shell) {}
  QMetaObject::Connection DestroyConnection;

 protected:
  void initializeGL() override { shell_.InitializeGL(context()); }
  void paintGL() override {
    ++shell_.PaintCount;
    if (shell_.OnPaint) shell_.OnPaint();
  }
  void resizeGL(int, int) override {
    if (shell_.OnResize) shell_.OnResize(shell_.PixelWidth(), shell_.PixelHeight());
  }

 private:
  TGLViewWidget& shell_;
};

TGLViewWidget::TGLViewWidget(QWidget* parent) : QWidget(parent) {
  if (OpenGLAvailable()) {
    inner_ = new TInnerView(*this);
    inner_->setGeometry(rect());
  } else {
    glProblem_ = "no OpenGL on this platform";
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
}

TGLViewWidget::~TGLViewWidget() {
  if (inner_ == nullptr) return;
  QObject::disconnect(inner_->DestroyConnection);
  if (inner_->context() != nullptr && inner_->context()->isValid()) {
    inner_->makeCurrent();
    if (OnContextLost) OnContextLost();
    inner_->doneCurrent();
  }
}

void TGLViewWidget::ConfigureDefaultSurfaceFormat() {
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setSwapInterval(0);
  QSurfaceFormat::setDefaultFormat(format);
}

bool TGLViewWidget::OpenGLAvailable() {
  static const bool available = [] {
    // Qt's offscreen platform may make a context (GLX when a display is
    // around) but cannot show a QOpenGLWidget: its flush crashes.
    const QString platform = QGuiApplication::platformName();
    if (platform == "offscreen" || platform == "minimal") return false;
    QOpenGLContext probe;
    if (!probe.create()) return false;
    QOffscreenSurface surface;
    surface.setFormat(probe.format());
    surface.create();
    const bool current = surface.isValid() && probe.makeCurrent(&surface);
    if (current) probe.doneCurrent();
    return current;
  }();
  return available;
}

void TGLViewWidget::PretendCoreProfileForTests(bool on) { g_pretendCoreProfile = on; }

std::int32_t TGLViewWidget::PixelWidth() const {
  return static_cast<std::int32_t>(std::lround(width() * devicePixelRatioF()));
}

std::int32_t TGLViewWidget::PixelHeight() const {
  return static_cast<std::int32_t>(std::lround(height() * devicePixelRatioF()));
}

bool TGLViewWidget::MakeOwnContextCurrent() {
  if (inner_ == nullptr || inner_->context() == nullptr || !inner_->context()->isValid()) return false;
  inner_->makeCurrent();
  return QOpenGLContext::currentContext() == inner_->context();
}

std::function<bool()> TGLViewWidget::OwnContextHook() {
  QPointer<TGLViewWidget> self(this);
  return [self] { return self != nullptr && self->MakeOwnContextCurrent(); };
}

void TGLViewWidget::DoneCurrent() {
  if (inner_ != nullptr) inner_->doneCurrent();
}

void TGLViewWidget::PaintNow() {
  if (inner_ != nullptr)
    inner_->repaint();
  else
    repaint();
}

QImage TGLViewWidget::GrabFramebuffer() {
  if (inner_ == nullptr) return {};
  // A hidden shell gets its resize event only when shown.
  if (inner_->geometry() != rect()) inner_->setGeometry(rect());
  return inner_->grabFramebuffer();
}

void TGLViewWidget::ContextAboutToGo() {
  inner_->makeCurrent();
  if (OnContextLost) OnContextLost();
  inner_->doneCurrent();
  glProblem_ = "OpenGL context lost";
}

void TGLViewWidget::InitializeGL(QOpenGLContext* ctx) {
  entryPoints_ = {};
  TGLContextFacts facts;
  if (ctx != nullptr) {
    LoadGLEntryPoints(entryPoints_, LookUp, ctx);
    const QSurfaceFormat format = ctx->format();
    facts.Valid = ctx->isValid();
    facts.CoreProfile = g_pretendCoreProfile || format.profile() == QSurfaceFormat::CoreProfile;
    facts.MajorVersion = format.majorVersion();
    facts.MinorVersion = format.minorVersion();
    QObject::disconnect(inner_->DestroyConnection);
    inner_->DestroyConnection = connect(ctx, &QOpenGLContext::aboutToBeDestroyed, this, [this] { ContextAboutToGo(); });
  }
  glProblem_ = CheckGLUsable(entryPoints_, facts);
}

void TGLViewWidget::paintEvent(QPaintEvent*) {
  if (inner_ != nullptr) return;
  // No OpenGL: the view is blank, and its owner learns so at its first paint.
  QPainter(this).fillRect(rect(), Qt::black);
  ++PaintCount;
  if (OnPaint) OnPaint();
}

void TGLViewWidget::resizeEvent(QResizeEvent*) {
  // The inner view covers the shell whether or not it is shown or laid out.
  if (inner_ != nullptr)
    inner_->setGeometry(rect());
  else if (OnResize)
    OnResize(PixelWidth(), PixelHeight());
}

}  // namespace morvandelisk
