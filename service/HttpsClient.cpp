#include "service/HttpsClient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include "service/HttpReply.h"
#include "service/Soap.h"

namespace vx {

QByteArray HttpsResponse::header(const QByteArray& name) const {
  for (const auto& h : Headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return QByteArray();
}

namespace {

// Certificate problems that a matching pin stands in for: the pin names the one
// certificate to accept, so its issuer and its names do not matter. Expiry does.
bool pinCovers(QSslError::SslError e) {
  switch (e) {
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
    case QSslError::HostNameMismatch:
      return true;
    default:
      return false;
  }
}

QString abortedText() {
  return QStringLiteral("The service call was aborted");
}

// How often the windows' events go through while a call waits on the thread
// that shows them.
constexpr int kEventSliceMs = 40;

// True on the main thread of a program with windows: a wait there lets their
// events through. A program without windows (a benchmark, a test) blocks
// once per wait.
bool windowsWaitOnThisThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread() && app->inherits("QGuiApplication");
}

// True when the peer has closed the connection or sent something unasked: an
// idle HTTP connection must have nothing to read.
bool readableWhileIdle(const QSslSocket* s) {
  if (s->bytesAvailable() > 0) return true;
  pollfd p{int(s->socketDescriptor()), POLLIN | POLLRDHUP, 0};
  if (p.fd < 0) return true;
  return ::poll(&p, 1, 0) != 0;
}

// The validity period of every certificate the server presented, at this moment.
QString outOfDate(const QSslSocket* s) {
  QList<QSslCertificate> chain = s->peerCertificateChain();
  if (chain.isEmpty() && !s->peerCertificate().isNull()) chain << s->peerCertificate();
  if (chain.isEmpty()) return QSslError(QSslError::NoPeerCertificate).errorString();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (const QSslCertificate& c : chain) {
    if (c.isNull()) return QSslError(QSslError::NoPeerCertificate).errorString();
    if (now < c.effectiveDate())
      return QSslError(QSslError::CertificateNotYetValid, c).errorString();
    if (now > c.expiryDate()) return QSslError(QSslError::CertificateExpired, c).errorString();
  }
  return QString();
}

}  // namespace

// The TLS configuration, built once, the one connection kept between requests
// with the TLS session to resume, and the descriptor abort() may shut.
struct HttpsClient::Session {
  explicit Session(const ServiceSettings& t) : trust(t) {}

  // Reads the trusted CAs and the pin on first use; the failure, if any.
  QString setup() {
    if (built) return setupError;
    built = true;
    if (!trust.Pin.isEmpty()) {
      pin = trust.pinBytes();
      if (pin.isEmpty())
        setupError =
            QStringLiteral("The certificate pin is not a SHA-256 fingerprint: ") + trust.Pin;
    }
    conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    if (!trust.CaFile.isEmpty() && setupError.isEmpty()) {
      const auto cas = QSslCertificate::fromPath(trust.CaFile, QSsl::Pem);
      if (cas.isEmpty())
        setupError = QStringLiteral("Cannot read CA certificates from ") + trust.CaFile;
      conf.setCaCertificates(cas);
    }
    return setupError;
  }

  // What a request's address decides, worked out when the address is new: a
  // client calls one address again and again.
  struct Target {
    QUrl url;
    QString error;  // why the address cannot be used; empty when it can
    QString host;
    QString peer;  // the name the certificate must carry
    quint16 port = 443;
    QString endpoint;  // host, port and peer: the connection and TLS session that serve it
    QByteArray head;   // the request head up to the request's own headers
  };

  const Target& target(const QUrl& url) {
    if (targetMade && url == lastTarget.url) return lastTarget;
    targetMade = true;
    Target& aim = lastTarget;
    aim = Target();
    aim.url = url;
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
      aim.error = QStringLiteral("Only https addresses are supported: ") + url.toString();
      return aim;
    }
    aim.host = url.host();
    if (aim.host.isEmpty()) {
      aim.error = QStringLiteral("No host in the address ") + url.toString();
      return aim;
    }
    aim.peer = trust.PeerName.isEmpty() ? aim.host : trust.PeerName;
    aim.port = quint16(url.port(443));
    aim.endpoint =
        aim.host + QLatin1Char(':') + QString::number(aim.port) + QLatin1Char('/') + aim.peer;
    aim.head = "POST " + url.path(QUrl::FullyEncoded).toLatin1();
    if (url.hasQuery()) aim.head += "?" + url.query(QUrl::FullyEncoded).toLatin1();
    aim.head += " HTTP/1.1\r\nHost: " + url.authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    return aim;
  }

