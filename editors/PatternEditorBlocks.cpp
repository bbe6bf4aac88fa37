// Block operations, the clipboard, undo, channel mutes and the popup menus
// of the pattern editor.
#include <algorithm>
#include <cstring>

#include "editors/PatternEditorCore.h"

namespace morvandelisk {

// ---------------------------------------------------------------------------
// Undo list

void TPatternEditorUndoList::SetCapacity(std::int32_t capacity) {
  // Capacities below 0 or at kLimit and above are ignored and leave the list as it was; an
  // unchanged capacity skips the reallocation.
  if (capacity < 0 || capacity >= kLimit) return;
  if (capacity == capacity_) return;
  std::unique_ptr<TPatternUndoSnapshot[]> items;
  // With capacity 0 no array is made, so the move below frees the old storage and leaves items_
  // null.
  if (capacity > 0) {
    items.reset(new TPatternUndoSnapshot[std::size_t(capacity)]);
    // Add appends, so shrinking keeps the oldest snapshots: with count 10 and capacity 6, items 0
    // to 5 survive and 6 to 9 are lost.
    const std::int32_t keep = std::min(count_, capacity);
    if (keep > 0)
      std::memcpy(static_cast<void*>(items.get()), items_.get(), std::size_t(keep) * sizeof(TPatternUndoSnapshot));
  }
  items_ = std::move(items);
  capacity_ = capacity;
  // The count can never exceed the new capacity, so Get and Delete stay within the array.
  count_ = std::min(count_, capacity_);
}

void TPatternEditorUndoList::SetCount(std::int32_t count) {
  if (count < 0 || count >= kLimit) return;
  // Growing the count past the capacity reallocates to exactly that count, with no spare room.
  if (count > capacity_) SetCapacity(count);
  // Slots between the old and new count are zero-filled byte by byte; lowering the count leaves
  // the old bytes in place.
  if (count > count_)
    std::memset(static_cast<void*>(items_.get() + count_), 0,
                std::size_t(count - count_) * sizeof(TPatternUndoSnapshot));
  count_ = count;
}

void TPatternEditorUndoList::Grow() {
  // Capacity grows by 4 below 9, by 16 below 65, then by a quarter: 0, 4, 8, 12, 28, 44, 60, 76,
  // 95.
  std::int32_t c = capacity_;
  if (c < 9)
    c += 4;
  else if (c < 65)
    c += 16;
  else
    c += c / 4;
  // SetCapacity ignores kLimit and above, so the cap stops at kLimit - 1; once there, Grow changes
  // nothing and Add fails.
  SetCapacity(std::min(c, kLimit - 1));
}

std::int32_t TPatternEditorUndoList::Add(const TPatternUndoSnapshot& snapshot) {
  if (count_ >= capacity_) Grow();
  // Checked again because Grow cannot add room once the capacity is at its cap; -1 tells the
  // caller nothing was stored.
  if (count_ >= capacity_) return -1;
  std::memcpy(static_cast<void*>(&items_[std::size_t(count_)]), &snapshot, sizeof snapshot);
  return count_++;
}

void TPatternEditorUndoList::Delete(std::int32_t index) {
  if (index < 0 || index >= count_) return;
  // Later snapshots move down one slot to keep their order; deleting index 0 drops the oldest.
  std::memmove(static_cast<void*>(&items_[std::size_t(index)]), &items_[std::size_t(index) + 1],
               std::size_t(count_ - index - 1) * sizeof(TPatternUndoSnapshot));
  --count_;
}

void TPatternEditorUndoList::Get(std::int32_t index, TPatternUndoSnapshot& destination) const {
  // An out-of-range index zero-fills the destination, so the caller never reads stale bytes.
  if (index < 0 || index >= count_) {
    std::memset(static_cast<void*>(&destination), 0, sizeof destination);
    return;
  }
  std::memcpy(static_cast<void*>(&destination), &items_[std::size_t(index)], sizeof destination);
}

void TPatternEditorUndoList::Clear() {
  // The storage is freed as well, so the next Add grows again from capacity 4.
  items_.reset();
  count_ = capacity_ = 0;
}

// ---------------------------------------------------------------------------
// Blocks

void TPatternEditorCore::ClampSelection() {
  // The floor of 0 keeps the upper bound of std::clamp from going below its lower bound when the
  // pattern has no channels.
  const std::int32_t lastChannel = std::max(0, Pattern.ChannelCount - 1);
  auto clamp = [](std::int32_t v, std::int32_t hi) { return std::clamp(v, 0, hi); };
  Selection.StartRow = clamp(Selection.StartRow, kRowsPerPattern - 1);
  Selection.EndRow = clamp(Selection.EndRow, kRowsPerPattern - 1);
  Selection.StartChannel = clamp(Selection.StartChannel, lastChannel);
  Selection.EndChannel = clamp(Selection.EndChannel, lastChannel);
  // Dragging upward or leftward leaves start past end; start row 40 and end row 10 become 10 and
  // 40.
  if (Selection.StartRow > Selection.EndRow) std::swap(Selection.StartRow, Selection.EndRow);
  if (Selection.StartChannel > Selection.EndChannel) std::swap(Selection.StartChannel, Selection.EndChannel);
}

TPatternBlock TPatternEditorCore::SelectedBlock() {
  // The clamp changes the stored selection too, not only the returned block.
  ClampSelection();
  return {Selection.StartRow, Selection.EndRow, Selection.StartChannel, Selection.EndChannel};
}

bool TPatternEditorCore::BlockReady() { return HasPattern() && Selection.Active; }

void TPatternEditorCore::PushUndo() {
  if (!Song) return;
  auto snapshot = std::make_unique<TPatternUndoSnapshot>();
  // Cells are copied only for indices below kOrderSkip; for other indices the snapshot records
  // only the cursor and selection.
  if (Pattern.Index < kOrderSkip) std::memcpy(snapshot->Cells, Cells(), sizeof(TPatternCells));
  snapshot->Pattern = Pattern.Index;
  snapshot->CursorRow = Cursor.Row;
  snapshot->CursorChannel = Cursor.Channel;
  snapshot->FirstChannel = Cursor.FirstChannel;
  snapshot->SelectionStartRow = Selection.StartRow;
  snapshot->SelectionEndRow = Selection.EndRow;
  snapshot->SelectionStartChannel = Selection.StartChannel;
  snapshot->SelectionEndChannel = Selection.EndChannel;
  snapshot->SelectionActive = Selection.Active;
  while (History.List.Count() >= std::max(1, History.Depth)) History.List.Delete(0);
  History.List.Add(*snapshot);
}

void TPatternEditorCore::Undo() {
  if (!Song || History.List.Count() == 0) return;
  auto snapshot = std::make_unique<TPatternUndoSnapshot>();
  // The newest snapshot is read and then deleted, so repeated calls step back in the order the
  // steps were pushed.
  History.List.Get(History.List.Count() - 1, *snapshot);
  History.List.Delete(History.List.Count() - 1);
  Pattern.Index = std::uint8_t(snapshot->Pattern);
  // Only real patterns get their cells written back, under the engine lock, the same way
  // EditPattern writes them.
  if (Pattern.Index < kOrderSkip) {
    TEngineLockHold hold(EngineLock);
    std::memcpy(Cells(), snapshot->Cells, sizeof(TPatternCells));
    MarkModified();
  }
  // The cursor is clamped to the current channel count; the selection is restored as saved and
  // clamped later by SelectedBlock.
  Cursor.Row = std::clamp(snapshot->CursorRow, 0, kRowsPerPattern - 1);
  Cursor.Channel = std::clamp(snapshot->CursorChannel, 0, Pattern.ChannelCount - 1);
  Cursor.FirstChannel = std::clamp(snapshot->FirstChannel, 0, Pattern.ChannelCount - 1);
  Selection.StartRow = snapshot->SelectionStartRow;
  Selection.EndRow = snapshot->SelectionEndRow;
  Selection.StartChannel = snapshot->SelectionStartChannel;
  Selection.EndChannel = snapshot->SelectionEndChannel;
  Selection.Active = snapshot->SelectionActive;
  // The host is told which pattern is shown again, since Pattern.Index may have changed.
  host_.PatternRestored(Pattern.Index);
  Repaint();
}

void TPatternEditorCore::ClearUndo() { History.List.Clear(); }

// Every block command is an edit of the current pattern run inside this
// shell: the undo step is taken before anything changes, the cells change
// only while the engine is locked out, and the song is marked modified.
template <typename Edit>
void TPatternEditorCore::EditPattern(Edit&& edit) {
  PushUndo();
  TEngineLockHold hold(EngineLock);
  edit(Cells());
  // MarkModified runs while the lock is still held, because hold lives until the end of the
  // function.
  MarkModified();
}

template <typename Edit>
void TPatternEditorCore::EditSelectedBlock(Edit&& edit) {
  // Without a pattern and an active selection, nothing runs and no undo step is taken.
  if (!BlockReady()) return;
  // The block is clamped once, before the edit, so the lambda sees a normalised rectangle.
  const TPatternBlock b = SelectedBlock();
  EditPattern([&](TPatternCells& cells) { edit(cells, b); });
}

void TPatternEditorCore::ClearBlock() {
  EditSelectedBlock([](TPatternCells& cells, const TPatternBlock& b) {
    for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
      for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) cells[r][c] = kEmptyCell;
  });
}

