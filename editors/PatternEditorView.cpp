// The text view of the pattern editor: metrics, the frame rebuilt into
// TextBuffer, the scroll bars and the play position.
#include <algorithm>
#include <cstring>

#include "editors/PatternEditorCore.h"

namespace morvandelisk {

// Starts with one texel per layer for a 1x1 grid, until UpdateTextMetrics sizes it.
TPatternEditorCore::TPatternEditorCore(IPatternEditorHost& host) : host_(host) {
  Text.Buffer.assign(4, TPatternEditorDataPixel{0, 0, 0, 0});
}

// Recomputes only when the client size, font size or pixels per inch changed since the last call.
// With font 12 at 96 ppi, characters are (6 * 96 + 41) / 92 = 6 wide and (1152 + 41) / 92 = 12
// high.
void TPatternEditorCore::UpdateTextMetrics(std::int32_t clientWidth, std::int32_t clientHeight,
                                           std::int32_t pixelsPerInch) {
  if (clientWidth == Text.SeenClientWidth && clientHeight == Text.SeenClientHeight && Text.FontSize == Text.SeenFontSize &&
      pixelsPerInch == Text.SeenPixelsPerInch)
    return;
  Text.SeenClientWidth = clientWidth;
  Text.SeenClientHeight = clientHeight;
  Text.SeenFontSize = Text.FontSize;
  Text.SeenPixelsPerInch = pixelsPerInch;
  const std::int64_t p = std::max<std::int64_t>(1, pixelsPerInch);
  const std::int64_t font = std::max<std::int64_t>(1, Text.FontSize);
  // Both are capped where one character would already be far larger than any
  // screen, so that the products below stay inside 32 bits.
  const std::int64_t width = std::clamp<std::int64_t>((((font + 1) / 2) * p + 41) / 92, 3, 1 << 16);
  const std::int64_t height = std::clamp<std::int64_t>((font * p + 41) / 92, 6, 1 << 16);
  Text.CharWidth = std::int32_t(width);
  Text.CharHeight = std::int32_t(height);
  const std::int64_t w = std::max<std::int64_t>(0, clientWidth);
  const std::int64_t h = std::max<std::int64_t>(0, clientHeight);
  // Rounded up so a partly visible column or row is still drawn: 800 pixels of 6-pixel characters
  // give 134 columns.
  Text.Columns = std::int32_t(std::clamp<std::int64_t>((w + width - 1) / width, 1, 1 << 14));
  Text.Rows = std::int32_t(std::clamp<std::int64_t>((h + height - 1) / height, 1, 1 << 14));
  // Four layers of Columns x Rows texels, all cleared on a resize.
  Text.Buffer.assign(std::size_t(Text.Columns) * Text.Rows * 4, TPatternEditorDataPixel{0, 0, 0, 0});
}

namespace {

// Unpacks R + 256 G + 65536 B into the texel and leaves A untouched.
inline void SetColour(TPatternEditorDataPixel& texel, std::uint32_t colour) {
  texel.R = std::uint8_t(colour);
  texel.G = std::uint8_t(colour >> 8);
  texel.B = std::uint8_t(colour >> 16);
}

}  // namespace

// Rebuilds the whole frame on each call. Layer 0 gets backgrounds, layer 1 glyph colours and
// codes, and layer 2 the inverted drop rectangle; layers 1..3 start zeroed. It first draws the
// header row, then each text row from 1 down as a pattern row with its number and cells. It also
// sets VisibleRows, FullyVisibleChannels and Pattern.RowCount, and clamps the selection.
void TPatternEditorCore::RenderText() {
  const std::int32_t columns = Text.Columns, rows = Text.Rows;
  const std::size_t layerSize = std::size_t(columns) * rows;
  if (Text.Buffer.size() != layerSize * 4) Text.Buffer.assign(layerSize * 4, TPatternEditorDataPixel{0, 0, 0, 0});
  auto fillEmpty = [&] {
    // The same colour as palette::Empty, with no character.
    for (std::size_t i = 0; i < layerSize; ++i) Text.Buffer[i] = TPatternEditorDataPixel{56, 71, 88, 0};
    std::memset(static_cast<void*>(Text.Buffer.data() + layerSize), 0, layerSize * 3 * sizeof(TPatternEditorDataPixel));
  };
  // Set even when there is no pattern, since the mouse mapping relies on it.
  Text.VisibleRows = rows - 1;
  if (!HasPattern()) {
    fillEmpty();
    return;
  }
  // A beat or measure of 0 rows draws as 1; the song itself is not written by
  // a paint.
  const std::int32_t rowsPerBeat = Song->RowsPerBeat > 0 ? Song->RowsPerBeat : 1;
  const std::int32_t rowsPerMeasure = Song->RowsPerMeasure > 0 ? Song->RowsPerMeasure : 1;
  Pattern.RowCount = kRowsPerPattern;
  ClampSelection();
  fillEmpty();

  auto put = [&](std::int32_t x, std::int32_t y, std::uint32_t background, std::uint32_t foreground, char ch) {
    if (x < 0 || x >= columns || y < 0 || y >= rows) return;
    SetColour(Texel(x, y, 0), background);
    TPatternEditorDataPixel& glyph = Texel(x, y, 1);
    SetColour(glyph, foreground);
    // Masked so every code stays below 128.
    glyph.A = std::uint8_t(ch) & 0x7F;
  };

  // Header row.
  Text.FullyVisibleChannels = 0;
  for (std::int32_t k = 0, x0 = 3; x0 < columns; ++k, x0 += 12) {
    // A channel counts as fully visible only when its 11 characters and its gap fit. With 40
    // columns, channels starting at x 3, 15 and 27 fit and the one at 39 does not, giving 3.
    if (x0 + 12 < columns) Text.FullyVisibleChannels = k + 1;
    const std::int32_t c = Cursor.FirstChannel + k;
    if (c < 0 || c >= Pattern.ChannelCount) continue;
    std::uint32_t background = palette::HeaderBackground, foreground = palette::HeaderText;
    // The 0x40 panning bit is tested first, so it wins over the 0x80 settings bit.
    if (Song->ChannelPanning[c] & 0x40) {
      background = palette::MutedBackground;
      foreground = palette::MutedText;
    } else if (Song->Header.ChannelSettings[c] & 0x80) {
      background = palette::DisabledBackground;
      foreground = palette::DisabledText;
    }
    for (std::int32_t i = 0; i < 11; ++i) put(x0 + i, 0, background, foreground, 0);
    char number[3];
    const int n = c + 1;
    const int length = n >= 10 ? 2 : 1;
    if (length == 2) {
      number[0] = char('0' + n / 10);
      number[1] = char('0' + n % 10);
    } else {
      number[0] = char('0' + n);
    }
    // Centres the number in the 11 columns: one digit goes at x0 + 5, two digits at x0 + 4.
    const std::int32_t start = x0 + (11 - length) / 2;
    for (int i = 0; i < length; ++i) put(start + i, 0, background, foreground, number[i]);
  }

  const bool following = Following();
  // The play row is marked only while playing without following, and only when the playing order
  // uses this pattern.
  const bool playVisible = Play.IsPlaying != 0 && Play.IsFollowing == 0 && Song->Orders[Play.Order] == Pattern.Index;
  for (std::int32_t y = 1; y < rows; ++y) {
    const std::int32_t r = TextRowPatternRow(y);
    if (r < 0 || r >= kRowsPerPattern) continue;  // already the empty colour
    std::uint32_t rowBackground = palette::RowBackground;
    // The measure is tested before the beat, so with 4 rows per beat and 16 per measure, row 16
    // gets the measure colour and row 20 the beat colour.
    if (r % rowsPerMeasure == 0)
      rowBackground = palette::MeasureBackground;
    else if (r % rowsPerBeat == 0)
      rowBackground = palette::BeatBackground;
    const bool playRow = playVisible && r == Play.Row;
    const bool followRow = following && r == Cursor.Row;

    // Row number.
    std::uint32_t background = rowBackground, foreground = palette::RowText;
    if (playRow || followRow) {
      background = palette::PlayBackground;
      foreground = palette::PlayText;
    } else if (r == Cursor.Row) {
      background = palette::CursorBackground;
      foreground = palette::CursorText;
    }
    const std::string digits = FormatTwoDigits(std::uint8_t(r));
    put(0, y, background, foreground, digits[0]);
    put(1, y, background, foreground, digits[1]);

    // Cells.
    for (std::int32_t k = 0, x0 = 3; x0 < columns; ++k, x0 += 12) {
      const std::int32_t c = Cursor.FirstChannel + k;
      if (c < 0 || c >= Pattern.ChannelCount) continue;
      std::uint32_t cellBackground = rowBackground, cellForeground = palette::RowText;
      if (playRow || followRow) {
        cellBackground = palette::PlayBackground;
        cellForeground = palette::PlayText;
      }
      // The selection colour overrides the play and follow colour on cells.
      if (Selection.Active && r >= Selection.StartRow && r <= Selection.EndRow && c >= Selection.StartChannel &&
          c <= Selection.EndChannel) {
        cellBackground = palette::SelectedBackground;
        cellForeground = palette::SelectedText;
      }
      char text[11];
      CellText(Song->Patterns[Pattern.Index][r][c], text);
      const bool cursorCell = !following && r == Cursor.Row && c == Cursor.Channel;
      const std::uint32_t darker = Shade(cellBackground, palette::DarkShade);
      for (std::int32_t i = 0; i < 11; ++i) {
        // Instrument (3, 4) and effect (7, 8) lie on the darker shade.
        const bool dark = i == 3 || i == 4 || i == 7 || i == 8;
        std::uint32_t bg = dark ? darker : cellBackground;
        std::uint32_t fg = cellForeground;
        int dotShade = palette::DotShade;
        // Cursor column 0 covers both note-name characters, 0 and 1, matching the click mapping in
        // MouseDown.
        if (cursorCell && (i == Cursor.Column || (Cursor.Column == 0 && i == 1))) {
          bg = palette::CursorBackground;
          fg = palette::CursorText;
          dotShade = palette::CursorDotShade;
        }
        // Dots are dimmed, less so under the cursor (216 against 160 of 256).
        if (text[i] == '.') fg = Shade(fg, dotShade);
        put(x0 + i, y, bg, fg, text[i]);
      }
    }
  }

  // Drop rectangle of a block move: drawn inverted.
  if (Mouse.DraggingBlock && Selection.Active) {
    // x2 is the last character of the end channel's cell (its x0 + 10). Computed in 64 bits, then
    // clipped to the grid.
    const std::int64_t x1 = std::int64_t(Mouse.DropStartChannel - Cursor.FirstChannel) * 12 + 3;
    const std::int64_t x2 = std::int64_t(Mouse.DropEndChannel - Cursor.FirstChannel) * 12 + 13;
    const std::int64_t y1 = std::int64_t(Mouse.DropStartRow) - Cursor.Row + Text.VisibleRows / 2;
    const std::int64_t y2 = std::int64_t(Mouse.DropEndRow) - Cursor.Row + Text.VisibleRows / 2;
    for (std::int64_t y = std::max<std::int64_t>(0, y1); y <= std::min<std::int64_t>(rows - 1, y2); ++y)
      for (std::int64_t x = std::max<std::int64_t>(0, x1); x <= std::min<std::int64_t>(columns - 1, x2); ++x)
        Texel(std::int32_t(x), std::int32_t(y), 2) = TPatternEditorDataPixel{255, 255, 255, 255};
  }
}

// Returns true only when it moved the position and invalidated the bar; UpdatePlayPosition
// repaints the view only when this returns false. The range is fixed at 0..63, and rows from 64 on
// never move the position.
bool TPatternEditorCore::UpdateRowScrollBar() {
  if (!RowScrollBar) return false;
  const bool active = Pattern.RowCount > 0 && Song != nullptr;
  RowScrollBar->SetRange(0, active ? 63 : 0);
  RowScrollBar->SetEnabled(active);
  if (Cursor.Row < 64 && RowScrollBar->Position() != Cursor.Row) {
    RowScrollBar->SetPosition(Cursor.Row);
    RowScrollBar->Invalidate();
    return true;
  }
  return false;
}

void TPatternEditorCore::UpdateChannelScrollBar() {
  if (!Song || !ChannelScrollBar) return;
  // Channels that do not fully fit; the range 0..hidden matches the last first-channel that
  // AutoScroll allows.
  const std::int32_t hidden = Pattern.ChannelCount - Text.FullyVisibleChannels;
  if (hidden > 0) {
    ChannelScrollBar->SetRange(0, hidden);
    ChannelScrollBar->SetEnabled(true);
  } else {
    ChannelScrollBar->SetRange(0, 1);
    ChannelScrollBar->SetEnabled(false);
  }
}

// Wraps an out-of-range cursor channel (-1 becomes the last channel, ChannelCount becomes 0), then
// scrolls as little as needed. With 4 visible, FirstChannel 0 and channel 5, FirstChannel becomes
// 2.
void TPatternEditorCore::KeepCursorChannelVisible() {
  if (Cursor.Channel < 0) Cursor.Channel = Pattern.ChannelCount - 1;
  if (Cursor.Channel >= Pattern.ChannelCount) Cursor.Channel = 0;
  // Before the first render, or in a view too narrow for one whole channel,
  // no channel counts as fully visible; the cursor channel must still show.
  const std::int32_t visible = std::max(1, Text.FullyVisibleChannels);
  if (Cursor.FirstChannel < Cursor.Channel && Cursor.Channel - Cursor.FirstChannel >= visible)
    Cursor.FirstChannel = Cursor.Channel - visible + 1;
  if (Cursor.Channel < Cursor.FirstChannel) Cursor.FirstChannel = Cursor.Channel;
  if (ChannelScrollBar && ChannelScrollBar->Position() != Cursor.FirstChannel) {
    UpdateChannelScrollBar();
    ChannelScrollBar->SetPosition(Cursor.FirstChannel);
    ChannelScrollBar->Invalidate();
  }
}

// Renders the frame and refreshes both scroll bar ranges without moving the row position.
void TPatternEditorCore::RenderView() {
  RenderText();
  UpdateChannelScrollBar();
  if (RowScrollBar) {
    const bool active = Pattern.RowCount > 0 && Song != nullptr;
    RowScrollBar->SetRange(0, active ? 63 : 0);
    RowScrollBar->SetEnabled(active);
  }
}

// Acts only when the play row or order differs from the one last shown, then records it.
void TPatternEditorCore::UpdatePlayPosition() {
  if (Play.Row != Shown.Row || Play.Order != Shown.Order) {
    if (!UpdateRowScrollBar()) Repaint();
  }
  Shown.Row = Play.Row;
  Shown.Order = Play.Order;
}

}  // namespace morvandelisk
