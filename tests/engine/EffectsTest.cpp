// Tick processing and effect commands: a hand-built song per case, the
// channel record's fields checked after each tick.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/MorvandeliskEngine.h"
#include "tests/engine/SongFixture.h"

namespace morvandelisk {
namespace {

using namespace songtest;

constexpr double kC4Period = 1712.0;  // note 48 of an 8,363 Hz instrument

class EffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeSampleInstrument(song.get(), 1, 64);
    MakeSampleInstrument(song.get(), 2, 40);
  }

  void Put(int row, TMorvandeliskPatternNote cell, int channel = 0) { song->Patterns[0][row][channel] = cell; }

  // Runs ticks and records one value after each.
  std::vector<double> Trace(int ticks, const std::function<double()>& value) {
    std::vector<double> values;
    for (int t = 0; t < ticks; ++t) {
      ProcessTick(song.get());
      values.push_back(value());
    }
    return values;
  }

  // The period the pitch was computed from on this tick (vibrato included).
  double PlayedPeriod(int channel = 0) const { return song->PeriodStepFactor / song->Channels[channel].Step; }

  TPlaybackChannel& ch(int channel = 0) { return song->Channels[channel]; }

  SongPtr song = MakeSong();
};

void ExpectTrace(const std::vector<double>& actual, const std::vector<double>& expected, double tolerance = 1e-9) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t k = 0; k < actual.size(); ++k) EXPECT_NEAR(actual[k], expected[k], tolerance) << "tick " << k;
}

TEST_F(EffectTest, NotePitch) {
  struct Case {
    std::uint32_t c4Speed;
    int note;
    bool amiga;
    double period, step, frequency;
  } cases[] = {
      {8363, 48, false, 1712.0, 8363.0 / 44100.0, 261.6255653005986},
      {0, 48, false, 1712.0, 8363.0 / 44100.0, 261.6255653005986},
      {16726, 48, false, 856.0, 16726.0 / 44100.0, 261.6255653005986},
      {8363, 60, false, 856.0, 16726.0 / 44100.0, 523.2511306011972},
      {8363, 0, true, 3424.0, 14317456.0 / (44100.0 * 3424.0), 447902.9677946248 / 3424.0},
      {8363, 120, true, 453.0, 14317456.0 / (44100.0 * 453.0), 447902.9677946248 / 453.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.c4Speed << " note " << c.note);
    auto song = MakeSong();
    MakeSampleInstrument(song.get(), 1, 64, c.c4Speed);
    if (c.amiga) song->Header.Flags = kSongFlagAmigaLimits;
    song->Patterns[0][0][0] = Cell(c.note, 1);
    Play(song.get());
    ProcessTick(song.get());
    const TPlaybackChannel& channel = song->Channels[0];
    EXPECT_NE(channel.Active, kFalse);
    EXPECT_NEAR(channel.Period, c.period, 1e-9);
    EXPECT_NEAR(channel.NotePeriod, c.period, 1e-9);
    EXPECT_NEAR(channel.Step, c.step, 1e-12);
    EXPECT_EQ(channel.Step32, std::llround(c.step * 4294967296.0));
    EXPECT_NEAR(channel.Frequency, c.frequency, 1e-9);
    EXPECT_FLOAT_EQ(channel.PhaseIncrement, static_cast<float>(c.frequency / 44100.0));
    EXPECT_EQ(channel.SincTable, 0);
  }
  // Step 16 x 8,363 / 44,100 = 3.03 uses the set of 2^(20/12) = 3.17.
  Put(0, Cell(96, 1));
  Play(song.get());
  ProcessTick(song.get());
  EXPECT_EQ(ch().SincTable, 20);
}

TEST_F(EffectTest, A_SetSpeed) {
  Put(0, EffectCell('A', 3));
  Put(1, EffectCell('A', 0));  // ignored
  Play(song.get());
  const auto rows = Trace(12, [&] { return double(song->CurrentRow); });
  ExpectTrace(rows, {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3});
}

