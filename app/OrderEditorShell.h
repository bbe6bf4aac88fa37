// The order list as far as the main window needs it today: the selected
// position (`Row`), the programmatic-move flag of the screen refresh, and
// `SelectCell`, which shows the chosen position's pattern and, while the song
// plays following, makes playback jump there. Drawing, keys and the popup
// operations grow on this class.
#pragma once

#include <QTableWidget>

#include <cstdint>

#include "app/MainWindowState.h"

namespace morvandelisk {

class TFormMain;
class TPatternEditor;

class TPatternOrderEditor : public QTableWidget {
  Q_OBJECT

 public:
  explicit TPatternOrderEditor(QWidget* parent = nullptr);

  platform::RecursiveLock* EngineLock = nullptr;
  TSongEngine* Song = nullptr;
  TFormMain* MainForm = nullptr;
  TPatternEditor* PatternEditor = nullptr;
  std::int32_t ProgrammaticMove = 0;

  int Row() const { return currentRow(); }
  // Moves the selection through the grid, so SelectCell runs.
  void SetRow(int row);
  void InvalidateGrid() { viewport()->update(); }

  // The design's SelectCell rule; true lets the move happen.
  bool SelectCell(int column, int row);

 private:
  void OnCurrentCellChanged(int row, int column, int previousRow, int previousColumn);
  bool inSelectCell_ = false;
};

}  // namespace morvandelisk
