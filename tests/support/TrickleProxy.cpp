/*
 * Relays TCP between clients and one server from a single poll loop on its own thread. The
 * constructor binds a loopback port and starts run(), which accepts clients, opens one server
 * connection for each and buffers the replies so that they can be passed on, trickled or held. The
 * pairs belong to that thread alone; the owner steers it through atomics, a mutex-guarded record
 * of sent bytes, and a pipe that ends the loop.
 */
#include "support/TrickleProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace vxtest {

namespace {

// Gives a connected socket or -1. The host must be a numeric IPv4 address, as inet_pton resolves
// no names.
int connectTo(const QString& host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(quint16(port));
  ::inet_pton(AF_INET, host.toLatin1().constData(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// One client and its connection to the server.
struct Pair {
  int client = -1;
  int server = -1;
  std::vector<char> toClient;  // what the server sent that the client has not got
  // Starts at the clock's epoch, so the first trickled byte is due at once.
  std::chrono::steady_clock::time_point nextByte{};
  bool closing = false;  // the server ended: the client gets the rest, then the end
};

void closePair(Pair& p) {
  if (p.client >= 0) ::close(p.client);
  if (p.server >= 0) ::close(p.server);
  p.client = p.server = -1;
}

}  // namespace

TrickleProxy::TrickleProxy(const QString& host, int port) : host_(host), targetPort_(port) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On an early return port_ stays 0 and no thread runs; the destructor still closes what was
  // opened.
  if (listenFd_ < 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  // Started last, because run() reads the descriptors and the target without a lock.
  thread_ = std::thread([this] { run(); });
}

void TrickleProxy::hold() {
  std::lock_guard lock(sentLock_);
  sent_.clear();
  held_ = true;
}

QByteArray TrickleProxy::sentSinceHold() const {
  std::lock_guard lock(sentLock_);
  return sent_;
}

TrickleProxy::~TrickleProxy() {
  if (thread_.joinable()) {
    const char stop = 0;
    [[maybe_unused]] const ssize_t n = ::write(wakeFds_[1], &stop, 1);
    // The descriptors may be closed only after the join, since the loop polls them until it ends.
    thread_.join();
  }
  for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]})
    if (fd >= 0) ::close(fd);
}

void TrickleProxy::run() {
  using clock = std::chrono::steady_clock;
  std::vector<Pair> pairs;
  char buf[16384];
  for (;;) {
    // Slot 0 is the wake pipe and slot 1 the listener; pair i has slots 2+2i and 3+2i, so pair 1
    // has 4 and 5.
    std::vector<pollfd> fds{{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    for (const Pair& p : pairs) {
      fds.push_back({p.client, POLLIN, 0});
      // A server socket at its end stays readable, and asking for POLLIN would make every poll
      // return at once.
      fds.push_back({p.server, short(p.closing ? 0 : POLLIN), 0});
    }
    // Wakes often enough for the next trickled byte.
    if (::poll(fds.data(), nfds_t(fds.size()), 20) < 0 && errno != EINTR) break;
    if (fds[0].revents) break;
    // Those polled; one accepted now is polled next time.
    const size_t polled = pairs.size();
    if (fds[1].revents & POLLIN) {
      const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) {
        const int on = 1;
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Pair p;
        p.client = c;
        p.server = connectTo(host_, targetPort_);
        if (p.server < 0)
          ::close(c);
        else
          pairs.push_back(std::move(p));
      }
    }
    const auto now = clock::now();
    for (size_t i = 0; i < polled; ++i) {
      Pair& p = pairs[i];
      const short cr = fds[2 + 2 * i].revents;
      const short sr = fds[3 + 2 * i].revents;
      if (cr & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::read(p.client, buf, sizeof buf);
        if (n <= 0 || ::send(p.server, buf, size_t(n), MSG_NOSIGNAL) != n) {
          closePair(p);
          continue;
        }
        // Recorded only after the server connection took the bytes.
        if (held_) {
          std::lock_guard lock(sentLock_);
          sent_.append(buf, n);
        }
      }
      if (sr & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::read(p.server, buf, sizeof buf);
        if (n <= 0)
          p.closing = true;
        else
          p.toClient.insert(p.toClient.end(), buf, buf + n);
      }
      const int ms = trickleMs_;
      // With ms = 50 and three bytes waiting, one goes now and the next in the first round at
      // least 50 ms later.
      size_t give = 0;
      if (held_) {
        give = 0;
      } else if (ms <= 0) {
        give = p.toClient.size();
      } else if (!p.toClient.empty() && now >= p.nextByte) {
        give = 1;
        p.nextByte = now + std::chrono::milliseconds(ms);
        ++trickled_;
      }
      if (give > 0) {
        const ssize_t n = ::send(p.client, p.toClient.data(), give, MSG_NOSIGNAL);
        if (n < 0) {
          closePair(p);
          continue;
        }
        p.toClient.erase(p.toClient.begin(), p.toClient.begin() + n);
      }
      if (p.closing && p.toClient.empty()) closePair(p);
    }
    // Erased only after the loop, so that pair indexes keep matching the poll slots.
    std::erase_if(pairs, [](const Pair& p) { return p.client < 0; });
  }
  for (Pair& p : pairs) closePair(p);
}

}  // namespace vxtest
