// MIDI import of pitch bends and the controllers that set their range: a
// bend during a note is played by the replayer, and the pitch it reaches is
// read from the replayer's own period; notes struck under a held bend are
// checked against MIDI's rule for the range (RPN 0, NRPN, data entry, CC 121).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/MidiImport.h"
#include "tests/engine/MidiTestSupport.h"
#include "tests/engine/SongFixture.h"

namespace morvandelisk {
namespace {

using namespace miditest;

constexpr std::uint32_t kRow = 12;  // MIDI ticks of a row at division 96 and 8 rows per beat

songtest::SongPtr ImportFile(const Bytes& bytes) {
  songtest::SongPtr song = songtest::MakeSong();
  TMidiImportSongRecord window(song.get());
  EXPECT_TRUE(ImportMIDI(window, bytes.data(), bytes.size(), 8, true));
  return song;
}

// The pitch the replayer plays on `voice` once `rows` rows of the song have
// played, as a note number with a fraction: its period against the period of
// note 0 of the voice's instrument.
double PlayedPitch(TSongEngine* song, int voice, int rows) {
  songtest::Play(song);
  songtest::RunTicks(song, rows * song->Header.InitialSpeed);
  const TPlaybackChannel& ch = song->Channels[voice];
  EXPECT_NE(ch.Active, kFalse);
  EXPECT_GE(ch.Period, 1.0);
  return -12 * std::log2(ch.Period / ch.PeriodBase);
}

Ev Bend(std::uint32_t delta, int bend, int channel = 0) {
  return Ev(delta, {std::uint8_t(0xE0 | channel), std::uint8_t(bend & 0x7F), std::uint8_t(bend >> 7)});
}

Ev Control(std::uint32_t delta, int number, int value, int channel = 0) {
  return Ev(delta, {std::uint8_t(0xB0 | channel), std::uint8_t(number), std::uint8_t(value)});
}

// MIDI's pitch of a key under a bend: (bend - 8192) / 8192 of the range.
double FilePitch(int key, int bend, double rangeSemitones) { return key + (bend - 8192) / 8192.0 * rangeSemitones; }

constexpr int kHoldRows = 16;  // after the last bend, before the note ends

// A bend during a note, some rows after the event before it, reaches the
// file's pitch within a quarter semitone: from the note itself, from a note
// struck under the opposite bend, and from the opposite bend reached during
// the note. The slides of a row run on its ticks but the first; a far bend
// takes the rows after it up to the next event. The cases of a key stand one
// after another in one file, each on a MIDI channel of its own.
TEST(MidiBend, BendsDuringNotesReachTheFilesPitch) {
  enum From { kCentre, kStruckOpposite, kBentOpposite };
  struct Case {
    int range, rows, bend;
    From from;
    int endRow;  // where the note ends and the pitch is read
  };
  double worst = 0;
  for (const int key : {36, 47, 60, 73, 84, 96}) {
    std::vector<Case> cases;
    std::vector<Ev> track;
    std::uint32_t at = 0, last = 0;  // MIDI ticks: the next case's start, the last event
    auto put = [&](std::uint32_t time, Ev e) {
      e.delta = time - last;
      last = time;
      track.push_back(e);
    };
    for (const int range : {1, 2, 7, 12, 24}) {
      for (const int rows : {1, 2, 4, 8}) {
        for (const int bend : {0, 16383}) {
          for (const From from : {kCentre, kStruckOpposite, kBentOpposite}) {
            const int channel = int(cases.size() % 15) + (cases.size() % 15 >= 9);  // not the drums'
            const int opposite = 16383 - bend;
            for (const auto& [number, value] : {std::pair{101, 0}, std::pair{100, 0}, std::pair{6, range}})
              put(at, Control(0, number, value, channel));
            put(at, Bend(0, from == kStruckOpposite ? opposite : 8192, channel));
            put(at, Ev(0, {std::uint8_t(0x90 | channel), std::uint8_t(key), 100}));
            int bendRow = rows;
            if (from == kBentOpposite) {
              put(at + kRow, Bend(0, opposite, channel));
              bendRow = 1 + rows;
            }
            put(at + kRow * bendRow, Bend(0, bend, channel));
            const std::uint32_t end = at + kRow * (bendRow + kHoldRows);
            put(end, Ev(0, {std::uint8_t(0x80 | channel), std::uint8_t(key), 0}));
            cases.push_back({range, rows, bend, from, int(end / kRow)});
            at = end + kRow;
          }
        }
      }
    }
    songtest::SongPtr song = ImportFile(Smf(96, {track}));
    songtest::Play(song.get());
    int played = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "key " << key << ", range " << c.range << ", bend " << c.bend << " " << c.rows
                                      << " rows after the previous event, from " << int(c.from));
      // The case's note: the one note struck in the case's first row.
      int voice = -1;
      const int startRow = c.endRow - kHoldRows - c.rows - (c.from == kBentOpposite);
      for (int v = 0; v < kSongChannels; ++v)
        if (CellAt(song.get(), startRow, v).Note <= kNoteLast) voice = v;
      ASSERT_GE(voice, 0);
      const int ticks = c.endRow * song->Header.InitialSpeed;
      songtest::RunTicks(song.get(), ticks - played);
      played = ticks;
      const TPlaybackChannel& ch = song->Channels[voice];
      ASSERT_NE(ch.Active, kFalse);
      const double pitch = -12 * std::log2(ch.Period / ch.PeriodBase);
      const double error = std::abs(pitch - FilePitch(key, c.bend, c.range));
      EXPECT_LT(error, 0.25) << pitch;
      worst = std::max(worst, error);
    }
  }
  RecordProperty("WorstSemitones", std::to_string(worst));
}

