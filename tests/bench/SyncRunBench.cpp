// The synchronisation run on generated directories of 1,000, 10,000 and
// 100,000 users in three unit levels (a third with a photo, a key on every
// user): a cold import, a re-run without changes and a run with 1% of the users
// changed, on two database schemas: the test schema as it is, and the same with
// indexes on the lookup columns, as a production database has them (the
// program creates neither); and against two kinds of service peer: one that
// writes each reply in one piece with TCP_NODELAY ("whole"), and one that
// writes the head and the body apart without it ("split"), as many servers
// do, each with a processing time per call (--delay-us, none by default).
// Beside each run, measured in the same pass:
// - the protocol floor in C (floor/*.c, the program vx_bench_floor): the round
//   trips the run must make, the run's own statements and envelopes as written
//   out by FloorPlan.h, made back to back ("C seq"), and the same overlapped
//   ("C ovl": the base reads in flight together, the statements pipelined with
//   a sync after each, the service calls over several kept-alive connections,
//   each peer's order of writes kept);
// - the same floor in C++ with Qt (ProtocolFloor.h), a control for the C one
//   (--cpp-floor 0 leaves it out);
// - the physical floor: one paged ldapsearch of the mapped attributes plus one
//   SELECT of the employee rows.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON
//   cmake --build build-bench --target vx_bench_SyncRunBench vx_bench_floor vx_service_double
//   (cd build-bench && ctest -R servers_start)      # the fixture's PostgreSQL and certificates
//   VX_TEST_SERVERS_DIR=build-bench/test-servers build-bench/tests/vx_bench_SyncRunBench
//       [--users 1000,10000,100000] [--schemas plain,indexed] [--peers whole,split]
//       [--best 3] [--best-large 1] [--phases 3] [--delay-us 0] [--cpp-floor 1]
//       [--ldap-window 32] [--sql-depth 64] [--svc-conns 8] [--svc-depth 1]
//   (cd build-bench && ctest -R servers_stop)
//
// Wall times are the best of --best attempts (rows of 50,000 users and more: of
// --best-large, by default one), each from the same database state, vacuumed
// and checkpointed; the CPU time is the least of the attempts, for the run and
// each floor alike: what the others spent more came from the machine's load.
// The counts do not depend on the machine's load: LDAP operations from the
// slapd's own operation log (a page of a paged search is one), SQL executions
// from the driver, SQL round trips
// from the database's committed transactions (one per prepare and per
// execution; autovacuum adds a few), TLS handshakes and service calls from the
// service double, which runs as a process of its own, so that the resident
// size is the program's (its peak during the run).

#include <sys/resource.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <atomic>
#include <cstring>
#include <thread>

#include "FloorPlan.h"
#include "ProtocolFloor.h"
#include "directory/LDAPClasses.h"
#include "service/VxSoapApi.h"
#include "support/AdLdif.h"
#include "support/ServiceDouble.h"
#include "support/TestServers.h"
#include "support/VexmoraTestDb.h"
#include "sync/BdDriver.h"
#include "sync/StartUp.h"
#include "sync/SyncMapping.h"
#include "sync/SyncRun.h"

using floorbench::Phase;
using vxtest::TestServers;

