// The kept-alive connection to the service: one handshake for a run of calls,
// when a request may go over a new connection and when it is never sent again,
// the certificate check of a resumed TLS session, and how a reply is framed.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "ServiceTestUtil.h"
#include "service/HttpsClient.h"
#include "service/VxSoapApi.h"

using namespace servicetest;
using vxtest::ServiceDouble;
using vxtest::ServiceReply;

namespace {

const QString kGroup = QStringLiteral("0b9d5e2a-1c3f-4a5b-8c7d-9e0f1a2b3c4d");
const QString kEmp = QStringLiteral("6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b");

bool init(TVxApi& api, const ServiceDouble& d) {
  return api.Init(d.address(), "operator", "secret");
}

int countOf(const ServiceDouble& d, const QString& op) {
  return int(d.operations().count(op));
}

}  // namespace

TEST(KeptAlive, ARunOfCallsMakesOneHandshake) {
  ServiceDouble::Options o;
  o.rememberKeys = true;
  ServiceDouble d(o);
  ASSERT_TRUE(d.start());
  {
    TVxApi api(settingsFor(d));
    ASSERT_TRUE(init(api, d));
    for (int i = 0; i < 20; ++i) {
      const QString emp = QStringLiteral("6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f%1").arg(i, 4, 10, QChar('0'));
      EXPECT_TRUE(api.AssignAcsKeyForEmployee(emp, 1000 + i, 1, 0, 0, true, true));
      EXPECT_TRUE(api.MoveEmployeeToGroup(kGroup, emp));
    }
    EXPECT_TRUE(api.LockAcsEmployee({kEmp}, true));
  }
  const auto reqs = d.requests();
  ASSERT_EQ(reqs.size(), 2 + 20 * 4 + 1 + 1);  // ... and the Disconnect of the destructor
  EXPECT_EQ(d.handshakes(), 1);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.connection, 1) << r.operation.toStdString();
    EXPECT_TRUE(r.problems.isEmpty()) << r.problems.join("; ").toStdString();
    EXPECT_EQ(r.headers.value("connection"), "keep-alive");
  }
}

namespace {

// A move on a connection in some state, then a lock: whether the move was
// written once, how many connections it took, and what the log says. A move
// that timed out leaves the service lost: the lock is then refused unsent.
struct ResendCase {
  const char* name;
  std::function<void(ServiceDouble::Options&, vx::ServiceSettings&)> setup;
  std::function<void(ServiceDouble&)> beforeMove;
  bool moved;
  int handshakes;   // for Connect, GetVariable, the move, the lock and Disconnect
  QString log;      // the first line logged; empty: none
  bool lost = false;
};

void PrintTo(const ResendCase& c, std::ostream* os) {
  *os << c.name;
}

class KeptAliveResend : public ::testing::TestWithParam<ResendCase> {};

}  // namespace

