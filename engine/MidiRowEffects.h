// What a MIDI voice's rows hold beside its notes: the slides of its bends,
// the channel volume and panning its controllers set, the portamento pedal's
// glide and the modulation's vibrato, each where the row's one effect column
// lets it stand. The importer reads the events and keeps the channel and
// voice states; this decides the effects of each row it finishes.
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>

#include "engine/MidiImport.h"
#include "engine/MorvandeliskEngine.h"

namespace morvandelisk {

inline constexpr int kMidiChannels = 16;
inline constexpr int kMidiVoices = kSongChannels;
inline constexpr int kDrumChannel = 9;
inline constexpr std::uint32_t kMidiC4Speed = 8363;  // of every instrument the import makes
// Patterns 254 and 255 would stand in the order list as its skip and end
// marks and never play.
static_assert(kMidiImportPatterns <= kOrderSkip && kMidiImportPatterns <= kOrderCount);
inline constexpr std::int64_t kMaxRows = std::int64_t(kMidiImportPatterns) * kRowsPerPattern;

inline constexpr std::uint8_t kEffectPortamento = EffectLetter('G');

std::uint32_t MidiVolumeCurve(std::uint32_t v);

struct TMidiChannelState {
  std::array<std::int32_t, 128> NoteMap;  // voice of each note, -1 none
  std::int32_t Program = 0;
  std::int32_t LastVoice = -1;
  std::int32_t PitchBend = 8192;
  std::int32_t BendSemitones = 2;
  std::int32_t BendCents = 0;
  std::int32_t Rpn = 0;
  // CC 98 and 99 select a parameter that is not registered: data entry then
  // changes nothing read here until CC 100 or 101 selects an RPN again.
  bool NrpnSelected = false;
  std::int32_t Bank = 0;
  std::int32_t PortamentoTime = 0;
  std::int32_t Volume = 100;
  std::int32_t Balance = 64;
  std::int32_t Pan = 64;
  std::int32_t Expression = 127;
  bool Sustain = false, Portamento = false, Sostenuto = false, Soft = false, Legato = false, Hold2 = false;
  bool Omni = false;
  bool Poly = true;
  std::int32_t Modulation = 0;

  TMidiChannelState() { NoteMap.fill(-1); }

  // RPN 0 sets the range in semitones and cents (its data entry's high and
  // low seven bits); a bend of 0 or 16383 moves the pitch by about the
  // whole range.
  std::int64_t BendRangeCents() const { return std::int64_t(BendSemitones) * 100 + BendCents; }

  // A bend's offset from the note in semitones, (bend - 8192) / 8192 of the
  // range: where a bend during a note slides it.
  double BendPitch() const { return double(PitchBend - 8192) * double(BendRangeCents()) / (8192 * 100); }

  // The same to the nearest semitone (halves away from the note): where a
  // note struck under a held bend starts.
  int BendOffset() const {
    constexpr std::int64_t kSemitone = 8192 * 100;
    const std::int64_t offset = std::int64_t(PitchBend - 8192) * BendRangeCents();
    const std::int64_t semitones = (std::abs(offset) + kSemitone / 2) / kSemitone;
    return int(offset < 0 ? -semitones : semitones);
  }
};

// Recorded values start at zero, so each voice's first flushed row states
// the channel's volume and panning once.
struct TMidiVoiceState {
  bool Active = false;
  bool Sustained = false;
  bool SostenutoHeld = false;
  bool Portamento = false;
  std::int64_t PortamentoRow = 0;
  std::int32_t Channel = -1;
  std::int32_t Track = -1;
  // The bend and range the note was struck under; once either changes, or a
  // bend is sent during the note, the note is bending, and slides take its
  // period where the channel's bend puts its pitch.
  std::int32_t Bend = 0;
  std::int64_t BendRange = 0;
  bool Bending = false;
  double Period = 0;  // what the replayer plays after the slides written so far
  std::int32_t Volume = 0;
  std::int32_t Expression = 0;
  std::int32_t Balance = 0;
  std::int32_t Pan = 0;
  // Whether the voice's channel has had its panning written: the import's
  // song channels start at the centre, so a first statement of the centre
  // changes nothing heard and waits for a row where the column is free.
  bool PanStated = false;
  std::uint32_t StartTime = 0;
  std::int64_t StartRow = 0;
  std::int32_t Note = 0;
  // The level the replayer plays the voice's pattern channel at: the note's
  // volume (the volume column: its velocity, pressure, or a level written
  // there) times the channel volume (M). NoteVolume is the part the file
  // gives, which the controllers' level scales.
  std::int32_t NoteVolume = 64;
  std::int32_t HeardVolume = 64;
  std::int32_t ChannelVolume = 64;
  // A level or panning that found the effect column taken in its row: it
  // takes the next row's.
  bool LevelWaits = false;
  bool PanWaits = false;
};

using TMidiChannels = std::array<TMidiChannelState, kMidiChannels>;
using TMidiVoices = std::array<TMidiVoiceState, kMidiVoices>;

// The import's grid: row r of voice v is the cell of channel v in pattern
// r / 64.
class TMidiGrid {
 public:
  explicit TMidiGrid(TSongEngine* song) : song_(song) {}

