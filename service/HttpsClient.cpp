#include "service/HttpsClient.h"

#include <QCryptographicHash>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <future>
#include <utility>

#include <poll.h>

#include <openssl/crypto.h>

#include "service/Soap.h"

namespace vx {

QByteArray HttpsResponse::header(const QByteArray& name) const {
  for (const auto& h : Headers)
    if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
  return QByteArray();
}

namespace {

struct Outcome {
  HttpsResponse response;
  QString error;  // empty on success
};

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
    if (now < c.effectiveDate()) return QSslError(QSslError::CertificateNotYetValid, c).errorString();
    if (now > c.expiryDate()) return QSslError(QSslError::CertificateExpired, c).errorString();
  }
  return QString();
}

}  // namespace

// The transport thread's side: the TLS configuration, built once, and the one
// connection kept between requests with the TLS session to resume.
class HttpsClient::Worker : public QObject {
 public:
  explicit Worker(const ServiceSettings& trust) : trust_(trust) {}

  const ServiceSettings& trust() const { return trust_; }
  const QByteArray& pin() const { return pin_; }

  // Reads the trusted CAs and the pin on first use; the failure, if any.
  QString setup() {
    if (built_) return setupError_;
    built_ = true;
    if (!trust_.Pin.isEmpty()) {
      pin_ = trust_.pinBytes();
      if (pin_.isEmpty())
        setupError_ =
            QStringLiteral("The certificate pin is not a SHA-256 fingerprint: ") + trust_.Pin;
    }
    conf_ = QSslConfiguration::defaultConfiguration();
    conf_.setProtocol(QSsl::TlsV1_2OrLater);
    conf_.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf_.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    if (!trust_.CaFile.isEmpty() && setupError_.isEmpty()) {
      const auto cas = QSslCertificate::fromPath(trust_.CaFile, QSsl::Pem);
      if (cas.isEmpty())
        setupError_ = QStringLiteral("Cannot read CA certificates from ") + trust_.CaFile;
      conf_.setCaCertificates(cas);
    }
    return setupError_;
  }

  // The kept connection to `endpoint` when it is fit for a request; null when
  // there is none (a connection found closed is dropped here).
  QSslSocket* takeKept(const QString& endpoint) {
    QSslSocket* s = std::exchange(kept_, nullptr);
    if (!s) return nullptr;
    for (const auto& c : idleWatch_) QObject::disconnect(c);
    idleWatch_.clear();
    if (keptEndpoint_ != endpoint || s->state() != QAbstractSocket::ConnectedState ||
        !s->isEncrypted() || readableWhileIdle(s)) {
      drop(s);
      return nullptr;
    }
    return s;
  }

  // A new connection's socket, offering the last session to `endpoint`.
  QSslSocket* open(const QString& endpoint) {
    auto* s = new QSslSocket(this);
    QSslConfiguration c = conf_;
    if (!ticket_.isEmpty() && ticketEndpoint_ == endpoint) c.setSessionTicket(ticket_);
    s->setSslConfiguration(c);
    // TLS 1.3 hands out sessions after the handshake, often with the reply.
    connect(s, &QSslSocket::newSessionTicketReceived, this,
            [this, s, endpoint] { rememberSession(s, endpoint); });
    return s;
  }

  // Called once the connection passed the certificate check.
  void verified(QSslSocket* s, const QString& endpoint) {
    s->setProperty(kVerified, true);
    rememberSession(s, endpoint);
  }

  // Keeps the connection after a complete reply; it is dropped as soon as the
  // peer closes it or sends anything while it is idle.
  void keep(QSslSocket* s, const QString& endpoint) {
    if (kept_ && kept_ != s) drop(kept_);
    kept_ = s;
    keptEndpoint_ = endpoint;
    auto lost = [this, s] {
      if (kept_ != s) return;
      for (const auto& c : idleWatch_) QObject::disconnect(c);
      idleWatch_.clear();
      kept_ = nullptr;
      drop(s);
    };
    idleWatch_ = {connect(s, &QSslSocket::readyRead, this, lost),
                  connect(s, &QSslSocket::disconnected, this, lost),
                  connect(s, &QSslSocket::errorOccurred, this, lost)};
  }

  void drop(QSslSocket* s) {
    if (!s) return;
    if (s == kept_) {
      for (const auto& c : idleWatch_) QObject::disconnect(c);
      idleWatch_.clear();
      kept_ = nullptr;
    }
    s->disconnect(this);
    s->abort();
    s->deleteLater();
  }

