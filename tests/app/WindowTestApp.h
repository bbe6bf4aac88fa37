// The one QApplication of a window test executable.
#pragma once

#include <QApplication>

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

}  // namespace morvandelisk
