/*
 * Plays the web service for tests: a TLS server on a thread of its own that takes SOAP requests
 * apart, notes what is wrong with them and sends scripted or default replies. ServiceDouble is the
 * front for the test's thread; start() moves a Server to the new thread, and both work on one
 * State guarded by its mutex. In Server, accept() splits the byte stream into requests, and
 * handle() checks each one, picks the reply, applies its effects and has it written at once or
 * after a delay.
 */
#include "support/ServiceDouble.h"

#include <openssl/crypto.h>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QXmlStreamReader>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "service/OstrelCatalogue.h"
#include "service/OstrelService.h"
#include "support/TestServers.h"

namespace vxtest {

namespace {

const QString kEnv = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString kXsi = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");
const QString kSecext = QStringLiteral(
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd");
const QString kUtility = QStringLiteral(
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd");
const QString kArrays = QStringLiteral("http://schemas.microsoft.com/2003/10/Serialization/Arrays");
const QString kKeys = QStringLiteral(
    "http://schemas.datacontract.org/2004/07/Quellmark.Vexmora.DAL.Entities.Entity.ACS.AcsKeys");
const QString kEntity =
    QStringLiteral("http://schemas.datacontract.org/2004/07/Quellmark.Vexmora.DAL.Entities.Entity");
const QString kServicePath = QStringLiteral("/OstrelServer/OstrelService.svc");

// The operations the client may call, with their parameters in order.
const QMap<QString, QStringList>& operationTable() {
  static const QMap<QString, QStringList> t{
      {"Connect", {}},
      {"Disconnect", {"connectionId"}},
      {"GetVariable", {"name"}},
      {"GenerateKey", {}},
      {"GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees",
       {"employeeId", "withLost", "includeRemovedEmployees"}},
      {"AssignAcsKeyForEmployee",
       {"employeeId", "indexNumber", "keyData", "partOfCreateOperation"}},
      {"ForceAssignAcsKeyForEmployee",
       {"employeeId", "indexNumber", "keyData", "partOfCreateOperation"}},
      {"ReindexKeys", {"employeeId"}},
      {"MoveEmployeesToGroup", {"groupId", "employeesIDs"}},
      {"LockAcsEmployee", {"ids", "isLocked"}},
  };
  return t;
}

// Members of the key save contract in schema order.
const QStringList& keyMembers() {
  static const QStringList m{
      "CardTypeID",    "CardTypeName",     "Description",   "EndDate",
      "Finger1_Image", "Finger1_Template", "Finger2_Image", "Finger2_Template",
      "Finger3_Image", "Finger3_Template", "Finger4_Image", "Finger4_Template",
      "Finger5_Image", "Finger5_Template", "KeyNumber",     "Name",
      "StartDate"};
  return m;
}

// A parsed element with its attributes. check() needs them; toNode() passes on only whether the
// element is nil.
struct Elem {
  QString ns, name, text;
  QList<std::pair<QString, QString>> attrs;  // {ns|name, value}
  QList<Elem> children;
  const Elem* child(const QString& n) const {
    for (const auto& c : children)
      if (c.name == n) return &c;
    return nullptr;
  }
};

bool parse(const QByteArray& data, Elem& root, QString& error) {
  QXmlStreamReader r(data);
  // The open elements from the root down. Each pointer refers to the last child of its parent's
  // list, and a list grows only after that child is closed and popped, so a reallocation moves no
  // element that is still on the stack.
  QList<Elem*> stack;
  bool haveRoot = false;
  while (!r.atEnd()) {
    const auto t = r.readNext();
    if (t == QXmlStreamReader::StartElement) {
      Elem e;
      e.ns = r.namespaceUri().toString();
      e.name = r.name().toString();
      for (const auto& a : r.attributes())
        e.attrs.append(
            {a.namespaceUri().toString() + "|" + a.name().toString(), a.value().toString()});
      if (stack.isEmpty()) {
        root = e;
        haveRoot = true;
        stack.append(&root);
      } else {
        stack.last()->children.append(e);
        // The pointer must refer to the copy in the tree, as `e` ends with this step.
        stack.append(&stack.last()->children.last());
      }
    } else if (t == QXmlStreamReader::EndElement) {
      stack.removeLast();
    } else if (t == QXmlStreamReader::Characters && !stack.isEmpty()) {
      // Text can arrive in several pieces, so it is appended. Whitespace between child elements
      // lands in the parent's text too.
      stack.last()->text += r.text();
    }
  }
  if (r.hasError()) {
    error = r.errorString();
    return false;
  }
  return haveRoot;
}

// The key is built from the namespace, so the prefix a client chose makes no difference. Only the
// literal "true" counts as nil.
bool isNil(const Elem& e) {
  for (const auto& a : e.attrs)
    if (a.first == kXsi + "|nil") return a.second == "true";
  return false;
}

SoapNode toNode(const Elem& e) {
  SoapNode n{e.ns, e.name, e.text, isNil(e), {}};
  for (const auto& c : e.children) n.children.append(toNode(c));
  return n;
}

QString escape(const QString& s) {
  return s.toHtmlEscaped();
}

}  // namespace

// Matches the local name alone and returns the first hit. The pointer refers into this node and
// must not outlive it.
const SoapNode* SoapNode::child(const QString& localName) const {
  for (const auto& c : children)
    if (c.name == localName) return &c;
  return nullptr;
}

// The pointer refers into params and is good only as long as this request.
const SoapNode* ServiceRequest::param(const QString& name) const {
  for (const auto& p : params)
    if (p.name == name) return &p;
  return nullptr;
}

QString serviceCertDir() {
  const QString d = TestServers::instance().certDir();
  return d.isEmpty() ? TestServers::stateDir() + "/certs" : d;
}

// Used by the front on the caller's thread and by Server on its own. Each field is read and
// written with `mutex` held.
struct ServiceDouble::State {
  QMutex mutex;
  QList<ServiceRequest> requests;
  // Replies used up one per request, in the order in which script() added them.
  QHash<QString, QList<ServiceReply>> scripted;
  // Replies tied to the nth request of an operation, counted from 1 in `seen`. They go before the
  // queue in `scripted`.
  QHash<QString, QHash<int, ServiceReply>> scriptedAt;
  QHash<QString, int> seen;  // requests per operation
  QHash<QString, ServiceReply> defaults;
  // Unlike `connections`, this is set back by clear().
  int handshakes = 0;
  int connections = 0;  // numbers connections; never reset
  int requestCount = 0;
  std::function<void(const ServiceRequest&)> observer;
  QHash<QString, QStringList> keys;  // employee id (lower case) -> listed keys (rememberKeys)
  Effects effects;
};

// Replies held back for the processing time, each handed to the double's thread
// when it is due; a thread of its own, as the double's timers count whole
// milliseconds.
class DelayLine {
 public:
  // The target has to outlive this object, since loop() posts to it from another thread.
  explicit DelayLine(QObject* target) : target_(target) {}
  ~DelayLine() {
    {
      std::lock_guard<std::mutex> l(m_);
      // Set under the lock, so that loop() cannot miss it between testing stop_ and starting to
      // wait. Replies still held at this point are dropped.
      stop_ = true;
    }
    cv_.notify_all();
    if (t_.joinable()) t_.join();
  }
  void at(std::chrono::steady_clock::time_point due, std::function<void()> f) {
    {
      std::lock_guard<std::mutex> l(m_);
      // The thread starts with the first reply. It blocks on the mutex held here, so it finds the
      // entry already in place.
      if (!t_.joinable()) t_ = std::thread([this] { loop(); });
      due_.emplace(due, std::move(f));  // equal times keep their order
    }
    // Wakes the thread for each entry, as the new one may be due before the one it is waiting for.
    cv_.notify_all();
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> l(m_);
    // The loop looks at the map afresh after each wake-up, so a spurious one does no harm.
    while (!stop_) {
      if (due_.empty()) {
        cv_.wait(l);
      } else if (due_.begin()->first <= std::chrono::steady_clock::now()) {
        std::function<void()> f = std::move(due_.begin()->second);
        due_.erase(due_.begin());
        // A queued call returns at once and runs `f` on the target's thread, so the lock is not
        // held while a reply is written.
        QMetaObject::invokeMethod(target_, std::move(f), Qt::QueuedConnection);
      } else {
        cv_.wait_until(l, due_.begin()->first);
      }
    }
  }
  QObject* target_;
  std::mutex m_;
  std::condition_variable cv_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due_;
  bool stop_ = false;
  std::thread t_;
};

// Lives on the double's thread.
class ServiceDouble::Server : public QObject {
 public:
  Server(const Options& o, std::shared_ptr<State> s) : o_(o), s_(std::move(s)) {}
  ~Server() override {
    delay_.reset();  // nothing more is handed to this object
    if (dbConnection_.isEmpty()) return;
    // This runs on the thread that opened the connection, as Qt's SQL module requires. The handle
    // is a temporary and gone by the next line, because removeDatabase() expects no copy in use.
    QSqlDatabase::database(dbConnection_, false).close();
    QSqlDatabase::removeDatabase(dbConnection_);
  }

  // Gives the bound port, or 0 when the certificate cannot be read or the port cannot be bound.
  // The certificate is set first, so that the first handshake has it.
  quint16 listen(const QString& cert) {
    server_ = new QSslServer(this);
    if (!useCertificate(cert)) return 0;
    connect(server_, &QSslServer::pendingConnectionAvailable, this, &Server::accept);
    if (!server_->listen(QHostAddress::LocalHost, o_.port)) return 0;
    return server_->serverPort();
  }

  // For the TLS sessions from now on.
  bool useCertificate(const QString& name) {
    QFile cf(o_.certDir + "/" + name + ".pem"), kf(o_.certDir + "/" + name + ".key");
    // When a file cannot be opened, the certificate in use stays and the generation does not
    // change.
    if (!cf.open(QIODevice::ReadOnly) || !kf.open(QIODevice::ReadOnly)) return false;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(QSslCertificate(cf.readAll(), QSsl::Pem));
    // The key file has to hold an RSA key; the algorithm is not read from it.
    conf.setPrivateKey(QSslKey(kf.readAll(), QSsl::Rsa, QSsl::Pem));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients are not authenticated by certificate
    server_->setSslConfiguration(conf);
    // Connections keep the number they were accepted under. The first certificate makes it 1;
    // after a second one, handle() sees 1 against 2 and closes the older connections.
    ++certGeneration_;
    return true;
  }

 private:
  void accept() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* sock = server_->nextPendingConnection()) {
      int number = 0;
      {
        QMutexLocker lock(&s_->mutex);
        // QSslServer hands out a connection once its handshake is done, so failed handshakes are
        // not counted.
        ++s_->handshakes;
        number = ++s_->connections;
      }
      // With splitWrites Nagle's algorithm stays on, under which the body may wait until the
      // client has acknowledged the headers.
      if (!o_.splitWrites) sock->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      QTimer* idle = nullptr;
      // The timer runs while the connection waits for a request: from here to the first bytes, and
      // again after each reply that keeps the connection open. As a child of the socket it goes
      // with it.
      if (o_.idleTimeoutMs > 0) {
        idle = new QTimer(sock);
        idle->setSingleShot(true);
        idle->setInterval(o_.idleTimeoutMs);
        connect(idle, &QTimer::timeout, sock, [sock] { sock->disconnectFromHost(); });
        idle->start();
      }
      // Shared pointers, because the buffer and the flag must outlive this function and last as
      // long as the slot that captures them.
      auto buf = std::make_shared<QByteArray>();
      auto answering = std::make_shared<bool>(false);
      const int gen = certGeneration_;
      connect(sock, &QTcpSocket::readyRead, this, [this, sock, buf, answering, number, idle, gen] {
        *buf += sock->readAll();
        if (idle) idle->stop();
        // A reply's flush reads what has come in meanwhile and may call back
        // here: the loop below answers those requests after the one it is on,
        // so that the replies (and their heads and bodies) keep their order.
        if (*answering) return;
        *answering = true;
        // Requests one after the other; a later one may already be in the buffer.
        for (;;) {
          // The blank line ends the head, and the body starts four bytes after `end`.
          const int end = buf->indexOf("\r\n\r\n");
          if (end < 0) break;
          // Without a Content-Length header the body counts as empty. The name with its colon has
          // 15 characters, hence mid(15).
          qint64 len = 0;
          for (const QByteArray& l : buf->left(end).split('\n'))
            if (l.toLower().startsWith("content-length:")) len = l.mid(15).trimmed().toLongLong();
          // With a head of 200 bytes and a body of 500, 704 bytes must be there; until then the
          // buffer is left alone for the next readyRead.
          if (buf->size() < end + 4 + len) break;
          const QByteArray head = buf->left(end);
          const QByteArray body = buf->mid(end + 4, len);
          // Taken out before handle(), during which more bytes may be appended to the buffer.
          buf->remove(0, end + 4 + len);
          handle(sock, head, body, number, idle, gen);
        }
        *answering = false;
      });
      connect(sock, &QTcpSocket::disconnected, sock, &QObject::deleteLater);
      // Drops the connection's entry, so that the table does not grow with each client.
      connect(sock, &QTcpSocket::disconnected, this, [this, number] { busyUntil_.remove(number); });
    }
  }

