/*
 * Checks the SQL statement builders, the connection settings parsers and small text helpers purely
 * by their returned values; no database is opened. The helpers at the top make dialects with all
 * version gates open or closed and turn a statement into comparable name sets. The connection
 * tests share one fixed resolver, so decisions about local and remote hosts don't depend on the
 * DNS of the machine running them. Most tests are tables of cases run in a loop, where a null
 * expected value marks input that must throw.
 */
#include <gtest/gtest.h>
#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include "platform/Exception.h"
#include "platform/XmlDepth.h"
#include "sync/BdDriver.h"
#include "sync/BdSql.h"
#include "sync/Conf.h"
#include "sync/PhoneNumber.h"

namespace {

// Gives all three version gates the same value; a test that needs a mixed set overwrites GrVer
// afterwards.
BdSql::TBdDialect msSql(bool gates) {
  BdSql::TBdDialect d;
  d.UuidType = "uniqueidentifier";
  d.GrVer = TEmpGrVer{gates, gates, gates};
  return d;
}

// Leaves UuidType at the dialect's default, which the first test expects to be "uuid".
BdSql::TBdDialect pg(bool gates) {
  BdSql::TBdDialect d;
  d.GrVer = TEmpGrVer{gates, gates, gates};
  return d;
}

// Collects the names that follow a colon, without the colon itself; a name used twice in the text
// counts once. The pattern doesn't know SQL syntax, so a PostgreSQL cast written as x::uuid would
// be reported as a placeholder "uuid".
QSet<QString> placeholders(const QString& sql) {
  QSet<QString> r;
  static const QRegularExpression re(":([A-Za-z_][A-Za-z0-9_]*)");
  for (const auto& m : re.globalMatch(sql)) r.insert(m.captured(1));
  return r;
}

// The set folds repeated names together, so a caller that cares about double binding also has to
// compare its size with that of Params.
QSet<QString> bound(const TBdStatement& st) {
  QSet<QString> r;
  for (const auto& p : st.Params) r.insert(p.first);
  return r;
}

// Builds labelled statements for the general binding checks, with both forms of GetEmployeeGroups
// and all three lookup keys used here for GetEmployee. A builder takes part in those checks only
// if it has an entry in this list. The labels appear in the failure trace.
std::vector<std::pair<std::string, TBdStatement>> allStatements(const BdSql::TBdDialect& d) {
  temployee e("g");
  e.setadid("a");
  temployeegroup g("n", "p");
  temployeephoto ph;
  // Two of these parts, "912" and "3456789", are long enough for the later check that values stay
  // out of the SQL text; "+7" and "AD" are not.
  TPhoneNumber phone{"+7", "912", "3456789", "AD"};
  return {
      {"GetEmployeeGroupDict", BdSql::GetEmployeeGroupDict(d)},
      {"GetEmployeeGroups top", BdSql::GetEmployeeGroups(d, "")},
      {"GetEmployeeGroups under", BdSql::GetEmployeeGroups(d, "p")},
      {"GetEmployeeGroup", BdSql::GetEmployeeGroup(d, "i")},
      {"AddEmployeeGroup", BdSql::AddEmployeeGroup(d, g)},
      {"GetEmployee id", BdSql::GetEmployee(d, "i", EscId)},
      {"GetEmployee tab", BdSql::GetEmployee(d, "12", EscTab)},
      {"GetEmployee adid", BdSql::GetEmployee(d, "i", EscAdId)},
      {"AddEmployee", BdSql::AddEmployee(d, e)},
      {"SaveEmployee", BdSql::SaveEmployee(d, e)},
      {"GetEmployeePositionDict", BdSql::GetEmployeePositionDict(d)},
      {"AddEmployeePosition", BdSql::AddEmployeePosition(d, temployeeposition("x"))},
      {"GetEmployeePhoto", BdSql::GetEmployeePhoto(d, "e", 1)},
      {"SaveEmployeePhoto", BdSql::SaveEmployeePhoto(d, ph)},
      {"CheckEmployeePhoto", BdSql::CheckEmployeePhoto(d, "e", 1)},
      {"AddEmployeePhoto", BdSql::AddEmployeePhoto(d, ph)},
      {"GetEmployeeEmail", BdSql::GetEmployeeEmail(d, "e")},
      {"UpdateEmployeeEmail", BdSql::UpdateEmployeeEmail(d, "i", "a@b.c", "AD")},
      {"AddEmployeeEmail", BdSql::AddEmployeeEmail(d, "e", "a@b.c", "AD")},
      {"GetEmployeePhone", BdSql::GetEmployeePhone(d, "e")},
      {"UpdateEmployeePhone", BdSql::UpdateEmployeePhone(d, "i", phone)},
      {"AddEmployeePhone", BdSql::AddEmployeePhone(d, "e", phone)},
  };
}

}  // namespace

