/*
 * Turns requests about groups, employees, positions, photos, e-mails and telephones into
 * statements built by BdSql, runs them over one TBdConnection and copies the rows into record
 * objects. Init() comes first: it reads the server configuration, sets the connection up, reads
 * the database version and checks the directory-id column, and what it learns shapes later
 * statements through dialect(). Group paths and position names are answered from two dictionaries,
 * loaded by their own methods and extended after each successful insert. A statement that fails is
 * caught where it runs, logged, and reported as false or TBdFind::Error.
 */
#include "sync/BdDriver.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <functional>

#include "platform/Exception.h"
#include "sync/BdMigration.h"
#include "sync/Conf.h"
#include "sync/ConnectionString.h"
#include "sync/PhoneNumber.h"

namespace {

// Only the lookup by primary key keeps its plan (sync/BdConnection.h).
TBdPlan lookupPlan(TEmpSerchCond SerchCond) {
  return SerchCond == EscId ? TBdPlan::Kept : TBdPlan::EachTime;
}

// NULL comes back as a null text, so isEmpty() holds for NULL and for an empty string alike. The
// group tree relies on this to recognise a top-level group by its parentid.
QString str(const TBdRows& q, const char* field) {
  return q.text(QLatin1String(field));
}

// Timestamps are kept as wall-clock values in UTC: the session runs in UTC, so
// what is written is what is read back.
QDateTime wallClock(const QVariant& v) {
  if (v.isNull()) return {};
  const QDateTime dt = v.toDateTime();
  if (!dt.isValid()) return {};
  // The date and time are relabelled as UTC, not converted: 10:00 stays 10:00 whatever the zone of
  // this machine. toUTC() would shift the value by the local offset.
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

}  // namespace

// Joins the levels with '&' and puts a backslash before any '&' or '\' inside a name, so that a
// name holding the separator cannot be mistaken for two levels: {"A&B", "C"} gives A\&B&C. An
// empty list and a list of one empty name both give the empty key, which callers treat as no path.
QString GroupPathKey(const QStringList& levels) {
  if (levels.isEmpty()) return {};
  // Room for the names and the separators; escapes are not counted, so a name that needs them may
  // make the text grow once more.
  qsizetype size = levels.size() - 1;
  for (const QString& s : levels) size += s.size();
  QString key;
  key.reserve(size);
  for (qsizetype i = 0; i < levels.size(); ++i) {
    if (i > 0) key += QLatin1Char('&');
    const QString& s = levels.at(i);
    qsizetype from = 0;
    for (qsizetype j = 0; j < s.size(); ++j) {
      if (s.at(j) != QLatin1Char('\\') && s.at(j) != QLatin1Char('&')) continue;
      key.append(QStringView(s).sliced(from, j - from)).append(QLatin1Char('\\'));
      // The next piece starts at the special character itself, so it is copied right after its
      // backslash. For "A&B" the loop appends A and a backslash at j = 1, and the last append adds
      // &B.
      from = j;
    }
    key.append(QStringView(s).sliced(from));
  }
  return key;
}

// Reverses GroupPathKey: A\&B&C gives "A&B" and "C". The empty key gives no levels, not one empty
// level.
QStringList GroupPathLevels(const QString& key) {
  QStringList levels;
  if (key.isEmpty()) return levels;
  QString level;
  for (qsizetype i = 0; i < key.size(); ++i) {
    const QChar c = key.at(i);
    // A backslash makes the next character part of the name, whatever it is. One at the very end
    // has nothing to escape and is kept as an ordinary character.
    if (c == QLatin1Char('\\') && i + 1 < key.size()) {
      level += key.at(++i);
    } else if (c == QLatin1Char('&')) {
      levels << level;
      level.clear();
    } else {
      level += c;
    }
  }
  // No separator follows the last level, so it is added here.
  levels << level;
  return levels;
}

// ---------------------------------------------------------------------------

TBdDriver::TBdDriver(TConf& Conf, const QString& AppName, const QString& aver, bool aIsAdSync)
    : fConf(Conf), fAppName(AppName), fVersion(aver), fIsAdSync(aIsAdSync) {
  // Serves as the receiver of queued log calls. It is moved to the application's thread because a
  // queued call runs on the thread its receiver belongs to, and the driver may be built on another
  // one. Calls still queued when it is destroyed are discarded by Qt.
  fLogContext = std::make_unique<QObject>();
  if (QCoreApplication* app = QCoreApplication::instance())
    fLogContext->moveToThread(app->thread());
}

TBdDriver::~TBdDriver() {
  fIsInit = false;
  fConnection.close();
}

void TBdDriver::SetOnlog(TBdLogProc p) {
  fOnLog = std::move(p);
  // Lines logged before there was a receiver are handed over now, in order. The list is emptied
  // before the loop because deliver() may add to it again, as it does when `p` is empty and no
  // other receiver is set.
  const QStringList pending = std::exchange(fPending, {});
  for (const QString& line : pending) deliver(line);
}

void TBdDriver::SetOnlogThr(TBdLogProc p) {
  fOnLogThr = std::move(p);
  // Lines held so far go out only if SetOnlog() has not already taken them; a receiver set second
  // sees just the lines logged from then on.
  const QStringList pending = std::exchange(fPending, {});
  for (const QString& line : pending) deliver(line);
}

// The pointer, not the text, decides what is an error: an empty but non-null Error still raises
// fErrors and gets the current subject added.
void TBdDriver::Log(const QString& Text, const QString* Error) {
  if (!Error) {
    deliver(BdLogLine(Text, nullptr));
    return;
  }
  ++fErrors;
  deliver(withSubject(BdLogLine(Text, Error), fSubject));
}

void TBdDriver::deliver(const QString& line) {
  if (!fOnLog && !fOnLogThr) {
    fPending << line;
    return;
  }
  if (fOnLogThr) {
    // This receiver is called on the application's thread: directly when already there or when no
    // application object exists, otherwise through a queued call. The queued call holds copies of
    // the function and the line, since both may have changed by the time it runs.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
      fOnLogThr(line);
    } else {
      QMetaObject::invokeMethod(
          fLogContext.get(), [fn = fOnLogThr, line] { fn(line); }, Qt::QueuedConnection);
    }
  }
  // Called on whatever thread logged the line, unlike fOnLogThr. With both receivers set, each
  // gets the line.
  if (fOnLog) fOnLog(line);
}

