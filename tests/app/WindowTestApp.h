// What the window tests share: the one QApplication of a test executable,
// scripted dialogs that open one file, an event pump, and capture through
// SDL's disk driver.
#pragma once

#include <QApplication>

#include <filesystem>
#include <optional>
#include <string>

#include "app/Dialogs.h"
#include "audio/OutputAudio.h"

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

// Dialogs for a test that expects none but the open dialog: it gives Path
// (or nothing when Path is empty); a question or an error box fails the test.
struct TOpenOnlyDialogs : TDialogs {
  std::string Path;
  bool Ask(const QString& text) override;
  void Inform(const QString&) override {}
  void Error(const QString& text) override;
  std::optional<QString> OpenFileName(const TFileDialogSpec&) override;
  std::optional<QString> SaveFileName(const TFileDialogSpec&) override { return std::nullopt; }
};

// Runs the event loop for the given time.
void RunEvents(int milliseconds);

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