void TPatternEditorCore::RemoveBlockRows(TPatternCells& cells, const TPatternBlock& b) {
  // Only the block's channels move. For block rows 10 to 13 (height 4), row 10 gets row 14, and so
  // on, and the last 4 rows of those channels become empty.
  const std::int32_t height = b.EndRow - b.StartRow + 1;
  for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) {
    for (std::int32_t r = b.StartRow; r < kRowsPerPattern; ++r)
      cells[r][c] = r + height < kRowsPerPattern ? cells[r + height][c] : kEmptyCell;
  }
  // The cursor goes to the block's top-left corner and the selection is dropped, because the
  // selected cells no longer hold what was selected.
  Cursor.Row = b.StartRow;
  Cursor.Channel = b.StartChannel;
  Selection.Active = 0;
}

void TPatternEditorCore::DeleteBlock() {
  EditSelectedBlock([&](TPatternCells& cells, const TPatternBlock& b) { RemoveBlockRows(cells, b); });
}

void TPatternEditorCore::CopyBlockCells(const TPatternBlock& b) {
  TPatternEditorMemoryRows* clipboard = host_.PatternClipboard();
  // With no host clipboard the copy does nothing.
  if (!clipboard) return;
  clipboard->clear();
  for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
    clipboard->emplace_back(&Cells()[r][b.StartChannel], &Cells()[r][b.EndChannel] + 1);
}

