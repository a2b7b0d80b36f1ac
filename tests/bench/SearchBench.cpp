// The search window against a private slapd: paged searches of 25,000,
// 50,000 and 100,000 entries into a shown result tab, compared with
// ldapsearch on the same server in the same run; sorting the rows by an
// attribute; the export of the rows as LDIF, CSV and DSML (the LDIF against
// ldapsearch writing a file); the regular-expression filter over the rows.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON
//   cmake --build build-bench --target vx_bench_SearchBench
//   QT_QPA_PLATFORM=offscreen build-bench/tests/vx_bench_SearchBench
//
// The slapd is loaded offline with slapadd, so it needs the state folder of the
// test fixture (certificates) but not a running fixture.

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

#include "browser/RegexFilter.h"
#include "browser/Search.h"
#include "browser/ui/SearchFrm.h"
#include "browser/ui/SearchResults.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "support/BenchPeople.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

const QString kFilter = QStringLiteral("(objectClass=inetOrgPerson)");
const int kSizes[] = {25000, 50000, 100000};

double seconds(QElapsedTimer& t) {
  return double(t.nsecsElapsed()) / 1e9;
}

bool writeLdif(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  vxtest::writeBenchPeople(f, kSizes);
  return true;
}

// The best of `rounds` runs of a shell command line.
double bestOf(int rounds, const QString& command) {
  double best = 1e9;
  QElapsedTimer t;
  for (int i = 0; i < rounds; ++i) {
    t.start();
    QProcess::execute("sh", {"-c", command});
    best = std::min(best, seconds(t));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  vxtest::OfflineSlapd slapd(QStringLiteral("searchbench"));
  if (!slapd.isValid()) {
    fprintf(stderr, "slapd did not start\n");
    return 1;
  }
  const TestServers& srv = slapd.facts();
  QTemporaryDir tmp;
  const QString ldif = tmp.filePath("bench.ldif");
  if (!writeLdif(ldif) || !slapd.load(ldif) || !slapd.start()) {
    fprintf(stderr, "slapd could not be loaded\n");
    return 1;
  }
  const QString uri = slapd.uri();
  const QString tool = QStringLiteral("ldapsearch -x -LLL -H %1 -D %2 -w %3 -s sub -E "
                                      "pr=1000/noprompt")
                           .arg(uri, srv.adminDn(), srv.adminPassword());

  TFakeAccount account;
  TConnection connection(&account);
  connection.SetServer(QStringLiteral("127.0.0.1"));
  connection.SetPort(srv.ldapPort());
  connection.SetUser(srv.adminDn());
  connection.SetPassword(srv.adminPassword());
  connection.PageSize = 1000;
  connection.Base = vxtest::benchSizeOu(kSizes[0]);
  connection.Connect();
  auto* frm = new TSearchFrm(nullptr, connection.Base, &connection);
  frm->show();
  frm->PageControl->setCurrentWidget(frm->CustomSheet);
  frm->Memo1->setPlainText(kFilter);
  frm->cbAttributes->setEditText(QStringLiteral("*,sn"));
  QApplication::processEvents();

  QElapsedTimer t;
  // The server's cache is warmed by one run of each.
  for (int n : kSizes)
    QProcess::execute("sh", {"-c", tool + " -b '" + vxtest::benchSizeOu(n) + "' '" + kFilter +
                                       "' > /dev/null"});
  printf("%-8s %10s %10s %6s %8s %8s %8s %8s %8s %8s\n", "rows", "ldapsearch", "tab", "ratio",
         "ldif", "ldif-cli", "csv", "dsml", "regex", "sort");
  for (const int count : kSizes) {
    const QString base = vxtest::benchSizeOu(count);
    const double cli =
        bestOf(3, tool + " -b '" + base + "' '" + kFilter + "' > /dev/null");
    const double cliFile =
        bestOf(3, tool + " -b '" + base + "' '" + kFilter + "' > " + tmp.filePath("cli.ldif"));
    double tab = 1e9;
    for (int round = 0; round < 3; ++round) {
      frm->ActClearAllExecute();
      frm->cbBasePath->setEditText(base);
      t.start();
      frm->ActStartExecute();
      QApplication::processEvents();  // the tab is painted
      tab = std::min(tab, seconds(t));
    }
    TSearchListView* view = frm->ActiveList();
    if (!view || view->RowCount() != count) {
      fprintf(stderr, "got %d rows\n", view ? view->RowCount() : -1);
      return 1;
    }
    const TSearchList& list = *view->SearchList();
    double exports[3] = {};
    const TSearchExportKind kinds[] = {ekLdifWindows, ekCsv, ekDsml};
    for (int k = 0; k < 3; ++k) {
      t.start();
      ExportSearchList(list, nullptr, kinds[k], feUTF8, tmp.filePath("export"));
      exports[k] = seconds(t);
    }
    // Sorting by the sn column, as a header click does.
    t.start();
    view->SearchList()->Sort(0, true);
    view->Model()->Reload();
    QApplication::processEvents();
    const double sort = seconds(t);
    TSimpleParser parser;
    parser.SetStatement(QStringLiteral("(mail=example)(sn!=7$)"), {});
    t.start();
    const int left = ApplyRegexFilter(parser, view->SearchList()->Entries());
    const double regex = seconds(t);
    view->Model()->Reload();
    if (left != count - count / 10) {
      fprintf(stderr, "regex left %d rows\n", left);
      return 1;
    }
    printf("%-8d %10.3f %10.3f %6.2f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f\n", count, cli, tab,
           tab / cli, exports[0], cliFile, exports[1], exports[2], regex, sort);
  }
  frm->close();
  QApplication::processEvents();
  return 0;
}
