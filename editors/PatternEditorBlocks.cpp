// Block operations, the clipboard, undo, channel mutes and the popup menus
// of the pattern editor.
#include <algorithm>
#include <cstring>

#include "editors/PatternEditorCore.h"

namespace morvandelisk {

// ---------------------------------------------------------------------------
// Undo list

void TPatternEditorUndoList::SetCapacity(std::int32_t capacity) {
  if (capacity < 0 || capacity >= kLimit) return;
  if (capacity == capacity_) return;
  std::unique_ptr<TPatternUndoSnapshot[]> items;
  if (capacity > 0) {
    items.reset(new TPatternUndoSnapshot[std::size_t(capacity)]);
    const std::int32_t keep = std::min(count_, capacity);
    if (keep > 0)
      std::memcpy(static_cast<void*>(items.get()), items_.get(), std::size_t(keep) * sizeof(TPatternUndoSnapshot));
  }
  items_ = std::move(items);
  capacity_ = capacity;
  count_ = std::min(count_, capacity_);
}

void TPatternEditorUndoList::SetCount(std::int32_t count) {
  if (count < 0 || count >= kLimit) return;
  if (count > capacity_) SetCapacity(count);
  if (count > count_)
    std::memset(static_cast<void*>(items_.get() + count_), 0,
                std::size_t(count - count_) * sizeof(TPatternUndoSnapshot));
  count_ = count;
}

void TPatternEditorUndoList::Grow() {
  std::int32_t c = capacity_;
  if (c < 9)
    c += 4;
  else if (c < 65)
    c += 16;
  else
    c += c / 4;
  SetCapacity(std::min(c, kLimit - 1));
}

std::int32_t TPatternEditorUndoList::Add(const TPatternUndoSnapshot& snapshot) {
  if (count_ >= capacity_) Grow();
  if (count_ >= capacity_) return -1;
  std::memcpy(static_cast<void*>(&items_[std::size_t(count_)]), &snapshot, sizeof snapshot);
  return count_++;
}

void TPatternEditorUndoList::Delete(std::int32_t index) {
  if (index < 0 || index >= count_) return;
  std::memmove(static_cast<void*>(&items_[std::size_t(index)]), &items_[std::size_t(index) + 1],
               std::size_t(count_ - index - 1) * sizeof(TPatternUndoSnapshot));
  --count_;
}

void TPatternEditorUndoList::Get(std::int32_t index, TPatternUndoSnapshot& destination) const {
  if (index < 0 || index >= count_) {
    std::memset(static_cast<void*>(&destination), 0, sizeof destination);
    return;
  }
  std::memcpy(static_cast<void*>(&destination), &items_[std::size_t(index)], sizeof destination);
}

void TPatternEditorUndoList::Clear() {
  items_.reset();
  count_ = capacity_ = 0;
}

// ---------------------------------------------------------------------------
// Blocks

void TPatternEditorCore::ClampSelection() {
  const std::int32_t lastChannel = std::max(0, ChannelCount - 1);
  auto clamp = [](std::int32_t v, std::int32_t hi) { return std::clamp(v, 0, hi); };
  SelectionStartRow = clamp(SelectionStartRow, kRowsPerPattern - 1);
  SelectionEndRow = clamp(SelectionEndRow, kRowsPerPattern - 1);
  SelectionStartChannel = clamp(SelectionStartChannel, lastChannel);
  SelectionEndChannel = clamp(SelectionEndChannel, lastChannel);
  if (SelectionStartRow > SelectionEndRow) std::swap(SelectionStartRow, SelectionEndRow);
  if (SelectionStartChannel > SelectionEndChannel) std::swap(SelectionStartChannel, SelectionEndChannel);
}

TPatternBlock TPatternEditorCore::Selection() {
  ClampSelection();
  return {SelectionStartRow, SelectionEndRow, SelectionStartChannel, SelectionEndChannel};
}

bool TPatternEditorCore::BlockReady() { return HasPattern() && SelectionActive; }

void TPatternEditorCore::PushUndo() {
  if (!Song) return;
  auto snapshot = std::make_unique<TPatternUndoSnapshot>();
  if (CurrentPattern < kOrderSkip) std::memcpy(snapshot->Cells, Cells(), sizeof(TPatternCells));
  snapshot->Pattern = CurrentPattern;
  snapshot->CursorRow = CursorRow;
  snapshot->CursorChannel = CursorChannel;
  snapshot->FirstChannel = FirstChannel;
  snapshot->SelectionStartRow = SelectionStartRow;
  snapshot->SelectionEndRow = SelectionEndRow;
  snapshot->SelectionStartChannel = SelectionStartChannel;
  snapshot->SelectionEndChannel = SelectionEndChannel;
  snapshot->SelectionActive = SelectionActive;
  while (UndoList.Count() >= std::max(1, UndoDepth)) UndoList.Delete(0);
  UndoList.Add(*snapshot);
}

void TPatternEditorCore::Undo() {
  if (!Song || UndoList.Count() == 0) return;
  auto snapshot = std::make_unique<TPatternUndoSnapshot>();
  UndoList.Get(UndoList.Count() - 1, *snapshot);
  UndoList.Delete(UndoList.Count() - 1);
  CurrentPattern = std::uint8_t(snapshot->Pattern);
  if (CurrentPattern < kOrderSkip) {
    TEngineLockHold hold(EngineLock);
    std::memcpy(Cells(), snapshot->Cells, sizeof(TPatternCells));
    MarkModified();
  }
  CursorRow = std::clamp(snapshot->CursorRow, 0, kRowsPerPattern - 1);
  CursorChannel = std::clamp(snapshot->CursorChannel, 0, ChannelCount - 1);
  FirstChannel = std::clamp(snapshot->FirstChannel, 0, ChannelCount - 1);
  SelectionStartRow = snapshot->SelectionStartRow;
  SelectionEndRow = snapshot->SelectionEndRow;
  SelectionStartChannel = snapshot->SelectionStartChannel;
  SelectionEndChannel = snapshot->SelectionEndChannel;
  SelectionActive = snapshot->SelectionActive;
  Repaint();
}

void TPatternEditorCore::ClearUndo() { UndoList.Clear(); }

void TPatternEditorCore::ClearBlock() {
  if (!BlockReady()) return;
  const TPatternBlock b = Selection();
  PushUndo();
  TEngineLockHold hold(EngineLock);
  for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
    for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) Cells()[r][c] = kEmptyCell;
  MarkModified();
}

