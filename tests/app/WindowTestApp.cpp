#include "WindowTestApp.h"

#include <string>

#include "app/GLViewWidget.h"
#include "audio/OutputAudio.h"
#include "engine/EngineStartup.h"
#include "engine/SincTable.h"
#include "support/TestSupport.h"

namespace morvandelisk {

QApplication& WindowTestApp(const TWindowTestApp& options) {
  static QApplication* app = [&] {
    std::string tag = options.Name;
    if (tag.rfind("app_", 0) == 0) tag.erase(0, 4);
    testsupport::UseEmptyUserFolders(tag);
    if (options.GL) TGLViewWidget::ConfigureDefaultSurfaceFormat();
    static std::string name = options.Name;
    static int argc = 1;
    static char* argv[] = {name.data(), nullptr};
    auto* a = new QApplication(argc, argv);
    QApplication::setApplicationName("Morvandelisk");
    EngineUnitStartup();
    InitSincTable();
    if (options.NullAudio) {
      // No sound card here.
      TOutputAudioChoices choices;
      choices.WaveOutDevice = kWaveOutNullDevice;
      choices.PortAudioLibrary.clear();
      choices.SDL2Library.clear();
      SetOutputAudioChoices(choices);
    }
    return a;
  }();
  return *app;
}

}  // namespace morvandelisk