TEST_P(KeptAliveResend, ARequestIsNeverWrittenTwice) {
  const ResendCase& c = GetParam();
  ServiceDouble::Options o;
  vx::ServiceSettings s;
  c.setup(o, s);
  ServiceDouble d(o);
  ASSERT_TRUE(d.start());
  const vx::ServiceSettings base = settingsFor(d);
  s.Address = base.Address;
  s.CaFile = base.CaFile;
  QStringList logs;
  {
    TVxApi api(s);
    api.SetOnlog([&](const QString& l) { logs << l; });
    ASSERT_TRUE(init(api, d)) << logs.join("\n").toStdString();
    c.beforeMove(d);
    EXPECT_EQ(api.MoveEmployeeToGroup(kGroup, kEmp), c.moved);
    // Whatever became of the move, the session goes on while the service answers.
    EXPECT_EQ(api.LockAcsEmployee({kEmp}, true), !c.lost) << logs.join("\n").toStdString();
  }
  EXPECT_EQ(countOf(d, "MoveEmployeesToGroup"), 1);
  QStringList sent{"Connect", "GetVariable", "MoveEmployeesToGroup"};
  if (!c.lost) sent += QStringList{"LockAcsEmployee", "Disconnect"};
  EXPECT_EQ(d.operations(), sent);
  EXPECT_EQ(d.handshakes(), c.handshakes);
  if (c.log.isEmpty()) {
    EXPECT_TRUE(logs.isEmpty()) << logs.join("\n").toStdString();
  } else {
    ASSERT_EQ(logs.size(), c.lost ? 2 : 1) << logs.join("\n").toStdString();
    EXPECT_TRUE(logs[0].startsWith(c.log)) << logs[0].toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rule, KeptAliveResend,
    ::testing::Values(
        ResendCase{"kept connection",
                   [](ServiceDouble::Options&, vx::ServiceSettings&) {}, [](ServiceDouble&) {},
                   true, 1, {}},
        ResendCase{"closed by the server while idle: the move goes over a new connection",
                   [](ServiceDouble::Options& o, vx::ServiceSettings&) { o.idleTimeoutMs = 400; },
                   [](ServiceDouble&) { QThread::msleep(1200); }, true, 2, {}},
        ResendCase{"lost after the move was written: it fails and is not sent again",
                   [](ServiceDouble::Options&, vx::ServiceSettings&) {},
                   [](ServiceDouble& d) {
                     d.script("MoveEmployeesToGroup", ServiceReply::drop());
                   },
                   false, 2, "Ошибка: MoveEmployeeToGroup "},
        ResendCase{"reply too slow on a kept connection: it fails, is not sent again, and the "
                   "service is lost",
                   [](ServiceDouble::Options&, vx::ServiceSettings& s) { s.ReceiveTimeout = 800; },
                   [](ServiceDouble& d) {
                     d.script("MoveEmployeesToGroup",
                              ServiceReply::missing().delayed(3000));
                   },
                   false, 1, "Ошибка: MoveEmployeeToGroup Time-out (800 ms) waiting for the reply",
                   true},
        ResendCase{"a server that closes after every reply",
                   [](ServiceDouble::Options& o, vx::ServiceSettings&) { o.keepAlive = false; },
                   [](ServiceDouble&) {}, true, 5, {}}),
    [](const ::testing::TestParamInfo<ResendCase>& i) {
      std::string n = i.param.name;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(KeptAlive, AbortEndsACallOnAKeptConnection) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  vx::ServiceSettings s = settingsFor(d);
  s.ReceiveTimeout = 60000;
  QStringList logs;  // outlives the wrapper, whose last Disconnect fails too
  QMutex logLock;
  TVxApi api(s);
  api.SetOnlog([&](const QString& line) {
    QMutexLocker l(&logLock);
    logs << line;
  });
  ASSERT_TRUE(init(api, d));
  d.script("MoveEmployeesToGroup", ServiceReply::missing().delayed(60000));
  std::atomic<bool> moved{true};
  std::thread worker([&] { moved = api.MoveEmployeeToGroup(kGroup, kEmp); });
  QElapsedTimer t;
  t.start();
  while (!d.operations().contains("MoveEmployeesToGroup") && t.elapsed() < 10000)
    QThread::msleep(10);
  t.restart();
  api.AbortPendingCall();
  worker.join();
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_FALSE(moved);
  EXPECT_EQ(d.handshakes(), 1);
  QMutexLocker l(&logLock);
  EXPECT_EQ(logs, QStringList{"Ошибка: MoveEmployeeToGroup The service call was aborted"});
}

// The program logs in on a thread of its own, which then ends, and runs on its
// main thread; any other thread may call too. One connection serves them all.
TEST(KeptAlive, TheNextCallerTakesOverTheConnection) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  TVxApi api(settingsFor(d));
  bool loggedIn = false;
  {
    std::unique_ptr<QThread> login(QThread::create([&] { loggedIn = init(api, d); }));
    login->start();
    login->wait();
  }
  ASSERT_TRUE(loggedIn);
  EXPECT_TRUE(api.MoveEmployeeToGroup(kGroup, kEmp));
  std::thread other([&] { EXPECT_TRUE(api.LockAcsEmployee({kEmp}, true)); });
  other.join();
  EXPECT_TRUE(api.MoveEmployeeToGroup(kGroup, kEmp));
  EXPECT_EQ(d.handshakes(), 1);
  for (const auto& r : d.requests()) EXPECT_EQ(r.connection, 1) << r.operation.toStdString();
}

// ---- TLS session resumption ------------------------------------------------------

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct CtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};

// A server on OpenSSL itself with one context for all its connections, so that
// it resumes TLS sessions as production servers do (the double's Qt server
// makes a context per connection and never resumes). It answers one request
// per connection and closes it, so every call needs a new connection; kept
// alive, it answers every request of a connection until the client closes it.
class ResumingServer {
 public:
  struct Connection {
    bool resumed = false;
    int requests = 0;
  };

