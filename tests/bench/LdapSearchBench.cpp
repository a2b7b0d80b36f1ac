// Paged search into entries at three sizes and big-attribute read against a
// private slapd, compared with ldapsearch on the same server in the same run.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON
//   cmake --build build-bench --target vx_bench_LdapSearchBench
//   build-bench/tests/vx_bench_LdapSearchBench [rounds]
//   build-bench/tests/vx_bench_LdapSearchBench --once N   (one search of N
//       entries, nothing else: for heaptrack or valgrind allocation counts)
//
// The slapd is loaded offline with slapadd, so it needs the state folder of the
// test fixture (certificates) but not a running fixture.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "directory/LDAPClasses.h"
#include "support/BenchPeople.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

const QString kOu = QStringLiteral("ou=bench,dc=example,dc=com");
const int kSizes[] = {25000, 50000, 100000};
const int kGroupSizes[] = {12500, 25000, 50000};

QString sizeOu(int n) {
  return vxtest::benchSizeOu(n);
}

// One folder of people per size, and groups of several member counts.
bool writeLdif(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  vxtest::writeBenchPeople(f, kSizes);
  for (int n : kGroupSizes) {
    QByteArray g = QStringLiteral("dn: cn=g%1,%2\nobjectClass: groupOfNames\ncn: g%1\n")
                       .arg(n)
                       .arg(kOu)
                       .toUtf8();
    for (int i = 0; i < n; ++i)
      g += QStringLiteral("member: uid=m%1,%2\n").arg(i).arg(kOu).toUtf8();
    f.write(g + "\n");
  }
  return true;
}

double seconds(QElapsedTimer& t) {
  return double(t.nsecsElapsed()) / 1e9;
}

