// The values of an attribute that a server hands out a range at a time, as a
// Windows domain controller does with more than 1,500 members: every whole
// read of the entry (all attributes, the attribute alone, a search) holds all
// of them, asked for range by range. The proxy in front of slapd caps the
// ranges; slapd holds the whole list, read without it.
#include <gtest/gtest.h>

#include <QUuid>

#include "directory/LDAPClasses.h"
#include "directory/ScriptedInteraction.h"
#include "support/RangeCapProxy.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

constexpr int kMembers = 3210;

struct RangedCase {
  const char* name;
  int cap;  // 0: straight to slapd
  // "all": Read(); "member": Read({"member"}); "search": a subtree search
  // for the group with every attribute.
  const char* read;
  // What the server was asked for after the first request, in order.
  QStringList continued;
};

void PrintTo(const RangedCase& c, std::ostream* os) {
  *os << c.name;
}

// A group of kMembers members in a unit of its own.
class RangedGroup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const TestServers& srv = TestServers::instance();
    ou_ = "ou=ranged-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "," + srv.baseDn();
    group_ = "cn=Everyone," + ou_;
    QString ldif = QStringLiteral("dn: %1\nobjectClass: organizationalUnit\nou: %2\n\n")
                       .arg(ou_, RdnValue(ou_));
    ldif += "dn: " + group_ + "\nobjectClass: groupOfNames\ncn: Everyone\n";
    for (int i = 0; i < kMembers; ++i)
      ldif += QStringLiteral("member: uid=m%1,%2\n").arg(i, 4, 10, QChar('0')).arg(ou_);
    QString out;
    ASSERT_TRUE(vxtest::ldapModify(srv, ldif + "\n", &out)) << out.toStdString();
  }

  static void connect(TLDAPSession& s, int port) {
    const TestServers& srv = TestServers::instance();
    s.SetServer(srv.ldapHost());
    s.SetPort(port);
    s.SetUser(srv.adminDn());
    s.SetPassword(srv.adminPassword());
    s.Base = ou_;
    s.Connect();
  }

  static QStringList members(TLdapEntry* e) {
    QStringList r;
    TLdapAttribute* a = e->Attributes()->AttributeOf("member");
    for (int i = 0; a && i < a->ValueCount(); ++i) r << a->Values(i)->AsString().toLower();
    r.sort();
    return r;
  }

  static QStringList names(TLdapEntry* e) {
    QStringList r;
    for (TLdapAttribute* a : *e->Attributes()) r << a->Name();
    return r;
  }

  static inline QString ou_;
  static inline QString group_;
  ScriptedInteraction ui_;
};

class RangedValues : public RangedGroup, public ::testing::WithParamInterface<RangedCase> {};

