// Standard MIDI File and RMID import.
//
// Reading: every byte of the file goes through platform::TByteCursor, so a cut-short
// or lying file can only end a track early, never read past the block.
// Conversion: the events of all tracks, merged in time order, drive a small
// model of a MIDI synthesiser (16 channel states, 32 voices); every voice
// writes one pattern channel, and controller changes become effects at the
// row where they happen.
#include "engine/MidiImport.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/FileUtils.h"
#include "engine/MidiBendSlides.h"
#include "engine/MidiImportInternal.h"
#include "engine/MidiRowEffects.h"
#include "platform/ByteCursor.h"

namespace morvandelisk {

namespace {

constexpr std::uint8_t kFreeSlot = 0xFF;
constexpr std::uint8_t kEffectSpecial = EffectLetter('S');
constexpr std::uint8_t kEffectTempo = EffectLetter('T');

constexpr std::array<const char*, 128> kGeneralMidiNames = {
    "Acoustic Grand Piano",
    "Bright Acoustic Piano",
    "Electric Grand Piano",
    "Honky-tonk Piano",
    "Electric Piano 1",
    "Electric Piano 2",
    "Harpsichord",
    "Clavi",
    "Celesta",
    "Glockenspiel",
    "Music Box",
    "Vibraphone",
    "Marimba",
    "Xylophone",
    "Tubular Bells",
    "Dulcimer",
    "Drawbar Organ",
    "Percussive Organ",
    "Rock Organ",
    "Church Organ",
    "Reed Organ",
    "Accordion",
    "Harmonica",
    "Tango Accordion",
    "Acoustic Guitar (nylon)",
    "Acoustic Guitar (steel)",
    "Electric Guitar (jazz)",
    "Electric Guitar (clean)",
    "Electric Guitar (muted)",
    "Overdriven Guitar",
    "Distortion Guitar",
    "Guitar harmonics",
    "Acoustic Bass",
    "Electric Bass (finger)",
    "Electric Bass (pick)",
    "Fretless Bass",
    "Slap Bass 1",
    "Slap Bass 2",
    "Synth Bass 1",
    "Synth Bass 2",
    "Violin",
    "Viola",
    "Cello",
    "Contrabass",
    "Tremolo Strings",
    "Pizzicato Strings",
    "Orchestral Harp",
    "Timpani",
    "String Ensemble 1",
    "String Ensemble 2",
    "SynthStrings 1",
    "SynthStrings 2",
    "Choir Aahs",
    "Voice Oohs",
    "Synth Voice",
    "Orchestra Hit",
    "Trumpet",
    "Trombone",
    "Tuba",
    "Muted Trumpet",
    "French Horn",
    "Brass Section",
    "SynthBrass 1",
    "SynthBrass 2",
    "Soprano Sax",
    "Alto Sax",
    "Tenor Sax",
    "Baritone Sax",
    "Oboe",
    "English Horn",
    "Bassoon",
    "Clarinet",
    "Piccolo",
    "Flute",
    "Recorder",
    "Pan Flute",
    "Blown Bottle",
    "Shakuhachi",
    "Whistle",
    "Ocarina",
    "Lead 1 (square)",
    "Lead 2 (sawtooth)",
    "Lead 3 (calliope)",
    "Lead 4 (chiff)",
    "Lead 5 (charang)",
    "Lead 6 (voice)",
    "Lead 7 (fifths)",
    "Lead 8 (bass + lead)",
    "Pad 1 (new age)",
    "Pad 2 (warm)",
    "Pad 3 (polysynth)",
    "Pad 4 (choir)",
    "Pad 5 (bowed)",
    "Pad 6 (metallic)",
    "Pad 7 (halo)",
    "Pad 8 (sweep)",
    "FX 1 (rain)",
    "FX 2 (soundtrack)",
    "FX 3 (crystal)",
    "FX 4 (atmosphere)",
    "FX 5 (brightness)",
    "FX 6 (goblins)",
    "FX 7 (echoes)",
    "FX 8 (sci-fi)",
    "Sitar",
    "Banjo",
    "Shamisen",
    "Koto",
    "Kalimba",
    "Bag pipe",
    "Fiddle",
    "Shanai",
    "Tinkle Bell",
    "Agogo",
    "Steel Drums",
    "Woodblock",
    "Taiko Drum",
    "Melodic Tom",
    "Synth Drum",
    "Reverse Cymbal",
    "Guitar Fret Noise",
    "Breath Noise",
    "Seashore",
    "Bird Tweet",
    "Telephone Ring",
    "Helicopter",
    "Applause",
    "Gunshot",
};

constexpr int kFirstDrumName = 24;
constexpr std::array<const char*, 61> kDrumNames = {
    "Seq Click",
    "Brush Tap",
    "Brush Swirl",
    "Brush Slap",
    "Brush Swirl W/Attack",
    "Snare Roll",
    "Castanet",
    "Snare Lo",
    "Sticks",
    "Bass Drum Lo",
    "Open Rim Shot",
    "Acoustic Bass Drum",
    "Bass Drum 1",
    "Side Stick",
    "Acoustic Snare",
    "Hand Clap",
    "Electric Snare",
    "Low Floor Tom",
    "Closed Hi Hat",
    "High Floor Tom",
    "Pedal Hi-Hat",
    "Low Tom",
    "Open Hi-Hat",
    "Low-Mid Tom",
    "Hi Mid Tom",
    "Crash Cymbal 1",
    "High Tom",
    "Ride Cymbal 1",
    "Chinese Cymbal",
    "Ride Bell",
    "Tambourine",
    "Splash Cymbal",
    "Cowbell",
    "Crash Cymbal 2",
    "Vibraslap",
    "Ride Cymbal 2",
    "Hi Bongo",
    "Low Bongo",
    "Mute Hi Conga",
    "Open Hi Conga",
    "Low Conga",
    "High Timbale",
    "Low Timbale",
    "High Agogo",
    "Low Agogo",
    "Cabasa",
    "Maracas",
    "Short Whistle",
    "Long Whistle",
    "Short Guiro",
    "Long Guiro",
    "Claves",
    "Hi Wood Block",
    "Low Wood Block",
    "Mute Cuica",
    "Open Cuica",
    "Mute Triangle",
    "Open Triangle",
    "Shaker",
    "Jingle Bell",
    "Bell Tree",
};

struct TMidiEvent {
  std::uint32_t Time;  // absolute ticks
  std::uint8_t Status;
  std::uint8_t Data1, Data2, Data3, Data4;
  std::uint32_t Length;      // bytes of a system-exclusive or meta event
  const std::uint8_t* Data;  // inside the imported block, which outlives the import
  std::int32_t Track;
};

bool IsNoteOn(const TMidiEvent& e) { return (e.Status & 0xF0) == 0x90; }
bool IsTempo(const TMidiEvent& e) { return e.Status == 0xFF && e.Data1 == 0x51; }

std::uint32_t ReadBigEndian(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// A variable-length quantity of at most four bytes (28 bits); false when the
// block ends inside it.
bool ReadVarLen(platform::TByteCursor& cursor, std::uint32_t& value) {
  value = 0;
  for (int i = 0; i < 4; ++i) {
    std::uint8_t b = 0;
    if (!cursor.ReadU8(b)) return false;
    value = (value << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return true;
}

// Reads one track body into events. A body cut short ends the track at the
// last whole event. Meta and system-exclusive events leave the running status
// alone: files in circulation put them between running-status notes.
// True when the track's end event was met: its status and type bytes are
// enough, its length byte tells nothing more.
bool ParseTrack(platform::TByteCursor track, std::int32_t trackIndex, std::vector<TMidiEvent>& events) {
  std::uint64_t time = 0;
  std::uint8_t running = 0;
  while (track.Remaining()) {
    std::uint32_t delta = 0;
    if (!ReadVarLen(track, delta)) return false;
    time = std::min<std::uint64_t>(time + delta, 0xFFFFFFFFu);
    std::uint8_t first = 0;
    if (!track.ReadU8(first)) return false;
    TMidiEvent e{};
    e.Time = std::uint32_t(time);
    e.Track = trackIndex;
    bool haveData1 = false;
    if (first & 0x80) {
      e.Status = first;
    } else {
      if (!running) continue;  // a stray data byte with no status to apply it to
      e.Status = running;
      e.Data1 = first;
      haveData1 = true;
    }
    const std::uint8_t s = e.Status;
    if (s == 0xF0 || s == 0xF7 || s == 0xFF) {
      if (s == 0xFF && !track.ReadU8(e.Data1)) return false;
      std::uint32_t length = 0;
      if (!ReadVarLen(track, length)) return s == 0xFF && e.Data1 == 0x2F;
      e.Length = std::uint32_t(std::min<std::size_t>(length, track.Remaining()));
      e.Data = track.Here();
      track.Skip(e.Length);
      if (s == 0xFF && e.Data1 == 0x51) {
        if (e.Length < 3) continue;  // a tempo without its three bytes says nothing
        e.Data2 = e.Data[0];
        e.Data3 = e.Data[1];
        e.Data4 = e.Data[2];
      }
      events.push_back(e);
      if (s == 0xFF && e.Data1 == 0x2F) return true;
      continue;
    }
    if (s >= 0xF0) {
      const int dataBytes = s == 0xF2 ? 2 : (s == 0xF1 || s == 0xF3) ? 1 : 0;
      std::uint8_t bytes[2] = {};
      if (track.ReadBytes(bytes, std::size_t(dataBytes)) != std::size_t(dataBytes)) return false;
      e.Data1 = bytes[0];
      e.Data2 = bytes[1];
      events.push_back(e);
      continue;
    }
    running = s;
    const int dataBytes = (s & 0xF0) == 0xC0 || (s & 0xF0) == 0xD0 ? 1 : 2;
    if (!haveData1 && !track.ReadU8(e.Data1)) return false;
    if (dataBytes == 2 && !track.ReadU8(e.Data2)) return false;
    e.Data1 &= 0x7F;
    e.Data2 &= 0x7F;
    if ((s & 0xF0) == 0x90 && e.Data2 == 0) e.Status = std::uint8_t(0x80 | (s & 0x0F));
    events.push_back(e);
  }
  return false;
}

// Reads the header and every "MTrk" chunk; the events come back merged in
// time order, equal times in track order. False for no "MThd" or a division
// that gives no tick length. `cut` receives where a file that ends early
// ends: the file's bytes run out before a track's end event, or before the
// tracks the header announces.
bool ReadStandardMidiFile(const std::uint8_t* data, std::size_t size, std::vector<TMidiEvent>& events,
                          std::uint32_t& division, bool& smpte, TMidiFileCut& cut) {
  platform::TByteCursor file(data, size);
  cut.FileSize = size;
  std::uint8_t header[14] = {};
  file.ReadBytes(header, sizeof header);
  if (std::memcmp(header, "MThd", 4) != 0) return false;
  const std::uint32_t headerLength = ReadBigEndian(header + 4, 4);
  if (size < sizeof header) {
    // Neither the track count nor the time division is there to be trusted.
    cut.HeaderCut = true;
    cut.PartEnd = sizeof header;
    return false;
  }
  const std::uint32_t trackCount = ReadBigEndian(header + 10, 2);
  cut.TrackCount = trackCount;
  const std::uint32_t rawDivision = ReadBigEndian(header + 12, 2);
  smpte = (rawDivision & 0x8000) != 0;
  division = smpte ? (256 - (rawDivision >> 8)) * (rawDivision & 0xFF) : rawDivision;
  if (division == 0) return false;
  if (headerLength > 6) file.Seek(8 + std::uint64_t(headerLength));  // a longer header of a later revision

  std::uint32_t tracksRead = 0;
  while (tracksRead < trackCount && file.Remaining() >= 8) {
    std::uint8_t chunk[8];
    file.ReadBytes(chunk, sizeof chunk);
    const std::uint32_t length = ReadBigEndian(chunk + 4, 4);
    if (std::memcmp(chunk, "MTrk", 4) != 0) {
      if (!file.Skip(length)) break;  // unknown chunks are not tracks: skip them whole
      continue;
    }
    const std::size_t body = std::min<std::size_t>(length, file.Remaining());
    const std::uint64_t start = file.Position() - 8;
    const bool ended = ParseTrack(platform::TByteCursor(file.Here(), body), std::int32_t(tracksRead), events);
    file.Skip(body);
    ++tracksRead;
    if (body < length && !ended) {
      cut.TrackInPart = int(tracksRead);
      cut.PartStart = start;
      cut.PartEnd = start + 8 + std::uint64_t(length);
    }
  }
  if (tracksRead < trackCount && file.Remaining() > 0 && file.Remaining() < 8) {
    // The end cuts the next track's chunk header: its length is not known.
    cut.TrackInPart = int(++tracksRead);
    cut.PartStart = file.Position();
    cut.PartEnd = file.Position() + 8;
  }
  if (tracksRead < trackCount) cut.TracksNotReadFrom = int(tracksRead) + 1;
  std::stable_sort(events.begin(), events.end(),
                   [](const TMidiEvent& a, const TMidiEvent& b) { return a.Time < b.Time; });
  cut.NotesRead = std::any_of(events.begin(), events.end(), IsNoteOn);
  return true;
}

// A note whose voice a later note took while the file still held it: it
// counts as cut short once the file ends it, when that comes after the row
// where its channel moved on.
struct TMidiDisplacedNote {
  bool Sounding = false;
  bool Sustained = false;
  bool SostenutoHeld = false;
  std::int64_t Row = 0;    // where the note that took its channel starts
  std::uint32_t Time = 0;  // and when
};

struct TMidiInstrumentSlot {
  std::int32_t Bank = 0;
  std::uint8_t Program = kFreeSlot;
  std::uint8_t DrumNote = 0;
  std::int32_t MidiChannel = 0;
};

class TMidiConverter {
 public:
  TMidiConverter(TSongEngine* song, std::int32_t rowsPerBeat, std::uint32_t division, bool smpte,
                 const std::vector<TMidiEvent>& events, TMidiBoundLoss& loss)
      : song_(song),
        rowsPerBeat_(rowsPerBeat),
        ticksPerRow_(std::max(1, 24 / rowsPerBeat)),
        division_(division),
        smpte_(smpte),
        events_(events),
        loss_(loss) {
    loss_.RowsPerBeat = rowsPerBeat;
  }

  std::int32_t TicksPerRow() const { return ticksPerRow_; }

  void SetOrigin(std::uint32_t origin) { origin_ = origin; }

  // Grid position of a MIDI time: row and the tick within it.
  void Timing(std::uint32_t time, std::int64_t& row, std::int32_t& tick) const {
    const std::uint64_t d = time > origin_ ? time - origin_ : 0;
    // d x RowsPerBeat x TicksPerRow reaches 2^32 x 2^31 x 24: beyond 64 bits.
    using Wide = unsigned __int128;
    const Wide ticks = Wide(d) * std::uint64_t(rowsPerBeat_) * std::uint64_t(ticksPerRow_) / division_;
    const Wide r = ticks / std::uint64_t(ticksPerRow_);
    row = r >= Wide(kMaxRows) ? kMaxRows : std::int64_t(r);
    tick = std::int32_t(ticks % std::uint64_t(ticksPerRow_));
  }

  void Convert() {
    effects_.SetTempo(song_->Header.InitialTempo);
    bool started = false;
    for (const TMidiEvent& e : events_) {
      std::int64_t row = 0;
      std::int32_t tick = 0;
      Timing(e.Time, row, tick);
      if (started && row != row_) {
        FlushRow(row);
        ReleasePedalNotes();
      }
      started = true;
      row_ = row;
      tick_ = tick;
      time_ = e.Time;
      track_ = e.Track;
      Dispatch(e);
    }
    if (!started) return;
    if (loss_.NotesPastEnd) {
      // The first tick whose row lies past the last pattern: d x RowsPerBeat
      // reaches kMaxRows x division.
      const std::uint64_t d =
          (std::uint64_t(kMaxRows) * division_ + std::uint64_t(rowsPerBeat_) - 1) / std::uint64_t(rowsPerBeat_);
      loss_.End = Point(origin_ + d);
    }
    FlushRow(row_ + 1);
    ReleasePedalNotes();
    // The song ends one row after the last event: whatever still sounds is
    // cut there, on every channel, so no note rings into the loop.
    ++row_;
    for (int channel = 0; channel < kMidiChannels; ++channel) AllNotesOff(channel, kNoteCut);
    if (overVoices_) loss_.FirstOverVoices = Point(firstOverVoices_);
  }

  void WriteTempoChanges() {
    for (const TMidiEvent& e : events_) {
      if (!IsTempo(e)) continue;
      std::int64_t row = 0;
      std::int32_t tick = 0;
      Timing(e.Time, row, tick);
      if (row >= kMaxRows) break;
      const std::uint32_t bpm = SongTempo(e);
      if (bpm != TempoBeatsPerMinute(e) && loss_.TemposClamped++ == 0) loss_.FirstTempoClamped = Point(e.Time);
      int v = 0;
      for (; v < kMidiVoices; ++v) {
        TMorvandeliskPatternNote cell = ReadCell(row, v);
        if (cell.Effect == 0 || cell.Effect == kEffectTempo) {
          cell.Effect = kEffectTempo;
          cell.EffectParameter = std::uint8_t(bpm);
          WriteCell(row, v, cell);
          break;
        }
      }
      // The song's initial tempo already holds a first-row tempo it equals.
      if (v == kMidiVoices && !(row == 0 && bpm == song_->Header.InitialTempo) && loss_.TemposLeftOut++ == 0)
        loss_.FirstTempoLeftOut = Point(e.Time);
    }
  }

  // The song's tempo for a tempo event: below 33 a T effect would slide the
  // tempo and a song's initial tempo would read as unset.
  static std::uint32_t SongTempo(const TMidiEvent& e) {
    return std::clamp<std::uint32_t>(TempoBeatsPerMinute(e), kMidiImportTempoLow, kMidiImportTempoHigh);
  }

  // Beats per minute of a tempo event, 60,000,000 / the microseconds per
  // quarter (500,000 stands for 0), to the nearest whole: sequencers write
  // the microseconds rounded, so 230 beats per minute reads as 229.9996.
  static std::uint32_t TempoBeatsPerMinute(const TMidiEvent& e) {
    std::uint64_t micro = (std::uint64_t(e.Data2) << 16) | (std::uint64_t(e.Data3) << 8) | e.Data4;
    if (micro == 0) micro = 500000;
    return std::uint32_t((2 * 60000000ull + micro) / (2 * micro));
  }

 private:
  // A MIDI time as the file's beat and its time from the file's start: the
  // importer reads the division as ticks per beat, but for SMPTE timing it
  // counts ticks per second.
  TMidiFilePoint Point(std::uint64_t time) const {
    TMidiFilePoint point;
    point.Beat = time / division_ + 1;
    if (smpte_) {
      point.Seconds = double(time) / division_;
      return point;
    }
    std::uint64_t at = 0, microPerBeat = 500000;
    double micro = 0;
    for (const TMidiEvent& e : events_) {
      if (e.Time >= time) break;
      if (!IsTempo(e)) continue;
      micro += double(e.Time - at) * double(microPerBeat) / division_;
      at = e.Time;
      microPerBeat = (std::uint64_t(e.Data2) << 16) | (std::uint64_t(e.Data3) << 8) | e.Data4;
      if (microPerBeat == 0) microPerBeat = 500000;
    }
    point.Seconds = (micro + double(time - at) * double(microPerBeat) / division_) / 1e6;
    return point;
  }

  TMorvandeliskPatternNote ReadCell(std::int64_t row, int voice) { return grid_.ReadCell(row, voice); }
  void WriteCell(std::int64_t row, int voice, const TMorvandeliskPatternNote& value) {
    grid_.WriteCell(row, voice, value);
  }

  void Dispatch(const TMidiEvent& e) {
    const int channel = e.Status & 0x0F;
    switch (e.Status & 0xF0) {
      case 0x80: NoteOff(channel, e.Data1, kNoteOff, false); break;
      case 0x90: NoteOn(channel, e.Data1, e.Data2); break;
      case 0xA0: Pressure(channel, e.Data1, e.Data2); break;
      case 0xB0: ControlChange(channel, e.Data1, e.Data2); break;
      case 0xC0: channels_[channel].Program = e.Data1; break;
      case 0xD0:
        for (int note = 0; note < 128; ++note) Pressure(channel, note, e.Data1);
        break;
      case 0xE0:
        channels_[channel].PitchBend = std::clamp(e.Data1 + e.Data2 * 128, 0, 16384);
        // A bend sent during a note takes it to the fraction of a semitone,
        // even one that repeats the held bend the note was struck under at
        // the nearest semitone.
        for (TMidiVoiceState& voice : voices_) {
          if (voice.Active && voice.Channel == channel) voice.Bending = true;
        }
        break;
      case 0xF0:  // a tempo sets the vibrato's speed; other system events carry nothing the grid keeps here
        if (IsTempo(e)) effects_.SetTempo(SongTempo(e));
        break;
      default: break;
    }
  }

  void NoteOn(int channel, int note, int velocity) {
    if (row_ >= kMaxRows) {
      // Past the last pattern nothing is written, and no instrument is named
      // for a note the song does not hold.
      ++loss_.NotesPastEnd;
      return;
    }
    NoteOff(channel, note, kNoteOff, true);
    const int v = AllocateVoice(channel);
    if (v < 0) {
      // Every channel has a note in this row: this one is left out whole. It
      // writes nothing, so no end mark of its can end a note kept there.
      CountOverVoices(loss_.NotesOverVoices, time_);
      return;
    }
    TMidiChannelState& ch = channels_[channel];
    TMidiVoiceState& voice = voices_[v];
    if (voice.Active) Displace(v);
    // A voice taken from another note leaves no stale mapping behind, or that
    // note's later note-off would end the new note.
    for (auto& other : channels_) {
      for (auto& mapped : other.NoteMap) {
        if (mapped == v) mapped = -1;
      }
    }
    ch.NoteMap[note] = v;
    ch.LastVoice = v;
    voice.Active = true;
    voice.Note = note;
    voice.Channel = channel;
    voice.StartTime = time_;
    voice.Bend = ch.PitchBend;
    voice.BendRange = ch.BendRangeCents();
    // A note struck under a bend between semitones starts at the nearest
    // and slides to the fraction in its own row.
    voice.Bending = ch.BendPitch() != ch.BendOffset();
    voice.StartRow = row_;
    voice.Sustained = voice.SostenutoHeld = voice.Portamento = false;
    if (voice.Track < 0) voice.Track = track_;

    TMorvandeliskPatternNote cell = ReadCell(row_, v);
    int pitch = 48;
    if (channel != kDrumChannel) {
      pitch = note + ch.BendOffset();
    }
    if (pitch < 0 || pitch > int(kNoteLast)) {
      if (loss_.NotesOutOfRange++ == 0) loss_.FirstOutOfRange = Point(time_);
    }
    cell.Note = std::uint8_t(std::clamp(pitch, 0, int(kNoteLast)));  // a bend may push past the cell's range
    // A tone portamento (below) glides there from the voice's last period;
    // slides of a later bend reckon from where it arrives.
    voice.Period = MidiNotePeriod(song_, kMidiC4Speed, cell.Note);
    const int level = ch.Soft ? velocity / 2 : velocity;
    cell.Volume = std::uint8_t(std::clamp((level * 64 + 63) / 127, 1, 64));
    cell.Instrument = AssignInstrument(ch.Program, ch.Bank, note, channel);
    if (cell.Instrument == 0 && loss_.NotesWithoutInstrument++ == 0) loss_.FirstWithoutInstrument = Point(time_);
    if (tick_ != 0) {
      cell.Effect = kEffectSpecial;
      cell.EffectParameter = std::uint8_t(0xD0 + std::min(tick_, 15));  // note delay holds 4 bits
    } else if (ch.Legato) {
      cell.Effect = kEffectPortamento;
      cell.EffectParameter = 0xFF;
    } else if (ch.Portamento) {
      cell.Effect = kEffectPortamento;
      cell.EffectParameter = std::uint8_t(ch.PortamentoTime & 0xFF);
      voice.Portamento = true;
      voice.PortamentoRow = row_;
    }
    WriteCell(row_, v, cell);
  }

  // Writes the end of voice v's note: in its row, or in the next row when
  // the note itself still occupies this one.
  void EndVoice(int v, std::uint8_t how) {
    TMidiVoiceState& voice = voices_[v];
    if (voice.Channel >= 0 && channels_[voice.Channel].NoteMap[voice.Note] == v) {
      channels_[voice.Channel].NoteMap[voice.Note] = -1;
    }
    voice.Active = false;
    voice.Sustained = voice.SostenutoHeld = false;
    std::int64_t row = row_;
    TMorvandeliskPatternNote cell = ReadCell(row, v);
    if (cell.Note < 240) {
      row = row_ + 1;
      cell = ReadCell(row, v);
    }
    cell.Note = how;
    cell.Volume = kVolumeNone;
    WriteCell(row, v, cell);
  }

  void NoteOff(int channel, int note, std::uint8_t how, bool forced) {
    TMidiChannelState& ch = channels_[channel];
    const int v = ch.NoteMap[note];
    if (v < 0) {
      DisplacedNoteOff(channel, note, forced);
      return;
    }
    if (ch.Sustain && !forced) {
      voices_[v].Sustained = true;
      return;
    }
    if (forced || !voices_[v].SostenutoHeld || !ch.Sostenuto) EndVoice(v, how);
  }

  void AllNotesOff(int channel, std::uint8_t how) {
    for (int note = 0; note < 128; ++note) NoteOff(channel, note, how, true);
  }

  void ReleasePedalNotes() {
    for (int v = 0; v < kMidiVoices; ++v) {
      TMidiVoiceState& voice = voices_[v];
      if (!voice.Active || voice.Channel < 0) continue;
      const TMidiChannelState& ch = channels_[voice.Channel];
      if ((voice.Sustained && !ch.Sustain) || (voice.SostenutoHeld && !ch.Sostenuto)) EndVoice(v, kNoteOff);
    }
    if (displacedCount_ == 0) return;
    for (int channel = 0; channel < kMidiChannels; ++channel) {
      const TMidiChannelState& ch = channels_[channel];
      for (TMidiDisplacedNote& d : displaced_[std::size_t(channel)]) {
        if (d.Sounding && ((d.Sustained && !ch.Sustain) || (d.SostenutoHeld && !ch.Sostenuto))) FileEnds(d);
      }
    }
  }

  void CountOverVoices(std::uint64_t& count, std::uint32_t time) {
    if (!overVoices_ || time < firstOverVoices_) firstOverVoices_ = time;
    overVoices_ = true;
    ++count;
  }

  // The note of voice v loses its channel to a note of this row while the
  // file still holds it: it goes on, unwritten, until the file ends it.
  void Displace(int v) {
    const TMidiVoiceState& voice = voices_[v];
    TMidiDisplacedNote& d = displaced_[std::size_t(voice.Channel)][std::size_t(voice.Note)];
    if (d.Sounding) FileEnds(d);
    d = {true, voice.Sustained, voice.SostenutoHeld, row_, time_};
    ++displacedCount_;
  }

  // NoteOff's rule for a displaced note.
  void DisplacedNoteOff(int channel, int note, bool forced) {
    TMidiDisplacedNote& d = displaced_[std::size_t(channel)][std::size_t(note)];
    if (!d.Sounding) return;
    const TMidiChannelState& ch = channels_[channel];
    if (ch.Sustain && !forced) {
      d.Sustained = true;
      return;
    }
    if (forced || !d.SostenutoHeld || !ch.Sostenuto) FileEnds(d);
  }

  // The file ends a displaced note in this row: it was cut short when the
  // note that took its channel started in an earlier row; in this one its
  // end mark would have stood where that note stands.
  void FileEnds(TMidiDisplacedNote& d) {
    d.Sounding = false;
    --displacedCount_;
    if (d.Row < row_) CountOverVoices(loss_.NotesCutShort, d.Time);
  }

  // A voice whose cell in this row holds no note yet: an end mark may stay
  // under a new note, a note may not.
  bool FreeForRow(int v) { return ReadCell(row_, v).Note > kNoteLast; }

  // Age of a voice's note in MIDI ticks: the longest-sounding voice is taken
  // first when none is free.
  std::int64_t Age(int v) const { return std::int64_t(time_) - voices_[v].StartTime; }

  // A voice whose cell in this row holds no note, taken from a note still
  // sounding (or held by a pedal) only when no other is free; -1 when every
  // voice has a note in this row.
  int AllocateVoice(int channel) {
    const TMidiChannelState& ch = channels_[channel];
    auto sameChannel = [&](const TMidiVoiceState& s) { return s.Channel < 0 || s.Channel == channel; };
    auto sameTrack = [&](const TMidiVoiceState& s) { return s.Track < 0 || s.Track == track_; };
    for (int v = 0; v < kMidiVoices; ++v) {
      const TMidiVoiceState& s = voices_[v];
      if (sameChannel(s) && sameTrack(s) && (!s.Active || ch.Legato || !ch.Poly) && FreeForRow(v)) return v;
    }
    auto oldest = [&](auto&& accept) {
      int best = -1;
      std::int64_t bestAge = 0;
      for (int v = 0; v < kMidiVoices; ++v) {
        if (!accept(v)) continue;
        const std::int64_t age = Age(v);
        if (age > bestAge) {
          bestAge = age;
          best = v;
        }
      }
      return best;
    };
    // A silent voice of another channel or track goes before any sounding
    // note is cut: only a song with all its voices sounding loses a note.
    int v = -1;
    for (const bool sounding : {false, true}) {
      auto usable = [&](int i) { return (sounding || !voices_[i].Active) && FreeForRow(i); };
      v = oldest([&](int i) { return sameChannel(voices_[i]) && sameTrack(voices_[i]) && usable(i); });
      if (v < 0) v = oldest([&](int i) { return sameChannel(voices_[i]) && usable(i); });
      if (v < 0) v = oldest(usable);
      if (v >= 0) break;
    }
    return v;
  }

  // 0 when all 99 instruments are taken; each program (drum note) that finds
  // none is counted once.
  std::uint8_t AssignInstrument(int program, int bank, int note, int channel) {
    const bool drums = channel == kDrumChannel;
    for (int s = 0; s < kInstrumentCount; ++s) {
      const TMidiInstrumentSlot& slot = slots_[s];
      if (slot.Program == kFreeSlot || slot.Program != program || slot.Bank != bank) continue;
      if (drums ? (slot.DrumNote == note && slot.MidiChannel == kDrumChannel) : slot.MidiChannel != kDrumChannel) {
        return std::uint8_t(s + 1);
      }
    }
    for (int s = 0; s < kInstrumentCount; ++s) {
      TMidiInstrumentSlot& slot = slots_[s];
      if (slot.Program != kFreeSlot) continue;
      slot.Program = std::uint8_t(program);
      slot.Bank = bank;
      slot.DrumNote = std::uint8_t(drums ? note : 255);
      slot.MidiChannel = channel;
      TSongInstrument& instrument = song_->Instruments[s];
      instrument.C4Speed = kMidiC4Speed;
      const char* name = !drums ? kGeneralMidiNames[std::size_t(program & 0x7F)]
                         : note >= kFirstDrumName && note < kFirstDrumName + int(kDrumNames.size())
                             ? kDrumNames[std::size_t(note - kFirstDrumName)]
                             : "Drums";
      std::memset(instrument.Name, 0, sizeof instrument.Name);
      std::strncpy(instrument.Name, name, sizeof instrument.Name - 1);
      return std::uint8_t(s + 1);
    }
    const TMidiInstrumentSlot missing{bank, std::uint8_t(program), std::uint8_t(drums ? note : 255), channel};
    const bool seen = std::any_of(instrumentsPastLast_.begin(), instrumentsPastLast_.end(), [&](const auto& m) {
      return m.Bank == bank && m.Program == missing.Program &&
             (drums ? m.MidiChannel == kDrumChannel && m.DrumNote == missing.DrumNote : m.MidiChannel != kDrumChannel);
    });
    if (!seen) {
      instrumentsPastLast_.push_back(missing);
      ++loss_.InstrumentsPastLast;
    }
    return 0;
  }

  // Aftertouch as a volume: in the note's row when that has no volume yet,
  // else in the next row under the same test, else dropped.
  void Pressure(int channel, int note, int pressure) {
    const int v = channels_[channel].NoteMap[note];
    if (v < 0 || !voices_[v].Active) return;
    const std::uint8_t volume = std::uint8_t(std::clamp((pressure * 64 + 63) / 127, 1, 64));
    for (std::int64_t row = row_; row <= row_ + 1; ++row) {
      TMorvandeliskPatternNote cell = ReadCell(row, v);
      if (cell.Volume == kVolumeNone || cell.Note == 0) {
        cell.Volume = volume;
        WriteCell(row, v, cell);
        return;
      }
    }
  }

  static void SetHigh(std::int32_t& value, int data) { value = (value & 0x7F) | (data << 7); }
  static void SetLow(std::int32_t& value, int data) { value = (value & ~0x7F) | data; }

  // CC 121 resets the controllers of its own channel only (MIDI 1.0); the
  // parameter selection becomes the null RPN, so a later data entry changes
  // nothing until a parameter is selected again.
  static void ResetControllers(TMidiChannelState& ch) {
    ch.PitchBend = 8192;
    ch.Modulation = 0;
    ch.Expression = 127;
    ch.Sustain = ch.Portamento = ch.Sostenuto = ch.Soft = ch.Legato = ch.Hold2 = false;
    ch.Rpn = 0x3FFF;
    ch.NrpnSelected = false;
  }

  void ControlChange(int channel, int number, int value) {
    TMidiChannelState& ch = channels_[channel];
    const bool down = (value & 0x40) != 0;
    switch (number) {
      case 0: SetHigh(ch.Bank, value); break;
      case 32: SetLow(ch.Bank, value); break;
      // A data entry MSB sets the selected parameter's LSB to 0 (MIDI 1.0):
      // a range of whole semitones needs no CC 38.
      case 6:
        if (!ch.NrpnSelected && ch.Rpn == 0) {
          ch.BendSemitones = value;
          ch.BendCents = 0;
        }
        break;
      case 38:
        if (!ch.NrpnSelected && ch.Rpn == 0) ch.BendCents = value;
        break;
      case 98:
      case 99: ch.NrpnSelected = true; break;
      case 100:
        SetLow(ch.Rpn, value);
        ch.NrpnSelected = false;
        break;
      case 101:
        SetHigh(ch.Rpn, value);
        ch.NrpnSelected = false;
        break;
      case 120: AllNotesOff(channel, kNoteCut); break;
      case 121: ResetControllers(ch); break;
      case 123: AllNotesOff(channel, kNoteOff); break;
      case 124:
      case 125:
        AllNotesOff(channel, kNoteOff);
        ch.Omni = number == 125;
        break;
      case 126:
      case 127:
        AllNotesOff(channel, kNoteOff);
        ch.Poly = number == 127;
        break;
      case 1: SetHigh(ch.Modulation, value); break;
      case 33: SetLow(ch.Modulation, value); break;
      case 5: SetHigh(ch.PortamentoTime, value); break;
      case 37: SetLow(ch.PortamentoTime, value); break;
      case 7: ch.Volume = value; break;
      case 8: ch.Balance = value; break;
      case 10: ch.Pan = value; break;
      case 11: ch.Expression = value; break;
      case 64: ch.Sustain = down; break;
      case 65: ch.Portamento = down; break;
      case 66:
        if (down && !ch.Sostenuto) {
          for (auto& voice : voices_) {
            if (voice.Active && voice.Channel == channel) voice.SostenutoHeld = true;
          }
          for (TMidiDisplacedNote& d : displaced_[std::size_t(channel)]) d.SostenutoHeld |= d.Sounding;
        }
        ch.Sostenuto = down;
        break;
      case 67: ch.Soft = down; break;
      case 68: ch.Legato = down; break;
      case 69: ch.Hold2 = down; break;
      default: break;
    }
  }

  // Finishes the row of the events just read; nextRow: the row of the next
  // event (one past the last row for the end of the file).
  void FlushRow(std::int64_t nextRow) {
    effects_.WriteRows(row_, nextRow);
    ReleasePedalNotes();
    effects_.WriteVibrato(row_, nextRow);
  }

  TSongEngine* song_;
  std::int32_t rowsPerBeat_;
  std::int32_t ticksPerRow_;
  std::uint32_t division_;
  bool smpte_;
  const std::vector<TMidiEvent>& events_;
  TMidiBoundLoss& loss_;
  std::vector<TMidiInstrumentSlot> instrumentsPastLast_;
  std::uint32_t origin_ = 0;
  TMidiChannels channels_{};
  TMidiVoices voices_{};
  std::array<TMidiInstrumentSlot, kInstrumentCount> slots_{};
  std::int64_t row_ = 0;
  std::int32_t tick_ = 0;
  std::uint32_t time_ = 0;
  std::int32_t track_ = 0;
  std::array<std::array<TMidiDisplacedNote, 128>, kMidiChannels> displaced_{};
  std::int32_t displacedCount_ = 0;
  bool overVoices_ = false;
  std::uint32_t firstOverVoices_ = 0;  // the time of the first note left out or cut short
  TMidiGrid grid_{song_};
  TMidiRowEffects effects_{song_, grid_, ticksPerRow_, channels_, voices_};
};

// The grid of the fewest events between rows; the first candidate wins ties.
std::int32_t ChooseMidiGrid(const std::vector<TMidiEvent>& events, std::uint32_t origin, std::uint32_t division,
                            bool countAllEvents) {
  static constexpr std::int32_t kCandidates[] = {1, 2, 3, 4, 6, 8, 12, 24};
  std::int32_t best = kCandidates[0];
  std::uint64_t bestCount = ~std::uint64_t(0);
  for (const std::int32_t candidate : kCandidates) {
    std::uint64_t count = 0;
    for (const TMidiEvent& e : events) {
      if (!countAllEvents && !IsNoteOn(e)) continue;
      const std::uint64_t d = e.Time > origin ? e.Time - origin : 0;
      if (d * std::uint64_t(candidate) % division != 0) ++count;
    }
    if (count < bestCount) {
      best = candidate;
      bestCount = count;
    }
  }
  return best;
}

}  // namespace

bool ConvertStandardMidiFile(TSongEngine* song, const std::uint8_t* data, std::size_t size, std::int32_t rowsPerBeat,
                             bool countAllEvents, TMidiFileCut* cut) {
  std::vector<TMidiEvent> events;
  std::uint32_t division = 0;
  bool smpte = false;
  TMidiFileCut scratch;
  TMidiFileCut& where = cut ? *cut : scratch;
  where = {};
  if (!ReadStandardMidiFile(data, size, events, division, smpte, where)) return false;
  // A cut file that gave no note gives no song: tempo changes and names
  // alone would open as an empty song that looks whole.
  if (!where.Whole() && !where.NotesRead) return false;
  std::uint32_t origin = 0;
  const auto firstNote = std::find_if(events.begin(), events.end(), IsNoteOn);
  if (firstNote != events.end()) origin = firstNote->Time - firstNote->Time % division;

  song->Header.InitialTempo = 120;
  for (const TMidiEvent& e : events) {
    if (e.Time != 0) break;
    if (IsTempo(e)) {
      song->Header.InitialTempo = std::uint8_t(TMidiConverter::SongTempo(e));
      break;
    }
  }
  if (rowsPerBeat < 1) rowsPerBeat = ChooseMidiGrid(events, origin, division, countAllEvents);
  TMidiConverter converter(song, rowsPerBeat, division, smpte, events, where.Bounds);
  converter.SetOrigin(origin);
  song->Header.InitialSpeed = std::uint8_t(converter.TicksPerRow());
  converter.Convert();
  converter.WriteTempoChanges();
  return true;
}

bool FindRmidData(const std::uint8_t* data, std::size_t size, const std::uint8_t*& midi, std::size_t& midiSize) {
  platform::TByteCursor file(data, size);
  std::uint8_t header[12];
  if (!file.Read(header, sizeof header)) return false;
  if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "RMID", 4) != 0) return false;
  std::uint32_t riffSize = 0;
  std::memcpy(&riffSize, header + 4, 4);
  const std::uint64_t end = std::min<std::uint64_t>(size, 8 + std::uint64_t(riffSize));
  while (file.Position() + 8 <= end) {
    std::uint8_t chunk[8];
    file.Read(chunk, sizeof chunk);
    std::uint32_t length = 0;
    std::memcpy(&length, chunk + 4, 4);  // little-endian, as the machine
    if (std::memcmp(chunk, "data", 4) == 0) {
      midi = file.Here();
      midiSize = std::min<std::size_t>(length, file.Remaining());
      return true;
    }
    // RIFF pads every odd-sized chunk to an even length.
    if (!file.Skip(std::uint64_t(length) + (length & 1))) break;
  }
  return false;
}

bool ImportMIDI(TMidiImportWindow& window, const std::uint8_t* data, std::size_t size, std::int32_t rowsPerBeat,
                bool countAllEvents, TMidiFileCut* cut) {
  TSongEngine* song = window.MidiImportSong();
  SongDone(song);
  SongInit(song, 44100);
  const bool ok = ConvertStandardMidiFile(song, data, size, rowsPerBeat, countAllEvents, cut);
  if (!ok) {
    // What a refused cut file read stays out of the song.
    SongDone(song);
    SongInit(song, 44100);
  }
  PlaybackReset(song);
  song->Modified = kFalse;
  return ok;
}

bool ImportRMI(TMidiImportWindow& window, const std::uint8_t* data, std::size_t size, TMidiFileCut* cut) {
  const std::uint8_t* midi = nullptr;
  std::size_t midiSize = 0;
  if (!FindRmidData(data, size, midi, midiSize)) {
    // A RIFF RMID file whose end comes before its "data" chunk is cut, not
    // foreign.
    if (cut && size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "RMID", 4) == 0) {
      std::uint32_t riffSize = 0;
      std::memcpy(&riffSize, data + 4, 4);
      if (size < 8 + std::uint64_t(riffSize)) {
        *cut = {};
        cut->FileSize = size;
        cut->RmidDataCut = true;
      }
    }
    return false;
  }
  const bool ok = ImportMIDI(window, midi, midiSize, kMidiImportRowsPerBeat, true, cut);
  if (cut) {
    // Offsets count from the start of the RIFF file.
    const std::uint64_t at = std::uint64_t(midi - data);
    cut->FileSize = size;
    if (cut->HeaderCut || cut->TrackInPart) {
      cut->PartStart += at;
      cut->PartEnd += at;
    }
  }
  return ok;
}

bool ImportMidiFileData(TMidiImportWindow& window, const std::uint8_t* data, std::size_t size, TMidiFileCut* cut) {
  if (cut) *cut = {};
  if (ImportRMI(window, data, size, cut)) return true;
  if (cut && (cut->RmidDataCut || !cut->Whole())) {
    // An RMID file that was read and refused is not read again as SMF.
    TSongEngine* song = window.MidiImportSong();
    SongDone(song);
    SongInit(song, 44100);
    PlaybackReset(song);
    song->Modified = kFalse;
    return false;
  }
  return ImportMIDI(window, data, size, kMidiImportRowsPerBeat, true, cut);
}

namespace {

// "track 4", "tracks 4 and 5" or "tracks 4 to 11".
std::string TrackRange(int from, std::uint32_t count) {
  if (std::uint32_t(from) >= count) return "track " + std::to_string(from);
  return "tracks " + std::to_string(from) + (std::uint32_t(from) + 1 == count ? " and " : " to ") +
         std::to_string(count);
}

}  // namespace

std::string MidiMissingText(const TMidiFileCut& cut) {
  if (cut.Whole() || cut.HeaderCut || cut.RmidDataCut || !cut.NotesRead) return {};
  std::string text = "The file ends before its data. Missing: ";
  // A track cut inside its chunk header (its 8 bytes are all a cut track's
  // bytes that are known) is lost whole.
  if (cut.TrackInPart) {
    text += (cut.PartEnd - cut.PartStart > 8 ? "the end of track " : "track ") + std::to_string(cut.TrackInPart);
  }
  const int from = cut.TracksNotReadFrom > cut.TrackInPart ? cut.TracksNotReadFrom : cut.TrackInPart + 1;
  if (cut.TracksNotReadFrom && std::uint32_t(from) <= cut.TrackCount) {
    text += (cut.TrackInPart ? "; " : "") + TrackRange(from, cut.TrackCount);
  }
  return text + ".";
}

namespace {

// 2248 as "2,248".
std::string Grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (int i = int(digits.size()) - 3; i > 0; i -= 3) digits.insert(std::size_t(i), ",");
  return digits;
}

std::string Counted(std::uint64_t n, const char* one, const char* many) {
  return Grouped(n) + " " + (n == 1 ? one : many);
}

// "16:56.0": minutes and seconds to a tenth, rounded down so that a point
// never reads as later than it is.
std::string TimeText(const TMidiFilePoint& p) {
  const std::uint64_t tenths = std::uint64_t(std::max(0.0, p.Seconds) * 10);
  const std::uint64_t seconds = tenths / 10 % 60;
  return std::to_string(tenths / 600) + ":" + (seconds < 10 ? "0" : "") + std::to_string(seconds) + "." +
         std::to_string(tenths % 10) + " into the file";
}

std::string FirstText(const TMidiFilePoint& p) {
  return " (the first at beat " + Grouped(p.Beat) + ", " + TimeText(p) + ").";
}

}  // namespace

