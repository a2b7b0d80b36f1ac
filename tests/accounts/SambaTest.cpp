// Samba views in memory (flags, password-change flag, machine names, SIDs)
// and against the fixture's slapd (domains, both RID methods, the RID counter
// taken by two clients at once, the primary-group lookup).
#include <gtest/gtest.h>

#include <QUuid>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "accounts/AccountTestSupport.h"
#include "accounts/Postfix.h"
#include "accounts/Samba.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/ConnectionTestSupport.h"
#include "directory/LDAPClasses.h"
#include "platform/SysErrors.h"
#include "support/TestServers.h"

using vxtest::liveValues;
using vxtest::setRead;
using vxtest::TestServers;

namespace {

// --- In memory -------------------------------------------------------------------

struct FlagCase {
  const char* name;
  // An empty text means that the entry starts without the attribute, not with an empty value.
  const char* before;
  TSambaAcctFlag letter;
  bool value;
  const char* after;  // "" when the attribute is deleted
};
void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << c.name;
}

// Each row makes one SetFlag call on a fresh entry, then checks both the stored text and what Flag
// reads back from it.
class SambaFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(SambaFlags, InsertAfterTheBracketOrRemove) {
  const FlagCase& c = GetParam();
  TLdapEntry entry(nullptr, "uid=u,dc=x");
  if (*c.before) setRead(entry, {{"sambaAcctFlags", {c.before}}});
  TSamba3Account samba(&entry);
  samba.SetFlag(c.letter, c.value);
  EXPECT_EQ(samba.AcctFlags(), QString(c.after));
  EXPECT_EQ(samba.Flag(c.letter), c.value);
}

