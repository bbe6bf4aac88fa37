// The two halves of the MIDI importers without the song re-initialisation
// around them, for the fuzz target (which resets one song far faster than
// SongDone and SongInit). Everything else calls ImportMIDI and ImportRMI.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/MidiImport.h"
#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// Reads the Standard MIDI File and writes it into a song that SongInit has
// just made empty; false (the song untouched) for no "MThd" or a zero
// division.
// A cut file that gave no note is refused too (false, the song may hold
// part of it); `cut` receives where a file that ends early ends.
bool ConvertStandardMidiFile(TSongEngine* song, const std::uint8_t* data, std::size_t size, std::int32_t rowsPerBeat,
                             bool countAllEvents, TMidiFileCut* cut = nullptr);

// The bytes of the "data" chunk of a RIFF RMID file (cut to what the block
// holds); false when the block is no RMID file or has no "data" chunk.
bool FindRmidData(const std::uint8_t* data, std::size_t size, const std::uint8_t*& midi, std::size_t& midiSize);

}  // namespace morvandelisk