TEST_P(RangedValues, EveryWholeReadHoldsEveryValue) {
  const RangedCase& c = GetParam();
  const TestServers& srv = TestServers::instance();
  TLDAPSession direct;
  connect(direct, srv.ldapPort());
  TLdapEntry held(&direct, group_);
  held.Read({"member"});
  const QStringList expected = members(&held);
  ASSERT_EQ(expected.size(), kMembers);

  std::unique_ptr<vxtest::RangeCapProxy> proxy;
  if (c.cap > 0) {
    proxy = std::make_unique<vxtest::RangeCapProxy>(srv.ldapHost(), srv.ldapPort(), c.cap);
    ASSERT_NE(proxy->port(), 0);
  }
  TLDAPSession s;
  connect(s, proxy ? proxy->port() : srv.ldapPort());
  if (proxy) proxy->clear();
  TLdapEntryList found;
  TLdapEntry read(&s, group_);
  TLdapEntry* e = &read;
  const QString how = c.read;
  if (how == "all") {
    read.Read();
  } else if (how == "member") {
    read.Read({"member"});
  } else {
    s.Search("(cn=Everyone)", ou_, LDAP_SCOPE_SUBTREE, {}, false, &found);
    ASSERT_EQ(found.Count(), 1);
    e = found[0];
  }
  const QStringList got = members(e);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
  // The values stand under the attribute's own name, once.
  EXPECT_EQ(names(e).filter("member", Qt::CaseInsensitive).join(' ').toStdString(), "member");
  if (proxy) {
    QStringList asked = proxy->searchedAttributes();
    ASSERT_FALSE(asked.isEmpty());
    asked.removeFirst();
    EXPECT_EQ(asked.join(' ').toStdString(), c.continued.join(' ').toStdString());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangedValues,
    ::testing::Values(
        RangedCase{"AllAttributesCappedAt1500", 1500, "all",
                   {"member;range=1500-*", "member;range=3000-*"}},
        RangedCase{"TheAttributeAloneCappedAt1500", 1500, "member",
                   {"member;range=1500-*", "member;range=3000-*"}},
        RangedCase{"ASearchCappedAt1500", 1500, "search",
                   {"member;range=1500-*", "member;range=3000-*"}},
        RangedCase{"CappedAt1000", 1000, "member",
                   {"member;range=1000-*", "member;range=2000-*", "member;range=3000-*"}},
        RangedCase{"Uncapped", 0, "all", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that hands out its ranges otherwise than it says it does: the
// read ends after the first answer it cannot put together, with an error
// that names the attribute, rather than asking for ever or losing values.
struct FaultyRangeCase {
  const char* name;
  vxtest::RangeCapProxy::Fault fault;
  const char* why;
};

void PrintTo(const FaultyRangeCase& c, std::ostream* os) {
  *os << c.name;
}

class FaultyRanges : public RangedGroup,
                     public ::testing::WithParamInterface<FaultyRangeCase> {};

TEST_P(FaultyRanges, EndTheReadNamingTheAttribute) {
  const FaultyRangeCase& c = GetParam();
  const TestServers& srv = TestServers::instance();
  vxtest::RangeCapProxy proxy(srv.ldapHost(), srv.ldapPort(), 1000, c.fault);
  ASSERT_NE(proxy.port(), 0);
  TLDAPSession s;
  connect(s, proxy.port());
  proxy.clear();
  TLdapEntry read(&s, group_);
  try {
    read.Read({"member"});
    ADD_FAILURE() << "read " << members(&read).size() << " values";
  } catch (const ErrLDAP& e) {
    EXPECT_EQ(e.Message, "LDAP error: the server gave the values of member of " + group_ +
                             " in ranges that cannot be put together: " + c.why + "!");
  }
  EXPECT_EQ(proxy.searchedAttributes().size(), 2) << proxy.searchedAttributes().size();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FaultyRanges,
    ::testing::Values(
        FaultyRangeCase{"OneValuePerRange", vxtest::RangeCapProxy::Fault::OneValue,
                        "the range 1000-1000 is smaller than the first one of 1000 values"},
        FaultyRangeCase{"EmptyRange", vxtest::RangeCapProxy::Fault::Empty,
                        "the range from number 1000 is empty"},
        FaultyRangeCase{"SkippedRange", vxtest::RangeCapProxy::Fault::Skip,
                        "the values from number 1000 to 1099 are missing"},
        FaultyRangeCase{"OverlappingRange", vxtest::RangeCapProxy::Fault::Overlap,
                        "values from number 900 came twice"}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that hands out one value per range from the start: the read of
// the entry, all its ranges together, waits no longer than one request may.
TEST_F(RangedGroup, OneValueAtATimeEndsWithinTheTimeOfOneRequest) {
  const TestServers& srv = TestServers::instance();
  vxtest::RangeCapProxy proxy(srv.ldapHost(), srv.ldapPort(), 1);
  ASSERT_NE(proxy.port(), 0);
  TLDAPSession s;
  connect(s, proxy.port());
  const int before = DefaultRequestTimeout();
  SetDefaultRequestTimeout(400);
  struct Restore {
    int ms;
    ~Restore() { SetDefaultRequestTimeout(ms); }
  } restore{before};
  TLdapEntry read(&s, group_);
  try {
    read.Read({"member"});
    ADD_FAILURE() << "read " << members(&read).size() << " values";
  } catch (const ErrLDAP& e) {
    EXPECT_EQ(e.ErrorCode(), unsigned(LDAP_TIMEOUT)) << e.Message.toStdString();
    EXPECT_TRUE(e.Message.contains("read of " + group_)) << e.Message.toStdString();
  }
  EXPECT_LT(proxy.searchedAttributes().size(), kMembers);
}

}  // namespace
