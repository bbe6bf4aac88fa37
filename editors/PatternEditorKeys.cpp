// The pattern editor's keyboard: one handler for every key, the note keys of
// the three layouts and the entry rules per cursor column.
#include <algorithm>

#include "editors/PatternEditorCore.h"

namespace morvandelisk {

// Starts at -1, which KeyToNote treats as QWERTY until the main window writes a layout.
std::int32_t KeyboardLayout = -1;

namespace {

struct TNoteKey {
  char Key;
  std::int8_t Semitone[3];    // QWERTY, QWERTZ, AZERTY; -1 = no note
  std::int8_t OctaveStep[3];  // +0, +1, +2; -1 sets the octave to -1
};

// Each key appears only once, so the first match in KeyToNote is the only one. A key that is
// missing, or has -1 in a layout's column, plays nothing in that layout: 'A' and 'K' play only
// under AZERTY, and 'M' plays under every layout except AZERTY.
constexpr TNoteKey kNoteKeys[] = {
    {'Z', {0, 9, 2}, {0, 1, 1}},    {'Y', {9, 0, 9}, {1, 0, 1}},    {'W', {2, 2, 0}, {1, 1, 0}},
    {'A', {-1, -1, 0}, {0, 0, 1}},  {'Q', {0, 0, -1}, {1, 1, 0}},   {'M', {11, 11, -1}, {0, 0, 0}},
    {'K', {-1, -1, 11}, {0, 0, 0}}, {'S', {1, 1, 1}, {0, 0, 0}},    {'X', {2, 2, 2}, {0, 0, 0}},
    {'D', {3, 3, 3}, {0, 0, 0}},    {'C', {4, 4, 4}, {0, 0, 0}},    {'V', {5, 5, 5}, {0, 0, 0}},
    {'G', {6, 6, 6}, {0, 0, 0}},    {'B', {7, 7, 7}, {0, 0, 0}},    {'H', {8, 8, 8}, {0, 0, 0}},
    {'N', {9, 9, 9}, {0, 0, 0}},    {'J', {10, 10, 10}, {0, 0, 0}}, {'2', {1, 1, 1}, {1, 1, 1}},
    {'3', {3, 3, 3}, {1, 1, 1}},    {'E', {4, 4, 4}, {1, 1, 1}},    {'R', {5, 5, 5}, {1, 1, 1}},
    {'5', {6, 6, 6}, {1, 1, 1}},    {'T', {7, 7, 7}, {1, 1, 1}},    {'6', {8, 8, 8}, {1, 1, 1}},
    {'7', {10, 10, 10}, {1, 1, 1}}, {'U', {11, 11, 11}, {1, 1, 1}}, {'I', {0, 0, 0}, {2, 2, 2}},
    {'9', {1, 1, 1}, {2, 2, 2}},    {'O', {2, 2, 2}, {2, 2, 2}},    {'0', {3, 3, 3}, {2, 2, 2}},
    {'P', {4, 4, 4}, {2, 2, 2}},
};

}  // namespace

// Under QWERTY with base octave 3, 'Q' gives semitone 0 and octave 4, and 'I' gives semitone 0 and
// octave 5.
bool KeyToNote(std::uint8_t key, std::int32_t& semitone, std::int32_t& octave, std::int32_t layout) {
  if (layout < 0) layout = 0;
  // Returns before touching either output.
  if (layout > 2) return false;
  // These two keys answer in every layout, ahead of the table. The octave is set to -1 rather than
  // added to, which is how callers tell them apart: EntryKey rejects them as notes, and the help
  // lists drop them.
  if (key == '1' || key == 221) {
    semitone = key == '1' ? 254 : 252;
    octave = -1;
    return true;
  }
  for (const TNoteKey& entry : kNoteKeys) {
    if (std::uint8_t(entry.Key) != key) continue;
    if (entry.Semitone[layout] < 0) return false;
    semitone = entry.Semitone[layout];
    // Added, not assigned, because the caller passes in the base octave.
    octave += entry.OctaveStep[layout];
    return true;
  }
  return false;
}

// Maps under the process-wide layout chosen by the main window.
bool KeyToNote(std::uint8_t key, std::int32_t& semitone, std::int32_t& octave) {
  return KeyToNote(key, semitone, octave, KeyboardLayout);
}

char KeyToChar(std::uint16_t key) {
  if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return char(key);
  return 0;
}

// Forwards unchanged; the widget calls this and the help test can call HandleKey directly.
void TPatternEditorCore::KeyDown(std::uint16_t key, TShiftState shift) { HandleKey(key, shift); }

void TPatternEditorCore::HandleKey(std::uint16_t key, TShiftState shift) {
  // With no key or no pattern nothing happens, not even the selection clamp.
  if (key == 0 || !HasPattern()) return;
  // This key is always handled as if no modifier were held.
  if (key == VK_OEM_5) shift = 0;
  // Chords with Ctrl or Alt, and Shift+Insert or Shift+Delete, still work while playback follows;
  // only plain keys are ignored then.
  if (shift & (ssCtrl | ssAlt)) {
    ChordKey(key, shift);
  } else if ((shift & ssShift) && (key == VK_INSERT || key == VK_DELETE)) {
    if (key == VK_INSERT)
      PasteBlock();
    else
      CutBlock();
    Repaint();
  } else if (!Following()) {
    PlainKey(key, shift);
  }
  // Channel extension may point past the last channel before the cursor
  // wraps; nothing but a clamped selection ever leaves the handler.
  ClampSelection();
}

// Alt takes the same path as Ctrl. Shift only separates the J, K and V pairs, so Ctrl+Shift+C
// still copies.
void TPatternEditorCore::ChordKey(std::uint16_t key, TShiftState shift) {
  const bool withShift = shift & ssShift;
  switch (key) {
    case VK_DELETE:
    case 'X': CutBlock(); break;
    // Covers every song channel whatever Pattern.ChannelCount says, and leaves the anchor as it
    // was. The clamp in HandleKey trims the block afterwards.
    case 'A':
      Selection.Active = 1;
      Selection.StartRow = 0;
      Selection.EndRow = kRowsPerPattern - 1;
      Selection.StartChannel = 0;
      Selection.EndChannel = kSongChannels - 1;
      break;
    case 'C': CopyBlock(); break;
    case 'I': ChangeInstrument(); break;
    case 'J': withShift ? ClearVolumeColumn() : InterpolateVolumeColumn(); break;
    case 'K': withShift ? ClearEffectColumn() : InterpolateEffectColumn(); break;
    // With a block selected, this only unselects. The clipboard is emptied only when nothing was
    // selected.
    case 'U':
      if (!Selection.Active) ClearClipboard();
      Selection.Active = 0;
      break;
    case 'V': withShift ? PutBlock() : PasteBlock(); break;
    case 'Z': Undo(); break;
    case VK_MULTIPLY: Transpose(12); break;
    case VK_ADD: Transpose(1); break;
    case VK_SUBTRACT: Transpose(-1); break;
    case VK_DIVIDE: Transpose(-12); break;
    // Unhandled chords return without a repaint.
    default: return;
  }
  Repaint();
}

// With Shift held, a selection that does not contain the cursor is dropped. A new one-cell block
// is then anchored where the cursor stands, before the movement key moves the cursor.
void TPatternEditorCore::SelectionStart(bool shift) {
  if (!shift) return;
  if (Selection.Active && (Cursor.Row < Selection.StartRow || Cursor.Row > Selection.EndRow ||
                          Cursor.Channel < Selection.StartChannel || Cursor.Channel > Selection.EndChannel))
    Selection.Active = 0;
  if (!Selection.Active) {
    Selection.Active = 1;
    Selection.AnchorRow = Cursor.Row;
    Selection.AnchorChannel = Cursor.Channel;
    Selection.StartRow = Selection.EndRow = Cursor.Row;
    Selection.StartChannel = Selection.EndChannel = Cursor.Channel;
  }
}

// The block spans the anchor and the cursor in either order: anchor row 10 with the cursor moved
// up to row 7 gives rows 7..10.
void TPatternEditorCore::RowExtension(bool shift) {
  if (!shift || !Selection.Active) return;
  Selection.StartRow = std::min(Selection.AnchorRow, Cursor.Row);
  Selection.EndRow = std::max(Selection.AnchorRow, Cursor.Row);
}

void TPatternEditorCore::ChannelExtension(bool shift) {
  if (!shift || !Selection.Active) return;
  Selection.StartChannel = std::min(Selection.AnchorChannel, Cursor.Channel);
  Selection.EndChannel = std::max(Selection.AnchorChannel, Cursor.Channel);
}

// Typing into the last row wraps to row 0.
void TPatternEditorCore::Advance() {
  Cursor.Row = (Cursor.Row + 1) % kRowsPerPattern;
  UpdateRowScrollBar();
  Repaint();
}

// Shared by Home and End. The branches that move the row already applied RowExtension, so only the
// channel side is extended here.
void TPatternEditorCore::HomeTail(bool shift) {
  ChannelExtension(shift);
  UpdateRowScrollBar();
  KeepCursorChannelVisible();
  Repaint();
}

void TPatternEditorCore::PlainKey(std::uint16_t key, TShiftState shiftState) {
  const bool shift = shiftState & ssShift;
  const std::int32_t lastChannel = Pattern.ChannelCount - 1;
  switch (key) {
    case VK_TAB:
      // Shift selects, as with every other movement key: Shift+Tab widens
      // the block by one channel to the right. Like Shift+Right it stops at
      // the last channel, where a plain Tab wraps to the first: a block
      // never reaches past the pattern.
      SelectionStart(shift);
      if (!(shift && Cursor.Channel == lastChannel)) ++Cursor.Channel;
      ChannelExtension(shift);
      KeepCursorChannelVisible();
      Repaint();
      return;
    // Each press goes back one step. With the cursor at channel 2, column 5 and nothing selected,
    // the first press goes to column 0, the second to channel 0, and the third to row 0. With a
    // selection active, the first press goes straight to channel 0, column 0.
    case VK_HOME:
      SelectionStart(shift);
      if (Selection.Active && !(Cursor.Channel == 0 && Cursor.Column == 0)) {
        Cursor.Channel = 0;
        Cursor.Column = 0;
      } else if (Cursor.Column > 0) {
        Cursor.Column = 0;
      } else if (Cursor.Channel > 0) {
        Cursor.Channel = 0;
      } else {
        Cursor.Row = 0;
        RowExtension(shift);
      }
      HomeTail(shift);
      return;
    // The first press goes to the last channel and keeps the column and row. A press when already
    // there goes to the last row.
    case VK_END:
      SelectionStart(shift);
      if (Cursor.Channel == lastChannel) {
        Cursor.Row = kRowsPerPattern - 1;
        RowExtension(shift);
      } else {
        Cursor.Channel = lastChannel;
      }
      HomeTail(shift);
      return;
    // The selection is started or extended only when the move crosses into another channel. A
    // Shift move within a cell leaves it alone.
    case VK_LEFT:
      if (--Cursor.Column < 0) {
        SelectionStart(shift);
        if (shift && Cursor.Channel == 0) {
          Cursor.Column = 0;
        } else {
          --Cursor.Channel;
          Cursor.Column = 10;
        }
        ChannelExtension(shift);
      }
      // Column 1 never holds the cursor, so stepping left from column 2 lands on column 0.
      // EntryKey has no rule for column 1.
      if (Cursor.Column == 1) Cursor.Column = 0;
      KeepCursorChannelVisible();
      Repaint();
      return;
    case VK_RIGHT:
      // Going right from column 0 skips column 1 and lands on column 2. Going past column 10 moves
      // to the next channel's column 0, except with Shift on the last channel.
      if (++Cursor.Column == 1) Cursor.Column = 2;
      if (Cursor.Column > 10) {
        SelectionStart(shift);
        if (shift && Cursor.Channel == lastChannel) {
          Cursor.Column = 10;
        } else {
          ++Cursor.Channel;
          Cursor.Column = 0;
        }
        ChannelExtension(shift);
      }
      KeepCursorChannelVisible();
      Repaint();
      return;
    case VK_UP:
      SelectionStart(shift);
      // At row 0 the cursor wraps to the last row only when no block is selected; with a block
      // selected it stays at row 0.
      if (--Cursor.Row < 0) Cursor.Row = Selection.Active ? 0 : kRowsPerPattern - 1;
      RowExtension(shift);
      UpdateRowScrollBar();
      Repaint();
      return;
    case VK_DOWN:
      SelectionStart(shift);
      // Down wraps to row 0 unless Shift is held, which stops the cursor at the last row.
      if (++Cursor.Row > kRowsPerPattern - 1) Cursor.Row = shift ? kRowsPerPattern - 1 : 0;
      RowExtension(shift);
      UpdateRowScrollBar();
      Repaint();
      return;
    case VK_PRIOR:
      // A selection is started here only when none is active. An existing block is therefore kept
      // even when the cursor is outside it, unlike the other movement keys.
      if (shift && !Selection.Active) SelectionStart(shift);
      for (int i = 0; i < 4; ++i)
        if (--Cursor.Row < 0) Cursor.Row = shift ? 0 : kRowsPerPattern - 1;
      RowExtension(shift);
      UpdateRowScrollBar();
      Repaint();
      return;
    case VK_NEXT:
      SelectionStart(shift);
      for (int i = 0; i < 4; ++i)
        if (++Cursor.Row > kRowsPerPattern - 1) Cursor.Row = shift ? kRowsPerPattern - 1 : 0;
      RowExtension(shift);
      UpdateRowScrollBar();
      Repaint();
      return;
    case VK_MULTIPLY:
      // The keypad keys keep the base octave in 0..8, and the host is told only when it changes.
      if (Entry.Octave < 8) {
        ++Entry.Octave;
        host_.OctaveChanged(Entry.Octave);
      }
      return;
    case VK_DIVIDE:
      if (Entry.Octave > 0) {
        --Entry.Octave;
        host_.OctaveChanged(Entry.Octave);
      }
      return;
    case VK_SPACE:
      if (Selection.Active) {
        ClearBlock();
        Repaint();
      } else {
        EntryKey(key);
      }
      return;
    case VK_INSERT: {
      // The snapshot is taken before the lock is held, so it holds the channel as it was before
      // the edit.
      PushUndo();
      Selection.Active = 0;
      {
        TEngineLockHold hold(EngineLock);
        TPatternCells& cells = Cells();
        // Rows are copied from the bottom up, so each row is read before it is overwritten. The
        // last row's old content is lost.
        for (std::int32_t r = kRowsPerPattern - 1; r > Cursor.Row; --r)
          cells[r][Cursor.Channel] = cells[r - 1][Cursor.Channel];
        cells[Cursor.Row][Cursor.Channel] = kEmptyCell;
        MarkModified();
      }
      UpdateRowScrollBar();
      Repaint();
      return;
    }
    case VK_DELETE:
      if (Selection.Active) {
        DeleteBlock();
      } else {
        PushUndo();
        TEngineLockHold hold(EngineLock);
        TPatternCells& cells = Cells();
        // Rows are copied from the top down for the same reason, and the freed last row is
        // emptied.
        for (std::int32_t r = Cursor.Row; r < kRowsPerPattern - 1; ++r)
          cells[r][Cursor.Channel] = cells[r + 1][Cursor.Channel];
        cells[kRowsPerPattern - 1][Cursor.Channel] = kEmptyCell;
        MarkModified();
      }
      UpdateRowScrollBar();
      Repaint();
      return;
    default: break;
  }
  // Numpad digits count as entry keys here, but the note column ignores them. Typing any entry key
  // drops the selection.
  const bool entry = key == VK_BACK || (key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z') ||
                     (key >= VK_NUMPAD0 && key <= VK_NUMPAD0 + 9);
  if (entry) {
    Selection.Active = 0;
    EntryKey(key);
  }
}

void TPatternEditorCore::EntryKey(std::uint16_t key) {
  const bool mainDigit = key >= '0' && key <= '9';
  const bool padDigit = key >= VK_NUMPAD0 && key <= VK_NUMPAD0 + 9;
  const bool letter = key >= 'A' && key <= 'Z';
  const int digit = mainDigit ? key - '0' : padDigit ? key - VK_NUMPAD0 : -1;
  const int hexDigit = digit >= 0 ? digit : (key >= 'A' && key <= 'F') ? key - 'A' + 10 : -1;

  // Each rule: what it writes, and where the cursor goes.
  enum class Then { Nothing, Advance, Repaint };
  // Every rule edits a copy of the cell. A key the column does not take returns before PushUndo,
  // so a rejected key leaves neither an undo step nor a change.
  TMorvandeliskPatternNote cell = Cells()[Cursor.Row][Cursor.Channel];
  bool preview = false;
  Then then = Then::Advance;
  std::int32_t instrumentChosen = -1;
  switch (Cursor.Column) {
    case 0:
      if (key == VK_SPACE) {
        cell.Note = kNoteNone;
      } else if (key == '1') {
        cell.Note = kNoteCut;
        preview = true;
      } else if (key == VK_BACK) {
        cell.Note = kNoteOff;
        preview = true;
      } else if (mainDigit || letter) {
        std::int32_t semitone = 0, octave = Entry.Octave;
        // A note whose octave falls outside 0..9 is refused: 'I' (two octaves up) at base octave 8
        // gives 10. At base octave 3, 'S' gives 3 * 12 + 1 = 37.
        if (!KeyToNote(std::uint8_t(key), semitone, octave) || octave < 0 || octave > 9) return;
        cell.Note = std::uint8_t(octave * 12 + semitone);
        // The cell keeps its old instrument when no entry instrument is set.
        if (Entry.Instrument > 0) cell.Instrument = std::uint8_t(Entry.Instrument);
        preview = true;
      } else {
        return;
      }
      break;
    case 2:
      if (key == VK_SPACE) {
        cell.Note = kNoteNone;
      } else if (digit >= 0) {
        // Rewrites the octave and keeps the semitone, so note 37 with digit 5 becomes 5 * 12 + 1 =
        // 61. Values from 120 up are left as they are.
        if (cell.Note < 120) cell.Note = std::uint8_t(digit * 12 + cell.Note % 12);
      } else {
        return;
      }
      break;
    case 3:
    case 4:
      if (key == VK_SPACE) {
        cell.Instrument = 0;
      } else if (digit >= 0) {
        // Instrument numbers are two decimal digits. Typing 4 on instrument 12 at column 3 gives
        // 42, and the cursor moves to column 4 without advancing. Typing 7 there gives 47, returns
        // the cursor to column 3 and advances the row.
        if (Cursor.Column == 3) {
          cell.Instrument = std::uint8_t(digit * 10 + cell.Instrument % 10);
          Cursor.Column = 4;
          then = Then::Nothing;
        } else {
          cell.Instrument = std::uint8_t((cell.Instrument / 10) * 10 + digit);
          Cursor.Column = 3;
        }
        instrumentChosen = cell.Instrument;
      } else {
        return;
      }
      break;
    case 5:
    case 6:
      if (key == VK_SPACE) {
        cell.Volume = kVolumeNone;
      } else if (digit >= 0) {
        // An empty volume counts as 0 when a digit is typed. Values are capped at 64: typing 7 in
        // the tens place with volume 3 gives min(64, 73) = 64.
        const int volume = cell.Volume == kVolumeNone ? 0 : cell.Volume;
        if (Cursor.Column == 5) {
          cell.Volume = std::uint8_t(std::min(64, digit * 10 + volume % 10));
          Cursor.Column = 6;
          then = Then::Repaint;
        } else {
          cell.Volume = std::uint8_t(std::min(64, (volume / 10) * 10 + digit));
          Cursor.Column = 5;
        }
      } else {
        return;
      }
      break;
    case 7:
      if (key == VK_SPACE) {
        cell.Effect = 0;
      } else if (mainDigit) {
        int effect = cell.Effect;
        // The help calls this a host-value command, kept as 128 plus two decimal digits; the typed
        // digit is the tens place. An effect of 27..37 is carried over, so 30 becomes 131, and
        // typing 2 then gives 128 + 20 + 1 = 149. Any other effect below 128 starts from 128, so
        // digit 4 gives 168.
        if (effect < 128) effect = (effect >= 27 && effect <= 37) ? effect - 27 + 128 : 128;
        cell.Effect = std::uint8_t(128 + digit * 10 + (effect - 128) % 10);
        Cursor.Column = 8;
        then = Then::Repaint;
      } else {
        return;
      }
      break;
    case 8:
      if (key == VK_SPACE) {
        cell.Effect = 0;
      } else if (mainDigit) {
        // On a host-value command the digit replaces the units place. Otherwise it stores 27 +
        // digit, and a letter stores its place in the alphabet ('A' 1, 'Z' 26).
        if (cell.Effect >= 128)
          cell.Effect = std::uint8_t(128 + ((cell.Effect - 128) / 10) * 10 + digit);
        else
          cell.Effect = std::uint8_t(27 + digit);
      } else if (letter) {
        cell.Effect = std::uint8_t(key - 'A' + 1);
      } else {
        return;
      }
      break;
    case 9:
    case 10:
      if (key == VK_SPACE) {
        cell.EffectParameter = 0;
      } else if (hexDigit >= 0) {
        // Two hexadecimal places: typing 5 at column 9 on parameter 0x3C gives 0x5C, and the
        // cursor moves to column 10 without advancing.
        if (Cursor.Column == 9) {
          cell.EffectParameter = std::uint8_t(hexDigit * 16 + cell.EffectParameter % 16);
          Cursor.Column = 10;
          then = Then::Repaint;
        } else {
          cell.EffectParameter = std::uint8_t((cell.EffectParameter / 16) * 16 + hexDigit);
          Cursor.Column = 9;
        }
      } else {
        return;
      }
      break;
    default: return;
  }

  // The snapshot is taken after the key has been accepted and before the cell is written.
  PushUndo();
  {
    TEngineLockHold hold(EngineLock);
    Cells()[Cursor.Row][Cursor.Channel] = cell;
    // Only note, cut and off entries are queued for playing on their channel, under the same lock
    // as the write.
    if (preview && Cursor.Channel >= 0 && Cursor.Channel < kSongChannels) {
      Song->Channels[Cursor.Channel].PreviewCell = cell;
      Song->Channels[Cursor.Channel].PreviewPending = kTrue;
    }
    MarkModified();
  }
  if (then == Then::Advance) Advance();
  if (then == Then::Repaint) Repaint();
  // Each instrument digit makes the result the entry instrument at once and has the host select it
  // in its list.
  if (instrumentChosen >= 0) {
    host_.InstrumentChosen(instrumentChosen);
    Entry.Instrument = instrumentChosen;
    Repaint();
  }
}

}  // namespace morvandelisk
