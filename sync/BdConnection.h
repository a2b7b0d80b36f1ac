#pragma once

// The one connection to the access-control database (MS SQL Server over
// ODBC/FreeTDS, or PostgreSQL) and how statements travel over it. It knows no
// table: TBdDriver builds the statements and reads the rows.
//
// How a statement travels, the whole rule:
// - One connection, opened by the first statement on the database thread and
//   never opened again; one statement at a time (one started from an event
//   handler while another waits is refused).
// - A statement text with values is prepared once per connection and then only
//   executed with the new values bound as parameters: one round trip per
//   execution. A statement that failed is prepared afresh the next time.
// - PostgreSQL keeps one plan for a prepared statement (a generic plan), so
//   that its executions are not planned again. Only the lookups of employees by
//   directory id and by table number are planned at every execution, with
//   their values: a cold import fills the employee table as it looks it up, and
//   a plan made while the table was small would go on scanning it whole. They
//   travel as one round trip each too, the text with the values.
// - A prepared PostgreSQL statement that asks for it (TBdStatement::Binary)
//   gets its results in binary form: the bytes of a bytea as they are, not as
//   twice as many hexadecimal digits. Its first result comes as text and shows
//   the columns' types; only when the driver reads each of them in binary form
//   as the very value its text gives do the later ones come in binary form,
//   else they stay text.
// - PostgreSQL plans kept on the connection, the server's own foreign-key
//   checks among them, are made afresh each time the rows the connection
//   inserted have doubled (one DISCARD PLANS each time, from 64 rows): a plan
//   made while a table was small would go on scanning it as it grows.
// - PostgreSQL statements go over libpq on the calling thread; MS SQL Server
//   statements through Qt's ODBC driver on the database thread (a queued call
//   there, a wake-up here). Either way the main thread lets window events
//   through every 40 ms while it waits.
// - Each statement has a deadline (deadline()): at the deadline the server is
//   asked to cancel it; when that does not end it within 0.5 s, the connection
//   is cut and given up, and every later statement fails at once. An abort
//   (aborter(), the program is ending) does the same at once, and every later
//   statement is refused.
// - Statements run in auto-commit, each in a transaction of its own; nothing is
//   retried.
// - Reads may be sent ahead (prefetch()): PostgreSQL gets them together in one
//   round trip (a pipeline, a sync point after each, so each is still its own
//   transaction and a failure fails only itself; over TCP held back until the
//   last is written, so that they leave in as few segments as they fill), each with its own deadline
//   counted from the end of the one before. The exec() of the very same
//   statement that follows takes its result, or its failure with the message
//   it would have had, instead of sending it again. A statement other than a
//   SELECT drops what was not taken: a write is never followed by a read from
//   before it. dropPrefetched() drops it too, but for the reads sent for the
//   caller's next turn. What was sent counts as executed also when it is
//   never taken.

#include <QAnyStringView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sync/BdSql.h"

class QObject;
class QThread;

// The PostgreSQL connection items the driver uses.
struct TPgConnParams {
  QString Host;
  int Port = 0;  // 0 = the client's default
  QString Database;
  QString Username;
  QString Password;
  // TLS as libpq names it: "disable" to "verify-full"; empty leaves libpq's
  // default (TLS when the server offers it). A file of CA certificates that
  // the server's certificate must chain to; empty: none given.
  QString SslMode;
  QString RootCertificate;
  // libpq's hostaddr, one entry per host (empty: libpq resolves it): a name
  // found to be loopback is pinned to the address it was found at, so that
  // the connection goes where the decision was made for.
  QString HostAddr;
  // Some host lies away from this machine, or its name was not found.
  bool Away = false;
};

// Where the connection goes: MS SQL Server through an ODBC connection string,
// or PostgreSQL.
struct TBdTarget {
  bool MsSql = false;
  QString Odbc;
  TPgConnParams Pg;
};

// A fetched result: every row is read before the statement returns. The values
// of a PostgreSQL result are converted only as they are asked for: most
// statements read a few of the columns they fetch.
struct TBdRows {
  QStringList Columns;       // lower case
  QList<QVariantList> Rows;  // ODBC: converted as they were fetched
  std::shared_ptr<struct pg_result> Pg;  // PostgreSQL: the result as libpq holds it
  int Affected = -1;

  bool next();  // to the next row; false after the last
  // Of the current row, the column's name ignoring case.
  [[nodiscard]] QVariant value(QAnyStringView column) const;
  // The value as text, a null text for NULL: value(column).toString() without
  // the variant for a text column.
  [[nodiscard]] QString text(QAnyStringView column) const;
  int numRowsAffected() const { return Affected; }

 private:
  [[nodiscard]] qsizetype rowCount() const;
  [[nodiscard]] qsizetype columnOf(QAnyStringView column) const;
  qsizetype fPos = -1;
  // Where the next column asked for is looked for first: readers ask for
  // them in the order of the statement.
  mutable qsizetype fNextColumn = 0;
};

// How PostgreSQL plans a statement: once, the plan kept for every execution
// (Kept), or at every execution with its values (EachTime).
enum class TBdPlan { Kept, EachTime };

// What went to the database on the current connection: statements executed,
// and statement texts prepared (each once, then executed with new values).
struct TBdTraffic {
  qint64 Executions = 0;
  qint64 Prepares = 0;
};

