#include "sync/BdDriver.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlResult>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QUuid>
#include <QXmlStreamReader>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

#include <libpq-fe.h>
#include <sql.h>

#include "platform/CommonAppData.h"
#include "platform/Exception.h"
#include "platform/XmlDepth.h"
#include "sync/Conf.h"
#include "sync/PhoneNumber.h"

namespace {

QString sqlError(const QSqlError& e) {
  QString s = e.text().trimmed();
  if (s.isEmpty()) s = QStringLiteral("database error");
  return s;
}

QString str(const TBdRows& q, const char* field) {
  const QVariant v = q.value(QLatin1String(field));
  return v.isNull() ? QString() : v.toString();
}

// Timestamps are kept as wall-clock values in UTC: the session runs in UTC, so
// what is written is what is read back.
QDateTime wallClock(const QVariant& v) {
  if (v.isNull()) return {};
  const QDateTime dt = v.toDateTime();
  if (!dt.isValid()) return {};
  return QDateTime(dt.date(), dt.time(), Qt::UTC);
}

// The day of a stored date as the database wrote it. The drivers hand a
// timestamp over as a local date-time, which is invalid when the clocks skip
// that wall time (midnight on some days) but still holds the wall date.
QDate calendarDate(const QVariant& v) {
  if (v.isNull()) return {};
  if (v.metaType().id() == QMetaType::QDate) return v.toDate();
  return v.toDateTime().date();
}

QString odbcValue(const QString& v) {
  // Braces keep ";" and "=" inside a value from starting another attribute.
  QString s = v;
  s.replace(QLatin1Char('}'), QStringLiteral("}}"));
  return QLatin1Char('{') + s + QLatin1Char('}');
}

QString unquote(const QString& value) {
  const QString v = value.trimmed();
  if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
      v.back() == v.front()) {
    QString inner = v.mid(1, v.size() - 2);
    inner.replace(QString(2, v.front()), QString(v.front()));
    return inner;
  }
  return v;
}

}  // namespace

QString GroupPathKey(const QStringList& levels) {
  QStringList parts;
  parts.reserve(levels.size());
  for (QString s : levels) {
    s.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    s.replace(QLatin1Char('&'), QStringLiteral("\\&"));
    parts << s;
  }
  return parts.join(QLatin1Char('&'));
}

// A statement text prepared on a PostgreSQL connection: its name there and its
// parameter names by position; or, for one planned at every execution, no name
// and the text that goes with every execution.
struct TBdPgStatement {
  QByteArray name;
  QByteArray text;
  QStringList order;
  // Its result's column names, lower case, from its first execution. Shared:
  // the statement may be forgotten while an execution waits.
  std::shared_ptr<QStringList> columns = std::make_shared<QStringList>();
};

// The connection as the driver's threads share it, filled on the database
// thread when it opens. What stops a running statement: libpq's cancel request
// and the connection's socket, or the ODBC handle of the running statement.
struct TBdConnState {
  bool opened = false;  // the connection was opened once (it is never reopened)
  std::mutex lock;
  std::shared_ptr<PGcancel> pgCancel;
  // Ends when the last cancel request has reached the server. A request still
  // on its way when its statement has ended anyway would cancel the next one.
  std::shared_future<void> pgCancelSent;
  int pgSocket = -1;
  SQLHSTMT odbcStatement = nullptr;  // set while an ODBC statement runs
  // PostgreSQL: the connection Qt's driver opened. Statements go over it
  // directly, on the calling thread; Qt's driver uses it only to open and to
  // read column names, on the database thread, while the caller waits.
  PGconn* pg = nullptr;
  // The statements prepared on this connection, by their text: each text is
  // prepared once and then only executed with new values. Those of Qt's driver
  // (ODBC) are used and freed on the database thread only, before the
  // connection closes.
  QHash<QString, std::shared_ptr<QSqlQuery>> prepared;
  QHash<QString, TBdPgStatement> pgPrepared;
  std::atomic<qint64> executions{0};
  std::atomic<qint64> prepares{0};
};

// ---------------------------------------------------------------------------

TBdDriver::TBdDriver(const QString& AppName, const QString& aver, bool aIsAdSync)
    : fConnName(QStringLiteral("vx_bd_") + QUuid::createUuid().toString(QUuid::Id128)),
      fConn(std::make_shared<TBdConnState>()),
      fAppName(AppName),
      fVersion(aver),
      fIsAdSync(aIsAdSync) {
  fThread = std::make_unique<QThread>();
  fThread->setObjectName(QStringLiteral("VxDatabase"));
  fWorker = std::make_unique<QObject>();
  fWorker->moveToThread(fThread.get());
  fThread->start();
  fLogContext = std::make_unique<QObject>();
  if (QCoreApplication* app = QCoreApplication::instance())
    fLogContext->moveToThread(app->thread());
  LoadSettings();
}

TBdDriver::~TBdDriver() {
  fIsInit = false;
  if (fStuck) {
    // The database thread is still inside a statement that nothing could end:
    // it is left to the end of the process, with what it holds.
    fThread->quit();
    (void)fThread.release();
    (void)fWorker.release();
  } else {
    const QString name = fConnName;
    onWorker(
        [name, conn = fConn] {
          conn->prepared.clear();
          if (!QSqlDatabase::contains(name)) return;
          QSqlDatabase::database(name, false).close();
          QSqlDatabase::removeDatabase(name);
        },
        false);
    fThread->quit();
    fThread->wait();
  }
  SaveSettings();
}

void TBdDriver::SetOnlog(TBdLogProc p) {
  fOnLog = std::move(p);
  const QStringList pending = std::exchange(fPending, {});
  for (const QString& line : pending) deliver(line);
}

void TBdDriver::SetOnlogThr(TBdLogProc p) {
  fOnLogThr = std::move(p);
  const QStringList pending = std::exchange(fPending, {});
  for (const QString& line : pending) deliver(line);
}

void TBdDriver::Log(const QString& Text, const QString* Error) {
  if (Error) ++fErrors;
  deliver(BdLogLine(Text, Error));
}

void TBdDriver::deliver(const QString& line) {
  if (!fOnLog && !fOnLogThr) {
    fPending << line;
    return;
  }
  if (fOnLogThr) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
      fOnLogThr(line);
    } else {
      QMetaObject::invokeMethod(
          fLogContext.get(), [fn = fOnLogThr, line] { fn(line); }, Qt::QueuedConnection);
    }
  }
  if (fOnLog) fOnLog(line);
}

// --- settings ----------------------------------------------------------------

bool TBdDriver::LoadSettings() {
  return fConf.LoadSettings(TConf::SettingsDir(fAppName), [this](const QString& l) { deliver(l); });
}

bool TBdDriver::SaveSettings() {
  return fConf.SaveSettings(TConf::SettingsDir(fAppName), [this](const QString& l) { deliver(l); });
}

// --- server configuration and connection -------------------------------------

QString TBdDriver::ServerConfigPath() {
  return vx::commonAppDataDir() + QStringLiteral("/Quellmark/Vexmora/server.config");
}