  // A cell of the grid; a row beyond the last pattern reads empty and its
  // writes are dropped. Touching pattern p makes the order list play 0..p.
  TMorvandeliskPatternNote* CellAt(std::int64_t row, int voice) {
    if (row < 0 || row >= kMaxRows) return nullptr;
    const int pattern = int(row / kRowsPerPattern);
    if (song_->Header.OrderCount < pattern + 1) {
      for (int k = 0; k <= pattern; ++k) song_->Orders[k] = std::uint8_t(k);
      song_->Header.OrderCount = std::uint16_t(pattern + 1);
    }
    return &song_->Patterns[pattern][row % kRowsPerPattern][voice];
  }
  TMorvandeliskPatternNote ReadCell(std::int64_t row, int voice) {
    const TMorvandeliskPatternNote* cell = CellAt(row, voice);
    return cell ? *cell : kEmptyCell;
  }
  void WriteCell(std::int64_t row, int voice, const TMorvandeliskPatternNote& value) {
    if (TMorvandeliskPatternNote* cell = CellAt(row, voice)) *cell = value;
  }

 private:
  TSongEngine* song_;
};

// The effects of the rows the importer finishes, for its channels and voices.
class TMidiRowEffects {
 public:
  TMidiRowEffects(TSongEngine* song, TMidiGrid& grid, std::int32_t ticksPerRow, const TMidiChannels& channels,
                  TMidiVoices& voices)
      : song_(song), grid_(grid), ticksPerRow_(ticksPerRow), channels_(channels), voices_(voices) {}

  // The tempo from the row of the events now read on.
  void SetTempo(std::uint32_t beatsPerMinute) { tempo_ = beatsPerMinute; }

  // Rows `row` up to `nextRow` (the row of the next event) of every voice:
  // the slides of its bend, its level and panning, and the portamento
  // pedal's glide, before the pedals end the notes they no longer hold.
  void WriteRows(std::int64_t row, std::int64_t nextRow);
  // The modulation's vibrato in the same rows, where the effect column is
  // still free, for the notes still sounding.
  void WriteVibrato(std::int64_t row, std::int64_t nextRow);

  // The vibrato speed nibble nearest 5.5 cycles a second at `tempo` and
  // `speed` ticks a row: the waveform's 64 steps advance on every tick but
  // a row's first.
  static int VibratoSpeed(std::uint32_t tempo, int speed);

 private:
  void WriteVoiceRows(int v, std::int64_t row, std::int64_t end);
  void WriteLevel(int v, TMorvandeliskPatternNote& cell, bool columnFirst);
  TMorvandeliskPatternNote ReadCell(std::int64_t row, int voice) { return grid_.ReadCell(row, voice); }
  void WriteCell(std::int64_t row, int voice, const TMorvandeliskPatternNote& value) {
    grid_.WriteCell(row, voice, value);
  }

  TSongEngine* song_;
  TMidiGrid& grid_;
  std::int32_t ticksPerRow_;
  std::uint32_t tempo_ = 125;
  const TMidiChannels& channels_;
  TMidiVoices& voices_;
};

}  // namespace morvandelisk
