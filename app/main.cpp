#include <QApplication>
#include <QLocale>
#include <QTimer>

#include <clocale>
#include <memory>

#include "app/Application.h"
#include "app/FormMain.h"
#include "app/StartupTrace.h"
#include "assembler/output/CommandLine.h"
#include "audio/Xelmo.h"
#include "engine/EngineStartup.h"
#include "engine/SincTable.h"
#include "platform/SafeFileWriter.h"
#include "platform/Thread.h"
#include "views/widgets/GLViewWidget.h"

int main(int argc, char** argv) {
  // Before any thread: the allocator's arenas come out of the address space
  // the tracker's threads and a song's code share.
  platform::BoundAllocatorArenas();
  morvandelisk::TraceStartup("main");
  // A file-size limit must fail a save with a reason, never end the
  // process with the unsaved song; the assemble mode writes files too.
  platform::IgnoreFileSizeSignal();
  // "--assemble file" writes a COFF object and ends the process before any
  // window or Qt exists; any other command line goes on.
  morvandelisk::CommandLineAssemble(argc, argv);
  // Process-wide start-up before any window: timer resolution, processor
  // features and this thread's floating-point mode.
  morvandelisk::XelmoStartUp();
  morvandelisk::EngineUnitStartup();
  morvandelisk::TraceStartup("engine start-up");
  // Views ask for no GL version (Mesa would hand out a core context) and no
  // swap interval; this must be set before the application exists.
  morvandelisk::TGLViewWidget::ConfigureDefaultSurfaceFormat();
  int status;
  {
    morvandelisk::TMorvandeliskApplication application(argc, argv);
    morvandelisk::TraceStartup("application");
    // QApplication took the user's locale for everything; numbers stay in C.
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    QApplication::setApplicationName("Morvandelisk");
    // The sinc cache lives in the user's cache folder, never where the
    // tracker happens to be started.
    morvandelisk::InitSincTable(morvandelisk::UserSincCachePath());
    morvandelisk::TraceStartup("sinc table");
    {
      morvandelisk::TFormMainOptions options;
      options.StartAfterShow = true;
      auto window = std::make_unique<morvandelisk::TFormMain>(options);
      morvandelisk::TraceStartup("main window made");
      window->show();
      morvandelisk::TraceStartup("main window shown");
      QTimer::singleShot(0, [] { morvandelisk::TraceStartup("event loop running"); });
      status = QApplication::exec();
    }  // the whole working set is gone before the process-wide resources
  }
  morvandelisk::EngineUnitShutdown();
  morvandelisk::XelmoShutDown();
  return status;
}