TServConf TBdDriver::ReadServerConfig(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw Exception(QStringLiteral("Cannot open ") + path + QStringLiteral(": ") + f.errorString());
  QXmlStreamReader xml(&f);
  TServConf c;
  // The text of a child of the document element, its descendants' included,
  // gathered here rather than by readElementText, which recurses once per level.
  QString* target = nullptr;
  QString text;
  int depth = 0;
  while (!xml.atEnd()) {
    switch (xml.readNext()) {
      case QXmlStreamReader::StartElement:
        if (++depth > vx::kMaxXmlDepth) {
          xml.raiseError(vx::xmlTooDeepMessage());
        } else if (depth == 2) {
          const QStringView name = xml.name();
          target = name == u"SqlServerInstance"     ? &c.SqlServerInstance
                   : name == u"SqlServerLogin"      ? &c.SqlServerLogin
                   : name == u"SqlServerPassword"   ? &c.SqlServerPassword
                   : name == u"SQLConnectionString" ? &c.SQLConnectionString
                                                    : nullptr;
          text.clear();
        }
        break;
      case QXmlStreamReader::Characters:
      case QXmlStreamReader::EntityReference:
        if (depth >= 2 && target) text += xml.text();
        break;
      case QXmlStreamReader::EndElement:
        if (depth == 2) {
          if (target && target->isEmpty()) *target = text;
          target = nullptr;
        }
        --depth;
        break;
      default:
        break;
    }
  }
  if (xml.hasError())
    throw Exception(QStringLiteral("%1 (line %2, position %3)")
                        .arg(xml.errorString())
                        .arg(xml.lineNumber())
                        .arg(xml.columnNumber()));
  return c;
}

bool TBdDriver::GetServConf() {
  const QString path = ServerConfigPath();
  if (!QFileInfo::exists(path)) {
    Log(QStringLiteral("Ошибка подключения к базе. Запустите программу на сервере Vexmora"));
    return false;
  }
  try {
    const TServConf c = ReadServerConfig(path);
    fConf.SqlServerInstance = c.SqlServerInstance;
    fConf.SqlServerLogin = c.SqlServerLogin;
    fConf.SqlServerPassword = c.SqlServerPassword;
    fConf.SQLConnectionString = c.SQLConnectionString;
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetServConf"), QString::fromUtf8(e.what()));
    return false;
  }
}

TPgConnParams TBdDriver::ParsePgConnectionString(const QString& s) {
  QStringList items;
  QString cur;
  QChar quote;
  auto flush = [&] {
    qsizetype i = 0;
    while (i < cur.size() && (cur.at(i) == QLatin1Char(' ') || cur.at(i) == QLatin1Char('\t'))) ++i;
    const QString item = cur.mid(i);
    if (!item.isEmpty()) items << item;
    cur.clear();
  };
  for (const QChar ch : s) {
    if (!quote.isNull()) {
      if (ch == quote) quote = QChar();
      cur += ch;
    } else if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
      quote = ch;
      cur += ch;
    } else if (ch == QLatin1Char(';') || ch == QLatin1Char('\r') || ch == QLatin1Char('\n')) {
      flush();
    } else {
      cur += ch;
    }
  }
  flush();

  TPgConnParams p;
  QSet<QString> seen;
  for (const QString& item : items) {
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    const QString name = item.left(eq).trimmed().toLower();
    if (seen.contains(name)) continue;  // the first item of a name counts
    seen.insert(name);
    const QString value = unquote(item.mid(eq + 1));
    if (name == QLatin1String("host")) {
      p.Host = value;
    } else if (name == QLatin1String("port")) {
      bool ok = false;
      const int port = value.toInt(&ok);
      p.Port = ok && port > 0 && port < 65536 ? port : 0;
    } else if (name == QLatin1String("database")) {
      p.Database = value;
    } else if (name == QLatin1String("username")) {
      p.Username = value;
    } else if (name == QLatin1String("password")) {
      p.Password = value;
    }
  }
  return p;
}

// Encryption "request": the login and the data are encrypted whenever the
// server offers it, never sent in clear to a server that could do better.
QString TBdDriver::MsSqlConnectionString(const TConf& Conf) {
  return QStringLiteral("DRIVER={FreeTDS};SERVER=") + odbcValue(Conf.SqlServerInstance) +
         QStringLiteral(";DATABASE={VexmoraDb};UID=") + odbcValue(Conf.SqlServerLogin) +
         QStringLiteral(";PWD=") + odbcValue(Conf.SqlServerPassword) +
         QStringLiteral(";TDS_Version=7.4;ClientCharset=UTF-8;Encryption=request");
}

bool TBdDriver::LoadBase() {
  try {
    fIsPgBd = false;
    const std::shared_ptr<TBdConnState> old = std::exchange(fConn, std::make_shared<TBdConnState>());
    fLost.clear();
    const bool ms = !fConf.SqlServerLogin.isEmpty();
    const QString name = fConnName;
    const QString odbc = ms ? MsSqlConnectionString(fConf) : QString();
    const TPgConnParams p =
        ms ? TPgConnParams{} : ParsePgConnectionString(fConf.SQLConnectionString);
    QString error;
    // The connection belongs to the thread that runs the statements.
    onWorker([&] {
      old->prepared.clear();
      if (QSqlDatabase::contains(name)) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
      }
      const QString driver = ms ? QStringLiteral("QODBC") : QStringLiteral("QPSQL");
      if (!QSqlDatabase::isDriverAvailable(driver)) {
        error = QStringLiteral("The database driver %1 is not available").arg(driver);
        return;
      }
      QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
      if (ms) {
        db.setDatabaseName(odbc);
        db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=5"));
      } else {
        db.setHostName(p.Host);
        if (p.Port > 0) db.setPort(p.Port);
        db.setDatabaseName(p.Database);
        db.setUserName(p.Username);
        db.setPassword(p.Password);
        db.setConnectOptions(QStringLiteral("connect_timeout=5"));
      }
    });
    if (!error.isEmpty()) throw Exception(error);
    fUuidStr = ms ? QStringLiteral("uniqueidentifier") : QStringLiteral("uuid");
    fIsPgBd = !ms;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("LoadBase"), QString::fromUtf8(e.what()));
    return false;
  }
  return GetBdVersion();
}

TBdDriver::TBdTraffic TBdDriver::Traffic() const {
  return TBdTraffic{fConn->executions.load(), fConn->prepares.load()};
}

BdSql::TBdDialect TBdDriver::dialect() const {
  BdSql::TBdDialect d;
  d.UuidType = fUuidStr.isEmpty() ? QStringLiteral("uuid") : fUuidStr;
  d.GrVer = fEmpGrVer;
  d.AdSync = fIsAdSync;
  return d;
}

namespace {

// A native handle of the Qt driver, known by its type's name (the typedef's or
// the type's own, as the driver registered it).
bool isHandleOf(const QVariant& h, std::initializer_list<const char*> names) {
  if (!h.isValid() || !h.typeName()) return false;
  for (const char* n : names)
    if (qstrcmp(h.typeName(), n) == 0) return true;
  return false;
}

// The connection is opened by the first statement and never reopened by the
// driver: a broken connection makes every later statement fail.
QSqlDatabase openConnection(const QString& name, bool pg, TBdConnState& conn) {
  QSqlDatabase db = QSqlDatabase::database(name, false);
  if (!db.isValid()) throw Exception(QStringLiteral("No database connection"));
  if (db.isOpen()) return db;
  if (conn.opened) throw Exception(QStringLiteral("The database connection is closed"));
  conn.opened = true;
  if (!db.open()) throw Exception(sqlError(db.lastError()));
  const QVariant handle = db.driver()->handle();
  if (pg && isHandleOf(handle, {"PGconn*", "pg_conn*"})) {
    PGconn* pgconn = *static_cast<PGconn* const*>(handle.constData());
    std::lock_guard lock(conn.lock);
    conn.pgCancel.reset(PQgetCancel(pgconn), PQfreeCancel);
    conn.pgSocket = PQsocket(pgconn);
    conn.pg = pgconn;
  }
  QSqlQuery q(db);
  const QStringList setup =
      pg ? QStringList{QStringLiteral("SET statement_timeout = 10000"),
                       QStringLiteral("SET TIME ZONE 'UTC'"),
                       QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION ISOLATION "
                                      "LEVEL READ UNCOMMITTED")}
         : QStringList{QStringLiteral("SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"),
                       QStringLiteral("SET LOCK_TIMEOUT 10000")};
  for (const QString& s : setup)
    if (!q.exec(s)) throw Exception(sqlError(q.lastError()));
  // A prepared statement gets the plan the server keeps for it (see the rule in
  // the header); the setting is named so that a server's own default cannot
  // make every execution planned again (servers from version 12 know it).
  if (conn.pg && PQserverVersion(conn.pg) >= 120000 &&
      !q.exec(QStringLiteral("SET plan_cache_mode = auto")))
    throw Exception(sqlError(q.lastError()));
  return db;
}