TEST_F(EffectTest, D_VolumeSlide) {
  struct Case {
    int parameter, volume;
    std::uint16_t flags, createdWith;
    std::vector<double> volumes;  // ticks 0..5
  } cases[] = {
      {0x04, 32, 0, 0x7001, {32, 28, 24, 20, 16, 12}},
      {0x40, 32, 0, 0x7001, {32, 36, 40, 44, 48, 52}},
      {0x35, 32, 0, 0x7001, {32, 27, 22, 17, 12, 7}},
      {0x0F, 64, 0, 0x7001, {49, 34, 19, 4, 0, 0}},
      {0xF0, 10, 0, 0x7001, {25, 40, 55, 64, 64, 64}},
      {0xF2, 32, 0, 0x7001, {30, 30, 30, 30, 30, 30}},
      {0x2F, 32, 0, 0x7001, {34, 34, 34, 34, 34, 34}},
      {0xFF, 32, 0, 0x7001, {47, 47, 47, 47, 47, 47}},
      // Fast slides: old versions and the song flag slide on the first tick too.
      {0x04, 32, 0, 0x1300, {28, 24, 20, 16, 12, 8}},
      {0x04, 32, 0, 0x1000, {28, 24, 20, 16, 12, 8}},
      {0x04, 32, 0x40, 0x7001, {28, 24, 20, 16, 12, 8}},
      {0x04, 32, 0, 0x1330, {32, 28, 24, 20, 16, 12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "D" << std::hex << c.parameter << " version " << c.createdWith);
    song->Header.Flags = c.flags;
    song->Header.CreatedWith = c.createdWith;
    Put(0, Cell(48, 1, c.volume, 'D', c.parameter));
    Play(song.get());
    ExpectTrace(Trace(6, [&] { return ch().Volume; }), c.volumes);
  }
  // D00 reuses the channel's last nonzero parameter and writes it into the cell.
  song->Header.Flags = 0;
  song->Header.CreatedWith = 0x7001;
  Put(0, Cell(48, 1, 32, 'D', 0x04));
  Put(1, EffectCell('D', 0));
  Play(song.get());
  ExpectTrace(Trace(12, [&] { return ch().Volume; }), {32, 28, 24, 20, 16, 12, 12, 8, 4, 0, 0, 0});
  EXPECT_EQ(ch().Cell.EffectParameter, 0x04);
}

TEST_F(EffectTest, EF_Portamento) {
  struct Case {
    char effect;
    int parameter, speed;
    std::vector<double> periods;  // ticks of row 1
  } cases[] = {
      {'E', 0x01, 6, {1712, 1716, 1720, 1724, 1728, 1732}}, {'E', 0xF1, 6, {1716, 1716, 1716, 1716, 1716, 1716}},
      {'E', 0xE1, 6, {1713, 1713, 1713, 1713, 1713, 1713}}, {'F', 0x02, 6, {1712, 1704, 1696, 1688, 1680, 1672}},
      {'F', 0xF2, 6, {1704, 1704, 1704, 1704, 1704, 1704}}, {'F', 0xE2, 6, {1710, 1710, 1710, 1710, 1710, 1710}},
      {'E', 0x01, 1, {1716, 1720, 1724, 1728, 1732, 1736}},  // speed 1: every tick
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.effect << std::hex << c.parameter << " speed " << c.speed);
    song->Header.InitialSpeed = static_cast<std::uint8_t>(c.speed);
    Put(0, Cell(48, 1));
    for (int row = 1; row < 7; ++row) Put(row, EffectCell(c.effect, c.speed == 1 ? c.parameter : 0));
    Put(1, EffectCell(c.effect, c.parameter));
    Play(song.get());
    RunTicks(song.get(), c.speed);
    ExpectTrace(Trace(6, [&] { return ch().Period; }), c.periods);
    EXPECT_NEAR(PlayedPeriod(), c.periods.back(), 1e-9);
    for (int row = 1; row < 7; ++row) Put(row, kEmptyCell);
  }
  // The row of a note that starts a silent channel slides that note, in S3M
  // songs and our own: the fine forms on its first tick, a plain slide from
  // tick 1. A row without a note on a silent channel slides nothing.
  struct OwnRow {
    char effect;
    int parameter;
    std::vector<double> periods;
  } ownRows[] = {{'F', 0x01, {1712, 1708, 1704}},
                 {'F', 0xF3, {1700, 1700, 1700}},
                 {'E', 0xF3, {1724, 1724, 1724}},
                 {'F', 0xE9, {1703, 1703, 1703}},
                 {'E', 0xE9, {1721, 1721, 1721}}};
  song->Header.InitialSpeed = 6;
  for (const bool ownFormat : {false, true}) {
    song->OwnFormat = ownFormat ? kTrue : kFalse;
    for (const auto& c : ownRows) {
      SCOPED_TRACE(::testing::Message() << c.effect << std::hex << c.parameter << (ownFormat ? " own format" : " S3M"));
      Put(0, Cell(48, 1, kVolumeNone, c.effect, c.parameter));
      Play(song.get());
      ExpectTrace(Trace(3, [&] { return ch().Period; }), c.periods);
      Put(0, EffectCell(c.effect, c.parameter));
      Put(1, Cell(48, 1));
      Play(song.get());
      ExpectTrace(Trace(7, [&] { return ch().Period; }), {0, 0, 0, 0, 0, 0, 1712});
      Put(1, kEmptyCell);
    }
  }
}

