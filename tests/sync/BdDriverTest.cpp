#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <csignal>
#include <memory>
#include <thread>

#include <libpq-fe.h>

#include "support/PgStandIn.h"
#include "support/ScopedEnv.h"
#include "support/TestServers.h"
#include "support/TrickleProxy.h"
#include "sync/BdDriver.h"
#include "sync/PhoneNumber.h"

using vxtest::TestServers;

namespace {

// A private PostgreSQL database with the access-control tables, a server.config
// that points at it and private settings and key folders.
class BdDriverPg : public ::testing::Test {
 protected:
  void SetUp() override {
    const TestServers& s = TestServers::instance();
    ASSERT_TRUE(s.isValid()) << "servers.env missing";
    ASSERT_TRUE(tmp_.isValid());
    saveEnv("VX_COMMON_APPDATA", tmp_.path().toLocal8Bit());
    saveEnv("XDG_DATA_HOME", (tmp_.path() + "/xdg").toLocal8Bit());
    db_ = vxtest::createPgDatabase("vxbd");
    ASSERT_FALSE(db_.isEmpty());
    ASSERT_TRUE(psqlFile(TestServers::fixturesDir() + "/vexmora-schema.sql"));
    admin_ = "admin-" + QUuid::createUuid().toString(QUuid::Id128);
    QSqlDatabase a = QSqlDatabase::addDatabase("QPSQL", admin_);
    a.setHostName(s.pgHost());
    a.setPort(s.pgPort());
    a.setUserName(s.pgUser());
    a.setPassword(s.pgPassword());
    a.setDatabaseName(db_);
    ASSERT_TRUE(a.open()) << a.lastError().text().toStdString();
    sql("SET client_min_messages = warning");
    setVersion("4.0.0");
    addGroupColumns(3);
    // Quotes around values and the fixture's own port.
    good_ = QString("Host=%1;Port=%2;Database=%3;Username='%4';Password=\"%5\"")
                .arg(s.pgHost())
                .arg(s.pgPort())
                .arg(db_, s.pgUser(), s.pgPassword());
    writeServerConfig(good_);
  }

  void TearDown() override {
    driver_.reset();
    QSqlDatabase::removeDatabase(admin_);
    env_.clear();
  }

  void saveEnv(const QByteArray& name, const QByteArray& value) { env_.set(name, value); }

  bool psqlFile(const QString& file) {
    QString out;
    const bool ok = vxtest::psqlFile(TestServers::instance(), db_, file, &out);
    if (!ok) ADD_FAILURE() << out.toStdString();
    return ok;
  }


  QSqlDatabase adminDb() const { return QSqlDatabase::database(admin_); }

  void sql(const QString& text) {
    QSqlQuery q(adminDb());
    ASSERT_TRUE(q.exec(text)) << text.toStdString() << ": " << q.lastError().text().toStdString();
  }

  QVariant scalar(const QString& text) {
    QSqlQuery q(adminDb());
    if (!q.exec(text) || !q.next()) {
      ADD_FAILURE() << text.toStdString() << ": " << q.lastError().text().toStdString();
      return {};
    }
    return q.value(0);
  }

  int count(const QString& table, const QString& where = "true") {
    return scalar("SELECT count(*) FROM " + table + " WHERE " + where).toInt();
  }

  void setVersion(const QString& v) {
    sql("DELETE FROM variables WHERE name = 'version'");
    if (!v.isNull()) sql("INSERT INTO variables VALUES ('version', '" + v + "')");
  }

  // The optional columns of the group table, as many as the version has.
  void addGroupColumns(int n) {
    const char* cols[] = {"isfloortransfersinherited", "isorganizationsinherited",
                          "istagsinherited"};
    for (int i = 0; i < 3; ++i) {
      sql(QString("ALTER TABLE employeegroup %1 COLUMN IF %2 EXISTS %3 %4")
              .arg(i < n ? "ADD" : "DROP", i < n ? "NOT" : "", cols[i],
                   i < n ? "boolean NOT NULL DEFAULT false" : ""));
    }
  }

  void writeServerConfig(const QString& connectionString, const QString& login = {}) {
    ASSERT_TRUE(QDir().mkpath(tmp_.path() + "/Quellmark/Vexmora"));
    QFile f(tmp_.path() + "/Quellmark/Vexmora/server.config");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QString xml = "<?xml version=\"1.0\"?>\n<Config>\n  <SqlServerLogin>" + login.toHtmlEscaped() +
                  "</SqlServerLogin>\n  <SQLConnectionString>" + connectionString.toHtmlEscaped() +
                  "</SQLConnectionString>\n</Config>\n";
    f.write(xml.toUtf8());
  }

  TBdDriver& driver(bool init = true) {
    driver_ = std::make_unique<TBdDriver>(conf_, "VxLdapIntegration", "v.1.0", true);
    driver_->SetOnlog([this](const QString& l) { log_ << l; });
    if (init) {
      EXPECT_TRUE(driver_->Init()) << log_.join('\n').toStdString();
    }
    return *driver_;
  }

  QStringList errors() const { return log_.filter(QString::fromUtf8("Ошибка")); }

  // A connection of its own to the private database, as the driver opens it.
  std::unique_ptr<TBdConnection> connection() {
    const TestServers& s = TestServers::instance();
    auto c = std::make_unique<TBdConnection>();
    TBdTarget t;
    t.Pg = TPgConnParams{s.pgHost(), s.pgPort(), db_, s.pgUser(), s.pgPassword(), {}, {}};
    c->open(t);
    return c;
  }

  QString newGroup(const QString& name, const QString& parent = {}, bool removed = false) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    sql(QString("INSERT INTO employeegroup (_id, parentid, name, isremoved) VALUES ('%1', %2, "
                "'%3', %4)")
            .arg(id, parent.isEmpty() ? "NULL" : "'" + parent + "'", name,
                 removed ? "true" : "false"));
    return id;
  }

  QString xmin(const QString& table, const QString& id) {
    return scalar("SELECT xmin::text FROM " + table + " WHERE _id = '" + id + "'").toString();
  }

  // Ends every session of the driver's database except the admin's own.
  void dropDriverConnections() {
    sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + db_ +
        "' AND pid <> pg_backend_pid()");
  }

  // Ends the driver and waits for its session to end: only then have its
  // counts reached the statistics.
  void endDriverSession() {
    driver_.reset();
    QElapsedTimer wait;
    wait.start();
    while (scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db_ +
                  "' AND pid <> pg_backend_pid()")
                   .toInt() > 0 &&
           wait.elapsed() < 10000)
      QThread::msleep(50);
    sql("SELECT pg_stat_clear_snapshot()");
  }

  // The rows that scans of `table` have read, by the statistics so far.
  qint64 scannedRows(const QString& table) {
    return scalar("SELECT seq_tup_read FROM pg_stat_user_tables WHERE relname = '" + table + "'")
        .toLongLong();
  }

  QTemporaryDir tmp_;
  vxtest::ScopedEnvs env_;
  QString db_;
  QString good_;  // the connection string of the private database
  QString admin_;
  TConf conf_;
  std::unique_ptr<TBdDriver> driver_;
  QStringList log_;
};

}  // namespace

TEST_F(BdDriverPg, InitAddsAdIdOnceAndNeverAgain) {
  sql("TRUNCATE ddl_log");
  ASSERT_EQ(count("information_schema.columns", "table_name = 'employee' AND column_name = 'adid'"),
            0);
  TBdDriver& d = driver();
  EXPECT_TRUE(d.IsInit());
  EXPECT_TRUE(d.IsPgBd());
  EXPECT_EQ(d.BdVersion(), "4.0.0");
  EXPECT_TRUE(log_.contains(QString::fromUtf8("Версия базы: 4.0.0")));
  EXPECT_EQ(count("information_schema.columns", "table_name = 'employee' AND column_name = 'adid'"),
            1);
  EXPECT_EQ(count("ddl_log", "tag = 'ALTER TABLE'"), 1);
  // The server's settings were copied into the settings object.
  EXPECT_TRUE(d.Conf().SQLConnectionString.contains(db_));

  driver();  // a second start finds the column
  EXPECT_EQ(count("ddl_log", "tag = 'ALTER TABLE'"), 1);
  EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
}

TEST_F(BdDriverPg, AColumnInOtherLetterCaseNeedsNoDdl) {
  sql("ALTER TABLE employee ADD COLUMN \"AdId\" uuid");
  sql("TRUNCATE ddl_log");
  driver();
  EXPECT_EQ(count("ddl_log"), 0);
  EXPECT_EQ(count("information_schema.columns", "table_name = 'employee' AND column_name = 'adid'"),
            0);
}

TEST_F(BdDriverPg, InitFailuresAreLogged) {
  const TestServers& s = TestServers::instance();
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* line;
  };
  const Case cases[] = {
      {"no server.config", [&] { QFile::remove(tmp_.path() + "/Quellmark/Vexmora/server.config"); },
       "Ошибка подключения к базе. Запустите программу на сервере Vexmora"},
      {"damaged server.config",
       [&] {
         QFile f(tmp_.path() + "/Quellmark/Vexmora/server.config");
         ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
         f.write("<Config><SQLConnectionString>");
       },
       "Ошибка: GetServConf"},
      {"wrong password",
       [&] {
         writeServerConfig(QString("Host=%1;Port=%2;Database=%3;Username=%4;Password=wrong")
                               .arg(s.pgHost())
                               .arg(s.pgPort())
                               .arg(db_, s.pgUser()));
       },
       "Ошибка: GetBdVersion"},
      {"no variables table",
       [&] {
         writeServerConfig(good_);
         sql("DROP TABLE variables");
       },
       "Ошибка: GetBdVersion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    log_.clear();
    TBdDriver& d = driver(false);
    EXPECT_FALSE(d.Init());
    EXPECT_FALSE(d.IsInit());
    ASSERT_FALSE(log_.isEmpty());
    EXPECT_TRUE(log_.last().startsWith(QString::fromUtf8(c.line))) << log_.last().toStdString();
    EXPECT_FALSE(log_.join('\n').contains("Password=")) << "connection string in the log";
  }
}