namespace {

// Mapping grid rows (the fixed rows of the window, then the added ones).
const QStringList kGrid{"ou",
                        "cn",
                        "displayName",
                        "employeeID",
                        "employeeNumber",
                        "sn",
                        "givenName",
                        "middleName",
                        "initials",
                        "description",
                        "telephoneNumber",
                        "mobile",
                        "mail",
                        "jpegPhoto",
                        "thumbnailPhoto",
                        "title",
                        "company",
                        "department",
                        "pager",
                        "extensionAttribute2"};
const QStringList kMapped{"sn",
                          "givenName",
                          "middleName",
                          "employeeNumber",
                          "title",
                          "ou",
                          "mail",
                          "telephoneNumber",
                          "thumbnailPhoto",
                          "extensionAttribute2",
                          "objectGUID",
                          "userAccountControl"};
const QStringList kTables{"employeegroup", "employeeposition", "employee",
                          "employeephoto", "emailaddresses",   "phonenumbers"};

class BenchHost : public ISyncHost {
 public:
  // The rows of kGrid after the fixed ones, as the operator's own.
  TSyncMapping mapping = [] {
    TSyncMapping m;
    m.LoadRows(kGrid);
    return m;
  }();
  int fixedRows = mapping.FixedCount();
  TLDAPSession* session = nullptr;
  TBdDriver* driver = nullptr;
  TVxApi* api = nullptr;
  TSyncOptions opt;
  int errors = 0;
  void Log(const QString& m) override {
    if (m.startsWith(QStringLiteral("Ошибка")) && ++errors <= 5)
      fprintf(stderr, "  log: %s\n", qUtf8Printable(m));
  }
  const TSyncMapping* Mapping() override { return &mapping; }
  TLDAPSession* CurrentConnection() override { return session; }
  TBdDriver* Driver() override { return driver; }
  TVxApi* Api() override { return api; }
  TSyncOptions Options() override { return opt; }
  void RootGroupAdded(const QString&, const QString& Id) override { opt.RootGr = Id; }
  // As the window does at every tick.
  void ProcessEvents() override { QCoreApplication::processEvents(); }
};

double seconds(const QElapsedTimer& t) {
  return double(t.nsecsElapsed()) / 1e9;
}

double loadAverage() {
  QFile f("/proc/loadavg");
  return f.open(QIODevice::ReadOnly) ? f.readLine().split(' ').value(0).toDouble() : -1;
}

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The kernel's part of it.
double sysSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_stime.tv_sec) + double(u.ru_stime.tv_usec) / 1e6;
}

// The peak resident size from now on (Linux: clear_refs 5 resets VmHWM).
void resetPeakRss() {
  QFile f("/proc/self/clear_refs");
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

long peakRssMb() {
  QFile f("/proc/self/status");
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& l : f.readAll().split('\n'))
    if (l.startsWith("VmHWM:")) return l.mid(6).trimmed().split(' ').value(0).toLong() / 1024;
  return -1;
}

// Operations in slapd's log (-d 256), read from a pipe as they are written, so
// that a long benchmark keeps no log on disk.
class SlapdOps {
 public:
  explicit SlapdOps(const QString& fifo) : fifo_(fifo) {
    ::mkfifo(fifo.toLocal8Bit().constData(), 0600);
    reader_ = std::thread([this] {
      FILE* f = fopen(fifo_.toLocal8Bit().constData(), "r");
      if (!f) return;
      char line[4096];
      while (fgets(line, sizeof line, f)) {
        const QByteArray l = QByteArray::fromRawData(line, qsizetype(strlen(line)));
        if (l.contains(" op=") &&
            (l.contains(" SRCH base=") || l.contains(" MOD dn=") || l.contains(" ADD dn=") ||
             l.contains(" BIND dn=") || l.contains(" MODRDN dn=") || l.contains(" DEL dn=")))
          ++count_;
      }
      fclose(f);
    });
  }
  // Waits for the reader when slapd ends.
  ~SlapdOps() {
    if (reader_.joinable()) reader_.join();
    QFile::remove(fifo_);
  }
  const QString& path() const { return fifo_; }
  // Operations since the last call; slapd writes its lines as it works.
  long next() {
    QThread::msleep(200);
    const long n = count_.load();
    const long d = n - last_;
    last_ = n;
    return d;
  }

 private:
  QString fifo_;
  std::atomic<long> count_{0};
  long last_ = 0;
  std::thread reader_;
};

// The service double as a process of its own, asked for its counts.
class DoubleProcess {
 public:
  bool start(const QString& certDir, bool splitWrites, int delayUs) {
    p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList args{"--cert-dir", certDir, "--remember-keys", "--stats", "--delay-us",
                     QString::number(delayUs)};
    if (splitWrites) args << "--split-writes";
    p_.start(QCoreApplication::applicationDirPath() + "/vx_service_double", args);
    if (!p_.waitForReadyRead(10000)) return false;
    port_ = quint16(QString::fromLatin1(p_.readLine()).trimmed().section('=', 1).toUInt());
    return port_ != 0;
  }
  ~DoubleProcess() {
    p_.closeWriteChannel();
    if (!p_.waitForFinished(5000)) p_.kill();
  }
  quint16 port() const { return port_; }
  // Requests and handshakes so far.
  std::pair<long, long> counts() {
    p_.write("\n");
    p_.waitForBytesWritten();
    while (!p_.canReadLine()) p_.waitForReadyRead(5000);
    const QStringList f = QString::fromLatin1(p_.readLine()).trimmed().split(' ');
    return {f.value(0).section('=', 1).toLong(), f.value(1).section('=', 1).toLong()};
  }

 private:
  QProcess p_;
  quint16 port_ = 0;
};

