/*
 * Sets up the single QApplication of a window test executable, pumps its event loop, counts view
 * paints and sends sound to SDL's disk driver. WindowTestApp must run before the other helpers,
 * since they process events of that application. TViewPaints wraps each view's OnPaint so that its
 * counts live in a shared vector. TDiskCapture swaps the output choice and SDL environment for its
 * lifetime.
 */
#include "WindowTestApp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "app/GLViewWidget.h"
#include "audio/OutputAudio.h"
#include "engine/EngineStartup.h"
#include "engine/SincTable.h"
#include "support/TestSupport.h"

namespace morvandelisk {

QApplication& WindowTestApp(const TWindowTestApp& options) {
  // The lambda runs only on the first call, so the options of any later call are ignored.
  static QApplication* app = [&] {
    std::string tag = options.Name;
    // The "app_" prefix is dropped from the folder tag, so a name like "app_editor" tags the
    // folders "editor".
    if (tag.rfind("app_", 0) == 0) tag.erase(0, 4);
    testsupport::UseEmptyUserFolders(tag);
    if (options.GL) TGLViewWidget::ConfigureDefaultSurfaceFormat();
    // These are static because QApplication keeps referring to argc and argv for as long as it
    // lives.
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

void RunEvents(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool RunEventsUntil(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

TViewPaints::TViewPaints(TGLViewWidget* const* views, std::size_t count)
    : counts_(std::make_shared<std::vector<int>>(count, 0)) {
  for (std::size_t v = 0; v < count; ++v) {
    if (views[v] == nullptr) continue;
    // The wrapper captures the previous OnPaint and its own copy of the shared counts, so counting
    // keeps working after the TViewPaints object is gone.
    views[v]->OnPaint = [paint = views[v]->OnPaint, counts = counts_, v] {
      if (paint) paint();
      ++(*counts)[v];
    };
  }
}

bool TViewPaints::RunUntilPainted(std::size_t view, int n, int seconds) {
  // The target is relative to the current count: with 3 paints so far and n = 2, it waits for 5.
  const int until = Of(view) + n;
  return RunEventsUntil([&] { return Of(view) >= until; }, seconds);
}

TDiskCapture::TDiskCapture(const std::filesystem::path& file, int delayMilliseconds)
    : before_(GetOutputAudioChoices()) {
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  if (delayMilliseconds >= 0)
    ::setenv("SDL_DISKAUDIODELAY", std::to_string(delayMilliseconds).c_str(), 1);
  else
    ::unsetenv("SDL_DISKAUDIODELAY");
  // Only the SDL2 library is named, so the output chain falls through to SDL, which uses the disk
  // driver set above.
  SetOutputAudioChoices({"", "", "libSDL2-2.0.so.0"});
}

TDiskCapture::~TDiskCapture() {
  // Restores the choices saved in the constructor before the SDL variables are cleared.
  SetOutputAudioChoices(before_);
  ::unsetenv("SDL_AUDIODRIVER");
  ::unsetenv("SDL_DISKAUDIOFILE");
  ::unsetenv("SDL_DISKAUDIODELAY");
}

}  // namespace morvandelisk