// --- settings ----------------------------------------------------------------

bool TBdDriver::LoadSettings() {
  // Messages about the settings go straight to deliver(), so they neither raise fErrors nor carry
  // the current subject.
  return fConf.LoadSettings(TConf::SettingsDir(fAppName), [this](const QString& l) { deliver(l); });
}

bool TBdDriver::SaveSettings() {
  return fConf.SaveSettings(TConf::SettingsDir(fAppName), [this](const QString& l) { deliver(l); });
}

// --- server configuration and connection -------------------------------------

bool TBdDriver::GetServConf() {
  const QString path = ServerConfigPath();
  if (!QFileInfo::exists(path)) {
    // Logged without an error text, so an absent configuration file does not raise fErrors.
    Log(QStringLiteral("Ошибка подключения к базе. Запустите программу на сервере Vexmora"));
    return false;
  }
  try {
    // Read into a local first: when reading throws, fConf keeps the values it had. LoadBase()
    // later chooses the kind of database from these fields.
    const TServConf c = ReadServerConfig(path);
    fConf.SqlServerInstance = c.SqlServerInstance;
    fConf.SqlServerLogin = c.SqlServerLogin;
    fConf.SqlServerPassword = c.SqlServerPassword;
    fConf.SQLConnectionString = c.SQLConnectionString;
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetServConf"), messageOf(e));
    return false;
  }
}

bool TBdDriver::LoadBase() {
  try {
    // Stays false until the target has been accepted, so a failure on the way does not leave the
    // driver marked as PostgreSQL.
    fIsPgBd = false;
    TBdTarget target;
    // A login in the configuration selects MS SQL Server. Without one, SQLConnectionString is
    // parsed as a PostgreSQL connection string.
    target.MsSql = !fConf.SqlServerLogin.isEmpty();
    bool clear = false;
    // Of an item given twice the last counts, as in the service's own client.
    for (const QString& name : RepeatedConnectionItems(fConf.SQLConnectionString))
      Log(QStringLiteral("Внимание: в строке подключения server.config параметр \"%1\" задан "
                         "несколько раз; действует последнее значение")
              .arg(name));
    if (target.MsSql) {
      target.Odbc = MsSqlConnectionString(fConf, &ResolveHostName);
      bool given = false;
      // Both conditions are needed for the warning: the mode must be "request", and the call must
      // have reported through `given` that it was set.
      clear = MsSqlEncryption(fConf, &given, &ResolveHostName) == QLatin1String("request") && given;
    } else {
      // Whether the server is on this machine is decided by the addresses
      // its name has, and the connection goes to the address decided for.
      target.Pg = ParsePgConnectionString(fConf.SQLConnectionString, &ResolveHostName);
      const QString& mode = target.Pg.SslMode;
      // "disable" is warned about for any host. "allow" and "prefer" can end in an unencrypted
      // connection too, but are reported only when the server lies away from this machine. An
      // empty mode gives no warning.
      clear = mode == QLatin1String("disable") ||
              (target.Pg.Away && (mode == QLatin1String("allow") || mode == QLatin1String("prefer")));
    }
    // Asked for in so many words; said once, as each run connects once.
    if (clear)
      Log(
          QStringLiteral("Внимание: соединение с базой без обязательного шифрования (задано в "
                         "server.config): пароль базы может уйти открытым текстом"));
    // Nothing reaches the server yet. The connection is opened by the first statement, the one in
    // GetBdVersion(), so a wrong password or an unreachable host shows up there, while the catch
    // below meets unreadable settings and an absent database driver.
    fConnection.open(target);
    fUuidStr = target.MsSql ? QStringLiteral("uniqueidentifier") : QStringLiteral("uuid");
    fIsPgBd = !target.MsSql;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("LoadBase"), messageOf(e));
    return false;
  }
  return GetBdVersion();
}