TEST(BdSql, EveryPlaceholderIsBoundAndIdentifiersUseTheDialectType) {
  // Both dialects run with the gates open and closed, because the gates change the column lists
  // and with them the set of names to bind.
  for (const auto& [d, type] :
       {std::pair{msSql(true), "uniqueidentifier"}, std::pair{msSql(false), "uniqueidentifier"},
        std::pair{pg(true), "uuid"}, std::pair{pg(false), "uuid"}}) {
    for (const auto& [name, st] : allStatements(d)) {
      SCOPED_TRACE(name + " " + type);
      // Equality works in both directions: a placeholder without a value fails, and so does a
      // value that no placeholder uses.
      EXPECT_EQ(placeholders(st.Sql), bound(st));
      EXPECT_EQ(st.Params.size(), bound(st).size()) << "a name bound twice";
      // Every bound identifier is cast to the database's type.
      static const QRegularExpression cast("cast\\(:[a-z_]+ as ([a-z]+)\\)");
      // Only casts whose operand is a placeholder are matched. An output cast such as cast(_id as
      // varchar(50)) has no colon and may name another type.
      for (const auto& m : cast.globalMatch(st.Sql)) EXPECT_EQ(m.captured(1), type);
      // Values never reach the text.
      for (const auto& p : st.Params) {
        if (p.second.typeId() == QMetaType::QString && p.second.toString().size() > 2) {
          EXPECT_FALSE(st.Sql.contains("'" + p.second.toString() + "'"));
        }
      }
    }
  }
}

// Compares exact text, including double spaces and "\r\n", so even a layout change in a builder
// has to be repeated here.
TEST(BdSql, MsSqlStatementsAsWritten) {
  const auto d = msSql(false);
  // The flag selects the server: false gives the MS SQL form, true the PostgreSQL one. Both add
  // the column only when it is absent, so running the statement again does no harm.
  EXPECT_EQ(BdSql::AddEmployeeAdIdColumn(false).Sql,
            "IF COL_LENGTH('dbo.Employee', 'adid') IS NULL BEGIN   ALTER TABLE dbo.Employee   ADD "
            "adid uniqueidentifier NULL DEFAULT NULL END");
  EXPECT_EQ(BdSql::AddEmployeeAdIdColumn(true).Sql,
            "ALTER TABLE public.employee ADD COLUMN IF NOT EXISTS adid uuid NULL DEFAULT NULL");
  EXPECT_EQ(BdSql::GetBdVersion().Sql,
            "select name, value from variables\r\nwhere name = 'version'");
  EXPECT_EQ(BdSql::GetEmployeeGroups(d, "P").Sql,
            "SELECT cast(_id as varchar(50)) as id, cast(parentid as varchar(50)) as parentid, "
            "name FROM employeegroup WHERE isremoved = :isremoved \r\nAND parentid = "
            "cast(:parentid as uniqueidentifier)");
  // An empty parent id asks for top-level groups. It needs IS NULL, since in SQL a comparison
  // "parentid = NULL" is true for no row.
  EXPECT_TRUE(BdSql::GetEmployeeGroups(d, "").Sql.endsWith("\r\nAND parentid IS NULL"));
  // Section -1 is the text after the last line break, so only the key condition is compared and
  // the long column list is left out.
  EXPECT_EQ(BdSql::GetEmployee(d, "X", EscAdId).Sql.section("\r\n", -1),
            " AND adid = cast(:adid as uniqueidentifier)");
  EXPECT_EQ(BdSql::SaveEmployeePhoto(d, temployeephoto()).Sql,
            "UPDATE employeephoto SET  photo = :photo WHERE _id = cast(:_id as uniqueidentifier)");
  // The owner type 0 and phone order 1 are constants in the text; the employee id and the four
  // parts of the number are bound.
  EXPECT_EQ(BdSql::AddEmployeePhone(d, "E", {}).Sql,
            "INSERT INTO phonenumbers (employeeid, ownertype, phoneorder, countrycode, citycode, "
            "number, description) VALUES (cast(:employeeid as uniqueidentifier), 0, 1, "
            ":countrycode, :citycode, :number, :description)");
}

