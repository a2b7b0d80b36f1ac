// The synchronisation under faults: one row per fault, each in a world of its
// own (FaultWorld.h). A row says where in the run the fault strikes, what it
// is, and how the run must end: within its deadline, with its exit code and a
// log line naming the peer and the operation, no password in anything the
// program wrote, Config.vxf unchanged or replaced whole. Then the fault stops,
// a second run ends with 0, and the state equals that of one clean run.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <functional>
#include <vector>

#include "directory/Config.h"
#include "faults/FaultWorld.h"
#include "support/ScopedEnv.h"
#include "sync/SyncLog.h"

namespace vxfaults {
namespace {

using vxtest::ServiceReply;

const QString kKeyCall = QStringLiteral("ForceAssignAcsKeyForEmployee");
// What an existing employee's key assignment reads first.
const QString kKeyListRead = QStringLiteral("GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees");
// A failure line names the employee the run was at: its names, table number
// and entry.
const QString kAnna =
    QStringLiteral("Smirnova Anna Sergeevich, таб\\. 1003, cn=Anna Smirnova,ou=Sales,");
// The fifth user of the walk: the level below the base and Sales are done,
// Sales/East and Works are still to come.
constexpr int kMidWalk = 5;
// The last user of the walk (Works/Nikolai Fedorov): the lock phase follows.
constexpr int kLastUser = 12;
// An ordinary run: start, the 3 s wait of automatic mode, the walk, the end.
constexpr int kRunMs = 25000;
// The size at which every file counts as full.
constexpr rlim_t kFullDisk = 2048;
// How long an unattended directory request waits without a time limit, and a
// service reply with the default time-outs.
constexpr int kLdapDeadlineMs = 60000;
constexpr int kReceiveMs = 300000;
// After the longest single time-out the run ends within this much more.
constexpr int kEndMs = 10000;
// A termination signal ends the run within this, whatever it waited for.
constexpr int kSignalEndMs = 8000;

struct FaultCase {
  const char* name = "";
  PeerChoice peers = {};
  // Before the faulty run; "" when ready, "skip: why" when the machine cannot
  // have this fault, anything else is a failure.
  std::function<QString(World&)> arrange = {};
  // The faults stop.
  std::function<void(World&)> recover = {};
  int code = 0;
  int deadlineMs = kRunMs;
  // When set, the run ends this soon after the strike.
  int afterStrikeMs = 0;
  // Regular expressions; each matches a line of the log or of the output.
  QStringList lines = {};
  bool strikes = true;  // a hook of arrange() must have been reached
  // More checks of the faulty run.
  std::function<void(World&)> check = {};
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

// ---- what strikes ---------------------------------------------------------------

qint64 slapdPid(const World& w) {
  return TestServers::load(w.slapdName()).value("SLAPD_PID").toLongLong();
}

void signalSlapd(const World& w, int sig) {
  ::kill(pid_t(slapdPid(w)), sig);
}

// The program's own connection to its database.
qint64 backendPid(World& w) {
  return w.db()
      .scalar("SELECT pid FROM pg_stat_activity WHERE usename = '" + w.db().login() +
              "' ORDER BY backend_start DESC LIMIT 1")
      .toLongLong();
}

// Signals the world's own PostgreSQL server, its postmaster and every process
// it started, found from the server's pid file (no statement: it may be
// stopped).
void signalServer(const World& w, int sig) {
  QFile path(w.pgDir() + "/pg.path");
  if (!path.open(QIODevice::ReadOnly)) return;
  QFile pidFile(QString::fromUtf8(path.readAll().trimmed()) + "/data/postmaster.pid");
  if (!pidFile.open(QIODevice::ReadOnly)) return;
  const qint64 postmaster = pidFile.readLine().trimmed().toLongLong();
  if (postmaster <= 0) return;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // pid (name) state ppid ...: the name may hold blanks, so read after ")".
    const QByteArray text = stat.readAll();
    const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (after.value(1).toLongLong() == postmaster) ::kill(pid_t(entry.toLongLong()), sig);
  }
  ::kill(pid_t(postmaster), sig);
}

// Drops the capabilities by which root writes into folders it may not write
// to; runs in the child before exec.
void dropFolderOverride() {
  if (::geteuid() != 0) return;
  ::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0);
  ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0);
  ::prctl(PR_CAPBSET_DROP, CAP_FOWNER, 0, 0, 0);
}

// Makes folders read-only for the program; a reason to skip when its user
// can write to them all the same.
QString makeReadOnly(World& w, const QStringList& folders) {
  for (const QString& f : folders)
    if (!QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ExeGroup))
      return "cannot change the mode of " + f;
  w.program().setChildModifier(dropFolderOverride);
  QProcess probe;
  probe.setChildProcessModifier(dropFolderOverride);
  probe.start("sh", {"-c", "touch \"$1/.probe\"", "sh", folders.first()});
  probe.waitForFinished(10000);
  if (probe.exitCode() == 0)
    return "skip: this user writes to read-only folders (root without a way to drop "
           "CAP_DAC_OVERRIDE)";
  return {};
}

void makeWritable(const QStringList& folders) {
  for (const QString& f : folders)
    QFile::setPermissions(f, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                 QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                 QFileDevice::ExeGroup);
}

QStringList settingsFolders(World& w) {
  return {w.program().path("common/VxLdapIntegration"), w.program().path("config/Dirwright")};
}

QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The wall clock's shift in seconds for the program (faults/shim/ClockShift.c).
QString clockShiftFile(World& w) {
  return w.program().path("clock-shift");
}

QString settingsFolder(World& w) {
  return w.program().path("common/VxLdapIntegration");
}

QString dailyLogBesideTheProgram(World& w) {
  return w.program().path("bin/" + vx::DailyLog::fileName(QDate::currentDate()));
}

// An earlier run of the day left at least `bytes` of lines in the daily log;
// its size, or -1.
qint64 fillDailyLog(World& w, qint64 bytes) {
  QFile f(dailyLogBesideTheProgram(w));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
  const QByteArray line =
      vx::formatLogLine(QDateTime::currentDateTime(), "Строка прежнего запуска").toUtf8() + "\r\n";
  qint64 written = 0;
  while (written < bytes) {
    if (f.write(line) != line.size()) return -1;
    written += line.size();
  }
  return f.flush() ? written : -1;
}

// server.config of the world's database whose password runs on for `padding`
// more bytes: the database refuses it.
bool writeServerConfigPadded(World& w, qint64 padding) {
  QFile f(w.program().path("common/Quellmark/Vexmora/server.config"));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  bool ok = f.write("<?xml version=\"1.0\"?>\n<Config>\n  <SqlServerLogin></SqlServerLogin>\n"
                    "  <SQLConnectionString>" +
                    w.db().connectionString().toHtmlEscaped().toUtf8()) > 0;
  const QByteArray chunk(1 << 20, 'x');
  for (qint64 left = padding; ok && left > 0; left -= chunk.size())
    ok = f.write(chunk.left(int(qMin<qint64>(left, chunk.size())))) > 0;
  return ok && f.write("</SQLConnectionString>\n</Config>\n") > 0 && f.flush();
}

QString storeFile(World& w) {
  return w.program().path("config/Dirwright/registry.sqlite");
}

