/*
 * Wraps the wave editor core in a Qt widget: each paint syncs the core's canvas to the widget's
 * device-pixel size, lets the core paint against a snapshot of the scroll bar, writes the snapshot
 * back and draws the canvas pixels. Zoom calls follow the same read, core, write order, and mouse
 * events reach the core in device pixels, with its result updating the label and repainting.
 */
#include "editors/widgets/WaveEditor.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>

namespace morvandelisk {

TWaveEditor::TWaveEditor(QWidget* parent) : QWidget(parent) {
  // The paint draws the whole canvas over the widget, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);  // OnPosition follows every move
}

// Device pixels, e.g. a 400 by 100 widget at ratio 1.5 gives a 600 by 150 canvas; the core is
// resized only when either size changes.
void TWaveEditor::SyncSize() {
  const qreal ratio = devicePixelRatioF();
  const int w = int(width() * ratio), h = int(height() * ratio);
  if (Core_.Width() != w || Core_.Height() != h) Core_.Resize(w, h);
}

TWaveScrollBar TWaveEditor::ReadScrollBar() const {
  TWaveScrollBar s;
  // Without a scroll bar the snapshot stays unassigned with its default fields.
  if (!ScrollBar) return s;
  s.Assigned = true;
  s.Visible = !ScrollBar->isHidden();
  s.Enabled = ScrollBar->isEnabled();
  s.Minimum = ScrollBar->minimum();
  s.Maximum = ScrollBar->maximum();
  s.Position = ScrollBar->value();
  s.SingleStep = ScrollBar->singleStep();
  s.PageStep = ScrollBar->pageStep();
  return s;
}

// Signals blocked: a paint (or a zoom) never schedules another paint.
void TWaveEditor::WriteScrollBar(const TWaveScrollBar& s, bool range) {
  if (!ScrollBar) return;
  const QSignalBlocker block(ScrollBar);
  if (range) {
    ScrollBar->setRange(s.Minimum, s.Maximum);
    ScrollBar->setSingleStep(s.SingleStep);
    ScrollBar->setPageStep(s.PageStep);
    ScrollBar->setEnabled(s.Enabled);
  } else {
    // Zooms only widen the range to take in the core's one, so the new position is not clamped by
    // the old range; the exact range arrives with the next paint.
    ScrollBar->setRange(std::min(s.Minimum, ScrollBar->minimum()), std::max(s.Maximum, ScrollBar->maximum()));
  }
  ScrollBar->setValue(s.Position);
}

void TWaveEditor::ResetZoom() {
  SyncSize();
  TWaveScrollBar s = ReadScrollBar();
  Core_.ResetZoom(s);
  WriteScrollBar(s, false);
  update();
}

void TWaveEditor::ZoomIn() {
  SyncSize();
  TWaveScrollBar s = ReadScrollBar();
  Core_.ZoomIn(s);
  WriteScrollBar(s, false);
  update();
}

void TWaveEditor::ZoomOut() {
  SyncSize();
  TWaveScrollBar s = ReadScrollBar();
  Core_.ZoomOut(s);
  WriteScrollBar(s, false);
  update();
}

void TWaveEditor::paintEvent(QPaintEvent*) {
  SyncSize();
  const qreal ratio = devicePixelRatioF();
  const int w = Core_.Width(), h = Core_.Height();
  TWaveScrollBar s = ReadScrollBar();
  Core_.Paint(s);
  WriteScrollBar(s, true);
  // The scroll bar is still written for an empty widget, but there is no image to draw.
  if (w <= 0 || h <= 0) return;
  // The image wraps the canvas's pixel buffer without copying, w times 4 bytes per row; the ratio
  // makes it cover the widget in logical coordinates.
  QImage image(reinterpret_cast<const uchar*>(Core_.Canvas.Pixels.data()), w, h, w * 4, QImage::Format_RGB32);
  image.setDevicePixelRatio(ratio);
  QPainter painter(this);
  painter.drawImage(0, 0, image);
}

void TWaveEditor::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  SyncSize();
}

std::int32_t TWaveEditor::DeviceX(const QMouseEvent* event) const {
  // Logical x to device pixels, truncated, on the canvas's scale.
  return std::int32_t(event->position().x() * devicePixelRatioF());
}

void TWaveEditor::Apply(const TWaveMouseResult& r) {
  if (r.Label && PositionLabel) PositionLabel->setText(QString::fromStdString(*r.Label));
  if (r.Invalidate) update();
}

void TWaveEditor::mousePressEvent(QMouseEvent* event) {
  if (!hasFocus()) setFocus(Qt::MouseFocusReason);
  // Any button other than left or right is passed as Middle.
  const TWaveMouseButton button = event->button() == Qt::LeftButton    ? TWaveMouseButton::Left
                                  : event->button() == Qt::RightButton ? TWaveMouseButton::Right
                                                                       : TWaveMouseButton::Middle;
  Apply(Core_.MouseDown(DeviceX(event), button));  // Qt grabs the mouse while a button is held
}

void TWaveEditor::mouseMoveEvent(QMouseEvent* event) { Apply(Core_.MouseMove(DeviceX(event))); }

void TWaveEditor::mouseReleaseEvent(QMouseEvent* event) { Apply(Core_.MouseUp(DeviceX(event))); }

}  // namespace morvandelisk
