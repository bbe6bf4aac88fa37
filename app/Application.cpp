#include "app/Application.h"

#include <QMessageBox>

#include <exception>

namespace morvandelisk {

QString EscapedExceptionText(const char* what) {
  return what && *what ? QString::fromUtf8(what) : QStringLiteral("An unexpected error occurred.");
}

bool TMorvandeliskApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, applicationName(), EscapedExceptionText(e.what()));
  } catch (...) {
    QMessageBox::critical(nullptr, applicationName(), EscapedExceptionText(nullptr));
  }
  return false;
}

}  // namespace morvandelisk