// The ODBC statement handle of a prepared query, for SQLCancel from the main
// thread while it runs; cleared again when the query ends.
class OdbcCancelSlot {
 public:
  OdbcCancelSlot(TBdConnState& conn, const QSqlQuery& q) : conn_(conn) {
    const QVariant h = q.result() ? q.result()->handle() : QVariant();
    if (!isHandleOf(h, {"SQLHANDLE", "void*"})) return;
    std::lock_guard lock(conn_.lock);
    conn_.odbcStatement = *static_cast<const SQLHANDLE*>(h.constData());
  }
  ~OdbcCancelSlot() {
    std::lock_guard lock(conn_.lock);
    conn_.odbcStatement = nullptr;
  }

 private:
  TBdConnState& conn_;
};

// True when the server has gone from under the connection (database thread):
// it is never reopened, so every later statement would fail the same way. The
// driver closes a connection whose server ended it; libpq tells a broken one.
// An ODBC connection that stays open goes on failing statement by statement.
bool connectionBroken(const QString& name, bool pg, const TBdConnState& conn) {
  QSqlDatabase db = QSqlDatabase::database(name, false);
  if (!db.isValid()) return false;
  if (!db.isOpen()) return conn.opened;
  if (!pg) return false;
  const QVariant h = db.driver()->handle();
  return isHandleOf(h, {"PGconn*", "pg_conn*"}) &&
         PQstatus(*static_cast<PGconn* const*>(h.constData())) == CONNECTION_BAD;
}

// Copies the current result into `out` and releases it (database thread).
void fetchAll(QSqlQuery& q, TBdRows& out) {
  out.Affected = q.numRowsAffected();
  if (q.isSelect()) {
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i) out.Columns << rec.fieldName(i).toLower();
    while (q.next()) {
      QVariantList row;
      row.reserve(rec.count());
      for (int i = 0; i < rec.count(); ++i) row << q.value(i);
      out.Rows << row;
    }
    if (q.lastError().isValid()) throw Exception(sqlError(q.lastError()));
  }
  q.finish();
}

// Runs one statement and fetches its whole result (database thread). A
// statement with values is prepared the first time its text comes and reused
// with the new values after that: one round trip per execution. A statement
// that fails is prepared afresh next time.
void runStatement(QSqlDatabase db, bool pg, TBdConnState& conn, const TBdStatement& st,
                  TBdRows& out) {
  ++conn.executions;
  if (st.Params.isEmpty() && pg) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(st.Sql)) throw Exception(sqlError(q.lastError()));
    fetchAll(q, out);
    return;
  }
  // ODBC statements are always prepared: only then is their handle known
  // before they run.
  std::shared_ptr<QSqlQuery> q = conn.prepared.value(st.Sql);
  if (!q) {
    q = std::make_shared<QSqlQuery>(db);
    q->setForwardOnly(true);
    ++conn.prepares;
    if (!q->prepare(st.Sql)) throw Exception(sqlError(q->lastError()));
    conn.prepared.insert(st.Sql, q);
  }
  try {
    for (const auto& p : st.Params) q->bindValue(QLatin1Char(':') + p.first, p.second);
    OdbcCancelSlot slot(conn, *q);
    if (!q->exec()) throw Exception(sqlError(q->lastError()));
    fetchAll(*q, out);
  } catch (...) {
    conn.prepared.remove(st.Sql);
    throw;
  }
}

}  // namespace

bool TBdRows::next() {
  if (fPos + 1 >= Rows.size()) {
    fPos = Rows.size();
    return false;
  }
  ++fPos;
  return true;
}

QVariant TBdRows::value(const QString& column) const {
  const qsizetype c = Columns.indexOf(column.toLower());
  if (c < 0 || fPos < 0 || fPos >= Rows.size()) return {};
  return Rows.at(fPos).value(c);
}

