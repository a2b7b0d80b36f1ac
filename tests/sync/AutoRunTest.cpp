// The whole program in automatic mode against the loopback peers, in folders
// of its own (support/AutoProgram.h).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <functional>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <optional>

#include <sys/stat.h>

#include "directory/LDAPClasses.h"
#include "support/AdLdif.h"
#include "support/AutoProgram.h"
#include "support/PgStandIn.h"
#include "support/ProgramSetup.h"
#include "support/ServiceDouble.h"
#include "support/SyncReadBack.h"
#include "support/SlapdLog.h"
#include "support/TestServers.h"
#include "support/VexmoraTestDb.h"

using vxtest::ServiceDouble;
using vxtest::TestServers;

namespace {

QString guidText(const QUuid& u) {
  return u.toString(QUuid::WithoutBraces).toLower();
}

class AutoRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const TestServers& s = TestServers::instance();
    ASSERT_TRUE(s.isValid()) << "servers.env missing";
    ASSERT_TRUE(program_.isValid());

    ASSERT_TRUE(db_.create("vxauto")) << db_.error().toStdString();
    ASSERT_TRUE(db_.writeServerConfig(program_.path("common")));

    ServiceDouble::Options o;
    o.rememberKeys = true;
    double_ = std::make_unique<ServiceDouble>(o);
    ASSERT_TRUE(double_->start());
    program_.useService(*double_);