  ResumingServer() {
    key_.reset(EVP_EC_gen("P-256"));
    cert_ = certificate();
    caFile_ = dir_.filePath("ca.pem");
    if (FILE* f = fopen(caFile_.toLocal8Bit().constData(), "w")) {
      PEM_write_X509(f, cert_.get());
      fclose(f);
    }
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(ctx_.get(), cert_.get());
    SSL_CTX_use_PrivateKey(ctx_.get(), key_.get());
  }

  ~ResumingServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) ::close(listen_);
  }

  bool start() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 8) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return false;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  // A client that trusts the server, and a request to it.
  vx::ServiceSettings settings() const {
    vx::ServiceSettings s;
    s.CaFile = caFile_;
    return s;
  }
  vx::HttpsRequest ping() const {
    vx::HttpsRequest req;
    req.Url = QUrl(QStringLiteral("https://127.0.0.1:%1/x").arg(port_));
    req.Body = "ping";
    return req;
  }
  // What every request is answered with; before start().
  void setReply(const QByteArray& reply, qsizetype splitAt = -1) {
    reply_ = reply;
    splitAt_ = splitAt < 0 ? reply.size() : splitAt;
  }
  void setKeepAlive(bool on) { keepAlive_ = on; }
  QList<Connection> connections() const {
    QMutexLocker l(&lock_);
    return connections_;
  }
  // Every request as it came, bytes on the wire.
  QList<QByteArray> requests() const {
    QMutexLocker l(&lock_);
    return requests_;
  }
  // Waits until `n` connections have ended.
  bool waitForConnections(int n) const {
    QElapsedTimer t;
    t.start();
    while (connections().size() < n && t.elapsed() < 10000) QThread::msleep(10);
    return connections().size() == n;
  }

 private:
  // Self-signed for 127.0.0.1, valid for an hour.
  std::unique_ptr<X509, X509Free> certificate() {
    std::unique_ptr<X509, X509Free> cert(X509_new());
    X509* c = cert.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    X509_gmtime_adj(X509_getm_notBefore(c), -60);
    X509_gmtime_adj(X509_getm_notAfter(c), 3600);
    X509_set_pubkey(c, key_.get());
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(c, name);
    X509V3_CTX v3;
    X509V3_set_ctx(&v3, c, c, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(c, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(c, key_.get(), EVP_sha256());
    return cert;
  }

  void serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) continue;
      timeval tv{5, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      // Each write leaves at once, so that a reply written in two parts
      // arrives in two (the kernel would otherwise join them while the client
      // has not acknowledged what came before).
      const int on = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      SSL* ssl = SSL_new(ctx_.get());
      SSL_set_fd(ssl, fd);
      Connection c;
      if (SSL_accept(ssl) == 1) {
        c.resumed = SSL_session_reused(ssl) == 1;
        QByteArray in;
        char buf[4096];
        for (;;) {
          const int n = SSL_read(ssl, buf, sizeof buf);
          if (n <= 0) break;
          in.append(buf, n);
          const qsizetype end = in.indexOf("\r\n\r\n");
          const qsizetype at = in.left(end).toLower().indexOf("content-length:");
          if (end < 0 || at < 0) continue;
          const qsizetype size =
              end + 4 + in.mid(at + 15, in.indexOf('\r', at) - at - 15).trimmed().toInt();
          if (in.size() < size) continue;
          ++c.requests;
          {
            QMutexLocker l(&lock_);
            requests_ << in.left(size);
          }
          in.remove(0, size);
          // In two writes when asked, so that the client meets a partial reply.
          const QByteArray first = reply_.left(splitAt_), rest = reply_.mid(first.size());
          SSL_write(ssl, first.constData(), int(first.size()));
          if (!rest.isEmpty()) {
            QThread::msleep(30);
            SSL_write(ssl, rest.constData(), int(rest.size()));
          }
          if (!keepAlive_) break;
        }
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ::close(fd);
      QMutexLocker l(&lock_);
      connections_ << c;
    }
  }

  QTemporaryDir dir_;
  QString caFile_;
  std::unique_ptr<EVP_PKEY, PkeyFree> key_;
  std::unique_ptr<X509, X509Free> cert_;
  std::unique_ptr<SSL_CTX, CtxFree> ctx_;
  int listen_ = -1;
  quint16 port_ = 0;
  QByteArray reply_ = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  qsizetype splitAt_ = reply_.size();
  bool keepAlive_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable QMutex lock_;
  QList<Connection> connections_;
  QList<QByteArray> requests_;
};

}  // namespace

