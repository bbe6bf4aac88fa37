// The pattern editor's cell texts, metrics, text view and scroll bars.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <sstream>

#include "editors/PatternEditorText.h"
#include "support/TestSupport.h"
#include "tests/editors/EditorTestSupport.h"

namespace morvandelisk {
namespace {

using namespace editortest;

TEST(PatternEditorText, NoteTexts) {
  const std::pair<int, const char*> cases[] = {
      {0, "C-0"},   {12, "C-1"},  {13, "C#1"},  {119, "B-9"}, {120, "C-A"}, {191, "B-F"}, {192, "C-0"},
      {193, "C#0"}, {194, "..."}, {200, "..."}, {252, "..."}, {253, "==="}, {254, "^^^"}, {255, "..."},
  };
  for (auto [note, text] : cases) EXPECT_EQ(NoteText(std::uint8_t(note)), text) << note;
}

// FormatTwoDigits keeps only the last two decimal digits, so 100 gives "00" and 255 gives "55".
// HexTwoDigits uses upper-case letters.
TEST(PatternEditorText, TwoDigitsAndHex) {
  EXPECT_EQ(FormatTwoDigits(0), "00");
  EXPECT_EQ(FormatTwoDigits(7), "07");
  EXPECT_EQ(FormatTwoDigits(99), "99");
  EXPECT_EQ(FormatTwoDigits(100), "00");
  EXPECT_EQ(FormatTwoDigits(255), "55");
  EXPECT_EQ(HexTwoDigits(0), "00");
  EXPECT_EQ(HexTwoDigits(0x0A), "0A");
  EXPECT_EQ(HexTwoDigits(0xFF), "FF");
  EXPECT_EQ(HexTwoDigits(0x5C), "5C");
}

// CellText fills exactly eleven characters, and the string takes exactly eleven bytes, so the
// result never depends on a terminator in out.
std::string Text(const TMorvandeliskPatternNote& cell) {
  char out[11];
  CellText(cell, out);
  return std::string(out, 11);
}

// Each expected text is eleven characters: note (3), instrument (2), volume (2), two effect
// characters and a two-digit hex parameter. An effect with the top bit set draws as two decimal
// digits in the effect slots: 0x85 gives 05 and 0xFF gives 27, matching 133 − 128 = 5 and 255 −
// 128 = 127 cut to two digits.
TEST(PatternEditorText, CellFields) {
  const std::pair<TMorvandeliskPatternNote, const char*> cases[] = {
      {kEmptyCell, "..........."},
      {Note(255, 0, 255, 0, 5), ".........05"},        // effect 0 with a parameter
      {Note(255, 0, 255, 0x85, 0x10), ".......0510"},  // host-value effect
      {Note(36, 1, 64, 1, 0), "C-30164.A00"},
      {Note(36, 150, 65, 26, 0xAB), "C-350...ZAB"},  // instrument mod 100, volume above 64
      {Note(253, 99, 0, 27, 0), "===9900.000"},      // effect 27 is the digit 0
      {Note(254, 1, 9, 36, 1), "^^^0109.901"},
      {Note(255, 0, 254, 0xFF, 0), ".......2700"},
      {Note(255, 0, 255, 110, 0), "........?00"},  // effects 107..127 have no glyph
  };
  for (auto& [cell, text] : cases) EXPECT_EQ(Text(cell), text);
}

// Every effect byte, and every cell whose five fields all hold the same byte, must draw only
// characters from 32 to 127, so the text view never meets a byte it cannot draw.
TEST(PatternEditorText, EveryByteDrawsBelow128) {
  for (int e = 0; e < 256; ++e) {
    const char letter = EffectLetter(std::uint8_t(e));
    EXPECT_LT(std::uint8_t(letter), 128) << e;
    if (e >= 107 && e <= 127) {
      EXPECT_EQ(letter, '?') << e;
    }
  }
  // These anchor the letter ranges: 1..26 are A..Z and 27..36 are the digits 0..9. Byte 106 maps
  // to 127, the last value the loop above still accepts.
  EXPECT_EQ(EffectLetter(std::uint8_t(1)), 'A');
  EXPECT_EQ(EffectLetter(std::uint8_t(26)), 'Z');
  EXPECT_EQ(EffectLetter(std::uint8_t(27)), '0');
  EXPECT_EQ(EffectLetter(std::uint8_t(36)), '9');
  EXPECT_EQ(EffectLetter(std::uint8_t(106)), 127);
  // Note(v, v, v, v, v) puts the same byte in every field, so 256 cells cover every value of every
  // field.
  for (int v = 0; v < 256; ++v) {
    const std::string text = Text(Note(v, v, v, v, v));
    for (char ch : text) EXPECT_TRUE(ch >= 32 && std::uint8_t(ch) < 128) << v;
  }
}

// The expected values match each channel times the factor, divided by 256 and truncated. For
// example, 255 × 216 / 256 = 215.2 gives 215, not 216.
TEST(PatternEditorText, Shade) {
  EXPECT_EQ(Shade(Rgb(30, 44, 68), 216), Rgb(25, 37, 57));
  EXPECT_EQ(Shade(Rgb(1, 255, 0), 216), Rgb(0, 215, 0));
  EXPECT_EQ(Shade(Rgb(210, 243, 247), 160), Rgb(131, 151, 154));
}

// ---------------------------------------------------------------------------
// Metrics

TEST(PatternEditorMetrics, Table) {
  struct Case {
    int width, height, dpi, font;
    int charWidth, charHeight, columns, rows;
  };
  // Columns and rows round up, so a partly shown character still counts. At 640×480 with 17-pixel
  // rows, 480 / 17 = 28.2 gives 29 rows. Zero or one pixel still gives one column and one row.
  const Case cases[] = {
      {640, 480, 96, 16, 8, 17, 80, 29},
      {1920, 1080, 96, 16, 8, 17, 240, 64},
      {1, 1, 96, 16, 8, 17, 1, 1},
      {1920, 1080, 96, 6, 3, 6, 640, 180},
      {1920, 1080, 96, 512, 267, 534, 8, 3},
      {7680, 4320, 96, 6, 3, 6, 2560, 720},
      {1920, 1080, 192, 16, 17, 33, 113, 33},
      {0, 0, 96, 16, 8, 17, 1, 1},
  };
  for (const Case& c : cases) {
    EditorFixture f;
    f.editor.Text.FontSize = c.font;
    f.editor.UpdateTextMetrics(c.width, c.height, c.dpi);
    EXPECT_EQ(f.editor.Text.CharWidth, c.charWidth) << c.width << " " << c.font;
    EXPECT_EQ(f.editor.Text.CharHeight, c.charHeight) << c.width << " " << c.font;
    EXPECT_EQ(f.editor.Text.Columns, c.columns) << c.width << " " << c.font;
    EXPECT_EQ(f.editor.Text.Rows, c.rows) << c.width << " " << c.font;
    // The buffer holds four entries per character cell.
    EXPECT_EQ(f.editor.Text.Buffer.size(), std::size_t(c.columns) * c.rows * 4);
    // The render runs at every size, including the clamped 1×1 and 0×0 cases, and must stay inside
    // the buffer.
    f.editor.RenderView();  // any size renders inside the buffer
  }
}

// With 19 of the 32 channels fully shown, the channel scroll bar can move 13 places.
TEST(PatternEditorMetrics, FullHDShowsNineteenWholeChannels) {
  EditorFixture f;
  f.editor.UpdateTextMetrics(1920, 1080, 96);
  f.editor.RenderView();
  EXPECT_EQ(f.editor.Text.FullyVisibleChannels, 19);
  EXPECT_EQ(f.editor.Text.VisibleRows, 63);
  EXPECT_EQ(f.channels.maximum, 32 - 19);
  EXPECT_TRUE(f.channels.enabled);
  EXPECT_EQ(f.rows.maximum, 63);
  EXPECT_TRUE(f.rows.enabled);
}

// At 14 columns no channel fits whole, so the channel scroll range covers all 32.
TEST(PatternEditorMetrics, NarrowViewScrollsAllChannels) {
  EditorFixture f;
  f.View(14, 10);
  EXPECT_EQ(f.editor.Text.FullyVisibleChannels, 0);
  EXPECT_EQ(f.channels.maximum, 32);
  // The cursor channel stays the first shown column, never hidden.
  f.Key(VK_TAB);
  // Two tabs move the cursor to channel 2, and the first shown channel follows it.
  f.Key(VK_TAB);
  EXPECT_EQ(f.editor.Cursor.Channel, 2);
  EXPECT_EQ(f.editor.Cursor.FirstChannel, 2);
}

// Before any render FullyVisibleChannels is 0. KeepCursorChannelVisible must still put the cursor
// channel first instead of leaving it off screen.
TEST(PatternEditorMetrics, CursorChannelVisibleBeforeFirstRender) {
  EditorFixture f;
  ASSERT_EQ(f.editor.Text.FullyVisibleChannels, 0);
  f.editor.Cursor.Channel = 5;
  f.editor.KeepCursorChannelVisible();
  EXPECT_EQ(f.editor.Cursor.FirstChannel, 5);
}

TEST(PatternEditorScrollBars, RowScrollBarAndPlayPosition) {
  EditorFixture f;
  f.View(40, 8);
  f.editor.Cursor.Row = 10;
  // UpdateRowScrollBar returns true only when it moved the bar. The second call, with nothing
  // changed, reports false.
  EXPECT_TRUE(f.editor.UpdateRowScrollBar());
  EXPECT_EQ(f.rows.position, 10);
  EXPECT_FALSE(f.editor.UpdateRowScrollBar());

  // A new play position repaints once when the scroll bar stays put.
  f.editor.Play.Row = 3;
  f.editor.Play.Order = 0;
  const int before = f.host.repaints;
  f.editor.UpdatePlayPosition();
  EXPECT_EQ(f.host.repaints, before + 1);
  f.editor.UpdatePlayPosition();
  EXPECT_EQ(f.host.repaints, before + 1);
  // When the scroll bar moves, that move stands for the repaint.
  f.editor.Play.Row = 4;
  f.editor.Cursor.Row = 12;
  // The row scroll bar follows the cursor row (12), not the play row. Shown.Row records the play
  // row that was drawn.
  f.editor.UpdatePlayPosition();
  EXPECT_EQ(f.host.repaints, before + 1);
  EXPECT_EQ(f.rows.position, 12);
  EXPECT_EQ(f.editor.Shown.Row, 4);

  // Without a song the scroll bar is disabled.
  f.editor.Song = nullptr;
  f.editor.RenderView();
  EXPECT_FALSE(f.rows.enabled);
  EXPECT_EQ(f.rows.maximum, 0);
}

// ---------------------------------------------------------------------------
// Golden text views: characters, then one palette letter per cell for the
// background and for the character colour, then the inverted cells.

char BackgroundLetter(std::uint32_t c) {
  // Exact palette colours map to upper-case letters. Their DarkShade versions map to the
  // lower-case letter (letter + 32), except Empty and Header, which have no shaded form. Anything
  // else gives '?', so an unexpected colour stands out in the golden diff.
  static const std::map<std::uint32_t, char> letters = {
      {palette::Empty, 'E'},
      {palette::RowBackground, 'N'},
      {palette::BeatBackground, 'B'},
      {palette::MeasureBackground, 'M'},
      {palette::PlayBackground, 'P'},
      {palette::CursorBackground, 'C'},
      {palette::SelectedBackground, 'S'},
      {palette::HeaderBackground, 'H'},
      {palette::DisabledBackground, 'D'},
      {palette::MutedBackground, 'U'},
  };
  if (auto it = letters.find(c); it != letters.end()) return it->second;
  for (auto [colour, letter] : letters)
    if (Shade(colour, palette::DarkShade) == c && letter != 'E' && letter != 'H') return char(letter + 32);
  return '?';
}

// Exact text colours map to lower-case letters and their DotShade versions to upper case (letter −
// 32). Cursor text also accepts CursorDotShade as 'W'.
char ForegroundLetter(std::uint32_t c) {
  static const std::map<std::uint32_t, char> letters = {
      {palette::RowText, 't'},      {palette::PlayText, 'p'},  {palette::CursorText, 'w'},
      {palette::SelectedText, 's'}, {palette::MutedText, 'k'},
  };
  if (auto it = letters.find(c); it != letters.end()) return it->second;
  for (auto [colour, letter] : letters) {
    if (Shade(colour, palette::DotShade) == c) return char(letter - 32);
    if (letter == 'w' && Shade(colour, palette::CursorDotShade) == c) return 'W';
  }
  return '?';
}

// Each text row becomes four lines: the glyphs (blank where alpha is 0), the background letters
// from layer 0, the glyph colours from layer 1 ('-' where no glyph is drawn), and '#' where layer
// 2 has alpha 255. The bars keep trailing blanks visible.
std::string Dump(TPatternEditorCore& e) {
  std::ostringstream out;
  auto colour = [](const TPatternEditorDataPixel& p) { return Rgb(p.R, p.G, p.B); };
  for (int y = 0; y < e.Text.Rows; ++y) {
    std::string chars, bg, fg, inv;
    for (int x = 0; x < e.Text.Columns; ++x) {
      const auto& glyph = e.Texel(x, y, 1);
      chars += glyph.A ? char(glyph.A) : ' ';
      bg += BackgroundLetter(colour(e.Texel(x, y, 0)));
      fg += glyph.A ? ForegroundLetter(colour(glyph)) : '-';
      inv += e.Texel(x, y, 2).A == 255 ? '#' : '.';
    }
    out << "c|" << chars << "|\nb|" << bg << "|\nf|" << fg << "|\ni|" << inv << "|\n";
  }
  return out.str();
}

// When MORVANDELISK_UPDATE_GOLDEN is set, the file is rewritten and the test passes without
// comparing. Binary mode keeps line endings byte for byte, and a missing file fails the assertion.
void ExpectGolden(TPatternEditorCore& e, const std::string& name) {
  const auto path = testsupport::SourceDir() / "tests/editors/golden" / (name + ".txt");
  const std::string actual = Dump(e);
  if (std::getenv("MORVANDELISK_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << name;
}

// A pattern with something in every field and a few odd bytes.
void FillSong(EditorFixture& f) {
  f.Cell(0, 0) = Note(36, 1, 64, 1, 0x20);
  f.Cell(1, 1) = Note(253, 0, 255, 0x85, 0x10);
  f.Cell(2, 0) = Note(254, 12, 8, 0, 5);
  f.Cell(3, 2) = Note(200, 150, 200, 120, 0);
  f.Cell(4, 0) = Note(119, 99, 0, 36, 0xFF);
  f.Cell(5, 1) = Note(192, 0, 255, 0, 0);
}

TEST(PatternEditorGolden, Views40x8) {
  {
    EditorFixture f;
    FillSong(f);
    f.View(40, 8);  // cursor row 0: rows above 0 are empty colour
    ExpectGolden(f.editor, "top_40x8");
  }
  {
    EditorFixture f;
    FillSong(f);
    f.editor.Cursor.Row = 3;
    f.song->ChannelPanning[0] |= 0x40;          // muted
    f.song->Header.ChannelSettings[1] |= 0x80;  // disabled
    f.song->ChannelPanning[2] |= 0x40;          // both: muted wins
    f.song->Header.ChannelSettings[2] |= 0x80;
    f.editor.Selection.Active = 1;
    f.editor.Selection.StartRow = 1;
    f.editor.Selection.EndRow = 2;
    f.editor.Selection.StartChannel = 1;
    f.editor.Selection.EndChannel = 2;
    f.View(40, 8);
    ExpectGolden(f.editor, "headers_selection_40x8");
  }
  {
    EditorFixture f;
    FillSong(f);
    // With the cursor at row 62, the view runs past the last pattern row.
    f.editor.Cursor.Row = 62;  // rows past 63
    f.editor.Cursor.Channel = 1;
    f.editor.Cursor.Column = 9;
    f.View(40, 8);
    ExpectGolden(f.editor, "bottom_40x8");
  }
  {
    EditorFixture f;
    // The view must still render when Pattern.Index is 254.
    f.editor.Pattern.Index = 254;
    f.View(40, 8);
    ExpectGolden(f.editor, "no_pattern_40x8");
  }
}

TEST(PatternEditorGolden, Views80x20) {
  {
    EditorFixture f;  // beats and measures, play row, cursor on the instrument
    FillSong(f);
    // Order 3 is pointed at pattern 0, so the play position (order 3, row 5) falls in the pattern
    // on screen.
    f.song->Orders[3] = 0;
    f.editor.Cursor.Row = 8;
    f.editor.Cursor.Column = 3;
    f.editor.Play.IsPlaying = -1;
    f.editor.Play.Order = 3;
    f.editor.Play.Row = 5;
    f.View(80, 20);
    ExpectGolden(f.editor, "play_80x20");
  }
  {
    EditorFixture f;  // following: the cursor row is the play row, no cursor
    FillSong(f);
    f.editor.Cursor.Row = 4;
    f.editor.Play.IsPlaying = -1;
    f.editor.Play.IsFollowing = -1;
    f.View(80, 20);
    ExpectGolden(f.editor, "following_80x20");
  }
  {
    EditorFixture f;  // channels past the last, a drop rectangle
    FillSong(f);
    // With the first channel at 29, the 80-column view reaches past channel 31. The drop rectangle
    // (row 3, channel 30) is set apart from the selection (row 1, channel 29).
    f.editor.Cursor.FirstChannel = 29;
    f.editor.Cursor.Channel = 30;
    f.editor.Cursor.Row = 2;
    f.editor.Selection.Active = 1;
    f.editor.Selection.StartRow = f.editor.Selection.EndRow = 1;
    f.editor.Selection.StartChannel = f.editor.Selection.EndChannel = 29;
    f.editor.Mouse.DraggingBlock = 1;
    f.editor.Mouse.DropStartRow = f.editor.Mouse.DropEndRow = 3;
    f.editor.Mouse.DropStartChannel = f.editor.Mouse.DropEndChannel = 30;
    f.View(80, 20);
    ExpectGolden(f.editor, "edge_drop_80x20");
  }
}

TEST(PatternEditorView, CursorAtEveryColumn) {
  // There is no cursor column 1. Column 0 covers two texels, so column 0 expects "CC........." and
  // column 5 expects ".....C.....".
  for (int column : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10}) {
    EditorFixture f;
    f.editor.Cursor.Row = 10;
    f.editor.Cursor.Channel = 1;
    f.editor.Cursor.Column = column;
    f.View(40, 8);
    // The test reads the cursor row at the middle visible row, and checks channel 1's eleven
    // texels at x 15..25. A texel with red 219 counts as cursor-coloured.
    const int y = f.editor.Text.VisibleRows / 2;
    std::string marks;
    for (int x = 15; x < 26; ++x) marks += f.editor.Texel(x, y, 0).R == 219 ? 'C' : '.';
    std::string expected(11, '.');
    expected[std::size_t(column)] = 'C';
    if (column == 0) expected[1] = 'C';
    EXPECT_EQ(marks, expected) << column;
    // The row number of the cursor row is in the cursor colours too.
    EXPECT_EQ(Rgb(f.editor.Texel(0, y, 0).R, f.editor.Texel(0, y, 0).G, f.editor.Texel(0, y, 0).B),
              palette::CursorBackground);
  }
}

// Zero rows per beat and per measure are drawn as one. The song's values and its Modified flag
// must stay untouched, so every row takes the measure background.
TEST(PatternEditorView, ZeroBeatDrawsAsOneAndLeavesTheSong) {
  EditorFixture f;
  f.song->RowsPerBeat = 0;
  f.song->RowsPerMeasure = 0;
  f.editor.Cursor.Row = 20;
  f.View(40, 8);
  EXPECT_EQ(f.song->RowsPerBeat, 0);
  EXPECT_EQ(f.song->Modified, kFalse);
  // Every row is a measure row.
  const auto& t = f.editor.Texel(0, 1, 0);
  EXPECT_EQ(Rgb(t.R, t.G, t.B), palette::MeasureBackground);
}

// ---------------------------------------------------------------------------
// A steady view allocates nothing per render.

std::atomic<long> gAllocations{0};

}  // namespace
}  // namespace morvandelisk

// This counts every plain allocation in the process, test framework included. Size 0 is raised to
// 1 so malloc still returns a pointer, and a failed malloc throws bad_alloc as operator new must.
void* operator new(std::size_t size) {
  ++morvandelisk::gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both deletes free with free, which matches the malloc above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace morvandelisk {
namespace {

// The first render at 1920×1080 sizes the buffers. Repeating the same metrics and render five
// times must then leave the allocation count unchanged.
TEST(PatternEditorView, SteadyRenderAllocatesNothing) {
  editortest::EditorFixture f;
  FillSong(f);
  f.editor.UpdateTextMetrics(1920, 1080, 96);
  f.editor.RenderView();
  const long before = gAllocations.load();
  for (int i = 0; i < 5; ++i) {
    f.editor.UpdateTextMetrics(1920, 1080, 96);
    f.editor.RenderView();
  }
  EXPECT_EQ(gAllocations.load(), before);
}

}  // namespace
}  // namespace morvandelisk
