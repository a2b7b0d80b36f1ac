/*
 * Accepts loopback clients one at a time, walks each through the opening of the PostgreSQL
 * protocol up to its password, stores that and answers with an error. start() loads the
 * certificate if one was named, binds the socket and launches the thread; serve() polls for
 * clients and calls handle() directly, so a slow client holds up the next. passwords_ is shared
 * with the caller's thread under lock_, while the counters and stop_ are atomic. The destructor
 * sets stop_ and joins before it closes the listening socket.
 */
#include "support/PgStandIn.h"

#include <QByteArray>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace vxtest {

struct PgStandIn::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

namespace {

constexpr quint32 kSslRequest = 80877103;
constexpr quint32 kGssEncRequest = 80877104;
// Limit for one poll(), in milliseconds. It starts again with each chunk, so a whole read() may
// take longer.
constexpr int kIoWaitMs = 10000;

// One client's stream: the socket, and TLS over it once the client asked.
struct Stream {
  int fd = -1;
  SSL* ssl = nullptr;

  ~Stream() {
    if (ssl) {
      // The session goes before the socket, because SSL_shutdown still writes its closing alert
      // there.
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    if (fd >= 0) ::close(fd);
  }

  bool waitReadable() const {
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so poll() alone would
    // wait for data that is in hand.
    if (ssl && SSL_pending(ssl) > 0) return true;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kIoWaitMs) > 0;
  }

  bool read(char* data, int n) {
    while (n > 0) {
      if (!waitReadable()) return false;
      const int got = ssl ? SSL_read(ssl, data, n) : int(::read(fd, data, size_t(n)));
      if (got <= 0) return false;
      data += got;
      n -= got;
    }
    return true;
  }

  bool write(const QByteArray& bytes) {
    const char* data = bytes.constData();
    int n = int(bytes.size());
    while (n > 0) {
      const int put = ssl ? SSL_write(ssl, data, n) : int(::write(fd, data, size_t(n)));
      if (put <= 0) return false;
      data += put;
      n -= put;
    }
    return true;
  }

  bool readInt(quint32& v) {
    char b[4];
    if (!read(b, 4)) return false;
    v = qFromBigEndian<quint32>(b);
    return true;
  }
};

QByteArray int32(quint32 v) {
  char b[4];
  qToBigEndian(v, b);
  return QByteArray(b, 4);
}

// The length counts itself but not the type byte: 'R' with a body of 4 bytes carries the length 8
// and takes 9 bytes.
QByteArray message(char type, const QByteArray& body) {
  return QByteArray(1, type) + int32(quint32(body.size() + 4)) + body;
}

}  // namespace

PgStandIn::PgStandIn(const QString& certDir, const QString& cert) {
  if (!cert.isEmpty()) {
    certFile_ = certDir + "/" + cert + ".pem";
    keyFile_ = certDir + "/" + cert + ".key";
  }
}

PgStandIn::~PgStandIn() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

bool PgStandIn::start() {
  if (!certFile_.isEmpty()) {
    // A non-null tls_ is what makes handle() accept TLS. It is set before the thread starts.
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (!tls_->ctx ||
        SSL_CTX_use_certificate_chain_file(tls_->ctx, certFile_.toLocal8Bit().constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->ctx, keyFile_.toLocal8Bit().constData(),
                                    SSL_FILETYPE_PEM) != 1)
      return false;
  }
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] {
    // A client that gives up resets the connection while a reply is on its
    // way; TLS writes with write(2), and the signal would end the tests.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    serve();
  });
  return true;
}

QStringList PgStandIn::passwords() const {
  std::lock_guard g(lock_);
  return passwords_;
}

void PgStandIn::serve() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 50 ms limit bounds how long an idle loop takes to notice stop_.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    handle(fd);
  }
}

// The start of the protocol as a server speaks it: TLS or not, then the
// startup message, then a request for the password in clear text.
void PgStandIn::handle(int fd) {
  Stream s;
  s.fd = fd;
  quint32 length = 0, code = 0;
  // A client may ask for GSS encryption, then for TLS, and only then send its startup message.
  // Once s.ssl is set, the same reads go through TLS.
  for (;;) {
    // The length includes its own four bytes and the code's, so 8 is the least.
    if (!s.readInt(length) || length < 8 || length > 10000 || !s.readInt(code)) return;
    if (length == 8 && code == kGssEncRequest) {
      if (!s.write("N")) return;
      continue;
    }
    if (length == 8 && code == kSslRequest && !s.ssl) {
      if (!tls_) {
        if (!s.write("N")) return;
        continue;
      }
      if (!s.write("S")) return;
      s.ssl = SSL_new(tls_->ctx);
      SSL_set_fd(s.ssl, fd);
      if (SSL_accept(s.ssl) != 1) {
        ERR_clear_error();
        return;
      }
      ++tlsSessions_;
      continue;
    }
    break;  // the startup message
  }
  QByteArray rest(int(length - 8), '\0');
  if (!s.read(rest.data(), int(rest.size()))) return;
  // AuthenticationCleartextPassword.
  if (!s.write(message('R', int32(3)))) return;
  char type = 0;
  // Here the least is 5, an empty password with its closing zero. "secret" gives 4 + 6 + 1 = 11,
  // hence a body of 7 bytes with the zero at index 6.
  if (!s.read(&type, 1) || type != 'p' || !s.readInt(length) || length < 5 || length > 10000)
    return;
  QByteArray body(int(length - 4), '\0');
  if (!s.read(body.data(), int(body.size()))) return;
  {
    std::lock_guard g(lock_);
    passwords_ << QString::fromUtf8(body.left(body.indexOf('\0')));
  }
  static const char kRefusal[] = "SFATAL\0C28P01\0Mpassword authentication failed\0";
  // sizeof also counts the literal's implicit zero, which ends the field list after the explicit
  // one has ended the message text.
  s.write(message('E', QByteArray(kRefusal, sizeof kRefusal)));
}

}  // namespace vxtest