TEST_F(BdDriverPg, VersionGatesDecideTheGroupColumns) {
  struct Gate {
    const char* version;
    int columns;  // the columns that this version has
    TEmpGrVer expected;
  };
  // Ascending, so that a statement naming a column the version lacks fails.
  const Gate gates[] = {
      {"3.5.99", 0, {false, false, false}}, {"3.6.0", 1, {true, false, false}},
      {"3.6.2", 2, {true, true, false}},    {"3.6.10", 2, {true, true, false}},
      {"4.0.0", 3, {true, true, true}},     {"4.0", 3, {false, false, false}},
      {nullptr, 3, {false, false, false}},
  };
  for (const Gate& g : gates) {
    SCOPED_TRACE(g.version ? g.version : "no version");
    setVersion(g.version ? QString(g.version) : QString());
    addGroupColumns(g.columns);
    log_.clear();
    TBdDriver& d = driver();
    EXPECT_EQ(d.EmpGrVer().IsFloorTransfersInherited, g.expected.IsFloorTransfersInherited);
    EXPECT_EQ(d.EmpGrVer().IsOrganizationsInherited, g.expected.IsOrganizationsInherited);
    EXPECT_EQ(d.EmpGrVer().istagsinherited, g.expected.istagsinherited);

    const QString parent = newGroup(QString("Top ") + (g.version ? g.version : "-"));
    temployeegroup child("Child", parent);
    child.groupcode = "C1";
    ASSERT_TRUE(d.AddEmployeeGroup(child, QString())) << errors().join('\n').toStdString();
    temployeegroup back;
    ASSERT_EQ(d.GetEmployeeGroup(child.Id, back), TBdFind::Found);
    EXPECT_EQ(back.Id, child.Id);
    EXPECT_EQ(back.parentid, parent);
    EXPECT_EQ(back.groupcode, "C1");
    EXPECT_TRUE(back.isworkzonesinherited);
    EXPECT_EQ(back.istagsinherited, g.expected.istagsinherited);
    EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
  }
}

TEST_F(BdDriverPg, GroupPathsAreFoundAndCreatedLevelByLevel) {
  const QString company = newGroup("Company");
  const QString moscow = newGroup("Moscow", company);
  const QString sales = newGroup("Sales", moscow);
  const QString old = newGroup("Old", {}, true);
  newGroup("Orphan", old);
  // Two groups that are each other's parent.
  const QString a = QUuid::createUuid().toString(QUuid::WithoutBraces);
  const QString b = QUuid::createUuid().toString(QUuid::WithoutBraces);
  sql(QString("INSERT INTO employeegroup (_id, parentid, name) VALUES ('%1', '%2', 'A'), ('%2', "
              "'%1', 'B')")
          .arg(a, b));
  newGroup("Twin");
  newGroup("Twin");
  newGroup(QString::fromUtf8("Неизвестные нарушители"));
  newGroup(QString::fromUtf8("неизвестные нарушители"));

  TBdDriver& d = driver();
  ASSERT_TRUE(d.GetEmployeeGroupDict());
  QString id;
  EXPECT_TRUE(d.FindGroupInDict({"Company"}, id));
  EXPECT_EQ(id, company);
  EXPECT_TRUE(d.FindGroupInDict({"Company", "Moscow", "Sales"}, id));
  EXPECT_EQ(id, sales);
  EXPECT_FALSE(d.FindGroupInDict({"Old", "Orphan"}, id));
  EXPECT_FALSE(d.FindGroupInDict({"A"}, id));
  EXPECT_FALSE(d.FindGroupInDict({"B", "A"}, id));
  EXPECT_TRUE(d.FindGroupInDict({"Twin"}, id));
  EXPECT_EQ(d.GroupDictCount(), 6);  // Company, Moscow, Sales, one Twin, both "unknown"

  // Found without a statement; a missing level is created under its parent.
  const int before = count("employeegroup");
  ASSERT_TRUE(d.GetEmployeeGroopIdFromPath("Company&Moscow", "Sales", id));
  EXPECT_EQ(id, sales);
  ASSERT_TRUE(d.GetEmployeeGroopIdFromPath("Company", "Kazan", id));
  EXPECT_EQ(scalar("SELECT parentid::text FROM employeegroup WHERE _id = '" + id + "'").toString(),
            company);
  QString again;
  ASSERT_TRUE(d.GetEmployeeGroopIdFromPath("Company", "Kazan", again));
  EXPECT_EQ(again, id);
  EXPECT_EQ(count("employeegroup"), before + 1);

  // Three new levels: the top one inherits nothing, the others everything.
  ASSERT_TRUE(d.GetEmployeeGroopIdFromPath(QStringList{"New", "Level", "Deep"}, id));
  EXPECT_EQ(count("employeegroup"), before + 4);
  EXPECT_FALSE(
      scalar("SELECT isaccesslevelsinherited FROM employeegroup WHERE name = 'New'").toBool());
  EXPECT_TRUE(scalar("SELECT istagsinherited FROM employeegroup WHERE name = 'Deep'").toBool());
  EXPECT_EQ(scalar("SELECT p.name FROM employeegroup g JOIN employeegroup p ON p._id = g.parentid "
                   "WHERE g._id = '" +
                   id + "'")
                .toString(),
            "Level");

  // A name with "&" stays one group, also after the dictionary is read again.
  ASSERT_TRUE(d.GetEmployeeGroopIdFromPath("Company", "R&D", id));
  EXPECT_EQ(count("employeegroup", "name = 'R&D'"), 1);
  EXPECT_EQ(count("employeegroup", "name = 'R' OR name = 'D'"), 0);
  ASSERT_TRUE(d.GetEmployeeGroupDict());
  ASSERT_TRUE(d.GetEmployeeGroopIdFromPath(QStringList{"Company", "R&D"}, again));
  EXPECT_EQ(again, id);

  // A level that cannot be made fails the whole path: nothing at the top instead.
  const int now = count("employeegroup");
  EXPECT_FALSE(d.GetEmployeeGroopIdFromPath(QStringList{"", "Stray"}, id));
  EXPECT_TRUE(id.isEmpty());
  EXPECT_EQ(count("employeegroup"), now);
  EXPECT_TRUE(errors().join('\n').contains(QString::fromUtf8("Имя группы не может быть пустым")));

  // The root-group list leaves out the unknown-intruders group.
  QStringList top{"kept"};
  ASSERT_TRUE(d.GetEmployeeGroups("", top));
  EXPECT_EQ(top.first(), "kept");
  EXPECT_TRUE(top.contains(company + "=Company"));
  EXPECT_FALSE(top.contains(moscow + "=Moscow"));
  EXPECT_TRUE(top.filter(QString::fromUtf8("=Неизвестные нарушители")).isEmpty());
  EXPECT_EQ(top.filter(QString::fromUtf8("=неизвестные нарушители")).size(), 1);
  QStringList under;
  ASSERT_TRUE(d.GetEmployeeGroups(company, under));
  EXPECT_TRUE(under.contains(moscow + "=Moscow"));

  temployeegroup g;
  EXPECT_EQ(d.GetEmployeeGroup(QUuid::createUuid().toString(QUuid::WithoutBraces), g),
            TBdFind::NotFound);
  EXPECT_EQ(d.GetEmployeeGroup(old, g), TBdFind::NotFound);  // removed
  EXPECT_EQ(d.GetEmployeeGroup(company.toUpper(), g), TBdFind::Found);
  EXPECT_EQ(g.name, "Company");
}

TEST_F(BdDriverPg, EmployeesAreFoundAddedAndUpdatedOnlyWhenChanged) {
  const QString group = newGroup("Staff");
  const QString other = newGroup("Other");
  TBdDriver& d = driver();
  const QString adid = QUuid::createUuid().toString(QUuid::WithoutBraces);

  temployee e(group);
  e.setlastname(QString::fromUtf8("Иванов"));
  e.setfirstname("Ivan");
  e.settablenumber(5000000000LL);
  QDate born;
  ASSERT_TRUE(TBdDriver::TryStrToDate("31.01.1990", born));
  e.setdateofissue(born);
  e.setadid(adid);
  e.setcomment("it's \"quoted\"; DROP TABLE employee; --");
  ASSERT_TRUE(d.AddEmployee(e)) << errors().join('\n').toStdString();
  EXPECT_EQ(scalar("SELECT dateofissue::text FROM employee").toString(), "1990-01-31 00:00:00");

  struct Lookup {
    const char* name;
    QString value;
    TEmpSerchCond cond;
  };
  for (const Lookup& l :
       {Lookup{"id", e.Id(), EscId}, Lookup{"id upper", e.Id().toUpper(), EscId},
        Lookup{"table number", "5000000000", EscTab}, Lookup{"adid", adid, EscAdId}}) {
    SCOPED_TRACE(l.name);
    temployee f;
    ASSERT_EQ(d.GetEmployee(l.value, l.cond, f), TBdFind::Found);
    EXPECT_FALSE(f.Changed());
    EXPECT_EQ(f.Id(), e.Id());
    EXPECT_EQ(f.lastname(), e.lastname());
    EXPECT_EQ(f.tablenumber(), 5000000000LL);
    EXPECT_EQ(f.dateofissue(), born);
    EXPECT_EQ(f.comment(), e.comment());
    EXPECT_EQ(f.adid(), adid);
    EXPECT_TRUE(f.employeepositionid().isEmpty());
  }
  temployee none;
  EXPECT_EQ(d.GetEmployee("1", EscTab, none), TBdFind::NotFound);
  EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
  EXPECT_EQ(d.GetEmployee("12x", EscTab, none), TBdFind::Error);
  ASSERT_EQ(errors().size(), 1);
  EXPECT_TRUE(errors()[0].startsWith(QString::fromUtf8("Ошибка: GetEmployee")));

  // The same values, identifiers in other letter case: nothing is written.
  temployee f;
  ASSERT_EQ(d.GetEmployee(e.Id(), EscId, f), TBdFind::Found);
  const QString stamp = xmin("employee", e.Id());
  f.setemployeegroupid(group.toUpper());
  f.setadid(adid.toUpper());
  f.setlastname(e.lastname());
  f.settablenumber(5000000000LL);
  f.setdateofissue(born);
  EXPECT_FALSE(d.SaveEmployee(f));
  EXPECT_EQ(xmin("employee", e.Id()), stamp);

  f.setemployeegroupid(other);
  f.settablenumber(-5);
  f.setdateofissue(QDate());
  ASSERT_TRUE(d.SaveEmployee(f));
  EXPECT_FALSE(f.Changed());
  EXPECT_NE(xmin("employee", e.Id()), stamp);
  EXPECT_TRUE(scalar("SELECT tablenumber FROM employee WHERE _id = '" + e.Id() + "'").isNull());
  temployee g;
  ASSERT_EQ(d.GetEmployee(e.Id(), EscId, g), TBdFind::Found);
  EXPECT_EQ(g.employeegroupid(), other);
  EXPECT_EQ(g.tablenumber(), 0);
  EXPECT_FALSE(g.dateofissue().isValid());

  // An update of a row that is gone writes nothing and keeps the record changed.
  temployee ghost(group);
  ghost.setlastname("Ghost");
  EXPECT_FALSE(d.SaveEmployee(ghost));
  EXPECT_TRUE(ghost.Changed());
  // A failing insert (unknown group) is logged with the names.
  temployee bad(QUuid::createUuid().toString(QUuid::WithoutBraces));
  bad.setlastname("L");
  bad.setfirstname("F");
  bad.setsecondname("S");
  EXPECT_FALSE(d.AddEmployee(bad));
  EXPECT_TRUE(errors().last().startsWith(QString::fromUtf8("Ошибка: AddEmployee L F S")));
}

