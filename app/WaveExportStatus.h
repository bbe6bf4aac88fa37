// The small window that shows the WAV export's progress: frameless, on top
// of the main window (transient for it), centred on the screen. It pumps
// the event queue only when the value it shows changes, and never with
// user input, so no command can run inside the export.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Stream.h"

namespace morvandelisk {

class TWaveExportStatus : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::int32_t kNothingShown = 16777215;

  explicit TWaveExportStatus(QWidget* mainWindow);

  // Last value forgotten, range 0..100, position 0.
  void Reset();
  // Value clamped to 0..100; an unchanged value does nothing.
  void SetProgress(std::int32_t value);
  // Centred on the screen of the main window.
  void ShowCentred();

  QLabel* Panel1;
  QProgressBar* ProgressBar1;
  std::int32_t LastValue = kNothingShown;
};

// Tests: a stream the WAV export puts between its page cache and the file
// (to make writes fail midway); empty for none.
using TWaveExportFileWrapper = std::function<std::unique_ptr<platform::TStream>(platform::TStream* file)>;
void SetWaveExportFileWrapperForTests(TWaveExportFileWrapper wrapper);

}  // namespace morvandelisk