  // Takes one whole request to its reply. Problems found by check() do not stop it: apart from
  // wrong credentials they only travel with the request, for the test to look at.
  void handle(QTcpSocket* sock, const QByteArray& head, const QByteArray& body, int connection,
              QTimer* idle, int certGeneration) {
    ServiceRequest req;
    req.connection = connection;
    // Lines are split at the newline alone; trimmed() removes the carriage return left at their
    // ends.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    req.method = first.value(0);
    req.path = first.value(1);
    for (int i = 1; i < lines.size(); ++i) {
      const int c = lines[i].indexOf(':');
      if (c > 0)
        req.headers.insert(lines[i].left(c).trimmed().toLower(), lines[i].mid(c + 1).trimmed());
    }
    req.body = body;
    // Has to come before a reply is chosen, as it fills in req.operation. For a body that cannot
    // be parsed the name stays empty, and the choice below runs with that.
    check(req);

    ServiceReply reply;
    {
      QMutexLocker lock(&s_->mutex);
      auto& q = s_->scripted[req.operation];
      // Counted for each request, also when its reply comes from the queue. With a and b queued
      // and r set for the second request, the replies are a, r, b.
      const int nth = ++s_->seen[req.operation];
      if (s_->scriptedAt.value(req.operation).contains(nth))
        reply = s_->scriptedAt[req.operation].take(nth);
      else if (!q.isEmpty())
        reply = q.takeFirst();
      else if (o_.rememberKeys &&
               req.operation == "GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees")
        reply = listKeys(req);
      else if (s_->defaults.contains(req.operation))
        reply = s_->defaults.value(req.operation);
      else
        reply = defaultReply(req.operation);
      ++s_->requestCount;
      // check() puts this problem in front, so looking at the first is enough. The fault replaces
      // the chosen reply, which is used up all the same.
      if (!req.problems.isEmpty() && req.problems.first().startsWith("credentials"))
        reply = ServiceReply::fault(QStringLiteral("Authentication failed"));
    }
    // The database is written outside the lock: effects() is not held up by it.
    if (!reply.refused()) {
      const QString failure = applyToDatabase(req);
      if (!failure.isEmpty()) reply = ServiceReply::fault(failure);
    }
    std::function<void(const ServiceRequest&)> observer;
    {
      QMutexLocker lock(&s_->mutex);
      // Asked again, because a database failure may have turned the reply into a fault; then
      // neither keys nor effects are kept.
      if (!reply.refused()) {
        if (o_.rememberKeys) remember(req);
        record(req);
      }
      if (o_.record) s_->requests.append(req);
      // Copied under the lock and called outside it, so that the observer may use methods that
      // take the same mutex.
      observer = s_->observer;
    }
    // Runs on this thread before the reply goes out and before `close` is worked out: an observer
    // that calls setCertificate() makes this very connection end after its reply.
    if (observer) observer(req);

    // A connection made under a certificate since replaced ends after its
    // reply, as a server that was given a new certificate would end it.
    const bool close = !o_.keepAlive || req.headers.value("connection").toLower() == "close" ||
                       certGeneration != certGeneration_;
    // A delayed reply may come due after the client has left and the socket is deleted. The guards
    // are null then, and nothing is sent.
    QPointer<QTcpSocket> guard(sock);
    QPointer<QTimer> idleGuard(idle);
    auto send = [this, guard, idleGuard, reply, op = req.operation, close] {
      if (!guard) return;
      // Ends the connection without a byte of reply.
      if (reply.kind == ServiceReply::Drop) {
        guard->abort();
        return;
      }
      write(guard, reply, op, close);
      if (idleGuard && !close) idleGuard->start();
    };
    if (o_.delayUs > 0) {
      using namespace std::chrono;
      if (!delay_) delay_ = std::make_unique<DelayLine>(this);
      // A new entry starts at the clock's epoch, so max() picks the current time. With delayUs at
      // 500, two requests that arrive together at 0 are due at 500 and 1000 microseconds. Other
      // connections have entries of their own and do not wait.
      auto& busy = busyUntil_[connection];
      busy = std::max(busy, steady_clock::now()) + microseconds(o_.delayUs) +
             milliseconds(reply.delayMs);
      delay_->at(busy, send);
    } else if (reply.delayMs > 0) {
      // Passing `this` as the context cancels the call if the object goes first.
      QTimer::singleShot(reply.delayMs, this, send);
    } else {
      send();
    }
  }

