/*
 * Lays its items out left to right in rows, and starts a new row when the next item's preferred
 * width would pass the available width. Arrange does both the measuring for heightForWidth and the
 * placing for setGeometry, so the reported height and the rows drawn come from the same steps.
 * Items reported empty take no room, and the layout deletes the items it still holds when
 * destroyed.
 */
#include "app/FlowLayout.h"

#include <QWidget>

#include <algorithm>
#include <vector>

namespace morvandelisk {

TFlowLayout::TFlowLayout(QWidget* parent) : QLayout(parent) {}

TFlowLayout::~TFlowLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void TFlowLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* TFlowLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* TFlowLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int TFlowLayout::heightForWidth(int width) const { return Arrange(QRect(0, 0, width, 0), false); }

QSize TFlowLayout::sizeHint() const {
  // All on one row where there is room for it.
  int width = 0, height = 0, shown = 0;
  for (const QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    width += item->sizeHint().width();
    height = std::max(height, item->sizeHint().height());
    ++shown;
  }
  const QMargins m = contentsMargins();
  // n items need n-1 gaps, and a negative spacing counts as no gap.
  return {width + std::max(0, shown - 1) * std::max(0, spacing()) + m.left() + m.right(),
          height + m.top() + m.bottom()};
}

QSize TFlowLayout::minimumSize() const {
  // The widest control alone on a row.
  QSize size;
  for (const QLayoutItem* item : items_)
    if (!item->isEmpty()) size = size.expandedTo(item->sizeHint());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void TFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  Arrange(rect, true);
}

int TFlowLayout::Arrange(const QRect& rect, bool place) const {
  const QRect area = rect.marginsRemoved(contentsMargins());
  const int gap = std::max(0, spacing());
  std::vector<QLayoutItem*> row;
  int y = area.y(), rowWidth = 0, rowHeight = 0;
  auto finishRow = [&] {
    int x = area.x();
    for (QLayoutItem* item : row) {
      const QSize size = item->sizeHint();
      // Centred in the row's height: an item 10 high in a row 20 high is placed 5 pixels below the
      // row's top.
      if (place) item->setGeometry(QRect(QPoint(x, y + (rowHeight - size.height()) / 2), size));
      x += size.width() + gap;
    }
    if (!row.empty()) y += rowHeight + gap;
    row.clear();
    rowWidth = rowHeight = 0;
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize size = item->sizeHint();
    // A row ends only when it already holds something, so an item wider than the area still gets a
    // row of its own.
    if (!row.empty() && rowWidth + gap + size.width() > area.width()) finishRow();
    rowWidth += (row.empty() ? 0 : gap) + size.width();
    rowHeight = std::max(rowHeight, size.height());
    row.push_back(item);
  }
  finishRow();
  const QMargins m = contentsMargins();
  // The last row added a gap that is taken back here. Two rows 20 high with gap 6 end with y at
  // area.y()+52, which gives a height of 46 plus the margins. With no items y is unchanged and max
  // keeps the height at 0.
  return std::max(0, y - gap - area.y()) + m.top() + m.bottom();
}

}  // namespace morvandelisk