// A stored time stamp, whatever its time of day and fraction, reads back as
// its day; a time that is not midnight never makes the value unreadable.
TEST_F(BdDriverPg, StoredTimeStampsReadBackAsTheirDay) {
  const QString group = newGroup("Staff");
  TBdDriver& d = driver();
  temployee e(group);
  ASSERT_TRUE(d.AddEmployee(e));
  struct Case {
    const char* stored;
    QDate day;
  };
  const Case cases[] = {
      {"1990-01-31 00:00:00", {1990, 1, 31}},
      {"1990-01-31 13:45:10.123456", {1990, 1, 31}},
      {"1990-01-31 23:59:59.9", {1990, 1, 31}},
      {"2024-02-29 07:08:09.5", {2024, 2, 29}},
      {"0900-12-01 12:00:00", {900, 12, 1}},
  };
  for (const Case& c : cases) {
    sql(QStringLiteral("UPDATE employee SET dateofissue = '%1' WHERE _id = '%2'")
            .arg(QLatin1String(c.stored), e.Id()));
    temployee f;
    ASSERT_EQ(d.GetEmployee(e.Id(), EscId, f), TBdFind::Found) << c.stored;
    EXPECT_EQ(f.dateofissue(), c.day) << c.stored;
  }
  EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
}

namespace {

// A value read from a result as text: its type, NULL, and what it holds (a
// date-time's parts as they are, also when they do not make a valid one).
std::string described(const QVariant& v) {
  QString s = QString::fromLatin1(v.metaType().name()) + (v.isNull() ? " NULL " : " ");
  if (v.typeId() == QMetaType::QDateTime) {
    const QDateTime t = v.toDateTime();
    s += t.date().toString(Qt::ISODate) + ' ' + t.time().toString(Qt::ISODateWithMs) +
         (t.isValid() ? "" : " invalid");
  } else if (v.typeId() == QMetaType::QByteArray) {
    s += v.toByteArray().isNull() ? QString("null") : QString::fromLatin1(v.toByteArray().toHex());
  } else {
    s += v.toString();
  }
  return s.toStdString();
}

// The current rows of `b` and `t`, read in binary form (`binary`) and in text
// form, hold the same values column by column.
void expectSameRow(const TBdRows& b, const TBdRows& t, bool binary) {
  for (int col = 0; col < PQnfields(b.Pg.get()); ++col) {
    EXPECT_EQ(PQfformat(t.Pg.get(), col), 0) << col;
    EXPECT_EQ(PQfformat(b.Pg.get(), col), binary ? 1 : 0) << col;
  }
  ASSERT_EQ(b.Columns, t.Columns);
  for (const QString& col : t.Columns) {
    SCOPED_TRACE(col.toStdString());
    const QVariant bv = b.value(col), tv = t.value(col);
    EXPECT_EQ(described(bv), described(tv));
    EXPECT_TRUE(bv == tv);
    EXPECT_EQ(b.text(col).toStdString(), t.text(col).toStdString());
  }
}

}  // namespace

// The photo read takes its result in binary form once a result in text form
// has shown the types of its columns: the same rows read in both forms give
// the same values, NULLs and every byte value included; and the driver finds
// an equal photo equal.
TEST_F(BdDriverPg, APhotoReadInBinaryFormGivesWhatItsTextGives) {
  const QString group = newGroup("Staff");
  TBdDriver& d = driver();
  temployee e(group);
  ASSERT_TRUE(d.AddEmployee(e));
  sql("ALTER TABLE employeephoto ALTER COLUMN modificationdatetime DROP NOT NULL, "
      "ALTER COLUMN employeeimagetype DROP NOT NULL");
  struct Row {
    const char* stamp;  // SQL expressions
    const char* photo;
    const char* type;
  };
  const char* everyByte =
      "(SELECT decode(string_agg(lpad(to_hex(g), 2, '0'), '' ORDER BY g), 'hex') "
      "FROM generate_series(0, 255) g)";
  const Row rows[] = {
      {"'2024-01-31 09:30:00'", "'\\xffd8ffe0'::bytea", "0"},
      {"'1999-12-31 23:59:59.999999'", "NULL", "NULL"},
      {"'2000-01-01 00:00:00.000001'", "''::bytea", "-2147483648"},
      {"'1969-07-20 20:17:40.5'", "decode(repeat('00ff10', 2000), 'hex')", "2147483647"},
      {"'2000-02-29 00:00:00.12'", everyByte, "7"},
      {"'0044-03-15 12:00:00.25 BC'", everyByte, "1"},
      {"'infinity'", "'x'::bytea", "1"},
      {"NULL", "'x'::bytea", "1"},
  };
  const int n = int(std::size(rows));
  for (int i = 0; i < n; ++i)
    sql(QString("INSERT INTO employeephoto (_id, employeeid, photonumber, photo, "
                "modificationdatetime, employeeimagetype) VALUES (gen_random_uuid(), '%1', %2, "
                "%3, %4, %5)")
            .arg(e.Id())
            .arg(i + 1)
            .arg(rows[i].photo, rows[i].stamp, rows[i].type));
  const std::unique_ptr<TBdConnection> c = connection();
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(rows[i].stamp);
    const TBdStatement binary = BdSql::GetEmployeePhoto(BdSql::TBdDialect(), e.Id(), i + 1);
    ASSERT_TRUE(binary.Binary);
    TBdStatement text = binary;
    text.Binary = false;
    TBdRows b = c->exec(binary), t = c->exec(text);
    ASSERT_TRUE(b.next());
    ASSERT_TRUE(t.next());
    expectSameRow(b, t, i > 0);  // the first result shows the types
    const QByteArray photo = t.value("photo").toByteArray();
    if (!photo.isEmpty()) EXPECT_FALSE(d.AddEmployeePhoto(e.Id(), quint8(i + 1), photo, true, false));
  }
  // A time stamp reads as its text says, the fraction cut to milliseconds.
  TBdRows last = c->exec(BdSql::GetEmployeePhoto(BdSql::TBdDialect(), e.Id(), 2));
  ASSERT_TRUE(last.next());
  EXPECT_EQ(last.value("modificationdatetime").toDateTime(),
            QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC));
  EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
}

// Every type the driver reads in binary form gives what its text gives, the
// edges of each range and NULL included: rows of a table of all of them, read
// in both forms by a statement that asks for binary results.
TEST_F(BdDriverPg, EveryTypeReadInBinaryFormGivesWhatItsTextGives) {
  sql("CREATE TABLE forms (n int PRIMARY KEY, b boolean, i2 smallint, i4 integer, i8 bigint, "
      "nm name, bp char(5), tx text, vc varchar(10), d date, ts timestamp, tz timestamptz)");
  const char* rows[] = {
      "true, -32768, -2147483648, -9223372036854775808, 'abc', 'ab', 'Ёлка ✓', 'x', "
      "'2024-02-29', '2024-02-29 13:45:10.123456', '2024-01-31 09:30:00.5+03'",
      "false, 32767, 2147483647, 9223372036854775807, '', '', '', '', "
      "'1999-12-31', '1999-12-31 23:59:59.999999', '1969-12-31 23:59:59.999-01:30'",
      "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
      "true, 0, 0, 0, 'z', 'abcde', 'a''b', 'ten chars.', "
      "'0044-03-15 BC', '0044-03-15 12:00:00.25 BC', '0001-12-31 23:59:59+00 BC'",
      "true, 1, 1, 1, 'z', 'a', 't', 'v', "
      "'4713-11-24 BC', '4713-11-24 00:00:00 BC', '4713-11-24 00:00:00+00 BC'",
      "true, -1, -1, -1, 'z', 'a', 't', 'v', "
      "'5874897-12-31', '294276-12-31 23:59:59.999999', '10000-01-01 00:00:00+00'",
      "true, 2, 2, 2, 'z', 'a', 't', 'v', 'infinity', 'infinity', 'infinity'",
      "true, 3, 3, 3, 'z', 'a', 't', 'v', '-infinity', '-infinity', '-infinity'",
  };
  const int n = int(std::size(rows));
  for (int i = 0; i < n; ++i)
    sql(QString("INSERT INTO forms VALUES (%1, %2)").arg(i + 1).arg(QString::fromUtf8(rows[i])));
  const std::unique_ptr<TBdConnection> c = connection();
  TBdStatement binary{"SELECT b, i2, i4, i8, nm, bp, tx, vc, d, ts, tz FROM forms WHERE n = :n", {}};
  binary.Binary = true;
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(rows[i]);
    TBdStatement b1 = binary, t1 = binary;
    b1.bind("n", i + 1);
    t1.bind("n", i + 1);
    t1.Binary = false;
    TBdRows b = c->exec(b1), t = c->exec(t1);
    ASSERT_TRUE(b.next());
    ASSERT_TRUE(t.next());
    expectSameRow(b, t, i > 0);
  }
}