void TBdDriver::onWorker(const std::function<void()>& fn, bool keepEventsRunning) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!keepEventsRunning || !app || QThread::currentThread() != app->thread()) {
    QMetaObject::invokeMethod(fWorker.get(), fn, Qt::BlockingQueuedConnection);
    return;
  }
  // The main thread goes on dispatching its events (timers, the stop button)
  // while the statement runs.
  QEventLoop loop;
  bool done = false;
  QMetaObject::invokeMethod(
      fWorker.get(),
      [&] {
        fn();
        QMetaObject::invokeMethod(
            &loop,
            [&] {
              done = true;
              loop.quit();
            },
            Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
  while (!done) loop.exec();
}

namespace {

// One call handed to the database thread: the waiter and the thread meet here,
// also when the waiter has stopped waiting.
struct TBdCall {
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;
};

// While the main thread waits for a statement, window events are let through
// this often (the run's own tick); a statement that ends sooner costs only the
// wake-up.
constexpr int kEventSliceMs = 40;

// Waits up to `ms` for the call; on the main thread, events are dispatched in
// between.
bool waitForCall(const std::shared_ptr<TBdCall>& call, int ms) {
  QCoreApplication* app = QCoreApplication::instance();
  const bool events = app && QThread::currentThread() == app->thread();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    {
      std::unique_lock lock(call->lock);
      const auto until =
          events ? std::min(deadline, std::chrono::steady_clock::now() +
                                          std::chrono::milliseconds(kEventSliceMs))
                 : deadline;
      if (call->cv.wait_until(lock, until, [&] { return call->done; })) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents();
  }
}

// Asks the server to cancel what the connection runs. libpq's cancel opens a
// connection of its own and can block as long as the server does not answer,
// so it runs on a thread of its own, which keeps the request alive.
void cancelOnServer(TBdConnState& conn) {
  std::lock_guard lock(conn.lock);
  if (std::shared_ptr<PGcancel> c = conn.pgCancel) {
    auto sent = std::make_shared<std::promise<void>>();
    conn.pgCancelSent = sent->get_future().share();
    std::thread([c, sent] {
      char error[256];
      PQcancel(c.get(), error, int(sizeof error));
      sent->set_value();
    }).detach();
  }
  if (conn.odbcStatement) SQLCancel(conn.odbcStatement);
}

// Lets a cancel request still on its way reach the server before the next
// statement is sent: the server ignores it while the connection is idle.
void awaitCancelSent(TBdConnState& conn) {
  std::shared_future<void> sent;
  {
    std::lock_guard lock(conn.lock);
    sent = std::exchange(conn.pgCancelSent, {});
  }
  if (sent.valid()) sent.wait_for(std::chrono::seconds(5));
}

// Cuts the connection under the waiting statement: its read ends at once.
void cutConnection(TBdConnState& conn) {
  std::lock_guard lock(conn.lock);
  if (conn.pgSocket >= 0) ::shutdown(conn.pgSocket, SHUT_RDWR);
}

constexpr int kCancelGraceMs = 500;
constexpr int kCutGraceMs = 400;

// The statement as the log names it (its values are bound, never in the text).
QString statementName(const QString& sql) {
  QString s = sql.simplified();
  if (s.size() > 240) s = s.left(237) + QStringLiteral("...");
  return s;
}

}  // namespace

bool TBdDriver::callWithDeadline(const std::function<void()>& fn, const QString& what) {
  auto call = std::make_shared<TBdCall>();
  QMetaObject::invokeMethod(
      fWorker.get(),
      [fn, call] {
        fn();
        std::lock_guard lock(call->lock);
        call->done = true;
        call->cv.notify_all();
      },
      Qt::QueuedConnection);
  if (waitForCall(call, fDeadlineMs)) return true;
  cancelOnServer(*fConn);
  // Finished after all: its own result tells whether the cancel came in time.
  if (waitForCall(call, kCancelGraceMs)) return false;
  cutConnection(*fConn);
  fLost = QStringLiteral("The database connection was given up after a statement did not finish "
                         "within %1 s")
              .arg(fDeadlineMs / 1000.0);
  if (!waitForCall(call, kCutGraceMs)) fStuck = true;
  throw Exception(deadlineMessage(what));
}

QString TBdDriver::deadlineMessage(const QString& what) const {
  return QStringLiteral("The statement did not finish within %1 s and was cancelled: %2")
      .arg(fDeadlineMs / 1000.0)
      .arg(what);
}

TBdRows TBdDriver::exec(const TBdStatement& st, TBdPlan plan) {
  // Event handlers that run while a statement waits must not start another one.
  if (fBusy) throw Exception(QStringLiteral("Another database statement is running"));
  if (!fLost.isEmpty()) throw Exception(fLost);
  if (fIsPgBd) {
    if (!fConn->opened) openOnWorker();
    if (fConn->pg) {
      fBusy = true;
      struct Idle {
        bool& busy;
        ~Idle() { busy = false; }
      } idle{fBusy};
      try {
        return execPg(st, plan);
      } catch (const std::exception& e) {
        // The server ended the connection: it is never reopened.
        if (fLost.isEmpty() && PQstatus(fConn->pg) == CONNECTION_BAD)
          fLost = QStringLiteral("The database connection was lost: ") +
                  QString::fromUtf8(e.what());
        throw;
      }
    }
  }
  fBusy = true;
  struct Result {
    TBdRows rows;
    QString error;
    bool broken = false;
  };
  auto result = std::make_shared<Result>();
  const QString what = statementName(st.Sql);
  bool inTime = true;
  try {
    inTime = callWithDeadline(
        [result, conn = fConn, name = fConnName, pg = fIsPgBd, st] {
          try {
            runStatement(openConnection(name, pg, *conn), pg, *conn, st, result->rows);
          } catch (const std::exception& e) {
            result->error = QString::fromUtf8(e.what());
            result->broken = connectionBroken(name, pg, *conn);
          }
        },
        what);
  } catch (...) {
    fBusy = false;
    throw;
  }
  fBusy = false;
  if (result->broken)
    fLost = QStringLiteral("The database connection was lost: ") + result->error;
  if (!result->error.isEmpty())
    throw Exception(inTime ? result->error : deadlineMessage(what) + QStringLiteral(" (") +
                                                 result->error + QLatin1Char(')'));
  return std::move(result->rows);
}


// --- PostgreSQL statements over libpq ------------------------------------------

namespace {

struct PgResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

// ":name" placeholders to "$n", in the order of first use.
QByteArray positionalSql(const QString& sql, QStringList& order) {
  QString out;
  out.reserve(sql.size());
  for (qsizetype i = 0; i < sql.size(); ++i) {
    const QChar c = sql.at(i);
    if (c == QLatin1Char(':') && i + 1 < sql.size() &&
        (sql.at(i + 1).isLetter() || sql.at(i + 1) == QLatin1Char('_')) &&
        (i == 0 || sql.at(i - 1) != QLatin1Char(':'))) {
      qsizetype j = i + 1;
      while (j < sql.size() && (sql.at(j).isLetterOrNumber() || sql.at(j) == QLatin1Char('_'))) ++j;
      const QString name = sql.mid(i + 1, j - i - 1);
      qsizetype n = order.indexOf(name);
      if (n < 0) {
        n = order.size();
        order << name;
      }
      out += QLatin1Char('$') + QString::number(n + 1);
      i = j - 1;
    } else {
      out += c;
    }
  }
  return out.toUtf8();
}

// A bound value as libpq takes it: text, or binary for bytes; none for NULL.
struct PgParam {
  QByteArray data;
  bool null = true;
  bool binary = false;
};

PgParam pgParam(const QVariant& v) {
  PgParam p;
  if (!v.isValid() || v.isNull()) return p;
  p.null = false;
  switch (v.metaType().id()) {
    case QMetaType::QByteArray:
      p.data = v.toByteArray();
      p.binary = true;
      break;
    case QMetaType::Bool:
      p.data = v.toBool() ? "t" : "f";
      break;
    case QMetaType::QDateTime:
      // As a time stamp in UTC, which the session's zone is.
      p.data = v.toDateTime().toUTC().toString(Qt::ISODateWithMs).toLatin1();
      break;
    case QMetaType::QDate:
      p.data = v.toDate().toString(Qt::ISODate).toLatin1();
      break;
    default:
      p.data = v.toString().toUtf8();
  }
  return p;
}

// Type OIDs of the columns the driver reads.
enum : Oid { kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700,
             kFloat8 = 701, kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184,
             kNumeric = 1700 };

QMetaType pgMetaType(Oid type) {
  switch (type) {
    case kBool: return QMetaType::fromType<bool>();
    case kBytea: return QMetaType::fromType<QByteArray>();
    case kInt8: return QMetaType::fromType<qlonglong>();
    case kInt2:
    case kInt4: return QMetaType::fromType<int>();
    case kFloat4:
    case kFloat8:
    case kNumeric: return QMetaType::fromType<double>();
    case kDate:
    case kTimestamp:
    case kTimestampTz: return QMetaType::fromType<QDateTime>();
    default: return QMetaType::fromType<QString>();
  }
}

QVariant pgValue(const PGresult* r, int row, int col) {
  const Oid type = PQftype(r, col);
  if (PQgetisnull(r, row, col)) return QVariant(pgMetaType(type));
  const char* v = PQgetvalue(r, row, col);
  const int len = PQgetlength(r, row, col);
  switch (type) {
    case kBool: return QVariant(v[0] == 't');
    case kBytea: {
      size_t n = 0;
      unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(v), &n);
      const QByteArray out(reinterpret_cast<const char*>(bytes), qsizetype(n));
      PQfreemem(bytes);
      return QVariant(out);
    }
    case kInt8: return QVariant(QByteArray::fromRawData(v, len).toLongLong());
    case kInt2:
    case kInt4: return QVariant(QByteArray::fromRawData(v, len).toInt());
    case kFloat4:
    case kFloat8:
    case kNumeric: return QVariant(QByteArray::fromRawData(v, len).toDouble());
    case kDate:
    case kTimestamp:
    case kTimestampTz: {
      // ISO output: "2024-01-31 09:30:00[.fraction][+zone]"; the wall clock is
      // kept, the fraction cut to milliseconds. Read by hand: every employee
      // row holds some.
      auto digits = [&](int at, int n) {
        int x = 0;
        for (int i = at; i < at + n; ++i) {
          if (i >= len || v[i] < '0' || v[i] > '9') return -1;
          x = x * 10 + (v[i] - '0');
        }
        return x;
      };
      const int y = digits(0, 4), m = digits(5, 2), day = digits(8, 2);
      const QDate d = y < 0 || m < 0 || day < 0 || v[4] != '-' || v[7] != '-' ? QDate()
                                                                           : QDate(y, m, day);
      QTime tm(0, 0);
      if (len >= 19) {
        int ms = 0;
        if (len > 20 && v[19] == '.')
          for (int i = 20, scale = 100; i < len && v[i] >= '0' && v[i] <= '9'; ++i, scale /= 10)
            ms += (v[i] - '0') * scale;
        tm = QTime(digits(11, 2), digits(14, 2), digits(17, 2), ms);
      }
      return QVariant(QDateTime(d, tm, Qt::UTC));
    }
    default: return QVariant(QString::fromUtf8(v, len));
  }
}

QString pgError(const PGconn* c, const PGresult* r) {
  QString s = QString::fromUtf8(r ? PQresultErrorMessage(r) : PQerrorMessage(c)).trimmed();
  if (s.isEmpty()) s = QString::fromUtf8(PQerrorMessage(c)).trimmed();
  if (s.isEmpty()) s = QStringLiteral("database error");
  return s;
}

}  // namespace

void TBdDriver::openOnWorker() {
  auto error = std::make_shared<QString>();
  fBusy = true;
  bool inTime = false;
  try {
    inTime = callWithDeadline(
        [error, conn = fConn, name = fConnName, pg = fIsPgBd] {
          try {
            openConnection(name, pg, *conn);
          } catch (const std::exception& e) {
            *error = QString::fromUtf8(e.what());
          }
        },
        QStringLiteral("opening the connection"));
  } catch (...) {
    fBusy = false;
    throw;
  }
  fBusy = false;
  if (!error->isEmpty()) throw Exception(*error);
  if (!inTime) throw Exception(deadlineMessage(QStringLiteral("opening the connection")));
}

// Waits on the connection's socket until libpq holds a whole result. On the
// main thread, events are let through every kEventSliceMs. At the deadline the
// server is asked to cancel the statement; when that does not end it within
// kCancelGraceMs, the connection is cut and given up.
PGresult* TBdDriver::pgWait(const QString& sql, TBdPgWait& w) {
  using clock = std::chrono::steady_clock;
  PGconn* c = fConn->pg;
  QCoreApplication* app = QCoreApplication::instance();
  const bool events = app && QThread::currentThread() == app->thread();
  auto lastEvents = clock::now();
  // Reads only after the socket said there is something: right after a
  // statement is sent there never is, and the read would be a wasted call.
  for (bool readable = false;; readable = true) {
    if (readable && !PQconsumeInput(c)) {
      if (w.stage == 2) throw Exception(deadlineMessage(statementName(sql)));
      throw Exception(pgError(c, nullptr));
    }
    if (!PQisBusy(c)) return PQgetResult(c);
    const auto now = clock::now();
    if (now >= w.deadline) {
      if (w.stage == 0) {
        cancelOnServer(*fConn);
        w.cancelled = true;
        w.deadline = now + std::chrono::milliseconds(kCancelGraceMs);
      } else if (w.stage == 1) {
        cutConnection(*fConn);
        fLost = QStringLiteral("The database connection was given up after a statement did not "
                               "finish within %1 s")
                    .arg(fDeadlineMs / 1000.0);
        w.deadline = now + std::chrono::milliseconds(kCutGraceMs);
      } else {
        throw Exception(deadlineMessage(statementName(sql)));
      }
      ++w.stage;
      continue;
    }
    if (events && now - lastEvents >= std::chrono::milliseconds(kEventSliceMs)) {
      QCoreApplication::processEvents();
      lastEvents = clock::now();
    }
    auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(w.deadline - now).count() + 1;
    if (events) wait = std::min<qint64>(wait, kEventSliceMs);
    pollfd p{PQsocket(c), POLLIN, 0};
    ::poll(&p, 1, int(wait));
  }
}

TBdRows TBdDriver::execPg(const TBdStatement& st, TBdPlan plan) {
  PGconn* c = fConn->pg;
  awaitCancelSent(*fConn);
  TBdPgWait wait;
  wait.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fDeadlineMs);
  // The last result of what was sent; throws when it failed.
  auto finish = [&]() -> PgResult {
    PgResult last;
    while (PGresult* r = pgWait(st.Sql, wait)) last.reset(r);
    const ExecStatusType status = last ? PQresultStatus(last.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      const QString error = pgError(c, last.get());
      throw Exception(wait.cancelled ? deadlineMessage(statementName(st.Sql)) +
                                           QStringLiteral(" (") + error + QLatin1Char(')')
                                     : error);
    }
    return last;
  };
  ++fConn->executions;
  PgResult res;
  std::shared_ptr<QStringList> columns;  // a prepared statement's, kept for its next executions
  if (st.Params.isEmpty()) {
    if (!PQsendQuery(c, st.Sql.toUtf8().constData())) throw Exception(pgError(c, nullptr));
    res = finish();
  } else {
    auto it = fConn->pgPrepared.constFind(st.Sql);
    if (it == fConn->pgPrepared.constEnd()) {
      TBdPgStatement p;
      const QByteArray sql = positionalSql(st.Sql, p.order);
      if (plan == TBdPlan::EachTime) {
        p.text = sql;
      } else {
        p.name = "vx" + QByteArray::number(fConn->prepares + 1);
        ++fConn->prepares;
        if (!PQsendPrepare(c, p.name.constData(), sql.constData(), 0, nullptr))
          throw Exception(pgError(c, nullptr));
        finish();
      }
      it = fConn->pgPrepared.insert(st.Sql, p);
    }
    const TBdPgStatement& p = *it;
    columns = p.columns;
    const int n = int(p.order.size());
    std::vector<PgParam> params;
    params.reserve(size_t(n));
    std::vector<const char*> values(static_cast<size_t>(n));
    std::vector<int> lengths(static_cast<size_t>(n)), formats(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      params.push_back(pgParam(st.param(p.order.at(i))));
      const PgParam& v = params.back();
      values[size_t(i)] = v.null ? nullptr : v.data.constData();
      lengths[size_t(i)] = int(v.data.size());
      formats[size_t(i)] = v.binary ? 1 : 0;
    }
    const bool sent =
        p.name.isEmpty()
            ? PQsendQueryParams(c, p.text.constData(), n, nullptr, values.data(), lengths.data(),
                                formats.data(), 0)
            : PQsendQueryPrepared(c, p.name.constData(), n, values.data(), lengths.data(),
                                  formats.data(), 0);
    if (!sent) throw Exception(pgError(c, nullptr));
    try {
      res = finish();
    } catch (...) {
      // A statement that failed is prepared afresh the next time (its plan
      // may be what failed); the old one stays unused on the server.
      fConn->pgPrepared.remove(st.Sql);
      throw;
    }
  }
  TBdRows out;
  const PGresult* r = res.get();
  const char* affected = PQcmdTuples(const_cast<PGresult*>(r));
  out.Affected = affected && *affected ? atoi(affected) : -1;
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    const int cols = PQnfields(r), rows = PQntuples(r);
    if (!columns || columns->size() != cols) {
      out.Columns.reserve(cols);
      for (int i = 0; i < cols; ++i) out.Columns << QString::fromUtf8(PQfname(r, i)).toLower();
      if (columns) *columns = out.Columns;
    } else {
      out.Columns = *columns;
    }
    out.Rows.reserve(rows);
    for (int row = 0; row < rows; ++row) {
      QVariantList values;
      values.reserve(cols);
      for (int i = 0; i < cols; ++i) values << pgValue(r, row, i);
      out.Rows << std::move(values);
    }
  }
  return out;
}