// Committed transactions of one database, read from another one.
class PgStats {
 public:
  bool open(const TestServers& s) {
    QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", "bench-stats");
    db.setHostName(s.pgHost());
    db.setPort(s.pgPort());
    db.setUserName(s.pgUser());
    db.setPassword(s.pgPassword());
    db.setDatabaseName("postgres");
    return db.open();
  }
  // Backends report their counts when idle, up to 10 s late: waits that long.
  qint64 commits(const QString& database) {
    QThread::msleep(11000);
    QSqlQuery q(QSqlDatabase::database("bench-stats"));
    q.exec("SELECT pg_stat_clear_snapshot()");
    q.exec("SELECT xact_commit FROM pg_stat_database WHERE datname = '" + database + "'");
    return q.next() ? q.value(0).toLongLong() : -1;
  }
  void drop(const QString& database) {
    QSqlQuery q(QSqlDatabase::database("bench-stats"));
    if (!q.exec("DROP DATABASE IF EXISTS " + database + " WITH (FORCE)"))
      fprintf(stderr, "drop: %s\n", qUtf8Printable(q.lastError().text()));
  }
};

// users spread over 5 x 4 x 3 units in three levels; a third with a photo.
QString userDn(int i, const QString& base) {
  return QStringLiteral("cn=User %1,ou=Team %2,ou=Department %3,ou=Division %4,%5")
      .arg(i)
      .arg(i % 3)
      .arg((i / 3) % 4)
      .arg((i / 12) % 5)
      .arg(base);
}

QString title(int i, bool changed) {
  return changed && i % 100 == 0 ? QStringLiteral("Changed %1").arg(i)
                                 : QStringLiteral("Position %1").arg(i % 25);
}
QString phone(int i, bool changed) {
  return changed && i % 100 == 0 ? QStringLiteral("8 (913) %1").arg(2000000 + i)
                                 : QStringLiteral("8 (912) %1").arg(1000000 + i);
}

bool writeLdif(const QString& file, const QString& suffix, const QString& base, int users) {
  QFile f(file);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(("dn: " + suffix + "\nobjectClass: dcObject\nobjectClass: organization\ndc: " +
           RdnValue(suffix) + "\no: bench\n\n")
              .toUtf8());
  f.write(("dn: " + base + "\nobjectClass: organizationalUnit\nou: " + RdnValue(base) + "\n\n")
              .toUtf8());
  for (int a = 0; a < 5; ++a) {
    const QString da = QStringLiteral("ou=Division %1,%2").arg(a).arg(base);
    f.write(vxtest::adUnitLdif(da, QStringLiteral("Division %1").arg(a), QUuid::createUuid())
                .toUtf8());
    for (int b = 0; b < 4; ++b) {
      const QString db = QStringLiteral("ou=Department %1,%2").arg(b).arg(da);
      f.write(vxtest::adUnitLdif(db, QStringLiteral("Department %1").arg(b), QUuid::createUuid())
                  .toUtf8());
      for (int c = 0; c < 3; ++c) {
        const QString dc = QStringLiteral("ou=Team %1,%2").arg(c).arg(db);
        f.write(vxtest::adUnitLdif(dc, QStringLiteral("Team %1").arg(c), QUuid::createUuid())
                    .toUtf8());
      }
    }
  }
  QByteArray photo(6000, '\0');
  for (int i = 0; i < photo.size(); ++i) photo[i] = char(QRandomGenerator::global()->bounded(256));
  photo[0] = char(0xff);
  photo[1] = char(0xd8);
  for (int i = 0; i < users; ++i) {
    QList<QPair<QString, QByteArray>> attrs{
        {"sn", QStringLiteral("Surname%1").arg(i).toUtf8()},
        {"givenName", "Given"},
        {"middleName", "Middle"},
        {"employeeNumber", QByteArray::number(100000 + i)},
        {"title", title(i, false).toUtf8()},
        {"mail", QStringLiteral("user%1@example.com").arg(i).toUtf8()},
        {"telephoneNumber", phone(i, false).toUtf8()},
        {"extensionAttribute2", QByteArray::number(500000 + i)},
        {"userAccountControl", i % 50 == 0 ? "514" : "512"}};
    if (i % 3 == 0) {
      photo[2] = char(i);  // each photo its own
      photo[3] = char(i >> 8);
      photo[4] = char(i >> 16);
      attrs.append({"thumbnailPhoto", photo});
    }
    if (f.write(vxtest::adUserLdif(userDn(i, base), QUuid::createUuid(), attrs).toUtf8()) < 0)
      return false;
  }
  return true;
}

