// The synchronisation run on generated directories: a cold import, a re-run
// without changes and a run with 1% of the users changed, each against the
// floor of the same run: one paged ldapsearch of the mapped attributes plus one
// SELECT of the employee rows.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON
//   cmake --build build-bench --target vx_bench_SyncRunBench
//   (cd build-bench && ctest -R servers_start)      # the fixture's slapd and PostgreSQL
//   VX_TEST_SERVERS_DIR=build-bench/test-servers build-bench/tests/vx_bench_SyncRunBench [users...]
//   (cd build-bench && ctest -R servers_stop)
//
// Counts: LDAP operations from slapd's operation log (-d 256), SQL statements
// from the database's committed transactions (every statement runs in a
// transaction of its own), service calls from the double. Memory is the
// process's peak resident size so far.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <cstdio>

#include "directory/LDAPClasses.h"
#include "service/VxSoapApi.h"
#include "support/AdLdif.h"
#include "support/ServiceDouble.h"
#include "support/TestServers.h"
#include "support/VexmoraTestDb.h"
#include "sync/BdDriver.h"
#include "sync/StartUp.h"
#include "sync/SyncRun.h"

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

class BenchHost : public ISyncHost {
 public:
  TTagColDict tags;
  TLDAPSession* session = nullptr;
  TBdDriver* driver = nullptr;
  TVxApi* api = nullptr;
  TSyncOptions opt;
  int errors = 0;
  void Log(const QString& m) override {
    if (m.startsWith(QStringLiteral("Ошибка"))) {
      if (++errors <= 5) fprintf(stderr, "  log: %s\n", qUtf8Printable(m));
    }
  }
  const TTagColDict* Tags() override { return &tags; }
  std::optional<QString> GridAttrText(int r) override {
    if (r < 0 || r >= kGrid.size()) return std::nullopt;
    return kGrid[r];
  }
  TLDAPSession* CurrentConnection() override { return session; }
  TBdDriver* Driver() override { return driver; }
  TVxApi* Api() override { return api; }
  TSyncOptions Options() override { return opt; }
  void RootGroupAdded(const QString&, const QString& Id) override { opt.RootGr = Id; }
};

long peakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// Operations slapd has logged so far ("conn=N op=M SRCH/MOD/ADD ..." lines).
long slapdOps(const QString& log) {
  QFile f(log);
  if (!f.open(QIODevice::ReadOnly)) return -1;
  long n = 0;
  while (!f.atEnd()) {
    const QByteArray l = f.readLine();
    if (l.contains(" op=") &&
        (l.contains(" SRCH base=") || l.contains(" MOD dn=") || l.contains(" ADD dn=") ||
         l.contains(" BIND dn=") || l.contains(" MODRDN dn=") || l.contains(" DEL dn=")))
      ++n;
  }
  return n;
}

qint64 commits(vxtest::VexmoraTestDb& db) {
  // Statistics reach the view once the backend flushes them.
  QThread::msleep(1200);
  db.scalar("SELECT pg_stat_clear_snapshot()");
  return db.scalar("SELECT xact_commit FROM pg_stat_database WHERE datname = current_database()")
      .toLongLong();
}

struct Tree {
  QStringList userDns;
  QString ldif;
};

// users spread over 5 x 4 x 3 units in three levels; a third with a photo.
Tree makeTree(const QString& base, int users) {
  Tree t;
  QStringList leaves;
  for (int a = 0; a < 5; ++a) {
    const QString da = QStringLiteral("ou=Division %1,%2").arg(a).arg(base);
    t.ldif += vxtest::adUnitLdif(da, QStringLiteral("Division %1").arg(a), QUuid::createUuid());
    for (int b = 0; b < 4; ++b) {
      const QString db = QStringLiteral("ou=Department %1,%2").arg(b).arg(da);
      t.ldif += vxtest::adUnitLdif(db, QStringLiteral("Department %1").arg(b), QUuid::createUuid());
      for (int c = 0; c < 3; ++c) {
        const QString dc = QStringLiteral("ou=Team %1,%2").arg(c).arg(db);
        t.ldif += vxtest::adUnitLdif(dc, QStringLiteral("Team %1").arg(c), QUuid::createUuid());
        leaves << dc;
      }
    }
  }
  QByteArray photo(6000, '\0');
  for (int i = 0; i < photo.size(); ++i) photo[i] = char(QRandomGenerator::global()->bounded(256));
  photo[0] = char(0xff);
  photo[1] = char(0xd8);
  for (int i = 0; i < users; ++i) {
    const QString dn = QStringLiteral("cn=User %1,%2").arg(i).arg(leaves[i % leaves.size()]);
    QList<QPair<QString, QByteArray>> attrs{
        {"sn", QStringLiteral("Surname%1").arg(i).toUtf8()},
        {"givenName", "Given"},
        {"middleName", "Middle"},
        {"employeeNumber", QByteArray::number(100000 + i)},
        {"title", QStringLiteral("Position %1").arg(i % 25).toUtf8()},
        {"mail", QStringLiteral("user%1@example.com").arg(i).toUtf8()},
        {"telephoneNumber", QStringLiteral("8 (912) %1").arg(1000000 + i).toUtf8()},
        {"extensionAttribute2", QByteArray::number(500000 + i)},
        {"userAccountControl", i % 50 == 0 ? "514" : "512"}};
    if (i % 3 == 0) {
      photo[2] = char(i);  // each photo its own
      attrs.append({"thumbnailPhoto", photo});
    }
    t.ldif += vxtest::adUserLdif(dn, QUuid::createUuid(), attrs);
    t.userDns << dn;
  }
  return t;
}