// Built anew for each statement, so that it follows what LoadBase(), GetBdVersion() and the column
// check in Init() have settled. Statements get the directory id only when the driver works for a
// directory and the column exists.
BdSql::TBdDialect TBdDriver::dialect() const {
  BdSql::TBdDialect d;
  d.UuidType = fUuidStr.isEmpty() ? QStringLiteral("uuid") : fUuidStr;
  d.GrVer = fEmpGrVer;
  d.AdSync = fIsAdSync && !fAdIdMissing;
  return d;
}

bool TBdDriver::GetBdVersion() {
  fBdVersion.clear();
  try {
    TBdRows q = fConnection.exec(BdSql::GetBdVersion());
    const QString v = q.next() ? str(q, "value") : QString();
    Log(QStringLiteral("Версия базы: ") + v);
    fBdVersion = v;
    // Each threshold is tested by itself: 3.6.0 turns on the first flag alone, 3.6.2 the first
    // two, 4.0.0 all three. An empty or unreadable version turns on none, yet the method still
    // returns true, because the query itself succeeded.
    if (VersionAtLeast(fBdVersion, QStringLiteral("3.6.0")))
      fEmpGrVer.IsFloorTransfersInherited = true;
    if (VersionAtLeast(fBdVersion, QStringLiteral("3.6.2")))
      fEmpGrVer.IsOrganizationsInherited = true;
    if (VersionAtLeast(fBdVersion, QStringLiteral("4.0.0"))) fEmpGrVer.istagsinherited = true;
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetBdVersion"), messageOf(e));
    return false;
  }
}

// Compares number by number from the left, so 3.10.0 is at least 3.6.2 (10 > 6), which a
// comparison of texts would deny. Anything but three whole numbers separated by dots counts as not
// reaching the minimum; equal versions do reach it.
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

// The order is fixed: the configuration names the target, and the migration needs a connection
// that already works. fIsInit is set only after every step has succeeded.
bool TBdDriver::Init() {
  if (!GetServConf()) return false;
  if (!LoadBase()) return false;
  try {
    TBdMigration migration(fConnection, fIsPgBd,
                           [this](const QString& c, const QString& m) { LogError(c, m); });
    // The column is looked after only in directory mode. fAdIdMissing is filled by the call and
    // afterwards keeps the directory id out of dialect() and of the lookups.
    if (fIsAdSync && !migration.EnsureAdIdColumn(fAdIdMissing)) return false;
  } catch (...) {
    Log(QStringLiteral("Ошибка"));
    return false;
  }
  fIsInit = true;
  return true;
}

// --- employee groups ---------------------------------------------------------

bool TBdDriver::GetEmployeeGroupDict() {
  // Works in two passes, because a child's row may come before its parent's: first all names and
  // parent links are collected, then each path is resolved from them.
  try {
    TBdRows q = fConnection.exec(BdSql::GetEmployeeGroupDict(dialect()));
    QStringList order;
    QHash<QString, QString> names, parents;
    while (q.next()) {
      const QString id = str(q, "id");
      // An id that comes twice keeps its first place in the order, but takes the name and parent
      // of its last row.
      if (!names.contains(id)) order << id;
      names.insert(id, str(q, "name"));
      parents.insert(id, str(q, "parentid"));
    }
    // Cleared only once the rows have been read, so a failed query leaves the earlier dictionary
    // in use.
    fGrDict.clear();
    QHash<QString, QStringList> memo;
    QSet<QString> busy;
    // The names from the top level down; empty for a group under a removed or
    // missing parent and for a group in a cycle of parent links.
    std::function<QStringList(const QString&)> fullPath = [&](const QString& id) -> QStringList {
      const auto m = memo.constFind(id);
      if (m != memo.constEnd()) return *m;
      // `busy` holds the ids on the current chain of calls. With A under B and B under A,
      // resolving A asks for B, which asks for A again and gets an empty path here; B and then A
      // come out empty too, instead of recursing without end.
      if (busy.contains(id) || !names.contains(id)) return {};
      busy.insert(id);
      QStringList path;
      const QString parent = parents.value(id);
      if (parent.isEmpty()) {
        path << names.value(id);
      } else if (names.contains(parent)) {
        path = fullPath(parent);
        // An empty parent path is passed down, so a whole branch under an unresolved group stays
        // unresolved and does not appear as a top-level one.
        if (!path.isEmpty()) path << names.value(id);
      }
      busy.remove(id);
      // Siblings share their parent's path through this store. Empty results are not stored and
      // are worked out again when asked for.
      if (!path.isEmpty()) memo.insert(id, path);
      return path;
    };
    for (const QString& id : order) {
      // A group "R&D" under "Plant" is entered as Plant&R\&D. Groups with an empty key are left
      // out, so a search by path cannot land on them.
      const QString key = GroupPathKey(fullPath(id));
      if (!key.isEmpty()) fGrDict.Add(id, key);
    }
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeeGroupDict"), messageOf(e));
    return false;
  }
}