// The 1% change (or its undoing) as ldapmodify input.
QString changeLdif(int users, const QString& base, bool changed) {
  QString s;
  for (int i = 0; i < users; i += 100)
    s += "dn: " + userDn(i, base) + "\nchangetype: modify\nreplace: title\ntitle: " +
         title(i, changed) + "\n-\nreplace: telephoneNumber\ntelephoneNumber: " +
         phone(i, changed) + "\n-\n\n";
  return s;
}

double physicalFloor(const QString& uri, const TestServers& ldap, const QString& base,
                     const TPgConnParams& pg) {
  floorbench::Pg sql;
  sql.open(pg);
  QElapsedTimer t;
  t.start();
  QProcess::execute(
      "sh", {"-c", QStringLiteral("ldapsearch -x -LLL -H %1 -D '%2' -w %3 -b '%4' -s sub -E "
                                  "pr=1000/noprompt '(|(objectCategory=person)"
                                  "(objectCategory=organizationalUnit))' %5 > /dev/null")
                       .arg(uri, ldap.adminDn(), ldap.adminPassword(), base, kMapped.join(' '))});
  sql.plain(
      "SELECT cast(_id as varchar(50)), firstname, secondname, lastname, tablenumber, "
      "dateofissue, authority, registrationaddress, residentialaddress, comment, "
      "cast(employeepositionid as varchar(50)), cast(employeegroupid as varchar(50)), "
      "isremoved, islocked, isaccesslevelsinherited, cast(adid as varchar(50)) FROM employee "
      "WHERE isremoved = false");
  return seconds(t);
}

// One run of the C floor: its seconds, CPU seconds and counts, from its output.
struct CFloor {
  double seconds = 1e9, cpu = 0;
  floorbench::Counts counts;
  bool ok = false;
};

CFloor runCFloor(const QString& mode, const QString& plan, const floorbench::ProtocolFloor::Setup& fs,
                 const QStringList& tuning) {
  const TPgConnParams& pg = fs.pg;
  QStringList args{"--mode", mode, "--plan", plan, "--ldap", fs.ldapUri, "--bind-dn", fs.adminDn,
                   "--bind-pw", fs.adminPassword, "--base", fs.base, "--filter",
                   TSyncRun::WalkFilter(), "--page-size", QString::number(fs.pageSize), "--pg",
                   QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 password=%5")
                       .arg(pg.Host)
                       .arg(pg.Port)
                       .arg(pg.Database, pg.Username, pg.Password),
                   "--svc-port", QString::number(fs.servicePort), "--ca", fs.serviceCa};
  for (const QString& t : fs.ticked) args << "--ticked" << t;
  args += tuning;
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(QCoreApplication::applicationDirPath() + "/vx_bench_floor", args);
  CFloor out;
  if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    fprintf(stderr, "  the C floor failed: vx_bench_floor %s\n", qUtf8Printable(args.join(' ')));
    return out;
  }
  for (const QString& f : QString::fromLatin1(p.readAllStandardOutput()).simplified().split(' ')) {
    const QString k = f.section('=', 0, 0), v = f.section('=', 1);
    if (k == "seconds") out.seconds = v.toDouble();
    if (k == "cpu") out.cpu = v.toDouble();
    if (k == "ldap") out.counts.ldapOps = v.toLong();
    if (k == "sql") out.counts.sqlExecutions = v.toLong();
    if (k == "prepares") out.counts.sqlPrepares = v.toLong();
    if (k == "svc") out.counts.serviceCalls = v.toLong();
  }
  out.ok = true;
  return out;
}

struct Row {
  int users = 0;
  QString schema;
  QString peer;
  QString run;
  double wall = 1e9, proto = 1e9, phys = 1e9, cpu = 0, sys = 0;
  double floorCpu = 0;  // the floor's CPU time, a control for the run's
  long ldapOps = 0, sqlExec = 0, sqlPrep = 0, svcCalls = 0, handshakes = 0;
  qint64 sqlRt = 0;
  long rssMb = 0;
  double load = 0;
  floorbench::Counts floorCounts;
  CFloor cSeq, cOvl;  // the best of the attempts
};

const char* phaseName(Phase p) {
  return p == Phase::Cold ? "cold" : p == Phase::Unchanged ? "unchanged" : "1% changed";
}

