// Requests to a directory that stops answering: every request, the connect
// and the bind included, ends at its deadline with an error naming the server
// and the request; a window that waits with the request can give it up.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

#include "directory/LDAPClasses.h"
#include "directory/ScriptedInteraction.h"
#include "support/SilentListener.h"
#include "support/TestServers.h"

using vxtest::SilentListener;
using vxtest::TestServers;

namespace {

constexpr int kDeadlineMs = 1500;

// The default deadline of unattended runs for one test.
struct DefaultDeadline {
  explicit DefaultDeadline(int ms) { SetDefaultRequestTimeout(ms); }
  ~DefaultDeadline() { SetDefaultRequestTimeout(0); }
};

void bindAs(TLDAPSession& s, const TestServers& srv, int port) {
  s.SetServer(srv.ldapHost());
  s.SetPort(port);
  s.SetUser(srv.adminDn());
  s.SetPassword(srv.adminPassword());
  s.Base = srv.baseDn();
}

// Runs `request` and expects it to time out after about kDeadlineMs, with a
// message that names the server and `operation`.
void expectTimedOut(const std::function<void()>& request, const QString& server,
                    const QString& operation) {
  QElapsedTimer clock;
  clock.start();
  try {
    request();
    ADD_FAILURE() << "no time-out";
  } catch (const ErrLDAP& e) {
    EXPECT_EQ(int(e.ErrorCode()), LDAP_TIMEOUT) << e.Message.toStdString();
    EXPECT_TRUE(e.Message.contains(server)) << e.Message.toStdString();
    EXPECT_TRUE(e.Message.contains(operation)) << e.Message.toStdString();
  }
  EXPECT_GE(clock.elapsed(), kDeadlineMs - 100);
  EXPECT_LT(clock.elapsed(), kDeadlineMs + 3000);
}

// A slapd of the test's own, which it stops and continues.
class StoppedSlapd : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = QStringLiteral("wait-%1").arg(QCoreApplication::applicationPid());
    srv_ = TestServers::startSlapd(name_);
    ASSERT_TRUE(srv_.isValid());
    QString out;
    ASSERT_TRUE(vxtest::ldapModify(srv_,
                                   "dn: ou=Wait," + srv_.baseDn() +
                                       "\nobjectClass: organizationalUnit\nou: Wait\n\n"
                                       "dn: cn=one,ou=Wait," +
                                       srv_.baseDn() + "\nobjectClass: person\ncn: one\nsn: s\n",
                                   &out))
        << out.toStdString();
  }
  void TearDown() override {
    pause(false);
    TestServers::stopSlapd(name_);
  }
  void pause(bool paused) { ASSERT_TRUE(TestServers::pauseSlapd(name_, paused)); }
  QString server() const { return QStringLiteral("%1:%2").arg(srv_.ldapHost()).arg(srv_.ldapPort()); }
  QString unit() const { return "ou=Wait," + srv_.baseDn(); }

  QString name_;
  TestServers srv_;
};

}  // namespace

TEST(LdapWait, ServerThatNeverAnswersFailsTheBindAtTheDeadline) {
  ScriptedInteraction ui;
  SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  const DefaultDeadline deadline(kDeadlineMs);
  TLDAPSession s;
  bindAs(s, TestServers::instance(), silent.port());
  expectTimedOut([&s] { s.Connect(); }, QStringLiteral("127.0.0.1:%1").arg(silent.port()),
                 "bind");
  EXPECT_FALSE(s.Connected());
}

// The account's time limit comes first; without a default (the window) and
// without a limit a request waits as long as it takes.
TEST(LdapWait, TheTimeLimitSetsTheDeadline) {
  ScriptedInteraction ui;
  SilentListener silent;
  const DefaultDeadline deadline(60000);
  TLDAPSession s;
  bindAs(s, TestServers::instance(), silent.port());
  s.SetTimeLimit(1);
  QElapsedTimer clock;
  clock.start();
  EXPECT_THROW(s.Connect(), ErrLDAP);
  EXPECT_GE(clock.elapsed(), 6000 - 100);
  EXPECT_LT(clock.elapsed(), 6000 + 3000);
}

TEST_F(StoppedSlapd, EveryRequestEndsAtTheDeadline) {
  ScriptedInteraction ui;
  const DefaultDeadline deadline(kDeadlineMs);
  struct Row {
    const char* operation;
    std::function<void(TLDAPSession&)> request;
  };
  const QString dn = "cn=one," + unit();
  const std::vector<Row> rows{
      {"search in", [this](TLDAPSession& s) {
         TLdapEntryList list;
         s.Search("(objectClass=*)", unit(), LDAP_SCOPE_ONELEVEL, {}, false, &list, {});
       }},
      {"search in", [this](TLDAPSession& s) {
         s.PagedSearch = false;
         TLdapEntryList list;
         s.Search("(objectClass=*)", unit(), LDAP_SCOPE_ONELEVEL, {}, false, &list);
       }},
      {"read of", [dn](TLDAPSession& s) {
         TLdapEntry e(&s, dn);
         e.Read();
       }},
      {"search in", [this](TLDAPSession& s) { s.Lookup(unit(), "(cn=one)", "sn", LDAP_SCOPE_ONELEVEL); }},
      {"search in", [](TLDAPSession& s) { s.GetDn("(cn=one)"); }},
      {"write of", [dn](TLDAPSession& s) {
         TLdapEntry e(&s, dn);
         e.SetState(esBrowse);
         e.AttributesByName("description")->AddValue(QStringLiteral("x"));
         e.Write();
       }},
      {"delete of", [dn](TLDAPSession& s) { s.DeleteEntry(dn); }},
      {"rename of", [dn](TLDAPSession& s) { s.RenameEntry(dn, "cn=two", QString()); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.operation);
    TLDAPSession s;
    bindAs(s, srv_, srv_.ldapPort());
    s.Connect();
    pause(true);
    expectTimedOut([&] { r.request(s); }, server(), QString::fromLatin1(r.operation));
    pause(false);
  }
  // Stopped before the connect: the bind is the request that waits.
  pause(true);
  TLDAPSession s;
  bindAs(s, srv_, srv_.ldapPort());
  expectTimedOut([&s] { s.Connect(); }, server(), "bind");
}

// The window lets its events through while a request waits, and its stop
// button gives the request up; no deadline holds there.
TEST_F(StoppedSlapd, WaitEventsGiveTheRequestUp) {
  ScriptedInteraction ui;
  TLDAPSession s;
  bindAs(s, srv_, srv_.ldapPort());
  s.Connect();
  int calls = 0;
  QElapsedTimer clock;
  s.SetWaitEvents([&] { return ++calls == 10; });
  pause(true);
  clock.start();
  TLdapEntryList list;
  try {
    s.Search("(objectClass=*)", unit(), LDAP_SCOPE_ONELEVEL, {}, false, &list, {});
    ADD_FAILURE() << "the search was not given up";
  } catch (const ErrLDAP& e) {
    EXPECT_EQ(int(e.ErrorCode()), LDAP_USER_CANCELLED) << e.Message.toStdString();
  }
  EXPECT_EQ(calls, 10);
  EXPECT_GE(clock.elapsed(), 9 * 50 - 20);
  EXPECT_LT(clock.elapsed(), 5000);
  pause(false);
  // The session goes on with the next request.
  s.SetWaitEvents([] { return false; });
  TLdapEntryList again;
  s.Search("(objectClass=*)", unit(), LDAP_SCOPE_ONELEVEL, {}, false, &again, {});
  EXPECT_EQ(again.Count(), 1);
}