  // Keeps the keys of an assignment (called with the state locked).
  void remember(const ServiceRequest& req) {
    if (req.operation != "AssignAcsKeyForEmployee" &&
        req.operation != "ForceAssignAcsKeyForEmployee")
      return;
    const SoapNode* emp = req.param("employeeId");
    const SoapNode* data = req.param("keyData");
    if (!emp || !data) return;
    QString x = QStringLiteral("<a:AcsKeyInfo xmlns:a=\"%1\">").arg(kKeys);
    // Only these three members are kept, in schema order. One that is absent or nil is left out,
    // not written as an empty element.
    for (const char* m : {"EndDate", "KeyNumber", "StartDate"}) {
      const SoapNode* n = data->child(QString::fromLatin1(m));
      if (n && !n->nil) x += QStringLiteral("<a:%1>%2</a:%1>").arg(m, escape(n->text));
    }
    x += QStringLiteral("</a:AcsKeyInfo>");
    // Ids are lower-cased here and in listKeys(), so that both spellings of a GUID find the same
    // list.
    QStringList& list = s_->keys[emp->text.toLower()];
    const SoapNode* number = data->child("KeyNumber");
    // One key per number: a new assignment of the number replaces the old one.
    if (number) {
      // Must be built exactly as the element above, escaping included. The tags on both sides keep
      // number 12 from matching 123 or 312.
      const QString tag = "<a:KeyNumber>" + escape(number->text) + "</a:KeyNumber>";
      list.erase(std::remove_if(list.begin(), list.end(),
                                [&](const QString& k) { return k.contains(tag); }),
                 list.end());
    }
    list << x;
  }

