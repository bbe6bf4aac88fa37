// The pattern editor's key handler: navigation, keyboard selection, entry
// rules, note keys of the three layouts, follow mode and the lock.
#include <gtest/gtest.h>

#include <string>

#include "tests/editors/EditorTestSupport.h"

namespace morvandelisk {
namespace {

using namespace editortest;

// Shift defaults to none, so a case can list plain keys as {key}.
struct KeyPress {
  std::uint16_t key;
  TShiftState shift = 0;
};

// Start position, whether a selection is active, the keys pressed in order, and the expected
// cursor afterwards.
struct NavigationCase {
  const char* name;
  int row, channel, column;
  bool selection;
  std::vector<KeyPress> keys;
  int expectRow, expectChannel, expectColumn;
};

TEST(PatternEditorKeys, Navigation) {
  // Unshifted moves wrap while shifted ones stop at the edge. The page cases fit a step of 4 rows:
  // 2 - 4 wraps to 62 and 62 + 4 wraps to 2. Home first goes to column 0, then channel 0, then row
  // 0; with a selection its first press already reaches channel 0. End goes first to channel 31,
  // then to row 63.
  const NavigationCase cases[] = {
      {"down wraps", 63, 0, 0, false, {{VK_DOWN}}, 0, 0, 0},
      {"shift down stays", 63, 0, 0, false, {{VK_DOWN, ssShift}}, 63, 0, 0},
      {"up wraps", 0, 0, 0, false, {{VK_UP}}, 63, 0, 0},
      {"up stays with a selection", 0, 0, 0, true, {{VK_UP}}, 0, 0, 0},
      {"page up wraps", 2, 0, 0, false, {{VK_PRIOR}}, 62, 0, 0},
      {"page down wraps", 62, 0, 0, false, {{VK_NEXT}}, 2, 0, 0},
      {"shift page down stops", 62, 0, 0, false, {{VK_NEXT, ssShift}}, 63, 0, 0},
      {"shift page up stops", 2, 0, 0, false, {{VK_PRIOR, ssShift}}, 0, 0, 0},
      {"right wraps to channel 0", 5, 31, 10, false, {{VK_RIGHT}}, 5, 0, 0},
      {"left wraps to channel 31", 5, 0, 0, false, {{VK_LEFT}}, 5, 31, 10},
      {"right skips column 1", 5, 3, 0, false, {{VK_RIGHT}}, 5, 3, 2},
      {"left skips column 1", 5, 3, 2, false, {{VK_LEFT}}, 5, 3, 0},
      {"shift right stops at the last channel", 5, 31, 10, false, {{VK_RIGHT, ssShift}}, 5, 31, 10},
      {"shift left stops at channel 0", 5, 0, 0, false, {{VK_LEFT, ssShift}}, 5, 0, 0},
      {"home three times", 20, 7, 5, false, {{VK_HOME}}, 20, 7, 0},
      {"home three times", 20, 7, 5, false, {{VK_HOME}, {VK_HOME}}, 20, 0, 0},
      {"home three times", 20, 7, 5, false, {{VK_HOME}, {VK_HOME}, {VK_HOME}}, 0, 0, 0},
      {"home with a selection", 20, 7, 5, true, {{VK_HOME}}, 20, 0, 0},
      {"end", 9, 4, 0, false, {{VK_END}}, 9, 31, 0},
      {"end twice", 9, 4, 0, false, {{VK_END}, {VK_END}}, 63, 31, 0},
      {"tab wraps", 9, 31, 4, false, {{VK_TAB}}, 9, 0, 4},
      {"tab", 9, 3, 4, false, {{VK_TAB}}, 9, 4, 4},
      // Backtab arrives as Tab with Shift: the next channel, selecting.
      {"shift tab", 9, 3, 4, false, {{VK_TAB, ssShift}}, 9, 4, 4},
      {"shift tab stops at the last channel", 9, 31, 4, false, {{VK_TAB, ssShift}}, 9, 31, 4},
      {"tab and shift tab", 9, 5, 4, false, {{VK_TAB}, {VK_TAB}, {VK_TAB, ssShift}}, 9, 8, 4},
      {"other key", 9, 3, 4, false, {{VK_RETURN}}, 9, 3, 4},
  };
  // A fresh fixture for each case, so no state carries between cases.
  for (const NavigationCase& c : cases) {
    EditorFixture f;
    f.View(80, 20);
    f.editor.Cursor.Row = c.row;
    f.editor.Cursor.Channel = c.channel;
    f.editor.Cursor.Column = c.column;
    f.editor.Selection.Active = c.selection;
    for (const KeyPress& k : c.keys) f.Key(k.key, k.shift);
    EXPECT_EQ(f.editor.Cursor.Row, c.expectRow) << c.name;
    EXPECT_EQ(f.editor.Cursor.Channel, c.expectChannel) << c.name;
    EXPECT_EQ(f.editor.Cursor.Column, c.expectColumn) << c.name;
    // Moving the cursor never holds the engine lock and never marks the song modified.
    EXPECT_EQ(f.lock.holds, 0) << c.name;
    EXPECT_EQ(f.song->Modified, kFalse) << c.name;
    // The cursor channel is always on screen.
    EXPECT_GE(f.editor.Cursor.Channel, f.editor.Cursor.FirstChannel) << c.name;
    // max(1, …) covers a view too narrow for a whole channel, where the cursor channel must equal
    // FirstChannel.
    EXPECT_LT(f.editor.Cursor.Channel, f.editor.Cursor.FirstChannel + std::max(1, f.editor.Text.FullyVisibleChannels)) << c.name;
  }
}

// The anchor is the start position. Three Shift+Downs take the rows to 5..8, and Shift+Right from
// column 10 moves on to channel 3, so the block spans channels 2..3.
TEST(PatternEditorKeys, KeyboardSelection) {
  EditorFixture f;
  f.View(80, 20);
  f.editor.Cursor.Row = 5;
  f.editor.Cursor.Channel = 2;
  f.editor.Cursor.Column = 10;
  for (int i = 0; i < 3; ++i) f.Key(VK_DOWN, ssShift);
  f.Key(VK_RIGHT, ssShift);
  EXPECT_EQ(f.editor.Cursor.Channel, 3);
  EXPECT_TRUE(f.editor.Selection.Active);
  EXPECT_EQ(f.editor.Selection.StartRow, 5);
  EXPECT_EQ(f.editor.Selection.EndRow, 8);
  EXPECT_EQ(f.editor.Selection.StartChannel, 2);
  EXPECT_EQ(f.editor.Selection.EndChannel, 3);
  // Shift+Up back over the anchor flips the rows.
  for (int i = 0; i < 5; ++i) f.Key(VK_UP, ssShift);
  // From row 8, five Shift+Ups reach row 3, past the anchor at 5, so the block becomes 3..5.
  EXPECT_EQ(f.editor.Selection.StartRow, 3);
  EXPECT_EQ(f.editor.Selection.EndRow, 5);
  // Plain navigation keeps the selection; a shifted key outside starts anew.
  f.Key(VK_DOWN);
  f.Key(VK_DOWN);
  f.Key(VK_DOWN);
  EXPECT_TRUE(f.editor.Selection.Active);
  // Row 40 is outside the block, so the next shifted key anchors a new block at the cursor, still
  // on channel 3.
  f.editor.Cursor.Row = 40;
  f.Key(VK_DOWN, ssShift);
  EXPECT_EQ(f.editor.Selection.StartRow, 40);
  EXPECT_EQ(f.editor.Selection.EndRow, 41);
  // Shift+Tab widens the block by one channel to the right, as Shift does
  // with the other movement keys; the rows stay.
  f.Key(VK_TAB, ssShift);
  f.Key(VK_TAB, ssShift);
  // Two Shift+Tabs take the cursor from channel 3 to 5 at column 0, widening the block to 3..5.
  EXPECT_EQ(f.editor.Cursor.Channel, 5);
  EXPECT_EQ(f.editor.Cursor.Column, 0);
  EXPECT_EQ(f.editor.Selection.StartChannel, 3);
  EXPECT_EQ(f.editor.Selection.EndChannel, 5);
  EXPECT_EQ(f.editor.Selection.StartRow, 40);
  EXPECT_EQ(f.editor.Selection.EndRow, 41);
}

// Shift+Tab from no selection starts one at the cursor and takes in the next
// channel; over the anchor it shrinks a block that was made towards the
// left; at the last channel it stops instead of wrapping to the first, and
// a plain Tab moves on without dropping the block.
TEST(PatternEditorKeys, ShiftTabSelectsTowardsTheNextChannel) {
  EditorFixture f;
  f.View(80, 20);
  // Returns Active, StartRow, EndRow, StartChannel, EndChannel and the cursor channel, in that
  // order.
  auto selection = [&] {
    const auto& s = f.editor.Selection;
    return std::vector<std::int32_t>{s.Active,       s.StartRow,   s.EndRow,
                                     s.StartChannel, s.EndChannel, f.editor.Cursor.Channel};
  };
  f.editor.Cursor.Row = 12;
  f.editor.Cursor.Channel = 6;
  f.Key(VK_TAB, ssShift);
  EXPECT_EQ(selection(), (std::vector<std::int32_t>{1, 12, 12, 6, 7, 7}));
  // A block made leftwards from channel 6: Shift+Tab walks back over it.
  f.editor.Selection.Active = 0;
  f.editor.Cursor.Channel = 6;
  // The block becomes channels 5..6 with its anchor at 6. Shift+Tab then brings the cursor back to
  // 6 and shrinks the block to 6..6.
  f.Key(VK_LEFT, ssShift);  // from column 0: channel 5, column 10
  f.Key(VK_TAB, ssShift);
  EXPECT_EQ(selection(), (std::vector<std::int32_t>{1, 12, 12, 6, 6, 6}));
  f.editor.Selection.Active = 0;
  f.editor.Cursor.Channel = 30;
  // The first press gives 30..31; the second finds the cursor at channel 31 and leaves everything
  // as it was.
  f.Key(VK_TAB, ssShift);
  f.Key(VK_TAB, ssShift);
  EXPECT_EQ(selection(), (std::vector<std::int32_t>{1, 12, 12, 30, 31, 31}));
  // A plain Tab wraps the cursor from 31 to 0 while the block stays.
  f.Key(VK_TAB);
  EXPECT_EQ(selection(), (std::vector<std::int32_t>{1, 12, 12, 30, 31, 0}));
  EXPECT_EQ(f.song->Modified, kFalse);
  EXPECT_EQ(f.lock.holds, 0);
}

struct EntryCase {
  const char* name;
  int column;
  TMorvandeliskPatternNote before;
  std::vector<std::uint16_t> keys;
  TMorvandeliskPatternNote after;
  int expectColumn;
  int rowsAdvanced;
  // Also the expected number of lock holds, and nonzero exactly when Modified must be set.
  int snapshots;  // undo steps pushed
};

TEST(PatternEditorKeys, EntryRules) {
  const TMorvandeliskPatternNote e = kEmptyCell;
  const EntryCase cases[] = {
      {"Z enters C-3", 0, e, {'Z'}, Note(36, 1), 0, 1, 1},
      {"Q enters C-4", 0, e, {'Q'}, Note(48, 1), 0, 1, 1},
      {"1 is a note cut", 0, e, {'1'}, Note(254), 0, 1, 1},
      {"backspace is a note off", 0, e, {VK_BACK}, Note(253), 0, 1, 1},
      {"I at octave 3", 0, e, {'I'}, Note(60, 1), 0, 1, 1},
      {"keypad digit in the note column", 0, e, {VK_NUMPAD0 + 5}, e, 0, 0, 0},
      {"A has no note in QWERTY", 0, e, {'A'}, e, 0, 0, 0},
      {"space clears the note", 0, Note(36, 1, 5), {VK_SPACE}, Note(255, 1, 5), 0, 1, 1},
      {"octave digit", 2, Note(37, 1), {'5'}, Note(61, 1), 2, 1, 1},
      {"octave digit on the keypad", 2, Note(37, 1), {VK_NUMPAD0 + 2}, Note(25, 1), 2, 1, 1},
      {"octave digit on a cut", 2, Note(254), {'5'}, Note(254), 2, 1, 1},
      {"instrument tens", 3, Note(36, 12), {'4'}, Note(36, 42), 4, 0, 1},
      {"instrument units", 4, Note(36, 12), {'7'}, Note(36, 17), 3, 1, 1},
      {"instrument two digits", 3, e, {'0', '5'}, Note(255, 5), 3, 1, 2},
      {"space clears the instrument", 4, Note(36, 12), {VK_SPACE}, Note(36, 0), 4, 1, 1},
      {"volume 12", 5, e, {'1', '2'}, Note(255, 0, 12), 5, 1, 2},
      {"volume 99 is 64", 5, e, {'9', '9'}, Note(255, 0, 64), 5, 1, 2},
      {"space clears the volume", 6, Note(255, 0, 30), {VK_SPACE}, e, 6, 1, 1},
      {"host-value effect 05", 7, e, {'0', '5'}, Note(255, 0, 255, 0x85), 8, 1, 2},
      {"effect digit after 27..37", 7, Note(255, 0, 255, 30), {'4'}, Note(255, 0, 255, 128 + 43), 8, 0, 1},
      {"effect letter F", 8, e, {'F'}, Note(255, 0, 255, 6), 8, 1, 1},
      // The key help says so: the first place takes digits only.
      {"letter in the effect column's first place", 7, e, {'F'}, e, 7, 0, 0},
      {"effect digit in column 8", 8, e, {'3'}, Note(255, 0, 255, 30), 8, 1, 1},
      {"effect digit on a host effect", 8, Note(255, 0, 255, 128 + 42), {'7'}, Note(255, 0, 255, 128 + 47), 8, 1, 1},
      {"keypad digit in the effect column", 7, e, {VK_NUMPAD0 + 1}, e, 7, 0, 0},
      {"parameter A, B", 9, e, {'A', 'B'}, Note(255, 0, 255, 0, 0xAB), 9, 1, 2},
      {"parameter keypad 3", 10, Note(255, 0, 255, 0, 0x50), {VK_NUMPAD0 + 3}, Note(255, 0, 255, 0, 0x53), 9, 1, 1},
      {"parameter G is no digit", 9, e, {'G'}, e, 9, 0, 0},
      {"space clears the parameter", 10, Note(255, 0, 255, 1, 7), {VK_SPACE}, Note(255, 0, 255, 1, 0), 10, 1, 1},
  };
  for (const EntryCase& c : cases) {
    EditorFixture f;
    // The global layout is set to QWERTY for every case and reset to -1 after the loop.
    KeyboardLayout = 0;
    f.View(80, 20);
    f.editor.Cursor.Row = 10;
    f.editor.Cursor.Channel = 2;
    f.editor.Cursor.Column = c.column;
    f.Cell(10, 2) = c.before;
    for (std::uint16_t key : c.keys) {
      // Resetting the row before each key puts every key on row 10. rowsAdvanced therefore
      // reflects only the last key, while snapshots count every key that edited.
      f.editor.Cursor.Row = 10;  // every key on the same cell
      f.Key(key);
    }
    EXPECT_TRUE(SameCell(f.Cell(10, 2), c.after))
        << c.name << ": note " << int(f.Cell(10, 2).Note) << " ins " << int(f.Cell(10, 2).Instrument) << " vol "
        << int(f.Cell(10, 2).Volume) << " eff " << int(f.Cell(10, 2).Effect) << " par "
        << int(f.Cell(10, 2).EffectParameter);
    EXPECT_EQ(f.editor.Cursor.Column, c.expectColumn) << c.name;
    EXPECT_EQ(f.editor.Cursor.Row, 10 + c.rowsAdvanced) << c.name;
    EXPECT_EQ(f.editor.History.List.Count(), c.snapshots) << c.name;
    // Each edit is one hold of the lock that also sets Modified.
    EXPECT_EQ(f.lock.holds, c.snapshots) << c.name;
    // depth 0 means every hold was released before the key handler returned.
    EXPECT_EQ(f.lock.depth(), 0) << c.name;
    EXPECT_EQ(f.song->Modified, c.snapshots ? kTrue : kFalse) << c.name;
  }
  KeyboardLayout = -1;
}

TEST(PatternEditorKeys, NoteKeysSoundAndAdvance) {
  EditorFixture f;
  KeyboardLayout = 0;
  f.View(80, 20);
  f.editor.Entry.Instrument = 7;
  f.editor.Cursor.Row = 63;
  f.editor.Cursor.Channel = 5;
  // Octave 3 and instrument 7 give note 36 with instrument 7. The same cell goes to channel 5's
  // preview, and the cursor wraps from row 63 to 0.
  f.Key('Z');
  EXPECT_TRUE(SameCell(f.Cell(63, 5), Note(36, 7)));
  EXPECT_TRUE(SameCell(f.song->Channels[5].PreviewCell, Note(36, 7)));
  EXPECT_EQ(f.song->Channels[5].PreviewPending, kTrue);
  EXPECT_EQ(f.editor.Cursor.Row, 0);  // wraps
  EXPECT_EQ(f.rows.position, 0);
  // Instrument 0 or less writes none; an octave past 9 writes nothing.
  f.editor.Entry.Instrument = 0;
  f.Key('X');
  // X is semitone 2 at octave 3, so the note is 38, and with instrument 0 no instrument is
  // written.
  EXPECT_TRUE(SameCell(f.Cell(0, 5), Note(38)));
  f.editor.Entry.Octave = 8;
  f.Key('I');
  EXPECT_TRUE(SameCell(f.Cell(1, 5), kEmptyCell));
  EXPECT_EQ(f.editor.Cursor.Row, 1);
  KeyboardLayout = -1;
}

TEST(PatternEditorKeys, FirstStartLayoutMapsAsQwerty) {
  EditorFixture f;
  KeyboardLayout = -1;
  f.View(80, 20);
  f.Key('Z');
  EXPECT_EQ(f.Cell(0, 0).Note, 36);
  // Layout 3 has no note keys, so Z leaves row 1's note empty at 255.
  KeyboardLayout = 3;
  f.Key('Z');
  EXPECT_EQ(f.Cell(1, 0).Note, 255);
  KeyboardLayout = -1;
}

TEST(PatternEditorKeys, InstrumentDigitsChooseTheInstrument) {
  EditorFixture f;
  f.View(80, 20);
  f.editor.Cursor.Column = 3;
  f.Key('2');
  f.Key('3');
  EXPECT_EQ(f.Cell(0, 0).Instrument, 23);
  // The host hears the instrument after each digit: 20 after the tens and 23 after the units.
  EXPECT_EQ(f.host.instruments, (std::vector<std::int32_t>{20, 23}));
  EXPECT_EQ(f.editor.Entry.Instrument, 23);
  f.editor.Cursor.Row = 0;
  f.Key('0');
  f.Key('0');
  EXPECT_EQ(f.editor.Entry.Instrument, 0);
}

TEST(PatternEditorKeys, OctaveKeys) {
  EditorFixture f;
  f.View(80, 20);
  // From octave 3, seven presses stop at 8. The host is told five times, for 4 through 8, so
  // presses at the limit send nothing.
  for (int i = 0; i < 7; ++i) f.Key(VK_MULTIPLY);
  EXPECT_EQ(f.editor.Entry.Octave, 8);
  EXPECT_EQ(f.host.octaves.back(), 8);
  EXPECT_EQ(f.host.octaves.size(), 5u);
  for (int i = 0; i < 10; ++i) f.Key(VK_DIVIDE);
  EXPECT_EQ(f.editor.Entry.Octave, 0);
  EXPECT_EQ(f.host.octaves.back(), 0);
}

TEST(PatternEditorKeys, InsertAndDeleteRows) {
  EditorFixture f;
  f.View(80, 20);
  // Channel 1 row r holds note r, so shifts show up as off-by-one notes.
  for (int r = 0; r < 64; ++r) f.Cell(r, 1) = Note(r % 120);
  f.editor.Cursor.Channel = 1;
  f.editor.Cursor.Row = 10;
  // Insert pushes rows 10..62 down one and empties row 10, dropping the old row 63.
  f.Key(VK_INSERT);
  EXPECT_TRUE(SameCell(f.Cell(10, 1), kEmptyCell));
  EXPECT_EQ(f.Cell(11, 1).Note, 10);
  EXPECT_EQ(f.Cell(63, 1).Note, 62);
  // Delete pulls the rows back up and empties row 63. That is two edits, two lock holds.
  f.Key(VK_DELETE);
  EXPECT_EQ(f.Cell(10, 1).Note, 10);
  EXPECT_EQ(f.Cell(62, 1).Note, 62);
  EXPECT_TRUE(SameCell(f.Cell(63, 1), kEmptyCell));
  EXPECT_EQ(f.lock.holds, 2);
  // At row 63 both only empty the cursor cell.
  f.editor.Cursor.Row = 63;
  f.Cell(63, 1) = Note(5);
  f.Key(VK_INSERT);
  EXPECT_TRUE(SameCell(f.Cell(63, 1), kEmptyCell));
  EXPECT_EQ(f.Cell(62, 1).Note, 62);
  f.Cell(63, 1) = Note(5);
  f.Key(VK_DELETE);
  EXPECT_TRUE(SameCell(f.Cell(63, 1), kEmptyCell));
  EXPECT_EQ(f.Cell(62, 1).Note, 62);
  EXPECT_EQ(f.Cell(0, 0).Note, 255);  // other channels untouched
}

TEST(PatternEditorKeys, FollowModeIgnoresAllButChords) {
  EditorFixture f;
  KeyboardLayout = 0;
  f.View(80, 20);
  f.editor.Play.IsPlaying = -1;
  f.editor.Play.IsFollowing = -1;
  // While playing and following, every one of these plain keys is ignored: no move, no octave
  // change, no edit.
  for (std::uint16_t key : {std::uint16_t('Z'), VK_DOWN, VK_TAB, VK_INSERT, VK_DELETE, VK_SPACE, VK_MULTIPLY})
    f.Key(key);
  EXPECT_EQ(f.editor.Cursor.Row, 0);
  EXPECT_EQ(f.editor.Cursor.Channel, 0);
  EXPECT_EQ(f.editor.Entry.Octave, 3);
  EXPECT_EQ(f.song->Modified, kFalse);
  // Chords and Shift+Insert/Delete still work.
  f.Key('A', ssCtrl);
  EXPECT_TRUE(f.editor.Selection.Active);
  f.Cell(0, 0) = Note(40);
  f.Key(VK_DELETE, ssShift);  // cut
  // Ctrl+A selected the whole pattern, so the cut holds all 64 rows.
  EXPECT_EQ(f.host.clipboard.size(), 64u);
  EXPECT_TRUE(SameCell(f.Cell(0, 0), kEmptyCell));
  f.Key(VK_INSERT, ssShift);  // paste back
  EXPECT_EQ(f.Cell(0, 0).Note, 40);
  KeyboardLayout = -1;
}

TEST(PatternEditorKeys, NothingWithoutAPattern) {
  for (int pattern : {254, 255}) {
    EditorFixture f;
    f.View(80, 20);
    f.editor.Pattern.Index = std::uint8_t(pattern);
    // Patterns 254 and 255 give the editor nothing to show, so keys and chords change nothing and
    // never take the lock.
    for (std::uint16_t key : {std::uint16_t('Z'), VK_DOWN, VK_INSERT}) f.Key(key);
    f.Key('A', ssCtrl);
    EXPECT_EQ(f.editor.Cursor.Row, 0);
    EXPECT_FALSE(f.editor.Selection.Active);
    EXPECT_EQ(f.lock.holds, 0);
    EXPECT_EQ(f.song->Modified, kFalse);
  }
}

TEST(PatternEditorKeys, KeyOem5DropsTheShiftState) {
  EditorFixture f;
  f.View(80, 20);
  // With Ctrl it is neither a chord nor a plain key, so nothing is edited or repainted.
  f.Key(VK_OEM_5, ssCtrl);  // no chord, no plain action either
  EXPECT_EQ(f.lock.holds, 0);
  EXPECT_EQ(f.host.repaints, 0);
}

// The note keys of the three layouts: semitone and octave change, or none.
TEST(PatternEditorKeys, KeyToNoteLayouts) {
  struct Row {
    char key;
    // The octave step is added to the octave passed in, which starts at 4 in each check below.
    int qwerty[2], qwertz[2], azerty[2];  // {semitone, octave step}; semitone -1: no note
  };
  const Row table[] = {
      {'Z', {0, 0}, {9, 1}, {2, 1}},    {'Y', {9, 1}, {0, 0}, {9, 1}},    {'W', {2, 1}, {2, 1}, {0, 0}},
      {'A', {-1, 0}, {-1, 0}, {0, 1}},  {'Q', {0, 1}, {0, 1}, {-1, 0}},   {'M', {11, 0}, {11, 0}, {-1, 0}},
      {'K', {-1, 0}, {-1, 0}, {11, 0}}, {'S', {1, 0}, {1, 0}, {1, 0}},    {'X', {2, 0}, {2, 0}, {2, 0}},
      {'D', {3, 0}, {3, 0}, {3, 0}},    {'C', {4, 0}, {4, 0}, {4, 0}},    {'V', {5, 0}, {5, 0}, {5, 0}},
      {'G', {6, 0}, {6, 0}, {6, 0}},    {'B', {7, 0}, {7, 0}, {7, 0}},    {'H', {8, 0}, {8, 0}, {8, 0}},
      {'N', {9, 0}, {9, 0}, {9, 0}},    {'J', {10, 0}, {10, 0}, {10, 0}}, {'2', {1, 1}, {1, 1}, {1, 1}},
      {'3', {3, 1}, {3, 1}, {3, 1}},    {'E', {4, 1}, {4, 1}, {4, 1}},    {'R', {5, 1}, {5, 1}, {5, 1}},
      {'5', {6, 1}, {6, 1}, {6, 1}},    {'T', {7, 1}, {7, 1}, {7, 1}},    {'6', {8, 1}, {8, 1}, {8, 1}},
      {'7', {10, 1}, {10, 1}, {10, 1}}, {'U', {11, 1}, {11, 1}, {11, 1}}, {'I', {0, 2}, {0, 2}, {0, 2}},
      {'9', {1, 2}, {1, 2}, {1, 2}},    {'O', {2, 2}, {2, 2}, {2, 2}},    {'0', {3, 2}, {3, 2}, {3, 2}},
      {'P', {4, 2}, {4, 2}, {4, 2}},
  };
  for (const Row& row : table) {
    const int* expected[3] = {row.qwerty, row.qwertz, row.azerty};
    // Layout -1 is expected to act as QWERTY and layout 3 to have no notes. When there is no note,
    // the 77 and 4 put in beforehand must come back unchanged.
    for (int layout = -1; layout <= 3; ++layout) {
      std::int32_t semitone = 77, octave = 4;
      const bool ok = KeyToNote(std::uint8_t(row.key), semitone, octave, layout);
      const int* e = layout < 0 ? row.qwerty : layout <= 2 ? expected[layout] : nullptr;
      if (!e || e[0] < 0) {
        EXPECT_FALSE(ok) << row.key << " layout " << layout;
        EXPECT_EQ(semitone, 77);
        EXPECT_EQ(octave, 4);
      } else {
        EXPECT_TRUE(ok) << row.key << " layout " << layout;
        EXPECT_EQ(semitone, e[0]) << row.key << " layout " << layout;
        EXPECT_EQ(octave, 4 + e[1]) << row.key << " layout " << layout;
      }
    }
  }
  // In all three layouts, '1' and key 221 return special values with octave -1.
  for (int layout = 0; layout <= 2; ++layout) {
    std::int32_t semitone = 0, octave = 4;
    EXPECT_TRUE(KeyToNote('1', semitone, octave, layout));
    EXPECT_EQ(semitone, 254);
    EXPECT_EQ(octave, -1);
    octave = 4;
    EXPECT_TRUE(KeyToNote(221, semitone, octave, layout));
    EXPECT_EQ(semitone, 252);
    EXPECT_EQ(octave, -1);
    for (char key : {'F', 'L', '4', '8'}) EXPECT_FALSE(KeyToNote(std::uint8_t(key), semitone, octave, layout)) << key;
  }
  // Digit and letter keys map to their own character; keypad keys and space give 0.
  EXPECT_EQ(KeyToChar('7'), '7');
  EXPECT_EQ(KeyToChar('Q'), 'Q');
  EXPECT_EQ(KeyToChar(VK_NUMPAD0), 0);
  EXPECT_EQ(KeyToChar(VK_SPACE), 0);
}

}  // namespace
}  // namespace morvandelisk
