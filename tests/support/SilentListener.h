#pragma once

#include <QByteArray>
#include <atomic>
#include <mutex>
#include <thread>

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
  int port() const { return port_; }
  // Every byte received so far, of all connections in turn.
  QByteArray received() const;
  int connections() const { return connections_; }

 private:
  void serve();

  Mode mode_;
  int listenFd_ = -1;
  int stopFds_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_{0};
  mutable std::mutex lock_;
  QByteArray received_;
  std::thread thread_;
};

}  // namespace vxtest