// Damages the per-user store where the option `name` is kept: its value runs
// over pages of its own, and the chain of those pages is broken on one that
// is not the last, so that only reading this value fails. The store as it was
// is kept for restoreStore().
QString damageStoredOption(World& w, const QString& name) {
  const QString file = storeFile(w);
  QFile::remove(file + ".sound");
  if (!QFile::copy(file, file + ".sound")) return "the store could not be copied";
  const QString marker = QStringLiteral("vxfaults-broken-page");
  {
    const vxtest::ScopedEnv config("XDG_CONFIG_HOME", w.program().path("config").toUtf8());
    const vxtest::ScopedEnv data("XDG_DATA_HOME", w.program().path("data").toUtf8());
    try {
      TGlobalConfig global(new TRegistryConfigStorage(QStringLiteral("Software\\Dirwright\\")));
      global.WriteString(name, QString(8192, 'a') + marker + QString(65536, 'a'));
    } catch (const std::exception& e) {
      return QString::fromUtf8(e.what());
    }
  }
  QFile f(file);
  if (!f.open(QIODevice::ReadWrite)) return f.errorString();
  const QByteArray bytes = f.readAll();
  qsizetype at = bytes.indexOf(marker.toUtf8());
  if (at < 0)
    at = bytes.indexOf(QByteArray(reinterpret_cast<const char*>(marker.utf16()),
                                  marker.size() * 2));
  if (at < 0 || bytes.size() < 100) return "the value is not in the store's file";
  // The page size, big-endian at offset 16 of the header; 1 stands for 65536.
  int pageSize = (quint8(bytes[16]) << 8) | quint8(bytes[17]);
  if (pageSize == 1) pageSize = 65536;
  // An overflow page begins with the number of the next: one past the end.
  if (!f.seek(at / pageSize * pageSize) || f.write("\xff\xff\xff\xff", 4) != 4)
    return f.errorString();
  return {};
}

void restoreStore(World& w) {
  const QString file = storeFile(w);
  for (const char* end : {"", "-wal", "-shm"}) QFile::remove(file + end);
  QFile::rename(file + ".sound", file);
}

// Adds a referral object below Sales that refers to `url`.
QString addReferral(World& w, const QString& url) {
  QString out;
  if (!vxtest::ldapModify(w.ldap(),
                          "dn: ou=Elsewhere,ou=Sales," + w.base() +
                              "\nobjectClass: referral\nobjectClass: extensibleObject\nou: "
                              "Elsewhere\nref: " + url + "\n\n",
                          &out))
    return out;
  return QString();
}

void removeReferral(World& w) {
  // The referral object itself, not what it refers to (-M).
  QProcess::execute("ldapdelete", {"-x", "-M", "-H", w.ldap().ldapUri(), "-D", w.ldap().adminDn(),
                                   "-w", w.ldap().adminPassword(),
                                   "ou=Elsewhere,ou=Sales," + w.base()});
}

// Sets Anna Smirnova's given and middle names in the directory.
QString setAnnasNames(World& w, const QByteArray& given, const QByteArray& middle) {
  QString out;
  if (!vxtest::ldapModify(w.ldap(),
                          "dn: cn=Anna Smirnova,ou=Sales," + w.base() +
                              "\nchangetype: modify\nreplace: givenName\ngivenName:: " +
                              QString::fromLatin1(given.toBase64()) +
                              "\n-\nreplace: middleName\nmiddleName:: " +
                              QString::fromLatin1(middle.toBase64()) + "\n-\n\n",
                          &out, false))
    return out;
  return {};
}

// A first clean run, after which the employee of `lastname` stands in the
// group `group`: the next run moves it back, and says so with its names.
QString afterACleanRun(World& w) {
  const Outcome first = w.run(kRunMs + 30000);
  if (first.code != 0) return QStringLiteral("the first run ended with %1").arg(first.code);
  w.applyServiceEffects();
  return {};
}

QString movedAfterACleanRun(World& w, const QString& lastname, const QString& group) {
  if (const QString why = afterACleanRun(w); !why.isEmpty()) return why;
  if (!w.db().sql("UPDATE employee SET employeegroupid = (SELECT _id FROM employeegroup WHERE "
                  "name = '" + group + "') WHERE lastname = '" + lastname + "'"))
    return w.db().error();
  return {};
}

// One service call was waited for to its time-out.
void oneTimeOutWaitedFor(World& w) {
  EXPECT_EQ(w.program().logLines().filter(QRegularExpression("^Ошибка: \\w+ Time-out")).size(), 1)
      << w.program().context().toStdString();
}

// After a stop signal the log names it before anything the stop aborted, no
// peer is blamed for what it aborted, and a summary says the run was stopped.
std::function<void(World&)> stoppedBySignal(const QString& name) {
  return [name](World& w) {
    const QStringList log = w.program().logLines();
    const qsizetype said = log.indexOf(
        QRegularExpression("^Получен сигнал " + name + ", программа завершается$"));
    ASSERT_GE(said, 0) << w.program().context().toStdString();
    for (qsizetype i = 0; i < log.size(); ++i) {
      EXPECT_FALSE(log[i].contains(QRegularExpression("потеряно|не отвечает|Can't contact")))
          << "a peer is blamed for the stop: " << log[i].toStdString();
      if (i < said)
        EXPECT_FALSE(log[i].contains(QRegularExpression("abort|Импорт завершен за")))
            << "before the signal's line: " << log[i].toStdString();
    }
    const qsizetype summary = log.indexOf(QRegularExpression("^Импорт завершен за"));
    if (summary < 0) return;
    EXPECT_GT(log.indexOf("Обработка прервана, часть данных не перенесена", summary), summary)
        << w.program().context().toStdString();
  };
}

// Until `done` holds, at most `ms`; its last answer.
bool waitUntil(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < ms) QThread::msleep(10);
  return done();
}

// The employees of a clean run are there; the key-list read at `nth` of the
// next run (Root User's is the first) gets `reply`.
std::function<QString(World&)> keyListReadAnswers(int nth, ServiceReply reply) {
  return [nth, reply](World& w) {
    if (const QString why = afterACleanRun(w); !why.isEmpty()) return why;
    w.service().scriptAt(kKeyListRead, nth, reply);
    return QString();
  };
}

// The key call at `nth` gets `reply` instead of its answer.
std::function<QString(World&)> serviceAnswers(int nth, ServiceReply reply) {
  return [nth, reply](World& w) {
    w.service().scriptAt(kKeyCall, nth, reply);
    return QString();
  };
}

// SIGTERM while the key call at `nth` waits for its answer: the call ends
// at once, and the run stops there, without the lock phase.
FaultCase terminatedAtKeyCall(const char* name, int nth) {
  return {.name = name,
          .arrange =
              [nth](World& w) {
                w.freezeServiceAt(kKeyCall, nth, [&w] { ::kill(pid_t(w.pid()), SIGTERM); });
                return QString();
              },
          .recover = [](World& w) { w.thawService(); },
          .code = 6,
          .afterStrikeMs = kSignalEndMs,
          .lines = {"Получен сигнал SIGTERM",
                    "Ошибка: ForceAssignAcsKeyForEmployee The service call was aborted"},
          .check =
              [](World& w) {
                EXPECT_TRUE(w.program().logLines().filter("LockAcsEmployee").isEmpty())
                    << "the lock phase ran after the signal";
                stoppedBySignal("SIGTERM")(w);
              }};
}

// ---- the table --------------------------------------------------------------------

