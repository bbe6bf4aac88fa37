/*
 * Shows the order list as a fixed two-column grid, with positions in column 0 and entries in
 * column 1, and paints each cell itself through a delegate that calls DrawCell. The table's
 * current-cell signal goes to SelectCell, which keeps the current cell in column 1 and passes row
 * changes to Core. Mouse and key events either go to Core or open one of three popup menus, which
 * are built once in the constructor. The host methods pass requests on to the main window set by
 * SetSong, and do nothing when no window is set.
 */
#include "editors/widgets/PatternOrderEditor.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace morvandelisk {

namespace {

constexpr int kCellPixels = 24;  // device pixels

// The colour's low byte is red, the next byte green and the third byte blue.
QColor FromRgb(std::uint32_t c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

class TOrderDelegate final : public QStyledItemDelegate {
 public:
  explicit TOrderDelegate(TPatternOrderEditor* grid) : QStyledItemDelegate(grid), grid_(grid) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Only column 1 of the current row counts as current; the position column is never drawn as
    // current.
    const bool current = index.row() == grid_->currentRow() && index.column() == 1;
    // The current cell is drawn as selected, focus or not.
    const bool selected = current;
    const bool focused = current && grid_->hasFocus();
    grid_->DrawCell(*painter, option.rect, index.column(), index.row(), selected, focused);
  }

 private:
  TPatternOrderEditor* grid_;
};

}  // namespace

// The grid has kOrderCount rows and two columns: column 0 shows the position and column 1 shows
// the entry.
TPatternOrderEditor::TPatternOrderEditor(QWidget* parent) : QTableWidget(kOrderCount, 2, parent) {
  setObjectName("PatternOrderEditor");
  setToolTip("Pattern order (Ctrl+F2)");
  setShowGrid(false);
  horizontalHeader()->hide();
  verticalHeader()->hide();
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  setItemDelegate(new TOrderDelegate(this));
  // Each cell is kCellPixels device pixels in logical units, rounded and at least 1. At a ratio of
  // 1.5 that gives 16 logical pixels, and at 2 it gives 12.
  const int pixels = qMax(1, qRound(kCellPixels / devicePixelRatioF()));
  // A minimum section size of 1 keeps the header's minimum from pushing up the small default size.
  horizontalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setMinimumSectionSize(1);
  horizontalHeader()->setDefaultSectionSize(pixels);
  verticalHeader()->setDefaultSectionSize(pixels);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  EntriesMenu = BuildMenu(TOrderMenu::Entries);
  EndWithPasteMenu = BuildMenu(TOrderMenu::EndWithPaste);
  EndMenu = BuildMenu(TOrderMenu::End);
  // The connection is made before the first setCurrentCell, so the initial move to (0, 1) also
  // goes through SelectCell.
  connect(this, &QTableWidget::currentCellChanged, this, &TPatternOrderEditor::SelectCell);
  setCurrentCell(0, 1);
}

TPatternOrderEditor::~TPatternOrderEditor() = default;

void TPatternOrderEditor::SetSong(TSongEngine* song, IEngineLock* engineLock, IOrderEditorWindow* mainForm) {
  // Core may be driven before SetSong runs, and then Song is null. DrawCell copes with that by
  // drawing every entry as kOrderEnd.
  Core.Song = song;
  Core.EngineLock = engineLock;
  Core.MainFormSet = mainForm != nullptr;
  mainForm_ = mainForm;
  // Core's row is brought into line with the grid, because the grid's current row may have moved
  // before the song was set.
  Core.Row = currentRow();
  InvalidateGrid();
}

QMenu* TPatternOrderEditor::BuildMenu(TOrderMenu menu) {
  auto* popup = new QMenu(this);
  for (const TOrderMenuEntry& entry : OrderMenuEntries(menu)) {
    // A caption of "-" stands for a separator and gets no action.
    if (std::string_view(entry.Caption) == "-") {
      popup->addSeparator();
      continue;
    }
    QString text = QString::fromLatin1(entry.Caption);
    // Qt shows any text after a tab as the action's shortcut hint. It is only a label: no key is
    // bound here.
    if (*entry.Shortcut) text += "\t" + QString::fromLatin1(entry.Shortcut);
    QAction* action = popup->addAction(text);
    const TOrderMenuCommand command = entry.Command;
    // The command is captured by value, so each action runs its own entry's command.
    connect(action, &QAction::triggered, this, [this, command] { Core.RunMenuCommand(command); });
  }
  return popup;
}

void TPatternOrderEditor::InvalidateGrid() { viewport()->update(); }

void TPatternOrderEditor::SelectCell(int row, int column, int previousRow, int) {
  // The position column is fixed: it never holds the current cell.
  if (column == 0) {
    setCurrentCell(row, 1);
    return;
  }
  // Row -1 means there is no current cell. Moving between columns of the same row is not passed to
  // Core.
  if (row != previousRow && row >= 0) Core.SelectCell(row);
  InvalidateGrid();
}

void TPatternOrderEditor::MoveRow(std::int32_t newRow) {
  // Rows outside the grid are ignored. A valid row reaches Core through the signal and SelectCell.
  if (newRow < 0 || newRow >= rowCount()) return;
  setCurrentCell(newRow, 1);
}