// Resident set size of this process now, in bytes.
qint64 residentBytes() {
  QFile f(QStringLiteral("/proc/self/statm"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = f.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

// Bytes the allocator has handed out and not got back.
qint64 heapBytes() {
  const struct mallinfo2 mi = mallinfo2();
  return qint64(mi.uordblks + mi.hblkhd);
}

struct Server {
  QString uri;
  QString adminDn;
  QString adminPassword;
  int port = 0;
};

void connect(TLDAPSession& s, const Server& srv) {
  s.SetServer("127.0.0.1");
  s.SetPort(srv.port);
  s.SetUser(srv.adminDn);
  s.SetPassword(srv.adminPassword);
  s.Connect();
  s.PageSize = 1000;
}

const QString kFilter = QStringLiteral("(objectClass=inetOrgPerson)");

QString ldapsearchCommand(const Server& srv, const QString& base) {
  return QStringLiteral("ldapsearch -x -LLL -H %1 -D %2 -w %3 -b %4 -s sub -E pr=1000/noprompt "
                        "'%5'")
      .arg(srv.uri, srv.adminDn, srv.adminPassword, base, kFilter);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const bool once = argc > 2 && !strcmp(argv[1], "--once");
  const int onceSize = once ? atoi(argv[2]) : 0;
  const int rounds = !once && argc > 1 ? std::max(1, atoi(argv[1])) : 5;

  // A slapd of our own: configured by the fixture script, then reloaded offline.
  vxtest::OfflineSlapd slapd(QStringLiteral("ldapsearchbench"));
  if (!slapd.isValid()) {
    fprintf(stderr, "slapd did not start\n");
    return 1;
  }
  Server srv;
  srv.port = slapd.facts().ldapPort();
  srv.uri = slapd.uri();
  srv.adminDn = slapd.facts().adminDn();
  srv.adminPassword = slapd.facts().adminPassword();

  QElapsedTimer t;
  t.start();
  {
    QTemporaryDir tmp;
    const QString ldif = tmp.filePath("bench.ldif");
    if (!writeLdif(ldif)) return 1;
    if (!slapd.load(ldif)) {
      fprintf(stderr, "slapadd failed\n");
      return 1;
    }
  }
  printf("loaded the directory in %.1f s\n", seconds(t));
  if (!slapd.start()) {
    fprintf(stderr, "slapd did not start\n");
    return 1;
  }

  if (once) {
    TLDAPSession s;
    connect(s, srv);
    TLdapEntryList result;
    const qint64 before = residentBytes(), heapBefore = heapBytes();
    s.Search(kFilter, sizeOu(onceSize), LDAP_SCOPE_SUBTREE, {}, false, &result);
    // A fresh process: the growth of the resident set is the list's.
    printf("%d entries: resident set grew %.1f MB, heap %.1f MB\n", result.Count(),
           double(residentBytes() - before) / 1e6, double(heapBytes() - heapBefore) / 1e6);
    return result.Count() == onceSize ? 0 : 1;
  }

  printf("paged subtree search (page 1000, best of %d):\n", rounds);
  // heap: bytes the list holds by the allocator's count (the resident set of
  // a fresh process: --once).
  printf("  %7s %12s %12s %6s %12s %11s %10s %9s\n", "entries", "ldapsearch", "ours", "ratio",
         "LDIF bytes", "heap", "heap/LDIF", "free");
  double oursAt[3] = {0, 0, 0};
  qint64 heapDnLast = 0, heapAllLast = 0;
  for (size_t k = 0; k < std::size(kSizes); ++k) {
    const int n = kSizes[k];
    const QString base = sizeOu(n);
    const QString cmd = ldapsearchCommand(srv, base);
    // Warm the server's cache once, and take the size of the LDIF text.
    QProcess wc;
    wc.start("sh", {"-c", cmd + " | wc -c"});
    wc.waitForFinished(-1);
    const qint64 ldifBytes = wc.readAllStandardOutput().trimmed().toLongLong();
    double bestTool = 1e9, bestOurs = 1e9, bestFree = 1e9;
    qint64 heap = 0, heapDn = 0, heapAll = 0;
    for (int round = 0; round < rounds; ++round) {
      t.restart();
      QProcess::execute("sh", {"-c", cmd + " > /dev/null"});
      bestTool = std::min(bestTool, seconds(t));

      TLDAPSession s;
      connect(s, srv);
      auto* result = new TLdapEntryList;
      const qint64 heapBefore = heapBytes();
      t.restart();
      s.Search(kFilter, base, LDAP_SCOPE_SUBTREE, {}, false, result);
      bestOurs = std::min(bestOurs, seconds(t));
      heap = std::max(heap, heapBytes() - heapBefore);
      if (round == 0) {
        // What the list holds once a window has shown every DN, and once
        // every entry's attributes have been looked at.
        for (TLdapEntry* e : *result) (void)e->dn();
        heapDn = heapBytes() - heapBefore;
        for (TLdapEntry* e : *result) (void)e->Attributes();
        heapAll = heapBytes() - heapBefore;
      }
      if (result->Count() != n) {
        fprintf(stderr, "got %d entries of %d\n", result->Count(), n);
        return 1;
      }
      t.restart();
      delete result;
      bestFree = std::min(bestFree, seconds(t));
    }
    oursAt[k] = bestOurs;
    heapDnLast = heapDn;
    heapAllLast = heapAll;
    printf("  %7d %10.3f s %10.3f s %6.2f %12lld %8.1f MB %10.2f %6.1f ms\n", n, bestTool,
           bestOurs, bestOurs / bestTool, ldifBytes, double(heap) / 1e6,
           double(heap) / double(ldifBytes), bestFree * 1e3);
  }
  printf("  100k / 25k: %.2f (linear: 4)\n", oursAt[2] / oursAt[0]);
  printf("  heap of the 100k list after every dn(): %.1f MB, after every Attributes(): %.1f MB\n",
         double(heapDnLast) / 1e6, double(heapAllLast) / 1e6);

  TLDAPSession s;
  connect(s, srv);
  printf("reading a group by member count (best of 7):\n");
  for (int n : kGroupSizes) {
    double best = 1e9;
    for (int round = 0; round < 7; ++round) {
      TLdapEntry g(&s, QStringLiteral("cn=g%1,%2").arg(n).arg(kOu));
      t.restart();
      g.Read();
      best = std::min(best, seconds(t));
      if (g.GetNamedAttribute("member")->ValueCount() != n) {
        fprintf(stderr, "group g%d read %d values\n", n,
                g.GetNamedAttribute("member")->ValueCount());
        return 1;
      }
    }
    double tool = 1e9;
    for (int round = 0; round < 3; ++round) {
      t.restart();
      QProcess::execute("sh", {"-c", QStringLiteral("ldapsearch -x -LLL -H %1 -D %2 -w %3 -b "
                                                    "cn=g%4,%5 -s base > /dev/null")
                                         .arg(srv.uri, srv.adminDn, srv.adminPassword)
                                         .arg(n)
                                         .arg(kOu)});
      tool = std::min(tool, seconds(t));
    }
    printf("  %6d members: %.4f s  (%.2f us per value; ldapsearch %.4f s)\n", n, best,
           best * 1e6 / n, tool);
  }
  return 0;
}