    base_ = "ou=auto-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "," + s.baseDn();
    ASSERT_TRUE(
        add("dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + RdnValue(base_) + "\n\n"));

    // The store and the settings file, written with the program's own key.
    vxtest::ProgramSetup p = vxtest::standardSetup();
    p.port = s.ldapPort();
    p.base = base_;
    p.user = s.adminDn();
    p.password = s.adminPassword();
    p.enRootGroups = QStringList{"ou=Sales"};
    QString error;
    ASSERT_TRUE(program_.writeSetup(p, &error)) << error.toStdString();
    setup_ = p;
  }

  bool add(const QString& ldif) {
    QString out;
    const bool ok = vxtest::ldapModify(TestServers::instance(), ldif, &out);
    if (!ok) ADD_FAILURE() << out.toStdString();
    return ok;
  }

  int runProgram() { return program_.run(); }
  QStringList logLines() const { return program_.logLines(); }
  QString context() const { return program_.context(); }

  QString id(const QString& sql) { return db_.scalar(sql).toString().toLower(); }
  QString snapshot() { return vxtest::syncedRows(db_); }
  QStringList ops() const { return vxtest::runOperations(*double_); }
  std::optional<vxtest::ServiceRequest> request(const QString& op, int nth = 0) const {
    return vxtest::nthRequest(*double_, op, nth);
  }

  vxtest::AutoProgram program_;
  vxtest::VexmoraTestDb db_;
  std::unique_ptr<ServiceDouble> double_;
  QString base_;
  vxtest::ProgramSetup setup_;
};

TEST_F(AutoRun, SynchronisesRepeatsWithoutChangesAndFollowsAMove) {
  const TestServers& s = TestServers::instance();
  // A ticked unit with a nested unit, an unticked unit and a container.
  const QString sales = "ou=Sales," + base_, east = "ou=East," + sales,
                hidden = "ou=Hidden," + base_, users = "cn=Users," + base_;
  add(vxtest::adUnitLdif(sales, "Sales", QUuid::createUuid()) +
      vxtest::adUnitLdif(east, "East", QUuid::createUuid()) +
      vxtest::adUnitLdif(hidden, "Hidden", QUuid::createUuid()) +
      vxtest::adContainerLdif(users, "Users"));
  const QByteArray photo("\xff\xd8\xff\xe0photo\x00\x7f\xff\xd9", 13);
  const QUuid ivanG = QUuid::createUuid(), annaG = QUuid::createUuid(),
              lockedG = QUuid::createUuid();
  const QString ivan = "cn=Ivan Petrov," + sales, anna = "cn=Anna Smirnova," + east,
                locked = "cn=Boris Locked," + sales;
  add(vxtest::adUserLdif(ivan, ivanG,
                         {{"sn", "Petrov"},
                          {"givenName", "Ivan"},
                          {"middleName", "Sergeevich"},
                          {"employeeNumber", "1001"},
                          {"title", "Engineer"},
                          {"mail", "ivan@example.com"},
                          {"telephoneNumber", "8 (912) 345-67-89"},
                          {"thumbnailPhoto", photo},
                          {"extensionAttribute2", "123456"},
                          {"description", "from the directory"},
                          {"street", "Main street 1"},
                          {"userAccountControl", "512"}}) +
      vxtest::adUserLdif(anna, annaG,
                         {{"sn", "Smirnova"},
                          {"givenName", "Anna"},
                          {"employeeNumber", "2002"},
                          {"userAccountControl", "514"}}) +
      vxtest::adUserLdif(
          locked, lockedG,
          {{"sn", "Locked"}, {"givenName", "Boris"}, {"userAccountControl", "512"}}) +
      // No id to find its employee by: every run ends with 8, the rest goes through.
      vxtest::adUserLdif("cn=No Guid," + sales, QUuid(), {{"sn", "Noguid"}}) +
      vxtest::adUserLdif("cn=Hidden User," + hidden, QUuid::createUuid(), {{"sn", "Hidden"}}) +
      vxtest::adUserLdif("cn=Container User," + users, QUuid::createUuid(), {{"sn", "Container"}}));
  // Seeds: one to adopt by table number, one locked that the directory enables.
  const QString other = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString annaId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString lockedId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  // The column the program adds at its first start, here already for the seeds.
  ASSERT_TRUE(db_.sql("ALTER TABLE employee ADD COLUMN adid uuid NULL"));
  ASSERT_TRUE(db_.sql("INSERT INTO employeegroup (_id, name) VALUES ('" + other + "', 'Other')"));
  ASSERT_TRUE(
      db_.sql("INSERT INTO employee (_id, firstname, lastname, tablenumber, "
              "employeegroupid) VALUES ('" +
              annaId + "', 'A', 'Old', 2002, '" + other + "')"));
  ASSERT_TRUE(db_.sql(
      "INSERT INTO employee (_id, firstname, lastname, employeegroupid, islocked, "
      "adid) VALUES ('" +
      lockedId + "', 'Boris', 'Locked', '" + other + "', true, '" + guidText(lockedG) + "')"));

  ASSERT_EQ(runProgram(), 8) << context().toStdString();

  // Groups and their nesting.
  EXPECT_EQ(db_.rows("SELECT g.name, coalesce(p.name, '-') FROM employeegroup g LEFT JOIN "
                     "employeegroup p ON g.parentid = p._id ORDER BY g.name"),
            (QStringList{"East|Sales", "Other|-", "Sales|" + base_, base_ + "|-"}))
      << context().toStdString();
  const QString salesId =
      id("SELECT cast(_id as varchar(50)) FROM employeegroup WHERE name='Sales'");
  const QString eastId = id("SELECT cast(_id as varchar(50)) FROM employeegroup WHERE name='East'");

  // Employees and every mapped field.
  EXPECT_EQ(db_.count("employee"), 3) << context().toStdString();
  const QString ivanId =
      id("SELECT cast(_id as varchar(50)) FROM employee WHERE lastname='Petrov'");
  ASSERT_FALSE(ivanId.isEmpty()) << context().toStdString();
  EXPECT_EQ(db_.rows("SELECT firstname, secondname, lastname, tablenumber, residentialaddress, "
                     "comment, lower(cast(employeegroupid as varchar(50))), "
                     "lower(cast(adid as varchar(50))), islocked FROM employee WHERE lastname = "
                     "'Petrov'"),
            QStringList{"Ivan|Sergeevich|Petrov|1001|Main street 1|from the directory|" + salesId +
                        "|" + guidText(ivanG) + "|false"});
  EXPECT_EQ(db_.rows("SELECT p.name FROM employee e JOIN employeeposition p ON "
                     "p._id = e.employeepositionid"),
            QStringList{"Engineer"});
  EXPECT_EQ(db_.scalar("SELECT photo FROM employeephoto WHERE photonumber = 1").toByteArray(),
            photo);
  EXPECT_EQ(db_.rows("SELECT lower(cast(employeeid as varchar(50))), email, description FROM "
                     "emailaddresses"),
            QStringList{ivanId + "|ivan@example.com|AD"});
  EXPECT_EQ(db_.rows("SELECT countrycode, citycode, number, description FROM phonenumbers"),
            QStringList{"+7|912|3456789|AD"});
  EXPECT_EQ(db_.rows("SELECT firstname, lastname, lower(cast(adid as varchar(50))) FROM employee "
                     "WHERE _id = '" +
                     annaId + "'"),
            QStringList{"Anna|Smirnova|" + guidText(annaG)});

  // The id written back to the directory.
  TLDAPSession l;
  l.SetServer(s.ldapHost());
  l.SetPort(s.ldapPort());
  l.SetUser(s.adminDn());
  l.SetPassword(s.adminPassword());
  l.Connect();
  auto stored = [&](const QString& dn) {
    TLdapEntry e(&l, dn);
    e.Read();
    TLdapAttribute* a = e.Attributes()->AttributeOf("extensionAttribute1");
    return a ? a->AsString().toLower() : QString();
  };
  EXPECT_EQ(stored(ivan), ivanId);
  EXPECT_EQ(stored(anna), annaId.toLower());

  // The service: key, moves, lock and unlock.
  const auto key = request("ForceAssignAcsKeyForEmployee");
  ASSERT_TRUE(key.has_value()) << ops().join(',').toStdString();
  EXPECT_EQ(key->param("employeeId")->text.toLower(), ivanId);
  EXPECT_EQ(key->param("keyData")->child("KeyNumber")->text, "123456");
  QStringList moves;
  for (const auto& r : double_->requests())
    if (r.operation == "MoveEmployeesToGroup")
      moves << r.param("employeesIDs")->children.value(0).text.toLower() + ">" +
                   r.param("groupId")->text.toLower();
  moves.sort();
  QStringList expected{annaId.toLower() + ">" + eastId, lockedId.toLower() + ">" + salesId};
  expected.sort();
  EXPECT_EQ(moves, expected);
  const auto lock = request("LockAcsEmployee", 0), unlock = request("LockAcsEmployee", 1);
  ASSERT_TRUE(lock && unlock) << ops().join(',').toStdString();
  EXPECT_EQ(lock->param("isLocked")->text, "true");
  EXPECT_EQ(lock->param("ids")->children.value(0).text.toLower(), annaId.toLower());
  EXPECT_EQ(unlock->param("isLocked")->text, "false");
  EXPECT_EQ(unlock->param("ids")->children.value(0).text.toLower(), lockedId.toLower());
  for (const auto& r : double_->requests())
    EXPECT_TRUE(r.problems.isEmpty())
        << r.operation.toStdString() << ": " << r.problems.join("; ").toStdString();

  // The log lines of the run.
  const QStringList log = logLines();
  for (const QString& line :
       {QString("---- Режим автоматического запуска ----"), QString("Старт обработки данных"),
        "Ошибка получения objectGUID для cn=No Guid," + sales + ": атрибут не прочитан",
        QString("Сотрудник: Smirnova Anna  перемещен в новую группу"),
        QString("Сотрудник: Locked Boris  перемещен в новую группу"),
        QString("Обработано: Групп: 2 Сотрудников: 4"), QString("Создано сотрудников: 1"),
        QString("Синхронизировано сотрудников: 1"), QString("Создано ключей: 1"),
        QString("Импортировано фотографий: 1"), QString("Перемещено сотрудников: 2"),
        QString("Заблокировано сотрудников: 1"), QString("Разблокировано сотрудников: 1")})
    EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << context().toStdString();
  EXPECT_EQ(log.filter(QRegularExpression("^Импорт завершен за \\d+ сек\\.$")).size(), 1);

  // What the service did lands in the database, as the real one would do.
  ASSERT_TRUE(db_.sql("UPDATE employee SET employeegroupid = '" + eastId + "' WHERE _id = '" +
                      annaId + "'"));
  ASSERT_TRUE(db_.sql("UPDATE employee SET employeegroupid = '" + salesId + "' WHERE _id = '" +
                      lockedId + "'"));
  ASSERT_TRUE(db_.sql("UPDATE employee SET islocked = NOT islocked WHERE _id IN ('" + annaId +
                      "', '" + lockedId + "')"));

  // A second run changes nothing and only reads.
  const QString before = snapshot();
  double_->clear();
  ASSERT_EQ(runProgram(), 8) << context().toStdString();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(ops(), QStringList{"GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees"})
      << context().toStdString();
  EXPECT_EQ(db_.count("employeegroup"), 4);

  // Ivan moves to East in the directory: the service moves the employee.
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(s,
                                 "dn: " + ivan +
                                     "\nchangetype: modrdn\nnewrdn: cn=Ivan Petrov\n"
                                     "deleteoldrdn: 1\nnewsuperior: " +
                                     east + "\n\n",
                                 &out, false))
      << out.toStdString();
  double_->clear();
  ASSERT_EQ(runProgram(), 8) << context().toStdString();
  const auto moved = request("MoveEmployeesToGroup");
  ASSERT_TRUE(moved.has_value()) << ops().join(',').toStdString();
  EXPECT_EQ(moved->param("groupId")->text.toLower(), eastId);
  EXPECT_EQ(moved->param("employeesIDs")->children.value(0).text.toLower(), ivanId);
}