  void dropKept() { drop(kept_); }

 private:
  static constexpr const char* kVerified = "vxVerified";

  void rememberSession(QSslSocket* s, const QString& endpoint) {
    if (!s->property(kVerified).toBool()) return;
    const QByteArray t = s->sslConfiguration().sessionTicket();
    if (t.isEmpty()) return;
    ticket_ = t;
    ticketEndpoint_ = endpoint;
  }

  ServiceSettings trust_;
  bool built_ = false;
  QString setupError_;
  QSslConfiguration conf_;
  QByteArray pin_;
  QSslSocket* kept_ = nullptr;
  QString keptEndpoint_;
  QList<QMetaObject::Connection> idleWatch_;
  QByteArray ticket_;
  QString ticketEndpoint_;
};

namespace {

// One request, over the kept connection or a new one.
class Exchange : public QObject {
 public:
  using Worker = HttpsClient::Worker;

  Exchange(Worker* w, const HttpsRequest& req, std::promise<Outcome> promise,
           const std::atomic<bool>* aborted)
      : QObject(w), w_(w), req_(req), promise_(std::move(promise)), aborted_(aborted) {}

  void abort() { fail(abortedText()); }

  void start() {
    if (*aborted_) return fail(abortedText());
    if (req_.Url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
      return fail(QStringLiteral("Only https addresses are supported: ") + req_.Url.toString());
    host_ = req_.Url.host();
    if (host_.isEmpty())
      return fail(QStringLiteral("No host in the address ") + req_.Url.toString());
    const QString setupError = w_->setup();
    if (!setupError.isEmpty()) return fail(setupError);
    const QString peer = w_->trust().PeerName.isEmpty() ? host_ : w_->trust().PeerName;
    const quint16 port = quint16(req_.Url.port(443));
    endpoint_ = host_ + QLatin1Char(':') + QString::number(port) + QLatin1Char('/') + peer;
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("Time-out (%1 ms) %2").arg(timerMs_).arg(timerWhat_)); });

