// Batch modify from the search window against a private slapd: 1,000, 5,000
// and 10,000 entries, one Replace with a %parameter% and one Add each, search
// plus run with the protocol shown, compared in the same run with the floor
// of the same work: ldapsearch of the same search, then ldapmodify -f of the
// same modifications written as LDIF (one modify record of two changes per
// entry, as the run sends them).
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_BENCH=ON
//   cmake --build build-bench --target vx_bench_BatchModifyBench
//   QT_QPA_PLATFORM=offscreen build-bench/tests/vx_bench_BatchModifyBench
//
// The slapd is loaded offline with slapadd, so it needs the state folder of the
// test fixture (certificates) but not a running fixture. Its database does not
// sync each write to disk: on a shared disk the fsyncs, not the clients,
// would be measured. The rounds of the floor and of the run alternate, and
// each side's best of three counts.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "browser/BatchModify.h"
#include "browser/ui/ModifyBox.h"
#include "browser/ui/SearchFrm.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "directory/ui/Misc.h"
#include "support/BenchPeople.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

const QString kFilter = QStringLiteral("(objectClass=inetOrgPerson)");
const int kSizes[] = {1000, 5000, 10000};
constexpr int kRounds = 3;

double seconds(QElapsedTimer& t) {
  return double(t.nsecsElapsed()) / 1e9;
}

// The modifications of one round as LDIF: what the run sends for each entry.
bool writeModifications(const QString& path, int count, const QString& base, const QString& mark) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  for (int i = 0; i < count; ++i)
    f.write(QStringLiteral("dn: uid=u%1,%2\nchangetype: modify\nreplace: title\ntitle: %3 Number "
                           "%1\n-\nadd: description\ndescription: %3\n-\n\n")
                .arg(i)
                .arg(base, mark)
                .toUtf8());
  return true;
}

double run(const QString& command) {
  QElapsedTimer t;
  t.start();
  if (QProcess::execute("sh", {"-c", command}) != 0) fprintf(stderr, "failed: %s\n", qPrintable(command));
  return seconds(t);
}

// Answers the question of the next start with Yes.
void answerYes() {
  auto* timer = new QTimer(qApp);
  timer->setInterval(1);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    auto* dlg = qobject_cast<TMessageDlg*>(QApplication::activeModalWidget());
    if (!dlg) return;
    timer->stop();
    timer->deleteLater();
    dlg->dlgButton(mbYes)->click();
  });
  timer->start();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  vxtest::OfflineSlapd slapd(QStringLiteral("batchmodifybench"));
  if (!slapd.isValid()) {
    fprintf(stderr, "slapd did not start\n");
    return 1;
  }
  const TestServers& srv = slapd.facts();
  QTemporaryDir tmp;
  const QString ldif = tmp.filePath("bench.ldif");
  {
    QFile f(ldif);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    vxtest::writeBenchPeople(f, kSizes);
  }
  // The fixture's configuration with unsynced writes.
  const QString config = tmp.filePath("slapd.conf");
  {
    QFile in(slapd.config()), out(config);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) return 1;
    for (const QByteArray& line : in.readAll().split('\n')) {
      out.write(line + '\n');
      if (line.startsWith("database")) out.write("dbnosync\n");
    }
  }
  if (!slapd.load(ldif, config) || !slapd.start(config)) {
    fprintf(stderr, "slapd could not be loaded\n");
    return 1;
  }
  const QString uri = slapd.uri();
  const QString bind = QStringLiteral("-x -H %1 -D %2 -w %3").arg(uri, srv.adminDn(), srv.adminPassword());
  const QString search =
      QStringLiteral("ldapsearch %1 -LLL -s sub -E pr=1000/noprompt").arg(bind);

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
  frm->ShowModify();
  frm->PageControl->setCurrentWidget(frm->CustomSheet);
  frm->Memo1->setPlainText(kFilter);
  TModifyBox* box = frm->ModifyBox;
  TModifyPanel* replace = box->Panels().back();
  replace->SetOp({moReplace, QStringLiteral("title"), QStringLiteral("*"), QString()});
  TModifyPanel* add = box->Panels().back();
  add->SetOp({moAdd, QStringLiteral("description"), QString(), QString()});
  QApplication::processEvents();

  printf("%-7s %10s %10s %10s %10s %6s %10s\n", "entries", "ldapsearch", "ldapmodify", "floor",
         "batch", "ratio", "per entry");
  int mark = 0;
  for (const int count : kSizes) {
    const QString base = vxtest::benchSizeOu(count);
    // The same search as the run's: its attributes and objectclass.
    const QString searchCmd = search + " -b '" + base + "' '" + kFilter +
                              "' title sn description objectclass > /dev/null";
    run(searchCmd);  // warms the server's cache
    double floor = 1e9, floorSearch = 0, floorModify = 0;
    frm->cbBasePath->setEditText(base);
    double batch = 1e9;
    for (int r = 0; r < kRounds; ++r) {
      QString marker = QStringLiteral("F%1").arg(++mark);
      const QString mods = tmp.filePath("mods.ldif");
      if (!writeModifications(mods, count, base, marker)) return 1;
      const double s = run(searchCmd);
      const double m = run("ldapmodify " + bind + " -f " + mods + " > /dev/null");
      if (s + m < floor) {
        floor = s + m;
        floorSearch = s;
        floorModify = m;
      }

      marker = QStringLiteral("B%1").arg(++mark);
      replace->edValue2->setText(marker + QStringLiteral(" %sn%"));
      add->edValue1->setText(marker);
      answerYes();
      QElapsedTimer t;
      t.start();
      frm->ActStartExecute();
      QApplication::processEvents();  // the protocol's last lines are painted
      batch = std::min(batch, seconds(t));
      const QStringList& lines = box->ProtocolLines();
      if (box->State() != mbxDone || lines.size() != count || !lines.back().endsWith(": Ok.")) {
        fprintf(stderr, "run of %d: state %d, %d lines, last %s\n", count, int(box->State()),
                int(lines.size()), lines.isEmpty() ? "" : qPrintable(lines.back()));
        return 1;
      }
      box->fCloseButton->click();
    }
    printf("%-7d %10.3f %10.3f %10.3f %10.3f %6.2f %8.0f us\n", count, floorSearch, floorModify,
           floor, batch, batch / floor, batch / count * 1e6);
  }
  frm->close();
  QApplication::processEvents();
  return 0;
}
