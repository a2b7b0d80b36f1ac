// The demo (scripts/demo.sh) as a user starts it, over this build's programs,
// on a real X server (tests/fixtures/xvfb.sh): the story its end tells, and a
// second start while a demo window is open.
#include <xcb/xcb.h>

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <csignal>
#include <memory>

#include <sys/prctl.h>
#include <unistd.h>

#include "tests/gui/XGrab.h"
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

xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.constData()), nullptr),
      &std::free);
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

QByteArray property(xcb_connection_t* c, xcb_window_t w, const QByteArray& name, xcb_atom_t type) {
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(c, name), type, 0, 1024), nullptr),
      &std::free);
  if (!r) return {};
  return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())),
                    xcb_get_property_value_length(r.get()));
}

// A top-level window the server shows: the process that owns it (by its
// _NET_WM_PID) and its title.
struct Shown {
  xcb_window_t window;
  qint64 pid;
  QString title;
};

// From the bottom of the stack to its top.
QList<Shown> shownWindows() {
  QList<Shown> out;
  xcb_connection_t* c = vxtest::xConnection();
  if (!c) return out;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
      xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr), &std::free);
  if (!tree) return out;
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr),
        &std::free);
    if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    const QByteArray pid = property(c, kids[i], "_NET_WM_PID", XCB_ATOM_CARDINAL);
    const QByteArray title = property(c, kids[i], "_NET_WM_NAME", atom(c, "UTF8_STRING"));
    out.append({kids[i], pid.size() == 4 ? *reinterpret_cast<const quint32*>(pid.constData()) : 0,
                QString::fromUtf8(title)});
  }
  return out;
}

// The titles of the windows `pid` shows.
QStringList titlesOf(qint64 pid) {
  QStringList out;
  for (const Shown& w : shownWindows())
    if (pid != 0 && w.pid == pid) out << w.title;
  out.sort();
  return out;
}

// The owner of the topmost window of the screen; 0 when nobody shows one.
qint64 topmostPid() {
  const QList<Shown> shown = shownWindows();
  return shown.isEmpty() ? 0 : shown.last().pid;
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
  // The demo with an open window that the second starts meet.
  QProcess first_;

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
    if (!vxtest::xConnection()) QSKIP("needs the xcb platform (tests/fixtures/xvfb.sh)");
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

  // A second start while a demo window is open touches none of its peers:
  // with a display it brings that window forward, without one it refuses.
  void secondStartLeavesTheRunningDemoAlone_data() {
    QTest::addColumn<bool>("display");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    QTest::newRow("with a display") << true << 0 << "its window was brought forward";
    QTest::newRow("without a display") << false << 7 << "is already running";
  }
  void secondStartLeavesTheRunningDemoAlone() {
    QFETCH(bool, display);
    QFETCH(int, code);
    QFETCH(QString, says);
    const QString peers = tmp_.filePath("window/peers");
    if (first_.state() == QProcess::NotRunning) {
      startDemo(first_, demoEnv("window"));
      QVERIFY(first_.waitForStarted());
    }
    // Its start is over once the main window is up (the splash before it is
    // gone by then).
    const QStringList started{"VxLdapIntegration v.1.0"};
    QTRY_VERIFY_WITH_TIMEOUT(
        titlesOf(programOf(first_)) == started || first_.state() == QProcess::NotRunning, 150000);
    const qint64 program = programOf(first_);
    QVERIFY2(titlesOf(program) == started, first_.readAll().constData());
    const QString servers = readAll(peers + "/servers.env");
    const TestServers facts = TestServers::loadFile(peers + "/servers.env");
    QVERIFY(facts.isValid());

    // Another window is over it. (Without a window manager the X server
    // ignores a focus request timed before the last change, so the stack is
    // what tells that it came forward.)
    QWidget other;
    other.setWindowTitle("another window");
    other.resize(200, 100);
    other.show();
    QTRY_COMPARE(topmostPid(), qint64(::getpid()));

    QProcessEnvironment env = demoEnv("window");
    if (!display) env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess second;
    startDemo(second, env);
    const bool ended = second.waitForFinished(90000);
    const QString output = QString::fromUtf8(second.readAll());
    if (!ended) endDemo(second, tmp_.filePath("window"));
    QVERIFY2(ended, qPrintable(output));

    // The running demo keeps its window and its servers, as they were.
    QVERIFY(first_.state() == QProcess::Running);
    QCOMPARE(programOf(first_), program);
    QVERIFY2(readAll(peers + "/servers.env") == servers,
             qPrintable("its servers were replaced; the second start said: " + output));
    QProcess ldap;
    ldap.start("ldapsearch", {"-x", "-H", facts.ldapUri(), "-D", facts.adminDn(), "-w",
                              facts.adminPassword(), "-b", facts.baseDn(), "-s", "base", "dn"});
    QVERIFY(ldap.waitForFinished(30000));
    QVERIFY2(ldap.exitCode() == 0, ldap.readAllStandardError().constData());
    QString pgOut;
    QVERIFY2(vxtest::psql(facts, "vexmora_demo", {"SELECT count(*) FROM employee"}, &pgOut),
             qPrintable(pgOut));
    QVERIFY2(second.exitCode() == code && output.contains(says), qPrintable(output));
    if (display)
      QTRY_COMPARE(topmostPid(), program);
    else
      QCOMPARE(topmostPid(), qint64(::getpid()));
  }

  void cleanupTestCase() { endDemo(first_, tmp_.filePath("window")); }
};

QTEST_MAIN(DemoScriptTest)
#include "DemoScriptTest.moc"
