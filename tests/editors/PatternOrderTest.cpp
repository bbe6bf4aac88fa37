// The order list's edits, keys, free-pattern search, popup operations and
// row changes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/ModuleReader.h"
#include "support/TestSupport.h"
#include "tests/editors/OrderTestSupport.h"

namespace morvandelisk {
namespace {

using namespace editortest;

// With 1 as the first argument, OrderCellText shows each entry's value, for example "--" for 255
// and "++" for 254. The entries are joined with single spaces.
std::string Entries(const TSongEngine& song, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? " " : "") + OrderCellText(1, std::uint8_t(i), song.Orders[i]);
  return out;
}

// One table row of the Edits test. holds is checked only when the song ends up modified.
struct OrderCase {
  const char* name;
  std::vector<int> orders;  // the rest of the list is 255
  std::vector<int> filled;  // patterns that hold a note
  int row;
  std::function<void(OrderFixture&)> action;
  const char* expect;  // the first 6 entries
  int expectRow;
  int expectCount;
  int holds = 1;  // edits made, each one hold of the lock
};

TEST(PatternOrder, Edits) {
  using F = OrderFixture;
  // Digits shift in as the low hex digit: 5 then '1' gives 0x51, then 'F' gives 0x1F, using two
  // holds. Keypad + turns 253 into 254 and 254 into 0. Keypad - turns 0 into the end mark 255,
  // leaving no entries, and 254 into FD. Keys on the end mark itself change nothing.
  const OrderCase cases[] = {
      {"digit on the end marker", {0, 1}, {}, 2, [](F& f) { f.orders.KeyDown('3', 0); }, "00 01 03 -- -- --", 2, 3},
      {"hex digits shift in", {5}, {}, 0, [](F& f) { f.orders.KeyDown('1', 0); }, "51 -- -- -- -- --", 0, 1},
      {"hex digits shift in twice",
       {5},
       {},
       0,
       [](F& f) { f.orders.KeyDown('1', 0), f.orders.KeyDown('F', 0); },
       "1F -- -- -- -- --",
       0,
       1,
       2},
      {"keypad digit", {0xFE}, {}, 0, [](F& f) { f.orders.KeyDown(VK_NUMPAD0 + 7, 0); }, "07 -- -- -- -- --", 0, 1},
      {"keypad + onto the skip marker",
       {253},
       {},
       0,
       [](F& f) { f.orders.KeyDown(VK_ADD, 0); },
       "++ -- -- -- -- --",
       0,
       1},
      {"keypad + on the skip marker",
       {254},
       {},
       0,
       [](F& f) { f.orders.KeyDown(VK_ADD, 0); },
       "00 -- -- -- -- --",
       0,
       1},
      {"keypad - below 0", {0}, {}, 0, [](F& f) { f.orders.KeyDown(VK_SUBTRACT, 0); }, "-- -- -- -- -- --", 0, 0},
      {"keypad - on the end", {1}, {}, 1, [](F& f) { f.orders.KeyDown(VK_SUBTRACT, 0); }, "01 -- -- -- -- --", 1, 1},
      {"keypad - on the skip marker",
       {254},
       {},
       0,
       [](F& f) { f.orders.KeyDown(VK_SUBTRACT, 0); },
       "FD -- -- -- -- --",
       0,
       1},
      {"space skips", {1, 2}, {}, 0, [](F& f) { f.orders.KeyDown(VK_SPACE, 0); }, "++ 02 -- -- -- --", 0, 2},
      {"backspace ends", {1, 2}, {}, 1, [](F& f) { f.orders.KeyDown(VK_BACK, 0); }, "01 -- -- -- -- --", 1, 1},
      {"ctrl+C is no digit",
       {5},
       {},
       0,
       [](F& f) { EXPECT_FALSE(f.orders.KeyDown('C', ssCtrl)); },
       "05 -- -- -- -- --",
       0,
       1},
      {"alt+space is no edit",
       {5},
       {},
       0,
       [](F& f) { EXPECT_FALSE(f.orders.KeyDown(VK_SPACE, ssAlt)); },
       "05 -- -- -- -- --",
       0,
       1},
      {"insert", {1, 2}, {}, 1, [](F& f) { f.orders.KeyDown(VK_INSERT, 0); }, "01 ++ 02 -- -- --", 1, 3},
      {"delete", {1, 2, 3}, {}, 0, [](F& f) { f.orders.KeyDown(VK_DELETE, 0); }, "02 03 -- -- -- --", 0, 2},
      {"new pattern on the end marker",
       {0, 1, 2},
       {0, 1, 2},
       3,
       [](F& f) { f.orders.CreateNewPattern(); },
       "00 01 02 03 -- --",
       3,
       4},
      {"new pattern after an entry",
       {0, 1, 2},
       {0, 1, 2},
       1,
       [](F& f) { f.orders.CreateNewPattern(); },
       "00 01 03 02 -- --",
       2,
       4},
      {"free pattern beside a full unused one",
       {0, 1, 2},
       {0, 1, 2, 3},
       3,
       [](F& f) { f.orders.CreateNewPattern(); },
       "00 01 02 04 -- --",
       3,
       4},
      {"duplicate", {0, 1}, {0, 1}, 0, [](F& f) { f.orders.DuplicatePattern(); }, "00 02 01 -- -- --", 1, 3},
      {"duplicate the end marker",
       {0, 1},
       {0, 1},
       2,
       [](F& f) { f.orders.DuplicatePattern(); },
       "00 01 -- -- -- --",
       2,
       2},
      {"paste before any copy", {0, 1}, {0, 1}, 0, [](F& f) { f.orders.PastePattern(); }, "00 01 -- -- -- --", 0, 2},
      {"copy then paste",
       {0, 1},
       {0, 1},
       1,
       [](F& f) {
         // Copying only fills the host's clipboard: no modification and no lock hold.
         f.orders.CopyPattern();
         EXPECT_EQ(f.song->Modified, kFalse);
         EXPECT_EQ(f.lock.holds, 0);
         // The paste goes into pattern 2, the first free one, inserted after row 1. Its first cell
         // carries note 48 from the copied pattern.
         f.orders.PastePattern();
         EXPECT_EQ(f.song->Patterns[2][0][0].Note, 48);
       },
       "00 01 02 -- -- --",
       2,
       3},
      {"paste on the end marker",
       {0},
       {0},
       1,
       [](F& f) { f.host.filled = true, f.host.clipboard[5][5] = Note(1), f.orders.PastePattern(); },
       "00 01 -- -- -- --",
       1,
       2},
  };
  for (const OrderCase& c : cases) {
    OrderFixture f;
    // An empty list leaves every entry as the end mark before the case writes its own entries.
    f.SetOrders(std::initializer_list<int>());
    for (std::size_t i = 0; i < c.orders.size(); ++i) f.song->Orders[i] = std::uint8_t(c.orders[i]);
    for (int p : c.filled) f.Fill(p);
    f.orders.SelectCell(c.row);
    // Only patterns shown by the action itself count for the check below.
    f.host.shown.clear();
    const int countBefore = f.song->Header.OrderCount;
    c.action(f);
    EXPECT_EQ(Entries(*f.song, 6), c.expect) << c.name;
    EXPECT_EQ(f.orders.Row, c.expectRow) << c.name;
    EXPECT_EQ(f.lock.depth(), 0) << c.name;
    // An action that leaves the song unmodified must also leave the order count as it was.
    const bool changed = f.song->Modified == kTrue;
    if (changed) {
      EXPECT_EQ(f.lock.holds, c.holds) << c.name;
      EXPECT_EQ(f.song->Header.OrderCount, c.expectCount) << c.name;
      // The pattern editor shows the position's pattern afterwards.
      ASSERT_FALSE(f.host.shown.empty()) << c.name;
      EXPECT_EQ(f.host.shown.back(), f.song->Orders[c.expectRow]) << c.name;
    } else {
      EXPECT_EQ(f.song->Header.OrderCount, countBefore) << c.name;
    }
  }
}

// The position the list moves to when undo shows a pattern: the current one
// when it holds it, else the nearest (the earlier of two as near); none for a
// pattern no position holds, nor for the skip and end marks.
TEST(PatternOrder, PositionOfARestoredPattern) {
  // The list reads 0 1 2 1 ++ 7 and then end marks. Pattern 1 sits at positions 1 and 3. From
  // position 2 both are one away, and the earlier one, 1, wins. From position 5 the answer is 3. A
  // current position outside 0 to 255, such as -4 or 400, still finds a match.
  std::uint8_t orders[kOrderCount];
  std::memset(orders, kOrderEnd, sizeof orders);
  const std::uint8_t head[] = {0, 1, 2, 1, 254, 7};
  std::memcpy(orders, head, sizeof head);
  orders[200] = 9;  // past the end mark, still a position of the list
  const struct {
    int current, pattern, expected;
  } cases[] = {{0, 1, 1}, {3, 1, 3}, {2, 1, 1}, {5, 1, 3}, {0, 0, 0}, {255, 0, 0}, {0, 9, 200},
               {0, 3, -1}, {0, 254, -1}, {0, 255, -1}, {-4, 2, 2}, {400, 7, 5}};
  for (const auto& c : cases)
    EXPECT_EQ(OrderPositionOfPattern(orders, c.current, std::uint8_t(c.pattern)), c.expected)
        << c.current << " " << c.pattern;
  EXPECT_EQ(PatternNotInOrderListText(0x2A), "Editing pattern 2A, which is not in the order list");
}

// The count is the index after the last entry that is not 255, so gaps of 255 still count. With
// 254 at index 10 the count is 11; with an entry at 255 it is 256.
TEST(PatternOrder, OrderCount) {
  std::uint8_t orders[256];
  std::memset(orders, 255, sizeof orders);
  EXPECT_EQ(OrderCountOf(orders), 0);
  orders[0] = 0;
  orders[1] = 1;
  EXPECT_EQ(OrderCountOf(orders), 2);
  orders[10] = 254;
  EXPECT_EQ(OrderCountOf(orders), 11);
  orders[255] = 3;
  EXPECT_EQ(OrderCountOf(orders), 256);
}

TEST(PatternOrder, PositionsAtTheEndOfTheList) {
  OrderFixture f;
  f.SetOrders({0, 1});
  std::uint8_t guard[kSongInstrumentHeaderSize];
  // Snapshot of the first instrument's header, which must survive writes to the last positions.
  std::memcpy(guard, &f.song->Instruments[0], sizeof guard);
  f.song->Orders[254] = 7;
  f.song->Orders[255] = 8;
  f.orders.SelectCell(255);
  f.orders.InsertPosition();  // only sets 255 to the skip marker
  EXPECT_EQ(f.song->Orders[255], 254);
  EXPECT_EQ(f.song->Orders[254], 7);
  // At 255 there is nothing to shift, so delete only turns 255 back into the end mark and leaves
  // 254 alone.
  f.orders.DeletePosition();
  EXPECT_EQ(f.song->Orders[255], 255);
  EXPECT_EQ(f.song->Orders[254], 7);
  // A new pattern at 255 over an entry replaces it in place.
  f.song->Orders[255] = 1;
  f.orders.CreateNewPattern();
  // Pattern 2 is the first pattern neither in the list nor filled.
  EXPECT_EQ(f.song->Orders[255], 2);
  EXPECT_EQ(f.orders.Row, 255);
  f.orders.DuplicatePattern();  // from 255: nothing
  EXPECT_EQ(f.song->Orders[255], 2);
  f.host.filled = true;
  f.orders.PastePattern();
  // With the clipboard marked filled, the paste over 255 takes pattern 3, the next free one.
  EXPECT_EQ(f.song->Orders[255], 3);
  f.Fill(3);
  // Insert after at 254 moves to 255 and loses the old 255.
  f.orders.SelectCell(254);
  // Insert-after at 254 writes the new entry at 255. Pattern 3 is filled now, so pattern 2 is
  // chosen again.
  f.orders.CreateNewPattern();
  EXPECT_EQ(f.orders.Row, 255);
  EXPECT_EQ(f.song->Orders[254], 7);
  EXPECT_EQ(f.song->Orders[255], 2);  // pattern 2 was freed when 255 was pasted over
  // An entry at 255 makes the count 256.
  EXPECT_EQ(f.song->Header.OrderCount, 256);
  EXPECT_EQ(std::memcmp(guard, &f.song->Instruments[0], sizeof guard), 0);
}

// All of 0 to 253 are filled and pattern 254 is never taken, so no pattern is free.
TEST(PatternOrder, NoFreePatternLeft) {
  OrderFixture f;
  f.SetOrders({0});
  for (int p = 0; p <= 253; ++p) f.Fill(p);  // all taken; 254 is empty
  EXPECT_EQ(FindFreePattern(*f.song), -1);
  std::vector<TMorvandeliskPatternNote> marker(&f.song->Patterns[254][0][0], &f.song->Patterns[254][0][0] + 2048);
  f.orders.CreateNewPattern();
  // Without a free pattern, the new position gets the skip mark instead of a pattern number.
  EXPECT_EQ(Entries(*f.song, 3), "00 ++ --");
  f.orders.SelectCell(0);
  f.orders.DuplicatePattern();
  f.host.filled = true;
  f.host.clipboard[0][0] = Note(3);
  f.orders.PastePattern();
  // Duplicate and paste each insert a skip mark too, giving four entries in all.
  EXPECT_EQ(Entries(*f.song, 4), "00 ++ ++ ++");
  // 2048 cells of 5 bytes: pattern 254 must stay untouched through all three edits.
  EXPECT_EQ(std::memcmp(marker.data(), f.song->Patterns[254], 2048 * 5), 0);
  EXPECT_EQ(f.song->Header.OrderCount, 4);
}

TEST(PatternOrder, EmptyAndUsed) {
  OrderFixture f;
  f.SetOrders({0, 254, 3});
  EXPECT_TRUE(PatternUsed(f.song->Orders, 3));
  EXPECT_FALSE(PatternUsed(f.song->Orders, 2));
  EXPECT_TRUE(PatternEmpty(f.song->Patterns[1]));
  f.song->Patterns[1][63][31].Effect = 255;  // effect 255 still counts as empty
  EXPECT_TRUE(PatternEmpty(f.song->Patterns[1]));
  f.song->Patterns[1][63][31].EffectParameter = 1;
  EXPECT_FALSE(PatternEmpty(f.song->Patterns[1]));
  // Pattern 0 and pattern 3 are in the list, and pattern 1 now has a nonzero effect parameter.
  // That leaves 2 as the first pattern that is both unused and empty.
  EXPECT_EQ(FindFreePattern(*f.song), 2);
}

// Tab is consumed even without a list, while Down is left to the caller. A row past the list
// swallows the digit and makes no edit. Without a song no key is consumed.
TEST(PatternOrder, KeysWithoutASongOrOutsideTheList) {
  OrderFixture f;
  EXPECT_TRUE(f.orders.KeyDown(VK_TAB, 0));  // consumed
  EXPECT_FALSE(f.orders.KeyDown(VK_DOWN, 0));
  f.orders.Row = 300;
  EXPECT_TRUE(f.orders.KeyDown('5', 0));
  f.orders.InsertPosition();
  EXPECT_EQ(f.song->Modified, kFalse);
  f.orders.Song = nullptr;
  EXPECT_FALSE(f.orders.KeyDown(VK_TAB, 0));
}

// Selecting a cell shows its pattern. The song's play position changes only while playing with
// follow on.
TEST(PatternOrder, ChoosingAPosition) {
  OrderFixture f;
  f.SetOrders({4, 5, 6});
  f.orders.SelectCell(1);
  EXPECT_EQ(f.host.shown.back(), 5);
  EXPECT_EQ(f.lock.holds, 0);  // not playing: no jump
  // The position being played still shows its pattern.
  f.song->CurrentOrder = 2;
  f.orders.SelectCell(2);
  EXPECT_EQ(f.host.shown.back(), 6);
  // Playing with follow mode: the chosen position plays from row 0.
  f.song->Playing = kTrue;
  f.song->FollowSong = kTrue;
  f.song->CurrentRow = 17;
  // The jump sets the current, next and pending order and row to 0 under a single lock hold.
  f.orders.SelectCell(0);
  EXPECT_EQ(f.song->CurrentOrder, 0);
  EXPECT_EQ(f.song->NextOrder, 0);
  EXPECT_EQ(f.song->PendingOrder, 0);
  EXPECT_EQ(f.song->CurrentRow, 0);
  EXPECT_EQ(f.song->NextRow, 0);
  EXPECT_EQ(f.song->PendingRow, 0);
  EXPECT_EQ(f.lock.holds, 1);
  EXPECT_EQ(f.host.shown.back(), 4);
  // The screen refresh moves the row without a jump.
  f.orders.ProgrammaticMove = -1;
  f.orders.SelectCell(2);
  EXPECT_EQ(f.song->CurrentOrder, 0);
  EXPECT_EQ(f.lock.holds, 1);
  EXPECT_EQ(f.host.shown.back(), 6);
}

// The end mark's menu lacks duplicate, copy and play entries. It gains Paste only when the host's
// clipboard is filled, and MenuForRow picks the menu from the row and that flag.
TEST(PatternOrder, Menus) {
  auto captions = [](TOrderMenu menu) {
    std::string out;
    for (const auto& e : OrderMenuEntries(menu)) out += std::string(e.Caption) + "|";
    return out;
  };
  EXPECT_EQ(captions(TOrderMenu::Entries),
            "&Insert pattern|&Delete pattern|-|Create &new pattern|D&uplicate|Duplicate and &randomize|"
            "&Copy pattern|&Paste pattern|-|-|Play at pattern|Play pattern in loop|");
  EXPECT_EQ(captions(TOrderMenu::EndWithPaste),
            "&Insert pattern|&Delete pattern|-|Create &new pattern|&Paste pattern|-|");
  EXPECT_EQ(captions(TOrderMenu::End), "&Insert pattern|&Delete pattern|-|Create &new pattern|-|");
  OrderFixture f;
  f.SetOrders({0});
  EXPECT_EQ(f.orders.MenuForRow(), TOrderMenu::Entries);
  f.orders.SelectCell(1);
  EXPECT_EQ(f.orders.MenuForRow(), TOrderMenu::End);
  f.host.filled = true;
  EXPECT_EQ(f.orders.MenuForRow(), TOrderMenu::EndWithPaste);
  // Each play command reaches the host once, even from the end-mark row.
  f.orders.RunMenuCommand(TOrderMenuCommand::PlayAtPattern);
  f.orders.RunMenuCommand(TOrderMenuCommand::PlayPatternInLoop);
  EXPECT_EQ(f.host.playAt, 1);
  EXPECT_EQ(f.host.playLoop, 1);
}

// With 0 as the first argument, the text is the second argument in hex and the entry is ignored.
// Otherwise entries show as two upper-case hex digits, with marks for 254 and 255.
TEST(PatternOrder, CellTexts) {
  EXPECT_EQ(OrderCellText(0, 0x1F, 255), "1F");
  EXPECT_EQ(OrderCellText(1, 0, 254), "++");
  EXPECT_EQ(OrderCellText(1, 0, 255), "--");
  EXPECT_EQ(OrderCellText(1, 0, 0xAB), "AB");
}

// Selected takes precedence over focused, and focused over playing. Playing applies only while the
// song plays and the index equals CurrentOrder.
TEST(PatternOrder, CellLooks) {
  OrderFixture f;
  f.song->CurrentOrder = 4;
  EXPECT_EQ(OrderCellLook(false, false, 4, f.song.get()), TOrderCellLook::Normal);
  f.song->Playing = kTrue;
  EXPECT_EQ(OrderCellLook(false, false, 4, f.song.get()), TOrderCellLook::Playing);
  EXPECT_EQ(OrderCellLook(false, false, 5, f.song.get()), TOrderCellLook::Normal);
  EXPECT_EQ(OrderCellLook(false, true, 4, f.song.get()), TOrderCellLook::Focused);
  EXPECT_EQ(OrderCellLook(true, true, 4, f.song.get()), TOrderCellLook::Selected);
}

TEST(PatternOrder, DuplicateAndRandomize) {
  OrderFixture f;
  f.SetOrders({0});
  // Channel 0: pitched notes on rows 0, 7, 20; channel 1: only cuts;
  // channel 2: nothing.
  f.song->Patterns[0][0][0] = Note(48, 3, 40, 1, 5);
  f.song->Patterns[0][7][0] = Note(50, 0, 255);
  f.song->Patterns[0][20][0] = Note(62, 4, 10);
  f.song->Patterns[0][5][1] = Note(254);
  // The copy becomes pattern 1, placed right after position 0, in one lock hold.
  f.orders.DuplicateAndRandomizePattern();
  EXPECT_EQ(Entries(*f.song, 3), "00 01 --");
  EXPECT_EQ(f.lock.holds, 1);
  const auto& p = f.song->Patterns[1];
  for (int r = 0; r < 64; ++r) {
    const bool noteRow = r == 0 || r == 7 || r == 20;
    EXPECT_EQ(p[r][0].Note != 255, noteRow) << r;
    if (noteRow) {
      EXPECT_LT(p[r][0].Note, 120);
      // Row 0's instrument 3 is used on every note row, even row 20, whose source instrument was
      // 4.
      EXPECT_EQ(p[r][0].Instrument, 3);
      EXPECT_EQ(p[r][0].Effect, 0);
      EXPECT_EQ(p[r][0].EffectParameter, 0);
    }
    EXPECT_TRUE(SameCell(p[r][1], kEmptyCell)) << r;
    // The channel of cuts only and the empty channel both come out empty.
    EXPECT_TRUE(SameCell(p[r][2], kEmptyCell)) << r;
  }
}

// Every corpus song: duplicating and randomizing each position gives notes on
// exactly the source's note rows of each channel with pitched notes, with its
// first instrument, and nothing elsewhere.
TEST(PatternOrder, DuplicateAndRandomizeCorpusSongs) {
  const auto dir = testsupport::SharedPath("corpus/s3m/openmpt-player-tests");
  if (!dir) GTEST_SKIP() << "corpus absent";
  int songs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(*dir)) {
    if (entry.path().extension() != ".s3m") continue;
    OrderFixture f;
    const auto bytes = testsupport::ReadFileBytes(entry.path());
    SongDone(f.song.get());
    SongInit(f.song.get(), 44100);
    if (!LoadModule(f.song.get(), bytes.data(), bytes.size())) continue;
    ++songs;
    // The count is recomputed from the loaded list before positions are chosen.
    f.orders.UpdateOrderCount();
    const int count = f.song->Header.OrderCount;
    // Each duplicate inserts its copy right after the source, which pushes the next original
    // position two places on. Up to 4 positions are visited.
    for (int position = 0; position < std::min(count, 4); ++position) {
      const std::uint8_t source = f.song->Orders[position * 2];
      // Skip and end marks hold no pattern to duplicate.
      if (source >= 254) continue;
      f.orders.SelectCell(position * 2);
      f.orders.DuplicateAndRandomizePattern();
      const std::uint8_t copy = f.song->Orders[position * 2 + 1];
      if (copy == 254) continue;  // no free pattern
      ASSERT_NE(copy, source);
      for (int c = 0; c < 32; ++c) {
        bool pitched = false;
        int instrument = 0;
        for (int r = 0; r < 64; ++r) {
          const auto& cell = f.song->Patterns[source][r][c];
          // A channel counts as pitched if any of its notes is below 240. Its instrument is the
          // first nonzero one in row order.
          pitched |= cell.Note < 240;
          if (!instrument) instrument = cell.Instrument;
        }
        for (int r = 0; r < 64; ++r) {
          const auto& from = f.song->Patterns[source][r][c];
          const auto& to = f.song->Patterns[copy][r][c];
          if (!pitched || from.Note == kNoteNone) {
            EXPECT_TRUE(SameCell(to, kEmptyCell)) << entry.path() << " " << r << " " << c;
            continue;
          }
          EXPECT_NE(to.Note, kNoteNone) << entry.path() << " " << r << " " << c;
          // Only notes below 120 are checked for the instrument.
          if (to.Note < 120) {
            EXPECT_EQ(to.Instrument, instrument) << entry.path();
          }
          EXPECT_EQ(to.Effect, 0);
        }
      }
    }
  }
  // Fewer than six loaded songs fails the test.
  EXPECT_GT(songs, 5);
}

}  // namespace
}  // namespace morvandelisk
