// Negotiate (SASL GSSAPI) binds against the test realm of tests/fixtures/kdc.sh:
// an MIT KDC and a slapd that maps principals to uid=<name>,ou=People,...

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>

#include "directory/LDAPClasses.h"
#include "directory/ScriptedInteraction.h"
#include "support/ScopedEnv.h"
#include "support/TestServers.h"

using vxtest::ScopedEnv;
using vxtest::TestServers;

namespace {

// Tests that run real Kerberos binds through TLDAPSession and ask the server afterwards whom it
// took the client for. NegotiateBind points KRB5_CONFIG and KRB5CCNAME at the fixture's realm and
// at a cache file in a temporary folder, so that kinit, klist and the sessions work on the same
// state. The environment is process-wide, so a test sets it before Connect() and resets it when
// done. Failure cases lay the configuration of an ExtraKdc over the shared one, and the last test
// turns on the traces of libldap, Kerberos and Qt to search them for the password.
QString stateDir() {
  return TestServers::stateDir() + "/kerberos";
}

// A file that cannot be opened reads as an empty text, just like an empty file, so a caller that
// needs content has to check for it.
QString slurp(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Runs the realm script; true on success.
bool realmScript(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("bash", QStringList{TestServers::fixturesDir() + "/kdc.sh"} + args);
  p.waitForFinished(60000);
  // The exit code means something only after a normal exit, so a crashed script counts as failed
  // whatever its code.
  if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return true;
  qWarning("kdc.sh %s: %s", qUtf8Printable(args.join(' ')), p.readAll().constData());
  return false;
}

// One more KDC over the test realm, for the duration of a test; its name is
// unique to this process since the tests run side by side.
class ExtraKdc {
 public:
  // The script starts the KDC and leaves a settings file named after it, from which the path of
  // its krb5 configuration is read: kind "skewed" in process 4711 gives
  // "kerberos/kdc-skewed-4711". When the script fails, krb5Config() stays empty; the caller has to
  // check that before using it.
  explicit ExtraKdc(const char* kind, int clockOffset = 0)
      : name_(QStringLiteral("%1-%2").arg(kind).arg(QCoreApplication::applicationPid())) {
    if (realmScript({"kdc", stateDir(), name_, QString::number(clockOffset)}))
      krb5Config_ = TestServers::load("kerberos/kdc-" + name_).value("KRB5_CONFIG");
  }
  // Also runs after an explicit stop(); the script is then called a second time and its result is
  // not looked at.
  ~ExtraKdc() { stop(); }
  void stop() { realmScript({"stop-kdc", stateDir(), name_}); }
  const QString& krb5Config() const { return krb5Config_; }

 private:
  QString name_;
  QString krb5Config_;
};

// The fixture holds the realm's settings and the two environment overrides for one test. The cache
// file does not exist until kinit() creates it, so a test starts without any ticket.
class NegotiateBind : public ::testing::Test {
 protected:
  void SetUp() override {
    realm_ = TestServers::load("kerberos/kerberos");
    // A fatal failure here keeps the test body from running, but TearDown() is still called, with
    // config_ and cache_ null; resetting them is then a no-op.
    ASSERT_TRUE(realm_.isValid()) << "the Kerberos fixture did not run";
    ASSERT_TRUE(home_.isValid());
    // The realm's configuration, and a default cache of this test's own.
    config_ = std::make_unique<ScopedEnv>("KRB5_CONFIG", realm_.value("KRB5_CONFIG").toUtf8());
    cache_ = std::make_unique<ScopedEnv>("KRB5CCNAME", defaultCache().toUtf8());
  }
  void TearDown() override {
    // Released in the reverse order of SetUp(), while home_ still has the folder that KRB5CCNAME
    // names.
    cache_.reset();
    config_.reset();
  }

  // The FILE: prefix selects Kerberos' file cache type, which keeps the tickets in this one file
  // instead of a keyring or a daemon shared with other tests.
  QString defaultCache() const { return "FILE:" + home_.filePath("krb5cc"); }
  QString user() const { return realm_.value("KRB_USER"); }
  QString password() const { return realm_.value("KRB_PASSWORD"); }
  QString userDn() const { return realm_.value("KRB_USER_DN"); }
  QString user2() const { return realm_.value("KRB_USER2"); }
  QString password2() const { return realm_.value("KRB_PASSWORD2"); }
  QString user2Dn() const { return realm_.value("KRB_USER2_DN"); }

  // Only fills in the session, connecting is left to the caller. An empty name or password is
  // passed on as it is, since the tests use those to select the default cache or a prompt.
  void configure(TLDAPSession& s, int method, const QString& name, const QString& pw) const {
    s.SetServer(realm_.value("LDAP_HOST"));
    s.SetPort(realm_.intValue("LDAP_PORT"));
    s.Base = realm_.value("LDAP_BASE");
    s.SetAuthMethod(method);
    s.SetUser(name);
    s.SetPassword(pw);
  }

  // kinit into the test's default cache, the password on standard input.
  bool kinit(const QString& name, const QString& pw) const {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("kinit", {name});
    p.write((pw + "\n").toUtf8());
    // Closing standard input gives kinit an end of file after the one line, so it cannot sit
    // waiting for more input.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    if (p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0) return true;
    qWarning("kinit: %s", p.readAll().constData());
    return false;
  }

  // The default cache as klist shows it ("" when there is none).
  QString klist() const {
    QProcess p;
    p.start("klist", QStringList{});
    p.waitForFinished(30000);
    // The channels are not merged here, so complaints on standard error stay out of the text that
    // tests compare.
    return p.exitCode() == 0 ? QString::fromUtf8(p.readAllStandardOutput()) : QString();
  }

  // Connects with the user's name and no password where nobody can answer:
  // the bind is abandoned silently. Returns what was logged instead.
  QStringList connectUnattended(int method) const {
    // Declared before the interaction, whose callback appends to it by reference.
    QStringList log;
    vx::UnattendedInteraction unattended([&](const QString& line) { log << line; });
    vx::setInteraction(&unattended);
    TLDAPSession s;
    configure(s, method, user(), "");
    // EXPECT_THROW, unlike an ASSERT, goes on after a failure, so the pointer to the local
    // interaction is taken back below in either case.
    EXPECT_THROW(s.Connect(), EAbort);
    vx::setInteraction(nullptr);
    EXPECT_FALSE(s.Connected());
    return log;
  }

  // Asks the server for the identity of the connection with the LDAP "Who am I?" operation, which
  // shows the result of the principal mapping and not what the client believes. The "(failed)"
  // text cannot equal a "dn:" identity, so a failed request also fails the comparison.
  static QString whoami(TLDAPSession& s) {
    berval* id = nullptr;
    if (ldap_whoami_s(s.pld(), &id, nullptr, nullptr) != LDAP_SUCCESS || !id) return "(failed)";
    // A berval carries its own length, so the text is taken by bv_len and not up to a terminating
    // zero.
    const QString text = QString::fromUtf8(id->bv_val, qsizetype(id->bv_len));
    ber_bvfree(id);
    return text;
  }
  static void expectBoundAs(TLDAPSession& s, const QString& dn) {
    ASSERT_TRUE(s.Connected());
    // Both sides are lowered because the server may spell attribute names and values in another
    // case than the fixture does.
    EXPECT_EQ(whoami(s).toLower(), ("dn:" + dn).toLower());
  }

  TestServers realm_;
  QTemporaryDir home_;
  std::unique_ptr<ScopedEnv> config_;
  std::unique_ptr<ScopedEnv> cache_;
};

// --- Binding ----------------------------------------------------------------------

struct CredentialCase {
  // Becomes the last part of the test's name, so it must be unique in its list and made of
  // letters, digits and underscores.
  const char* name;
  int method;
  const char* user;  // "$1": the first user, "$1@": it with the realm, "": none
  bool kinitSecondUserFirst;
  bool secondUsersPassword;
  bool boundAsSecondUser;
};
// Found by GoogleTest when it prints a parameter; without it the report would show the bytes of
// the struct.
void PrintTo(const CredentialCase& c, std::ostream* os) {
  *os << c.name;
}

class NegotiateCredentials : public NegotiateBind,
                             public ::testing::WithParamInterface<CredentialCase> {};

TEST_P(NegotiateCredentials, BindsAsTheTypedPrincipal) {
  const CredentialCase& c = GetParam();
  if (c.kinitSecondUserFirst) {
    ASSERT_TRUE(kinit(user2(), password2()));
  }
  // Taken after the optional kinit, so the comparison at the end covers both a cache holding the
  // second user's ticket and no cache at all, where both texts are empty.
  const QString before = klist();
  QString name = QString::fromUtf8(c.user);
  if (name.startsWith("$1")) {
    name = user() + (name.endsWith('@') ? "@" + realm_.value("KRB5_REALM") : "");
  }
  ScriptedInteraction ui;
  TLDAPSession s;
  configure(s, c.method, name, c.secondUsersPassword ? password2() : password());
  s.Connect();
  expectBoundAs(s, c.boundAsSecondUser ? user2Dn() : userDn());
  EXPECT_TRUE(ui.prompts.isEmpty());
  // The tickets went to a private cache: the default one is as it was.
  EXPECT_EQ(klist(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NegotiateCredentials,
    ::testing::Values(CredentialCase{"plainName", 1, "$1", false, false, false},
                      CredentialCase{"nameWithRealm", 1, "$1@", false, false, false},
                      CredentialCase{"withEncryption", 3, "$1", false, false, false},
                      // A ticket of another user is in the default cache: the typed
                      // name wins.
                      CredentialCase{"otherUsersTicketCached", 1, "$1", true, false, false},
                      // A password without a name is for the default cache's principal.
                      CredentialCase{"passwordOnly", 1, "", true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The bind in the middle is the point of this test: a session with a typed name uses tickets of
// its own, and the next session without one must be back on the second user's ticket.
TEST_F(NegotiateBind, EmptyCredentialsUseTheDefaultCache) {
  ASSERT_TRUE(kinit(user2(), password2()));
  ScriptedInteraction ui;
  for (int method : {1, 3}) {
    TLDAPSession s;
    configure(s, method, "", "");
    s.Connect();
    expectBoundAs(s, user2Dn());
  }
  // A typed bind in between leaves this thread on the default cache again.
  {
    TLDAPSession typed;
    configure(typed, 1, user(), password());
    typed.Connect();
    expectBoundAs(typed, userDn());
  }
  TLDAPSession s;
  configure(s, 1, "", "");
  s.Connect();
  expectBoundAs(s, user2Dn());
  EXPECT_TRUE(ui.prompts.isEmpty());
  // The "@" ties the match to a principal, so the name alone elsewhere in the output does not
  // count.
  EXPECT_TRUE(klist().contains(user2() + "@")) << klist().toStdString();
  EXPECT_FALSE(klist().contains(user() + "@")) << klist().toStdString();
}

// Goes through the four ways a prompt can end: answered, cancelled, accepted with nothing typed,
// and nobody there to answer. Cancelling and the unattended run end in EAbort, an empty answer in
// an LDAP error.
TEST_F(NegotiateBind, NameWithoutPasswordIsAsked) {
  {
    ScriptedInteraction ui;
    ui.inputs.push_back({true, password()});
    TLDAPSession s;
    configure(s, 1, user(), "");
    s.Connect();
    expectBoundAs(s, userDn());
    // Comparing the whole list also proves that the question was asked just once.
    EXPECT_EQ(ui.prompts, QStringList{"Enter password|Password for : " + user()});
  }
  {
    // No answer is queued, which counts as the user cancelling the prompt.
    ScriptedInteraction ui;
    TLDAPSession s;
    configure(s, 1, user(), "");
    EXPECT_THROW(s.Connect(), EAbort);  // cancelled
    EXPECT_FALSE(s.Connected());
    EXPECT_TRUE(ui.messages.isEmpty());
  }
  {
    ScriptedInteraction ui;
    // Accepted with an empty text, unlike a cancelled prompt, so an error that names the principal
    // is expected.
    ui.inputs.push_back({true, QString()});
    TLDAPSession s;
    configure(s, 1, user(), "");
    try {
      s.Connect();
      ADD_FAILURE() << "connected with an empty password";
    } catch (const ErrLDAP& e) {
      EXPECT_EQ(e.ErrorCode(), unsigned(LDAP_INVALID_CREDENTIALS));
      EXPECT_TRUE(e.Message.contains("No password was given for alice@VX.TEST"))
          << e.Message.toStdString();
    }
    EXPECT_FALSE(s.Connected());
  }
  const QStringList log = connectUnattended(3);
  ASSERT_EQ(log.size(), 1);
  EXPECT_TRUE(log[0].contains("Password for : " + user())) << log[0].toStdString();
}

// --- Failures -----------------------------------------------------------------------

enum class Realm { Running, SkewedKdc, StoppedKdc, StoppedKdcAfterKinit };

struct FailureCase {
  const char* name;
  Realm realm;
  const char* user;  // "$1": the fixture's user
  const char* password;  // "$1": that user's password
  int code;
  const char* cause;  // part of the message
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class NegotiateFailure : public NegotiateBind, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(NegotiateFailure, RaisesLdapErrorNamingTheCause) {
  const FailureCase& c = GetParam();
  const QString name = QString::fromUtf8(c.user).replace("$1", user());
  const QString pw = QString::fromUtf8(c.password).replace("$1", password());
  std::unique_ptr<ExtraKdc> kdc;
  // Declared after kdc and so destroyed first: the environment stops naming the extra KDC before
  // that KDC is stopped.
  std::optional<ScopedEnv> kdcConfig;
  if (c.realm != Realm::Running) {
    // A KDC of the test's own, because the shared one serves tests that run at the same time and
    // must not be stopped or skewed.
    kdc = std::make_unique<ExtraKdc>(c.realm == Realm::SkewedKdc ? "skewed" : "stopped",
                                     c.realm == Realm::SkewedKdc ? 3600 : 0);
    ASSERT_FALSE(kdc->krb5Config().isEmpty());
    kdcConfig.emplace("KRB5_CONFIG", kdc->krb5Config().toUtf8());
    if (c.realm == Realm::StoppedKdcAfterKinit) {
      // Has to come after the configuration is switched and before the KDC stops, since the ticket
      // is fetched from that KDC.
      ASSERT_TRUE(kinit(user(), password()));
    }
    // The skewed KDC keeps running, for it is its answer that has to fail the bind.
    if (c.realm != Realm::SkewedKdc) kdc->stop();
  }
  ScriptedInteraction ui;
  TLDAPSession s;
  configure(s, 1, name, pw);
  int connects = 0;
  struct Counter {
    int* n;
    void OnConnect(void*) { ++*n; }
  } counter{&connects};
  s.OnConnect()->Add(&counter, &Counter::OnConnect);
  try {
    s.Connect();
    FAIL() << "connected as " << whoami(s).toStdString();
  } catch (const ErrLDAP& e) {
    EXPECT_EQ(e.ErrorCode(), unsigned(c.code)) << e.Message.toStdString();
    EXPECT_TRUE(e.Message.contains(QString::fromUtf8(c.cause))) << e.Message.toStdString();
    // Every string contains the empty one, so without this condition the cases that have no
    // password would fail.
    if (!pw.isEmpty()) {
      EXPECT_FALSE(e.Message.contains(pw));
    }
  }
  EXPECT_FALSE(s.Connected());
  EXPECT_EQ(connects, 0);
  EXPECT_TRUE(ui.prompts.isEmpty());
  EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NegotiateFailure,
    ::testing::Values(
        FailureCase{"wrongPassword", Realm::Running, "$1", "not-the-password",
                    LDAP_INVALID_CREDENTIALS, "The password of alice@VX.TEST is wrong"},
        FailureCase{"unknownUser", Realm::Running, "nobody", "whatever", LDAP_INVALID_CREDENTIALS,
                    "The Kerberos principal nobody@VX.TEST is unknown"},
        FailureCase{"unknownRealm", Realm::Running, "$1@NOWHERE.TEST", "$1", LDAP_LOCAL_ERROR,
                    "No KDC is configured for the realm of alice@NOWHERE.TEST"},
        FailureCase{"noTicket", Realm::Running, "", "", LDAP_LOCAL_ERROR,
                    "No Kerberos ticket of the logged-on user"},
        FailureCase{"clockSkew", Realm::SkewedKdc, "$1", "$1", LDAP_LOCAL_ERROR,
                    "The clocks of this computer and of the KDC differ"},
        FailureCase{"kdcStopped", Realm::StoppedKdc, "$1", "$1", LDAP_LOCAL_ERROR,
                    "No KDC of the realm of alice@VX.TEST can be reached"},
        // The ticket-granting ticket is there, but no service ticket can be got.
        FailureCase{"kdcStoppedAfterKinit", Realm::StoppedKdcAfterKinit, "", "",
                    LDAP_LOCAL_ERROR, "Cannot contact any KDC"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Secrets ----------------------------------------------------------------------

// Everything libldap, Kerberos and Qt would print while the tests bind.
struct Traces {
  // The texts are static because the print hooks are plain function pointers, with no argument
  // through which an object could be passed.
  static QString& ldap() {
    static QString text;
    return text;
  }
  static QString& qt() {
    static QString text;
    return text;
  }
  static void ldapPrint(const char* s) { ldap() += QString::fromUtf8(s); }
  static void qtPrint(QtMsgType, const QMessageLogContext&, const QString& msg) {
    qt() += msg + '\n';
  }
};

// The hooks go in before the first bind and come out before the texts are searched, so the checks
// work on finished traces. Passwords are typed, prompted for, rejected and missing in turn, as
// each way takes another path through the code.
TEST_F(NegotiateBind, PasswordIsInNoLogOrTrace) {
  const QString krbTrace = home_.filePath("krb5.trace");
  // Held in an optional so that tracing can end before the file is read, not only at the end of
  // the test.
  std::optional<ScopedEnv> trace(std::in_place, "KRB5_TRACE", krbTrace.toUtf8());
  ber_set_option(nullptr, LBER_OPT_LOG_PRINT_FN, reinterpret_cast<void*>(&Traces::ldapPrint));
  // All bits set turns on every debug category, including packet dumps, where a password would be
  // most likely to show.
  int level = -1;
  ber_set_option(nullptr, LBER_OPT_DEBUG_LEVEL, &level);
  ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
  const QtMessageHandler oldHandler = qInstallMessageHandler(&Traces::qtPrint);

  QStringList shown;
  {
    // Typed, asked for, refused, and unattended.
    ScriptedInteraction ui;
    TLDAPSession typed;
    configure(typed, 3, user(), password());
    typed.Connect();
    ui.inputs.push_back({true, password()});
    TLDAPSession asked;
    configure(asked, 1, user(), "");
    asked.Connect();
    TLDAPSession refused;
    // The wrong password contains the right one, so the single search below would find either of
    // them in a log.
    configure(refused, 1, user(), password() + "x");
    try {
      refused.Connect();
    } catch (const ErrLDAP& e) {
      shown << e.Message;
    }
    shown << ui.messages << ui.prompts;
  }
  // Runs after ui has gone out of scope, since connectUnattended() installs an interaction of its
  // own and clears it afterwards.
  shown << connectUnattended(1);

  level = 0;
  ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
  ber_set_option(nullptr, LBER_OPT_DEBUG_LEVEL, &level);
  qInstallMessageHandler(oldHandler);
  trace.reset();

  const struct {
    const char* what;
    QString text;
  } logs[] = {{"libldap trace", Traces::ldap()},
              {"Kerberos trace", slurp(krbTrace)},
              {"Qt messages", Traces::qt()},
              {"what the user saw", shown.join('\n')},
              {"KDC log", slurp(realm_.value("KDC_LOG"))},
              {"slapd log", slurp(realm_.value("SLAPD_LOG"))}};
  for (const auto& log : logs) {
    // On failure only the name of the log is printed, not its text.
    EXPECT_FALSE(log.text.contains(password())) << log.what;
  }
  // The traces did run: they saw the bind of the principal.
  EXPECT_TRUE(Traces::ldap().contains("GSSAPI")) << Traces::ldap().left(2000).toStdString();
  EXPECT_TRUE(slurp(krbTrace).contains(user() + "@")) << slurp(krbTrace).left(2000).toStdString();
}

}  // namespace
