#pragma once

// The only path to the access-control database: finds it from the server's own
// configuration, opens one connection (MS SQL Server over ODBC/FreeTDS, or
// PostgreSQL), learns the optional columns from the database version and reads
// and writes employees, groups, positions, photos, e-mail addresses and
// telephone numbers. Every operation logs its own failures and never throws.
//
// The statements travel over one TBdConnection (sync/BdConnection.h), which
// says how.

#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

#include "sync/BdConnection.h"
#include "sync/BdDriverTypes.h"
#include "sync/BdSql.h"
#include "sync/Conf.h"
#include "sync/ConnectionString.h"
#include "sync/KeyConvert.h"
#include "sync/PhoneNumber.h"
#include "sync/ServerConfig.h"

class QObject;

// Answer of a lookup: an error is never taken for "not found", which would
// make the caller insert a second row.
enum class TBdFind { NotFound, Found, Error };

// What GetEmployee looks a user up by (TBdDriver::SendLookupsAhead).
struct TBdLookupKeys {
  QString AdId;
  QString StoredId;
  qint64 Tab = 0;
};

class TBdDriver {
 public:
  // `Conf` is the settings object of its owner, which outlives the driver;
  // the driver reads the database's place into it (Init) and loads and saves
  // it below the common app-data folder of `AppName` when asked to.
  TBdDriver(TConf& Conf, const QString& AppName, const QString& aver, bool aIsAdSync);
  virtual ~TBdDriver();
  TBdDriver(const TBdDriver&) = delete;
  TBdDriver& operator=(const TBdDriver&) = delete;

  // Log handlers: `Onlog` is called directly, `OnlogThr` through the main
  // thread's queue (at once on the main thread; dropped when the driver is gone
  // first). Lines logged before a handler was set are handed to it when it is set.
  void SetOnlog(TBdLogProc p);
  void SetOnlogThr(TBdLogProc p);
  const TBdLogProc& Onlog() const { return fOnLog; }
  const TBdLogProc& OnlogThr() const { return fOnLogThr; }

  TConf& Conf() { return fConf; }
  const QString& BdVersion() const { return fBdVersion; }
  bool IsInit() const { return fIsInit; }
  bool IsPgBd() const { return fIsPgBd; }
  const TEmpGrVer& EmpGrVer() const { return fEmpGrVer; }
  const QString& UuidStr() const { return fUuidStr; }
  const QString& AppName() const { return fAppName; }

  // Server configuration, connection, version and the adid column. With the
  // writes held (a preview) a missing column is not added: the driver then
  // reads as if it were there and empty, and AdIdColumnMissing() says so.
  bool Init();
  [[nodiscard]] bool AdIdColumnMissing() const { return fAdIdMissing; }
  // The settings file; failures are logged ("LoadSettings", "SaveSettings").
  bool LoadSettings();
  bool SaveSettings();

  static QString ColDict2Name(TColEnum Cd) { return ::ColDict2Name(Cd); }
  static QString KeyConvert(const QString& key, const QString& FormatId,
                            const QString& SiteCod = {}) {
    return ::KeyConvert(key, FormatId, SiteCod);
  }

  // --- employee groups
  bool GetEmployeeGroupDict();
  // Appends "id=name" per group directly under ParentId (top level when empty).
  bool GetEmployeeGroups(const QString& ParentId, QStringList& List);
  TBdFind GetEmployeeGroup(const QString& Id, temployeegroup& EmpGr);
  // Inserts the group; the dictionary gets it under `fullname` ("&"-joined
  // levels), or under its own name when that is empty.
  bool AddEmployeeGroup(temployeegroup& EmpGr, const QString& fullname);
  bool AddEmployeeGroup(temployeegroup& EmpGr, const QStringList& levels);
  // The id of the group at path + Name, every missing level created. The text
  // form splits `path` at "&"; `Name` stays one level, even with an "&" in it.
  bool GetEmployeeGroopIdFromPath(const QString& path, const QString& Name, QString& Id);
  // The same for a path given as its names from the top level down.
  bool GetEmployeeGroopIdFromPath(const QStringList& levels, QString& Id);
  // Id of a full path in the loaded dictionary.
  bool FindGroupInDict(const QStringList& levels, QString& Id) const;
  // The path of a group of the loaded dictionary, from the top level down;
  // empty for an unknown id.
  [[nodiscard]] QStringList GroupPathOf(const QString& Id) const;
  int GroupDictCount() const { return fGrDict.Count(); }

