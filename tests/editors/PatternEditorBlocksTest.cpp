// Block operations, undo, channel mutes, menus and the mouse state machine
// of the pattern editor.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tests/editors/EditorTestSupport.h"

namespace morvandelisk {
namespace {

using namespace editortest;

// The corners are stored exactly as given, in any order, so the editor has to order them itself.
// DeleteRowsOfTwoChannels passes rows 12 to 10 and channels 3 to 2.
void Select(TPatternEditorCore& e, int r0, int r1, int c0, int c1) {
  e.Selection.Active = 1;
  e.Selection.StartRow = r0;
  e.Selection.EndRow = r1;
  e.Selection.StartChannel = c0;
  e.Selection.EndChannel = c1;
}

// Every cell numbered by its place, so moved cells can be traced.
void Number(EditorFixture& f) {
  // Each cell gets its row as the note and its channel + 1 as the instrument. The cell at row 14,
  // channel 1 holds note 14, instrument 2.
  for (int r = 0; r < 64; ++r)
    for (int c = 0; c < 32; ++c) f.Cell(r, c) = Note(r, c + 1, 255, 0, 0);
}

TEST(PatternEditorBlocks, DeleteRowsOfTwoChannels) {
  EditorFixture f;
  Number(f);
  // Three rows are removed in channels 2 and 3, so every lower row in those channels moves up by
  // 3.
  Select(f.editor, 12, 10, 3, 2);  // corners given backwards
  f.editor.DeleteBlock();
  for (int c : {2, 3}) {
    // Row r now holds the old row r + 3, and rows 61 to 63 are left empty.
    for (int r = 10; r < 61; ++r) EXPECT_EQ(f.Cell(r, c).Note, r + 3) << r;
    for (int r = 61; r < 64; ++r) EXPECT_TRUE(SameCell(f.Cell(r, c), kEmptyCell)) << r;
  }
  // Channels outside the selection keep their cells.
  EXPECT_EQ(f.Cell(10, 1).Note, 10);
  EXPECT_EQ(f.Cell(10, 4).Note, 10);
  // The cursor lands on the block's top-left corner after the corners are ordered. The lock is
  // taken once for the whole deletion.
  EXPECT_EQ(f.editor.Cursor.Row, 10);
  EXPECT_EQ(f.editor.Cursor.Channel, 2);
  EXPECT_FALSE(f.editor.Selection.Active);
  EXPECT_EQ(f.lock.holds, 1);
  EXPECT_EQ(f.song->Modified, kTrue);
}

TEST(PatternEditorBlocks, PasteFourRowsAtRow62) {
  EditorFixture f;
  Number(f);
  Select(f.editor, 0, 3, 0, 1);
  // Copying rows 0 to 3 of channels 0 and 1 gives a block four rows by two channels.
  f.editor.CopyBlock();
  EXPECT_EQ(f.song->Modified, kFalse);  // a copy changes nothing
  EXPECT_EQ(f.editor.History.List.Count(), 0);
  f.editor.Cursor.Row = 62;
  f.editor.Cursor.Channel = 5;
  f.editor.PasteBlock();
  // Pasting at row 62 fits only two of the four rows. Row 62, channel 5 gets the old row 0,
  // channel 0 cell: note 0, instrument 1.
  EXPECT_EQ(f.Cell(62, 5).Note, 0);
  EXPECT_EQ(f.Cell(62, 5).Instrument, 1);
  EXPECT_EQ(f.Cell(63, 6).Note, 1);
  EXPECT_EQ(f.Cell(63, 6).Instrument, 2);
  // The row above the paste point is not touched.
  EXPECT_EQ(f.Cell(61, 5).Note, 61);
  // The cursor moves past the pasted rows but stops at row 63.
  EXPECT_EQ(f.editor.Cursor.Row, 63);
  EXPECT_FALSE(f.editor.Selection.Active);
}

TEST(PatternEditorBlocks, PasteInsertsAndPutOverwrites) {
  EditorFixture f;
  Number(f);
  // The clipboard holds rows of cells; here there are two rows, one cell wide.
  f.host.clipboard = {{Note(100)}, {Note(101)}};
  f.editor.Cursor.Row = 10;
  f.editor.Cursor.Channel = 31;  // the clipboard is one channel wide
  // Paste inserts, so the rows below move down by 2. The old row 61 ends at 63, and the old rows
  // 62 and 63 drop off.
  f.editor.PasteBlock();
  EXPECT_EQ(f.Cell(10, 31).Note, 100);
  EXPECT_EQ(f.Cell(11, 31).Note, 101);
  EXPECT_EQ(f.Cell(12, 31).Note, 10);
  EXPECT_EQ(f.Cell(63, 31).Note, 61);
  // The cursor moves below the pasted block: 10 + 2 = 12.
  EXPECT_EQ(f.editor.Cursor.Row, 12);
  f.editor.Cursor.Row = 20;
  // Put overwrites without moving rows and leaves the cursor where it was.
  f.editor.PutBlock();
  EXPECT_EQ(f.Cell(20, 31).Note, 100);
  EXPECT_EQ(f.Cell(21, 31).Note, 101);
  EXPECT_EQ(f.Cell(22, 31).Note, 20);
  EXPECT_EQ(f.editor.Cursor.Row, 20);
  // Each of the two block edits takes the lock once.
  EXPECT_EQ(f.lock.holds, 2);
}

TEST(PatternEditorBlocks, EmptyClipboardCostsNoUndoStep) {
  EditorFixture f;
  // One undo step is pushed by hand. With an empty clipboard, neither the calls nor their key
  // chords add a step, modify the song or take the lock.
  f.editor.PushUndo();
  f.editor.PasteBlock();
  f.editor.PutBlock();
  f.Key('V', ssCtrl);
  f.Key('V', ssCtrl | ssShift);
  EXPECT_EQ(f.editor.History.List.Count(), 1);
  EXPECT_EQ(f.song->Modified, kFalse);
  EXPECT_EQ(f.lock.holds, 0);
}

TEST(PatternEditorBlocks, TransposeAndInstruments) {
  EditorFixture f;
  // The notes test the edges: 119 near the top, 1 at the bottom, and 0, 254 and 121, which lie
  // outside 1 to 120.
  f.Cell(0, 0) = Note(119, 3);
  f.Cell(1, 0) = Note(1, 0);
  f.Cell(2, 0) = Note(0, 5);
  f.Cell(3, 0) = Note(254, 5);
  f.Cell(4, 0) = Note(121, 5);
  Select(f.editor, 0, 4, 0, 0);
  f.editor.Transpose(12);
  // 119 + 12 stops at 120, and 1 + 12 gives 13. Notes 0, 254 and 121 are not transposed.
  EXPECT_EQ(f.Cell(0, 0).Note, 120);
  EXPECT_EQ(f.Cell(1, 0).Note, 13);
  EXPECT_EQ(f.Cell(2, 0).Note, 0);
  EXPECT_EQ(f.Cell(3, 0).Note, 254);
  EXPECT_EQ(f.Cell(4, 0).Note, 121);
  f.editor.Transpose(-12);
  f.editor.Transpose(-12);
  // 13 - 12 is 1, and a further -12 stays at 1. 120 - 24 gives 96.
  EXPECT_EQ(f.Cell(1, 0).Note, 1);
  EXPECT_EQ(f.Cell(0, 0).Note, 96);
  f.editor.Entry.Instrument = 9;
  f.editor.ChangeInstrument();
  // Only cells that already carry an instrument take Entry.Instrument; row 1 had instrument 0 and
  // keeps it.
  EXPECT_EQ(f.Cell(0, 0).Instrument, 9);
  EXPECT_EQ(f.Cell(1, 0).Instrument, 0);
  // Four block edits take the lock four times.
  EXPECT_EQ(f.lock.holds, 4);
}

TEST(PatternEditorBlocks, InterpolateAndClearColumns) {
  EditorFixture f;
  f.Cell(0, 0) = Note(255, 0, 0, 4, 0x10);
  f.Cell(4, 0) = Note(255, 0, 64, 9, 0x00);
  f.Cell(0, 1) = Note(255, 0, 60);
  // Cell arguments: note, instrument, volume, effect, effect parameter.
  f.Cell(4, 1) = Note(255, 0, 255);  // 255 is taken as a number
  Select(f.editor, 0, 4, 0, 1);
  f.editor.InterpolateVolumeColumn();
  // Channel 1 steps by (255 - 60) / 4 = 48.75 per row and truncates: 108.75 becomes 108, 157.5
  // becomes 157, and 206.25 becomes 206.
  const int expected0[] = {0, 16, 32, 48, 64}, expected1[] = {60, 108, 157, 206, 255};
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(f.Cell(r, 0).Volume, expected0[r]) << r;
    EXPECT_EQ(f.Cell(r, 1).Volume, expected1[r]) << r;
  }
  f.editor.InterpolateEffectColumn();
  const int parameters[] = {16, 12, 8, 4, 0};
  for (int r = 0; r < 5; ++r) {
    // Every row, the last included, takes the first row's effect 4. Only the parameter is
    // interpolated, from 16 down to 0 in steps of 4.
    EXPECT_EQ(f.Cell(r, 0).Effect, 4);
    EXPECT_EQ(f.Cell(r, 0).EffectParameter, parameters[r]) << r;
  }
  // The chords keep the selection; the menu entries drop it.
  f.Key('K', ssCtrl | ssShift);
  EXPECT_TRUE(f.editor.Selection.Active);
  EXPECT_EQ(f.Cell(2, 0).Effect, 0);
  f.editor.RunMenuCommand(TPatternMenuCommand::ClearVolume);
  EXPECT_FALSE(f.editor.Selection.Active);
  // Clearing the volume column sets it to 255.
  EXPECT_EQ(f.Cell(2, 0).Volume, 255);
  // A block of one row changes no cell.
  f.Cell(7, 0) = Note(255, 0, 33);
  Select(f.editor, 7, 7, 0, 0);
  // A one-row block has equal start and end rows, so there is nothing to interpolate.
  f.editor.InterpolateVolumeColumn();
  EXPECT_EQ(f.Cell(7, 0).Volume, 33);
}

TEST(PatternEditorBlocks, MoveBlock) {
  EditorFixture f;
  Number(f);
  Select(f.editor, 10, 11, 4, 5);
  f.editor.Mouse.Drag.StartRow = 10;
  f.editor.Mouse.Drag.StartChannel = 4;
  f.editor.Mouse.Drag.TargetRow = 11;
  f.editor.Mouse.Drag.TargetChannel = 4;
  // The drag runs from row 10, channel 4 to row 11, channel 4, so the block of rows 10 and 11,
  // channels 4 and 5, moves down one row.
  f.editor.MoveBlock();
  // Source cells that the moved block does not cover are emptied. Row 13 lies outside both the
  // block and its target, so it keeps note 13.
  EXPECT_TRUE(SameCell(f.Cell(10, 4), kEmptyCell));
  EXPECT_TRUE(SameCell(f.Cell(10, 5), kEmptyCell));
  EXPECT_EQ(f.Cell(11, 4).Note, 10);
  EXPECT_EQ(f.Cell(12, 5).Note, 11);
  EXPECT_EQ(f.Cell(13, 5).Note, 13);
  // Onto row 63: only the first row lands.
  Number(f);
  f.editor.Mouse.Drag.TargetRow = 63;
  // The drag still starts at row 10, so the offset is 53 rows. Only the block's first row lands on
  // row 63, and the source cells are emptied.
  f.editor.MoveBlock();
  EXPECT_EQ(f.Cell(63, 4).Note, 10);
  EXPECT_EQ(f.Cell(63, 4).Instrument, 5);
  EXPECT_TRUE(SameCell(f.Cell(11, 4), kEmptyCell));
  EXPECT_EQ(f.lock.holds, 2);
}

TEST(PatternEditorBlocks, ChannelMutes) {
  EditorFixture f;
  f.song->Header.DefaultPan = 0;
  f.song->ChannelPanning[3] = 0x27;
  f.editor.Mouse.HeaderChannel = 3;
  f.editor.MuteChannel();
  // Muting sets bit 0x40 of the channel's panning, turning 0x27 into 0x67. It also changes
  // DefaultPan and marks the song modified without pushing an undo step.
  EXPECT_EQ(f.song->ChannelPanning[3], 0x67);
  EXPECT_EQ(f.song->Header.DefaultPan, 252);
  EXPECT_EQ(f.song->Modified, kTrue);
  EXPECT_EQ(f.editor.History.List.Count(), 0);
  f.editor.UnmuteChannel();
  EXPECT_EQ(f.song->ChannelPanning[3], 0x27);
  f.editor.MuteAllExceptChannel();
  // Only channel 3 stays without the mute bit.
  for (int c = 0; c < 32; ++c) EXPECT_EQ(bool(f.song->ChannelPanning[c] & 0x40), c != 3) << c;
  f.editor.UnmuteAll();
  for (int c = 0; c < 32; ++c) EXPECT_FALSE(f.song->ChannelPanning[c] & 0x40);
  // Each of the four mute commands takes the lock once.
  EXPECT_EQ(f.lock.holds, 4);
  // A header channel outside the grid mutes nothing.
  f.song->Modified = kFalse;
  f.editor.Mouse.HeaderChannel = 40;
  // Channel 40 is past the 32 channels, so nothing changes and Modified stays false.
  f.editor.MuteChannel();
  EXPECT_EQ(f.song->Modified, kFalse);
}

TEST(PatternEditorUndo, GrowthRule) {
  TPatternEditorUndoList list;
  auto snapshot = std::make_unique<TPatternUndoSnapshot>();
  std::vector<int> capacities;
  for (int i = 0; i < 100; ++i) {
    snapshot->Pattern = i;
    EXPECT_EQ(list.Add(*snapshot), i);
    if (capacities.empty() || capacities.back() != list.Capacity()) capacities.push_back(list.Capacity());
  }
  // Capacity grows by 4 up to 8, by 16 up to 64, then by a quarter: 76 + 19 = 95, and 95 + 23 =
  // 118.
  EXPECT_EQ(capacities, (std::vector<int>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
  list.Get(57, *snapshot);
  EXPECT_EQ(snapshot->Pattern, 57);
  list.Delete(0);
  list.Get(0, *snapshot);
  EXPECT_EQ(snapshot->Pattern, 1);
  // Reading outside the list fills the snapshot with zeros.
  list.Get(500, *snapshot);
  EXPECT_EQ(snapshot->Pattern, 0);  // outside: zero-filled
  // A negative count and a very large capacity leave all 99 entries in place.
  list.SetCount(-1);
  list.SetCapacity(208980);
  EXPECT_EQ(list.Count(), 99);
  // Clear releases the capacity too, not just the entries.
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Capacity(), 0);
}

TEST(PatternEditorUndo, KeepsTwentyFourSteps) {
  EditorFixture f;
  f.View(80, 20);
  // With keyboard layout 0, 'Z' enters a note (36, by the check below). The global layout is reset
  // to -1 at the end of the test.
  KeyboardLayout = 0;
  for (int i = 0; i < 25; ++i) {
    f.editor.Cursor.Row = i;
    f.Key('Z');
  }
  // 25 note entries leave only the last 24 undo steps.
  EXPECT_EQ(f.editor.History.List.Count(), 24);
  // The 30 undo keys are more than the steps kept, and the extra presses change nothing.
  for (int i = 0; i < 30; ++i) f.Key('Z', ssCtrl);
  // The first note could not be undone any more.
  EXPECT_EQ(f.Cell(0, 0).Note, 36);
  for (int r = 1; r < 25; ++r) EXPECT_EQ(f.Cell(r, 0).Note, 255) << r;
  KeyboardLayout = -1;
}

struct UndoCase {
  const char* name;
  bool block;  // works on the selection rows 3..6, channels 2..4
  std::function<void(EditorFixture&)> edit;
};

// Each edit starts on a filled pattern 3 with a set cursor and selection. It must push exactly one
// undo step, and that step must restore the cells, the pattern index, the cursor, the first
// channel and the selection with its active flag, even after the view has moved.
TEST(PatternEditorUndo, RestoresEveryKindOfEdit) {
  const UndoCase cases[] = {
      {"note", false, [](EditorFixture& f) { f.Key('Z'); }},
      {"space", false, [](EditorFixture& f) { f.Key(VK_SPACE); }},
      {"insert", false, [](EditorFixture& f) { f.Key(VK_INSERT); }},
      {"delete", false, [](EditorFixture& f) { f.Key(VK_DELETE); }},
      {"paste", false,
       [](EditorFixture& f) {
         f.host.clipboard = {{Note(9), Note(9)}}, f.Key('V', ssCtrl);
       }},
      {"put", false, [](EditorFixture& f) { f.host.clipboard = {{Note(9)}}, f.Key('V', ssCtrl | ssShift); }},
      {"clear block", true, [](EditorFixture& f) { f.Key(VK_SPACE); }},
      {"delete block", true, [](EditorFixture& f) { f.Key(VK_DELETE); }},
      {"cut", true, [](EditorFixture& f) { f.Key('X', ssCtrl); }},
      {"transpose", true, [](EditorFixture& f) { f.Key(VK_ADD, ssCtrl); }},
      {"instrument", true, [](EditorFixture& f) { f.Key('I', ssCtrl); }},
      {"volumes", true, [](EditorFixture& f) { f.Key('J', ssCtrl); }},
      {"effects", true, [](EditorFixture& f) { f.Key('K', ssCtrl); }},
      {"move", true,
       [](EditorFixture& f) {
         f.editor.Mouse.Drag.StartRow = 3, f.editor.Mouse.Drag.StartChannel = 2;
         f.editor.Mouse.Drag.TargetRow = 9, f.editor.Mouse.Drag.TargetChannel = 1;
         f.editor.MoveBlock();
       }},
  };
  for (const UndoCase& c : cases) {
    EditorFixture f;
    KeyboardLayout = 0;
    f.View(40, 10);
    f.editor.Pattern.Index = 3;
    for (int r = 0; r < 64; ++r)
      for (int ch = 0; ch < 32; ++ch) f.Cell(r, ch) = Note((r * 5 + ch) % 120, 2, (r * r) % 65, 1 + r % 26, r * r);
    f.editor.Cursor.Row = 5;
    f.editor.Cursor.Channel = 3;
    f.editor.Cursor.FirstChannel = 2;
    Select(f.editor, 3, 6, 2, 4);
    f.editor.Selection.Active = c.block;
    // The 64 x 32 cells are copied, and the memcmp compares 5 bytes per cell.
    const std::vector<TMorvandeliskPatternNote> before(&f.Cell(0, 0), &f.Cell(0, 0) + 64 * 32);
    c.edit(f);
    ASSERT_EQ(f.editor.History.List.Count(), 1) << c.name;
    // The edit has to change something, otherwise the undo check proves nothing.
    ASSERT_NE(std::memcmp(before.data(), &f.Cell(0, 0), before.size() * 5), 0) << c.name << " changed nothing";
    // The view moves elsewhere before the undo.
    f.editor.Pattern.Index = 0;
    f.editor.Cursor.Row = 40;
    f.editor.Cursor.Channel = 0;
    f.editor.Cursor.FirstChannel = 0;
    Select(f.editor, 0, 0, 0, 0);
    // The active flag is inverted so that the undo has to put it back.
    f.editor.Selection.Active = !c.block;
    f.Key('Z', ssCtrl);
    EXPECT_EQ(f.editor.Pattern.Index, 3) << c.name;
    EXPECT_EQ(std::memcmp(before.data(), &f.Cell(0, 0), before.size() * 5), 0) << c.name;
    EXPECT_EQ(f.editor.Cursor.Row, 5) << c.name;
    EXPECT_EQ(f.editor.Cursor.Channel, 3) << c.name;
    EXPECT_EQ(f.editor.Cursor.FirstChannel, 2) << c.name;
    EXPECT_EQ(f.editor.Selection.StartRow, 3) << c.name;
    EXPECT_EQ(f.editor.Selection.EndRow, 6) << c.name;
    EXPECT_EQ(f.editor.Selection.StartChannel, 2) << c.name;
    EXPECT_EQ(f.editor.Selection.EndChannel, 4) << c.name;
    EXPECT_EQ(bool(f.editor.Selection.Active), c.block) << c.name;
    EXPECT_EQ(f.lock.depth(), 0) << c.name;
    // The undo writes only pattern 3; pattern 0's first cell is still empty.
    EXPECT_EQ(f.song->Patterns[0][0][0].Note, 255) << c.name;
  }
  KeyboardLayout = -1;
}

TEST(PatternEditorUndo, ClearedWhenTheSongIsReplaced) {
  EditorFixture f;
  KeyboardLayout = 0;
  f.View(40, 10);
  f.Key('Z');
  // New: the main window re-initialises the song and clears the undo list.
  SongDone(f.song.get());
  SongInit(f.song.get(), 44100);
  f.song->Modified = kFalse;
  f.editor.ClearUndo();
  f.editor.ClearClipboard();
  f.Key('Z', ssCtrl);
  EXPECT_TRUE(SameCell(f.Cell(0, 0), kEmptyCell));
  EXPECT_EQ(f.song->Modified, kFalse);
  KeyboardLayout = -1;
}

TEST(PatternEditorMenus, Captions) {
  std::string edit;
  // Captions are joined with "|". "-" is a separator, and "&" marks the accelerator letter.
  for (const auto& e : PatternEditorMenuEntries(TPatternEditorMenu::Edit)) edit += std::string(e.Caption) + "|";
  EXPECT_EQ(edit,
            "&Copy|&Paste|-|C&ut|Put (&overwrite)|-|C&lear|&Delete|-|Transpose -1|Transpose -12|Transpose +12|"
            "Transpose +1|-|Change instrument|-|&Interpolate volume column|Interpolate &effect column|-|"
            "Clear volume col&umn|Cle&ar effect column|");
  const auto empty = PatternEditorMenuEntries(TPatternEditorMenu::Empty);
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_STREQ(empty[0].Caption, "(None)");
  EXPECT_FALSE(empty[0].Enabled);
  std::string channel;
  for (const auto& e : PatternEditorMenuEntries(TPatternEditorMenu::Channel)) channel += std::string(e.Caption) + "|";
  EXPECT_EQ(channel, "&Mute channel|&Unmute channel|&Mute all except this channel|&Unmute all|");
  // The paste menu has two entries.
  EXPECT_EQ(PatternEditorMenuEntries(TPatternEditorMenu::Paste).size(), 2u);
}

// ---------------------------------------------------------------------------
// Mouse: an 80 x 20 character view of 8 x 17 pixels, cursor row 20, so text
// row y shows pattern row 11 + y.

struct MouseFixture : EditorFixture {
  MouseFixture() {
    View(80, 20);
    editor.Cursor.Row = 20;
  }
  // The centre pixel of character i of a cell.
  std::pair<int, int> At(int row, int channel, int i = 5) const {
    // Three characters of row prefix come first, then 12 characters per channel from FirstChannel,
    // 8 pixels each, plus 4 for the centre. Channel 2, character 1 gives (3 + 24 + 1) * 8 + 4 =
    // 228.
    const int x = (3 + (channel - editor.Cursor.FirstChannel) * 12 + i) * 8 + 4;
    // Rows are counted from the cursor row minus half the visible rows, 17 pixels each, plus 8 for
    // the centre.
    const int y = (row - editor.Cursor.Row + editor.Text.VisibleRows / 2) * 17 + 8;
    return {x, y};
  }
  void Press(std::pair<int, int> p, TMouseButton b = TMouseButton::mbLeft) {
    editor.MouseDown(b, 0, p.first, p.second);
  }
  void Move(std::pair<int, int> p) { editor.MouseMove(0, p.first, p.second); }
  void Release(std::pair<int, int> p, TMouseButton b = TMouseButton::mbLeft) {
    editor.MouseUp(b, 0, p.first, p.second);
  }
  void Click(std::pair<int, int> p) { Press(p), Release(p); }
};

TEST(PatternEditorMouse, ClickMovesTheCursor) {
  MouseFixture f;
  f.editor.Cursor.Column = 7;
  // The click moves the cursor to row 15, channel 2, and character 1 sets column 0.
  f.Click(f.At(15, 2, 1));  // the accidental: column 0
  EXPECT_EQ(f.editor.Cursor.Row, 15);
  EXPECT_EQ(f.editor.Cursor.Channel, 2);
  EXPECT_EQ(f.editor.Cursor.Column, 0);
  EXPECT_FALSE(f.editor.Selection.Active);
  // Character 11 is the gap between channels, so the click keeps the cursor column.
  f.Click(f.At(f.editor.Cursor.Row, 3, 11));  // the gap keeps the column
  EXPECT_EQ(f.editor.Cursor.Channel, 3);
  EXPECT_EQ(f.editor.Cursor.Column, 0);
  f.Click(f.At(f.editor.Cursor.Row, 3, 9));
  EXPECT_EQ(f.editor.Cursor.Column, 9);
  // Each of the three clicks gives focus to the editor.
  EXPECT_GE(f.host.focus, 3);
  EXPECT_EQ(f.song->Modified, kFalse);
}

TEST(PatternEditorMouse, ClickInsideTheSelectionChangesNothing) {
  MouseFixture f;
  Select(f.editor, 14, 18, 1, 2);
  // A press and release inside the selection starts a block drag and drops it onto itself, so
  // nothing moves and no undo step is pushed.
  f.Click(f.At(16, 2));
  EXPECT_TRUE(f.editor.Selection.Active);
  EXPECT_EQ(f.editor.Selection.StartRow, 14);
  EXPECT_EQ(f.editor.Selection.EndChannel, 2);
  EXPECT_EQ(f.editor.Cursor.Row, 20);
  EXPECT_EQ(f.editor.Mouse.DraggingBlock, 0);
  EXPECT_EQ(f.editor.History.List.Count(), 0);  // dropped onto itself
}

TEST(PatternEditorMouse, ClicksOutsideTheGridAreClamped) {
  MouseFixture f;
  f.editor.Cursor.Row = 60;
  // Row 66 is clamped to 63. Channel 34, seen from first channel 29, is clamped to 31.
  f.Click(f.At(66, 1));
  EXPECT_EQ(f.editor.Cursor.Row, 63);
  f.editor.Cursor.FirstChannel = 29;
  f.Click(f.At(f.editor.Cursor.Row, 34));
  EXPECT_EQ(f.editor.Cursor.Channel, 31);
}

TEST(PatternEditorMouse, DragSelectsAndScrolls) {
  MouseFixture f;
  f.Press(f.At(15, 4));
  f.Move(f.At(17, 4));
  // The release row, 19, ends the selection; the cursor stays at row 20.
  f.Release(f.At(19, 4));
  EXPECT_TRUE(f.editor.Selection.Active);
  EXPECT_EQ(f.editor.Selection.StartRow, 15);
  EXPECT_EQ(f.editor.Selection.EndRow, 19);
  EXPECT_EQ(f.editor.Selection.StartChannel, 4);
  EXPECT_EQ(f.editor.Selection.EndChannel, 4);
  EXPECT_EQ(f.editor.Cursor.Row, 20);
  // Past the bottom edge: one row per mouse event.
  f.editor.Selection.Active = 0;
  f.Press(f.At(25, 1));
  // A y of 20 rows * 17 + 30 lies below the view. Each of the three moves there scrolls one row,
  // from 20 to 23.
  const int below = 20 * 17 + 30;
  for (int i = 0; i < 3; ++i) f.editor.MouseMove(0, 100 + i, below + i);
  EXPECT_EQ(f.editor.Cursor.Row, 23);
  f.Release({100, below + 5});
  EXPECT_EQ(f.editor.Selection.StartRow, 25);
  // The selection follows the scrolled rows past row 25.
  EXPECT_GT(f.editor.Selection.EndRow, 25);
}

TEST(PatternEditorMouse, BlockMove) {
  MouseFixture f;
  Number(f);
  Select(f.editor, 14, 15, 1, 2);
  // A press inside the selection starts a block drag. The move to row 16, channel 2 is an offset
  // of +2 rows and +1 channel.
  f.Press(f.At(14, 1));
  EXPECT_EQ(f.editor.Mouse.DraggingBlock, 1);
  f.Move(f.At(16, 2));
  EXPECT_EQ(f.editor.Mouse.DropStartRow, 16);
  EXPECT_EQ(f.editor.Mouse.DropStartChannel, 2);
  f.Release(f.At(16, 2));
  EXPECT_EQ(f.editor.Mouse.DraggingBlock, 0);
  // The drop resets Drag.StartRow to -1. The selection moves with the block to rows 16 and 17,
  // channels 2 and 3.
  EXPECT_EQ(f.editor.Mouse.Drag.StartRow, -1);
  EXPECT_EQ(f.Cell(16, 2).Note, 14);
  EXPECT_EQ(f.Cell(16, 2).Instrument, 2);
  EXPECT_TRUE(SameCell(f.Cell(14, 1), kEmptyCell));
  EXPECT_EQ(f.editor.Selection.StartRow, 16);
  EXPECT_EQ(f.editor.Selection.EndChannel, 3);
  EXPECT_EQ(f.editor.History.List.Count(), 1);
  EXPECT_EQ(f.lock.holds, 1);
}

TEST(PatternEditorMouse, NoBlockMoveWithoutAPattern) {
  MouseFixture f;
  Number(f);
  // Pattern index 255 selects no pattern, so the drag changes nothing and pattern 0 keeps its
  // cells.
  f.editor.Pattern.Index = 255;
  Select(f.editor, 14, 15, 1, 2);
  f.Press(f.At(14, 1));
  f.Move(f.At(16, 2));
  f.Release(f.At(16, 2));
  EXPECT_EQ(f.editor.History.List.Count(), 0);
  EXPECT_EQ(f.lock.holds, 0);
  EXPECT_EQ(f.song->Patterns[0][14][1].Note, 14);
}

TEST(PatternEditorMouse, HeaderSelectsChannels) {
  MouseFixture f;
  const int headerY = 8;
  f.editor.MouseDown(TMouseButton::mbLeft, 0, (3 + 3 * 12 + 4) * 8, headerY);
  EXPECT_TRUE(f.editor.Selection.Active);
  EXPECT_EQ(f.editor.Selection.StartChannel, 3);
  f.editor.MouseUp(TMouseButton::mbLeft, 0, (3 + 6 * 12 + 4) * 8, headerY);
  EXPECT_EQ(f.editor.Selection.StartRow, 0);
  EXPECT_EQ(f.editor.Selection.EndRow, 63);
  EXPECT_EQ(f.editor.Selection.StartChannel, 3);
  EXPECT_EQ(f.editor.Selection.EndChannel, 6);
}

TEST(PatternEditorMouse, MenusOnTheRightButton) {
  MouseFixture f;
  // With nothing selected and an empty clipboard, the right button shows the Empty menu. A filled
  // clipboard gives Paste, and a selection gives Edit.
  f.Press(f.At(15, 1), TMouseButton::mbRight);
  f.host.clipboard = {{Note(1)}};
  f.Press(f.At(15, 1), TMouseButton::mbRight);
  Select(f.editor, 0, 1, 0, 0);
  f.Press(f.At(15, 1), TMouseButton::mbRight);
  // y = 3 is in the header, and x = (3 + 24) * 8 falls in channel 2, so the Channel menu opens for
  // that channel.
  f.editor.MouseDown(TMouseButton::mbRight, 0, (3 + 2 * 12) * 8, 3);
  ASSERT_EQ(f.host.menus.size(), 4u);
  EXPECT_EQ(f.host.menus[0].menu, TPatternEditorMenu::Empty);
  EXPECT_EQ(f.host.menus[1].menu, TPatternEditorMenu::Paste);
  EXPECT_EQ(f.host.menus[2].menu, TPatternEditorMenu::Edit);
  EXPECT_EQ(f.host.menus[3].menu, TPatternEditorMenu::Channel);
  EXPECT_EQ(f.editor.Mouse.HeaderChannel, 2);
  // No cell menu without a pattern.
  f.editor.Pattern.Index = 254;
  f.Press(f.At(15, 1), TMouseButton::mbRight);
  EXPECT_EQ(f.host.menus.size(), 4u);
}

TEST(PatternEditorMouse, FollowModeLeavesOnlyTheChannelMenu) {
  MouseFixture f;
  Number(f);
  // While playing and following, drags, clicks, double-clicks and the wheel change nothing. The
  // wheel still returns true, and only the header's Channel menu opens.
  f.editor.Play.IsPlaying = -1;
  f.editor.Play.IsFollowing = -1;
  Select(f.editor, 14, 15, 1, 2);
  f.Press(f.At(14, 1));
  f.Move(f.At(16, 2));
  f.Release(f.At(16, 2));
  f.Click(f.At(30, 5));
  f.Press(f.At(15, 1), TMouseButton::mbRight);
  f.editor.MouseDown(TMouseButton::mbRight, 0, 40, 3);
  f.editor.DblClick();
  EXPECT_EQ(f.editor.MouseWheel(-120, 1000), true);
  EXPECT_EQ(f.editor.Cursor.Row, 20);
  EXPECT_EQ(f.editor.Selection.StartRow, 14);
  EXPECT_TRUE(f.editor.Selection.Active);
  EXPECT_EQ(f.editor.History.List.Count(), 0);
  ASSERT_EQ(f.host.menus.size(), 1u);
  EXPECT_EQ(f.host.menus[0].menu, TPatternEditorMenu::Channel);
}

TEST(PatternEditorMouse, DoubleClickDropsTheSelection) {
  MouseFixture f;
  Select(f.editor, 1, 2, 1, 1);
  f.Press(f.At(30, 5));
  // A double-click drops the selection.
  f.editor.DblClick();
  EXPECT_FALSE(f.editor.Selection.Active);
}

TEST(PatternEditorMouse, WheelRule) {
  struct Case {
    int font;
    std::vector<int> deltas;
    int expectRow;
  };
  // Negative deltas move down. Partial deltas add up to a notch, and a change of direction drops
  // the sum. A delta of at least the control's 340-pixel height is ignored.
  const Case cases[] = {
      {16, {-120}, 21},  // 17-pixel characters: one row per notch
      {16, {120, 120}, 18},
      {6, {-120}, 25},                 // 6-pixel characters: five rows per notch
      {30, {-120}, 21},                // 31-pixel characters: still one row
      {16, {-30, -30, -30, -30}, 21},  // touchpad steps add up
      {16, {-60, 60, -60}, 20},        // a turn of direction starts afresh
      {16, {-240}, 22},
      {16, {-100000}, 20},  // not below the control's height: ignored
  };
  for (const Case& c : cases) {
    EditorFixture f;
    f.editor.Text.FontSize = c.font;
    // The control is 640 by 340 pixels at 96 dpi. RenderView brings the scroll state up to date
    // before the wheel is used.
    f.editor.UpdateTextMetrics(640, 340, 96);
    f.editor.RenderView();
    f.editor.Cursor.Row = 20;
    for (int delta : c.deltas) EXPECT_TRUE(f.editor.MouseWheel(delta, 340));
    EXPECT_EQ(f.editor.Cursor.Row, c.expectRow) << c.font << " " << c.deltas.size();
    // The scroll position is set only when the cursor moves, so it stays 0 when the row is still
    // 20.
    EXPECT_EQ(f.rows.position, f.editor.Cursor.Row == 20 ? 0 : f.editor.Cursor.Row);
  }
  EditorFixture f;
  f.View(80, 20);
  f.editor.Cursor.Row = 2;
  // Two notches up from row 2 stop at row 0.
  f.editor.MouseWheel(120 * 2, 340);
  EXPECT_EQ(f.editor.Cursor.Row, 0);
}

}  // namespace
}  // namespace morvandelisk
