#include <QApplication>

#include "app/GLProbeView.h"
#include "assembler/output/CommandLine.h"
#include "audio/Xelmo.h"
#include "engine/Processor.h"
#include "engine/SincTable.h"

int main(int argc, char** argv) {
  // "--assemble file": a COFF object, no window.
  morvandelisk::CommandLineAssemble(argc, argv);
  // Process-wide start-up before any window: timer resolution, processor
  // features and this thread's floating-point mode.
  morvandelisk::XelmoStartUp();
  morvandelisk::EngineUnitStartup();
  int status;
  {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Morvandelisk");
    // The windowed-sinc table, from its cache file in the current directory
    // or built and written there.
    morvandelisk::InitSincTable();
    morvandelisk::TGLProbeView view(QColor(0x20, 0x40, 0x80));
    view.setWindowTitle("Morvandelisk");
    view.resize(640, 400);
    view.show();
    status = QApplication::exec();
  }
  // Only after every window is gone.
  morvandelisk::EngineUnitShutdown();
  morvandelisk::XelmoShutDown();
  return status;
}
