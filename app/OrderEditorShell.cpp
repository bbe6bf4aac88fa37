/*
 * A single-column table of 256 order positions whose current cell drives SelectCell through
 * OnCurrentCellChanged. SelectCell points the pattern editor at the pattern in the chosen order
 * slot, with its cursor on row 0. While the song plays following, with no programmatic move
 * counted, it also rewrites the engine's order and row fields under the engine lock, so playback
 * jumps there. Song and MainForm must be set before a selection has any effect.
 */
#include "app/OrderEditorShell.h"

#include <QHeaderView>

#include <mutex>

#include "app/PatternEditorShell.h"

namespace morvandelisk {

TPatternOrderEditor::TPatternOrderEditor(QWidget* parent) : QTableWidget(parent) {
  setObjectName(QStringLiteral("OrderEditor"));
  setToolTip(QStringLiteral("Pattern order (Ctrl+F2)"));
  setShowGrid(false);
  // One fixed column (the position) as the vertical header, one entry column.
  setRowCount(256);
  setColumnCount(1);
  horizontalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(24);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setDefaultSectionSize(24);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  connect(this, &QTableWidget::currentCellChanged, this, &TPatternOrderEditor::OnCurrentCellChanged);
  // Any cell change this causes reaches SelectCell while Song and MainForm are still null, so
  // nothing else happens.
  setCurrentCell(0, 0);
}

void TPatternOrderEditor::SetRow(int row) {
  if (row < 0 || row >= rowCount()) return;
  setCurrentCell(row, 0);
}

bool TPatternOrderEditor::SelectCell(int /*column*/, int row) {
  if (!MainForm || !Song || row < 0 || row > 255 || Song->CurrentOrder == row) return true;
  if (Song->Playing && Song->FollowSong && ProgrammaticMove == 0 && EngineLock) {
    std::lock_guard lock(*EngineLock);
    Song->CurrentOrder = row;
    Song->NextOrder = row;
    Song->PendingOrder = row;
    Song->CurrentRow = 0;
    Song->NextRow = 0;
    Song->PendingRow = 0;
  }
  if (PatternEditor) {
    PatternEditor->CurrentPattern = Song->Orders[row];
    PatternEditor->CursorRow = 0;
    PatternEditor->update();
  }
  return true;
}

void TPatternOrderEditor::OnCurrentCellChanged(int row, int column, int, int) {
  if (inSelectCell_ || row < 0) return;
  inSelectCell_ = true;
  // inSelectCell_ keeps a cell change raised inside SelectCell from re-entering it; the column is
  // passed shifted by one, and SelectCell ignores it.
  SelectCell(column + 1, row);
  inSelectCell_ = false;
}

}  // namespace morvandelisk
