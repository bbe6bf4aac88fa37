// The pattern editor's mouse: clicks move the cursor, drags select or move a
// block, the header selects channels and opens the channel menu, the wheel
// scrolls. Positions are device pixels of the view.
#include <algorithm>
#include <cstdlib>

#include "editors/PatternEditorCore.h"

namespace morvandelisk {

std::int32_t TPatternEditorCore::CharColumn(std::int32_t x) const { return x / std::max(1, CharWidth); }
std::int32_t TPatternEditorCore::CharRow(std::int32_t y) const { return y / std::max(1, CharHeight); }
std::int32_t TPatternEditorCore::ChannelAt(std::int32_t cx) const { return FirstChannel + (cx - 3) / 12; }
std::int32_t TPatternEditorCore::RowAt(std::int32_t cy) const { return CursorRow + cy - VisibleRows / 2; }
std::int32_t TPatternEditorCore::CellColumn(std::int32_t x) const { return (CharColumn(x) - 3) % 12; }
std::int32_t TPatternEditorCore::CellRowOf(std::int32_t y) const { return RowAt(CharRow(y)); }

void TPatternEditorCore::AutoScroll(std::int32_t cx, std::int32_t cy, std::int32_t leftLimit) {
  if (cx > TextColumns) {
    const std::int32_t last = std::max(0, ChannelCount - std::max(1, FullyVisibleChannels));
    if (FirstChannel < last) {
      ++FirstChannel;
      if (ChannelScrollBar) {
        UpdateChannelScrollBar();
        ChannelScrollBar->SetPosition(FirstChannel);
      }
      Repaint();
    }
  }
  if (cx < leftLimit && FirstChannel > 0) {
    --FirstChannel;
    if (ChannelScrollBar) {
      UpdateChannelScrollBar();
      ChannelScrollBar->SetPosition(FirstChannel);
    }
    Repaint();
  }
  if (cy >= TextRows && CursorRow < kRowsPerPattern - 1) {
    ++CursorRow;
    UpdateRowScrollBar();
    Repaint();
  }
  if (cy < 1 && CursorRow > 0) {
    --CursorRow;
    UpdateRowScrollBar();
    Repaint();
  }
}

void TPatternEditorCore::UpdateDragTarget(std::int32_t x, std::int32_t y) {
  const std::int32_t cx = CharColumn(x), cy = CharRow(y);
  if (cy < 1 || cx < 3) return;
  DragTargetRow = RowAt(cy);
  DragTargetChannel = ChannelAt(cx);
  const std::int32_t dRow = DragTargetRow - DragStartRow, dChannel = DragTargetChannel - DragStartChannel;
  DropStartRow = SelectionStartRow + dRow;
  DropEndRow = SelectionEndRow + dRow;
  DropStartChannel = SelectionStartChannel + dChannel;
  DropEndChannel = SelectionEndChannel + dChannel;
}

void TPatternEditorCore::ExtendSelectionTo(std::int32_t x, std::int32_t y, bool xChanged, bool yChanged) {
  const std::int32_t cx = CharColumn(x), cy = CharRow(y);
  if (xChanged) {
    const std::int32_t channel = std::clamp(cx <= 2 ? FirstChannel : ChannelAt(cx), 0, ChannelCount - 1);
    SelectionStartChannel = std::min(channel, AnchorChannel);
    SelectionEndChannel = std::max(channel, AnchorChannel);
  }
  if (yChanged) {
    const std::int32_t row = std::clamp(cy < 1 ? CursorRow - VisibleRows / 2 : RowAt(cy), 0, kRowsPerPattern - 1);
    SelectionStartRow = std::min(row, AnchorRow);
    SelectionEndRow = std::max(row, AnchorRow);
  }
  ClampSelection();
}

void TPatternEditorCore::MouseDown(TMouseButton button, TShiftState, std::int32_t x, std::int32_t y) {
  host_.FocusView();
  LeftButtonDown = button == TMouseButton::mbLeft;
  RightButtonDown = button == TMouseButton::mbRight;
  DraggingBlock = 0;
  HeaderPressed = 0;
  HeaderChannel = 0;
  const std::int32_t cx = CharColumn(x), cy = CharRow(y);
  const bool following = Following();
  const std::int32_t row = RowAt(cy), channel = ChannelAt(cx);

  if (button == TMouseButton::mbLeft && SelectionActive && cy >= 1 && cx > 2 && !following && HasPattern()) {
    ClampSelection();
    if (row >= SelectionStartRow && row <= SelectionEndRow && channel >= SelectionStartChannel &&
        channel <= SelectionEndChannel) {
      LastMouseX = x;
      LastMouseY = y;
      DragStartRow = DragTargetRow = row;
      DragStartChannel = DragTargetChannel = channel;
      DropStartRow = SelectionStartRow;
      DropEndRow = SelectionEndRow;
      DropStartChannel = SelectionStartChannel;
      DropEndChannel = SelectionEndChannel;
      DraggingBlock = 1;
      Repaint();
      return;
    }
  }

  if (button == TMouseButton::mbRight) {
    if (cy < 1 && cx >= 3) {
      HeaderPressed = 1;
      HeaderChannel = channel;
      host_.PopupMenu(TPatternEditorMenu::Channel, x, y);
    } else if (cy >= 1 && cx >= 3 && !following && HasPattern()) {
      const TPatternEditorMenu menu = SelectionActive       ? TPatternEditorMenu::Edit
                                      : !ClipboardIsEmpty() ? TPatternEditorMenu::Paste
                                                            : TPatternEditorMenu::Empty;
      host_.PopupMenu(menu, x, y);
    }
    return;
  }
  if (button != TMouseButton::mbLeft || following || cx < 3) return;

  LastMouseX = x;
  LastMouseY = y;
  if (cy < 1) {
    HeaderPressed = 1;
    HeaderChannel = channel;
    SelectionActive = 0;
    if (channel >= 0 && channel < ChannelCount) {
      SelectionActive = 1;
      SelectionStartRow = 0;
      SelectionEndRow = kRowsPerPattern - 1;
      SelectionStartChannel = SelectionEndChannel = channel;
    }
    Repaint();
    return;
  }
  const std::int32_t i = (cx - 3) % 12;
  if (i <= 1)
    CursorColumn = 0;
  else if (i <= 10)
    CursorColumn = i;
  if (row >= 0) {
    MouseSelecting = 1;
    SelectionStartRow = SelectionEndRow = AnchorRow = row;
    SelectionStartChannel = SelectionEndChannel = AnchorChannel = channel;
    if (channel == CursorChannel) {
      KeepCursorChannelVisible();
      Repaint();
    }
  }
}

bool TPatternEditorCore::ClipboardIsEmpty() {
  const TPatternEditorMemoryRows* clipboard = host_.PatternClipboard();
  if (!clipboard) return true;
  for (const auto& row : *clipboard)
    if (!row.empty()) return false;
  return true;
}

void TPatternEditorCore::MouseMove(TShiftState, std::int32_t x, std::int32_t y) {
  if (!LeftButtonDown || Following()) return;
  const std::int32_t cx = CharColumn(x), cy = CharRow(y);
  if (HeaderPressed) {
    if (cx > 2 && HeaderChannel >= 0 && HeaderChannel < ChannelCount) {
      const std::int32_t channel = std::clamp(ChannelAt(cx), 0, ChannelCount - 1);
      SelectionActive = 1;
      SelectionStartRow = 0;
      SelectionEndRow = kRowsPerPattern - 1;
      SelectionStartChannel = std::min(HeaderChannel, channel);
      SelectionEndChannel = std::max(HeaderChannel, channel);
      Repaint();
    }
    return;
  }
  if (DraggingBlock) {
    AutoScroll(cx, cy, 3);
    if (x != LastMouseX || y != LastMouseY) {
      UpdateDragTarget(x, y);
      LastMouseX = x;
      LastMouseY = y;
    }
    Repaint();
    return;
  }
  if (MouseSelecting || SelectionActive) {
    MouseSelecting = 0;
    SelectionActive = 1;
    AutoScroll(cx, cy, 2);
    ExtendSelectionTo(x, y, x != LastMouseX, y != LastMouseY);
    LastMouseX = x;
    LastMouseY = y;
    Repaint();
  }
}

void TPatternEditorCore::MouseUp(TMouseButton button, TShiftState, std::int32_t x, std::int32_t y) {
  const std::int32_t cx = CharColumn(x), cy = CharRow(y);
  const bool following = Following();
  const bool left = button == TMouseButton::mbLeft;
  if (HeaderPressed) {
    HeaderPressed = 0;
    if (!following) {
      SelectionActive = 0;
      const std::int32_t channel = cx > 2 ? ChannelAt(cx) : HeaderChannel;
      if (left && HeaderChannel >= 0 && HeaderChannel < ChannelCount) {
        SelectionActive = 1;
        SelectionStartRow = 0;
        SelectionEndRow = kRowsPerPattern - 1;
        SelectionStartChannel = std::min(HeaderChannel, channel);
        SelectionEndChannel = std::max(HeaderChannel, channel);
        ClampSelection();
      }
      Repaint();
    }
    LeftButtonDown = RightButtonDown = 0;
    return;
  }
  if (DraggingBlock && left) {
    if (!following) {
      UpdateDragTarget(x, y);
      if (DragTargetRow != DragStartRow || DragTargetChannel != DragStartChannel) MoveBlock();
      SelectionStartRow = DropStartRow;
      SelectionEndRow = DropEndRow;
      SelectionStartChannel = DropStartChannel;
      SelectionEndChannel = DropEndChannel;
      ClampSelection();
    }
    // A drag cut short by follow mode must not leave the drop rectangle up.
    DraggingBlock = 0;
    DragStartRow = DragStartChannel = DragTargetRow = DragTargetChannel = -1;
    LeftButtonDown = 0;
    Repaint();
    return;
  }
  if (left && (MouseSelecting || SelectionActive) && !following) {
    MouseSelecting = 0;
    SelectionActive = 1;
    const bool moved = x != LastMouseX || y != LastMouseY;
    if (moved && (cx <= 2 || cy < 1)) {
      LeftButtonDown = 0;
      RightButtonDown = 0;
      return;
    }
    if (moved) ExtendSelectionTo(x, y, x != LastMouseX, y != LastMouseY);
    if (SelectionStartRow == SelectionEndRow && SelectionStartChannel == SelectionEndChannel) {
      SelectionActive = 0;
      CursorRow = std::clamp(SelectionStartRow, 0, kRowsPerPattern - 1);
      CursorChannel = std::clamp(SelectionStartChannel, 0, ChannelCount - 1);
      UpdateRowScrollBar();
      KeepCursorChannelVisible();
    }
    ClampSelection();
    Repaint();
  }
  if (left) LeftButtonDown = 0;
  RightButtonDown = 0;
}

void TPatternEditorCore::DblClick() {
  if (Following()) return;
  SelectionActive = 0;
  Repaint();
}

bool TPatternEditorCore::MouseWheel(std::int32_t delta, std::int32_t controlHeight) {
  if (CharHeight <= 0 || std::abs(std::int64_t(delta)) >= controlHeight) return true;
  if (Following()) return true;
  // Deltas add up to whole notches of 120, so fine-grained wheels and tall
  // characters still scroll; a turn of direction starts afresh.
  if ((WheelRemainder > 0 && delta < 0) || (WheelRemainder < 0 && delta > 0)) WheelRemainder = 0;
  WheelRemainder += delta;
  const std::int32_t notches = WheelRemainder / 120;
  WheelRemainder -= notches * 120;
  if (notches == 0) return true;
  const std::int32_t perNotch = std::max(1, 120 / std::max(1, 4 * CharHeight));
  const std::int64_t row = std::int64_t(CursorRow) - std::int64_t(notches) * perNotch;
  CursorRow = std::int32_t(std::clamp<std::int64_t>(row, 0, kRowsPerPattern - 1));
  if (LeftButtonDown && (MouseSelecting || SelectionActive)) {
    const std::int32_t cx = CharColumn(LastMouseX), cy = CharRow(LastMouseY);
    SelectionActive = 1;
    MouseSelecting = 0;
    ExtendSelectionTo(LastMouseX, LastMouseY, cx > 2, cy >= 1);
  }
  UpdateRowScrollBar();
  Repaint();
  return true;
}

}  // namespace morvandelisk
