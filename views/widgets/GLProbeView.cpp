/*
 * A widget that clears its OpenGL view to the colour given at construction on each paint, and
 * records once its GL functions are initialized.
 */
#include "views/widgets/GLProbeView.h"

namespace morvandelisk {

TGLProbeView::TGLProbeView(QColor clearColour, QWidget* parent) : QOpenGLWidget(parent), clearColour_(clearColour) {}

void TGLProbeView::initializeGL() {
  initializeOpenGLFunctions();
  initialized_ = true;
}

void TGLProbeView::paintGL() {
  glClearColor(clearColour_.redF(), clearColour_.greenF(), clearColour_.blueF(), 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

}  // namespace morvandelisk