// A statement that asks for its result in binary form while a column of it has
// a type read only from text (here a uuid and a numeric) gets it as text.
TEST_F(BdDriverPg, AResultWithATypeReadOnlyFromTextComesAsText) {
  const QString group = newGroup("Staff");
  TBdDriver& d = driver();
  temployee e(group);
  ASSERT_TRUE(d.AddEmployee(e));
  ASSERT_TRUE(d.AddEmployeePhoto(e.Id(), 1, QByteArray("face"), false, false));
  const std::unique_ptr<TBdConnection> c = connection();
  TBdStatement st{"SELECT employeeid, photonumber::numeric AS n, photo FROM employeephoto "
                  "WHERE photonumber = :photonumber",
                  {}};
  st.Binary = true;
  st.bind("photonumber", 1);
  for (int i = 0; i < 3; ++i) {
    TBdRows r = c->exec(st);
    ASSERT_TRUE(r.next());
    for (int col = 0; col < PQnfields(r.Pg.get()); ++col) EXPECT_EQ(PQfformat(r.Pg.get(), col), 0);
    EXPECT_EQ(r.value("employeeid"), QVariant(e.Id()));
    EXPECT_EQ(r.value("n"), QVariant(1.0));
    EXPECT_EQ(r.value("photo"), QVariant(QByteArray("face")));
  }
}

TEST_F(BdDriverPg, PositionPhotoEmailAndPhoneAreWrittenOnce) {
  const QString group = newGroup("Staff");
  TBdDriver& d = driver();
  temployee e(group);
  e.setlastname("Petrov");
  ASSERT_TRUE(d.AddEmployee(e));

  // Positions: one row per exact name.
  ASSERT_TRUE(d.GetEmployeePositionDict());
  QString p1, p2, p3;
  ASSERT_TRUE(d.GetEmployeePositionIdFromName("Engineer", p1));
  ASSERT_TRUE(d.GetEmployeePositionIdFromName("Engineer", p2));
  EXPECT_EQ(p1, p2);
  ASSERT_TRUE(d.GetEmployeePositionIdFromName("engineer", p3));
  EXPECT_NE(p1, p3);
  EXPECT_EQ(count("employeeposition"), 2);
  QString keep = "kept";
  EXPECT_FALSE(d.GetEmployeePositionIdFromName("", keep));
  EXPECT_EQ(keep, "kept");
  ASSERT_TRUE(d.GetEmployeePositionDict());
  EXPECT_EQ(d.PositionDictCount(), 2);

  // Photo: inserted once; the same picture again writes nothing.
  const QByteArray jpeg("\xFF\xD8\xFF\xE0 picture \x00\x01", 16);
  QBuffer buf;
  buf.setData(jpeg);
  ASSERT_TRUE(d.AddEmployeePhoto(e.Id(), 1, &buf, false, false))
      << errors().join('\n').toStdString();
  const QString photoId = scalar("SELECT _id::text FROM employeephoto").toString();
  const QString stamp = xmin("employeephoto", photoId);
  EXPECT_FALSE(d.AddEmployeePhoto(e.Id(), 1, jpeg, true, false));
  EXPECT_EQ(xmin("employeephoto", photoId), stamp);
  EXPECT_FALSE(d.AddEmployeePhoto(e.Id(), 1, QByteArray("new"), true, true));  // no replacing
  ASSERT_TRUE(d.AddEmployeePhoto(e.Id(), 1, QByteArray("new"), true, false));
  EXPECT_EQ(count("employeephoto"), 1);
  EXPECT_EQ(scalar("SELECT photo FROM employeephoto").toByteArray(), QByteArray("new"));
  EXPECT_EQ(d.AddEmployeePhoto(e.Id(), 1, nullptr, true, false), false);
  EXPECT_FALSE(d.AddEmployeePhoto(e.Id(), 1, tmp_.path(), "missing", ".jpg", true, false));
  EXPECT_TRUE(log_.contains(QString::fromUtf8("Не найден файл ") + tmp_.path() + "/missing.jpg"));

  // E-mail: exact comparison; invalid addresses are refused without a log line.
  const int logged = int(errors().size());
  EXPECT_TRUE(d.SaveEmployeeEmail(e.Id(), "petrov@example.com", "AD", false));
  EXPECT_FALSE(d.SaveEmployeeEmail(e.Id(), "petrov@example.com", "AD", true));
  EXPECT_TRUE(d.SaveEmployeeEmail(e.Id(), "Petrov@example.com", "AD", true));
  EXPECT_FALSE(d.SaveEmployeeEmail(e.Id(), "petrov@example", "AD", true));
  EXPECT_EQ(count("emailaddresses"), 1);
  EXPECT_EQ(scalar("SELECT email FROM emailaddresses").toString(), "Petrov@example.com");

  // Telephone: the description counts.
  TPhoneNumber phone;
  ASSERT_TRUE(TryParsePhoneNumber("8 (912) 345-67-89", phone));
  phone.description = "AD";
  EXPECT_TRUE(d.SaveEmployeePhone(e.Id(), phone, false));
  EXPECT_FALSE(d.SaveEmployeePhone(e.Id(), phone, true));
  phone.description = "HR";
  EXPECT_TRUE(d.SaveEmployeePhone(e.Id(), phone, true));
  EXPECT_FALSE(d.SaveEmployeePhone(e.Id(), TPhoneNumber{"+7", "", "9123456789", ""}, true));
  EXPECT_EQ(count("phonenumbers"), 1);
  EXPECT_EQ(scalar("SELECT countrycode || citycode || number || description FROM phonenumbers")
                .toString(),
            "+79123456789HR");
  EXPECT_EQ(int(errors().size()), logged) << errors().join('\n').toStdString();
}

// A statement text is prepared once on the driver's connection and after that
// only executed with new values, each execution one round trip: the server's
// log of the driver's session shows the same prepared statement run again with
// the new values, and never a second preparation. The lookup by table number
// is never prepared: it goes with its values each time, also one round trip.
TEST_F(BdDriverPg, AStatementIsPreparedOnceAndRunWithNewValues) {
  const QString group = newGroup("Staff");
  sql("ALTER DATABASE " + db_ + " SET log_statement = 'all'");
  QFile log(QFileInfo(TestServers::instance().pgSocketDir()).path() + "/server.log");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
  log.seek(log.size());
  TBdDriver& d = driver();
  QStringList ids;
  for (qint64 tab : {11, 12, 13}) {
    temployee e(group);
    e.settablenumber(tab);
    ASSERT_TRUE(d.AddEmployee(e));
    ids << e.Id();
  }
  const TBdDriver::TBdTraffic before = d.Traffic();
  for (int i : {0, 1, 2, 0}) {
    temployee f;
    ASSERT_EQ(d.GetEmployee(ids[i], EscId, f), TBdFind::Found);
    EXPECT_EQ(f.Id(), ids[i]);
  }
  temployee f;
  ASSERT_EQ(d.GetEmployee("12", EscTab, f), TBdFind::Found);
  const TBdDriver::TBdTraffic after = d.Traffic();
  EXPECT_EQ(after.Executions - before.Executions, 5);
  EXPECT_EQ(after.Prepares - before.Prepares, 1);

  // "... [pid] LOG:  execute <name>: SELECT ..." and "... [pid] DETAIL:  parameters: ...".
  const QString pid = scalar("SELECT pid FROM pg_stat_activity WHERE datname = '" + db_ +
                             "' AND pid <> pg_backend_pid() AND backend_type = 'client backend'")
                          .toString();
  QStringList runs;  // name and values of each execution of a lookup, in order
  QString statement;
  for (const QString& line : QString::fromUtf8(log.readAll()).split('\n')) {
    if (!line.contains("[" + pid + "]")) continue;
    EXPECT_FALSE(line.contains("PREPARE") || line.contains("DEALLOCATE")) << line.toStdString();
    if (line.contains("LOG:  execute ")) {
      // The employee lookups (the log line holds the statement's first line).
      statement = line.contains("SELECT") && line.contains("firstname")
                      ? line.section("execute ", 1).section(':', 0, 0)
                      : QString();
    } else if (line.contains("DETAIL:  parameters: ") && !statement.isEmpty()) {
      runs << statement + " " + line.section("parameters: ", 1);
      statement.clear();
    }
  }
  ASSERT_EQ(runs.size(), 5) << runs.join("\n").toStdString();
  const QString byId = runs[0].section(' ', 0, 0);
  EXPECT_NE(byId, "<unnamed>");
  for (int i : {0, 1, 2, 3}) EXPECT_EQ(runs[i].section(' ', 0, 0), byId) << runs[i].toStdString();
  for (const auto& [run, id] : {std::pair{0, 0}, {1, 1}, {2, 2}, {3, 0}})
    EXPECT_TRUE(runs[run].contains(ids[id])) << runs[run].toStdString();
  EXPECT_EQ(runs[4].section(' ', 0, 0), "<unnamed>");
  EXPECT_TRUE(runs[4].endsWith("'12'")) << runs[4].toStdString();

  // A statement that failed is prepared afresh, and runs again.
  temployee orphan(QUuid::createUuid().toString(QUuid::WithoutBraces));
  EXPECT_FALSE(d.AddEmployee(orphan));
  temployee e(group);
  EXPECT_TRUE(d.AddEmployee(e)) << log_.join('\n').toStdString();
  EXPECT_EQ(count("employee"), 4);
}