void TPatternEditorCore::RemoveBlockRows(const TPatternBlock& b) {
  TPatternCells& cells = Cells();
  const std::int32_t height = b.EndRow - b.StartRow + 1;
  for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) {
    for (std::int32_t r = b.StartRow; r < kRowsPerPattern; ++r)
      cells[r][c] = r + height < kRowsPerPattern ? cells[r + height][c] : kEmptyCell;
  }
  MarkModified();
  CursorRow = b.StartRow;
  CursorChannel = b.StartChannel;
  SelectionActive = 0;
}

void TPatternEditorCore::DeleteBlock() {
  if (!BlockReady()) return;
  const TPatternBlock b = Selection();
  PushUndo();
  TEngineLockHold hold(EngineLock);
  RemoveBlockRows(b);
}

void TPatternEditorCore::CopyBlockCells(const TPatternBlock& b) {
  TPatternEditorMemoryRows* clipboard = host_.PatternClipboard();
  if (!clipboard) return;
  clipboard->clear();
  for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
    clipboard->emplace_back(&Cells()[r][b.StartChannel], &Cells()[r][b.EndChannel] + 1);
}

void TPatternEditorCore::CopyBlock() {
  if (!BlockReady()) return;
  CopyBlockCells(Selection());
}

void TPatternEditorCore::CutBlock() {
  if (!BlockReady()) return;
  const TPatternBlock b = Selection();
  CopyBlockCells(b);
  PushUndo();
  TEngineLockHold hold(EngineLock);
  RemoveBlockRows(b);
}

namespace {

bool ClipboardEmpty(const TPatternEditorMemoryRows* clipboard) {
  if (!clipboard || clipboard->empty()) return true;
  for (const auto& row : *clipboard)
    if (!row.empty()) return false;
  return true;
}

}  // namespace

