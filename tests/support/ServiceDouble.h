#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "service/ServiceSettings.h"

class QThread;

// An HTTPS stand-in for the access-control web service on loopback. It runs on
// a thread of its own (the client under test blocks while it waits), records
// every request, checks what the client must get right (path, content type,
// SOAP action as the service's catalogue gives it, the security header,
// credentials, element names and namespaces of the operations) and answers
// with scripted replies.
namespace vxtest {

// One element of a request parameter, as the double read it.
struct SoapNode {
  QString ns;
  QString name;
  QString text;
  bool nil = false;
  QList<SoapNode> children;
  const SoapNode* child(const QString& localName) const;
};

struct ServiceRequest {
  QByteArray method;
  QByteArray path;
  QHash<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  QString soapAction;
  QString operation;       // name of the Body's element
  QList<SoapNode> params;  // its children, in order
  QString username;
  QString password;
  QString createdText;
  QString expiresText;
  QStringList problems;  // what the double found wrong; empty when all is well
  int connection = 0;    // number of the TLS connection it came on, from 1
  const SoapNode* param(const QString& name) const;
};

struct ServiceReply {
  // Drop: the connection is closed after the request was read. Garbage: a
  // reply of status 200 whose body is not XML. Truncated: the reply's
  // Content-Length is announced in full, half of the body is sent, then the
  // connection is closed.
  enum Kind { Result, NilResult, NoResult, Fault, Http500, Drop, Garbage, Truncated };
  Kind kind = Result;
  QString resultXml;    // content of the <Op>Result element (Result); may declare xmlns:a
  QString faultString;  // Fault: empty = no faultstring element
  QString faultDetail;  // Fault: XML inside <detail>, empty = no detail
  int delayMs = 0;      // wait before answering
  int trickleMs = 0;    // when set, the reply goes out one byte at a time, this far apart

  static ServiceReply result(const QString& xml) { return {Result, xml, {}, {}, 0}; }
  static ServiceReply nil() { return {NilResult, {}, {}, {}, 0}; }
  static ServiceReply missing() { return {NoResult, {}, {}, {}, 0}; }
  static ServiceReply fault(const QString& msg, const QString& detail = {}) {
    return {Fault, {}, msg, detail, 0};
  }
  static ServiceReply http500() { return {Http500, {}, {}, {}, 0}; }
  static ServiceReply drop() { return {Drop, {}, {}, {}, 0}; }
  static ServiceReply garbage() { return {Garbage, {}, {}, {}, 0}; }
  static ServiceReply truncated() { return {Truncated, {}, {}, {}, 0}; }
  // The service refused the request: it changes nothing of what it holds.
  bool refused() const { return kind == Fault || kind == Http500; }
  ServiceReply delayed(int ms) const {
    ServiceReply r = *this;
    r.delayMs = ms;
    return r;
  }
  // Sent whole in the end, but only one byte every `ms`.
  ServiceReply trickled(int ms) const {
    ServiceReply r = *this;
    r.trickleMs = ms;
    return r;
  }
};

class ServiceDouble {
 public:
  struct Options {
    QString certDir;  // empty: the test fixture's certificates
    QString cert = QStringLiteral("good");
    QString login = QStringLiteral("operator");
    QString password = QStringLiteral("secret");
    QString ns = vx::ServiceSettings::defaultNamespace();
    QString operatorNs = vx::ServiceSettings::defaultOperatorNamespace();
    QString version = QStringLiteral("4.2.1");
    QString connectionId = QStringLiteral("5d0b1c2e-8f7a-4e3b-9a61-0c2d4e6f8a10");
    quint16 port = 0;  // 0: a free port
    // Keys assigned through the service are listed again by the employee's key
    // query (unless a reply is scripted), as the real service would.
    bool rememberKeys = false;
    // Connections stay open after a reply unless the client asks to close
    // them, as a real server does; false answers every request with
    // "Connection: close" and closes.
    bool keepAlive = true;
    // A kept connection idle this long is closed by the double (0: never).
    int idleTimeoutMs = 0;
    // Requests are kept for requests(); false only counts them (long benchmarks).
    bool record = true;
    // The access-control database (PostgreSQL) the service works on. When a
    // name is given, the group moves and locks the double carries out are
    // written there, as the service writes them, and one the database refuses
    // (an unknown employee or group) is answered with a fault. Without one they
    // are only kept in effects().
    struct Database {
      QString host;
      int port = 0;  // 0: the client's default
      QString name;
      QString user;
      QString password;
    } database;
    // As many servers answer: the head of a reply and its body in two writes,
    // without TCP_NODELAY, so that the kernel holds the body until the client
    // has acknowledged the head. Off: one write, with TCP_NODELAY.
    bool splitWrites = false;
    // The time the service takes over each request, in microseconds: a reply
    // leaves that long after its request came in, or after the reply before
    // it on the same connection (requests of one connection are worked on one
    // after the other, those of several connections at once).
    int delayUs = 0;
  };

  ServiceDouble();
  explicit ServiceDouble(const Options& options);
  ~ServiceDouble();

  // Starts listening on 127.0.0.1; false when it could not.
  bool start();
  quint16 port() const { return port_; }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
  QString caFile() const;
  QString certFile() const;
  const Options& options() const { return options_; }

  // The next request for `operation` gets `reply` (queued, in order); without
  // a scripted reply each operation has a default answer.
  void script(const QString& operation, const ServiceReply& reply);
  // The n-th request (from 1, counted from the start or the last clear()) for
  // `operation` gets `reply`, before anything queued by script().
  void scriptAt(const QString& operation, int nth, const ServiceReply& reply);
  // Every request for `operation` gets `reply` until changed.
  void setDefault(const QString& operation, const ServiceReply& reply);

  // What the service holds after the requests it did not refuse (replies
  // that were lost or broken on the way count as done): the keys assigned per
  // employee ("number|start|end", with how often each was assigned), the lock
  // state set per employee and the group it was moved to. Employee ids in
  // lower case.
  struct Effects {
    QHash<QString, QHash<QString, int>> keys;
    QHash<QString, bool> locked;
    QHash<QString, QString> group;
  };
  Effects effects() const;

  // Serves the named certificate of the certificate folder from the next TLS
  // session on; a kept connection ends after its next reply. Callable from
  // the observer too.
  void setCertificate(const QString& name);

  QList<ServiceRequest> requests() const;
  int requestCount() const;  // also when they are not recorded
  QStringList operations() const;  // in arrival order
  int handshakes() const;          // TLS connections that came up
  void clear();
  // Called (on the double's thread) for every request it recorded.
  void setObserver(std::function<void(const ServiceRequest&)> observer);

  // Implementation detail, public for the server object on the double's thread.
  struct State;

 private:
  Options options_;
  quint16 port_ = 0;
  std::shared_ptr<State> state_;
  QThread* thread_ = nullptr;
  class Server;
  Server* server_ = nullptr;
};

// The fixture's certificate directory (<state>/certs).
QString serviceCertDir();

}  // namespace vxtest