  // What a request the service carried out changes (called with the state locked).
  void record(const ServiceRequest& req) {
    Effects& e = s_->effects;
    if (req.operation == "AssignAcsKeyForEmployee" ||
        req.operation == "ForceAssignAcsKeyForEmployee") {
      const SoapNode* emp = req.param("employeeId");
      const SoapNode* data = req.param("keyData");
      if (!emp || !data) return;
      // Number, start and end joined by "|", with an empty place for a missing or nil one: key
      // 700001 without dates becomes "700001||". The count shows how often the same assignment was
      // carried out.
      QStringList key;
      for (const char* m : {"KeyNumber", "StartDate", "EndDate"}) {
        const SoapNode* n = data->child(QString::fromLatin1(m));
        key << (n && !n->nil ? n->text : QString());
      }
      ++e.keys[emp->text.toLower()][key.join('|')];
    } else if (req.operation == "LockAcsEmployee") {
      const SoapNode* ids = req.param("ids");
      const SoapNode* locked = req.param("isLocked");
      if (!ids || !locked) return;
      // Keeps the last state per employee, so a lock followed by an unlock leaves false.
      for (const SoapNode& id : ids->children) e.locked[id.text.toLower()] = locked->text == "true";
    } else if (req.operation == "MoveEmployeesToGroup") {
      const SoapNode* group = req.param("groupId");
      const SoapNode* ids = req.param("employeesIDs");
      if (!group || !ids) return;
      for (const SoapNode& id : ids->children) e.group[id.text.toLower()] = group->text.toLower();
    }
  }