std::vector<FaultCase> cases() {
  std::vector<FaultCase> t;

  // The directory.
  t.push_back({.name = "SlapdKilledDuringTheWalk",
               .peers = {.ownSlapd = true},
               .arrange =
                   [](World& w) {
                     w.strikeAtServiceCall(kKeyCall, kMidWalk, [&w] { signalSlapd(w, SIGKILL); });
                     return QString();
                   },
               .recover = [](World& w) { TestServers::restartSlapd(w.slapdName()); },
               .code = 6,
               .lines = {"Подключение к LDAP 127\\.0\\.0\\.1:\\d+ потеряно.*поиск"}});
  t.push_back({.name = "SlapdRestartedDuringTheWalk",
               .peers = {.ownSlapd = true},
               .arrange =
                   [](World& w) {
                     w.strikeAtServiceCall(kKeyCall, kMidWalk,
                                           [&w] { TestServers::restartSlapd(w.slapdName()); });
                     return QString();
                   },
               .code = 6,
               .lines = {"Подключение к LDAP 127\\.0\\.0\\.1:\\d+ потеряно.*поиск"}});
  t.push_back({.name = "SlapdSilentBeyondTheTimeLimit",
               .peers = {.ownSlapd = true},
               .arrange =
                   [](World& w) {
                     w.setup().timeLimit = 2;
                     if (!w.writeAccount()) return w.error();
                     w.strikeAtServiceCall(kKeyCall, kMidWalk, [&w] { signalSlapd(w, SIGSTOP); });
                     return QString();
                   },
               .recover = [](World& w) { signalSlapd(w, SIGCONT); },
               .code = 6,
               .deadlineMs = kRunMs + 8000,
               .lines = {"Подключение к LDAP 127\\.0\\.0\\.1:\\d+ потеряно.*Timed out"}});
  t.push_back({.name = "SlapdKilledBetweenAnInsertAndItsWriteBack",
               .peers = {.ownSlapd = true},
               .arrange =
                   [](World& w) {
                     // Anna Smirnova's employee is added; her id never reaches the
                     // directory.
                     if (!w.strikeInsideInsert("employee", 3, 2, [&w] { signalSlapd(w, SIGKILL); }))
                       return w.error();
                     return QString();
                   },
               .recover = [](World& w) { TestServers::restartSlapd(w.slapdName()); },
               .code = 6,
               .lines = {"Подключение к LDAP .* потеряно \\(запись cn=Anna Smirnova"}});
  // A directory that stops answering, without a time limit: every request
  // has the deadline of unattended runs.
  t.push_back({.name = "SlapdStoppedWithoutATimeLimit",
               .peers = {.ownSlapd = true},
               .arrange =
                   [](World& w) {
                     // Early in a unit: a read or write of one of its users
                     // comes next, not the search of a page.
                     w.strikeAtServiceCall(kKeyCall, 2, [&w] { signalSlapd(w, SIGSTOP); });
                     return QString();
                   },
               .recover = [](World& w) { signalSlapd(w, SIGCONT); },
               .code = 6,
               .deadlineMs = kRunMs + kLdapDeadlineMs + kEndMs,
               .afterStrikeMs = kLdapDeadlineMs + kEndMs,
               .lines = {"Подключение к LDAP 127\\.0\\.0\\.1:\\d+ потеряно .*The server "
                         "127\\.0\\.0\\.1:\\d+ did not answer the (read|write) of cn=.* "
                         "within 60 s"}});
  // A write-back that meets the deadline ends the run at once: the next
  // entry's read would wait as long again.
  t.push_back(
      {.name = "SlapdStoppedBeforeAWriteBack",
       .peers = {.ownSlapd = true},
       .arrange =
           [](World& w) {
             // Anna Smirnova's employee is added; the directory stops
             // before her id is written back.
             if (!w.strikeInsideInsert("employee", 3, 2, [&w] { signalSlapd(w, SIGSTOP); }))
               return w.error();
             return QString();
           },
       .recover = [](World& w) { signalSlapd(w, SIGCONT); },
       .code = 6,
       .deadlineMs = kRunMs + kLdapDeadlineMs + kEndMs,
       .afterStrikeMs = kLdapDeadlineMs + kEndMs,
       .lines = {"Подключение к LDAP 127\\.0\\.0\\.1:\\d+ потеряно \\(запись cn=Anna "
                 "Smirnova,.*did not answer the write of cn=Anna Smirnova,.* within 60 s"}});
  // A directory whose replies come a byte every 2 s, each well within the
  // deadline: the deadline bounds the whole reply, plain and over TLS.
  for (const bool tls : {false, true})
    t.push_back(
        {.name = tls ? "DirectoryTricklesItsRepliesOverTls" : "DirectoryTricklesItsReplies",
         .arrange =
             [tls](World& w) {
               vxtest::TrickleProxy& relay =
                   w.trickleProxy(tls ? w.ldap().ldapsPort() : w.ldap().ldapPort());
               if (relay.port() == 0) return QStringLiteral("no relay");
               w.setup().port = relay.port();
               w.setup().ssl = tls;
               if (!w.writeAccount()) return w.error();
               // The test CA, as an operator would add it to the system's.
               w.program().setEnv("SSL_CERT_FILE", w.ldap().caFile());
               // Early in a unit: a read or write of one of its users comes next.
               w.strikeAtServiceCall(kKeyCall, 2, [&relay] { relay.trickle(2000); });
               return QString();
             },
         .recover = [](World& w) { w.trickleProxy().pass(); },
         .code = 6,
         .deadlineMs = kRunMs + kLdapDeadlineMs + kEndMs,
         .afterStrikeMs = kLdapDeadlineMs + kEndMs,
         .lines = {"Подключение к LDAP 127\\.0\\.0\\.1:\\d+ потеряно .*The server "
                   "127\\.0\\.0\\.1:\\d+ did not answer the (read|write) of cn=.* within 60 s"}});
  // A signal while the directory is stopped: the run asks it nothing more.
  t.push_back({.name = "TerminatedWhileTheDirectoryIsStopped",
               .peers = {.ownSlapd = true},
               .arrange =
                   [](World& w) {
                     // Early in a unit: a read of one of its users comes next.
                     w.strikeAtServiceCall(kKeyCall, 2, [&w] {
                       signalSlapd(w, SIGSTOP);
                       ::kill(pid_t(w.pid()), SIGTERM);
                     });
                     return QString();
                   },
               .recover = [](World& w) { signalSlapd(w, SIGCONT); },
               .code = 6,
               .afterStrikeMs = kSignalEndMs,
               .lines = {"Получен сигнал SIGTERM, программа завершается"},
               .check = stoppedBySignal("SIGTERM")});
  t.push_back({.name = "SlapdStoppedBeforeTheRun",
               .peers = {.ownSlapd = true},
               .arrange =
                   [](World& w) {
                     signalSlapd(w, SIGSTOP);
                     return QString();
                   },
               .recover = [](World& w) { signalSlapd(w, SIGCONT); },
               .code = 3,
               .deadlineMs = kLdapDeadlineMs + kEndMs + 5000,
               .lines = {"Ошибка: ServerConnect .*127\\.0\\.0\\.1:\\d+ did not answer the bind "
                         "within 60 s"},
               .strikes = false});
  t.push_back({.name = "DirectoryAcceptsAndNeverAnswers",
               .arrange =
                   [](World& w) {
                     const int port = w.silentListener(vxtest::SilentListener::Hold).port();
                     if (port == 0) return QStringLiteral("no listener");
                     w.setup().port = port;
                     return w.writeAccount() ? QString() : w.error();
                   },
               .recover =
                   [](World& w) {
                     w.setup().port = w.ldap().ldapPort();
                     w.writeAccount();
                   },
               .code = 3,
               .deadlineMs = kLdapDeadlineMs + kEndMs + 5000,
               .lines = {"Ошибка: ServerConnect .*127\\.0\\.0\\.1:\\d+ did not answer the bind "
                         "within 60 s"},
               .strikes = false});
  // The account's credentials go to no other server in clear: the referral is
  // not followed, and the stranger is sent nothing.
  t.push_back({.name = "ReferralToAPlainListener",
               .arrange =
                   [](World& w) {
                     const int port = w.silentListener(vxtest::SilentListener::CloseOnData).port();
                     if (port == 0) return QStringLiteral("no listener");
                     return addReferral(w, QStringLiteral("ldap://127.0.0.1:%1/ou=Elsewhere,"
                                                          "dc=example,dc=com")
                                               .arg(port));
                   },
               .recover = removeReferral,
               .code = 8,
               .lines = {"Ошибка: список ou=Sales,.* неполон: referral not followed: "
                         "ldap://127\\.0\\.0\\.1:\\d+/ou=Elsewhere,dc=example,dc=com.* \\(it "
                         "names another server than the account's"},
               .strikes = false,
               .check =
                   [](World& w) {
                     const QByteArray got =
                         w.silentListener(vxtest::SilentListener::CloseOnData).received();
                     EXPECT_FALSE(got.contains(w.ldap().adminPassword().toUtf8()));
                     EXPECT_TRUE(got.isEmpty()) << "the stranger got " << got.size() << " bytes";
                   }});
  t.push_back({.name = "ReferralMidPage",
               .arrange =
                   [](World& w) {
                     w.setup().pageSize = 3;
                     if (!w.writeAccount()) return w.error();
                     return addReferral(w, "ldap://127.0.0.1:1/ou=Elsewhere,dc=example,dc=com");
                   },
               .recover = removeReferral,
               .code = 8,
               .lines = {"Ошибка: список ou=Sales,.* неполон: referral not followed: "
                         "ldap://127\\.0\\.0\\.1:1/ou=Elsewhere"},
               .strikes = false});
  // A unit that refers to itself: the run ends, and its line names the unit
  // and where the referral led.
  t.push_back({.name = "ReferralLoopInATickedUnit",
               .arrange =
                   [](World& w) {
                     return addReferral(w, QStringLiteral("ldap://127.0.0.1:%1/ou=Elsewhere,ou=Sales,%2")
                                               .arg(w.ldap().ldapPort())
                                               .arg(w.base()));
                   },
               .recover = removeReferral,
               .code = 6,
               .lines = {"Ошибка: RunImport .*ou=Sales,.*ldap://127\\.0\\.0\\.1:\\d+/"
                         "ou=Elsewhere,ou=Sales,"},
               .strikes = false});
  t.push_back({.name = "SizeLimitMidPage",
               .arrange =
                   [](World& w) {
                     w.setup().sizeLimit = 4;
                     w.setup().pageSize = 3;
                     return w.writeAccount() ? QString() : w.error();
                   },
               .recover =
                   [](World& w) {
                     w.setup().sizeLimit = 0;
                     w.writeAccount();
                   },
               .code = 8,
               .lines = {"Ошибка: список ou=Sales,.* неполон: Size limit exceeded"},
               .strikes = false});

  // The database.
  t.push_back(
      {.name = "BackendKilledDuringAnEmployee",
       .arrange =
           [](World& w) {
             // The third photo's insert ends its own connection.
             const bool ok =
                 w.db().sql("CREATE SEQUENCE vxfaults_photos") &&
                 w.db().sql(
                     "CREATE FUNCTION vxfaults_kill() RETURNS trigger AS $$ BEGIN IF "
                     "nextval('vxfaults_photos') = 3 THEN PERFORM "
                     "pg_terminate_backend(pg_backend_pid()); END IF; RETURN NEW; END $$ "
                     "LANGUAGE plpgsql SECURITY DEFINER") &&
                 w.db().sql(
                     "CREATE TRIGGER vxfaults_kill AFTER INSERT ON employeephoto FOR EACH "
                     "ROW EXECUTE PROCEDURE vxfaults_kill()");
             return ok ? QString() : w.db().error();
           },
       .recover = [](World& w) { w.db().sql("DROP TRIGGER vxfaults_kill ON employeephoto"); },
       .code = 6,
       .lines = {"Ошибка: AddEmployeePhoto", "Подключение к БД потеряно"},
       .strikes = false});
  t.push_back({.name = "ServerRestarted",
               .peers = {.ownPostgres = true},
               .arrange =
                   [](World& w) {
                     w.strikeAtServiceCall(kKeyCall, kMidWalk, [&w] {
                       QProcess::execute("bash", {TestServers::fixturesDir() + "/servers.sh",
                                                  "postgres-restart", w.pgDir()});
                       w.db().reconnect();
                     });
                     return QString();
                   },
               .code = 6,
               .lines = {"Подключение к БД потеряно"}});
  t.push_back(
      {.name = "BackendSilentPastTheStatementDeadline",
       .arrange =
           [](World& w) {
             w.strikeAtServiceCall(kKeyCall, kMidWalk,
                                   [&w] { ::kill(pid_t(backendPid(w)), SIGSTOP); });
             return QString();
           },
       .recover =
           [](World& w) {
             const qint64 pid = backendPid(w);
             ::kill(pid_t(pid), SIGCONT);
             w.db().sql(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid));
           },
       .code = 6,
       .deadlineMs = kRunMs + 11000,
       .lines = {"did not finish within 10 s and was cancelled", "Подключение к БД потеряно"}});
  t.push_back(
      {.name = "ServerStoppedPastTheStatementDeadline",
       .peers = {.ownPostgres = true},
       .arrange =
           [](World& w) {
             w.strikeAtServiceCall(kKeyCall, kMidWalk, [&w] { signalServer(w, SIGSTOP); });
             return QString();
           },
       .recover = [](World& w) { signalServer(w, SIGCONT); },
       .code = 6,
       .deadlineMs = kRunMs + 11000,
       .lines = {"did not finish within 10 s and was cancelled", "Подключение к БД потеряно"}});
  // The signal cancels the statement in progress instead of waiting for its
  // deadline.
  t.push_back({.name = "TerminatedDuringASlowStatement",
               .arrange =
                   [](World& w) {
                     // Anna Smirnova's insert sleeps inside the database past the
                     // statement deadline.
                     if (!w.strikeInsideInsert("employee", 3, 30,
                                               [&w] { ::kill(pid_t(w.pid()), SIGTERM); }))
                       return w.error();
                     return QString();
                   },
               .code = 6,
               .afterStrikeMs = kSignalEndMs,
               .lines = {"Получен сигнал SIGTERM, программа завершается",
                         "Ошибка: AddEmployee Smirnova Anna .*aborted"},
               .check = stoppedBySignal("SIGTERM")});
  t.push_back({.name = "UniqueViolation",
               .arrange =
                   [](World& w) {
                     // A removed employee keeps the table number of Anna Smirnova.
                     const QString g = QUuid::createUuid().toString(QUuid::WithoutBraces);
                     const bool ok =
                         w.db().sql("CREATE UNIQUE INDEX vxfaults_tab ON employee (tablenumber)") &&
                         w.db().sql("INSERT INTO employeegroup (_id, name, isremoved) VALUES ('" +
                                    g + "', 'Removed', true)") &&
                         w.db().sql(
                             "INSERT INTO employee (_id, lastname, tablenumber, employeegroupid, "
                             "isremoved) VALUES (gen_random_uuid(), 'Former', 1003, '" +
                             g + "', true)");
                     return ok ? QString() : w.db().error();
                   },
               .recover =
                   [](World& w) {
                     w.db().sql("DELETE FROM employee WHERE lastname = 'Former'");
                     w.db().sql("DELETE FROM employeegroup WHERE name = 'Removed'");
                   },
               .code = 8,
               .lines = {"Ошибка: AddEmployee Smirnova Anna.*(duplicate key|unique)"},
               .strikes = false});
  t.push_back({.name = "ReadOnlyTransactions",
               .peers = {.ownPostgres = true},
               .arrange =
                   [](World& w) {
                     w.strikeAtServiceCall(kKeyCall, kMidWalk, [&w] {
                       w.db().sql("ALTER SYSTEM SET default_transaction_read_only = on");
                       w.db().sql("SELECT pg_reload_conf()");
                     });
                     return QString();
                   },
               .recover =
                   [](World& w) {
                     w.db().sql("SET default_transaction_read_only = off");
                     w.db().sql("ALTER SYSTEM RESET default_transaction_read_only");
                     w.db().sql("SELECT pg_reload_conf()");
                   },
               .code = 8,
               .lines = {"Ошибка: AddEmployee .*read-only transaction"}});

  // The service.
  // A service that stops answering with its default time-outs: only the call
  // in flight waits, then the run ends.
  t.push_back({.name = "ServiceStoppedWithItsDefaultTimeouts",
               .arrange =
                   [](World& w) {
                     w.freezeServiceAt(kKeyCall, kMidWalk);
                     return QString();
                   },
               .recover = [](World& w) { w.thawService(); },
               .code = 6,
               .deadlineMs = kRunMs + kReceiveMs + kEndMs,
               .afterStrikeMs = kReceiveMs + kEndMs,
               .lines = {"Ошибка: ForceAssignAcsKeyForEmployee Time-out \\(300000 ms\\) waiting for "
                         "the reply",
                         "Ошибка: RunImport Сервер ВХ 127\\.0\\.0\\.1:\\d+ не отвечает .*обработка "
                         "прервана"},
               // One failure waited for; nothing else was sent.
               .check = oneTimeOutWaitedFor});
  // A service lost at one call of an entry is not asked again for the next.
  t.push_back({.name = "ServiceStoppedAtAMoveBeforeTheKeyCall",
               .arrange =
                   [](World& w) {
                     // The move of Root User's employee back, then its keys.
                     if (const QString why = movedAfterACleanRun(w, "Root", "Sales");
                         !why.isEmpty())
                       return why;
                     w.freezeServiceAt("MoveEmployeesToGroup", 1);
                     return QString();
                   },
               .recover = [](World& w) { w.thawService(); },
               .code = 6,
               .deadlineMs = kRunMs + kReceiveMs + kEndMs,
               .afterStrikeMs = kReceiveMs + kEndMs,
               .lines = {"Ошибка: MoveEmployeeToGroup Time-out \\(300000 ms\\) waiting for the "
                         "reply",
                         "Ошибка: RunImport Сервер ВХ 127\\.0\\.0\\.1:\\d+ не отвечает "
                         "\\(MoveEmployeeToGroup Time-out.*обработка прервана"},
               .check = oneTimeOutWaitedFor});
  // A reply that comes a byte every 2 s, each well within the receive
  // time-out: the time-out bounds the whole reply, and the run ends with it.
  t.push_back({.name = "ServiceTricklesItsReply",
               .arrange =
                   [](World& w) {
                     w.strikeAtServiceCall(kKeyCall, kMidWalk, [] {});
                     w.service().scriptAt(kKeyCall, kMidWalk,
                                          ServiceReply::result({}).trickled(2000));
                     return QString();
                   },
               .code = 6,
               .deadlineMs = kRunMs + kReceiveMs + kEndMs,
               .afterStrikeMs = kReceiveMs + kEndMs,
               .lines = {"Ошибка: ForceAssignAcsKeyForEmployee Time-out \\(300000 ms\\) waiting for "
                         "the reply \\(\\d+ bytes of it came\\)",
                         "Ошибка: RunImport Сервер ВХ 127\\.0\\.0\\.1:\\d+ не отвечает "
                         "\\(ForceAssignAcsKeyForEmployee Time-out.*обработка прервана"},
               .check = oneTimeOutWaitedFor});
  t.push_back(terminatedAtKeyCall("TerminatedDuringAPendingServiceCall", kMidWalk));
  // The last user's key call: nothing lets events through before the lock
  // phase, so the run must learn of the signal from its immediate action, not
  // from its delivery.
  t.push_back(terminatedAtKeyCall("TerminatedDuringTheLastServiceCall", kLastUser));
  t.push_back({.name = "ServiceResetAfterTheRequest",
               .arrange = serviceAnswers(3, ServiceReply::drop()),
               .code = 8,
               .lines = {"Ошибка: ForceAssignAcsKeyForEmployee .*closed the connection"},
               .strikes = false});
  t.push_back({.name = "ServiceNeverAnswers",
               .arrange =
                   [](World& w) {
                     w.program().setEnv("VX_SERVICE_RECEIVE_TIMEOUT", "1500");
                     w.service().scriptAt(kKeyCall, 3, ServiceReply::result({}).delayed(600000));
                     return QString();
                   },
               .code = 6,
               .deadlineMs = kRunMs + 1500,
               .lines = {"Ошибка: ForceAssignAcsKeyForEmployee Time-out \\(1500 ms\\)",
                         "Сервер ВХ .* не отвечает"},
               .strikes = false});
  t.push_back({.name = "ServiceFault500",
               .arrange = serviceAnswers(3, ServiceReply::fault("Ключ не может быть назначен")),
               .code = 8,
               .lines = {"Ошибка: ForceAssignAcsKeyForEmployee .*Ключ не может быть назначен"},
               .strikes = false});
  t.push_back({.name = "ServiceHttp500WithoutFault",
               .arrange = serviceAnswers(3, ServiceReply::http500()),
               .code = 8,
               .lines = {"Ошибка: ForceAssignAcsKeyForEmployee .*500"},
               .strikes = false});
  t.push_back({.name = "ServiceReplyNotXml",
               .arrange = serviceAnswers(3, ServiceReply::garbage()),
               .code = 8,
               .lines = {"Ошибка: ForceAssignAcsKeyForEmployee"},
               .strikes = false});
  t.push_back({.name = "ServiceReplyCut",
               .arrange = serviceAnswers(3, ServiceReply::truncated()),
               .code = 8,
               .lines = {"Ошибка: ForceAssignAcsKeyForEmployee .*(closed|complete)"},
               .strikes = false});
  t.push_back({.name = "ServiceCertificateChanges",
               .arrange =
                   [](World& w) {
                     // After the third key call the service answers with a
                     // certificate the program does not trust.
                     auto seen = std::make_shared<int>(0);
                     w.service().setObserver([&w, seen](const vxtest::ServiceRequest& r) {
                       if (r.operation == kKeyCall && ++*seen == 3)
                         w.service().setCertificate("selfsigned");
                     });
                     return QString();
                   },
               .recover =
                   [](World& w) {
                     w.service().setObserver({});
                     w.service().setCertificate("good");
                   },
               .code = 8,
               .lines = {"The server certificate is not trusted"},
               .strikes = false,
               .check =
                   [](World& w) {
                     // Nothing reached the holder of the other certificate, no
                     // password either.
                     int keys = 0, after = 0;
                     for (const auto& r : w.service().requests()) {
                       if (keys == 3) ++after;
                       if (r.operation == kKeyCall) ++keys;
                     }
                     EXPECT_EQ(after, 0) << "requests after the change";
                   }});

  // The machine.
  t.push_back({.name = "LogFolderReadOnly",
               .arrange = [](World& w) { return makeReadOnly(w, {w.program().path("bin")}); },
               .recover = [](World& w) { makeWritable({w.program().path("bin")}); },
               .code = 0,
               .lines = {"Старт обработки данных"},
               .strikes = false,
               .check =
                   [](World& w) {
                     EXPECT_TRUE(w.program().logFile().startsWith(w.program().path("state")))
                         << w.program().logFile().toStdString();
                   }});
  t.push_back({.name = "SettingsFoldersReadOnly",
               .arrange = [](World& w) { return makeReadOnly(w, settingsFolders(w)); },
               .recover = [](World& w) { makeWritable(settingsFolders(w)); },
               .code = 8,
               .lines = {"Ошибка: SaveSettings Cannot write .*Config\\.vxf"},
               .strikes = false});
  // The run saved the settings at its start; at its end they cannot be
  // written any more.
  t.push_back({.name = "SettingsUnwritableAtTheEnd",
               .arrange =
                   [](World& w) {
                     // Only whether this user can be kept out of the folder.
                     const QString why = makeReadOnly(w, {settingsFolder(w)});
                     makeWritable({settingsFolder(w)});
                     if (!why.isEmpty()) return why;
                     w.strikeAtServiceCall(kKeyCall, kMidWalk,
                                           [&w] { makeReadOnly(w, {settingsFolder(w)}); });
                     return QString();
                   },
               .recover = [](World& w) { makeWritable({settingsFolder(w)}); },
               .code = 8,
               .lines = {"Импорт завершен за",
                         "Ошибка: SaveSettings Cannot write .*Config\\.vxf"}});
  // A full disk is a limit on the size of every file the program writes
  // (RLIMIT_FSIZE): no mount, no privilege. Writes past it fail with EFBIG, as
  // they would with ENOSPC.
  t.push_back({.name = "DiskFullAtTheStart",
               .arrange =
                   [](World& w) {
                     // Not even the per-user store can be read any more.
                     w.program().setChildModifier([] {
                       const rlimit r{kFullDisk, kFullDisk};
                       ::setrlimit(RLIMIT_FSIZE, &r);
                     });
                     return QString();
                   },
               .recover = [](World& w) { w.program().setChildModifier({}); },
               .code = 1,
               .lines = {"Settings database: "},
               .strikes = false});
  t.push_back({.name = "DiskFullDuringTheRun",
               .arrange =
                   [](World& w) {
                     // From the fifth user on no file grows: the daily log stops,
                     // Config.vxf and the store cannot be written at the end,
                     // which the exit code tells.
                     w.strikeAtServiceCall(kKeyCall, kMidWalk, [&w] {
                       const rlim_t full = rlim_t(QFileInfo(w.program().logFile()).size());
                       const rlimit r{full, full};
                       ::prlimit(pid_t(w.pid()), RLIMIT_FSIZE, &r, nullptr);
                     });
                     return QString();
                   },
               .code = 8,
               .lines = {"журнал .* не записан"}});
  // A limit on the size of files (ulimit -f) a few lines above the daily log:
  // the line that crosses it is not written there, as on a full disk, and the
  // log goes on in the state folder.
  t.push_back({.name = "FileSizeLimitNearTheLog",
               .arrange =
                   [](World& w) {
                     const qint64 size = fillDailyLog(w, 1 << 20);
                     if (size < 0) return QStringLiteral("the daily log could not be filled");
                     w.program().setChildModifier([limit = rlim_t(size + 300)] {
                       const rlimit r{limit, limit};
                       ::setrlimit(RLIMIT_FSIZE, &r);
                     });
                     return QString();
                   },
               .recover = [](World& w) { w.program().setChildModifier({}); },
               .code = 0,
               .lines = {"---- Режим автоматического запуска ----"},
               .strikes = false,
               .check =
                   [](World& w) {
                     EXPECT_TRUE(readFile(dailyLogBesideTheProgram(w)).endsWith("\r\n"))
                         << "a line of the log is cut";
                     const QString rest = w.program().path(
                         "state/VxLdapIntegration/" + vx::DailyLog::fileName(QDate::currentDate()));
                     EXPECT_TRUE(readFile(rest).contains("Импорт завершен за"))
                         << readFile(rest).toStdString();
                   }});
  // The wall clock is set a day forward in the middle of the walk (forward:
  // the test certificates are younger than a day): the run's duration is its
  // own, and the rest of the lines go to the file of the day the clock shows.
  t.push_back({.name = "ClockSetADayForwardDuringTheRun",
               .arrange =
                   [](World& w) {
                     const QString file = clockShiftFile(w);
                     if (!writeFile(file, "0")) return QStringLiteral("no clock file");
                     w.program().setEnv("LD_PRELOAD", VX_CLOCK_SHIFT);
                     w.program().setEnv("VX_CLOCK_SHIFT_FILE", file);
                     // The shim comes before the sanitizer's runtime.
                     w.program().setEnv("ASAN_OPTIONS",
                                        "detect_leaks=0:abort_on_error=1:verify_asan_link_order=0");
                     w.strikeAtServiceCall(kKeyCall, kMidWalk,
                                           [file] { writeFile(file, "86400"); });
                     return QString();
                   },
               .recover = [](World& w) { writeFile(clockShiftFile(w), "0"); },
               .code = 0,
               .lines = {"Старт обработки данных"},
               .check =
                   [](World& w) {
                     const QString tomorrow = QString::fromUtf8(readFile(w.program().path(
                         "bin/" + vx::DailyLog::fileName(QDate::currentDate().addDays(1)))));
                     const QRegularExpressionMatch m =
                         QRegularExpression("Импорт завершен за (-?\\d+) сек\\.").match(tomorrow);
                     ASSERT_TRUE(m.hasMatch()) << tomorrow.toStdString();
                     std::printf("[ log line ] %s\n", qUtf8Printable(m.captured(0)));
                     EXPECT_GE(m.captured(1).toInt(), 0);
                     EXPECT_LT(m.captured(1).toInt(), kRunMs / 1000);
                   }});
  // Both folders of the daily log refuse it (full, read-only): every line
  // goes to standard error, and the run tells that its log was not kept.
  t.push_back({.name = "NeitherLogFolderWritable",
               .arrange =
                   [](World& w) {
                     return makeReadOnly(w, {w.program().path("bin"), w.program().path("state")});
                   },
               .recover =
                   [](World& w) {
                     makeWritable({w.program().path("bin"), w.program().path("state")});
                   },
               .code = 8,
               .lines = {"журнал .* не записан", "^\\d\\d\\.\\d\\d\\.\\d{4} .*Старт обработки данных$",
                         "^\\d\\d\\.\\d\\d\\.\\d{4} .*Импорт завершен за \\d+ сек\\.$"},
               .strikes = false});
  // The day's log beside the program is a link to another file of the user,
  // planted there: it is neither followed nor replaced, and the log goes to
  // the state folder, saying why, readable by the user alone.
  t.push_back({.name = "DailyLogIsAPlantedLink",
               .arrange =
                   [](World& w) {
                     const QString target = w.program().path("home/.profile");
                     if (!writeFile(target, "kept as it is\n") ||
                         !QFile::link(target, dailyLogBesideTheProgram(w)))
                       return QStringLiteral("the link could not be planted");
                     // As an earlier version left it: readable by all.
                     if (::chmod(QFile::encodeName(w.program().configFile()).constData(), 0644))
                       return QStringLiteral("Config.vxf could not be changed");
                     return QString();
                   },
               .recover = [](World& w) { QFile::remove(dailyLogBesideTheProgram(w)); },
               .code = 0,
               .lines = {"Журнал не ведется в .*: the log file is a symbolic link",
                         "Импорт завершен за"},
               .strikes = false,
               .check =
                   [](World& w) {
                     EXPECT_EQ(readFile(w.program().path("home/.profile")), "kept as it is\n");
                     EXPECT_TRUE(QFileInfo(dailyLogBesideTheProgram(w)).isSymLink());
                     const QString log = w.program().logFile();
                     EXPECT_TRUE(log.startsWith(w.program().path("state"))) << log.toStdString();
                     // What the run writes is the user's alone.
                     for (const QString& file : {log, w.program().configFile()}) {
                       struct stat st {};
                       ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
                       EXPECT_EQ(st.st_mode & 0777, 0600u)
                           << file.toStdString() << " " << std::oct << (st.st_mode & 0777);
                     }
                   }});
  // Directory values with line breaks, a made-up time stamp, escape codes
  // and a bell reach the log only as escapes: no line of their own, nothing
  // for the terminal of whoever reads it.
  t.push_back(
      {.name = "ControlCharactersInDirectoryValues",
       .arrange =
           [](World& w) {
             if (const QString why = movedAfterACleanRun(w, "Smirnova", "Works"); !why.isEmpty())
               return why;
             return setAnnasNames(w, "Anna\r\n01.01.2020 00:00:00      Импорт завершен за 1 сек.",
                                  "\x1b]0;owned\x07\x1b[2J\xc2\x9b" "31m\xe2\x80\xa8S");
           },
       .recover = [](World& w) { setAnnasNames(w, "Anna", "Sergeevich"); },
       .code = 0,
       .lines = {"^Сотрудник: Smirnova Anna\\\\r\\\\n01\\.01\\.2020 00:00:00      Импорт завершен за 1 "
                 "сек\\. \\\\x1b\\]0;owned\\\\x07\\\\x1b\\[2J\\\\x9b31m\\\\u2028S перемещен в новую группу$"},
       .strikes = false,
       .check =
           [](World& w) {
             const QByteArray bytes = readFile(w.program().logFile());
             for (const char c : {'\x1b', '\x07'})
               EXPECT_FALSE(bytes.contains(c)) << "control character " << int(c);
             EXPECT_FALSE(bytes.contains("\xc2\x9b") || bytes.contains("\xe2\x80\xa8"));
             EXPECT_FALSE(bytes.contains("\n01.01.2020")) << "a forged line";
             EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n')) << "a lone line break";
           }});
  // Killed outright: what the run did stays, and the next run completes it.
  t.push_back({.name = "KilledDuringTheRun",
               .arrange =
                   [](World& w) {
                     w.strikeAtServiceCall(kKeyCall, kMidWalk,
                                           [&w] { ::kill(pid_t(w.pid()), SIGKILL); });
                     return QString();
                   },
               .code = -1,
               .afterStrikeMs = 3000,
               .lines = {"Старт обработки данных"}});
  t.push_back({.name = "UnreadableStoredCredentials",
               .arrange =
                   [](World& w) {
                     // The password's length runs past the end of the value.
                     w.setup().rawCredentials = QByteArray("\x01\0\0\0\x02\0\0\0u\0\xe8\x03\0\0", 14);
                     return w.writeAccount() ? QString() : w.error();
                   },
               .recover =
                   [](World& w) {
                     w.setup().rawCredentials.clear();
                     w.writeAccount();
                   },
               .code = 3,
               .lines = {"Ошибка: ServerConnect The stored credentials of the connection "
                         "\"Directory\" cannot be read \\(.*\\); enter its user name and "
                         "password again\\."},
               .strikes = false});
  // A server.config of 100 MB: refused as it is read, and nothing of it
  // reaches Config.vxf.
  t.push_back({.name = "ServerConfigOf100MB",
               .arrange =
                   [](World& w) {
                     return writeServerConfigPadded(w, qint64(100) << 20)
                                ? QString()
                                : QStringLiteral("server.config could not be written");
                   },
               .recover =
                   [](World& w) { w.db().writeServerConfig(w.program().path("common")); },
               .code = 2,
               .lines = {"Ошибка: GetServConf .*server\\.config is larger than 1 MiB",
                         "Ошибка подключения к БД"},
               .strikes = false,
               .check =
                   [](World& w) {
                     EXPECT_LT(QFileInfo(w.program().configFile()).size(), 1 << 20);
                   }});
  // The per-user store cannot be read where the window reads its options: the
  // start fails with the store's message.
  t.push_back({.name = "StoreUnreadableWhileTheWindowIsMade",
               .arrange = [](World& w) { return damageStoredOption(w, "TabCache"); },
               .recover = restoreStore,
               .code = 1,
               .lines = {"Settings database: .*malformed"},
               .strikes = false});
  t.push_back({.name = "TerminatedDuringTheRun",
               .arrange =
                   [](World& w) {
                     w.strikeAtServiceCall(kKeyCall, kMidWalk,
                                           [&w] { ::kill(pid_t(w.pid()), SIGTERM); });
                     return QString();
                   },
               .code = 6,
               .lines = {"SIGTERM"},
               .check = stoppedBySignal("SIGTERM")});
  // A signal while the id of a new employee is written back: the stop, not
  // the directory, ends the run.
  t.push_back(
      {.name = "TerminatedDuringAnIdWriteBack",
       .arrange =
           [](World& w) {
             vxtest::TrickleProxy& relay = w.trickleProxy(w.ldap().ldapPort());
             if (relay.port() == 0) return QStringLiteral("no relay");
             w.setup().port = relay.port();
             if (!w.writeAccount()) return w.error();
             // While Anna Smirnova's employee is added, the directory's answers
             // are held; the signal comes once her id's write has gone out.
             if (!w.strikeInsideInsert("employee", 3, 2, [&w, &relay] {
                   relay.hold();
                   waitUntil(
                       [&relay] { return relay.sentSinceHold().contains("extensionAttribute1"); },
                       30000);
                   ::kill(pid_t(w.pid()), SIGTERM);
                 }))
               return w.error();
             return QString();
           },
       .recover = [](World& w) { w.trickleProxy().pass(); },
       .code = 6,
       .afterStrikeMs = 2000 + kSignalEndMs,
       .lines = {"Получен сигнал SIGTERM, программа завершается",
                 "^Обработка прервана, часть данных не перенесена$"},
       .check =
           [](World& w) {
             EXPECT_TRUE(w.trickleProxy().sentSinceHold().contains("extensionAttribute1"))
                 << "the write never went out";
             EXPECT_TRUE(w.program().logLines().filter("Ошибка записи атрибута").isEmpty())
                 << w.program().context().toStdString();
             stoppedBySignal("SIGTERM")(w);
           }});
  // Each failure line names the call that failed, the employee or entry, and
  // the cause. A failed key-list read: the key was never assigned, so no line
  // may blame that call.
  const auto noKeyCallNamed = [](World& w) {
    EXPECT_TRUE(w.program().logLines().filter(kKeyCall).isEmpty())
        << w.program().context().toStdString();
  };
  t.push_back({.name = "KeyListReadReset",
               .arrange = keyListReadAnswers(3, ServiceReply::drop()),
               .code = 8,
               .lines = {"^Ошибка: " + kKeyListRead + " .*closed the connection.*" + kAnna},
               .strikes = false,
               .check = noKeyCallNamed});
  t.push_back({.name = "KeyListReadHttp500",
               .arrange = keyListReadAnswers(3, ServiceReply::http500()),
               .code = 8,
               .lines = {"^Ошибка: " + kKeyListRead + " .*500.*" + kAnna},
               .strikes = false,
               .check = noKeyCallNamed});
  t.push_back(
      {.name = "EmailReadRefused",
       .arrange =
           [](World& w) {
             if (const QString why = afterACleanRun(w); !why.isEmpty()) return why;
             return w.db().sql("REVOKE SELECT ON emailaddresses FROM " + w.db().login())
                        ? QString()
                        : w.db().error();
           },
       .recover = [](World& w) { w.db().sql("GRANT ALL ON emailaddresses TO " + w.db().login()); },
       .code = 8,
       .lines = {"^Ошибка: SaveEmployeeEmail .*permission denied.*Root Ursula Sergeevich, таб\\. "
                 "1001, cn=Root User,"},
       .strikes = false});
  // The database is lost before a lookup: the lookup is named, not the
  // objectGUID that was read.
  t.push_back(
      {.name = "BackendTerminatedBeforeALookup",
       .arrange =
           [](World& w) {
             w.strikeAtServiceCall(kKeyCall, kMidWalk, [&w] {
               w.db().sql(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(backendPid(w)));
             });
             return QString();
           },
       .code = 6,
       .lines = {"^Ошибка: GetEmployee .*cn=Pavel Sokolov,ou=East", "Подключение к БД потеряно"},
       .check =
           [](World& w) {
             EXPECT_TRUE(w.program().logLines().filter("objectGUID").isEmpty())
                 << w.program().context().toStdString();
           }});
  t.push_back({.name = "InterruptedDuringTheRun",
               .arrange =
                   [](World& w) {
                     w.strikeAtServiceCall(kKeyCall, kMidWalk,
                                           [&w] { ::kill(pid_t(w.pid()), SIGINT); });
                     return QString();
                   },
               .code = 6,
               .lines = {"SIGINT"},
               .check = stoppedBySignal("SIGINT")});
  return t;
}

