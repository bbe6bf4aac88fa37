// What the editors' widgets need of the main window, so that they can be
// built and tested without it: its key translation, the order list's
// clipboard and the pattern editor it drives.
#pragma once

#include <cstdint>

#include "editors/PatternEditorCore.h"
#include "editors/PatternGenerator.h"
#include "editors/VirtualKeys.h"

class QKeyEvent;

namespace morvandelisk {

class IEditorWindow {
 public:
  virtual ~IEditorWindow() = default;
  // The window's one key translation: false for events the key tables do not
  // know (a modifier pressed alone).
  virtual bool TranslateKey(const QKeyEvent& event, std::uint16_t& key, TShiftState& shift) = 0;
};

class IPatternEditorWindow : public IEditorWindow {
 public:
  virtual void OctaveChanged(std::int32_t /*octave*/) {}
  virtual void InstrumentChosen(std::int32_t /*instrument*/) {}
  virtual TPatternEditorMemoryRows* PatternClipboard() { return nullptr; }
  // Undo showed `pattern` (see IPatternEditorHost::PatternRestored).
  virtual void PatternRestored(std::uint8_t /*pattern*/) {}
};

class IOrderEditorWindow : public IEditorWindow {
 public:
  // The pattern editor shows the pattern from row 0 and repaints.
  virtual void ShowPattern(std::uint8_t pattern) = 0;
  // The pattern editor drops its selection.
  virtual void DropPatternSelection() = 0;
  virtual TGeneratorCells* OrderClipboardPattern() = 0;
  virtual bool* OrderClipboardFilled() = 0;
  virtual void PlayAtPattern() {}
  virtual void PlayPatternInLoop() {}
};

}  // namespace morvandelisk
