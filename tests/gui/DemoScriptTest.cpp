// The demo (scripts/demo.sh) as a user starts it, over this build's programs,
// on a real X server (tests/fixtures/xvfb.sh): the story its end tells.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

#include <sys/prctl.h>
#include <unistd.h>

#include "tests/support/TestServers.h"

using vxtest::TestServers;

namespace {

// The processes whose parent is `pid`.
QList<qint64> childrenOf(qint64 pid) {
  QList<qint64> out;
  for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
    QFile stat("/proc/" + entry + "/stat");
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // pid (name) state ppid ...: the name may hold blanks, so read after ")".
    const QByteArray text = stat.readAll();
    const QList<QByteArray> after = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (after.value(1).toLongLong() == pid) out << entry.toLongLong();
  }
  return out;
}

QList<qint64> descendantsOf(qint64 pid) {
  QList<qint64> out;
  for (qint64 c : childrenOf(pid)) out << c << descendantsOf(c);
  return out;
}

// The program the demo `demo` runs in the foreground; 0 while there is none.
qint64 programOf(const QProcess& demo) {
  for (qint64 c : childrenOf(demo.processId()))
    if (QFileInfo(QFile::symLinkTarget(QString("/proc/%1/exe").arg(c))).fileName() ==
        "VxLdapIntegration")
      return c;
  return 0;
}

QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The rows of the table the demo prints at its end: group name -> employees.
QMap<QString, int> closingTable(const QString& output) {
  QMap<QString, int> rows;
  const qsizetype from = output.indexOf("by group:");
  for (const QString& line : output.mid(from).split('\n')) {
    const QStringList cells = line.split('|');
    bool number = false;
    const int n = cells.value(1).trimmed().toInt(&number);
    if (cells.size() == 2 && number) rows.insert(cells[0].trimmed(), n);
  }
  return rows;
}

}  // namespace

class DemoScriptTest : public QObject {
  Q_OBJECT

  QTemporaryDir tmp_;
  QString build_;  // the programs, as the demo wants its build folder

  QProcessEnvironment demoEnv(const QString& name) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VX_DEMO_DIR", tmp_.filePath(name));
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    return env;
  }

  void startDemo(QProcess& p, const QProcessEnvironment& env) const {
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // A test that dies ends its demos: each stops what it started (and the
    // window goes with the X server).
    p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    p.start("bash", {TestServers::sourceDir() + "/scripts/demo.sh", build_});
  }

  // Ends a demo and everything it started, the way it is meant to end first:
  // its program is asked to close.
  static void endDemo(QProcess& p, const QString& demoDir) {
    if (p.state() != QProcess::NotRunning) {
      if (const qint64 program = programOf(p)) ::kill(pid_t(program), SIGTERM);
      if (!p.waitForFinished(60000)) {
        for (qint64 pid : descendantsOf(p.processId())) ::kill(pid_t(pid), SIGKILL);
        p.kill();
        p.waitForFinished(10000);
      }
    }
    QProcess stop;
    stop.start("bash", {TestServers::fixturesDir() + "/servers.sh", "stop", demoDir + "/peers"});
    stop.waitForFinished(60000);
  }

 private slots:
  void initTestCase() {
    QVERIFY(tmp_.isValid());
    const QString from = QFileInfo(TestServers::appPath()).absolutePath();
    build_ = tmp_.filePath("build");
    QVERIFY(QDir().mkpath(build_ + "/tests"));
    // Linked where it can be: the program's daily log lands beside it.
    for (const QString& f : {QString("VxLdapIntegration"), QString("tests/vx_service_double"),
                             QString("tests/vx_demo_setup")}) {
      const QString target = build_ + "/" + f;
      QVERIFY2(::link(QFile::encodeName(from + "/" + f).constData(),
                      QFile::encodeName(target).constData()) == 0 ||
                   QFile::copy(from + "/" + f, target),
               qPrintable("cannot place " + f));
    }
  }

  // The log says who was moved to another group; the table printed at the end
  // counts them there.
  void closingTableFollowsTheLog() {
    QProcessEnvironment env = demoEnv("auto");
    env.insert("QT_QPA_PLATFORM", "offscreen");  // no display: one run with -a
    const QString run = tmp_.filePath("run-auto");
    QVERIFY(QDir().mkpath(run));
    QVERIFY(QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    env.insert("XDG_RUNTIME_DIR", run);  // not the guard of the window demo
    QProcess demo;
    startDemo(demo, env);
    const bool ended = demo.waitForFinished(240000);
    const QString output = QString::fromUtf8(demo.readAll());
    if (!ended) endDemo(demo, tmp_.filePath("auto"));
    QVERIFY2(ended && demo.exitCode() == 0, qPrintable(output));

    const QString log =
        readAll(build_ + "/" + QDate::currentDate().toString("dd-MM-yyyy") + ".txt");
    QStringList moved;
    static const QRegularExpression line("Сотрудник: (.*) перемещен в новую группу");
    for (auto it = line.globalMatch(log); it.hasNext();)
      moved << it.next().captured(1).simplified();
    // Anna Sokolova was entered by hand into "Staff"; the directory has her in Sales.
    QCOMPARE(moved, QStringList({"Sokolova Anna"}));
    const QMap<QString, int> table = closingTable(output);
    QVERIFY2(!table.isEmpty(), qPrintable(output));
    QStringList shown;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
      shown << QString("%1 %2").arg(it.key()).arg(it.value());
    QVERIFY2(table.value("Staff") == 1, qPrintable("the closing table: " + shown.join(", ")));
  }
};

QTEST_MAIN(DemoScriptTest)
#include "DemoScriptTest.moc"
