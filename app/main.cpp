#include <QApplication>
#include <QLocale>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/Application.h"
#include "app/FormMain.h"
#include "app/GLViewWidget.h"
#include "audio/Xelmo.h"
#include "engine/EngineStartup.h"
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
  // Views ask for no GL version (Mesa would hand out a core context) and no
  // swap interval; this must be set before the application exists.
  morvandelisk::TGLViewWidget::ConfigureDefaultSurfaceFormat();
  int status;
  {
    morvandelisk::TMorvandeliskApplication application(argc, argv);
    // QApplication took the user's locale for everything; numbers stay in C.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    QApplication::setApplicationName("Morvandelisk");
    // The sinc cache lives in the user's cache folder, never where the
    // tracker happens to be started.
    morvandelisk::InitSincTable(morvandelisk::UserSincCachePath());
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