    socket_ = w_->takeKept(endpoint_);
    if (socket_) {
      watch();
      return send();
    }
    socket_ = w_->open(endpoint_);
    watch();
    connect(socket_, &QSslSocket::connected, this, [this] {
      socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      startTimer(req_.SendTimeout, QStringLiteral("TLS handshake or sending the request"));
    });
    connect(socket_, &QSslSocket::sslErrors, this, &Exchange::onSslErrors);
    connect(socket_, &QSslSocket::encrypted, this, &Exchange::onEncrypted);
    startTimer(req_.ConnectTimeout, QStringLiteral("connecting to ") + host_);
    socket_->connectToHostEncrypted(host_, port, peer);
  }

 private:
  void startTimer(int ms, const QString& what) {
    timer_.stop();
    timerMs_ = ms;
    timerWhat_ = what;
    if (ms > 0) timer_.start(ms);
  }

  // What the exchange hears of its socket while it owns it.
  void watch() {
    connect(socket_, &QSslSocket::bytesWritten, this, [this] {
      if (sending_ && socket_->bytesToWrite() == 0 && socket_->encryptedBytesToWrite() == 0) {
        sending_ = false;
        startTimer(req_.ReceiveTimeout, QStringLiteral("waiting for the reply"));
      }
    });
    connect(socket_, &QSslSocket::readyRead, this, &Exchange::onReadyRead);
    connect(socket_, &QSslSocket::disconnected, this, &Exchange::onDisconnected);
    connect(socket_, &QSslSocket::errorOccurred, this, &Exchange::onError);
  }

  bool pinMatches() const {
    const QSslCertificate c = socket_->peerCertificate();
    return !c.isNull() &&
           QCryptographicHash::hash(c.toDer(), QCryptographicHash::Sha256) == w_->pin();
  }

  void onSslErrors(const QList<QSslError>& errors) {
    QStringList texts;
    bool covered = !w_->pin().isEmpty() && pinMatches();
    for (const auto& e : errors) {
      texts << e.errorString();
      if (!pinCovers(e.error())) covered = false;
    }
    if (covered) {
      socket_->ignoreSslErrors(errors);
      return;
    }
    sslProblems_ = texts.join(QStringLiteral("; "));
  }

  void onEncrypted() {
    if (!w_->pin().isEmpty() && !pinMatches())
      return fail(QStringLiteral("The server certificate does not match the pinned fingerprint"));
    const QString dated = outOfDate(socket_);
    if (!dated.isEmpty())
      return fail(QStringLiteral("The server certificate is not trusted: ") + dated);
    w_->verified(socket_, endpoint_);
    send();
  }

  // From here on the request counts as sent: whatever fails, it is not sent again.
  void send() {
    QByteArray head = "POST " + req_.Url.path(QUrl::FullyEncoded).toLatin1();
    if (req_.Url.hasQuery()) head += "?" + req_.Url.query(QUrl::FullyEncoded).toLatin1();
    head += " HTTP/1.1\r\nHost: " + req_.Url.authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    for (const auto& h : req_.Headers) head += h.first + ": " + h.second + "\r\n";
    head += "Content-Length: " + QByteArray::number(req_.Body.size()) + "\r\n";
    head += "Connection: keep-alive\r\n\r\n";
    sending_ = true;
    startTimer(req_.SendTimeout, QStringLiteral("sending the request"));
    socket_->write(head + req_.Body);
    // Out now rather than at the event loop's next turn.
    socket_->flush();
  }

  void onReadyRead() {
    if (!take()) return;
    if (timer_.isActive() && !sending_) timer_.start(req_.ReceiveTimeout);
    if (parse(false)) finish();
  }

  // Buffers what arrived; false (and the exchange failed) once the reply is
  // larger than the settings allow: it is never held in memory whole.
  bool take() {
    const qint64 room = w_->trust().MaxReplySize - buffer_.size();
    if (socket_->bytesAvailable() > room) {
      fail(tooLarge());
      return false;
    }
    buffer_ += socket_->readAll();
    return true;
  }
  QString tooLarge() const {
    return QStringLiteral("The service reply is larger than the limit of %1 bytes")
        .arg(w_->trust().MaxReplySize);
  }

  void onDisconnected() {
    if (done_) return;
    if (!take()) return;
    if (parse(true))
      finish();
    else
      fail(QStringLiteral("The server closed the connection before the reply was complete"));
  }

  void onError(QAbstractSocket::SocketError e) {
    if (done_) return;
    if (e == QAbstractSocket::RemoteHostClosedError) return onDisconnected();
    QString msg = socket_->errorString();
    if (!sslProblems_.isEmpty())
      msg = QStringLiteral("The server certificate is not trusted: ") + sslProblems_;
    fail(msg + QStringLiteral(" (") + host_ + QStringLiteral(")"));
  }

  // Parses the buffered reply; true when it is complete. `closed`: the peer has
  // closed the connection, which ends a reply without a length. Sets keep_.
  bool parse(bool closed) {
    for (;;) {
      const int end = buffer_.indexOf("\r\n\r\n");
      if (end < 0) return false;
      const QList<QByteArray> lines = buffer_.left(end).split('\n');
      const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
      if (status.size() < 2 || !status[0].startsWith("HTTP/")) {
        fail(QStringLiteral("Malformed HTTP reply"));
        return false;
      }
      HttpsResponse r;
      r.Status = status[1].toInt();
      r.Reason = lines.value(0).trimmed().mid(status[0].size() + status[1].size() + 2);
      for (int i = 1; i < lines.size(); ++i) {
        const QByteArray l = lines[i].trimmed();
        const int colon = l.indexOf(':');
        if (colon > 0) r.Headers.append({l.left(colon).trimmed(), l.mid(colon + 1).trimmed()});
      }
      const QByteArray rest = buffer_.mid(end + 4);
      if (r.Status >= 100 && r.Status < 200) {  // interim reply
        buffer_ = rest;
        continue;
      }
      qsizetype used = 0;  // bytes of `rest` that belong to this reply
      bool delimited = true;
      if (r.header("Transfer-Encoding").toLower().contains("chunked")) {
        QByteArray body;
        int pos = 0;
        for (;;) {
          const int eol = rest.indexOf("\r\n", pos);
          if (eol < 0) return false;
          bool ok = false;
          const qint64 n =
              rest.mid(pos, eol - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
          if (!ok || n < 0) {
            fail(QStringLiteral("Malformed chunked HTTP reply"));
            return false;
          }
          if (n == 0) {
            // Trailer lines, then an empty line.
            if (rest.mid(eol + 2, 2) == "\r\n") {
              used = eol + 4;
            } else {
              const int t = rest.indexOf("\r\n\r\n", eol + 2);
              if (t < 0) return false;
              used = t + 4;
            }
            break;
          }
          if (rest.size() < eol + 2 + n + 2) return false;
          body += rest.mid(eol + 2, n);
          pos = int(eol + 2 + n + 2);
        }
        r.Body = body;
      } else {
        const QByteArray len = r.header("Content-Length");
        if (!len.isEmpty()) {
          bool ok = false;
          const qint64 n = len.toLongLong(&ok);
          if (!ok || n < 0) {
            fail(QStringLiteral("Malformed Content-Length in the HTTP reply"));
            return false;
          }
          if (n > w_->trust().MaxReplySize - end - 4) {
            fail(tooLarge());
            return false;
          }
          if (rest.size() < n) return false;
          r.Body = rest.left(n);
          used = n;
        } else {
          if (!closed) return false;
          r.Body = rest;
          used = rest.size();
          delimited = false;
        }
      }
      const QByteArray connection = r.header("Connection").toLower();
      const bool http10 = status[0] == "HTTP/1.0";
      keep_ = !closed && delimited && used == rest.size() && !connection.contains("close") &&
              (!http10 || connection.contains("keep-alive"));
      response_ = std::move(r);
      return true;
    }
  }

  void finish() {
    if (done_) return;
    done_ = true;
    end(keep_);
    promise_.set_value(Outcome{std::move(response_), QString()});
  }

  void fail(const QString& message) {
    if (done_) return;
    done_ = true;
    end(false);
    promise_.set_value(Outcome{HttpsResponse(), message});
  }

  void end(bool keep) {
    timer_.stop();
    if (socket_) {
      socket_->disconnect(this);
      if (keep)
        w_->keep(socket_, endpoint_);
      else
        w_->drop(socket_);
      socket_ = nullptr;
    }
    deleteLater();
  }

  Worker* w_;
  HttpsRequest req_;
  std::promise<Outcome> promise_;
  QSslSocket* socket_ = nullptr;
  QString endpoint_;
  QTimer timer_;
  int timerMs_ = 0;
  QString timerWhat_;
  QString host_;
  QString sslProblems_;
  QByteArray buffer_;
  HttpsResponse response_;
  bool sending_ = false;
  bool keep_ = false;
  bool done_ = false;
  const std::atomic<bool>* aborted_;
};

}  // namespace