bool TBdDriver::GetEmployeeGroups(const QString& ParentId, QStringList& List) {
  try {
    TBdRows q = fConnection.exec(BdSql::GetEmployeeGroups(dialect(), ParentId));
    while (q.next()) {
      const QString name = str(q, "name");
      if (name == QStringLiteral("Неизвестные нарушители")) continue;
      // Entries are appended as id=name to whatever the caller's list already holds; it is not
      // cleared here.
      List << str(q, "id") + QLatin1Char('=') + name;
    }
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeeGroups"), messageOf(e));
    return false;
  }
}

// Tells a group that does not exist from a query that failed, so that a caller does not take a
// lost connection for an absent group. In neither case is EmpGr filled.
TBdFind TBdDriver::GetEmployeeGroup(const QString& Id, temployeegroup& EmpGr) {
  try {
    TBdRows q = fConnection.exec(BdSql::GetEmployeeGroup(dialect(), Id));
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
    // These columns are read only when the version has them; the same flags reach the statement
    // through dialect(). For an older database the fields keep the values EmpGr came with.
    if (fEmpGrVer.IsFloorTransfersInherited)
      EmpGr.IsFloorTransfersInherited =
          q.value(QStringLiteral("isfloortransfersinherited")).toBool();
    if (fEmpGrVer.IsOrganizationsInherited)
      EmpGr.IsOrganizationsInherited = q.value(QStringLiteral("isorganizationsinherited")).toBool();
    if (fEmpGrVer.istagsinherited)
      EmpGr.istagsinherited = q.value(QStringLiteral("istagsinherited")).toBool();
    return TBdFind::Found;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeeGroup"), messageOf(e));
    return TBdFind::Error;
  }
}

bool TBdDriver::insertGroup(temployeegroup& EmpGr, const QStringList& levels) {
  try {
    // Thrown inside the try block so that an empty name is logged and returned as false just like
    // a database failure.
    if (EmpGr.name.isEmpty()) throw Exception(QStringLiteral("Имя группы не может быть пустым"));
    TBdRows q = fConnection.exec(BdSql::AddEmployeeGroup(dialect(), EmpGr));
    // Entered only after the insert went through, so the dictionary never offers an id whose
    // insert failed. While the connection holds writes back, the insert counts as done, and later
    // lookups in a preview still find the group. Without levels the group is entered as a
    // top-level one.
    fGrDict.Add(EmpGr.Id, GroupPathKey(levels.isEmpty() ? QStringList{EmpGr.name} : levels));
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployeeGroup"), messageOf(e));
    return false;
  }
}

// `fullname` is split at every '&' with no regard to escapes: "A&B" means B under A. A name that
// itself contains '&' has to come through the overload that takes levels.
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

QStringList TBdDriver::GroupPathOf(const QString& Id) const {
  QString key;
  return fGrDict.GetName(Id, key) ? GroupPathLevels(key) : QStringList();
}

bool TBdDriver::GetEmployeeGroopIdFromPath(const QString& path, const QString& Name, QString& Id) {
  QStringList levels;
  // The check matters because splitting an empty text gives one empty level, and a group with an
  // empty name is refused. Path "A&B" with Name "C" becomes {"A", "B", "C"}; an empty path puts
  // Name at the top level.
  if (!path.isEmpty()) levels = path.split(QLatin1Char('&'));
  levels << Name;
  return GetEmployeeGroopIdFromPath(levels, Id);
}

// Finds the group or creates it together with the levels above it that do not exist. Id is empty
// whenever the result is false.
bool TBdDriver::GetEmployeeGroopIdFromPath(const QStringList& levels, QString& Id) {
  Id.clear();
  try {
    if (levels.isEmpty()) return false;
    if (FindGroupInDict(levels, Id)) return true;
    Id = CheckAddGroup(levels, int(levels.size()) - 1);
    return !Id.isEmpty();
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeeGroopIdFromPath"), messageOf(e));
    Id.clear();
    return false;
  }
}