// A lookup by primary key keeps the plan the server made for it, so that its
// executions are not planned again; the lookup by table number is planned at
// every execution, with its value. The server logs each planning of the
// driver's session (log_planner_stats) before the execution it serves.
TEST_F(BdDriverPg, ALookupByKeyKeepsItsPlanAndOneByTableNumberIsPlannedEachTime) {
  const QString group = newGroup("Staff");
  sql("ALTER DATABASE " + db_ + " SET log_statement = 'all'");
  sql("ALTER DATABASE " + db_ + " SET log_planner_stats = on");
  TBdDriver& d = driver();
  QStringList ids;
  for (qint64 tab : {21, 22, 23}) {
    temployee e(group);
    e.settablenumber(tab);
    ASSERT_TRUE(d.AddEmployee(e));
    ids << e.Id();
  }
  QFile log(QFileInfo(TestServers::instance().pgSocketDir()).path() + "/server.log");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
  log.seek(log.size());
  constexpr int kById = 12;
  temployee f;
  for (int i = 0; i < kById; ++i) ASSERT_EQ(d.GetEmployee(ids[i % 3], EscId, f), TBdFind::Found);
  for (qint64 tab : {21, 22, 23, 21})
    ASSERT_EQ(d.GetEmployee(QString::number(tab), EscTab, f), TBdFind::Found);

  const QString pid = scalar("SELECT pid FROM pg_stat_activity WHERE datname = '" + db_ +
                             "' AND pid <> pg_backend_pid() AND backend_type = 'client backend'")
                          .toString();
  // Per statement name: executions, and those a planning came before.
  QHash<QString, std::pair<int, int>> runs;
  bool planned = false;
  for (const QString& line : QString::fromUtf8(log.readAll()).split('\n')) {
    if (!line.contains("[" + pid + "]")) continue;
    if (line.contains("LOG:  PLANNER STATISTICS")) planned = true;
    if (!line.contains("LOG:  execute ")) continue;
    auto& [executions, plannings] = runs[line.section("execute ", 1).section(':', 0, 0)];
    ++executions;
    if (planned) ++plannings;
    planned = false;
  }
  EXPECT_EQ(runs.size(), 2) << runs.keys().join(' ').toStdString();
  EXPECT_EQ(runs.value("<unnamed>"), std::make_pair(4, 4));
  const auto byId = std::find_if(runs.cbegin(), runs.cend(),
                                 [](const auto& r) { return r.first == kById; });
  ASSERT_NE(byId, runs.cend());
  // The server plans the first few executions with their values, then keeps
  // one plan for all.
  EXPECT_LE(byId->second, 6) << byId->second << " of " << kById << " executions were planned";
}

// The lookup by directory id, first made while the table was empty, still
// finds its row by the index once the table has grown, as a cold import grows
// it (a plan kept from then would scan it whole).
TEST_F(BdDriverPg, ALookupByDirectoryIdUsesTheIndexOnceTheTableHasGrown) {
  const QString group = newGroup("Staff");
  TBdDriver& d = driver();  // adds the column adid
  sql("ALTER TABLE employee SET (autovacuum_enabled = false)");  // no ANALYZE to re-plan
  sql("CREATE INDEX ON employee (adid)");  // as a production database has it
  sql("ANALYZE employee");
  temployee f;
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(d.GetEmployee(QUuid::createUuid().toString(QUuid::WithoutBraces), EscAdId, f),
              TBdFind::NotFound);
  constexpr int kRows = 50000;
  sql(QString("INSERT INTO employee (_id, lastname, employeegroupid, adid) SELECT "
              "md5(i::text)::uuid, 'n' || i, '%1', md5('ad' || i)::uuid "
              "FROM generate_series(1, %2) i")
          .arg(group)
          .arg(kRows));
  const QString adid =
      QUuid::fromRfc4122(QCryptographicHash::hash("ad7", QCryptographicHash::Md5))
          .toString(QUuid::WithoutBraces);
  const qint64 before = scannedRows("employee");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(d.GetEmployee(adid, EscAdId, f), TBdFind::Found);
  endDriverSession();
  const qint64 read = scannedRows("employee") - before;
  EXPECT_LT(read, kRows) << "the lookups scanned the table";
}

// A cold import into an employee table the server has seen empty: each
// e-mail row's check that its employee exists (the server's own foreign-key
// check, planned on the driver's session) finds the employee by its key once
// the table has grown, as with any plan kept from when it was small. Without
// that, every check scans the table whole, and an import's time grows with
// the square of its users.
TEST_F(BdDriverPg, ChecksOfAGrowingTableFindItsRowsByKey) {
  const QString group = newGroup("Staff");
  TBdDriver& d = driver();
  sql("ALTER TABLE employee SET (autovacuum_enabled = false)");  // no ANALYZE to re-plan
  sql("VACUUM ANALYZE employee");  // the statistics say: empty
  constexpr qint64 kRows = 4000;
  for (int i = 0; i < kRows; ++i) {
    temployee e(group);
    e.setlastname("n" + QString::number(i));
    ASSERT_TRUE(d.AddEmployee(e)) << errors().join('\n').toStdString();
    ASSERT_TRUE(d.SaveEmployeeEmail(e.Id(), QString("u%1@example.com").arg(i), "AD", false));
  }
  EXPECT_EQ(count("emailaddresses"), kRows);
  endDriverSession();
  // Checks that each scan the table whole read kRows² / 2 rows. The server
  // itself prefers a scan while the table holds up to a thousand rows or so.
  EXPECT_LT(scannedRows("employee"), kRows * kRows / 8) << "the checks scanned the table";
}

TEST_F(BdDriverPg, ADroppedConnectionIsAnErrorNotNotFound) {
  const QString group = newGroup("Staff");
  TBdDriver& d = driver();
  temployee e(group);
  ASSERT_TRUE(d.AddEmployee(e));
  ASSERT_TRUE(d.SaveEmployeeEmail(e.Id(), "a@example.com", "AD", false));
  dropDriverConnections();
  log_.clear();

  temployee f;
  EXPECT_EQ(d.GetEmployee(e.Id(), EscId, f), TBdFind::Error);
  temployeegroup g;
  EXPECT_EQ(d.GetEmployeeGroup(group, g), TBdFind::Error);
  EXPECT_FALSE(d.SaveEmployeeEmail(e.Id(), "b@example.com", "AD", true));
  EXPECT_FALSE(d.AddEmployeePhoto(e.Id(), 1, QByteArray("x"), true, false));
  EXPECT_FALSE(d.GetEmployeeGroupDict());
  const QStringList lines = errors();
  ASSERT_EQ(lines.size(), 5) << log_.join('\n').toStdString();
  for (const char* ctx :
       {"Ошибка: GetEmployee ", "Ошибка: GetEmployeeGroup ", "Ошибка: SaveEmployeeEmail",
        "Ошибка: GetEmployeePhoto", "Ошибка: GetEmployeeGroupDict"}) {
    EXPECT_EQ(lines.filter(QString::fromUtf8(ctx)).size(), 1) << ctx;
  }
  // Nothing was written behind the failed lookups.
  EXPECT_EQ(count("emailaddresses"), 1);
  EXPECT_EQ(count("employeephoto"), 0);
}

TEST_F(BdDriverPg, EventsKeepRunningWhileAStatementWaits) {
  const QString group = newGroup("Staff");
  TBdDriver& d = driver();
  temployee e(group);
  ASSERT_TRUE(d.AddEmployee(e));
  QSqlDatabase a = adminDb();
  ASSERT_TRUE(a.transaction());
  sql("LOCK TABLE employee IN ACCESS EXCLUSIVE MODE");
  // The timer can only fire while the lookup waits for the lock if the main
  // thread keeps dispatching; it then releases the lock. A second statement
  // started from the handler is refused, not run inside the first.
  bool fired = false;
  TBdFind nested = TBdFind::Found;
  QTimer::singleShot(300, [&] {
    fired = true;
    temployeegroup g;
    nested = d.GetEmployeeGroup(group, g);
    a.commit();
  });
  QElapsedTimer clock;
  clock.start();
  temployee f;
  EXPECT_EQ(d.GetEmployee(e.Id(), EscId, f), TBdFind::Found);
  EXPECT_TRUE(fired);
  EXPECT_LT(clock.elapsed(), 8000);
  EXPECT_EQ(nested, TBdFind::Error);
  temployeegroup g;
  EXPECT_EQ(d.GetEmployeeGroup(group, g), TBdFind::Found);
}

// A result that keeps arriving (a row every few ms, well within the 40 ms of a
// wait) must not hold the events back until its end either.
TEST_F(BdDriverPg, EventsKeepRunningWhileAResultStreamsIn) {
  TBdDriver& d = driver();
  for (int i = 0; i < 80; ++i) newGroup(QString("Unit %1").arg(i));
  // Wide rows, each made slowly: the server sends a buffer every other row.
  sql("ALTER TABLE employeegroup RENAME TO employeegroup_rows");
  sql("CREATE FUNCTION slowly(t text) RETURNS text LANGUAGE sql VOLATILE AS "
      "$$ SELECT pg_sleep(0.004); SELECT repeat('x', 4000) || t $$");
  sql("CREATE VIEW employeegroup AS SELECT _id, parentid, slowly(name) AS name, isremoved "
      "FROM employeegroup_rows");
  bool fired = false;
  TBdFind nested = TBdFind::Found;
  QTimer::singleShot(50, [&] {
    fired = true;
    temployeegroup g;
    nested = d.GetEmployeeGroup(QUuid::createUuid().toString(QUuid::WithoutBraces), g);
  });
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(d.GetEmployeeGroupDict()) << log_.join('\n').toStdString();
  ASSERT_GT(clock.elapsed(), 200) << "the result came too fast to show anything";
  EXPECT_TRUE(fired);
  EXPECT_EQ(nested, TBdFind::Error) << "the timer ran only after the result";
}

