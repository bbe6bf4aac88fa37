#include <QApplication>

#include "app/GLProbeView.h"
#include "audio/Xelmo.h"

int main(int argc, char** argv) {
  morvandelisk::XelmoStartUp();
  int status;
  {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Morvandelisk");
    morvandelisk::TGLProbeView view(QColor(0x20, 0x40, 0x80));
    view.setWindowTitle("Morvandelisk");
    view.resize(640, 400);
    view.show();
    status = QApplication::exec();
  }
  morvandelisk::XelmoShutDown();
  return status;
}