void TPatternEditorCore::PasteBlock() {
  const TPatternEditorMemoryRows* clipboard = host_.PatternClipboard();
  // An empty clipboard changes nothing, so it must not cost an undo step.
  if (!HasPattern() || ClipboardEmpty(clipboard)) return;
  PushUndo();
  SelectionActive = 0;
  const std::int32_t height = std::int32_t(clipboard->size());
  std::size_t width = 0;
  for (const auto& row : *clipboard) width = std::max(width, row.size());
  {
    TEngineLockHold hold(EngineLock);
    TPatternCells& cells = Cells();
    for (std::size_t j = 0; j < width; ++j) {
      const std::int64_t c = std::int64_t(CursorChannel) + std::int64_t(j);
      if (c < 0 || c >= kSongChannels) continue;
      // Shifting once by the height is the designed shift done height times.
      for (std::int32_t r = kRowsPerPattern - 1; r > CursorRow; --r) {
        const std::int32_t from = r - height;
        cells[r][c] = from >= CursorRow ? cells[from][c] : cells[CursorRow][c];
      }
    }
    for (std::int32_t i = 0; i < height; ++i) {
      const auto& row = (*clipboard)[std::size_t(i)];
      for (std::size_t j = 0; j < row.size(); ++j) {
        const std::int64_t r = std::int64_t(CursorRow) + i, c = std::int64_t(CursorChannel) + std::int64_t(j);
        if (r < kRowsPerPattern && c < kSongChannels) cells[r][c] = row[j];
      }
    }
    MarkModified();
  }
  CursorRow = std::min<std::int32_t>(kRowsPerPattern - 1, CursorRow + height);
  UpdateRowScrollBar();
}

void TPatternEditorCore::PutBlock() {
  const TPatternEditorMemoryRows* clipboard = host_.PatternClipboard();
  if (!HasPattern() || ClipboardEmpty(clipboard)) return;
  PushUndo();
  SelectionActive = 0;
  TEngineLockHold hold(EngineLock);
  for (std::size_t i = 0; i < clipboard->size(); ++i) {
    const auto& row = (*clipboard)[i];
    for (std::size_t j = 0; j < row.size(); ++j) {
      const std::int64_t r = std::int64_t(CursorRow) + std::int64_t(i),
                         c = std::int64_t(CursorChannel) + std::int64_t(j);
      if (r < kRowsPerPattern && c < kSongChannels) Cells()[r][c] = row[j];
    }
  }
  MarkModified();
}

void TPatternEditorCore::ChangeInstrument() {
  if (!BlockReady()) return;
  const TPatternBlock b = Selection();
  PushUndo();
  TEngineLockHold hold(EngineLock);
  if (CurrentInstrument > 0)
    for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
      for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c)
        if (Cells()[r][c].Instrument != 0) Cells()[r][c].Instrument = std::uint8_t(CurrentInstrument);
  MarkModified();
}

void TPatternEditorCore::Transpose(std::int32_t delta) {
  if (!BlockReady()) return;
  const TPatternBlock b = Selection();
  PushUndo();
  TEngineLockHold hold(EngineLock);
  for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
    for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) {
      std::uint8_t& note = Cells()[r][c].Note;
      if (note >= 1 && note <= 120) note = std::uint8_t(std::clamp(note + delta, 1, 120));
    }
  MarkModified();
}

void TPatternEditorCore::ClearVolumeColumn() {
  if (!BlockReady()) return;
  const TPatternBlock b = Selection();
  PushUndo();
  TEngineLockHold hold(EngineLock);
  for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
    for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) Cells()[r][c].Volume = kVolumeNone;
  MarkModified();
}

void TPatternEditorCore::ClearEffectColumn() {
  if (!BlockReady()) return;
  const TPatternBlock b = Selection();
  PushUndo();
  TEngineLockHold hold(EngineLock);
  for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
    for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) {
      Cells()[r][c].Effect = 0;
      Cells()[r][c].EffectParameter = 0;
    }
  MarkModified();
}