  // Writes what a group move or a lock changes into the database, all of the
  // request or nothing, as the service does; the reason when the database
  // refused it, empty when it was written or there is nothing to write.
  QString applyToDatabase(const ServiceRequest& req) {
    const bool move = req.operation == "MoveEmployeesToGroup";
    if (o_.database.name.isEmpty() || (!move && req.operation != "LockAcsEmployee")) return {};
    const SoapNode* ids = req.param(move ? "employeesIDs" : "ids");
    const SoapNode* value = req.param(move ? "groupId" : "isLocked");
    if (!ids || !value) return {};
    QSqlDatabase db = database();
    // The connection stays open between requests and is opened here only when it is not.
    if (!db.isOpen() && !db.open()) return "database: " + db.lastError().text();
    if (!db.transaction()) return "database: " + db.lastError().text();
    QSqlQuery q(db);
    // The ids are bound as text, and PostgreSQL does not compare text with a uuid column by
    // itself, hence the casts.
    q.prepare(
        move ? "UPDATE employee SET employeegroupid = CAST(? AS uuid) WHERE _id = CAST(? AS uuid)"
             : "UPDATE employee SET islocked = ? WHERE _id = CAST(? AS uuid)");
    QString failure;
    // Stops at the first failure, so that its reason is the one reported. If the second of three
    // ids is unknown, the update of the first is rolled back and the third is not tried.
    for (const SoapNode& id : ids->children) {
      q.addBindValue(move ? QVariant(value->text) : QVariant(value->text == "true"));
      q.addBindValue(id.text);
      if (!q.exec())
        failure = "database: " + q.lastError().text();
      else if (q.numRowsAffected() != 1)
        failure = "no employee " + id.text;
      if (!failure.isEmpty()) break;
    }
    if (failure.isEmpty() && !db.commit()) failure = "database: " + db.lastError().text();
    if (!failure.isEmpty()) db.rollback();
    return failure;
  }

  // The connection of this thread, made on first use.
  QSqlDatabase database() {
    if (dbConnection_.isEmpty()) {
      // Connection names are shared by the whole process, so a random part keeps several doubles
      // apart.
      dbConnection_ = "service-double-" + QUuid::createUuid().toString(QUuid::Id128);
      QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", dbConnection_);
      db.setHostName(o_.database.host);
      // Otherwise the driver's default port applies.
      if (o_.database.port > 0) db.setPort(o_.database.port);
      db.setDatabaseName(o_.database.name);
      db.setUserName(o_.database.user);
      db.setPassword(o_.database.password);
    }
    // `false` keeps Qt from opening the connection here; applyToDatabase() opens it and reports
    // the error.
    return QSqlDatabase::database(dbConnection_, false);
  }

  // Called by handle() with the state locked. An employee without kept keys gets an empty result,
  // not a nil one.
  ServiceReply listKeys(const ServiceRequest& req) const {
    const SoapNode* emp = req.param("employeeId");
    return ServiceReply::result(emp ? s_->keys.value(emp->text.toLower()).join(QString())
                                    : QString());
  }

  // Depends on the options alone, so write() can call it without the lock.
  ServiceReply defaultReply(const QString& op) const {
    if (op == "Connect") return ServiceReply::result(o_.connectionId);
    if (op == "GetVariable")
      return ServiceReply::result(
          QStringLiteral(
              "<a:Name xmlns:a=\"%1\">Version</a:Name><a:Value xmlns:a=\"%1\">%2</a:Value>")
              .arg(kEntity, escape(o_.version)));
    if (op == "GenerateKey") return ServiceReply::result("700001");
    if (op == "GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees")
      return ServiceReply::result({});
    if (op == "AssignAcsKeyForEmployee" || op == "ForceAssignAcsKeyForEmployee")
      return ServiceReply::result(
          QStringLiteral("<a:IndexNumber xmlns:a=\"%1\">1</a:IndexNumber>").arg(kKeys));
    return ServiceReply::missing();  // operations without a result
  }

