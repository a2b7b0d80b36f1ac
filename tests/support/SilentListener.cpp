/*
 * One poll loop accepts connections, gathers what they send and closes them, until the listener's
 * stop descriptor becomes ready. The constructor hands the loop to listener_ and the destructor
 * stops it, while received() shares the buffer with it under lock_.
 */
#include "support/SilentListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace vxtest {

SilentListener::SilentListener(Mode mode) : mode_(mode) {
  listener_.start([this] { serve(); });
}

SilentListener::~SilentListener() { listener_.stop(); }

QByteArray SilentListener::received() const {
  std::lock_guard l(lock_);
  return received_;
}

void SilentListener::serve() {
  std::vector<int> open;
  for (;;) {
    std::vector<pollfd> fds{{listener_.stopFd(), POLLIN, 0}, {listener_.fd(), POLLIN, 0}};
    for (int fd : open) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      const int c = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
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
      // A read of 0 or less means the peer has closed or the connection failed; left open, its
      // descriptor could make every later poll return at once.
      if (n <= 0 || mode_ == CloseOnData) {
        ::close(fds[i].fd);
        std::erase(open, fds[i].fd);
      }
    }
  }
  for (int fd : open) ::close(fd);
}

}  // namespace vxtest
