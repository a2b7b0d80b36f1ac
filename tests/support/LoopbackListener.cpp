/*
 * Binds a TCP socket to a loopback port and runs a caller's serving routine on one thread, which a
 * byte written to a pipe tells to end. The constructor sets port_ last, so a nonzero port also
 * proves that the pipe exists, and start() does nothing while it is 0.
 */
#include "support/LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vxtest {

LoopbackListener::LoopbackListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::pipe2(stopFds_, O_CLOEXEC) != 0)
    return;
  port_ = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() {
  stop();
  for (int fd : {fd_, stopFds_[0], stopFds_[1]})
    if (fd >= 0) ::close(fd);
}

void LoopbackListener::start(std::function<void()> serve) {
  if (port_ != 0 && !thread_.joinable()) thread_ = std::thread(std::move(serve));
}

void LoopbackListener::stop() {
  if (!thread_.joinable()) return;
  // One byte serves several pollers as long as none reads it, since the pipe then stays readable.
  [[maybe_unused]] const ssize_t n = ::write(stopFds_[1], "x", 1);
  thread_.join();
}

}  // namespace vxtest