void TPatternEditorCore::CopyBlock() {
  if (!BlockReady()) return;
  CopyBlockCells(SelectedBlock());
}

void TPatternEditorCore::CutBlock() {
  EditSelectedBlock([&](TPatternCells& cells, const TPatternBlock& b) {
    // Copying must come before the removal, or the clipboard would get the rows that moved up;
    // both happen in one undo step.
    CopyBlockCells(b);
    RemoveBlockRows(cells, b);
  });
}

namespace {

bool ClipboardEmpty(const TPatternEditorMemoryRows* clipboard) {
  // A clipboard holding only empty rows counts as empty too.
  if (!clipboard || clipboard->empty()) return true;
  for (const auto& row : *clipboard)
    if (!row.empty()) return false;
  return true;
}

// Writes the clipboard's rows over the cells from (row, channel); what falls
// outside the pattern is dropped.
void OverwriteFromClipboard(TPatternCells& cells, const TPatternEditorMemoryRows& clipboard, std::int32_t row,
                            std::int32_t channel) {
  for (std::size_t i = 0; i < clipboard.size(); ++i) {
    const auto& cellsOfRow = clipboard[i];
    for (std::size_t j = 0; j < cellsOfRow.size(); ++j) {
      // The sums are taken in 64 bits; cells past the last row or channel are skipped. Each
      // clipboard row uses its own length, so ragged rows paste as they are.
      const std::int64_t r = std::int64_t(row) + std::int64_t(i), c = std::int64_t(channel) + std::int64_t(j);
      if (r < kRowsPerPattern && c < kSongChannels) cells[r][c] = cellsOfRow[j];
    }
  }
}

}  // namespace