// Returns the id of the group at levels[index], creating what is absent from the top down. For
// {"A", "B", "C"} with only A known, the calls go 2, 1, 0; A is found, B is inserted under it,
// then C under B. Each insert is a transaction of its own, so B stays even if C fails. An empty
// result means failure.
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
    LogError(QStringLiteral("CheckAddGroup"), messageOf(e));
    return {};
  }
}

// --- employees ---------------------------------------------------------------

TBdFind TBdDriver::GetEmployee(const QString& Val, TEmpSerchCond SerchCond, temployee& Emp) {
  // The column a preview left to the run holds no id yet.
  if (SerchCond == EscAdId && fAdIdMissing) return TBdFind::NotFound;
  try {
    const TBdStatement st = BdSql::GetEmployee(dialect(), Val, SerchCond);
    // The plan must be the one appendLookups() gave the same lookup: a result sent ahead is handed
    // over only to the very same statement, asked for in the same way.
    TBdRows q = fConnection.exec(st, lookupPlan(SerchCond));
    if (!q.next()) return TBdFind::NotFound;
    Emp.setId(str(q, "id"));
    Emp.setfirstname(str(q, "firstname"));
    Emp.setsecondname(str(q, "secondname"));
    Emp.setlastname(str(q, "lastname"));
    const QVariant tab = q.value(QStringLiteral("tablenumber"));
    // NULL becomes 0, which stands for no table number; appendLookups() sends no lookup for it.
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
    // Read only when the statement was built with the directory id; otherwise Emp keeps the one it
    // had.
    if (dialect().AdSync) Emp.setadid(str(q, "adid"));
    // Filling the record from the database is not a change. Without this, SaveEmployee() could
    // write back a record nobody had edited.
    Emp.ResetChanged();
    return TBdFind::Found;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployee"), messageOf(e));
    return TBdFind::Error;
  }
}

// Adds up to three lookups, one for each key present; an empty id or a table number of 0 or less
// is passed over. NextTurn lets the results outlive one dropPrefetched(), so they can travel with
// the current employee's reads.
void TBdDriver::appendLookups(QList<TBdRead>& Reads, const TBdLookupKeys& Keys,
                              bool NextTurn) const {
  const auto lookup = [&](const QString& Val, TEmpSerchCond SerchCond) {
    Reads << TBdRead{BdSql::GetEmployee(dialect(), Val, SerchCond), lookupPlan(SerchCond),
                     NextTurn};
  };
  if (!Keys.AdId.isEmpty() && !fAdIdMissing) lookup(Keys.AdId, EscAdId);
  if (!Keys.StoredId.isEmpty()) lookup(Keys.StoredId, EscId);
  // The number goes as decimal text, 42 as "42", because GetEmployee() takes its value as text and
  // the two statements must be equal.
  if (Keys.Tab > 0) lookup(QString::number(Keys.Tab), EscTab);
}

// Puts the lookups into one round trip; the GetEmployee() calls that follow then take their
// results without waiting for the server. A lookup with any other value is simply sent when it is
// asked for.
void TBdDriver::SendLookupsAhead(const QString& AdId, const QString& StoredId, qint64 Tab) {
  try {
    QList<TBdRead> reads;
    reads.reserve(3);
    appendLookups(reads, {AdId, StoredId, Tab}, false);
    fConnection.prefetch(reads);
  } catch (const std::exception&) {
    // Nothing went ahead: GetEmployee builds the statement again and says why.
  }
}

bool TBdDriver::GetDirectoryEmployees(QList<temployee>& List) {
  List.clear();
  // Without a usable directory-id column there are no such employees to list, so the answer is an
  // empty list and success.
  if (!dialect().AdSync) return true;
  try {
    TBdRows q = fConnection.exec(BdSql::GetDirectoryEmployees(dialect()));
    while (q.next()) {
      temployee e;
      e.setId(str(q, "id"));
      e.setfirstname(str(q, "firstname"));
      e.setsecondname(str(q, "secondname"));
      e.setlastname(str(q, "lastname"));
      e.setislocked(q.value(QStringLiteral("islocked")).toBool());
      e.setadid(str(q, "adid"));
      // Only the names, the lock and the two ids are filled here. Other fields keep what the
      // constructor gave them, so the full record has to come from GetEmployee().
      e.ResetChanged();
      List << e;
    }
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetDirectoryEmployees"), messageOf(e));
    return false;
  }
}

bool TBdDriver::AddEmployee(temployee& Emp) {
  try {
    TBdRows q = fConnection.exec(BdSql::AddEmployee(dialect(), Emp));
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployee ") + Emp.lastname() + QLatin1Char(' ') + Emp.firstname() +
                 QLatin1Char(' ') + Emp.secondname(),
             messageOf(e));
    return false;
  }
}