// Ranges with cents and bends between the ends, a bend back to the centre,
// a bend at the file's last event (no row after it to go on in), and the
// held bend sent again during a note struck under it, which takes the note
// from the nearest semitone to the fraction.
TEST(MidiBend, PartialBendsAndRangesWithCentsReachTheFilesPitch) {
  struct Case {
    int semitones, cents, bend;
    bool last;        // the bend is the file's last event
    int held = 8192;  // the bend the note is struck under
  } cases[] = {
      {2, 0, 4096, false},          {2, 0, 12288, false}, {12, 0, 2048, false},  {12, 0, 6144, false},
      {24, 0, 6144, false},         {0, 60, 0, false},    {0, 60, 16383, false}, {2, 50, 0, false},
      {2, 50, 16383, false},        {1, 0, 12288, false}, {2, 0, 16383, true},   {2, 0, 0, true},
      {8, 36, 16383, false, 16383}, {6, 49, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.semitones << " semitones " << c.cents << " cents, bend " << c.bend << " held "
                                    << c.held);
    std::vector<Ev> track = {Control(0, 101, 0),      Control(0, 100, 0), Control(0, 6, c.semitones),
                             Control(0, 38, c.cents), Bend(0, c.held),    Ev(0, {0x90, 60, 100}),
                             Bend(kRow, c.bend)};
    if (!c.last) track.push_back(Ev(kRow * kHoldRows, {0x80, 60, 0}));
    songtest::SongPtr song = ImportFile(Smf(96, {track}));
    const double played = PlayedPitch(song.get(), 0, c.last ? 2 : 1 + kHoldRows);
    EXPECT_LT(std::abs(played - FilePitch(60, c.bend, c.semitones + c.cents / 100.0)), 0.25) << played;
  }
  // Up a whole tone and back: the note ends where it started.
  songtest::SongPtr song = ImportFile(
      Smf(96, {{Ev(0, {0x90, 60, 100}), Bend(kRow, 16383), Bend(kRow * 3, 8192), Ev(kRow * 8, {0x80, 60, 0})}}));
  EXPECT_LT(std::abs(PlayedPitch(song.get(), 0, 12) - 60), 0.25);
}