HttpsClient::HttpsClient(const ServiceSettings& trust)
    : trust_(trust), thread_(new QThread), worker_(new Worker(trust)) {
  // The TLS backend builds its global defaults on first use; doing it here,
  // before the transport thread runs, keeps two threads from racing through it.
  (void)QSslConfiguration::defaultConfiguration();
  thread_->setObjectName(QStringLiteral("vx-https"));
  worker_->moveToThread(thread_);
  thread_->start();
}

HttpsClient::~HttpsClient() {
  Worker* w = worker_;
  QMetaObject::invokeMethod(
      w,
      [w] {
        delete w;
        // OpenSSL keeps per-thread state (its random generators); release it
        // while the thread still runs.
        OPENSSL_thread_stop();
      },
      Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
  delete thread_;
}

HttpsResponse HttpsClient::post(const HttpsRequest& request) {
  if (QThread::currentThread() == thread_)
    throw ESoapHttpError(QStringLiteral("HTTPS call from the transport thread itself"));
  std::lock_guard serial(callLock_);
  if (aborted_) throw ESoapHttpError(abortedText());
  std::promise<Outcome> promise;
  std::future<Outcome> future = promise.get_future();
  QMetaObject::invokeMethod(
      worker_,
      [w = worker_, request, aborted = &aborted_,
       p = std::make_shared<std::promise<Outcome>>(std::move(promise))]() mutable {
        auto* x = new Exchange(w, request, std::move(*p), aborted);
        x->start();
      },
      Qt::QueuedConnection);
  Outcome o;
  try {
    o = future.get();
  } catch (const std::future_error&) {
    throw ESoapHttpError(QStringLiteral("The HTTPS transport was stopped"));
  }
  if (!o.error.isEmpty()) throw ESoapHttpError(o.error);
  return std::move(o.response);
}

void HttpsClient::abort() {
  aborted_ = true;
  // On the transport thread: the exchanges and the kept connection live there.
  // One that starts after this sees the flag.
  QMetaObject::invokeMethod(
      worker_,
      [w = worker_] {
        for (QObject* c : w->children())
          if (auto* x = dynamic_cast<Exchange*>(c)) x->abort();
        w->dropKept();
      },
      Qt::QueuedConnection);
}

}  // namespace vx