TEST(TlsResumption, ANewConnectionResumesTheLastSession) {
  ResumingServer server;
  ASSERT_TRUE(server.start());
  vx::HttpsClient client(server.settings());
  const vx::HttpsRequest req = server.ping();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.post(req).Body, "ok");
  ASSERT_TRUE(server.waitForConnections(3));
  const auto conns = server.connections();
  // Each connection hands out the session that the next one resumes.
  EXPECT_FALSE(conns[0].resumed);
  EXPECT_TRUE(conns[1].resumed);
  EXPECT_TRUE(conns[2].resumed);
  for (const auto& c : conns) EXPECT_EQ(c.requests, 1);
}

// The ways a reply may be framed, also when it arrives in pieces.
TEST(HttpReplies, EachFramingIsReadWhole) {
  struct Case {
    const char* name;
    QByteArray reply;
    int status;
    const char* reason;
    QByteArray body;
    const char* error;  // the start of the message when the call fails
  };
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "OK", "hello", ""},
      {"blanks around names and values",
       "HTTP/1.1 200 OK\r\ncontent-length :  5 \r\nX-Other:a:b\r\n\r\nhello", 200, "OK", "hello",
       ""},
      {"chunked, extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2;x=1\r\nhe\r\n3\r\nllo\r\n0\r\nX-Sum: 1\r\n\r\n",
       200, "OK", "hello", ""},
      {"chunked, no trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\na\r\n0123456789\r\n0\r\n\r\n", 200,
       "OK", "0123456789", ""},
      {"interim reply first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "OK",
       "ok", ""},
      {"ended by the close", "HTTP/1.0 200 OK\r\n\r\nto the end", 200, "OK", "to the end", ""},
      {"reason of several words", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n",
       500, "Internal Server Error", "", ""},
      {"no reason", "HTTP/1.1 204\r\nContent-Length: 0\r\n\r\n", 204, "", "", ""},
      {"not HTTP", "SMTP ready\r\n\r\n", 0, "", "", "Malformed HTTP reply"},
      {"bad chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", 0, "", "",
       "Malformed chunked HTTP reply"},
      {"chunk larger than any reply",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\nab", 0, "", "",
       "The service reply is larger than the limit"},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", 0, "", "",
       "Malformed Content-Length"},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", 0, "", "",
       "The server closed the connection before the reply was complete"},
  };
  for (const Case& c : cases) {
    // Whole, then split inside the head, inside the body, and inside the blank
    // line that ends a head (or the chunks).
    QList<qsizetype> splits{-1, 9, c.reply.size() - 3};
    for (qsizetype at = c.reply.indexOf("\r\n\r\n"); at >= 0;
         at = c.reply.indexOf("\r\n\r\n", at + 1))
      if (!splits.contains(at + 2)) splits << at + 2;
    for (const qsizetype split : splits) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      ResumingServer server;
      server.setReply(c.reply, split);
      ASSERT_TRUE(server.start());
      vx::HttpsClient client(server.settings());
      try {
        const vx::HttpsResponse r = client.post(server.ping());
        EXPECT_STREQ(c.error, "");
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(r.Reason, QByteArray(c.reason));
        EXPECT_EQ(r.Body, c.body);
      } catch (const ESoapHttpError& e) {
        EXPECT_TRUE(*c.error && e.Message.startsWith(QLatin1String(c.error)))
            << e.Message.toStdString();
      }
    }
  }
}