  // --- employees
  TBdFind GetEmployee(const QString& Val, TEmpSerchCond SerchCond, temployee& Emp);
  bool AddEmployee(temployee& Emp);
  // The employees that carry a directory id (id, names, lock, adid); none
  // where the database has no adid column.
  bool GetDirectoryEmployees(QList<temployee>& List);
  // True when a row was updated; false without a statement when nothing changed.
  bool SaveEmployee(temployee& Emp);
  static bool IsValidUUID(const QString& Value);
  // Day, month, year or year, month, day; four-digit years only.
  static bool TryStrToDate(const QString& S, QDate& ADate);

  // --- positions, photos, e-mail, telephone
  bool GetEmployeePositionDict();
  bool GetEmployeePositionIdFromName(const QString& Name, QString& Id);
  int PositionDictCount() const { return fPosDict.Count(); }
  bool FindPositionInDict(const QString& Name, QString& Id) const { return fPosDict.GetId(Name, Id); }
  [[nodiscard]] QString PositionNameOf(const QString& Id) const;
  // True when a row was inserted or updated. A stored photo equal to the new
  // one is not written again.
  bool AddEmployeePhoto(const QString& EmployeeId, quint8 PhotoNumber, QIODevice* Photo,
                        bool ExsistingEmp, bool NoUpdPhoto);
  bool AddEmployeePhoto(const QString& EmployeeId, quint8 PhotoNumber, const QByteArray& Photo,
                        bool ExsistingEmp, bool NoUpdPhoto);
  bool AddEmployeePhoto(const QString& EmployeeId, quint8 PhotoNumber, const QString& PhotoDir,
                        const QString& PhotoName, const QString& Mask, bool ExsistingEmp,
                        bool NoUpdPhoto);
  bool SaveEmployeeEmail(const QString& EmployeeId, const QString& Email,
                         const QString& Description, bool ExsistingEmp);
  bool SaveEmployeePhone(const QString& EmployeeId, const TPhoneNumber& Phone, bool ExsistingEmp);
  static bool IsValidEmail(const QString& Value);

  // --- reads sent ahead: the statements the calls above will make, sent
  // together in one round trip (PostgreSQL; nothing on MS SQL Server), so that
  // those calls take their results (sync/BdConnection.h, prefetch()). A write,
  // and DropReadsAhead(), drop what was not taken. Failures reach the calls.
  // GetEmployee by directory id, by id when `StoredId` is one (empty: none) and
  // by table number when `Tab` > 0, in that order.
  void SendLookupsAhead(const QString& AdId, const QString& StoredId, qint64 Tab);
  // The reads of photo 1, the e-mail address and the telephone number of an
  // existing employee, as AddEmployeePhoto, SaveEmployeeEmail and
  // SaveEmployeePhone make them; with them, when `Next` is given, the next
  // user's lookups (as SendLookupsAhead), kept past one DropReadsAhead().
  void SendContactReadsAhead(const QString& EmployeeId, bool Photo, bool Email, bool Phone,
                             const TBdLookupKeys* Next = nullptr);
  // Drops what this user's calls did not take; the next user's lookups stay,
  // unless `All`.
  void DropReadsAhead(bool All = false) { fConnection.dropPrefetched(All); }

  // --- helpers of Init, public for their own checks
  static bool VersionAtLeast(const QString& Version, const QString& Minimum);
  // The pieces Init stands on (sync/ServerConfig.h, sync/ConnectionString.h).
  static TServConf ReadServerConfig(const QString& path) { return ::ReadServerConfig(path); }
  static constexpr qint64 kMaxServerConfigSize = ::kMaxServerConfigSize;
  static QString ServerConfigPath() { return ::ServerConfigPath(); }
  static TPgConnParams ParsePgConnectionString(const QString& s,
                                               const THostResolver& resolve = {}) {
    return ::ParsePgConnectionString(s, resolve);
  }
  static QString MsSqlConnectionString(const TConf& Conf, const THostResolver& resolve = {}) {
    return ::MsSqlConnectionString(Conf, resolve);
  }
  static QString MsSqlEncryption(const TConf& Conf, bool* given = nullptr,
                                 const THostResolver& resolve = {}) {
    return ::MsSqlEncryption(Conf, given, resolve);
  }
  // The connection's name in QSqlDatabase (for checks of the session).
  const QString& ConnectionName() const { return fConnection.name(); }

