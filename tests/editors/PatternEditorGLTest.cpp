// The pattern editor's GL view on a real display (Xvfb, Mesa): the first
// paint makes the renderer and hands it the text buffer; a renderer that
// cannot be made leaves the view blank for good.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <stdexcept>

#include "editors/widgets/PatternEditor.h"
#include "support/TestSupport.h"
#include "tests/editors/EditorTestSupport.h"

namespace morvandelisk {
namespace {

using namespace editortest;

// Records the last arguments of each call into a Calls object outside the renderer. The test can
// still read them after the editor has taken ownership of the renderer from the factory.
struct RecordingRenderer final : ITextViewRenderer {
  struct Calls {
    int renders = 0, bufferWidth = 0, bufferHeight = 0, charWidth = 0, charHeight = 0, width = 0, height = 0;
    const void* data = nullptr;
  };
  // Holds a reference, so the Calls object must outlive the editor that owns this renderer.
  explicit RecordingRenderer(Calls& calls) : calls_(calls) {}
  void SetSize(std::int32_t w, std::int32_t h) override { calls_.width = w, calls_.height = h; }
  void SetBufferSize(std::int32_t w, std::int32_t h) override { calls_.bufferWidth = w, calls_.bufferHeight = h; }
  void SetCharSize(std::int32_t w, std::int32_t h) override { calls_.charWidth = w, calls_.charHeight = h; }
  void Render(const void* data, std::int32_t, std::int32_t) override {
    ++calls_.renders;
    calls_.data = data;
  }
  Calls& calls_;
};

// Turns down every key event, so none reaches the editor as a key code.
class NoKeys final : public IPatternEditorWindow {
 public:
  bool TranslateKey(const QKeyEvent&, std::uint16_t&, TShiftState&) override { return false; }
};

class EditorGL : public ::testing::Test {
 protected:
  // Makes a single QApplication for the suite if none exists. argc and argv are static because
  // QApplication needs them to stay valid for as long as it lives.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "pattern_editor_gl";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    // The GL view needs a real X display, so without DISPLAY each test is skipped rather than
    // failed.
    if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  }
};

TEST_F(EditorGL, FirstPaintMakesTheRenderer) {
  SongPtr song = MakeSong();
  // Cleared so the final check shows that painting never marks the song modified.
  song->Modified = kFalse;
  NoKeys window;
  RecordingRenderer::Calls calls;
  TPatternEditor editor;
  editor.Song = song.get();
  editor.MainForm = &window;
  editor.RendererFactory = [&calls] { return std::make_unique<RecordingRenderer>(calls); };
  editor.resize(640, 340);
  editor.show();
  // Waits up to 60 seconds for the window to be exposed; the renderer is made on the first paint.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor, 60000));
  ASSERT_NE(editor.GLView, nullptr);
  editor.GLView->GrabFramebuffer();  // renders once
  // GLState is 1 once the renderer is made; the failure test shows -1 when it cannot be.
  EXPECT_EQ(editor.GLState, 1);
  EXPECT_GE(calls.renders, 1);
  EXPECT_EQ(calls.bufferWidth, editor.Text.Columns);
  // The buffer's four layers are stacked vertically, hence four times the text rows.
  EXPECT_EQ(calls.bufferHeight, 4 * editor.Text.Rows);
  // With 8 x 17 pixel cells, 640 x 340 gives 640/8 = 80 columns and 340/17 = 20 rows, as checked
  // below.
  EXPECT_EQ(calls.charWidth, 8);
  EXPECT_EQ(calls.charHeight, 17);
  EXPECT_EQ(calls.data, editor.Text.Buffer.data());
  EXPECT_EQ(editor.Text.Columns, 80);
  EXPECT_EQ(editor.Text.Rows, 20);
  EXPECT_EQ(song->Modified, kFalse);
}

TEST_F(EditorGL, RendererFailureLeavesTheViewBlank) {
  SongPtr song = MakeSong();
  NoKeys window;
  TPatternEditor editor;
  editor.Song = song.get();
  editor.MainForm = &window;
  int attempts = 0;
  // Counts calls and always throws.
  editor.RendererFactory = [&attempts]() -> std::unique_ptr<ITextViewRenderer> {
    ++attempts;
    throw std::runtime_error("no shaders");
  };
  editor.resize(320, 200);
  editor.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor, 60000));
  // Two grabs: the second must not call the factory again, so attempts stays 1 and the view stays
  // blank.
  editor.GLView->GrabFramebuffer();
  editor.GLView->GrabFramebuffer();
  EXPECT_EQ(editor.GLState, -1);
  EXPECT_EQ(attempts, 1);
}