// A read to send ahead: the statement and how it is planned, as exec() will
// be asked for it. A read for the caller's next turn outlives one
// dropPrefetched(), so that it can travel with this turn's reads.
struct TBdRead {
  TBdStatement St;
  TBdPlan Plan = TBdPlan::Kept;
  bool NextTurn = false;
};

class TBdConnection {
 public:
  // Starts the database thread; nothing is opened yet.
  TBdConnection();
  // Closes the connection (see close()).
  ~TBdConnection();
  TBdConnection(const TBdConnection&) = delete;
  TBdConnection& operator=(const TBdConnection&) = delete;

  // Sets up a fresh connection to `target` in place of any earlier one; the
  // first statement opens it. Throws Exception when the database's driver is
  // missing.
  void open(const TBdTarget& target);
  // Closes the connection and ends the database thread; a thread still inside
  // a statement that nothing could end is left to the end of the process.
  void close();

  // Runs the statement (opening the connection with the first one) and fetches
  // its whole result; throws Exception with the database's message. See the
  // rule at the top of this file.
  TBdRows exec(const TBdStatement& st, TBdPlan plan = TBdPlan::Kept);
  // Sends the SELECTs of `reads` ahead, in one round trip, and keeps their
  // results for the exec() of each that follows, beside what is kept and not
  // taken; a read kept and not taken is not sent again. Never throws: where
  // nothing can be sent (MS SQL Server, a connection not yet opened, given up
  // or busy) nothing is, and the exec() meets the fault itself. See the rule
  // at the top of this file.
  void prefetch(const QList<TBdRead>& reads);
  // Drops the results sent ahead and not taken, but for those sent for the
  // next turn, which become this turn's; `all` drops those too.
  void dropPrefetched(bool all = false);
  // Results sent ahead and not yet taken.
  [[nodiscard]] qsizetype prefetched() const;
  // The column names of a table, as the database's driver reports them;
  // throws Exception like exec().
  QStringList columns(const QString& table);

  // How long a statement may run before it is cancelled on the server (ms).
  // When the cancel does not end it either, its connection is cut and given up.
  static constexpr int kDeadlineMs = 10000;
  int deadline() const { return fDeadlineMs; }
  void setDeadline(int ms) { fDeadlineMs = ms; }
  // True once the connection was given up, or the server was found gone from
  // under it: every later statement fails at once.
  bool lost() const { return !fLost.isEmpty(); }
  // Ends the statement in progress as its deadline would, at once, and
  // refuses every later one: the program is ending. Callable from any thread,
  // also once this object is gone.
  [[nodiscard]] std::function<void()> aborter() const;
  [[nodiscard]] TBdTraffic traffic() const;
  // While held, a statement other than a SELECT is not sent: it counts as
  // done on one row (a preview decides on as the real run would after it).
  void setWritesHeld(bool held) { fWritesHeld = held; }
  [[nodiscard]] bool writesHeld() const { return fWritesHeld; }
  // The statements held back so far.
  [[nodiscard]] qint64 heldWrites() const { return fHeldWrites; }
  // The connection's name in QSqlDatabase.
  const QString& name() const { return fName; }

 private:
  // Refuses a statement while another runs, on a closed connection and on one
  // that was given up.
  void checkReady() const;
  // Runs `fn` on the database thread; on the main thread its events keep being
  // dispatched meanwhile unless `keepEventsRunning` is false.
  void onWorker(const std::function<void()>& fn, bool keepEventsRunning = true);
  // Runs `fn` on the database thread within the statement deadline: a queued
  // call there and a wake-up here; on the main thread, window events are let
  // through every 40 ms while it runs. False when it ended only after it was
  // cancelled on the server; throws Exception, naming the statement `what`,
  // when not even that ended it (the connection is then given up).
  [[nodiscard]] bool callWithDeadline(const std::function<void()>& fn, const QString& what);
  QString deadlineMessage(const QString& what) const;
  QString givenUpMessage() const;
  TBdRows execPg(const TBdStatement& st, TBdPlan plan);
  // The result of `st` as it was sent ahead, taken out of the store; throws
  // the failure it met. None when it was not sent ahead.
  [[nodiscard]] std::optional<TBdRows> takeAhead(const TBdStatement& st, TBdPlan plan);
  // Sends `reads` in one pipeline and collects what comes back (prefetch()).
  void pipelinePg(const QList<TBdRead>& reads);
  void replanAsTablesGrow(int inserted);
  // One statement's deadline: 0 running, 1 cancel sent, 2 connection cut.
  struct TBdPgWait {
    std::chrono::steady_clock::time_point deadline;
    int stage = 0;
    bool cancelled = false;
  };
  struct pg_result* pgWait(const QString& sql, TBdPgWait& w);
  // Opens the connection on the database thread (the first statement does it).
  void openOnWorker();

  QString fName;
  // The connection as the database thread holds it; shared, because a
  // statement that was given up may still hold it after this object is gone.
  std::shared_ptr<struct TBdConnState> fConn;
  bool fPg = false;
  bool fBusy = false;  // a statement is running
  bool fWritesHeld = false;
  qint64 fHeldWrites = 0;
  int fDeadlineMs = kDeadlineMs;
  QString fLost;                     // why the connection was given up
  std::shared_ptr<std::atomic<bool>> fAborted = std::make_shared<std::atomic<bool>>(false);
  bool fStuck = false;               // the database thread never came back
  std::unique_ptr<QThread> fThread;  // owns the connection
  std::unique_ptr<QObject> fWorker;  // lives on fThread
  std::vector<struct TBdAhead> fAhead;  // results sent ahead, not yet taken
};