  void write(QTcpSocket* sock, const ServiceReply& reply, const QString& op, bool close) {
    QByteArray status = "200 OK";
    QByteArray contentType = "text/xml; charset=utf-8";
    QString xml;
    const QString head = QStringLiteral("<s:Envelope xmlns:s=\"%1\"><s:Body>").arg(kEnv);
    const QString tail = QStringLiteral("</s:Body></s:Envelope>");
    switch (reply.kind) {
      case ServiceReply::Result:
        // arg() with several strings replaces in a single pass, so a "%1" inside resultXml is left
        // as it is.
        xml = head +
              QStringLiteral("<%1Response xmlns=\"%2\"><%1Result>%3</%1Result></%1Response>")
                  .arg(op, o_.ns, reply.resultXml) +
              tail;
        break;
      case ServiceReply::NilResult:
        xml = head +
              QStringLiteral(
                  "<%1Response xmlns=\"%2\"><%1Result xmlns:i=\"%3\" i:nil=\"true\"/></%1Response>")
                  .arg(op, o_.ns, kXsi) +
              tail;
        break;
      case ServiceReply::NoResult:
        xml = head + QStringLiteral("<%1Response xmlns=\"%2\"/>").arg(op, o_.ns) + tail;
        break;
      // faultString is plain text and gets escaped, whereas faultDetail goes in as XML and has to
      // be well formed already.
      case ServiceReply::Fault: {
        status = "500 Internal Server Error";
        QString f = QStringLiteral("<faultcode>s:Client</faultcode>");
        if (!reply.faultString.isEmpty())
          f += QStringLiteral("<faultstring xml:lang=\"en-US\">%1</faultstring>")
                   .arg(escape(reply.faultString));
        if (!reply.faultDetail.isEmpty())
          f += QStringLiteral("<detail>%1</detail>").arg(reply.faultDetail);
        xml = head + "<s:Fault>" + f + "</s:Fault>" + tail;
        break;
      }
      case ServiceReply::Http500:
        status = "500 Internal Server Error";
        contentType = "text/html";
        xml = QStringLiteral("<html><body>Internal Server Error</body></html>");
        break;
      // Sent with status 200 and an XML content type, so only parsing the body shows that it is no
      // envelope.
      case ServiceReply::Garbage:
        xml = QStringLiteral("Service Unavailable <<< not an envelope");
        break;
      // Built from the default result and sent only in part: for 400 bytes the header announces
      // 400, 200 follow, and the connection closes.
      case ServiceReply::Truncated:
        xml = head +
              QStringLiteral("<%1Response xmlns=\"%2\"><%1Result>%3</%1Result></%1Response>")
                  .arg(op, o_.ns, defaultReply(op).resultXml) +
              tail;
        break;
      case ServiceReply::Drop:
        break;
    }
    // Converted before the length is taken, because Content-Length counts UTF-8 bytes and not
    // characters.
    const QByteArray payload = xml.toUtf8();
    const QByteArray headers = "HTTP/1.1 " + status + "\r\nContent-Type: " + contentType +
                               "\r\nContent-Length: " + QByteArray::number(payload.size()) +
                               "\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
    const QByteArray body =
        reply.kind == ServiceReply::Truncated ? payload.left(payload.size() / 2) : payload;
    if (reply.trickleMs > 0) {
      // The wish to close is handed on, since disconnecting here would come before the timer has
      // sent anything.
      trickle(sock, headers + body, reply.trickleMs,
              close || reply.kind == ServiceReply::Truncated);
      return;
    }
    if (o_.splitWrites) {
      // Each flush is a TLS record of its own, sent by a send() of its own.
      sock->write(headers);
      sock->flush();
      sock->write(body);
      sock->flush();
    } else {
      sock->write(headers + body);
    }
    // disconnectFromHost() first lets the bytes already written go out.
    if (close || reply.kind == ServiceReply::Truncated) sock->disconnectFromHost();
  }

  // Each byte in a write and a TLS record of its own; the timer goes with the
  // connection.
  void trickle(QTcpSocket* sock, const QByteArray& bytes, int ms, bool close) {
    auto* timer = new QTimer(sock);
    // The position is shared because it has to last from one timer call to the next.
    auto sent = std::make_shared<qsizetype>(0);
    QPointer<QTcpSocket> guard(sock);
    QObject::connect(timer, &QTimer::timeout, sock, [guard, timer, bytes, sent, close] {
      if (!guard || guard->state() != QAbstractSocket::ConnectedState) {
        timer->stop();
        return;
      }
      // One byte per tick: 400 bytes at 5 ms take about two seconds.
      guard->write(bytes.mid((*sent)++, 1));
      guard->flush();
      if (*sent < bytes.size()) return;
      timer->stop();
      if (close) guard->disconnectFromHost();
    });
    timer->start(ms);
  }

