// The window's message boxes. Qt sizes a box to its text alone, so a short
// report ("0:05.000", "7") gives a box narrower than its caption, and the
// window manager cuts the caption down to an ellipsis; these boxes are
// widened to hold the caption and the title bar's buttons.
#pragma once

#include <QMessageBox>
#include <QString>

#include <memory>

class QWidget;

namespace morvandelisk {

// The width a box needs for Caption in its title bar, in the box's font.
int CaptionWidth(const QWidget& box, const QString& caption);

std::unique_ptr<QMessageBox> NewMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption,
                                           const QString& text, QMessageBox::StandardButtons buttons);

}  // namespace morvandelisk
