#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <functional>

#include <sys/resource.h>
#include <unistd.h>

#include "directory/Config.h"
#include "sync/StartUp.h"
#include "support/ScopedEnv.h"
#include "support/ServiceDouble.h"
#include "support/TestServers.h"

using vxtest::TestServers;

// The whole program as a process: start-up, the daily log, automatic mode,
// the single-instance guard and the shutdown.
class AppStartTest : public QObject {
  Q_OBJECT

  // A private world for one program run: its own copy of the executable (so
  // the daily log beside it is its own), runtime, config, data and app-data folders.
  struct World {
    QTemporaryDir root;
    QString exe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    World() {
      QDir().mkpath(root.filePath("bin"));
      exe = root.filePath("bin/VxLdapIntegration");
      QFile::copy(TestServers::appPath(), exe);
      QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner);
      for (const char* d : {"run", "config", "data", "state", "cache", "home", "common"})
        QDir().mkpath(root.filePath(d));
      QFile::setPermissions(root.filePath("run"),
                            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      env.insert("XDG_RUNTIME_DIR", root.filePath("run"));
      env.insert("XDG_CONFIG_HOME", root.filePath("config"));
      env.insert("XDG_DATA_HOME", root.filePath("data"));
      env.insert("XDG_STATE_HOME", root.filePath("state"));
      env.insert("XDG_CACHE_HOME", root.filePath("cache"));
      env.insert("HOME", root.filePath("home"));
      env.insert("VX_COMMON_APPDATA", root.filePath("common"));
      env.insert("QT_QPA_PLATFORM", "offscreen");
      env.insert("ASAN_OPTIONS", "detect_leaks=0");
      noProtocolQuestion();
      // No service unless a test starts the double: a closed port answers at once.
      env.insert("VX_SERVICE_ADDRESS", QString("127.0.0.1:%1").arg(closedPort()));
    }

    // Changes the world's global settings.
    void globalSettings(const std::function<void(TGlobalConfig*)>& change) {
      vxtest::ScopedEnv config("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
      vxtest::ScopedEnv data("XDG_DATA_HOME", root.filePath("data").toUtf8());
      try {
        CreateGlobalConfig();
        change(GlobalConfig);
      } catch (const std::exception& e) {
        QFAIL(e.what());
      }
      FreeGlobalConfig();
    }

    // An interactive start would ask whether to become the ldap:// handler.
    void noProtocolQuestion() {
      globalSettings([](TGlobalConfig* g) { g->WriteBool("DontCheckProto", true); });
    }

    void serverConfig(const QString& connectionString) {
      serverConfigFile(("<?xml version=\"1.0\"?>\n<Config>\n  <SqlServerLogin></SqlServerLogin>\n"
                        "  <SQLConnectionString>" +
                        connectionString.toHtmlEscaped() + "</SQLConnectionString>\n</Config>\n")
                           .toUtf8());
    }
    void serverConfigFile(const QByteArray& text) {
      QDir().mkpath(root.filePath("common/Quellmark/Vexmora"));
      QFile f(root.filePath("common/Quellmark/Vexmora/server.config"));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(text);
    }

    void settings(const QByteArray& json) {
      QDir().mkpath(root.filePath("common/VxLdapIntegration"));
      QFile f(root.filePath("common/VxLdapIntegration/Config.vxf"));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(json);
    }

    void service(const vxtest::ServiceDouble& d) {
      env.insert("VX_SERVICE_ADDRESS", d.address());
      env.insert("VX_SERVICE_CA", d.caFile());
      env.insert("VX_SERVICE_PEER_NAME", "localhost");
    }

    QString logPath() const {
      return root.filePath("bin/" + QDate::currentDate().toString("dd-MM-yyyy") + ".txt");
    }
    QString log() const {
      QFile f(logPath());
      return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    bool waitForLog(const QString& text, int ms) const {
      QElapsedTimer t;
      t.start();
      while (t.elapsed() < ms) {
        if (log().contains(text)) return true;
        QTest::qWait(50);
      }
      return log().contains(text);
    }

    std::unique_ptr<QProcess> start(const QStringList& args) {
      auto p = std::make_unique<QProcess>();
      QProcessEnvironment e = env;
      // Unattended as on a server: no display, and no platform chosen for one.
      if (vx::hasAutoSwitch(QStringList{exe} + args))
        for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) e.remove(v);
      p->setProcessEnvironment(e);
      p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
      p->start(exe, args);
      return p;
    }
  };