  // How long a statement may run before it is cancelled on the server (ms).
  // When the cancel does not end it either, its connection is cut and given up.
  static constexpr int kStatementDeadlineMs = TBdConnection::kDeadlineMs;
  int StatementDeadline() const { return fConnection.deadline(); }
  void SetStatementDeadline(int ms) { fConnection.setDeadline(ms); }
  // True once the connection was given up, or the server was found gone from
  // under it: every later statement fails at once.
  bool ConnectionLost() const { return fConnection.lost(); }
  // Ends the statement in progress at once and refuses every later one (the
  // program is ending); callable from any thread, also once the driver is gone.
  [[nodiscard]] std::function<void()> StatementAborter() const { return fConnection.aborter(); }
  // Failures logged so far (each one line "Ошибка: ..."), for a caller that
  // must tell whether all its work was done.
  int ErrorCount() const { return fErrors; }
  // Whom the calls are for (an employee, an entry); each failure line names
  // it until it is changed. Empty: nobody in particular.
  void SetSubject(const QString& Subject) { fSubject = Subject; }

  // What went to the database on the current connection: statements executed,
  // and statement texts prepared (each once, then executed with new values).
  using TBdTraffic = ::TBdTraffic;
  [[nodiscard]] TBdTraffic Traffic() const { return fConnection.traffic(); }
  // A preview: every statement but a SELECT is held back and counts as done
  // (sync/BdConnection.h); the dictionaries take what would have been added.
  void SetWritesHeld(bool Held) { fConnection.setWritesHeld(Held); }
  [[nodiscard]] bool WritesHeld() const { return fConnection.writesHeld(); }
  [[nodiscard]] qint64 HeldWrites() const { return fConnection.heldWrites(); }

 private:
  void Log(const QString& Text, const QString* Error = nullptr);
  void LogError(const QString& Context, const QString& Message) { Log(Context, &Message); }
  void deliver(const QString& line);

  bool GetServConf();
  bool LoadBase();
  bool GetBdVersion();

  BdSql::TBdDialect dialect() const;
  void appendLookups(QList<TBdRead>& Reads, const TBdLookupKeys& Keys, bool NextTurn) const;
  QString CheckAddGroup(const QStringList& levels, int index);
  bool insertGroup(temployeegroup& EmpGr, const QStringList& levels);
  TBdFind GetEmployeePhoto(const QString& EmployeeId, int PhotoNumber, temployeephoto& Photo);
  bool SaveEmployeePhoto(const temployeephoto& Photo);
  bool AddEmployeePhoto(const temployeephoto& Photo, bool Check);
  bool AddEmployeePosition(const temployeeposition& Position);

  TBdLogProc fOnLog;
  TBdLogProc fOnLogThr;
  std::unique_ptr<QObject> fLogContext;  // lives on the main thread
  QStringList fPending;                  // lines logged before any handler was set
  TConf& fConf;
  TBdConnection fConnection;
  int fErrors = 0;
  bool fIsPgBd = false;
  QString fAppName;
  QString fVersion;
  QString fUuidStr;
  QString fBdVersion;
  bool fIsInit = false;
  TIdNameDict fGrDict;
  TIdNameDict fPosDict;
  TEmpGrVer fEmpGrVer;
  bool fIsAdSync = false;
  bool fAdIdMissing = false;
  QString fSubject;
};

// The dictionary key of a group path: the names joined by "&", with "\" and "&"
// inside a name escaped, so that a name with "&" stays one level.
QString GroupPathKey(const QStringList& levels);
// The names of a key, unescaped.
QStringList GroupPathLevels(const QString& key);