// "-a -n": a preview of the unattended run. Nothing is written (the database's
// row triggers, the service double's log, slapd's operation log); each change
// is a line of the log and a row of a CSV file beside it; the run after it
// makes the change.
TEST_F(AutoRun, APreviewWritesItsChangesBesideTheLogAndNothingElse) {
  const QString sales = "ou=Sales," + base_, ivan = "cn=Ivan Petrov," + sales;
  add(vxtest::adUnitLdif(sales, "Sales", QUuid::createUuid()) +
      vxtest::adUserLdif(ivan, QUuid::createUuid(),
                         {{"sn", "=HYPERLINK(\"http://x\")"},
                          {"givenName", "Ivan"},
                          {"mail", "ivan@example.com"},
                          {"extensionAttribute2", "123456"},
                          {"userAccountControl", "514"}}));
  ASSERT_TRUE(db_.auditRowWrites()) << db_.error().toStdString();
  const vxtest::SlapdLogTail slapd(TestServers::instance().slapdLog());
  const QString before = snapshot();

  program_.setArguments({"-n"});
  ASSERT_EQ(runProgram(), 0) << context().toStdString();
  EXPECT_EQ(db_.rowWrites().join('\n').toStdString(), "");
  EXPECT_EQ(snapshot().toStdString(), before.toStdString());
  EXPECT_EQ(ops().join('\n').toStdString(), "") << context().toStdString();
  EXPECT_EQ(slapd.writes(base_).join('\n').toStdString(), "");

  const QStringList log = logLines();
  const QString name = "=HYPERLINK(\"http://x\") Ivan";
  for (const QString& line :
       {QString("---- Предпросмотр: изменения не будут записаны ----"),
        // A database the program has not opened yet: the run adds its column.
        QString("Предпросмотр: Добавлен столбец: employee.adid"),
        "Предпросмотр: Создана группа: " + base_,
        "Предпросмотр: Создана группа: " + base_ + " / Sales",
        "Предпросмотр: Создан сотрудник: " + name + " (" + ivan + "): " + base_ + " / Sales",
        "Предпросмотр: Записан e-mail: " + name + " (" + ivan + "): ivan@example.com",
        "Предпросмотр: Назначен ключ: " + name + " (" + ivan + "): 123456",
        "Предпросмотр: Записан идентификатор в каталог: " + name + " (" + ivan +
            "), extensionAttribute1",
        "Предпросмотр: Заблокирован: " + name + " (" + ivan + ")",
        QString("Создано сотрудников: 1"), QString("Создано ключей: 1"),
        QString("Заблокировано сотрудников: 1"),
        QString("---- Предпросмотр завершен: изменений 8, ничего не записано ----")})
    EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << context().toStdString();
  // The banner comes before every change it covers.
  const qsizetype banner = log.indexOf("---- Предпросмотр: изменения не будут записаны ----");
  const qsizetype firstChange = log.indexOf(QRegularExpression("Предпросмотр: .*"));
  ASSERT_GE(firstChange, 0) << context().toStdString();
  EXPECT_LT(banner, firstChange) << context().toStdString();
  const QStringList saved = log.filter(QRegularExpression("^Предпросмотр записан в файл "));
  ASSERT_EQ(saved.size(), 1) << context().toStdString();
  const QString csvPath = saved[0].mid(QString("Предпросмотр записан в файл ").size());
  EXPECT_EQ(QFileInfo(csvPath).absolutePath(), QFileInfo(program_.logFile()).absolutePath());
  QFile csv(csvPath);
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << csvPath.toStdString();
  const QStringList rows = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(rows.size(), 9) << rows.join('\n').toStdString();
  EXPECT_EQ(rows[4], "\"Создан сотрудник\",\"'=HYPERLINK(\"\"http://x\"\") Ivan\",\"" + ivan +
                         "\",\"\",\"\",\"\",\"" + base_ + " / Sales\"");
  EXPECT_EQ(QFileInfo(csvPath).permissions() & (QFile::ReadOther | QFile::ReadGroup),
            QFile::Permissions());

  // The run itself, which says no preview line.
  const qsizetype previewLines = log.filter(QRegularExpression("Предпросмотр")).size();
  program_.setArguments({});
  ASSERT_EQ(runProgram(), 0) << context().toStdString();
  EXPECT_EQ(db_.count("employee", "firstname = 'Ivan'"), 1) << context().toStdString();
  EXPECT_EQ(ops().count("LockAcsEmployee"), 1);
  EXPECT_EQ(logLines().filter(QRegularExpression("Предпросмотр")).size(), previewLines);
}