void printHeader() {
  printf("%-7s %-8s %-5s %-10s %8s %8s %6s %8s %6s %8s %6s %8s %6s %6s %6s %6s %6s %9s %8s %8s "
         "%8s %5s %7s %5s\n",
         "users", "schema", "peer", "run", "wall s", "C seq s", "x", "C ovl s", "x", "C++ s", "x",
         "phys s", "cpu ms", "sys ms", "seq ms", "ovl ms", "C++ ms", "LDAP ops", "SQL exec", "SQL RT", "svc",
         "TLS", "RSS MB", "load");
  printf("        (x: the run's wall time over that floor's; ms: CPU per user, sys: the kernel's "
         "part of the run's)\n");
}

// Whether a floor made the run's round trips; a line under the row if not.
bool sameCounts(const char* name, const floorbench::Counts& c, const Row& r) {
  if (c.ldapOps == r.ldapOps && c.sqlExecutions == r.sqlExec && c.serviceCalls == r.svcCalls)
    return true;
  printf("        * the %s floor made %ld LDAP ops, %ld SQL executions, %ld service calls\n", name,
         c.ldapOps, c.sqlExecutions, c.serviceCalls);
  return false;
}

void printRow(const Row& r, bool cppFloor) {
  const double perUser = 1000.0 / r.users;
  printf("%-7d %-8s %-5s %-10s %8.2f %8.2f %6.2f %8.2f %6.2f %8.2f %6.2f %8.2f %6.3f %6.3f %6.3f "
         "%6.3f %6.3f %9ld %8ld %8lld %8ld %5ld %7ld %5.1f\n",
         r.users, qPrintable(r.schema), qPrintable(r.peer), qPrintable(r.run), r.wall,
         r.cSeq.seconds, r.wall / r.cSeq.seconds, r.cOvl.seconds, r.wall / r.cOvl.seconds,
         cppFloor ? r.proto : 0.0, cppFloor ? r.wall / r.proto : 0.0, r.phys, r.cpu * perUser,
         r.sys * perUser, r.cSeq.cpu * perUser, r.cOvl.cpu * perUser, cppFloor ? r.floorCpu * perUser : 0.0,
         r.ldapOps, r.sqlExec, qlonglong(r.sqlRt), r.svcCalls, r.handshakes, r.rssMb, r.load);
  sameCounts("C sequential", r.cSeq.counts, r);
  sameCounts("C overlapped", r.cOvl.counts, r);
  if (cppFloor) sameCounts("C++", r.floorCounts, r);
  fflush(stdout);
}