// Red comes from the low byte, green from the next byte, and blue from bits 16 and up.
QColor Colour(std::uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int(c >> 16)); }
// The same unpacking with each channel subtracted from 255.
QColor Inverted(std::uint32_t c) { return QColor(255 - int(c & 0xFF), 255 - int((c >> 8) & 0xFF), 255 - int(c >> 16)); }

// Writes the image under the build directory's Testing/screenshots, creating that directory if
// needed.
void Save(const QImage& image, const char* name) {
  const auto dir = testsupport::BinaryDir() / "Testing/screenshots";
  QDir().mkpath(QString::fromStdString(dir.string()));
  image.save(QString::fromStdString((dir / name).string()));
}

// The drawn view, read back: the top-left pixel of a character cell.
struct Frame {
  QImage image;
  int cw, ch;
  // Samples one pixel in from the cell's top-left corner; x = 3 with cw = 8 reads pixel (25,
  // y*ch+1).
  QColor At(int x, int y) const { return image.pixelColor(x * cw + 1, y * ch + 1); }
};

// cw and ch are read after the grab, once the paint has set the text metrics.
Frame Draw(TPatternEditor& editor, int width, int height, const char* png) {
  editor.resize(width, height);
  editor.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&editor, 60000));
  Frame frame{editor.GLView->GrabFramebuffer(), 0, 0};
  frame.cw = editor.Text.CharWidth;
  frame.ch = editor.Text.CharHeight;
  Save(frame.image, png);
  return frame;
}

TEST_F(EditorGL, ProbePixelsOfTheTextView) {
  SongPtr song = MakeSong();
  NoKeys window;
  TPatternEditor editor;
  editor.Song = song.get();
  editor.MainForm = &window;
  // Fills channel 0 on every row, so each row's note and instrument fields are drawn.
  for (int r = 0; r < 64; ++r) song->Patterns[0][r][0] = Note(36 + r % 12, 1, 40, 1, r);
  song->ChannelPanning[2] |= 0x40;          // channel 3 muted
  song->Header.ChannelSettings[3] |= 0x80;  // channel 4 disabled
  editor.Cursor.Row = 20;                    // text row y shows row 11 + y
  editor.Cursor.Channel = 1;
  editor.Cursor.Column = 5;
  editor.Selection.Active = 1;
  editor.Selection.StartRow = 13;
  editor.Selection.EndRow = 14;
  editor.Selection.StartChannel = editor.Selection.EndChannel = 3;
  editor.Play.IsPlaying = -1;
  editor.Play.Order = 0;
  editor.Play.Row = 17;
  editor.Mouse.DraggingBlock = 1;
  editor.Mouse.DropStartRow = editor.Mouse.DropEndRow = 25;
  editor.Mouse.DropStartChannel = editor.Mouse.DropEndChannel = 4;
  const Frame f = Draw(editor, 640, 340, "pattern_editor_view.png");
  ASSERT_EQ(editor.GLState, 1);
  ASSERT_EQ(f.cw, 8);
  ASSERT_EQ(f.ch, 17);
  // These probes fit channel c starting at text column 3 + 12c: channel index 1 at 15, 2 at 27, 3
  // at 39 and 4 at 51. Column 5 of the cursor channel is therefore at 15 + 5.
  EXPECT_EQ(f.At(2, 5), Colour(palette::Empty));  // the gap after the row numbers
  EXPECT_EQ(f.At(3, 0), Colour(palette::HeaderBackground));
  EXPECT_EQ(f.At(27, 0), Colour(palette::MutedBackground));
  EXPECT_EQ(f.At(39, 0), Colour(palette::DisabledBackground));
  EXPECT_EQ(f.At(0, 9), Colour(palette::CursorBackground));       // the cursor row's number
  EXPECT_EQ(f.At(15 + 5, 9), Colour(palette::CursorBackground));  // the cursor character
  EXPECT_EQ(f.At(15 + 2, 9), Colour(palette::BeatBackground));    // beside it: row 20 is a beat row
  EXPECT_EQ(f.At(15 + 4, 9), Colour(Shade(palette::BeatBackground, palette::DarkShade)));
  EXPECT_EQ(f.At(3, 5), Colour(palette::MeasureBackground));                         // row 16
  // Channel 0 starts at column 3, so its instrument field at column 6 is three columns into the
  // cell.
  EXPECT_EQ(f.At(6, 8), Colour(Shade(palette::RowBackground, palette::DarkShade)));  // instrument field, row 19
  EXPECT_EQ(f.At(39, 2), Colour(palette::SelectedBackground));                       // row 13, channel 3
  EXPECT_EQ(f.At(3, 6), Colour(palette::PlayBackground));                            // row 17 is being played
  EXPECT_EQ(f.At(0, 6), Colour(palette::PlayBackground));
  // The drop target is row 25, text row 25 - 11 = 14, at channel index 4.
  EXPECT_EQ(f.At(51, 14), Inverted(palette::RowBackground));  // the drop rectangle, row 25
  // Column 62 lies past the drop channel's cells, which start at 51.
  EXPECT_EQ(f.At(62, 14), Colour(palette::Empty));            // the gap after it is not inverted
}