// What a connection is kept for: another request, after a reply that ends
// where it says and that neither itself nor its HTTP version asks to close.
TEST(HttpReplies, AConnectionIsKeptOnlyAfterAReplyThatEndsWhereItSays) {
  struct Case {
    const char* name;
    QByteArray reply;
    bool kept;
  };
  const Case cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true},
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       true},
      {"asked to close", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: Close\r\n\r\nok",
       false},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
      {"HTTP/1.0 kept alive",
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: Keep-Alive\r\n\r\nok", true},
      {"more bytes than the reply holds", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokay",
       false},
  };
  for (const Case& c : cases) {
    // Whole, and with its last byte apart.
    for (const qsizetype split : {qsizetype(-1), c.reply.size() - 1}) {
      SCOPED_TRACE(std::string(c.name) + ", split at " + std::to_string(split));
      ResumingServer server;
      server.setReply(c.reply, split);
      server.setKeepAlive(true);
      ASSERT_TRUE(server.start());
      {
        vx::HttpsClient client(server.settings());
        for (int i = 0; i < 2; ++i) EXPECT_EQ(client.post(server.ping()).Body, "ok");
      }
      ASSERT_TRUE(server.waitForConnections(c.kept ? 1 : 2));
      for (const auto& conn : server.connections()) EXPECT_EQ(conn.requests, c.kept ? 2 : 1);
    }
  }
}

// The limit on a reply's size counts its head and its body, whichever way the
// body is framed and however the reply arrives.
TEST(HttpReplies, TheSizeLimitCountsTheHeadAndTheBody) {
  const QByteArray replies[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
      "HTTP/1.0 200 OK\r\n\r\nhello",
  };
  for (const QByteArray& reply : replies) {
    for (const qsizetype split : {qsizetype(-1), qsizetype(9), reply.size() - 3}) {
      for (const qint64 limit : {qint64(reply.size()), qint64(reply.size() - 1)}) {
        SCOPED_TRACE(reply.left(reply.indexOf('\r')).toStdString() + ", split at " +
                     std::to_string(split) + ", limit " + std::to_string(limit));
        ResumingServer server;
        server.setReply(reply, split);
        ASSERT_TRUE(server.start());
        vx::ServiceSettings s = server.settings();
        s.MaxReplySize = limit;
        vx::HttpsClient client(s);
        try {
          EXPECT_EQ(client.post(server.ping()).Body, "hello");
          EXPECT_EQ(limit, reply.size());
        } catch (const ESoapHttpError& e) {
          EXPECT_LT(limit, reply.size());
          EXPECT_EQ(
              e.Message,
              QStringLiteral("The service reply is larger than the limit of %1 bytes").arg(limit));
        }
      }
    }
  }
}

// The bytes of a request: the head of its address, however often the address
// changes, then its headers, its length and its body.
TEST(HttpRequests, EachRequestCarriesTheHeadOfItsAddress) {
  ResumingServer server;
  server.setReply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  server.setKeepAlive(true);
  ASSERT_TRUE(server.start());
  const QString origin = server.ping().Url.authority();
  struct Case {
    QString url;
    QByteArray body;
    QByteArray requestLine;  // empty: refused unsent
    QString error;
  };
  const Case cases[] = {
      {"https://" + origin + "/x", "ping", "POST /x HTTP/1.1", {}},
      {"https://" + origin + "/a%20b/c?q=1&r=%C3%A9",
       "",
       "POST /a%20b/c?q=1&r=%C3%A9 HTTP/1.1",
       {}},
      {"http://" + origin + "/x",
       "ping",
       {},
       "Only https addresses are supported: http://" + origin + "/x"},
      {"https:///x", "ping", {}, "No host in the address https:///x"},
      {"HTTPS://" + origin + "/x", "a longer body", "POST /x HTTP/1.1", {}},
      {"https://" + origin + "/OstrelServer/OstrelService.svc",
       "ping",
       "POST /OstrelServer/OstrelService.svc HTTP/1.1",
       {}},
  };
  vx::HttpsClient client(server.settings());
  QList<QByteArray> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toStdString());
    vx::HttpsRequest req;
    req.Url = QUrl(c.url);
    req.Headers = {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "\"urn:op\""}};
    req.Body = c.body;
    try {
      EXPECT_EQ(client.post(req).Body, "ok");
      EXPECT_TRUE(c.error.isEmpty());
      expected << c.requestLine + "\r\nHost: " + origin.toLatin1() +
                      "\r\nContent-Type: text/xml; charset=utf-8\r\nSOAPAction: \"urn:op\"\r\n"
                      "Content-Length: " +
                      QByteArray::number(c.body.size()) + "\r\nConnection: keep-alive\r\n\r\n" +
                      c.body;
    } catch (const ESoapHttpError& e) {
      EXPECT_EQ(e.Message, c.error);
    }
  }
  EXPECT_EQ(server.requests(), expected);
  EXPECT_EQ(server.connections().size(), 0);  // one connection, still kept
}
