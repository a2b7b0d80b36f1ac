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

// One request on one connection.
class Exchange : public QObject {
 public:
  Exchange(QObject* parent, const HttpsRequest& req, const ServiceSettings& trust,
           std::promise<Outcome> promise, const std::atomic<bool>* aborted)
      : QObject(parent),
        req_(req),
        trust_(trust),
        promise_(std::move(promise)),
        aborted_(aborted) {}

  static QString abortedText() { return QStringLiteral("The service call was aborted"); }
  void abort() { fail(abortedText()); }

  void start() {
    if (*aborted_) return fail(abortedText());
    if (req_.Url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
      return fail(QStringLiteral("Only https addresses are supported: ") + req_.Url.toString());
    host_ = req_.Url.host();
    if (host_.isEmpty())
      return fail(QStringLiteral("No host in the address ") + req_.Url.toString());
    if (!trust_.Pin.isEmpty()) {
      pin_ = trust_.pinBytes();
      if (pin_.isEmpty())
        return fail(QStringLiteral("The certificate pin is not a SHA-256 fingerprint: ") +
                    trust_.Pin);
    }
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!trust_.CaFile.isEmpty()) {
      const auto cas = QSslCertificate::fromPath(trust_.CaFile, QSsl::Pem);
      if (cas.isEmpty())
        return fail(QStringLiteral("Cannot read CA certificates from ") + trust_.CaFile);
      conf.setCaCertificates(cas);
    }
    socket_ = new QSslSocket(this);
    socket_->setSslConfiguration(conf);
    connect(socket_, &QSslSocket::connected, this, [this] {
      stopTimer();
      startTimer(req_.SendTimeout, QStringLiteral("TLS handshake or sending the request"));
    });
    connect(socket_, &QSslSocket::sslErrors, this, &Exchange::onSslErrors);
    connect(socket_, &QSslSocket::encrypted, this, &Exchange::onEncrypted);
    connect(socket_, &QSslSocket::bytesWritten, this, [this] {
      if (sending_ && socket_->bytesToWrite() == 0 && socket_->encryptedBytesToWrite() == 0) {
        sending_ = false;
        stopTimer();
        startTimer(req_.ReceiveTimeout, QStringLiteral("waiting for the reply"));
      }
    });
    connect(socket_, &QSslSocket::readyRead, this, &Exchange::onReadyRead);
    connect(socket_, &QSslSocket::disconnected, this, &Exchange::onDisconnected);
    connect(socket_, &QSslSocket::errorOccurred, this, &Exchange::onError);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this,
            [this] { fail(QStringLiteral("Time-out (%1 ms) %2").arg(timerMs_).arg(timerWhat_)); });
    startTimer(req_.ConnectTimeout, QStringLiteral("connecting to ") + host_);
    const QString peer = trust_.PeerName.isEmpty() ? host_ : trust_.PeerName;
    socket_->connectToHostEncrypted(host_, quint16(req_.Url.port(443)), peer);
  }

 private:
  void startTimer(int ms, const QString& what) {
    timerMs_ = ms;
    timerWhat_ = what;
    if (ms > 0) timer_.start(ms);
  }
  void stopTimer() { timer_.stop(); }

  bool pinMatches() const {
    const QSslCertificate c = socket_->peerCertificate();
    return !c.isNull() && QCryptographicHash::hash(c.toDer(), QCryptographicHash::Sha256) == pin_;
  }

  void onSslErrors(const QList<QSslError>& errors) {
    QStringList texts;
    bool covered = !pin_.isEmpty() && pinMatches();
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
    if (!pin_.isEmpty() && !pinMatches())
      return fail(QStringLiteral("The server certificate does not match the pinned fingerprint"));
    QByteArray head = "POST " + req_.Url.path(QUrl::FullyEncoded).toLatin1();
    if (req_.Url.hasQuery()) head += "?" + req_.Url.query(QUrl::FullyEncoded).toLatin1();
    head += " HTTP/1.1\r\nHost: " + req_.Url.authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    for (const auto& h : req_.Headers) head += h.first + ": " + h.second + "\r\n";
    head += "Content-Length: " + QByteArray::number(req_.Body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    sending_ = true;
    socket_->write(head + req_.Body);
  }

  void onReadyRead() {
    if (!take()) return;
    if (timer_.isActive() && !sending_) timer_.start(req_.ReceiveTimeout);
    if (parse(false)) finish();
  }

  // Buffers what arrived; false (and the exchange failed) once the reply is
  // larger than the settings allow: it is never held in memory whole.
  bool take() {
    const qint64 room = trust_.MaxReplySize - buffer_.size();
    if (socket_->bytesAvailable() > room) {
      fail(tooLarge());
      return false;
    }
    buffer_ += socket_->readAll();
    return true;
  }
  QString tooLarge() const {
    return QStringLiteral("The service reply is larger than the limit of %1 bytes")
        .arg(trust_.MaxReplySize);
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
  // closed the connection, which ends a reply without a length.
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
          if (n == 0) break;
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
          if (n > trust_.MaxReplySize - end - 4) {
            fail(tooLarge());
            return false;
          }
          if (rest.size() < n) return false;
          r.Body = rest.left(n);
        } else {
          if (!closed) return false;
          r.Body = rest;
        }
      }
      response_ = std::move(r);
      return true;
    }
  }

  void finish() {
    if (done_) return;
    done_ = true;
    stopTimer();
    promise_.set_value(Outcome{std::move(response_), QString()});
    close();
  }

  void fail(const QString& message) {
    if (done_) return;
    done_ = true;
    stopTimer();
    promise_.set_value(Outcome{HttpsResponse(), message});
    close();
  }

  void close() {
    if (socket_) {
      socket_->disconnect(this);
      socket_->abort();
    }
    deleteLater();
  }

  HttpsRequest req_;
  ServiceSettings trust_;
  std::promise<Outcome> promise_;
  QSslSocket* socket_ = nullptr;
  QTimer timer_;
  int timerMs_ = 0;
  QString timerWhat_;
  QString host_;
  QByteArray pin_;
  QString sslProblems_;
  QByteArray buffer_;
  HttpsResponse response_;
  bool sending_ = false;
  bool done_ = false;
  const std::atomic<bool>* aborted_;
};

}  // namespace

class HttpsClient::Worker : public QObject {};

HttpsClient::HttpsClient(const ServiceSettings& trust)
    : trust_(trust), thread_(new QThread), worker_(new Worker) {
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
  if (aborted_) throw ESoapHttpError(Exchange::abortedText());
  std::promise<Outcome> promise;
  std::future<Outcome> future = promise.get_future();
  const ServiceSettings trust = trust_;
  QMetaObject::invokeMethod(
      worker_,
      [w = worker_, request, trust, aborted = &aborted_,
       p = std::make_shared<std::promise<Outcome>>(std::move(promise))]() mutable {
        auto* x = new Exchange(w, request, trust, std::move(*p), aborted);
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
  // On the transport thread: the exchanges live there. One that starts after
  // this sees the flag.
  QMetaObject::invokeMethod(
      worker_,
      [w = worker_] {
        for (QObject* c : w->children())
          if (auto* x = dynamic_cast<Exchange*>(c)) x->abort();
      },
      Qt::QueuedConnection);
}

}  // namespace vx
