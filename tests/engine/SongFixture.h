// A song record for replayer tests: heap-allocated, initialised as an empty
// song at 44,100 Hz, freed with SongDone; helpers to write cells and run
// ticks.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/MorvandeliskEngine.h"
#include "engine/SongHandle.h"

namespace morvandelisk::songtest {

using SongPtr = TSongHandle;

inline SongPtr MakeSong() { return NewSong(44100); }

inline TMorvandeliskPatternNote Cell(int note, int instrument = 0, int volume = kVolumeNone, char effect = 0,
                                     int parameter = 0) {
  return TMorvandeliskPatternNote{
      static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(instrument), static_cast<std::uint8_t>(volume),
      static_cast<std::uint8_t>(effect ? EffectLetter(effect) : 0), static_cast<std::uint8_t>(parameter)};
}

inline TMorvandeliskPatternNote EffectCell(char effect, int parameter) {
  return Cell(kNoteNone, 0, kVolumeNone, effect, parameter);
}

// A plain sampled instrument (no sample data: the replayer does not need it).
inline void MakeSampleInstrument(TSongEngine* song, int number, int volume = 64, std::uint32_t c4Speed = 8363) {
  TSongInstrument* instrument = SongInstrument(song, number);
  instrument->Type = kInstrumentSample;
  instrument->Volume = static_cast<std::uint8_t>(volume);
  instrument->C4Speed = c4Speed;
  std::memcpy(instrument->Magic, "SCRS", 4);
}

// Reset and start playing, as the Play command does.
inline void Play(TSongEngine* song) {
  PlaybackReset(song);
  song->Playing = kTrue;
}

inline void RunTicks(TSongEngine* song, int ticks) {
  for (int i = 0; i < ticks; ++i) ProcessTick(song);
}

}  // namespace morvandelisk::songtest
