// The sequencer: rows, orders, jumps, loops, delays, jumps from the user
// interface, song end detection and the song length.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/MorvandeliskEngine.h"
#include "tests/engine/SongFixture.h"

namespace morvandelisk {
namespace {

using namespace songtest;

struct Position {
  int order, row;
  bool operator==(const Position&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Position& p) { return out << "(" << p.order << ", " << p.row << ")"; }

// The (order, row) of every newly fetched row over the given ticks.
std::vector<Position> RowsPlayed(TSongEngine* song, int ticks) {
  std::vector<Position> rows;
  for (int t = 0; t < ticks; ++t) {
    ProcessTick(song);
    if (song->NewRow) rows.push_back({song->CurrentOrder, song->CurrentRow});
  }
  return rows;
}

void SetOrders(TSongEngine* song, std::vector<int> orders) {
  for (int o = 0; o < 256; ++o) song->Orders[o] = 255;
  for (std::size_t o = 0; o < orders.size(); ++o) song->Orders[o] = static_cast<std::uint8_t>(orders[o]);
  song->Header.OrderCount = static_cast<std::uint16_t>(orders.size());
}

constexpr int kTicksPerRow = 6;
constexpr int kFramesPerTick = 882;

TEST(SongLength, EmptySongAndHandBuiltSongs) {
  auto song = MakeSong();
  // 64 rows of 6 ticks and the tick that finds the end.
  EXPECT_EQ(CalculateSongLength(song.get()), (64 * 6 + 1) * 882);
  EXPECT_EQ(song->Playing, kFalse);
  EXPECT_EQ(song->SongEnded, kFalse);  // reset afterwards
  EXPECT_EQ(song->CurrentOrder, 255);

  // Skip and end: {0, 254, 1, 255} plays two patterns.
  SetOrders(song.get(), {0, 254, 1, 255});
  EXPECT_EQ(CalculateSongLength(song.get()), (128 * 6 + 1) * 882);

  // A03 on row 0 and T40 (tempo 64: 1,722 frames per tick) from row 32 on.
  song->Patterns[0][0][0] = EffectCell('A', 3);
  song->Patterns[0][32][5] = EffectCell('T', 0x40);
  SetOrders(song.get(), {0});
  EXPECT_EQ(CalculateSongLength(song.get()), 32 * 3 * 882 + (32 * 3 + 1) * 1722);

  // A jump back to order 0 from the last row of a song without 255 ends it
  // (order 0 visited before); C32 skips rows 0..31 of the next pattern.
  auto jumps = MakeSong();
  SetOrders(jumps.get(), {0, 1});
  jumps->Patterns[0][63][1] = EffectCell('C', 0x32);
  jumps->Patterns[1][63][1] = EffectCell('B', 0);
  EXPECT_EQ(CalculateSongLength(jumps.get()), ((64 + 32) * 6 + 1) * 882);
}

TEST(SongLength, AJumpToThePositionBeingPlayedIsAVisit) {
  // A B to the order position the song is in counts a visit of it, as a B
  // to any other does: the song ends at the jump back.
  const struct {
    const char* name;
    std::vector<int> orders;
    int pattern, row, position;  // a B to `position` on `row` of `pattern`
    int rows;                    // rows played before the tick that finds the end
  } cases[] = {
      {"one order, last row", {0}, 0, 63, 0, 64},
      {"one order, end mark", {0, 255}, 0, 63, 0, 64},
      {"one order, row 31", {0}, 0, 31, 0, 32},
      {"second of two orders", {0, 1}, 1, 63, 1, 128},
      {"first of two orders", {0, 1, 255}, 0, 63, 0, 64},
      {"first row of the second order", {0, 1, 255}, 1, 0, 1, 65},
      {"the same pattern at two positions", {0, 0}, 0, 63, 1, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = MakeSong();
    SetOrders(song.get(), c.orders);
    song->Patterns[c.pattern][c.row][2] = EffectCell('B', c.position);
    EXPECT_EQ(CalculateSongLength(song.get()), (c.rows * 6 + 1) * 882);

    // Played for ever, the song jumps back and plays on.
    Play(song.get());
    const auto rows = RowsPlayed(song.get(), (c.rows + 2) * kTicksPerRow);
    EXPECT_EQ(song->SongEnded, kFalse);
    ASSERT_EQ(rows.size(), std::size_t(c.rows + 2));
    EXPECT_EQ(rows[std::size_t(c.rows - 1)], (Position{c.position, c.row}));
    EXPECT_EQ(rows[std::size_t(c.rows)], (Position{c.position, 0}));
  }

  // A pattern loop in a later channel on the row of the jump takes the row:
  // the loop plays, and the song ends at the jump after it.
  auto loop = MakeSong();
  SetOrders(loop.get(), {0});
  loop->Patterns[0][63][0] = EffectCell('B', 0);
  loop->Patterns[0][63][2] = EffectCell('S', 0xB1);
  EXPECT_EQ(CalculateSongLength(loop.get()), (2 * 64 * 6 + 1) * 882);

  // Played for ever, each pass after the jump back plays as the first, its
  // pattern loop from row 0 included (as openmpt123 repeats it): SB2 on row
  // 8 with no SB0 plays rows 0..8 three times.
  auto again = MakeSong();
  SetOrders(again.get(), {0});
  again->Patterns[0][8][1] = EffectCell('S', 0xB2);
  again->Patterns[0][63][2] = EffectCell('B', 0);
  const int passRows = 3 * 9 + 55;
  Play(again.get());
  const auto rows = RowsPlayed(again.get(), 3 * passRows * kTicksPerRow);
  ASSERT_EQ(rows.size(), std::size_t(3 * passRows));
  EXPECT_EQ(rows[9], (Position{0, 0}));
  for (std::size_t r = passRows; r < rows.size(); ++r) EXPECT_EQ(rows[r], rows[r - passRows]) << r;
}

TEST(SongLength, SumIsCappedForSongsLongerThan32Bits) {
  // Eight order positions of 384 ticks, with the frames per tick raised so
  // that they pass 2^31 frames: 1,764,000 a tick at tempo 125.
  auto song = MakeSong();
  SetOrders(song.get(), std::vector<int>(8, 0));
  song->SampleRate = 44100 * 2000;
  EXPECT_EQ(CalculateSongLength(song.get()), 0x7FFFFFFF);
}

TEST(Sequencer, OrderListWithoutPatternsDoesNotSpin) {
  // Every reset sets EndLoopCount -1; these order lists used to restart at
  // order 0 for ever inside one tick. The visit counters bound the work done.
  const std::vector<std::vector<int>> lists = {{255}, {254, 255}, std::vector<int>(256, 254), {254}};
  for (const auto& list : lists) {
    SCOPED_TRACE(list.size());
    auto song = MakeSong();
    SetOrders(song.get(), list);
    Play(song.get());
    for (int t = 0; t < 100; ++t) ProcessTick(song.get());
    EXPECT_EQ(song->CurrentPattern, 255);
    EXPECT_NE(song->SongEnded, kFalse);
    // 17 row fetches in 100 ticks, each at most two passes over the list.
    for (int o = 0; o < 256; ++o) EXPECT_LE(song->OrderVisits[o], 2 * 17) << o;
    // And the song length returns: one tick finds the end.
    EXPECT_EQ(CalculateSongLength(song.get()), 882);
  }
}

TEST(Sequencer, NoPatternPlaysNoCells) {
  // CurrentPattern 255 means no pattern: the cells of pattern 255, which the
  // editor can fill but no order can name, must not sound there.
  for (const auto& list : std::vector<std::vector<int>>{{255}, {}}) {
    SCOPED_TRACE(list.size());
    auto song = MakeSong();
    SetOrders(song.get(), list);
    song->Patterns[255][0][0] = {48, 1, 255, 0, 0};
    Play(song.get());
    for (int t = 0; t < 20; ++t) ProcessTick(song.get());
    EXPECT_EQ(song->CurrentPattern, 255);
    EXPECT_EQ(song->Channels[0].Cell.Note, kNoteNone);
    EXPECT_EQ(song->Channels[0].Note, kNoteNone);
    EXPECT_EQ(song->Channels[0].InstrumentNumber, 0);
  }
}

TEST(Sequencer, OrderSkipEndAndLoopCount) {
  struct Case {
    int endLoopCount;
    int ticksUntilEnd;  // -1: never within the run
  } cases[] = {{0, 128 * 6 + 1}, {1, 128 * 6 + 1}, {2, 2 * 128 * 6 + 1}, {-1, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endLoopCount);
    auto song = MakeSong();
    SetOrders(song.get(), {0, 254, 1, 255});
    Play(song.get());
    song->EndLoopCount = c.endLoopCount;
    int ended = -1;
    std::vector<int> patterns;
    for (int t = 1; t <= 5 * 128 * 6 && ended < 0; ++t) {
      ProcessTick(song.get());
      if (song->NewRow && song->CurrentRow == 0) patterns.push_back(song->CurrentPattern);
      if (song->SongEnded) ended = t;
    }
    EXPECT_EQ(ended, c.ticksUntilEnd);
    ASSERT_GE(patterns.size(), 2u);
    EXPECT_EQ(patterns[0], 0);
    EXPECT_EQ(patterns[1], 1);
    if (c.endLoopCount < 0) {
      EXPECT_EQ(patterns[2], 0);  // starts over at order 0
    }
  }
}

TEST(Sequencer, OrderCountZeroFetchesNoPattern) {
  for (int endLoopCount : {0, -1}) {
    auto song = MakeSong();
    song->Header.OrderCount = 0;
    Play(song.get());
    song->EndLoopCount = endLoopCount;
    ProcessTick(song.get());
    EXPECT_EQ(song->CurrentPattern, 255);
    EXPECT_EQ(song->SongEnded != 0, endLoopCount == 0);
    RunTicks(song.get(), 400);
    EXPECT_EQ(song->CurrentPattern, 255);
  }
}

TEST(Sequencer, PositionJumpAndPatternBreak) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, TMorvandeliskPatternNote>> cells;  // channel, cell on pattern 0 row 2
    Position next;
  } cases[] = {
      {"B03", {{0, EffectCell('B', 3)}}, {3, 0}},
      {"C12", {{0, EffectCell('C', 0x12)}}, {1, 12}},
      {"C63", {{0, EffectCell('C', 0x63)}}, {1, 63}},
      {"C64 ignored", {{0, EffectCell('C', 0x64)}}, {0, 3}},
      {"C1A ignored", {{0, EffectCell('C', 0x1A)}}, {0, 3}},
      // Both on one row: the later channel's command decides what it sets.
      {"B03 then C12", {{0, EffectCell('B', 3)}, {2, EffectCell('C', 0x12)}}, {1, 12}},
      {"C12 then B03", {{0, EffectCell('C', 0x12)}, {2, EffectCell('B', 3)}}, {3, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = MakeSong();
    SetOrders(song.get(), {0, 1, 2, 3, 4});
    for (const auto& [channel, cell] : c.cells) song->Patterns[0][2][channel] = cell;
    Play(song.get());
    const auto rows = RowsPlayed(song.get(), 4 * kTicksPerRow);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[2], (Position{0, 2}));
    EXPECT_EQ(rows[3], c.next);
  }
}

TEST(Sequencer, PatternLoop) {
  // SB0 on row 2, SB2 on row 4: rows 2..4 three times in all.
  auto song = MakeSong();
  song->Patterns[0][2][3] = EffectCell('S', 0xB0);
  song->Patterns[0][4][3] = EffectCell('S', 0xB2);
  Play(song.get());
  const auto rows = RowsPlayed(song.get(), 12 * kTicksPerRow);
  const int expected[] = {0, 1, 2, 3, 4, 2, 3, 4, 2, 3, 4, 5};
  ASSERT_EQ(rows.size(), 12u);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(rows[k].row, expected[k]) << k;
}

TEST(Sequencer, PatternLoopEndingOnTheLastRowStaysInItsOrder) {
  // SB0 on row 52, SBF on row 63: rows 52..63 sixteen times, then order 1.
  auto song = MakeSong();
  SetOrders(song.get(), {0, 1});
  song->Patterns[0][52][3] = EffectCell('S', 0xB0);
  song->Patterns[0][63][3] = EffectCell('S', 0xBF);
  Play(song.get());
  const int rowsPlayed = 52 + 16 * 12 + 2;
  const auto rows = RowsPlayed(song.get(), rowsPlayed * kTicksPerRow);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(rowsPlayed));
  for (int k = 0; k < 52 + 16 * 12; ++k) {
    const int row = k < 52 ? k : 52 + (k - 52) % 12;
    ASSERT_EQ(rows[k], (Position{0, row})) << k;
  }
  EXPECT_EQ(rows[rowsPlayed - 2], (Position{1, 0}));
  EXPECT_EQ(rows[rowsPlayed - 1], (Position{1, 1}));
  // The song length counts the loop: both patterns, plus 15 repeats of 12 rows.
  EXPECT_EQ(CalculateSongLength(song.get()), ((128 + 15 * 12) * kTicksPerRow + 1) * kFramesPerTick);

