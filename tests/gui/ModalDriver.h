#pragma once

// Drives a modal dialog from inside a test: the action runs once the dialog
// is the active modal widget, while the code under test blocks in exec().

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace vxtest {

// Calls `action` with the first active modal widget that is a `T` as soon as
// there is one (for at most `timeoutMs`; a dialog that never shows leaves the
// action uncalled and the test then fails on its result). Other modal
// widgets, such as the window the dialog opens from, are passed over.
template <class T>
void whenModalOf(std::function<void(T*)> action, int timeoutMs = 5000) {
  auto* timer = new QTimer(qApp);
  auto clock = std::make_shared<QElapsedTimer>();
  clock->start();
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, clock, action, timeoutMs] {
    T* w = qobject_cast<T*>(QApplication::activeModalWidget());
    if (w && w->isVisible()) {
      timer->stop();
      timer->deleteLater();
      action(w);
    } else if (clock->elapsed() > timeoutMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start();
}

// As whenModalOf, for any modal widget.
inline void whenModal(std::function<void(QWidget*)> action, int timeoutMs = 5000) {
  whenModalOf<QWidget>(std::move(action), timeoutMs);
}

}  // namespace vxtest