TEST_F(EffectTest, F_SlideToPeriodZeroStopsTheVoice) {
  // Without the Amiga limits a slide up can end at period 0, which stops the
  // voice: when it slides through 0 (rather than stepping backwards through
  // memory) and when it leaves less than one whole unit, where Scream
  // Tracker's whole-number period is 0 (our note periods keep the fraction).
  const double highB = 229079296.0 / 65535 * std::exp2(-95.0 / 12.0);  // 65,535 Hz B-7: 14.47
  struct Case {
    const char* what;
    std::uint32_t c4Speed;
    int note, row1, row2;         // F parameters of rows 1 and 2
    std::vector<double> periods;  // after each tick of rows 1 and 2; 0: stopped
  } cases[] = {
      {"through 0", 8363, 48, 0x80, 0x00, {1712, 1200, 688, 176, 0, 0, 0, 0, 0, 0, 0, 0}},
      // FED leaves 1.47, which still sounds; FE1 then leaves 0.47.
      {"below one unit",
       65535,
       95,
       0xED,
       0xE1,
       {highB - 13, highB - 13, highB - 13, highB - 13, highB - 13, highB - 13, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto song = MakeSong();
    MakeSampleInstrument(song.get(), 1, 64, c.c4Speed);
    song->Patterns[0][0][0] = Cell(c.note, 1);
    song->Patterns[0][1][0] = EffectCell('F', c.row1);
    song->Patterns[0][2][0] = EffectCell('F', c.row2);
    Play(song.get());
    RunTicks(song.get(), 6);
    const TPlaybackChannel& channel = song->Channels[0];
    for (std::size_t t = 0; t < c.periods.size(); ++t) {
      ProcessTick(song.get());
      EXPECT_NEAR(channel.Period, c.periods[t], 1e-9) << "tick " << t;
      EXPECT_EQ(channel.Active != 0, c.periods[t] != 0) << "tick " << t;
      EXPECT_EQ(channel.Step32 != 0, c.periods[t] != 0) << "tick " << t;
    }
    EXPECT_EQ(channel.Frequency, 0.0);
  }
}

// At 8 kHz the highest note of the highest C4 speed steps 2.3e9 frames an
// output frame, more than a 32.32 integer holds: it plays at the largest step.
TEST_F(EffectTest, APitchPastTheLargestStepPlaysAtIt) {
  auto song = NewSong(8000);
  MakeSampleInstrument(song.get(), 1, 64, 0xFFFFFFFFu);
  song->Patterns[0][0][0] = Cell(kNoteLast, 1);
  Play(song.get());
  ProcessTick(song.get());
  const TPlaybackChannel& channel = song->Channels[0];
  EXPECT_GT(channel.Step, 2e9);
  EXPECT_EQ(channel.Step32, std::int64_t{1} << 56);
  EXPECT_NE(channel.Active, kFalse);
}

TEST_F(EffectTest, AmigaLimitsHoldSlidingPeriods) {
  song->Header.Flags = kSongFlagAmigaLimits;
  struct Case {
    int note;
    char effect;
    double played;
  } cases[] = {{84, 'F', 453.0}, {12, 'E', 3424.0}, {48, 'F', 1712.0 - 5 * 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    Put(0, Cell(c.note, 1));
    Put(1, EffectCell(c.effect, 0x08));
    Play(song.get());
    RunTicks(song.get(), 12);
    EXPECT_NEAR(PlayedPeriod(), c.played, 1e-9);
  }
}

TEST_F(EffectTest, NewSongSlidesLikeASavedOne) {
  // A song straight from SongInit carries the version the writer stores, so
  // a volume slide leaves the first tick alone before and after a Save.
  auto fresh = MakeSong();
  MakeSampleInstrument(fresh.get(), 1);
  fresh->Patterns[0][0][0] = Cell(48, 1, 32, 'D', 0x04);
  Play(fresh.get());
  ProcessTick(fresh.get());
  EXPECT_EQ(fresh->Channels[0].Volume, 32);
}

TEST_F(EffectTest, G_TonePortamentoWithoutRestart) {
  Put(0, Cell(48, 1));
  Put(1, Cell(60, 0, kVolumeNone, 'G', 0x10));  // 64 per tick towards 856
  Put(2, EffectCell('G', 0));                   // memory
  Put(3, EffectCell('G', 0));
  Play(song.get());
  RunTicks(song.get(), 6);
  ch().Position = std::int64_t{777} << 32;
  ch(32).Volume = 99;  // no background copy is made
  ExpectTrace(Trace(6, [&] { return ch().Period; }), {1648, 1584, 1520, 1456, 1392, 1328});
  EXPECT_EQ(ch().Position, std::int64_t{777} << 32);
  EXPECT_EQ(ch(32).Volume, 99);
  EXPECT_EQ(ch().Note, 60);
  EXPECT_NEAR(ch().NotePeriod, 856.0, 1e-9);
  // Stops at the target without passing it.
  ExpectTrace(Trace(12, [&] { return ch().Period; }),
              {1264, 1200, 1136, 1072, 1008, 944, 880, 856, 856, 856, 856, 856});
}

TEST_F(EffectTest, S1_GlissandoSnapsToSemitones) {
  Put(0, Cell(48, 1, kVolumeNone, 'S', 0x11));
  Put(1, Cell(60, 0, kVolumeNone, 'G', 0x10));
  Play(song.get());
  RunTicks(song.get(), 7);
  EXPECT_NEAR(ch().Period, 1648.0, 1e-9);
  // The first semitone at or below 1,648 is note 49.
  EXPECT_NEAR(ch().EffectivePeriod, 27392.0 * std::exp2(-49.0 / 12.0), 1e-9);
  EXPECT_NEAR(PlayedPeriod(), 27392.0 * std::exp2(-49.0 / 12.0), 1e-9);
}

TEST_F(EffectTest, L_TonePortamentoAndVolumeSlide) {
  Put(0, Cell(48, 1, 40));
  Put(1, Cell(60, 0, kVolumeNone, 'G', 0x10));
  Put(2, EffectCell('L', 0x02));
  Play(song.get());
  RunTicks(song.get(), 12);
  ExpectTrace(Trace(6, [&] { return ch().Period; }), {1328, 1264, 1200, 1136, 1072, 1008});
  Play(song.get());
  RunTicks(song.get(), 12);
  ExpectTrace(Trace(6, [&] { return ch().Volume; }), {40, 38, 36, 34, 32, 30});
}

// Vibrato offsets of depth d: d / 128 x waveform value.
TEST_F(EffectTest, HU_VibratoWaveforms) {
  struct Case {
    const char* name;
    TMorvandeliskPatternNote row0, row1;
    std::vector<double> offsets;  // ticks of row 1
  } cases[] = {
      {"H41 sine",
       Cell(48, 1),
       EffectCell('H', 0x41),
       {0, 0, 4 * 97 / 128.0, 4 * 180 / 128.0, 4 * 235 / 128.0, 4 * 255 / 128.0}},
      {"U41 fine sine", Cell(48, 1), EffectCell('U', 0x41), {0, 0, 97 / 128.0, 180 / 128.0, 235 / 128.0, 255 / 128.0}},
      {"H41 square",
       Cell(48, 1, kVolumeNone, 'S', 0x31),
       EffectCell('H', 0x41),
       {255 * 4 / 128.0, 255 * 4 / 128.0, 255 * 4 / 128.0, 255 * 4 / 128.0, 255 * 4 / 128.0, 255 * 4 / 128.0}},
      {"H41 ramp",
       Cell(48, 1, kVolumeNone, 'S', 0x32),
       EffectCell('H', 0x41),
       {0, 0, -224 * 4 / 128.0, -192 * 4 / 128.0, -160 * 4 / 128.0, -128 * 4 / 128.0}},
      {"H82 sine, speed 8",
       Cell(48, 1),
       EffectCell('H', 0x82),
       {0, 0, 8 * 180 / 128.0, 8 * 255 / 128.0, 8 * 180 / 128.0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(0, c.row0);
    Put(1, c.row1);
    Play(song.get());
    RunTicks(song.get(), 6);
    std::vector<double> offsets;
    for (double period : Trace(6, [&] { return PlayedPeriod(); })) offsets.push_back(period - kC4Period);
    ExpectTrace(offsets, c.offsets, 1e-6);
  }
}

TEST_F(EffectTest, H_WaveformContinuesOrRestarts) {
  // Two vibrato rows continue one waveform; a row without vibrato marks a
  // restart; waveform bit 2 (S34) keeps the position.
  Put(0, Cell(48, 1));
  Put(1, EffectCell('H', 0x41));
  Put(2, EffectCell('H', 0x41));
  Put(3, EffectCell('D', 0x01));
  Put(4, EffectCell('H', 0x41));
  Play(song.get());
  RunTicks(song.get(), 12);
  EXPECT_EQ(ch().WavePosition, 20);
  ProcessTick(song.get());
  EXPECT_NEAR(PlayedPeriod() - kC4Period, 4 * 235 / 128.0, 1e-6);  // position 20
  RunTicks(song.get(), 11);
  EXPECT_EQ(ch().WavePosition & 63, 40);
  ProcessTick(song.get());
  EXPECT_EQ(ch().WavePosition, 0);

  Put(0, Cell(48, 1, kVolumeNone, 'S', 0x34));
  Play(song.get());
  RunTicks(song.get(), 24);
  ProcessTick(song.get());
  EXPECT_EQ(ch().WavePosition, 40);
}

TEST_F(EffectTest, R_TremoloSharesThePositionWithVibrato) {
  Put(0, Cell(48, 1, 32, 'R', 0x44));
  Put(1, EffectCell('H', 0x40));
  Put(2, EffectCell('R', 0x44));
  Play(song.get());
  const double tremolo[] = {0, 0, 4 * 97 / 128.0, 4 * 180 / 128.0, 4 * 235 / 128.0, 4 * 255 / 128.0};
  std::vector<double> expected;
  for (double offset : tremolo) expected.push_back(0.5 * (32 + offset) / 64);
  ExpectTrace(Trace(6, [&] { return double(ch().GainTarget[0]); }), expected, 1e-6);
  RunTicks(song.get(), 6);  // vibrato row: position 20 -> 40
  ProcessTick(song.get());  // tremolo continues at 40: -sine(8)
  EXPECT_NEAR(ch().GainTarget[0], 0.5 * (32 - 4 * 180 / 128.0) / 64, 1e-6);
  EXPECT_EQ(ch().Volume, 32);
}

TEST_F(EffectTest, I_Tremor) {
  Put(0, Cell(48, 1, kVolumeNone, 'I', 0x21));  // on 3 ticks, off 2
  Put(1, EffectCell('I', 0));
  Play(song.get());
  ExpectTrace(Trace(12, [&] { return double(ch().GainTarget[0] > 0); }), {1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1});
  EXPECT_EQ(ch().TremorMemory, 0x21);
}

TEST_F(EffectTest, J_Arpeggio) {
  Put(0, Cell(48, 1, kVolumeNone, 'J', 0x37));
  Put(1, EffectCell('J', 0));
  Put(2, EffectCell('D', 0x01));
  Play(song.get());
  const double base = 8363.0 / 44100.0;
  const double up7 = std::exp2(7 / 12.0), up3 = std::exp2(3 / 12.0);
  ExpectTrace(Trace(12, [&] { return ch().Step / base; }), {up7, up3, 1, up7, up3, 1, up7, up3, 1, up7, up3, 1}, 1e-12);
  ExpectTrace(Trace(3, [&] { return ch().Step / base; }), {1, 1, 1}, 1e-12);

  // At speed 4 the cycle of three runs on over rows and a new note: J47 on C
  // plays G E C G, E C G E, C G E C (the help's example).
  Put(0, Cell(48, 1, kVolumeNone, 'A', 4));
  Put(1, EffectCell('J', 0x47));
  Put(2, Cell(48, 1, kVolumeNone, 'J', 0x47));
  Put(3, EffectCell('J', 0x47));
  Play(song.get());
  RunTicks(song.get(), 4);
  const double g = std::exp2(7 / 12.0), e = std::exp2(4 / 12.0);
  ExpectTrace(Trace(12, [&] { return ch().Step / base; }), {g, e, 1, g, e, 1, g, e, 1, g, e, 1}, 1e-12);
}

TEST_F(EffectTest, K_VibratoAndVolumeSlide) {
  Put(0, Cell(48, 1, 40, 'H', 0x41));
  Put(1, EffectCell('K', 0x02));
  Play(song.get());
  RunTicks(song.get(), 6);  // position 20 after row 0
  ProcessTick(song.get());
  EXPECT_NEAR(PlayedPeriod() - kC4Period, 4 * 235 / 128.0, 1e-6);
  EXPECT_EQ(ch().Volume, 40);  // no slide on the first tick
  ProcessTick(song.get());
  EXPECT_EQ(ch().Volume, 38);
  EXPECT_EQ(ch().WavePosition, 24);
}

TEST_F(EffectTest, MNVW_ChannelAndGlobalVolume) {
  struct Case {
    const char* name;
    TMorvandeliskPatternNote cell;
    std::function<double(TSongEngine*)> value;
    std::vector<double> values;  // row 1
  } cases[] = {
      {"M20",
       EffectCell('M', 0x20),
       [](TSongEngine* s) { return double(s->Channels[0].ChannelVolume); },
       {32, 32, 32, 32, 32, 32}},
      {"M41 ignored",
       EffectCell('M', 0x41),
       [](TSongEngine* s) { return double(s->Channels[0].ChannelVolume); },
       {64, 64, 64, 64, 64, 64}},
      {"N02",
       EffectCell('N', 0x02),
       [](TSongEngine* s) { return double(s->Channels[0].ChannelVolume); },
       {62, 60, 58, 56, 54, 52}},
      {"NF1",
       EffectCell('N', 0xF1),
       [](TSongEngine* s) { return double(s->Channels[0].ChannelVolume); },
       {63, 63, 63, 63, 63, 63}},
      {"N0F",
       EffectCell('N', 0x0F),
       [](TSongEngine* s) { return double(s->Channels[0].ChannelVolume); },
       {49, 34, 19, 4, 0, 0}},
      {"N20 held at 64",
       EffectCell('N', 0x20),
       [](TSongEngine* s) { return double(s->Channels[0].ChannelVolume); },
       {64, 64, 64, 64, 64, 64}},
      {"V40", EffectCell('V', 0x40), [](TSongEngine* s) { return s->GlobalVolume; }, {64, 64, 64, 64, 64, 64}},
      {"V81 ignored",
       EffectCell('V', 0x81),
       [](TSongEngine* s) { return s->GlobalVolume; },
       {128, 128, 128, 128, 128, 128}},
      {"W02", EffectCell('W', 0x02), [](TSongEngine* s) { return s->GlobalVolume; }, {126, 124, 122, 120, 118, 116}},
      {"W1F", EffectCell('W', 0x1F), [](TSongEngine* s) { return s->GlobalVolume; }, {128, 128, 128, 128, 128, 128}},
      {"WF3", EffectCell('W', 0xF3), [](TSongEngine* s) { return s->GlobalVolume; }, {125, 125, 125, 125, 125, 125}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(0, Cell(48, 1));
    Put(1, c.cell);
    Play(song.get());
    RunTicks(song.get(), 6);
    ExpectTrace(Trace(6, [&] { return c.value(song.get()); }), c.values);
  }
  // A fine slide acts on the first tick of each repetition of the row.
  Put(1, EffectCell('N', 0xF1));
  Put(1, EffectCell('S', 0xE1), 2);
  Play(song.get());
  RunTicks(song.get(), 6);
  ExpectTrace(Trace(12, [&] { return double(ch().ChannelVolume); }), {63, 63, 63, 63, 63, 63, 62, 62, 62, 62, 62, 62});
  Put(1, Cell(kNoteNone), 2);

  // The channel gain follows the channel volume with a ramp over one tick.
  Put(1, EffectCell('M', 0x20));
  Play(song.get());
  ProcessTick(song.get());
  EXPECT_EQ(ch().ChannelGain, 1.0f);  // first tick after the reset: no ramp
  RunTicks(song.get(), 6);
  EXPECT_EQ(ch().ChannelGainTarget, 0.5f);
  EXPECT_EQ(ch().ChannelGainFramesLeft, 882);
  EXPECT_FLOAT_EQ(ch().ChannelGainStep, -0.5f / 882);
}

TEST_F(EffectTest, O_SampleOffsetAndHighOffset) {
  Put(0, Cell(48, 1, kVolumeNone, 'O', 0x10));
  Put(1, Cell(48, 1, kVolumeNone, 'S', 0xA1));
  Put(2, Cell(48, 0, kVolumeNone, 'O', 0x00));
  Put(3, Cell(kNoteNone, 1, kVolumeNone, 'O', 0x20));  // same instrument, no note: no restart
  Put(4, Cell(kNoteNone, 2, kVolumeNone, 'O', 0x20));  // another instrument restarts
  Play(song.get());
  const auto positions = Trace(30, [&] { return double(ch().Position >> 32); });
  EXPECT_EQ(positions[0], 0x1000);
  EXPECT_EQ(positions[6], 0);
  EXPECT_EQ(positions[12], 0x10000);
  EXPECT_EQ(positions[18], 0x10000);
  EXPECT_EQ(positions[24], 0x12000);
}

// Scream Tracker's offset rules hold in S3M songs only: O00 reuses the
// channel's last nonzero O parameter (not the shared parameter memory), and a
// note without instrument number starts where the previous note started,
// which an instrument number without O sets back to 0 and a retrigger leaves
// alone. Our own format keeps O00 and plain notes at offset 0.
TEST_F(EffectTest, O_OffsetMemoryOfS3MSongs) {
  Put(0, Cell(48, 1, kVolumeNone, 'O', 0x10));
  Put(1, Cell(48, 1, kVolumeNone, 'O', 0x00));
  Put(2, Cell(48, 0));
  Put(3, Cell(48, 1, kVolumeNone, 'D', 0x01));
  Put(4, Cell(48, 0));
  Put(5, Cell(48, 0, kVolumeNone, 'O', 0x00));
  Put(6, Cell(48, 1, kVolumeNone, 'O', 0x20));
  Put(7, EffectCell('Q', 0x02));
  Put(8, Cell(48, 0));
  const struct {
    std::int32_t ownFormat;
    std::vector<double> rowStarts;
  } cases[] = {
      {kFalse, {0x1000, 0x1000, 0x1000, 0, 0, 0x1000, 0x2000, 0x2000, 0x2000}},
      {kTrue, {0x1000, 0, 0, 0, 0, 0, 0x2000, 0x2000, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ownFormat ? "own format" : "S3M");
    song->OwnFormat = c.ownFormat;
    Play(song.get());
    const auto positions = Trace(6 * 9, [&] { return double(ch().Position >> 32); });
    std::vector<double> rowStarts;
    for (int row = 0; row < 9; ++row) rowStarts.push_back(positions[std::size_t(6 * row)]);
    ExpectTrace(rowStarts, c.rowStarts);
    EXPECT_EQ(positions[6 * 7 + 2], 0) << "the retrigger restarts at 0";
  }
}

TEST_F(EffectTest, Q_Retrigger) {
  struct Case {
    int parameter;
    int retrigger;                // first tick of row 1 that restarts the sample
    std::vector<double> volumes;  // ticks of row 1, volume 32 before
  } cases[] = {
      {0x03, 3, {32, 32, 32, 32, 32, 32}}, {0x13, 3, {32, 32, 32, 31, 31, 31}}, {0x63, 3, {32, 32, 32, 20, 20, 20}},
      {0xE3, 3, {32, 32, 32, 48, 48, 48}}, {0x83, 3, {32, 32, 32, 32, 32, 32}}, {0x51, 1, {32, 16, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "Q" << std::hex << c.parameter);
    Put(0, Cell(48, 1, 32));
    Put(1, EffectCell('Q', c.parameter));
    Play(song.get());
    RunTicks(song.get(), 6);
    ch().Position = std::int64_t{500} << 32;
    std::vector<double> positions;
    ExpectTrace(Trace(6,
                      [&] {
                        positions.push_back(double(ch().Position >> 32));
                        return ch().Volume;
                      }),
                c.volumes);
    EXPECT_EQ(positions[c.retrigger - 1], 500);  // the counter starts at 0, which never retriggers
    EXPECT_EQ(positions[c.retrigger], 0);
  }
}

TEST_F(EffectTest, S_SpecialCommands) {
  // S2x: finetune changes the slide target and base, not the sounding period.
  Put(0, Cell(48, 1));
  Put(1, EffectCell('S', 0x20));
  Put(2, EffectCell('S', 0x8F));
  Put(3, EffectCell('S', 0x80));
  Put(4, EffectCell('S', 0x3B));
  Put(5, EffectCell('S', 0x42));
  Play(song.get());
  RunTicks(song.get(), 7);
  EXPECT_NEAR(ch().PeriodBase, 229079296.0 / 7895, 1e-9);
  EXPECT_NEAR(ch().NotePeriod, 1712.0 / 27392.0 * (229079296.0 / 7895), 1e-9);
  EXPECT_NEAR(ch().Period, 1712.0, 1e-9);
  RunTicks(song.get(), 6);
  EXPECT_EQ(ch().Panning, 240);
  RunTicks(song.get(), 6);
  EXPECT_EQ(ch().Panning, 0);
  RunTicks(song.get(), 6);
  EXPECT_EQ(ch().VibratoWaveform, 11);
  RunTicks(song.get(), 6);
  EXPECT_EQ(ch().TremoloWaveform, 2);
}

TEST_F(EffectTest, SC_NoteCutAndSD_NoteDelay) {
  Put(0, Cell(48, 1, kVolumeNone, 'S', 0xC2));
  Play(song.get());
  std::vector<double> active, gain;
  for (int t = 0; t < 6; ++t) {
    ProcessTick(song.get());
    active.push_back(ch().Active != 0);
    gain.push_back(ch().GainTarget[0]);
  }
  ExpectTrace(active, {1, 1, 1, 0, 0, 0});
  EXPECT_GT(gain[1], 0);
  EXPECT_EQ(gain[2], 0);
  EXPECT_EQ(ch().Note, 255);

  struct Case {
    int delay;
    bool patternDelay;
    int startTick;  // -1: never
  } cases[] = {{3, false, 3}, {0, false, 0}, {6, false, -1}, {6, true, 6}, {9, true, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "SD" << c.delay << (c.patternDelay ? " with SE1" : ""));
    Put(0, Cell(48, 1, kVolumeNone, 'S', 0xD0 | c.delay));
    Put(0, c.patternDelay ? EffectCell('S', 0xE1) : kEmptyCell, 1);
    Play(song.get());
    int started = -1;
    for (int t = 0; t < 12 && started < 0; ++t) {
      ProcessTick(song.get());
      if (ch().Active) started = t;
    }
    EXPECT_EQ(started, c.startTick);
  }
}

TEST_F(EffectTest, T_TempoAndTempoSlide) {
  struct Case {
    int parameter;
    double tempo;
    int samplesPerTick;
  } cases[] = {{0x40, 64, 1722}, {0x20, 125, 882}, {0x10, 130, 848}, {0x01, 120, 918}, {0x11, 125, 882}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "T" << std::hex << c.parameter);
    Put(0, EffectCell('T', c.parameter));
    Play(song.get());
    RunTicks(song.get(), 6);
    EXPECT_EQ(song->Tempo, c.tempo);
    EXPECT_EQ(song->SamplesPerTick, c.samplesPerTick);
  }
}

TEST_F(EffectTest, X_Panning) {
  struct Case {
    int parameter, pan;
  } cases[] = {{0x80, 256}, {0x40, 128}, {0x00, 0}, {0xA4, 128}, {0x81, 128}};
  for (const auto& c : cases) {
    Put(0, Cell(48, 1, kVolumeNone, 'X', c.parameter));
    Play(song.get());
    ProcessTick(song.get());
    EXPECT_EQ(ch().Panning, c.pan) << c.parameter;
    EXPECT_FLOAT_EQ(ch().GainTarget[1], c.pan / 256.0f);
    EXPECT_FLOAT_EQ(ch().GainTarget[0], 1.0f - c.pan / 256.0f);
  }
}

TEST_F(EffectTest, PYZ_AndUnknownCommandsDoNothing) {
  for (int effect : {0, 16, 25, 26, 27, 100, 127, 0xE5, 0xFF}) {
    Put(0, TMorvandeliskPatternNote{48, 1, kVolumeNone, static_cast<std::uint8_t>(effect), 0x12});
    Play(song.get());
    RunTicks(song.get(), 6);
    EXPECT_EQ(ch().Volume, 64) << effect;
    EXPECT_EQ(ch().Period, kC4Period) << effect;
    EXPECT_EQ(ch().Panning, 128) << effect;
    EXPECT_EQ(song->Speed, 6) << effect;
    for (int s = 0; s < 64; ++s) ASSERT_EQ(song->GlobalHostValues[s], 0) << effect;
  }
}

TEST_F(EffectTest, HostValueEffects) {
  struct Case {
    int effect, parameter;
    bool global;
    int slot;
  } cases[] = {
      {0x85, 7, true, 5}, {0x80, 1, true, 0}, {0xBF, 2, true, 63}, {0xC3, 9, false, 3}, {0xE4, 0xFF, false, 36}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect);
    auto song = MakeSong();
    song->Patterns[0][0][6] = TMorvandeliskPatternNote{kNoteNone, 0, kVolumeNone, static_cast<std::uint8_t>(c.effect),
                                                       static_cast<std::uint8_t>(c.parameter)};
    Play(song.get());
    ProcessTick(song.get());
    const std::uint8_t value = c.global ? song->GlobalHostValues[c.slot] : song->ChannelHostValues[6][c.slot];
    EXPECT_EQ(value, c.parameter);
    // Only on the first tick: a value changed later stays.
    song->GlobalHostValues[c.slot] = 0;
    song->ChannelHostValues[6][c.slot] = 0;
    ProcessTick(song.get());
    EXPECT_EQ(c.global ? song->GlobalHostValues[c.slot] : song->ChannelHostValues[6][c.slot], 0);
  }
}

TEST_F(EffectTest, NewNoteMovesTheVoiceToItsBackgroundCopy) {
  for (bool ownFormat : {false, true}) {
    SCOPED_TRACE(ownFormat ? "own format" : "S3M");
    song->OwnFormat = ownFormat ? kTrue : kFalse;
    Put(0, Cell(48, 1, 48));
    Put(1, Cell(50, 1));
    Play(song.get());
    RunTicks(song.get(), 6);
    song->ChannelHostValues[0][5] = 3;
    ch().LastOutput[0] = 0.25f;
    // As if the renderer had run the note's ramp to its end.
    ch().Gain[0] = ch().GainTarget[0];
    ch().Gain[1] = ch().GainTarget[1];
    ch().GainFramesLeft = 0;
    ProcessTick(song.get());
    const TPlaybackChannel& copy = song->Channels[32];
    EXPECT_EQ(copy.Parent, &song->Channels[0]);
    EXPECT_EQ(copy.Index, 32);
    EXPECT_EQ(copy.HostValues, song->ChannelHostValues[32]);
    EXPECT_EQ(song->ChannelHostValues[32][5], 3);
    EXPECT_EQ(copy.Note, 48);
    EXPECT_NE(copy.Active, kFalse);
    EXPECT_EQ(copy.NoteCutTick, 0);
    EXPECT_EQ(copy.Volume, 0);
    EXPECT_EQ(copy.GainTarget[0], 0.0f);
    EXPECT_NE(copy.FastRamp, kFalse);
    EXPECT_EQ(copy.GainFramesLeft, 441);   // half a tick
    EXPECT_EQ(copy.LastOutput[0], 0.25f);  // the tail belongs to the copy
    EXPECT_EQ(ch().LastOutput[0], 0.0f);
    EXPECT_EQ(ch().DeclickResidue[0], 0.0f);
    EXPECT_EQ(ch().Note, 50);
    EXPECT_FLOAT_EQ(ch().GainTarget[0], 0.5f);
    if (ownFormat) {
      EXPECT_EQ(ch().Gain[0], 0.5f);  // jumps to its target
      EXPECT_EQ(ch().GainFramesLeft, 0);
    } else {
      EXPECT_EQ(ch().Gain[0], 0.0f);  // ramps up from silence
      EXPECT_EQ(ch().GainFramesLeft, 882);
    }
    ProcessTick(song.get());
    EXPECT_EQ(song->Channels[32].Active, kFalse);  // stopped on the next tick
    EXPECT_EQ(song->Channels[32].Note, 255);
  }
  // An instrument asking for the ramp-in ramps in the own format too.
  SongInstrument(song.get(), 1)->Flags = kInstrumentFlagRampIn;
  Play(song.get());
  RunTicks(song.get(), 7);
  EXPECT_EQ(ch().Gain[0], 0.0f);
}

TEST_F(EffectTest, InstrumentOnlyNoteOffAndNoteCut) {
  Put(0, Cell(48, 1, 20));
  Put(1, Cell(kNoteNone, 1));     // same instrument: volume only
  Put(2, Cell(kNoteOff, 0, 30));  // note off on a sample: nothing but the volume column
  Put(3, Cell(kNoteNone, 2));     // another instrument restarts
  Put(4, Cell(kNoteCut, 0));
  Play(song.get());
  RunTicks(song.get(), 6);
  EXPECT_EQ(ch().Volume, 20);
  ch().Position = std::int64_t{300} << 32;
  RunTicks(song.get(), 6);
  EXPECT_EQ(ch().Volume, 64);
  EXPECT_EQ(ch().Position, std::int64_t{300} << 32);
  ch(32).Volume = 99;
  RunTicks(song.get(), 6);
  EXPECT_EQ(ch().Volume, 30);
  EXPECT_NE(ch().Active, kFalse);
  EXPECT_EQ(ch(32).Volume, 99);
  RunTicks(song.get(), 6);
  EXPECT_EQ(ch().Volume, 40);
  EXPECT_EQ(ch().InstrumentNumber, 2);
  EXPECT_EQ(ch().Position, 0);
  ProcessTick(song.get());
  EXPECT_EQ(ch().GainTarget[0], 0.0f);
  EXPECT_EQ(ch().StopCountdown, 1);
  ProcessTick(song.get());
  EXPECT_EQ(ch().Active, kFalse);
}

TEST_F(EffectTest, InstrumentNumbersAboveTheSongsCountAsNone) {
  Put(0, Cell(48, 150));
  Play(song.get());
  ProcessTick(song.get());
  EXPECT_EQ(ch().Instrument, nullptr);
  EXPECT_EQ(ch().Active, kFalse);
}

TEST_F(EffectTest, CodeInstrumentsWithoutLinkedCode) {
  // A code instrument with the volume column as velocity; its module is not
  // linked, so the voice is active and silent, and with flag bit 7 a new
  // note stays in the same record.
  TSongInstrument* code = SongInstrument(song.get(), 3);
  code->Type = kInstrumentCode;
  code->Volume = 50;
  code->Flags = kInstrumentFlagLoop | kInstrumentFlagSameVoice;
  Put(0, Cell(48, 3, 40));
  Put(1, Cell(50, 3));
  Play(song.get());
  ProcessTick(song.get());
  EXPECT_NE(ch().Active, kFalse);
  EXPECT_EQ(ch().Velocity, 40);
  EXPECT_EQ(ch().Volume, 50);
  RunTicks(song.get(), 5);
  ch(32).Volume = 99;
  ProcessTick(song.get());
  EXPECT_EQ(ch(32).Volume, 99);
  EXPECT_EQ(ch().Note, 50);
  EXPECT_EQ(ch().Velocity, 64);
}

TEST_F(EffectTest, PreviewCellSoundsAtTheNextRowOfAStoppedSong) {
  PlaybackReset(song.get());  // stopped: no pattern cells
  Put(0, Cell(60, 2), 3);
  RunTicks(song.get(), 2);
  ch(3).PreviewCell = Cell(48, 1, 33);
  ch(3).PreviewPending = kTrue;
  RunTicks(song.get(), 4);
  EXPECT_EQ(ch(3).Active, kFalse);
  EXPECT_NE(ch(3).PreviewPending, kFalse);
  ProcessTick(song.get());  // tick 0 of the next row
  EXPECT_EQ(ch(3).PreviewPending, kFalse);
  EXPECT_NE(ch(3).Active, kFalse);
  EXPECT_EQ(ch(3).Note, 48);
  EXPECT_EQ(ch(3).Volume, 33);
  EXPECT_EQ(ch(3).InstrumentNumber, 1);
}

TEST_F(EffectTest, DisabledAndMutedChannels) {
  song->Header.ChannelSettings[1] |= 0x80;
  song->ChannelPanning[2] |= 0x40;
  Put(0, Cell(48, 1), 1);
  Put(0, Cell(48, 1), 2);
  Play(song.get());
  ProcessTick(song.get());
  EXPECT_EQ(ch(1).Active, kFalse);
  EXPECT_EQ(ch(1).Enabled, kFalse);
  EXPECT_NE(ch(2).Active, kFalse);
  EXPECT_NE(ch(2).Muted, kFalse);
  // Switched while playing: refreshed on every tick.
  song->Header.ChannelSettings[1] &= 0x7F;
  song->ChannelPanning[2] &= ~0x40;
  ProcessTick(song.get());
  EXPECT_NE(ch(1).Enabled, kFalse);
  EXPECT_EQ(ch(2).Muted, kFalse);
}

}  // namespace
}  // namespace morvandelisk