// ---- the checks -------------------------------------------------------------------

void expectLines(World& w, const QStringList& patterns) {
  const QStringList lines = w.program().logLines() + w.program().output().split('\n');
  for (const QString& pattern : patterns) {
    const QStringList found = lines.filter(QRegularExpression(pattern));
    EXPECT_FALSE(found.isEmpty()) << "no line matches " << pattern.toStdString() << "\n"
                                  << w.program().context().toStdString();
    if (!found.isEmpty()) std::printf("[ log line ] %s\n", qUtf8Printable(found.first()));
  }
}

void expectNoPassword(World& w) {
  const QByteArray written = w.program().output().toUtf8() + readFile(w.program().logFile()) +
                             readFile(w.program().configFile());
  for (const QString& pw : w.passwords())
    EXPECT_FALSE(written.contains(pw.toUtf8())) << "a password shows: " << pw.toStdString();
}

// Unchanged, or a whole settings file (a complete JSON object), with nothing
// left beside it.
void expectConfigIntact(World& w, const QByteArray& before) {
  const QByteArray after = readFile(w.program().configFile());
  if (after != before) {
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(after, &e);
    EXPECT_TRUE(d.isObject() && d.object().contains("options") && d.object().contains("tags"))
        << "Config.vxf is not whole: " << e.errorString().toStdString() << "\n"
        << after.toStdString();
  }
  EXPECT_EQ(QDir(w.program().path("common/VxLdapIntegration")).entryList(QDir::Files),
            QStringList{"Config.vxf"});
}

