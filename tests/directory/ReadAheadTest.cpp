// Base reads sent ahead of a walk: the queue on its own (what is sent, taken
// and abandoned when), then the session against slapd: what a read taken
// from the queue gives, what reached the server, and what a failure, a stop
// or a lost server leave behind.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <QUuid>

#include "directory/LDAPClasses.h"
#include "directory/ReadAhead.h"
#include "directory/ScriptedInteraction.h"
#include "support/RangeCapProxy.h"
#include "support/SlapdLog.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// ---- the queue --------------------------------------------------------------------

struct QueueCase {
  const char* name;
  int window;
  int open;  // in flight from the start
  bool operational;
  int failSend;  // the n-th send (from 1) fails; 0: none
  // "take a", "takeop a", "drop a", "clear", "forget", "wrote"; a take writes what it
  // got ("=3", "=0").
  QStringList steps;
  // Everything the queue did: "send a", "send a op", "abandon 3", and the
  // results of the takes, in order.
  QStringList trace;
};

void PrintTo(const QueueCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadAheadQueue : public ::testing::TestWithParam<QueueCase> {};

TEST_P(ReadAheadQueue, SendsTakesAndAbandonsInTheWalksOrder) {
  const QueueCase& c = GetParam();
  QStringList trace;
  int sends = 0;
  vx::TReadAhead q(
      [&](const QString& dn, bool op) {
        if (++sends == c.failSend) {
          trace << "fail " + dn;
          return 0;
        }
        trace << "send " + dn + (op ? " op" : "");
        return sends;
      },
      [&](int msgid) { trace << QStringLiteral("abandon %1").arg(msgid); }, c.window, c.open,
      1);
  q.start({"a", "b", "c", "d", "e"}, c.operational);
  for (const QString& step : c.steps) {
    const QString verb = step.section(' ', 0, 0), dn = step.section(' ', 1);
    if (verb == "take" || verb == "takeop")
      trace << QStringLiteral("=%1").arg(q.take(dn, verb == "takeop"));
    else if (verb == "drop")
      q.drop(dn);
    else if (verb == "clear")
      q.clear();
    else if (verb == "forget")
      q.forget();
    else if (verb == "wrote")
      q.wrote();
  }
  EXPECT_EQ(trace.join(" | ").toStdString(), c.trace.join(" | ").toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadAheadQueue,
    ::testing::Values(
        QueueCase{"AWindowAtATimeRefilledByEachTake",
                  2,
                  2,
                  false,
                  0,
                  {"take a", "take b", "take c", "take d", "take e", "take e"},
                  {"send a", "send b", "send c", "=1", "send d", "=2", "send e", "=3", "=4", "=5",
                   "=0"}},
        // Another caller's read, or the next read of another kind, is not the
        // walk's: it gets nothing and the queue stays.
        QueueCase{"AReadThatIsNotNextGetsNothing",
                  2,
                  2,
                  false,
                  0,
                  {"take b", "takeop a", "take a", "take b"},
                  {"send a", "send b", "=0", "=0", "send c", "=1", "send d", "=2"}},
        QueueCase{"TheOperationalReadFollowsTheUserRead",
                  3,
                  3,
                  true,
                  0,
                  {"take a", "takeop a", "takeop b"},
                  {"send a", "send a op", "send b", "send b op", "=1", "send c", "=2", "=0"}},
        // A failed read takes its entry's second read with it; the next
        // entries go on.
        QueueCase{"AFailedEntryIsDroppedAlone",
                  3,
                  3,
                  true,
                  0,
                  {"take a", "drop a", "take b"},
                  {"send a", "send a op", "send b", "send b op", "=1", "abandon 2", "send c",
                   "send c op", "=3"}},
        // The end of a walk abandons what is in flight and sends nothing more.
        QueueCase{"AnEndAbandonsWhatIsInFlight",
                  3,
                  3,
                  false,
                  0,
                  {"take a", "clear", "take b"},
                  {"send a", "send b", "send c", "send d", "=1", "abandon 2", "abandon 3",
                   "abandon 4", "=0"}},
        // Each write shuts the window; reads taken one after another open it
        // again, doubling. What went out before the write stays.
        QueueCase{"AWriteShutsTheWindowAndReadsOpenIt",
                  4,
                  0,
                  false,
                  0,
                  {"take a", "take b", "take c", "wrote", "take d", "take e"},
                  {"=0", "send c", "=0", "send d", "send e", "=1", "=2", "=3"}},
        QueueCase{"ALostConnectionAbandonsNothing",
                  3,
                  3,
                  false,
                  0,
                  {"forget", "take a"},
                  {"send a", "send b", "send c", "=0"}},
        // A send that fails stops the sending: the reads from there on are
        // the walk's own, and meet the error themselves.
        QueueCase{"AFailedSendLeavesTheRestToTheWalk",
                  4,
                  4,
                  false,
                  3,
                  {"take a", "take b", "take c", "take d", "clear"},
                  {"send a", "send b", "fail c", "=1", "=2", "=0", "=0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- against slapd ----------------------------------------------------------------

constexpr int kUsers = 40;  // more than a window

void configure(TLDAPSession& s, const TestServers& srv, int port = 0) {
  s.SetServer(srv.ldapHost());
  s.SetPort(port ? port : srv.ldapPort());
  s.SetUser(srv.adminDn());
  s.SetPassword(srv.adminPassword());
  s.Base = srv.baseDn();
  s.PagedSearch = false;
}

QString usersLdif(const QString& ou, int count) {
  QString ldif = QStringLiteral("dn: %1\nobjectClass: organizationalUnit\nou: %2\n\n")
                     .arg(ou, RdnValue(ou));
  for (int i = 0; i < count; ++i)
    ldif += QStringLiteral(
                "dn: cn=user%1,%2\nobjectClass: inetOrgPerson\ncn: user%1\nsn: Sn%1\n"
                "mail: u%1@example.com\nmail: second%1@example.com\ndescription: number %1\n\n")
                .arg(i, 2, 10, QChar('0'))
                .arg(ou);
  return ldif;
}

// An entry as the caller sees it: names, values, their states.
QString dump(TLdapEntry& e) {
  QStringList out{QStringLiteral("state %1").arg(e.State())};
  for (TLdapAttributeList* list : {e.Attributes(), e.OperationalAttributes()}) {
    for (TLdapAttribute* a : *list) {
      QStringList values;
      for (int i = 0; i < a->ValueCount(); ++i)
        values << QString::fromUtf8(a->Values(i)->Data().toHex()) +
                      QStringLiteral("/%1").arg(a->Values(i)->ModOp());
      values.sort();
      out << a->Name() + QStringLiteral(" %1 ").arg(a->State()) + values.join(',');
    }
    out << "--";
  }
  return out.join('\n');
}

// The base reads of dn that reached slapd.
int baseReads(const vxtest::SlapdLogTail& log, const QString& dn) {
  int n = 0;
  for (const QString& l : log.lines())
    if (l.contains(" SRCH base=\"" + dn + "\" scope=0", Qt::CaseInsensitive)) ++n;
  return n;
}

// Nothing waits on the connection: no answer libldap holds for anyone.
bool nothingPending(TLDAPSession& s) {
  timeval zero{0, 0};
  LDAPMessage* m = nullptr;
  const int type = ldap_result(s.pld(), LDAP_RES_ANY, LDAP_MSG_ALL, &zero, &m);
  if (m) ldap_msgfree(m);
  return type == 0;
}

// Reads taken one after another open a session's window; a fresh session
// reads one entry at a time at first.
void openWindow(TLDAPSession& s, const QStringList& dns) {
  const TReadAheadScope scope(&s, dns.mid(0, 16));
  for (const QString& dn : dns.mid(0, 16)) {
    TLdapEntry e(&s, dn);
    e.Read();
  }
}

class ReadAheadSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const TestServers& srv = TestServers::instance();
    ou_ = "ou=ahead-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "," + srv.baseDn();
    QString out;
    ASSERT_TRUE(vxtest::ldapModify(srv, usersLdif(ou_, kUsers), &out)) << out.toStdString();
  }

  // The users of the unit in the server's order, as a walk gets them.
  static QStringList users(TLDAPSession& s) {
    TLdapEntryList list;
    s.Search("(objectClass=inetOrgPerson)", ou_, LDAP_SCOPE_ONELEVEL, {"objectclass"}, false,
             &list);
    QStringList dns;
    for (TLdapEntry* e : list) dns << e->dn();
    return dns;
  }

  static inline QString ou_;
  ScriptedInteraction ui_;
};

struct EqualCase {
  const char* name;
  QString operational;  // the session's operational attributes
};

void PrintTo(const EqualCase& c, std::ostream* os) {
  *os << c.name;
}

class ReadAheadEqual : public ReadAheadSession, public ::testing::WithParamInterface<EqualCase> {};

TEST_P(ReadAheadEqual, GivesWhatAPlainReadGivesWithOneReadAnEntry) {
  const TestServers& srv = TestServers::instance();
  TLDAPSession plain, ahead;
  for (TLDAPSession* s : {&plain, &ahead}) {
    configure(*s, srv);
    s->SetOperationalAttrs(GetParam().operational);
    s->Connect();
  }
  const QStringList dns = users(ahead);
  ASSERT_EQ(dns.size(), kUsers);
  QStringList got, expected;
  for (const QString& dn : dns) {
    TLdapEntry e(&plain, dn);
    e.Read();
    expected << dump(e);
  }
  const vxtest::SlapdLogTail log(srv.slapdLog());
  {
    const TReadAheadScope scope(&ahead, dns);
    for (const QString& dn : dns) {
      TLdapEntry e(&ahead, dn);
      e.Read();
      got << dump(e);
    }
  }
  EXPECT_EQ(got.join("\n\n").toStdString(), expected.join("\n\n").toStdString());
  EXPECT_TRUE(got.first().contains("mail ")) << got.first().toStdString();
  // The read sent ahead was the entry's only one (two with operational
  // attributes, as a plain read makes them).
  const int reads = GetParam().operational.isEmpty() ? 1 : 2;
  for (const QString& dn : dns) EXPECT_EQ(baseReads(log, dn), reads) << dn.toStdString();
  EXPECT_TRUE(nothingPending(ahead));
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadAheadEqual,
                         ::testing::Values(EqualCase{"UserAttributes", {}},
                                           EqualCase{"WithOperationalAttributes",
                                                     "createTimestamp,entryUUID"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A read that is not the walk's next one (a window's, between two of the
// walk's) gets its own entry, and the walk goes on with its answers.
TEST_F(ReadAheadSession, AnotherReadBetweenGetsItsOwnEntry) {
  TLDAPSession s;
  configure(s, TestServers::instance());
  s.Connect();
  const QStringList dns = users(s);
  const TReadAheadScope scope(&s, dns);
  for (int i = 0; i < dns.size(); ++i) {
    TLdapEntry other(&s, dns[dns.size() - 1 - i]);
    other.Read();
    EXPECT_EQ(other.Attributes()->AttributeOf("cn")->AsString(), RdnValue(other.dn()));
    TLdapEntry e(&s, dns[i]);
    e.Read();
    EXPECT_EQ(e.Attributes()->AttributeOf("cn")->AsString(), RdnValue(dns[i]));
  }
}

// Deleted after the walk's search: its read fails as a plain one does, and
// only it.
TEST_F(ReadAheadSession, AnEntryDeletedAfterTheSearchFailsAlone) {
  const TestServers& srv = TestServers::instance();
  const QString ou = "ou=gone-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "," +
                     srv.baseDn();
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(srv, usersLdif(ou, 6), &out)) << out.toStdString();
  TLDAPSession s, plain;
  for (TLDAPSession* x : {&s, &plain}) {
    configure(*x, srv);
    x->SetOperationalAttrs("entryUUID");
    x->Connect();
  }
  openWindow(s, users(s));
  TLdapEntryList list;
  s.Search("(objectClass=inetOrgPerson)", ou, LDAP_SCOPE_ONELEVEL, {"objectclass"}, false, &list);
  QStringList dns;
  for (TLdapEntry* e : list) dns << e->dn();
  ASSERT_EQ(dns.size(), 6);
  const QString gone = dns[2];
  ASSERT_TRUE(vxtest::ldapModify(srv, "dn: " + gone + "\nchangetype: delete\n\n", &out, false))
      << out.toStdString();
  QString expected;
  try {
    TLdapEntry e(&plain, gone);
    e.Read();
  } catch (const ErrLDAP& e) {
    expected = QStringLiteral("%1 %2").arg(e.ErrorCode()).arg(e.Message);
  }
  ASSERT_TRUE(expected.startsWith("32 ")) << expected.toStdString();

  const vxtest::SlapdLogTail log(srv.slapdLog());
  QStringList outcome;
  {
    const TReadAheadScope scope(&s, dns);
    for (TLdapEntry* e : list) {
      try {
        e->Read();
        outcome << e->Attributes()->AttributeOf("sn")->AsString();
      } catch (const ErrLDAP& x) {
        outcome << QStringLiteral("%1 %2").arg(x.ErrorCode()).arg(x.Message);
        EXPECT_EQ(e->State() & esReading, 0u);
      }
    }
  }
  EXPECT_EQ(outcome, (QStringList{"Sn00", "Sn01", expected, "Sn03", "Sn04", "Sn05"}));
  EXPECT_TRUE(nothingPending(s));
  // Each entry read once with each kind of attributes; the gone one's second
  // read had gone ahead too, and was abandoned.
  for (const QString& dn : dns) EXPECT_EQ(baseReads(log, dn), 2) << dn.toStdString();
}

// A walk that ends early leaves nothing behind: the next search and reads get
// their own answers.
TEST_F(ReadAheadSession, AnEndInTheMiddleLeavesTheConnectionAsItWas) {
  TLDAPSession s;
  configure(s, TestServers::instance());
  s.Connect();
  const QStringList dns = users(s);
  {
    const TReadAheadScope scope(&s, dns);
    for (int i = 0; i < 16; ++i) {
      TLdapEntry e(&s, dns[i]);
      e.Read();
    }
  }
  EXPECT_EQ(users(s), dns);
  TLdapEntry e(&s, dns[5]);
  e.Read({"sn"});
  EXPECT_EQ(e.Attributes()->Count(), 1);
  EXPECT_EQ(e.Attributes()->AttributeOf("sn")->AsString(), "Sn05");
  EXPECT_TRUE(nothingPending(s));
}

// The values of a group that the server hands out a range at a time are
// followed for a read sent ahead as for a plain one.
TEST_F(ReadAheadSession, RangedValuesAreFollowed) {
  const TestServers& srv = TestServers::instance();
  const QString ou = "ou=aheadranged-" + QUuid::createUuid().toString(QUuid::Id128).left(10) +
                     "," + srv.baseDn();
  QString ldif = QStringLiteral("dn: %1\nobjectClass: organizationalUnit\nou: %2\n\n")
                     .arg(ou, RdnValue(ou));
  QStringList groups;
  for (int g = 0; g < 3; ++g) {
    groups << QStringLiteral("cn=group%1,%2").arg(g).arg(ou);
    ldif += "dn: " + groups.last() + "\nobjectClass: groupOfNames\ncn: " + RdnValue(groups.last()) +
            "\n";
    for (int i = 0; i < 1200 + 500 * g; ++i)
      ldif += QStringLiteral("member: uid=m%1,%2\n").arg(i).arg(ou);
    ldif += "\n";
  }
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(srv, ldif, &out)) << out.toStdString();
  vxtest::RangeCapProxy proxy(srv.ldapHost(), srv.ldapPort(), 1000);
  ASSERT_NE(proxy.port(), 0);
  TLDAPSession plain, ahead;
  configure(plain, srv);
  configure(ahead, srv, proxy.port());
  plain.Connect();
  ahead.Connect();
  openWindow(ahead, users(ahead));
  proxy.clear();
  QStringList got, expected;
  {
    const TReadAheadScope scope(&ahead, groups);
    for (const QString& dn : groups) {
      TLdapEntry e(&ahead, dn);
      e.Read();
      got << dump(e);
    }
  }
  for (const QString& dn : groups) {
    TLdapEntry e(&plain, dn);
    e.Read();
    expected << dump(e);
  }
  EXPECT_EQ(got.join("\n\n").toStdString(), expected.join("\n\n").toStdString());
  // The three reads went ahead; then the rest of each group, in its turn.
  EXPECT_EQ(proxy.searchedAttributes().join(" | ").toStdString(),
            QStringList({"", "", "", "member;range=1000-*", "member;range=1000-*",
                         "member;range=1000-*", "member;range=2000-*"})
                .join(" | ")
                .toStdString());
}

// A server that goes away in the middle of the window: the next read fails as
// a plain read of the same entry does, though answers had come before.
TEST_F(ReadAheadSession, AServerGoneInTheWindowFailsAsAPlainRead) {
  const QString name = QStringLiteral("ahead-%1").arg(QCoreApplication::applicationPid());
  const TestServers own = TestServers::startSlapd(name);
  ASSERT_TRUE(own.isValid());
  struct Stop {
    QString name;
    ~Stop() { TestServers::stopSlapd(name); }
  } stop{name};
  const QString ou = "ou=Gone," + own.baseDn();
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(own, usersLdif(ou, 40), &out)) << out.toStdString();
  TLDAPSession s, plain;
  for (TLDAPSession* x : {&s, &plain}) {
    configure(*x, own);
    x->Connect();
  }
  TLdapEntryList list;
  s.Search("(objectClass=inetOrgPerson)", ou, LDAP_SCOPE_ONELEVEL, {"objectclass"}, false, &list);
  QStringList dns;
  for (TLdapEntry* e : list) dns << e->dn();
  ASSERT_EQ(dns.size(), 40);
  const vxtest::SlapdLogTail log(own.slapdLog());
  const TReadAheadScope scope(&s, dns);
  for (int i = 0; i < 16; ++i) list[i]->Read();
  // The window is open, and the server has answered it before it goes.
  const int answered = 16 + vx::TReadAhead::kWindow;
  QDeadlineTimer patience(30000);
  while (log.lines().filter("RESULT tag=101").size() < answered && !patience.hasExpired())
    QThread::msleep(10);
  ASSERT_GE(log.lines().filter("RESULT tag=101").size(), answered);
  const qint64 pid = TestServers::load(name).value("SLAPD_PID").toLongLong();
  ASSERT_GT(pid, 0);
  TestServers::stopSlapd(name);
  // Its sockets are closed once it has exited (a zombie holds none).
  auto running = [pid] {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) != "Z";
  };
  QDeadlineTimer exit(30000);
  while (running() && !exit.hasExpired()) QThread::msleep(10);
  ASSERT_FALSE(running());
  auto failure = [](TLdapEntry& e) {
    try {
      e.Read();
    } catch (const ErrLDAP& x) {
      return QStringLiteral("%1 %2").arg(x.ErrorCode()).arg(x.Message);
    }
    return QStringLiteral("read");
  };
  TLdapEntry other(&plain, dns[16]);
  const QString expected = failure(other);
  EXPECT_TRUE(expected.startsWith(QString::number(unsigned(LDAP_SERVER_DOWN)) + " "))
      << expected.toStdString();
  EXPECT_EQ(failure(*list[16]).toStdString(), expected.toStdString());
}

}  // namespace
