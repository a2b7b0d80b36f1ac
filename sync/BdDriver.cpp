#include "sync/BdDriver.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QXmlStreamReader>
#include <functional>

#include "platform/CommonAppData.h"
#include "platform/Exception.h"
#include "platform/XmlDepth.h"
#include "sync/Conf.h"
#include "sync/PhoneNumber.h"

namespace {

QString str(const TBdRows& q, const char* field) {
  return q.text(QLatin1String(field));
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

// One item of a connection string: its name in lower case, the same without
// blanks (the TLS items are known with and without them, "SSL Mode" and
// "SslMode", as the service's own client takes them), and its value.
struct TConnItem {
  QString name;
  QString key;
  QString value;
};

// Items split at semicolons (line breaks also separate; blanks at the start of
// an item are skipped; empty items are dropped; a semicolon inside single or
// double quotes does not split). The first item of a name counts.
QList<TConnItem> connectionItems(const QString& s) {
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
  QList<TConnItem> out;
  QSet<QString> seen;
  for (const QString& item : items) {
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    if (eq < 0) continue;
    TConnItem i;
    i.name = item.left(eq).trimmed().toLower();
    i.key = QString(i.name).remove(QLatin1Char(' '));
    if (seen.contains(i.key)) continue;
    seen.insert(i.key);
    i.value = unquote(item.mid(eq + 1));
    out << i;
  }
  return out;
}

// A host the password cannot leave the machine for: a Unix socket folder or
// a loopback address, by its text (a name that only resolves to loopback is
// not taken on trust). A list of hosts is local when each one is.
bool isLocalPgHost(const QString& hosts) {
  if (hosts.trimmed().isEmpty()) return true;  // libpq's default socket
  for (const QString& item : hosts.split(QLatin1Char(','))) {
    const QString h = item.trimmed();
    if (h.startsWith(QLatin1Char('/')) || h.startsWith(QLatin1Char('@'))) continue;
    if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) continue;
    const QHostAddress a(h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))
                             ? h.mid(1, h.size() - 2)
                             : h);
    if (a.isNull() || !a.isLoopback()) return false;
  }
  return true;
}

// The libpq sslmode for the connection string's "SSL Mode" (empty: none
// given). Without one, a server away from this machine is reached over TLS
// only, so that one that refuses TLS never gets the password; a local one as
// libpq does by default.
QString pgSslMode(const QString& given, const TPgConnParams& p) {
  if (given.isEmpty()) return isLocalPgHost(p.Host) ? QString() : QStringLiteral("require");
  static const char* const kModes[][2] = {
      {"disable", "disable"},     {"allow", "allow"},
      {"prefer", "prefer"},       {"require", "require"},
      {"verifyca", "verify-ca"},  {"verifyfull", "verify-full"},
      {"verify-ca", "verify-ca"}, {"verify-full", "verify-full"}};
  for (const auto& m : kModes)
    if (given.compare(QLatin1String(m[0]), Qt::CaseInsensitive) == 0) return QLatin1String(m[1]);
  throw Exception(QStringLiteral("Unknown SSL Mode \"%1\" in the connection string").arg(given));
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

// ---------------------------------------------------------------------------

TBdDriver::TBdDriver(const QString& AppName, const QString& aver, bool aIsAdSync)
    : fAppName(AppName), fVersion(aver), fIsAdSync(aIsAdSync) {
  fLogContext = std::make_unique<QObject>();
  if (QCoreApplication* app = QCoreApplication::instance())
    fLogContext->moveToThread(app->thread());
  LoadSettings();
}

TBdDriver::~TBdDriver() {
  fIsInit = false;
  fConnection.close();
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
  // One byte past the bound tells a file that is too large, whatever its size says.
  const QByteArray data = f.read(kMaxServerConfigSize + 1);
  if (data.size() > kMaxServerConfigSize)
    throw Exception(QStringLiteral("%1 is larger than 1 MiB").arg(path));
  if (f.error() != QFileDevice::NoError)
    throw Exception(QStringLiteral("Cannot read ") + path + QStringLiteral(": ") + f.errorString());
  QXmlStreamReader xml(data);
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
    LogError(QStringLiteral("GetServConf"), messageOf(e));
    return false;
  }
}

