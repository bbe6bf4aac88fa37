// The instrument panel's hold on the wave editor. The wave editor's headers
// and the audio headers the main window includes define names of the same
// spelling, so the panel reaches the editor only through this small class,
// whose source alone includes the editor.
#pragma once

#include <QLabel>
#include <QScrollBar>
#include <QWidget>

#include <cstdint>

#include "app/core/InstrumentSampleTools.h"

namespace morvandelisk {

class TWaveEditor;

class TInstrumentWaveView {
 public:
  // Creates the editor filling `place`, with its scroll bar and position label.
  TInstrumentWaveView(QWidget* place, QScrollBar* scrollBar, QLabel* positionLabel);

  QWidget* Widget() const;
  TWaveEditor* Editor() const { return editor_; }

  // Points the editor at an instrument's stereo float frames (the refresh).
  void ShowSample(std::int32_t instrument, const float* frames, std::uint32_t length, bool stereo, bool loop,
                  std::int64_t loopStart, std::int64_t loopEnd);
  // Instrument -1, no data, length 0.
  void Detach();
  // Detached, then fitted and marked for a full repaint (no instrument shown).
  void ShowNothing();
  void ShowLoop(bool loop, std::int64_t loopStart, std::int64_t loopEnd);
  void Repaint();
  void ZoomIn();
  void ZoomOut();
  void ResetZoom();
  TWaveSelection Selection() const;
  void SetSelection(const TWaveSelection& selection);
  std::int32_t InstrumentNumber() const;
  const void* SampleData() const;
  std::int32_t SampleLength() const;

 private:
  TWaveEditor* editor_;
};

}  // namespace morvandelisk