void TPatternEditorCore::PasteBlock() {
  const TPatternEditorMemoryRows* clipboard = host_.PatternClipboard();
  // An empty clipboard changes nothing, so it must not cost an undo step.
  if (!HasPattern() || ClipboardEmpty(clipboard)) return;
  // The height is the number of clipboard rows, and the width is the longest row.
  const std::int32_t height = std::int32_t(clipboard->size());
  std::size_t width = 0;
  for (const auto& row : *clipboard) width = std::max(width, row.size());
  EditPattern([&](TPatternCells& cells) {
    Selection.Active = 0;
    for (std::size_t j = 0; j < width; ++j) {
      const std::int64_t c = std::int64_t(Cursor.Channel) + std::int64_t(j);
      // Only channels the paste covers are shifted; other channels keep their rows.
      if (c < 0 || c >= kSongChannels) continue;
      // Shifting once by the height is the designed shift done height times.
      for (std::int32_t r = kRowsPerPattern - 1; r > Cursor.Row; --r) {
        const std::int32_t from = r - height;
        cells[r][c] = from >= Cursor.Row ? cells[from][c] : cells[Cursor.Row][c];
      }
    }
    OverwriteFromClipboard(cells, *clipboard, Cursor.Row, Cursor.Channel);
  });
  // The cursor moves past the pasted rows, but no further than the last row.
  Cursor.Row = std::min<std::int32_t>(kRowsPerPattern - 1, Cursor.Row + height);
  UpdateRowScrollBar();
}

void TPatternEditorCore::PutBlock() {
  const TPatternEditorMemoryRows* clipboard = host_.PatternClipboard();
  if (!HasPattern() || ClipboardEmpty(clipboard)) return;
  EditPattern([&](TPatternCells& cells) {
    Selection.Active = 0;
    // Unlike PasteBlock, nothing is shifted and the cursor stays put.
    OverwriteFromClipboard(cells, *clipboard, Cursor.Row, Cursor.Channel);
  });
}

void TPatternEditorCore::ChangeInstrument() {
  EditSelectedBlock([&](TPatternCells& cells, const TPatternBlock& b) {
    // Only cells that already name an instrument take the entry's instrument; empty cells stay
    // without one.
    if (Entry.Instrument > 0)
      for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
        for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c)
          if (cells[r][c].Instrument != 0) cells[r][c].Instrument = std::uint8_t(Entry.Instrument);
  });
}

void TPatternEditorCore::Transpose(std::int32_t delta) {
  EditSelectedBlock([&](TPatternCells& cells, const TPatternBlock& b) {
    for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
      for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) {
        std::uint8_t& note = cells[r][c].Note;
        // Only notes 1 to 120 are moved, and the result is clamped: 115 + 12 gives 120, and 5 - 12
        // gives 1. Note 0 and values above 120 are left as they are.
        if (note >= 1 && note <= 120) note = std::uint8_t(std::clamp(note + delta, 1, 120));
      }
  });
}

void TPatternEditorCore::ClearVolumeColumn() {
  EditSelectedBlock([](TPatternCells& cells, const TPatternBlock& b) {
    for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
      for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) cells[r][c].Volume = kVolumeNone;
  });
}

void TPatternEditorCore::ClearEffectColumn() {
  EditSelectedBlock([](TPatternCells& cells, const TPatternBlock& b) {
    for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
      for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) {
        cells[r][c].Effect = 0;
        cells[r][c].EffectParameter = 0;
      }
  });
}

void TPatternEditorCore::InterpolateVolumeColumn() {
  EditSelectedBlock([](TPatternCells& cells, const TPatternBlock& b) {
    const std::int32_t span = b.EndRow - b.StartRow;
    // A one-row block has no span to spread over, so it is left unchanged.
    if (span <= 0) return;
    for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) {
      const std::int32_t a = cells[b.StartRow][c].Volume, z = cells[b.EndRow][c].Volume;
      for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
        cells[r][c].Volume = std::uint8_t((a + (r - b.StartRow) * (z - a) / span) & 0xFF);
    }
  });
}

