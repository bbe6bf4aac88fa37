/*
 * Catches any exception that a handler lets out of notify and reports it twice: at once on
 * standard error, and later in an error box. The box text is kept in escaped_, and a single queued
 * call shows the waiting texts from the event loop once no modal dialog is open. queued_ keeps at
 * most one such call pending.
 */
#include "app/Application.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace morvandelisk {

QString EscapedExceptionText(const char* what) {
  return what && *what ? QString::fromUtf8(what) : QStringLiteral("An unexpected error occurred.");
}

bool TMorvandeliskApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    Escaped(e.what());
  } catch (...) {
    Escaped(nullptr);
  }
  return false;
}

void TMorvandeliskApplication::Escaped(const char* what) noexcept {
  ++caught_;
  // On the terminal at once (it allocates nothing), in a box later.
  std::fprintf(stderr, "morvandelisk: %s\n", what != nullptr && *what != '\0' ? what : "an unexpected error");
  try {
    escaped_.Add(EscapedExceptionText(what).toStdString());
  } catch (...) {
    escaped_.CountDropped();
  }
  if (queued_) return;
  try {
    QMetaObject::invokeMethod(
        this,
        [this] {
          // Cleared before the boxes open, so an exception caught while they show posts a call of
          // its own.
          queued_ = false;
          ShowEscaped();
        },
        Qt::QueuedConnection);
    queued_ = true;
  } catch (...) {
    // Shown after the next one caught.
  }
}

void TMorvandeliskApplication::ShowEscaped() noexcept {
  if (activeModalWidget() != nullptr) {
    // Once that dialog is over.
    try {
      // Polls every 250 ms until the modal dialog is gone, then shows every waiting text.
      QTimer::singleShot(250, this, [this] { ShowEscaped(); });
    } catch (...) {
    }
    return;
  }
  escaped_.ShowEach([this](const std::string& text) {
    QMessageBox::critical(nullptr, applicationName(), QString::fromStdString(text));
  });
}

}  // namespace morvandelisk
