/*
 * Implements the order list editor's logic apart from its grid widget. Free helpers search the 256
 * order entries and the patterns, format cells and pick menus, and TPatternOrderEditorCore applies
 * edits to the song. Each order edit takes one path: check the row, take the engine lock, change
 * Song->Orders and possibly Song->Patterns, call FinishEdit to recount the orders and mark the
 * song modified, then leave the lock and call AfterEdit to repaint the grid and show the current
 * row's pattern. Moves of the current row go out through the host and come back through
 * SelectCell, which may make playback jump when the song follows the editor.
 */
#include "editors/PatternOrderLogic.h"

#include <algorithm>
#include <cstring>

#include "editors/PatternEditorText.h"

namespace morvandelisk {

// A linear scan of every entry. The markers 254 and 255 are bytes like any other, so asking for
// one of them reports whether any skip or end entry exists.
bool PatternUsed(const std::uint8_t (&orders)[kOrderCount], std::uint8_t pattern) {
  for (std::uint8_t entry : orders)
    if (entry == pattern) return true;
  return false;
}

// A cell counts as empty when it has no note, instrument 0, no volume, parameter 0 and an effect
// of 0 or 255, so both effect values count as no effect. One non-empty cell anywhere makes the
// whole pattern non-empty.
bool PatternEmpty(const TGeneratorCells& cells) {
  for (const auto& row : cells)
    for (const TMorvandeliskPatternNote& cell : row)
      if (cell.Note != kNoteNone || cell.Instrument != 0 || cell.Volume != kVolumeNone ||
          (cell.Effect != 0 && cell.Effect != 255) || cell.EffectParameter != 0)
        return false;
  return true;
}

// Both tests must hold. A pattern with data is not handed out even when no order entry plays it,
// and an empty one is passed over while an entry refers to it.
std::int32_t FindFreePattern(const TSongEngine& song) {
  // 254 and 255 are the markers: a pattern there could never be played.
  for (std::int32_t p = 0; p <= kLastWritablePattern; ++p)
    if (!PatternUsed(song.Orders, std::uint8_t(p)) && PatternEmpty(song.Patterns[p])) return p;
  return -1;
}

std::int32_t OrderPositionOfPattern(const std::uint8_t (&orders)[kOrderCount], std::int32_t current,
                                    std::uint8_t pattern) {
  // The markers are not patterns, so no position is searched for them.
  if (pattern >= kOrderSkip) return -1;
  // An out-of-range current is first pulled to the nearest valid position, so -5 searches outward
  // from 0.
  current = std::clamp<std::int32_t>(current, 0, kOrderCount - 1);
  // The distance grows from 0, and the earlier position is tested before the later one. With
  // current 10 and the pattern at 8 and at 12, distance 2 finds 8. At distance 0 both tests look
  // at current itself.
  for (std::int32_t distance = 0; distance < kOrderCount; ++distance) {
    if (current - distance >= 0 && orders[current - distance] == pattern) return current - distance;
    if (current + distance < kOrderCount && orders[current + distance] == pattern) return current + distance;
  }
  return -1;
}

std::string PatternNotInOrderListText(std::uint8_t pattern) {
  // The pattern byte becomes two upper-case hexadecimal digits from its high and low nibbles, so
  // 0x2A gives "2A".
  static const char digits[] = "0123456789ABCDEF";
  return std::string("Editing pattern ") + digits[pattern >> 4] + digits[pattern & 15] +
         ", which is not in the order list";
}

std::uint16_t OrderCountOf(const std::uint8_t (&orders)[kOrderCount]) {
  // Scans from the end. Entries 3, 255, 7 followed by all 255 give 3: an end marker before the
  // last real entry does not shorten the count.
  for (int i = kOrderCount - 1; i >= 0; --i)
    if (orders[i] != kOrderEnd) return std::uint16_t(i + 1);
  return 0;
}

std::string OrderCellText(std::int32_t column, std::uint8_t position, std::uint8_t entry) {
  // Column 0 is the position column; any other column shows the entry.
  if (column == 0) return HexTwoDigits(position);
  if (entry == kOrderSkip) return "++";
  if (entry == kOrderEnd) return "--";
  return HexTwoDigits(entry);
}

TOrderCellLook OrderCellLook(bool selected, bool focused, std::int32_t row, const TSongEngine* song) {
  // The tests run in precedence order, so a selected cell that is also being played shows as
  // selected.
  if (selected) return TOrderCellLook::Selected;
  if (focused) return TOrderCellLook::Focused;
  // A null song or a stopped one never gives Playing.
  if (song && song->Playing && song->CurrentOrder == row) return TOrderCellLook::Playing;
  return TOrderCellLook::Normal;
}

namespace {

using C = TOrderMenuCommand;
constexpr TOrderMenuEntry kEntriesMenu[] = {
    {"&Insert pattern", "Ins", C::InsertPosition},
    {"&Delete pattern", "Del", C::DeletePosition},
    {"-", "", C::None},
    {"Create &new pattern", "", C::CreateNewPattern},
    {"D&uplicate", "", C::DuplicatePattern},
    {"Duplicate and &randomize", "", C::DuplicateAndRandomizePattern},
    {"&Copy pattern", "", C::CopyPattern},
    {"&Paste pattern", "", C::PastePattern},
    {"-", "", C::None},
    {"-", "", C::None},
    {"Play at pattern", "", C::PlayAtPattern},
    {"Play pattern in loop", "", C::PlayPatternInLoop},
};
constexpr TOrderMenuEntry kEndWithPasteMenu[] = {
    {"&Insert pattern", "Ins", C::InsertPosition},    {"&Delete pattern", "Del", C::DeletePosition}, {"-", "", C::None},
    {"Create &new pattern", "", C::CreateNewPattern}, {"&Paste pattern", "", C::PastePattern},       {"-", "", C::None},
};
constexpr TOrderMenuEntry kEndMenu[] = {
    {"&Insert pattern", "Ins", C::InsertPosition},
    {"&Delete pattern", "Del", C::DeletePosition},
    {"-", "", C::None},
    {"Create &new pattern", "", C::CreateNewPattern},
    {"-", "", C::None},
};

}  // namespace

// Returns a view of one static table, so the span stays valid for the program's lifetime. A value
// outside the three menus gives an empty span.
std::span<const TOrderMenuEntry> OrderMenuEntries(TOrderMenu menu) {
  switch (menu) {
    case TOrderMenu::Entries: return kEntriesMenu;
    case TOrderMenu::EndWithPaste: return kEndWithPasteMenu;
    case TOrderMenu::End: return kEndMenu;
  }
  return {};
}

void TPatternOrderEditorCore::UpdateOrderCount() {
  if (Song) Song->Header.OrderCount = OrderCountOf(Song->Orders);
}

void TPatternOrderEditorCore::ShowSelectedPattern() {
  if (Song && Row >= 0 && Row < kOrderCount) host_.ShowPattern(Song->Orders[Row]);
}

void TPatternOrderEditorCore::SelectCell(std::int32_t newRow) {
  // Out-of-range rows are ignored, and Row is left as it was.
  if (newRow < 0 || newRow >= kOrderCount) return;
  Row = newRow;
  // Without the main window or a song, only Row changes.
  if (!MainFormSet || !Song) return;
  // Playback jumps only when the position differs, the song is playing and follows the editor, and
  // the user moved the row (ProgrammaticMove is 0). The current, next and pending order and row
  // are all set under the lock, so the engine sees one jump to row 0 of the new position.
  if (Song->CurrentOrder != newRow && Song->Playing && Song->FollowSong && ProgrammaticMove == 0) {
    TEngineLockHold hold(EngineLock);
    Song->CurrentOrder = newRow;
    Song->NextOrder = newRow;
    Song->PendingOrder = newRow;
    Song->CurrentRow = 0;
    Song->NextRow = 0;
    Song->PendingRow = 0;
  }
  // Every change of the row shows its pattern: the song's position gates
  // only the playback jump, or keys and following would leave the editor on
  // another position's pattern.
  host_.ShowPattern(Song->Orders[newRow]);
}

void TPatternOrderEditorCore::FinishEdit() {
  // Requires a non-null Song; callers check it through RowValid or the guard in KeyDown.
  UpdateOrderCount();
  Song->Modified = kTrue;
}

void TPatternOrderEditorCore::AfterEdit() {
  // Runs outside the lock, after the edit is complete.
  host_.InvalidateGrid();
  ShowSelectedPattern();
}

// Per the host's contract, MoveRow calls back into SelectCell, which sets Row to the next row. The
// memmove then shifts that entry and every later one down by one, and the last entry falls off.
// Rows 5, 6, 7 with Row 0 become 5, 6, 6, 7 with Row 1; the caller overwrites the copy left at the
// new Row.
void TPatternOrderEditorCore::InsertAfter() {
  host_.MoveRow(Row + 1);
  // The count kOrderCount - 1 - Row keeps both ends of the memmove inside the array.
  if (Row < 0 || Row >= kOrderCount) return;
  std::memmove(&Song->Orders[Row + 1], &Song->Orders[Row], std::size_t(kOrderCount - 1 - Row));
}

void TPatternOrderEditorCore::InsertPosition() {
  if (!RowValid()) return;
  {
    TEngineLockHold hold(EngineLock);
    // Shifts entries Row..254 to Row+1..255, dropping the last one, and puts a skip marker in the
    // opened position. Entries 5, 6, 7 at Row 1 become 5, 254, 6, 7.
    std::memmove(&Song->Orders[Row + 1], &Song->Orders[Row], std::size_t(kOrderCount - 1 - Row));
    Song->Orders[Row] = kOrderSkip;
    FinishEdit();
  }
  AfterEdit();
}

void TPatternOrderEditorCore::DeletePosition() {
  if (!RowValid()) return;
  {
    TEngineLockHold hold(EngineLock);
    // Pulls the later entries up by one to close the gap. The freed last position gets the end
    // marker.
    std::memmove(&Song->Orders[Row], &Song->Orders[Row + 1], std::size_t(kOrderCount - 1 - Row));
    Song->Orders[kOrderCount - 1] = kOrderEnd;
    FinishEdit();
  }
  AfterEdit();
}

void TPatternOrderEditorCore::CreateNewPattern() {
  if (!RowValid()) return;
  {
    TEngineLockHold hold(EngineLock);
    // There is no position after 255: there the entry is replaced in place.
    if (Song->Orders[Row] != kOrderEnd && Row < kOrderCount - 1) InsertAfter();
    const std::int32_t free = FindFreePattern(*Song);
    // With no free pattern left, the position becomes a skip entry.
    Song->Orders[Row] = free >= 0 ? std::uint8_t(free) : kOrderSkip;
    FinishEdit();
  }
  AfterEdit();
}

void TPatternOrderEditorCore::Duplicate(bool randomize) {
  if (!RowValid()) return;
  // The source number is read before InsertAfter moves Row.
  const std::uint8_t source = Song->Orders[Row];
  // Nothing is duplicated from an end entry or from the last position, where no room follows.
  if (source == kOrderEnd || Row == kOrderCount - 1) return;
  {
    TEngineLockHold hold(EngineLock);
    InsertAfter();
    const std::int32_t free = FindFreePattern(*Song);
    if (free >= 0) {
      // The plain copy comes first. When randomizing, the new pattern is then rebuilt from the
      // source, with ticks taken from the host.
      std::memcpy(Song->Patterns[free], Song->Patterns[source], sizeof(TGeneratorCells));
      if (randomize) {
        RandomizePattern(Song->Patterns[source], Song->Patterns[free], [this] { return host_.TickCount(); });
      }
      Song->Orders[Row] = std::uint8_t(free);
    } else {
      Song->Orders[Row] = kOrderSkip;
    }
    FinishEdit();
  }
  AfterEdit();
}

void TPatternOrderEditorCore::DuplicatePattern() { Duplicate(false); }
void TPatternOrderEditorCore::DuplicateAndRandomizePattern() { Duplicate(true); }

void TPatternOrderEditorCore::CopyPattern() {
  if (!RowValid()) return;
  const std::uint8_t entry = Song->Orders[Row];
  TGeneratorCells* clipboard = host_.OrderClipboardPattern();
  bool* filled = host_.OrderClipboardFilled();
  // An end entry has no pattern to copy. Without the host's clipboard nothing happens, and the
  // filled flag is left untouched.
  if (entry == kOrderEnd || !clipboard || !filled) return;
  std::memcpy(*clipboard, Song->Patterns[entry], sizeof(TGeneratorCells));
  *filled = true;
}

void TPatternOrderEditorCore::PastePattern() {
  if (!RowValid()) return;
  const TGeneratorCells* clipboard = host_.OrderClipboardPattern();
  const bool* filled = host_.OrderClipboardFilled();
  // Pasting needs a clipboard that an earlier copy marked as filled.
  if (!clipboard || !filled || !*filled) return;
  {
    TEngineLockHold hold(EngineLock);
    // The same placement as CreateNewPattern: the pattern is inserted after the row, except on an
    // end entry or at position 255.
    if (Song->Orders[Row] != kOrderEnd && Row < kOrderCount - 1) InsertAfter();
    const std::int32_t free = FindFreePattern(*Song);
    if (free >= 0) {
      std::memcpy(Song->Patterns[free], *clipboard, sizeof(TGeneratorCells));
      Song->Orders[Row] = std::uint8_t(free);
    } else {
      Song->Orders[Row] = kOrderSkip;
    }
    FinishEdit();
  }
  AfterEdit();
}

TOrderMenu TPatternOrderEditorCore::MenuForRow() const {
  // Any row other than an end entry, and any state without a valid song row, gets the full menu.
  if (!Song || Row < 0 || Row >= kOrderCount || Song->Orders[Row] != kOrderEnd) return TOrderMenu::Entries;
  const bool* filled = host_.OrderClipboardFilled();
  // On an end entry, Paste is offered only while the clipboard holds a pattern.
  return filled && *filled ? TOrderMenu::EndWithPaste : TOrderMenu::End;
}

void TPatternOrderEditorCore::RunMenuCommand(TOrderMenuCommand command) {
  // The two play commands go to the host. None, the separators' command, does nothing.
  switch (command) {
    case C::None: break;
    case C::InsertPosition: InsertPosition(); break;
    case C::DeletePosition: DeletePosition(); break;
    case C::CreateNewPattern: CreateNewPattern(); break;
    case C::DuplicatePattern: DuplicatePattern(); break;
    case C::DuplicateAndRandomizePattern: DuplicateAndRandomizePattern(); break;
    case C::CopyPattern: CopyPattern(); break;
    case C::PastePattern: PastePattern(); break;
    case C::PlayAtPattern: host_.PlayAtPattern(); break;
    case C::PlayPatternInLoop: host_.PlayPatternInLoop(); break;
  }
}

bool TPatternOrderEditorCore::KeyDown(std::uint16_t key, TShiftState shift) {
  // Without a song no key is claimed, so the grid handles them all.
  if (!Song) return false;
  // Tab is claimed and then dropped.
  if (key == VK_TAB) return true;
  if (key == VK_INSERT) {
    InsertPosition();
    return true;
  }
  if (key == VK_DELETE) {
    DeletePosition();
    return true;
  }
  // Entries are typed without Ctrl and Alt; chords (Ctrl+C out of habit from
  // the pattern editor) are left to the grid.
  if (shift & (ssCtrl | ssAlt)) return false;
  // Digit values come from '0'..'9', 'A'..'F' and keypad 0..9, giving 0..15; -1 marks any other
  // key.
  int digit = -1;
  if (key >= '0' && key <= '9') digit = key - '0';
  if (key >= 'A' && key <= 'F') digit = key - 'A' + 10;
  if (key >= VK_NUMPAD0 && key <= VK_NUMPAD0 + 9) digit = key - VK_NUMPAD0;
  const bool edit = digit >= 0 || key == VK_BACK || key == VK_SPACE || key == VK_ADD || key == VK_SUBTRACT;
  if (!edit) return false;
  // An edit key on an invalid row is still claimed, so the grid does not act on it.
  if (!RowValid()) return true;
  {
    TEngineLockHold hold(EngineLock);
    std::uint8_t& entry = Song->Orders[Row];
    if (key == VK_BACK) {
      entry = kOrderEnd;
    } else if (key == VK_SPACE) {
      entry = kOrderSkip;
    } else if (key == VK_ADD) {
      // Plus steps through the patterns and wraps: 253 becomes 254, the skip marker, and skip or
      // end becomes 0.
      entry = entry >= kOrderSkip ? 0 : std::uint8_t(entry + 1);
    } else if (key == VK_SUBTRACT) {
      // Minus turns 0 into the end marker, leaves the end marker as it is, and steps skip (254)
      // down to 253.
      if (entry == 0)
        entry = kOrderEnd;
      else if (entry != kOrderEnd)
        entry = std::uint8_t(entry - 1);
    } else {
      // Each digit shifts the entry one hexadecimal digit left and keeps the low byte, and a
      // marker starts again from 0. Typing 2 then A gives 0x2A; F then E, or F then F, gives the
      // skip or the end marker.
      const int value = entry >= kOrderSkip ? 0 : entry;
      entry = std::uint8_t((value * 16 + digit) & 0xFF);
    }
    FinishEdit();
  }
  AfterEdit();
  return true;
}

}  // namespace morvandelisk
