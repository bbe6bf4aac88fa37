// TWaveEditor: the sample wave editor control, a thin Qt shell over
// TWaveEditorCore. It paints the core's canvas as one QImage and never erases
// its background; owners set the core's fields, then call update() or a zoom
// operation, and connect their scroll bar's valueChanged to ScrollBarScroll.
#pragma once

#include <QLabel>
#include <QScrollBar>
#include <QWidget>

#include "editors/WaveEditorCore.h"

namespace morvandelisk {

class TWaveEditor : public QWidget {
  Q_OBJECT

 public:
  explicit TWaveEditor(QWidget* parent = nullptr);

  TWaveEditorCore& Core() { return Core_; }
  const TWaveEditorCore& Core() const { return Core_; }

  // Not owned; may be null.
  QScrollBar* ScrollBar = nullptr;
  QLabel* PositionLabel = nullptr;

  void FitZoom() {
    SyncSize();
    Core_.FitZoom();
  }
  void ResetZoom();
  void ZoomIn();
  void ZoomOut();
  void CalculateSpectrogram() { Core_.CalculateSpectrogram(); }

 public slots:
  // The scroll handler owners install: the next paint reads the position.
  void ScrollBarScroll() { update(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // The core's canvas takes the widget's size in device pixels (resize events
  // reach a hidden widget late, and zooming needs the width).
  void SyncSize();
  TWaveScrollBar ReadScrollBar() const;
  void WriteScrollBar(const TWaveScrollBar& state, bool range);
  void Apply(const TWaveMouseResult& result);
  std::int32_t DeviceX(const QMouseEvent* event) const;

  TWaveEditorCore Core_;
};

}  // namespace morvandelisk