  // The kept connection to `endpoint` when it is fit for a request; null when
  // there is none (one found closed is dropped here).
  std::unique_ptr<QSslSocket> takeKept(const QString& endpoint) {
    std::unique_ptr<QSslSocket> s = std::move(kept);
    if (!s) return nullptr;
    if (keptEndpoint != endpoint || s->state() != QAbstractSocket::ConnectedState ||
        !s->isEncrypted() || readableWhileIdle(s.get())) {
      drop(std::move(s));
      return nullptr;
    }
    return s;
  }

  // A new connection's socket, offering the last session to `endpoint`. It
  // belongs to no thread, so whichever thread calls may block in it: no
  // notifier or timer is made for it, and its signals come only while a caller
  // waits in it, on that caller's thread.
  std::unique_ptr<QSslSocket> open(const QString& endpoint) {
    auto s = std::make_unique<QSslSocket>();
    s->moveToThread(nullptr);
    QSslConfiguration c = conf;
    if (!ticket.isEmpty() && ticketEndpoint == endpoint) c.setSessionTicket(ticket);
    s->setSslConfiguration(c);
    sslProblems.clear();
    QSslSocket* raw = s.get();
    // Direct: a socket without a thread has no event loop to queue to.
    QObject::connect(
        raw, &QSslSocket::sslErrors, raw,
        [this, raw](const QList<QSslError>& errors) { onSslErrors(raw, errors); },
        Qt::DirectConnection);
    // TLS 1.3 hands out sessions after the handshake, often with the reply.
    QObject::connect(
        raw, &QSslSocket::newSessionTicketReceived, raw,
        [this, raw, endpoint] { rememberSession(raw, endpoint); }, Qt::DirectConnection);
    return s;
  }

  bool pinMatches(const QSslSocket* s) const {
    const QSslCertificate c = s->peerCertificate();
    return !c.isNull() && QCryptographicHash::hash(c.toDer(), QCryptographicHash::Sha256) == pin;
  }

  // Called once the connection passed the certificate check.
  void verified(QSslSocket* s, const QString& endpoint) {
    s->setProperty(kVerified, true);
    rememberSession(s, endpoint);
  }

  // Keeps the connection after a complete reply. Its descriptor stays live for
  // abort().
  void keep(std::unique_ptr<QSslSocket> s, const QString& endpoint) {
    kept = std::move(s);
    keptEndpoint = endpoint;
  }

  void drop(std::unique_ptr<QSslSocket> s) {
    if (!s) return;
    setLive(-1);  // before the descriptor is closed and can be reused
    s->disconnect();
    s->abort();
  }

  void setLive(int fd) {
    std::lock_guard l(liveLock);
    liveFd = fd;
  }

  // Wakes the thread waiting in the connection, from any thread.
  void shutLive() {
    std::lock_guard l(liveLock);
    if (liveFd >= 0) ::shutdown(liveFd, SHUT_RDWR);
  }

  ServiceSettings trust;
  bool built = false;
  QString setupError;
  QSslConfiguration conf;
  QByteArray pin;
  QString sslProblems;  // of the last handshake
  bool targetMade = false;
  Target lastTarget;
  // Where each request is put together: the socket copies it, and a request
  // of a kilobyte or more would otherwise be a fresh allocation every call.
  QByteArray request;
  std::unique_ptr<QSslSocket> kept;
  QString keptEndpoint;
  QByteArray ticket;
  QString ticketEndpoint;
  std::mutex liveLock;
  int liveFd = -1;

 private:
  static constexpr const char* kVerified = "vxVerified";

  void onSslErrors(QSslSocket* s, const QList<QSslError>& errors) {
    QStringList texts;
    bool covered = !pin.isEmpty() && pinMatches(s);
    for (const auto& e : errors) {
      texts << e.errorString();
      if (!pinCovers(e.error())) covered = false;
    }
    if (covered) {
      s->ignoreSslErrors(errors);
      return;
    }
    sslProblems = texts.join(QStringLiteral("; "));
  }

  void rememberSession(QSslSocket* s, const QString& endpoint) {
    if (!s->property(kVerified).toBool()) return;
    const QByteArray t = s->sslConfiguration().sessionTicket();
    if (t.isEmpty()) return;
    ticket = t;
    ticketEndpoint = endpoint;
  }
};

