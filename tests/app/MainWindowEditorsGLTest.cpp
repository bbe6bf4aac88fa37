// The pattern editor inside the main window on a real display (Xvfb, Mesa):
// what the keys typed, the block they selected and the play row of a
// followed song, read back as probe pixels; the pictures are saved for a
// person to look at.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QTest>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "WindowTestApp.h"
#include "app/FormMain.h"
#include "views/widgets/GLViewWidget.h"
#include "editors/PatternEditorText.h"
#include "editors/widgets/PatternEditor.h"
#include "editors/widgets/PatternOrderEditor.h"
#include "engine/EngineStartup.h"
#include "engine/SincTable.h"
#include "tests/support/TestSupport.h"

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

fs::path TempDir(const std::string& name) { return testsupport::FreshTempDir("editors_gl_" + name); }

QApplication& App() { return WindowTestApp({"app_main_window_editors_gl_tests", /*GL=*/true}); }

QColor Colour(std::uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int(c >> 16)); }

// The pattern editor's frame, read back: the top-left pixel of a cell.
struct Frame {
  QImage image;
  int cw, ch;
  QColor At(int x, int y) const { return image.pixelColor(x * cw + 1, y * ch + 1); }
};

Frame Grab(TFormMain& w, const char* png) {
  Frame frame{w.PatternEditor->GLView->GrabFramebuffer(), w.PatternEditor->Text.CharWidth, w.PatternEditor->Text.CharHeight};
  const fs::path shots = testsupport::BinaryDir() / "Testing" / "screenshots";
  fs::create_directories(shots);
  w.grab().toImage().save(QString::fromStdString((shots / png).string()));
  return frame;
}

}  // namespace

TEST(MainWindowEditorsGL, TypedNotesSelectionAndFollowing) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  MORVANDELISK_REQUIRE_SHARED(source, "corpus/s3m/libxmp-data/inside_out.s3m");
  App();
  const fs::path dir = TempDir("window");
  TScriptedDialogs dialogs = OpenOnlyDialogs(source.string());
  TFormMainOptions options;
  options.Dialogs = &dialogs;
  options.SettingsFileName = (dir / "morvandelisk.ini").string();
  auto window = std::make_unique<TFormMain>(options);
  TFormMain& w = *window;
  w.resize(1200, 800);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
  w.Open1Click();
  ASSERT_NE(w.PatternEditor->GLView, nullptr);
  w.KeyboardRadioGroupButtons->button(0)->click();
  QTest::keyClick(w.PatternEditor->GLView, Qt::Key_F2);
  // Row 8 onwards: "Q" "W" "E" (C, D, E an octave above OctaveEdit's), then a block of
  // rows 11..13 of channel 0 by Shift+Down.
  for (int i = 0; i < 8; ++i) QTest::keyClick(w.PatternEditor->GLView, Qt::Key_Down);
  for (Qt::Key key : {Qt::Key_Q, Qt::Key_W, Qt::Key_E}) QTest::keyClick(w.PatternEditor->GLView, key);
  const std::uint8_t pattern = w.PatternEditor->Pattern.Index;
  EXPECT_EQ(w.Song()->Patterns[pattern][8][0].Note, 12 * 3 + 12);  // octave 3, "Q" an octave up: C-4
  EXPECT_EQ(w.Song()->Patterns[pattern][9][0].Note, 12 * 4 + 2);
  EXPECT_EQ(w.Song()->Patterns[pattern][10][0].Note, 12 * 4 + 4);
  QTest::keyClick(w.PatternEditor->GLView, Qt::Key_Down, Qt::ShiftModifier);
  QTest::keyClick(w.PatternEditor->GLView, Qt::Key_Down, Qt::ShiftModifier);
  ASSERT_EQ(w.PatternEditor->Cursor.Row, 13);
  ASSERT_TRUE(w.PatternEditor->Selection.Active);

  Frame f = Grab(w, "main_window_pattern_editor_keys.png");
  ASSERT_EQ(w.PatternEditor->GLState, 1);
  ASSERT_GT(f.cw, 0);
  const int y = w.PatternEditor->Text.VisibleRows / 2;  // the cursor's text row
  EXPECT_EQ(f.At(3, 0), Colour(palette::HeaderBackground));
  EXPECT_EQ(f.At(0, y), Colour(palette::CursorBackground));        // the cursor row's number
  EXPECT_EQ(f.At(3, y), Colour(palette::CursorBackground));        // the cursor's note column
  EXPECT_EQ(f.At(3, y - 1), Colour(palette::SelectedBackground));  // row 12 is in the block
  EXPECT_EQ(f.At(3, y - 2), Colour(palette::SelectedBackground));  // row 11
  EXPECT_NE(f.At(3, y - 3), Colour(palette::SelectedBackground));  // row 10 typed, not selected
  EXPECT_EQ(w.RowScrollBar->value(), 13);

  // Play with follow mode: the view shows the heard row at the cursor's
  // place, in the play colours.
  QTest::keyClick(w.PatternEditor->GLView, Qt::Key_U, Qt::ControlModifier);
  w.CheckBoxFollowSong->setChecked(true);
  QTest::keyClick(w.PatternEditor->GLView, Qt::Key_F5);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (w.State.Monitor->DisplayedRow < 2 && std::chrono::steady_clock::now() < deadline)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  ASSERT_GE(w.State.Monitor->DisplayedRow, 2);
  // The refresh runs on this thread: between it and the grab, which paints
  // from the editor's fields, nothing moves.
  w.UpdateUIFromSnapshot();
  f = Grab(w, "main_window_pattern_editor_following.png");
  EXPECT_EQ(w.PatternEditor->Cursor.Row, w.State.Monitor->DisplayedRow);
  EXPECT_EQ(w.PatternEditor->Pattern.Index, w.Song()->Orders[w.OrderEditor->Row()]);
  EXPECT_EQ(f.At(0, y), Colour(palette::PlayBackground));
  EXPECT_EQ(f.At(3, y), Colour(palette::PlayBackground));  // no cursor while following
  w.Stop1Click();
  w.Song()->Modified = kFalse;
  window.reset();
  fs::remove_all(dir);
}
