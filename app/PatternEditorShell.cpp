/*
 * A placeholder pattern editor that carries the cursor, selection and play-position fields the
 * main window writes, and paints only its empty background. UpdatePlayPosition does work only when
 * the play order or row differs from the pair last shown, and then resyncs the row scroll bar.
 */
#include "app/PatternEditorShell.h"

#include <QPainter>

namespace morvandelisk {

TPatternEditor::TPatternEditor(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PatternEditor"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPatternEditor::UpdateRowScrollBar() {
  if (!RowScrollBar) return;
  RowScrollBar->setMinimum(0);
  const bool enabled = RowCount > 0 && Song != nullptr;
  RowScrollBar->setMaximum(enabled ? 63 : 0);
  RowScrollBar->setEnabled(enabled);
  // Cursor rows past 63 lie outside the bar's range and leave it where it is.
  if (CursorRow < 64 && RowScrollBar->value() != CursorRow) RowScrollBar->setValue(CursorRow);
}

void TPatternEditor::UpdatePlayPosition() {
  if (PlayRow == LastShownPlayRow && PlayOrder == LastShownPlayOrder) return;
  const int before = RowScrollBar ? RowScrollBar->value() : -1;
  UpdateRowScrollBar();
  if (!RowScrollBar || RowScrollBar->value() == before) update();
  LastShownPlayRow = PlayRow;
  LastShownPlayOrder = PlayOrder;
}

void TPatternEditor::ClearClipboard() {
  if (Clipboard) {
    Clipboard->clear();
    Clipboard->shrink_to_fit();
  }
}

void TPatternEditor::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), EmptyColour());
}

}  // namespace morvandelisk