TEST_F(BdDriverPg, AStatementIsCancelledAfterTenSeconds) {
  const QString group = newGroup("Staff");
  TBdDriver& d = driver();
  QSqlDatabase a = adminDb();
  ASSERT_TRUE(a.transaction());
  sql("LOCK TABLE employee IN ACCESS EXCLUSIVE MODE");
  QElapsedTimer clock;
  clock.start();
  temployee f;
  EXPECT_EQ(d.GetEmployee("1", EscTab, f), TBdFind::Error);
  const qint64 ms = clock.elapsed();
  a.rollback();
  EXPECT_GE(ms, 9000);
  EXPECT_LT(ms, 20000);
  ASSERT_FALSE(errors().isEmpty());
  EXPECT_TRUE(errors().last().startsWith(QString::fromUtf8("Ошибка: GetEmployee")));
  // The connection stays usable.
  EXPECT_EQ(d.GetEmployee("1", EscTab, f), TBdFind::NotFound) << log_.join('\n').toStdString();
}

// A statement past the driver's deadline: cancelled on the server when the
// server still answers (the connection stays), cut when it does not (a stopped
// backend: the connection is given up and later statements fail at once).
TEST_F(BdDriverPg, AStatementPastItsDeadlineFailsInTime) {
  struct Case {
    const char* name;
    bool stopBackend;
  };
  for (const Case c : {Case{"waits for a lock", false}, Case{"stopped backend", true}}) {
    SCOPED_TRACE(c.name);
    log_.clear();
    TBdDriver& d = driver();
    d.SetStatementDeadline(1500);
    temployeegroup g;
    ASSERT_EQ(d.GetEmployeeGroup(QUuid::createUuid().toString(QUuid::WithoutBraces), g),
              TBdFind::NotFound);
    QSqlDatabase a = adminDb();
    pid_t backend = 0;
    if (c.stopBackend) {
      backend = pid_t(scalar("SELECT pid FROM pg_stat_activity WHERE datname = '" + db_ +
                             "' AND pid <> pg_backend_pid() AND backend_type = 'client backend' "
                             "ORDER BY backend_start DESC LIMIT 1")
                          .toInt());
      ASSERT_GT(backend, 0);
      ASSERT_EQ(::kill(backend, SIGSTOP), 0);
    } else {
      ASSERT_TRUE(a.transaction());
      sql("LOCK TABLE employeegroup IN ACCESS EXCLUSIVE MODE");
    }
    QElapsedTimer clock;
    clock.start();
    const bool loaded = d.GetEmployeeGroupDict();
    const qint64 ms = clock.elapsed();
    if (c.stopBackend)
      ::kill(backend, SIGCONT);
    else
      a.rollback();
    EXPECT_FALSE(loaded);
    EXPECT_GE(ms, 1500);
    EXPECT_LT(ms, 2500);
    ASSERT_EQ(errors().size(), 1) << log_.join('\n').toStdString();
    EXPECT_TRUE(errors()[0].startsWith(QString::fromUtf8("Ошибка: GetEmployeeGroupDict")));
    EXPECT_TRUE(errors()[0].contains("did not finish within 1.5 s")) << errors()[0].toStdString();
    EXPECT_TRUE(errors()[0].contains("FROM employeegroup")) << errors()[0].toStdString();
    EXPECT_EQ(d.ConnectionLost(), c.stopBackend);
    clock.restart();
    EXPECT_EQ(d.GetEmployeeGroup(QUuid::createUuid().toString(QUuid::WithoutBraces), g),
              c.stopBackend ? TBdFind::Error : TBdFind::NotFound);
    EXPECT_LT(clock.elapsed(), 1000);
  }
}

// --- reads sent ahead ------------------------------------------------------------

namespace {

// A stored employee with everything a user's reads find: directory id, table
// number, photo, e-mail address and telephone number.
struct StoredUser {
  QString id, adid;
  qint64 tab = 0;
  QByteArray photo;
  QString email;
  TPhoneNumber phone;
};

StoredUser storeUser(TBdDriver& d, const QString& group, qint64 tab) {
  StoredUser u;
  temployee e(group);
  e.setlastname("Ivanova");
  u.adid = QUuid::createUuid().toString(QUuid::WithoutBraces);
  e.setadid(u.adid);
  e.settablenumber(tab);
  EXPECT_TRUE(d.AddEmployee(e));
  u.id = e.Id();
  u.tab = tab;
  u.photo = QByteArray("\xFF\xD8\xFF\xE0 face", 9);
  u.email = QString("u%1@example.com").arg(tab);
  EXPECT_TRUE(TryParsePhoneNumber("8 (912) 345-67-89", u.phone));
  u.phone.description = "AD";
  EXPECT_TRUE(d.AddEmployeePhoto(u.id, 1, u.photo, false, false));
  EXPECT_TRUE(d.SaveEmployeeEmail(u.id, u.email, "AD", false));
  EXPECT_TRUE(d.SaveEmployeePhone(u.id, u.phone, false));
  return u;
}

// The calls of one user in a re-run that finds everything unchanged, as
// lines of what each gave.
QStringList readUser(TBdDriver& d, const StoredUser& u, bool ahead) {
  QStringList out;
  const auto employee = [&](const QString& val, TEmpSerchCond cond) {
    temployee f;
    const TBdFind r = d.GetEmployee(val, cond, f);
    out << QString("%1 %2 %3 %4 %5 %6")
               .arg(int(r))
               .arg(f.Id(), f.lastname(), f.adid())
               .arg(f.tablenumber())
               .arg(f.employeegroupid());
  };
  if (ahead) d.SendLookupsAhead(u.adid, u.id, u.tab);
  employee(u.adid, EscAdId);
  employee(u.id, EscId);
  employee(QString::number(u.tab), EscTab);
  if (ahead) d.SendContactReadsAhead(u.id, true, true, true);
  out << QString::number(d.AddEmployeePhoto(u.id, 1, u.photo, true, false));
  out << QString::number(d.SaveEmployeeEmail(u.id, u.email, "AD", true));
  out << QString::number(d.SaveEmployeePhone(u.id, u.phone, true));
  d.DropReadsAhead();
  return out;
}

}  // namespace

// A user's reads sent ahead answer its calls as the reads made one by one do,
// each statement executed once: also the first time, when the texts are
// prepared in the same round trip.
TEST_F(BdDriverPg, ReadsSentAheadAnswerAsReadsMadeOneByOne) {
  const QString group = newGroup("Staff");
  TBdDriver& d = driver();
  const StoredUser u = storeUser(d, group, 41);
  const StoredUser v = storeUser(d, group, 42);
  struct Run {
    const char* name;
    const StoredUser& user;
    bool ahead;
    qint64 prepares;  // the texts of the reads by id, of photo, e-mail and telephone, once
  };
  QHash<QString, QStringList> got;  // by user and way
  for (const Run& r : {Run{"first, ahead", u, true, 4}, Run{"one by one", v, false, 0},
                       Run{"again, ahead", v, true, 0}, Run{"one by one again", u, false, 0}}) {
    SCOPED_TRACE(r.name);
    const TBdTraffic before = d.Traffic();
    const QStringList lines = readUser(d, r.user, r.ahead);
    EXPECT_EQ(d.Traffic().Executions - before.Executions, 6);
    EXPECT_EQ(d.Traffic().Prepares - before.Prepares, r.prepares);
    EXPECT_TRUE(lines[0].startsWith("1 " + r.user.id + " Ivanova " + r.user.adid))
        << lines[0].toStdString();
    for (const QString& line : lines.mid(3)) EXPECT_EQ(line, "0") << "a write went";
    got[r.user.id + (r.ahead ? "+" : "-")] = lines;
  }
  for (const StoredUser* w : {&u, &v}) EXPECT_EQ(got[w->id + "+"], got[w->id + "-"]);
  EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
}

// The reads go to the server together, before any answer: with the server's
// answers held back, all three reach it (three sync points), and what they
// read is what the rows held then, not what another session wrote after.
TEST_F(BdDriverPg, ReadsSentAheadGoInOneRoundTrip) {
  const QString group = newGroup("Staff");
  const TestServers& s = TestServers::instance();
  vxtest::TrickleProxy relay("127.0.0.1", s.pgPort());
  ASSERT_GT(relay.port(), 0);
  writeServerConfig(QString("Host=127.0.0.1;Port=%1;Database=%2;Username='%3';Password=\"%4\";"
                            "SSL Mode=Disable")
                        .arg(relay.port())
                        .arg(db_, s.pgUser(), s.pgPassword()));
  TBdDriver& d = driver();
  const StoredUser u = storeUser(d, group, 51);
  relay.hold();
  bool allSent = false;
  QElapsedTimer waited;
  waited.start();
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const QByteArray sync("S\0\0\0\x04", 5);
    allSent = relay.sentSinceHold().count(sync) >= 3;
    if (!allSent && waited.elapsed() < 5000) return;
    if (allSent) {
      sql("UPDATE emailaddresses SET email = 'changed@example.com'");
      sql("UPDATE phonenumbers SET number = '1111111'");
      sql("UPDATE employeephoto SET photo = 'changed'::bytea");
    }
    poll.stop();
    relay.pass();
  });
  poll.start(10);
  const TBdTraffic before = d.Traffic();
  d.SendContactReadsAhead(u.id, true, true, true);
  poll.stop();
  relay.pass();
  EXPECT_TRUE(allSent) << "the reads waited for each other's answers";
  // Each call takes what was read before the rows changed: nothing to write.
  EXPECT_FALSE(d.AddEmployeePhoto(u.id, 1, u.photo, true, false));
  EXPECT_FALSE(d.SaveEmployeeEmail(u.id, u.email, "AD", true));
  EXPECT_FALSE(d.SaveEmployeePhone(u.id, u.phone, true));
  EXPECT_EQ(d.Traffic().Executions - before.Executions, 3);
  EXPECT_EQ(scalar("SELECT email FROM emailaddresses").toString(), "changed@example.com");
  EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
}