void TPatternEditorCore::InterpolateEffectColumn() {
  EditSelectedBlock([](TPatternCells& cells, const TPatternBlock& b) {
    const std::int32_t span = b.EndRow - b.StartRow;
    if (span <= 0) return;
    for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) {
      // Every row of the column takes the start row's effect, the end row included.
      const std::uint8_t effect = cells[b.StartRow][c].Effect;
      const std::int32_t a = cells[b.StartRow][c].EffectParameter, z = cells[b.EndRow][c].EffectParameter;
      for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r) {
        cells[r][c].Effect = effect;
        // The parameter uses the same integer steps: 0x10 to 0x40 over span 3 gives 0x10, 0x20,
        // 0x30, 0x40.
        cells[r][c].EffectParameter = std::uint8_t((a + (r - b.StartRow) * (z - a) / span) & 0xFF);
      }
    }
  });
}

void TPatternEditorCore::MoveBlock() {
  // The block moves by the drag's row and channel offset from its start to its target.
  const std::int32_t dRow = Mouse.Drag.TargetRow - Mouse.Drag.StartRow;
  const std::int32_t dChannel = Mouse.Drag.TargetChannel - Mouse.Drag.StartChannel;
  EditSelectedBlock([&](TPatternCells& cells, const TPatternBlock& b) {
    // A full copy of the pattern is taken first, so a target that overlaps the source still reads
    // the original cells; the index r * kSongChannels + c addresses it row by row.
    const std::vector<TMorvandeliskPatternNote> copy(&cells[0][0], &cells[0][0] + kRowsPerPattern * kSongChannels);
    for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
      for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) cells[r][c] = kEmptyCell;
    for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
      for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) {
        const std::int32_t tr = r + dRow, tc = c + dChannel;
        // Cells moved outside the pattern are dropped, and the source area stays cleared.
        if (tr >= 0 && tr < kRowsPerPattern && tc >= 0 && tc < kSongChannels)
          cells[tr][tc] = copy[std::size_t(r) * kSongChannels + std::size_t(c)];
      }
  });
}

void TPatternEditorCore::ClearClipboard() {
  if (TPatternEditorMemoryRows* clipboard = host_.PatternClipboard()) {
    clipboard->clear();
    // The clipboard's storage is also asked to be released, not only emptied.
    clipboard->shrink_to_fit();
  }
}

// ---------------------------------------------------------------------------
// Channel mutes from the header

void TPatternEditorCore::ChannelPanningEdit(int mode) {
  if (!Song) return;
  const bool channelValid = Mouse.HeaderChannel >= 0 && Mouse.HeaderChannel < Pattern.ChannelCount;
  // Unmute-all (mode 3) needs no header channel; the other modes need a valid one.
  if (mode != 3 && !channelValid) return;
  {
    TEngineLockHold hold(EngineLock);
    std::uint8_t* panning = Song->ChannelPanning;
    // Mode 0 sets bit 0x40 of the channel's panning byte, mode 1 clears it, mode 2 sets it on all
    // kSongChannels channels and clears it on this one, and any other mode clears it everywhere.
    switch (mode) {
      case 0: panning[Mouse.HeaderChannel] |= 0x40; break;
      case 1: panning[Mouse.HeaderChannel] &= std::uint8_t(~0x40); break;
      case 2:
        for (int c = 0; c < kSongChannels; ++c) panning[c] |= 0x40;
        panning[Mouse.HeaderChannel] &= std::uint8_t(~0x40);
        break;
      default:
        for (int c = 0; c < kSongChannels; ++c) panning[c] &= std::uint8_t(~0x40);
        break;
    }
    // Each edit also marks the header's default panning as valid.
    Song->Header.DefaultPan = kDefaultPanValid;
    MarkModified();
  }
  // The repaint comes after the scope ends, so the engine lock is already released.
  Repaint();
}

void TPatternEditorCore::MuteChannel() { ChannelPanningEdit(0); }
void TPatternEditorCore::UnmuteChannel() { ChannelPanningEdit(1); }
void TPatternEditorCore::MuteAllExceptChannel() { ChannelPanningEdit(2); }
void TPatternEditorCore::UnmuteAll() { ChannelPanningEdit(3); }

// ---------------------------------------------------------------------------
// Popup menus