bool TBdDriver::GetBdVersion() {
  fBdVersion.clear();
  try {
    TBdRows q = exec(BdSql::GetBdVersion());
    const QString v = q.next() ? str(q, "value") : QString();
    Log(QStringLiteral("Версия базы: ") + v);
    fBdVersion = v;
    if (VersionAtLeast(fBdVersion, QStringLiteral("3.6.0")))
      fEmpGrVer.IsFloorTransfersInherited = true;
    if (VersionAtLeast(fBdVersion, QStringLiteral("3.6.2")))
      fEmpGrVer.IsOrganizationsInherited = true;
    if (VersionAtLeast(fBdVersion, QStringLiteral("4.0.0"))) fEmpGrVer.istagsinherited = true;
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetBdVersion"), QString::fromUtf8(e.what()));
    return false;
  }
}

bool TBdDriver::VersionAtLeast(const QString& Version, const QString& Minimum) {
  const QStringList v = Version.split(QLatin1Char('.'));
  const QStringList m = Minimum.split(QLatin1Char('.'));
  if (v.size() != 3 || m.size() != 3) return false;
  for (int i = 0; i < 3; ++i) {
    bool ok1 = false, ok2 = false;
    const qlonglong a = v[i].toLongLong(&ok1);
    const qlonglong b = m[i].toLongLong(&ok2);
    if (!ok1 || !ok2) return false;
    if (a > b) return true;
    if (a < b) return false;
  }
  return true;
}

