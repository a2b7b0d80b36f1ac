/*
 * Drives TLDAPSession against slapd processes and small helper listeners, from building the URI
 * through connecting, certificate checks, referrals and password prompts to error texts and entry
 * reads. A typical test creates a ScriptedInteraction, fills the session through configure(),
 * connects, and then compares the session's state with what the interaction and a Listener
 * recorded. The interaction is not passed to the session, so it has to exist before Connect for
 * questions to reach it. Tests that inspect a server's log or need a special certificate start
 * their own slapd. The others share TestServers::instance(), so entries added there get unique
 * names.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include "directory/LDAPClasses.h"
#include "directory/LdapCert.h"
#include "directory/ScriptedInteraction.h"
#include "support/RangeCapProxy.h"
#include "support/ScopedEnv.h"
#include "support/SilentListener.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// Counts the handler runs of a session's lists.
struct Listener {
  int connects = 0;
  int disconnects = 0;
  // Tells whether the session still had its LDAP handle during the latest disconnect handler. It
  // stays false if no handler ran, so a test can expect true only after a real disconnect.
  bool handleAtDisconnect = false;
  TLDAPSession* session = nullptr;
  void OnConnect(void*) { ++connects; }
  void OnDisconnect(void*) {
    ++disconnects;
    handleAtDisconnect = session && session->pld() != nullptr;
  }
  // Both handler lists receive this object's address, so the listener must stay where it is for as
  // long as the session may run handlers. Attach before Connect, or the first connect is not
  // counted.
  void attach(TLDAPSession& s) {
    session = &s;
    s.OnConnect()->Add(this, &Listener::OnConnect);
    s.OnDisconnect()->Add(this, &Listener::OnDisconnect);
  }
};

enum class Transport { Plain, Ldaps, StartTls };

// Fills in what Connect needs, for the given transport. Call it while the session is unconnected,
// because changing a connection parameter drops a live connection. Tests that need a different
// value overwrite it afterwards.
void configure(TLDAPSession& s, const TestServers& srv, Transport t) {
  s.SetServer(srv.ldapHost());
  // StartTLS begins in clear on the ordinary port and is upgraded there, so only LDAPS uses the
  // other port.
  s.SetPort(t == Transport::Ldaps ? srv.ldapsPort() : srv.ldapPort());
  s.SetSSL(t == Transport::Ldaps);
  s.SetTLS(t == Transport::StartTls);
  s.SetUser(srv.adminDn());
  s.SetPassword(srv.adminPassword());
  // Makes the test CA the trust anchor of this session. Without it even the good server
  // certificate would raise a question about its issuer.
  s.CaFile = srv.caFile();
  s.Base = srv.baseDn();
}

// Reads an integer option from the session's live handle, so the session must be connected. The
// odd start value comes back if the library writes nothing, which makes a failed read show up in
// the comparison instead of passing as 0.
int optionInt(TLDAPSession& s, int option) {
  int v = -12345;
  ldap_get_option(s.pld(), option, &v);
  return v;
}

// Returns a null string when the file cannot be opened, which compares equal to the text of an
// empty file.
QString slurp(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A text of this test's own for slapd's log.
QString marker() {
  // Id128 gives 32 hexadecimal digits without braces or hyphens, so the text needs no escaping in
  // a filter. It is new on each call, so an earlier marker in the same log cannot be taken for
  // this one.
  return "log-marker-" + QUuid::createUuid().toString(QUuid::Id128);
}

}  // namespace

// Needs no server: the values are read from a session that was never connected.
TEST(LdapSession, NewSessionHasItsDefaults) {
  TLDAPSession s;
  EXPECT_EQ(s.Port(), 389);
  EXPECT_EQ(s.Version(), 3);
  EXPECT_EQ(s.AuthMethod(), 0);
  EXPECT_FALSE(s.SSL());
  EXPECT_FALSE(s.TLS());
  EXPECT_TRUE(s.PagedSearch);
  EXPECT_EQ(s.PageSize, 100);
  EXPECT_TRUE(s.ChaseReferrals());
  EXPECT_EQ(s.ReferralHops(), 32);
  EXPECT_EQ(s.TimeLimit(), 0);
  EXPECT_EQ(s.SizeLimit(), 0);
  EXPECT_EQ(s.DereferenceAliases(), 0);
  EXPECT_FALSE(s.Connected());
  EXPECT_EQ(s.OperationalAttrs(), QString());
}

TEST(LdapSession, OperationalAttrsAreCommaText) {
  TLDAPSession s;
  // Commas and blanks both separate items, and quotes hold an item together: the blank after the
  // first comma adds no empty item, the blank after modifiersName ends that item, and "a b" stays
  // one item, which makes four.
  s.SetOperationalAttrs("createTimestamp, modifiersName \"a b\",entryUUID");
  EXPECT_EQ(s.OperationalAttrList(),
            QStringList({"createTimestamp", "modifiersName", "a b", "entryUUID"}));
  // The text form joins the items with bare commas and restores no quotes, so the item with a
  // blank appears simply as a b.
  EXPECT_EQ(s.OperationalAttrs(), "createTimestamp,modifiersName,a b,entryUUID");
  // Empty text must clear the list, not leave one empty item in it.
  s.SetOperationalAttrs("");
  EXPECT_TRUE(s.OperationalAttrList().isEmpty());
}

// One server text and the URI expected for it. The port is not part of the case: the test derives
// it from ssl, 636 with it and 389 without.
struct UriCase {
  const char* name;
  const char* server;
  bool ssl;
  const char* uri;  // nullptr: refused
};
// GoogleTest finds this overload through the argument's type and uses it in failure output.
// Without it the case would be printed as raw bytes.
void PrintTo(const UriCase& c, std::ostream* os) {
  *os << c.name;
}

class LdapSessionUri : public ::testing::TestWithParam<UriCase> {};

TEST_P(LdapSessionUri, BuildsOrRefuses) {
  const UriCase& c = GetParam();
  TLDAPSession s;
  s.SetServer(QString::fromUtf8(c.server));
  s.SetSSL(c.ssl);
  s.SetPort(c.ssl ? 636 : 389);
  if (c.uri) {
    EXPECT_EQ(s.Uri(), QString::fromUtf8(c.uri));
  } else {
    // The refusal comes from building the URI, so it needs no network and no running server.
    EXPECT_THROW(s.Uri(), ErrLDAP);
    // Connect refuses before anything is opened, and runs no handler.
    Listener l;
    l.attach(s);
    EXPECT_THROW(s.Connect(), ErrLDAP);
    EXPECT_FALSE(s.Connected());
    EXPECT_EQ(l.connects, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LdapSessionUri,
    ::testing::Values(UriCase{"host", "dc1.example.com", false, "ldap://dc1.example.com:389"},
                      UriCase{"ssl", "127.0.0.1", true, "ldaps://127.0.0.1:636"},
                      UriCase{"ipv6", "::1", false, "ldap://[::1]:389"},
                      UriCase{"ipv6Bracketed", "[fe80::1]", true, "ldaps://[fe80::1]:636"},
                      UriCase{"empty", "", false, nullptr},
                      UriCase{"blank", "dc1 example", false, nullptr},
                      UriCase{"leadingBlank", " dc1", false, nullptr},
                      UriCase{"slash", "dc1/x", false, nullptr},
                      UriCase{"query", "dc1?base", false, nullptr},
                      UriCase{"userinfo", "evil@dc1", false, nullptr},
                      UriCase{"secondUri", "a ldap://b", false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Binding over the three transports --------------------------------------

struct TransportCase {
  const char* name;
  Transport transport;
};
void PrintTo(const TransportCase& c, std::ostream* os) {
  *os << c.name;
}

class LdapSessionBind : public ::testing::TestWithParam<TransportCase> {};

// With the CA file set, each of the three transports must connect without consulting the user. The
// problems are printed on failure because the count alone would not say what was doubted.
TEST_P(LdapSessionBind, TrustedServerBindsWithoutQuestion) {
  const TestServers& srv = TestServers::instance();
  ASSERT_TRUE(srv.isValid());
  ScriptedInteraction ui;
  TLDAPSession s;
  configure(s, srv, GetParam().transport);
  Listener l;
  l.attach(s);
  s.Connect();
  EXPECT_TRUE(s.Connected());
  EXPECT_EQ(ui.certQuestions, 0) << ui.certProblems.join(";").toStdString();
  EXPECT_EQ(l.connects, 1);
  // A base-scope lookup reads just the base entry, which shows that the bound connection really
  // serves requests and is not merely flagged as connected.
  EXPECT_EQ(s.Lookup(srv.baseDn(), "(objectClass=*)", "dc", LDAP_SCOPE_BASE), "example");
  s.Disconnect();
  EXPECT_FALSE(s.Connected());
  EXPECT_EQ(l.disconnects, 1);
  // Disconnect runs its handlers before it gives up the handle, so a handler can still use the
  // connection.
  EXPECT_TRUE(l.handleAtDisconnect);
}

TEST_P(LdapSessionBind, WrongPasswordRaisesLdapError) {
  const TestServers& srv = TestServers::instance();
  ScriptedInteraction ui;
  TLDAPSession s;
  configure(s, srv, GetParam().transport);
  s.SetPassword("not-the-password");
  Listener l;
  l.attach(s);
  try {
    s.Connect();
    // FAIL records the failure and returns from the test; it throws nothing, so the catch below
    // cannot swallow it.
    FAIL() << "bind succeeded";
  } catch (const ErrLDAP& e) {
    EXPECT_EQ(e.ErrorCode(), unsigned(LDAP_INVALID_CREDENTIALS));
    EXPECT_TRUE(e.Message.startsWith("LDAP error")) << e.Message.toStdString();
    EXPECT_TRUE(e.Message.contains(LdapErrorText(LDAP_INVALID_CREDENTIALS)))
        << e.Message.toStdString();
  }
  EXPECT_FALSE(s.Connected());
  // Connect handlers run only after a successful bind, not as soon as the transport is up.
  EXPECT_EQ(l.connects, 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, LdapSessionBind,
                         ::testing::Values(TransportCase{"ldap", Transport::Plain},
                                           TransportCase{"ldaps", Transport::Ldaps},
                                           TransportCase{"startTls", Transport::StartTls}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Doubtful certificates ---------------------------------------------------

struct CertCase {
  const char* name;
  const char* cert;
  Transport transport;
  const char* problem;  // nullptr: trusted without a question
};
void PrintTo(const CertCase& c, std::ostream* os) {
  *os << c.name;
}

// A slapd of its own per case, with the case's certificate.
class SlapdPerCertCase : public ::testing::TestWithParam<CertCase> {
 protected:
  // A fatal failure here skips the test body, but GoogleTest still calls TearDown. The name is
  // therefore set before the start, so that stopSlapd has it even when the server did not come up.
  void SetUp() override {
    // The process id keeps test processes that run at the same time from using one server name:
    // the case expiredLdaps in process 4711 gives cert-expiredLdaps-4711.
    name_ = QStringLiteral("cert-%1-%2")
                .arg(QString::fromLatin1(GetParam().name))
                .arg(QCoreApplication::applicationPid());
    srv_ = TestServers::startSlapd(name_, QString::fromLatin1(GetParam().cert));
    ASSERT_TRUE(srv_.isValid());
  }
  void TearDown() override { TestServers::stopSlapd(name_); }
  QString name_;
  TestServers srv_;
};

class LdapSessionCertificate : public SlapdPerCertCase {};

// The certificate question comes after the TLS handshake and before the bind, so a refusal must
// leave no trace of the administrator's name in the server's log. The test checks this from both
// sides: the session's state and recorded questions first, then the log.
TEST_P(LdapSessionCertificate, RefusedCertificateSendsNoBind) {
  const CertCase& c = GetParam();
  ScriptedInteraction ui;
  ui.acceptCert = false;
  TLDAPSession s;
  configure(s, srv_, c.transport);
  Listener l;
  l.attach(s);
  // A refusal by the user raises EAbort, not ErrLDAP. The user already knows the reason, so no
  // message may follow, which the check for empty messages confirms.
  EXPECT_THROW(s.Connect(), EAbort);
  EXPECT_FALSE(s.Connected());
  EXPECT_EQ(l.connects, 0);
  EXPECT_EQ(ui.certQuestions, 1);
  EXPECT_EQ(ui.certHost, srv_.ldapHost());
  // Compares the whole list, so each test certificate must have exactly one problem. An expired
  // certificate that also raised the issuer problem would fail here.
  EXPECT_EQ(ui.certProblems, QStringList{QString::fromLatin1(c.problem)});
  // The bytes handed to the question must parse as a single certificate, so that the user can be
  // shown what is being judged.
  EXPECT_EQ(CertificateContextType(ui.certDer), int(cctCertificate));
  EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join("\n").toStdString();
  // Once slapd logged a search of the test's own, it has logged whatever the
  // session sent before it.
  ASSERT_TRUE(vxtest::markSlapdLog(srv_, marker()));
  const QString log = slurp(srv_.slapdLog());
  EXPECT_FALSE(log.contains("BIND dn=\"" + srv_.adminDn() + "\"", Qt::CaseInsensitive));
}

// Accepting turns the same doubtful certificate into a working connection. The question may come
// only once, although the connection goes through both a handshake and a bind.
TEST_P(LdapSessionCertificate, AcceptedCertificateConnects) {
  ScriptedInteraction ui;
  ui.acceptCert = true;
  TLDAPSession s;
  configure(s, srv_, GetParam().transport);
  s.Connect();
  EXPECT_TRUE(s.Connected());
  EXPECT_EQ(ui.certQuestions, 1);
  EXPECT_EQ(s.Lookup(srv_.baseDn(), "(objectClass=*)", "o", LDAP_SCOPE_BASE), "Example");
}

// Three kinds of certificate problem, each over LDAPS and StartTLS, since the check has to give
// the same answer whether TLS starts with the connection or is added to it.
INSTANTIATE_TEST_SUITE_P(
    Certificates, LdapSessionCertificate,
    ::testing::Values(
        CertCase{"selfSignedLdaps", "selfsigned", Transport::Ldaps, CertProblemSelfSigned},
        CertCase{"wrongHostLdaps", "wronghost", Transport::Ldaps, CertProblemName},
        CertCase{"expiredLdaps", "expired", Transport::Ldaps, CertProblemTime},
        CertCase{"selfSignedStartTls", "selfsigned", Transport::StartTls, CertProblemSelfSigned},
        CertCase{"wrongHostStartTls", "wronghost", Transport::StartTls, CertProblemName},
        CertCase{"expiredStartTls", "expired", Transport::StartTls, CertProblemTime}),
    [](const auto& info) { return std::string(info.param.name); });

// Servers whose certificate an intermediate CA issued send the chain; only the
// root is trusted, so the intermediate must come from what the server sent.
class LdapSessionChain : public SlapdPerCertCase {};

// Cases without a problem must connect without a question even though acceptCert is false, so a
// question would show up as an abort. The other cases must stop with the one expected problem.
TEST_P(LdapSessionChain, IntermediateFromTheServerCompletesThePath) {
  const CertCase& c = GetParam();
  ScriptedInteraction ui;
  ui.acceptCert = false;
  TLDAPSession s;
  configure(s, srv_, c.transport);
  if (!c.problem) {
    s.Connect();
    EXPECT_TRUE(s.Connected());
    EXPECT_EQ(ui.certQuestions, 0) << ui.certProblems.join(";").toStdString();
    return;
  }
  EXPECT_THROW(s.Connect(), EAbort);
  EXPECT_FALSE(s.Connected());
  EXPECT_EQ(ui.certQuestions, 1);
  EXPECT_EQ(ui.certProblems, QStringList{QString::fromLatin1(c.problem)});
}

// The expired intermediate is reported as a time problem and not as an unknown issuer, so the path
// to the root is still found and then judged as a whole.
INSTANTIATE_TEST_SUITE_P(
    Chains, LdapSessionChain,
    ::testing::Values(
        CertCase{"chainLdaps", "chained", Transport::Ldaps, nullptr},
        CertCase{"chainStartTls", "chained", Transport::StartTls, nullptr},
        CertCase{"expiredIntermediateLdaps", "chained-expired", Transport::Ldaps, CertProblemTime},
        CertCase{"expiredIntermediateStartTls", "chained-expired", Transport::StartTls,
                 CertProblemTime}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that refers a part of its tree to a second server: the referred
// connection is checked and bound as the first one, or not followed at all.
struct ReferralCase {
  const char* name;
  const char* referredCert;
  bool followed;
};
void PrintTo(const ReferralCase& c, std::ostream* os) {
  *os << c.name;
}

class LdapSessionReferral : public ::testing::TestWithParam<ReferralCase> {
 protected:
  // The second server has to run before the entry is written, because the entry's ref value
  // contains that server's URI. The referral maps ou=Remote on the first server to ou=People on
  // the second, so a search below the one lists the people of the other. The class
  // extensibleObject is there because referral alone does not allow the ou attribute.
  void SetUp() override {
    const QString id = QStringLiteral("%1-%2")
                           .arg(QString::fromLatin1(GetParam().name))
                           .arg(QCoreApplication::applicationPid());
    first_ = "ref-first-" + id;
    referred_ = "ref-to-" + id;
    srv_ = TestServers::startSlapd(first_);
    ASSERT_TRUE(srv_.isValid());
    to_ = TestServers::startSlapd(referred_, QString::fromLatin1(GetParam().referredCert));
    ASSERT_TRUE(to_.isValid());
    QString out;
    ASSERT_TRUE(vxtest::ldapModify(srv_,
                                   "dn: ou=Remote," + srv_.baseDn() +
                                       "\nobjectClass: referral\nobjectClass: extensibleObject\n"
                                       "ou: Remote\nref: " +
                                       to_.ldapsUri() + "/ou=People," + srv_.baseDn() + "\n",
                                   &out))
        << out.toStdString();
  }
  void TearDown() override {
    TestServers::stopSlapd(first_);
    TestServers::stopSlapd(referred_);
  }
  QString first_, referred_;
  TestServers srv_, to_;
};

// The interaction refuses certificates throughout, so the referral can be followed only if the
// second server's certificate raises no question. Both servers hold the same administrator name,
// which is what the log of the second one is searched for.
TEST_P(LdapSessionReferral, ReferredServerIsVerifiedAndBound) {
  const ReferralCase& c = GetParam();
  ScriptedInteraction ui;
  ui.acceptCert = false;
  TLDAPSession s;
  configure(s, srv_, Transport::Ldaps);
  s.Connect();
  // Must be 0 here, so that a question counted later can only come from the referred server.
  ASSERT_EQ(ui.certQuestions, 0);
  TLdapEntryList list;
  const QString base = "ou=Remote," + srv_.baseDn();
  if (c.followed) {
    s.Search("(objectClass=*)", base, LDAP_SCOPE_ONELEVEL, {}, false, &list);
    EXPECT_EQ(ui.certQuestions, 0);
    EXPECT_GE(list.IndexOf("uid=alice,ou=People," + srv_.baseDn()), 0);
  } else {
    try {
      s.Search("(objectClass=*)", base, LDAP_SCOPE_ONELEVEL, {}, false, &list);
      ADD_FAILURE() << "the referral was followed";
    } catch (const ErrLDAP& e) {
      EXPECT_TRUE(e.Message.contains("was not followed")) << e.Message.toStdString();
      EXPECT_TRUE(e.Message.contains(to_.ldapsUri())) << e.Message.toStdString();
    }
    EXPECT_EQ(ui.certQuestions, 1);
    EXPECT_EQ(ui.certProblems, QStringList{QString::fromLatin1(CertProblemSelfSigned)});
    EXPECT_EQ(list.Count(), 0);
  }
  ASSERT_TRUE(vxtest::markSlapdLog(to_, marker()));
  const QString log = slurp(to_.slapdLog());
  // Credentials go only to a verified server; nothing is asked of a refused one.
  EXPECT_EQ(log.contains("BIND dn=\"" + srv_.adminDn() + "\"", Qt::CaseInsensitive), c.followed);
  EXPECT_EQ(log.contains("SRCH base=\"ou=People,", Qt::CaseInsensitive), c.followed);
}

INSTANTIATE_TEST_SUITE_P(Referrals, LdapSessionReferral,
                         ::testing::Values(ReferralCase{"trusted", "good", true},
                                           ReferralCase{"selfSigned", "selfsigned", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A referral to a server other than the account's, reached in clear: not
// followed at all, so the stranger gets neither the credentials nor a request;
// the result says which URL was refused and why.
TEST(LdapSessionReferralToAStranger, SendsItNothing) {
  const TestServers& srv = TestServers::instance();
  ScriptedInteraction ui;
  vxtest::SilentListener stranger(vxtest::SilentListener::CloseOnData);
  ASSERT_NE(stranger.port(), 0);
  // The shared server keeps what tests add, so ten digits of a new UUID keep a repeated run from
  // hitting an existing entry.
  const QString unit = "ou=refs-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "," +
                       srv.baseDn();
  const QString url =
      QStringLiteral("ldap://127.0.0.1:%1/ou=Far,dc=example,dc=com").arg(stranger.port());
  QString out;
  // Two LDIF records separated by an empty line. The unit comes first because a server refuses an
  // entry whose parent does not exist.
  ASSERT_TRUE(vxtest::ldapModify(srv,
                                 "dn: " + unit + "\nobjectClass: organizationalUnit\nou: " +
                                     RdnValue(unit) + "\n\ndn: ou=Far," + unit +
                                     "\nobjectClass: referral\nobjectClass: extensibleObject\n"
                                     "ou: Far\nref: " + url + "\n",
                                 &out))
      << out.toStdString();
  TLDAPSession s;
  configure(s, srv, Transport::Plain);
  s.Connect();
  // Paged and plain searches must treat the referral alike. Here it lies below the search base, so
  // the search itself succeeds and the skipped part is reported through IncompleteSearch instead
  // of an exception.
  for (bool paged : {true, false}) {
    SCOPED_TRACE(paged ? "paged" : "plain");
    s.PagedSearch = paged;
    TLdapEntryList list;
    s.Search("(objectClass=*)", unit, LDAP_SCOPE_ONELEVEL, {}, false, &list);
    EXPECT_TRUE(s.IncompleteSearch().startsWith("referral not followed: " + url))
        << s.IncompleteSearch().toStdString();
    EXPECT_TRUE(s.IncompleteSearch().endsWith(" (it names another server than the account's, and "
                                              "the connection to it is not encrypted.)"))
        << s.IncompleteSearch().toStdString();
  }
  // The referral as the base of a search.
  try {
    // With the referral itself as the base there is no partial result to return, so the same
    // refusal is raised as an error.
    TLdapEntryList list;
    s.Search("(objectClass=*)", "ou=Far," + unit, LDAP_SCOPE_ONELEVEL, {}, false, &list);
    ADD_FAILURE() << "the referral was followed";
  } catch (const ErrLDAP& e) {
    EXPECT_TRUE(e.Message.contains(QStringLiteral("The referral to ldap://127.0.0.1:%1 was not "
                                                  "followed: it names another server")
                                       .arg(stranger.port())))
        << e.Message.toStdString();
  }
  // The password is checked on its own, so a leak of it is named as such; the next check then
  // covers any other byte.
  EXPECT_FALSE(stranger.received().contains(srv.adminPassword().toUtf8()));
  EXPECT_TRUE(stranger.received().isEmpty()) << stranger.received().toHex().toStdString();
}

TEST(LdapSessionCertificateTrust, WithoutTheCaFileTheIssuerIsUnknown) {
  const TestServers& srv = TestServers::instance();
  ScriptedInteraction ui;
  TLDAPSession s;
  configure(s, srv, Transport::Ldaps);
  s.CaFile.clear();
  const QString saved = CertificateCaFile();
  // The global file is emptied as well, because a session without its own file falls back to it.
  // The saved value is put back right after the attempt, as other tests in this process share it.
  SetCertificateCaFile(QString());
  EXPECT_THROW(s.Connect(), EAbort);
  SetCertificateCaFile(saved);
  EXPECT_EQ(ui.certProblems, QStringList{QString::fromLatin1(CertProblemIssuer)});
  // The global setting serves sessions without their own file.
  SetCertificateCaFile(srv.caFile());
  // A new interaction starts counting at zero, while the first one already holds the question from
  // the refused attempt. The same session is used again, so a refused certificate must not keep it
  // from connecting later.
  ScriptedInteraction ui2;
  s.Connect();
  SetCertificateCaFile(saved);
  EXPECT_TRUE(s.Connected());
  EXPECT_EQ(ui2.certQuestions, 0);
}

TEST(LdapSessionCertificateTrust, UnattendedRefusesDoubtfulCertificate) {
  const TestServers& srv = TestServers::instance();
  QStringList log;
  // With nobody to ask, a doubtful certificate counts as refused, and the one log line has to
  // carry the reason.
  vx::UnattendedInteraction unattended([&](const QString& line) { log << line; });
  vx::setInteraction(&unattended);
  TLDAPSession s;
  configure(s, srv, Transport::Ldaps);
  s.CaFile = "/nonexistent/ca.pem";
  EXPECT_THROW(s.Connect(), EAbort);
  // The registered interaction is a local object, so it is unregistered before it goes out of
  // scope.
  vx::setInteraction(nullptr);
  EXPECT_FALSE(s.Connected());
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].contains(CertProblemIssuer)) << log[0].toStdString();
}

// --- Password prompt and bind refusals ---------------------------------------

TEST(LdapSessionPassword, PromptAnswerBinds) {
  const TestServers& srv = TestServers::instance();
  ScriptedInteraction ui;
  // A scripted answer is a pair: whether the prompt was confirmed, and the text entered.
  ui.inputs.push_back({true, srv.adminPassword()});
  TLDAPSession s;
  configure(s, srv, Transport::Plain);
  s.SetPassword(QString());
  s.Connect();
  EXPECT_TRUE(s.Connected());
  EXPECT_EQ(ui.prompts, QStringList{"Enter password|Password for : " + srv.adminDn()});
  // The entered password stays in the session, so a later connect need not ask again.
  EXPECT_EQ(s.Password(), srv.adminPassword());
}

TEST(LdapSessionPassword, CancelledPromptAbortsSilently) {
  const TestServers& srv = TestServers::instance();
  ScriptedInteraction ui;
  ui.inputs.push_back({false, QString()});
  TLDAPSession s;
  configure(s, srv, Transport::Plain);
  s.SetPassword(QString());
  EXPECT_THROW(s.Connect(), EAbort);
  EXPECT_FALSE(s.Connected());
  // Cancelling is the user's own choice, so it ends in EAbort without a message, just like a
  // refused certificate.
  EXPECT_TRUE(ui.messages.isEmpty());
}

TEST(LdapSessionPassword, EmptyPasswordWithNameIsRefused) {
  // A name with an empty password is an unauthenticated bind that servers
  // report as success.
  const TestServers& srv = TestServers::instance();
  ScriptedInteraction ui;
  ui.inputs.push_back({true, QString()});
  TLDAPSession s;
  configure(s, srv, Transport::Plain);
  s.SetPassword(QString());
  try {
    s.Connect();
    FAIL() << "connected with an empty password";
  } catch (const ErrLDAP& e) {
    EXPECT_EQ(e.ErrorCode(), unsigned(LDAP_INAPPROPRIATE_AUTH));
    EXPECT_TRUE(e.Message.contains("empty")) << e.Message.toStdString();
  }
  EXPECT_FALSE(s.Connected());
}

// With no name there is nothing to ask a password for, so the bind goes out anonymously and no
// prompt may appear. This is what separates it from the refused case of a name with an empty
// password.
TEST(LdapSessionPassword, AnonymousBindWithoutName) {
  const TestServers& srv = TestServers::instance();
  ScriptedInteraction ui;
  TLDAPSession s;
  configure(s, srv, Transport::Plain);
  s.SetUser(QString());
  s.SetPassword(QString());
  s.Connect();
  EXPECT_TRUE(s.Connected());
  EXPECT_TRUE(ui.prompts.isEmpty());
}

TEST(LdapSessionPassword, UnsupportedAuthMethodReleasesHandle) {
  const TestServers& srv = TestServers::instance();
  ScriptedInteraction ui;
  TLDAPSession s;
  configure(s, srv, Transport::Plain);
  s.SetAuthMethod(2);
  Listener l;
  l.attach(s);
  try {
    s.Connect();
    FAIL();
  } catch (const ErrLDAP&) {
    FAIL() << "not an LDAP error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Unsupported authentication method: 2!");
  }
  EXPECT_FALSE(s.Connected());
  EXPECT_EQ(l.connects, 0);
}

TEST(LdapSessionPassword, NegotiateWithoutKerberosFailsCleanly) {
  // A machine with no Kerberos realm configured: the Negotiate bind fails as
  // an LDAP error before anything is sent, and leaves the session unconnected.
  // (Binds against a realm: tests/kerberos.)
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // Creates an empty configuration file. Together with a credential cache path where nothing
  // exists, it hides the machine's own Kerberos setup from the test.
  QFile(home.filePath("krb5.conf")).open(QIODevice::WriteOnly);
  const vxtest::ScopedEnv config("KRB5_CONFIG", home.filePath("krb5.conf").toUtf8());
  const vxtest::ScopedEnv cache("KRB5CCNAME", ("FILE:" + home.filePath("krb5cc")).toUtf8());
  const TestServers& srv = TestServers::instance();
  for (int method : {1, 3}) {
    // With a name and password the session tries to obtain a ticket and finds no KDC; without them
    // it depends on an existing ticket and finds none. Each way has its own message, and neither
    // may open a password prompt.
    for (bool typed : {true, false}) {
      ScriptedInteraction ui;
      TLDAPSession s;
      configure(s, srv, Transport::Plain);
      if (!typed) {
        s.SetUser(QString());
        s.SetPassword(QString());
      }
      s.SetAuthMethod(method);
      try {
        s.Connect();
        ADD_FAILURE() << "connected";
      } catch (const ErrLDAP& e) {
        EXPECT_TRUE(e.Message.contains(typed ? "No KDC is configured" : "No Kerberos ticket"))
            << e.Message.toStdString();
      }
      EXPECT_FALSE(s.Connected());
      EXPECT_TRUE(ui.prompts.isEmpty());
    }
  }
}

// --- Connection state ----------------------------------------------------------

TEST(LdapSessionState, ConnectionChangesDisconnect) {
  const TestServers& srv = TestServers::instance();
  ScriptedInteraction ui;
  TLDAPSession s;
  configure(s, srv, Transport::Plain);
  Listener l;
  l.attach(s);

  s.Disconnect();  // not connected: no handler
  EXPECT_EQ(l.disconnects, 0);

  s.Connect();
  s.Connect();  // a second connect drops the first handle properly
  EXPECT_EQ(l.connects, 2);
  EXPECT_EQ(l.disconnects, 1);
  EXPECT_TRUE(s.Connected());

  // The host is the same as before, yet the setter still disconnects: it reacts to being called,
  // not to a changed value.
  s.SetServer(srv.ldapHost());  // connection parameters disconnect
  EXPECT_FALSE(s.Connected());
  EXPECT_EQ(l.disconnects, 2);

  s.SetConnected(true);
  EXPECT_TRUE(s.Connected());
  s.SetConnected(false);
  EXPECT_FALSE(s.Connected());
  EXPECT_EQ(l.disconnects, 3);
}

// Values set before Connect must reach the new handle, and values set afterwards must reach the
// live one without a reconnect. That is why the options are read back from the library and not
// from the session's own getters.
TEST(LdapSessionState, OptionsAreSetExplicitly) {
  const TestServers& srv = TestServers::instance();
  ScriptedInteraction ui;
  TLDAPSession s;
  configure(s, srv, Transport::Plain);
  s.SetChaseReferrals(false);
  s.SetReferralHops(7);
  s.SetSizeLimit(3);
  s.Connect();
  EXPECT_EQ(s.ReferralHops(), 7);
  EXPECT_EQ(optionInt(s, LDAP_OPT_SIZELIMIT), 3);
  // The test never sets this one, so it shows that the session's default is on the handle too.
  EXPECT_EQ(optionInt(s, LDAP_OPT_DEREF), 0);
  int referrals = -1;
  ldap_get_option(s.pld(), LDAP_OPT_REFERRALS, &referrals);
  EXPECT_EQ(referrals, 0);

  // Live changes apply at once.
  s.SetTimeLimit(9);
  s.SetDereferenceAliases(LDAP_DEREF_ALWAYS);
  s.SetChaseReferrals(true);
  EXPECT_EQ(optionInt(s, LDAP_OPT_TIMELIMIT), 9);
  EXPECT_EQ(optionInt(s, LDAP_OPT_DEREF), LDAP_DEREF_ALWAYS);
  ldap_get_option(s.pld(), LDAP_OPT_REFERRALS, &referrals);
  // Compared with 0 only, since any other value means on.
  EXPECT_NE(referrals, 0);
  EXPECT_TRUE(ui.messages.isEmpty());
}

TEST(LdapSessionState, StartTlsOnLiveSessionAndBack) {
  const TestServers& srv = TestServers::instance();
  ScriptedInteraction ui;
  TLDAPSession s;
  configure(s, srv, Transport::Plain);
  s.Connect();
  s.SetTLS(true);
  EXPECT_TRUE(s.TLS());
  EXPECT_TRUE(s.Connected());
  // The peer certificate proves that TLS is active on the connection; TLS() alone would only show
  // the setting. The library allocates the bytes and the caller frees them with ber_memfree.
  berval cert{0, nullptr};
  ASSERT_EQ(ldap_get_option(s.pld(), LDAP_OPT_X_TLS_PEERCERT, &cert), LDAP_OPT_SUCCESS);
  EXPECT_GT(int(cert.bv_len), 0);
  ber_memfree(cert.bv_val);
  // Off: the session comes back without TLS.
  s.SetTLS(false);
  EXPECT_FALSE(s.TLS());
  EXPECT_TRUE(s.Connected());
  EXPECT_EQ(s.Lookup(srv.baseDn(), "(objectClass=*)", "dc", LDAP_SCOPE_BASE), "example");
}

// --- Errors --------------------------------------------------------------------

TEST(LdapErrors, MessagesAndExtendedCodes) {
  const TestServers& srv = TestServers::instance();
  ScriptedInteraction ui;
  TLDAPSession s;
  configure(s, srv, Transport::Plain);
  s.Connect();

  EXPECT_NO_THROW(s.CheckLdapError(LDAP_SUCCESS));

  // Active Directory puts its Windows error into the diagnostic text.
  ldap_set_option(s.pld(), LDAP_OPT_DIAGNOSTIC_MESSAGE,
                  "80090308: LdapErr: DSID-0C09042A, comment: AcceptSecurityContext error, data "
                  "52e, v3839");
  try {
    s.CheckLdapError(LDAP_INVALID_CREDENTIALS);
    FAIL();
  } catch (const ErrLDAP& e) {
    EXPECT_EQ(e.ErrorCode(), unsigned(LDAP_INVALID_CREDENTIALS));
    // The number after "data" is hexadecimal: 52e is 1326, the Windows code for a failed logon.
    // Its text forms the last line of the message below.
    EXPECT_EQ(e.ExtErrorCode(), 0x52eu);
    EXPECT_EQ(e.Message, "LDAP error! " + LdapErrorText(LDAP_INVALID_CREDENTIALS) +
                             ": 80090308: LdapErr: DSID-0C09042A, comment: AcceptSecurityContext "
                             "error, data 52e, v3839.\nThe user name or password is incorrect.");
  }

  // No diagnostic text: the short form, no extended text.
  ldap_set_option(s.pld(), LDAP_OPT_DIAGNOSTIC_MESSAGE, "");
  try {
    s.CheckLdapError(LDAP_NO_SUCH_OBJECT);
    FAIL();
  } catch (const ErrLDAP& e) {
    // Must be 0 again, so the code found in the previous error is not carried over.
    EXPECT_EQ(e.ExtErrorCode(), 0u);
    EXPECT_EQ(e.Message, "LDAP error: " + LdapErrorText(LDAP_NO_SUCH_OBJECT) + "!");
  }

  // Always raised: a caller that goes on shows what it caught.
  try {
    s.CheckLdapError(LDAP_NO_SUCH_OBJECT);
    FAIL();
  } catch (const ErrLDAP& e) {
    vx::showError(e);
  }
  ASSERT_EQ(ui.messages.size(), 1);
  // Only the end is compared, because the recorded message may have other text in front.
  EXPECT_TRUE(ui.messages[0].endsWith("LDAP error: " + LdapErrorText(LDAP_NO_SUCH_OBJECT) + "!"));

  // A server text gives the two-part form.
  TLdapEntry e(&s, "cn=broken,dc=example,dc=com");
  // The class person also requires sn, which is left out on purpose, so the server itself rejects
  // the entry and supplies a diagnostic text.
  e.ObjectClass()->AddValue("person");
  e.GetNamedAttribute("cn")->AddValue("broken");
  try {
    e.Write();
    FAIL();
  } catch (const ErrLDAP& err) {
    EXPECT_EQ(err.ErrorCode(), unsigned(LDAP_OBJECT_CLASS_VIOLATION));
    EXPECT_TRUE(
        err.Message.startsWith("LDAP error! " + LdapErrorText(LDAP_OBJECT_CLASS_VIOLATION) + ": "))
        << err.Message.toStdString();
    EXPECT_TRUE(err.Message.endsWith(".")) << err.Message.toStdString();
  }
  EXPECT_TRUE(e.State() & esModified);  // a failed write keeps its changes
}

// A read of one entry takes only that entry: a server that answers with
// another is refused, named in the error, whether the entry's attributes or
// some of them were asked for. The entry asked for, written otherwise than
// the server writes it, is no other entry.
TEST(LdapSessionRead, AnAnswerWithAnotherEntryIsRefused) {
  const TestServers& srv = TestServers::instance();
  ASSERT_TRUE(srv.isValid());
  const QString ou = "ou=read-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "," +
                     srv.baseDn();
  const QString g = "cn=g," + ou, other = "cn=other," + ou;
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(
      srv,
      QString("dn: %1\nobjectClass: organizationalUnit\nou: %2\n\n"
              "dn: %3\nobjectClass: device\ncn: g\ndescription: mine\n\n"
              "dn: %4\nobjectClass: device\ncn: other\ndescription: not mine\n\n")
          .arg(ou, RdnValue(ou), g, other),
      &out))
      << out.toStdString();
  vxtest::RangeCapProxy proxy(srv.ldapHost(), srv.ldapPort(), 100000);
  ASSERT_NE(proxy.port(), 0);
  TLDAPSession s;
  // Set by hand instead of through configure(), because the session has to reach the server
  // through the proxy's port.
  s.SetServer(srv.ldapHost());
  s.SetPort(proxy.port());
  s.SetUser(srv.adminDn());
  s.SetPassword(srv.adminPassword());
  s.Connect();
  // Attribute names and these values match without regard to case, and the blank before the comma
  // does not count, so this is still the entry g. It is read before the proxy starts to swap
  // answers.
  TLdapEntry spelled(&s, "CN=G , " + ou.toUpper());
  spelled.Read();
  EXPECT_EQ(spelled.Attributes()->AttributeOf("description")->Values(0)->AsString(), "mine");
  // From here on the proxy answers a read of g with the other entry, which a correct server would
  // not do.
  proxy.answerFor(g, other);
  for (const QStringList& asked : {QStringList{}, QStringList{"description"}}) {
    SCOPED_TRACE(asked.join(',').toStdString());
    TLdapEntry e(&s, g);
    try {
      if (asked.isEmpty())
        e.Read();
      else
        e.Read(asked);
      // Reached only if the wrong entry was accepted. The value then tells whose data came back,
      // and the null check covers an answer without the attribute.
      const TLdapAttribute* d = e.Attributes()->AttributeOf("description");
      ADD_FAILURE() << "read " << (d ? d->Values(0)->AsString().toStdString() : "nothing");
    } catch (const ErrLDAP& err) {
      EXPECT_EQ(err.Message, "LDAP error: the server answered the read of " + g +
                                 " with the entry " + other + "!");
    }
  }
}