void TPatternEditorCore::InterpolateVolumeColumn() {
  if (!BlockReady()) return;
  const TPatternBlock b = Selection();
  PushUndo();
  TEngineLockHold hold(EngineLock);
  const std::int32_t span = b.EndRow - b.StartRow;
  if (span > 0)
    for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) {
      const std::int32_t a = Cells()[b.StartRow][c].Volume, z = Cells()[b.EndRow][c].Volume;
      for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
        Cells()[r][c].Volume = std::uint8_t((a + (r - b.StartRow) * (z - a) / span) & 0xFF);
    }
  MarkModified();
}

void TPatternEditorCore::InterpolateEffectColumn() {
  if (!BlockReady()) return;
  const TPatternBlock b = Selection();
  PushUndo();
  TEngineLockHold hold(EngineLock);
  const std::int32_t span = b.EndRow - b.StartRow;
  if (span > 0)
    for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) {
      const std::uint8_t effect = Cells()[b.StartRow][c].Effect;
      const std::int32_t a = Cells()[b.StartRow][c].EffectParameter, z = Cells()[b.EndRow][c].EffectParameter;
      for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r) {
        Cells()[r][c].Effect = effect;
        Cells()[r][c].EffectParameter = std::uint8_t((a + (r - b.StartRow) * (z - a) / span) & 0xFF);
      }
    }
  MarkModified();
}

void TPatternEditorCore::MoveBlock() {
  if (!BlockReady()) return;
  const TPatternBlock b = Selection();
  const std::int32_t dRow = DragTargetRow - DragStartRow, dChannel = DragTargetChannel - DragStartChannel;
  PushUndo();
  TEngineLockHold hold(EngineLock);
  const std::vector<TMorvandeliskPatternNote> copy(&Cells()[0][0], &Cells()[0][0] + kRowsPerPattern * kSongChannels);
  for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
    for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) Cells()[r][c] = kEmptyCell;
  for (std::int32_t r = b.StartRow; r <= b.EndRow; ++r)
    for (std::int32_t c = b.StartChannel; c <= b.EndChannel; ++c) {
      const std::int32_t tr = r + dRow, tc = c + dChannel;
      if (tr >= 0 && tr < kRowsPerPattern && tc >= 0 && tc < kSongChannels)
        Cells()[tr][tc] = copy[std::size_t(r) * kSongChannels + std::size_t(c)];
    }
  MarkModified();
}

void TPatternEditorCore::ClearClipboard() {
  if (TPatternEditorMemoryRows* clipboard = host_.PatternClipboard()) {
    clipboard->clear();
    clipboard->shrink_to_fit();
  }
}

// ---------------------------------------------------------------------------
// Channel mutes from the header

void TPatternEditorCore::ChannelPanningEdit(int mode) {
  if (!Song) return;
  const bool channelValid = HeaderChannel >= 0 && HeaderChannel < ChannelCount;
  if (mode != 3 && !channelValid) return;
  {
    TEngineLockHold hold(EngineLock);
    std::uint8_t* panning = Song->ChannelPanning;
    switch (mode) {
      case 0: panning[HeaderChannel] |= 0x40; break;
      case 1: panning[HeaderChannel] &= std::uint8_t(~0x40); break;
      case 2:
        for (int c = 0; c < kSongChannels; ++c) panning[c] |= 0x40;
        panning[HeaderChannel] &= std::uint8_t(~0x40);
        break;
      default:
        for (int c = 0; c < kSongChannels; ++c) panning[c] &= std::uint8_t(~0x40);
        break;
    }
    Song->Header.DefaultPan = kDefaultPanValid;
    MarkModified();
  }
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
  return {};
}

void TPatternEditorCore::RunMenuCommand(TPatternMenuCommand command) {
  switch (command) {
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
      SelectionActive = 0;
      break;
    case C::InterpolateEffect:
      InterpolateEffectColumn();
      SelectionActive = 0;
      break;
    case C::ClearVolume:
      ClearVolumeColumn();
      SelectionActive = 0;
      break;
    case C::ClearEffect:
      ClearEffectColumn();
      SelectionActive = 0;
      break;
    case C::MuteChannel: MuteChannel(); break;
    case C::UnmuteChannel: UnmuteChannel(); break;
    case C::MuteAllExceptChannel: MuteAllExceptChannel(); break;
    case C::UnmuteAll: UnmuteAll(); break;
  }
  Repaint();
}

}  // namespace morvandelisk
