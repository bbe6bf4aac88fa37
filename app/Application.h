// The application object: no exception passes through Qt's event loop; one
// that escapes a handler is shown in the application's error box and the
// loop goes on.
#pragma once

#include <QApplication>

namespace morvandelisk {

class TMorvandeliskApplication : public QApplication {
 public:
  TMorvandeliskApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

// The text of the error box for an escaped exception.
QString EscapedExceptionText(const char* what);

}  // namespace morvandelisk