  // A B in an earlier channel chose the order: the loop keeps it.
  song->Patterns[0][63][0] = EffectCell('B', 2);
  SetOrders(song.get(), {0, 1, 1});
  Play(song.get());
  const auto jumped = RowsPlayed(song.get(), 65 * kTicksPerRow);
  ASSERT_EQ(jumped.size(), 65u);
  EXPECT_EQ(jumped[64], (Position{2, 52}));
}

TEST(Sequencer, FinishedLoopMovesTheLoopStartPastItself) {
  // SB0 on row 2, SB1 on row 4 and a second SB1 on row 6 without its own
  // SB0: the second loop starts after the first (row 5), as both reference
  // players do, and the song ends.
  auto song = MakeSong();
  song->Patterns[0][2][3] = EffectCell('S', 0xB0);
  song->Patterns[0][4][3] = EffectCell('S', 0xB1);
  song->Patterns[0][6][3] = EffectCell('S', 0xB1);
  Play(song.get());
  const auto rows = RowsPlayed(song.get(), 13 * kTicksPerRow);
  const int expected[] = {0, 1, 2, 3, 4, 2, 3, 4, 5, 6, 5, 6, 7};
  ASSERT_EQ(rows.size(), 13u);
  for (int k = 0; k < 13; ++k) EXPECT_EQ(rows[k].row, expected[k]) << k;
  EXPECT_EQ(CalculateSongLength(song.get()), ((64 + 3 + 2) * kTicksPerRow + 1) * kFramesPerTick);
}

TEST(Sequencer, FineAndRowPatternDelay) {
  auto song = MakeSong();
  // S62 and S63 on row 1: the last channel in order wins, giving 9 ticks.
  song->Patterns[0][1][0] = EffectCell('S', 0x62);
  song->Patterns[0][1][2] = EffectCell('S', 0x63);
  // SE2 on row 3 then SE5 on a later channel: the first wins, 3 plays.
  song->Patterns[0][3][0] = EffectCell('S', 0xE2);
  song->Patterns[0][3][2] = EffectCell('S', 0xE5);
  Play(song.get());
  std::vector<int> rowOfTick, rowTick, rowStart, newRow;
  for (int t = 0; t < 6 + 9 + 6 + 18 + 1; ++t) {
    ProcessTick(song.get());
    rowOfTick.push_back(song->CurrentRow);
    rowTick.push_back(song->RowTick);
    rowStart.push_back(song->RowStart != 0);
    newRow.push_back(song->NewRow != 0);
  }
  EXPECT_EQ(rowOfTick[6], 1);
  EXPECT_EQ(rowOfTick[14], 1);
  EXPECT_EQ(rowOfTick[15], 2);
  EXPECT_EQ(rowOfTick[21], 3);
  EXPECT_EQ(rowOfTick[38], 3);
  EXPECT_EQ(rowOfTick[39], 4);
  for (int k = 0; k < 18; ++k) {
    EXPECT_EQ(rowTick[21 + k], k);
    EXPECT_EQ(rowStart[21 + k], k % 6 == 0) << k;
    EXPECT_EQ(newRow[21 + k], k == 0) << k;
  }
}

TEST(Sequencer, PendingOrderAndRowFromTheUserInterface) {
  auto song = MakeSong();
  SetOrders(song.get(), {0, 1, 2});
  Play(song.get());
  RunTicks(song.get(), 5 * kTicksPerRow);  // rows 0..4 of order 0
  song->PendingOrder = 2;
  song->PendingRow = 10;
  auto rows = RowsPlayed(song.get(), kTicksPerRow);
  EXPECT_EQ(rows.at(0), (Position{2, 10}));
  EXPECT_EQ(song->CurrentPattern, 2);
  EXPECT_EQ(song->PendingOrder, -1);
  EXPECT_EQ(song->PendingRow, -1);
  // The position being played, without a row: restarts it at the next row.
  song->PendingOrder = 2;
  rows = RowsPlayed(song.get(), kTicksPerRow);
  EXPECT_EQ(rows.at(0), (Position{2, 11}));
  EXPECT_EQ(song->LoopStartRow, 0);
  // Only a row.
  song->PendingRow = 40;
  rows = RowsPlayed(song.get(), kTicksPerRow);
  EXPECT_EQ(rows.at(0), (Position{2, 40}));
  // A row beyond the pattern wraps into it.
  song->PendingRow = 70;
  rows = RowsPlayed(song.get(), kTicksPerRow);
  EXPECT_EQ(rows.at(0), (Position{2, 6}));
}

TEST(Sequencer, LoopPatternKeepsThePattern) {
  struct Case {
    const char* name;
    int row;
    TMorvandeliskPatternNote cell;
    int index;  // of the row fetched after it
    Position next;
  } cases[] = {
      {"B02: order ignored", 3, EffectCell('B', 2), 4, {0, 0}},
      {"C05: order ignored", 20, EffectCell('C', 0x05), 21, {0, 5}},
      {"past row 63", 63, EffectCell(0, 0), 64, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = MakeSong();
    SetOrders(song.get(), {0, 1, 2});
    song->Patterns[0][c.row][0] = c.cell;
    Play(song.get());
    song->LoopPattern = kTrue;
    const auto rows = RowsPlayed(song.get(), 100 * kTicksPerRow);
    for (const auto& p : rows) ASSERT_EQ(p.order, 0);
    EXPECT_EQ(rows[c.index], c.next);
    EXPECT_EQ(song->SongEnded, kFalse);
  }
}

TEST(Sequencer, StoppedSongCountsTicksButFetchesNothing) {
  auto song = MakeSong();
  PlaybackReset(song.get());
  RunTicks(song.get(), 13);
  EXPECT_EQ(song->CurrentPattern, 255);
  EXPECT_EQ(song->CurrentOrder, 255);
  EXPECT_EQ(song->Tick, 0);  // ticks 0..5, 0..5, 0
  EXPECT_NE(song->NewRow, kFalse);
}

TEST(MasterGain, TargetJumpsOnFirstTickThenRamps) {
  auto song = MakeSong();
  song->Patterns[0][1][0] = EffectCell('V', 64);
  Play(song.get());
  ProcessTick(song.get());
  const float full = 48.0f / 127.0f;
  EXPECT_FLOAT_EQ(song->MasterGain, full);
  EXPECT_EQ(song->MasterGainFramesLeft, 0);
  RunTicks(song.get(), 6);  // row 1: V40 halves the global volume
  EXPECT_FLOAT_EQ(song->MasterGainTarget, full / 2);
  EXPECT_EQ(song->MasterGainFramesLeft, 882);
  EXPECT_FLOAT_EQ(song->MasterGainStep, (full / 2 - full) / 882);
}

}  // namespace
}  // namespace morvandelisk

namespace morvandelisk {
namespace {

using namespace songtest;

// Random songs (any cell bytes, order lists and header switches) must play
// and measure without faults, with every record's values in their ranges.
TEST(Replayer, RandomSongsStayInRange) {
  std::uint32_t state = 12345;
  auto next = [&state](std::uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % range;
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    auto song = MakeSong();
    for (int i = 1; i <= 4; ++i)
      MakeSampleInstrument(song.get(), i, int(next(80)), next(3) == 0 ? 0 : 1000 + next(60000));
    song->Header.Flags =
        static_cast<std::uint16_t>(next(2) ? 0x10 : 0) | static_cast<std::uint16_t>(next(2) ? 0x40 : 0);
    song->Header.CreatedWith = static_cast<std::uint16_t>(next(2) ? 0x1300 : 0x7001);
    song->Header.InitialSpeed = static_cast<std::uint8_t>(next(8));
    song->OwnFormat = next(2) ? kTrue : kFalse;
    const int orderCount = 1 + int(next(6));
    song->Header.OrderCount = static_cast<std::uint16_t>(orderCount);
    for (int o = 0; o < orderCount; ++o) {
      const std::uint32_t pick = next(6);
      song->Orders[o] = static_cast<std::uint8_t>(pick == 4 ? 254 : pick == 5 ? 255 : pick);
    }
    for (int p = 0; p < 4; ++p)
      for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 8; ++c) {
          if (next(3) != 0) continue;
          const std::uint32_t effect = next(4) == 0 ? 0x80 + next(128) : next(28);
          song->Patterns[p][r][c] = TMorvandeliskPatternNote{
              static_cast<std::uint8_t>(next(2) ? next(256) : kNoteNone), static_cast<std::uint8_t>(next(6)),
              static_cast<std::uint8_t>(next(2) ? next(70) : kVolumeNone), static_cast<std::uint8_t>(effect),
              static_cast<std::uint8_t>(next(256))};
        }
    const std::int32_t length = CalculateSongLength(song.get());
    EXPECT_GT(length, 0);
    Play(song.get());
    for (int t = 0; t < 3000; ++t) {
      ProcessTick(song.get());
      ASSERT_GE(song->Tempo, 32);
      ASSERT_LE(song->Tempo, 255);
      ASSERT_GE(song->GlobalVolume, 0.0);
      ASSERT_LE(song->GlobalVolume, 128.0);
      for (const auto& channel : song->Channels) {
        ASSERT_GE(channel.Step32, 0);
        ASSERT_GE(channel.Volume, 0.0);
        ASSERT_LE(channel.ChannelVolume, 64);
        ASSERT_GE(channel.ChannelVolume, 0);
        ASSERT_GE(channel.Panning, 0);
        ASSERT_LE(channel.Panning, 256);
        ASSERT_TRUE(channel.Instrument == nullptr || channel.InstrumentNumber <= 99);
      }
    }
  }
}

}  // namespace
}  // namespace morvandelisk
