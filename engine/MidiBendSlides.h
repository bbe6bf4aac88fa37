// The pitch slides the MIDI importer writes for a bend during a note, in the
// replayer's own period arithmetic: a MIDI pitch is a period of the
// instrument's C4 speed, and a row's E or F effect moves the period by what
// the replayer's portamento adds on that row's ticks.
#pragma once

#include <cstdint>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// The periods a slide may reach: within the song's notes (0 to 193), never
// below the period of 1 under which the replayer's portamento stops a voice,
// and within the Amiga limits when the song sets them.
struct TMidiPeriodRange {
  double Low = 0;
  double High = 0;
};

// The period the replayer plays `note` at for an instrument of `c4Speed`.
double MidiNotePeriod(const TSongEngine* song, std::uint32_t c4Speed, int note);
// The period of a pitch between notes (a note number with a fraction).
double MidiPitchPeriod(std::uint32_t c4Speed, double pitch);
TMidiPeriodRange MidiSlideRange(const TSongEngine* song, std::uint32_t c4Speed);

// One row's slide: its effect (E down, F up), parameter, and the period the
// voice plays after the row.
struct TMidiSlide {
  std::uint8_t Effect = 0;
  std::uint8_t Parameter = 0;
  double Period = 0;
};

// Of the plain (4 x p on each of `slideTicks` ticks), fine (4 x y once) and
// extra fine (y once) slides, the one that takes `period` nearest `target`
// without leaving `range`; false when none brings it nearer.
bool NearestMidiSlide(double period, double target, int slideTicks, const TMidiPeriodRange& range, TMidiSlide& slide);

// The ticks of a row on which a plain slide moves the period at `speed`:
// every tick but the row's first, or the one tick at speed 1.
inline int MidiSlideTicks(int speed) { return speed > 1 ? speed - 1 : 1; }

}  // namespace morvandelisk
