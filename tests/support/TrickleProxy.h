#pragma once

#include <QString>
#include <QByteArray>
#include <atomic>
#include <mutex>
#include <thread>

// A TCP relay on loopback in front of a server (slapd, PostgreSQL): what the
// client sends goes on at once; what the server answers goes on at once too,
// until trickle() is called, and from then on one byte at a time. So a peer
// that keeps answering, never silent for long, but never finishes a reply
// in time. It runs on a thread of its own and stops with the object.
namespace vxtest {

class TrickleProxy {
 public:
  TrickleProxy(const QString& host, int port);
  ~TrickleProxy();
  TrickleProxy(const TrickleProxy&) = delete;
  TrickleProxy& operator=(const TrickleProxy&) = delete;

  // The port the relay listens on (127.0.0.1); 0 when it could not listen.
  int port() const { return port_; }
  // From now on the server's bytes reach the client one every `ms`.
  void trickle(int ms) { trickleMs_ = ms; }
  // At full speed again.
  void pass() {
    trickleMs_ = 0;
    held_ = false;
  }
  // Bytes relayed one at a time so far.
  long long trickled() const { return trickled_; }
  // From now on the server's bytes are kept from the client until pass(),
  // and what the client sends is kept for sentSinceHold() too.
  void hold();
  // What the clients sent since hold() was called.
  [[nodiscard]] QByteArray sentSinceHold() const;

 private:
  void run();

  QString host_;
  int targetPort_ = 0;
  int listenFd_ = -1;
  int port_ = 0;
  int wakeFds_[2] = {-1, -1};
  std::atomic<int> trickleMs_{0};
  std::atomic<long long> trickled_{0};
  std::atomic<bool> held_{false};
  mutable std::mutex sentLock_;
  QByteArray sent_;
  std::thread thread_;
};

}  // namespace vxtest