  static int closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return s.serverPort();  // closed again when `s` goes
  }

  static bool psql(const QString& db, const QString& file) {
    QString out;
    const bool ok = vxtest::psqlFile(TestServers::instance(), db, file, &out);
    if (!ok) qWarning("%s", qPrintable(out));
    return ok;
  }


  // A database with the access-control tables, and server.config naming it.
  static void goodDatabase(World& w) {
    const TestServers& s = TestServers::instance();
    const QString db = vxtest::createPgDatabase("vxapp");
    QVERIFY(!db.isEmpty());
    QVERIFY(psql(db, TestServers::fixturesDir() + "/vexmora-schema.sql"));
    w.serverConfig(QString("Host=%1;Port=%2;Database=%3;Username=%4;Password=%5")
                       .arg(s.pgHost())
                       .arg(s.pgPort())
                       .arg(db, s.pgUser(), s.pgPassword()));
  }

  // Every line the program wrote itself: the time stamp in 25 columns, then text.
  static void checkLineForm(const QString& log, const QString& text) {
    static const QRegularExpression form(
        "^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d {6}(\\S.*)$",
        QRegularExpression::DotMatchesEverythingOption);
    bool seen = false;
    for (const QString& line : log.split("\r\n")) {
      if (!line.contains(text)) continue;
      const auto m = form.match(line);
      QVERIFY2(m.hasMatch(), qPrintable(line));
      QCOMPARE(m.captured(1).left(text.size()), text);
      seen = true;
    }
    QVERIFY2(seen, qPrintable(text));
  }

 private slots:
  void initTestCase() { QVERIFY2(TestServers::instance().isValid(), "servers.env missing"); }