// A bend sent in its note's own row: with the note-on (after silence, after
// a gap, right after another note on the channel), before it on the same
// tick (a held bend between semitones), or a tick later in the row. The note
// starts at the semitone nearest the bend and a slide in the same row takes
// it to the fraction, so the row ends at the file's pitch. A note delayed to
// a later tick (its row's effect column holds the delay) ends its row at the
// nearest semitone and reaches the fraction in the next row.
TEST(MidiBend, BendsInTheNotesOwnRowReachTheFilesPitch) {
  enum Form { kAfterSilence, kAfterGap, kAfterNote, kHeld, kTickLater, kDelayedNote };
  struct Case {
    int range, bend;
    Form form;
    int row;  // the note's
  };
  double worst = 0, worstDelayed = 0;
  for (const int key : {36, 60, 84, 96}) {
    std::vector<Case> cases;
    std::vector<Ev> track;
    std::uint32_t at = 0, last = 0;
    auto put = [&](std::uint32_t time, Ev e) {
      e.delta = time - last;
      last = time;
      track.push_back(e);
    };
    for (const int range : {2, 12}) {
      for (const int bend : {0, 3000, 6144, 7000, 10240, 16383}) {
        for (const Form form : {kAfterSilence, kAfterGap, kAfterNote, kHeld, kTickLater, kDelayedNote}) {
          const int channel = int(cases.size() % 15) + (cases.size() % 15 >= 9);  // not the drums'
          const auto status = [&](int kind) { return std::uint8_t(kind | channel); };
          for (const auto& [number, value] : {std::pair{101, 0}, std::pair{100, 0}, std::pair{6, range}})
            put(at, Control(0, number, value, channel));
          std::uint32_t start = at + 3 * kRow;  // the note's row
          if (form == kAfterGap) {
            put(at, Ev(0, {status(0x90), std::uint8_t(key - 1), 100}));
            put(at + kRow, Ev(0, {status(0x80), std::uint8_t(key - 1), 0}));
          } else if (form == kAfterNote) {
            put(at + kRow, Ev(0, {status(0x90), std::uint8_t(key - 1), 100}));
            put(start, Ev(0, {status(0x80), std::uint8_t(key - 1), 0}));
          }
          const std::uint32_t noteOn = form == kDelayedNote ? start + 5 : start;  // tick 1 of the row
          const std::uint32_t bendAt = form == kTickLater ? start + 5 : noteOn;
          if (form == kHeld) put(bendAt, Bend(0, bend, channel));
          put(noteOn, Ev(0, {status(0x90), std::uint8_t(key), 100}));
          if (form != kHeld) put(bendAt, Bend(0, bend, channel));
          put(start + 4 * kRow, Ev(0, {status(0x80), std::uint8_t(key), 0}));
          put(start + 4 * kRow, Bend(0, 8192, channel));
          cases.push_back({range, bend, form, int(start / kRow)});
          at = start + 5 * kRow;
        }
      }
    }
    songtest::SongPtr song = ImportFile(Smf(96, {track}));
    songtest::Play(song.get());
    int played = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "key " << key << ", range " << c.range << ", bend " << c.bend << ", form "
                                      << int(c.form));
      int voice = -1;
      for (int v = 0; v < kSongChannels; ++v)
        if (CellAt(song.get(), c.row, v).Note <= kNoteLast) voice = v;
      ASSERT_GE(voice, 0);
      const double file = FilePitch(key, c.bend, c.range);
      for (const int rows : {1, 2}) {  // the end of the note's row, of the next
        const int ticks = (c.row + rows) * song->Header.InitialSpeed;
        songtest::RunTicks(song.get(), ticks - played);
        played = ticks;
        const TPlaybackChannel& ch = song->Channels[voice];
        ASSERT_NE(ch.Active, kFalse);
        const double error = std::abs(-12 * std::log2(ch.Period / ch.PeriodBase) - file);
        if (c.form == kDelayedNote && rows == 1) {
          EXPECT_LE(error, 0.5 + 1e-9) << rows;
          worstDelayed = std::max(worstDelayed, error);
        } else {
          EXPECT_LT(error, 0.1) << rows;
          worst = std::max(worst, error);
        }
      }
    }
  }
  RecordProperty("WorstSemitones", std::to_string(worst));
  RecordProperty("WorstSemitonesOfADelayedNotesRow", std::to_string(worstDelayed));
}