double floorSeconds(const TestServers& s, const QString& base, vxtest::VexmoraTestDb& db) {
  QElapsedTimer t;
  t.start();
  QProcess::execute(
      "sh", {"-c", QStringLiteral("ldapsearch -x -LLL -H %1 -D '%2' -w %3 -b '%4' -s sub -E "
                                  "pr=1000/noprompt '(|(objectCategory=person)"
                                  "(objectCategory=organizationalUnit))' %5 > /dev/null")
                       .arg(s.ldapUri(), s.adminDn(), s.adminPassword(), base, kMapped.join(' '))});
  db.rows(
      "SELECT cast(_id as varchar(50)), firstname, secondname, lastname, tablenumber, "
      "dateofissue, authority, registrationaddress, residentialaddress, comment, "
      "cast(employeepositionid as varchar(50)), cast(employeegroupid as varchar(50)), "
      "isremoved, islocked, isaccesslevelsinherited, cast(adid as varchar(50)) FROM employee "
      "WHERE isremoved = false");
  return double(t.nsecsElapsed()) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QList<int> sizes;
  for (int i = 1; i < argc; ++i) sizes << atoi(argv[i]);
  if (sizes.isEmpty()) sizes = {1000, 10000};
  const TestServers& s = TestServers::instance();
  if (!s.isValid()) {
    fprintf(stderr,
            "start the fixture first (ctest -R servers_start) and set VX_TEST_SERVERS_DIR\n");
    return 1;
  }
  QTemporaryDir tmp;
  qputenv("VX_COMMON_APPDATA", tmp.path().toLocal8Bit());
  qputenv("XDG_DATA_HOME", (tmp.path() + "/xdg").toLocal8Bit());

  printf("%-7s %-10s %9s %9s %8s %9s %8s %8s %7s\n", "users", "run", "wall s", "floor s", "ratio",
         "LDAP ops", "SQL", "service", "RSS MB");
  for (int users : sizes) {
    vxtest::VexmoraTestDb db;
    if (!db.create("vxbench")) {
      fprintf(stderr, "%s\n", qUtf8Printable(db.error()));
      return 1;
    }
    db.writeServerConfig(tmp.path());
    TBdDriver driver("VxLdapIntegration", "v.1.0", true);
    driver.SetOnlog([](const QString& l) {
      if (l.startsWith(QStringLiteral("Ошибка"))) fprintf(stderr, "  db: %s\n", qUtf8Printable(l));
    });
    if (!driver.Init()) return 1;

    vxtest::ServiceDouble::Options o;
    o.rememberKeys = true;
    vxtest::ServiceDouble service(o);
    if (!service.start()) return 1;
    vx::ServiceSettings ss;
    ss.Address = service.address();
    ss.CaFile = service.caFile();
    TVxApi api(ss);

    const QString base = QStringLiteral("ou=bench-%1-%2,%3")
                             .arg(users)
                             .arg(QUuid::createUuid().toString(QUuid::Id128).left(8), s.baseDn());
    const Tree tree = makeTree(base, users);
    QElapsedTimer load;
    load.start();
    if (!vxtest::ldapModify(s, "dn: " + base + "\nobjectClass: organizationalUnit\nou: " +
                                   RdnValue(base) + "\n\n" + tree.ldif)) {
      fprintf(stderr, "loading the directory failed\n");
      return 1;
    }
    fprintf(stderr, "%d users loaded in %.1f s\n", users, double(load.nsecsElapsed()) / 1e9);

    TLDAPSession session;
    session.SetServer(s.ldapHost());
    session.SetPort(s.ldapPort());
    session.SetUser(s.adminDn());
    session.SetPassword(s.adminPassword());
    session.Base = base;
    session.Connect();

    BenchHost host;
    host.session = &session;
    host.driver = &driver;
    host.api = &api;
    host.opt.Login = "operator";
    host.opt.Pass = "secret";
    host.opt.RootGr = "1";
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
    for (const auto& m : map) host.tags.Add(m.first, int(kGrid.indexOf(m.second)));
    driver.Conf().EnRootGroups.clear();
    for (int a = 0; a < 5; ++a)
      driver.Conf().EnRootGroups << QStringLiteral("ou=Division %1").arg(a);

    auto phase = [&](const char* name) {
      const long ops0 = slapdOps(s.slapdLog());
      const qint64 sql0 = commits(db);
      const int calls0 = int(service.requests().size());
      TSyncRun run(host);
      QElapsedTimer t;
      t.start();
      const int code = run.RunImport();
      const double wall = double(t.nsecsElapsed()) / 1e9;
      const long ops = slapdOps(s.slapdLog()) - ops0;
      // The commit count is read through our own connection: take off the
      // two reads of it.
      const qint64 sql = commits(db) - sql0 - 2;
      const int calls = int(service.requests().size()) - calls0;
      const double fl = floorSeconds(s, base, db);
      printf("%-7d %-10s %9.2f %9.3f %8.1f %9ld %8lld %8d %7ld%s\n", users, name, wall, fl,
             wall / fl, ops, sql, calls, peakRssMb(), code == vx::ecOk ? "" : "  (failed)");
      fflush(stdout);
      if (run.Counters())
        fprintf(stderr, "  %s\n", qUtf8Printable(run.Counters()->AsText().simplified()));
    };
    phase("cold");
    phase("unchanged");
    // 1%: a new position and a new telephone number.
    QString change;
    for (int i = 0; i < users; i += 100)
      change += "dn: " + tree.userDns[i] + "\nchangetype: modify\nreplace: title\ntitle: Changed " +
                QString::number(i) + "\n-\nreplace: telephoneNumber\ntelephoneNumber: 8 (913) " +
                QString::number(2000000 + i) + "\n-\n\n";
    if (!vxtest::ldapModify(s, change, nullptr, false)) fprintf(stderr, "changes failed\n");
    phase("1% changed");
  }
  return 0;
}
