// The pattern generator: its random steps against an independent model,
// the histogram rules and the designed edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>

#include "editors/PatternGenerator.h"
#include "support/TestSupport.h"
#include "tests/editors/EditorTestSupport.h"

namespace morvandelisk {
namespace {

using namespace editortest;

// Each test starts from a grid where every cell is kEmptyCell; the tests index it as row (0 to
// 63), then channel (0 to 31).
struct Cells {
  TGeneratorCells c;
  Cells() {
    for (auto& row : c)
      for (auto& cell : row) cell = kEmptyCell;
  }
};

// Runs the Python model for each tick and channel pair and compares its output with the C++
// generator. The first number is the seed; the next 200 are the outputs of successive
// PatternRandom calls on the same state.
TEST(PatternGenerator, StepsMatchTheIndependentModel) {
  if (!testsupport::HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  const auto script = testsupport::SourceDir() / "tests/editors/pattern_random.py";
  // The runs cover tick 0, the largest 32-bit tick, and channels from 0 up to 31.
  const std::pair<std::uint32_t, int> runs[] = {{0, 0}, {1, 1}, {123456789, 7}, {0xFFFFFFFFu, 31}, {4000000000u, 16}};
  for (auto [tick, channel] : runs) {
    const auto result =
        testsupport::RunTool({testsupport::Python(), script.string(), std::to_string(tick), std::to_string(channel), "200"});
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    std::istringstream lines(result.output);
    std::uint64_t value = 0;
    lines >> value;
    TPatternRandomState state = PatternRandomSeed(tick, channel);
    // The model prints the seed before the XOR with this constant, so the test applies the
    // constant before comparing with X.
    EXPECT_EQ(state.X, std::uint32_t(value) ^ 0xC8A2D216u) << tick << " " << channel;
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(lines >> value);
      EXPECT_EQ(PatternRandom(state), value) << tick << " " << channel << " step " << i;
    }
  }
}

// For each tick, all 32 channels must give distinct L values, so the channels of one run never
// draw the same stream.
TEST(PatternGenerator, ChannelsOfARunNeverShareASeed) {
  for (std::uint32_t tick : {0u, 1u, 2u, 99999u, 0x80000000u}) {
    std::set<std::uint32_t> seeds;
    for (int c = 0; c < 32; ++c) seeds.insert(PatternRandomSeed(tick, c).L);
    EXPECT_EQ(seeds.size(), 32u) << tick;
  }
}

// Worked slots: note 49 is 49 % 12 = 1 (C#) with octave 4, so slot 13 + 4. Note 130 is 130 % 12 =
// 10 with octave 10, which wraps to slot 13 + 0. Volume 64 lands in 87 + 64.
TEST(PatternGenerator, Histogram) {
  Cells source;
  source.c[3][2] = Note(255, 7);  // instrument without a note counts
  source.c[4][2] = Note(49, 9, 64);
  source.c[5][2] = Note(253, 0, 10);
  source.c[6][2] = Note(130, 0, 65);  // octave 10 wraps to 0; volume above 64 not counted
  TChannelHistogram h;
  BuildChannelHistogram(source.c, 2, h);
  EXPECT_EQ(h[152], 7);
  EXPECT_EQ(h[1], 1);   // C#
  EXPECT_EQ(h[10], 1);  // A# of 130
  EXPECT_EQ(h[12], 1);  // the note off
  EXPECT_EQ(h[13 + 4], 1);
  EXPECT_EQ(h[13 + 0], 1);
  EXPECT_EQ(h[87 + 64], 1);
  // The volume 10 beside the note off on row 5 is not counted.
  EXPECT_EQ(h[87 + 10], 0);
  // Rows 4 to 6 hold a note and get 255 in their row slot. Row 3 has only an instrument and gets
  // none.
  for (int r = 0; r < 64; ++r) EXPECT_EQ(h[23 + r], (r >= 4 && r <= 6) ? 255 : 0) << r;
}

// One note repeated every 16 rows leaves no choice, so every tick gives the same result. The note,
// instrument and volume are kept, and the effect 4 with parameter 0x33 is cleared.
TEST(PatternGenerator, SingleNoteChannel) {
  Cells source, destination;
  for (int r : {0, 16, 32, 48}) source.c[r][5] = Note(48, 12, 64, 4, 0x33);
  for (std::uint32_t tick : {0u, 77u, 123456u}) {
    RandomizePattern(source.c, destination.c, [tick] { return tick; });
    for (int r = 0; r < 64; ++r) {
      const bool noteRow = r % 16 == 0;
      EXPECT_TRUE(SameCell(destination.c[r][5], noteRow ? Note(48, 12, 64) : kEmptyCell)) << r;
      for (int c = 0; c < 32; ++c) {
        if (c != 5) {
          EXPECT_TRUE(SameCell(destination.c[r][c], kEmptyCell));
        }
      }
    }
  }
}

// 2000 ticks times 4 rows gives 8000 draws, so each note expects 4000. 10.83 is the chi-square
// critical value for one degree of freedom at p = 0.001. The only source volume, 30, is always
// drawn.
TEST(PatternGenerator, TwoNotesDrawnWithEqualWeight) {
  Cells source, destination;
  source.c[0][0] = Note(48, 1, 30);
  source.c[1][0] = Note(48, 1, 30);
  source.c[2][0] = Note(50, 1, 30);
  source.c[3][0] = Note(50, 1, 30);
  int count48 = 0, count50 = 0;
  for (std::uint32_t tick = 0; tick < 2000; ++tick) {
    RandomizePattern(source.c, destination.c, [tick] { return tick; });
    for (int r = 0; r < 4; ++r) {
      const int note = destination.c[r][0].Note;
      ASSERT_TRUE(note == 48 || note == 50) << note;
      (note == 48 ? count48 : count50)++;
      EXPECT_EQ(destination.c[r][0].Volume, 30);
    }
  }
  // Chi-square with one degree of freedom, p = 0.001.
  const double expected = 4000.0;
  const double chi =
      (count48 - expected) * (count48 - expected) / expected + (count50 - expected) * (count50 - expected) / expected;
  EXPECT_LT(chi, 10.83) << count48 << " " << count50;
}

// A channel holding only note cuts has no pitched note to draw from, so even its cut rows come out
// empty.
TEST(PatternGenerator, CutsOnlyGiveEmptyRows) {
  Cells source, destination;
  source.c[3][1] = Note(254, 4);
  source.c[9][1] = Note(254);
  RandomizePattern(source.c, destination.c, [] { return 5u; });
  for (int r = 0; r < 64; ++r) EXPECT_TRUE(SameCell(destination.c[r][1], kEmptyCell)) << r;
}

// The channel's first instrument, 42 from row 0, replaces the note's own 5. Row 0 had no note, so
// it stays empty.
TEST(PatternGenerator, FirstInstrumentEvenWithoutANote) {
  Cells source, destination;
  source.c[0][3] = Note(255, 42);
  source.c[10][3] = Note(60, 5);
  RandomizePattern(source.c, destination.c, [] { return 9u; });
  EXPECT_EQ(destination.c[10][3].Note, 60);
  EXPECT_EQ(destination.c[10][3].Instrument, 42);
  EXPECT_EQ(destination.c[10][3].Volume, 255);  // no volume to draw from
  EXPECT_TRUE(SameCell(destination.c[0][3], kEmptyCell));
}

// A linear congruential sequence fills every source byte, including out-of-range notes and
// volumes. The generated cells must still be valid and free of effects.
TEST(PatternGenerator, AnyBytesGiveValidCells) {
  Cells source, destination;
  std::uint32_t x = 12345;
  for (auto& row : source.c)
    for (auto& cell : row) {
      std::uint8_t bytes[5];
      for (auto& b : bytes) b = std::uint8_t((x = x * 1103515245u + 12345u) >> 24);
      std::memcpy(&cell, bytes, 5);
    }
  RandomizePattern(source.c, destination.c, [] { return 31337u; });
  for (auto& row : destination.c)
    for (auto& cell : row) {
      EXPECT_TRUE(cell.Note < 120 || cell.Note == 254 || cell.Note == 255);
      EXPECT_TRUE(cell.Volume <= 64 || cell.Volume == 255);
      EXPECT_EQ(cell.Effect, 0);
      EXPECT_EQ(cell.EffectParameter, 0);
    }
}

}  // namespace
}  // namespace morvandelisk