// A fade and a swell of expression (or volume) under a bend every row: the
// slides keep the effect column and the level goes into the volume column
// (M only where the note's volume runs out of room), so every row plays
// the controllers' level: the note's volume times the channel volume
// within 1.5 dB of velocity x CC 7 x CC 11 on MIDI's curve, and the pitch
// within a quarter semitone of the bend at each row's end but in the few
// rows M takes.
TEST(MidiBend, LevelsUnderABendEveryRowComeInTheirRow) {
  auto curve = [](int v) { return std::min(1.0, v * v / 16129.0); };
  struct Case {
    int controller, from, to;
  } cases[] = {{11, 127, 20}, {11, 20, 127}, {7, 127, 20}, {7, 20, 127}, {11, 127, 5}, {11, 60, 100}};
  constexpr int kRows = 32;
  for (const int key : {48, 84}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "key " << key << ", CC " << c.controller << " " << c.from << " to " << c.to);
      // Each row's controller at its start, its bend up to two ticks into it.
      std::vector<Ev> track = {Control(0, c.controller, c.from), Ev(0, {0x90, std::uint8_t(key), 100})};
      std::vector<int> bends, levels;
      std::uint32_t last = 0;
      for (int row = 0; row < kRows; ++row) {
        levels.push_back(c.from + (c.to - c.from) * row / (kRows - 1));
        bends.push_back(8192 + int(std::lround(4096 * std::sin(row * 0.8))));
        const std::uint32_t start = std::uint32_t(row) * kRow;
        if (row > 0) {
          track.push_back(Control(start - last, c.controller, levels.back()));
          last = start;
        }
        const std::uint32_t bendAt = start + std::uint32_t(row % 3) * 4;
        track.push_back(Bend(bendAt - last, bends.back()));
        last = bendAt;
      }
      track.push_back(Ev(kRows * kRow - last, {0x80, std::uint8_t(key), 0}));
      songtest::SongPtr song = ImportFile(Smf(96, {track}));
      songtest::Play(song.get());
      const TPlaybackChannel& ch = song->Channels[0];
      int channelVolumes = 0;
      for (int row = 0; row < kRows; ++row) {
        songtest::RunTicks(song.get(), song->Header.InitialSpeed);
        const int v7 = c.controller == 7 ? levels[std::size_t(row)] : 100;
        const int v11 = c.controller == 11 ? levels[std::size_t(row)] : 127;
        const double wanted = (100 * 64 + 63) / 127 / 64.0 * curve(v7) * curve(v11);
        const double heard = ch.Volume / 64 * ch.ChannelVolume / 64;
        EXPECT_LT(std::abs(20 * std::log10(heard / wanted)), 1.5) << "row " << row;
        // A row whose column M takes goes on to the pitch in the next.
        if (CellAt(song.get(), row, 0).Effect == EffectLetter('M')) {
          ++channelVolumes;
          continue;
        }
        const double pitch = -12 * std::log2(ch.Period / ch.PeriodBase);
        EXPECT_LT(std::abs(pitch - FilePitch(key, bends[std::size_t(row)], 2)), 0.25) << "row " << row;
      }
      EXPECT_LE(channelVolumes, 5);  // the first row's, and about one for each 12 dB the level moves
    }
  }
}

