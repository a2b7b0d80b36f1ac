// The whole program in automatic mode against the loopback peers, in folders
// of its own (support/AutoProgram.h).
#include <gtest/gtest.h>

#include <csignal>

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

  ASSERT_EQ(runProgram(), 0) << context().toStdString();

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
        "Ошибка получения objectGUID для cn=No Guid," + sales,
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
  ASSERT_EQ(runProgram(), 0) << context().toStdString();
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
  ASSERT_EQ(runProgram(), 0) << context().toStdString();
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
        "Предпросмотр: Создана группа: " + base_, "Предпросмотр: Создана группа: " + base_ + " / Sales",
        "Предпросмотр: Создан сотрудник: " + name + " (" + ivan + "): " + base_ + " / Sales",
        "Предпросмотр: Записан e-mail: " + name + " (" + ivan + "): ivan@example.com",
        "Предпросмотр: Назначен ключ: " + name + " (" + ivan + "): 123456",
        "Предпросмотр: Записан идентификатор в каталог: " + name + " (" + ivan +
            "), extensionAttribute1",
        "Предпросмотр: Заблокирован: " + name + " (" + ivan + ")",
        QString("Создано сотрудников: 1"), QString("Создано ключей: 1"),
        QString("Заблокировано сотрудников: 1"),
        QString("---- Предпросмотр завершен: изменений 7, ничего не записано ----")})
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
  ASSERT_EQ(rows.size(), 8) << rows.join('\n').toStdString();
  EXPECT_EQ(rows[3], "\"Создан сотрудник\",\"'=HYPERLINK(\"\"http://x\"\") Ivan\",\"" + ivan +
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

// The database stops answering (its backend is stopped) while the program
// waits for the run: the run's first statement fails at its deadline, the log
// names it, and the program ends with the run's failure code.
// An account whose password an earlier version kept in clear (format 1):
// the run reads it, binds with it, and from then on the store holds it
// protected; no byte of the clear password is left in the store's files.
TEST_F(AutoRun, APasswordKeptInClearIsStoredProtectedAfterTheRun) {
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

// server.config asks for TLS; on the database's address a stand-in refuses
// TLS and asks for the password in clear. The run gets no further and the
// password stays with the program.
TEST(AutoRunDatabaseTls, AServerThatRefusesTlsGetsNoPassword) {
  vxtest::AutoProgram program;
  ASSERT_TRUE(program.isValid());
  vxtest::PgStandIn standIn;
  ASSERT_TRUE(standIn.start());
  const QString dir = program.path("common") + "/Quellmark/Vexmora";
  ASSERT_TRUE(QDir().mkpath(dir));
  QFile f(dir + "/server.config");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QString("<?xml version=\"1.0\"?>\n<Config>\n  <SqlServerLogin></SqlServerLogin>\n"
                  "  <SQLConnectionString>Host=127.0.0.1;Port=%1;Database=VexmoraDb;"
                  "Username=vexmora;Password=vx-Db.Secret42;SSL Mode=Require"
                  "</SQLConnectionString>\n</Config>\n")
              .arg(standIn.port())
              .toUtf8());
  f.close();
  EXPECT_EQ(program.run(), 2) << program.context().toStdString();
  EXPECT_GE(standIn.connections(), 1);
  EXPECT_TRUE(standIn.passwords().isEmpty()) << standIn.passwords().join(',').toStdString();
  EXPECT_FALSE(program.logLines().filter("SSL").isEmpty()) << program.context().toStdString();
}

}  // namespace