void TPatternOrderEditor::ShowPattern(std::uint8_t pattern) {
  if (mainForm_) mainForm_->ShowPattern(pattern);
}
// Both clipboard getters return null when no main window is set.
TGeneratorCells* TPatternOrderEditor::OrderClipboardPattern() {
  return mainForm_ ? mainForm_->OrderClipboardPattern() : nullptr;
}
bool* TPatternOrderEditor::OrderClipboardFilled() { return mainForm_ ? mainForm_->OrderClipboardFilled() : nullptr; }
void TPatternOrderEditor::PlayAtPattern() {
  if (mainForm_) mainForm_->PlayAtPattern();
}
void TPatternOrderEditor::PlayPatternInLoop() {
  if (mainForm_) mainForm_->PlayPatternInLoop();
}

void TPatternOrderEditor::mousePressEvent(QMouseEvent* event) {
  // On a right press the current cell moves and focus is taken, but the base handler is not
  // called. The menu only opens on release.
  if (event->button() == Qt::RightButton) {
    // A right press makes the cell under the pointer current first.
    const int row = rowAt(event->position().toPoint().y());
    if (row >= 0) setCurrentCell(row, 1);
    setFocus(Qt::MouseFocusReason);
    event->accept();
    return;
  }
  // Presses of other buttons, such as the middle one, are swallowed.
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  // The base handler moves the current cell first, and only then is the pattern selection dropped.
  QTableWidget::mousePressEvent(event);
  if (mainForm_) mainForm_->DropPatternSelection();
}

void TPatternOrderEditor::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    event->accept();
    // Which menu opens depends on the current row, as Core decides, and that row was set by the
    // right press.
    switch (Core.MenuForRow()) {
      case TOrderMenu::Entries: lastMenu_ = EntriesMenu; break;
      case TOrderMenu::EndWithPaste: lastMenu_ = EndWithPasteMenu; break;
      case TOrderMenu::End: lastMenu_ = EndMenu; break;
    }
    // popup() does not block. lastMenu_ keeps the menu for LastMenu().
    lastMenu_->popup(event->globalPosition().toPoint());
    return;
  }
  QTableWidget::mouseReleaseEvent(event);
  // After a left click the pattern of the selected entry is shown in the pattern editor.
  if (event->button() == Qt::LeftButton) ShowSelectedPattern();
}

void TPatternOrderEditor::keyPressEvent(QKeyEvent* event) {
  std::uint16_t key = 0;
  TShiftState shift = 0;
  // A key goes to Core only if there is a window that can translate it. Keys Core does not handle
  // fall back to the table's own navigation.
  if (mainForm_ && mainForm_->TranslateKey(*event, key, shift) && Core.KeyDown(key, shift)) {
    event->accept();
    return;
  }
  QTableWidget::keyPressEvent(event);
}

bool TPatternOrderEditor::focusNextPrevChild(bool) {
  // Tab belongs to the list: consumed, nothing happens.
  return true;
}

void TPatternOrderEditor::DrawCell(QPainter& painter, const QRect& rect, int column, int row, bool selected,
                                   bool focused) {
  QColor background, text;
  const QPalette& colours = palette();
  const bool entryColumn = column == 1;
  // Selected and focused looks only apply in the entry column; position cells always get Playing
  // or Normal.
  switch (OrderCellLook(selected && entryColumn, focused && entryColumn, row, Core.Song)) {
    case TOrderCellLook::Selected:
      background = colours.color(QPalette::Active, QPalette::Highlight);
      text = colours.color(QPalette::Active, QPalette::HighlightedText);
      break;
    case TOrderCellLook::Focused:
      background = FromRgb(kOrderActiveCaption);
      text = FromRgb(kOrderActiveCaptionText);
      break;
    case TOrderCellLook::Playing:
      background = colours.color(QPalette::Active, QPalette::Text);
      text = colours.color(QPalette::Active, QPalette::Base);
      break;
    case TOrderCellLook::Normal:
      background = colours.color(QPalette::Active, QPalette::Base);
      text = colours.color(QPalette::Active, QPalette::Text);
      break;
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  // Each cell is painted in full, so no grid background shows through.
  painter.fillRect(rect, background);
  // The border in the background colour, or its complement around the
  // selected entry.
  const QColor border = (selected && entryColumn)
                            ? QColor(255 - background.red(), 255 - background.green(), 255 - background.blue())
                            : background;
  painter.setPen(border);
  painter.setBrush(Qt::NoBrush);
  // adjusted(0, 0, -1, -1) keeps the outline inside the rectangle, because QRect's right and
  // bottom are inclusive.
  painter.drawRect(rect.adjusted(0, 0, -1, -1));

  // The row is masked to 0..255 before it indexes Orders. Without a song every entry reads as
  // kOrderEnd.
  const std::uint8_t entry = Core.Song ? Core.Song->Orders[row & 0xFF] : kOrderEnd;
  const QString label = QString::fromStdString(OrderCellText(column, std::uint8_t(row), entry));
  painter.setFont(font());
  const QFontMetrics metrics(font());
  // The label is centred in the cell and then moved up and left by one pixel.
  const int x = rect.left() + (rect.width() - metrics.horizontalAdvance(label)) / 2 - 1;
  const int y = rect.top() + (rect.height() - metrics.height()) / 2 - 1;
  painter.setPen(text);
  // drawText takes a baseline, so the ascent is added to the top of the text box.
  painter.drawText(x, y + metrics.ascent(), label);

  painter.setPen(FromRgb(kOrderGridLine));
  // A vertical line separates the position column from the entries. Every cell also gets a line
  // along its bottom edge.
  if (column == 0) painter.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
  painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
  // The painter's pen, brush, font and hints are restored for the delegate's next cell.
  painter.restore();
}

}  // namespace morvandelisk
