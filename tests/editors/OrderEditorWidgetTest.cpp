// The order list widget offscreen: the grid's pixels, menus, keys, the
// right press, Tab, and choosing positions while the song plays.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>

#include "editors/widgets/KeyTranslation.h"
#include "editors/widgets/PatternOrderEditor.h"
#include "support/TestSupport.h"
#include "tests/editors/EditorTestSupport.h"

namespace morvandelisk {
namespace {

using namespace editortest;

// The window: its own key translation, a recorded pattern editor and the
// order clipboard.
class StubWindow final : public IOrderEditorWindow {
 public:
  // Forwards to the application's own TranslateKeyEvent, so the grid sees the same virtual keys as
  // the real window.
  bool TranslateKey(const QKeyEvent& e, std::uint16_t& key, TShiftState& shift) override {
    return TranslateKeyEvent(e, key, shift);
  }
  // Records every pattern the grid asks to show; tests read the last one.
  void ShowPattern(std::uint8_t pattern) override { shown.push_back(pattern); }
  void DropPatternSelection() override { ++drops; }
  TGeneratorCells* OrderClipboardPattern() override { return &clipboard; }
  // The stub owns the clipboard, and tests set filled to change which menu a press on an end entry
  // opens.
  bool* OrderClipboardFilled() override { return &filled; }
  std::vector<std::uint8_t> shown;
  int drops = 0;
  TGeneratorCells clipboard{};
  bool filled = false;
};

class OrderWidget : public ::testing::Test {
 protected:
  // Creates one QApplication per process. argc and argv are static because QApplication keeps
  // references to them after construction.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "order_widget";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
  }
  // Every entry starts as kOrderEnd and Modified starts false, so each test sees an empty list and
  // can detect its own edits. The height gives 8 rows of 24 pixels, the row height the pixel
  // positions below assume.
  void SetUp() override {
    std::fill(std::begin(song->Orders), std::end(song->Orders), kOrderEnd);
    song->Modified = kFalse;
    grid.resize(80, 24 * 8);
    grid.SetSong(song.get(), &lock, &window);
  }
  // Members are destroyed in reverse order, so the grid goes before the window, lock and song it
  // was given.
  SongPtr song = MakeSong();
  CountingLock lock;
  StubWindow window;
  TPatternOrderEditor grid;
};

QColor Pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// The pixel layout assumed here: rows 24 pixels tall, the position column in x 0 to 23 with its
// edge line at x = 23, and the entry column from x = 24.
TEST_F(OrderWidget, GridPixels) {
  song->Orders[0] = 0x1F;
  // 254 draws as "++". Entry 2 keeps kOrderEnd and draws as "--".
  song->Orders[1] = 254;
  song->Orders[3] = 7;
  song->Playing = kTrue;
  // With Playing set, CurrentOrder 3 is the row drawn inverted.
  song->CurrentOrder = 3;
  grid.setCurrentCell(1, 1);
  grid.show();
  QApplication::processEvents();
  const QImage image = grid.viewport()->grab().toImage();
  const auto dir = testsupport::BinaryDir() / "Testing/screenshots";
  QDir().mkpath(QString::fromStdString(dir.string()));
  // The image is saved under the build directory so that a failing run can be inspected.
  image.save(QString::fromStdString((dir / "order_grid.png").string()));
  // The text scan below reads up to x = 45.
  ASSERT_GE(image.width(), 48);
  const QPalette& p = grid.palette();
  // Corners of the cells, inside the border.
  EXPECT_EQ(Pixel(image, 26, 2), p.color(QPalette::Base));            // entry 0, normal
  EXPECT_EQ(Pixel(image, 26, 24 + 2), p.color(QPalette::Highlight));  // the current cell
  EXPECT_EQ(Pixel(image, 2, 24 + 2), p.color(QPalette::Base));        // its position cell is not selected
  EXPECT_EQ(Pixel(image, 2, 3 * 24 + 2), p.color(QPalette::Text));    // the position being played: inverted
  EXPECT_EQ(Pixel(image, 26, 3 * 24 + 2), p.color(QPalette::Text));
  // The complement border around the current entry.
  const QColor h = p.color(QPalette::Highlight);
  // The border is the Highlight colour inverted channel by channel; for example (48, 140, 198)
  // gives (207, 115, 57).
  EXPECT_EQ(Pixel(image, 24, 24 + 5), QColor(255 - h.red(), 255 - h.green(), 255 - h.blue()));
  // The lines: every cell's bottom row and the position column's right edge.
  const QColor line(68, 68, 68);
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(Pixel(image, 5, row * 24 + 23), line) << row;
    EXPECT_EQ(Pixel(image, 30, row * 24 + 23), line) << row;
    EXPECT_EQ(Pixel(image, 23, row * 24 + 10), line) << row;
  }
  // Some text in the cells ("1F", "++", "--", "07").
  for (int row = 0; row < 4; ++row) {
    // This counts the pixels inside a cell that differ from its corner. More than 4 shows that
    // some text was drawn, without checking the glyphs.
    int textPixels = 0;
    const QColor bg = Pixel(image, 26, row * 24 + 2);
    for (int y = row * 24 + 3; y < row * 24 + 21; ++y)
      for (int x = 27; x < 46; ++x) textPixels += Pixel(image, x, y) != bg;
    EXPECT_GT(textPixels, 4) << row;
  }
}