TPgConnParams TBdDriver::ParsePgConnectionString(const QString& s) {
  TPgConnParams p;
  QString sslMode;
  bool trustServerCertificate = false;
  for (const TConnItem& item : connectionItems(s)) {
    const QString& name = item.name;
    const QString& key = item.key;
    const QString& value = item.value;
    if (key == QLatin1String("sslmode")) {
      sslMode = value;
    } else if (key == QLatin1String("rootcertificate")) {
      p.RootCertificate = value;
    } else if (key == QLatin1String("trustservercertificate")) {
      trustServerCertificate = value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    } else if (name == QLatin1String("host")) {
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
  p.SslMode = pgSslMode(sslMode, p);
  // With a Root Certificate libpq checks the chain in every mode that uses
  // TLS; "Trust Server Certificate" takes that check away from Require only,
  // never from the modes that are asked to verify.
  if (trustServerCertificate && p.SslMode == QLatin1String("require")) p.RootCertificate.clear();
  // libpq takes the path in quotes, but the client library passes the options
  // on with every ";" turned into a blank.
  if (p.RootCertificate.contains(QLatin1Char(';')))
    throw Exception(QStringLiteral("The Root Certificate path must not contain \";\": ") +
                    p.RootCertificate);
  return p;
}

QString TBdDriver::MsSqlEncryption(const TConf& Conf, bool* given) {
  QString encrypt;
  for (const TConnItem& item : connectionItems(Conf.SQLConnectionString))
    if (item.key == QLatin1String("encrypt")) encrypt = item.value.toLower();
  if (given) *given = !encrypt.isEmpty();
  if (encrypt.isEmpty()) {
    // The host part of "host\instance", "host,port" or "tcp:host,port".
    QString host = Conf.SqlServerInstance.trimmed();
    if (host.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive)) host = host.mid(4);
    host = host.section(QLatin1Char('\\'), 0, 0).section(QLatin1Char(','), 0, 0).trimmed();
    const bool local = host == QLatin1String(".") ||
                       host.compare(QLatin1String("(local)"), Qt::CaseInsensitive) == 0 ||
                       isLocalPgHost(host);
    return local ? QStringLiteral("request") : QStringLiteral("require");
  }
  if (encrypt == QLatin1String("true") || encrypt == QLatin1String("yes") ||
      encrypt == QLatin1String("mandatory") || encrypt == QLatin1String("strict"))
    return QStringLiteral("require");
  if (encrypt == QLatin1String("false") || encrypt == QLatin1String("no") ||
      encrypt == QLatin1String("optional"))
    return QStringLiteral("request");
  throw Exception(QStringLiteral("Unknown Encrypt \"%1\" in the connection string").arg(encrypt));
}

// Encryption "require": the login goes only inside TLS, and a server that
// refuses it gets nothing; "request" takes TLS when the server offers it.
QString TBdDriver::MsSqlConnectionString(const TConf& Conf) {
  return QStringLiteral("DRIVER={FreeTDS};SERVER=") + odbcValue(Conf.SqlServerInstance) +
         QStringLiteral(";DATABASE={VexmoraDb};UID=") + odbcValue(Conf.SqlServerLogin) +
         QStringLiteral(";PWD=") + odbcValue(Conf.SqlServerPassword) +
         QStringLiteral(";TDS_Version=7.4;ClientCharset=UTF-8;Encryption=") + MsSqlEncryption(Conf);
}

bool TBdDriver::LoadBase() {
  try {
    fIsPgBd = false;
    TBdTarget target;
    target.MsSql = !fConf.SqlServerLogin.isEmpty();
    bool clear = false;
    if (target.MsSql) {
      target.Odbc = MsSqlConnectionString(fConf);
      bool given = false;
      clear = MsSqlEncryption(fConf, &given) == QLatin1String("request") && given;
    } else {
      target.Pg = ParsePgConnectionString(fConf.SQLConnectionString);
      clear = target.Pg.SslMode == QLatin1String("disable");
    }
    // Asked for in so many words; said once, as each run connects once.
    if (clear)
      Log(
          QStringLiteral("Внимание: соединение с базой без обязательного шифрования (задано в "
                         "server.config): пароль базы может уйти открытым текстом"));
    fConnection.open(target);
    fUuidStr = target.MsSql ? QStringLiteral("uniqueidentifier") : QStringLiteral("uuid");
    fIsPgBd = !target.MsSql;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("LoadBase"), messageOf(e));
    return false;
  }
  return GetBdVersion();
}

BdSql::TBdDialect TBdDriver::dialect() const {
  BdSql::TBdDialect d;
  d.UuidType = fUuidStr.isEmpty() ? QStringLiteral("uuid") : fUuidStr;
  d.GrVer = fEmpGrVer;
  d.AdSync = fIsAdSync;
  return d;
}