  void autoModeWithoutDatabaseLogsAndFails_data() {
    QTest::addColumn<QString>("connection");  // empty: no server.config at all
    QTest::addColumn<QByteArray>("file");     // server.config as it stands, else made of connection
    QTest::addColumn<QString>("switchText");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no_server_config")
        << QString() << QByteArray() << QString("-a")
        << QString("Ошибка подключения к базе. Запустите программу на сервере Vexmora");
    QTest::newRow("database_unreachable")
        << QString("Host=127.0.0.1;Port=%1;Database=vx;Username=vx;Password=vx").arg(closedPort())
        << QByteArray() << QString("/A") << QString("Ошибка: ");
    QTest::newRow("server_config_nested_too_deeply")
        << QString() << "<Config>" + QByteArray("<a>").repeated(80000) << QString("-a")
        << QString("Ошибка: GetServConf The elements are nested too deeply (line 1, ");
  }
  void autoModeWithoutDatabaseLogsAndFails() {
    QFETCH(QString, connection);
    QFETCH(QByteArray, file);
    QFETCH(QString, switchText);
    QFETCH(QString, reason);
    World w;
    if (!connection.isEmpty()) w.serverConfig(connection);
    if (!file.isEmpty()) w.serverConfigFile(file);
    QElapsedTimer t;
    t.start();
    auto p = w.start({switchText});
    // Nothing waits for a person: the process ends by itself.
    QVERIFY(p->waitForFinished(60000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 2);
    QVERIFY(t.elapsed() < 30000);
    const QString log = w.log();
    checkLineForm(log, "---- Режим автоматического запуска ----");
    checkLineForm(log, reason);
    checkLineForm(log, "Ошибка подключения к БД");
    QVERIFY(log.indexOf(reason) < log.indexOf("Ошибка подключения к БД"));
    QVERIFY(log.contains("Запустите утилиту на сервере Vexmora"));
  }

  // A template with an XML fault in TemplateDir: logged (file, line, message)
  // in automatic mode, and the run goes on as without it.
  // Template and language files alike: nothing waits for a person.
  void autoModeLogsABrokenTemplateAndGoesOn() {
    World w;
    QDir().mkpath(w.root.filePath("templates"));
    QFile broken(w.root.filePath("templates/broken.dwt"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("<template>\n  <name>Broken</rdn>\n</template>\n");
    broken.close();
    QFile language(w.root.filePath("templates/broken.dwl"));
    QVERIFY(language.open(QIODevice::WriteOnly));
    language.write("<dwlanguage>\n<language>X</forms>\n</dwlanguage>\n");
    language.close();
    // Nested deeper than any reader takes.
    for (const char* name : {"deep.dwt", "deep.dwl"}) {
      QFile deep(w.root.filePath(QString("templates/") + name));
      QVERIFY(deep.open(QIODevice::WriteOnly));
      deep.write(QByteArray("<a>").repeated(80000));
    }
    const QString dir = w.root.filePath("templates");
    w.globalSettings([&dir](TGlobalConfig* g) {
      g->WriteString("TemplateDir", dir);
      g->WriteString("LanguageDir", dir);
    });
    auto p = w.start({"-a"});
    QVERIFY(p->waitForFinished(60000));
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QCOMPARE(p->exitCode(), 2);
    const QString log = w.log();
    checkLineForm(log, "Parse error: (Error) broken.dwt (Line 2): Not a well formed XML file.");
    QVERIFY2(log.contains("Parse error: (Error) broken.dwl (Line 2)"), qPrintable(log));
    for (const char* name : {"deep.dwt", "deep.dwl"})
      QVERIFY2(log.contains(QString("Parse error: (Error) %1 (Line 1): Not a well formed XML "
                                    "file.\\nThe elements are nested too deeply")
                                .arg(name)),
               qPrintable(log.left(4000)));
    checkLineForm(log, "Ошибка подключения к БД");
  }

  void startsLogsAndASecondStartActivatesTheFirst() {
    World w;
    goodDatabase(w);
    vxtest::ServiceDouble::Options o;
    o.login = "operator";
    o.password = "secret";
    vxtest::ServiceDouble service(o);
    QVERIFY(service.start());
    w.service(service);
    w.settings(R"({"login":"operator","pass":"secret","noFirstStart":true})");

    auto first = w.start({});
    QVERIFY(first->waitForStarted());
    // The line is in the file while the program still runs.
    QVERIFY2(w.waitForLog("Подключено к серверу Vexmora 4.2.1", 60000), qPrintable(w.log()));
    // The database opens beside the service session: its line may come later.
    QVERIFY2(w.waitForLog("Версия базы:", 60000), qPrintable(w.log()));
    QCOMPARE(first->state(), QProcess::Running);
    checkLineForm(w.log(), QString(30, '-'));
    checkLineForm(w.log(), "Подключено к серверу Vexmora 4.2.1");

    // An interactive second start only brings the first forward.
    const QString before = w.log();
    auto second = w.start({});
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitCode(), 0);
    QCOMPARE(w.log(), before);
    // An unattended one did not run: it says so in the log and by its exit code.
    auto automatic = w.start({"-a"});
    QVERIFY(automatic->waitForFinished(20000));
    QCOMPARE(automatic->exitCode(), 7);
    QVERIFY(w.log().startsWith(before));
    QCOMPARE(w.log().mid(before.size()).count("\r\n"), 1);
    checkLineForm(w.log(), "Программа уже запущена, автоматический запуск не выполнен");
    QCOMPARE(first->state(), QProcess::Running);

    // An orderly end on SIGTERM: settings saved, exit code 0.
    QFile::remove(w.root.filePath("common/VxLdapIntegration/Config.vxf"));
    ::kill(first->processId(), SIGTERM);
    QVERIFY(first->waitForFinished(20000));
    QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    QCOMPARE(first->exitCode(), 0);
    QVERIFY(QFile::exists(w.root.filePath("common/VxLdapIntegration/Config.vxf")));

    // After the first has ended, a new start is a first one again.
    auto again = w.start({});
    QVERIFY(again->waitForStarted());
    QVERIFY(w.waitForLog("Подключено к серверу", 60000));
    QTest::qWait(200);
    QCOMPARE(again->state(), QProcess::Running);
    ::kill(again->processId(), SIGTERM);
    QVERIFY(again->waitForFinished(20000));
  }

  // The process holds the passwords in clear: a crash leaves a core file only
  // when VX_CORE_DUMPS asks for one.
  void aCrashWritesACoreOnlyWhenAskedFor_data() {
    QTest::addColumn<QString>("variable");  // empty: not set
    QTest::addColumn<bool>("core");
    QTest::newRow("not_asked") << QString() << false;
    QTest::newRow("asked") << QString("1") << true;
  }
  void aCrashWritesACoreOnlyWhenAskedFor() {
    QFETCH(QString, variable);
    QFETCH(bool, core);
    QFile patternFile("/proc/sys/kernel/core_pattern");
    QVERIFY(patternFile.open(QIODevice::ReadOnly));
    const QByteArray pattern = patternFile.readAll().trimmed();
    if (pattern.startsWith('|') || pattern.contains('/'))
      QSKIP("core files do not go into the working folder on this machine");
    rlimit limit{};
    getrlimit(RLIMIT_CORE, &limit);
    if (limit.rlim_max == 0 && geteuid() != 0) QSKIP("core files are not allowed here");

    World w;
    goodDatabase(w);
    vxtest::ServiceDouble::Options o;
    o.login = "operator";
    o.password = "secret";
    vxtest::ServiceDouble service(o);
    QVERIFY(service.start());
    // The program waits in its first call, the password read and sent.
    service.setDefault("Connect", vxtest::ServiceReply::result(o.connectionId).delayed(120000));
    w.service(service);
    w.settings(R"({"login":"operator","pass":"secret","noFirstStart":true})");
    if (!variable.isEmpty()) w.env.insert("VX_CORE_DUMPS", variable);
    // The sanitizers' own switch would hide what the program does.
    w.env.insert("ASAN_OPTIONS", "detect_leaks=0:disable_coredump=0");
    const QString cwd = w.root.filePath("cwd");
    QVERIFY(QDir().mkpath(cwd));

    QProcess app;
    app.setProcessEnvironment(w.env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.setWorkingDirectory(cwd);
    app.setChildProcessModifier([] {
      rlimit l{};
      getrlimit(RLIMIT_CORE, &l);
      l.rlim_cur = l.rlim_max = geteuid() == 0 ? RLIM_INFINITY : l.rlim_max;
      setrlimit(RLIMIT_CORE, &l);
    });
    app.start(w.exe, {});
    QVERIFY(app.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (!service.operations().contains("Connect") && t.elapsed() < 60000) QTest::qWait(50);
    QVERIFY(service.operations().contains("Connect"));

    QFile limits(QString("/proc/%1/limits").arg(app.processId()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    const QString coreLimit = QString::fromLatin1(limits.readAll())
                                  .split('\n')
                                  .filter("Max core file size")
                                  .value(0)
                                  .simplified();
    QCOMPARE(coreLimit.startsWith("Max core file size 0 0 "), !core);

    ::kill(app.processId(), SIGABRT);
    QVERIFY(app.waitForFinished(60000));
    QCOMPARE(app.exitStatus(), QProcess::CrashExit);
    const QStringList cores = QDir(cwd).entryList({"core*"}, QDir::Files);
    QVERIFY2(cores.isEmpty() != core, qPrintable(cores.join(' ')));
  }

  // The pending call is aborted, its worker ends and the program ends normally.
  // The window starts its first service call while it is still being made: a
  // signal that comes then closes it in order too, once it is whole.
  void closingAbortsAPendingServiceCall_data() {
    QTest::addColumn<int>("delayMs");
    QTest::newRow("while the window is made") << 0;
    QTest::newRow("a moment later") << 300;
  }

  void closingAbortsAPendingServiceCall() {
    QFETCH(int, delayMs);
    World w;
    goodDatabase(w);
    vxtest::ServiceDouble::Options o;
    o.login = "operator";
    o.password = "secret";
    vxtest::ServiceDouble service(o);
    QVERIFY(service.start());
    // The session call hangs far beyond any patience.
    service.setDefault("Connect", vxtest::ServiceReply::result(o.connectionId).delayed(120000));
    w.service(service);
    w.settings(R"({"login":"operator","pass":"secret","noFirstStart":true})");

    auto app = w.start({});
    QVERIFY(app->waitForStarted());
    QElapsedTimer t;
    t.start();
    while (!service.operations().contains("Connect") && t.elapsed() < 60000) QTest::qWait(50);
    QVERIFY(service.operations().contains("Connect"));
    if (delayMs > 0) QTest::qWait(delayMs);
    t.restart();
    ::kill(app->processId(), SIGTERM);
    QVERIFY(app->waitForFinished(20000));
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(app->exitStatus(), QProcess::NormalExit);
    QCOMPARE(app->exitCode(), 0);
    QVERIFY(!w.log().contains("Подключено к серверу"));
    checkLineForm(w.log(), "Ошибка: Connect The service call was aborted");
    QVERIFY(QFile::exists(w.root.filePath("common/VxLdapIntegration/Config.vxf")));
  }
};

QTEST_MAIN(AppStartTest)
#include "AppStartTest.moc"