TEST_F(OrderWidget, MenusByEntry) {
  auto captions = [](QMenu* menu) {
    QStringList out;
    // A separator appears as "-", so the joined string also checks where the separators stand.
    for (QAction* action : menu->actions()) out << (action->isSeparator() ? "-" : action->text());
    return out.join("|");
  };
  EXPECT_EQ(captions(grid.EntriesMenu),
            "&Insert pattern\tIns|&Delete pattern\tDel|-|Create &new pattern|D&uplicate|Duplicate and &randomize|"
            "&Copy pattern|&Paste pattern|-|-|Play at pattern|Play pattern in loop");
  EXPECT_EQ(captions(grid.EndWithPasteMenu),
            "&Insert pattern\tIns|&Delete pattern\tDel|-|Create &new pattern|&Paste pattern|-");
  EXPECT_EQ(captions(grid.EndMenu), "&Insert pattern\tIns|&Delete pattern\tDel|-|Create &new pattern|-");
  song->Orders[0] = 2;
  grid.show();
  // Both points lie in the entry column, at rows 0 and 4.
  const QPoint entry0(30, 10), entry4(30, 4 * 24 + 10);
  // Only entry 0 holds a pattern, so row 4 is past the list. With an empty clipboard it gets
  // EndMenu.
  QTest::mouseClick(grid.viewport(), Qt::RightButton, {}, entry4);
  EXPECT_EQ(grid.currentRow(), 4);  // the right press chose the cell
  EXPECT_EQ(grid.LastMenu(), grid.EndMenu);
  grid.LastMenu()->hide();
  // A filled clipboard switches the same press to the menu with Paste.
  window.filled = true;
  QTest::mouseClick(grid.viewport(), Qt::RightButton, {}, entry4);
  EXPECT_EQ(grid.LastMenu(), grid.EndWithPasteMenu);
  grid.LastMenu()->hide();
  QTest::mouseClick(grid.viewport(), Qt::RightButton, {}, entry0);
  EXPECT_EQ(grid.currentRow(), 0);
  EXPECT_EQ(grid.LastMenu(), grid.EntriesMenu);
  grid.LastMenu()->hide();
  // "Create &new pattern" through the menu.
  grid.EntriesMenu->actions()[3]->trigger();
  EXPECT_EQ(song->Orders[1], 0);
  EXPECT_EQ(grid.currentRow(), 1);
  EXPECT_EQ(song->Modified, kTrue);
}

TEST_F(OrderWidget, KeysTabAndLeftPress) {
  grid.show();
  grid.activateWindow();
  // Key events reach the grid only once its window is active; this waits up to 60 seconds.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&grid, 60000));
  grid.setFocus();
  ASSERT_TRUE(grid.hasFocus());
  song->Orders[0] = 5;
  // Typed hex digits build the entry: '1' then 'F' replace 5 with 0x1F.
  QTest::keyClick(&grid, Qt::Key_1);
  QTest::keyClick(&grid, Qt::Key_F);
  EXPECT_EQ(song->Orders[0], 0x1F);
  QTest::keyClick(&grid, Qt::Key_C, Qt::ControlModifier);  // no digit
  EXPECT_EQ(song->Orders[0], 0x1F);
  // Keypad plus raises the entry by one: 0x1F becomes 0x20.
  QTest::keyClick(&grid, Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_EQ(song->Orders[0], 0x20);
  QTest::keyClick(&grid, Qt::Key_Down);  // the grid's own key
  EXPECT_EQ(grid.currentRow(), 1);
  EXPECT_EQ(window.shown.back(), 255);
  // The grid keeps Tab, so focus and the cell stay where they are.
  QTest::keyClick(&grid, Qt::Key_Tab);
  EXPECT_TRUE(grid.hasFocus());
  EXPECT_EQ(grid.currentRow(), 1);
  EXPECT_EQ(grid.currentColumn(), 1);
  // A left press on an entry drops the pattern editor's selection once.
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(30, 3 * 24 + 10));
  EXPECT_EQ(grid.currentRow(), 3);
  EXPECT_EQ(window.drops, 1);
  // The position column never holds the current cell.
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, QPoint(5, 2 * 24 + 10));
  EXPECT_EQ(grid.currentRow(), 2);
  EXPECT_EQ(grid.currentColumn(), 1);
}

// With FollowSong on, choosing row 2 sets the current, next and pending order to 2, resets both
// rows to 0 and shows pattern 6.
TEST_F(OrderWidget, ChoosingAPositionWhilePlaying) {
  song->Orders[0] = 4;
  song->Orders[1] = 5;
  song->Orders[2] = 6;
  song->Playing = kTrue;
  song->FollowSong = kTrue;
  song->CurrentRow = 30;
  grid.setCurrentCell(2, 1);
  EXPECT_EQ(song->CurrentOrder, 2);
  EXPECT_EQ(song->NextOrder, 2);
  EXPECT_EQ(song->PendingOrder, 2);
  EXPECT_EQ(song->CurrentRow, 0);
  EXPECT_EQ(song->PendingRow, 0);
  EXPECT_EQ(window.shown.back(), 6);
  // The screen refresh moves the row without a jump, and the pattern follows.
  grid.Core.ProgrammaticMove = -1;
  grid.setCurrentCell(1, 1);
  grid.Core.ProgrammaticMove = 0;
  EXPECT_EQ(song->CurrentOrder, 2);
  EXPECT_EQ(window.shown.back(), 5);
  // Both moves together held the engine lock once, and neither marked the song modified.
  EXPECT_EQ(lock.holds, 1);
  EXPECT_EQ(song->Modified, kFalse);
}

}  // namespace
}  // namespace morvandelisk