// A new letter goes directly behind the opening bracket, so D turns "[UX]" into "[DUX]" without
// sorting. A value without brackets gets none added, a letter already there is not doubled, and
// removing the last bare letter leaves no value at all.
INSTANTIATE_TEST_SUITE_P(
    Letters, SambaFlags,
    ::testing::Values(FlagCase{"disableUser", "[UX]", afDisabled, true, "[DUX]"},
                      FlagCase{"notAUser", "[DUX]", afUserAccount, false, "[DX]"},
                      FlagCase{"machineOnEmptyBrackets", "[]", afComputerAccount, true, "[W]"},
                      FlagCase{"machineOnUser", "[U]", afComputerAccount, true, "[WU]"},
                      FlagCase{"letterAloneWithoutValue", "", afDisabled, true, "D"},
                      FlagCase{"alreadySet", "[UX]", afNoPasswordExpiration, true, "[UX]"},
                      FlagCase{"caseSensitive", "[u]", afUserAccount, true, "[Uu]"},
                      FlagCase{"lastLetterGone", "D", afDisabled, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SambaAccount, PasswordMustChangeRestoresTheLastSetTime) {
  TLdapEntry entry(nullptr, "uid=u,dc=x");
  setRead(entry, {{"sambaPwdLastSet", {"1700000000"}}});
  TSamba3Account samba(&entry);
  // Writes 0 over the last-set time, yet the old time must survive somewhere, because switching
  // the flag off again has to bring back 1700000000 and not the current time.
  samba.SetPwdMustChange(true);
  EXPECT_EQ(liveValues(entry, "sambaPwdLastSet"), QStringList{"0"});
  EXPECT_EQ(liveValues(entry, "sambaPwdMustChange"), QStringList{"0"});
  EXPECT_TRUE(samba.PwdMustChange());
  samba.SetPwdMustChange(false);
  EXPECT_EQ(liveValues(entry, "sambaPwdLastSet"), QStringList{"1700000000"});
  // The largest signed 32-bit number stands for a change that is never due.
  EXPECT_EQ(liveValues(entry, "sambaPwdMustChange"), QStringList{"2147483647"});

  // This entry has no last-set time to restore. Switching on and off must then leave no value,
  // since a remaining 0 would still demand a password change.
  TLdapEntry fresh(nullptr, "uid=v,dc=x");
  TSamba3Account other(&fresh);
  other.SetPwdMustChange(true);
  other.SetPwdMustChange(false);
  EXPECT_TRUE(liveValues(fresh, "sambaPwdLastSet").isEmpty());
}

TEST(SambaAccount, ComputerNamesAndSidParts) {
  TLdapEntry entry(nullptr, "uid=ws01$,dc=x");
  TSamba3Computer computer(&entry);
  // The name is upper-cased and given a trailing dollar sign. The second call below passes a name
  // that already ends in one, which must not be doubled.
  computer.SetComputerName("ws01");
  EXPECT_EQ(computer.ComputerName(), QString("WS01$"));
  EXPECT_EQ(liveValues(entry, "cn"), QStringList{"WS01$"});
  computer.SetComputerName("WS02$");
  EXPECT_EQ(computer.ComputerName(), QString("WS02$"));

  // The text is split at its last dash: everything before it is the domain SID, and 1004 after it
  // is the RID.
  setRead(entry, {{"sambaSID", {"S-1-5-21-1-2-3-1004"}}});
  EXPECT_EQ(computer.DomainSID(), QString("S-1-5-21-1-2-3"));
  EXPECT_EQ(computer.Rid(), QString("1004"));
  TLdapEntry plain(nullptr, "cn=g,dc=x");
  // Without a dash there is no domain part, and the whole text counts as the RID.
  setRead(plain, {{"sambaSID", {"S1"}}});
  TSamba3Group group(&plain);
  EXPECT_EQ(group.DomainSID(), QString());
  EXPECT_EQ(group.Rid(), QString("S1"));
}

TEST(SambaAccount, SidOfTheDirectoryStaysWithoutADomain) {
  // Read from the directory: never recomputed, and not deleted either.
  TLdapEntry entry(nullptr, "uid=u,dc=x");
  // setRead clears the new state, which makes this an existing account. Its RID 4000 is 1000 + 2 *
  // 1500, so a recomputation for uid 1600 would show up as 4200.
  setRead(entry, {{"sambaSID", {"S-1-5-21-1-2-3-4000"}}, {"uidNumber", {"1500"}}});
  TSamba3Account read(&entry);
  read.SetUidNumber(1600);
  EXPECT_EQ(liveValues(entry, "sambaSID"), QStringList{"S-1-5-21-1-2-3-4000"});
  EXPECT_EQ(liveValues(entry, "uidNumber"), QStringList{"1600"});
  // A new account without a domain gets none.
  TLdapEntry fresh(nullptr, "uid=v,dc=x");
  TSamba3Account added(&fresh);
  // Marks the account as new, the case in which a SID may be derived from the uid. With no domain
  // set there is nothing to build it from.
  added.New();
  added.SetUidNumber(1700);
  EXPECT_TRUE(liveValues(fresh, "sambaSID").isEmpty());
  EXPECT_EQ(liveValues(fresh, "sambaAcctFlags"), QStringList{"[]"});
}

TEST(SambaAccount, ComputerNewMakesAMachineAccount) {
  TLdapEntry entry(nullptr, "uid=ws01$,dc=x");
  TSamba3Computer computer(&entry);
  computer.New();
  // The lists are compared in order, so this also fixes the sequence in which New adds the
  // classes.
  EXPECT_EQ(liveValues(entry, "objectclass"),
            QStringList({"sambaSamAccount", "top", "account", "posixAccount", "shadowAccount"}));
  EXPECT_EQ(liveValues(entry, "loginShell"), QStringList{"/bin/false"});
  EXPECT_EQ(liveValues(entry, "homeDirectory"), QStringList{"/dev/null"});
  EXPECT_EQ(liveValues(entry, "gidNumber"), QStringList{"65534"});
  // New on a plain account leaves "[]"; the machine view adds its W to that.
  EXPECT_EQ(computer.AcctFlags(), QString("[W]"));
}

// --- Against slapd -----------------------------------------------------------------

constexpr const char* kDomainSid = "S-1-5-21-111-222-333";

// The suite shares one organizational unit on the server, while each test gets its own fixture
// object and so its own connection. Entries made by one test stay visible to the later ones, so
// tests use their own domains or names and do not count on exact totals.
class SambaDirectory : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const TestServers& srv = TestServers::instance();
    // The random name keeps repeated or simultaneous runs against the same server from colliding.
    const QString unit = "samba-" + QUuid::createUuid().toString(QUuid::Id128).left(10);
    base_ = new QString("ou=" + unit + "," + srv.baseDn());
    QString ldif = "dn: " + *base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n";
    ldif += "dn: sambaDomainName=MAIN," + *base_ +
            "\nobjectClass: sambaDomain\nsambaDomainName: MAIN\nsambaSID: " + kDomainSid +
            "\nsambaAlgorithmicRidBase: 1000\n\n";
    ldif += "dn: ou=other," + *base_ + "\nobjectClass: organizationalUnit\nou: other\n\n";
    // BARE has no RID base, to check the default, and sits one level deeper, to check that the
    // domain search goes below the top of the unit.
    ldif += "dn: sambaDomainName=BARE,ou=other," + *base_ +
            "\nobjectClass: sambaDomain\nsambaDomainName: BARE\nsambaSID: S-1-5-21-9-9-9\n\n";
    // Ties gid 2001 to a SID, which is what the primary-group lookup has to find. The RID fits the
    // algorithmic rule: 1000 + 2 * 2001 + 1 = 5003.
    ldif += "dn: cn=staff," + *base_ +
            "\nobjectClass: posixGroup\nobjectClass: sambaGroupMapping\ncn: staff\n"
            "gidNumber: 2001\nsambaGroupType: 2\nsambaSID: " +
            QString(kDomainSid) + "-5003\n\n";
    QString out;
    ASSERT_TRUE(vxtest::ldapModify(srv, ldif, &out)) << out.toStdString();
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }

  // Runs before each test, so a connection broken by one test does not affect the next.
  void SetUp() override { connection = connect(fixture); }

  // The configuration is a parameter so that a test can open a second, independent client. It must
  // outlive the connection, which is built on its account.
  std::unique_ptr<TConnection> connect(vxtest::ConfigFixture& config) {
    const TestServers& srv = TestServers::instance();
    auto c = std::make_unique<TConnection>(config.account());
    c->SetServer(srv.ldapHost());
    c->SetPort(srv.ldapPort());
    c->SetUser(srv.adminDn());
    c->SetPassword(srv.adminPassword());
    // Confines searches to this run's unit, so domains elsewhere on the server do not turn up in
    // the lists.
    c->Base = *base_;
    c->Connect();
    return c;
  }

  // A domain of its own with the given counter values ("" leaves one out).
  QString makeDomain(const QString& next, const QString& user, const QString& group) {
    const QString name = "D" + QUuid::createUuid().toString(QUuid::Id128).left(8);
    const QString dn = "sambaDomainName=" + name + ",ou=other," + *base_;
    QString ldif = "dn: " + dn + "\nobjectClass: sambaDomain\nsambaDomainName: " + name +
                   "\nsambaSID: S-1-5-21-7-7-7\n";
    // A counter left out is absent from the entry, which is a different case from one stored as 0.
    if (!next.isEmpty()) ldif += "sambaNextRid: " + next + "\n";
    if (!user.isEmpty()) ldif += "sambaNextUserRid: " + user + "\n";
    if (!group.isEmpty()) ldif += "sambaNextGroupRid: " + group + "\n";
    QString out;
    // EXPECT and not ASSERT, because the fatal form returns without a value and does not compile
    // in a function that returns a string.
    EXPECT_TRUE(vxtest::ldapModify(TestServers::instance(), ldif + "\n", &out))
        << out.toStdString();
    return dn;
  }

  QString nextRidOf(const QString& dn) {
    // Asks the server with a search of just this entry, so the tests see what was really stored
    // and not what a TDomainRec holds in memory.
    return connection->Lookup(dn, "(objectclass=*)", "sambaNextRid", LDAP_SCOPE_BASE);
  }

  // Fills the record by hand instead of loading it through TDomainList. The SID is that of MAIN
  // whatever the DN, which is enough for tests that look at RIDs alone.
  TDomainRec domainAt(const QString& dn, int base = 1000) {
    TDomainRec d(connection.get());
    d.DomainDn = dn;
    d.AlgorithmicRIDBase = base;
    d.SID = kDomainSid;
    return d;
  }

  // Chooses how GetRidFromUid and GetRidFromGid work: the stored counter for 1, the calculation
  // from the id for 0. It applies to the fixture's own account, not to a second client's.
  void useCounter(bool counter) {
    fixture.account()->WriteInteger("Samba\\RidMethod", counter ? 1 : 0);
  }

  static QString* base_;
  vxtest::ConfigFixture fixture;
  std::unique_ptr<TConnection> connection;
};

