// Standard MIDI File and RIFF RMID import: turns a MIDI file into a song of
// the engine (one row per grid step, one pattern channel per sounding voice,
// one empty named instrument per program or drum note, controllers as
// effects).
//
// Both importers replace the song that the calling window shows. They reach
// it only through TMidiImportWindow, so the engine library never sees a
// widget and tools or tests can import into a bare song record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

// What the MIDI importers need of the window that calls them: only the song
// record it shows. The main window implements it (returning its one song
// record, whose pointer stays valid for the window's whole life).
//
// Contract for the implementer and for callers:
// - ImportMIDI and ImportRMI run on the main thread while the caller holds
//   the window's engine lock (and the song-replace lock), exactly like
//   LoadModule: they call SongDone and SongInit on this record, so no other
//   thread may touch it during the call.
// - The importers call MidiImportSong() and use nothing else of the window;
//   they never keep the pointer after they return.
// - After the call the caller refreshes its song-dependent controls; the
//   importers leave the replayer reset and Modified cleared.
class TMidiImportWindow {
 public:
  virtual ~TMidiImportWindow() = default;
  virtual TSongEngine* MidiImportSong() = 0;
};

// A window stand-in over a bare song record, for tools and tests.
class TMidiImportSongRecord final : public TMidiImportWindow {
 public:
  explicit TMidiImportSongRecord(TSongEngine* song) : song_(song) {}
  TSongEngine* MidiImportSong() override { return song_; }

 private:
  TSongEngine* song_;
};

// The grid the main window uses: 8 rows per beat (3 ticks per row).
inline constexpr std::int32_t kMidiImportRowsPerBeat = 8;

// Imports the Standard MIDI File held in data[0, size) into the window's song.
// The song is always freed and re-initialised (44,100 Hz) first, so on false
// it is an empty song. Returns false when the bytes do not start with an
// "MThd" header or their time division is 0 (no tempo can be derived); a
// damaged or cut-short file imports what it holds. rowsPerBeat below 1 picks
// the grid (1, 2, 3, 4, 6, 8, 12 or 24 rows per beat) that puts the fewest
// note-ons (all events when countAllEvents) between rows.
bool ImportMIDI(TMidiImportWindow& window, const std::uint8_t* data, std::size_t size, std::int32_t rowsPerBeat,
                bool countAllEvents);

// Imports a RIFF "RMID" file: the MIDI data of its "data" chunk, with
// ImportMIDI(window, data, 8, true). False when the bytes are no RIFF RMID
// file or hold no "data" chunk (the song is then untouched); otherwise the
// result of ImportMIDI.
bool ImportRMI(TMidiImportWindow& window, const std::uint8_t* data, std::size_t size);

// The open command's sequence for a MIDI file: ImportRMI, and when that
// fails ImportMIDI with 8 rows per beat and all events counted. False leaves
// an empty song. The main window and tools/songprobe both load through it.
bool ImportMidiFileData(TMidiImportWindow& window, const std::uint8_t* data, std::size_t size);

// Whether a file name is one the open command imports as MIDI: it ends in
// ".mid", ".midi" or ".rmi", in any letter case.
bool IsMidiFileName(const std::string& fileName);

}  // namespace morvandelisk