bool TBdDriver::GetBdVersion() {
  fBdVersion.clear();
  try {
    TBdRows q = fConnection.exec(BdSql::GetBdVersion());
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
    LogError(QStringLiteral("GetBdVersion"), messageOf(e));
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
    const QStringList fields = fConnection.columns(ATableName);
    for (const QString& f : fields)
      if (f.compare(AColumn, Qt::CaseInsensitive) == 0) return true;
    return false;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("TableColumnExists"), messageOf(e));
    return false;
  }
}

bool TBdDriver::AddEmployeeAdIdColumn() {
  try {
    TBdRows q = fConnection.exec(BdSql::AddEmployeeAdIdColumn(fIsPgBd));
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployeeAdIdColumn"), messageOf(e));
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
    TBdRows q = fConnection.exec(BdSql::GetEmployeeGroupDict(dialect()));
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
      List << str(q, "id") + QLatin1Char('=') + name;
    }
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeeGroups"), messageOf(e));
    return false;
  }
}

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
    if (EmpGr.name.isEmpty()) throw Exception(QStringLiteral("Имя группы не может быть пустым"));
    TBdRows q = fConnection.exec(BdSql::AddEmployeeGroup(dialect(), EmpGr));
    fGrDict.Add(EmpGr.Id, GroupPathKey(levels.isEmpty() ? QStringList{EmpGr.name} : levels));
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("AddEmployeeGroup"), messageOf(e));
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
    LogError(QStringLiteral("GetEmployeeGroopIdFromPath"), messageOf(e));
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
    LogError(QStringLiteral("CheckAddGroup"), messageOf(e));
    return {};
  }
}

// --- employees ---------------------------------------------------------------

TBdFind TBdDriver::GetEmployee(const QString& Val, TEmpSerchCond SerchCond, temployee& Emp) {
  try {
    const TBdStatement st = BdSql::GetEmployee(dialect(), Val, SerchCond);
    TBdRows q = fConnection.exec(st, SerchCond == EscId ? TBdPlan::Kept : TBdPlan::EachTime);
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
    LogError(QStringLiteral("GetEmployee"), messageOf(e));
    return TBdFind::Error;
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
    TBdRows q = fConnection.exec(BdSql::GetEmployeePositionDict(dialect()));
    fPosDict.clear();
    while (q.next()) fPosDict.Add(str(q, "id"), str(q, "name"));
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("GetEmployeePositionDict"), messageOf(e));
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
    LogError(QStringLiteral("GetEmployeePositionIdFromName"), messageOf(e));
    return false;
  }
}

bool TBdDriver::AddEmployeePosition(const temployeeposition& Position) {
  try {
    TBdRows q = fConnection.exec(BdSql::AddEmployeePosition(dialect(), Position));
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
    LogError(QStringLiteral("AddEmployeePhoto_"), messageOf(e));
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
    LogError(QStringLiteral("AddEmployeePhoto_"), messageOf(e));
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
    TBdRows q = fConnection.exec(BdSql::GetEmployeePhoto(dialect(), EmployeeId, PhotoNumber));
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
    LogError(QStringLiteral("GetEmployeePhoto"), messageOf(e));
    return TBdFind::Error;
  }
}

bool TBdDriver::SaveEmployeePhoto(const temployeephoto& Photo) {
  try {
    TBdRows q = fConnection.exec(BdSql::SaveEmployeePhoto(dialect(), Photo));
    return q.numRowsAffected() > 0;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("SaveEmployeePhoto"), messageOf(e));
    return false;
  }
}

bool TBdDriver::AddEmployeePhoto(const temployeephoto& Photo, bool Check) {
  try {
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
      TBdRows q = fConnection.exec(BdSql::GetEmployeeEmail(dialect(), EmployeeId));
      if (q.next()) {
        found = true;
        rowId = str(q, "id");
        stored = str(q, "email");
      }
    }
    if (found) {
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
    if (found && stored.Equals(Phone)) return false;
    TBdRows q = fConnection.exec(found ? BdSql::UpdateEmployeePhone(dialect(), rowId, Phone)
                                       : BdSql::AddEmployeePhone(dialect(), EmployeeId, Phone));
    return q.numRowsAffected() > 0;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("SaveEmployeePhone"), messageOf(e));
    return false;
  }
}