QString* SambaDirectory::base_ = nullptr;

TEST_F(SambaDirectory, DomainsAreListedWithTheirBase) {
  TDomainList domains(connection.get());
  // At least two and not exactly two, since domains created by other tests of the suite are found
  // as well.
  ASSERT_GE(domains.Count(), 2);
  std::map<QString, TDomainRec*> byName;
  for (int i = 0; i < domains.Count(); ++i) byName[domains[i]->DomainName] = domains[i];
  // Checked before the lookups below, because operator[] on a missing name would insert a null
  // pointer that is then dereferenced.
  ASSERT_TRUE(byName.count("MAIN") && byName.count("BARE"));
  EXPECT_EQ(byName["MAIN"]->SID, QString(kDomainSid));
  EXPECT_EQ(byName["MAIN"]->DomainDn, "sambaDomainName=MAIN," + *base_);
  EXPECT_EQ(byName["MAIN"]->AlgorithmicRIDBase, 1000);
  EXPECT_EQ(byName["BARE"]->AlgorithmicRIDBase, 1000);  // none stored
  EXPECT_EQ(byName["BARE"]->Session(), connection.get());
  // The index equal to the count is the first invalid one and must throw.
  EXPECT_THROW(domains.Items(domains.Count()), Exception);
}

TEST_F(SambaDirectory, AlgorithmicRidsKeepUsersAndGroupsApart) {
  useCounter(false);
  TDomainRec domain = domainAt("sambaDomainName=MAIN," + *base_);
  // A user's RID is the base plus twice the uid: 1000 + 2 * 1500 = 4000. A group's is one more
  // than that, so with an even base users get even and groups odd numbers and the two cannot meet.
  EXPECT_EQ(domain.GetRidFromUid(1500), 4000);
  EXPECT_EQ(domain.GetRidFromUid(1000), 3000);
  EXPECT_EQ(domain.GetRidFromGid(1000), 3001);
  // The base is read at each call, so the change takes effect at once: 5000 + 2 * 0 + 1 = 5001.
  domain.AlgorithmicRIDBase = 5000;
  EXPECT_EQ(domain.GetRidFromGid(0), 5001);
}