// False can mean that nothing was changed, that no row was affected, or that the statement failed;
// only the last is logged. The change marks are cleared on success alone, so a later call can try
// again.
bool TBdDriver::SaveEmployee(temployee& Emp) {
  if (!Emp.Changed()) return false;
  try {
    TBdRows q = fConnection.exec(BdSql::SaveEmployee(dialect(), Emp));
    if (q.numRowsAffected() < 1) return false;
    Emp.ResetChanged();
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("SaveEmployee"), messageOf(e));
    return false;
  }
}

// Accepts the id with or without braces. 32 digits and 4 hyphens make 36 characters, so a text of
// that length gets braces and a single pattern covers both forms.
bool TBdDriver::IsValidUUID(const QString& Value) {
  static const QRegularExpression re(QStringLiteral(
      "^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
  const QString s = Value.size() == 36 ? QLatin1Char('{') + Value + QLatin1Char('}') : Value;
  return re.match(s).hasMatch();
}

bool TBdDriver::TryStrToDate(const QString& S, QDate& ADate) {
  // Reset first, so that ADate is an invalid date whenever the result is false.
  ADate = QDate();
  QString s = S.trimmed();
  if (s.isEmpty()) return false;
  // Hyphens and dots are treated alike: 31-12-2024 is read as 31.12.2024, and 2024-12-31 as
  // 2024.12.31.
  s.replace(QLatin1Char('-'), QLatin1Char('.'));
  const QStringList parts = s.split(QLatin1Char('.'));
  if (parts.size() != 3) return false;
  // Four characters in the first part mean year first; otherwise the order is day, month, year. A
  // month in front is never assumed: 05.03.2024 is the fifth of March.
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
  // Leaves the length of months and leap years to QDate: 30.02.2024 is refused here, 29.02.2024 is
  // accepted.
  const QDate date(y, m, d);
  if (!date.isValid()) return false;
  ADate = date;
  return true;
}

// --- positions ---------------------------------------------------------------

bool TBdDriver::GetEmployeePositionDict() {
  try {
    TBdRows q = fConnection.exec(BdSql::GetEmployeePositionDict(dialect()));
    // Emptied only after the query has succeeded, so a failure keeps the earlier names.
    fPosDict.clear();
    while (q.next()) fPosDict.Add(str(q, "id"), str(q, "name"));
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeePositionDict"), messageOf(e));
    return false;
  }
}

// Looks the name up and inserts a new position when it is unknown. An empty name is refused before
// Id is touched; on later failures Id is empty.
bool TBdDriver::GetEmployeePositionIdFromName(const QString& Name, QString& Id) {
  if (Name.isEmpty()) return false;
  try {
    Id.clear();
    if (fPosDict.GetId(Name, Id)) return true;
    // The object is const, so its Id is fixed when it is built; the same value goes to the
    // database, the dictionary and the caller. A failed insert has already been logged by
    // AddEmployeePosition().
    const temployeeposition p(Name);
    if (!AddEmployeePosition(p)) return false;
    Id = p.Id;
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeePositionIdFromName"), messageOf(e));
    return false;
  }
}

QString TBdDriver::PositionNameOf(const QString& Id) const {
  QString name;
  return fPosDict.GetName(Id, name) ? name : QString();
}

bool TBdDriver::AddEmployeePosition(const temployeeposition& Position) {
  try {
    TBdRows q = fConnection.exec(BdSql::AddEmployeePosition(dialect(), Position));
    // As with groups, entered only after the insert, so the next employee with this position
    // causes no second row.
    fPosDict.Add(Position.Id, Position.name);
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployeePosition"), messageOf(e));
    return false;
  }
}

// --- photos ------------------------------------------------------------------

bool TBdDriver::AddEmployeePhoto(const QString& EmployeeId, quint8 PhotoNumber, QIODevice* Photo,
                                 bool ExsistingEmp, bool NoUpdPhoto) {
  // Reads the whole device into memory and passes the bytes on. A device that was closed is opened
  // here and left open for its owner to close.
  if (!Photo) return false;
  QByteArray bytes;
  try {
    if (!Photo->isOpen() && !Photo->open(QIODevice::ReadOnly))
      throw Exception(QStringLiteral("Cannot open the photo: ") + Photo->errorString());
    // The caller may have read from the device already, so it is taken from the start. A
    // sequential device cannot go back and is read from where it stands.
    if (!Photo->isSequential() && !Photo->seek(0))
      throw Exception(QStringLiteral("Cannot read the photo: ") + Photo->errorString());
    bytes = Photo->readAll();
    // readAll() has no error result of its own; no bytes from a device that reports a size is
    // taken as a failure. A device of size 0 passes as an empty picture.
    if (bytes.isEmpty() && Photo->size() > 0)
      throw Exception(QStringLiteral("Cannot read the photo: ") + Photo->errorString());
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployeePhoto_"), messageOf(e));
    return false;
  }
  return AddEmployeePhoto(EmployeeId, PhotoNumber, bytes, ExsistingEmp, NoUpdPhoto);
}

bool TBdDriver::AddEmployeePhoto(const QString& EmployeeId, quint8 PhotoNumber,
                                 const QByteArray& Photo, bool ExsistingEmp, bool NoUpdPhoto) {
  try {
    temployeephoto rec;
    // For an employee just created the search is skipped, which saves a round trip. True is
    // returned only when a row was inserted or updated; a picture left alone gives false without a
    // log line.
    if (ExsistingEmp) {
      switch (GetEmployeePhoto(EmployeeId, PhotoNumber, rec)) {
        case TBdFind::Error:
          return false;  // logged; inserting now could give a second photo
        case TBdFind::Found:
          // An equal picture is not written again.
          if (NoUpdPhoto || rec.photo == Photo) return false;
          // `rec` still holds the stored row's id and other fields, so only the picture changes in
          // the update.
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
    // No second check: the photo was either looked for above or belongs to a new employee.
    return AddEmployeePhoto(rec, false);
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployeePhoto_"), messageOf(e));
    return false;
  }
}

bool TBdDriver::AddEmployeePhoto(const QString& EmployeeId, quint8 PhotoNumber,
                                 const QString& PhotoDir, const QString& PhotoName,
                                 const QString& Mask, bool ExsistingEmp, bool NoUpdPhoto) {
  QString path = PhotoDir + QLatin1Char('/') + PhotoName;
  // Mask is appended only to a name without a suffix: "17" with ".jpg" becomes 17.jpg, while
  // "17.png" is used as it stands.
  if (QFileInfo(PhotoName).suffix().isEmpty()) path += Mask;
  if (!QFileInfo::exists(path)) {
    Log(QStringLiteral("Не найден файл ") + path);
    return false;
  }
  // The file is opened by the overload that takes a device and closed when `f` goes out of scope.
  QFile f(path);
  return AddEmployeePhoto(EmployeeId, PhotoNumber, &f, ExsistingEmp, NoUpdPhoto);
}

TBdFind TBdDriver::GetEmployeePhoto(const QString& EmployeeId, int PhotoNumber,
                                    temployeephoto& Photo) {
  try {
    TBdRows q = fConnection.exec(BdSql::GetEmployeePhoto(dialect(), EmployeeId, PhotoNumber));
    if (!q.next()) return TBdFind::NotFound;
    Photo.Id = str(q, "id");
    Photo.employeeid = str(q, "employeeid");
    Photo.photonumber = q.value(QStringLiteral("photonumber")).toInt();
    const QVariant pic = q.value(QStringLiteral("photo"));
    // For a NULL picture the record keeps the bytes it came with; the caller above passes a fresh
    // record, so there they are empty.
    if (!pic.isNull()) Photo.photo = pic.toByteArray();
    Photo.modificationdatetime = wallClock(q.value(QStringLiteral("modificationdatetime")));
    Photo.employeeimagetype = q.value(QStringLiteral("employeeimagetype")).toInt();
    return TBdFind::Found;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeePhoto"), messageOf(e));
    return TBdFind::Error;
  }
}

bool TBdDriver::SaveEmployeePhoto(const temployeephoto& Photo) {
  try {
    TBdRows q = fConnection.exec(BdSql::SaveEmployeePhoto(dialect(), Photo));
    // False without a log line means that no row was affected.
    return q.numRowsAffected() > 0;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("SaveEmployeePhoto"), messageOf(e));
    return false;
  }
}

bool TBdDriver::AddEmployeePhoto(const temployeephoto& Photo, bool Check) {
  try {
    // With Check set, an existing photo of that number ends the call with false before anything is
    // inserted; this costs one more query.
    if (Check) {
      TBdRows c = fConnection.exec(
          BdSql::CheckEmployeePhoto(dialect(), Photo.employeeid, Photo.photonumber));
      if (c.next()) return false;
    }
    TBdRows q = fConnection.exec(BdSql::AddEmployeePhoto(dialect(), Photo));
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployeePhoto"), messageOf(e));
    return false;
  }
}

// Sends the reads that the photo, e-mail and telephone methods are about to make, along with the
// lookups for the next employee when `Next` is given. Results are unaffected if something is not
// taken from here: a write drops the results still waiting, and later reads then go to the server
// themselves.
void TBdDriver::SendContactReadsAhead(const QString& EmployeeId, bool Photo, bool Email, bool Phone,
                                      const TBdLookupKeys* Next) {
  try {
    QList<TBdRead> reads;
    reads.reserve(6);
    // Asks for photo number 1, so only a request for that number is answered from it. The default
    // plan matches the exec() calls in GetEmployeePhoto(), SaveEmployeeEmail() and
    // SaveEmployeePhone().
    if (Photo) reads << TBdRead{BdSql::GetEmployeePhoto(dialect(), EmployeeId, 1)};
    if (Email) reads << TBdRead{BdSql::GetEmployeeEmail(dialect(), EmployeeId)};
    if (Phone) reads << TBdRead{BdSql::GetEmployeePhone(dialect(), EmployeeId)};
    if (Next) appendLookups(reads, *Next, true);
    fConnection.prefetch(reads);
  } catch (const std::exception&) {
    // Nothing went ahead: the reads go one by one and say why they fail.
  }
}

// --- e-mail and telephone ------------------------------------------------------

// What ^[^@\s]+@[^@\s]+\.[^@\s]+$ matches: text, one '@', text with a dot
// inside it, no white space. An address in ASCII, as nearly all are, is decided
// without the pattern, which is asked about the rest.
bool TBdDriver::IsValidEmail(const QString& Value) {
  QStringView v(Value);
  if (!std::all_of(v.begin(), v.end(), [](QChar c) { return c.unicode() < 0x80; })) {
    static const QRegularExpression re(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return re.match(Value).hasMatch();
  }
  if (v.endsWith(u'\n')) v.chop(1);  // '$' also matches before a last newline
  const qsizetype at = v.indexOf(u'@');
  // Covers both no '@' at all (-1) and nothing in front of it (0).
  if (at <= 0) return false;
  for (qsizetype i = 0; i < v.size(); ++i) {
    const char16_t c = v[i].unicode();
    // The range from tab to carriage return takes in line feed, vertical tab and form feed, the
    // ASCII characters that \s matches besides the space. A second '@' is refused as well.
    if (c == u' ' || (c >= u'\t' && c <= u'\r') || (c == u'@' && i != at)) return false;
  }
  const QStringView domain = v.sliced(at + 1);
  // The dot needs a character on each side, so the first and last positions are not examined:
  // "a.b" passes at i = 1, while ".b" and "a." have no dot at an examined position.
  for (qsizetype i = 1; i + 1 < domain.size(); ++i)
    if (domain[i] == u'.') return true;
  return false;
}

bool TBdDriver::SaveEmployeeEmail(const QString& EmployeeId, const QString& Email,
                                  const QString& Description, bool ExsistingEmp) {
  // An unacceptable address gives false without a log line; a caller that wants to report it has
  // to test it with IsValidEmail().
  if (!IsValidEmail(Email)) return false;
  try {
    QString rowId, stored;
    bool found = false;
    if (ExsistingEmp) {
      TBdRows q = fConnection.exec(BdSql::GetEmployeeEmail(dialect(), EmployeeId));
      // Only the first row is considered; it is the one compared and, if need be, updated.
      if (q.next()) {
        found = true;
        rowId = str(q, "id");
        stored = str(q, "email");
      }
    }
    if (found) {
      // Only the address is compared, letter case included, so a new Description alone causes no
      // write.
      if (stored == Email) return false;
      return fConnection.exec(BdSql::UpdateEmployeeEmail(dialect(), rowId, Email, Description))
                 .numRowsAffected() > 0;
    }
    fConnection.exec(BdSql::AddEmployeeEmail(dialect(), EmployeeId, Email, Description));
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("SaveEmployeeEmail"), messageOf(e));
    return false;
  }
}

// Follows the same course as the e-mail: validate, read the stored row for an existing employee,
// then update it or insert one. False covers an invalid number, an equal one, no row affected and
// a logged failure.
bool TBdDriver::SaveEmployeePhone(const QString& EmployeeId, const TPhoneNumber& Phone,
                                  bool ExsistingEmp) {
  if (!Phone.IsValid()) return false;
  try {
    QString rowId;
    TPhoneNumber stored;
    bool found = false;
    if (ExsistingEmp) {
      TBdRows q = fConnection.exec(BdSql::GetEmployeePhone(dialect(), EmployeeId));
      if (q.next()) {
        found = true;
        rowId = str(q, "id");
        stored.CountryCode = str(q, "countrycode");
        stored.CityCode = str(q, "citycode");
        stored.PhoneNumber = str(q, "number");
        stored.description = str(q, "description");
      }
    }
    // An equal number is not written again, which spares the round trip and leaves the row as it
    // is.
    if (found && stored.Equals(Phone)) return false;
    TBdRows q = fConnection.exec(found ? BdSql::UpdateEmployeePhone(dialect(), rowId, Phone)
                                       : BdSql::AddEmployeePhone(dialect(), EmployeeId, Phone));
    return q.numRowsAffected() > 0;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("SaveEmployeePhone"), messageOf(e));
    return false;
  }
}
