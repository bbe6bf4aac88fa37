// The order list: a grid of 256 positions beside the pattern editor. Every
// cell is drawn from the song; the edits, keys and popup operations are the
// logic's (editors/PatternOrderLogic.h).
#pragma once

#include <QTableWidget>

#include "editors/PatternOrderLogic.h"
#include "editors/widgets/EditorWindow.h"

class QMenu;

namespace morvandelisk {

class TPatternOrderEditor : public QTableWidget, private IPatternOrderHost {
  Q_OBJECT

 public:
  explicit TPatternOrderEditor(QWidget* parent = nullptr);
  ~TPatternOrderEditor() override;

  // What the main window sets after creating the list.
  void SetSong(TSongEngine* song, IEngineLock* engineLock, IOrderEditorWindow* mainForm);

  TPatternOrderEditorCore Core{*this};
  // The screen refresh sets it while it moves the row, so no jump follows.
  std::int32_t& ProgrammaticMove = Core.ProgrammaticMove;
  QMenu* EntriesMenu = nullptr;
  QMenu* EndWithPasteMenu = nullptr;
  QMenu* EndMenu = nullptr;

  std::int32_t Row() const { return currentRow(); }
  // Makes row (0..255) current, so that SelectCell runs.
  void SetRow(std::int32_t row) { MoveRow(row); }
  void InvalidateGrid() override;
  void UpdateOrderCount() { Core.UpdateOrderCount(); }
  void ShowSelectedPattern() { Core.ShowSelectedPattern(); }
  // The menu the last right click opened (for tests), or null.
  QMenu* LastMenu() const { return lastMenu_; }

  // Draws one cell as the design does; the delegate calls it.
  void DrawCell(QPainter& painter, const QRect& rect, int column, int row, bool selected, bool focused);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  // The host of the logic.
  void MoveRow(std::int32_t newRow) override;
  void ShowPattern(std::uint8_t pattern) override;
  TGeneratorCells* OrderClipboardPattern() override;
  bool* OrderClipboardFilled() override;
  void PlayAtPattern() override;
  void PlayPatternInLoop() override;

  void SelectCell(int row, int column, int previousRow, int previousColumn);
  QMenu* BuildMenu(TOrderMenu menu);
  IOrderEditorWindow* mainForm_ = nullptr;
  QMenu* lastMenu_ = nullptr;
};

}  // namespace morvandelisk