namespace {

using C = TPatternMenuCommand;

// "-" entries are separators, and the letter after & is the menu mnemonic.
constexpr TPatternMenuEntry kEditMenu[] = {
    {"&Copy", "Ctrl+C", C::Copy, true},
    {"&Paste", "Ctrl+V", C::Paste, true},
    {"-", "", C::None, true},
    {"C&ut", "Ctrl+X", C::Cut, true},
    {"Put (&overwrite)", "Ctrl+Shift+V", C::Put, true},
    {"-", "", C::None, true},
    {"C&lear", "Space", C::Clear, true},
    {"&Delete", "Delete", C::Delete, true},
    {"-", "", C::None, true},
    {"Transpose -1", "Ctrl+Num -", C::TransposeMinus1, true},
    {"Transpose -12", "Ctrl+Num /", C::TransposeMinus12, true},
    {"Transpose +12", "Ctrl+Num *", C::TransposePlus12, true},
    {"Transpose +1", "Ctrl+Num +", C::TransposePlus1, true},
    {"-", "", C::None, true},
    {"Change instrument", "Ctrl+I", C::ChangeInstrument, true},
    {"-", "", C::None, true},
    {"&Interpolate volume column", "Ctrl+J", C::InterpolateVolume, true},
    {"Interpolate &effect column", "Ctrl+K", C::InterpolateEffect, true},
    {"-", "", C::None, true},
    {"Clear volume col&umn", "Ctrl+Shift+J", C::ClearVolume, true},
    {"Cle&ar effect column", "Ctrl+Shift+K", C::ClearEffect, true},
};
constexpr TPatternMenuEntry kPasteMenu[] = {
    {"&Paste", "Ctrl+V", C::Paste, true},
    {"Put (&overwrite)", "Ctrl+Shift+V", C::Put, true},
};
// The only entry whose last field is false; it carries C::None, so choosing it runs nothing.
constexpr TPatternMenuEntry kEmptyMenu[] = {
    {"(None)", "", C::None, false},
};
constexpr TPatternMenuEntry kChannelMenu[] = {
    {"&Mute channel", "", C::MuteChannel, true},
    {"&Unmute channel", "", C::UnmuteChannel, true},
    {"&Mute all except this channel", "", C::MuteAllExceptChannel, true},
    {"&Unmute all", "", C::UnmuteAll, true},
};

}  // namespace

std::span<const TPatternMenuEntry> PatternEditorMenuEntries(TPatternEditorMenu menu) {
  switch (menu) {
    case TPatternEditorMenu::Edit: return kEditMenu;
    case TPatternEditorMenu::Paste: return kPasteMenu;
    case TPatternEditorMenu::Empty: return kEmptyMenu;
    case TPatternEditorMenu::Channel: return kChannelMenu;
  }
  // A menu value not listed above gets an empty span.
  return {};
}

void TPatternEditorCore::RunMenuCommand(TPatternMenuCommand command) {
  switch (command) {
    // C::None returns before the repaint at the end.
    case C::None: return;
    case C::Copy: CopyBlock(); break;
    case C::Paste: PasteBlock(); break;
    case C::Cut: CutBlock(); break;
    case C::Put: PutBlock(); break;
    case C::Clear: ClearBlock(); break;
    case C::Delete: DeleteBlock(); break;
    case C::TransposeMinus1: Transpose(-1); break;
    case C::TransposeMinus12: Transpose(-12); break;
    case C::TransposePlus12: Transpose(12); break;
    case C::TransposePlus1: Transpose(1); break;
    case C::ChangeInstrument: ChangeInstrument(); break;
    case C::InterpolateVolume:
      InterpolateVolumeColumn();
      // The column commands drop the selection afterwards, even when EditSelectedBlock did
      // nothing.
      Selection.Active = 0;
      break;
    case C::InterpolateEffect:
      InterpolateEffectColumn();
      Selection.Active = 0;
      break;
    case C::ClearVolume:
      ClearVolumeColumn();
      Selection.Active = 0;
      break;
    case C::ClearEffect:
      ClearEffectColumn();
      Selection.Active = 0;
      break;
    case C::MuteChannel: MuteChannel(); break;
    case C::UnmuteChannel: UnmuteChannel(); break;
    case C::MuteAllExceptChannel: MuteAllExceptChannel(); break;
    case C::UnmuteAll: UnmuteAll(); break;
  }
  // Every command except C::None repaints, even when it changed nothing.
  Repaint();
}

}  // namespace morvandelisk