std::string MidiLeftOutText(const TMidiFileCut& cut) {
  const TMidiBoundLoss& b = cut.Bounds;
  std::vector<std::string> sentences;
  if (b.NotesPastEnd) {
    const std::int64_t rows = std::int64_t(kMidiImportPatterns) * kRowsPerPattern;
    const std::int32_t perBeat = std::max(1, b.RowsPerBeat);
    const std::string span = rows % perBeat == 0 ? Counted(std::uint64_t(rows / perBeat), "beat", "beats")
                                                 : Counted(std::uint64_t(rows), "row", "rows");
    sentences.push_back(
        "A song holds " + std::to_string(kMidiImportPatterns) + " patterns of " + std::to_string(kRowsPerPattern) +
        " rows (" + span + " at " + std::to_string(perBeat) + " rows per beat): " +
        (b.NotesPastEnd == 1 ? "the note" : "the " + Counted(b.NotesPastEnd, "", "notes")) + " from beat " +
        Grouped(b.End.Beat) + " (" + TimeText(b.End) + ") on " + (b.NotesPastEnd == 1 ? "is" : "are") + " left out.");
  }
  if (b.NotesOverVoices || b.NotesCutShort) {
    // The words follow the voice allocation: a note is lost only where more
    // notes than channels start in one row, however few sound at once; a
    // note is cut short where one starts with no channel free for its row.
    const std::string channels = std::to_string(kSongChannels);
    std::string text = "A song has " + channels + " channels, each starting at most one note a row: ";
    if (b.NotesOverVoices) {
      text += "where more than " + channels + " notes start within one row of the grid, " +
              Counted(b.NotesOverVoices, "note is", "notes are") + " left out";
      if (b.NotesCutShort) text += ", and ";
    }
    if (b.NotesCutShort) {
      text += "where a note starts while every channel holds a note still sounding or started in that row, " +
              Counted(b.NotesCutShort, "note is", "notes are") + " cut short";
    }
    sentences.push_back(text + FirstText(b.FirstOverVoices));
  }
  if (b.NotesWithoutInstrument) {
    sentences.push_back(
        "A song holds " + std::to_string(kInstrumentCount) + " instruments: " +
        Counted(b.InstrumentsPastLast, "more that the file's notes need is", "more that the file's notes need are") +
        " left out, and " + Counted(b.NotesWithoutInstrument, "note plays", "notes play") + " with no instrument" +
        FirstText(b.FirstWithoutInstrument));
  }
  if (b.TemposClamped) {
    sentences.push_back("A song's tempo lies between " + std::to_string(kMidiImportTempoLow) + " and " +
                        std::to_string(kMidiImportTempoHigh) + " beats per minute: " +
                        Counted(b.TemposClamped, "tempo outside them plays", "tempos outside them play") +
                        " at the nearest" + FirstText(b.FirstTempoClamped));
  }
  if (b.TemposLeftOut) {
    sentences.push_back(
        "A song's row holds one effect a channel: " + Counted(b.TemposLeftOut, "tempo change is", "tempo changes are") +
        " left out where every channel's effect was taken" + FirstText(b.FirstTempoLeftOut));
  }
  if (b.NotesOutOfRange) {
    sentences.push_back("A song's notes run from 0 to " + std::to_string(kNoteLast) + ": " +
                        Counted(b.NotesOutOfRange, "note bent past them plays", "notes bent past them play") +
                        " at the nearest" + FirstText(b.FirstOutOfRange));
  }
  std::string text;
  for (const std::string& sentence : sentences) text += (text.empty() ? "" : " ") + sentence;
  return text;
}

std::string MidiCutRefusalText(const TMidiFileCut& cut) {
  const std::string at = "The file ends early, at byte " + std::to_string(cut.FileSize);
  if (cut.RmidDataCut) return at + ", before its MIDI data.";
  if (cut.HeaderCut) {
    return at + ", inside the MIDI header (bytes " + std::to_string(cut.PartStart) + " to " +
           std::to_string(cut.PartEnd) + ").";
  }
  if (cut.Whole() || cut.NotesRead) return {};
  if (cut.TrackInPart) {
    return at + ", inside track " + std::to_string(cut.TrackInPart) + " of " + std::to_string(cut.TrackCount) +
           " (bytes " + std::to_string(cut.PartStart) + " to " + std::to_string(cut.PartEnd) + "); no note was read.";
  }
  return at + ", before track " + std::to_string(cut.TracksNotReadFrom) + " of " + std::to_string(cut.TrackCount) +
         "; no note was read.";
}

bool IsMidiFileName(const std::string& fileName) {
  const std::string extension = LowerCase(ExtractFileExt(fileName));
  return extension == ".mid" || extension == ".midi" || extension == ".rmi";
}

}  // namespace morvandelisk
