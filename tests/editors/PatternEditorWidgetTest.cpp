// The pattern editor widget offscreen: no OpenGL there, so the view stays
// blank while keys, menus and the mouse work on the song.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

#include "editors/widgets/KeyTranslation.h"
#include "editors/widgets/PatternEditor.h"
#include "tests/editors/EditorTestSupport.h"

namespace morvandelisk {
namespace {

using namespace editortest;

class StubWindow final : public IPatternEditorWindow {
 public:
  // The window's own translation.
  bool TranslateKey(const QKeyEvent& e, std::uint16_t& key, TShiftState& shift) override {
    return TranslateKeyEvent(e, key, shift);
  }
  void OctaveChanged(std::int32_t octave) override { octaves.push_back(octave); }
  TPatternEditorMemoryRows* PatternClipboard() override { return &clipboard; }
  std::vector<std::int32_t> octaves;
  TPatternEditorMemoryRows clipboard;
};

class EditorWidget : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "pattern_editor_widget";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  void SetUp() override {
    song->Modified = kFalse;
    editor.Song = song.get();
    editor.EngineLock = &lock;
    editor.MainForm = &window;
    editor.RowScrollBar = &rowBar;
    editor.resize(640, 340);
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor, 60000));
    QTest::qWait(20);  // the deferred GL check
    editor.setFocus();
    view = editor.GLView ? static_cast<QWidget*>(editor.GLView) : &editor;
  }
  SongPtr song = MakeSong();
  CountingLock lock;
  StubWindow window;
  QScrollBar rowScroll{Qt::Vertical};
  TQtScrollBar rowBar{&rowScroll};
  TPatternEditor editor;
  QWidget* view = nullptr;
};

TEST_F(EditorWidget, BlankWithoutOpenGLButKeysWork) {
  EXPECT_EQ(editor.GLState, -1);
  EXPECT_EQ(editor.Text.CharWidth, 8);
  EXPECT_EQ(editor.Text.CharHeight, 17);
  KeyboardLayout = 0;
  QTest::keyClick(view, Qt::Key_Z);
  EXPECT_EQ(song->Patterns[0][0][0].Note, 36);
  EXPECT_EQ(editor.Cursor.Row, 1);
  EXPECT_EQ(rowScroll.value(), 1);
  KeyboardLayout = -1;
}

// Tab and Shift+Tab (Qt's Backtab) stay in the editor: Tab goes to the next
// channel, Shift+Tab selects from the cursor's channel to the next one.
TEST_F(EditorWidget, TabAndBacktabStayAndMoveAcrossChannels) {
  QTest::keyClick(view, Qt::Key_Tab);
  EXPECT_TRUE(view->hasFocus());
  EXPECT_EQ(editor.Cursor.Channel, 1);
  EXPECT_FALSE(editor.Selection.Active);
  QTest::keyClick(view, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(view->hasFocus());
  EXPECT_EQ(editor.Cursor.Channel, 2);
  EXPECT_TRUE(editor.Selection.Active);
  EXPECT_EQ(editor.Selection.StartChannel, 1);
  EXPECT_EQ(editor.Selection.EndChannel, 2);
}

TEST_F(EditorWidget, KeypadWithAndWithoutCtrl) {
  QTest::keyClick(view, Qt::Key_Asterisk, Qt::KeypadModifier);
  EXPECT_EQ(editor.Entry.Octave, 4);
  EXPECT_EQ(window.octaves, std::vector<std::int32_t>{4});
  song->Patterns[0][0][0] = Note(40);
  QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Plus, Qt::KeypadModifier | Qt::ControlModifier);
  EXPECT_EQ(song->Patterns[0][0][0].Note, 41);
  EXPECT_EQ(editor.Entry.Octave, 4);
}