TEST_F(SambaDirectory, CounterTakesTheLargestAndStoresIt) {
  useCounter(true);
  // The largest counter present wins: 1500 beats 1200, and one more, 1501, is both returned and
  // stored in sambaNextRid.
  const QString dn = makeDomain("1200", "1500", "");
  TDomainRec domain = domainAt(dn);
  EXPECT_EQ(domain.GetRidFromUid(1500), 1501);
  EXPECT_EQ(nextRidOf(dn), QString("1501"));
  // The gid plays no part in this method. The stored 1501 is now the largest, so the group gets
  // 1502 from the same sequence as the users.
  EXPECT_EQ(domain.GetRidFromGid(7), 1502);
  EXPECT_EQ(nextRidOf(dn), QString("1502"));

  const QString empty = makeDomain("", "", "");
  TDomainRec bare = domainAt(empty);
  // With no counter to go on, the first RID is 1000 itself and not 1001.
  EXPECT_EQ(bare.GetNextUnixIdPoolRid(), 1000);
  EXPECT_EQ(nextRidOf(empty), QString("1000"));
}

TEST_F(SambaDirectory, CounterThatIsNoNumberWritesNothing) {
  // Eleven digits that do not fit a 32-bit int, so the conversion must fail rather than wrap to
  // some other RID.
  const QString dn = makeDomain("99999999999", "", "");
  TDomainRec domain = domainAt(dn);
  try {
    domain.GetNextUnixIdPoolRid();
    // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_TRUE(e.Message.startsWith("Error converting sambaNextRid:\n\r'99999999999'"))
        << e.Message.toStdString();
  }
  // The old text is still there, so the error came before any write.
  EXPECT_EQ(nextRidOf(dn), QString("99999999999"));
}