// An unattended run on a server: no display, and the program makes no window
// and loads no platform plugin. A platform that does not exist would end a
// QGuiApplication at its start; the plugin loader names every plugin folder
// it looks into.
TEST_F(AutoRun, RunsWithoutADisplayOrAPlatformPlugin) {
  const QString sales = "ou=Sales," + base_;
  add(vxtest::adUnitLdif(sales, "Sales", QUuid::createUuid()) +
      vxtest::adUserLdif("cn=Ivan Petrov," + sales, QUuid::createUuid(),
                         {{"sn", "Petrov"}, {"givenName", "Ivan"}, {"userAccountControl", "512"}}));
  program_.setEnv("QT_QPA_PLATFORM", "no-such-platform");
  program_.setEnv("QT_DEBUG_PLUGINS", "1");

  ASSERT_EQ(runProgram(), 0) << context().toStdString();
  EXPECT_FALSE(program_.output().contains("/platforms")) << program_.output().toStdString();
  EXPECT_FALSE(program_.output().contains("no-such-platform")) << program_.output().toStdString();
  EXPECT_EQ(db_.rows("SELECT firstname, lastname FROM employee"), QStringList{"Ivan|Petrov"})
      << context().toStdString();
  const QStringList log = logLines();
  for (const QString& line :
       {QString("---- Режим автоматического запуска ----"), QString("Старт обработки данных"),
        QString("Обработано: Групп: 1 Сотрудников: 1"), QString("Создано сотрудников: 1")})
    EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << context().toStdString();
}

