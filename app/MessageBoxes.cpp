#include "app/MessageBoxes.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>

namespace morvandelisk {

namespace {

// The title bar's own icon and its close, maximise and minimise buttons,
// with the frame around them, as common window managers draw them.
constexpr int kTitleBarControls = 160;

}  // namespace

int CaptionWidth(const QWidget& box, const QString& caption) {
  // Window managers often set captions in bold.
  QFont font = box.font();
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(caption) + kTitleBarControls;
}

std::unique_ptr<QMessageBox> NewMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                           const QString& text, QMessageBox::StandardButtons buttons) {
  auto box = std::make_unique<QMessageBox>(icon, caption, text, buttons, parent);
  // A minimum width on the box itself is overridden when it lays itself
  // out; a spacer across its grid is not.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    const QMargins margins = grid->contentsMargins();
    const int width = CaptionWidth(*box, caption) - margins.left() - margins.right();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
  return box;
}

}  // namespace morvandelisk
