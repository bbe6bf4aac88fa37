// The views draw in native windows of their own; input behaves as it did
// when they were plain widgets. Through the X server (xdotool): clicks,
// the wheel and context menus reach the pattern editor and the meter through
// their windows, and keys reach the editor and the window's key preview.
// Events that arrive at a view's window itself reach the same handlers. Tab
// moves the focus into the editor, which keeps it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <filesystem>
#include <memory>
#include <vector>

#include "WindowTestApp.h"
#include "app/FormMain.h"
#include "editors/widgets/PatternEditor.h"
#include "tests/support/TestSupport.h"
#include "views/widgets/GLViewWidget.h"

using namespace morvandelisk;
namespace fs = std::filesystem;

namespace {

QApplication& App() { return WindowTestApp({"app_main_window_input_gl_tests", /*GL=*/true}); }

// Counts the pointer events a view's own window gets.
class TPointerCounter : public QObject {
 public:
  explicit TPointerCounter(QObject* watched) { watched->installEventFilter(this); }
  int Count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type t = event->type();
    Count += t == QEvent::MouseButtonPress || t == QEvent::MouseButtonRelease || t == QEvent::Wheel;
    return false;
  }
};

// The window shown with a song, its pattern view and meter drawn.
struct TShownWindow {
  explicit TShownWindow(const fs::path& song) {
    App();
    dir = testsupport::FreshTempDir("input_gl");
    Dialogs = OpenOnlyDialogs(song.string());
    TFormMainOptions options;
    options.Dialogs = &Dialogs;
    options.SettingsFileName = (dir / "morvandelisk.ini").string();
    Window = std::make_unique<TFormMain>(options);
    Window->resize(1024, 640);
    Window->show();
    Window->Open1Click();
  }
  ~TShownWindow() {
    if (Window) Window->Song()->Modified = kFalse;
    Window.reset();
    fs::remove_all(dir);
  }
  bool Ready() {
    TFormMain& w = *Window;
    return QTest::qWaitForWindowExposed(&w, 60000) && RunEventsUntil([&] {
             return w.PatternEditor->GLView->PaintCount > 0 && w.PatternEditor->GLState == 1 &&
                    w.OpenGLControls[kPeakMeterView]->PaintCount > 0;
           });
  }
  TPatternEditor& Editor() { return *Window->PatternEditor; }
  // The middle of text cell (cx, cy) of the pattern view, in its pixels.
  QPoint Cell(int cx, int cy) {
    const TPatternEditor& e = Editor();
    return QPoint(cx * e.Text.CharWidth + e.Text.CharWidth / 2, cy * e.Text.CharHeight + e.Text.CharHeight / 2);
  }

  fs::path dir;
  TScriptedDialogs Dialogs;
  std::unique_ptr<TFormMain> Window;
};

// Runs xdotool with the arguments, handling events meanwhile.
bool Xdotool(const QStringList& arguments) {
  const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  QProcess p;
  p.start(tool, arguments);
  RunEventsUntil([&] { return p.state() == QProcess::NotRunning; }, 60);
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QStringList MoveTo(QPoint global) {
  return {QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()),
          QString::number(global.y())};
}

#define REQUIRE_DISPLAY_AND_SONG(song)                                                     \
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "no X display (run under xvfb-run)"; \
  MORVANDELISK_REQUIRE_SHARED(song, "corpus/s3m/libxmp-data/inside_out.s3m")

TEST(MainWindowInputGL, PointerAndKeysFromTheServer) {
  REQUIRE_DISPLAY_AND_SONG(song);
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  TShownWindow shown(song);
  ASSERT_TRUE(shown.Ready());
  TFormMain& w = *shown.Window;
  TPatternEditor& e = shown.Editor();
  TGLViewWidget* meter = w.OpenGLControls[kPeakMeterView];
  TPointerCounter atEditorWindow(e.GLView->Surface()), atMeterWindow(meter->Surface());
  ASSERT_TRUE(Xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(w.winId())}));
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 60000));
  w.EditTrackName->setFocus();

  // A click on a cell: the editor takes the focus and its cursor goes there
  // (channel 2, the note column, two rows below the cursor's text row).
  const int row = e.Cursor.Row + 2, channel = e.Cursor.FirstChannel + 1;
  ASSERT_TRUE(Xdotool(MoveTo(e.GLView->mapToGlobal(shown.Cell(3 + 12 + 3, e.Text.VisibleRows / 2 + 2))) +
                      QStringList{QStringLiteral("click"), QStringLiteral("1")}));
  EXPECT_TRUE(RunEventsUntil([&] { return e.Cursor.Row == row && e.Cursor.Channel == channel; }, 60))
      << "cursor at " << e.Cursor.Row << "," << e.Cursor.Channel;
  EXPECT_TRUE(e.GLView->hasFocus());

  // The wheel turns the rows; keys and Tab reach the editor.
  ASSERT_TRUE(Xdotool({QStringLiteral("click"), QStringLiteral("5")}));
  EXPECT_TRUE(RunEventsUntil([&] { return e.Cursor.Row > row; }, 60)) << "the wheel never reached the editor";
  const int wheeled = e.Cursor.Row;
  ASSERT_TRUE(Xdotool({QStringLiteral("key"), QStringLiteral("Down")}));
  EXPECT_TRUE(RunEventsUntil([&] { return e.Cursor.Row == wheeled + 1; }, 60));
  ASSERT_TRUE(Xdotool({QStringLiteral("key"), QStringLiteral("Tab")}));
  EXPECT_TRUE(RunEventsUntil([&] { return e.Cursor.Channel == channel + 1; }, 60)) << "Tab is the editor's";
  EXPECT_TRUE(e.GLView->hasFocus());
  // The window's key preview: Shift+F3 shows the spectrum page.
  ASSERT_TRUE(Xdotool({QStringLiteral("key"), QStringLiteral("shift+F3")}));
  EXPECT_TRUE(RunEventsUntil([&] { return w.PageControlBottom->currentWidget() == w.sTabSheetTopMasterSpectrumAnalyzer; },
                             60));
  EXPECT_TRUE(e.GLView->hasFocus());

  // Context menus: the editor's on a cell, the meter's on the meter.
  ASSERT_TRUE(Xdotool(MoveTo(e.GLView->mapToGlobal(shown.Cell(3 + 4, e.Text.VisibleRows / 2))) +
                      QStringList{QStringLiteral("click"), QStringLiteral("3")}));
  EXPECT_TRUE(RunEventsUntil([&] { return e.LastMenu != nullptr && e.LastMenu->isVisible(); }, 60));
  if (e.LastMenu) e.LastMenu->hide();
  ASSERT_TRUE(Xdotool(MoveTo(meter->mapToGlobal(meter->rect().center())) +
                      QStringList{QStringLiteral("click"), QStringLiteral("3")}));
  EXPECT_TRUE(RunEventsUntil([&] { return w.PopupMenuMeter->isVisible(); }, 60)) << "no meter menu";
  w.PopupMenuMeter->hide();

  // All of it went through the windows below the views' own.
  EXPECT_EQ(atEditorWindow.Count, 0);
  EXPECT_EQ(atMeterWindow.Count, 0);
}

