// A view draws into a native window of its own: on the screen, without
// repainting the rest of its window, and without being repainted by changes
// of ordinary widgets; input that reaches its window (or passes through it)
// reaches the widgets as before.
#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <chrono>
#include <functional>
#include <vector>

#include "GLViewTestSupport.h"
#include "views/GLShareGroup.h"
#include "views/MonitorViews.h"

using namespace glviewtest;
namespace mv = morvandelisk;

namespace {

bool PumpUntil(const std::function<bool()>& done, int seconds = 60) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Counts the events of some types an object receives.
class TEventCounter : public QObject {
 public:
  TEventCounter(QObject* watched, std::vector<QEvent::Type> types) : types_(std::move(types)) {
    watched->installEventFilter(this);
  }
  int Count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    for (QEvent::Type t : types_) Count += event->type() == t;
    return false;
  }

 private:
  std::vector<QEvent::Type> types_;
};

// A view shell that records the input its handlers get.
class TRecordingView final : public mv::TGLViewWidget {
 public:
  std::vector<QPoint> Presses, Releases;
  int Wheel = 0;
  int Keys = 0;

 protected:
  void mousePressEvent(QMouseEvent* e) override { Presses.push_back(e->position().toPoint()); }
  void mouseReleaseEvent(QMouseEvent* e) override { Releases.push_back(e->position().toPoint()); }
  void wheelEvent(QWheelEvent* e) override { Wheel += e->angleDelta().y(); }
  void keyPressEvent(QKeyEvent*) override { ++Keys; }
};

// A window as the tracker's: a line edit and a label above a white view
// (a spectrogram of full levels).
struct TWindow {
  TWindow() : View(5, 8, 8) {
    auto* column = new QVBoxLayout(&Top);
    Edit = new QLineEdit(QStringLiteral("song name"));
    Label = new QLabel(QStringLiteral("label"));
    auto* row = new QHBoxLayout;
    row->addWidget(Edit);
    row->addWidget(Label);
    column->addLayout(row);
    Shell = new TRecordingView;
    Shell->setMinimumSize(160, 80);
    column->addWidget(Shell, 1);
    Data.assign(64, 1.0f);
    View.MakeOwnContextCurrent = Shell->OwnContextHook();
    Shell->OnPaint = [this] {
      View.Paint(Shell->EntryPoints(), Shell->GLProblem(), Shell->PixelWidth(), Shell->PixelHeight(), Data.data());
    };
    Shell->OnContextLost = [this] {
      if (View.Renderer) View.Renderer->ContextLost();
    };
    Top.resize(320, 200);
    // Away from where the other window tests put theirs.
    Top.move(940, 800);
    Top.show();
    Top.activateWindow();
  }
  ~TWindow() { View.Renderer.reset(); }
  bool Ready() {
    return QTest::qWaitForWindowExposed(&Top, 60000) &&
           PumpUntil([&] { return Shell->PaintCount > 0 && View.VisualizerState == 1; });
  }
  QPoint ShellCentre() const { return Shell->rect().center(); }

  QApplication& Application = App();
  QWidget Top;
  QLineEdit* Edit = nullptr;
  QLabel* Label = nullptr;
  TRecordingView* Shell = nullptr;
  mv::TVisualizerView View;
  std::vector<float> Data;
};

TEST(GLViewSurface, DrawsOnTheScreenInANativeWindowOfItsOwn) {
  SKIP_WITHOUT_DISPLAY();
  TWindow w;
  ASSERT_TRUE(w.Ready());
  QWindow* surface = w.Shell->Surface();
  ASSERT_NE(surface, nullptr);
  EXPECT_NE(surface->winId(), w.Top.winId());
  QWindow* top = surface;
  while (top->parent() != nullptr) top = top->parent();
  EXPECT_EQ(top, w.Top.windowHandle());
  EXPECT_EQ(surface->size(), w.Shell->size());

  // What the screen shows: the view's white inside its rectangle (a grey
  // line between its halves), the window's own background outside it.
  const QImage screen = w.Top.screen()->grabWindow(w.Top.winId()).toImage();
  SaveScreenshot(screen, "gl_view_surface_on_screen");
  const QRect at(w.Shell->mapTo(&w.Top, QPoint(0, 0)), w.Shell->size());
  EXPECT_TRUE(Near(screen.pixelColor(at.center().x(), at.top() + at.height() / 4), {1, 1, 1}, 3, "the upper half"));
  EXPECT_TRUE(Near(screen.pixelColor(at.center().x(), at.top() + at.height() / 2), {0.26, 0.26, 0.26}, 3,
                   "the line between the halves"));
  EXPECT_TRUE(Near(screen.pixelColor(at.left() + 4, at.top() + 4), {1, 1, 1}, 3, "the view's corner"));
  EXPECT_FALSE(Near(screen.pixelColor(at.left() - 3, at.center().y()), {1, 1, 1}, 3, "beside the view"));
}

