// Without OpenGL (Qt's offscreen platform) a view never becomes ready and
// harms nothing: inside a window it shows, resizes, grabs and goes away.
#include <gtest/gtest.h>

#include <QVBoxLayout>

#include "GLViewTestSupport.h"

using namespace glviewtest;

TEST(OffscreenView, NeverReadyAndHarmlessInsideAWindow) {
  TBareView v(2, 2048, 2, 120, 60);
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(v.Widget.get());
  window.resize(300, 200);
  window.show();
  QCoreApplication::processEvents();
  window.resize(10, 10);
  window.resize(400, 300);
  QCoreApplication::processEvents();
  const QImage picture = window.grab().toImage();
  EXPECT_FALSE(picture.isNull());
  // The view painted without OpenGL: unusable for good, never a renderer.
  EXPECT_GT(v.Paints, 0);
  EXPECT_EQ(v.View.VisualizerState, -1);
  EXPECT_EQ(v.View.Failure, "no OpenGL on this platform");
  EXPECT_EQ(v.View.Renderer, nullptr);
  EXPECT_TRUE(v.Widget->GrabFramebuffer().isNull());
  layout->removeWidget(v.Widget.get());
  v.Widget->setParent(nullptr);
}
