/*
 * A Qt OpenGL widget. When Qt initialises its context, it fills an entry-point table through the
 * context's getProcAddress and records from CheckGLUsable why drawing might be impossible. Paints
 * and resizes are forwarded to the OnPaint and OnResize callbacks. The context's
 * aboutToBeDestroyed signal, or the widget's own destruction, runs OnContextLost with the context
 * current.
 */
#include "app/GLViewWidget.h"

#include <QOpenGLContext>
#include <QSurfaceFormat>

#include <cmath>

namespace morvandelisk {
namespace {

// Read only in initializeGL, so a change takes effect at the next context initialisation.
bool g_pretendCoreProfile = false;

// Adapter for LoadGLEntryPoints; the user pointer is the QOpenGLContext that initializeGL passes
// in.
void* LookUp(const char* name, void* user) {
  auto* context = static_cast<QOpenGLContext*>(user);
  return reinterpret_cast<void*>(context->getProcAddress(name));
}

}  // namespace

TGLViewWidget::TGLViewWidget(QWidget* parent) : QOpenGLWidget(parent) {}

TGLViewWidget::~TGLViewWidget() {
  // Disconnecting first keeps aboutToBeDestroyed from reaching ContextAboutToGo on a widget
  // already being torn down.
  QObject::disconnect(destroyConnection_);
  if (context() != nullptr && context()->isValid()) {
    makeCurrent();
    if (OnContextLost) OnContextLost();
    doneCurrent();
  }
}

void TGLViewWidget::ConfigureDefaultSurfaceFormat() {
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  format.setSwapInterval(0);
  QSurfaceFormat::setDefaultFormat(format);
}

void TGLViewWidget::PretendCoreProfileForTests(bool on) { g_pretendCoreProfile = on; }

std::int32_t TGLViewWidget::PixelWidth() const {
  // Rounds to the nearest pixel: a width of 801 at a ratio of 1.25 gives 1001.25, which becomes
  // 1001.
  return static_cast<std::int32_t>(std::lround(width() * devicePixelRatioF()));
}

std::int32_t TGLViewWidget::PixelHeight() const {
  return static_cast<std::int32_t>(std::lround(height() * devicePixelRatioF()));
}

bool TGLViewWidget::MakeOwnContextCurrent() {
  if (context() == nullptr || !context()->isValid()) return false;
  makeCurrent();
  return QOpenGLContext::currentContext() == context();
}

void TGLViewWidget::ContextAboutToGo() {
  makeCurrent();
  if (OnContextLost) OnContextLost();
  doneCurrent();
  glProblem_ = "OpenGL context lost";
}

void TGLViewWidget::initializeGL() {
  QOpenGLContext* ctx = context();
  entryPoints_ = {};
  TGLContextFacts facts;
  if (ctx != nullptr) {
    LoadGLEntryPoints(entryPoints_, LookUp, ctx);
    const QSurfaceFormat format = ctx->format();
    facts.Valid = ctx->isValid();
    facts.CoreProfile = g_pretendCoreProfile || format.profile() == QSurfaceFormat::CoreProfile;
    facts.MajorVersion = format.majorVersion();
    facts.MinorVersion = format.minorVersion();
    QObject::disconnect(destroyConnection_);
    destroyConnection_ =
        connect(ctx, &QOpenGLContext::aboutToBeDestroyed, this, [this] { ContextAboutToGo(); });
  }
  glProblem_ = CheckGLUsable(entryPoints_, facts);
}

void TGLViewWidget::paintGL() {
  if (OnPaint) OnPaint();
}

void TGLViewWidget::resizeGL(int, int) {
  if (OnResize) OnResize(PixelWidth(), PixelHeight());
}

}  // namespace morvandelisk
