// The entry picker over many hits (populate, one filter keystroke, one header
// sort) and a lookup list filled from many entries, against a private slapd.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON
//   cmake --build build-bench --target vx_bench_PickerBench
//   QT_QPA_PLATFORM=offscreen build-bench/tests/vx_bench_PickerBench [hits] [lookups]
//
// The slapd is loaded offline with slapadd, so it needs the state folder of the
// test fixture (certificates) but not a running fixture.

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <cstdio>

#include "browser/ui/PickupDlg.h"
#include "browser/ui/TemplateKinds.h"
#include "directory/LDAPClasses.h"
#include "support/TestServers.h"
#include "tests/gui/TemplateTestKit.h"

using vxtest::TestServers;

namespace {

// Users and groups are generated as LDIF, loaded into the slapd before it starts, and then queried
// through one session shared by both measurements. The picker part builds a new dialog per round
// and walks it through populate, show, typing and a header click in that order, as each step works
// on the state the one before left. The lookup part then builds a template whose combo box fills
// itself from the groups. Each figure is the smallest of three rounds, and a wrong count at any
// check ends the program with 1, so no timing is reported for incomplete results.
const QString kOu = QStringLiteral("ou=bench,dc=example,dc=com");
const QString kGroups = QStringLiteral("ou=groups,ou=bench,dc=example,dc=com");

// Parents come before their children in the file. Returning destroys the QFile, which flushes it,
// so the caller can hand the path straight to slapd.
bool writeLdif(const QString& path, int users, int groups) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  f.write(
      "dn: dc=example,dc=com\nobjectClass: top\nobjectClass: dcObject\nobjectClass: "
      "organization\ndc: example\no: Example\n\n");
  f.write(("dn: " + kOu + "\nobjectClass: organizationalUnit\nou: bench\n\n").toUtf8());
  f.write(("dn: " + kGroups + "\nobjectClass: organizationalUnit\nou: groups\n\n").toUtf8());
  for (int i = 0; i < users; ++i) {
    // arg replaces every occurrence of the lowest numbered marker, so the first call fills all the
    // %1 at once. Every seventh user from 0 on is a Manager: 2858 of the default 20000, which
    // leaves the sorted column with only two distinct values.
    f.write(QStringLiteral("dn: uid=u%1,%2\nobjectClass: inetOrgPerson\nuid: u%1\ncn: User "
                           "%1\nsn: Number %1\ntitle: %3\nmail: u%1@example.com\n\n")
                .arg(i)
                .arg(kOu)
                .arg(i % 7 == 0 ? "Manager" : "Engineer")
                .toUtf8());
  }
  for (int i = 0; i < groups; ++i) {
    // gidNumber is unique per group, from 10000 to 14999 with the default 5000, so no two items of
    // the lookup list share a value.
    f.write(QStringLiteral("dn: cn=g%1,%2\nobjectClass: posixGroup\ncn: g%1\ngidNumber: %3\n\n")
                .arg(i)
                .arg(kGroups)
                .arg(10000 + i)
                .toUtf8());
  }
  return true;
}