namespace {

int waitMs(int ms) {
  return ms > 0 ? ms : -1;
}

// Puts `bytes` at `at`; the end of what it put.
char* put(char* at, QByteArrayView bytes) {
  if (!bytes.isEmpty()) std::memcpy(at, bytes.data(), size_t(bytes.size()));
  return at + bytes.size();
}

// The largest request buffer kept for the next call.
constexpr qsizetype kKeptRequestRoom = 64 * 1024;

// One request, over the kept connection or a new one, on the calling thread.
// Every failure throws; the connection then goes with the exchange.
class Exchange {
 public:
  using Session = HttpsClient::Session;

  Exchange(Session& s, const HttpsRequest& req, const std::atomic<bool>& aborted)
      : FS(s), FReq(req), FAborted(aborted), FReply(s.trust.MaxReplySize) {}
  ~Exchange() { FS.drop(std::move(FSocket)); }

  HttpsResponse run() {
    start();
    return complete();
  }

  // Writes the request, over the kept connection or a new one.
  void start() {
    FEvents = windowsWaitOnThisThread();
    const Session::Target& target = FS.target(FReq.Url);
    if (!target.error.isEmpty()) fail(target.error);
    const QString setupError = FS.setup();
    if (!setupError.isEmpty()) fail(setupError);
    FHost = target.host;
    FPeer = target.peer;
    FPort = target.port;
    FEndpoint = target.endpoint;
    FHead = target.head;

    FSocket = FS.takeKept(FEndpoint);
    if (!FSocket) connect();
    send();
  }

  // Reads the reply to the request start() wrote; the connection is kept
  // when the reply allows it.
  HttpsResponse complete() {
    FEvents = windowsWaitOnThisThread();
    checkAborted();
    receive();
    if (FKeep) FS.keep(std::move(FSocket), FEndpoint);
    return std::move(FResponse);
  }

 private:
  [[noreturn]] void fail(const QString& message) const {
    throw ESoapHttpError(FAborted ? abortedText() : message);
  }
  [[noreturn]] void timedOut(int ms, const QString& what) const {
    checkAborted();
    throw ESoapTimeout(QStringLiteral("Time-out (%1 ms) %2").arg(ms).arg(what));
  }
  void checkAborted() const {
    if (FAborted) fail(abortedText());
  }
  // The socket's own failure, once it is no longer connected.
  [[noreturn]] void failSocket() const {
    QString msg = FSocket->errorString();
    if (!FS.sslProblems.isEmpty())
      msg = QStringLiteral("The server certificate is not trusted: ") + FS.sslProblems;
    fail(msg + QStringLiteral(" (") + FHost + QStringLiteral(")"));
  }
  int liveDescriptor() const { return int(FSocket->socketDescriptor()); }

  // Acknowledges at once what came in. A server that writes the head of a
  // reply and its body apart, without TCP_NODELAY, holds the body until the
  // head is acknowledged, and the kernel would acknowledge it only after
  // 40 ms. Setting the option sends an acknowledgement that is due at once;
  // one is due only once part of a reply came, so it is set before each wait
  // that follows one, not before the first wait nor before a send (which
  // carries the acknowledgement itself).
  void quickAck() const {
    const int fd = liveDescriptor();
    const int on = 1;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }

  // One wait of the socket until `deadline`, `step` being one of its waitFor
  // calls. It blocks once, for the whole time, unless windows wait for their
  // events on this thread: then it wakes every kEventSliceMs to let them
  // through. False when the time ran out or the socket failed (the caller
  // tells which from its state).
  template <typename Step>
  bool await(const QDeadlineTimer& deadline, const Step& step, bool acknowledge = false) {
    for (;;) {
      if (acknowledge) quickAck();
      int slice = deadline.isForever() ? -1 : int(deadline.remainingTime());
      if (FEvents) slice = slice < 0 ? kEventSliceMs : std::min(slice, kEventSliceMs);
      if (step(slice)) return true;
      if (!FEvents || FAborted || deadline.hasExpired() ||
          FSocket->state() != QAbstractSocket::ConnectedState)
        return false;
      QCoreApplication::processEvents();
    }
  }

