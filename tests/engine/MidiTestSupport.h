// Building Standard MIDI Files in tests and reading back what the importer
// put into the song.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "engine/MidiImport.h"
#include "engine/MorvandeliskEngine.h"

namespace morvandelisk::miditest {

using Bytes = std::vector<std::uint8_t>;

// Writes a MIDI variable-length quantity: 7-bit groups, most significant first, with bit 7 set on
// all but the last. For 200 the groups are 0x48 and 0x01, written as 0x81 0x48; 0 writes a single
// 0x00, and five groups cover any 32-bit value.
inline void PutVarLen(Bytes& out, std::uint32_t value) {
  std::uint8_t groups[5];
  int n = 0;
  do {
    groups[n++] = std::uint8_t(value & 0x7F);
    value >>= 7;
  } while (value);
  while (n--) out.push_back(std::uint8_t(groups[n] | (n ? 0x80 : 0)));
}

// Writes only the low `bytes` bytes of value, most significant first; higher bits are dropped.
inline void PutBigEndian(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(std::uint8_t(value >> (8 * i)));
}

// One event: its delta time and its bytes as they stand in the file.
struct Ev {
  // Written as a variable-length quantity ahead of the bytes, which go in exactly as given, so
  // running status is up to the caller.
  std::uint32_t delta;
  Bytes bytes;
  Ev(std::uint32_t d, std::initializer_list<std::uint8_t> b) : delta(d), bytes(b) {}
};

// Uses the first four characters of id as the chunk tag, followed by the body length as four
// big-endian bytes.
inline Bytes Chunk(const char* id, const Bytes& body) {
  Bytes out(id, id + 4);
  PutBigEndian(out, std::uint32_t(body.size()), 4);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Unless endOfTrack is false, appends an end-of-track meta event at delta 0 after the last event.
inline Bytes TrackBody(const std::vector<Ev>& events, bool endOfTrack = true) {
  Bytes body;
  for (const Ev& e : events) {
    PutVarLen(body, e.delta);
    body.insert(body.end(), e.bytes.begin(), e.bytes.end());
  }
  if (endOfTrack) body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  return body;
}

inline Bytes Header(std::uint16_t tracks, std::uint16_t division, std::uint16_t format = 1) {
  Bytes body;
  PutBigEndian(body, format, 2);
  PutBigEndian(body, tracks, 2);
  PutBigEndian(body, division, 2);
  return Chunk("MThd", body);
}

// The header's track count is the number of event lists, and every track gets its end-of-track
// event.
inline Bytes Smf(std::uint16_t division, const std::vector<std::vector<Ev>>& tracks) {
  Bytes out = Header(std::uint16_t(tracks.size()), division);
  for (const auto& t : tracks) {
    const Bytes c = Chunk("MTrk", TrackBody(t));
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

// A note cell of the imported song, in playing order.
struct NoteCell {
  int row;  // absolute row: pattern x 64 + row
  int voice;
  TMorvandeliskPatternNote cell;
};

// Walks pattern, then row, then voice; note-offs and cuts are included only when withOffs is set.
inline std::vector<NoteCell> NoteCells(const TSongEngine* song, bool withOffs = false) {
  std::vector<NoteCell> cells;
  for (int p = 0; p < kPatternCount; ++p) {
    for (int r = 0; r < kRowsPerPattern; ++r) {
      for (int v = 0; v < kSongChannels; ++v) {
        const TMorvandeliskPatternNote& c = song->Patterns[p][r][v];
        if (c.Note <= kNoteLast || (withOffs && (c.Note == kNoteOff || c.Note == kNoteCut))) {
          cells.push_back({p * kRowsPerPattern + r, v, c});
        }
      }
    }
  }
  return cells;
}

inline std::vector<int> NoteValues(const TSongEngine* song) {
  std::vector<int> notes;
  for (const NoteCell& c : NoteCells(song)) notes.push_back(c.cell.Note);
  return notes;
}

// Splits an absolute row into pattern and row: row 70 is row 6 of pattern 1.
inline const TMorvandeliskPatternNote& CellAt(const TSongEngine* song, int row, int voice) {
  return song->Patterns[row / kRowsPerPattern][row % kRowsPerPattern][voice];
}

// Takes a 1-based instrument number; strnlen stops the name at the field's size when it has no
// terminator.
inline std::string InstrumentName(const TSongEngine* song, int number) {
  const TSongInstrument& ins = song->Instruments[number - 1];
  return std::string(ins.Name, strnlen(ins.Name, sizeof ins.Name));
}

}  // namespace morvandelisk::miditest