bool TBdDriver::TableColumnExists(const QString& ATableName, const QString& AColumn) {
  try {
    if (fBusy) throw Exception(QStringLiteral("Another database statement is running"));
    if (!fLost.isEmpty()) throw Exception(fLost);
    struct Result {
      QStringList fields;
      QString error;
    };
    auto result = std::make_shared<Result>();
    fBusy = true;
    try {
      (void)callWithDeadline(
          [result, conn = fConn, name = fConnName, pg = fIsPgBd, table = ATableName] {
            try {
              QSqlDatabase db = openConnection(name, pg, *conn);
              const QSqlRecord rec = db.record(table);
              if (db.lastError().isValid() && rec.isEmpty())
                throw Exception(sqlError(db.lastError()));
              for (int i = 0; i < rec.count(); ++i) result->fields << rec.fieldName(i);
            } catch (const std::exception& e) {
              result->error = QString::fromUtf8(e.what());
            }
          },
          QStringLiteral("the columns of ") + ATableName);
    } catch (...) {
      fBusy = false;
      throw;
    }
    fBusy = false;
    if (!result->error.isEmpty()) throw Exception(result->error);
    const QStringList fields = result->fields;
    for (const QString& f : fields)
      if (f.compare(AColumn, Qt::CaseInsensitive) == 0) return true;
    return false;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("TableColumnExists"), QString::fromUtf8(e.what()));
    return false;
  }
}

bool TBdDriver::AddEmployeeAdIdColumn() {
  try {
    TBdRows q = exec(BdSql::AddEmployeeAdIdColumn(fIsPgBd));
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployeeAdIdColumn"), QString::fromUtf8(e.what()));
    return false;
  }
}

bool TBdDriver::Init() {
  if (!GetServConf()) return false;
  if (!LoadBase()) return false;
  try {
    if (fIsAdSync && !TableColumnExists(QStringLiteral("employee"), QStringLiteral("adid")) &&
        !AddEmployeeAdIdColumn())
      return false;
  } catch (...) {
    Log(QStringLiteral("Ошибка"));
    return false;
  }
  fIsInit = true;
  return true;
}

// --- employee groups ---------------------------------------------------------

bool TBdDriver::GetEmployeeGroupDict() {
  try {
    TBdRows q = exec(BdSql::GetEmployeeGroupDict(dialect()));
    QStringList order;
    QHash<QString, QString> names, parents;
    while (q.next()) {
      const QString id = str(q, "id");
      if (!names.contains(id)) order << id;
      names.insert(id, str(q, "name"));
      parents.insert(id, str(q, "parentid"));
    }
    fGrDict.clear();
    QHash<QString, QStringList> memo;
    QSet<QString> busy;
    // The names from the top level down; empty for a group under a removed or
    // missing parent and for a group in a cycle of parent links.
    std::function<QStringList(const QString&)> fullPath = [&](const QString& id) -> QStringList {
      const auto m = memo.constFind(id);
      if (m != memo.constEnd()) return *m;
      if (busy.contains(id) || !names.contains(id)) return {};
      busy.insert(id);
      QStringList path;
      const QString parent = parents.value(id);
      if (parent.isEmpty()) {
        path << names.value(id);
      } else if (names.contains(parent)) {
        path = fullPath(parent);
        if (!path.isEmpty()) path << names.value(id);
      }
      busy.remove(id);
      if (!path.isEmpty()) memo.insert(id, path);
      return path;
    };
    for (const QString& id : order) {
      const QString key = GroupPathKey(fullPath(id));
      if (!key.isEmpty()) fGrDict.Add(id, key);
    }
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeeGroupDict"), QString::fromUtf8(e.what()));
    return false;
  }
}

bool TBdDriver::GetEmployeeGroups(const QString& ParentId, QStringList& List) {
  try {
    TBdRows q = exec(BdSql::GetEmployeeGroups(dialect(), ParentId));
    while (q.next()) {
      const QString name = str(q, "name");
      if (name == QStringLiteral("Неизвестные нарушители")) continue;
      List << str(q, "id") + QLatin1Char('=') + name;
    }
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeeGroups"), QString::fromUtf8(e.what()));
    return false;
  }
}

TBdFind TBdDriver::GetEmployeeGroup(const QString& Id, temployeegroup& EmpGr) {
  try {
    TBdRows q = exec(BdSql::GetEmployeeGroup(dialect(), Id));
    if (!q.next()) return TBdFind::NotFound;
    EmpGr.Id = str(q, "id");
    EmpGr.parentid = str(q, "parentid");
    EmpGr.name = str(q, "name");
    EmpGr.comment = str(q, "comment");
    EmpGr.isaccesslevelsinherited = q.value(QStringLiteral("isaccesslevelsinherited")).toBool();
    EmpGr.isworkschedulesinherited = q.value(QStringLiteral("isworkschedulesinherited")).toBool();
    EmpGr.isworkzonesinherited = q.value(QStringLiteral("isworkzonesinherited")).toBool();
    EmpGr.isguestgroup = q.value(QStringLiteral("isguestgroup")).toInt();
    EmpGr.intid = q.value(QStringLiteral("intid")).toInt();
    EmpGr.groupcode = str(q, "groupcode");
    EmpGr.parentintid = q.value(QStringLiteral("parentintid")).toInt();
    if (fEmpGrVer.IsFloorTransfersInherited)
      EmpGr.IsFloorTransfersInherited =
          q.value(QStringLiteral("isfloortransfersinherited")).toBool();
    if (fEmpGrVer.IsOrganizationsInherited)
      EmpGr.IsOrganizationsInherited = q.value(QStringLiteral("isorganizationsinherited")).toBool();
    if (fEmpGrVer.istagsinherited)
      EmpGr.istagsinherited = q.value(QStringLiteral("istagsinherited")).toBool();
    return TBdFind::Found;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeeGroup"), QString::fromUtf8(e.what()));
    return TBdFind::Error;
  }
}