  // Fills in the request's parsed fields and collects problems instead of stopping at the first.
  // It returns early only where nothing further can be read or compared.
  void check(ServiceRequest& req) const {
    QStringList& p = req.problems;
    if (req.method != "POST") p << "method " + QString::fromLatin1(req.method);
    if (req.path != kServicePath.toLatin1()) p << "path " + QString::fromLatin1(req.path);
    // Lower case and without blanks, so that spacing and case in the header do not matter.
    const QByteArray ct = req.headers.value("content-type").toLower().replace(" ", "");
    if (!ct.startsWith("text/xml") || !ct.contains("charset=utf-8"))
      p << "content type " + QString::fromLatin1(req.headers.value("content-type"));
    QByteArray action = req.headers.value("soapaction");
    // The action counts the same with or without its quotes.
    if (action.startsWith('"') && action.endsWith('"') && action.size() >= 2)
      action = action.mid(1, action.size() - 2);
    req.soapAction = QString::fromUtf8(action);

    Elem env;
    QString err;
    if (!parse(req.body, env, err)) {
      p << "malformed XML: " + err;
      return;
    }
    if (env.ns != kEnv || env.name != "Envelope") {
      p << "not a SOAP 1.1 envelope";
      return;
    }
    const Elem* body = env.child("Body");
    if (!body || body->children.size() != 1) {
      p << "Body must hold one element";
      return;
    }
    const Elem& opElem = body->children.first();
    // Set before the security checks, so that a request with a faulty header still gets the reply
    // of its operation.
    req.operation = opElem.name;
    for (const auto& c : opElem.children) req.params.append(toNode(c));

    // Security header.
    const Elem* header = env.child("Header");
    // Gathers each one, as both a missing and a repeated Security header is a problem.
    QList<const Elem*> secs;
    if (header)
      for (const auto& h : header->children)
        if (h.name == "Security") secs << &h;
    if (secs.size() != 1) {
      p << QStringLiteral("%1 Security headers").arg(secs.size());
    } else {
      const Elem& sec = *secs.first();
      if (sec.ns != kSecext) p << "Security namespace " + sec.ns;
      // Attribute keys have the form "namespace|name", so the ending matches in whichever
      // namespace the attribute is.
      for (const auto& a : sec.attrs)
        if (a.first.endsWith("|mustUnderstand")) p << "mustUnderstand attribute";
      if (sec.children.size() != 2 || sec.children[0].name != "Timestamp" ||
          sec.children[1].name != "UsernameToken") {
        p << "Security must hold Timestamp then UsernameToken";
      } else {
        const Elem& ts = sec.children[0];
        const Elem& ut = sec.children[1];
        if (ts.ns != kUtility) p << "Timestamp namespace " + ts.ns;
        if (ts.children.size() != 2 || ts.children[0].name != "Created" ||
            ts.children[1].name != "Expires" || ts.children[0].ns != kUtility ||
            ts.children[1].ns != kUtility) {
          p << "Timestamp must hold Created then Expires";
        } else {
          req.createdText = ts.children[0].text;
          req.expiresText = ts.children[1].text;
          // Expires must lie five minutes after Created, give or take two seconds: 301500 ms
          // passes, 303000 ms is reported. Neither is compared with the current time.
          const QDateTime c = QDateTime::fromString(req.createdText, Qt::ISODateWithMs);
          const QDateTime e = QDateTime::fromString(req.expiresText, Qt::ISODateWithMs);
          if (!c.isValid() || !e.isValid())
            p << "bad time stamp " + req.createdText + " / " + req.expiresText;
          else if (qAbs(c.msecsTo(e) - 300000) > 2000)
            p << QStringLiteral("Expires is %1 ms after Created").arg(c.msecsTo(e));
        }
        if (ut.ns != kSecext) p << "UsernameToken namespace " + ut.ns;
        const Elem* u = ut.child("Username");
        const Elem* pw = ut.child("Password");
        // Two children, the first being Username and a Password present, leave Password as the
        // second.
        if (ut.children.size() != 2 || !u || !pw || ut.children[0].name != "Username" ||
            u->ns != kSecext || pw->ns != kSecext) {
          p << "UsernameToken must hold Username then Password";
        } else {
          for (const auto& a : pw->attrs)
            if (a.first.endsWith("|Type")) p << "Password carries a Type";
          req.username = u->text;
          req.password = pw->text;
          // Put in front because handle() looks only at the first problem to refuse a login. A
          // token of the wrong shape never gets here and so leads to no such refusal.
          if (u->text != o_.login || pw->text != o_.password) p.prepend("credentials do not match");
        }
      }
    }

    // Action, operation and parameters.
    if (!catalogued(req.operation, req.soapAction)) p << "SOAPAction " + req.soapAction;
    const auto it = operationTable().constFind(req.operation);
    if (it == operationTable().constEnd()) {
      p << "operation not served " + req.operation;
      // Without an entry in the table there is no parameter list to compare with.
      return;
    }
    if (opElem.ns != o_.ns) p << "operation namespace " + opElem.ns;
    QStringList names;
    for (const auto& c : opElem.children) {
      names << c.name;
      if (c.ns != o_.ns) p << "parameter " + c.name + " namespace " + c.ns;
    }
    // Compares the lists in order, so swapped parameters are reported too.
    if (names != *it) p << "parameters " + names.join(",");
    for (const auto& c : opElem.children) {
      if (c.name == "ids" || c.name == "employeesIDs") {
        for (const auto& g : c.children)
          if (g.name != "guid" || g.ns != kArrays) p << c.name + " item " + g.ns + " " + g.name;
      } else if (c.name == "keyData" && !isNil(c)) {
        // Index of the previous member; each must be higher than the one before. EndDate (3),
        // KeyNumber (14), StartDate (16) passes, a repeated member does not. An unknown name has
        // index -1, is reported for its name and its order, and starts the sequence over.
        int last = -1;
        for (const auto& m : c.children) {
          const int at = keyMembers().indexOf(m.name);
          if (m.ns != kKeys || at < 0) p << "keyData member " + m.ns + " " + m.name;
          if (at <= last) p << "keyData member order at " + m.name;
          last = at;
        }
      } else if (!c.children.isEmpty()) {
        p << "parameter " + c.name + " has children";
      }
    }
  }

  // Whether `action` is the action of `op` in an interface that declares it.
  bool catalogued(const QString& op, const QString& action) const {
    using namespace vx::soap;
    // Several interfaces may declare the same operation, so the search goes on until one of them
    // yields this action.
    for (const TCatalogueInterface& itf : OstrelInterfaces()) {
      if (!FindOstrelOperation(itf, op)) continue;
      const QString ns = itf.Namespace == TInterfaceNamespace::Operator ? o_.operatorNs : o_.ns;
      if (OstrelSoapAction(ns, QString::fromLatin1(itf.Name), op) == action) return true;
    }
    return false;
  }