// A write drops what was read ahead: the next read goes again and finds what
// the rows hold now, here a telephone number another session has just set to
// the new one, so that nothing is written twice.
TEST_F(BdDriverPg, AWriteDropsTheReadsSentAhead) {
  const QString group = newGroup("Staff");
  TBdDriver& d = driver();
  const StoredUser u = storeUser(d, group, 61);
  TPhoneNumber changed;
  ASSERT_TRUE(TryParsePhoneNumber("8 (913) 000-11-22", changed));
  changed.description = "AD";
  const TBdTraffic before = d.Traffic();
  d.SendContactReadsAhead(u.id, false, true, true);
  EXPECT_TRUE(d.SaveEmployeeEmail(u.id, "new@example.com", "AD", true));  // read ahead, then written
  sql("UPDATE phonenumbers SET citycode = '" + changed.CityCode + "', number = '" +
      changed.PhoneNumber + "'");
  const QString stamp = scalar("SELECT xmin::text FROM phonenumbers").toString();
  EXPECT_FALSE(d.SaveEmployeePhone(u.id, changed, true)) << "an answer from before the write";
  EXPECT_EQ(scalar("SELECT xmin::text FROM phonenumbers").toString(), stamp);
  // Sent ahead and sent again: both reached the server.
  EXPECT_EQ(d.Traffic().Executions - before.Executions, 4);
  EXPECT_EQ(scalar("SELECT email FROM emailaddresses").toString(), "new@example.com");
}

// The next user's lookups travel with this user's contact reads, in the same
// round trip: they answer that user's calls at its turn, from before what
// another session wrote meanwhile, as if sent then. This user's end keeps
// them; the next user's end, or a drop of all (the service was written to),
// does not: the calls then read the row as it is.
TEST_F(BdDriverPg, TheNextUsersLookupsTravelWithTheContactReads) {
  const QString group = newGroup("Staff");
  TBdDriver& d = driver();
  struct Case {
    const char* name;
    bool dropAll;
    const char* seen;       // the last name the next user's calls find
    qint64 nextExecutions;  // what its turn sends
  };
  for (const Case& c : {Case{"kept past this user's end", false, "Ivanova", 0},
                        Case{"dropped with all", true, "Petrova", 3}}) {
    SCOPED_TRACE(c.name);
    const StoredUser u = storeUser(d, group, c.dropAll ? 72 : 71);
    const StoredUser v = storeUser(d, group, c.dropAll ? 74 : 73);
    const TBdLookupKeys next{v.adid, v.id, v.tab};
    d.SendLookupsAhead(u.adid, u.id, u.tab);
    temployee f;
    EXPECT_EQ(d.GetEmployee(u.adid, EscAdId, f), TBdFind::Found);
    TBdTraffic before = d.Traffic();
    d.SendContactReadsAhead(u.id, true, true, true, &next);
    EXPECT_EQ(d.Traffic().Executions - before.Executions, 6) << "sent together";
    EXPECT_FALSE(d.AddEmployeePhoto(u.id, 1, u.photo, true, false));
    EXPECT_FALSE(d.SaveEmployeeEmail(u.id, u.email, "AD", true));
    EXPECT_FALSE(d.SaveEmployeePhone(u.id, u.phone, true));
    d.DropReadsAhead(c.dropAll);
    sql("UPDATE employee SET lastname = 'Petrova' WHERE _id = '" + v.id + "'");

    before = d.Traffic();
    d.SendLookupsAhead(v.adid, v.id, v.tab);
    for (const auto& [val, cond] : {std::pair{v.adid, EscAdId}, std::pair{v.id, EscId},
                                    std::pair{QString::number(v.tab), EscTab}}) {
      temployee g;
      ASSERT_EQ(d.GetEmployee(val, cond, g), TBdFind::Found);
      EXPECT_EQ(g.lastname(), c.seen);
    }
    EXPECT_EQ(d.Traffic().Executions - before.Executions, c.nextExecutions);
    d.DropReadsAhead();
    temployee g;
    ASSERT_EQ(d.GetEmployee(v.adid, EscAdId, g), TBdFind::Found);
    EXPECT_EQ(g.lastname(), "Petrova") << "kept past the next user's end";
  }
  EXPECT_TRUE(errors().isEmpty()) << errors().join('\n').toStdString();
}

// What fails among the reads sent ahead fails its own call only, with the
// message it has when the reads go one by one; a deadline or a lost
// connection met by a read sent ahead gives the same lines as one by one too:
// a cancelled read fails alone, a cut or ended connection fails that read and
// everything after it.
TEST_F(BdDriverPg, FailuresOfReadsSentAheadAreThoseOfReadsOneByOne) {
  struct Case {
    const char* name;
    const char* fault;  // "missing table", "lock", "stop", "end"
    int errors;         // lines of either run
  };
  const Case cases[] = {{"a read fails", "missing table", 1},
                        {"past its deadline, cancelled", "lock", 1},
                        {"past its deadline, backend stopped", "stop", 3},
                        {"connection ended", "end", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString fault = c.fault;
    QStringList lines[2];
    for (int ahead : {0, 1}) {
      SCOPED_TRACE(ahead ? "ahead" : "one by one");
      sql("DELETE FROM employeephoto");
      sql("DELETE FROM emailaddresses");
      sql("DELETE FROM phonenumbers");
      sql("DELETE FROM employee");
      const QString group = newGroup(QString("Staff %1 %2").arg(c.fault).arg(ahead));
      TBdDriver& d = driver();
      d.SetStatementDeadline(1500);
      const StoredUser u = storeUser(d, group, 71);
      log_.clear();
      const QString pid = scalar("SELECT pid FROM pg_stat_activity WHERE datname = '" + db_ +
                                 "' AND pid <> pg_backend_pid() AND backend_type = 'client "
                                 "backend' ORDER BY backend_start DESC LIMIT 1")
                              .toString();
      QSqlDatabase a = adminDb();
      if (fault == "missing table") {
        sql("ALTER TABLE emailaddresses RENAME TO emailaddresses_away");
      } else if (fault == "stop") {
        ASSERT_EQ(::kill(pid_t(pid.toInt()), SIGSTOP), 0);
      } else {
        ASSERT_TRUE(a.transaction());
        sql("LOCK TABLE employeephoto IN ACCESS EXCLUSIVE MODE");
      }
      // The session is ended while its read waits for the lock.
      QTimer end;
      QObject::connect(&end, &QTimer::timeout, [&] {
        if (scalar("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid +
                   " AND wait_event_type = 'Lock'")
                .toInt() == 0)
          return;
        end.stop();
        sql("SELECT pg_terminate_backend(" + pid + ")");
      });
      if (fault == "end") end.start(10);
      if (ahead) d.SendContactReadsAhead(u.id, true, true, true);
      EXPECT_FALSE(d.AddEmployeePhoto(u.id, 1, u.photo, true, false));
      EXPECT_FALSE(d.SaveEmployeeEmail(u.id, u.email, "AD", true));
      EXPECT_FALSE(d.SaveEmployeePhone(u.id, u.phone, true));
      end.stop();
      if (fault == "missing table") {
        sql("ALTER TABLE emailaddresses_away RENAME TO emailaddresses");
      } else if (fault == "stop") {
        ::kill(pid_t(pid.toInt()), SIGCONT);
      } else if (a.isOpen() && fault != "missing table") {
        a.rollback();
      }
      lines[ahead] = errors();
      EXPECT_EQ(lines[ahead].size(), c.errors) << log_.join('\n').toStdString();
      EXPECT_EQ(d.ConnectionLost(), fault == "stop" || fault == "end");
      driver_.reset();
    }
    EXPECT_EQ(lines[1].join('\n').toStdString(), lines[0].join('\n').toStdString());
  }
}

TEST(BdDriverSettings, LoadedAndSavedByExplicitCalls) {
  QTemporaryDir tmp;
  vxtest::ScopedEnv common("VX_COMMON_APPDATA", tmp.path().toLocal8Bit());
  vxtest::ScopedEnv xdg("XDG_DATA_HOME", (tmp.path() + "/xdg").toLocal8Bit());
  const QString file = tmp.path() + "/VxLdapIntegration/Config.vxf";
  {
    TConf conf;
    TBdDriver d(conf, "VxLdapIntegration", "v.1.0", true);
    EXPECT_TRUE(d.LoadSettings());
    EXPECT_EQ(d.Conf().Login, "admin");
    d.Conf().Pass = "secret-pw";
    d.Conf().KeyFrmt = "5";
    QStringList lines;
    d.SetOnlog([&](const QString& l) { lines << l; });
    EXPECT_FALSE(d.Init());
    EXPECT_EQ(lines, QStringList{QString::fromUtf8(
                         "Ошибка подключения к базе. Запустите программу на сервере Vexmora")});
    // Neither the driver's making nor its end writes the file.
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(d.SaveSettings());
  }
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_TRUE(text.contains("\"keyFrmt\":\"5\""));
  EXPECT_FALSE(text.contains("secret-pw"));
  TConf conf;
  TBdDriver again(conf, "VxLdapIntegration", "v.1.0", true);
  EXPECT_TRUE(conf.Pass.isEmpty());
  EXPECT_TRUE(again.LoadSettings());
  EXPECT_EQ(again.Conf().Pass, "secret-pw");
}

TEST(BdDriverLog, QueuedLinesReachTheMainThreadOrAreDropped) {
  QTemporaryDir tmp;
  vxtest::ScopedEnv common("VX_COMMON_APPDATA", tmp.path().toLocal8Bit());
  ASSERT_TRUE(QDir().mkpath(tmp.path() + "/VxLdapIntegration"));
  auto damage = [&] {
    QFile f(tmp.path() + "/VxLdapIntegration/Config.vxf");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{");
  };
  QStringList lines;
  QThread* seen = nullptr;
  TConf conf;
  // The driver made, given its handler and loading the settings on another
  // thread: its lines (the failed load) travel through the main thread's queue.
  auto makeOnWorker = [&] {
    std::unique_ptr<TBdDriver> d;
    std::thread t([&] {
      d = std::make_unique<TBdDriver>(conf, "VxLdapIntegration", "v.1.0", true);
      d->SetOnlogThr([&](const QString& l) {
        lines << l;
        seen = QThread::currentThread();
      });
      d->LoadSettings();
    });
    t.join();
    return d;
  };
  damage();
  auto d = makeOnWorker();
  EXPECT_TRUE(lines.isEmpty());
  QCoreApplication::processEvents();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(seen, QCoreApplication::instance()->thread());
  EXPECT_TRUE(lines.last().startsWith(QString::fromUtf8("Ошибка: LoadSettings")));
  d.reset();

  lines.clear();
  damage();
  d = makeOnWorker();
  d.reset();  // gone before the queue runs
  QCoreApplication::processEvents();
  EXPECT_TRUE(lines.filter("LoadSettings").isEmpty());
}

TEST(BdDriverMsSql, ALoginSelectsTheOdbcPathAndItsFailureIsLogged) {
  // No MS SQL Server here: the ODBC driver must load, try the server and report.
  QTemporaryDir tmp;
  vxtest::ScopedEnv common("VX_COMMON_APPDATA", tmp.path().toLocal8Bit());
  vxtest::ScopedEnv xdg("XDG_DATA_HOME", (tmp.path() + "/xdg").toLocal8Bit());
  ASSERT_TRUE(QDir().mkpath(tmp.path() + "/Quellmark/Vexmora"));
  {
    QFile f(tmp.path() + "/Quellmark/Vexmora/server.config");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "<Config><SqlServerInstance>127.0.0.1</SqlServerInstance><SqlServerLogin>sa"
        "</SqlServerLogin><SqlServerPassword>pw;x</SqlServerPassword></Config>");
  }
  {
    TConf conf;
    TBdDriver d(conf, "VxLdapIntegration", "v.1.0", true);
    QStringList lines;
    d.SetOnlog([&](const QString& l) { lines << l; });
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(d.Init());
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_FALSE(d.IsPgBd());
    EXPECT_EQ(d.UuidStr(), "uniqueidentifier");
    EXPECT_EQ(d.Conf().SqlServerLogin, "sa");
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(QString::fromUtf8("Ошибка: GetBdVersion")))
        << lines.join('\n').toStdString();
    EXPECT_FALSE(lines.join('\n').contains("pw;x"));
    EXPECT_TRUE(lines.last().contains("FreeTDS")) << lines.last().toStdString();
  }
}

