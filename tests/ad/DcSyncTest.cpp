// The whole program in automatic mode against the Samba domain controller,
// with the account's shipped defaults ("Chase referrals" on, paged search),
// over LDAPS trusted as OpenLDAP's tools are told to (LDAPTLS_CACERT).
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>
#include <optional>

#include "ad/AdDcTest.h"
#include "support/AutoProgram.h"
#include "support/DcUnit.h"
#include "support/ProgramSetup.h"
#include "support/ServiceDouble.h"
#include "support/SyncReadBack.h"
#include "support/VexmoraTestDb.h"

using vxtest::ServiceDouble;
using vxtest::TestServers;

namespace {

QString guidText(const QByteArray& b) {
  if (b.size() != 16) return {};
  QByteArray r = b;
  std::swap(r[0], r[3]);
  std::swap(r[1], r[2]);
  std::swap(r[4], r[5]);
  std::swap(r[6], r[7]);
  return QUuid::fromRfc4122(r).toString(QUuid::WithoutBraces).toLower();
}

// An 8x8 grey JPEG with a comment that tells it from the others.
QByteArray photoOf(const QByteArray& comment) {
  auto seg = [](char marker, const QByteArray& data) {
    const int n = int(data.size()) + 2;
    return QByteArray("\xff", 1) + marker + char(n >> 8) + char(n & 0xff) + data;
  };
  return QByteArray("\xff\xd8", 2) +
         seg('\xe0', QByteArray("JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 14)) +
         seg('\xfe', comment) + seg('\xdb', QByteArray(1, '\0') + QByteArray(64, '\x01')) +
         seg('\xc0', QByteArray("\x08\x00\x08\x00\x08\x01\x01\x11\x00", 9)) +
         seg('\xc4', QByteArray(1, '\0') + QByteArray(1, '\x01') + QByteArray(16, '\0')) +
         seg('\xc4', QByteArray(1, '\x10') + QByteArray(1, '\x01') + QByteArray(16, '\0')) +
         seg('\xda', QByteArray("\x01\x01\x00\x00\x3f\x00", 6)) + QByteArray("\x3f\xff\xd9", 3);
}

class DcSync : public ::testing::Test {
 protected:
  void SetUp() override {
    VX_NEED_ADDC();
    ASSERT_TRUE(program_.isValid());
    ASSERT_TRUE(db_.create("vxad")) << db_.error().toStdString();
    ASSERT_TRUE(db_.writeServerConfig(program_.path("common")));
    ServiceDouble::Options o;
    o.rememberKeys = true;
    double_ = std::make_unique<ServiceDouble>(o);
    ASSERT_TRUE(double_->start());
    program_.useService(*double_);
    program_.setEnv("LDAPTLS_CACERT", TestServers::addc().caFile());
    unit_ = std::make_unique<vxtest::DcUnit>("Синхронизация");
    QString out;
    ASSERT_TRUE(unit_->create(&out)) << out.toStdString();
  }

  bool add(const QString& ldif) {
    QString out;
    const bool ok = vxtest::ldapModify(TestServers::addc(), ldif, &out);
    if (!ok) ADD_FAILURE() << out.toStdString();
    return ok;
  }
  bool modify(const QString& ldif) {
    QString out;
    const bool ok = vxtest::ldapModify(TestServers::addc(), ldif, &out, false);
    if (!ok) ADD_FAILURE() << out.toStdString();
    return ok;
  }
  static QString unitLdif(const QString& dn, const QString& name) {
    return vxtest::DcUnit::unitLdif(dn, name);
  }
  static QString userLdif(const QString& dn, const QString& sam,
                          const QList<QPair<QString, QString>>& attrs, int uac = 512,
                          const QByteArray& photo = {}) {
    return vxtest::DcUnit::userLdif(dn, sam, attrs, uac, photo);
  }
  // The attributes of an entry as the DC holds them, read with the admin's
  // session.
  QString dcValue(const QString& dn, const QString& attr) {
    TLDAPSession l;
    vxtest::openDcSession(l);
    return l.Lookup(dn, "(objectClass=*)", attr, LDAP_SCOPE_BASE);
  }
  QByteArray dcGuid(const QString& dn) {
    TLDAPSession l;
    vxtest::openDcSession(l);
    TLdapEntryList list;
    l.Search("(objectClass=*)", dn, LDAP_SCOPE_BASE, {"objectGUID"}, false, &list);
    if (list.Count() == 0) return {};
    TLdapAttribute* a = list[0]->Attributes()->AttributeOf("objectGUID");
    return a && a->ValueCount() > 0 ? a->Values(0)->Data() : QByteArray();
  }

  QString snapshot() { return vxtest::syncedRows(db_); }
  QStringList ops() const { return vxtest::runOperations(*double_); }
  std::optional<vxtest::ServiceRequest> request(const QString& op, int nth = 0) const {
    return vxtest::nthRequest(*double_, op, nth);
  }
  QString id(const QString& sql) { return db_.scalar(sql).toString().toLower(); }
  std::string context() const { return program_.context().toStdString(); }

  vxtest::AutoProgram program_;
  vxtest::VexmoraTestDb db_;
  std::unique_ptr<ServiceDouble> double_;
  std::unique_ptr<vxtest::DcUnit> unit_;
};

TEST_F(DcSync, SynchronisesRepeatsWithoutChangesAndFollowsAMoveAndARename) {
  // Nested units with Cyrillic names and one with a comma, users with every
  // mapped attribute and photos, a disabled user, one whose employeeID holds
  // the company's own personnel number.
  const QString unit = unit_->dn(), unitName = unit_->name(), tag = unit_->tag();
  const QString sales = "OU=Отдел продаж," + unit, store = "OU=Склад\\, логистика," + sales;
  ASSERT_TRUE(add(unitLdif(sales, "Отдел продаж") + unitLdif(store, "Склад, логистика")));
  const QString ivan = "CN=Иван Петров," + sales, anna = "CN=Анна Смирнова," + store,
                oleg = "CN=Олег Кузнецов," + unit;
  const QByteArray ivanPhoto = photoOf("ivan " + tag.toUtf8());
  ASSERT_TRUE(add(
      userLdif(ivan, "ip" + tag,
               {{"givenName", "Иван"},
                {"sn", "Петров"},
                {"middleName", "Сергеевич"},
                {"employeeNumber", "7001"},
                {"employeeID", "П-7001"},
                {"description", "Менеджер по продажам"},
                {"telephoneNumber", "8 (912) 345-67-89"},
                {"mail", "ivan.petrov@vxad.test"},
                {"title", "Менеджер"},
                {"pager", "123456"},
                {"streetAddress", "ул. Ленина, 1"}},
               512, ivanPhoto) +
      userLdif(anna, "as" + tag, {{"givenName", "Анна"}, {"sn", "Смирнова"}, {"employeeNumber", "7002"}},
               514) +
      userLdif(oleg, "ok" + tag, {{"givenName", "Олег"}, {"sn", "Кузнецов"}})));

  QString error;
  ASSERT_TRUE(program_.writeSetup(vxtest::adSetup(unit_->rdn(), "msDS-cloudExtensionAttribute1"),
                                  &error))
      << error.toStdString();
  ASSERT_EQ(program_.run(), 0) << context();

  // Groups below the root group (the base DN), named by "ou".
  EXPECT_EQ(db_.rows("SELECT g.name, coalesce(p.name, '-') FROM employeegroup g LEFT JOIN "
                     "employeegroup p ON g.parentid = p._id ORDER BY g.name")
                .join('\n')
                .toStdString(),
            QStringList({"DC=vxad,DC=test|-", "Отдел продаж|" + unitName,
                         unitName + "|DC=vxad,DC=test", "Склад, логистика|Отдел продаж"})
                .join('\n')
                .toStdString())
      << context();
  const QString salesId = id("SELECT cast(_id as varchar(50)) FROM employeegroup WHERE name = "
                             "'Отдел продаж'");
  const QString storeId = id("SELECT cast(_id as varchar(50)) FROM employeegroup WHERE name = "
                             "'Склад, логистика'");

  // Every mapped field, read back from the database.
  ASSERT_EQ(db_.count("employee"), 3) << context();
  EXPECT_EQ(db_.rows("SELECT firstname, secondname, lastname, tablenumber, residentialaddress, "
                     "comment, lower(cast(employeegroupid as varchar(50))), "
                     "lower(cast(adid as varchar(50))), islocked FROM employee WHERE tablenumber "
                     "= 7001"),
            QStringList{"Иван|Сергеевич|Петров|7001|ул. Ленина, 1|Менеджер по продажам|" +
                        salesId + "|" + guidText(dcGuid(ivan)) + "|false"});
  const QString ivanId = id("SELECT cast(_id as varchar(50)) FROM employee WHERE tablenumber = 7001");
  const QString annaId = id("SELECT cast(_id as varchar(50)) FROM employee WHERE tablenumber = 7002");
  EXPECT_EQ(db_.rows("SELECT p.name FROM employee e JOIN employeeposition p ON p._id = "
                     "e.employeepositionid"),
            QStringList{"Менеджер"});
  EXPECT_EQ(db_.scalar("SELECT photo FROM employeephoto WHERE photonumber = 1").toByteArray(),
            ivanPhoto);
  EXPECT_EQ(db_.rows("SELECT lower(cast(employeeid as varchar(50))), email, description FROM "
                     "emailaddresses"),
            QStringList{ivanId + "|ivan.petrov@vxad.test|AD"});
  EXPECT_EQ(db_.rows("SELECT countrycode, citycode, number, description FROM phonenumbers"),
            QStringList{"+7|912|3456789|AD"});
  EXPECT_EQ(id("SELECT lower(cast(employeegroupid as varchar(50))) FROM employee WHERE "
               "tablenumber = 7002"),
            storeId);

  // The ids, read back from the DC; the personnel number stays.
  EXPECT_EQ(dcValue(ivan, "msDS-cloudExtensionAttribute1").toLower(), ivanId);
  EXPECT_EQ(dcValue(anna, "msDS-cloudExtensionAttribute1").toLower(), annaId);
  EXPECT_EQ(dcValue(ivan, "employeeID"), "П-7001");

  // The service: the key of "pager", the lock of the disabled account.
  const auto key = request("ForceAssignAcsKeyForEmployee");
  ASSERT_TRUE(key.has_value()) << ops().join(',').toStdString();
  EXPECT_EQ(key->param("employeeId")->text.toLower(), ivanId);
  EXPECT_EQ(key->param("keyData")->child("KeyNumber")->text, "123456");
  const auto lock = request("LockAcsEmployee");
  ASSERT_TRUE(lock.has_value()) << ops().join(',').toStdString();
  EXPECT_EQ(lock->param("isLocked")->text, "true");
  EXPECT_EQ(lock->param("ids")->children.value(0).text.toLower(), annaId);
  for (const auto& r : double_->requests())
    EXPECT_TRUE(r.problems.isEmpty())
        << r.operation.toStdString() << ": " << r.problems.join("; ").toStdString();
  const QStringList log = program_.logLines();
  EXPECT_TRUE(log.contains("Создано сотрудников: 3")) << context();
  EXPECT_TRUE(log.filter("Ошибка").isEmpty()) << context();

  // What the service did lands in the database, as the real one does it.
  ASSERT_TRUE(db_.sql("UPDATE employee SET islocked = true WHERE _id = '" + annaId + "'"));

  // A second run writes nothing, to the database, the service or the DC.
  const QString before = snapshot();
  const QString changed = dcValue(ivan, "whenChanged");
  double_->clear();
  ASSERT_EQ(program_.run(), 0) << context();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(ops(), QStringList{"GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees"})
      << context();
  EXPECT_EQ(dcValue(ivan, "whenChanged"), changed);

  // Ivan moves into the store unit, Oleg is renamed: the one is moved by the
  // service, the other keeps his employee under the new name.
  ASSERT_TRUE(modify("dn: " + ivan + "\nchangetype: modrdn\nnewrdn: CN=Иван Петров\n"
                     "deleteoldrdn: 1\nnewsuperior: " + store + "\n\n"));
  ASSERT_TRUE(modify("dn: " + oleg + "\nchangetype: modrdn\nnewrdn: CN=Олег Кузнецов-Белов\n"
                     "deleteoldrdn: 1\n\n"));
  ASSERT_TRUE(modify("dn: CN=Олег Кузнецов-Белов," + unit +
                     "\nchangetype: modify\nreplace: sn\nsn: Кузнецов-Белов\n\n"));
  double_->clear();
  ASSERT_EQ(program_.run(), 0) << context();
  const auto moved = request("MoveEmployeesToGroup");
  ASSERT_TRUE(moved.has_value()) << ops().join(',').toStdString();
  EXPECT_EQ(moved->param("groupId")->text.toLower(), storeId);
  EXPECT_EQ(moved->param("employeesIDs")->children.value(0).text.toLower(), ivanId);
  EXPECT_EQ(db_.count("employee"), 3) << context();
  EXPECT_EQ(db_.rows("SELECT lastname FROM employee WHERE firstname = 'Олег'"),
            QStringList{"Кузнецов-Белов"});
}

// The id goes back only where the schema lets it in, and never over the
// directory's own data: employeeID (the grid's fixed row "Id") takes at most 16
// characters on a domain controller and often holds personnel numbers.
struct WriteBackCase {
  const char* name;
  const char* attribute;
  int exitCode;
  const char* once;       // the one line of the log that says why, or empty
  bool idsWritten;        // the users without a value get the id
};

void PrintTo(const WriteBackCase& c, std::ostream* os) { *os << c.name; }

class DcWriteBack : public DcSync, public ::testing::WithParamInterface<WriteBackCase> {};

TEST_P(DcWriteBack, LeavesWhatIsNoIdAlone) {
  const WriteBackCase& c = GetParam();
  const QString tag = unit_->tag();
  const QString held = "CN=Елена Орлова," + unit_->dn(), free = "CN=Наталья Белова," + unit_->dn();
  ASSERT_TRUE(add(userLdif(held, "eo" + tag,
                           {{"givenName", "Елена"}, {"sn", "Орлова"}, {c.attribute, "П-1001"}}) +
                  userLdif(free, "nb" + tag, {{"givenName", "Наталья"}, {"sn", "Белова"}})));
  QString error;
  vxtest::ProgramSetup p = vxtest::adSetup(unit_->rdn(), c.attribute);
  if (QString(c.attribute) == "employeeID") {
    // The fixed row, not an added one.
    p.addTags = QStringList{"streetAddress=Адрес"};
    p.tags.replaceInStrings("vxid=19", "vxid=3");
    p.tags.replaceInStrings("residentialaddress=20", "residentialaddress=19");
  }
  ASSERT_TRUE(program_.writeSetup(p, &error)) << error.toStdString();
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(program_.run(), c.exitCode) << context();
    const QStringList log = program_.logLines();
    EXPECT_TRUE(log.filter("Ошибка записи атрибута").isEmpty()) << context();
    if (*c.once) EXPECT_EQ(log.filter(c.once).size(), run + 1) << context();
    EXPECT_EQ(dcValue(held, c.attribute), "П-1001");
    const QString freeId =
        id("SELECT cast(_id as varchar(50)) FROM employee WHERE firstname = 'Наталья'");
    ASSERT_FALSE(freeId.isEmpty()) << context();
    EXPECT_EQ(dcValue(free, c.attribute).toLower(), c.idsWritten ? freeId : QString());
  }
  EXPECT_EQ(db_.count("employee"), 2) << context();
}

INSTANTIATE_TEST_SUITE_P(
    Schema, DcWriteBack,
    ::testing::Values(
        WriteBackCase{"tooShort", "employeeID", 8,
                      "Id сотрудника не записывается в каталог: атрибут employeeID принимает не "
                      "более 16 знаков, а id сотрудника — 36",
                      false},
        WriteBackCase{"multiValued", "carLicense", 8,
                      "Id сотрудника не записывается в каталог: атрибут carLicense многозначный",
                      false},
        WriteBackCase{"roomy", "msDS-cloudExtensionAttribute1", 0,
                      "Атрибут msDS-cloudExtensionAttribute1 у 1 пользователей хранит другие "
                      "данные: id сотрудника в него не записан",
                      true}),
    [](const auto& info) { return std::string(info.param.name); });

// An unattended run trusts what OpenLDAP's tools are told to trust on the
// machine; without it the DC's certificate is refused (no start-up connection).
struct TrustCase {
  const char* name;
  const char* how;  // "env", "ldaprc", "folder" or "none"
  int exitCode;
};

void PrintTo(const TrustCase& c, std::ostream* os) { *os << c.name; }

class DcTrust : public DcSync, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(DcTrust, TakesTheTrustOfOpenLdapsTools) {
  const TrustCase& c = GetParam();
  const QString ca = TestServers::addc().caFile(), how = c.how;
  if (how == "env")
    program_.setEnv("LDAPTLS_CACERT", ca);
  else
    program_.unsetEnv("LDAPTLS_CACERT");
  if (how == "ldaprc") {
    QFile rc(program_.path("home/.ldaprc"));
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
    rc.write(("TLS_CACERT " + ca + "\n").toUtf8());
  } else if (how == "folder") {
    QDir().mkpath(program_.path("cas"));
    ASSERT_TRUE(QFile::copy(ca, program_.path("cas/corp-ca.pem")));
    program_.setEnv("LDAPTLS_CACERTDIR", program_.path("cas"));
  }
  ASSERT_TRUE(add(userLdif("CN=Пётр Волков," + unit_->dn(), "pv" + unit_->tag(),
                           {{"givenName", "Пётр"}, {"sn", "Волков"}})));
  QString error;
  ASSERT_TRUE(program_.writeSetup(vxtest::adSetup(unit_->rdn(), "msDS-cloudExtensionAttribute1"),
                                  &error))
      << error.toStdString();
  EXPECT_EQ(program_.run(), c.exitCode) << context();
  EXPECT_EQ(db_.count("employee"), c.exitCode == 0 ? 1 : 0) << context();
}

INSTANTIATE_TEST_SUITE_P(OpenLdap, DcTrust,
                         ::testing::Values(TrustCase{"variable", "env", 0},
                                           TrustCase{"ldaprc", "ldaprc", 0},
                                           TrustCase{"folder", "folder", 0},
                                           TrustCase{"none", "none", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every one-level search of the domain root meets the reference to the
// configuration partition: a run ends clean whether it is chased or not.
class DcRootReference : public DcSync, public ::testing::WithParamInterface<bool> {};

TEST_P(DcRootReference, IsNoFailureOfTheRun) {
  ASSERT_TRUE(add(userLdif("CN=Ирина Зимина," + unit_->dn(), "iz" + unit_->tag(),
                           {{"givenName", "Ирина"}, {"sn", "Зимина"}})));
  vxtest::ProgramSetup p = vxtest::adSetup(unit_->rdn(), "msDS-cloudExtensionAttribute1");
  p.chaseReferrals = GetParam();
  QString error;
  ASSERT_TRUE(program_.writeSetup(p, &error)) << error.toStdString();
  EXPECT_EQ(program_.run(), 0) << context();
  EXPECT_TRUE(program_.logLines().filter("неполон").isEmpty()) << context();
  EXPECT_EQ(db_.count("employee"), 1) << context();
}

INSTANTIATE_TEST_SUITE_P(ChaseReferrals, DcRootReference, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "on" : "off"; });

// The company's whole tree as the fixture filled it: nested units, one with a
// comma, a unit of more than 1,000 users (paged), disabled accounts; read
// only (no id is written back), so that it runs beside the other tests.
TEST_F(DcSync, CopiesTheCompanysTree) {
  const TestServers& dc = TestServers::addc();
  vxtest::ProgramSetup p = vxtest::adSetup("OU=Компания", "msDS-cloudExtensionAttribute1");
  p.tags.removeAll("vxid=19");
  QString error;
  ASSERT_TRUE(program_.writeSetup(p, &error)) << error.toStdString();
  ASSERT_EQ(program_.run(600000), 0) << context();
  const int users = dc.intValue("ADDC_USERS_TOTAL") - 3;  // less those in CN=Users
  EXPECT_EQ(db_.count("employee"), users) << context();
  EXPECT_EQ(db_.rows("SELECT g.name FROM employeegroup g JOIN employeegroup p ON g.parentid = "
                     "p._id WHERE p.name = 'Компания' ORDER BY g.name"),
            (QStringList{"Группы", "Москва", "Производство", "Санкт-Петербург",
                         "Склад, логистика"}));
  EXPECT_EQ(db_.count("employee e JOIN employeegroup g ON g._id = e.employeegroupid",
                      "g.name = 'Производство'"),
            dc.intValue("ADDC_BIG_UNIT_USERS"));
  // Three disabled in the small units, one in each hundred of the large one.
  const auto lock = request("LockAcsEmployee");
  ASSERT_TRUE(lock.has_value()) << ops().join(',').toStdString();
  EXPECT_EQ(lock->param("ids")->children.size(), 3 + dc.intValue("ADDC_BIG_UNIT_USERS") / 100);
  EXPECT_TRUE(program_.logLines().filter("Ошибка").isEmpty()) << context();
}

// A preview on the DC: it reads what the run reads and writes nothing (the
// database's row triggers, the double's request log, the uSNChanged of every
// entry of the test's unit); each row it lists is found where the real run
// that follows it put it, and the run's counts are the preview's.
class DcPreview : public DcSync {
 protected:
  struct Row {
    QString kind, name, dn, id, field, oldValue, newValue;
  };

  // "dn|uSNChanged" of the unit and everything below it.
  QStringList usnBelow(const QString& dn) {
    TLDAPSession l;
    vxtest::openDcSession(l);
    TLdapEntryList list;
    l.Search("(objectClass=*)", dn, LDAP_SCOPE_SUBTREE, {"uSNChanged"}, false, &list);
    QStringList out;
    for (int i = 0; i < list.Count(); ++i) {
      TLdapAttribute* a = list[i]->Attributes()->AttributeOf("uSNChanged");
      out << list[i]->dn() + "|" +
                 (a && a->ValueCount() > 0 ? QString::fromUtf8(a->Values(0)->Data()) : "-");
    }
    out.sort();
    return out;
  }

  static QStringList csvFields(const QString& line) {
    QStringList out;
    QString cur;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
      const QChar ch = line[i];
      if (quoted) {
        if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
          cur += '"';
          ++i;
        } else if (ch == '"') {
          quoted = false;
        } else {
          cur += ch;
        }
      } else if (ch == '"') {
        quoted = true;
      } else if (ch == ',') {
        out << cur;
        cur.clear();
      } else {
        cur += ch;
      }
    }
    out << cur;
    return out;
  }

  // The summary lines that count what a run did, from line `from` of the log on.
  QStringList counts(qsizetype from) const {
    static const QRegularExpression re("^[А-Яа-яЁё -]+: \\d+$");
    QStringList out = program_.logLines().mid(from).filter(re);
    out.removeIf([](const QString& l) { return l.startsWith("Предпросмотр"); });
    return out;
  }

  // The row triggers, made once.
  bool audit() {
    if (!audited_) audited_ = db_.auditRowWrites();
    if (!audited_) ADD_FAILURE() << db_.error().toStdString();
    return audited_;
  }

  // Runs the preview, checks that it wrote nothing, and returns its rows.
  QList<Row> preview(QStringList* previewCounts) {
    audit();
    const qsizetype dbRows = db_.rowWrites().size();
    const QStringList usn = usnBelow(unit_->dn());
    const QString before = snapshot();
    double_->clear();
    const qsizetype from = program_.logLines().size();
    program_.setArguments({"-n"});
    EXPECT_EQ(program_.run(), 0) << context();
    program_.setArguments({});
    EXPECT_EQ(db_.rowWrites().mid(dbRows).join('\n').toStdString(), "");
    EXPECT_EQ(snapshot().toStdString(), before.toStdString());
    // Reads (the keys of the employees) are what a run reads.
    EXPECT_EQ(ops().filter(QRegularExpression("^(?!Get)")).join('\n').toStdString(), "")
        << context();
    EXPECT_EQ(usnBelow(unit_->dn()).join('\n').toStdString(), usn.join('\n').toStdString());
    *previewCounts = counts(from);
    const QStringList saved =
        program_.logLines().mid(from).filter(QRegularExpression("^Предпросмотр записан в файл "));
    QList<Row> rows;
    if (saved.size() != 1) {
      ADD_FAILURE() << context();
      return rows;
    }
    QFile csv(saved[0].mid(QString("Предпросмотр записан в файл ").size()));
    EXPECT_TRUE(csv.open(QIODevice::ReadOnly)) << csv.fileName().toStdString();
    const QStringList lines = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
    for (const QString& line : lines.mid(1)) {
      const QStringList f = csvFields(line);
      if (f.size() != 7) {
        ADD_FAILURE() << line.toStdString();
        continue;
      }
      rows << Row{f[0], f[1], f[2], f[3], f[4], f[5], f[6]};
    }
    return rows;
  }

  // The ids the service was asked to lock (true) or unlock.
  QStringList lockIds(bool lock) const {
    QStringList out;
    for (const auto& r : double_->requests())
      if (r.operation == "LockAcsEmployee" && r.param("isLocked") &&
          r.param("isLocked")->text == (lock ? "true" : "false"))
        for (const auto& c : r.param("ids")->children) out << c.text.toLower();
    return out;
  }

  // The real run; each row of the preview is checked where it landed.
  void runAndFind(const QList<Row>& rows, const QStringList& previewCounts) {
    ASSERT_TRUE(audit());
    const qsizetype dbRows = db_.rowWrites().size();
    double_->clear();
    const qsizetype from = program_.logLines().size();
    ASSERT_EQ(program_.run(), 0) << context();
    EXPECT_EQ(counts(from).join('\n').toStdString(), previewCounts.join('\n').toStdString());
    const QStringList writes = db_.rowWrites().mid(dbRows);
    int created = 0;
    for (const Row& r : rows) {
      SCOPED_TRACE((r.kind + ": " + r.name + " " + r.dn + " " + r.newValue).toStdString());
      // The employee's id: the run wrote it back to the DC.
      const QString empId = !r.id.isEmpty() ? r.id.toLower()
                            : r.dn.isEmpty()
                                ? QString()
                                : dcValue(r.dn, "msDS-cloudExtensionAttribute1").toLower();
      if (r.kind == "Создан сотрудник") {
        ++created;
        EXPECT_TRUE(writes.contains("employee INSERT " + empId)) << writes.join('\n').toStdString();
      } else if (r.kind == "Создана группа") {
        EXPECT_EQ(db_.count("employeegroup", "name = '" + r.name.section(" / ", -1) + "'"), 1);
      } else if (r.kind == "Создана должность") {
        EXPECT_EQ(db_.count("employeeposition", "name = '" + r.name + "'"), 1);
      } else if (r.kind == "Записан идентификатор в каталог") {
        EXPECT_EQ(r.field, "msDS-cloudExtensionAttribute1");
        EXPECT_EQ(empId.size(), 36);
      } else if (r.kind == "Назначен ключ") {
        bool found = false;
        for (const auto& q : double_->requests())
          found |= q.operation == "ForceAssignAcsKeyForEmployee" &&
                   q.param("employeeId")->text.toLower() == empId &&
                   q.param("keyData")->child("KeyNumber")->text == r.newValue;
        EXPECT_TRUE(found) << ops().join(',').toStdString();
      } else if (r.kind == "Заблокирован" || r.kind == "Разблокирован") {
        EXPECT_TRUE(lockIds(r.kind == "Заблокирован").contains(empId)) << empId.toStdString();
      } else if (r.kind == "Перемещен в группу") {
        bool found = false;
        for (const auto& q : double_->requests())
          if (q.operation == "MoveEmployeesToGroup")
            for (const auto& c : q.param("employeesIDs")->children)
              found |= c.text.toLower() == empId;
        EXPECT_TRUE(found) << ops().join(',').toStdString();
      } else if (r.kind == "Записан e-mail") {
        EXPECT_EQ(db_.count("emailaddresses", "lower(cast(employeeid as varchar(50))) = '" + empId +
                                                  "' AND email = '" + r.newValue + "'"),
                  1);
      } else if (r.kind == "Записан телефон") {
        EXPECT_GE(
            db_.count("phonenumbers", "lower(cast(employeeid as varchar(50))) = '" + empId + "'"),
            1);
      } else if (r.kind == "Добавлен столбец") {
        // Reported by the preview of a database the program had not opened.
        EXPECT_EQ(db_.count("information_schema.columns",
                            "table_name = '" + r.name.section('.', 0, 0) + "' AND column_name = '" +
                                r.name.section('.', 1) + "'"),
                  1);
      } else if (r.kind == "Записано фото") {
        EXPECT_EQ(
            db_.count("employeephoto", "lower(cast(employeeid as varchar(50))) = '" + empId + "'"),
            1);
      } else {
        ADD_FAILURE() << "a row this test does not look for";
      }
    }
    EXPECT_EQ(writes.filter(QRegularExpression("^employee INSERT ")).size(), created)
        << writes.join('\n').toStdString();
  }

  static QStringList kinds(const QList<Row>& rows) {
    QStringList out;
    for (const Row& r : rows) out << r.kind + ": " + r.name;
    return out;
  }

  bool audited_ = false;
};

TEST_F(DcPreview, WritesNothingAndTheRunAfterItDoesWhatItSaid) {
  const QString unit = unit_->dn(), tag = unit_->tag();
  const QString sales = "OU=Отдел продаж," + unit, ivan = "CN=Иван Петров," + sales,
                anna = "CN=Анна Смирнова," + unit;
  ASSERT_TRUE(
      add(unitLdif(sales, "Отдел продаж") +
          userLdif(ivan, "ip" + tag,
                   {{"givenName", "Иван"},
                    {"sn", "Петров"},
                    {"employeeNumber", "7101"},
                    {"telephoneNumber", "8 (912) 345-67-89"},
                    {"mail", "ivan.petrov@vxad.test"},
                    {"title", "Менеджер"},
                    {"pager", "223344"}},
                   512, photoOf("ivan " + tag.toUtf8())) +
          userLdif(anna, "as" + tag,
                   {{"givenName", "Анна"}, {"sn", "Смирнова"}, {"employeeNumber", "7102"}}, 514)));
  vxtest::ProgramSetup p = vxtest::adSetup(unit_->rdn(), "msDS-cloudExtensionAttribute1");
  QString error;
  ASSERT_TRUE(program_.writeSetup(p, &error)) << error.toStdString();

  QStringList previewCounts;
  {
    SCOPED_TRACE("first run");
    const QList<Row> rows = preview(&previewCounts);
    const QStringList k = kinds(rows);
    for (const char* want : {"Создан сотрудник: Петров Иван", "Создан сотрудник: Смирнова Анна",
                             "Назначен ключ: Петров Иван", "Заблокирован: Смирнова Анна",
                             "Записан e-mail: Петров Иван", "Записано фото: Петров Иван"})
      EXPECT_TRUE(k.contains(QString(want))) << want << "\n" << k.join('\n').toStdString();
    EXPECT_EQ(k.filter("Записан идентификатор в каталог").size(), 2) << k.join('\n').toStdString();
    EXPECT_EQ(db_.count("employee"), 0);
    runAndFind(rows, previewCounts);
    EXPECT_EQ(db_.count("employee"), 2) << context();
  }
  // What the service did lands in the database, as the real one does it.
  ASSERT_TRUE(db_.sql("UPDATE employee SET islocked = true WHERE tablenumber = 7102"));

  // Ivan moves up and Anna is enabled: a move and an unlock.
  ASSERT_TRUE(modify("dn: " + ivan +
                     "\nchangetype: modrdn\nnewrdn: CN=Иван Петров\n"
                     "deleteoldrdn: 1\nnewsuperior: " +
                     unit + "\n\n"));
  ASSERT_TRUE(modify("dn: " + anna +
                     "\nchangetype: modify\nreplace: userAccountControl\n"
                     "userAccountControl: 512\n\n"));
  {
    SCOPED_TRACE("a move and an unlock");
    const QList<Row> rows = preview(&previewCounts);
    const QStringList k = kinds(rows);
    EXPECT_TRUE(k.contains("Перемещен в группу: Петров Иван")) << k.join('\n').toStdString();
    EXPECT_TRUE(k.contains("Разблокирован: Смирнова Анна")) << k.join('\n').toStdString();
    runAndFind(rows, previewCounts);
  }
  {
    SCOPED_TRACE("nothing to do");
    // The service's move and unlock, in the database.
    ASSERT_TRUE(db_.sql("UPDATE employee SET islocked = false WHERE tablenumber = 7102"));
    ASSERT_TRUE(
        db_.sql("UPDATE employee SET employeegroupid = (SELECT _id FROM employeegroup "
                "WHERE name = '" +
                unit_->name() + "') WHERE tablenumber = 7101"));
    const QList<Row> rows = preview(&previewCounts);
    EXPECT_EQ(kinds(rows).join('\n').toStdString(), "");
    runAndFind(rows, previewCounts);
    EXPECT_EQ(ops(), QStringList{"GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees"})
        << context();
  }
}

// Off-boarding on the DC: a user deleted, and one disabled and moved to a unit
// that is not ticked, are locked by the next run with the option on (within
// its share), and left alone with it off or over the share.
struct GoneDcCase {
  const char* name;
  bool lockGone;
  int share;
  int exitCode;
  bool locked;
};

void PrintTo(const GoneDcCase& c, std::ostream* os) {
  *os << c.name;
}

class DcGone : public DcPreview, public ::testing::WithParamInterface<GoneDcCase> {};

TEST_P(DcGone, LocksTheDeletedAndTheLeaverOnlyWithTheOptionAndWithinTheShare) {
  const GoneDcCase& c = GetParam();
  const QString unit = unit_->dn(), tag = unit_->tag();
  vxtest::DcUnit leavers("Уволенные");
  QString out;
  ASSERT_TRUE(leavers.create(&out)) << out.toStdString();
  const QString ivan = "CN=Иван Гончаров," + unit, anna = "CN=Анна Белова," + unit,
                oleg = "CN=Олег Титов," + unit;
  ASSERT_TRUE(add(userLdif(ivan, "ig" + tag, {{"givenName", "Иван"}, {"sn", "Гончаров"}}) +
                  userLdif(anna, "ab" + tag, {{"givenName", "Анна"}, {"sn", "Белова"}}) +
                  userLdif(oleg, "ot" + tag, {{"givenName", "Олег"}, {"sn", "Титов"}})));
  vxtest::ProgramSetup p = vxtest::adSetup(unit_->rdn(), "msDS-cloudExtensionAttribute1");
  p.lockGone = c.lockGone;
  p.lockGoneShare = c.share;
  QString error;
  ASSERT_TRUE(program_.writeSetup(p, &error)) << error.toStdString();
  ASSERT_EQ(program_.run(), 0) << context();
  ASSERT_EQ(db_.count("employee"), 3) << context();
  const QString ivanId = dcValue(ivan, "msDS-cloudExtensionAttribute1").toLower(),
                annaId = dcValue(anna, "msDS-cloudExtensionAttribute1").toLower();
  ASSERT_EQ(ivanId.size(), 36);
  const QString ivanGuid = guidText(dcGuid(ivan));

  // Ivan is deleted, Anna disabled and moved to the leavers.
  ASSERT_TRUE(modify("dn: " + ivan + "\nchangetype: delete\n\n"));
  ASSERT_TRUE(modify("dn: " + anna +
                     "\nchangetype: modify\nreplace: userAccountControl\n"
                     "userAccountControl: 514\n\n"));
  ASSERT_TRUE(modify("dn: " + anna +
                     "\nchangetype: modrdn\nnewrdn: CN=Анна Белова\n"
                     "deleteoldrdn: 1\nnewsuperior: " +
                     leavers.dn() + "\n\n"));

  QStringList expected = c.locked ? QStringList{annaId, ivanId} : QStringList{};
  expected.sort();  // as the ids read back are
  if (c.exitCode == 0) {
    QStringList previewCounts;
    const QList<Row> rows = preview(&previewCounts);
    QStringList locked;
    for (const Row& r : rows)
      if (r.kind == "Заблокирован") locked << r.id.toLower();
    locked.sort();
    EXPECT_EQ(locked, expected);
  }
  double_->clear();
  EXPECT_EQ(program_.run(), c.exitCode) << context();
  QStringList locked = lockIds(true);
  locked.sort();
  EXPECT_EQ(locked, expected) << context();
  const QStringList log = program_.logLines();
  const QString reason = " заблокирован: учетная запись удалена или вне отмеченных подразделений";
  // Each lock line names what it was decided on: where the account is now,
  // or that the directory has no account of that id.
  EXPECT_EQ(
      log.contains("Сотрудник Белова Анна" + reason + " (CN=Анна Белова," + leavers.dn() + ")"),
      c.locked)
      << context();
  EXPECT_EQ(log.contains("Сотрудник Гончаров Иван" + reason + " (objectGUID " + ivanGuid +
                         " в каталоге нет)"),
            c.locked)
      << context();
  if (c.exitCode == 8) {
    EXPECT_TRUE(
        log.contains("Блокировка сотрудников удаленных учетных записей не выполнена: 2 из 3 "
                     "сотрудников, больше 10%"))
        << context();
  }
}

INSTANTIATE_TEST_SUITE_P(Offboarding, DcGone,
                         ::testing::Values(GoneDcCase{"off", false, 100, 0, false},
                                           GoneDcCase{"on", true, 100, 0, true},
                                           GoneDcCase{"overTheShare", true, 10, 8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The guards of the run on the DC, with the account's shipped defaults.
class DcGuards : public DcPreview {
 protected:
  // `n` users of their own below `unit`, with nothing but their names.
  static QString plainUsers(const QString& unit, const QString& tag, const QString& prefix, int n) {
    QString ldif;
    for (int i = 1; i <= n; ++i) {
      const QString name = QString("%1 %2").arg(prefix).arg(i);
      ldif +=
          userLdif("CN=" + name + "," + unit, QString("%1%2%3").arg(prefix.left(2)).arg(i).arg(tag),
                   {{"givenName", name}, {"sn", prefix}});
    }
    return ldif;
  }
  // The sync account of the fill: a plain domain account, which may read the
  // directory and write nothing in it.
  static void asSyncAccount(vxtest::ProgramSetup& p) {
    const TestServers& dc = TestServers::addc();
    p.user = dc.value("ADDC_SYNC_USER") + "@" + dc.value("ADDC_REALM");
    p.password = dc.value("ADDC_SYNC_PW");
  }
  bool setup(const vxtest::ProgramSetup& p) {
    QString error;
    const bool ok = program_.writeSetup(p, &error);
    if (!ok) ADD_FAILURE() << error.toStdString();
    return ok;
  }
  int lockCalls() const { return int(ops().count("LockAcsEmployee")); }
};

// A ticked unit renamed in the directory: the walk does not find it, so its
// people are no leavers. The run names the unit and locks nobody, with
// off-boarding on (its share not reached) or off.
TEST_F(DcGuards, ARenamedTickedUnitIsNamedAndLocksNobody) {
  vxtest::DcUnit branch("Branch");
  QString out;
  ASSERT_TRUE(branch.create(&out)) << out.toStdString();
  ASSERT_TRUE(add(plainUsers(branch.dn(), branch.tag(), "Филиал", 1) +
                  plainUsers(unit_->dn(), unit_->tag(), "Офис", 9)));
  vxtest::ProgramSetup p = vxtest::adSetup(unit_->rdn(), "msDS-cloudExtensionAttribute1");
  p.enRootGroups << branch.rdn();
  p.lockGone = true;
  ASSERT_TRUE(setup(p));
  ASSERT_EQ(program_.run(), 0) << context();
  ASSERT_EQ(db_.count("employee"), 10) << context();

  const QString ticked = branch.rdn();
  ASSERT_TRUE(branch.rename("Филиал Новосибирск " + branch.tag(), &out)) << out.toStdString();
  for (const bool lockGone : {true, false}) {
    SCOPED_TRACE(lockGone ? "off-boarding on" : "off-boarding off");
    p.lockGone = lockGone;
    ASSERT_TRUE(setup(p));
    double_->clear();
    EXPECT_EQ(program_.run(), 8) << context();
    EXPECT_TRUE(program_.logLines().contains("Отмеченное подразделение " + ticked +
                                             " не найдено в каталоге"))
        << context();
    EXPECT_EQ(lockCalls(), 0) << context();
    EXPECT_EQ(db_.count("employee", "islocked"), 0);
  }
}

// An account whose objectGUID the sync account may not read (an ACL denies
// it): met by the walk but not identified, so a gap and a failure named by
// its DN; its employee is not taken for a leaver.
TEST_F(DcGuards, AnAccountWhoseIdCannotBeReadIsAGapAndLocksNobody) {
  const QString hidden = "CN=Скрытый Сотрудник," + unit_->dn();
  ASSERT_TRUE(
      add(userLdif(hidden, "hid" + unit_->tag(), {{"givenName", "Скрытый"}, {"sn", "Сотрудник"}}) +
          plainUsers(unit_->dn(), unit_->tag(), "Офис", 9)));
  vxtest::ProgramSetup p = vxtest::adSetup(unit_->rdn(), "msDS-cloudExtensionAttribute1");
  p.lockGone = true;
  ASSERT_TRUE(setup(p));
  ASSERT_EQ(program_.run(), 0) << context();
  ASSERT_EQ(db_.count("employee"), 10) << context();

  // objectGUID's schemaIDGUID, denied to the sync account on that user.
  const QString sid = vxtest::dcSid(TestServers::addc().value("ADDC_SYNC_USER"));
  ASSERT_FALSE(sid.isEmpty());
  QString out;
  ASSERT_TRUE(
      vxtest::dcAddAces(hidden, "(OD;;RP;bf9679e7-0de6-11d0-a285-00aa003049e2;;" + sid + ")", &out))
      << out.toStdString();
  // A read-only account leaves the id unmapped.
  asSyncAccount(p);
  p.tags.removeAll("vxid=19");
  ASSERT_TRUE(setup(p));
  double_->clear();
  EXPECT_EQ(program_.run(), 8) << context();
  const QStringList log = program_.logLines();
  EXPECT_EQ(log.filter("Ошибка получения objectGUID для " + hidden + ": ").size(), 1) << context();
  EXPECT_TRUE(
      log.contains("Блокировка сотрудников удаленных учетных записей не выполнена: "
                   "каталог прочитан не полностью"))
      << context();
  EXPECT_EQ(lockCalls(), 0) << context();
  EXPECT_EQ(db_.count("employee", "islocked"), 0);
}

// The sync account as shipped in the fill, without the right to write the id
// attribute on the users, or with it delegated on the unit: the run asks the
// DC once before it writes, says so in one line and writes no id, or writes
// them all.
struct WriteRightCase {
  const char* name;
  bool delegated;
  int exitCode;
};
void PrintTo(const WriteRightCase& c, std::ostream* os) {
  *os << c.name;
}

class DcWriteRight : public DcGuards, public ::testing::WithParamInterface<WriteRightCase> {};

TEST_P(DcWriteRight, IsCheckedOnceBeforeTheFirstWrite) {
  const WriteRightCase& c = GetParam();
  if (c.delegated) {
    const QString sid = vxtest::dcSid(TestServers::addc().value("ADDC_SYNC_USER"));
    ASSERT_FALSE(sid.isEmpty());
    QString out;
    ASSERT_TRUE(vxtest::dcAddAces(unit_->dn(), "(A;CI;WP;;;" + sid + ")", &out))
        << out.toStdString();
  }
  ASSERT_TRUE(add(plainUsers(unit_->dn(), unit_->tag(), "Офис", 3)));
  vxtest::ProgramSetup p = vxtest::adSetup(unit_->rdn(), "msDS-cloudExtensionAttribute1");
  asSyncAccount(p);
  ASSERT_TRUE(setup(p));
  EXPECT_EQ(program_.run(), c.exitCode) << context();
  const QStringList log = program_.logLines();
  EXPECT_EQ(log.filter("Id сотрудника не записывается в каталог: ").size(), c.delegated ? 0 : 1)
      << context();
  EXPECT_TRUE(log.filter("Ошибка записи атрибута").isEmpty()) << context();
  ASSERT_EQ(db_.count("employee"), 3) << context();
  for (int i = 1; i <= 3; ++i) {
    const QString dn = QString("CN=Офис %1,%2").arg(i).arg(unit_->dn());
    EXPECT_EQ(dcValue(dn, "msDS-cloudExtensionAttribute1").size(), c.delegated ? 36 : 0)
        << dn.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(SyncAccount, DcWriteRight,
                         ::testing::Values(WriteRightCase{"plain", false, 8},
                                           WriteRightCase{"delegated", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// With "Обрабатывать блокировку в userAccountControl" on (as shipped in the
// tests' setup), an account past its accountExpires cannot log on: its
// employee is locked as a disabled one is, and unlocked once the date is
// moved on. Never (0, or the largest value) and a future date lock nobody.
TEST_F(DcGuards, AnExpiredAccountIsLockedAndUnlockedWhenItsDateMovesOn) {
  const QString unit = unit_->dn(), tag = unit_->tag();
  const QString expired = "CN=Истёк Срок," + unit;
  ASSERT_TRUE(add(
      userLdif(expired, "ex" + tag,
               {{"givenName", "Истёк"}, {"sn", "Срок"}, {"accountExpires", "132223104000000000"}}) +
      userLdif("CN=Никогда Ноль," + unit, "n0" + tag,
               {{"givenName", "Никогда"}, {"sn", "Ноль"}, {"accountExpires", "0"}}) +
      userLdif(
          "CN=Будущий Срок," + unit, "fu" + tag,
          {{"givenName", "Будущий"}, {"sn", "Срок"}, {"accountExpires", "157469184000000000"}}) +
      userLdif("CN=Без Срока," + unit, "no" + tag, {{"givenName", "Без"}, {"sn", "Срока"}})));
  vxtest::ProgramSetup p = vxtest::adSetup(unit_->rdn(), "msDS-cloudExtensionAttribute1");
  ASSERT_TRUE(p.userBlockFlag);
  ASSERT_TRUE(setup(p));
  ASSERT_EQ(program_.run(), 0) << context();
  const QString expiredId = dcValue(expired, "msDS-cloudExtensionAttribute1").toLower();
  ASSERT_EQ(expiredId.size(), 36) << context();
  EXPECT_EQ(lockIds(true), QStringList{expiredId}) << context();
  // The service's lock, in the database.
  ASSERT_TRUE(
      db_.sql("UPDATE employee SET islocked = true WHERE lower(cast(_id as varchar(50))) = '" +
              expiredId + "'"));

  ASSERT_TRUE(modify("dn: " + expired +
                     "\nchangetype: modify\nreplace: accountExpires\naccountExpires: "
                     "157469184000000000\n\n"));
  double_->clear();
  ASSERT_EQ(program_.run(), 0) << context();
  EXPECT_EQ(lockIds(false), QStringList{expiredId}) << context();
  EXPECT_TRUE(lockIds(true).isEmpty()) << context();
}

}  // namespace