TEST_F(SambaDirectory, TwoClientsAllocatingAtOnceGetDistinctRids) {
  useCounter(true);
  const QString dn = makeDomain("2000", "", "");
  // Declared before the connection that uses it, so it is destroyed after it.
  vxtest::ConfigFixture otherConfig;
  std::unique_ptr<TConnection> other = connect(otherConfig);
  constexpr int kEach = 15;
  std::mutex lock;
  // A multiset keeps duplicates. The number of allocations and the number of distinct RIDs can
  // therefore be checked apart.
  std::multiset<int> rids;
  QStringList errors;
  std::atomic<int> ready{0};
  // Two clients that each allocate now and then, their requests overlapping.
  auto allocate = [&](TConnection* c) {
    // Each thread has its own record and connection. They meet only in the domain entry on the
    // server and in the results, which the mutex guards.
    TDomainRec domain(c);
    domain.DomainDn = dn;
    // Both threads wait here until the other has arrived, so neither finishes its share before the
    // other begins.
    ++ready;
    while (ready < 2) std::this_thread::yield();
    for (int i = 0; i < kEach; ++i) {
      // Pauses of 500 to 2999 microseconds vary how the two sequences of requests interleave.
      std::this_thread::sleep_for(std::chrono::microseconds(500 + std::rand() % 2500));
      // An exception leaving a thread function would end the whole process, so errors are
      // collected and reported after the joins.
      try {
        // Called directly, so the RID method need not be set in the second client's configuration.
        const int rid = domain.GetNextUnixIdPoolRid();
        std::lock_guard<std::mutex> g(lock);
        rids.insert(rid);
      } catch (const Exception& e) {
        std::lock_guard<std::mutex> g(lock);
        errors << e.Message;
      }
    }
  };
  std::thread a(allocate, connection.get());
  std::thread b(allocate, other.get());
  a.join();
  b.join();
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  EXPECT_EQ(rids.size(), size_t(2 * kEach));
  EXPECT_EQ(std::set<int>(rids.begin(), rids.end()).size(), rids.size()) << "a RID was given twice";
  // Thirty allocations from 2000 must end at exactly 2030: a lower value would mean a lost update,
  // a higher one a skipped RID.
  EXPECT_EQ(nextRidOf(dn), QString::number(2000 + 2 * kEach));
}