// Modulation (CC 1) is a vibrato in every row the note sounds: at full
// modulation it sweeps about half a semitone either way at 5 to 6 cycles a
// second; at 0 the pitch holds still.
TEST(MidiBend, ModulationIsAVibratoThatIsHeard) {
  for (const int key : {36, 60, 96}) {
    for (const int modulation : {0, 64, 127}) {
      SCOPED_TRACE(testing::Message() << "key " << key << ", modulation " << modulation);
      songtest::SongPtr song = ImportFile(Smf(96, {{Control(0, 1, modulation), Ev(0, {0x90, std::uint8_t(key), 100}),
                                                    Ev(32 * kRow, {0x80, std::uint8_t(key), 0})}}));
      songtest::Play(song.get());
      const TPlaybackChannel& ch = song->Channels[0];
      double low = 1e9, high = -1e9;
      int risingCrossings = 0;
      double previous = 0, centre = 0;
      const int ticks = 30 * song->Header.InitialSpeed;
      for (int tick = 0; tick < ticks; ++tick) {
        songtest::RunTicks(song.get(), 1);
        const double pitch = 12 * std::log2(ch.Frequency / (ch.FrequencyBase / ch.Period));
        if (tick == 0) centre = pitch;
        low = std::min(low, pitch);
        high = std::max(high, pitch);
        if (tick > 0 && previous < centre && pitch >= centre) ++risingCrossings;
        previous = pitch;
      }
      const double sweep = (high - low) / 2;
      if (modulation == 0) {
        EXPECT_EQ(sweep, 0);
        continue;
      }
      EXPECT_GE(sweep, modulation == 127 ? 0.3 : 0.15);
      EXPECT_LE(sweep, modulation == 127 ? 0.7 : 0.35);
      // 30 rows at tempo 120 and speed 3 last 1.875 s.
      const double seconds = ticks * 2.5 / song->Header.InitialTempo;
      EXPECT_GE(risingCrossings / seconds, 4.5);
      EXPECT_LE(risingCrossings / seconds, 6.5);
    }
  }
}

// Drums play one pattern note: a drum note under full modulation and a
// bend, set before it and changed while it sounds, plays at one pitch with
// no pitch effect in its rows. The same events on another channel do move
// the pitch, so the file is one that would.
TEST(MidiBend, DrumNotesAreNeitherModulatedNorBent) {
  for (const int channel : {9, 0}) {
    SCOPED_TRACE(testing::Message() << "MIDI channel " << channel + 1);
    const std::uint8_t on = std::uint8_t(0x90 | channel), off = std::uint8_t(0x80 | channel);
    songtest::SongPtr song = ImportFile(
        Smf(96, {{Control(0, 1, 127, channel), Bend(0, 12000, channel), Ev(0, {on, 38, 100}),
                  Bend(4 * kRow, 4000, channel), Control(4 * kRow, 1, 64, channel), Ev(16 * kRow, {off, 38, 0})}}));
    int pitchEffects = 0;
    for (int row = 0; row < 24; ++row) {
      const std::uint8_t effect = CellAt(song.get(), row, 0).Effect;
      for (const char letter : {'E', 'F', 'H', 'U'}) pitchEffects += effect == EffectLetter(letter);
    }
    songtest::Play(song.get());
    const TPlaybackChannel& ch = song->Channels[0];
    songtest::RunTicks(song.get(), 1);
    const double first = ch.Period;
    double low = first, high = first;
    for (int tick = 1; tick < 20 * song->Header.InitialSpeed; ++tick) {
      songtest::RunTicks(song.get(), 1);
      low = std::min(low, ch.Period);
      high = std::max(high, ch.Period);
    }
    if (channel == 9) {
      EXPECT_EQ(pitchEffects, 0);
      EXPECT_EQ(low, high);
    } else {
      EXPECT_GT(pitchEffects, 10);
      EXPECT_GT(high - low, 10);
    }
  }
}

// A bend past the song's notes slides no further than the replayer lets a
// period go: never below 1, where a slide stops the voice, and never above
// the lowest note's.
TEST(MidiBend, SlidesStopAtThePlayersLimits) {
  for (const auto& [key, bend] : {std::pair{100, 16383}, std::pair{120, 16383}, std::pair{10, 0}}) {
    SCOPED_TRACE(testing::Message() << "key " << key << ", bend " << bend);
    songtest::SongPtr song = ImportFile(
        Smf(96, {{Control(0, 101, 0), Control(0, 100, 0), Control(0, 6, 127), Ev(0, {0x90, std::uint8_t(key), 100}),
                  Bend(kRow, bend), Ev(kRow * 24, {0x80, std::uint8_t(key), 0})}}));
    PlayedPitch(song.get(), 0, 25);
    const TPlaybackChannel& ch = song->Channels[0];
    if (bend > 8192) {
      EXPECT_LT(ch.Period, 2.0);
    } else {
      EXPECT_LE(ch.Period, ch.PeriodBase);  // note 0
      EXPECT_GT(ch.Period, ch.PeriodBase - 1);
    }
  }
}