// The help and the version answer on a server, without a display, and so
// does a start of the window there: one line that says what to do.
TEST_F(AutoRun, HelpVersionAndTheWindowAnswerWithoutADisplay) {
  struct Case {
    const char* name;
    QStringList args;
    int code;
    QString firstLine;
    qsizetype lines;  // of the output, at least
  };
  const Case cases[] = {
      {"help", {"--help"}, 0, "Usage: VxLdapIntegration [ldap://server/...]", 20},
      {"version", {"--version"}, 0, "VxLdapIntegration " VX_VERSION, 1},
      {"window", {},
       1,
       "VxLdapIntegration: the window needs a display (DISPLAY or WAYLAND_DISPLAY); -a runs one "
       "synchronisation without one",
       1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program_.setCommandLine(c.args);
    ASSERT_EQ(runProgram(), c.code) << context().toStdString();
    const QStringList out = program_.output().split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(out.size(), c.lines) << context().toStdString();
    EXPECT_TRUE(out[0].startsWith(c.firstLine)) << context().toStdString();
    if (c.lines == 1) EXPECT_EQ(out.size(), 1) << context().toStdString();
  }
  // The help names every option and exit code, and where the log goes.
  program_.setCommandLine({"-h"});
  ASSERT_EQ(runProgram(), 0) << context().toStdString();
  for (const char* part : {"-a, /a", "-n, --preview", "-h, --help", "--version", "  8  ",
                           "$XDG_STATE_HOME/VxLdapIntegration"})
    EXPECT_TRUE(program_.output().contains(part)) << part << "\n" << context().toStdString();
  EXPECT_FALSE(QFileInfo::exists(program_.logFile()));
}

// A command line the program does not take ends it before anything is read or
// written: a misspelt preview next to -a must not run for real.
TEST_F(AutoRun, ARefusedCommandLineReadsAndWritesNothing) {
  const QString sales = "ou=Sales," + base_;
  add(vxtest::adUnitLdif(sales, "Sales", QUuid::createUuid()) +
      vxtest::adUserLdif("cn=Ivan Petrov," + sales, QUuid::createUuid(),
                         {{"sn", "Petrov"}, {"givenName", "Ivan"}, {"userAccountControl", "514"}}));
  ASSERT_TRUE(db_.auditRowWrites()) << db_.error().toStdString();
  QFile settings(program_.configFile());
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  const QByteArray settingsBefore = settings.readAll();
  settings.close();
  const vxtest::SlapdLogTail slapd(TestServers::instance().slapdLog());
  struct Case {
    const char* name;
    QStringList args;
    QString refusal;
  };
  const Case cases[] = {
      {"misspelt_preview", {"-a", "--preveiw"}, "unknown option '--preveiw'"},
      {"preview_with_one_dash", {"-a", "-preview"}, "unknown option '-preview'"},
      {"preview_as_a_word", {"/a", "preview"}, "unexpected argument 'preview'"},
      {"unknown_option", {"--dry-run", "-a"}, "unknown option '--dry-run'"},
      {"preview_without_a", {"--preview"},
       "a preview (-n, --preview) is of an unattended run: add -a"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program_.setCommandLine(c.args);
    ASSERT_EQ(runProgram(), 1) << context().toStdString();
    const QStringList out = program_.output().split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(out.size(), 2) << context().toStdString();
    EXPECT_EQ(out[0].toStdString(), ("VxLdapIntegration: " + c.refusal).toStdString());
    EXPECT_TRUE(out[1].startsWith("Usage: VxLdapIntegration")) << context().toStdString();
  }
  EXPECT_EQ(db_.rowWrites().join('\n').toStdString(), "");
  EXPECT_EQ(db_.count("employee", "firstname = 'Ivan'"), 0);
  EXPECT_TRUE(double_->requests().isEmpty()) << ops().join('\n').toStdString();
  EXPECT_EQ(slapd.lines().filter(base_, Qt::CaseInsensitive).join('\n').toStdString(), "");
  EXPECT_FALSE(QFileInfo::exists(program_.logFile())) << program_.logFile().toStdString();
  ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
  EXPECT_EQ(settings.readAll(), settingsBefore);
}

// Under systemd every line of the daily log also goes to the journal: to
// standard error, which JOURNAL_STREAM names, without its time stamp and after
// its priority. Standard error that is not the journal's stream gets none.
TEST_F(AutoRun, UnderSystemdEveryLogLineAlsoGoesToTheJournal) {
  const QString sales = "ou=Sales," + base_;
  add(vxtest::adUnitLdif(sales, "Sales", QUuid::createUuid()) +
      vxtest::adUserLdif("cn=Ivan Petrov," + sales, QUuid::createUuid(),
                         {{"sn", "Petrov"}, {"givenName", "Ivan"}, {"userAccountControl", "512"}}) +
      // A personnel number where the run writes its id: a warning.
      vxtest::adUserLdif("cn=Olga Numbered," + sales, QUuid::createUuid(),
                         {{"sn", "Numbered"},
                          {"givenName", "Olga"},
                          {"extensionAttribute1", "12345"},
                          {"userAccountControl", "512"}}));
  const QString errors = program_.path("stderr.txt");
  const auto streamOf = [](const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return QString("%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino));
  };
  const auto journal = [&] {
    QFile f(errors);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n') : QStringList();
  };
  program_.setErrorFile(errors);

  program_.setEnv("JOURNAL_STREAM", streamOf(errors));
  ASSERT_EQ(runProgram(), 0) << context().toStdString() << journal().join('\n').toStdString();
  QStringList lines = journal();
  for (const QString& line :
       {QString("<6>---- Режим автоматического запуска ----"), QString("<6>Старт обработки данных"),
        QString("<4>Атрибут extensionAttribute1 у 1 пользователей хранит другие данные: id "
                "сотрудника в него не записан"),
        QString("<6>Создано сотрудников: 2")})
    EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << lines.join('\n').toStdString();
  // The same lines as in the daily log, which keeps its time stamps.
  const QStringList log = program_.logLines();
  QStringList texts;
  for (const QString& l : lines)
    if (!l.isEmpty()) texts << l.mid(3);
  EXPECT_EQ(texts, log.mid(log.size() - texts.size() - 1, texts.size()))
      << lines.join('\n').toStdString();

  // A start that fails says so as an error.
  ASSERT_TRUE(QFile::remove(program_.path("common/Quellmark/Vexmora/server.config")));
  program_.setEnv("JOURNAL_STREAM", streamOf(errors));
  ASSERT_EQ(runProgram(), 2) << context().toStdString();
  lines = journal();
  EXPECT_TRUE(lines.contains("<3>Ошибка подключения к базе. Запустите программу на сервере Vexmora"))
      << lines.join('\n').toStdString();

  // Redirected since systemd started it: standard error is another file.
  const QString other = streamOf(program_.path("elsewhere.txt"));
  streamOf(errors);
  program_.setEnv("JOURNAL_STREAM", other);
  ASSERT_EQ(runProgram(), 2) << context().toStdString();
  EXPECT_EQ(journal().filter(QRegularExpression("^<\\d>")).join('\n').toStdString(), "");
}

// The database stops answering (its backend is stopped) while the program
// waits for the run: the run's first statement fails at its deadline, the log
// names it, and the program ends with the run's failure code.
// An account whose password an earlier version kept in clear (format 1):
// the run reads it, binds with it, and from then on the store holds it
// protected; no byte of the clear password is left in the store's files.
TEST_F(AutoRun, APasswordKeptInClearIsStoredProtectedAfterTheRun) {
  add(vxtest::adUnitLdif("ou=Sales," + base_, "Sales", QUuid::createUuid()));
  const auto le = [](qint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
  const QByteArray user =
      QByteArray(reinterpret_cast<const char*>(setup_.user.utf16()), setup_.user.size() * 2);
  const QByteArray password = QByteArray(reinterpret_cast<const char*>(setup_.password.utf16()),
                                         setup_.password.size() * 2);
  vxtest::ProgramSetup clear = setup_;
  clear.rawCredentials =
      le(1) + le(qint32(user.size())) + user + le(qint32(password.size())) + password;
  QString error;
  ASSERT_TRUE(program_.writeAccount(clear, &error)) << error.toStdString();
  const QString store = program_.path("config") + "/Dirwright/registry.sqlite";
  const auto storeBytes = [&] {
    QByteArray all;
    for (const QString& f : {store, store + "-wal"}) {
      QFile file(f);
      if (file.open(QIODevice::ReadOnly)) all += file.readAll();
    }
    return all;
  };
  ASSERT_TRUE(storeBytes().contains(password));

  EXPECT_EQ(runProgram(), 0) << context().toStdString();
  EXPECT_TRUE(logLines().filter("Нет активного подключения к LDAP").isEmpty())
      << context().toStdString();
  EXPECT_FALSE(storeBytes().contains(password));
  QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "clear-store");
  db.setDatabaseName(store);
  ASSERT_TRUE(db.open());
  {
    QSqlQuery q(db);
    ASSERT_TRUE(q.exec("SELECT data FROM vals WHERE name = 'Credentials'") && q.next());
    const QByteArray stored = q.value(0).toByteArray();
    ASSERT_GE(stored.size(), 4);
    EXPECT_EQ(stored.at(0), 3);  // user in UTF-16, password protected
  }
  db.close();
  db = QSqlDatabase();
  QSqlDatabase::removeDatabase("clear-store");
  // And the next run still binds with it.
  EXPECT_EQ(runProgram(), 0) << context().toStdString();
}

TEST_F(AutoRun, AFrozenDatabaseEndsTheRunWithItsFailureCode) {
  QProcess p;
  program_.start(p);
  QElapsedTimer clock;
  clock.start();
  while (!logLines().join('\n').contains("Версия базы") && clock.elapsed() < 60000)
    QThread::msleep(50);
  ASSERT_TRUE(logLines().join('\n').contains("Версия базы")) << context().toStdString();
  // The program's connection (the newest), once it is done with the load's
  // last statement, the groups at the top, and waits for the run, which
  // starts 3 s later.
  const QString newest =
      "SELECT pid, state = 'idle' AND query LIKE '%parentid IS NULL%' FROM pg_stat_activity "
      "WHERE datname = '" + db_.name() +
      "' AND pid <> pg_backend_pid() AND backend_type = 'client backend' "
      "ORDER BY backend_start DESC LIMIT 1";
  QString seen;
  clock.restart();
  while (!(seen = db_.rows(newest).value(0)).endsWith("|true") && clock.elapsed() < 60000)
    QThread::msleep(20);
  ASSERT_TRUE(seen.endsWith("|true")) << seen.toStdString() << "\n" << context().toStdString();
  const pid_t backend = pid_t(seen.section('|', 0, 0).toInt());
  ASSERT_GT(backend, 0);
  ASSERT_EQ(::kill(backend, SIGSTOP), 0);
  clock.restart();
  const int code = program_.finish(p);
  const qint64 ms = clock.elapsed();
  ::kill(backend, SIGCONT);
  EXPECT_EQ(code, 6) << context().toStdString();
  EXPECT_LT(ms, 3000 + 10000 + 1000 + 4000);
  const QStringList log = logLines();
  EXPECT_EQ(log.filter("did not finish within 10 s").size(), 1) << context().toStdString();
  EXPECT_EQ(log.filter("Ошибка: GetEmployeeGroupDict").filter("FROM employeegroup").size(), 1)
      << context().toStdString();
  EXPECT_TRUE(log.contains("Ошибка загрузки справочника групп сотрудников"))
      << context().toStdString();
}

// A preview on a database the program never opened, whose employee table has
// no adid column yet: the column is one of the changes the run would make,
// and neither the schema nor the settings file is touched.
TEST_F(AutoRun, APreviewChangesNeitherTheSchemaNorTheSettingsFile) {
  const QString sales = "ou=Sales," + base_, ivan = "cn=Ivan Petrov," + sales;
  add(vxtest::adUnitLdif(sales, "Sales", QUuid::createUuid()) +
      vxtest::adUserLdif(ivan, QUuid::createUuid(),
                         {{"sn", "Petrov"}, {"givenName", "Ivan"}, {"userAccountControl", "512"}}));
  const auto adidColumns = [this] {
    return db_.count("information_schema.columns",
                     "table_name = 'employee' AND column_name = 'adid'");
  };
  ASSERT_EQ(adidColumns(), 0);
  const auto settings = [this] {
    QFile f(program_.configFile());
    struct stat st {};
    const QByteArray name = QFile::encodeName(program_.configFile());
    ::stat(name.constData(), &st);
    return QString("%1 %2.%3 ").arg(st.st_ino).arg(st.st_mtim.tv_sec).arg(st.st_mtim.tv_nsec) +
           QString::fromUtf8((f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray()).toHex());
  };
  const QString before = settings();

  program_.setArguments({"-n"});
  ASSERT_EQ(runProgram(), 0) << context().toStdString();
  EXPECT_EQ(adidColumns(), 0) << context().toStdString();
  EXPECT_EQ(settings(), before);
  const QStringList log = logLines();
  for (const QString& line :
       {QString("Предпросмотр: Добавлен столбец: employee.adid"),
        "Предпросмотр: Создан сотрудник: Petrov Ivan (" + ivan + "): " + base_ + " / Sales"})
    EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << context().toStdString();

  // The run adds it, and finds by it what it made.
  program_.setArguments({});
  ASSERT_EQ(runProgram(), 0) << context().toStdString();
  EXPECT_EQ(adidColumns(), 1);
  EXPECT_EQ(db_.count("employee", "adid IS NOT NULL"), 1) << context().toStdString();
}

// A termination signal before the walk, during the automatic start's wait:
// nothing was synchronised, so a timer or a monitor must not read success.
class AutoRunStop : public AutoRun, public ::testing::WithParamInterface<int> {};

TEST_P(AutoRunStop, BeforeTheWalkEndsWithTheSignalsLineAndCode6) {
  const int sig = GetParam();
  const QString sales = "ou=Sales," + base_;
  add(vxtest::adUnitLdif(sales, "Sales", QUuid::createUuid()) +
      vxtest::adUserLdif("cn=Ivan Petrov," + sales, QUuid::createUuid(),
                         {{"sn", "Petrov"}, {"givenName", "Ivan"}, {"userAccountControl", "512"}}));
  QProcess p;
  program_.start(p);
  // The service session opened: the start is done or nearly, the walk is 3 s away.
  QElapsedTimer clock;
  clock.start();
  while (p.state() != QProcess::NotRunning && clock.elapsed() < 60000 &&
         logLines().filter("Подключено к серверу").isEmpty())
    QThread::msleep(10);
  ASSERT_FALSE(logLines().filter("Подключено к серверу").isEmpty()) << context().toStdString();
  ASSERT_EQ(::kill(pid_t(p.processId()), sig), 0);
  EXPECT_EQ(program_.finish(p), 6) << context().toStdString();
  const QStringList log = logLines();
  const QString name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP";
  EXPECT_TRUE(log.contains("Получен сигнал " + name + ", программа завершается"))
      << context().toStdString();
  EXPECT_TRUE(log.filter("Старт обработки данных").isEmpty()) << context().toStdString();
  EXPECT_EQ(db_.count("employee"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, AutoRunStop, ::testing::Values(SIGTERM, SIGINT, SIGHUP), [](const auto& info) {
      return std::string(info.param == SIGTERM ? "term" : info.param == SIGINT ? "int" : "hup");
    });

// The program trusts the CA files OpenLDAP's tools are given only where the
// user or root owns them and nobody else can write them, their folders or the
// file that names them; an ldaprc in the working folder never counts. Each
// case names the slapd's CA (not in the system store) another way; a refused
// one leaves its certificate unverified (exit 3), and the log names the file.
struct TrustFileCase {
  const char* name;
  // Places the trust; returns the file the log must name ("" for a run that
  // trusts the CA), or "skip" without root.
  std::function<QString(vxtest::AutoProgram& p, const QString& ca)> place;
};

void PrintTo(const TrustFileCase& c, std::ostream* os) { *os << c.name; }

class AutoRunTrustFiles : public AutoRun, public ::testing::WithParamInterface<TrustFileCase> {
 protected:
  void SetUp() override {
    AutoRun::SetUp();
    if (HasFatalFailure()) return;
    const TestServers& s = TestServers::instance();
    setup_.ssl = true;
    setup_.server = s.ldapHost();
    setup_.port = s.ldapsPort();
    QString error;
    ASSERT_TRUE(program_.writeSetup(setup_, &error)) << error.toStdString();
    ASSERT_TRUE(add(vxtest::adUnitLdif("ou=Sales," + base_, "Sales", QUuid::createUuid())));
  }
};

QString writeFile(const QString& path, const QByteArray& bytes, mode_t mode) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return "cannot write";
  f.close();
  return ::chmod(QFile::encodeName(path).constData(), mode) == 0 ? QString() : "cannot chmod";
}

QByteArray caCertOf(const QString& ca) {
  QFile f(ca);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_P(AutoRunTrustFiles, CountOnlyWhereNobodyElseCanWrite) {
  const QString ca = TestServers::instance().caFile();
  ASSERT_FALSE(ca.isEmpty());
  const QString named = GetParam().place(program_, ca);
  if (named == "skip") GTEST_SKIP() << "needs root";
  const int code = runProgram();
  if (named.isEmpty()) {
    EXPECT_EQ(code, 0) << context().toStdString();
    return;
  }
  EXPECT_EQ(code, 3) << context().toStdString();
  EXPECT_FALSE(logLines().filter(named + " is not used: ").isEmpty()) << context().toStdString();
  EXPECT_FALSE(logLines().filter("Issuer certificate not found").isEmpty())
      << context().toStdString();
}

QString rcNaming(const QString& ca) { return "TLS_CACERT " + ca + "\n"; }

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoRunTrustFiles,
    ::testing::Values(
        TrustFileCase{"HomeLdaprcOfTheUser",
                      [](vxtest::AutoProgram& p, const QString& ca) {
                        EXPECT_EQ(writeFile(p.path("home/.ldaprc"), rcNaming(ca).toUtf8(), 0644),
                                  "");
                        return QString();
                      }},
        TrustFileCase{"HomeLdaprcWritableByAll",
                      [](vxtest::AutoProgram& p, const QString& ca) {
                        EXPECT_EQ(writeFile(p.path("home/.ldaprc"), rcNaming(ca).toUtf8(), 0666),
                                  "");
                        return p.path("home/.ldaprc");
                      }},
        TrustFileCase{"WorkingFolderLdaprcOfAnotherUser",
                      [](vxtest::AutoProgram& p, const QString& ca) {
                        if (::geteuid() != 0) return QString("skip");
                        const QString rc = p.path("work/ldaprc");
                        EXPECT_EQ(writeFile(rc, rcNaming(ca).toUtf8(), 0666), "");
                        EXPECT_EQ(::chown(QFile::encodeName(rc).constData(), 65534, 65534), 0);
                        p.setWorkingDirectory(p.path("work"));
                        return rc;
                      }},
        TrustFileCase{"WorkingFolderLdaprcOfTheUser",
                      [](vxtest::AutoProgram& p, const QString& ca) {
                        const QString rc = p.path("work/ldaprc");
                        EXPECT_EQ(writeFile(rc, rcNaming(ca).toUtf8(), 0644), "");
                        p.setWorkingDirectory(p.path("work"));
                        return rc;
                      }},
        TrustFileCase{"CaFileWritableByAll",
                      [](vxtest::AutoProgram& p, const QString& ca) {
                        const QString copy = p.path("cas/ca.pem");
                        EXPECT_EQ(writeFile(copy, caCertOf(ca), 0666), "");
                        EXPECT_EQ(writeFile(p.path("home/.ldaprc"), rcNaming(copy).toUtf8(), 0644),
                                  "");
                        return copy;
                      }},
        TrustFileCase{"VariableNamingAFileInAFolderAllCanWrite",
                      [](vxtest::AutoProgram& p, const QString& ca) {
                        const QString copy = p.path("open/ca.pem");
                        EXPECT_EQ(writeFile(copy, caCertOf(ca), 0644), "");
                        EXPECT_EQ(::chmod(QFile::encodeName(p.path("open")).constData(), 0777), 0);
                        p.setEnv("LDAPTLS_CACERT", copy);
                        return copy;
                      }},
        TrustFileCase{"CaFolderOfTheUser",
                      [](vxtest::AutoProgram& p, const QString& ca) {
                        EXPECT_EQ(writeFile(p.path("cas/ca.pem"), caCertOf(ca), 0644), "");
                        p.setEnv("LDAPTLS_CACERTDIR", p.path("cas"));
                        return QString();
                      }},
        TrustFileCase{"CaFolderWithAFileOfAnotherUser",
                      [](vxtest::AutoProgram& p, const QString& ca) {
                        if (::geteuid() != 0) return QString("skip");
                        const QString copy = p.path("cas/ca.pem");
                        EXPECT_EQ(writeFile(copy, caCertOf(ca), 0644), "");
                        EXPECT_EQ(::chown(QFile::encodeName(copy).constData(), 65534, 65534), 0);
                        p.setEnv("LDAPTLS_CACERTDIR", p.path("cas"));
                        return copy;
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

// server.config asks for TLS; on the database's address a stand-in refuses
// TLS and asks for the password in clear. The run gets no further and the
// password stays with the program.
// server.config of a PostgreSQL database with these items after the login.
bool writeDatabaseConfig(const vxtest::AutoProgram& program, const QString& host, int port,
                         const QString& items) {
  const QString dir = program.path("common") + "/Quellmark/Vexmora";
  QFile f(dir + "/server.config");
  if (!QDir().mkpath(dir) || !f.open(QIODevice::WriteOnly)) return false;
  const QByteArray text =
      QString("<?xml version=\"1.0\"?>\n<Config>\n  <SqlServerLogin></SqlServerLogin>\n"
              "  <SQLConnectionString>Host=%1;Port=%2;Database=VexmoraDb;"
              "Username=vexmora;Password=vx-Db.Secret42;%3</SQLConnectionString>\n</Config>\n")
          .arg(host)
          .arg(port)
          .arg(items)
          .toUtf8();
  return f.write(text) == text.size();
}

TEST(AutoRunDatabaseTls, AServerThatRefusesTlsGetsNoPassword) {
  vxtest::AutoProgram program;
  ASSERT_TRUE(program.isValid());
  vxtest::PgStandIn standIn;
  ASSERT_TRUE(standIn.start());
  ASSERT_TRUE(writeDatabaseConfig(program, "127.0.0.1", standIn.port(), "SSL Mode=Require"));
  EXPECT_EQ(program.run(), 2) << program.context().toStdString();
  EXPECT_GE(standIn.connections(), 1);
  EXPECT_TRUE(standIn.passwords().isEmpty()) << standIn.passwords().join(',').toStdString();
  EXPECT_FALSE(program.logLines().filter("SSL").isEmpty()) << program.context().toStdString();
}

// The database's TLS rule by the address connected to, and by the last of
// repeated items. On the database's address a stand-in refuses TLS and asks
// for the password in clear.
struct DatabaseRuleCase {
  const char* name;
  const char* items;  // after Host and Port
  const char* host;
  bool localhostElsewhere;  // the hosts file names 0.0.0.0 localhost (root only)
  bool passwordGoes;        // the items allow it in clear
  const char* logged;       // a line the log must hold
};

void PrintTo(const DatabaseRuleCase& c, std::ostream* os) { *os << c.name; }

class AutoRunDatabaseRule : public ::testing::TestWithParam<DatabaseRuleCase> {};

TEST_P(AutoRunDatabaseRule, DecidesByWhereTheConnectionGoes) {
  const DatabaseRuleCase& c = GetParam();
  if (c.localhostElsewhere && ::geteuid() != 0) GTEST_SKIP() << "needs root for a hosts file";
  vxtest::AutoProgram program;
  ASSERT_TRUE(program.isValid());
  vxtest::PgStandIn standIn;
  ASSERT_TRUE(standIn.start());
  ASSERT_TRUE(writeDatabaseConfig(program, c.host, standIn.port(), c.items));
  if (c.localhostElsewhere) {
    QFile hosts(program.path("hosts"));
    ASSERT_TRUE(hosts.open(QIODevice::WriteOnly));
    hosts.write("0.0.0.0 localhost\n");
    hosts.close();
    // The program alone sees this hosts file, in a mount namespace of its own.
    const QByteArray file = QFile::encodeName(hosts.fileName());
    program.setChildModifier([file] {
      if (::unshare(CLONE_NEWNS) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(file.constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
        ::_exit(97);
    });
  }
  EXPECT_EQ(program.run(), 2) << program.context().toStdString();
  EXPECT_GE(standIn.connections(), 1) << program.context().toStdString();
  EXPECT_EQ(standIn.passwords().isEmpty(), !c.passwordGoes)
      << standIn.passwords().join(',').toStdString();
  EXPECT_FALSE(program.logLines().filter(QString::fromUtf8(c.logged)).isEmpty())
      << program.context().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AutoRunDatabaseRule,
    ::testing::Values(
        DatabaseRuleCase{"LocalhostElsewhereGetsNoPassword", "", "localhost", true, false, "SSL"},
        DatabaseRuleCase{"PreferAwayIsWarnedOf", "SSL Mode=Prefer", "0.0.0.0", false, true,
                         "Внимание: соединение с базой без обязательного шифрования"},
        DatabaseRuleCase{"TheLastOfTwoSslModesCounts", "SSL Mode=Disable;SSL Mode=Require",
                         "127.0.0.1", false, false,
                         "Внимание: в строке подключения server.config параметр \"ssl mode\" "
                         "задан несколько раз; действует последнее значение"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