  void connect() {
    FSocket = FS.open(FEndpoint);
    FSocket->connectToHostEncrypted(FHost, FPort, FPeer);
    FS.setLive(liveDescriptor());
    checkAborted();
    if (!FSocket->waitForConnected(waitMs(FReq.ConnectTimeout))) {
      if (FSocket->error() == QAbstractSocket::SocketTimeoutError)
        timedOut(FReq.ConnectTimeout, QStringLiteral("connecting to ") + FHost);
      failSocket();
    }
    FS.setLive(liveDescriptor());
    checkAborted();
    FSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (!await(
            QDeadlineTimer(waitMs(FReq.SendTimeout)),
            [this](int ms) { return FSocket->waitForEncrypted(ms); }, true)) {
      checkAborted();
      if (FSocket->state() == QAbstractSocket::ConnectedState)
        timedOut(FReq.SendTimeout, QStringLiteral("TLS handshake or sending the request"));
      failSocket();
    }
    if (!FS.pin.isEmpty() && !FS.pinMatches(FSocket.get()))
      fail(QStringLiteral("The server certificate does not match the pinned fingerprint"));
    const QString dated = outOfDate(FSocket.get());
    if (!dated.isEmpty()) fail(QStringLiteral("The server certificate is not trusted: ") + dated);
    FS.verified(FSocket.get(), FEndpoint);
  }

  // From here on the request counts as sent: whatever fails, it is not sent again.
  // The head is the address's, made once, with this request's headers and
  // length written in; it goes out with the body in one write.
  void send() {
    const QByteArrayView lengthName = "Content-Length: ";
    const QByteArrayView end = "\r\nConnection: keep-alive\r\n\r\n";
    char digits[24];
    const char* digitsEnd = std::to_chars(digits, digits + sizeof digits, FReq.Body.size()).ptr;
    const QByteArrayView length(digits, digitsEnd - digits);
    qsizetype size =
        FHead.size() + lengthName.size() + length.size() + end.size() + FReq.Body.size();
    for (const auto& h : FReq.Headers) size += h.first.size() + h.second.size() + 4;
    QByteArray& request = FS.request;
    request.resize(size);
    char* at = put(request.data(), FHead);
    for (const auto& h : FReq.Headers) {
      at = put(at, h.first);
      at = put(at, ": ");
      at = put(at, h.second);
      at = put(at, "\r\n");
    }
    at = put(at, lengthName);
    at = put(at, length);
    at = put(at, end);
    put(at, FReq.Body);
    FSocket->write(request);
    if (request.capacity() > kKeptRequestRoom) request = QByteArray();  // a photo, say
    FSocket->flush();
    const QDeadlineTimer deadline(waitMs(FReq.SendTimeout));
    while (FSocket->bytesToWrite() > 0 || FSocket->encryptedBytesToWrite() > 0) {
      if (!await(deadline, [this](int ms) { return FSocket->waitForBytesWritten(ms); })) {
        checkAborted();
        if (FSocket->state() == QAbstractSocket::ConnectedState)
          timedOut(FReq.SendTimeout, QStringLiteral("sending the request"));
        failSocket();
      }
    }
    FReplyDeadline = QDeadlineTimer(waitMs(FReq.ReceiveTimeout));
  }

  // Reads until the reply is complete. The time-out bounds the whole reply,
  // not the silence between its bytes: a peer that sends a byte now and then
  // must not hold the call for ever.
  void receive() {
    const QDeadlineTimer deadline = FReplyDeadline;
    for (bool first = true;; first = false) {
      take();
      if (parse(false)) return;
      if (!deadline.hasExpired() &&
          await(
              deadline, [this](int ms) { return FSocket->waitForReadyRead(ms); }, !first))
        continue;
      checkAborted();
      if (FSocket->state() == QAbstractSocket::ConnectedState)
        timedOut(
            FReq.ReceiveTimeout,
            received() == 0
                ? QStringLiteral("waiting for the reply")
                : QStringLiteral("waiting for the reply (%1 bytes of it came)").arg(received()));
      take();
      if (parse(true)) return;
      const auto e = FSocket->error();
      if (e == QAbstractSocket::RemoteHostClosedError || e == QAbstractSocket::UnknownSocketError)
        fail(QStringLiteral("The server closed the connection before the reply was complete"));
      failSocket();
    }
  }

  // Bytes of the reply that came so far.
  qsizetype received() const { return FReply.received(); }