TEST(BdSql, GroupColumnsFollowTheVersionGates) {
  // One setting of the gates with column names that must and must not occur. The lists needn't be
  // complete: a column named in neither is not checked.
  struct Gate {
    TEmpGrVer v;
    QStringList present, absent;
  };
  // Each row opens one more gate, in the order floor transfers, organizations, tags. The first row
  // uses the bare prefix "isfloortransfers", which rules out every longer column name that starts
  // with it.
  const Gate gates[] = {
      {{false, false, false},
       {},
       {"isfloortransfers", "isorganizationsinherited", "istagsinherited"}},
      {{true, false, false}, {"isfloortransfersInherited"}, {"isorganizationsinherited"}},
      {{true, true, false}, {"isorganizationsinherited"}, {"istagsinherited"}},
      {{true, true, true}, {"istagsinherited"}, {}},
  };
  for (const Gate& g : gates) {
    BdSql::TBdDialect d = msSql(false);
    d.GrVer = g.v;
    // The insert and the select are held to the same lists, so that a gated column is written and
    // read under the same condition. Naming it on a database that lacks it would make the whole
    // statement fail.
    for (const TBdStatement& st :
         {BdSql::AddEmployeeGroup(d, temployeegroup("n", "p")), BdSql::GetEmployeeGroup(d, "i")}) {
      // SQL column names are compared without case here, which is why "isfloortransfersInherited"
      // may differ in case from the bound name used elsewhere.
      for (const QString& c : g.present)
        EXPECT_TRUE(st.Sql.contains(c, Qt::CaseInsensitive)) << c.toStdString();
      for (const QString& c : g.absent)
        EXPECT_FALSE(st.Sql.contains(c, Qt::CaseInsensitive)) << c.toStdString();
    }
  }
}

// Pins down which missing values become NULL and which become an empty string, a difference that
// queries on these columns can see.
TEST(BdSql, BindingRules) {
  // All gates are open, so the floor transfer, organization and tag flags are bound too and can be
  // checked below.
  const auto d = msSql(true);
  // A top-level group: parent NULL and nothing inherited, whatever the record says.
  temployeegroup top("Top", "");
  const TBdStatement t = BdSql::AddEmployeeGroup(d, top);
  EXPECT_TRUE(t.param("parentid").isNull());
  // The null must still carry the string type. In Qt 6 a QVariant made from a null QString is not
  // itself null, so both checks together require a variant that has a type but no value.
  EXPECT_EQ(t.param("parentid").typeId(), QMetaType::QString);
  for (const char* f :
       {"isaccesslevelsinherited", "isworkschedulesinherited", "isworkzonesinherited",
        "isfloortransfersinherited", "isorganizationsinherited", "istagsinherited"}) {
    EXPECT_EQ(t.param(f), QVariant(false)) << f;
  }
  EXPECT_TRUE(t.param("intid").isNull());
  EXPECT_TRUE(t.param("parentintid").isNull());
  // Unlike the parent id, an unset comment is bound as an empty string and not as NULL.
  EXPECT_EQ(t.param("comment"), QVariant(QString("")));
  temployeegroup child("Child", "P");
  child.intid = 7;
  // With a parent the inheritance flag stays true and the set intid is bound as 7; for the
  // top-level group above, the same names gave false and NULL.
  const TBdStatement c = BdSql::AddEmployeeGroup(d, child);
  EXPECT_EQ(c.param("parentid"), QVariant(QString("P")));
  EXPECT_EQ(c.param("istagsinherited"), QVariant(true));
  EXPECT_EQ(c.param("intid"), QVariant(7));

  // A table number is stored only when positive: 0 and -5 become NULL. 5000000000 is above the
  // 32-bit maximum of 4294967295, so it comes back unchanged only if it stays 64-bit all the way.
  struct EmpCase {
    qint64 tab;
    bool tabNull;
  };
  for (const EmpCase& ec : {EmpCase{0, true}, EmpCase{-5, true}, EmpCase{5000000000LL, false}}) {
    temployee e("G");
    e.settablenumber(ec.tab);
    // Insert and update must bind an employee alike; otherwise saving an unchanged record could
    // turn a NULL into a value or the reverse.
    for (const TBdStatement& st : {BdSql::AddEmployee(d, e), BdSql::SaveEmployee(d, e)}) {
      EXPECT_EQ(st.param("tablenumber").isNull(), ec.tabNull) << ec.tab;
      if (!ec.tabNull) {
        EXPECT_EQ(st.param("tablenumber").toLongLong(), ec.tab);
      }
      // An unset date, position or adid is NULL, while an unset first name is an empty string.
      EXPECT_TRUE(st.param("dateofissue").isNull());
      EXPECT_TRUE(st.param("employeepositionid").isNull());
      EXPECT_TRUE(st.param("adid").isNull());
      EXPECT_EQ(st.param("firstname"), QVariant(QString("")));
      EXPECT_EQ(st.param("isaccesslevelsinherited"), QVariant(true));
    }
  }
  // The key is read as a number before a statement is built. "12a" has to throw and must not be
  // cut down to 12, which would find another employee.
  EXPECT_THROW(BdSql::GetEmployee(d, "12a", EscTab), Exception);
  EXPECT_EQ(BdSql::GetEmployee(d, "5000000000", EscTab).param("tablenumber").toLongLong(),
            5000000000LL);
  // An empty description is NULL here, in contrast to the empty group comment above.
  EXPECT_TRUE(BdSql::AddEmployeeEmail(d, "E", "a@b.c", "").param("description").isNull());
  EXPECT_TRUE(BdSql::AddEmployeePhoto(d, temployeephoto()).param("photo").isNull());
}

