#include <QApplication>
#include <QLocale>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/Application.h"
#include "app/FormMain.h"
#include "audio/Xelmo.h"
#include "engine/Processor.h"
#include "engine/SincTable.h"

int main(int argc, char** argv) {
  // The console assemble mode runs before any window exists; it needs no Qt.
  if (argc >= 2 && std::strcmp(argv[1], "--assemble") == 0) {
    std::fputs("The assemble mode is not part of this build yet.\n", stderr);
    return 1;
  }
  // Process-wide start-up before any window: timer resolution, processor
  // features and this thread's floating-point mode.
  morvandelisk::XelmoStartUp();
  morvandelisk::EngineUnitStartup();
  int status;
  {
    morvandelisk::TMorvandeliskApplication application(argc, argv);
    // QApplication took the user's locale for everything; numbers stay in C.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    QApplication::setApplicationName("Morvandelisk");
    morvandelisk::InitSincTable();
    {
      auto window = std::make_unique<morvandelisk::TFormMain>();
      window->show();
      status = QApplication::exec();
    }  // the whole working set is gone before the process-wide resources
  }
  morvandelisk::EngineUnitShutdown();
  morvandelisk::XelmoShutDown();
  return status;
}
