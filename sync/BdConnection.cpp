#include "sync/BdConnection.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <QThread>
#include <QUuid>
#include <QVarLengthArray>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <libpq-fe.h>
#include <sql.h>

#include "platform/Exception.h"
#include "platform/StrToInt.h"
#include "platform/ThreadCrypto.h"

namespace {

QString sqlError(const QSqlError& e) {
  QString s = e.text().trimmed();
  if (s.isEmpty()) s = QStringLiteral("database error");
  return s;
}

// Only a SELECT is sure to change nothing: anything else is held.
bool isRead(const QString& sql) {
  qsizetype i = 0;
  while (i < sql.size() && sql.at(i).isSpace()) ++i;
  const QStringView t = QStringView(sql).sliced(i);
  if (t.size() < 6) return false;
  // Letters in ASCII compared here, a statement's first word of any other
  // letters as Qt folds them.
  bool ascii = true;
  for (qsizetype k = 0; k < 6 && ascii; ++k) {
    const char16_t c = t[k].unicode();
    if (c >= 0x80)
      ascii = false;
    else if ((c | 0x20) != u"select"[k])
      return false;
  }
  if (!ascii && !t.startsWith(QLatin1String("select"), Qt::CaseInsensitive)) return false;
  return t.size() == 6 || t.at(6).isSpace();
}

}  // namespace

// What the results of a statement text look like, from its first one.
struct TBdPgShape {
  QStringList columns;  // lower case
  // Whether its results may come in binary form: unknown until one in text
  // form has shown the columns' types, then only when pgValue reads each of
  // them in binary form as it reads its text.
  enum class Form { Unknown, Text, Binary } form = Form::Unknown;
};

// A statement text prepared on a PostgreSQL connection: its name there, the
// text it was prepared from and its parameter names by position; or, for one
// planned at every execution, no name and the text that goes with every
// execution.
struct TBdPgStatement {
  QByteArray name;
  QByteArray text;
  QStringList order;
  // For each position, where its value stood among the bound values of the
  // first execution: a text is always bound in the same order, so the values
  // are taken by position and not looked up by name (checked by name).
  std::vector<qsizetype> places;
  // Shared: the statement may be forgotten while an execution waits.
  std::shared_ptr<TBdPgShape> shape = std::make_shared<TBdPgShape>();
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
  // Those of statements that name their form, by the form: found without
  // reading their text.
  QHash<const void*, TBdPgStatement> pgByForm;
  std::atomic<qint64> executions{0};
  std::atomic<qint64> prepares{0};
  // Rows inserted over this PostgreSQL connection, and at how many its plans
  // are made afresh next (see replanAsTablesGrow()).
  qint64 inserted = 0;
  qint64 replanAt = 64;
};

// A read sent ahead and what came of it: rows, or the failure its exec() meets.
struct TBdAhead {
  TBdStatement st;
  TBdPlan plan = TBdPlan::Kept;
  TBdRows rows;
  QString error;
  // It was running when the program was told to end: its exec() still gets
  // what it met (the abort), as it would have had while running.
  bool ranIntoAbort = false;
  bool taken = false;  // its exec() has had it; dropped with the rest
  bool nextTurn = false;  // outlives the next dropPrefetched()
};

