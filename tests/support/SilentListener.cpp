#include "support/SilentListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace vxtest {

SilentListener::SilentListener(Mode mode) : mode_(mode) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::pipe2(stopFds_, O_CLOEXEC) != 0)
    return;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

SilentListener::~SilentListener() {
  if (thread_.joinable()) {
    [[maybe_unused]] const ssize_t n = ::write(stopFds_[1], "x", 1);
    thread_.join();
  }
  for (int fd : {listenFd_, stopFds_[0], stopFds_[1]})
    if (fd >= 0) ::close(fd);
}

QByteArray SilentListener::received() const {
  std::lock_guard l(lock_);
  return received_;
}

void SilentListener::serve() {
  std::vector<int> open;
  for (;;) {
    std::vector<pollfd> fds{{stopFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (int fd : open) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        open.push_back(c);
        ++connections_;
      }
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        std::lock_guard l(lock_);
        received_.append(buf, n);
      }
      if (n <= 0 || mode_ == CloseOnData) {
        ::close(fds[i].fd);
        std::erase(open, fds[i].fd);
      }
    }
  }
  for (int fd : open) ::close(fd);
}

}  // namespace vxtest
