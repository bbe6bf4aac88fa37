// The key table behind the pattern editor's help page: every row's key
// stroke does something on a filled pattern, so the page cannot list a key
// the editor ignores.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "editors/PatternEditorKeyHelp.h"
#include "tests/editors/EditorTestSupport.h"

namespace morvandelisk {
namespace {

using namespace editortest;

// What a key can change: the cells, the cursor, the selection, the
// clipboard, the octave and the undo list.
std::string Fingerprint(EditorFixture& f) {
  const TPatternEditorCore& e = f.editor;
  std::string s(reinterpret_cast<const char*>(f.song->Patterns[e.Pattern.Index]), sizeof(TPatternCells));
  for (std::int32_t v : {e.Cursor.Row, e.Cursor.Channel, e.Cursor.Column, std::int32_t(e.Selection.Active),
                         e.Selection.StartRow, e.Selection.EndRow, e.Selection.StartChannel, e.Selection.EndChannel,
                         e.Entry.Octave, e.History.List.Count(), std::int32_t(f.host.clipboard.size())})
    s += std::to_string(v) + ",";
  return s;
}

// Channel 0 rows 0..7: notes with rising volumes and effect parameters; a
// block over them selected; the clipboard holding a smaller block; one edit
// to undo; the cursor on channel 1 inside the block.
void Fill(EditorFixture& f) {
  f.View(80, 20);
  for (int row = 0; row < 8; ++row) f.Cell(row, 0) = Note(48 + row, 1, row == 7 ? 60 : 10, 4, row == 7 ? 0x50 : 0x10);
  f.editor.Entry.Instrument = 2;
  f.editor.Selection.Active = 1;
  f.editor.Selection.StartRow = 0;
  f.editor.Selection.EndRow = 3;
  f.editor.Selection.StartChannel = f.editor.Selection.EndChannel = 0;
  f.Key('C', ssCtrl);
  f.editor.Cursor.Row = 20;
  f.editor.Cursor.Channel = 5;
  f.Key(VK_INSERT);
  f.editor.Selection.Active = 1;
  f.editor.Selection.StartRow = 0;
  f.editor.Selection.EndRow = 7;
  f.editor.Selection.StartChannel = 0;
  f.editor.Selection.EndChannel = 1;
  f.editor.Cursor.Row = 4;
  f.editor.Cursor.Channel = 1;
  f.editor.Cursor.Column = 0;
}

TEST(PatternEditorKeyHelp, EveryListedKeyDoesSomething) {
  ASSERT_FALSE(PatternEditorKeyHelp().empty());
  for (const TPatternKeyHelpRow& row : PatternEditorKeyHelp()) {
    EditorFixture f;
    Fill(f);
    const std::string before = Fingerprint(f);
    f.Key(row.Key, row.Shift);
    EXPECT_NE(Fingerprint(f), before) << row.Keys;
  }
  // The fingerprint is not simply always different.
  EditorFixture f;
  Fill(f);
  const std::string before = Fingerprint(f);
  f.Key(VK_RETURN);
  EXPECT_EQ(Fingerprint(f), before);
}

TEST(PatternEditorKeyHelp, NoteKeysOfEachLayoutComeFromTheKeyboardTable) {
  for (std::int32_t layout = 0; layout < 3; ++layout) {
    for (const TNoteKeyHelp& key : NoteKeysOfLayout(layout)) {
      std::int32_t semitone = 0, octave = 0;
      ASSERT_TRUE(KeyToNote(std::uint8_t(key.Key), semitone, octave, layout)) << key.Key;
      EXPECT_EQ(semitone, key.Semitone);
      EXPECT_EQ(octave, key.OctaveStep);
    }
  }
  const auto qwerty = NoteKeysOfLayout(0);
  ASSERT_GE(qwerty.size(), 2u);
  EXPECT_EQ(qwerty[0].Key, 'Z');  // C of the base octave
  EXPECT_TRUE(NoteKeysOfLayout(3).empty());
}

}  // namespace
}  // namespace morvandelisk
