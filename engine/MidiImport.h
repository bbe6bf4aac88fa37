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

// A song's bounds that a MIDI file can outgrow. A song holds 254 patterns
// (pattern numbers 254 and 255 are order-list marks) of 64 rows, so 254
// order positions; 32 channels, one voice each; 99 instruments; tempos of 33
// to 255 beats per minute; notes 0 to 193.
inline constexpr int kMidiImportPatterns = 254;
inline constexpr int kMidiImportTempoLow = 33;
inline constexpr int kMidiImportTempoHigh = 255;

// A point of a MIDI file: its beat (from 1, at the file's division) and its
// time from the file's start (by its tempo map).
struct TMidiFilePoint {
  std::uint64_t Beat = 0;
  double Seconds = 0;
};

// What a MIDI file read in full loses to the song's bounds; every count 0
// for a file that fits. Points are the first loss of their kind (for notes
// past the end: where the song ends).
struct TMidiBoundLoss {
  std::int32_t RowsPerBeat = 0;
  std::uint64_t NotesPastEnd = 0;  // note-ons at or after the end of the last pattern
  TMidiFilePoint End;
  std::uint64_t NotesOverVoices = 0;  // note-ons left out whole: every channel had a note in their row
  // Notes whose channel a later note took before the row where the file
  // ends them (a note the file ends in the row its channel moves on is whole).
  std::uint64_t NotesCutShort = 0;
  TMidiFilePoint FirstOverVoices;
  std::uint64_t InstrumentsPastLast = 0;  // programs (drum notes) that found no instrument
  std::uint64_t NotesWithoutInstrument = 0;
  TMidiFilePoint FirstWithoutInstrument;
  std::uint64_t TemposClamped = 0;  // tempos outside 33 to 255 beats per minute
  TMidiFilePoint FirstTempoClamped;
  std::uint64_t TemposLeftOut = 0;  // tempo changes in a row whose every effect column was taken
  TMidiFilePoint FirstTempoLeftOut;
  std::uint64_t NotesOutOfRange = 0;  // bent past the song's notes: they play at its lowest or highest
  TMidiFilePoint FirstOutOfRange;
  bool Fits() const {
    return NotesPastEnd == 0 && NotesOverVoices == 0 && NotesCutShort == 0 && NotesWithoutInstrument == 0 &&
           TemposClamped == 0 && TemposLeftOut == 0 && NotesOutOfRange == 0;
  }
};

// Where a MIDI file that ends early ends: inside its header, inside a track
// (the file's bytes run out before the track's end event, as they do when a
// chunk's length runs past the end), or before tracks that its header
// announces. Tracks are numbered from 1 in file order; offsets count from the
// start of the file (of the RIFF file for RMID).
struct TMidiFileCut {
  std::uint64_t FileSize = 0;
  bool HeaderCut = false;                    // ends inside the 14-byte "MThd" chunk
  bool RmidDataCut = false;                  // a RIFF RMID file that ends before its "data" chunk
  std::uint32_t TrackCount = 0;              // the tracks the header announces
  int TrackInPart = 0;                       // the track the end cuts; 0: none
  int TracksNotReadFrom = 0;                 // the first announced track the file does not hold; 0: none
  std::uint64_t PartStart = 0, PartEnd = 0;  // the bytes of the cut header or track (as announced)
  bool NotesRead = false;                    // a note-on was read
  TMidiBoundLoss Bounds;                     // what an imported file lost to the song's bounds
  bool Whole() const { return !HeaderCut && !RmidDataCut && TrackInPart == 0 && TracksNotReadFrom == 0; }
};

// Imports the Standard MIDI File held in data[0, size) into the window's song.
// The song is always freed and re-initialised (44,100 Hz) first, so on false
// it is an empty song. Returns false when the bytes do not start with an
// "MThd" header, their time division is 0 (no tempo can be derived), the
// file ends inside its header, or it ends early before any note was read; a
// file cut after a note imports what it holds. `cut`, when given, receives
// where a file that ends early ends and what the file lost to the song's
// bounds (TMidiBoundLoss). rowsPerBeat below 1 picks the grid (1,
// 2, 3, 4, 6, 8, 12 or 24 rows per beat) that puts the fewest note-ons (all
// events when countAllEvents) between rows.
bool ImportMIDI(TMidiImportWindow& window, const std::uint8_t* data, std::size_t size, std::int32_t rowsPerBeat,
                bool countAllEvents, TMidiFileCut* cut = nullptr);

// Imports a RIFF "RMID" file: the MIDI data of its "data" chunk, with
// ImportMIDI(window, data, 8, true). False when the bytes are no RIFF RMID
// file or hold no "data" chunk (the song is then untouched; `cut` tells a
// file that ends before the chunk); otherwise the result of ImportMIDI.
bool ImportRMI(TMidiImportWindow& window, const std::uint8_t* data, std::size_t size, TMidiFileCut* cut = nullptr);

// The open command's sequence for a MIDI file: ImportRMI, and when that
// fails ImportMIDI with 8 rows per beat and all events counted (not for an
// RMID file refused as cut). False leaves an empty song. The main window and
// tools/songprobe both load through it.
bool ImportMidiFileData(TMidiImportWindow& window, const std::uint8_t* data, std::size_t size,
                        TMidiFileCut* cut = nullptr);

// What an imported file that ends early lacks ("The file ends before its
// data. Missing: the end of track 3; tracks 4 to 11."); empty for a whole
// file and for a refused one.
std::string MidiMissingText(const TMidiFileCut& cut);

// What an imported file lost to the song's bounds, one sentence a bound
// ("A song holds 254 patterns of 64 rows (2,032 beats at 8 rows per beat):
// the 2,248 notes from beat 2,033 (16:56.0 into the file) on are left
// out."); empty when the file fits.
std::string MidiLeftOutText(const TMidiFileCut& cut);

// Why a cut file was refused: where it ends ("The file ends early, at byte
// 200, inside track 2 of 11 (bytes 120 to 1562); no note was read."); empty
// when it was not refused for its cut.
std::string MidiCutRefusalText(const TMidiFileCut& cut);

// Whether a file name is one the open command imports as MIDI: it ends in
// ".mid", ".midi" or ".rmi", in any letter case.
bool IsMidiFileName(const std::string& fileName);

}  // namespace morvandelisk