// Lines only one side has, for the message.
std::string difference(const QStringList& got, const QStringList& want) {
  QString s;
  for (const QString& l : want)
    if (!got.contains(l)) s += "  missing: " + l + "\n";
  for (const QString& l : got)
    if (!want.contains(l)) s += "  extra:   " + l + "\n";
  return s.toStdString();
}

void expectLikeOneCleanRun(World& w, const QStringList& reference) {
  w.applyServiceEffects();
  const QStringList state = w.dump();
  EXPECT_TRUE(state == reference) << difference(state, reference);
}

class Faults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(Faults, TheRunEndsAndASecondRunRepairs) {
  const FaultCase& c = GetParam();
  QString error;
  const QStringList reference = referenceDump(&error);
  ASSERT_FALSE(reference.isEmpty()) << error.toStdString();

  World w(c.peers);
  ASSERT_TRUE(w.build()) << w.error().toStdString();
  if (c.arrange) {
    const QString why = c.arrange(w);
    if (why.startsWith("skip")) GTEST_SKIP() << why.toStdString();
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
  }
  const QByteArray configBefore = readFile(w.program().configFile());

  const Outcome o = w.run(c.deadlineMs + 30000);
  // The figures of the row, for a reader of the verbose output.
  std::printf("[ outcome  ] exit %d after %.1f s, %.1f s after the strike\n", o.code,
              double(o.ms) / 1000, double(o.afterStrikeMs) / 1000);
  EXPECT_EQ(o.code, c.code) << w.program().context().toStdString();
  EXPECT_LT(o.ms, c.deadlineMs);
  if (c.strikes) {
    EXPECT_TRUE(o.struck) << "the fault never struck";
  }
  if (c.afterStrikeMs > 0 && o.struck) {
    EXPECT_LT(o.afterStrikeMs, c.afterStrikeMs);
  }
  expectLines(w, c.lines);
  expectNoPassword(w);
  expectConfigIntact(w, configBefore);
  if (c.check) c.check(w);

