#pragma once

#include <QByteArray>
#include <atomic>
#include <mutex>

#include "support/LoopbackListener.h"

// A TCP listener on 127.0.0.1 that accepts every connection and never answers:
// a peer that has stopped answering, or a stranger that records what it is
// sent. Connections are kept open (Hold) or closed once something has arrived
// (CloseOnData), so that a client that waits for an answer is let go.
namespace vxtest {

class SilentListener {
 public:
  enum Mode { Hold, CloseOnData };

  explicit SilentListener(Mode mode = Hold);
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  // 0 when it could not listen.
  int port() const { return listener_.port(); }
  // Every byte received so far, of all connections in turn.
  QByteArray received() const;
  int connections() const { return connections_; }

 private:
  void serve();

  Mode mode_;
  std::atomic<int> connections_{0};
  mutable std::mutex lock_;
  QByteArray received_;
  LoopbackListener listener_;
};

}  // namespace vxtest