QList<int> intList(const QString& s) {
  QList<int> out;
  for (const QString& p : s.split(',', Qt::SkipEmptyParts)) out << p.toInt();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QList<int> sizes{1000, 10000, 100000};
  QStringList schemas{"plain", "indexed"};
  QStringList peers{"whole", "split"};
  int best = 3;
  int bestLarge = 1;  // from 50,000 users
  int phases = 3;  // cold, then unchanged, then 1% changed
  int delayUs = 0;  // the service's processing time per call
  bool cppFloor = true;
  QStringList tuning;  // for the overlapped C floor
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--users") sizes = intList(args[i + 1]);
    if (args[i] == "--schemas") schemas = args[i + 1].split(',');
    if (args[i] == "--peers") peers = args[i + 1].split(',');
    if (args[i] == "--best") best = args[i + 1].toInt();
    if (args[i] == "--best-large") bestLarge = args[i + 1].toInt();
    if (args[i] == "--phases") phases = std::clamp(args[i + 1].toInt(), 1, 3);
    if (args[i] == "--delay-us") delayUs = args[i + 1].toInt();
    if (args[i] == "--cpp-floor") cppFloor = args[i + 1] != "0";
    for (const char* t : {"--ldap-window", "--sql-depth", "--svc-conns", "--svc-depth"})
      if (args[i] == t) tuning << args[i] << args[i + 1];
  }
  const TestServers& s = TestServers::instance();
  if (!s.isValid()) {
    fprintf(stderr, "start the fixture first (ctest -R servers_start) and set VX_TEST_SERVERS_DIR\n");
    return 1;
  }
  QTemporaryDir tmp;
  tmp.setAutoRemove(!qEnvironmentVariableIsSet("VX_BENCH_KEEP"));  // the plans, for a floor run by hand
  qputenv("VX_COMMON_APPDATA", tmp.path().toLocal8Bit());
  qputenv("XDG_DATA_HOME", (tmp.path() + "/xdg").toLocal8Bit());
  QDir(tmp.path()).mkpath("VxLdapIntegration");  // where the run saves its settings at the end

  // One double per kind of peer, for the whole benchmark.
  std::map<QString, std::unique_ptr<DoubleProcess>> services;
  for (const QString& peer : peers) {
    if (peer != "whole" && peer != "split") {
      fprintf(stderr, "unknown peer %s (whole, split)\n", qUtf8Printable(peer));
      return 1;
    }
    auto& service = services[peer];
    service = std::make_unique<DoubleProcess>();
    if (!service->start(vxtest::serviceCertDir(), peer == "split", delayUs)) {
      fprintf(stderr, "the service double did not start\n");
      return 1;
    }
  }
  floorbench::Envelopes envelopes;
  if (!envelopes.make()) {
    fprintf(stderr, "the service envelopes could not be made\n");
    return 1;
  }
  PgStats stats;
  if (!stats.open(s)) return 1;
  vxtest::OfflineSlapd slapd(QStringLiteral("syncrunbench"));
  if (!slapd.isValid()) {
    fprintf(stderr, "slapd did not start\n");
    return 1;
  }
  const TestServers& ldap = slapd.facts();
  const QString suffix = ldap.baseDn();
  const QString base = "ou=bench," + suffix;

  printf("%d cores, load %.1f at the start; best of %d (of %d from 50000 users); the service "
         "takes %d us per call\n",
         QThread::idealThreadCount(), loadAverage(), best, bestLarge, delayUs);
  printHeader();
  QList<Row> rows;
  for (int users : sizes) {
    QElapsedTimer load;
    load.start();
    const QString ldif = tmp.filePath("bench.ldif");
    if (!writeLdif(ldif, suffix, base, users) || !slapd.load(ldif)) {
      fprintf(stderr, "loading the directory failed\n");
      return 1;
    }
    QFile::remove(ldif);
    SlapdOps ops(tmp.filePath(QStringLiteral("slapd-%1.log").arg(users)));
    if (!slapd.start(QString(), ops.path())) {
      fprintf(stderr, "slapd did not start\n");
      return 1;
    }
    fprintf(stderr, "%d users loaded in %.1f s\n", users, seconds(load));
    const int attempts = std::max(1, users >= 50000 ? bestLarge : best);

    for (const QString& schema : schemas)
    for (const QString& peer : peers) {
      DoubleProcess& service = *services[peer];
      QString dbName;
      {
      vxtest::VexmoraTestDb db;
      if (!db.create("vxbench")) {
        fprintf(stderr, "%s\n", qUtf8Printable(db.error()));
        return 1;
      }
      db.writeServerConfig(tmp.path());
      const TPgConnParams pg = TBdDriver::ParsePgConnectionString(db.connectionString());
      auto snapshot = [&] {
        for (const QString& t : kTables) {
          db.sql("DROP TABLE IF EXISTS snap_" + t);
          db.sql("CREATE TABLE snap_" + t + " AS SELECT * FROM " + t);
        }
      };
      auto restore = [&] {
        db.sql("TRUNCATE " + kTables.join(", "));
        for (const QString& t : kTables) db.sql("INSERT INTO " + t + " SELECT * FROM snap_" + t);
        // Settled before anything is timed: autovacuum would otherwise vacuum
        // the new rows during the floor or the run, whichever comes first, and
        // the first reader of each row would set its hint bits.
        for (const QString& t : kTables)
          if (!db.sql("VACUUM ANALYZE " + t)) fprintf(stderr, "%s\n", qUtf8Printable(db.error()));
        if (!db.sql("CHECKPOINT")) fprintf(stderr, "%s\n", qUtf8Printable(db.error()));
      };
      snapshot();

      TConf conf;
      TBdDriver driver(conf, "VxLdapIntegration", "v.1.0", true);
      driver.SetOnlog([](const QString& l) {
        if (l.startsWith(QStringLiteral("Ошибка"))) fprintf(stderr, "  db: %s\n", qUtf8Printable(l));
      });
      if (!driver.Init()) return 1;
      // After Init, which adds the adid column.
      if (schema == "indexed")
        for (const char* ix :
             {"employee (adid)", "employee (tablenumber)", "employeephoto (employeeid)",
              "emailaddresses (employeeid)", "phonenumbers (employeeid)"})
          if (!db.sql(QStringLiteral("CREATE INDEX ON ") + ix)) {
            fprintf(stderr, "index on %s: %s\n", ix, qUtf8Printable(db.error()));
            return 1;
          }
      vx::ServiceSettings ss;
      ss.Address = QStringLiteral("127.0.0.1:%1").arg(service.port());
      ss.CaFile = vxtest::serviceCertDir() + "/ca.pem";
      TVxApi api(ss);
      if (!api.Init(ss.Address, "operator", "secret")) return 1;
      TLDAPSession session;
      session.SetServer("127.0.0.1");
      session.SetPort(ldap.ldapPort());
      session.SetUser(ldap.adminDn());
      session.SetPassword(ldap.adminPassword());
      session.Base = base;
      session.Connect();

      BenchHost host;
      host.session = &session;
      host.driver = &driver;
      host.api = &api;
      host.opt.Login = "operator";
      host.opt.Pass = "secret";
      host.opt.UserBlockFlag = true;
      const QList<QPair<TColEnum, QString>> map{{TColEnum::lastname, "sn"},
                                                {TColEnum::firstname, "givenName"},
                                                {TColEnum::secondname, "middleName"},
                                                {TColEnum::tablenumber, "employeeNumber"},
                                                {TColEnum::positionname, "title"},
                                                {TColEnum::groopname, "ou"},
                                                {TColEnum::email, "mail"},
                                                {TColEnum::phone, "telephoneNumber"},
                                                {TColEnum::photo1, "thumbnailPhoto"},
                                                {TColEnum::key1, "extensionAttribute2"}};
      for (const auto& m : map) host.mapping.Tags().Add(m.first, host.fixedRows + int(kGrid.indexOf(m.second)));
      driver.Conf().EnRootGroups.clear();
      for (int a = 0; a < 5; ++a)
        driver.Conf().EnRootGroups << QStringLiteral("ou=Division %1").arg(a);

      floorbench::ProtocolFloor::Setup fs;
      fs.ldapUri = slapd.uri();
      fs.adminDn = ldap.adminDn();
      fs.adminPassword = ldap.adminPassword();
      fs.base = base;
      fs.pageSize = session.PageSize;
      for (const QString& t : driver.Conf().EnRootGroups) fs.ticked.insert(t.toUpper());
      fs.pg = pg;
      fs.servicePort = service.port();
      fs.serviceCa = ss.CaFile;
      fs.envelopes = &envelopes;
      QString rootGroup = QStringLiteral("1");

      for (Phase phase : {Phase::Cold, Phase::Unchanged, Phase::Changed}) {
        if (int(phase) >= phases) break;
        if (phase == Phase::Changed &&
            !vxtest::ldapModify(ldap, changeLdif(users, base, true), nullptr, false))
          fprintf(stderr, "changes failed\n");
        Row r;
        r.users = users;
        r.schema = schema;
        r.peer = peer;
        r.run = phaseName(phase);
        fs.rootGroupId = rootGroup;
        const QString plan = tmp.filePath("floor.plan");
        if (!floorbench::FloorPlan(fs).write(phase, plan)) {
          fprintf(stderr, "the floor's plan could not be written\n");
          return 1;
        }
        auto keepBest = [](CFloor& best, const CFloor& f) {
          if (!f.ok) return;
          const double cpu = best.ok ? std::min(best.cpu, f.cpu) : f.cpu;
          if (f.seconds < best.seconds) best = f;
          best.cpu = cpu;
        };
        // Floors and run one after the other, so that all meet the same load.
        for (int a = 0; a < attempts; ++a) {
          restore();
          r.phys = std::min(r.phys, physicalFloor(slapd.uri(), ldap, base, pg));
          if (cppFloor) {
            floorbench::ProtocolFloor f(fs);
            const double floorCpu0 = cpuSeconds();
            r.proto = std::min(r.proto, f.run(phase, r.floorCounts));
            r.floorCpu = cpuSeconds() - floorCpu0;
            restore();
          }
          keepBest(r.cSeq, runCFloor("sequential", plan, fs, {}));
          restore();
          keepBest(r.cOvl, runCFloor("overlapped", plan, fs, tuning));
          restore();
          const bool last = a == attempts - 1;
          host.opt.RootGr = rootGroup;
          const qint64 rt0 = last ? stats.commits(db.name()) : 0;
          ops.next();
          const auto calls0 = service.counts();
          const TBdDriver::TBdTraffic sql0 = driver.Traffic();
          const double cpu0 = cpuSeconds();
          const double sys0 = sysSeconds();
          resetPeakRss();
          TSyncRun run(host);
          QElapsedTimer t;
          t.start();
          const int code = run.RunImport();
          const double wall = seconds(t);
          const double cpu = cpuSeconds() - cpu0;
          if (a == 0 || cpu < r.cpu) {
            r.cpu = cpu;
            r.sys = sysSeconds() - sys0;
          }
          r.rssMb = peakRssMb();
          r.wall = std::min(r.wall, wall);
          r.ldapOps = ops.next();
          const auto calls = service.counts();
          r.svcCalls = calls.first - calls0.first;
          r.handshakes = calls.second - calls0.second;
          const TBdDriver::TBdTraffic sql = driver.Traffic();
          r.sqlExec = sql.Executions - sql0.Executions;
          r.sqlPrep = sql.Prepares - sql0.Prepares;
          if (last) r.sqlRt = stats.commits(db.name()) - rt0;
          if (code != vx::ecOk) fprintf(stderr, "  the run failed (%d)\n", code);
          if (last && run.Counters())
            fprintf(stderr, "  %s\n", qUtf8Printable(run.Counters()->AsText().simplified()));
        }
        if (phase == Phase::Cold) rootGroup = host.opt.RootGr;
        snapshot();
        if (phase == Phase::Changed &&
            !vxtest::ldapModify(ldap, changeLdif(users, base, false), nullptr, false))
          fprintf(stderr, "undoing the changes failed\n");
        r.load = loadAverage();
        printRow(r, cppFloor);
        rows << r;
      }
      dbName = db.name();
      }
      stats.drop(dbName);
    }
    slapd.stop();  // ends the log, and its reader
  }

  // The run against the C floors, per kind of run.
  printf("\nsummary: the run against the C floors (seq: back to back, ovl: overlapped)\n");
  printf("%-8s %-5s %-7s %-10s %8s %8s %8s %7s %7s %10s %10s %10s\n", "schema", "peer", "users",
         "run", "wall s", "C seq s", "C ovl s", "x seq", "x ovl", "cpu ms/u", "seq ms/u",
         "ovl ms/u");
  for (const QString& schema : schemas)
    for (const QString& peer : peers)
      for (int users : sizes)
        for (Phase phase : {Phase::Unchanged, Phase::Cold, Phase::Changed})
          for (const Row& r : rows)
            if (r.schema == schema && r.peer == peer && r.users == users &&
                r.run == phaseName(phase))
              printf("%-8s %-5s %-7d %-10s %8.2f %8.2f %8.2f %7.2f %7.2f %10.3f %10.3f %10.3f\n",
                     qPrintable(schema), qPrintable(peer), users,
                     phase == Phase::Unchanged ? "re-run" : phase == Phase::Cold ? "cold" : "1% change",
                     r.wall, r.cSeq.seconds, r.cOvl.seconds, r.wall / r.cSeq.seconds,
                     r.wall / r.cOvl.seconds, 1000 * r.cpu / users, 1000 * r.cSeq.cpu / users,
                     1000 * r.cOvl.cpu / users);

  // Scaling: ten times the users against the time.
  printf("\nscaling (time ratio for 10x the users)\n");
  for (const QString& schema : schemas)
  for (const QString& peer : peers)
    for (Phase phase : {Phase::Cold, Phase::Unchanged, Phase::Changed})
      for (int i = 1; i < sizes.size(); ++i) {
        const Row* a = nullptr;
        const Row* b = nullptr;
        for (const Row& r : rows)
          if (r.schema == schema && r.peer == peer && r.run == phaseName(phase)) {
            if (r.users == sizes[i - 1]) a = &r;
            if (r.users == sizes[i]) b = &r;
          }
        if (a && b)
          printf("%-8s %-5s %-10s %6d -> %6d: run %5.2fx, C floor %5.2fx, gap to floor "
                 "%6.2f s -> %6.2f s, cpu per user %.3f ms -> %.3f ms (floor %.3f ms -> %.3f ms)\n",
                 qPrintable(schema), qPrintable(peer), phaseName(phase), a->users, b->users,
                 b->wall / a->wall, b->cSeq.seconds / a->cSeq.seconds,
                 a->wall - a->cSeq.seconds, b->wall - b->cSeq.seconds, 1000 * a->cpu / a->users,
                 1000 * b->cpu / b->users, 1000 * a->cSeq.cpu / a->users,
                 1000 * b->cSeq.cpu / b->users);
      }
  return 0;
}
