// Paged search and big-attribute read against a private slapd, compared with
// ldapsearch on the same server in the same run.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON
//   cmake --build build-bench --target vx_bench_LdapSearchBench
//   build-bench/tests/vx_bench_LdapSearchBench [entries]
//
// The slapd is loaded offline with slapadd, so it needs the state folder of the
// test fixture (certificates) but not a running fixture.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

#include "directory/LDAPClasses.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

const QString kOu = QStringLiteral("ou=bench,dc=example,dc=com");
const int kGroupSizes[] = {12500, 25000, 50000};

bool writeLdif(const QString& path, int entries) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(
      "dn: dc=example,dc=com\nobjectClass: top\nobjectClass: dcObject\nobjectClass: "
      "organization\ndc: example\no: Example\n\n");
  f.write(("dn: " + kOu + "\nobjectClass: organizationalUnit\nou: bench\n\n").toUtf8());
  for (int i = 0; i < entries; ++i) {
    f.write(QStringLiteral("dn: uid=u%1,%2\nobjectClass: inetOrgPerson\nuid: u%1\ncn: User "
                           "%1\nsn: Number %1\ngivenName: User\nmail: u%1@example.com\n"
                           "telephoneNumber: +1 555 %1\ntitle: Employee\n\n")
                .arg(i)
                .arg(kOu)
                .toUtf8());
  }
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int entries = argc > 1 ? atoi(argv[1]) : 100000;

  // A slapd of our own: configured by the fixture script, then reloaded offline.
  vxtest::OfflineSlapd slapd(QStringLiteral("h3bench"));
  if (!slapd.isValid()) {
    fprintf(stderr, "slapd did not start\n");
    return 1;
  }
  const TestServers& srv = slapd.facts();
  const int port = srv.ldapPort();

  QTemporaryDir tmp;
  const QString ldif = tmp.filePath("bench.ldif");
  QElapsedTimer t;
  t.start();
  if (!writeLdif(ldif, entries)) return 1;
  if (!slapd.load(ldif)) {
    fprintf(stderr, "slapadd failed\n");
    return 1;
  }
  printf("loaded %d entries in %.1f s\n", entries, seconds(t));
  if (!slapd.start()) {
    fprintf(stderr, "slapd did not start\n");
    return 1;
  }
  const QString uri = slapd.uri();

  const QString filter = "(objectClass=inetOrgPerson)";
  // Warm the server's cache once, then measure both clients.
  QProcess::execute("sh", {"-c", QStringLiteral("ldapsearch -x -LLL -H %1 -D %2 -w %3 -b %4 -s "
                                                "sub -E pr=1000/noprompt '%5' > /dev/null")
                                     .arg(uri, srv.adminDn(), srv.adminPassword(), kOu, filter)});
  double best_ldapsearch = 1e9, best_ours = 1e9;
  for (int round = 0; round < 3; ++round) {
    t.restart();
    QProcess::execute("sh",
                      {"-c", QStringLiteral("ldapsearch -x -LLL -H %1 -D %2 -w %3 -b %4 -s sub -E "
                                            "pr=1000/noprompt '%5' > /dev/null")
                                 .arg(uri, srv.adminDn(), srv.adminPassword(), kOu, filter)});
    best_ldapsearch = std::min(best_ldapsearch, seconds(t));

    TLDAPSession s;
    s.SetServer("127.0.0.1");
    s.SetPort(port);
    s.SetUser(srv.adminDn());
    s.SetPassword(srv.adminPassword());
    s.Connect();
    s.PageSize = 1000;
    TLdapEntryList result;
    t.restart();
    s.Search(filter, kOu, LDAP_SCOPE_SUBTREE, {}, false, &result);
    best_ours = std::min(best_ours, seconds(t));
    if (result.Count() != entries) {
      fprintf(stderr, "got %d entries\n", result.Count());
      return 1;
    }
  }
  printf("paged subtree search of %d entries (page 1000, best of 3):\n", entries);
  printf("  ldapsearch > /dev/null : %.3f s\n", best_ldapsearch);
  printf("  Search into entries   : %.3f s  (ratio %.2f)\n", best_ours,
         best_ours / best_ldapsearch);

  TLDAPSession s;
  s.SetServer("127.0.0.1");
  s.SetPort(port);
  s.SetUser(srv.adminDn());
  s.SetPassword(srv.adminPassword());
  s.Connect();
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
                                         .arg(uri, srv.adminDn(), srv.adminPassword())
                                         .arg(n)
                                         .arg(kOu)});
      tool = std::min(tool, seconds(t));
    }
    printf("  %6d members: %.4f s  (%.2f us per value; ldapsearch %.4f s)\n", n, best,
           best * 1e6 / n, tool);
  }

  return 0;
}