// A view's paint is one swap of its own window: the rest of the window is
// neither painted nor flushed; and changes of ordinary widgets (a label, a
// blinking cursor) paint no view.
TEST(GLViewSurface, PaintsAreTheViewsAloneBothWays) {
  SKIP_WITHOUT_DISPLAY();
  TWindow w;
  ASSERT_TRUE(w.Ready());
  // Nothing else changes meanwhile (no text cursor blinks yet).
  w.Edit->clearFocus();
  QApplication::processEvents();

  TEventCounter widgetsPainted(w.Label, {QEvent::Paint});
  TEventCounter editPainted(w.Edit, {QEvent::Paint});
  // The window system's own exposures (none, unless a window passes over)
  // paint the view by right.
  TEventCounter exposed(w.Shell->Surface(), {QEvent::Expose});
  // The top-level's repaint requests, as its widget and as its window.
  TEventCounter windowUpdated(&w.Top, {QEvent::UpdateRequest});
  TEventCounter windowExposed(w.Top.windowHandle(), {QEvent::UpdateRequest, QEvent::Expose});
  const std::uint64_t before = w.Shell->PaintCount;
  for (int i = 0; i < 20; ++i) {
    w.Shell->PaintNow();
    QApplication::processEvents();
  }
  EXPECT_EQ(w.Shell->PaintCount, before + 20 + std::uint64_t(exposed.Count));
  EXPECT_EQ(widgetsPainted.Count, 0);
  EXPECT_EQ(windowUpdated.Count, 0) << "a view's paint updated the whole window";
  EXPECT_EQ(windowExposed.Count, 0) << "a view's paint updated the whole window";

  // The other way: the label changes and the line edit's cursor blinks
  // (several repaints of the edit, however long they take).
  w.Edit->setFocus();
  ASSERT_TRUE(PumpUntil([&] { return w.Edit->hasFocus(); }));
  const std::uint64_t still = w.Shell->PaintCount;
  const int exposedBefore = exposed.Count;
  for (int i = 0; i < 20; ++i) {
    w.Label->setText(QString::number(i));
    QApplication::processEvents();
  }
  const int blinks = editPainted.Count;
  ASSERT_TRUE(PumpUntil([&] { return editPainted.Count >= blinks + 4; })) << "the cursor never blinked";
  EXPECT_GT(widgetsPainted.Count, 0);
  EXPECT_GT(windowUpdated.Count, 0);
  EXPECT_EQ(w.Shell->PaintCount, still + std::uint64_t(exposed.Count - exposedBefore))
      << "an ordinary widget's change painted the view";
}

