// The pattern editor's mouse: clicks move the cursor, drags select or move a
// block, the header selects channels and opens the channel menu, the wheel
// scrolls. Positions are device pixels of the view.
#include <algorithm>
#include <cstdlib>

#include "editors/PatternEditorCore.h"

namespace morvandelisk {

// Divides by at least 1, so a zero CharWidth before the metrics are set does not divide by zero;
// with CharWidth 8, x 100 gives column 12.
std::int32_t TPatternEditorCore::CharColumn(std::int32_t x) const { return x / std::max(1, Text.CharWidth); }
std::int32_t TPatternEditorCore::CharRow(std::int32_t y) const { return y / std::max(1, Text.CharHeight); }
// Text columns 0..2 hold the row number and a gap, and each channel then takes 12 columns from
// column 3, so column 27 gives FirstChannel + 2.
std::int32_t TPatternEditorCore::ChannelAt(std::int32_t cx) const { return Cursor.FirstChannel + (cx - 3) / 12; }
// The cursor row sits in the middle of the visible rows, text row 0 being the header; with
// VisibleRows 31 and Cursor.Row 10, text row 1 maps to pattern row -5, so callers check or clamp
// the result.
std::int32_t TPatternEditorCore::RowAt(std::int32_t cy) const { return Cursor.Row + cy - Text.VisibleRows / 2; }
// Offset inside a channel's 12 columns: 0..10 are the cell's characters and 11 is the gap before
// the next channel.
std::int32_t TPatternEditorCore::CellColumn(std::int32_t x) const { return (CharColumn(x) - 3) % 12; }
std::int32_t TPatternEditorCore::CellRowOf(std::int32_t y) const { return RowAt(CharRow(y)); }

// Scrolls by one step per call while the pointer is past an edge. Right of the last column
// advances FirstChannel; left of leftLimit steps it back. On or below the last text row, or on the
// header row, the cursor row moves by one.
void TPatternEditorCore::AutoScroll(std::int32_t cx, std::int32_t cy, std::int32_t leftLimit) {
  if (cx > Text.Columns) {
    // The last first-channel that still fills the view: with 32 channels and 5 fully visible this
    // is 27; a FullyVisibleChannels of 0 counts as 1.
    const std::int32_t last = std::max(0, Pattern.ChannelCount - std::max(1, Text.FullyVisibleChannels));
    if (Cursor.FirstChannel < last) {
      ++Cursor.FirstChannel;
      // The range is refreshed before the position is set, so the new position lies inside it.
      if (ChannelScrollBar) {
        UpdateChannelScrollBar();
        ChannelScrollBar->SetPosition(Cursor.FirstChannel);
      }
      Repaint();
    }
  }
  if (cx < leftLimit && Cursor.FirstChannel > 0) {
    --Cursor.FirstChannel;
    if (ChannelScrollBar) {
      UpdateChannelScrollBar();
      ChannelScrollBar->SetPosition(Cursor.FirstChannel);
    }
    Repaint();
  }
  if (cy >= Text.Rows && Cursor.Row < kRowsPerPattern - 1) {
    ++Cursor.Row;
    UpdateRowScrollBar();
    Repaint();
  }
  if (cy < 1 && Cursor.Row > 0) {
    --Cursor.Row;
    UpdateRowScrollBar();
    Repaint();
  }
}

// Takes the cell under the pointer as the target and shifts the drop rectangle by its offset from
// the cell where the drag began; the selection stays as it was. A drag that started at row 4,
// channel 1 and now points at row 10, channel 2 moves a selection of rows 2..5, channels 0..1 to
// rows 8..11, channels 1..2. Pointers on the header or row-number columns keep the last target.
void TPatternEditorCore::UpdateDragTarget(std::int32_t x, std::int32_t y) {
  const std::int32_t cx = CharColumn(x), cy = CharRow(y);
  if (cy < 1 || cx < 3) return;
  Mouse.Drag.TargetRow = RowAt(cy);
  Mouse.Drag.TargetChannel = ChannelAt(cx);
  const std::int32_t dRow = Mouse.Drag.TargetRow - Mouse.Drag.StartRow, dChannel = Mouse.Drag.TargetChannel - Mouse.Drag.StartChannel;
  Mouse.DropStartRow = Selection.StartRow + dRow;
  Mouse.DropEndRow = Selection.EndRow + dRow;
  Mouse.DropStartChannel = Selection.StartChannel + dChannel;
  Mouse.DropEndChannel = Selection.EndChannel + dChannel;
}

// Moves the free corner to the pointer and keeps the anchor corner, recomputing only the axes
// whose pixel coordinate changed; with anchor channel 3 and the pointer on channel 1 the selection
// covers channels 1..3. Over the row-number columns the channel becomes FirstChannel.
void TPatternEditorCore::ExtendSelectionTo(std::int32_t x, std::int32_t y, bool xChanged, bool yChanged) {
  const std::int32_t cx = CharColumn(x), cy = CharRow(y);
  if (xChanged) {
    const std::int32_t channel = std::clamp(cx <= 2 ? Cursor.FirstChannel : ChannelAt(cx), 0, Pattern.ChannelCount - 1);
    Selection.StartChannel = std::min(channel, Selection.AnchorChannel);
    Selection.EndChannel = std::max(channel, Selection.AnchorChannel);
  }
  if (yChanged) {
    // Over the header the row becomes RowAt(0), one above the top visible row, clamped into the
    // pattern.
    const std::int32_t row = std::clamp(cy < 1 ? Cursor.Row - Text.VisibleRows / 2 : RowAt(cy), 0, kRowsPerPattern - 1);
    Selection.StartRow = std::min(row, Selection.AnchorRow);
    Selection.EndRow = std::max(row, Selection.AnchorRow);
  }
  ClampSelection();
}

// Resets the per-press state and then handles the first case that applies. A left press inside an
// active selection starts a block drag. A right press opens the channel menu on the header, or a
// cell menu. A left press on the header selects a whole channel, and a left press on a cell starts
// a one-cell selection. Follow mode leaves only the header menu.
void TPatternEditorCore::MouseDown(TMouseButton button, TShiftState, std::int32_t x, std::int32_t y) {
  host_.FocusView();
  Mouse.LeftDown = button == TMouseButton::mbLeft;
  Mouse.RightDown = button == TMouseButton::mbRight;
  Mouse.DraggingBlock = 0;
  Mouse.HeaderPressed = 0;
  Mouse.HeaderChannel = 0;
  const std::int32_t cx = CharColumn(x), cy = CharRow(y);
  const bool following = Following();
  const std::int32_t row = RowAt(cy), channel = ChannelAt(cx);

  if (button == TMouseButton::mbLeft && Selection.Active && cy >= 1 && cx > 2 && !following && HasPattern()) {
    // Clamped first, so the hit test below compares against bounds that lie inside the pattern.
    ClampSelection();
    if (row >= Selection.StartRow && row <= Selection.EndRow && channel >= Selection.StartChannel &&
        channel <= Selection.EndChannel) {
      Mouse.LastX = x;
      Mouse.LastY = y;
      Mouse.Drag.StartRow = Mouse.Drag.TargetRow = row;
      Mouse.Drag.StartChannel = Mouse.Drag.TargetChannel = channel;
      // The drop rectangle starts on the selection itself, so a press without movement draws it
      // over the selection.
      Mouse.DropStartRow = Selection.StartRow;
      Mouse.DropEndRow = Selection.EndRow;
      Mouse.DropStartChannel = Selection.StartChannel;
      Mouse.DropEndChannel = Selection.EndChannel;
      Mouse.DraggingBlock = 1;
      Repaint();
      return;
    }
  }

  if (button == TMouseButton::mbRight) {
    if (cy < 1 && cx >= 3) {
      Mouse.HeaderPressed = 1;
      Mouse.HeaderChannel = channel;
      host_.PopupMenu(TPatternEditorMenu::Channel, x, y);
    } else if (cy >= 1 && cx >= 3 && !following && HasPattern()) {
      // An active selection gets the edit menu; otherwise the paste menu appears only when the
      // clipboard holds data, else the empty menu.
      const TPatternEditorMenu menu = Selection.Active       ? TPatternEditorMenu::Edit
                                      : !ClipboardIsEmpty() ? TPatternEditorMenu::Paste
                                                            : TPatternEditorMenu::Empty;
      host_.PopupMenu(menu, x, y);
    }
    return;
  }
  if (button != TMouseButton::mbLeft || following || cx < 3) return;

  Mouse.LastX = x;
  Mouse.LastY = y;
  // A header click past the last channel clears the selection and selects nothing.
  if (cy < 1) {
    Mouse.HeaderPressed = 1;
    Mouse.HeaderChannel = channel;
    Selection.Active = 0;
    if (channel >= 0 && channel < Pattern.ChannelCount) {
      Selection.Active = 1;
      Selection.StartRow = 0;
      Selection.EndRow = kRowsPerPattern - 1;
      Selection.StartChannel = Selection.EndChannel = channel;
    }
    Repaint();
    return;
  }
  // Characters 0 and 1 (the note name) give column 0, and 2..10 give that column; 11, the gap,
  // leaves Cursor.Column as it was. Pixel column 17 gives i = 2 and column 2.
  const std::int32_t i = (cx - 3) % 12;
  if (i <= 1)
    Cursor.Column = 0;
  else if (i <= 10)
    Cursor.Column = i;
  // A row above the pattern starts no selection. The cursor row and channel are not moved here;
  // MouseUp moves them when the selection is still one cell.
  if (row >= 0) {
    Mouse.Selecting = 1;
    Selection.StartRow = Selection.EndRow = Selection.AnchorRow = row;
    Selection.StartChannel = Selection.EndChannel = Selection.AnchorChannel = channel;
    if (channel == Cursor.Channel) {
      KeepCursorChannelVisible();
      Repaint();
    }
  }
}

// A missing clipboard and one whose rows are all empty both count as empty.
bool TPatternEditorCore::ClipboardIsEmpty() {
  const TPatternEditorMemoryRows* clipboard = host_.PatternClipboard();
  if (!clipboard) return true;
  for (const auto& row : *clipboard)
    if (!row.empty()) return false;
  return true;
}

// Acts only while the left button is held and the view is not following. A header press widens a
// whole-channel selection from the pressed channel, and a block drag scrolls and retargets.
// Otherwise the first move turns the pending one-cell selection into an active one and extends it.
void TPatternEditorCore::MouseMove(TShiftState, std::int32_t x, std::int32_t y) {
  if (!Mouse.LeftDown || Following()) return;
  const std::int32_t cx = CharColumn(x), cy = CharRow(y);
  if (Mouse.HeaderPressed) {
    // A header press that landed past the last channel never grows into a selection by dragging.
    if (cx > 2 && Mouse.HeaderChannel >= 0 && Mouse.HeaderChannel < Pattern.ChannelCount) {
      const std::int32_t channel = std::clamp(ChannelAt(cx), 0, Pattern.ChannelCount - 1);
      Selection.Active = 1;
      Selection.StartRow = 0;
      Selection.EndRow = kRowsPerPattern - 1;
      Selection.StartChannel = std::min(Mouse.HeaderChannel, channel);
      Selection.EndChannel = std::max(Mouse.HeaderChannel, channel);
      Repaint();
    }
    return;
  }
  if (Mouse.DraggingBlock) {
    // Block drags scroll left only once the pointer is left of the cell area (column 3);
    // selections scroll left from column 2 or less.
    AutoScroll(cx, cy, 3);
    // The target is recomputed only when the pixel position changed since the last event.
    if (x != Mouse.LastX || y != Mouse.LastY) {
      UpdateDragTarget(x, y);
      Mouse.LastX = x;
      Mouse.LastY = y;
    }
    Repaint();
    return;
  }
  if (Mouse.Selecting || Selection.Active) {
    Mouse.Selecting = 0;
    Selection.Active = 1;
    AutoScroll(cx, cy, 2);
    ExtendSelectionTo(x, y, x != Mouse.LastX, y != Mouse.LastY);
    Mouse.LastX = x;
    Mouse.LastY = y;
    Repaint();
  }
}

// Ends whichever gesture MouseDown started: it finishes a header selection, drops a dragged block,
// or settles a cell selection. It then clears the button flags.
void TPatternEditorCore::MouseUp(TMouseButton button, TShiftState, std::int32_t x, std::int32_t y) {
  const std::int32_t cx = CharColumn(x), cy = CharRow(y);
  const bool following = Following();
  const bool left = button == TMouseButton::mbLeft;
  if (Mouse.HeaderPressed) {
    Mouse.HeaderPressed = 0;
    if (!following) {
      Selection.Active = 0;
      // A release over the row-number columns keeps the pressed channel alone. A right-button
      // release clears the selection, because only a left release rebuilds it.
      const std::int32_t channel = cx > 2 ? ChannelAt(cx) : Mouse.HeaderChannel;
      if (left && Mouse.HeaderChannel >= 0 && Mouse.HeaderChannel < Pattern.ChannelCount) {
        Selection.Active = 1;
        Selection.StartRow = 0;
        Selection.EndRow = kRowsPerPattern - 1;
        Selection.StartChannel = std::min(Mouse.HeaderChannel, channel);
        Selection.EndChannel = std::max(Mouse.HeaderChannel, channel);
        ClampSelection();
      }
      Repaint();
    }
    Mouse.LeftDown = Mouse.RightDown = 0;
    return;
  }
  if (Mouse.DraggingBlock && left) {
    if (!following) {
      UpdateDragTarget(x, y);
      // MoveBlock runs only when the target cell differs from the start cell; in both cases the
      // selection takes the drop rectangle.
      if (Mouse.Drag.TargetRow != Mouse.Drag.StartRow || Mouse.Drag.TargetChannel != Mouse.Drag.StartChannel) MoveBlock();
      Selection.StartRow = Mouse.DropStartRow;
      Selection.EndRow = Mouse.DropEndRow;
      Selection.StartChannel = Mouse.DropStartChannel;
      Selection.EndChannel = Mouse.DropEndChannel;
      ClampSelection();
    }
    // A drag cut short by follow mode must not leave the drop rectangle up.
    Mouse.DraggingBlock = 0;
    Mouse.Drag = {};
    Mouse.LeftDown = 0;
    Repaint();
    return;
  }
  if (left && (Mouse.Selecting || Selection.Active) && !following) {
    Mouse.Selecting = 0;
    Selection.Active = 1;
    const bool moved = x != Mouse.LastX || y != Mouse.LastY;
    // A move that ends over the header or row numbers keeps the extent set by MouseMove; clamping
    // and repaint are skipped.
    if (moved && (cx <= 2 || cy < 1)) {
      Mouse.LeftDown = 0;
      Mouse.RightDown = 0;
      return;
    }
    if (moved) ExtendSelectionTo(x, y, x != Mouse.LastX, y != Mouse.LastY);
    // A selection that is still one cell counts as a plain click: it is dropped and the cursor
    // moves to that cell.
    if (Selection.StartRow == Selection.EndRow && Selection.StartChannel == Selection.EndChannel) {
      Selection.Active = 0;
      Cursor.Row = std::clamp(Selection.StartRow, 0, kRowsPerPattern - 1);
      Cursor.Channel = std::clamp(Selection.StartChannel, 0, Pattern.ChannelCount - 1);
      UpdateRowScrollBar();
      KeepCursorChannelVisible();
    }
    ClampSelection();
    Repaint();
  }
  // RightDown is cleared on any release, LeftDown only on a left release.
  if (left) Mouse.LeftDown = 0;
  Mouse.RightDown = 0;
}

void TPatternEditorCore::DblClick() {
  if (Following()) return;
  Selection.Active = 0;
  Repaint();
}

// Returns true on every path. A delta as large as the control's height is ignored.
bool TPatternEditorCore::MouseWheel(std::int32_t delta, std::int32_t controlHeight) {
  if (Text.CharHeight <= 0 || std::abs(std::int64_t(delta)) >= controlHeight) return true;
  if (Following()) return true;
  // Deltas add up to whole notches of 120, so fine-grained wheels and tall
  // characters still scroll; a turn of direction starts afresh.
  if ((Mouse.WheelRemainder > 0 && delta < 0) || (Mouse.WheelRemainder < 0 && delta > 0)) Mouse.WheelRemainder = 0;
  Mouse.WheelRemainder += delta;
  const std::int32_t notches = Mouse.WheelRemainder / 120;
  Mouse.WheelRemainder -= notches * 120;
  if (notches == 0) return true;
  // Rows per notch fall as characters grow: CharHeight 16 gives 120 / 64 = 1 row, and CharHeight 6
  // gives 120 / 24 = 5 rows. A positive delta moves the cursor up.
  const std::int32_t perNotch = std::max(1, 120 / std::max(1, 4 * Text.CharHeight));
  // Computed in 64 bits, then clamped into the pattern.
  const std::int64_t row = std::int64_t(Cursor.Row) - std::int64_t(notches) * perNotch;
  Cursor.Row = std::int32_t(std::clamp<std::int64_t>(row, 0, kRowsPerPattern - 1));
  // While a selection is being dragged, the rows under the still pointer have changed, so it is
  // extended again. An axis is passed as changed only when the pointer lies over cells (columns
  // past 2) or over rows (not the header).
  if (Mouse.LeftDown && (Mouse.Selecting || Selection.Active)) {
    const std::int32_t cx = CharColumn(Mouse.LastX), cy = CharRow(Mouse.LastY);
    Selection.Active = 1;
    Mouse.Selecting = 0;
    ExtendSelectionTo(Mouse.LastX, Mouse.LastY, cx > 2, cy >= 1);
  }
  UpdateRowScrollBar();
  Repaint();
  return true;
}

}  // namespace morvandelisk