  Options o_;
  std::shared_ptr<State> s_;
  QSslServer* server_ = nullptr;
  int certGeneration_ = 0;  // certificates served so far
  QString dbConnection_;    // name of the database connection, once made
  // Per connection, when the service is done with the requests it has (delayUs).
  QHash<int, std::chrono::steady_clock::time_point> busyUntil_;
  std::unique_ptr<DelayLine> delay_;
};

ServiceDouble::ServiceDouble() : ServiceDouble(Options()) {}

ServiceDouble::ServiceDouble(const Options& options)
    : options_(options), state_(std::make_shared<State>()) {
  // Filled in here, before Server gets its copy and before caFile() and certFile() build paths
  // from it.
  if (options_.certDir.isEmpty()) options_.certDir = serviceCertDir();
}

// Must not run on the double's own thread, where the blocking call would wait for itself.
ServiceDouble::~ServiceDouble() {
  if (thread_) {
    Server* s = server_;
    // Sockets and timers have to be deleted on the thread they live on. The call blocks, so the
    // Server is gone before the event loop is told to quit.
    QMetaObject::invokeMethod(
        s,
        [s] {
          delete s;
          OPENSSL_thread_stop();  // per-thread OpenSSL state, while the thread runs
        },
        Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete thread_;
  }
}

QString ServiceDouble::caFile() const {
  return options_.certDir + "/ca.pem";
}
QString ServiceDouble::certFile() const {
  return options_.certDir + "/" + options_.cert + ".pem";
}

bool ServiceDouble::start() {
  // A second call reports how the first one ended; a failed start is not tried again.
  if (thread_) return port_ != 0;
  (void)QSslConfiguration::defaultConfiguration();  // global TLS set-up before any thread uses it
  thread_ = new QThread;
  thread_->setObjectName("service-double");
  // Made without a parent, because Qt does not move an object that has one to another thread.
  server_ = new Server(options_, state_);
  server_->moveToThread(thread_);
  thread_->start();
  quint16 port = 0;
  // Waits for the result, which also keeps the captured reference to `port` valid during the call.
  QMetaObject::invokeMethod(
      server_, [&] { port = server_->listen(options_.cert); }, Qt::BlockingQueuedConnection);
  port_ = port;
  return port_ != 0;
}

void ServiceDouble::script(const QString& operation, const ServiceReply& reply) {
  QMutexLocker lock(&state_->mutex);
  state_->scripted[operation].append(reply);
}

// `nth` counts from 1 and includes the requests already seen since the last clear(). A number that
// has passed matches only after clear() restarts the count.
void ServiceDouble::scriptAt(const QString& operation, int nth, const ServiceReply& reply) {
  QMutexLocker lock(&state_->mutex);
  state_->scriptedAt[operation].insert(nth, reply);
}

void ServiceDouble::setDefault(const QString& operation, const ServiceReply& reply) {
  QMutexLocker lock(&state_->mutex);
  state_->defaults.insert(operation, reply);
}

// Returns a copy taken under the lock. clear() does not empty the effects.
ServiceDouble::Effects ServiceDouble::effects() const {
  QMutexLocker lock(&state_->mutex);
  return state_->effects;
}

// Needs an earlier start(), which makes the Server. If the files cannot be read, the former
// certificate stays and the caller is not told.
void ServiceDouble::setCertificate(const QString& name) {
  Server* s = server_;
  // On the double's own thread, as in an observer, a blocking call would wait for itself, so the
  // method is called directly.
  if (QThread::currentThread() == thread_)
    s->useCertificate(name);
  else
    QMetaObject::invokeMethod(
        s, [s, name] { s->useCertificate(name); }, Qt::BlockingQueuedConnection);
}

QList<ServiceRequest> ServiceDouble::requests() const {
  QMutexLocker lock(&state_->mutex);
  return state_->requests;
}

QStringList ServiceDouble::operations() const {
  QStringList ops;
  // Works on the copy from requests(), so the lock is not held here. The list stays empty when the
  // `record` option is off.
  for (const auto& r : requests()) ops << r.operation;
  return ops;
}

// Counts also when the `record` option is off.
int ServiceDouble::requestCount() const {
  QMutexLocker lock(&state_->mutex);
  return state_->requestCount;
}

int ServiceDouble::handshakes() const {
  QMutexLocker lock(&state_->mutex);
  return state_->handshakes;
}

// Drops the recorded requests, the scripted replies and the counters. Defaults, observer,
// remembered keys and effects stay, as do open connections and their numbers.
void ServiceDouble::clear() {
  QMutexLocker lock(&state_->mutex);
  state_->requests.clear();
  state_->scripted.clear();
  state_->scriptedAt.clear();
  state_->seen.clear();
  state_->handshakes = 0;
  state_->requestCount = 0;
}

// handle() works with a copy, so the former observer may still be running when this returns.
void ServiceDouble::setObserver(std::function<void(const ServiceRequest&)> observer) {
  QMutexLocker lock(&state_->mutex);
  state_->observer = std::move(observer);
}

}  // namespace vxtest