TEST_F(EditorGL, FollowingSmallCellsAndANarrowView) {
  SongPtr song = MakeSong();
  NoKeys window;
  {
    TPatternEditor editor;
    editor.Song = song.get();
    editor.MainForm = &window;
    editor.Cursor.Row = 21;
    editor.Play.IsPlaying = -1;
    editor.Play.IsFollowing = -1;
    // With play following, the view is centred on the play position and not on the cursor, so no
    // cursor highlight is expected.
    const Frame f = Draw(editor, 640, 340, "pattern_editor_following.png");
    EXPECT_EQ(f.At(0, 9), Colour(palette::PlayBackground));
    EXPECT_EQ(f.At(3, 9), Colour(palette::PlayBackground));  // no cursor characters
  }
  {
    // Font size 8 is set before the first paint, so the first metrics already use it.
    TPatternEditor editor;  // 8 pt: cells 4 x 8 pixels
    editor.Song = song.get();
    editor.MainForm = &window;
    editor.Text.FontSize = 8;
    editor.Cursor.Row = 30;
    const Frame f = Draw(editor, 400, 200, "pattern_editor_8pt.png");
    ASSERT_EQ(f.ch, 8);
    // The cursor row is drawn on the middle text row.
    const int y = editor.Text.VisibleRows / 2;
    EXPECT_EQ(f.At(3, y), Colour(palette::CursorBackground));  // the cursor over the note's dots
    EXPECT_EQ(f.At(2, y), Colour(palette::Empty));
    EXPECT_EQ(f.At(3, 0), Colour(palette::HeaderBackground));
  }
  {
    TPatternEditor editor;  // narrower than one channel
    editor.Song = song.get();
    editor.MainForm = &window;
    const Frame f = Draw(editor, 100, 60, "pattern_editor_narrow.png");
    // No channel fits whole in 100 pixels, yet the cursor cell and the header are still drawn.
    EXPECT_EQ(editor.Text.FullyVisibleChannels, 0);
    EXPECT_EQ(f.At(3, editor.Text.VisibleRows / 2), Colour(palette::CursorBackground));
    EXPECT_EQ(f.At(3, 0), Colour(palette::HeaderBackground));
  }
}

}  // namespace
}  // namespace morvandelisk
