// MIDI import: grid placement, notes and pedals, controllers as effects,
// tempo, the reader's handling of damaged and unusual files, RMID unwrapping
// and the corpus files that state their own expected result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/MidiImport.h"
#include "tests/engine/MidiTestSupport.h"
#include "tests/engine/SongFixture.h"
#include "tests/support/TestSupport.h"

namespace morvandelisk {
namespace {

using namespace miditest;
using songtest::MakeSong;
using songtest::SongPtr;

constexpr std::uint8_t kS = EffectLetter('S');
constexpr std::uint8_t kT = EffectLetter('T');

struct Imported {
  SongPtr song = MakeSong();
  bool ok = false;
};

Imported Import(const Bytes& bytes, std::int32_t rowsPerBeat = 8) {
  Imported r;
  r.song->Modified = kTrue;
  TMidiImportSongRecord window(r.song.get());
  r.ok = ImportMIDI(window, bytes.data(), bytes.size(), rowsPerBeat, true);
  return r;
}

Imported ImportRmid(const Bytes& bytes) {
  Imported r;
  TMidiImportSongRecord window(r.song.get());
  r.ok = ImportRMI(window, bytes.data(), bytes.size());
  return r;
}

TEST(MidiImport, OneNoteMakesAOnePatternSongWithANamedEmptyInstrument) {
  const Imported r = Import(Smf(96, {{Ev(0, {0x90, 60, 100}), Ev(96, {0x80, 60, 0})}}));
  ASSERT_TRUE(r.ok);
  const TSongEngine* s = r.song.get();
  EXPECT_EQ(s->Header.InitialSpeed, 3);
  EXPECT_EQ(s->Header.InitialTempo, 120);
  EXPECT_EQ(s->Header.OrderCount, 1);
  EXPECT_EQ(s->Orders[0], 0);
  EXPECT_EQ(s->Modified, kFalse);
  const TMorvandeliskPatternNote& c = CellAt(s, 0, 0);
  EXPECT_EQ(c.Note, 60);
  EXPECT_EQ(c.Instrument, 1);
  EXPECT_EQ(c.Volume, 50);  // 100 / 127 x 64 rounded
  EXPECT_EQ(InstrumentName(s, 1), "Acoustic Grand Piano");
  EXPECT_EQ(s->Instruments[0].C4Speed, 8363u);
  EXPECT_EQ(s->Instruments[0].SampleData, nullptr);
  EXPECT_EQ(CellAt(s, 8, 0).Note, kNoteOff);  // 96 MIDI ticks = one beat = 8 rows
  EXPECT_EQ(NoteCells(s).size(), 1u);
}

// 8 rows per beat, 3 ticks per row, division 96: a row is 12 MIDI ticks, a
// tick 4; between rows the note waits with a note delay.
TEST(MidiImport, NotesLandOnTheirRowWithANoteDelayForTheRest) {
  struct Case {
    std::uint32_t time;
    int row;
    int delayParameter;  // 0: no delay effect
  } cases[] = {{12, 1, 0}, {16, 1, 0xD1}, {20, 1, 0xD2}, {24, 2, 0}, {95, 7, 0xD2}, {96 * 8 + 4, 64, 0xD1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    const Imported r = Import(Smf(96, {{Ev(0, {0x90, 40, 127}), Ev(c.time, {0x91, 72, 127})}}));
    ASSERT_TRUE(r.ok);
    bool found = false;
    for (const NoteCell& n : NoteCells(r.song.get())) {
      if (n.cell.Note != 72) continue;
      found = true;
      EXPECT_EQ(n.row, c.row);
      if (c.delayParameter) {
        EXPECT_EQ(n.cell.Effect, kS);
        EXPECT_EQ(n.cell.EffectParameter, c.delayParameter);
      } else {
        EXPECT_NE(n.cell.Effect, kS);
      }
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(r.song->Header.OrderCount, c.row / 64 + 1);
  }
}

TEST(MidiImport, OriginIsTheBeatOfTheFirstNote) {
  // First note at tick 200 of division 96: the origin is tick 192, so the
  // note sits on row (200 - 192) x 24 / 96 / 3 = 0 with delay 2.
  const Imported r = Import(Smf(96, {{Ev(200, {0x90, 60, 127})}}));
  const auto notes = NoteCells(r.song.get());
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].row, 0);
  EXPECT_EQ(notes[0].cell.Effect, kS);
  EXPECT_EQ(notes[0].cell.EffectParameter, 0xD2);
}

TEST(MidiImport, DrumsPlayNote48WithOneInstrumentPerDrumNote) {
  const Imported r = Import(
      Smf(96, {{Ev(0, {0x99, 36, 100}), Ev(0, {0x99, 38, 100}), Ev(12, {0x99, 36, 100}), Ev(0, {0x99, 20, 100})}}));
  const auto notes = NoteCells(r.song.get());
  ASSERT_EQ(notes.size(), 4u);
  for (const NoteCell& n : notes) EXPECT_EQ(n.cell.Note, 48);
  EXPECT_EQ(notes[0].cell.Instrument, 1);
  EXPECT_EQ(notes[1].cell.Instrument, 2);
  EXPECT_EQ(notes[2].cell.Instrument, 1);  // the same drum note finds its slot again
  EXPECT_EQ(InstrumentName(r.song.get(), 1), "Bass Drum 1");
  EXPECT_EQ(InstrumentName(r.song.get(), 2), "Acoustic Snare");
  EXPECT_EQ(InstrumentName(r.song.get(), 3), "Drums");  // no drum name below note 24
}

TEST(MidiImport, NoteOffsVelocityZeroAndTheSustainPedal) {
  // Velocity 0 ends a note like a note-off; the off of a note still in its
  // own row goes one row down.
  {
    const Imported r = Import(Smf(96, {{Ev(0, {0x90, 60, 100}), Ev(24, {0x90, 60, 0})}}));
    EXPECT_EQ(CellAt(r.song.get(), 2, 0).Note, kNoteOff);
  }
  {
    const Imported r = Import(Smf(96, {{Ev(0, {0x90, 60, 100}), Ev(4, {0x80, 60, 0})}}));
    EXPECT_EQ(CellAt(r.song.get(), 0, 0).Note, 60);
    EXPECT_EQ(CellAt(r.song.get(), 1, 0).Note, kNoteOff);
  }
  // With the pedal down the note ends where the pedal comes up.
  {
    const Imported r = Import(Smf(96, {{Ev(0, {0xB0, 64, 127}), Ev(0, {0x90, 60, 100}), Ev(24, {0x80, 60, 0}),
                                        Ev(24, {0xB0, 64, 0}), Ev(24, {0x90, 62, 100})}}));
    const auto cells = NoteCells(r.song.get(), true);
    ASSERT_GE(cells.size(), 3u);
    EXPECT_EQ(cells[0].row, 0);
    EXPECT_EQ(cells[1].row, 4);
    EXPECT_EQ(cells[1].cell.Note, kNoteOff);
  }
}

TEST(MidiImport, ChordsTakeOneVoiceEachAndMoreThan32NotesAreDropped) {
  std::vector<Ev> track;
  for (int n = 0; n < 40; ++n) track.push_back(Ev(0, {0x90, std::uint8_t(30 + n), 100}));
  const Imported r = Import(Smf(96, {track}));
  const auto notes = NoteCells(r.song.get());
  ASSERT_EQ(notes.size(), 32u);
  for (int v = 0; v < 32; ++v) EXPECT_EQ(notes[std::size_t(v)].cell.Note, 30 + v);
}

TEST(MidiImport, ControllersBecomeEffectsInTheirRow) {
  struct Case {
    const char* what;
    std::vector<Ev> events;  // on row 2, after a note-on on row 0 and an ignored controller on row 1
    char effect;
    int parameter;
  };
  const Case cases[] = {
      {"volume 127", {Ev(12, {0xB0, 7, 127})}, 'M', 64},
      {"expression 0", {Ev(12, {0xB0, 11, 0})}, 'M', 0},
      {"pan hard right", {Ev(12, {0xB0, 10, 127})}, 'X', 127},
      // Fine vibrato at speed 11 (5.5 cycles a second at tempo 120 and
      // speed 3), depth 12: 24 period units, 50 cents of note 60's 856.
      {"modulation full", {Ev(12, {0xB0, 1, 127}), Ev(0, {0xB0, 33, 127})}, 'U', 0xBC},
      // Period 856 to 762.6 and 960.8, 4 x p on each of the row's 2 slide
      // ticks (MidiBendTest plays them).
      {"bend up a whole tone", {Ev(12, {0xE0, 0x7F, 0x7F})}, 'F', 12},
      {"bend down", {Ev(12, {0xE0, 0, 0})}, 'E', 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Row 0 states volume (M); row 1 holds nothing.
    std::vector<Ev> track = {Ev(0, {0x90, 60, 100}), Ev(12, {0xB0, 91, 0})};
    track.insert(track.end(), c.events.begin(), c.events.end());
    const Imported r = Import(Smf(96, {track}));
    const TMorvandeliskPatternNote& cell = CellAt(r.song.get(), 2, 0);
    EXPECT_EQ(cell.Effect, EffectLetter(c.effect));
    EXPECT_EQ(cell.EffectParameter, c.parameter);
  }
  // Every voice states the channel's volume (100: curve 0.62 of 64) in its
  // first row.
  const Imported r = Import(Smf(96, {{Ev(0, {0x90, 60, 100})}}));
  EXPECT_EQ(CellAt(r.song.get(), 0, 0).Effect, EffectLetter('M'));
  EXPECT_EQ(CellAt(r.song.get(), 0, 0).EffectParameter, 39);
}

TEST(MidiImport, ProgramsNameTheirInstrumentsAndTheHundredthIsDropped) {
  std::vector<Ev> track;
  for (int p = 0; p < 101; ++p) {
    track.push_back(Ev(0, {0xC0, std::uint8_t(p)}));
    track.push_back(Ev(0, {0x90, 60, 100}));
    track.push_back(Ev(12, {0x80, 60, 0}));
  }
  const Imported r = Import(Smf(96, {track}));
  const auto notes = NoteCells(r.song.get());
  ASSERT_EQ(notes.size(), 101u);
  EXPECT_EQ(notes[0].cell.Instrument, 1);
  EXPECT_EQ(notes[98].cell.Instrument, 99);
  EXPECT_EQ(notes[99].cell.Instrument, 0);
  EXPECT_EQ(InstrumentName(r.song.get(), 25), "Acoustic Guitar (nylon)");
  EXPECT_EQ(InstrumentName(r.song.get(), 99), "FX 3 (crystal)");
}

TEST(MidiImport, TempoSetsTheSongTempoAndLaterChangesBecomeTEffects) {
  struct Case {
    std::uint32_t microseconds;
    int tempo;
  } cases[] = {{500000, 120}, {1000000, 60}, {0, 120},      {0xFFFFFF, 33},
               {100000, 255}, {1, 255},      {260870, 230}, {810811, 74},  // the nearest whole: 229.9996, 73.99999
               {600000, 100}, {606061, 99},  {606060, 99},  {612245, 98}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.microseconds);
    const std::uint8_t b0 = std::uint8_t(c.microseconds >> 16), b1 = std::uint8_t(c.microseconds >> 8),
                       b2 = std::uint8_t(c.microseconds);
    const Imported r = Import(Smf(96, {{Ev(0, {0xFF, 0x51, 3, b0, b1, b2}), Ev(0, {0x90, 60, 100})}}));
    EXPECT_EQ(r.song->Header.InitialTempo, c.tempo);
  }
  // A change on row 16 goes to the first voice without an effect there.
  const Imported r = Import(Smf(96, {{Ev(0, {0x90, 60, 100}), Ev(0, {0x90, 64, 100}), Ev(192, {0xB0, 7, 90}),
                                      Ev(0, {0xFF, 0x51, 3, 0x09, 0x27, 0xC0})}}));
  EXPECT_EQ(r.song->Header.InitialTempo, 120);
  EXPECT_EQ(CellAt(r.song.get(), 16, 0).Effect, EffectLetter('M'));
  EXPECT_EQ(CellAt(r.song.get(), 16, 1).Effect, EffectLetter('M'));
  EXPECT_EQ(CellAt(r.song.get(), 16, 2).Effect, kT);
  EXPECT_EQ(CellAt(r.song.get(), 16, 2).EffectParameter, 100);  // 600,000 us
}

TEST(MidiImport, GridSearchPicksTheGridWithFewestNotesBetweenRows) {
  // Triplet eighths of division 96 (every 32 ticks): 3 rows per beat fits.
  const Imported r = Import(Smf(96, {{Ev(0, {0x90, 60, 100}), Ev(32, {0x90, 62, 100}), Ev(32, {0x90, 64, 100})}}), 0);
  EXPECT_EQ(r.song->Header.InitialSpeed, 8);
  const auto notes = NoteCells(r.song.get());
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[1].row, 1);
  EXPECT_EQ(notes[2].row, 2);
}

// RPN 0 with a range of semitones and cents, then a bend, on MIDI channel 0.
std::vector<Ev> HeldBend(int semitones, int cents, int bend) {
  return {Ev(0, {0xB0, 101, 0}), Ev(0, {0xB0, 100, 0}), Ev(0, {0xB0, 6, std::uint8_t(semitones)}),
          Ev(0, {0xB0, 38, std::uint8_t(cents)}), Ev(0, {0xE0, std::uint8_t(bend & 0x7F), std::uint8_t(bend >> 7)})};
}

// MIDI moves a note by (bend - 8192) / 8192 of the range (semitones and
// cents); the pattern holds the nearest semitone, halves away from the note.
// (A bend during the note slides there: MidiBendTest.)
TEST(MidiImport, HeldBendsStartNotesWhereTheWholeRangeBendsThem) {
  struct Case {
    int semitones, cents, bend, offset;
  } cases[] = {
      {2, 0, 0, -2},     {2, 0, 4096, -1},   {2, 0, 8192, 0},   {2, 0, 12288, 1},   {2, 0, 16383, 2},
      {12, 0, 0, -12},   {12, 0, 2048, -9},  {12, 0, 4096, -6}, {12, 0, 12288, 6},  {12, 0, 16383, 12},
      {24, 0, 0, -24},   {24, 0, 4096, -12}, {24, 0, 6144, -6}, {24, 0, 12288, 12}, {24, 0, 16383, 24},
      {1, 0, 4096, -1},  {1, 0, 12288, 1},   {0, 60, 0, -1},    {0, 60, 16383, 1},  {2, 50, 0, -3},
      {2, 50, 16383, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.semitones << " semitones " << c.cents << " cents, bend " << c.bend);
    std::vector<Ev> held = HeldBend(c.semitones, c.cents, c.bend);
    held.push_back(Ev(0, {0x90, 60, 100}));
    EXPECT_EQ(NoteValues(Import(Smf(96, {held})).song.get()), std::vector<int>{60 + c.offset});
  }
}

// ---------------------------------------------------------------------------
// The reader on damaged and unusual files

Bytes Scale(std::uint8_t channel = 0) {
  std::vector<Ev> t;
  for (std::uint8_t n : {60, 62, 64, 65}) {
    t.push_back(Ev(0, {std::uint8_t(0x90 | channel), n, 100}));
    t.push_back(Ev(96, {std::uint8_t(0x80 | channel), n, 0}));
  }
  return TrackBody(t);
}

const std::vector<int> kScaleNotes = {60, 62, 64, 65};

TEST(MidiImportReader, UnknownChunksAreSkippedByTheirLength) {
  Bytes file = Header(2, 96);
  for (const Bytes& c : {Chunk("XFIH", Bytes(37, 0x90)), Chunk("MTrk", Scale()),
                         Chunk("Junk", {0x4D, 0x54, 0x72, 0x6B}), Chunk("MTrk", TrackBody({Ev(0, {0x91, 40, 100})}))}) {
    file.insert(file.end(), c.begin(), c.end());
  }
  const Imported r = Import(file);
  ASSERT_TRUE(r.ok);
  auto notes = NoteValues(r.song.get());
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<int>{40, 60, 62, 64, 65}));
}

