// Proves that OpenGL works headless: a real X display (Xvfb) and Mesa's
// software renderer, as CI has them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "views/widgets/GLProbeView.h"

TEST(GLSmoke, ViewClearsToItsColour) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  // Kept for the process's life, as the other gl tests keep theirs: closing
  // the display unloads Mesa's driver, and the leak check at exit can then
  // no longer name the library its own one-time allocations came from, so
  // the suppressions for it miss.
  static int argc = 1;
  static char name[] = "gl_smoke";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  static_cast<void>(application);
  morvandelisk::TGLProbeView view(QColor(0x20, 0x40, 0x80));
  view.resize(64, 48);
  view.show();
  QImage frame = view.grabFramebuffer();  // renders and reads back
  ASSERT_TRUE(view.Initialized());
  ASSERT_FALSE(frame.isNull());
  QColor centre = frame.pixelColor(frame.width() / 2, frame.height() / 2);
  EXPECT_EQ(centre.red(), 0x20);
  EXPECT_EQ(centre.green(), 0x40);
  EXPECT_EQ(centre.blue(), 0x80);
}