bool TBdDriver::insertGroup(temployeegroup& EmpGr, const QStringList& levels) {
  try {
    if (EmpGr.name.isEmpty()) throw Exception(QStringLiteral("Имя группы не может быть пустым"));
    TBdRows q = exec(BdSql::AddEmployeeGroup(dialect(), EmpGr));
    fGrDict.Add(EmpGr.Id, GroupPathKey(levels.isEmpty() ? QStringList{EmpGr.name} : levels));
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployeeGroup"), QString::fromUtf8(e.what()));
    return false;
  }
}

bool TBdDriver::AddEmployeeGroup(temployeegroup& EmpGr, const QString& fullname) {
  return insertGroup(
      EmpGr, fullname.isEmpty() ? QStringList{EmpGr.name} : fullname.split(QLatin1Char('&')));
}

bool TBdDriver::AddEmployeeGroup(temployeegroup& EmpGr, const QStringList& levels) {
  return insertGroup(EmpGr, levels);
}

bool TBdDriver::FindGroupInDict(const QStringList& levels, QString& Id) const {
  return fGrDict.GetId(GroupPathKey(levels), Id);
}

bool TBdDriver::GetEmployeeGroopIdFromPath(const QString& path, const QString& Name, QString& Id) {
  QStringList levels;
  if (!path.isEmpty()) levels = path.split(QLatin1Char('&'));
  levels << Name;
  return GetEmployeeGroopIdFromPath(levels, Id);
}

bool TBdDriver::GetEmployeeGroopIdFromPath(const QStringList& levels, QString& Id) {
  Id.clear();
  try {
    if (levels.isEmpty()) return false;
    if (FindGroupInDict(levels, Id)) return true;
    Id = CheckAddGroup(levels, int(levels.size()) - 1);
    return !Id.isEmpty();
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeeGroopIdFromPath"), QString::fromUtf8(e.what()));
    Id.clear();
    return false;
  }
}

QString TBdDriver::CheckAddGroup(const QStringList& levels, int index) {
  if (index < 0 || index >= levels.size()) return {};
  try {
    const QStringList prefix = levels.mid(0, index + 1);
    QString id;
    if (FindGroupInDict(prefix, id)) return id;
    QString parent;
    if (index > 0) {
      parent = CheckAddGroup(levels, index - 1);
      // Without its parent the level would land at the top: the path fails.
      if (parent.isEmpty()) return {};
    }
    temployeegroup g(levels.at(index), parent);
    return insertGroup(g, prefix) ? g.Id : QString();
  } catch (const std::exception& e) {
    LogError(QStringLiteral("CheckAddGroup"), QString::fromUtf8(e.what()));
    return {};
  }
}

// --- employees ---------------------------------------------------------------

TBdFind TBdDriver::GetEmployee(const QString& Val, TEmpSerchCond SerchCond, temployee& Emp) {
  try {
    const TBdStatement st = BdSql::GetEmployee(dialect(), Val, SerchCond);
    TBdRows q = exec(st, SerchCond == EscId ? TBdPlan::Kept : TBdPlan::EachTime);
    if (!q.next()) return TBdFind::NotFound;
    Emp.setId(str(q, "id"));
    Emp.setfirstname(str(q, "firstname"));
    Emp.setsecondname(str(q, "secondname"));
    Emp.setlastname(str(q, "lastname"));
    const QVariant tab = q.value(QStringLiteral("tablenumber"));
    Emp.settablenumber(tab.isNull() ? 0 : tab.toLongLong());
    Emp.setdateofissue(calendarDate(q.value(QStringLiteral("dateofissue"))));
    Emp.setauthority(str(q, "authority"));
    Emp.setregistrationaddress(str(q, "registrationaddress"));
    Emp.setresidentialaddress(str(q, "residentialaddress"));
    Emp.setcomment(str(q, "comment"));
    Emp.setemployeepositionid(str(q, "employeepositionid"));
    Emp.setemployeegroupid(str(q, "employeegroupid"));
    Emp.setisremoved(q.value(QStringLiteral("isremoved")).toBool());
    Emp.setislocked(q.value(QStringLiteral("islocked")).toBool());
    Emp.setisaccesslevelsinherited(q.value(QStringLiteral("isaccesslevelsinherited")).toBool());
    if (fIsAdSync) Emp.setadid(str(q, "adid"));
    Emp.ResetChanged();
    return TBdFind::Found;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployee"), QString::fromUtf8(e.what()));
    return TBdFind::Error;
  }
}

bool TBdDriver::AddEmployee(temployee& Emp) {
  try {
    TBdRows q = exec(BdSql::AddEmployee(dialect(), Emp));
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployee ") + Emp.lastname() + QLatin1Char(' ') + Emp.firstname() +
                 QLatin1Char(' ') + Emp.secondname(),
             QString::fromUtf8(e.what()));
    return false;
  }
}

bool TBdDriver::SaveEmployee(temployee& Emp) {
  if (!Emp.Changed()) return false;
  try {
    TBdRows q = exec(BdSql::SaveEmployee(dialect(), Emp));
    if (q.numRowsAffected() < 1) return false;
    Emp.ResetChanged();
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("SaveEmployee"), QString::fromUtf8(e.what()));
    return false;
  }
}