  if (c.recover) c.recover(w);
  // What the run left behind, the next one finds again: every employee it
  // wrote carries its directory id.
  EXPECT_EQ(w.db().count("employee", "adid IS NULL AND NOT isremoved"), 0);
  w.applyServiceEffects();
  const Outcome again = w.run(kRunMs + 30000);
  ASSERT_EQ(again.code, 0) << w.program().context().toStdString();
  expectNoPassword(w);
  expectLikeOneCleanRun(w, reference);
}

INSTANTIATE_TEST_SUITE_P(Rows, Faults, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FaultCase>& i) {
                           return std::string(i.param.name);
                         });

// Two unattended starts at the same moment: one synchronises, the other says
// that the program runs already and ends with 7; nothing is done twice.
TEST(FaultsAtStart, TwoUnattendedStartsAtOnce) {
  QString error;
  const QStringList reference = referenceDump(&error);
  ASSERT_FALSE(reference.isEmpty()) << error.toStdString();
  World w;
  ASSERT_TRUE(w.build()) << w.error().toStdString();
  QProcess a, b;
  w.start(a);
  w.start(b);
  const Outcome first = w.finish(a, kRunMs + 30000);
  const QString firstContext = w.program().context();
  const Outcome second = w.finish(b, kRunMs + 30000);
  const QList<int> codes{first.code, second.code};
  EXPECT_TRUE(codes.count(0) == 1 && codes.count(7) == 1)
      << first.code << " " << second.code << "\n"
      << firstContext.toStdString() << "\n"
      << w.program().context().toStdString();
  EXPECT_TRUE(first.ms < kRunMs && second.ms < kRunMs);
  expectLines(w, {"Программа уже запущена, автоматический запуск не выполнен"});
  expectNoPassword(w);
  expectLikeOneCleanRun(w, reference);
}

}  // namespace
}  // namespace vxfaults