double ms(const QElapsedTimer& t) {
  return double(t.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int hits = argc > 1 ? atoi(argv[1]) : 20000;
  const int lookups = argc > 2 ? atoi(argv[2]) : 5000;

  vxtest::OfflineSlapd slapd(QStringLiteral("pickerbench"));
  if (!slapd.isValid()) {
    fprintf(stderr, "slapd did not start\n");
    return 1;
  }
  QTemporaryDir tmp;
  const QString ldif = tmp.filePath("bench.ldif");
  // The order of the operands counts: the file must exist before load, and the data goes in before
  // the server starts. The first failure skips the rest.
  if (!writeLdif(ldif, hits, lookups) || !slapd.load(ldif) || !slapd.start()) {
    fprintf(stderr, "slapd could not be loaded\n");
    return 1;
  }
  const TestServers& srv = slapd.facts();
  TLDAPSession s;
  s.SetServer("127.0.0.1");
  s.SetPort(srv.ldapPort());
  s.SetUser(srv.adminDn());
  s.SetPassword(srv.adminPassword());
  s.Base = kOu;
  s.Connect();
  s.PageSize = 1000;

  printf("picker over %d hits (best of 3, ms):\n", hits);
  // The starting values are far above any expected time, so the first round replaces them.
  double bestPopulate = 1e9, bestKey = 1e9, bestNextKey = 1e9, bestSort = 1e9, bestShow = 1e9;
  for (int round = 0; round < 3; ++round) {
    // A fresh dialog per round keeps the filter text and sort order of one round out of the next.
    TPickupDlg dlg;
    dlg.SetImageIndex(0);
    dlg.SetColumnNames("Name,Position,Path");
    QElapsedTimer t;
    t.start();
    // The three attributes line up with the three column titles set above: cn under Name, title
    // under Position, *PATH* under Path.
    dlg.Populate(&s, "(objectClass=inetOrgPerson)", {"cn", "title", "*PATH*"});
    bestPopulate = std::min(bestPopulate, ms(t));
    if (dlg.Entries()->Count() != hits) {
      fprintf(stderr, "got %d hits\n", dlg.Entries()->Count());
      return 1;
    }
    t.restart();
    dlg.show();
    // show alone only queues work; handling the pending events here brings the painting into the
    // measured time.
    QCoreApplication::processEvents();
    bestShow = std::min(bestShow, ms(t));
    t.restart();
    QTest::keyClick(dlg.FilterEdit, Qt::Key_M);
    QCoreApplication::processEvents();
    bestKey = std::min(bestKey, ms(t));
    t.restart();
    QTest::keyClick(dlg.FilterEdit, Qt::Key_Backspace);
    QTest::keyClick(dlg.FilterEdit, Qt::Key_M);
    QCoreApplication::processEvents();
    // Backspace and M are two edits of the filter, so the time is halved to give the mean of one:
    // 30 ms for both counts as 15.
    bestNextKey = std::min(bestNextKey, ms(t) / 2);
    QHeaderView* h = dlg.ListView->header();
    t.restart();
    // Sections count from 0, so this clicks the Position header, a few pixels inside its left edge
    // and at mid height.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(h->sectionViewportPosition(1) + 5, h->height() / 2));
    QCoreApplication::processEvents();
    bestSort = std::min(bestSort, ms(t));
    if (dlg.Shown().size() != size_t(hits)) {  // every mail holds "m"
      fprintf(stderr, "filter showed %zu\n", dlg.Shown().size());
      return 1;
    }
  }
  printf("  Populate (search and columns) : %8.1f\n", bestPopulate);
  printf("  show (first filter and paint) : %8.1f\n", bestShow);
  printf("  one filter keystroke          : %8.1f\n", bestKey);
  printf("  a later keystroke             : %8.1f\n", bestNextKey);
  printf("  one header sort               : %8.1f\n", bestSort);

  printf("combolookuplist from %d entries (best of 3, ms):\n", lookups);
  double bestFill = 1e9;
  for (int round = 0; round < 3; ++round) {
    // uid=new is not among the generated users, which are named u0, u1 and so on.
    TLdapEntry entry(&s, "uid=new," + kOu);
    QElapsedTimer t;
    t.start();
    // The timer stops right after this constructor, so parsing the template, binding the entry and
    // filling the list all have to happen inside it; the item count below confirms the fill.
    vxtest::TemplateBuild b(
        "<attribute><name>gidNumber</name><control type=\"combolookuplist\">"
        "<filter>(objectClass=posixGroup)</filter><base>" +
            kGroups +
            "</base><displayattribute>cn</displayattribute>"
            "<valueattribute>gidNumber</valueattribute><sorted/></control></attribute>",
        &entry);
    bestFill = std::min(bestFill, ms(t));
    const int n = b.as<TTemplateCtrlComboLookupList>("gidNumber")->Combo()->count();
    if (n != lookups) {
      fprintf(stderr, "got %d items\n", n);
      return 1;
    }
  }
  printf("  bind and fill, sorted         : %8.1f\n", bestFill);
  return 0;
}
