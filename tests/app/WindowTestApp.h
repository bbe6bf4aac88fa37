// What the window tests share: the one QApplication of a test executable,
// the scripted dialogs, an event pump, and capture through SDL's disk driver.
#pragma once

#include <QApplication>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/OutputAudio.h"
#include "tests/app/support/ScriptedDialogs.h"

namespace morvandelisk {

struct TWindowTestApp {
  const char* Name;       // the executable's name, also tagging its user folders
  bool GL = false;        // the views' surface format, set before the application exists
  bool NullAudio = true;  // the ALSA layer's null sink, paced like a device; false:
                          // the test chooses the output itself (SDL's disk driver)
};

// Made on the first call: empty user folders (the build tree's sinc cache
// kept), the engine's start-up, the sinc table mapped from that cache, the
// audio choice.
QApplication& WindowTestApp(const TWindowTestApp& options);

// Runs the event loop for the given time.
void RunEvents(int milliseconds);

// Runs the event loop until done() holds or the deadline has passed, and
// says whether it holds: how soon it does is up to the scheduler.
bool RunEventsUntil(const std::function<bool()>& done, int seconds = 120);

class TGLViewWidget;

// Counts the paints of some views from here on; each view's own paint still
// runs. The counts outlive this object where the views do.
class TViewPaints {
 public:
  TViewPaints(TGLViewWidget* const* views, std::size_t count);
  int Of(std::size_t view) const { return (*counts_)[view]; }
  // Runs the event loop until the view has painted n more times.
  bool RunUntilPainted(std::size_t view, int n, int seconds = 120);

 private:
  std::shared_ptr<std::vector<int>> counts_;
};

// The sound output goes through SDL's disk driver into a file while the
// object lives; the earlier output choice and environment come back after.
// delayMilliseconds: SDL_DISKAUDIODELAY per buffer, or -1 for SDL's own
// (paced like a device).
class TDiskCapture {
 public:
  TDiskCapture(const std::filesystem::path& file, int delayMilliseconds);
  ~TDiskCapture();
  TDiskCapture(const TDiskCapture&) = delete;
  TDiskCapture& operator=(const TDiskCapture&) = delete;

 private:
  TOutputAudioChoices before_;
};

}  // namespace morvandelisk