namespace {

// A native handle of the Qt driver, known by its type's name (the typedef's or
// the type's own, as the driver registered it).
bool isHandleOf(const QVariant& h, std::initializer_list<const char*> names) {
  if (!h.isValid() || !h.typeName()) return false;
  for (const char* n : names)
    if (qstrcmp(h.typeName(), n) == 0) return true;
  return false;
}

// libpq's options beyond host, port, database and login, as Qt's driver takes
// them: separated by ";", values quoted for libpq.
QString pgConnectOptions(const TPgConnParams& p) {
  QStringList options{QStringLiteral("connect_timeout=5")};
  if (!p.SslMode.isEmpty()) options << QStringLiteral("sslmode=") + p.SslMode;
  if (!p.HostAddr.isEmpty()) options << QStringLiteral("hostaddr=") + p.HostAddr;
  if (!p.RootCertificate.isEmpty()) {
    QString path = p.RootCertificate;
    path.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\''), QStringLiteral("\\'"));
    options << QStringLiteral("sslrootcert='") + path + QLatin1Char('\'');
  }
  return options.join(QLatin1Char(';'));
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
  // Qt's driver asks for bytes in the escape form, which only it reads; the
  // statements here read the hex form (see pgValue), shorter for photos.
  const QStringList setup =
      pg ? QStringList{QStringLiteral("SET statement_timeout = 10000"),
                       QStringLiteral("SET TIME ZONE 'UTC'"),
                       QStringLiteral("SET bytea_output = hex"),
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

// ---------------------------------------------------------------------------

TBdConnection::TBdConnection()
    : fName(QStringLiteral("vx_bd_") + QUuid::createUuid().toString(QUuid::Id128)),
      fConn(std::make_shared<TBdConnState>()) {
  fThread = std::make_unique<QThread>();
  fThread->setObjectName(QStringLiteral("VxDatabase"));
  fWorker = std::make_unique<QObject>();
  fWorker->moveToThread(fThread.get());
  vx::ReleaseCryptoWhenFinished(fThread.get());
  fThread->start();
}

TBdConnection::~TBdConnection() { close(); }

void TBdConnection::close() {
  fAhead.clear();
  if (!fThread) return;
  if (fStuck) {
    // The database thread is still inside a statement that nothing could end:
    // it is left to the end of the process, with what it holds.
    fThread->quit();
    (void)fThread.release();
    (void)fWorker.release();
    return;
  }
  const QString name = fName;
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
  fWorker.reset();
  fThread.reset();
}

void TBdConnection::open(const TBdTarget& target) {
  if (!fWorker) throw Exception(QStringLiteral("The database connection is closed"));
  fPg = false;
  fAhead.clear();
  const std::shared_ptr<TBdConnState> old = std::exchange(fConn, std::make_shared<TBdConnState>());
  fLost.clear();
  const QString name = fName;
  QString error;
  // The connection belongs to the thread that runs the statements.
  onWorker([&] {
    old->prepared.clear();
    if (QSqlDatabase::contains(name)) {
      QSqlDatabase::database(name, false).close();
      QSqlDatabase::removeDatabase(name);
    }
    const QString driver = target.MsSql ? QStringLiteral("QODBC") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
      error = QStringLiteral("The database driver %1 is not available").arg(driver);
      return;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
    if (target.MsSql) {
      db.setDatabaseName(target.Odbc);
      db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=5"));
    } else {
      const TPgConnParams& p = target.Pg;
      db.setHostName(p.Host);
      if (p.Port > 0) db.setPort(p.Port);
      db.setDatabaseName(p.Database);
      db.setUserName(p.Username);
      db.setPassword(p.Password);
      db.setConnectOptions(pgConnectOptions(p));
    }
  });
  if (!error.isEmpty()) throw Exception(error);
  fPg = !target.MsSql;
}

TBdTraffic TBdConnection::traffic() const {
  return TBdTraffic{fConn->executions.load(), fConn->prepares.load()};
}

std::function<void()> TBdConnection::aborter() const {
  return [aborted = fAborted] { *aborted = true; };
}

void TBdConnection::checkReady() const {
  // Event handlers that run while a statement waits must not start another one.
  if (fBusy) throw Exception(QStringLiteral("Another database statement is running"));
  if (*fAborted) throw Exception(QStringLiteral("The database statements were aborted"));
  if (!fLost.isEmpty()) throw Exception(fLost);
  if (!fWorker) throw Exception(QStringLiteral("The database connection is closed"));
}

QStringList TBdConnection::columns(const QString& table) {
  checkReady();
  struct Result {
    QStringList fields;
    QString error;
  };
  auto result = std::make_shared<Result>();
  fBusy = true;
  try {
    (void)callWithDeadline(
        [result, conn = fConn, name = fName, pg = fPg, table] {
          try {
            QSqlDatabase db = openConnection(name, pg, *conn);
            const QSqlRecord rec = db.record(table);
            if (db.lastError().isValid() && rec.isEmpty())
              throw Exception(sqlError(db.lastError()));
            for (int i = 0; i < rec.count(); ++i) result->fields << rec.fieldName(i);
          } catch (const std::exception& e) {
            result->error = messageOf(e);
          }
        },
        QStringLiteral("the columns of ") + table);
  } catch (...) {
    fBusy = false;
    throw;
  }
  fBusy = false;
  if (!result->error.isEmpty()) throw Exception(result->error);
  return result->fields;
}

void TBdConnection::onWorker(const std::function<void()>& fn, bool keepEventsRunning) {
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

// Waits up to `ms` for the call, less when `aborted` is set meanwhile; on the
// main thread, events are dispatched in between.
bool waitForCall(const std::shared_ptr<TBdCall>& call, int ms,
                 const std::atomic<bool>* aborted = nullptr) {
  QCoreApplication* app = QCoreApplication::instance();
  const bool events = app && QThread::currentThread() == app->thread();
  const bool sliced = events || aborted;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    {
      std::unique_lock lock(call->lock);
      const auto until = sliced ? std::min(deadline, std::chrono::steady_clock::now() +
                                                         std::chrono::milliseconds(kEventSliceMs))
                                : deadline;
      if (call->cv.wait_until(lock, until, [&] { return call->done; })) return true;
    }
    if (std::chrono::steady_clock::now() >= deadline || (aborted && *aborted)) return false;
    if (events) QCoreApplication::processEvents();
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

bool TBdConnection::callWithDeadline(const std::function<void()>& fn, const QString& what) {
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
  if (waitForCall(call, fDeadlineMs, fAborted.get())) return true;
  cancelOnServer(*fConn);
  // Finished after all: its own result tells whether the cancel came in time.
  if (waitForCall(call, kCancelGraceMs)) return false;
  cutConnection(*fConn);
  fLost = givenUpMessage();
  if (!waitForCall(call, kCutGraceMs)) fStuck = true;
  throw Exception(deadlineMessage(what));
}

QString TBdConnection::deadlineMessage(const QString& what) const {
  if (*fAborted) return QStringLiteral("The statement was aborted and cancelled: %1").arg(what);
  return QStringLiteral("The statement did not finish within %1 s and was cancelled: %2")
      .arg(fDeadlineMs / 1000.0)
      .arg(what);
}

QString TBdConnection::givenUpMessage() const {
  if (*fAborted)
    return QStringLiteral("The database connection was given up after a statement was aborted");
  return QStringLiteral("The database connection was given up after a statement did not finish "
                        "within %1 s")
      .arg(fDeadlineMs / 1000.0);
}

TBdRows TBdConnection::exec(const TBdStatement& st, TBdPlan plan) {
  if (!fAhead.empty() && !fBusy) {
    if (!isRead(st.Sql))
      fAhead.clear();  // what was read ahead may be what this changes
    else if (std::optional<TBdRows> taken = takeAhead(st, plan))
      return std::move(*taken);
  }
  checkReady();
  if (fWritesHeld && !isRead(st.Sql)) {
    ++fHeldWrites;
    TBdRows held;
    held.Affected = 1;
    return held;
  }
  if (fPg) {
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
          fLost = QStringLiteral("The database connection was lost: ") + messageOf(e);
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
        [result, conn = fConn, name = fName, pg = fPg, st] {
          try {
            runStatement(openConnection(name, pg, *conn), pg, *conn, st, result->rows);
          } catch (const std::exception& e) {
            result->error = messageOf(e);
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

using PgText = QVarLengthArray<char, 512>;

// Appends a bound value other than bytes as the text libpq takes: a time
// stamp in UTC, which the session's zone is, any other value as its text.
// Numbers and texts in ASCII, the most of them, are written in place; the
// bytes are the same.
void putPgText(PgText& out, const QVariant& v) {
  const auto append = [&](const QByteArray& b) { out.append(b.constData(), b.size()); };
  const auto number = [&](auto x) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, x);
    out.append(digits, r.ptr - digits);
  };
  switch (v.metaType().id()) {
    case QMetaType::Bool: out.append(v.toBool() ? 't' : 'f'); return;
    case QMetaType::Int: number(*static_cast<const int*>(v.constData())); return;
    case QMetaType::UInt: number(*static_cast<const uint*>(v.constData())); return;
    case QMetaType::LongLong: number(*static_cast<const qlonglong*>(v.constData())); return;
    case QMetaType::ULongLong: number(*static_cast<const qulonglong*>(v.constData())); return;
    case QMetaType::QString: {
      const QString& s = *static_cast<const QString*>(v.constData());
      const qsizetype at = out.size(), n = s.size();
      out.resize(at + n);
      const QChar* from = s.constData();
      char* to = out.data() + at;
      for (qsizetype i = 0; i < n; ++i) {
        if (from[i].unicode() >= 0x80) {
          out.resize(at);
          append(s.toUtf8());
          return;
        }
        to[i] = char(from[i].unicode());
      }
      return;
    }
    case QMetaType::QDateTime:
      append(v.toDateTime().toUTC().toString(Qt::ISODateWithMs).toLatin1());
      return;
    case QMetaType::QDate: append(v.toDate().toString(Qt::ISODate).toLatin1()); return;
    default: append(v.toString().toUtf8());
  }
}

// Type OIDs of the columns the driver reads.
enum : Oid { kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23,
             kText = 25, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043,
             kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700 };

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

bool serverSays(const PGconn* c, const char* parameter, const char* value) {
  const char* v = PQparameterStatus(c, parameter);
  return v && qstrcmp(v, value) == 0;
}

// Whether pgValue reads a column of `type` in binary form as the very value
// it reads from the column's text on this connection. Date-times: their text
// is read as the ISO style writes it, and their binary form is read as
// microseconds, a time stamp with a zone in the session's UTC.
bool binaryReadable(const PGconn* c, Oid type) {
  switch (type) {
    case kBool:
    case kBytea:
    case kInt2:
    case kInt4:
    case kInt8:
    case kName:
    case kText:
    case kBpchar:
    case kVarchar: return true;
    case kDate:
    case kTimestamp:
    case kTimestampTz: {
      const char* style = PQparameterStatus(c, "DateStyle");
      if (!style || qstrncmp(style, "ISO", 3) != 0) return false;
      if (type == kDate) return true;
      return serverSays(c, "integer_datetimes", "on") &&
             (type == kTimestamp || serverSays(c, "TimeZone", "UTC"));
    }
    default: return false;
  }
}

// Each byte's value as a hexadecimal digit, 0xFF for any other byte: the
// digits of the one reader, a table of all bytes for the bytea's long texts.
constexpr std::array<unsigned char, 256> kHexNibbles = [] {
  std::array<unsigned char, 256> t{};
  for (size_t c = 0; c < t.size(); ++c)
    t[c] = c < vx::detail::kHexDigitValues.size() && vx::detail::kHexDigitValues[c] >= 0
               ? static_cast<unsigned char>(vx::detail::kHexDigitValues[c])
               : 0xFF;
  return t;
}();

// A date-time in the server's ISO text: "2024-01-31 09:30:00[.fraction][+zone]";
// the wall clock is kept, the fraction cut to milliseconds. Read by hand:
// every employee row holds some.
QVariant dateTimeOfText(const char* v, int len) {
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

// Writes `x` in at least `width` digits at `out`; returns the end.
char* putDigits(char* out, qint64 x, int width) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = char('0' + x % 10);
    x /= 10;
  } while (x > 0);
  while (n < width) tmp[n++] = '0';
  while (n > 0) *out++ = tmp[--n];
  return out;
}

// The day `days` after 2000-01-01 as the server writes it in the ISO style,
// its era after the rest ("0044-03-15 BC"); returns the end.
char* putPgDate(char* out, qint64 days, bool* bc) {
  const QDate d = QDate::fromJulianDay(2451545 + days);  // the proleptic calendar, as the server's
  *bc = d.year() < 0;
  out = putDigits(out, *bc ? -qint64(d.year()) : d.year(), 4);
  *out++ = '-';
  out = putDigits(out, d.month(), 2);
  *out++ = '-';
  return putDigits(out, d.day(), 2);
}

// A binary date or time stamp as the text the server writes for it in the ISO
// style, for dateTimeOfText: one reader for both forms, the odd ones (before
// Christ, past the year 9999, infinity) included. Returns its length.
int pgDateTimeText(Oid type, const char* v, char* out) {
  char* at = out;
  bool bc = false;
  if (type == kDate) {
    const qint32 days = qFromBigEndian<qint32>(v);
    if (days == std::numeric_limits<qint32>::max()) return int(qstrlen(qstrcpy(out, "infinity")));
    if (days == std::numeric_limits<qint32>::min()) return int(qstrlen(qstrcpy(out, "-infinity")));
    at = putPgDate(at, days, &bc);
  } else {
    const qint64 us = qFromBigEndian<qint64>(v);
    if (us == std::numeric_limits<qint64>::max()) return int(qstrlen(qstrcpy(out, "infinity")));
    if (us == std::numeric_limits<qint64>::min()) return int(qstrlen(qstrcpy(out, "-infinity")));
    constexpr qint64 kUsPerDay = 86400LL * 1000000;
    qint64 days = us / kUsPerDay, time = us % kUsPerDay;
    if (time < 0) {
      time += kUsPerDay;
      --days;
    }
    at = putPgDate(at, days, &bc);
    *at++ = ' ';
    at = putDigits(at, time / 3600000000LL, 2);
    *at++ = ':';
    at = putDigits(at, time / 60000000LL % 60, 2);
    *at++ = ':';
    at = putDigits(at, time / 1000000 % 60, 2);
    if (qint64 fraction = time % 1000000) {
      *at++ = '.';
      int width = 6;
      while (fraction % 10 == 0) {
        fraction /= 10;
        --width;
      }
      at = putDigits(at, fraction, width);
    }
    if (type == kTimestampTz) at = qstrcpy(at, "+00") + 3;  // the session's zone, UTC
  }
  if (bc) at = qstrcpy(at, " BC") + 3;
  return int(at - out);
}

// A column in binary form, as binaryReadable() allows it: the value its text
// gives.
QVariant pgBinaryValue(Oid type, const char* v, int len) {
  const auto sized = [&](int n) {
    if (len != n) throw Exception(QStringLiteral("A binary value of type %1 has %2 bytes")
                                      .arg(type)
                                      .arg(len));
  };
  switch (type) {
    case kBool: sized(1); return QVariant(v[0] != 0);
    case kBytea: return QVariant(QByteArray(v, len));
    case kInt2: sized(2); return QVariant(int(qFromBigEndian<qint16>(v)));
    case kInt4: sized(4); return QVariant(int(qFromBigEndian<qint32>(v)));
    case kInt8: sized(8); return QVariant(qlonglong(qFromBigEndian<qint64>(v)));
    case kName:
    case kText:
    case kBpchar:
    case kVarchar: return QVariant(QString::fromUtf8(v, len));
    case kDate:
    case kTimestamp:
    case kTimestampTz: {
      sized(type == kDate ? 4 : 8);
      char text[48];
      return dateTimeOfText(text, pgDateTimeText(type, v, text));
    }
    default: throw Exception(QStringLiteral("A binary value of type %1 cannot be read").arg(type));
  }
}

QVariant pgValue(const PGresult* r, int row, int col) {
  const Oid type = PQftype(r, col);
  if (PQgetisnull(r, row, col)) return QVariant(pgMetaType(type));
  const char* v = PQgetvalue(r, row, col);
  const int len = PQgetlength(r, row, col);
  if (PQfformat(r, col) == 1) return pgBinaryValue(type, v, len);
  switch (type) {
    case kBool: return QVariant(v[0] == 't');
    case kBytea: {
      // The server's hex form: "\x" and two digits a byte. Read here, a table
      // lookup a digit; any other form goes to libpq.
      if (len >= 2 && len % 2 == 0 && v[0] == '\\' && v[1] == 'x') {
        QByteArray out((len - 2) / 2, Qt::Uninitialized);
        auto* to = reinterpret_cast<unsigned char*>(out.data());
        const auto* in = reinterpret_cast<const unsigned char*>(v) + 2;
        const auto* end = reinterpret_cast<const unsigned char*>(v) + len;
        for (; in < end; in += 2) {
          const unsigned hi = kHexNibbles[in[0]], lo = kHexNibbles[in[1]];
          if ((hi | lo) > 0xF) break;
          *to++ = static_cast<unsigned char>(hi << 4 | lo);
        }
        if (in == end) return QVariant(out);
      }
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
    case kTimestampTz: return dateTimeOfText(v, len);
    default: return QVariant(QString::fromUtf8(v, len));
  }
}

}  // namespace

qsizetype TBdRows::rowCount() const {
  return Pg ? PQntuples(Pg.get()) : Rows.size();
}

bool TBdRows::next() {
  if (fPos + 1 >= rowCount()) {
    fPos = rowCount();
    return false;
  }
  ++fPos;
  fNextColumn = 0;
  return true;
}

qsizetype TBdRows::columnOf(QAnyStringView column) const {
  const qsizetype n = Columns.size();
  // Readers name the columns as the statements do, in lower case.
  if (fNextColumn < n && QAnyStringView::equal(Columns.at(fNextColumn), column))
    return fNextColumn++;
  for (qsizetype i = 0; i < n; ++i) {
    if (QAnyStringView::compare(Columns.at(i), column, Qt::CaseInsensitive) == 0) {
      fNextColumn = i + 1;
      return i;
    }
  }
  return -1;
}

QVariant TBdRows::value(QAnyStringView column) const {
  const qsizetype c = columnOf(column);
  if (c < 0 || fPos < 0 || fPos >= rowCount()) return {};
  if (Pg) return pgValue(Pg.get(), int(fPos), int(c));
  return Rows.at(fPos).value(c);
}

QString TBdRows::text(QAnyStringView column) const {
  const qsizetype c = columnOf(column);
  if (c < 0 || fPos < 0 || fPos >= rowCount()) return {};
  if (Pg && pgMetaType(PQftype(Pg.get(), int(c))) == QMetaType::fromType<QString>()) {
    if (PQgetisnull(Pg.get(), int(fPos), int(c))) return {};
    return QString::fromUtf8(PQgetvalue(Pg.get(), int(fPos), int(c)),
                             PQgetlength(Pg.get(), int(fPos), int(c)));
  }
  const QVariant v = Pg ? pgValue(Pg.get(), int(fPos), int(c)) : Rows.at(fPos).value(c);
  return v.isNull() ? QString() : v.toString();
}

namespace {

QString pgError(const PGconn* c, const PGresult* r) {
  QString s = QString::fromUtf8(r ? PQresultErrorMessage(r) : PQerrorMessage(c)).trimmed();
  if (s.isEmpty()) s = QString::fromUtf8(PQerrorMessage(c)).trimmed();
  if (s.isEmpty()) s = QStringLiteral("database error");
  return s;
}

}  // namespace

void TBdConnection::openOnWorker() {
  auto error = std::make_shared<QString>();
  fBusy = true;
  bool inTime = false;
  try {
    inTime = callWithDeadline(
        [error, conn = fConn, name = fName, pg = fPg] {
          try {
            openConnection(name, pg, *conn);
          } catch (const std::exception& e) {
            *error = messageOf(e);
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
PGresult* TBdConnection::pgWait(const QString& sql, TBdPgWait& w) {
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
    // An abort ends it as its deadline would, now.
    if (w.stage == 0 && *fAborted) w.deadline = now;
    if (now >= w.deadline) {
      if (w.stage == 0) {
        cancelOnServer(*fConn);
        w.cancelled = true;
        w.deadline = now + std::chrono::milliseconds(kCancelGraceMs);
      } else if (w.stage == 1) {
        cutConnection(*fConn);
        fLost = givenUpMessage();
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
    // Sliced also for an abort, which may come from any thread.
    wait = std::min<qint64>(wait, kEventSliceMs);
    pollfd p{PQsocket(c), POLLIN, 0};
    ::poll(&p, 1, int(wait));
  }
}

namespace {

// The statement prepared for `st` on the connection; null when there is none.
const TBdPgStatement* findPg(const TBdConnState& conn, const TBdStatement& st) {
  if (st.Form) {
    const auto it = conn.pgByForm.constFind(st.Form);
    return it == conn.pgByForm.constEnd() ? nullptr : &*it;
  }
  const auto it = conn.pgPrepared.constFind(st.Sql);
  return it == conn.pgPrepared.constEnd() ? nullptr : &*it;
}

// What a text of `st` becomes on the connection: a name there when its plan is
// kept (`number` makes it), else the text that goes with every execution.
TBdPgStatement newPg(const TBdStatement& st, TBdPlan plan, qint64 number) {
  TBdPgStatement p;
  p.text = positionalSql(st.Sql, p.order);
  if (plan == TBdPlan::Kept) p.name = "vx" + QByteArray::number(number);
  for (const QString& name : p.order) {
    qsizetype at = -1;
    for (qsizetype k = 0; k < st.Params.size() && at < 0; ++k)
      if (st.Params.at(k).first == name) at = k;
    p.places.push_back(at);
  }
  return p;
}

const TBdPgStatement& keepPg(TBdConnState& conn, const TBdStatement& st, const TBdPgStatement& p) {
  return st.Form ? *conn.pgByForm.insert(st.Form, p) : *conn.pgPrepared.insert(st.Sql, p);
}

// A statement that failed is prepared afresh the next time (its plan may be
// what failed); the old one stays unused on the server.
void forgetPg(TBdConnState& conn, const TBdStatement& st) {
  if (st.Form)
    conn.pgByForm.remove(st.Form);
  else
    conn.pgPrepared.remove(st.Sql);
}

// The values of `st` as libpq takes them, in the order of the text: bytes
// (binary) where the statement holds them, texts one after the other in one
// buffer, each ended by a NUL; NULL as no value. Valid while `st` is.
struct PgBound {
  PgBound() = default;
  PgBound(const PgBound&) = delete;
  PgBound& operator=(const PgBound&) = delete;
  QVarLengthArray<const char*, 24> values;
  QVarLengthArray<int, 24> lengths, formats;
  PgText text;
};

void bindPg(const TBdPgStatement& p, const TBdStatement& st, PgBound& b) {
  const qsizetype n = p.order.size();
  b.values.resize(n);
  b.lengths.resize(n);
  b.formats.resize(n);
  QVarLengthArray<qsizetype, 24> textAt(n);
  for (qsizetype i = 0; i < n; ++i) {
    const qsizetype at = p.places[size_t(i)];
    const QVariant* v = nullptr;
    if (at >= 0 && at < st.Params.size() && st.Params.at(at).first == p.order.at(i)) {
      v = &st.Params.at(at).second;
    } else {
      for (const auto& [name, value] : st.Params)
        if (name == p.order.at(i) && !v) v = &value;
    }
    b.values[i] = nullptr;
    b.lengths[i] = 0;
    b.formats[i] = 0;
    textAt[i] = -1;
    if (!v || !v->isValid() || v->isNull()) continue;
    if (v->metaType().id() == QMetaType::QByteArray) {
      const QByteArray& bytes = *static_cast<const QByteArray*>(v->constData());
      b.values[i] = bytes.constData();
      b.lengths[i] = int(bytes.size());
      b.formats[i] = 1;
      continue;
    }
    textAt[i] = b.text.size();
    putPgText(b.text, *v);
    b.lengths[i] = int(b.text.size() - textAt[i]);
    b.text.append('\0');  // libpq reads a value in text form up to its end
  }
  // Only now: the buffer may have moved while it grew.
  for (qsizetype i = 0; i < n; ++i)
    if (textAt[i] >= 0) b.values[i] = b.text.constData() + textAt[i];
}

// Whether an execution of `st` asks for its result in binary form: only a
// prepared one, whose result's types the server keeps as they were (it fails
// the execution otherwise), and once a result in text form has shown them.
bool binaryResult(const TBdPgStatement& p, const TBdStatement& st) {
  return st.Binary && !p.name.isEmpty() && p.shape->form == TBdPgShape::Form::Binary;
}

// Sends one execution of a statement that has values; false when libpq could not.
bool sendPg(PGconn* c, const TBdPgStatement& p, const PgBound& b, bool binary) {
  const int n = int(b.values.size());
  const int format = binary ? 1 : 0;
  return p.name.isEmpty()
             ? PQsendQueryParams(c, p.text.constData(), n, nullptr, b.values.data(),
                                 b.lengths.data(), b.formats.data(), format) != 0
             : PQsendQueryPrepared(c, p.name.constData(), n, b.values.data(), b.lengths.data(),
                                   b.formats.data(), format) != 0;
}

// The rows of a result; a prepared statement's column names are read once,
// and the first of its results in text form decides whether the later ones
// may come in binary form (when `st` asks for that). A result in binary form
// with a column pgValue does not read so fails: it is never read wrong, and the
// statement's results come as text from then on.
TBdRows rowsOf(PgResult res, const std::shared_ptr<TBdPgShape>& shape, const PGconn* c,
               const TBdStatement& st) {
  TBdRows out;
  PGresult* r = res.get();
  const char* affected = PQcmdTuples(r);
  out.Affected = affected && *affected ? atoi(affected) : -1;
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    const int cols = PQnfields(r);
    if (!shape || shape->columns.size() != cols) {
      out.Columns.reserve(cols);
      for (int i = 0; i < cols; ++i) out.Columns << QString::fromUtf8(PQfname(r, i)).toLower();
      if (shape) shape->columns = out.Columns;
    } else {
      out.Columns = shape->columns;
    }
    const bool binary = cols > 0 && PQfformat(r, 0) == 1;
    const bool deciding = shape && st.Binary && shape->form == TBdPgShape::Form::Unknown;
    if (binary || deciding) {
      bool readable = true;
      for (int i = 0; i < cols && readable; ++i)
        readable = binaryReadable(c, PQftype(r, i)) && PQfformat(r, i) == PQfformat(r, 0);
      if (binary && !readable) {
        if (shape) shape->form = TBdPgShape::Form::Text;
        throw Exception(QStringLiteral("A column of the result came in a binary form that "
                                       "cannot be read: ") +
                        statementName(st.Sql));
      }
      if (deciding) shape->form = readable ? TBdPgShape::Form::Binary : TBdPgShape::Form::Text;
    }
    out.Pg = std::shared_ptr<PGresult>(res.release(), PQclear);
  }
  return out;
}

// Holds back what is written to a TCP socket until released, then sends it
// in as few segments as it fills (TCP_CORK): the same bytes, fewer segments.
// A Unix socket refuses the option, and its writes go as they come.
class TcpCork {
 public:
  TcpCork(int socket, bool wanted) : socket_(socket), held_(wanted && set(1)) {}
  ~TcpCork() { release(); }
  TcpCork(const TcpCork&) = delete;
  TcpCork& operator=(const TcpCork&) = delete;
  void release() {
    if (held_) set(0);
    held_ = false;
  }

 private:
  bool set(int on) const {
    return ::setsockopt(socket_, IPPROTO_TCP, TCP_CORK, &on, sizeof on) == 0;
  }
  int socket_;
  bool held_;
};

// Two bound values alike: of one type, both NULL or equal. Texts, numbers and
// flags are compared as what they are, without the variant's generic way.
bool sameValue(const QVariant& a, const QVariant& b) {
  if (a.metaType() != b.metaType() || a.isNull() != b.isNull()) return false;
  const void* x = a.constData();
  const void* y = b.constData();
  switch (a.metaType().id()) {
    case QMetaType::QString:
      return *static_cast<const QString*>(x) == *static_cast<const QString*>(y);
    case QMetaType::Int: return *static_cast<const int*>(x) == *static_cast<const int*>(y);
    case QMetaType::LongLong:
      return *static_cast<const qlonglong*>(x) == *static_cast<const qlonglong*>(y);
    case QMetaType::Bool: return *static_cast<const bool*>(x) == *static_cast<const bool*>(y);
    default: return a == b;
  }
}

// Two statements alike to the last bound value: the one sent ahead answers the other.
bool sameStatement(const TBdStatement& a, const TBdStatement& b) {
  if (a.Form != b.Form || a.Binary != b.Binary || a.Params.size() != b.Params.size() ||
      a.Sql != b.Sql)
    return false;
  for (qsizetype i = 0; i < a.Params.size(); ++i) {
    const auto& [an, av] = a.Params.at(i);
    const auto& [bn, bv] = b.Params.at(i);
    if (an != bn || !sameValue(av, bv)) return false;
  }
  return true;
}

}  // namespace

TBdRows TBdConnection::execPg(const TBdStatement& st, TBdPlan plan) {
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
  std::shared_ptr<TBdPgShape> shape;  // a prepared statement's, kept for its next executions
  if (st.Params.isEmpty()) {
    if (!PQsendQuery(c, st.Sql.toUtf8().constData())) throw Exception(pgError(c, nullptr));
    res = finish();
  } else {
    const TBdPgStatement* found = findPg(*fConn, st);
    if (!found) {
      const TBdPgStatement p = newPg(st, plan, fConn->prepares + 1);
      if (!p.name.isEmpty()) {
        ++fConn->prepares;
        if (!PQsendPrepare(c, p.name.constData(), p.text.constData(), 0, nullptr))
          throw Exception(pgError(c, nullptr));
        finish();
      }
      found = &keepPg(*fConn, st, p);
    }
    const TBdPgStatement& p = *found;
    shape = p.shape;
    PgBound bound;
    bindPg(p, st, bound);
    if (!sendPg(c, p, bound, binaryResult(p, st))) throw Exception(pgError(c, nullptr));
    try {
      res = finish();
    } catch (...) {
      forgetPg(*fConn, st);
      throw;
    }
  }
  // The server names what the statement did ("INSERT 0 1").
  const bool inserted = qstrncmp(PQcmdStatus(res.get()), "INSERT ", 7) == 0;
  TBdRows out = rowsOf(std::move(res), shape, c, st);
  if (inserted && out.Affected > 0) replanAsTablesGrow(out.Affected);
  return out;
}

void TBdConnection::prefetch(const QList<TBdRead>& reads) {
  std::erase_if(fAhead, [](const TBdAhead& a) { return a.taken; });
  // Where a read cannot go ahead, its exec() sends it, or meets the fault that
  // keeps it from going, and says so as it always did.
  if (!fPg || fBusy || *fAborted || !fLost.isEmpty() || !fWorker || !fConn->pg) return;
  const auto kept = [this](const TBdRead& r) {
    return std::any_of(fAhead.begin(), fAhead.end(), [&](const TBdAhead& a) {
      return a.plan == r.Plan && sameStatement(a.st, r.St);
    });
  };
  const auto goes = [&](const TBdRead& r) {
    return isRead(r.St.Sql) && !r.St.Params.isEmpty() && (fAhead.empty() || !kept(r));
  };
  QList<TBdRead> some;  // when not all of them go
  const bool all = std::all_of(reads.begin(), reads.end(), goes);
  if (!all)
    for (const TBdRead& r : reads)
      if (goes(r)) some << r;
  if ((all ? reads : some).isEmpty()) return;
  fBusy = true;
  struct Idle {
    bool& busy;
    ~Idle() { busy = false; }
  } idle{fBusy};
  pipelinePg(all ? reads : some);
}

void TBdConnection::dropPrefetched(bool all) {
  if (all) {
    fAhead.clear();
    return;
  }
  std::erase_if(fAhead, [](const TBdAhead& a) { return a.taken || !a.nextTurn; });
  for (TBdAhead& a : fAhead) a.nextTurn = false;
}

qsizetype TBdConnection::prefetched() const {
  return qsizetype(std::count_if(fAhead.begin(), fAhead.end(),
                                 [](const TBdAhead& a) { return !a.taken; }));
}

std::optional<TBdRows> TBdConnection::takeAhead(const TBdStatement& st, TBdPlan plan) {
  const auto it = std::find_if(fAhead.begin(), fAhead.end(), [&](const TBdAhead& a) {
    return !a.taken && a.plan == plan && sameStatement(a.st, st);
  });
  if (it == fAhead.end()) return std::nullopt;
  TBdAhead& a = *it;
  a.taken = true;
  // Refused as any statement is once the program is ending, unless it was the
  // one running then.
  if (*fAborted && !a.ranIntoAbort) return std::nullopt;
  if (!a.error.isEmpty()) throw Exception(a.error);
  return std::move(a.rows);
}

// Each read goes as its execution and a sync point, the texts not prepared yet
// with their preparation in front, all before the first result is read. Their
// results are then read in order, each within a deadline of its own from the
// end of the one before, as if it had been sent then. A failure of the
// connection (lost, cut at a deadline, the program ending) ends the reading:
// the read it met gets its message, the later ones are not kept, and their
// exec() finds the connection given up as it would have.
void TBdConnection::pipelinePg(const QList<TBdRead>& reads) {
  PGconn* c = fConn->pg;
  awaitCancelSent(*fConn);
  if (!PQenterPipelineMode(c)) return;
  struct Sent {
    const TBdRead* read;
    bool prepared;  // its preparation went in front
    std::shared_ptr<TBdPgShape> shape;
  };
  std::vector<Sent> sent;
  sent.reserve(size_t(reads.size()));
  // libpq sends at every sync point: held until the last is written, the
  // reads leave together, in as few segments as they fill.
  TcpCork cork(PQsocket(c), reads.size() > 1);
  for (const TBdRead& r : reads) {
    const TBdPgStatement* found = findPg(*fConn, r.St);
    bool prepared = false;
    if (!found) {
      const TBdPgStatement p = newPg(r.St, r.Plan, fConn->prepares + 1);
      if (!p.name.isEmpty()) {
        if (!PQsendPrepare(c, p.name.constData(), p.text.constData(), 0, nullptr)) break;
        ++fConn->prepares;
        prepared = true;
      }
      found = &keepPg(*fConn, r.St, p);
    }
    PgBound bound;
    bindPg(*found, r.St, bound);
    if (!sendPg(c, *found, bound, binaryResult(*found, r.St)) || !PQpipelineSync(c)) {
      // Not sent whole: its exec() sends it again and meets what stopped it.
      if (prepared) forgetPg(*fConn, r.St);
      break;
    }
    ++fConn->executions;
    sent.push_back({&r, prepared, found->shape});
  }
  cork.release();
  // Once a cancel was asked for, a later read may be what it reached: only a
  // success of those is kept, a failure goes again from its exec().
  bool cancelAsked = false;
  bool broken = false;
  for (const Sent& s : sent) {
    const TBdStatement& st = s.read->St;
    TBdPgWait wait;
    wait.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fDeadlineMs);
    // The preparation's result comes first, when it was sent; of the
    // execution's, the last one counts, as for a statement sent alone.
    PgResult prepare, last;
    QString error;
    try {
      for (int nulls = 0;;) {
        PGresult* r = pgWait(st.Sql, wait);
        if (!r) {
          // Ends the results of one statement; when the connection has ended,
          // or nothing comes but that, nothing more will.
          if (PQstatus(c) == CONNECTION_BAD || ++nulls > 2) break;
          continue;
        }
        nulls = 0;
        if (PQresultStatus(r) == PGRES_PIPELINE_SYNC) {
          PQclear(r);
          break;
        }
        (s.prepared && !prepare ? prepare : last).reset(r);
      }
    } catch (const std::exception& e) {
      error = messageOf(e);
      broken = true;
    }
    // A failed preparation is what its execution met.
    PGresult* failed = nullptr;
    if (prepare && PQresultStatus(prepare.get()) != PGRES_COMMAND_OK) failed = prepare.get();
    const ExecStatusType status = last ? PQresultStatus(last.get()) : PGRES_FATAL_ERROR;
    if (!failed && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) failed = last.get();
    if (broken && failed && wait.stage < 2) {
      // The server ended the connection after it told why (the statement is
      // then never past its deadline): both, as libpq gives them to a
      // statement sent alone.
      error = pgError(c, failed);
      const QString end = QString::fromUtf8(PQerrorMessage(c)).trimmed();
      if (!end.isEmpty() && !error.contains(end)) error += QLatin1Char('\n') + end;
    } else if (error.isEmpty() && (failed || !last)) {
      error = pgError(c, failed);
      if (wait.cancelled)
        error = deadlineMessage(statementName(st.Sql)) + QStringLiteral(" (") + error +
                QLatin1Char(')');
    }
    if (!broken && PQstatus(c) == CONNECTION_BAD) broken = true;
    cancelAsked = cancelAsked || wait.cancelled;
    TBdAhead a;
    a.st = st;
    a.plan = s.read->Plan;
    a.nextTurn = s.read->NextTurn;
    a.ranIntoAbort = *fAborted;
    if (!error.isEmpty()) {
      forgetPg(*fConn, st);
      if (broken && fLost.isEmpty() && PQstatus(c) == CONNECTION_BAD)
        fLost = QStringLiteral("The database connection was lost: ") + error;
      a.error = error;
      if (!cancelAsked || wait.cancelled || broken || *fAborted) fAhead.push_back(std::move(a));
    } else {
      try {
        a.rows = rowsOf(std::move(last), s.shape, c, st);
      } catch (const std::exception& e) {
        a.error = messageOf(e);
      }
      fAhead.push_back(std::move(a));
    }
    if (broken || *fAborted) break;
  }
  // Left in pipeline mode only when the connection is of no further use.
  if (!PQexitPipelineMode(c) && fLost.isEmpty() && !*fAborted)
    fLost = QStringLiteral("The database connection was lost: ") + pgError(c, nullptr);
}

// A kept plan fits the table as it was when the plan was made. A cold import
// fills its tables from (nearly) empty, and a plan made for a table of a few
// rows goes on scanning it whole once it holds thousands. That holds for the
// server's own foreign-key checks too, which no setting of a statement
// reaches, and the server's statistics, which would re-plan them, may come
// late or never. So each time the rows this connection inserted have doubled,
// every plan of the session is made afresh at its next execution: a handful
// of statements for a whole import.
void TBdConnection::replanAsTablesGrow(int inserted) {
  fConn->inserted += inserted;
  if (fConn->inserted < fConn->replanAt) return;
  while (fConn->replanAt <= fConn->inserted) fConn->replanAt *= 2;
  try {
    execPg(TBdStatement{QStringLiteral("DISCARD PLANS"), {}}, TBdPlan::Kept);
  } catch (const std::exception&) {
    // The insert stands. The plans stay as they were; a broken connection
    // fails the next statement.
  }
}