TEST(MainWindowInputGL, InputAtTheViewsOwnWindowsReachesTheSameHandlers) {
  REQUIRE_DISPLAY_AND_SONG(song);
  TShownWindow shown(song);
  ASSERT_TRUE(shown.Ready());
  TFormMain& w = *shown.Window;
  TPatternEditor& e = shown.Editor();
  QWindow* editorWindow = e.GLView->Surface();
  ASSERT_NE(editorWindow, nullptr);
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 60000));
  w.EditTrackName->setFocus();

  const int row = e.Cursor.Row + 1, channel = e.Cursor.FirstChannel + 2;
  QTest::mouseClick(editorWindow, Qt::LeftButton, Qt::NoModifier, shown.Cell(3 + 24 + 3, e.Text.VisibleRows / 2 + 1));
  EXPECT_EQ(e.Cursor.Row, row);
  EXPECT_EQ(e.Cursor.Channel, channel);
  EXPECT_TRUE(e.GLView->hasFocus());
  QTest::keyClick(editorWindow, Qt::Key_Down);
  EXPECT_EQ(e.Cursor.Row, row + 1);
  QTest::keyClick(editorWindow, Qt::Key_Tab);
  EXPECT_EQ(e.Cursor.Channel, channel + 1);
  EXPECT_TRUE(e.GLView->hasFocus());
  QTest::keyClick(editorWindow, Qt::Key_F3, Qt::ShiftModifier);
  EXPECT_EQ(w.PageControlBottom->currentWidget(), w.sTabSheetTopMasterSpectrumAnalyzer);

  QWindow* meterWindow = w.OpenGLControls[kPeakMeterView]->Surface();
  ASSERT_NE(meterWindow, nullptr);
  QTest::mouseClick(meterWindow, Qt::RightButton, Qt::NoModifier, QPoint(20, 10));
  EXPECT_TRUE(RunEventsUntil([&] { return w.PopupMenuMeter->isVisible(); }, 60)) << "no meter menu";
  w.PopupMenuMeter->hide();
}

// Tab moves the focus as it did: the views' windows and their containers
// take no focus, only the pattern view does, and once there Tab stays.
TEST(MainWindowInputGL, TabMovesTheFocusIntoTheEditorWhichKeepsIt) {
  REQUIRE_DISPLAY_AND_SONG(song);
  TShownWindow shown(song);
  ASSERT_TRUE(shown.Ready());
  TFormMain& w = *shown.Window;
  TPatternEditor& e = shown.Editor();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 60000));

  // The widgets Tab visits, in order.
  std::vector<QWidget*> chain;
  for (QWidget* x = w.nextInFocusChain(); x != &w; x = x->nextInFocusChain())
    if ((x->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && x->isVisibleTo(&w) && x->isEnabled() &&
        x->focusProxy() == nullptr)
      chain.push_back(x);
  std::size_t at = chain.size();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    EXPECT_NE(chain[i]->objectName(), QStringLiteral("GLViewSurface"));
    EXPECT_EQ(qobject_cast<TGLViewWidget*>(chain[i]) == nullptr, chain[i] != e.GLView) << "a monitoring view in the chain";
    if (chain[i] == e.GLView) at = i;
  }
  ASSERT_LT(at, chain.size()) << "the pattern view is not in the Tab chain";
  ASSERT_GT(at, 0u);

  // From the widget before it, Tab through the window lands in the editor.
  chain[at - 1]->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(RunEventsUntil([&] { return chain[at - 1]->hasFocus(); }, 60));
  QTest::keyClick(w.windowHandle(), Qt::Key_Tab);
  EXPECT_TRUE(e.GLView->hasFocus()) << "focus went to " << QApplication::focusWidget()->objectName().toStdString();
  const int channel = e.Cursor.Channel;
  QTest::keyClick(w.windowHandle(), Qt::Key_Tab);
  EXPECT_TRUE(e.GLView->hasFocus());
  EXPECT_EQ(e.Cursor.Channel, channel + 1) << "Tab is the editor's next channel";
  QTest::keyClick(w.windowHandle(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(e.GLView->hasFocus()) << "Shift+Tab is the editor's too";
}

}  // namespace