  // Hands what arrived to the reader, failing once the reply is larger than
  // the settings allow: it is never held in memory whole. The bytes go from
  // the socket straight to the end of the reader's buffer.
  void take() {
    const qint64 n = FSocket->bytesAvailable();
    char* at = FReply.extend(std::max<qint64>(n, 0));
    if (!at) fail(FReply.error());
    if (n <= 0) return;
    FReply.extended(n, FSocket->read(at, n));
  }

  // True when the reply is complete; `closed`: the peer has closed the
  // connection. Sets FKeep.
  bool parse(bool closed) {
    switch (FReply.parse(closed)) {
      case HttpReplyReader::Progress::More:
        return false;
      case HttpReplyReader::Progress::Complete:
        FResponse = FReply.take();
        FKeep = FReply.keep();
        return true;
      case HttpReplyReader::Progress::Failed:
        break;
    }
    fail(FReply.error());
  }

  Session& FS;
  const HttpsRequest FReq;  // a pending exchange outlives its caller's request
  const std::atomic<bool>& FAborted;
  bool FEvents = false;  // windows' events go through while this exchange waits
  QDeadlineTimer FReplyDeadline;  // from the end of the request
  std::unique_ptr<QSslSocket> FSocket;
  QString FHost;
  QString FPeer;
  quint16 FPort = 443;
  QString FEndpoint;
  QByteArray FHead;  // of the request, up to its own headers

  HttpReplyReader FReply;  // the reply as far as it came
  HttpsResponse FResponse;
  bool FKeep = false;
};

}  // namespace

// The request begin() wrote, while its reply is still on the connection, or
// what finish() will hand back.
struct HttpsClient::Pending {
  std::unique_ptr<Exchange> exchange;  // null once settled
  std::optional<HttpsResponse> reply;
  std::exception_ptr error;
};

namespace {

// One caller at a time, and none from an event of this thread's own wait.
class CallScope {
 public:
  CallScope(std::mutex& lock, std::atomic<std::thread::id>& caller) : FCaller(caller) {
    // Called from a window's event while this thread's own call waits, it
    // would wait for itself.
    if (caller == std::this_thread::get_id())
      throw ESoapHttpError(QStringLiteral("Another service call is waiting on this thread"));
    FLock = std::unique_lock(lock);
    caller = std::this_thread::get_id();
  }
  ~CallScope() { FCaller = std::thread::id(); }
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  std::atomic<std::thread::id>& FCaller;
  std::unique_lock<std::mutex> FLock;
};

}  // namespace

HttpsClient::HttpsClient(const ServiceSettings& trust)
    : FSession(std::make_unique<Session>(trust)) {}

HttpsClient::~HttpsClient() = default;

HttpsResponse HttpsClient::post(const HttpsRequest& request) {
  const CallScope scope(FCallLock, FCaller);
  settle();
  if (FAborted) throw ESoapHttpError(abortedText());
  return Exchange(*FSession, request, FAborted).run();
}

void HttpsClient::begin(const HttpsRequest& request) {
  const CallScope scope(FCallLock, FCaller);
  settle();
  FPending.reset();
  auto p = std::make_unique<Pending>();
  try {
    if (FAborted) throw ESoapHttpError(abortedText());
    p->exchange = std::make_unique<Exchange>(*FSession, request, FAborted);
    p->exchange->start();
  } catch (...) {
    // Told by finish(), where post() would have told it.
    p->exchange.reset();
    p->error = std::current_exception();
  }
  FPending = std::move(p);
}

HttpsResponse HttpsClient::finish() {
  const CallScope scope(FCallLock, FCaller);
  if (!FPending) throw ESoapHttpError(QStringLiteral("No service request is pending"));
  settle();
  const std::unique_ptr<Pending> p = std::move(FPending);
  if (p->error) std::rethrow_exception(p->error);
  return std::move(*p->reply);
}

void HttpsClient::discard() {
  const CallScope scope(FCallLock, FCaller);
  FPending.reset();
}

void HttpsClient::settle() {
  if (!FPending || !FPending->exchange) return;
  // The exchange, its connection too when it failed, ends here.
  const std::unique_ptr<Exchange> exchange = std::move(FPending->exchange);
  try {
    FPending->reply = exchange->complete();
  } catch (...) {
    FPending->error = std::current_exception();
  }
}

void HttpsClient::abort() {
  FAborted = true;
  // The waiting caller wakes, sees the flag and fails; a kept connection closes.
  FSession->shutLive();
}

}  // namespace vx