// An AZERTY digit row: "é" on the key of "2", "à" on the key of "0". The
// window's translation reads the key's position, so the instrument column
// still gets digits.
TEST_F(EditorWidget, AzertyDigitRowByScanCode) {
  editor.Cursor.Column = 3;  // the instrument's tens
  QKeyEvent zero(QEvent::KeyPress, Qt::Key_Agrave, Qt::NoModifier, 19, 0, 0, QString::fromUtf8("à"));
  QKeyEvent two(QEvent::KeyPress, Qt::Key_Eacute, Qt::NoModifier, 11, 0, 0, QString::fromUtf8("é"));
  QApplication::sendEvent(view, &zero);
  QApplication::sendEvent(view, &two);
  EXPECT_EQ(song->Patterns[0][0][0].Instrument, 2);
  EXPECT_TRUE(zero.isAccepted());
  EXPECT_EQ(song->Modified, kTrue);
}

QString Captions(QMenu* menu) {
  QStringList out;
  for (QAction* action : menu->actions()) out << (action->isSeparator() ? "-" : action->text());
  return out.join("|");
}

TEST_F(EditorWidget, FourMenus) {
  EXPECT_EQ(
      Captions(editor.EditMenu),
      "&Copy\tCtrl+C|&Paste\tCtrl+V|-|C&ut\tCtrl+X|Put (&overwrite)\tCtrl+Shift+V|-|C&lear\tSpace|"
      "&Delete\tDelete|-|Transpose -1\tCtrl+Num -|Transpose -12\tCtrl+Num /|Transpose +12\tCtrl+Num *|"
      "Transpose +1\tCtrl+Num +|-|Change instrument\tCtrl+I|-|&Interpolate volume column\tCtrl+J|"
      "Interpolate &effect column\tCtrl+K|-|Clear volume col&umn\tCtrl+Shift+J|Cle&ar effect column\tCtrl+Shift+K");
  EXPECT_EQ(Captions(editor.PasteMenu), "&Paste\tCtrl+V|Put (&overwrite)\tCtrl+Shift+V");
  EXPECT_EQ(Captions(editor.EmptyMenu), "(None)");
  EXPECT_FALSE(editor.EmptyMenu->actions()[0]->isEnabled());
  EXPECT_EQ(Captions(editor.ChannelMenu), "&Mute channel|&Unmute channel|&Mute all except this channel|&Unmute all");

  // A right press on a cell without a selection or clipboard: the empty menu.
  QTest::mouseClick(view, Qt::RightButton, {}, QPoint(5 * 8, 12 * 17));
  EXPECT_EQ(editor.LastMenu, editor.EmptyMenu);
  editor.LastMenu->hide();
  // While following only the channel menu opens, and it works.
  editor.Play.IsPlaying = -1;
  editor.Play.IsFollowing = -1;
  editor.LastMenu = nullptr;
  QTest::mouseClick(view, Qt::RightButton, {}, QPoint(5 * 8, 12 * 17));
  EXPECT_EQ(editor.LastMenu, nullptr);
  QTest::mouseClick(view, Qt::RightButton, {}, QPoint((3 + 12 + 2) * 8, 5));
  ASSERT_EQ(editor.LastMenu, editor.ChannelMenu);
  editor.LastMenu->hide();
  editor.ChannelMenu->actions()[0]->trigger();
  EXPECT_TRUE(song->ChannelPanning[1] & 0x40);
  EXPECT_EQ(song->Header.DefaultPan, 252);
}

TEST_F(EditorWidget, PaintsAndRefreshesLeaveTheSongUnmodified) {
  editor.repaint();
  editor.RenderView();
  editor.Play.Row = 5;
  editor.Play.Order = 0;
  editor.Play.IsPlaying = -1;
  editor.UpdatePlayPosition();
  QApplication::processEvents();
  EXPECT_EQ(song->Modified, kFalse);
  EXPECT_EQ(lock.holds, 0);
}

TEST_F(EditorWidget, MouseClickMovesTheCursor) {
  // 20 text rows: text row y shows pattern row y - 9 at cursor row 0.
  QTest::mouseClick(view, Qt::LeftButton, {}, QPoint((3 + 12 + 9) * 8 + 4, 14 * 17 + 8));
  EXPECT_EQ(editor.Cursor.Row, 5);
  EXPECT_EQ(editor.Cursor.Channel, 1);
  EXPECT_EQ(editor.Cursor.Column, 9);
  QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint((3 + 12 + 9) * 8 + 4, 14 * 17 + 8));
  EXPECT_FALSE(editor.Selection.Active);
}

}  // namespace
}  // namespace morvandelisk