// Input that reaches the view's native window goes to the widgets: the
// mouse and the wheel to the shell's handlers at the same place, a right
// press also as the context menu request, keys to the focused widget.
TEST(GLViewSurface, InputAtTheNativeWindowReachesTheWidgets) {
  SKIP_WITHOUT_DISPLAY();
  TWindow w;
  ASSERT_TRUE(w.Ready());
  w.Shell->setContextMenuPolicy(Qt::CustomContextMenu);
  std::vector<QPoint> menus;
  QObject::connect(w.Shell, &QWidget::customContextMenuRequested, [&](const QPoint& at) { menus.push_back(at); });
  QWindow* surface = w.Shell->Surface();
  const QPoint at(30, 20);
  QTest::mouseClick(surface, Qt::LeftButton, Qt::NoModifier, at);
  ASSERT_EQ(w.Shell->Presses.size(), 1u);
  EXPECT_EQ(w.Shell->Presses[0], at);
  ASSERT_EQ(w.Shell->Releases.size(), 1u);
  QTest::mouseClick(surface, Qt::RightButton, Qt::NoModifier, at);
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0], at);
  QWheelEvent wheel(QPointF(at), QPointF(surface->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(surface, &wheel);
  EXPECT_EQ(w.Shell->Wheel, -120);
  w.Edit->setFocus();
  w.Edit->clear();
  for (char c : {'a', 'b', 'c'}) QTest::keyClick(surface, c);
  EXPECT_EQ(w.Edit->text(), QStringLiteral("abc"));
  EXPECT_EQ(w.Shell->Keys, 0);
}

// Real pointer input from the X server: the native window lets it through
// to the window below, so the shell gets it as any widget does (focus on a
// click, the context menu on a right press, the wheel).
TEST(GLViewSurface, PointerFromTheServerPassesThroughToTheShell) {
  SKIP_WITHOUT_DISPLAY();
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  if (xdotool.isEmpty()) GTEST_SKIP() << "xdotool is not installed";
  TWindow w;
  ASSERT_TRUE(w.Ready());
  w.Shell->setFocusPolicy(Qt::ClickFocus);
  w.Shell->setContextMenuPolicy(Qt::CustomContextMenu);
  int menus = 0;
  QObject::connect(w.Shell, &QWidget::customContextMenuRequested, [&](const QPoint&) { ++menus; });
  w.Edit->setFocus();
  TEventCounter atSurface(w.Shell->Surface(), {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::Wheel});
  const QPoint global = w.Shell->mapToGlobal(w.ShellCentre());
  auto run = [&](const QStringList& arguments) {
    QProcess p;
    p.start(xdotool, arguments);
    // The server's events arrive while the process runs and after it.
    PumpUntil([&] { return p.state() == QProcess::NotRunning; });
    p.waitForFinished(60000);
  };
  // Once there, the pointer stays (a move to where it is would wait for a
  // motion that never comes).
  run({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(global.x()), QString::number(global.y()),
       QStringLiteral("click"), QStringLiteral("1")});
  ASSERT_TRUE(PumpUntil([&] { return !w.Shell->Releases.empty(); })) << "the click never reached the shell";
  EXPECT_EQ(w.Shell->Presses.back(), w.ShellCentre());
  EXPECT_TRUE(PumpUntil([&] { return w.Shell->hasFocus(); })) << "a click gives the focus as on any widget";
  run({QStringLiteral("click"), QStringLiteral("3")});
  EXPECT_TRUE(PumpUntil([&] { return menus == 1; })) << "no context menu request";
  run({QStringLiteral("click"), QStringLiteral("5")});
  EXPECT_TRUE(PumpUntil([&] { return w.Shell->Wheel < 0; })) << "the wheel never reached the shell";
  EXPECT_EQ(atSurface.Count, 0) << "the server gave the pointer to the view's window";
}

// Every view draws through one share group: a second view of a kind and a
// kind drawn again compile nothing; the last view to go deletes them.
TEST(GLViewSurface, ProgramsAreMadeOncePerShareGroup) {
  SKIP_WITHOUT_DISPLAY();
  const std::int64_t before = mv::LiveGLObjects();
  {
    TBareView a(3, 1024, 2, 64, 32), b(3, 1024, 2, 64, 32), c(7, 4, 8, 64, 32), d(7, 4, 8, 64, 32);
    c.Prepare = d.Prepare = [](mv::TOpenGLContext& r) { r.CellWidth = 8, r.CellHeight = 16; };
    a.Grab();
    c.Grab();
    const mv::TGLShareGroup* group = a.Widget->EntryPoints().ShareGroup;
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group, c.Widget->EntryPoints().ShareGroup);
    const std::size_t programs = group->ProgramCount();
    const std::int64_t objects = mv::LiveGLObjects();
    b.Grab();
    d.Grab();
    EXPECT_EQ(group->ProgramCount(), programs) << "a second view of a kind compiled its program again";
    EXPECT_TRUE(group->HasFontTexture());
    EXPECT_EQ(b.View.VisualizerState, 1);
    EXPECT_EQ(d.View.VisualizerState, 1);
    // Its own data texture, buffers and pixel buffers: 5 objects a view.
    EXPECT_EQ(mv::LiveGLObjects(), objects + 2 * 5);
  }
  EXPECT_EQ(mv::LiveGLObjects(), before) << "GL objects outlived their views";
}

}  // namespace