// --- the database password and TLS ---------------------------------------------

namespace {

void writeServerConfigIn(const QString& commonAppData, const QString& connectionString) {
  ASSERT_TRUE(QDir().mkpath(commonAppData + "/Quellmark/Vexmora"));
  QFile f(commonAppData + "/Quellmark/Vexmora/server.config");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(("<?xml version=\"1.0\"?>\n<Config>\n  <SqlServerLogin></SqlServerLogin>\n"
           "  <SQLConnectionString>" +
           connectionString.toHtmlEscaped() + "</SQLConnectionString>\n</Config>\n")
              .toUtf8());
}

// A driver over `connectionString`, initialised once; its log lines.
struct TlsRun {
  bool init = false;
  QStringList log;
};

TlsRun initDriver(const QString& connectionString) {
  QTemporaryDir tmp;
  vxtest::ScopedEnvs env;
  env.set("VX_COMMON_APPDATA", tmp.path().toLocal8Bit());
  env.set("XDG_DATA_HOME", (tmp.path() + "/xdg").toLocal8Bit());
  writeServerConfigIn(tmp.path(), connectionString);
  TlsRun r;
  TConf conf;
  TBdDriver d(conf, "VxLdapIntegration", "v.1.0", true);
  d.SetOnlog([&](const QString& l) { r.log << l; });
  r.init = d.Init();
  return r;
}

const QString kSecret = QStringLiteral("vx-Db.Secret42");

}  // namespace

// A stand-in on the database's address asks for the password in clear; it
// gets it only where the connection string lets it: never from a mode that
// requires TLS when it refuses TLS, never from a mode that verifies when its
// certificate is for another name or from no trusted CA.
TEST(BdDriverTls, ThePasswordReachesOnlyTheServersTheTlsItemsAllow) {
  const QString certs = TestServers::instance().certDir();
  ASSERT_FALSE(certs.isEmpty()) << "servers.env missing";
  const QString ca = "Root Certificate=" + certs + "/ca.pem";
  struct Case {
    const char* name;
    const char* serverCert;  // "": the stand-in refuses TLS
    QString items;
    bool passwordSent;
    const char* logged;  // a line that says why, or nullptr
  };
  const Case cases[] = {
      {"Require, TLS refused", "", "SSL Mode=Require", false, "SSL"},
      {"VerifyFull, TLS refused", "", "SSL Mode=VerifyFull;" + ca, false, "SSL"},
      {"VerifyFull, certificate for another name", "wronghost", "SSL Mode=VerifyFull;" + ca, false,
       "wrong.example.invalid"},
      {"VerifyCA, certificate of no trusted CA", "selfsigned", "SSL Mode=VerifyCA;" + ca, false,
       "certificate verify failed"},
      {"Require takes TLS without a check", "selfsigned", "SSL Mode=Require", true, nullptr},
      {"VerifyCA does not check the name", "wronghost", "SslMode=VerifyCA;" + ca, true, nullptr},
      {"Prefer, as asked", "", "SSL Mode=Prefer", true, nullptr},
      {"Disable, as asked and said", "", "SSL Mode=Disable", true, "Внимание: соединение с базой"},
      {"loopback without an item, as before", "", "", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vxtest::PgStandIn standIn(*c.serverCert ? certs : QString(), c.serverCert);
    ASSERT_TRUE(standIn.start());
    const TlsRun r = initDriver(QString("Host=127.0.0.1;Port=%1;Database=vx;Username=vx;"
                                        "Password=%2;%3")
                                    .arg(standIn.port())
                                    .arg(kSecret, c.items));
    EXPECT_FALSE(r.init);
    EXPECT_GE(standIn.connections(), 1);
    EXPECT_EQ(standIn.passwords().contains(kSecret), c.passwordSent)
        << r.log.join('\n').toStdString();
    if (*c.serverCert && c.passwordSent) EXPECT_GE(standIn.tlsSessions(), 1);
    if (c.logged)
      EXPECT_FALSE(r.log.filter(QString::fromUtf8(c.logged)).isEmpty())
          << r.log.join('\n').toStdString();
    EXPECT_FALSE(r.log.join('\n').contains(kSecret));
  }
}

// The real server with TLS, its certificate from the tests' CA: the modes
// that verify connect when the certificate chains to the Root Certificate and
// its name fits, and the session is encrypted on the server's side.
TEST(BdDriverTls, AVerifiedCertificateConnectsAndTheServerSeesTls) {
  const QString certs = TestServers::instance().certDir();
  ASSERT_FALSE(certs.isEmpty()) << "servers.env missing";
  QTemporaryDir dir;
  const TestServers pg = TestServers::startPostgres(dir.path(), certs + "/good");
  ASSERT_TRUE(pg.isValid());
  struct Stop {
    QString dir;
    ~Stop() { TestServers::stopPostgres(dir); }
  } stop{dir.path()};
  QString out;
  ASSERT_TRUE(vxtest::psqlFile(pg, pg.pgDatabase(),
                               TestServers::fixturesDir() + "/vexmora-schema.sql", &out))
      << out.toStdString();
  const QString login = QString("Port=%1;Database=%2;Username=%3;Password=%4;")
                            .arg(pg.pgPort())
                            .arg(pg.pgDatabase(), pg.pgUser(), pg.pgPassword());
  struct Case {
    const char* name;
    QString items;
    bool connects;
  };
  const Case cases[] = {
      {"VerifyFull by name",
       "Host=localhost;SSL Mode=VerifyFull;Root Certificate=" + certs + "/ca.pem", true},
      {"VerifyFull by address",
       "Host=127.0.0.1;SSL Mode=VerifyFull;Root Certificate=" + certs + "/ca.pem", true},
      {"Require", "Host=127.0.0.1;SSL Mode=Require", true},
      {"VerifyCA against another CA",
       "Host=127.0.0.1;SSL Mode=VerifyCA;Root Certificate=" + certs + "/selfsigned.pem", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir tmp;
    vxtest::ScopedEnvs env;
    env.set("VX_COMMON_APPDATA", tmp.path().toLocal8Bit());
    env.set("XDG_DATA_HOME", (tmp.path() + "/xdg").toLocal8Bit());
    writeServerConfigIn(tmp.path(), login + c.items);
    QStringList log;
    // Without the adid check, the version is the last the driver asked for:
    // its session is the one whose last query read the variables.
    TConf conf;
    TBdDriver d(conf, "VxLdapIntegration", "v.1.0", false);
    d.SetOnlog([&](const QString& l) { log << l; });
    EXPECT_EQ(d.Init(), c.connects) << log.join('\n').toStdString();
    if (!c.connects) continue;
    // What the server says of the driver's session.
    QSqlDatabase a = QSqlDatabase::addDatabase("QPSQL", "tls-admin");
    a.setHostName(pg.pgSocketDir());
    a.setPort(pg.pgPort());
    a.setUserName(pg.pgUser());
    a.setDatabaseName(pg.pgDatabase());
    ASSERT_TRUE(a.open()) << a.lastError().text().toStdString();
    {
      QSqlQuery q(a);
      ASSERT_TRUE(
          q.exec("SELECT count(*), count(*) FILTER (WHERE s.ssl) FROM pg_stat_ssl s "
                 "JOIN pg_stat_activity p USING (pid) WHERE p.query ILIKE '%from variables%' "
                 "AND p.pid <> pg_backend_pid()") &&
          q.next())
          << q.lastError().text().toStdString();
      EXPECT_EQ(q.value(0).toInt(), 1);
      EXPECT_EQ(q.value(1).toInt(), 1);
    }
    a.close();
    a = QSqlDatabase();
    QSqlDatabase::removeDatabase("tls-admin");
  }
}