TEST_F(SambaDirectory, NewAccountGetsSidAndPrimaryGroupAndIsAccepted) {
  useCounter(false);
  TDomainList domains(connection.get());
  TDomainRec* main = nullptr;
  for (int i = 0; i < domains.Count(); ++i)
    if (domains[i]->DomainName == "MAIN") main = domains[i];
  ASSERT_TRUE(main);

  const QString dn = "uid=smb1," + *base_;
  TLdapEntry entry(connection.get(), dn);
  // The POSIX and Samba classes are auxiliary, so the entry needs this structural class for the
  // server to accept it, along with the sn and cn it requires.
  entry.ObjectClass()->AddValue("inetOrgPerson");
  entry.GetNamedAttribute("sn")->AddValue("One");
  entry.GetNamedAttribute("cn")->AddValue("smb1");
  entry.GetNamedAttribute("uid")->AddValue("smb1");
  entry.GetNamedAttribute("homeDirectory")->AddValue("/home/smb1");
  TPosixAccount posix(&entry);
  posix.New();
  // Both views work on the same entry. The uid and gid have to be in place before SetDomainData,
  // which derives the SID and the primary group SID from them.
  posix.SetUidNumber(1500);
  posix.SetGidNumber(2001);
  TSamba3Account samba(&entry);
  samba.New();
  samba.SetDomainData(main);
  // 1000 + 2 * 1500 gives the 4000 at the end.
  EXPECT_EQ(samba.Sid(), QString(kDomainSid) + "-4000");
  EXPECT_EQ(samba.GroupSID(), QString(kDomainSid) + "-5003");
  EXPECT_EQ(liveValues(entry, "sambaDomainName"), QStringList{"MAIN"});
  samba.SetUidNumber(1501);  // new: the SID follows the uid
  EXPECT_EQ(samba.Sid(), QString(kDomainSid) + "-4002");
  samba.SetGidNumber(2999);  // no such group: no primary group SID, gid still set
  // The group SID comes from a search and not from the formula, which would have given 6999 for
  // gid 2999. When the search finds nothing, the earlier value must go, as it would name the wrong
  // group.
  EXPECT_TRUE(liveValues(entry, "sambaPrimaryGroupSID").isEmpty());
  EXPECT_EQ(samba.GidNumber(), 2999);
  samba.SetGidNumber(2001);
  samba.SetUserPassword("Password");
  entry.Write();

  // A second entry object is read back, so the checks below see what the server stored and not
  // what the first object still holds.
  TLdapEntry stored(connection.get(), dn);
  stored.Read();
  TSamba3Account read(&stored);
  EXPECT_TRUE(read.Activated());
  EXPECT_EQ(read.NTPassword(), QString("A4E95E29D8383AC9F976D93D529F1951"));
  EXPECT_EQ(read.Sid(), QString(kDomainSid) + "-4002");
  read.SetDomainData(main);
  read.SetUidNumber(1777);  // read from the directory: the SID stays
  EXPECT_EQ(read.Sid(), QString(kDomainSid) + "-4002");
  // The name comes from the domain list when the entry lacks it.
  stored.GetNamedAttribute("sambaDomainName")->Delete();
  EXPECT_EQ(read.DomainName(), QString("MAIN"));
}

// The mail classes of the fixture take what the mail views write.
TEST_F(SambaDirectory, MailViewsAreAcceptedByTheServer) {
  TLdapEntry list(connection.get(), "cn=team," + *base_);
  TMailGroup group(&list);
  group.New();
  group.SetCn("team");
  group.AddMail("team@example.com");
  group.SetMailRoutingAddress("route@example.com");
  group.AddMember("uid=smb1," + *base_);
  // There is no separate check: a rejected write throws and so fails the test.
  list.Write();

  TLdapEntry user(connection.get(), "uid=mailer," + *base_);
  // Supplies the structural class. The mail view then adds what its own attributes need.
  user.ObjectClass()->AddValue("account");
  user.GetNamedAttribute("uid")->AddValue("mailer");
  TMailUser mail(&user);
  mail.New();
  mail.SetMaildrop("mailer@localhost");
  // The text holds two quoted addresses separated by a comma, and both must come back as separate
  // values after the round trip.
  mail.SetAsCommaText("\"mailer@example.com\",\"m@example.com\"");
  user.Write();
  TLdapEntry stored(connection.get(), user.dn());
  stored.Read();
  EXPECT_EQ(TMailUser(&stored).AddressCount(), 2);

  TLdapEntry transport(connection.get(), "cn=example.com," + *base_);
  // No view is used here: the entry is filled by attribute name, so this checks the server's
  // schema alone.
  transport.ObjectClass()->AddValue("transportTable");
  transport.GetNamedAttribute("cn")->AddValue("example.com");
  transport.GetNamedAttribute("transport")->AddValue("smtp:[mx.example.com]");
  EXPECT_NO_THROW(transport.Write());
}

}  // namespace