TEST(MidiImportReader, ZeroDivisionsAreRefusedAndSmpteDivisionsTimeTheGrid) {
  EXPECT_FALSE(Import(Smf(0, {{Ev(0, {0x90, 60, 100})}})).ok);
  EXPECT_FALSE(Import(Smf(0xE700, {{Ev(0, {0x90, 60, 100})}})).ok);  // 25 fps x 0 ticks
  // 25 fps x 40 ticks = 1000 ticks a beat: 125 ticks a row.
  const Imported r = Import(Smf(0xE728, {{Ev(0, {0x90, 60, 100}), Ev(250, {0x90, 62, 100})}}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(NoteCells(r.song.get())[1].row, 2);
}

TEST(MidiImportReader, RunningStatusSurvivesMetaAndSysexEvents) {
  const Bytes body =
      TrackBody({Ev(0, {0x90, 60, 100}), Ev(12, {62, 100}), Ev(0, {0xFF, 0x01, 2, 'h', 'i'}), Ev(12, {64, 100}),
                 Ev(0, {0xF0, 2, 0x7E, 0xF7}), Ev(12, {65, 100}), Ev(0, {0xF7, 1, 0x00}), Ev(12, {67, 100})});
  Bytes file = Header(1, 96);
  const Bytes c = Chunk("MTrk", body);
  file.insert(file.end(), c.begin(), c.end());
  const Imported r = Import(file);
  EXPECT_EQ(NoteValues(r.song.get()), (std::vector<int>{60, 62, 64, 65, 67}));
}

// A file that ends early opens with what it holds and names the tracks it
// did not read in full, or, when no note was read before its end, is refused
// with where it ends. Tracks count from 1 as midicsv numbers them. Layout:
// header [0, 14), conductor track [14, 33), scale tracks [33, 77), [77, 121).
TEST(MidiImportReader, CutPointsNameWhatIsLostOrRefuse) {
  Bytes file = Header(3, 96);
  for (const Bytes& c : {Chunk("MTrk", TrackBody({Ev(0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20})})),
                         Chunk("MTrk", Scale()), Chunk("MTrk", Scale(1))}) {
    file.insert(file.end(), c.begin(), c.end());
  }
  ASSERT_EQ(file.size(), 121u);
  const struct {
    std::size_t size;
    bool ok;
    std::string text;  // the warning of an opened file, the refusal otherwise
    std::size_t notes;
  } cases[] = {
      {10, false, "The file ends early, at byte 10, inside the MIDI header (bytes 0 to 14).", 0},
      {14, false, "The file ends early, at byte 14, before track 1 of 3; no note was read.", 0},
      {20, false, "The file ends early, at byte 20, inside track 1 of 3 (bytes 14 to 22); no note was read.", 0},
      {25, false, "The file ends early, at byte 25, inside track 1 of 3 (bytes 14 to 33); no note was read.", 0},
      {33, false, "The file ends early, at byte 33, before track 2 of 3; no note was read.", 0},
      {44, false, "The file ends early, at byte 44, inside track 2 of 3 (bytes 33 to 77); no note was read.", 0},
      {45, true, "The file ends before its data. Missing: the end of track 2; track 3.", 1},
      {77, true, "The file ends before its data. Missing: track 3.", 4},
      {80, true, "The file ends before its data. Missing: track 3.", 4},
      {89, true, "The file ends before its data. Missing: the end of track 3.", 5},
      {100, true, "The file ends before its data. Missing: the end of track 3.", 6},
      // Only the end event's length byte is missing: nothing is lost.
      {120, true, "", 8},
      {121, true, "", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes prefix(file.begin(), file.begin() + std::ptrdiff_t(c.size));  // exact size: ASan sees overreads
    auto song = MakeSong();
    TMidiImportSongRecord window(song.get());
    TMidiFileCut cut;
    EXPECT_EQ(ImportMidiFileData(window, prefix.data(), prefix.size(), &cut), c.ok);
    EXPECT_EQ(c.ok ? MidiMissingText(cut) : MidiCutRefusalText(cut), c.text);
    EXPECT_EQ((c.ok ? MidiCutRefusalText(cut) : MidiMissingText(cut)), "");
    EXPECT_EQ(NoteCells(song.get()).size(), c.notes);
    if (!c.ok) {
      EXPECT_EQ(song->Header.InitialTempo, 125);  // an empty song, not the conductor's tempo
    }
  }
  // A track whose length runs past the end swallows the tracks after it.
  Bytes longer = file;
  longer[33 + 7] = 0x60;
  TMidiFileCut cut;
  auto song = MakeSong();
  TMidiImportSongRecord window(song.get());
  EXPECT_TRUE(ImportMidiFileData(window, longer.data(), longer.size(), &cut));
  EXPECT_EQ(MidiMissingText(cut), "The file ends before its data. Missing: track 3.");
  // Every prefix stays inside its bytes and is told one way or the other.
  for (std::size_t size = 4; size < file.size() - 1; ++size) {
    const Bytes prefix(file.begin(), file.begin() + std::ptrdiff_t(size));
    TMidiFileCut part;
    const bool ok = ImportMidiFileData(window, prefix.data(), prefix.size(), &part);
    EXPECT_NE(ok ? MidiMissingText(part) : MidiCutRefusalText(part), "") << size;
  }
}

TEST(MidiImportReader, NoMidiHeaderLeavesAnEmptySong) {
  for (const Bytes& b :
       {Bytes{}, Bytes{'M', 'T', 'h'}, Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D'}, Bytes(200, 0x90)}) {
    const Imported r = Import(b);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.song->Modified, kFalse);
    EXPECT_TRUE(NoteCells(r.song.get()).empty());
    EXPECT_EQ(r.song->Header.InitialSpeed, 6);  // the defaults of an empty song
  }
}

TEST(MidiImportReader, FarAwayEventsBeyondTheLastPatternAreDropped) {
  // 0x0FFFFFFF ticks at division 1 lie far beyond pattern 255; the times add
  // up past 32 bits without wrapping back into the song.
  std::vector<Ev> t = {Ev(0, {0x90, 60, 100})};
  for (int i = 0; i < 20; ++i) t.push_back(Ev(0x0FFFFFFF, {0x90, std::uint8_t(61 + i), 100}));
  const Imported r = Import(Smf(1, {t}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(NoteValues(r.song.get()), std::vector<int>{60});
  EXPECT_EQ(r.song->Header.OrderCount, 1);
}

// ---------------------------------------------------------------------------
// The song's bounds

Ev Tempo(std::uint32_t microseconds, std::uint32_t delta = 0) {
  return Ev(delta, {0xFF, 0x51, 3, std::uint8_t(microseconds >> 16), std::uint8_t(microseconds >> 8),
                    std::uint8_t(microseconds)});
}

// A note held for half a beat (division 96) on each of `beats` beats.
std::vector<Ev> OnEveryBeat(int beats) {
  std::vector<Ev> t;
  for (int b = 0; b < beats; ++b) {
    t.push_back(Ev(b ? 48 : 0, {0x90, 60, 100}));
    t.push_back(Ev(48, {0x80, 60, 0}));
  }
  return t;
}

// `count` notes struck together after `delta` ticks, from note 30 up.
std::vector<Ev> Chord(int count, std::uint32_t delta = 0, std::uint8_t channel = 0) {
  std::vector<Ev> t;
  for (int n = 0; n < count; ++n)
    t.push_back(Ev(n ? 0 : delta, {std::uint8_t(0x90 | channel), std::uint8_t(30 + n), 100}));
  return t;
}

// `count` notes of one tick each, 3 ticks apart: one sounds at a time.
std::vector<Ev> OneAfterAnother(int count) {
  std::vector<Ev> t;
  for (int n = 0; n < count; ++n) {
    t.push_back(Ev(n ? 2 : 0, {0x90, std::uint8_t(30 + n), 100}));
    t.push_back(Ev(1, {0x80, std::uint8_t(30 + n), 0}));
  }
  return t;
}

std::vector<Ev> Then(std::vector<Ev> a, const std::vector<Ev>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Bounded {
  Imported r;
  TMidiFileCut cut;
};

Bounded ImportBounded(const Bytes& bytes) {
  Bounded b;
  TMidiImportSongRecord window(b.r.song.get());
  b.r.ok = ImportMidiFileData(window, bytes.data(), bytes.size(), &b.cut);
  return b;
}

// A whole file past a bound opens with what fits and one sentence a bound
// naming what was left out, from where, and how many notes.
TEST(MidiImportBounds, FilesPastABoundNameWhatWasLeftOut) {
  std::vector<Ev> programs;  // 101 programs, one note each every 12 ticks, and one more note of the last
  for (int p = 0; p < 101; ++p) {
    programs.push_back(Ev(0, {0xC0, std::uint8_t(p)}));
    programs.push_back(Ev(0, {0x90, 60, 100}));
    programs.push_back(Ev(12, {0x80, 60, 0}));
  }
  programs.push_back(Ev(0, {0x90, 62, 100}));
  const struct {
    const char* what;
    Bytes file;
    std::size_t notes;  // note cells in the song
    std::string text;
  } cases[] = {
      {"2,100 beats at 120 bpm", Smf(96, {OnEveryBeat(2100)}), 2032,
       "A song holds 254 patterns of 64 rows (2,032 beats at 8 rows per beat): the 68 notes from beat 2,033 (16:56.0 "
       "into the file) on are left out."},
      {"2,033 beats at 60 bpm", Smf(96, {{Tempo(1000000)}, OnEveryBeat(2033)}), 2032,
       "A song holds 254 patterns of 64 rows (2,032 beats at 8 rows per beat): the note from beat 2,033 (33:52.0 "
       "into the file) on is left out."},
      {"33 notes at once", Smf(96, {Chord(33)}), 32,
       "A song has 32 channels, each starting at most one note a row: where more than 32 notes start within one row of "
       "the grid, 1 note is left out (the first at beat 1, 0:00.0 into the file)."},
      {"a 33rd note later in the same row", Smf(96, {Then(Chord(32), Chord(1, 4, 1))}), 32,
       "A song has 32 channels, each starting at most one note a row: where more than 32 notes start within one row of "
       "the grid, 1 note is left out (the first at beat 1, 0:00.0 into the file)."},
      {"33 notes one after another within one row, one sounding at a time", Smf(960, {OneAfterAnother(33)}), 32,
       "A song has 32 channels, each starting at most one note a row: where more than 32 notes start within one row of "
       "the grid, 1 note is left out (the first at beat 1, 0:00.0 into the file)."},
      {"33 notes at once, then one more a beat later", Smf(96, {Then(Chord(33), Chord(1, 96, 1))}), 33,
       "A song has 32 channels, each starting at most one note a row: where more than 32 notes start within one row of "
       "the grid, 1 note is left out, and where a note starts while every channel holds a note still sounding or "
       "started in that row, 1 note is cut short (the first at beat 1, 0:00.0 into the file)."},
      {"33 notes held, the last a beat later", Smf(96, {Then(Chord(32), Chord(1, 96, 1))}), 33,
       "A song has 32 channels, each starting at most one note a row: where a note starts while every channel holds a "
       "note still sounding or started in that row, 1 note is cut short (the first at beat 2, 0:00.5 into the file)."},
      {"the same under the sustain pedal",
       Smf(96, {Then(Then({Ev(0, {0xB0, 64, 127})}, Chord(32)), {Ev(12, {0x80, 30, 0}), Ev(84, {0x91, 80, 100})})}), 33,
       "A song has 32 channels, each starting at most one note a row: where a note starts while every channel holds a "
       "note still sounding or started in that row, 1 note is cut short (the first at beat 2, 0:00.5 into the file)."},
      // A silent voice of another channel is taken before the long note's.
      {"a long note and 31 ended ones",
       Smf(96, {{Ev(0, {0x90, 20, 100}), Ev(960, {0x80, 20, 0})},
                Then(Chord(31, 0, 1), {Ev(12, {0xB1, 123, 0}), Ev(84, {0x92, 80, 100})})}),
       33, ""},
      {"101 programs", Smf(96, {programs}), 102,
       "A song holds 99 instruments: 2 more that the file's notes need are left out, and 3 notes play with no "
       "instrument (the first at beat 13, 0:06.1 into the file)."},
      {"tempos of 30 and 300 bpm",
       Smf(96, {{Tempo(2000000), Ev(0, {0x90, 60, 100}), Ev(96, {0x80, 60, 0}), Tempo(200000)}}), 1,
       "A song's tempo lies between 33 and 255 beats per minute: 2 tempos outside them play at the nearest (the first "
       "at beat 1, 0:00.0 into the file)."},
      // Each voice states its volume in its first row: no effect is free there.
      {"a tempo change beside 32 new voices", Smf(96, {Then(Chord(32, 96), {Tempo(600000)})}), 32,
       "A song's row holds one effect a channel: 1 tempo change is left out where every channel's effect was taken "
       "(the first at beat 2, 0:00.5 into the file)."},
      {"a note bent below the lowest", Smf(96, {{Ev(0, {0xE0, 0, 0}), Ev(0, {0x90, 0, 100})}}), 1,
       "A song's notes run from 0 to 193: 1 note bent past them plays at the nearest (the first at beat 1, 0:00.0 "
       "into the file)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bounded b = ImportBounded(c.file);
    ASSERT_TRUE(b.r.ok);
    EXPECT_EQ(NoteCells(b.r.song.get()).size(), c.notes);
    EXPECT_EQ(MidiLeftOutText(b.cut), c.text);
    EXPECT_EQ(MidiMissingText(b.cut), "");  // whole files
  }
  // The long file fills every pattern that plays: 254 and 255 are the order
  // list's marks.
  const Bounded b = ImportBounded(cases[0].file);
  EXPECT_EQ(b.r.song->Header.OrderCount, 254);
  EXPECT_EQ(b.r.song->Orders[253], 253);
  EXPECT_EQ(NoteCells(b.r.song.get()).back().row, 254 * 64 - 8);
  EXPECT_EQ(Import(cases[10].file).song->Header.InitialTempo, 33);
}

// A note left out of a full row writes nothing: 32 notes start and end in
// row 0 (ending in row 1, the first row their own row leaves free) and a 33rd,
// later in the row, is held 8 rows. The 32 keep their cells and end marks;
// the 33rd's note-off ends none of them, and no note is cut short.
TEST(MidiImportBounds, ALeftOutNoteWritesNothing) {
  for (const int channel : {0, 1}) {  // of the 32 notes' MIDI channel, or another
    SCOPED_TRACE(channel);
    std::vector<Ev> track = OneAfterAnother(32);
    track.push_back(Ev(2, {std::uint8_t(0x90 | channel), 100, 100}));
    track.push_back(Ev(8 * 120, {std::uint8_t(0x80 | channel), 100, 0}));  // 120 ticks a row
    const Bounded b = ImportBounded(Smf(960, {track}));
    ASSERT_TRUE(b.r.ok);
    EXPECT_EQ(b.cut.Bounds.NotesOverVoices, 1u);
    EXPECT_EQ(b.cut.Bounds.NotesCutShort, 0u);
    const std::vector<NoteCell> cells = NoteCells(b.r.song.get(), true);
    ASSERT_EQ(cells.size(), 64u);
    for (int v = 0; v < 32; ++v) {
      EXPECT_EQ(cells[std::size_t(v)].row, 0);
      EXPECT_EQ(cells[std::size_t(v)].cell.Note, 30 + v);
      EXPECT_EQ(cells[std::size_t(32 + v)].row, 1);
      EXPECT_EQ(cells[std::size_t(32 + v)].cell.Note, kNoteOff);
    }
  }
}

// The notes a bend moves past 0 or 193 are counted at the bent pitch: a
// range of 24 full down takes 12 and 23 below 0 but not 24, one of 127 full
// up takes 67 past 193 but not 66.
TEST(MidiImportBounds, NotesBentPastTheNoteRangeAreCountedAtTheWholeBend) {
  std::vector<Ev> down = HeldBend(24, 0, 0);
  for (const std::uint8_t note : {12, 23, 24, 36}) down.push_back(Ev(0, {0x90, note, 100}));
  std::vector<Ev> up = HeldBend(127, 0, 16383);
  for (Ev& e : up) e.bytes[0] |= 1;
  for (const std::uint8_t note : {66, 67}) up.push_back(Ev(0, {0x91, note, 100}));
  const Bounded b = ImportBounded(Smf(96, {down, up}));
  ASSERT_TRUE(b.r.ok);
  auto notes = NoteValues(b.r.song.get());
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<int>{0, 0, 0, 12, 193, 193}));
  EXPECT_EQ(b.cut.Bounds.NotesOutOfRange, 3u);
  EXPECT_EQ(MidiLeftOutText(b.cut),
            "A song's notes run from 0 to 193: 3 notes bent past them play at the nearest (the first at beat 1, "
            "0:00.0 into the file).");
}

// A file at every bound at once opens whole and says nothing: 2,032 beats,
// 32 notes at once, 99 instruments, tempos of 33 and 255, a note bent to 0.
TEST(MidiImportBounds, AFileAtEveryBoundOpensWhole) {
  std::vector<Ev> programs;  // channel 3, from beat 21, between the beat notes' voices
  for (int p = 0; p < 99; ++p) {
    programs.push_back(Ev(p ? 0 : 2000, {0xC2, std::uint8_t(p)}));
    programs.push_back(Ev(0, {0x92, 60, 100}));
    programs.push_back(Ev(12, {0x82, 60, 0}));
  }
  const Bytes file = Smf(96, {{Tempo(235294), Tempo(1818181, 192000)},  // 255, then 33 bpm
                              OnEveryBeat(2032),
                              Then(Chord(31, 960, 1), {Ev(48, {0xB1, 123, 0})}),
                              programs,
                              {Ev(480, {0xE3, 0, 0}), Ev(0, {0x93, 2, 100}), Ev(12, {0x83, 2, 0})}});
  const Bounded b = ImportBounded(file);
  ASSERT_TRUE(b.r.ok);
  EXPECT_EQ(MidiLeftOutText(b.cut), "");
  EXPECT_TRUE(b.cut.Bounds.Fits());
  EXPECT_EQ(NoteCells(b.r.song.get()).size(), 2032u + 31 + 99 + 1);
  EXPECT_EQ(b.r.song->Header.OrderCount, 254);
  EXPECT_EQ(b.r.song->Header.InitialTempo, 255);
  EXPECT_EQ(InstrumentName(b.r.song.get(), 99), "FX 3 (crystal)");
}

// ---------------------------------------------------------------------------
// RMID

Bytes Riff(const std::vector<std::pair<const char*, Bytes>>& chunks) {
  Bytes body = {'R', 'M', 'I', 'D'};
  for (const auto& [id, data] : chunks) {
    body.insert(body.end(), id, id + 4);
    const std::uint32_t n = std::uint32_t(data.size());
    for (int i = 0; i < 4; ++i) body.push_back(std::uint8_t(n >> (8 * i)));
    body.insert(body.end(), data.begin(), data.end());
    if (n & 1) body.push_back(0);
  }
  Bytes out = {'R', 'I', 'F', 'F'};
  const std::uint32_t n = std::uint32_t(body.size());
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(n >> (8 * i)));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// RMID: offsets count from the start of the RIFF file, and a file that ends
// before its "data" chunk is told as cut, not as foreign.
TEST(MidiImportRmid, CutRmidFilesSayWhereTheyEnd) {
  Bytes smf = Header(2, 96);
  for (const Bytes& c : {Chunk("MTrk", Scale()), Chunk("MTrk", Scale(1))}) smf.insert(smf.end(), c.begin(), c.end());
  const Bytes riff = Riff({{"DISP", Bytes(8, 'x')}, {"data", smf}});
  const std::size_t at = riff.size() - smf.size();  // the MIDI data's offset
  const struct {
    std::size_t size;
    bool ok;
    std::string text;
  } cases[] = {
      {20, false, "The file ends early, at byte 20, before its MIDI data."},
      {at + 25, false,
       "The file ends early, at byte " + std::to_string(at + 25) + ", inside track 1 of 2 (bytes " +
           std::to_string(at + 14) + " to " + std::to_string(at + 58) + "); no note was read."},
      {at + 14 + 44 + 20, true, "The file ends before its data. Missing: the end of track 2."},
      {riff.size(), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes prefix(riff.begin(), riff.begin() + std::ptrdiff_t(c.size));
    auto song = MakeSong();
    TMidiImportSongRecord window(song.get());
    TMidiFileCut cut;
    EXPECT_EQ(ImportMidiFileData(window, prefix.data(), prefix.size(), &cut), c.ok);
    EXPECT_EQ(c.ok ? MidiMissingText(cut) : MidiCutRefusalText(cut), c.text);
  }
}

TEST(MidiImportRmid, OddChunksArePaddedBeforeTheData) {
  Bytes smf = Header(1, 96);
  const Bytes t = Chunk("MTrk", Scale());
  smf.insert(smf.end(), t.begin(), t.end());
  for (const Bytes& file : {Riff({{"data", smf}}), Riff({{"DISP", Bytes(7, 'x')}, {"data", smf}}),
                            Riff({{"LIST", Bytes(1, 0)}, {"INFO", Bytes(3, 1)}, {"data", smf}})}) {
    const Imported r = ImportRmid(file);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(NoteValues(r.song.get()), kScaleNotes);
  }
}

TEST(MidiImportRmid, NoRmidOrNoDataChunkIsFalseAndLeavesTheSong) {
  Bytes smf = Smf(96, {{Ev(0, {0x90, 60, 100})}});
  Bytes wave = Riff({{"data", smf}});
  std::memcpy(wave.data() + 8, "WAVE", 4);
  for (const Bytes& file : {smf, wave, Riff({{"DISP", Bytes(8, 'x')}}), Bytes{'R', 'I', 'F', 'F'}}) {
    Imported r;
    r.song->Header.InitialSpeed = 9;  // untouched on false
    TMidiImportSongRecord window(r.song.get());
    EXPECT_FALSE(ImportRMI(window, file.data(), file.size()));
    EXPECT_EQ(r.song->Header.InitialSpeed, 9);
  }
  // A RIFF size that stops before "data" hides it.
  Bytes shortRiff = Riff({{"DISP", Bytes(8, 'x')}, {"data", smf}});
  shortRiff[4] = 20;
  shortRiff[5] = shortRiff[6] = shortRiff[7] = 0;
  EXPECT_FALSE(ImportRmid(shortRiff).ok);
}

// ---------------------------------------------------------------------------
// Corpus files that state their own expected result

const std::vector<int> kCMajor = {60, 62, 64, 65, 67, 69, 71, 72};

TEST(MidiImportCorpus, FilesImportAsTheyState) {
  MORVANDELISK_REQUIRE_SHARED(midi, "corpus/midi");
  struct Case {
    const char* file;
    bool ok;
    int notes;         // note cells; -1: not checked
    bool cMajorScale;  // the notes in row order are the C-major scale
  };
  const Case cases[] = {
      {"jazz-soft/test-c-major-scale.mid", true, 8, true},
      {"jazz-soft/test-2-tracks-type-0.mid", true, 16, false},
      {"jazz-soft/test-2-tracks-type-1.mid", true, 16, false},
      {"jazz-soft/test-2-tracks-type-2.mid", true, 16, false},
      {"jazz-soft/test-vlq-2-byte.mid", true, 8, true},
      {"jazz-soft/test-vlq-3-byte.mid", true, 8, true},
      {"jazz-soft/test-vlq-4-byte.mid", true, 8, true},
      {"jazz-soft/test-running-status-metaevent.mid", true, 8, true},
      {"jazz-soft/test-running-status-sysex.mid", true, 8, true},
      {"jazz-soft/test-non-midi-track.mid", true, 8, true},
      {"jazz-soft/test-illegal-message-all.mid", true, 8, true},
      {"jazz-soft/test-corrupt-file-extra-byte.mid", true, 8, true},
      {"jazz-soft/test-corrupt-file-missing-byte.mid", true, 8, true},
      {"jazz-soft/test-control-40-damper.mid", true, 8, false},
      {"jazz-soft/test-track-length.mid", true, 1, false},
      {"jazz-soft/test-empty.mid", true, 0, false},
      {"jazz-soft/test-empty-file.mid", false, 0, false},
      {"jazz-soft/test-not-a-midi-file.mid", false, 0, false},
      {"jazz-soft/test-all-gm-percussion.mid", true, -1, false},
      {"jazz-soft/test-all-gm-sounds.mid", true, -1, false},
      {"derived/test-c-major-scale-smpte25x40.mid", true, 8, true},
      {"shkyrockett/header-type-00-single.mid", true, 0, false},
      {"shkyrockett/header-type-01-multi-track.mid", true, 0, false},
      {"shkyrockett/header-type-02-multi-song.mid", true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto bytes = testsupport::ReadFileBytes(midi / c.file);
    const Imported r = Import(Bytes(bytes.begin(), bytes.end()));
    EXPECT_EQ(r.ok, c.ok);
    if (c.notes >= 0) {
      EXPECT_EQ(int(NoteCells(r.song.get()).size()), c.notes);
    }
    if (c.cMajorScale) {
      EXPECT_EQ(NoteValues(r.song.get()), kCMajor);
    }
  }
}

TEST(MidiImportCorpus, DrumAndProgramFilesFillTheInstruments) {
  MORVANDELISK_REQUIRE_SHARED(midi, "corpus/midi");
  {
    const auto bytes = testsupport::ReadFileBytes(midi / "jazz-soft/test-all-gm-sounds.mid");
    const Imported r = Import(Bytes(bytes.begin(), bytes.end()));
    EXPECT_EQ(InstrumentName(r.song.get(), 1), "Acoustic Grand Piano");
    EXPECT_EQ(InstrumentName(r.song.get(), 99), "FX 3 (crystal)");
  }
  {
    const auto bytes = testsupport::ReadFileBytes(midi / "jazz-soft/test-all-gm-percussion.mid");
    const Imported r = Import(Bytes(bytes.begin(), bytes.end()));
    for (const NoteCell& n : NoteCells(r.song.get())) EXPECT_EQ(n.cell.Note, 48);
    EXPECT_EQ(InstrumentName(r.song.get(), 1), "Brush Slap");  // its first drum note is 27
  }
}

TEST(MidiImportCorpus, DerivedRmidFilesImport) {
  MORVANDELISK_REQUIRE_SHARED(midi, "corpus/midi/derived");
  for (const char* name : {"test-c-major-scale.rmi", "test-c-major-scale-odd-chunk-padded.rmi"}) {
    SCOPED_TRACE(name);
    const auto bytes = testsupport::ReadFileBytes(midi / name);
    const Imported r = ImportRmid(Bytes(bytes.begin(), bytes.end()));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(NoteValues(r.song.get()), kCMajor);
  }
}

}  // namespace
}  // namespace morvandelisk
