#pragma once

#include <QObject>

class QSocketNotifier;

namespace vx {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread, so that
// a session logout or `kill` closes the window in order (settings saved, the
// pending service call abandoned) instead of killing the process outright.
class TerminationSignal : public QObject {
  Q_OBJECT
 public:
  explicit TerminationSignal(QObject* parent = nullptr);
  ~TerminationSignal() override;

  // "SIGTERM", "SIGINT" or "SIGHUP"; the number for any other.
  static QString signalName(int signalNumber);

 signals:
  void terminationRequested(int signalNumber);

 private:
  void onReadable();
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vx
