// The application object: no exception passes through Qt's event loop; one
// that escapes a handler is caught as it leaves it, and told in the
// application's error box, shown later from the event loop, one box at a
// time and never inside another modal loop (a box opened where the
// exception was caught could be one more loop inside a nested one, which
// an exception unwinding through it would take down).
#pragma once

#include <QApplication>

#include "app/core/NoticeQueue.h"

namespace morvandelisk {

class TMorvandeliskApplication : public QApplication {
 public:
  TMorvandeliskApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
  // How many exceptions notify has caught.
  std::size_t CaughtExceptions() const { return caught_; }

 private:
  void Escaped(const char* what) noexcept;
  void ShowEscaped() noexcept;
  TNoticeQueue escaped_;
  std::size_t caught_ = 0;
  bool queued_ = false;
};

// The text of the error box for an escaped exception.
QString EscapedExceptionText(const char* what);

}  // namespace morvandelisk