bool TBdDriver::IsValidUUID(const QString& Value) {
  static const QRegularExpression re(QStringLiteral(
      "^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
  const QString s = Value.size() == 36 ? QLatin1Char('{') + Value + QLatin1Char('}') : Value;
  return re.match(s).hasMatch();
}

bool TBdDriver::TryStrToDate(const QString& S, QDate& ADate) {
  ADate = QDate();
  QString s = S.trimmed();
  if (s.isEmpty()) return false;
  s.replace(QLatin1Char('-'), QLatin1Char('.'));
  const QStringList parts = s.split(QLatin1Char('.'));
  if (parts.size() != 3) return false;
  const bool ymd = parts[0].size() == 4;
  const QString& ys = ymd ? parts[0] : parts[2];
  // A two-digit year would be read as the first century.
  if (ys.size() != 4) return false;
  int n[3];
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    n[i] = parts[i].toInt(&ok, 10);
    if (!ok) return false;
  }
  const int y = ymd ? n[0] : n[2], m = n[1], d = ymd ? n[2] : n[0];
  if (y < 1 || y > 9999) return false;
  const QDate date(y, m, d);
  if (!date.isValid()) return false;
  ADate = date;
  return true;
}

// --- positions ---------------------------------------------------------------

bool TBdDriver::GetEmployeePositionDict() {
  try {
    TBdRows q = exec(BdSql::GetEmployeePositionDict(dialect()));
    fPosDict.clear();
    while (q.next()) fPosDict.Add(str(q, "id"), str(q, "name"));
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeePositionDict"), QString::fromUtf8(e.what()));
    return false;
  }
}

bool TBdDriver::GetEmployeePositionIdFromName(const QString& Name, QString& Id) {
  if (Name.isEmpty()) return false;
  try {
    Id.clear();
    if (fPosDict.GetId(Name, Id)) return true;
    const temployeeposition p(Name);
    if (!AddEmployeePosition(p)) return false;
    Id = p.Id;
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeePositionIdFromName"), QString::fromUtf8(e.what()));
    return false;
  }
}

bool TBdDriver::AddEmployeePosition(const temployeeposition& Position) {
  try {
    TBdRows q = exec(BdSql::AddEmployeePosition(dialect(), Position));
    fPosDict.Add(Position.Id, Position.name);
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployeePosition"), QString::fromUtf8(e.what()));
    return false;
  }
}

// --- photos ------------------------------------------------------------------

bool TBdDriver::AddEmployeePhoto(const QString& EmployeeId, quint8 PhotoNumber, QIODevice* Photo,
                                 bool ExsistingEmp, bool NoUpdPhoto) {
  if (!Photo) return false;
  QByteArray bytes;
  try {
    if (!Photo->isOpen() && !Photo->open(QIODevice::ReadOnly))
      throw Exception(QStringLiteral("Cannot open the photo: ") + Photo->errorString());
    if (!Photo->isSequential() && !Photo->seek(0))
      throw Exception(QStringLiteral("Cannot read the photo: ") + Photo->errorString());
    bytes = Photo->readAll();
    if (bytes.isEmpty() && Photo->size() > 0)
      throw Exception(QStringLiteral("Cannot read the photo: ") + Photo->errorString());
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployeePhoto_"), QString::fromUtf8(e.what()));
    return false;
  }
  return AddEmployeePhoto(EmployeeId, PhotoNumber, bytes, ExsistingEmp, NoUpdPhoto);
}

bool TBdDriver::AddEmployeePhoto(const QString& EmployeeId, quint8 PhotoNumber,
                                 const QByteArray& Photo, bool ExsistingEmp, bool NoUpdPhoto) {
  try {
    temployeephoto rec;
    if (ExsistingEmp) {
      switch (GetEmployeePhoto(EmployeeId, PhotoNumber, rec)) {
        case TBdFind::Error:
          return false;  // logged; inserting now could give a second photo
        case TBdFind::Found:
          // An equal picture is not written again.
          if (NoUpdPhoto || rec.photo == Photo) return false;
          rec.photo = Photo;
          return SaveEmployeePhoto(rec);
        case TBdFind::NotFound:
          rec = temployeephoto();
          break;
      }
    }
    rec.photo = Photo;
    rec.employeeid = EmployeeId;
    rec.photonumber = PhotoNumber;
    return AddEmployeePhoto(rec, false);
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployeePhoto_"), QString::fromUtf8(e.what()));
    return false;
  }
}

bool TBdDriver::AddEmployeePhoto(const QString& EmployeeId, quint8 PhotoNumber,
                                 const QString& PhotoDir, const QString& PhotoName,
                                 const QString& Mask, bool ExsistingEmp, bool NoUpdPhoto) {
  QString path = PhotoDir + QLatin1Char('/') + PhotoName;
  if (QFileInfo(PhotoName).suffix().isEmpty()) path += Mask;
  if (!QFileInfo::exists(path)) {
    Log(QStringLiteral("Не найден файл ") + path);
    return false;
  }
  QFile f(path);
  return AddEmployeePhoto(EmployeeId, PhotoNumber, &f, ExsistingEmp, NoUpdPhoto);
}

TBdFind TBdDriver::GetEmployeePhoto(const QString& EmployeeId, int PhotoNumber,
                                    temployeephoto& Photo) {
  try {
    TBdRows q = exec(BdSql::GetEmployeePhoto(dialect(), EmployeeId, PhotoNumber));
    if (!q.next()) return TBdFind::NotFound;
    Photo.Id = str(q, "id");
    Photo.employeeid = str(q, "employeeid");
    Photo.photonumber = q.value(QStringLiteral("photonumber")).toInt();
    const QVariant pic = q.value(QStringLiteral("photo"));
    if (!pic.isNull()) Photo.photo = pic.toByteArray();
    Photo.modificationdatetime = wallClock(q.value(QStringLiteral("modificationdatetime")));
    Photo.employeeimagetype = q.value(QStringLiteral("employeeimagetype")).toInt();
    return TBdFind::Found;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeePhoto"), QString::fromUtf8(e.what()));
    return TBdFind::Error;
  }
}

bool TBdDriver::SaveEmployeePhoto(const temployeephoto& Photo) {
  try {
    TBdRows q = exec(BdSql::SaveEmployeePhoto(dialect(), Photo));
    return q.numRowsAffected() > 0;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("SaveEmployeePhoto"), QString::fromUtf8(e.what()));
    return false;
  }
}

bool TBdDriver::AddEmployeePhoto(const temployeephoto& Photo, bool Check) {
  try {
    if (Check) {
      TBdRows c = exec(BdSql::CheckEmployeePhoto(dialect(), Photo.employeeid, Photo.photonumber));
      if (c.next()) return false;
    }
    TBdRows q = exec(BdSql::AddEmployeePhoto(dialect(), Photo));
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployeePhoto"), QString::fromUtf8(e.what()));
    return false;
  }
}

// --- e-mail and telephone ------------------------------------------------------

bool TBdDriver::IsValidEmail(const QString& Value) {
  static const QRegularExpression re(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
  const QRegularExpressionMatch m = re.match(Value);
  return m.hasMatch() && m.capturedLength() > 0;
}

bool TBdDriver::SaveEmployeeEmail(const QString& EmployeeId, const QString& Email,
                                  const QString& Description, bool ExsistingEmp) {
  if (!IsValidEmail(Email)) return false;
  try {
    QString rowId, stored;
    bool found = false;
    if (ExsistingEmp) {
      TBdRows q = exec(BdSql::GetEmployeeEmail(dialect(), EmployeeId));
      if (q.next()) {
        found = true;
        rowId = str(q, "id");
        stored = str(q, "email");
      }
    }
    if (found) {
      if (stored == Email) return false;
      return exec(BdSql::UpdateEmployeeEmail(dialect(), rowId, Email, Description))
                 .numRowsAffected() > 0;
    }
    exec(BdSql::AddEmployeeEmail(dialect(), EmployeeId, Email, Description));
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("SaveEmployeeEmail"), QString::fromUtf8(e.what()));
    return false;
  }
}

bool TBdDriver::SaveEmployeePhone(const QString& EmployeeId, const TPhoneNumber& Phone,
                                  bool ExsistingEmp) {
  if (!Phone.IsValid()) return false;
  try {
    QString rowId;
    TPhoneNumber stored;
    bool found = false;
    if (ExsistingEmp) {
      TBdRows q = exec(BdSql::GetEmployeePhone(dialect(), EmployeeId));
      if (q.next()) {
        found = true;
        rowId = str(q, "id");
        stored.CountryCode = str(q, "countrycode");
        stored.CityCode = str(q, "citycode");
        stored.PhoneNumber = str(q, "number");
        stored.description = str(q, "description");
      }
    }
    if (found && stored.Equals(Phone)) return false;
    TBdRows q = exec(found ? BdSql::UpdateEmployeePhone(dialect(), rowId, Phone)
                           : BdSql::AddEmployeePhone(dialect(), EmployeeId, Phone));
    return q.numRowsAffected() > 0;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("SaveEmployeePhone"), QString::fromUtf8(e.what()));
    return false;
  }
}
