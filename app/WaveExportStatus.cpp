/*
 * Builds a fixed 300 by 90 frameless tool window with a bold caption, which takes the spare
 * height, over a progress bar that shows no text. SetProgress clamps and skips repeats, so each
 * distinct percentage costs one immediate repaint and one pass of non-input events. Reset puts
 * LastValue outside 0..100, so the next value, even 0, is drawn.
 */
#include "app/WaveExportStatus.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace morvandelisk {

TWaveExportStatus::TWaveExportStatus(QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("WaveExportStatus"));
  setWindowTitle(QStringLiteral("Please wait..."));
  setFixedSize(300, 90);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  Panel1 = new QLabel(QStringLiteral("Please wait..."), this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setAlignment(Qt::AlignCenter);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setAutoFillBackground(true);
  QFont font = Panel1->font();
  font.setBold(true);
  font.setPixelSize(16);
  Panel1->setFont(font);
  layout->addWidget(Panel1, 1);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setTextVisible(false);
  layout->addWidget(ProgressBar1);
  Reset();
}

void TWaveExportStatus::Reset() {
  LastValue = kNothingShown;
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
}

void TWaveExportStatus::SetProgress(std::int32_t value) {
  value = std::clamp(value, 0, 100);
  if (value == LastValue) return;
  LastValue = value;
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(value);
  if (isVisible()) repaint();
  // Painting and timers only: a key or click now could free the song the
  // export is rendering.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TWaveExportStatus::ShowCentred() {
  // Without a parent it centres on the primary screen; with no screen at all it is shown wherever
  // it already is.
  QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    // e.g. an available area of 1920 by 1040 at the origin has centre (959, 519), so the window's
    // top-left lands at (809, 474).
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  show();
  raise();
}

}  // namespace morvandelisk