TEST(BdConnection, PostgresConnectionStringItems) {
  struct Case {
    const char* name;
    const char* text;
    TPgConnParams expected;
  };
  // Expected values are host, port, database, user name and password. Port 0 means none was given
  // or it couldn't be read. Inside quotes a semicolon belongs to the value and a doubled quote
  // stands for one, so 'a;b''c' becomes a;b'c.
  const Case cases[] = {
      {"plain",
       "Host=db1;Port=5433;Database=vx;Username=u;Password=p",
       {"db1", 5433, "vx", "u", "p"}},
      {"names ignore case, blanks skipped",
       "  HOST=h; database=d ;USERNAME=u",
       {"h", 0, "d", "u", ""}},
      {"quotes removed, semicolon inside kept",
       "Host=\"h\";Password='a;b''c'",
       {"h", 0, "", "", "a;b'c"}},
      {"line breaks separate", "Host=h\r\nPort=6000\nDatabase=d", {"h", 6000, "d", "", ""}},
      {"bad port is the default", "Host=h;Port=x", {"h", 0, "", "", ""}},
      {"other items ignored", "Server=s;Host=h;Pooling=true;;", {"h", 0, "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No resolver is passed, and only the five basic fields are compared; the TLS mode and host
    // address have their own tests below.
    const TPgConnParams p = TBdDriver::ParsePgConnectionString(c.text);
    EXPECT_EQ(p.Host, c.expected.Host);
    EXPECT_EQ(p.Port, c.expected.Port);
    EXPECT_EQ(p.Database, c.expected.Database);
    EXPECT_EQ(p.Username, c.expected.Username);
    EXPECT_EQ(p.Password, c.expected.Password);
  }
}

// Names as a machine's hosts file and DNS might give them.
QList<QHostAddress> namesOfTheTests(const QString& name) {
  // Stands in for name lookup with fixed answers, so the results don't change with the network or
  // the hosts file.
  static const QHash<QString, QStringList> names{
      {"localhost", {"127.0.0.1", "::1"}},
      {"moved", {"0.0.0.0"}},            // localhost elsewhere, as a hosts file may say
      {"lo6", {"::1"}},
      {"mixed", {"127.0.0.1", "192.0.2.9"}},
  };
  QList<QHostAddress> found;
  // Lower-casing lets "LocalHost" find its entry. An unknown name yields an empty list, which the
  // callers' tests treat as a host not found.
  for (const QString& a : names.value(name.toLower())) found << QHostAddress(a);
  return found;
}

// What the TLS items of the connection string ask of libpq. Without an item a
// server away from this machine is reached over TLS only.
TEST(BdConnection, PostgresTlsItems) {
  struct Case {
    const char* name;
    const char* text;
    const char* sslMode;  // nullptr: refused
    const char* rootCertificate;
  };
  // An empty expected mode means that none was chosen. Names such as "db" and "h" are unknown to
  // the resolver and so count as remote, which is why a Root Certificate alone still gives
  // "require". In "localhost,db2" the one unknown name is enough to require TLS for the whole
  // list. With Require, libpq verifies the server against a root certificate if it has one, so
  // trusting the server certificate also has to clear that path.
  const Case cases[] = {
      {"remote host, no item", "Host=db.example.com", "require", ""},
      {"remote address, no item", "Host=192.0.2.7;Port=5432", "require", ""},
      {"one remote host of a list", "Host=localhost,db2", "require", ""},
      {"loopback address", "Host=127.0.0.1", "", ""},
      {"other loopback address", "Host=127.1.2.3", "", ""},
      {"IPv6 loopback", "Host=::1", "", ""},
      {"localhost", "Host=LocalHost", "", ""},
      {"socket folder", "Host=/run/postgresql", "", ""},
      {"no host: the default socket", "Database=d", "", ""},
      {"Disable", "Host=db;SSL Mode=Disable", "disable", ""},
      {"Allow", "Host=db;SSL Mode=allow", "allow", ""},
      {"Prefer", "Host=db;SSL Mode=Prefer", "prefer", ""},
      {"Require on loopback", "Host=127.0.0.1;SSL Mode=Require", "require", ""},
      {"name without blank", "Host=127.0.0.1;SslMode=VerifyCA", "verify-ca", ""},
      {"VerifyFull with its CA", "Host=h;SSL Mode=VerifyFull;Root Certificate='/etc/vx ca.pem'",
       "verify-full", "/etc/vx ca.pem"},
      {"libpq's spelling", "Host=h;sslmode=verify-full", "verify-full", ""},
      {"Trust Server Certificate drops the check of Require",
       "Host=h;SSL Mode=Require;Root Certificate=/ca.pem;Trust Server Certificate=true", "require",
       ""},
      {"Trust Server Certificate never weakens VerifyFull",
       "Host=h;SSL Mode=VerifyFull;Root Certificate=/ca.pem;TrustServerCertificate=true",
       "verify-full", "/ca.pem"},
      {"a Root Certificate alone keeps the host's mode", "Host=h;Root Certificate=/ca.pem",
       "require", "/ca.pem"},
      {"unknown mode refused", "Host=h;SSL Mode=Sometimes", nullptr, ""},
      {"semicolon in the CA path refused", "Host=h;Root Certificate=\"/a;b.pem\"", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused string throws, so there are no fields to compare.
    if (!c.sslMode) {
      EXPECT_THROW(TBdDriver::ParsePgConnectionString(c.text, namesOfTheTests), Exception);
      continue;
    }
    const TPgConnParams p = TBdDriver::ParsePgConnectionString(c.text, namesOfTheTests);
    EXPECT_EQ(p.SslMode, c.sslMode);
    EXPECT_EQ(p.RootCertificate, c.rootCertificate);
  }
}

// A host is on this machine by the addresses it has, not by its name: a name
// at loopback addresses only is pinned to the first, so that libpq connects
// where the decision was made for; any other, or one not found, is away.
// Of an item given twice the last counts, as in the service's own client.
TEST(BdConnection, PostgresHostsByTheirAddresses) {
  // hostAddr runs parallel to the comma-separated Host list, with an empty entry where nothing is
  // pinned. The away flag describes the hosts alone and does not follow from the mode.
  struct Case {
    const char* name;
    const char* text;
    const char* sslMode;
    const char* hostAddr;
    bool away;
  };
  const Case cases[] = {
      {"localhost at loopback", "Host=localhost", "", "127.0.0.1", false},
      {"localhost elsewhere", "Host=moved", "require", "", true},
      {"a name at IPv6 loopback", "Host=lo6", "", "::1", false},
      {"a name at loopback and elsewhere", "Host=mixed", "require", "", true},
      {"a name not found", "Host=nowhere.example", "require", "", true},
      {"without a resolver a name is away", nullptr, "require", "", true},
      {"a list: sockets and addresses keep their entry empty",
       "Host=/run/postgresql,127.0.0.1,localhost", "", ",,127.0.0.1", false},
      {"Prefer away", "Host=192.0.2.7;SSL Mode=Prefer", "prefer", "", true},
      {"Allow on loopback", "Host=127.0.0.1;SSL Mode=Allow", "allow", "", false},
      {"the last SSL Mode counts", "Host=127.0.0.1;SSL Mode=Disable;SslMode=Require", "require",
       "", false},
      {"the last Host counts", "Host=127.0.0.1;Host=moved", "require", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The null text selects the call without a resolver. Even "localhost" then counts as away,
    // because no address confirms it.
    const TPgConnParams p =
        c.text ? TBdDriver::ParsePgConnectionString(c.text, namesOfTheTests)
               : TBdDriver::ParsePgConnectionString("Host=localhost");
    EXPECT_EQ(p.SslMode, c.sslMode);
    EXPECT_EQ(p.HostAddr, c.hostAddr);
    EXPECT_EQ(p.Away, c.away);
  }
  // "SSL Mode" and "sslmode" are one item, as are "Host" and "HOST". Each repeated item is listed
  // once in lower case; Port occurs once and is left out.
  EXPECT_EQ(RepeatedConnectionItems("SSL Mode=Disable;Host=h;sslmode=Require;HOST=g;Port=1"),
            (QStringList{"ssl mode", "host"}));
  EXPECT_EQ(RepeatedConnectionItems("Host=h;Port=1"), QStringList{});
}

// MS SQL Server: "Encrypt" of the connection-string element, else TLS
// required for an instance away from this machine.
TEST(BdConnection, MsSqlEncryption) {
  // The given field tells whether the connection string itself contained Encrypt, as opposed to a
  // value chosen from the instance's address.
  struct Case {
    const char* name;
    const char* instance;
    const char* connectionString;
    const char* encryption;  // nullptr: refused
    bool given;
  };
  const Case cases[] = {
      {"remote instance", "SRV\\VEXMORA", "", "require", false},
      {"remote with port", "tcp:192.0.2.3,1433", "", "require", false},
      {"local instance", ".\\SQLEXPRESS", "", "request", false},
      {"(local)", "(local)", "", "request", false},
      {"loopback with port", "127.0.0.1,1433", "", "request", false},
      {"localhost", "localhost\\VX", "", "request", false},
      {"localhost elsewhere", "moved\\VX", "", "require", false},
      {"the last Encrypt counts", "127.0.0.1", "Encrypt=true;Encrypt=false", "request", true},
      {"Encrypt=true on loopback", "127.0.0.1", "Encrypt=true", "require", true},
      {"Encrypt=Mandatory", "localhost", "Encrypt=Mandatory;TrustServerCertificate=true", "require",
       true},
      {"Encrypt=false on a remote instance", "SRV", "Encrypt=False", "request", true},
      {"Encrypt=Optional", "SRV", "Encrypt=Optional", "request", true},
      {"unknown value refused", "SRV", "Encrypt=maybe", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TConf conf;
    conf.SqlServerInstance = c.instance;
    conf.SqlServerLogin = "sa";
    conf.SQLConnectionString = c.connectionString;
    if (!c.encryption) {
      EXPECT_THROW(TBdDriver::MsSqlEncryption(conf, nullptr, namesOfTheTests), Exception);
      continue;
    }
    // Starts with the opposite of the expected value, so the check below also fails if the call
    // never writes its output.
    bool given = !c.given;
    EXPECT_EQ(TBdDriver::MsSqlEncryption(conf, &given, namesOfTheTests), c.encryption);
    EXPECT_EQ(given, c.given);
    // The full connection string must carry the same decision as the separate call, and as its
    // last item.
    EXPECT_TRUE(TBdDriver::MsSqlConnectionString(conf, namesOfTheTests)
                    .endsWith(QStringLiteral(";Encryption=") + c.encryption));
  }
}

TEST(BdConnection, MsSqlConnectionStringKeepsValuesInside) {
  TConf c;
  c.SqlServerInstance = "SRV\\VEXMORA";
  c.SqlServerLogin = "sa";
  // The password holds characters with a meaning in ODBC strings. Braces keep the ";" and "="
  // inside the value, and a closing brace is doubled, so p;w}d=1 is written as {p;w}}d=1}. With a
  // single brace the value would end after "w".
  c.SqlServerPassword = "p;w}d=1";
  // Without a resolver the name SRV counts as remote, hence Encryption=require at the end.
  EXPECT_EQ(TBdDriver::MsSqlConnectionString(c),
            "DRIVER={FreeTDS};SERVER={SRV\\VEXMORA};DATABASE={VexmoraDb};UID={sa};PWD={p;w}}d=1};"
            "TDS_Version=7.4;ClientCharset=UTF-8;Encryption=require");
}

TEST(BdConnection, ServerConfigElements) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/server.config";
  // Each call replaces the whole file. The QFile closes when the lambda returns, so the text is on
  // disk before the reader opens it. The assertion leaves only the lambda, not the test.
  auto write = [&](const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  };
  write(R"(<?xml version="1.0" encoding="utf-8"?>
<Configuration><Other>x</Other><SqlServerInstance>SRV\I</SqlServerInstance>
<SqlServerLogin></SqlServerLogin><Nested><SqlServerLogin>deep</SqlServerLogin></Nested>
<SQLConnectionString>Host=h;Password=a&amp;b</SQLConnectionString></Configuration>)");
  const TServConf c = TBdDriver::ReadServerConfig(path);
  EXPECT_EQ(c.SqlServerInstance, "SRV\\I");
  EXPECT_EQ(c.SqlServerLogin, "");  // only children of the document element count
  // The file has no such element, and that reads as an empty string, not as an error.
  EXPECT_EQ(c.SqlServerPassword, "");
  EXPECT_EQ(c.SQLConnectionString, "Host=h;Password=a&b");
  // The end tag doesn't match the open element. Malformed XML throws, and so does a file that
  // doesn't exist.
  write("<Configuration><SqlServerLogin>x</Configuration>");
  EXPECT_THROW(TBdDriver::ReadServerConfig(path), Exception);
  EXPECT_THROW(TBdDriver::ReadServerConfig(dir.path() + "/missing"), Exception);

  // An element's text takes in the text of its descendants, down to the
  // deepest nesting read.
  const int inner = vx::kMaxXmlDepth - 2;
  write("<C><SqlServerInstance>S<!-- x -->RV<i>\\</i>I</SqlServerInstance><SqlServerLogin>" +
        QByteArray("<a>").repeated(inner) + "sa" + QByteArray("</a>").repeated(inner) +
        "</SqlServerLogin></C>");
  const TServConf nested = TBdDriver::ReadServerConfig(path);
  // The comment adds nothing and the child's text is joined in place: S, RV, a backslash and I.
  EXPECT_EQ(nested.SqlServerInstance, "SRV\\I");
  EXPECT_EQ(nested.SqlServerLogin, "sa");
  // Deeper is refused, not a stack overflow.
  for (const QByteArray& deep : {"<C><SqlServerLogin>" + QByteArray("<a>").repeated(80000),
                                 "<C>" + QByteArray("<a>").repeated(vx::kMaxXmlDepth) + "</C>"}) {
    // The first text opens 80000 elements and closes none, so the depth error has to come before
    // the end of input is noticed. The second is well formed and only one level too deep: C plus
    // kMaxXmlDepth children.
    write(deep);
    try {
      TBdDriver::ReadServerConfig(path);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      // Only the start of the message is compared, since the position differs between the two
      // texts. Both have no line break, so the line is 1.
      EXPECT_TRUE(e.Message.startsWith("The elements are nested too deeply (line 1, position "))
          << qPrintable(e.Message);
    }
  }
}

// The dictionary key of a group path: a "\" or "&" inside a name escaped, so
// that the key reads back as the same names.
TEST(BdHelpers, GroupPathKeys) {
  struct Case {
    QStringList levels;
    const char* key;
  };
  // A bare "&" separates levels. The names \& and && become \\\& and \&\&, joined as \\\&&\&\&.
  // Empty names are kept, so an empty first and last level around "x" give "&x&".
  const Case cases[] = {
      {{"Company"}, "Company"},
      {{"Company", "Moscow", "Sales"}, "Company&Moscow&Sales"},
      {{"Company", "R&D"}, "Company&R\\&D"},
      {{"a\\b", "c"}, "a\\\\b&c"},
      {{"\\&", "&&"}, "\\\\\\&&\\&\\&"},
      {{"", "x", ""}, "&x&"},
      {{QString::fromUtf8("Отдел № 5")}, "Отдел № 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(GroupPathKey(c.levels).toStdString(), c.key);
    // Reading the key back must restore the same list; otherwise two different paths could share
    // one dictionary entry.
    EXPECT_EQ(GroupPathLevels(GroupPathKey(c.levels)), c.levels);
  }
  EXPECT_TRUE(GroupPathKey({}).isEmpty());
}

// Parts are compared as numbers, so 3.6.10 is later than 3.6.2 and 10.0.0 later than 4.0.0, which
// a text comparison would get wrong. A version without exactly three parts is never at least
// anything. Reading stops at the first part that differs: "4.x.0" passes against 3.6.0 because 4
// exceeds 3, but fails against 4.0.0, where the "x" has to be read.
TEST(BdHelpers, VersionAtLeast) {
  struct Case {
    const char* version;
    bool g360, g362, g400;
  };
  for (const Case& c : {Case{"3.6.10", true, true, false}, Case{"4.0.0", true, true, true},
                        Case{"3.5.99", false, false, false}, Case{"3.6.0", true, false, false},
                        Case{"3.6.2", true, true, false}, Case{"10.0.0", true, true, true},
                        Case{"4.0", false, false, false}, Case{"3.6.0.1", false, false, false},
                        Case{"", false, false, false}, Case{"4.x.0", true, true, false},
                        Case{"x.6.0", false, false, false}}) {
    EXPECT_EQ(TBdDriver::VersionAtLeast(c.version, "3.6.0"), c.g360) << c.version;
    EXPECT_EQ(TBdDriver::VersionAtLeast(c.version, "3.6.2"), c.g362) << c.version;
    EXPECT_EQ(TBdDriver::VersionAtLeast(c.version, "4.0.0"), c.g400) << c.version;
  }
}

// Accepts year-first and year-last dates with dots or hyphens, provided the year has four digits.
// Outer blanks and single-digit days or months are allowed, a time after the date is not. The date
// must exist: 29 February 2024 does, 31 February does not, and QDate has no year 0.
TEST(BdHelpers, TryStrToDate) {
  struct Case {
    const char* text;
    QDate expected;  // invalid: refused
  };
  for (const Case& c :
       {Case{"2024-01-31", QDate(2024, 1, 31)}, Case{"31.01.2024", QDate(2024, 1, 31)},
        Case{"31-01-2024", QDate(2024, 1, 31)}, Case{" 1.2.2024 ", QDate(2024, 2, 1)},
        Case{"2024.02.29", QDate(2024, 2, 29)}, Case{"31.02.2024", QDate()},
        Case{"01.02.24", QDate()}, Case{"24-02-01", QDate()}, Case{"2024-01-31 10:00", QDate()},
        Case{"31.01", QDate()}, Case{"", QDate()}, Case{"aa.bb.cccc", QDate()},
        Case{"31.13.2024", QDate()}, Case{"01.01.0000", QDate()}}) {
    // Starts as a valid date, so a refused text passes only if the call resets the output to an
    // invalid one.
    QDate d = QDate::currentDate();
    EXPECT_EQ(TBdDriver::TryStrToDate(c.text, d), c.expected.isValid()) << c.text;
    EXPECT_EQ(d, c.expected) << c.text;
  }
}

// Letter case and surrounding braces don't matter for a UUID, but its last group must have exactly
// twelve hexadecimal digits: the refused ones have eleven, thirteen or a "g". An address needs one
// "@", text before it, no blank and a dot in the domain.
TEST(BdHelpers, UuidAndEmailSyntax) {
  for (const auto& [text, ok] : std::initializer_list<std::pair<const char*, bool>>{
           {"0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D", true},
           {"{0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d}", true},
           {"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5", false},
           {"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5dd", false},
           {"0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5g", false},
           {"", false}}) {
    EXPECT_EQ(TBdDriver::IsValidUUID(text), ok) << text;
  }
  for (const auto& [text, ok] :
       std::initializer_list<std::pair<const char*, bool>>{{"ivan@example.com", true},
                                                           {"a.b+c@mail.example.ru", true},
                                                           {"ivan@example", false},
                                                           {"iv an@example.com", false},
                                                           {"ivan@ex@ample.com", false},
                                                           {"@example.com", false},
                                                           {"", false}}) {
    EXPECT_EQ(TBdDriver::IsValidEmail(text), ok) << text;
  }
}

// The address check gives the answer of the pattern it stands for, for every
// UTF-16 unit in every place of an address and for the shapes around its dot,
// '@' and end.
TEST(BdHelpers, EmailSyntaxAgreesWithItsPattern) {
  const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
  auto agree = [&](const QString& text) {
    // The text may hold control characters or half a surrogate pair, so a failure prints its bytes
    // in hexadecimal.
    EXPECT_EQ(TBdDriver::IsValidEmail(text), pattern.match(text).hasMatch())
        << qPrintable(QString::fromLatin1(text.toUtf8().toHex(' ')));
  };
  for (const char* text : {"a@b.c", "a@.b", "a@b.", "a@.", "a@b..c", ".@b.c", "a@b.c.", "a@b.c\n",
                           "a@b.c\n\n", "a@b.c\r\n", "\na@b.c", "a@b.c ", "a@@b.c", "a@b@c.d", "a@",
                           "@", ".", "a.b@c", "a@b.c\t"})
    agree(QString::fromLatin1(text));
  const std::pair<const char*, const char*> places[] = {
      {"", "@b.c"}, {"a", "b@c.d"}, {"a@", ".c"}, {"a@b", "c"}, {"a@b.c", ""}};
  // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and never end the loop.
  // The range includes lone surrogates, which make the subject invalid UTF-16 and so give no
  // match; the check has to refuse them as well.
  for (int u = 0; u <= 0xFFFF; ++u)
    for (const auto& [before, after] : places)
      agree(QLatin1String(before) + QChar(char16_t(u)) + QLatin1String(after));
  // A complete surrogate pair is valid text, which the loop can't produce from single units.
  agree(QString::fromUtf16(u"\U0001F600@b.c"));
  agree(QString::fromUtf16(u"a@b.c\u2028"));
}