// Notes struck under a held bend, after the controllers that set its range:
// a parameter selected by CC 98 or 99 (an NRPN) deselects the RPN, a data
// entry MSB sets the LSB to 0, an LSB alone sets the cents, and CC 121
// resets its own channel only (the parameter selection with it).
TEST(MidiBend, RangeControllersActAsMidiDefinesThem) {
  struct Case {
    const char* what;
    std::vector<Ev> events;  // before a full bend down and a note 60 on channel 0
    int note;
  };
  const Case cases[] = {
      {"an NRPN's data entry leaves the range",
       {Control(0, 101, 0), Control(0, 100, 0), Control(0, 6, 2), Control(0, 99, 1), Control(0, 98, 8),
        Control(0, 6, 70)},
       58},
      {"an RPN selected after an NRPN takes data entry again",
       {Control(0, 99, 1), Control(0, 98, 8), Control(0, 101, 0), Control(0, 100, 0), Control(0, 6, 12)},
       48},
      {"CC 101 alone after an NRPN selects the RPN its LSB kept",
       {Control(0, 101, 0), Control(0, 100, 0), Control(0, 99, 1), Control(0, 98, 8), Control(0, 101, 0),
        Control(0, 6, 12)},
       48},
      {"a new MSB clears the LSB",
       {Control(0, 101, 0), Control(0, 100, 0), Control(0, 6, 2), Control(0, 38, 50), Control(0, 6, 12)},
       48},
      {"a new MSB clears an LSB sent for RPN 1",
       {Control(0, 101, 0), Control(0, 100, 1), Control(0, 6, 64), Control(0, 38, 64), Control(0, 100, 0),
        Control(0, 6, 12)},
       48},
      {"an LSB alone sets the cents",
       {Control(0, 101, 0), Control(0, 100, 0), Control(0, 6, 2), Control(0, 38, 50)},
       57},  // 2.5 semitones: halves away from the note
      {"CC 121 on another channel", {Control(0, 121, 0, 1)}, 58},
      {"CC 121 deselects the RPN", {Control(0, 101, 0), Control(0, 100, 0), Control(0, 121, 0), Control(0, 6, 12)}, 58},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Ev> track = c.events;
    track.push_back(Bend(0, 0));
    track.push_back(Ev(0, {0x90, 60, 100}));
    EXPECT_EQ(NoteValues(ImportFile(Smf(96, {track})).get()), std::vector<int>{c.note});
  }
  // CC 121 after the bend on its own channel takes the bend back.
  EXPECT_EQ(NoteValues(ImportFile(Smf(96, {{Bend(0, 0), Control(0, 121, 0), Ev(0, {0x90, 60, 100})}})).get()),
            std::vector<int>{60});
}

// A format-1 file whose every track starts with CC 121 on its own channel,
// as sequencers write them: the bend and expression that track 1 sets on
// channel 0 at the same tick outlive track 2's reset of channel 1.
TEST(MidiBend, ResetsAtTrackHeadsKeepOtherChannels) {
  const songtest::SongPtr song =
      ImportFile(Smf(96, {{Control(0, 121, 0), Bend(0, 0), Control(0, 11, 0), Control(0, 64, 127),
                           Ev(0, {0x90, 60, 100}), Ev(kRow, {0x80, 60, 0}), Ev(kRow * 2, {0x90, 62, 100})},
                          {Control(0, 121, 0, 1), Ev(0, {0x91, 64, 100})}}));
  const std::vector<NoteCell> cells = NoteCells(song.get());
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].cell.Note, 58);  // bent on channel 0
  EXPECT_EQ(cells[1].cell.Note, 64);
  EXPECT_EQ(CellAt(song.get(), 0, 0).Effect, EffectLetter('M'));
  EXPECT_EQ(CellAt(song.get(), 0, 0).EffectParameter, 0);  // expression 0
  // The sustain pedal still holds note 60 when note 62 starts: it takes
  // another channel.
  EXPECT_EQ(cells[2].cell.Note, 60);
  EXPECT_NE(cells[2].voice, 0);
}

}  // namespace
}  // namespace morvandelisk
