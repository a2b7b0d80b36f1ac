#pragma once

#include <QObject>
#include <functional>
#include <mutex>
#include <thread>

namespace vx {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread, so that
// a session logout or `kill` closes the window in order (settings saved, the
// pending request to a peer abandoned) instead of killing the process outright.
//
// The main thread may be blocked in a call that waits for a peer when the
// signal comes; the immediate action runs at once on a thread of this object,
// before terminationRequested, to end such a call.
class TerminationSignal : public QObject {
  Q_OBJECT
 public:
  explicit TerminationSignal(QObject* parent = nullptr);
  ~TerminationSignal() override;

  // Called with the signal's number on the watching thread; it must be safe
  // to call from any thread.
  void setImmediateAction(std::function<void(int)> action);

  // "SIGTERM", "SIGINT" or "SIGHUP"; the number for any other.
  static QString signalName(int signalNumber);
  // The first signal that came, 0 before any. Set by the handler itself, so a
  // call that the signal interrupted on the thread it was delivered to (EINTR)
  // already sees it when it fails, before the immediate action has run.
  [[nodiscard]] static int received();

 signals:
  void terminationRequested(int signalNumber);

 private:
  void watch();

  std::thread fWatcher;
  std::mutex fActionLock;
  std::function<void(int)> fAction;
};

}  // namespace vx
