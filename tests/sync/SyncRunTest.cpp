/*
 * Runs the directory import end to end, with a fresh database, a fresh directory subtree and a
 * double of the service for each fixture test, then checks what reached each of the three. The
 * fixture wires them into a host object that hands the run its connections, options and attribute
 * mapping, and collects its log lines, state changes and new root groups. A test fills the
 * directory and seeds rows, starts the run, then compares database rows, recorded service calls,
 * counters and log text. The double records moves and locks without touching the database, so a
 * test that needs a second run applies them by SQL first. Parameterised tables cover failed
 * checks, import rules, ended runs, vanished accounts and unclear identities, and the later
 * fixtures add read order on a large level and previews compared with the run that follows.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "directory/LDAPClasses.h"
#include "directory/ReadAhead.h"
#include "platform/Interaction.h"
#include "service/VxSoapApi.h"
#include "support/AdLdif.h"
#include "support/ScopedEnv.h"
#include "support/ServiceDouble.h"
#include "support/SlapdLog.h"
#include "support/TestServers.h"
#include "support/VexmoraTestDb.h"
#include "sync/BdDriver.h"
#include "sync/StartUp.h"
#include "sync/SyncMapping.h"
#include "sync/SyncRun.h"

using vxtest::ServiceDouble;
using vxtest::ServiceReply;
using vxtest::TestServers;

namespace {

// The fixed rows of the mapping grid, then the rows the tests add.
const QStringList kGridRows{"ou",
                            "cn",
                            "displayName",
                            "employeeID",
                            "employeeNumber",
                            "sn",
                            "givenName",
                            "middleName",
                            "initials",
                            "description",
                            "telephoneNumber",
                            "mobile",
                            "mail",
                            "jpegPhoto",
                            "thumbnailPhoto",
                            "title",
                            "company",
                            "department",
                            "pager",
                            " extensionAttribute2 ",
                            "extensionAttribute1",
                            "street",
                            "roomNumber",
                            "carLicense"};

// Gives the grid index that the mapping stores for an attribute. The comparison trims the grid's
// text, so row("extensionAttribute2") finds the padded entry and returns 19. A name that is not in
// the grid gives -1.
int row(const QString& attr) {
  for (int i = 0; i < kGridRows.size(); ++i)
    if (kGridRows[i].trimmed() == attr) return i;
  return -1;
}

// The operator's rows after the fixed ones.
TSyncMapping testMapping() {
  // Only the rows behind the fixed ones are loaded, because the mapping brings the fixed ones
  // itself. The indexes from row() are right only while the head of kGridRows equals
  // FixedTagLines() in content and order; one row more or less there shifts every later attribute
  // to its neighbour.
  TSyncMapping m;
  m.LoadRows(kGridRows.mid(int(TSyncMapping::FixedTagLines().size())));
  return m;
}

// The controller as the run sees it.
class TestHost : public ISyncHost {
 public:
  // Takes the run's own lines and also those of the driver and the API, whose callbacks the
  // fixture points here, so the order of entries is the order in which all three spoke.
  QStringList log;
  TSyncMapping mapping = testMapping();
  // A reference into mapping, so it has to be declared after it: members are built in declaration
  // order. A change made through tags is at once visible to a run that asks for Mapping().
  TTagColDict& tags = mapping.Tags();
  // The three pointers are borrowed, and the fixture or a test owns the objects. A null pointer is
  // how a test tells the run that this connection does not exist.
  TLDAPSession* session = nullptr;
  TBdDriver* driver = nullptr;
  TVxApi* api = nullptr;
  TSyncOptions opt;
  QList<QPair<QString, QString>> rootAdded;
  // One entry per RunStateChanged call. A run that reaches the walk leaves true, false here; one
  // that is refused by an earlier check leaves the list empty.
  QList<bool> states;
  // Hook that runs inside the import each time it lets events through. Tests use it to press stop,
  // start a second run or pause a server from within a running import.
  std::function<void()> onEvents;

  void Log(const QString& Msg) override { log << Msg; }
  const TSyncMapping* Mapping() override { return &mapping; }
  TLDAPSession* CurrentConnection() override { return session; }
  TBdDriver* Driver() override { return driver; }
  TVxApi* Api() override { return api; }
  TSyncOptions Options() override { return opt; }
  // Besides recording the pair, this changes the options the next run will read. Without the write
  // to RootGr a second run on the same host would start from the old selection again, and the
  // tests that expect a single entry in rootAdded after two runs would fail.
  void RootGroupAdded(const QString& Name, const QString& Id) override {
    rootAdded.append({Name, Id});
    opt.RootGr = Id;  // the list now selects the new group
  }
  void RunStateChanged(bool Running) override { states << Running; }
  // The check is needed because calling an empty std::function throws std::bad_function_call, and
  // most tests leave the hook unset.
  void ProcessEvents() override {
    if (onEvents) onEvents();
  }

  // The attribute has to be one of kGridRows, since the index found by row() goes into the
  // dictionary as it is. Mapping "sn" stores 5, for example.
  void map(TColEnum f, const QString& attr) { tags.Add(f, row(attr)); }
  // Several attributes are only carriers here: roomNumber holds the date of issue, carLicense the
  // start date of the key, and extensionAttribute1 the employee id that the run writes back. The
  // end date of the key stays unmapped, and the test that needs it adds it on pager.
  void mapAll() {
    map(TColEnum::lastname, "sn");
    map(TColEnum::firstname, "givenName");
    map(TColEnum::secondname, "middleName");
    map(TColEnum::tablenumber, "employeeNumber");
    map(TColEnum::positionname, "title");
    map(TColEnum::groopname, "ou");
    map(TColEnum::photo1, "thumbnailPhoto");
    map(TColEnum::email, "mail");
    map(TColEnum::phone, "telephoneNumber");
    map(TColEnum::key1, "extensionAttribute2");
    map(TColEnum::key1start, "carLicense");
    map(TColEnum::vxid, "extensionAttribute1");
    map(TColEnum::comment, "description");
    map(TColEnum::residentialaddress, "street");
    map(TColEnum::dateofissue, "roomNumber");
  }
  // Compares the start of each line, so callers can leave off a tail that varies, such as a
  // duration or a DN. It follows that logged("Ошибка") being false only says that no line begins
  // with that word.
  bool logged(const QString& prefix) const {
    for (const QString& l : log)
      if (l.startsWith(prefix)) return true;
    return false;
  }
  QString dump() const { return log.join('\n'); }
};

using Attrs = QList<QPair<QString, QByteArray>>;

// Lower case without braces is the form the tests compare with adid read back as text, and the
// same text is used to seed adid.
QString guidText(const QUuid& u) {
  return u.toString(QUuid::WithoutBraces).toLower();
}

// One private database, directory subtree and service double per test.
class SyncRunTest : public ::testing::Test {
 protected:
  // The order matters. The environment is set and the server configuration written into tmp_
  // before the driver exists, and the driver is initialised before anything connects. An ASSERT
  // that fails here ends the set-up, and gtest then skips the test body but still calls TearDown.
  void SetUp() override {
    const TestServers& s = TestServers::instance();
    ASSERT_TRUE(s.isValid()) << "servers.env missing";
    ASSERT_TRUE(tmp_.isValid());
    saveEnv("VX_COMMON_APPDATA", tmp_.path().toLocal8Bit());
    saveEnv("XDG_DATA_HOME", (tmp_.path() + "/xdg").toLocal8Bit());
    ASSERT_TRUE(db_.create("vxsync")) << db_.error().toStdString();
    ASSERT_TRUE(db_.writeServerConfig(tmp_.path()));
    driver_ = std::make_unique<TBdDriver>(conf_, "VxLdapIntegration", "v.1.0", true);
    driver_->SetOnlog([this](const QString& l) { host_.log << l; });
    // As the controller does at its start.
    driver_->LoadSettings();
    ASSERT_TRUE(driver_->Init()) << host_.dump().toStdString();

    ServiceDouble::Options o;
    // Repeat runs expect a key read for each user with a key and no new assignment. That holds
    // only if the double answers the read with the keys it was given in the run before.
    o.rememberKeys = true;
    double_ = std::make_unique<ServiceDouble>(o);
    ASSERT_TRUE(double_->start());
    vx::ServiceSettings ss;
    ss.Address = double_->address();
    ss.CaFile = double_->caFile();
    // These limits suit a double that answers at once. The tests that make it stall copy the
    // settings into a TVxApi of their own with a receive limit of 1000 ms, so that they need not
    // wait five seconds.
    ss.ConnectTimeout = 2000;
    ss.SendTimeout = 5000;
    ss.ReceiveTimeout = 5000;
    api_ = std::make_unique<TVxApi>(ss);
    api_->SetOnlog([this](const QString& l) { host_.log << l; });
    api_->SetOnlogThr([this](const QString& l) { host_.log << l; });

    // Ten hex digits of a new UUID name the subtree, so tests sharing one directory server do not
    // see each other's entries. The checks on the slapd log rely on this too: they filter by base_
    // to pick out the traffic of one test.
    base_ = "ou=sync-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "," + s.baseDn();
    ASSERT_TRUE(
        add("dn: " + base_ + "\nobjectClass: organizationalUnit\nou: " + RdnValue(base_) + "\n\n"));
    // Everything the connection needs is set before Connect(). Base decides where the walk starts
    // and also becomes the name of the root group that the run creates.
    session_.SetServer(s.ldapHost());
    session_.SetPort(s.ldapPort());
    session_.SetUser(s.adminDn());
    session_.SetPassword(s.adminPassword());
    session_.Base = base_;
    session_.PagedSearch = false;
    session_.Connect();

    host_.session = &session_;
    host_.driver = driver_.get();
    host_.api = api_.get();
    host_.opt.Login = "operator";
    host_.opt.Pass = "secret";
    // With this value the first run creates a root group named after the base DN and reports it
    // through RootGroupAdded, which then replaces the value by the new id.
    host_.opt.RootGr = "1";
    host_.opt.UserBlockFlag = true;
    host_.opt.KeyFrmt = "0";
    // Ticks one unit, written relative to the base. Units below it are walked too, while Hidden,
    // Leavers and the Users container are not. The entry itself is created as "ou=Sales", so the
    // comparison does not depend on case.
    driver_->Conf().EnRootGroups = QStringList{"OU=Sales"};
  }

  // The driver and the API hold callbacks that write to host_.log, and host_ is declared after
  // them, which means it would be destroyed first. Resetting both here ends the callbacks while
  // the log still exists. The environment is put back last, after the objects that were set up
  // under it are gone.
  void TearDown() override {
    host_.log.clear();
    driver_.reset();
    api_.reset();
    env_.clear();
  }

  void saveEnv(const QByteArray& name, const QByteArray& value) { env_.set(name, value); }

  // A failed change marks the test as failed but does not stop it; callers that cannot go on wrap
  // the call in ASSERT_TRUE. The records passed here have no changetype and rely on the default
  // last argument of ldapModify, whereas modify, modrdn and delete records elsewhere pass false.
  bool add(const QString& ldif) {
    QString out;
    const bool ok = vxtest::ldapModify(TestServers::instance(), ldif, &out);
    if (!ok) ADD_FAILURE() << out.toStdString();
    return ok;
  }

  // Without a parent the unit goes directly below the base. unit("East", sales) gives
  // "ou=East,ou=Sales," followed by base_. The DN is returned even if the add failed, in which
  // case the failure is already recorded.
  QString unit(const QString& name, const QString& parent = {}) {
    const QString dn = "ou=" + name + "," + (parent.isEmpty() ? base_ : parent);
    add(vxtest::adUnitLdif(dn, name, QUuid::createUuid()));
    return dn;
  }

  // A null guid leaves the entry without an objectGUID of its own. Tests use that for an account
  // that cannot be identified, or to pass a malformed objectGUID among the attributes.
  QString user(const QString& cn, const QString& parent, const QUuid& guid, const Attrs& attrs) {
    const QString dn = "cn=" + cn + "," + parent;
    add(vxtest::adUserLdif(dn, guid, attrs));
    return dn;
  }

  // Each call uses a new TSyncRun, so nothing carries over between runs except what the host, the
  // database and the directory hold. The counters are copied because they go away with the run
  // object. If the run has none, counters_ keeps the values of the call before.
  int run() {
    TSyncRun r(host_);
    const int code = r.RunImport();
    if (r.Counters()) counters_ = *r.Counters();
    return code;
  }

  // Seeds a group at the top level and an employee in it.
  QString seedGroup(const QString& name) {
    // The id is made here and not by the database, so the caller can use it in later conditions
    // without reading the row back.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_TRUE(
        db_.sql("INSERT INTO employeegroup (_id, name) VALUES ('" + id + "', '" + name + "')"));
    return id;
  }
  QString seedEmployee(const QString& group, const QString& last, qint64 tab, const QString& adid,
                       bool locked, const QString& comment = {}) {
    // An empty adid or a table number of 0 is stored as NULL, which the run treats differently
    // from a value when it looks for a match. The first name is fixed to Old, which is why log
    // lines about seeded employees read "Deleted Old". All values go through one arg() call, so a
    // percent sign inside one of them is not taken for a placeholder.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_TRUE(db_.sql(QString("INSERT INTO employee (_id, firstname, secondname, lastname, "
                                "tablenumber, employeegroupid, islocked, comment, adid) VALUES "
                                "('%1', 'Old', '', '%2', %3, '%4', %5, '%6', %7)")
                            .arg(id, last, tab > 0 ? QString::number(tab) : "NULL", group,
                                 locked ? "true" : "false", comment,
                                 adid.isEmpty() ? "NULL" : "'" + adid + "'")))
        << db_.error().toStdString();
    return id;
  }

  // The condition is pasted as it is, so a caller can add an order, as in "true ORDER BY
  // lastname". Columns come joined by a bar, rows by a newline, and a NULL shows as <null>, which
  // keeps it apart from an empty text.
  QString employee(const QString& where, const QString& cols) {
    return db_.rows("SELECT " + cols + " FROM employee WHERE " + where).join('\n');
  }

  // What the service has been asked, after the session was opened.
  QStringList calls() const {
    // Opening the session costs calls that are not part of the import. With those removed, a test
    // can compare the whole list exactly and so also prove that nothing else was asked.
    QStringList ops = double_->operations();
    ops.removeAll("Connect");
    ops.removeAll("GetVariable");
    return ops;
  }
  // Counts matches from 0. The decrement sits behind the name check, so other operations do not
  // use it up: with nth 1 the first match compares 1 and lowers it, and the second compares 0 and
  // is returned. The result is a copy and stays valid after the double is cleared.
  std::optional<vxtest::ServiceRequest> request(const QString& op, int nth = 0) const {
    for (const auto& r : double_->requests())
      if (r.operation == op && nth-- == 0) return r;
    return std::nullopt;
  }

  // Members are destroyed in reverse order, so the directory goes last, after the driver and the
  // database that were set up with it. In the same way conf_ and db_ stand before driver_, because
  // the driver is built on the one and works with the other.
  QTemporaryDir tmp_;
  vxtest::ScopedEnvs env_;
  vxtest::VexmoraTestDb db_;
  TConf conf_;
  std::unique_ptr<TBdDriver> driver_;
  std::unique_ptr<ServiceDouble> double_;
  std::unique_ptr<TVxApi> api_;
  TLDAPSession session_;
  QString base_;
  TestHost host_;
  TCounters counters_;
};

// Checks the static helpers without a server. The first GUID conversion goes through the fixture's
// own encoder, so an error made in both directions would cancel out; the two that follow use bytes
// fixed by hand to rule that out.
TEST(SyncRunHelpers, GuidBytesTableNumbersAndTheMapping) {
  const QUuid u("{01234567-89ab-cdef-0123-456789abcdef}");
  EXPECT_EQ(TSyncRun::GuidBytesToText(vxtest::adGuidBytes(u)),
            "01234567-89ab-cdef-0123-456789abcdef");
  // The stored order written out by hand: first three groups little-endian.
  EXPECT_EQ(TSyncRun::GuidBytesToText(QByteArray::fromHex("67452301ab89efcd0123456789abcdef")),
            "01234567-89ab-cdef-0123-456789abcdef");
  // The byte order against fixed bytes, not against the fixture's own conversion.
  QByteArray wire(16, '\0');
  // Bytes 0 to 14 hold their own position, which makes the order readable in the result: the first
  // group comes out as 03020100, the next two as 0504 and 0706, and the rest runs straight on. The
  // last byte is 0xfe to show that a value above 0x7f still prints as two digits.
  for (int i = 0; i < 16; ++i) wire[i] = char(i == 15 ? 0xfe : i);
  EXPECT_EQ(TSyncRun::GuidBytesToText(wire), "03020100-0504-0706-0809-0a0b0c0d0efe");
  // Anything but 16 bytes gives an empty text and not a shortened or padded GUID. The two lengths
  // tested lie directly on either side of the limit.
  EXPECT_EQ(TSyncRun::GuidBytesToText(QByteArray(15, 'x')), "");
  EXPECT_EQ(TSyncRun::GuidBytesToText(QByteArray(17, 'x')), "");

  // The accepted range is 1 to 4294967295 with surrounding blanks allowed, and everything else
  // becomes 0, meaning no number. The pair 4294967295 and 4294967296 marks the upper edge, and
  // "12a" shows that a numeric start is not enough.
  const struct {
    const char* text;
    qint64 number;
  } tabs[] = {{"42", 42},        {" 7 ", 7}, {"4294967295", 4294967295LL},
              {"4294967296", 0}, {"0", 0},   {"-5", 0},
              {"12a", 0},        {"", 0}};
  for (const auto& t : tabs) EXPECT_EQ(TSyncRun::TableNumberOf(t.text), t.number) << t.text;

  // The run is built before the mapping is filled, so the attribute names below prove that it
  // looks them up at the time of the call. The name for key1 also comes back without the blanks
  // that its grid row has.
  TestHost host;
  TSyncRun r(host);
  host.map(TColEnum::key1, "extensionAttribute2");
  host.tags.Add(TColEnum::phone, 500);  // a row that no longer exists
  EXPECT_EQ(r.GetTagAttrName(TColEnum::key1), "extensionAttribute2");
  EXPECT_EQ(r.GetTagAttrName(TColEnum::phone), "");
  EXPECT_EQ(r.GetTagAttrName(TColEnum::email), "");

  // The entry has no session and is filled by hand, so nothing here reads from a directory.
  TLdapEntry e(nullptr, "CN=x");
  e.Attributes()->Add("mail")->AddValue(QStringLiteral("a@b.c"));
  e.Attributes()->Add("empty");
  // Starts with a value that no call would produce. It shows that a failed lookup empties the
  // output and does not leave the earlier text in it, which a caller could take for the
  // attribute's value.
  QString v = "junk";
  EXPECT_TRUE(r.GetEntryAttr(&e, "MAIL", v));
  EXPECT_EQ(v, "a@b.c");
  EXPECT_FALSE(r.GetEntryAttr(&e, "empty", v));
  EXPECT_EQ(v, "");
  EXPECT_FALSE(r.GetEntryAttr(&e, "", v));
  EXPECT_FALSE(r.SetEntryAttr(&e, "", "x"));
}

// The checks before the run, in their order; nothing is written when one fails.
struct CheckCase {
  // The name doubles as the gtest suffix, so it may hold only letters, digits and underscores. A
  // null message marks the case that is expected to pass all checks.
  const char* name;
  std::function<void(TestHost&, TVxApi*)> setup;
  int code;
  const char* message;
};
// gtest finds this by argument-dependent lookup and uses it in failure messages. Without it a case
// would be printed as raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

class SyncRunChecks : public SyncRunTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(SyncRunChecks, StopAtTheFirstFailure) {
  const CheckCase& c = GetParam();
  // The host is made complete first and the case then breaks one part of it, so a failing check
  // can only come from what the case changed.
  host_.mapAll();
  unit("Sales");
  user("Ivan", "ou=Sales," + base_, QUuid::createUuid(), {{"sn", "Petrov"}});
  c.setup(host_, api_.get());
  // Taken before the run, so the later comparison holds whatever number of groups the new database
  // starts with.
  const int groups = db_.count("employeegroup");
  EXPECT_EQ(run(), c.code) << host_.dump().toStdString();
  if (c.message) {
    EXPECT_TRUE(host_.logged(QString::fromUtf8(c.message))) << host_.dump().toStdString();
    EXPECT_FALSE(host_.logged("Старт обработки данных"));
    EXPECT_EQ(db_.count("employeegroup"), groups);
    EXPECT_EQ(db_.count("employee"), 0);
    EXPECT_TRUE(host_.states.isEmpty());
  } else {
    // The case that changes nothing has to import its one employee. It proves that the set-up is
    // able to import, and without it the zero counts of the failing cases would say little.
    EXPECT_EQ(db_.count("employee"), 1) << host_.dump().toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    , SyncRunChecks,
    ::testing::Values(CheckCase{"NoMappingIsCheckedFirst",
                                [](TestHost& h, TVxApi*) {
                                  // Takes away all three preconditions at once. The code that
                                  // comes back then shows which check runs first, and the next
                                  // case does the same with two of them to fix the place of the
                                  // second check.
                                  h.tags.clear();
                                  h.session = nullptr;
                                  h.driver = nullptr;
                                },
                                vx::ecNoMapping, "Нет назначенных атрибутов"},
                      CheckCase{"NoConnection",
                                [](TestHost& h, TVxApi*) {
                                  h.session = nullptr;
                                  h.driver = nullptr;
                                },
                                vx::ecNoDirectory, "Нет активного подключения к LDAP"},
                      CheckCase{"NoDatabase", [](TestHost& h, TVxApi*) { h.driver = nullptr; },
                                vx::ecNoDatabase, "Нет подключения к БД"},
                      CheckCase{"ServiceRefusesThePanelsPassword",
                                [](TestHost& h, TVxApi*) { h.opt.Pass = "wrong"; }, vx::ecNoService,
                                "Проверьте подключение к серверу ВХ"},
                      CheckCase{"ServiceOpenedWithThePanelsLogin", [](TestHost&, TVxApi*) {},
                                vx::ecOk, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The whole road: units become nested groups, users employees with every
// mapped field; the service gets keys, moves and locks. A second run changes
// nothing; a user moved in the directory is moved by the service.
TEST_F(SyncRunTest, MirrorsUnitsAndUsersAndRepeatsWithoutChanges) {
  // Three runs over one directory. The first builds everything, the second has to be a no-op, and
  // the third picks up a single move. Between the first and the second the test itself writes the
  // effects that the service would have had.
  host_.mapAll();
  const QString sales = unit("Sales");
  const QString east = unit("East", sales);
  const QString hidden = unit("Hidden");
  const QString users = "cn=Users," + base_;
  add(vxtest::adContainerLdif(users, "Users"));

  // The length is given because the data contains a zero byte, at which a plain C string would
  // end: 4 marker bytes, 12 of text and 3 more make 19.
  const QByteArray photo = QByteArray("\xff\xd8\xff\xe0 jpeg bytes \x00\x01\x02", 19);
  const QUuid ivanG = QUuid::createUuid(), annaG = QUuid::createUuid(), rootG = QUuid::createUuid();
  // This user carries a value for each mapped field except the stored employee id, which has to
  // come back from the run. The two dates are in different notations and both must be understood.
  // userAccountControl 512 is a normal account, and 514 adds bit 2, which marks it as disabled.
  const QString ivan = user("Ivan Petrov", sales, ivanG,
                            {{"sn", "Petrov"},
                             {"givenName", "Ivan"},
                             {"middleName", "Sergeevich"},
                             {"employeeNumber", "1001"},
                             {"title", "Engineer"},
                             {"mail", "ivan@example.com"},
                             {"telephoneNumber", "8 (912) 345-67-89"},
                             {"thumbnailPhoto", photo},
                             {"extensionAttribute2", "123456"},
                             {"carLicense", "2024-01-31"},
                             {"description", "from the directory"},
                             {"street", "Main street 1"},
                             {"roomNumber", "17.05.1990"},
                             {"userAccountControl", "512"}});
  // Adopts the seeded employee of table number 2002; disabled.
  const QString anna = user("Anna Smirnova", east, annaG,
                            {{"sn", "Smirnova"},
                             {"givenName", "Anna"},
                             {"employeeNumber", "2002"},
                             {"title", "Engineer"},
                             {"userAccountControl", "514"}});
  // Directly below the base: the root group. Seeded locked, enabled here.
  const QString rootUser =
      user("Root User", base_, rootG, {{"sn", "Root"}, {"userAccountControl", "512"}});
  // No id to find its employee by: a failure of every run, the rest goes through.
  user("No Guid", sales, QUuid(), {{"sn", "Noguid"}});
  // Neither this unit nor the Users container below is ticked. If the walk went into one of them,
  // the employee count of 3 would be exceeded.
  user("Hidden User", hidden, QUuid::createUuid(), {{"sn", "Hidden"}});
  user("Container User", users, QUuid::createUuid(), {{"sn", "Container"}});

  const QString other = seedGroup("Other");
  // Has no GUID yet, so only the table number can lead the run to this row. It is unlocked while
  // the account is disabled, which makes the run ask for a lock.
  const QString annaId = seedEmployee(other, "Smirnova-Old", 2002, {}, false);
  // Has no table number, so only the GUID can lead here. It is locked while the account is
  // enabled, which makes the run ask for an unlock.
  const QString rootId = seedEmployee(other, "Root", 0, guidText(rootG), true);

  ASSERT_EQ(run(), vx::ecRunIncomplete) << host_.dump().toStdString();

  // Groups: the base DN at the top, Sales under it, East under Sales.
  ASSERT_EQ(host_.rootAdded.size(), 1);
  EXPECT_EQ(host_.rootAdded[0].first, base_);
  const QString rootGr = host_.rootAdded[0].second;
  EXPECT_EQ(db_.rows("SELECT g.name, p.name FROM employeegroup g JOIN employeegroup p ON "
                     "g.parentid = p._id ORDER BY g.name"),
            (QStringList{"East|Sales", "Sales|" + base_}));
  // The root group has no parent, so it is missing from the join above and needs a check of its
  // own.
  EXPECT_EQ(db_.count("employeegroup", "parentid IS NULL AND name = '" + base_ + "'"), 1);
  const QString salesId =
      db_.scalar("SELECT cast(_id as varchar(50)) FROM employeegroup WHERE name = 'Sales'")
          .toString();
  const QString eastId =
      db_.scalar("SELECT cast(_id as varchar(50)) FROM employeegroup WHERE name = 'East'")
          .toString();

  // Employees: Ivan new, Anna adopted, Root updated; nobody else.
  EXPECT_EQ(db_.count("employee"), 3) << host_.dump().toStdString();
  const QString ivanId =
      db_.scalar("SELECT cast(_id as varchar(50)) FROM employee WHERE lastname = 'Petrov'")
          .toString();
  ASSERT_FALSE(ivanId.isEmpty());
  // The date given as 17.05.1990 has to be stored as 1990-05-17, and the employee goes straight
  // into the group of its unit. A new employee gets its group with the insert, and only existing
  // ones are moved through the service.
  EXPECT_EQ(employee("_id = '" + ivanId + "'",
                     "firstname, secondname, lastname, tablenumber, "
                     "to_char(dateofissue, 'YYYY-MM-DD'), residentialaddress, comment, "
                     "cast(employeegroupid as varchar(50)), cast(adid as varchar(50)), islocked, "
                     "isaccesslevelsinherited"),
            "Ivan|Sergeevich|Petrov|1001|1990-05-17|Main street 1|from the directory|" + salesId +
                "|" + guidText(ivanG) + "|false|true");
  EXPECT_EQ(db_.rows("SELECT p.name FROM employee e JOIN employeeposition p ON "
                     "e.employeepositionid = p._id ORDER BY e.lastname"),
            (QStringList{"Engineer", "Engineer"}));
  // Ivan and Anna have the same title. The position created for the first of them has to be found
  // again for the second and not inserted twice.
  EXPECT_EQ(db_.count("employeeposition"), 1);
  EXPECT_EQ(db_.scalar("SELECT photo FROM employeephoto WHERE employeeid = '" + ivanId +
                       "' AND photonumber = 1")
                .toByteArray(),
            photo);
  EXPECT_EQ(db_.rows("SELECT email, description FROM emailaddresses"),
            QStringList{"ivan@example.com|AD"});
  // The number 8 (912) 345-67-89 is split into its parts: the leading 8 becomes the country code
  // +7, then comes 912, and the remaining digits lose their hyphens.
  EXPECT_EQ(db_.rows("SELECT countrycode, citycode, number, description FROM phonenumbers"),
            QStringList{"+7|912|3456789|AD"});
  // Anna: the seeded row with her names and GUID; its group is left to the
  // service's move.
  EXPECT_EQ(employee("_id = '" + annaId + "'",
                     "firstname, lastname, tablenumber, cast(adid as varchar(50))"),
            "Anna|Smirnova|2002|" + guidText(annaG));
  // Root is still in its old group as well. The run changes no group of an existing employee by
  // itself, and the double only records the request.
  EXPECT_EQ(employee("_id = '" + rootId + "'", "lastname, cast(employeegroupid as varchar(50))"),
            "Root|" + other);
  EXPECT_EQ(employee("_id = '" + annaId + "'", "cast(employeegroupid as varchar(50))"), other);

  // The id written back to the directory for every employee that did not hold it.
  auto stored = [&](const QString& dn) {
    // Reads the entry afresh from the server, so the result is what was really written. An absent
    // attribute is returned as an empty text and would fail the comparison with the id.
    TLdapEntry e(&session_, dn);
    e.Read();
    return e.Attributes()->AttributeOf("extensionAttribute1")
               ? e.Attributes()->AttributeOf("extensionAttribute1")->AsString()
               : QString();
  };
  // These ids are compared in lower case where they may have passed through different text forms
  // on their way to the directory, the service and back.
  EXPECT_EQ(stored(ivan), ivanId);
  EXPECT_EQ(stored(anna).toLower(), annaId.toLower());
  EXPECT_EQ(stored(rootUser).toLower(), rootId.toLower());

  // The service: Ivan's key with its start date, moves of the two existing
  // employees, Anna locked, Root unlocked.
  const auto key = request("ForceAssignAcsKeyForEmployee");
  ASSERT_TRUE(key.has_value()) << calls().join(',').toStdString();
  EXPECT_EQ(key->param("employeeId")->text.toLower(), ivanId.toLower());
  EXPECT_EQ(key->param("indexNumber")->text, "1");
  EXPECT_EQ(key->param("keyData")->child("KeyNumber")->text, "123456");
  EXPECT_TRUE(key->param("keyData")->child("StartDate")->text.startsWith("2024-01-31"));
  // The run sends one call for all locks and then one for all unlocks, each with a list of ids.
  // That is why the second request of the same operation is the unlock.
  const auto lock = request("LockAcsEmployee", 0);
  const auto unlock = request("LockAcsEmployee", 1);
  ASSERT_TRUE(lock && unlock);
  EXPECT_EQ(lock->param("isLocked")->text, "true");
  EXPECT_EQ(lock->param("ids")->children.value(0).text.toLower(), annaId.toLower());
  EXPECT_EQ(lock->param("ids")->children.size(), 1);
  EXPECT_EQ(unlock->param("isLocked")->text, "false");
  EXPECT_EQ(unlock->param("ids")->children.value(0).text.toLower(), rootId.toLower());
  // Each move is written as group>employee and the list is sorted, so the check does not depend on
  // whether the walk reaches Anna or Root first.
  QStringList moves;
  for (const auto& r : double_->requests())
    if (r.operation == "MoveEmployeesToGroup")
      moves << r.param("groupId")->text.toLower() + ">" +
                   r.param("employeesIDs")->children.value(0).text.toLower();
  moves.sort();
  QStringList expectedMoves{eastId.toLower() + ">" + annaId.toLower(),
                            rootGr.toLower() + ">" + rootId.toLower()};
  expectedMoves.sort();
  EXPECT_EQ(moves, expectedMoves);

  // Counters and the log lines of the run.
  EXPECT_EQ(counters_.Get(ctEmp), 1);
  EXPECT_EQ(counters_.Get(ctEmpSync), 2);
  EXPECT_EQ(counters_.Get(ctKey), 1);
  EXPECT_EQ(counters_.Get(ctPhoto), 1);
  EXPECT_EQ(counters_.Get(ctEmail), 1);
  EXPECT_EQ(counters_.Get(ctPhone), 1);
  EXPECT_EQ(counters_.Get(ctEmpMove), 2);
  EXPECT_EQ(counters_.Get(ctEmpLock), 1);
  EXPECT_EQ(counters_.Get(ctEmpUnLock), 1);
  EXPECT_TRUE(host_.logged("Старт обработки данных"));
  EXPECT_TRUE(host_.logged("Ошибка получения objectGUID для cn=No Guid," + sales +
                           ": атрибут не прочитан"));
  // The two blanks after the name are part of the expected text. Last, first and second name are
  // each followed by one, and Anna has no second name.
  EXPECT_TRUE(host_.logged("Сотрудник: Smirnova Anna  перемещен в новую группу"))
      << host_.dump().toStdString();
  EXPECT_TRUE(host_.log.filter(QRegularExpression("^Импорт завершен за \\d+ сек\\.$")).size() == 1);
  // Units: Sales and East; users: Ivan and No Guid in Sales, Anna in East,
  // Root below the base.
  EXPECT_TRUE(host_.logged("Обработано: Групп: 2 Сотрудников: 4")) << host_.dump().toStdString();
  // The counters one line a log call, in their order.
  const qsizetype created = host_.log.indexOf("Создано сотрудников: 1");
  // indexOf compares whole entries. If the counters were logged as one text with line breaks, it
  // would find nothing here, and the loop below would find the breaks.
  ASSERT_GE(created, 0) << host_.dump().toStdString();
  EXPECT_EQ(host_.log.value(created + 1), "Синхронизировано сотрудников: 2");
  for (const QString& l : host_.log)
    EXPECT_FALSE(l.contains('\n') || l.contains('\r')) << l.toStdString();
  EXPECT_EQ(host_.states, (QList<bool>{true, false}));
  EXPECT_FALSE(host_.logged("Ошибка поиска"));

  // What the service did: the moves and locks land in the database.
  ASSERT_TRUE(db_.sql("UPDATE employee SET employeegroupid = '" + eastId + "' WHERE _id = '" +
                      annaId + "'"));
  ASSERT_TRUE(db_.sql("UPDATE employee SET employeegroupid = '" + rootGr + "' WHERE _id = '" +
                      rootId + "'"));
  // Both rows need the opposite of what they hold: Anna becomes locked and Root unlocked. If these
  // updates were left out, the second run would ask for the same moves and locks again.
  ASSERT_TRUE(db_.sql("UPDATE employee SET islocked = NOT islocked WHERE _id IN ('" + annaId +
                      "', '" + rootId + "')"));

  // Second run: the new root group is selected now; nothing changes.
  const QString snapshot = db_.rows(
                                  "SELECT e.*, g.name FROM employee e JOIN employeegroup g ON "
                                  "e.employeegroupid = g._id ORDER BY e._id")
                               .join('\n') +
                           db_.rows("SELECT * FROM employeegroup ORDER BY _id").join('\n') +
                           db_.rows("SELECT employeeid, photo FROM employeephoto").join('\n') +
                           db_.rows("SELECT * FROM emailaddresses").join('\n') +
                           db_.rows("SELECT * FROM phonenumbers").join('\n');
  // Forgets the calls of the first run, so that calls() below lists the second run alone. The log
  // is cleared for the same reason.
  double_->clear();
  host_.log.clear();
  ASSERT_EQ(run(), vx::ecRunIncomplete) << host_.dump().toStdString();
  EXPECT_TRUE(host_.rootAdded.size() == 1);
  EXPECT_EQ(db_.rows("SELECT e.*, g.name FROM employee e JOIN employeegroup g ON "
                     "e.employeegroupid = g._id ORDER BY e._id")
                    .join('\n') +
                db_.rows("SELECT * FROM employeegroup ORDER BY _id").join('\n') +
                db_.rows("SELECT employeeid, photo FROM employeephoto").join('\n') +
                db_.rows("SELECT * FROM emailaddresses").join('\n') +
                db_.rows("SELECT * FROM phonenumbers").join('\n'),
            snapshot);
  // Of the imported users only Ivan has a key, hence a single read. An equal key in the answer
  // means that nothing is assigned.
  EXPECT_EQ(calls(), QStringList{"GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees"});
  for (TCounterType c : AllCounterTypes()) EXPECT_EQ(counters_.Get(c), 0) << int(c);

  // Ivan moves to East in the directory: the service moves the employee there.
  QString out;
  // Renames the entry to the same cn under a new parent. The objectGUID stays as it was, so the
  // run recognises Ivan and sees a new unit, not a new user.
  ASSERT_TRUE(vxtest::ldapModify(TestServers::instance(),
                                 "dn: " + ivan +
                                     "\nchangetype: modrdn\nnewrdn: cn=Ivan Petrov\n"
                                     "deleteoldrdn: 1\nnewsuperior: " +
                                     east + "\n\n",
                                 &out, false))
      << out.toStdString();
  double_->clear();
  host_.log.clear();
  ASSERT_EQ(run(), vx::ecRunIncomplete) << host_.dump().toStdString();
  const auto move = request("MoveEmployeesToGroup");
  ASSERT_TRUE(move.has_value()) << calls().join(',').toStdString();
  EXPECT_EQ(move->param("groupId")->text.toLower(), eastId.toLower());
  EXPECT_EQ(move->param("employeesIDs")->children.value(0).text.toLower(), ivanId.toLower());
  EXPECT_TRUE(host_.logged("Сотрудник: Petrov Ivan Sergeevich перемещен в новую группу"));
  EXPECT_EQ(counters_.Get(ctEmpMove), 1);
  // The row still names the old group. This confirms that the move went only to the service and
  // that the run did not write it on its own.
  EXPECT_EQ(employee("_id = '" + ivanId + "'", "cast(employeegroupid as varchar(50))"), salesId);
}

// Dates on days whose local midnight the clocks skip (Moscow, 1 April 1981 to
// 1983): imported once, then a run over the unchanged directory writes
// nothing and asks the service only for the keys.
TEST_F(SyncRunTest, DatesOnASkippedMidnightAreNotRewritten) {
  // Lasts for the whole test, so both runs and the expected texts work with the same clock rules.
  vxtest::ScopedTimeZone tz("Europe/Moscow");
  host_.mapAll();
  host_.map(TColEnum::key1end, "pager");
  const QString sales = unit("Sales");
  const QUuid g = QUuid::createUuid();
  user("Gap Day", sales, g,
       {{"sn", "Gap"},
        {"givenName", "Day"},
        {"employeeNumber", "4004"},
        {"roomNumber", "01.04.1981"},
        {"extensionAttribute2", "777"},
        {"carLicense", "1982-04-01"},
        {"pager", "01.04.1983"},
        {"userAccountControl", "512"}});
  // Records each write to the employee table. Comparing the values alone would miss an update that
  // rewrites the same date.
  ASSERT_TRUE(db_.auditWrites("employee")) << db_.error().toStdString();

  ASSERT_EQ(run(), vx::ecOk) << host_.dump().toStdString();
  const QString id =
      db_.scalar("SELECT cast(_id as varchar(50)) FROM employee WHERE lastname = 'Gap'").toString();
  ASSERT_FALSE(id.isEmpty()) << host_.dump().toStdString();
  // Read as text in the database, so no conversion on the client side can shift it. The stored
  // time is 00:00:00 even though the local clock never showed it on that day.
  EXPECT_EQ(employee("_id = '" + id + "'", "dateofissue::text"), "1981-04-01 00:00:00");
  const auto key = request("ForceAssignAcsKeyForEmployee");
  ASSERT_TRUE(key.has_value()) << host_.dump().toStdString();
  // The service gets a point in time with an offset, and midnight does not exist on this day. The
  // first moment that does is 01:00 at +04:00, and it still lies on the right date.
  EXPECT_EQ(key->param("keyData")->child("StartDate")->text, "1982-04-01T01:00:00.000+04:00");
  EXPECT_EQ(key->param("keyData")->child("EndDate")->text, "1983-04-01T01:00:00.000+04:00");
  EXPECT_EQ(counters_.Get(ctEmp), 1);
  EXPECT_EQ(counters_.Get(ctKey), 1);
  EXPECT_EQ(db_.audit().join(' ').toStdString(), ("INSERT " + id).toStdString());

  double_->clear();
  host_.log.clear();
  ASSERT_EQ(run(), vx::ecOk) << host_.dump().toStdString();
  // The audit is not cleared between the runs, so it has to hold exactly the one insert of the
  // first run. Any update by the second would add an entry.
  EXPECT_EQ(db_.audit().join(' ').toStdString(), ("INSERT " + id).toStdString());
  EXPECT_EQ(calls(), QStringList{"GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees"});
  for (TCounterType c : AllCounterTypes()) EXPECT_EQ(counters_.Get(c), 0) << int(c);
  EXPECT_FALSE(host_.logged("Ошибка")) << host_.dump().toStdString();
}

}  // namespace

namespace {

// One user below a ticked unit, seeded rows and a mapping; then what the run
// made of them.
struct ImportCase {
  const char* name;
  // Prepares the directory user's attributes, the seeds and the host; returns
  // the user's attributes.
  std::function<Attrs(SyncRunTest&, TestHost&, QUuid& guid)> setup;
  // Called after the run with a copy of its counters. The fixture's connections are still open, so
  // a check can query the database and the double.
  std::function<void(SyncRunTest&, TestHost&, const TCounters&)> check;
  // A write that failed leaves work for the next run.
  int code = vx::ecOk;
};
void PrintTo(const ImportCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace

// The tables below are filled with lambdas that are not members of the fixture and cannot reach
// its protected parts. This class hands them out, and each lambda casts the base reference to it,
// which is valid because the test classes that run the tables derive from it.
class SyncRunAccess : public SyncRunTest {
 public:
  // Access for the case tables.
  vxtest::VexmoraTestDb& db() { return db_; }
  ServiceDouble& service() { return *double_; }
  QString seedGroupPublic(const QString& n) { return seedGroup(n); }
  QString seed(const QString& g, const QString& last, qint64 tab, const QString& adid,
               bool locked = false, const QString& comment = {}) {
    return seedEmployee(g, last, tab, adid, locked, comment);
  }
  QString row(const QString& id, const QString& cols) {
    return employee("_id = '" + id + "'", cols);
  }
  // Set only after the case's setup has run, so it is for the checks and still empty while the
  // setup executes.
  QString userDn;
};

class SyncRunImport : public SyncRunAccess, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(SyncRunImport, Rules) {
  // The setup comes before the user is added, for two reasons: it returns the attributes for the
  // entry, and it may seed employees with the GUID that the entry is about to get.
  const ImportCase& c = GetParam();
  host_.mapAll();
  const QString sales = unit("Sales");
  QUuid guid = QUuid::createUuid();
  const Attrs attrs = c.setup(*this, host_, guid);
  userDn = user("Test User", sales, guid, attrs);
  ASSERT_EQ(run(), c.code) << host_.dump().toStdString();
  c.check(*this, host_, counters_);
}

INSTANTIATE_TEST_SUITE_P(
    , SyncRunImport,
    ::testing::Values(
        ImportCase{"TableNumberOfAnotherAccountIsNotAdopted",
                   [](SyncRunTest& t, TestHost&, QUuid&) {
                     // The seeded employee has the number 3003 and the GUID of some other account.
                     // A table number leads to an adoption only when the row belongs to no account
                     // yet, as with the number 2002 in the full import above.
                     auto& s = static_cast<SyncRunAccess&>(t);
                     s.seed(s.seedGroupPublic("Other"), "Owner", 3003,
                            guidText(QUuid::createUuid()));
                     return Attrs{{"sn", "Intruder"}, {"employeeNumber", "3003"}};
                   },
                   [](SyncRunTest& t, TestHost& h, const TCounters& c) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     EXPECT_TRUE(
                         h.logged("Табельный номер принадлежит сотруднику другой учетной "
                                  "записи, пользователь пропущен " +
                                  s.userDn))
                         << h.dump().toStdString();
                     EXPECT_EQ(s.db().rows("SELECT lastname FROM employee"), QStringList{"Owner"});
                     EXPECT_EQ(c.Get(ctEmp) + c.Get(ctEmpSync), 0);
                   }},
        ImportCase{"TooLargeTableNumberWithTheCheckSkipsTheUser",
                   [](SyncRunTest&, TestHost& h, QUuid&) {
                     // The number is one above the accepted range and therefore counts as none.
                     // With this option on, the user is left out completely and not imported
                     // without a number.
                     h.opt.TabCheck = true;
                     return Attrs{{"sn", "Big"}, {"employeeNumber", "4294967296"}};
                   },
                   [](SyncRunTest& t, TestHost& h, const TCounters&) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     EXPECT_TRUE(h.logged("Ошибка табельного для " + s.userDn));
                     EXPECT_EQ(s.db().count("employee"), 0);
                   }},
        ImportCase{"ANulInAValueIsReplacedAndNamedNotCut",
                   [](SyncRunTest&, TestHost&, QUuid&) {
                     // The length of 12 is 6 for "before", 1 for the zero byte and 5 for "after".
                     // PostgreSQL text cannot hold a zero byte, so the run puts U+FFFD in its
                     // place and keeps what follows it.
                     return Attrs{{"sn", "Nul"}, {"description", QByteArray("before\0after", 12)}};
                   },
                   [](SyncRunTest& t, TestHost& h, const TCounters&) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     EXPECT_EQ(s.db().rows("SELECT comment FROM employee"),
                               QStringList{QString::fromUtf8("before\uFFFDafter")});
                     EXPECT_TRUE(h.logged("Значение атрибута description записи " + s.userDn +
                                          " содержит символ NUL: он заменен на U+FFFD"))
                         << h.dump().toStdString();
                   }},
        ImportCase{"UnmappedFieldsKeepTheirValues",
                   [](SyncRunTest& t, TestHost& h, QUuid& g) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     // The mapping for first name and comment is removed while the directory still
                     // has values for both. The row must keep "Old" and "keep", and only the last
                     // name may change to "After".
                     s.seed(s.seedGroupPublic("Other"), "Before", 0, guidText(g), false, "keep");
                     h.tags.RemoveByCol(row("givenName"));
                     h.tags.RemoveByCol(row("description"));
                     return Attrs{{"sn", "After"}, {"givenName", "Ignored"}, {"description", "x"}};
                   },
                   [](SyncRunTest& t, TestHost&, const TCounters& c) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     EXPECT_EQ(s.db().rows("SELECT firstname, lastname, comment FROM employee"),
                               QStringList{"Old|After|keep"});
                     EXPECT_EQ(c.Get(ctEmpSync), 1);
                   }},
        ImportCase{"StoredIdWinsOverTheGuidMatch",
                   [](SyncRunTest& t, TestHost&, QUuid& g) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     const QString gr = s.seedGroupPublic("Other");
                     // Two rows qualify: one by its GUID, the other by the id stored in the entry.
                     // Only the second is renamed to "Stored", and the first keeps its name and
                     // its adid.
                     s.seed(gr, "ByGuid", 0, guidText(g));
                     const QString b = s.seed(gr, "ById", 0, {});
                     return Attrs{{"sn", "Stored"}, {"extensionAttribute1", b.toUtf8()}};
                   },
                   [](SyncRunTest& t, TestHost&, const TCounters&) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     EXPECT_EQ(s.db().rows("SELECT lastname, adid IS NOT NULL FROM employee "
                                           "ORDER BY lastname"),
                               (QStringList{"ByGuid|true", "Stored|true"}));
                   }},
        ImportCase{"ADifferingTableNumberIsIgnored",
                   [](SyncRunTest& t, TestHost&, QUuid& g) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     // The row found by GUID already has the number 10 and the directory says 11.
                     // The existing number stays and the difference is only logged, while the run
                     // still ends with success.
                     s.seed(s.seedGroupPublic("Other"), "Ten", 10, guidText(g));
                     return Attrs{{"sn", "Ten"}, {"employeeNumber", "11"}};
                   },
                   [](SyncRunTest& t, TestHost& h, const TCounters&) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     EXPECT_TRUE(h.logged(
                         "Новый табельный отличается от существующего и будет проигнорирован " +
                         s.userDn));
                     EXPECT_EQ(s.db().rows("SELECT tablenumber FROM employee"), QStringList{"10"});
                   }},
        ImportCase{"ATableNumberOfAnotherEmployeeIsDropped",
                   [](SyncRunTest& t, TestHost&, QUuid& g) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     const QString gr = s.seedGroupPublic("Other");
                     // The matched row has no number yet, so 20 would be taken over if it were
                     // free. Since another employee holds it, the field stays NULL and the rest of
                     // the import of this user goes on.
                     s.seed(gr, "Mine", 0, guidText(g));
                     s.seed(gr, "Theirs", 20, {});
                     return Attrs{{"sn", "Mine"}, {"employeeNumber", "20"}};
                   },
                   [](SyncRunTest& t, TestHost& h, const TCounters&) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     EXPECT_TRUE(
                         h.logged("Новый табельный уже присвоен другому сотруднику и "
                                  "будет проигнорирован " +
                                  s.userDn));
                     EXPECT_EQ(s.db().rows("SELECT lastname, tablenumber FROM employee ORDER BY "
                                           "lastname"),
                               (QStringList{"Mine|<null>", "Theirs|20"}));
                   }},
        ImportCase{"WithoutAGroupMappingEveryoneGoesToTheRootGroup",
                   [](SyncRunTest&, TestHost& h, QUuid&) {
                     // Without a mapped group name no group is made for Sales, and its user lands
                     // in the root group. The summary still reports one group, because it counts
                     // the units walked and not the rows created.
                     h.tags.RemoveByCol(row("ou"));
                     return Attrs{{"sn", "Flat"}};
                   },
                   [](SyncRunTest& t, TestHost& h, const TCounters&) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     EXPECT_EQ(s.db().rows("SELECT g.name FROM employee e JOIN employeegroup g "
                                           "ON e.employeegroupid = g._id"),
                               QStringList{h.rootAdded.value(0).first});
                     EXPECT_EQ(s.db().count("employeegroup"), 1);
                     EXPECT_TRUE(h.logged("Обработано: Групп: 1 Сотрудников: 1"));
                   }},
        ImportCase{"AUnitWithoutTheMappedNameIsNamedAfterItsOu",
                   [](SyncRunTest&, TestHost& h, QUuid&) {
                     // The group name is now expected in department, which the unit does not have.
                     // The run falls back to the ou of the unit, so the group is still called
                     // Sales.
                     h.tags.RemoveByCol(row("ou"));
                     h.map(TColEnum::groopname, "department");
                     return Attrs{{"sn", "Named"}};
                   },
                   [](SyncRunTest& t, TestHost&, const TCounters&) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     EXPECT_EQ(s.db().rows("SELECT g.name FROM employee e JOIN employeegroup g "
                                           "ON e.employeegroupid = g._id"),
                               QStringList{"Sales"});
                   }},
        ImportCase{"AFailedLockCallCountsNobody",
                   [](SyncRunTest& t, TestHost&, QUuid&) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     // The employee itself is created before the lock phase and therefore still
                     // counts. Only the lock counter stays at 0, and the incomplete code tells the
                     // caller that something is left to do.
                     s.service().setDefault("LockAcsEmployee", ServiceReply::fault("refused"));
                     return Attrs{{"sn", "Disabled"}, {"userAccountControl", "2"}};
                   },
                   [](SyncRunTest& t, TestHost&, const TCounters& c) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     EXPECT_EQ(s.service().operations().count("LockAcsEmployee"), 1);
                     EXPECT_EQ(c.Get(ctEmpLock), 0);
                     EXPECT_EQ(c.Get(ctEmp), 1);
                   },
                   vx::ecRunIncomplete},
        ImportCase{"AGroupThatCannotBeMadeMovesNobody",
                   [](SyncRunTest& t, TestHost&, QUuid& g) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     s.seed(s.seedGroupPublic("Other"), "Stays", 0, guidText(g));
                     // The constraint makes the database refuse exactly the group that this user
                     // would be moved to. The employee then has to stay in its old group, with no
                     // move sent to the service.
                     EXPECT_TRUE(
                         s.db().sql("ALTER TABLE employeegroup ADD CONSTRAINT no_sales "
                                    "CHECK (name <> 'Sales')"));
                     return Attrs{{"sn", "Stays"}};
                   },
                   [](SyncRunTest& t, TestHost& h, const TCounters& c) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     EXPECT_TRUE(h.logged("Ошибка поиска родительской группы Sales в "));
                     EXPECT_EQ(s.service().operations().count("MoveEmployeesToGroup"), 0);
                     EXPECT_EQ(c.Get(ctEmpMove), 0);
                     EXPECT_EQ(s.db().rows("SELECT g.name FROM employee e JOIN employeegroup g "
                                           "ON e.employeegroupid = g._id"),
                               QStringList{"Other"});
                   },
                   vx::ecRunIncomplete},
        ImportCase{"NoNamesSkipsTheUserSilently",
                   [](SyncRunTest&, TestHost& h, QUuid&) {
                     // With the last name unmapped and no first name in the entry, nothing is left
                     // to call the employee by. The user is passed over, and the run still counts
                     // as a success.
                     h.tags.RemoveByCol(row("sn"));
                     return Attrs{{"sn", "Unmapped"}, {"title", "Nobody"}};
                   },
                   [](SyncRunTest& t, TestHost& h, const TCounters&) {
                     auto& s = static_cast<SyncRunAccess&>(t);
                     EXPECT_EQ(s.db().count("employee"), 0);
                     EXPECT_FALSE(h.logged("Ошибка")) << h.dump().toStdString();
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// Faults that end the run before or during the walk: a log line, no
// employee, and the run reports a failure.
struct EndCase {
  // A case breaks one thing and names the start of the log line that must result. The texts are
  // prefixes, since most are followed by a database or directory message.
  const char* name;
  std::function<void(SyncRunAccess&, TestHost&, TLDAPSession&)> setup;
  const char* line;
  bool walked;  // the run got as far as the walk
};
void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class SyncRunEndCases : public SyncRunAccess, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SyncRunEndCases, WithALogLine) {
  const EndCase& c = GetParam();
  host_.mapAll();
  const QString sales = unit("Sales");
  user("Test User", sales, QUuid::createUuid(), {{"sn", "Test"}});
  // The fault is put in after the directory is filled, and the run meets it with everything else
  // in order. An ASSERT inside the setup lambda ends only that lambda, not this test.
  c.setup(*this, host_, session_);
  EXPECT_EQ(run(), vx::ecRunFailed);
  EXPECT_TRUE(host_.logged(QString::fromUtf8(c.line))) << host_.dump().toStdString();
  EXPECT_EQ(db_.count("employee"), 0);
  EXPECT_EQ(host_.logged("Старт обработки данных"), c.walked);
  // The closing line belongs to runs that got to their summary. A run that ends through a fault
  // must not look finished in the log.
  EXPECT_FALSE(host_.logged("Импорт завершен за "));
  EXPECT_EQ(host_.states, c.walked ? (QList<bool>{true, false}) : QList<bool>{});
}

INSTANTIATE_TEST_SUITE_P(
    , SyncRunEndCases,
    ::testing::Values(
        EndCase{"GroupDictionaryNotLoaded",
                [](SyncRunAccess& s, TestHost&, TLDAPSession&) {
                  // With the column renamed, the query that loads the groups fails. The next case
                  // does the same to the positions, so each dictionary is shown to be required on
                  // its own.
                  ASSERT_TRUE(s.db().sql("ALTER TABLE employeegroup RENAME COLUMN name TO n"));
                },
                "Ошибка загрузки справочника групп сотрудников", false},
        EndCase{"PositionDictionaryNotLoaded",
                [](SyncRunAccess& s, TestHost&, TLDAPSession&) {
                  ASSERT_TRUE(s.db().sql("ALTER TABLE employeeposition RENAME COLUMN name TO n"));
                },
                "Ошибка загрузки справочника должностей", false},
        EndCase{"RootGroupNotInserted",
                [](SyncRunAccess& s, TestHost&, TLDAPSession&) {
                  // The root group gets the base DN as its name, and that contains "dc=". The
                  // constraint refuses such names and no others, so the insert of the root group
                  // is what fails.
                  ASSERT_TRUE(
                      s.db().sql("ALTER TABLE employeegroup ADD CONSTRAINT no_dn CHECK "
                                 "(name NOT LIKE '%dc=%')"));
                },
                "Ошибка создания корневой группы ", false},
        EndCase{"RootGroupUnknown",
                [](SyncRunAccess&, TestHost& h, TLDAPSession&) {
                  // A well-formed id that belongs to no group. In contrast to the initial "1", it
                  // must not lead to a new root group.
                  h.opt.RootGr = QUuid::createUuid().toString(QUuid::WithoutBraces);
                },
                "Ошибка получения родительской группы", false},
        EndCase{"BaseDnMissing",
                [](SyncRunAccess&, TestHost&, TLDAPSession& l) {
                  // The connection itself is fine and all earlier checks pass. The missing entry
                  // is noticed only when the walk searches it, so this is the one case that logs
                  // the start and reports both states.
                  l.Base = "ou=missing-" + QUuid::createUuid().toString(QUuid::Id128) +
                           ",dc=example,dc=com";
                },
                "Ошибка: RunImport ", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop ends the walk; the summary is still written, the lock calls are not
// made; a second start while the run is busy is refused.
TEST_F(SyncRunTest, AStopSkipsTheLockPhaseButNotTheSummary) {
  host_.mapAll();
  const QString sales = unit("Sales");
  user("Off", sales, QUuid::createUuid(), {{"sn", "Off"}, {"userAccountControl", "2"}});
  TSyncRun r(host_);
  int nested = -1;
  // The start value -1 lets the nested call happen only once, in the first pass. It comes from
  // inside the running import and has to be refused without disturbing it; stop is pressed
  // afterwards, and pressing it again in later passes does no harm.
  host_.onEvents = [&] {
    if (nested == -1) nested = r.RunImport();
    r.BtStopPrcClick();
  };
  EXPECT_EQ(r.RunImport(), vx::ecRunFailed);
  EXPECT_EQ(nested, vx::ecRunFailed);
  EXPECT_TRUE(host_.logged("---- Обработка данных прервана ----"));
  EXPECT_TRUE(host_.logged("Импорт завершен за "));
  EXPECT_TRUE(host_.logged("Обработано: Групп: "));
  EXPECT_TRUE(host_.logged("Создано сотрудников: "));
  // The notice about the interruption comes after the counters. The last line of the log thus
  // tells the reader that the numbers above it are partial.
  EXPECT_EQ(host_.log.last(), "Обработка прервана, часть данных не перенесена");
  EXPECT_EQ(double_->operations().count("LockAcsEmployee"), 0);
  ASSERT_NE(r.Counters(), nullptr);
  EXPECT_EQ(r.Counters()->Get(ctEmpLock), 0);
  // The refused second start must not announce itself, so the line appears once although RunImport
  // was called twice.
  EXPECT_EQ(host_.log.count("Старт обработки данных"), 1);
  EXPECT_FALSE(r.Running());
}

// A service that stops answering: the call that timed out is the only one that
// waits; the run ends with its failure code at the next entry.
TEST_F(SyncRunTest, AServiceThatStopsAnsweringEndsTheRun) {
  host_.mapAll();
  const QString sales = unit("Sales");
  // The keys 7001 to 7004 make the run send an assignment for each user, so there are calls left
  // that a lost service must no longer receive.
  for (int i = 1; i <= 4; ++i)
    user(QStringLiteral("User %1").arg(i), sales, QUuid::createUuid(),
         {{"sn", QByteArray("Last") + QByteArray::number(i)},
          {"extensionAttribute2", QByteArray::number(7000 + i)}});
  vx::ServiceSettings ss = api_->Settings();
  ss.ReceiveTimeout = 1000;
  TVxApi api(ss);
  api.SetOnlog([this](const QString& l) { host_.log << l; });
  // Replaces the fixture's API for this test. The object is local, and the run finishes before it
  // goes out of scope.
  host_.api = &api;
  // Calls are counted from 1, so the first user is served and the second waits. The reply comes
  // after 4000 ms, well past the receive limit of 1000 ms.
  double_->scriptAt("ForceAssignAcsKeyForEmployee", 2,
                    ServiceReply::result({}).delayed(4000));
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(run(), vx::ecRunFailed) << host_.dump().toStdString();
  // The bound of 3500 ms lies below the delay of the reply, so the run cannot have waited for it.
  // The single time-out line checked next shows that no other call waited either.
  EXPECT_LT(clock.elapsed(), 1000 + 2500);
  EXPECT_EQ(host_.log.filter(QRegularExpression("^Ошибка: \\w+ Time-out")).size(), 1)
      << host_.dump().toStdString();
  EXPECT_TRUE(host_.logged("Ошибка: ForceAssignAcsKeyForEmployee Time-out (1000 ms)"))
      << host_.dump().toStdString();
  EXPECT_FALSE(host_.log.filter(QRegularExpression("^Ошибка: RunImport Сервер ВХ 127\\.0\\.0\\.1:\\d+ "
                                                   "не отвечает .*обработка прервана$"))
                   .isEmpty())
      << host_.dump().toStdString();
  // Nothing was asked of it after the call that timed out.
  EXPECT_EQ(calls().count("ForceAssignAcsKeyForEmployee"), 2);
  EXPECT_EQ(calls().last(), "ForceAssignAcsKeyForEmployee");
  EXPECT_EQ(double_->operations().count("LockAcsEmployee"), 0);
}

// A re-run reads each user's keys once, the read sent before the user's
// database work and taken by its key assignment; a failed read is logged for
// its user as ever and the run goes on; a user moved to another group is
// moved before its keys are read, as ever.
TEST_F(SyncRunTest, EachUsersKeyReadIsTakenByItsAssignment) {
  host_.mapAll();
  const QString sales = unit("Sales");
  const QString east = unit("East", sales);
  QStringList dns;
  // dns[1] is User 2, which is the one moved further down. All four get a key, so each of them
  // causes a read in the later runs.
  for (int i = 1; i <= 4; ++i)
    dns << user(QStringLiteral("User %1").arg(i), sales, QUuid::createUuid(),
                {{"sn", QByteArray("Last") + QByteArray::number(i)},
                 {"extensionAttribute2", QByteArray::number(7000 + i)}});
  ASSERT_EQ(run(), vx::ecOk) << host_.dump().toStdString();
  ASSERT_EQ(calls().count("ForceAssignAcsKeyForEmployee"), 4);

  const QString keys = QStringLiteral("GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees");
  double_->clear();
  host_.log.clear();
  // The third read fails, whichever user it belongs to. The fourth still has to follow, which the
  // exact list of four calls confirms, and the run reports that it was incomplete.
  double_->scriptAt(keys, 3, ServiceReply::fault("busy"));
  EXPECT_EQ(run(), vx::ecRunIncomplete) << host_.dump().toStdString();
  EXPECT_EQ(calls(), QStringList(4, keys));
  // Four reads could still be two for one user and none for another. Taking out duplicates shows
  // that they went to four different employees, and the loop shows that each of those exists.
  QStringList readFor;
  for (int i = 0; i < 4; ++i) readFor << request(keys, i)->param("employeeId")->text.toLower();
  readFor.removeDuplicates();
  EXPECT_EQ(readFor.size(), 4);
  for (const QString& id : readFor) EXPECT_EQ(db_.count("employee", "_id = '" + id + "'"), 1);
  // The call that failed is the read, not the assignment, which was never sent.
  EXPECT_TRUE(host_.logged("Ошибка: " + keys + " busy")) << host_.dump().toStdString();
  EXPECT_EQ(counters_.Get(ctKey), 0);

  QString out;
  ASSERT_TRUE(vxtest::ldapModify(TestServers::instance(),
                                 "dn: " + dns[1] +
                                     "\nchangetype: modrdn\nnewrdn: cn=User 2\n"
                                     "deleteoldrdn: 1\nnewsuperior: " +
                                     east + "\n\n",
                                 &out, false))
      << out.toStdString();
  double_->clear();
  host_.log.clear();
  ASSERT_EQ(run(), vx::ecOk) << host_.dump().toStdString();
  const QStringList ops = calls();
  ASSERT_EQ(ops.count("MoveEmployeesToGroup"), 1) << ops.join(',').toStdString();
  EXPECT_EQ(ops.count(keys), 4);
  // Takes the employee from the move itself, so the test need not look up which id User 2 was
  // given.
  const QString moved = request("MoveEmployeesToGroup")->param("employeesIDs")->children.value(0).text;
  const auto& reqs = double_->requests();
  // Both positions start at -1. The sum below would fail if the read were missing, because at
  // least one move is already asserted.
  qsizetype moveAt = -1, readAt = -1;
  for (qsizetype i = 0; i < reqs.size(); ++i) {
    if (reqs[i].operation == "MoveEmployeesToGroup") moveAt = i;
    if (reqs[i].operation == keys && reqs[i].param("employeeId")->text.toLower() == moved.toLower())
      readAt = i;
  }
  // Directly after means that nothing came in between, not even another user's read. A read sent
  // ahead for this user before the move would have appeared earlier in the list.
  EXPECT_EQ(readAt, moveAt + 1) << ops.join(',').toStdString();
}

// A service that stops answering in the lock phase: the unlock is not waited
// for, and the run ends with its failure code.
TEST_F(SyncRunTest, AServiceLostInTheLockPhaseIsNotAskedToUnlock) {
  host_.mapAll();
  const QUuid lockedG = QUuid::createUuid();
  // Locked in the database but enabled in the directory, which puts this employee on the list for
  // the unlock. The second user is new and disabled, which fills the list for the lock.
  seedEmployee(seedGroup("Other"), "Locked", 0, guidText(lockedG), true);
  user("Locked User", base_, lockedG, {{"sn", "Locked"}, {"userAccountControl", "512"}});
  user("Disabled User", base_, QUuid::createUuid(),
       {{"sn", "Disabled"}, {"userAccountControl", "514"}});
  vx::ServiceSettings ss = api_->Settings();
  ss.ReceiveTimeout = 1000;
  TVxApi api(ss);
  api.SetOnlog([this](const QString& l) { host_.log << l; });
  host_.api = &api;
  // The lock call goes out before the unlock, so delaying the first LockAcsEmployee hits the lock.
  // A count of 1 then proves that the unlock was not sent.
  double_->scriptAt("LockAcsEmployee", 1, ServiceReply::result({}).delayed(4000));
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(run(), vx::ecRunFailed) << host_.dump().toStdString();
  EXPECT_LT(clock.elapsed(), 1000 + 2500);
  EXPECT_EQ(double_->operations().count("LockAcsEmployee"), 1);
  EXPECT_TRUE(host_.logged("Ошибка: LockAcsEmployee Time-out (1000 ms)")) << host_.dump().toStdString();
  EXPECT_FALSE(host_.log.filter(QRegularExpression("^Ошибка: LockPhase Сервер ВХ .* не отвечает"))
                   .isEmpty())
      << host_.dump().toStdString();
}

namespace {
// Someone sits at the window.
class WindowInteraction : public vx::UnattendedInteraction {
 public:
  // Registers itself for the whole process and takes itself out again in the destructor. The
  // object must live as long as the run that should see a window, and two of them must not
  // overlap.
  WindowInteraction() { vx::setInteraction(this); }
  ~WindowInteraction() override { vx::setInteraction(nullptr); }
  bool unattended() const override { return false; }
};
}  // namespace

// In the window a directory that stops answering holds the run with no
// deadline, but the window's events go on and its stop button ends the run.
TEST_F(SyncRunTest, TheStopButtonGivesUpAWaitForTheDirectory) {
  // The test brings its own server because it pauses it, and pausing the shared one would hold up
  // whatever else uses it. The process id in the name keeps test programs that run side by side
  // apart.
  const QString name = QStringLiteral("syncstop-%1").arg(QCoreApplication::applicationPid());
  const TestServers own = TestServers::startSlapd(name);
  ASSERT_TRUE(own.isValid());
  // Does its work in the destructor, so the server is resumed and stopped on each way out, a
  // failed ASSERT included. It is declared before the session, and therefore the session is closed
  // first.
  struct Stop {
    std::function<void()> f;
    ~Stop() { f(); }
  } stop{[&] {
    TestServers::pauseSlapd(name, false);
    TestServers::stopSlapd(name);
  }};
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(own, "dn: ou=Stop," + own.baseDn() +
                                          "\nobjectClass: organizationalUnit\nou: Stop\n",
                                 &out))
      << out.toStdString();
  host_.mapAll();
  TLDAPSession l;
  l.SetServer(own.ldapHost());
  l.SetPort(own.ldapPort());
  l.SetUser(own.adminDn());
  l.SetPassword(own.adminPassword());
  l.Base = "ou=Stop," + own.baseDn();
  l.Connect();
  host_.session = &l;
  WindowInteraction window;
  TSyncRun r(host_);
  int events = 0;
  // The server falls silent at pass 1 and stop is pressed at pass 6. The passes in between can
  // only happen if the run keeps handling events while it waits for an answer.
  host_.onEvents = [&] {
    // The first pass is the walk's, before its first search.
    if (++events == 1) EXPECT_TRUE(TestServers::pauseSlapd(name, true));
    if (events == 6) r.BtStopPrcClick();
  };
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(r.RunImport(), vx::ecRunFailed) << host_.dump().toStdString();
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_GE(events, 6);
  EXPECT_TRUE(host_.logged("---- Обработка данных прервана ----"));
  // Stopping a wait is the operator's choice and not a failure of the directory, so no line with
  // an error may appear.
  EXPECT_TRUE(host_.log.filter("Ошибка").isEmpty()) << host_.dump().toStdString();
}

// A level of more users than travel ahead at once, and a unit below it:
// every user is read once, and handled in the order of the level's search.
class SyncRunLevel : public SyncRunTest {
 protected:
  // Has to stay larger than the read-ahead window. Otherwise all reads of the level could be under
  // way at once, and the stop test would have nothing that was not yet asked for.
  static constexpr int kUsers = 40;

  void SetUp() override {
    SyncRunTest::SetUp();
    host_.mapAll();
    sales_ = unit("Sales");
    east_ = unit("East", sales_);
    hidden_ = unit("Hidden");
    QString ldif;
    // All 42 entries are collected into one LDIF and added in one go: these 40, Eve in East and
    // Nobody in the unticked unit. The cn is padded, as in "User 07", while the last name is plain
    // "Sn7".
    for (int i = 0; i < kUsers; ++i)
      ldif += vxtest::adUserLdif(
          QStringLiteral("cn=User %1,%2").arg(i, 2, 10, QChar('0')).arg(sales_),
          QUuid::createUuid(),
          {{"sn", QStringLiteral("Sn%1").arg(i).toUtf8()},
           {"employeeNumber", QByteArray::number(5000 + i)},
           {"extensionAttribute2", QByteArray::number(700000 + i)}});
    ldif += vxtest::adUserLdif("cn=Eve," + east_, QUuid::createUuid(),
                               {{"sn", "Eve"}, {"extensionAttribute2", "799999"}});
    ldif += vxtest::adUserLdif("cn=Nobody," + hidden_, QUuid::createUuid(), {{"sn", "Nobody"}});
    ASSERT_TRUE(add(ldif));
  }

  // The children of a unit in the server's order, as the walk gets them.
  QStringList children(const QString& dn) {
    // Returns the units of the level as well as the users. Callers filter by the cn prefix when
    // they want users only, and a full level of Sales has 41 entries because of East.
    TLdapEntryList list;
    session_.Search("(objectClass=*)", dn, LDAP_SCOPE_ONELEVEL, {"objectclass"}, false, &list);
    QStringList dns;
    for (TLdapEntry* e : list) dns << e->dn();
    return dns;
  }

  // The base reads of each DN below the unit that reached slapd.
  static QMap<QString, int> baseReads(const vxtest::SlapdLogTail& log, const QString& below) {
    // Scope 0 in the slapd log is a read of a single entry, which separates these from the walk's
    // one-level searches. DNs are counted in lower case, so two spellings of one entry add up and
    // a double read is noticed.
    static const QRegularExpression srch(" SRCH base=\"(.*)\" scope=0 ");
    QMap<QString, int> n;
    for (const QString& l : log.lines()) {
      const QRegularExpressionMatch m = srch.match(l);
      if (m.hasMatch() && m.captured(1).endsWith(below, Qt::CaseInsensitive))
        ++n[m.captured(1).toLower()];
    }
    return n;
  }

  static inline const QString kKeyList =
      QStringLiteral("GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees");
  static inline const QRegularExpression kUserRdn{"^cn=",
                                                  QRegularExpression::CaseInsensitiveOption};
  QString sales_, east_, hidden_;
};

// A first run writes an id back to every entry, and so reads one entry at a
// time; the run after it only reads, with the reads in flight ahead of it.
TEST_F(SyncRunLevel, EveryUserIsReadOnceAndHandledInTheWalksOrder) {
  const QStringList users = children(sales_).filter(kUserRdn);
  ASSERT_EQ(users.size(), kUsers);
  // Comparing the whole map catches both a missing and an additional read. The unticked unit and
  // its user are not in it, so a read of either would fail the test.
  QMap<QString, int> want;
  for (const QString& dn : users + QStringList{sales_, east_, "cn=Eve," + east_})
    want[dn.toLower()] = 1;
  {
    const vxtest::SlapdLogTail log(TestServers::instance().slapdLog());
    ASSERT_EQ(run(), vx::ecOk) << host_.dump().toStdString();
    EXPECT_EQ(db_.count("employee"), kUsers + 1);
    // Each employee's id goes back to its entry as it is handled: in the
    // level's order, then the unit below.
    QStringList expected;
    for (const QString& u : users) expected << "mod " + u.toLower();
    expected << "mod " + ("cn=Eve," + east_).toLower();
    // The writes are compared as an ordered list. It proves that the users are handled in the
    // order of the search, and that the unit below comes after the users of its parent.
    EXPECT_EQ(log.writes(base_).join('\n').toStdString(), expected.join('\n').toStdString());
    // One read of each user and ticked unit; nothing of the unit left out.
    EXPECT_EQ(baseReads(log, base_), want);
  }
  double_->clear();
  host_.log.clear();
  const vxtest::SlapdLogTail log(TestServers::instance().slapdLog());
  ASSERT_EQ(run(), vx::ecOk) << host_.dump().toStdString();
  EXPECT_TRUE(host_.logged(QStringLiteral("Обработано: Групп: 2 Сотрудников: %1").arg(kUsers + 1)))
      << host_.dump().toStdString();
  // The ids are already in the directory, so the second run has nothing to write. Only this makes
  // it a run that reads ahead.
  EXPECT_TRUE(log.writes(base_).isEmpty());
  EXPECT_EQ(baseReads(log, base_), want);
  // The users' keys asked for in the level's order.
  QStringList asked, expected;
  // The service sees only employee ids. Each is translated to the last name, so that the order of
  // the requests can be compared with the order of the users.
  for (const auto& r : double_->requests())
    if (r.operation == kKeyList)
      asked << db_.scalar("SELECT lastname FROM employee WHERE _id = '" +
                          r.param("employeeId")->text + "'")
                   .toString();
  // Expects the server to list the level in the order in which the entries were added, Sn0 to
  // Sn39, with Eve from the unit below at the end.
  for (int i = 0; i < kUsers; ++i) expected << QStringLiteral("Sn%1").arg(i);
  expected << "Eve";
  EXPECT_EQ(asked.join(' ').toStdString(), expected.join(' ').toStdString());
}

// A stop with reads in flight: what went out for the users after it went
// once, and nothing of it is left for the next requests.
TEST_F(SyncRunLevel, AStopInTheMiddleLeavesTheConnectionForTheNextRun) {
  const QStringList users = children(sales_).filter(kUserRdn);
  // A first run writes to the entries and reads them singly. Only after it can the next run have
  // reads under way when it is stopped.
  ASSERT_EQ(run(), vx::ecOk) << host_.dump().toStdString();
  double_->clear();
  host_.log.clear();
  // A stop is seen at the run's next tick: a slow service keeps the walk
  // going for many of them, however fast the machine.
  double_->setObserver([](const vxtest::ServiceRequest& req) {
    if (req.operation == kKeyList) QThread::msleep(10);
  });
  TSyncRun r(host_);
  bool stopped = false;
  // Stops as soon as 16 of the 40 users have had their keys read. The flag makes this happen once,
  // and the assertion on handled below checks that the walk was indeed cut short.
  host_.onEvents = [&] {
    if (!stopped && double_->operations().count(kKeyList) >= 16) {
      stopped = true;
      r.BtStopPrcClick();
    }
  };
  const vxtest::SlapdLogTail log(TestServers::instance().slapdLog());
  EXPECT_EQ(r.RunImport(), vx::ecRunFailed) << host_.dump().toStdString();
  host_.onEvents = {};
  double_->setObserver({});
  const int handled = int(double_->operations().count(kKeyList));
  ASSERT_GE(handled, 16);
  ASSERT_LT(handled, kUsers) << "the walk ended before the stop";
  EXPECT_TRUE(host_.log.filter("Ошибка").isEmpty()) << host_.dump().toStdString();
  const QMap<QString, int> reads = baseReads(log, sales_);
  int ahead = 0;
  // The first users of the level were handled and must have been read exactly once. Those after
  // them were read once or not at all, and the ones that were read make up the reads that had gone
  // ahead.
  for (int i = 0; i < users.size(); ++i) {
    const int n = reads.value(users[i].toLower());
    if (i < handled)
      EXPECT_EQ(n, 1) << users[i].toStdString();
    else
      EXPECT_LE(n, 1) << users[i].toStdString();
    if (i >= handled) ahead += n;
  }
  // At least one read must have been ahead of the walk, or the test would have stopped a run with
  // nothing under way and proved nothing.
  EXPECT_GT(ahead, 0);
  // The window, and the next user: it is read in the turn of the one before.
  EXPECT_LE(ahead, vx::TReadAhead::kWindow + 1);
  // A search gets its own answer, and nothing else waits on the connection.
  EXPECT_EQ(children(sales_).size(), kUsers + 1);
  // With a zero timeout ldap_result only looks whether something has arrived, and 0 means nothing
  // has. A late answer to one of the given-up reads would be returned here, and it would then have
  // to be freed.
  timeval zero{0, 0};
  LDAPMessage* left = nullptr;
  EXPECT_EQ(ldap_result(session_.pld(), LDAP_RES_ANY, LDAP_MSG_ALL, &zero, &left), 0);
  if (left) ldap_msgfree(left);
  host_.log.clear();
  ASSERT_EQ(run(), vx::ecOk) << host_.dump().toStdString();
  EXPECT_TRUE(host_.logged(QStringLiteral("Обработано: Групп: 2 Сотрудников: %1").arg(kUsers + 1)))
      << host_.dump().toStdString();
}

namespace {

// The service's operations that change something.
const QStringList kWritingCalls{"GenerateKey",          "AssignAcsKeyForEmployee",
                                "ForceAssignAcsKeyForEmployee", "ReindexKeys",
                                "MoveEmployeesToGroup", "LockAcsEmployee"};

// The writes that the change rows stand for, one line per row written, call
// made or entry modified, sorted.
QStringList writesOfChanges(const TSyncChanges& changes) {
  // Turns a list of changes into the same text form that peerWrites builds from the recorded
  // traffic. Both sides are sorted, so the comparison is about what was written and how often, not
  // about the order.
  QStringList out;
  QSet<QString> updated;
  int lockCalls = 0;
  bool locks = false, unlocks = false;
  for (const TSyncChange& c : changes) {
    switch (c.Kind) {
      case TChangeKind::GroupCreated:
        out << "db employeegroup INSERT";
        break;
      case TChangeKind::PositionCreated:
        out << "db employeeposition INSERT";
        break;
      case TChangeKind::EmployeeCreated:
        out << "db employee INSERT";
        break;
      case TChangeKind::FieldChanged:
        // Each changed field has its own change row, but the run writes an employee once. Three
        // changed fields of one employee therefore give a single UPDATE line.
        if (!updated.contains(c.Id)) out << "db employee UPDATE " + c.Id;
        updated.insert(c.Id);
        break;
      case TChangeKind::Moved:
        out << "service MoveEmployeesToGroup";
        break;
      case TChangeKind::KeyAssigned:
        // One assigned key stands for two calls to the service, the assignment and the reindexing
        // after it.
        out << "service ForceAssignAcsKeyForEmployee" << "service ReindexKeys";
        break;
      case TChangeKind::Locked:
        // Only noted here, because one call carries all employees to lock. Ten locked and three
        // unlocked employees still give two LockAcsEmployee lines, and none at all gives no line.
        locks = true;
        break;
      case TChangeKind::Unlocked:
        unlocks = true;
        break;
      case TChangeKind::Photo:
        out << "db employeephoto";
        break;
      case TChangeKind::Email:
        out << "db emailaddresses";
        break;
      case TChangeKind::Phone:
        out << "db phonenumbers";
        break;
      case TChangeKind::IdWrittenBack:
        // The slapd log side is in lower case, so the DN is lowered to match it.
        out << "ldap mod " + c.Dn.toLower();
        break;
    }
  }
  lockCalls = int(locks) + int(unlocks);
  for (int i = 0; i < lockCalls; ++i) out << "service LockAcsEmployee";
  out.sort();
  return out;
}

// A list as gtest shows it readably: one item a line.
std::string lines(const QStringList& l) {
  return l.join('\n').toStdString();
}

// The rows as the log shows them, with the id they name.
QStringList changeLines(const TSyncChanges& changes) {
  // The log line alone does not hold the id. With it added, two lists are equal only if they also
  // speak of the same employees.
  QStringList out;
  for (const TSyncChange& c : changes) out << PreviewLogLine(c) + " [" + c.Id + "]";
  return out;
}

// A preview and the real run right after it, over the same directory.
class SyncPreviewTest : public SyncRunTest {
 protected:
  // What reached the peers since `rowsBefore` rows of the database's audit
  // and since the slapd log `slapd` was opened, in the form of writesOfChanges.
  QStringList peerWrites(int rowsBefore, const vxtest::SlapdLogTail& slapd) {
    // Gathers from three places: the audit of the database, the operations recorded by the double
    // and the slapd log. A call of the service that only reads is left out, since a preview is
    // allowed to make it.
    QStringList out;
    const QStringList rows = db_.rowWrites().mid(rowsBefore);
    for (const QString& w : rows) {
      // An audit entry consists of table, operation and id. For employees an UPDATE keeps its id
      // while an INSERT drops it, so "employee UPDATE 17" becomes "db employee UPDATE 17". A
      // DELETE is kept in a form that no change can produce, and so it always breaks the
      // comparison.
      const QStringList p = w.split(' ');
      if (p.value(0) == "employee")
        out << "db employee " + p.value(1) + (p.value(1) == "UPDATE" ? " " + p.value(2) : "");
      else if (p.value(1) == "INSERT" && (p.value(0) == "employeegroup" || p.value(0) == "employeeposition"))
        out << "db " + p.value(0) + " INSERT";
      else if (p.value(1) == "DELETE")
        out << "db " + w;
      else
        out << "db " + p.value(0);
    }
    for (const QString& op : double_->operations())
      if (kWritingCalls.contains(op)) out << "service " + op;
    for (const QString& w : slapd.writes(base_)) out << "ldap " + w;
    out.sort();
    return out;
  }

  // The preview writes nothing; the real run then writes what it said.
  void previewThenRun() {
    // Takes three steps: a preview that must leave no trace, the real run, and a comparison of the
    // two. An ASSERT that fails ends only this helper, and lastChanges then keeps the list of an
    // earlier call.
    double_->clear();
    host_.log.clear();
    const vxtest::SlapdLogTail beforePreview(TestServers::instance().slapdLog());
    // Serves as the starting point for both halves. That works because the preview is shown to add
    // no rows, so whatever lies behind this mark afterwards comes from the real run.
    const int rows = int(db_.rowWrites().size());
    const auto rootAdded = host_.rootAdded;
    const QString rootGr = host_.opt.RootGr;

    TSyncRun preview(host_);
    ASSERT_EQ(preview.RunImport(true), vx::ecOk) << host_.dump().toStdString();
    EXPECT_EQ(lines(peerWrites(rows, beforePreview)), "") << host_.dump().toStdString();
    // A preview must not report a new root group either. The host would otherwise select an id
    // that does not exist in the database.
    EXPECT_EQ(host_.rootAdded, rootAdded);
    EXPECT_EQ(host_.opt.RootGr, rootGr);
    EXPECT_FALSE(host_.logged("Ошибка")) << host_.dump().toStdString();
    // Each change is one line of the log.
    QStringList said;
    // The lines are compared in full and in order, so the log can neither leave out a change nor
    // mention one that is not in the list.
    for (const TSyncChange& c : preview.Changes()) said << PreviewLogLine(c);
    EXPECT_EQ(lines(host_.log.filter(QRegularExpression("^Предпросмотр: "))), lines(said));
    EXPECT_TRUE(host_.logged(QString("---- Предпросмотр завершен: изменений %1, ничего не записано")
                                 .arg(said.size())))
        << host_.dump().toStdString();
    // Counters and changes are put aside before the real run starts, because they are what it will
    // be measured against.
    const QString previewCounters = preview.Counters()->AsText();
    const TSyncChanges changes = preview.Changes();

    double_->clear();
    host_.log.clear();
    const vxtest::SlapdLogTail beforeRun(TestServers::instance().slapdLog());
    TSyncRun real(host_);
    ASSERT_EQ(real.RunImport(), vx::ecOk) << host_.dump().toStdString();
    EXPECT_EQ(lines(changeLines(real.Changes())), lines(changeLines(changes)));
    EXPECT_EQ(real.Counters()->AsText().toStdString(), previewCounters.toStdString());
    // This is the link between the list and reality: the changes listed by the preview are turned
    // into writes and compared with those that the peers actually saw.
    EXPECT_EQ(lines(peerWrites(rows, beforeRun)), lines(writesOfChanges(changes)))
        << host_.dump().toStdString();
    EXPECT_FALSE(host_.logged("Предпросмотр"));
    lastChanges = changes;
    applyServiceEffects();
  }

  // The moves and locks the service was asked for land in the database, as
  // the real service writes them.
  void applyServiceEffects() {
    // The double still holds the requests of the real run. The two operations name their id list
    // differently, and a request that has neither list is skipped.
    for (const auto& r : double_->requests()) {
      QStringList ids;
      const auto* list = r.param(r.operation == "LockAcsEmployee" ? "ids" : "employeesIDs");
      if (list)
        for (const auto& id : list->children) ids << "'" + id.text + "'";
      if (ids.isEmpty()) continue;
      if (r.operation == "MoveEmployeesToGroup")
        EXPECT_TRUE(db_.sql("UPDATE employee SET employeegroupid = '" + r.param("groupId")->text +
                            "' WHERE _id IN (" + ids.join(',') + ")"));
      else if (r.operation == "LockAcsEmployee")
        EXPECT_TRUE(db_.sql("UPDATE employee SET islocked = " + r.param("isLocked")->text +
                            " WHERE _id IN (" + ids.join(',') + ")"));
    }
  }

  // The records passed here carry their own changetype, which is why the last argument differs
  // from the one used by add().
  bool modify(const QString& ldif) {
    QString out;
    const bool ok = vxtest::ldapModify(TestServers::instance(), ldif, &out, false);
    if (!ok) ADD_FAILURE() << out.toStdString();
    return ok;
  }

  static std::set<TChangeKind> kinds(const TSyncChanges& changes) {
    std::set<TChangeKind> out;
    for (const TSyncChange& c : changes) out.insert(c.Kind);
    return out;
  }

  TSyncChanges lastChanges;
};

// The first import of a directory, then one after edits of every kind, then
// one with nothing to do: each preview writes nothing (the database's row
// triggers, the service double's log and slapd's operation log), and the real
// run after it makes exactly the changes it listed.
TEST_F(SyncPreviewTest, WritesNothingAndTheRunAfterItDoesWhatItSaid) {
  host_.mapAll();
  // Has to be switched on before the first preview, as the row counts and the proof that nothing
  // was written both come from this audit.
  ASSERT_TRUE(db_.auditRowWrites()) << db_.error().toStdString();
  const QString sales = unit("Sales");
  const QString east = unit("East", sales);
  const QByteArray photo = QByteArray("\xff\xd8\xff\xe0 jpeg \x00\x01", 11);
  const QUuid ivanG = QUuid::createUuid(), annaG = QUuid::createUuid(), rootG = QUuid::createUuid();
  const QString ivan = user("Ivan Petrov", sales, ivanG,
                            {{"sn", "Petrov"},
                             {"givenName", "Ivan"},
                             {"employeeNumber", "1001"},
                             {"title", "Engineer"},
                             {"mail", "ivan@example.com"},
                             {"telephoneNumber", "8 (912) 345-67-89"},
                             {"thumbnailPhoto", photo},
                             {"extensionAttribute2", "123456"},
                             {"userAccountControl", "512"}});
  const QString anna = user("Anna Smirnova", east, annaG,
                            {{"sn", "Smirnova"},
                             {"givenName", "Anna"},
                             {"employeeNumber", "2002"},
                             {"title", "Engineer"},
                             {"userAccountControl", "514"}});
  const QString rootUser =
      user("Root User", base_, rootG, {{"sn", "Root"}, {"userAccountControl", "512"}});
  const QString other = seedGroup("Other");
  const QString annaId = seedEmployee(other, "Smirnova-Old", 2002, {}, false);
  seedEmployee(other, "Root", 0, guidText(rootG), true);

  {
    SCOPED_TRACE("the first import");
    previewThenRun();
    // The data is chosen so that the first import produces each kind of change that
    // writesOfChanges knows. A kind that the preview and the run treat differently would show up
    // here.
    EXPECT_EQ(kinds(lastChanges),
              (std::set<TChangeKind>{TChangeKind::GroupCreated, TChangeKind::PositionCreated,
                                 TChangeKind::EmployeeCreated, TChangeKind::FieldChanged,
                                 TChangeKind::Moved, TChangeKind::KeyAssigned, TChangeKind::Locked,
                                 TChangeKind::Unlocked, TChangeKind::Photo, TChangeKind::Email,
                                 TChangeKind::Phone, TChangeKind::IdWrittenBack}));
    EXPECT_EQ(employee("_id = '" + annaId + "'", "lastname"), "Smirnova");
  }
  {
    SCOPED_TRACE("edits in the directory");
    // Ivan gets a new last name, a new address and is disabled, Anna is enabled and moved, and
    // Root gets a key. Anna's account is changed before she is moved, because her DN is a
    // different one afterwards.
    ASSERT_TRUE(modify("dn: " + ivan +
                       "\nchangetype: modify\nreplace: sn\nsn: Petrov-Vodkin\n-\nreplace: mail\n"
                       "mail: ivan.pv@example.com\n-\nreplace: userAccountControl\n"
                       "userAccountControl: 514\n\n"
                       "dn: " + anna +
                       "\nchangetype: modify\nreplace: userAccountControl\nuserAccountControl: 512\n\n"
                       "dn: " + rootUser +
                       "\nchangetype: modify\nreplace: extensionAttribute2\nextensionAttribute2: 777\n\n"
                       "dn: " + anna +
                       "\nchangetype: modrdn\nnewrdn: cn=Anna Smirnova\ndeleteoldrdn: 1\n"
                       "newsuperior: " + sales + "\n\n"));
    previewThenRun();
    const QString said = changeLines(lastChanges).join('\n');
    EXPECT_TRUE(said.contains("Изменено поле: Petrov-Vodkin Ivan (" + ivan + "), Фамилия: Petrov -> Petrov-Vodkin"))
        << said.toStdString();
    EXPECT_TRUE(said.contains("Записан e-mail: Petrov-Vodkin Ivan (" + ivan + "): ivan.pv@example.com"))
        << said.toStdString();
    // The old group in this line is East, although the row was seeded in Other. It comes from the
    // move of the first import, which applyServiceEffects wrote into the database.
    EXPECT_TRUE(said.contains("Перемещен в группу: Smirnova Anna (cn=Anna Smirnova," + sales + "): " +
                              base_ + " / Sales / East -> " + base_ + " / Sales [" + annaId + "]"))
        << said.toStdString();
    EXPECT_EQ(kinds(lastChanges),
              (std::set<TChangeKind>{TChangeKind::FieldChanged, TChangeKind::Moved,
                                 TChangeKind::KeyAssigned, TChangeKind::Locked,
                                 TChangeKind::Unlocked, TChangeKind::Email}));
  }
  {
    SCOPED_TRACE("nothing to do");
    // An empty list of changes also means an empty list of expected writes, so this step proves
    // that the real run wrote nothing either.
    previewThenRun();
    EXPECT_EQ(lines(changeLines(lastChanges)), "");
  }
}

// An employee made by hand, whose text columns the database holds as NULL,
// is matched by its table number: the run changes no column that its preview
// did not list (an empty text for NULL is no change).
TEST_F(SyncPreviewTest, TheRunChangesNoColumnItsPreviewDidNotList) {
  host_.mapAll();
  ASSERT_TRUE(db_.auditRowWrites()) << db_.error().toStdString();
  const QString sales = unit("Sales");
  user("Ivan Petrov", sales, QUuid::createUuid(),
       {{"sn", "Petrov"}, {"givenName", "Ivan"}, {"employeeNumber", "3001"}});
  const QString other = seedGroup("Other");
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  ASSERT_TRUE(
      db_.sql("INSERT INTO employee (_id, lastname, tablenumber, employeegroupid) VALUES ('" + id +
              "', 'Petrov', 3001, '" + other + "')"))
      << db_.error().toStdString();
  // Each column and the field its change is listed as.
  const QList<QPair<QString, QString>> columns{
      {"firstname", ColDict2Name(TColEnum::firstname)},
      {"secondname", ColDict2Name(TColEnum::secondname)},
      {"lastname", ColDict2Name(TColEnum::lastname)},
      {"authority", "authority"},
      {"registrationaddress", "registrationaddress"},
      {"residentialaddress", ColDict2Name(TColEnum::residentialaddress)},
      {"comment", ColDict2Name(TColEnum::comment)},
      {"lower(cast(adid as varchar(50)))", "adid"}};
  // Reads each column on its own. Since a NULL is shown as <null>, replacing it by an empty text
  // would count as a difference.
  const auto values = [&] {
    QStringList out;
    for (const auto& c : columns) out << employee("_id = '" + id + "'", c.first);
    return out;
  };
  const QStringList before = values();
  previewThenRun();
  const QStringList after = values();
  QStringList changed, listed;
  // Both lists are built from the same before and after values and differ only in what puts a
  // column on them: here a real difference in the database, below a mention by the preview. A
  // silent change and a false announcement both make them unequal.
  for (int i = 0; i < columns.size(); ++i)
    if (before[i] != after[i]) changed << columns[i].second + ": " + before[i] + " -> " + after[i];
  for (const TSyncChange& c : lastChanges)
    if (c.Kind == TChangeKind::FieldChanged && c.Id.compare(id, Qt::CaseInsensitive) == 0)
      for (const auto& col : columns)
        if (col.second == c.Field) {
          // The element is a reference into the list, so its distance from the first one is its
          // index, which is also the index into before and after.
          const int i = int(&col - &columns[0]);
          listed << c.Field + ": " + before[i] + " -> " + after[i];
        }
  changed.sort();
  listed.sort();
  EXPECT_EQ(lines(changed), lines(listed)) << host_.dump().toStdString();
  EXPECT_EQ(employee("_id = '" + id + "'", "firstname"), "Ivan");
}

}  // namespace

namespace {

// Someone at the window answers the question of the share.
class AnsweringWindow : public vx::UnattendedInteraction {
 public:
  // Like the window above it registers itself for its lifetime, but it also answers questions with
  // a fixed result.
  explicit AnsweringWindow(vx::ModalResult answer) : answer_(answer) { vx::setInteraction(this); }
  ~AnsweringWindow() override { vx::setInteraction(nullptr); }
  bool unattended() const override { return false; }
  // Keeps the text for the test and gives the prepared answer, ignoring the default that is
  // offered. The number of texts shows how often the run asked.
  vx::ModalResult question(vx::MessageKind, const QString&, const QString& text, unsigned,
                           vx::ModalResult) override {
    asked << text;
    return answer_;
  }
  QStringList asked;

 private:
  vx::ModalResult answer_;
};

// After the walk, the employees whose directory account it did not see.
struct GoneCase {
  const char* name;
  // The defaults describe a normal unattended run with locking switched on, so each case names
  // only what differs. The share is a percentage.
  bool lockGone = true;
  int share = 50;
  // Someone at the window, and the answer.
  std::optional<vx::ModalResult> window;
  // A unit read in part: the size limit cuts the search.
  bool partial = false;
  int code = vx::ecOk;
  QStringList locked;  // last names, in order
  const char* line = nullptr;
  bool asked = false;
};
void PrintTo(const GoneCase& c, std::ostream* os) {
  *os << c.name;
}

class SyncRunGone : public SyncRunTest, public ::testing::WithParamInterface<GoneCase> {
 protected:
  // Who was locked and unlocked, by last name.
  QStringList lockedNames(bool locked) {
    // Goes through the lock requests in the order they were made and turns the ids into last
    // names. The same operation locks and unlocks, and only the isLocked parameter tells them
    // apart.
    QStringList out;
    for (const auto& r : double_->requests()) {
      if (r.operation != "LockAcsEmployee" ||
          r.param("isLocked")->text != (locked ? "true" : "false"))
        continue;
      for (const auto& id : r.param("ids")->children)
        out << employee("_id = '" + id.text + "'", "lastname");
    }
    return out;
  }
};

// A user deleted in the directory, and one disabled and moved to an unticked
// unit, are locked with the option on and untouched with it off; never one
// that the program did not create or match, nor one already locked; a walk
// that read a unit in part locks nobody, and one that would lock more than
// the share locks nobody unattended and asks at the window.
TEST_P(SyncRunGone, LocksOnlyAfterAWholeWalkAndWithinTheShare) {
  const GoneCase& c = GetParam();
  host_.mapAll();
  // Both options are set for each case, including the one that has locking switched off, so that
  // nothing depends on the defaults of the host.
  host_.opt.LockGone = c.lockGone;
  host_.opt.LockGoneShare = c.share;
  const QString sales = unit("Sales");
  const QString leavers = unit("Leavers");
  const QUuid stayG = QUuid::createUuid(), leaverG = QUuid::createUuid();
  user("Stay", sales, stayG, {{"sn", "Stay"}, {"userAccountControl", "512"}});
  user("Stay Too", sales, QUuid::createUuid(), {{"sn", "StayToo"}, {"userAccountControl", "512"}});
  user("Leaver", leavers, leaverG, {{"sn", "Leaver"}, {"userAccountControl", "514"}});
  const QString other = seedGroup("Other");
  // Locked while the account was disabled; enabled again.
  seedEmployee(other, "Stay", 0, guidText(stayG), true);
  // The five seeds cover the situations that matter: an enabled account, a GUID that no entry has,
  // a GUID in an unticked unit, no GUID at all, and a vanished account that is locked already.
  // Only the second and the third are candidates for a lock.
  seedEmployee(other, "Deleted", 0, guidText(QUuid::createUuid()), false);
  seedEmployee(other, "Leaver", 0, guidText(leaverG), false);
  seedEmployee(other, "Manual", 0, {}, false);
  seedEmployee(other, "Gone Before", 0, guidText(QUuid::createUuid()), true);
  // Limits each search to a single entry, so the run knows that it has not seen the whole level. A
  // user it did not see may still exist, and nobody may be taken for deleted.
  if (c.partial) session_.SetSizeLimit(1);
  // The window exists only in the cases that need one. In the others the optional stays empty and
  // the run counts as unattended.
  std::optional<AnsweringWindow> window;
  if (c.window) window.emplace(*c.window);

  EXPECT_EQ(run(), c.code) << host_.dump().toStdString();
  EXPECT_EQ(lines(lockedNames(true)), lines(c.locked)) << host_.dump().toStdString();
  // The unlock of Stay is checked only if the level was read as a whole, because a cut search may
  // not reach that user.
  if (!c.partial) EXPECT_EQ(lines(lockedNames(false)), "Stay") << host_.dump().toStdString();
  for (const QString& name : c.locked)
    EXPECT_TRUE(host_.logged("Сотрудник " + name +
                             " Old заблокирован: учетная запись удалена или вне отмеченных "
                             "подразделений"))
        << host_.dump().toStdString();
  if (c.line) EXPECT_TRUE(host_.logged(QString::fromUtf8(c.line))) << host_.dump().toStdString();
  if (window) {
    // The question has to come exactly once, and not at all when the share is kept. Two of four is
    // 50 percent: the default share of 50 lets that pass, since only more than the share is held
    // back, while a share of 10 does not.
    EXPECT_EQ(window->asked.size(), c.asked ? 1 : 0);
    if (c.asked)
      EXPECT_TRUE(window->asked.value(0).contains("2 из 4 сотрудников, больше 10%"))
          << window->asked.value(0).toStdString();
  }
}

// The two refusals end differently. Unattended, the run reports that it was incomplete, because
// nobody decided. After a No at the window it ends with success, because the operator did.
INSTANTIATE_TEST_SUITE_P(
    , SyncRunGone,
    ::testing::Values(
        GoneCase{.name = "OffLocksNobody", .lockGone = false},
        GoneCase{.name = "OnLocksTheDeletedAndTheLeaver", .locked = {"Deleted", "Leaver"}},
        GoneCase{.name = "AUnitReadInPartLocksNobody",
                 .partial = true,
                 .code = vx::ecRunIncomplete,
                 .line = "Блокировка сотрудников удаленных учетных записей не выполнена: каталог "
                         "прочитан не полностью"},
        GoneCase{.name = "OverTheShareUnattendedLocksNobody",
                 .share = 10,
                 .code = vx::ecRunIncomplete,
                 .line = "Блокировка сотрудников удаленных учетных записей не выполнена: 2 из 4 "
                         "сотрудников, больше 10%"},
        GoneCase{.name = "OverTheShareTheWindowAsksAndLocks",
                 .share = 10,
                 .window = vx::ModalResult::Yes,
                 .locked = {"Deleted", "Leaver"},
                 .asked = true},
        GoneCase{.name = "OverTheShareTheWindowAsksAndIsRefused",
                 .share = 10,
                 .window = vx::ModalResult::No,
                 .line = "Блокировка сотрудников удаленных учетных записей не выполнена: 2 из 4 "
                         "сотрудников, больше 10%, отменено оператором",
                 .asked = true}),
    [](const auto& info) { return std::string(info.param.name); });

// The preview names whom the run would lock, and locks nobody.
TEST_F(SyncRunTest, APreviewNamesWhomTheRunWouldLock) {
  host_.mapAll();
  host_.opt.LockGone = true;
  unit("Sales");
  const QString other = seedGroup("Other");
  const QString gone = seedEmployee(other, "Deleted", 0, guidText(QUuid::createUuid()), false);
  seedEmployee(other, "Manual", 0, {}, false);
  // The one vanished employee can make up the whole of those considered, so the share is opened
  // fully to keep it from holding back the lock.
  host_.opt.LockGoneShare = 100;
  TSyncRun preview(host_);
  ASSERT_EQ(preview.RunImport(true), vx::ecOk) << host_.dump().toStdString();
  EXPECT_EQ(double_->operations().count("LockAcsEmployee"), 0);
  EXPECT_TRUE(host_.logged("Предпросмотр: Заблокирован: Deleted Old, учетная запись удалена или "
                           "вне отмеченных подразделений"))
      << host_.dump().toStdString();
  // The counter already includes the employee, although no call was made. Counters of a preview
  // say what a run would do.
  EXPECT_TRUE(host_.logged("Заблокировано сотрудников: 1")) << host_.dump().toStdString();
  EXPECT_EQ(employee("_id = '" + gone + "'", "islocked"), "false");
}

// An entry the walk meets but cannot identify, or whose directory id it
// meets a second time: a gap, a failure named by its DN, and off-boarding
// locks nobody, not even the employee of the id it cannot tell apart.
struct IdentityCase {
  const char* name;
  bool twice;        // two entries with one objectGUID, else one of 15 bytes
  const char* line;  // the log line, after "%1" and "%2" become the DNs
};
void PrintTo(const IdentityCase& c, std::ostream* os) {
  *os << c.name;
}

class SyncRunIdentity : public SyncRunTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(SyncRunIdentity, IsAGapNamedByItsDn) {
  const IdentityCase& c = GetParam();
  host_.mapAll();
  host_.opt.LockGone = true;
  host_.opt.LockGoneShare = 100;
  const QString sales = unit("Sales");
  // The first GUID belongs to a proper entry. The second is used only for the seeded employee and,
  // in the short form, for the entry that cannot be read.
  const QUuid g = QUuid::createUuid(), other = QUuid::createUuid();
  const QString first = user("First", sales, g, {{"sn", "First"}, {"employeeNumber", "1001"}});
  QString second;
  // Either gives both entries the same 16 bytes, or gives the second one an objectGUID cut to 15.
  // A null GUID is passed in the latter case, so that the attribute in the list is the only one.
  if (c.twice)
    second = user("Second", sales, g, {{"sn", "Second"}, {"employeeNumber", "1002"}});
  else
    second = user("Second", sales, QUuid(),
                  {{"sn", "Second"},
                   {"employeeNumber", "1002"},
                   {"objectGUID", vxtest::adGuidBytes(other).left(15)}});
  const QString group = seedGroup("Other");
  seedEmployee(group, "First", 1001, guidText(g), false);
  // No entry of the directory shows this GUID in full, so to the run the employee looks like one
  // whose account is gone. If the gap did not block the locking, it would be locked by mistake.
  const QString secondId = seedEmployee(group, "Second", 1002, guidText(other), false);

  EXPECT_EQ(run(), vx::ecRunIncomplete) << host_.dump().toStdString();
  EXPECT_TRUE(host_.logged(QString::fromUtf8(c.line).replace("%1", first).replace("%2", second)))
      << host_.dump().toStdString();
  EXPECT_TRUE(
      host_.logged("Блокировка сотрудников удаленных учетных записей не выполнена: "
                   "каталог прочитан не полностью"))
      << host_.dump().toStdString();
  EXPECT_EQ(double_->operations().count("LockAcsEmployee"), 0) << host_.dump().toStdString();
  // Joins the columns in SQL, so a row is one text with the lock state written as a word. Both
  // rows have to be exactly as seeded, which also shows that the second entry was not matched by
  // its table number.
  EXPECT_EQ(employee("true ORDER BY lastname",
                     "lastname || '|' || lower(cast(adid as varchar(50))) || '|' || islocked"),
            "First|" + guidText(g) + "|false\nSecond|" + guidText(other) + "|false");
  EXPECT_EQ(employee("_id = '" + secondId + "'", "tablenumber"), "1002");
}

INSTANTIATE_TEST_SUITE_P(
    , SyncRunIdentity,
    ::testing::Values(IdentityCase{"NotSixteenBytes", false,
                                   "Ошибка получения objectGUID для %2: значение длиной 15 байт, "
                                   "а не 16"},
                      IdentityCase{"MetTwice", true,
                                   "Ошибка: objectGUID у двух записей, %1 и %2: вторая "
                                   "пропущена"}),
    [](const auto& info) { return std::string(info.param.name); });

// A preview logs what it would do as preview lines, and nothing as done: no
// move and no lock line of the run.
TEST_F(SyncRunTest, APreviewSaysOnlyWhatItWouldDo) {
  host_.mapAll();
  host_.opt.LockGone = true;
  host_.opt.LockGoneShare = 100;
  const QString sales = unit("Sales");
  const QUuid moved = QUuid::createUuid();
  user("Moved", sales, moved, {{"sn", "Moved"}, {"userAccountControl", "512"}});
  const QString other = seedGroup("Other");
  seedEmployee(other, "Moved", 0, guidText(moved), false);
  seedEmployee(other, "Deleted", 0, guidText(QUuid::createUuid()), false);
  TSyncRun preview(host_);
  ASSERT_EQ(preview.RunImport(true), vx::ecOk) << host_.dump().toStdString();
  EXPECT_TRUE(host_.logged("Предпросмотр: Перемещен в группу: Moved ("))
      << host_.dump().toStdString();
  EXPECT_TRUE(host_.logged("Предпросмотр: Заблокирован: Deleted Old"))
      << host_.dump().toStdString();
  // Looks for the two phrases that a real run uses after it has acted. Such a phrase is allowed
  // only in a line that is marked as a preview.
  for (const QString& l : host_.log)
    EXPECT_FALSE(l.contains(QRegularExpression("перемещен в новую группу|заблокирован:")) &&
                 !l.startsWith("Предпросмотр: "))
        << "a preview says it did: " << l.toStdString();
  EXPECT_EQ(double_->operations().count("LockAcsEmployee"), 0);
}

// An entry of the level that is gone when the walk reads it: the line names
// the entry and the cause, not only the unit.
TEST_F(SyncRunTest, AnEntryThatCannotBeReadIsNamedWithTheCause) {
  host_.mapAll();
  const QString sales = unit("Sales");
  int key = 1000;
  for (const char* n : {"Anna", "Boris", "Clara", "Dmitry"})
    user(n, sales, QUuid::createUuid(),
         {{"sn", n}, {"extensionAttribute2", QByteArray::number(++key)}});
  const QString gone = "cn=Dmitry," + sales;
  // While the first user's key is assigned, the last is deleted.
  auto done = std::make_shared<bool>(false);
  double_->setObserver([gone, done](const vxtest::ServiceRequest& r) {
    // The exchange runs only for a key assignment, since the name is checked first. The first such
    // call finds false and goes on to delete the entry, and later ones find true and return.
    if (r.operation != "ForceAssignAcsKeyForEmployee" || std::exchange(*done, true)) return;
    QString out;
    vxtest::ldapModify(TestServers::instance(), "dn: " + gone + "\nchangetype: delete\n\n", &out,
                       false);
  });
  EXPECT_EQ(run(), vx::ecRunIncomplete) << host_.dump().toStdString();
  // Filtering by the DN shows that the failure is reported once and with the entry's name. The
  // search had already listed the entry, so the error can only come from reading it.
  const QStringList named = host_.log.filter(gone);
  ASSERT_EQ(named.size(), 1) << host_.dump().toStdString();
  EXPECT_TRUE(named[0].startsWith("Ошибка обработки")) << named[0].toStdString();
  EXPECT_TRUE(named[0].contains("No such object")) << named[0].toStdString();
  // The other three users are imported all the same: one entry that cannot be read does not end
  // the level.
  EXPECT_EQ(db_.count("employee"), 3);
}

}  // namespace
