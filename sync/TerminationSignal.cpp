/*
 * Carries a process signal out of its handler to the thread that owns the object. The handler
 * keeps the first signal's number and writes one byte into a socket pair; a watcher thread blocks
 * on the other end, runs the immediate action and then queues terminationRequested. The pair is
 * process-wide, so an object made while another holds it gets no watcher, and its destructor
 * leaves everything alone.
 */
#include "sync/TerminationSignal.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace vx {

namespace {
int g_fds[2] = {-1, -1};
std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "set inside a signal handler");
const int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Written by the destructor: the watcher ends. No signal has this number.
constexpr unsigned char kStop = 0;

void onSignal(int sig) {
  // Only async-signal-safe calls here: hand the number to the watcher.
  int none = 0;
  // Succeeds only while the value is 0: SIGINT (2) and then SIGTERM (15) leave 2, though a byte is
  // written for each.
  g_received.compare_exchange_strong(none, sig);
  const unsigned char b = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(g_fds[1], &b, 1);
}
}  // namespace

TerminationSignal::TerminationSignal(QObject* parent) : QObject(parent) {
  if (g_fds[0] >= 0) return;  // one per process
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) != 0) return;
  ::fcntl(g_fds[1], F_SETFL, O_NONBLOCK);
  // The pair is open before the handlers go in, so the first signal already has somewhere to
  // write.
  fWatcher = std::thread([this] { watch(); });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int s : kSignals) ::sigaction(s, &sa, nullptr);
}

TerminationSignal::~TerminationSignal() {
  if (!fWatcher.joinable()) return;
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  for (int s : kSignals) ::sigaction(s, &sa, nullptr);
  const unsigned char stop = kStop;
  [[maybe_unused]] const ssize_t n = ::write(g_fds[1], &stop, 1);
  // Joined before the descriptors are closed: the watcher may still be reading from one.
  fWatcher.join();
  ::close(g_fds[0]);
  ::close(g_fds[1]);
  g_fds[0] = g_fds[1] = -1;
}

void TerminationSignal::setImmediateAction(std::function<void(int)> action) {
  std::lock_guard lock(fActionLock);
  fAction = std::move(action);
}

void TerminationSignal::watch() {
  for (;;) {
    unsigned char b = kStop;
    const ssize_t n = ::read(g_fds[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || b == kStop) return;
    {
      // Held during the call, so setImmediateAction waits for a running action to finish. An
      // action that called setImmediateAction itself would deadlock.
      std::lock_guard lock(fActionLock);
      if (fAction) fAction(b);
    }
    // Delivered on this object's thread; dropped with the object.
    QMetaObject::invokeMethod(
        this, [this, sig = int(b)] { emit terminationRequested(sig); }, Qt::QueuedConnection);
  }
}

int TerminationSignal::received() {
  return g_received.load();
}

QString TerminationSignal::signalName(int sig) {
  switch (sig) {
    case SIGTERM:
      return QStringLiteral("SIGTERM");
    case SIGINT:
      return QStringLiteral("SIGINT");
    case SIGHUP:
      return QStringLiteral("SIGHUP");
    default:
      return QString::number(sig);
  }
}

}  // namespace vx
