#pragma once

#include <functional>
#include <thread>

// A listening TCP socket on 127.0.0.1 at a port the system picks, served by a
// thread of its own until stop(): the part every test server of ours shares.
// The serving routine polls stopFd() beside fd() and returns once it is
// readable. Declare it as the owner's last member, so that the thread has
// ended before the members it uses go.
namespace vxtest {

class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Runs `serve` on the thread; nothing when the socket could not listen.
  void start(std::function<void()> serve);
  // Tells the routine to return and waits for it.
  void stop();

  // 0 when it could not listen.
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] int stopFd() const { return stopFds_[0]; }

 private:
  int fd_ = -1;
  int stopFds_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace vxtest
