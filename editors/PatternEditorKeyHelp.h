// The pattern editor's keys as the help pages list them. Every row names one
// key stroke that stands for it, and a test presses each one on a filled
// pattern and expects the editor to react: a key that stops doing something
// fails there, and the help page is generated from this table.
#pragma once

#include <cstdint>
#include <span>

#include "editors/VirtualKeys.h"

namespace morvandelisk {

struct TPatternKeyHelpRow {
  const char* Group;   // the page's section
  const char* Keys;    // as the page shows them
  const char* Action;  // what they do
  std::uint16_t Key;   // one stroke the row stands for
  TShiftState Shift;
};

std::span<const TPatternKeyHelpRow> PatternEditorKeyHelp();

// The note keys of a keyboard layout (0 QWERTY, 1 QWERTZ, 2 AZERTY) in the
// order of the semitones they play, for the page's note-key table.
struct TNoteKeyHelp {
  char Key;
  std::int32_t Semitone;    // 0..11
  std::int32_t OctaveStep;  // added to the base octave
};
std::span<const TNoteKeyHelp> NoteKeysOfLayout(std::int32_t layout);

}  // namespace morvandelisk
