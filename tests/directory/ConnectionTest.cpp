/*
 * Exercises TConnection against running LDAP servers and, where no server is needed, unconnected.
 * A test takes an account from a ConfigFixture, builds a TConnection on it, sets server and bind
 * data, calls Connect, and then checks both the connection's answers and what was written back to
 * the account. The directory behind TestServers::instance() is shared, so tests that add entries
 * work below a uniquely named subtree; tests that need another kind of server start their own and
 * stop it again. Some expectations hold only once the connection is destroyed, so inner blocks set
 * its lifetime. Process-wide state, such as the main window and GlobalConfig, is put back before
 * the objects behind it go away.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <set>

#include "directory/AccountCertificates.h"
#include "directory/Bookmarks.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/ConnectionTestSupport.h"
#include "directory/CustomMenus.h"
#include "directory/MainWindowServices.h"
#include "directory/NotifyEvents.h"
#include "directory/ScriptedInteraction.h"
#include "support/ScopedEnv.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// Binds as the administrator with searches rooted at base, but leaves Connect to the caller, so
// that a test can also look at the state before it.
void configure(TConnection& c, const TestServers& srv, const QString& base) {
  c.SetServer(srv.ldapHost());
  c.SetPort(srv.ldapPort());
  c.SetUser(srv.adminDn());
  c.SetPassword(srv.adminPassword());
  c.Base = base;
}

// A subtree of its own below the fixture's base: ids directly below it and
// two levels down.
class FreeIds : public ::testing::Test {
 protected:
  void SetUp() override {
    const TestServers& srv = TestServers::instance();
    // The random part keeps runs against the shared server apart. Id searches start at this base,
    // so ids held elsewhere in the directory cannot disturb the expected numbers.
    base = "ou=ids-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "," + srv.baseDn();
    // The ou attribute has to repeat the value in the entry's own name: section() takes the first
    // part of the DN and mid(3) drops its "ou=". Parents come before children in the LDIF because
    // a server refuses an entry whose parent does not exist.
    QString ldif = "dn: " + base +
                   "\nobjectClass: organizationalUnit\nou: " + base.section(',', 0, 0).mid(3) +
                   "\n\n";
    ldif += "dn: ou=l1," + base + "\nobjectClass: organizationalUnit\nou: l1\n\n";
    ldif += "dn: ou=l2,ou=l1," + base + "\nobjectClass: organizationalUnit\nou: l2\n\n";
    // Appends one posixAccount entry to the LDIF. Uid numbers 1000 and 1003 end up in use, with
    // 1001 and 1002 left as a gap that the sequential and the random search treat differently.
    auto account = [&](const QString& uid, int number, const QString& parent) {
      ldif += "dn: uid=" + uid + "," + parent +
              "\nobjectClass: account\nobjectClass: posixAccount\nuid: " + uid + "\ncn: " + uid +
              "\nuidNumber: " + QString::number(number) +
              "\ngidNumber: 100\nhomeDirectory: /home/" + uid + "\n\n";
    };
    account("top", 1000, base);
    account("deep", 1003, "ou=l2,ou=l1," + base);
    ldif += "dn: cn=grp,ou=l2,ou=l1," + base +
            "\nobjectClass: posixGroup\ncn: grp\ngidNumber: 2000\n\n";
    QString out;
    ASSERT_TRUE(vxtest::ldapModify(srv, ldif, &out)) << out.toStdString();
    connection = std::make_unique<TConnection>(fixture.account());
    configure(*connection, srv, base);
    connection->Connect();
  }

  vxtest::ConfigFixture fixture;
  QString base;
  std::unique_ptr<TConnection> connection;
};

TEST_F(FreeIds, SequentialSeesIdsDeepInTheTree) {
  // Sequential means one above the highest id in use within the range, not the first gap: 1000 and
  // 1003 are taken, so the answer is 1004 and not 1001. A search of only one level would miss 1003
  // and answer 1001.
  EXPECT_EQ(connection->GetFreeUidNumber(1000, 1010, true), 1004);
  // With no id in use between 900 and 999 the search starts at the lower bound itself; 1000 and
  // 1003 lie outside the range and do not count.
  EXPECT_EQ(connection->GetFreeUidNumber(900, 999, true), 900);
  EXPECT_EQ(connection->GetFreeGidNumber(1990, 2010, true), 2001);
}

TEST_F(FreeIds, RandomNeverGivesAnIdInUse) {
  std::set<int> seen;
  // Of 1000 to 1004 three ids are free, and both bounds belong to the range, so 1004 is a valid
  // answer. Forty draws make it practically impossible that a varying choice gives the same id
  // each time.
  for (int i = 0; i < 40; ++i) {
    const int id = connection->GetFreeUidNumber(1000, 1004, false);
    EXPECT_TRUE(id == 1001 || id == 1002 || id == 1004) << id;
    seen.insert(id);
  }
  EXPECT_GT(seen.size(), 1u);  // not one fixed answer
  // 1003 is taken, which leaves a single candidate and makes even the random search predictable.
  EXPECT_EQ(connection->GetFreeUidNumber(1003, 1004, false), 1004);
}

TEST_F(FreeIds, FullRangeIsPoolDepleted) {
  struct Case {
    int min, max;
    bool sequential;
    bool gid;
  };
  // Three ways to run out: each id of the range is in use (1000..1000), the range is empty because
  // max is below min (1000..999), or the sequential search passes the end. In the last case,
  // 1000..1003, 1001 and 1002 are free, yet the highest id plus one is 1004, above max.
  for (const Case& c :
       {Case{1000, 1000, false, false}, Case{1003, 1003, false, false},
        Case{1000, 1003, true, false}, Case{1000, 999, false, false}, Case{1000, 999, true, false},
        Case{2000, 2000, false, true}, Case{2000, 2000, true, true}}) {
    SCOPED_TRACE(testing::Message()
                 << c.min << ".." << c.max << (c.sequential ? " sequential" : " random"));
    try {
      c.gid ? connection->GetFreeGidNumber(c.min, c.max, c.sequential)
            : connection->GetFreeUidNumber(c.min, c.max, c.sequential);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, QString("Pool depleted! No more available free id's for %1!")
                               .arg(c.gid ? "gidNumber" : "uidNumber"));
    }
  }
}

TEST_F(FreeIds, AccountSettingsChooseTheSearch) {
  TAccount* a = fixture.account();
  // The account is changed after the connection was made, and the answers follow: GetUid and
  // GetGid look at these settings when called. Type 0 yields -1 for both instead of an id, type 2
  // searches sequentially.
  a->WriteInteger("Posix\\IdType", 0);
  EXPECT_EQ(connection->GetUid(), -1);
  EXPECT_EQ(connection->GetGid(), -1);
  a->WriteInteger("Posix\\IdType", 2);
  a->WriteInteger("Posix\\FirstUID", 1000);
  a->WriteInteger("Posix\\LastUID", 1010);
  a->WriteInteger("Posix\\FirstGID", 2000);
  a->WriteInteger("Posix\\LastGID", 2005);
  EXPECT_EQ(connection->GetUid(), 1004);
  EXPECT_EQ(connection->GetGid(), 2001);
  a->WriteInteger("Posix\\IdType", 5);  // random
  // Narrowed to 1000..1001, with 1000 in use, so that the random search has only one possible
  // answer to compare with.
  a->WriteInteger("Posix\\LastUID", 1001);
  EXPECT_EQ(connection->GetUid(), 1001);
}

// An ordinary account under the server's size limit (500) cannot see every
// id in use when more entries hold one: the id search is refused, with the
// reason, and no warning of the cut comes besides.
TEST(FreeIdsUnderTheSizeLimit, SequentialIdIsRefusedWhenTheSearchIsCut) {
  const TestServers& srv = TestServers::instance();
  ASSERT_FALSE(srv.writerDn().isEmpty());
  const QString base =
      "ou=manyids-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "," + srv.baseDn();
  QString ldif = "dn: " + base +
                 "\nobjectClass: organizationalUnit\nou: " + base.section(',', 0, 0).mid(3) +
                 "\n\n";
  // Each pass adds one account and one group with the same number, 3000 to 3599. Either kind alone
  // has 600 entries and exceeds the limit of 500, so the uid and the gid search are both cut.
  for (int i = 0; i < 600; ++i) {
    const QString n = QString::number(3000 + i);
    ldif += "dn: uid=u" + n + "," + base + "\nobjectClass: account\nobjectClass: posixAccount\n" +
            "uid: u" + n + "\ncn: u" + n + "\nuidNumber: " + n +
            "\ngidNumber: 100\nhomeDirectory: /home/u" + n + "\n\n";
    ldif += "dn: cn=g" + n + "," + base + "\nobjectClass: posixGroup\ncn: g" + n +
            "\ngidNumber: " + n + "\n\n";
  }
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(srv, ldif, &out)) << out.toStdString();
  vxtest::ConfigFixture fixture;
  TConnection connection(fixture.account());
  connection.SetServer(srv.ldapHost());
  connection.SetPort(srv.ldapPort());
  connection.SetUser(srv.writerDn());
  connection.SetPassword(srv.writerPassword());
  connection.Base = base;
  connection.Connect();
  ScriptedInteraction ui;
  for (const bool gid : {false, true}) {
    SCOPED_TRACE(gid ? "gidNumber" : "uidNumber");
    try {
      // The range is wide enough that free ids certainly exist. An answer taken from the partial
      // result could still be one in use, hence an exception is expected rather than a number.
      const int id = gid ? connection.GetFreeGidNumber(1000, 65534, true)
                         : connection.GetFreeUidNumber(1000, 65534, true);
      ADD_FAILURE() << "an id: " << id;
    } catch (const Exception& e) {
      const QString kind = gid ? "posixGroup" : "posixAccount";
      EXPECT_EQ(e.Message,
                QString("No free %1 can be chosen: not every %2 entry below %3 can be read (Size "
                        "limit exceeded), so the highest %1 in use is not known.")
                    .arg(gid ? "gidNumber" : "uidNumber", kind, base));
    }
  }
  EXPECT_TRUE(ui.messages.isEmpty()) << ui.messages.join(" | ").toStdString();
}

TEST(DirectoryType, AutodetectStoresTheDetectedType) {
  const TestServers& main = TestServers::instance();
  QTemporaryDir dir;
  const QString rootDse = dir.filePath("rootdse.ldif");
  {
    // The block closes the file, and so flushes it, before the server is started with its path.
    QFile f(rootDse);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A root DSE with this attribute is what makes the second server count as Active Directory in
    // the cases below.
    f.write("dn:\nisGlobalCatalogReady: TRUE\n");
  }
  const QString name = "dirtype-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
  const TestServers ad = TestServers::startSlapd(name, "good", rootDse);
  // Stops the server on each way out. It is created before the validity check because a failing
  // ASSERT returns from the test at once.
  struct Stop {
    QString name;
    ~Stop() { TestServers::stopSlapd(name); }
  } stop{name};
  ASSERT_TRUE(ad.isValid());
  struct Case {
    const TestServers* server;
    TDirectoryType expected;
  };
  for (const Case& c : {Case{&main, dtPosix}, Case{&ad, dtActiveDirectory}}) {
    // A fresh account for each server; otherwise the type stored in the first round would be taken
    // over in the second and nothing would be detected.
    vxtest::ConfigFixture fixture;
    {
      TConnection conn(fixture.account());
      configure(conn, *c.server, c.server->baseDn());
      // not connected: nothing is detected, and the POSIX identity stays
      EXPECT_EQ(conn.DirectoryType(), dtAutodetect);
      // -1 is the default handed to the read, so it stands for no stored type.
      EXPECT_EQ(fixture.account()->ReadInteger("Connection\\DirectoryType", -1), -1);
      conn.Connect();
      EXPECT_EQ(conn.DirectoryType(), c.expected);
      EXPECT_EQ(fixture.account()->ReadInteger("Connection\\DirectoryType", -1), int(c.expected));
      EXPECT_EQ(conn.Helper() != nullptr, c.expected == dtActiveDirectory);
      EXPECT_EQ(dynamic_cast<TADDirectoryIdentity*>(conn.DI()) != nullptr,
                c.expected == dtActiveDirectory);
    }
    {
      // a stored type is taken as it is
      fixture.account()->WriteInteger("Connection\\DirectoryType", dtPosix);
      TConnection conn(fixture.account());
      configure(conn, *c.server, c.server->baseDn());
      conn.Connect();
      EXPECT_EQ(conn.DirectoryType(), dtPosix);
      EXPECT_EQ(conn.Helper(), nullptr);
    }
  }
}

// A certificate the user accepted in the question is the user's: kept in the
// per-user store for the host and port it was accepted for, never with the
// account. An accounts file someone hands over that lists the stand-in's
// certificate makes no bind to it without a question; neither does the same
// server named otherwise (localhost for 127.0.0.1).
class AcceptedCertificates : public ::testing::Test {
 protected:
  // Starts a server with a self-signed certificate and learns that certificate by connecting once
  // and declining the question.
  void SetUp() override {
    name_ = "acccert-" + QUuid::createUuid().toString(QUuid::Id128).left(8);
    self_ = TestServers::startSlapd(name_, "selfsigned");
    ASSERT_TRUE(self_.isValid());
    // Has to precede CreateGlobalConfig, so that the per-user store is created below the temporary
    // directory and not in the configuration of whoever runs the tests.
    env_.set("XDG_CONFIG_HOME", QFile::encodeName(home_.filePath("config")));
    CreateGlobalConfig();
    // The stand-in's certificate, as a hostile file would list it.
    ui_.acceptCert = false;
    TConnection probe(fixture_.account());
    point(probe, self_.ldapHost());
    // Declining the certificate ends Connect with EAbort; by then the question has left the
    // certificate's bytes in ui_.certDer.
    EXPECT_THROW(probe.Connect(), EAbort);
    der_ = ui_.certDer;
    ASSERT_FALSE(der_.isEmpty());
    // Drops the probe's own question, so that the tests count from zero.
    ui_.certQuestions = 0;
  }
  void TearDown() override {
    // The global configuration is freed while the environment still points to the temporary
    // directory.
    FreeGlobalConfig();
    env_.clear();
    TestServers::stopSlapd(name_);
  }
  // Sets the session directly, whereas describe() puts the same data into an account, without the
  // password.
  void point(TLDAPSession& s, const QString& host) const {
    s.SetServer(host);
    s.SetPort(self_.ldapsPort());
    s.SetSSL(true);
    s.SetUser(self_.adminDn());
    s.SetPassword(self_.adminPassword());
    s.Base = self_.baseDn();
  }
  void describe(TAccount* a, const QString& host) const {
    a->SetServer(host);
    a->SetPort(self_.ldapsPort());
    a->SetSSL(true);
    a->SetUser(self_.adminDn());
    a->SetBase(self_.baseDn());
  }
  // Connects as the account's properties say; true when it bound.
  bool connect(TAccount* a) {
    // Each call uses a new connection, so an acceptance that carries over from one call to the
    // next must come from stored settings. Only EAbort counts as a refusal; any other exception
    // fails the test.
    TConnection c(a);
    ApplyAccountSettings(&c, a);
    c.SetPassword(self_.adminPassword());
    try {
      c.Connect();
    } catch (const EAbort&) {
      return false;
    }
    return c.Connected();
  }
  static QString legacyKey() { return "Connection\\AcceptedCertificates"; }

  QString name_;
  TestServers self_;
  QTemporaryDir home_;
  vxtest::ScopedEnvs env_;
  vxtest::ConfigFixture fixture_;
  ScriptedInteraction ui_;
  QByteArray der_;
};

TEST_F(AcceptedCertificates, AnAccountsFileThatListsTheStandInsCertificateIsAskedAbout) {
  const QString file = home_.filePath("handed-over.dwc");
  {
    // Written and saved by one storage, then read by another from the file, as an accounts file
    // from elsewhere would be. It is separate from GlobalConfig's storage, which makes the
    // difference to the migration test below.
    TXmlConfigStorage made(file);
    TAccount* a = made.RootFolder()->Items()->AddAccount("Corp", true);
    describe(a, self_.ldapHost());
    a->WriteString(legacyKey(), QString::fromLatin1(der_.toBase64()));
    made.Save();
  }
  TXmlConfigStorage opened(file);
  auto* a = dynamic_cast<TAccount*>(opened.RootFolder()->Items()->ByName("Corp", eoAccounts));
  ASSERT_TRUE(a);
  EXPECT_FALSE(connect(a));
  EXPECT_EQ(ui_.certQuestions, 1);
  // The user's own store lists nothing for it either.
  EXPECT_TRUE(::AcceptedCertificates(self_.ldapHost(), self_.ldapsPort()).isEmpty());
}

TEST_F(AcceptedCertificates, HoldForTheHostAndPortTheyWereAcceptedForUntilRemoved) {
  TAccount* a = fixture_.account();
  describe(a, "127.0.0.1");
  ui_.acceptCert = true;
  ASSERT_TRUE(connect(a)) << ui_.certProblems.join("; ").toStdString();
  EXPECT_EQ(ui_.certQuestions, 1);
  // The leading :: is needed: inside these tests the plain name means the fixture class, not the
  // function.
  EXPECT_EQ(::AcceptedCertificates("127.0.0.1", self_.ldapsPort()), QList<QByteArray>{der_});
  // Nothing of it lands in the account, nor in its file.
  EXPECT_FALSE(a->ValueExist(legacyKey()));
  fixture_.storage().Save();
  QFile saved(fixture_.storage().FileName());
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  // Searches for the Base64 text because that is the form in which the legacy key holds a
  // certificate.
  EXPECT_FALSE(saved.readAll().contains(der_.toBase64()));
  // From here a question would be answered with no, so the next successful connect proves that
  // none was asked; the count stays at 1.
  ui_.acceptCert = false;
  EXPECT_TRUE(connect(a));
  EXPECT_EQ(ui_.certQuestions, 1);
  // The same server by another name, or another port, is asked about.
  describe(a, "localhost");
  EXPECT_FALSE(connect(a));
  EXPECT_EQ(ui_.certQuestions, 2);
  EXPECT_EQ(ui_.certHost, "localhost");
  describe(a, "127.0.0.1");
  // Empties the list for this host and port. The name that connected silently before now leads to
  // the third question.
  SetAcceptedCertificates("127.0.0.1", self_.ldapsPort(), {});
  EXPECT_FALSE(connect(a));
  EXPECT_EQ(ui_.certQuestions, 3);
}

// What an older version kept with an account of the user's own store goes on
// holding, for the account's server and port; an account without a server
// had no connection it could hold for.
TEST_F(AcceptedCertificates, ThoseAnOlderVersionKeptInTheUsersStoreMoveToTheirHost) {
  TAccountFolder* root = GlobalConfig->Storage()->RootFolder();
  TAccount* kept = root->Items()->AddAccount("Kept", true);
  describe(kept, self_.ldapHost());
  kept->WriteString(legacyKey(), QString::fromLatin1(der_.toBase64()));
  TAccount* hostless = root->Items()->AddAccount("Hostless", true);
  hostless->WriteString(legacyKey(), QString::fromLatin1(der_.toBase64()));
  // The fixture declines questions by default, so binding with a count of 0 means the legacy entry
  // was honoured. Connecting also moves it: the key leaves the account and the certificate appears
  // under host and port.
  EXPECT_TRUE(connect(kept));
  EXPECT_EQ(ui_.certQuestions, 0);
  EXPECT_FALSE(kept->ValueExist(legacyKey()));
  EXPECT_EQ(::AcceptedCertificates(self_.ldapHost(), self_.ldapsPort()), QList<QByteArray>{der_});
  // Called directly, as there is no server to connect to. The key is removed although there is no
  // host to file the certificate under.
  MoveAccountCertificates(hostless);
  EXPECT_FALSE(hostless->ValueExist(legacyKey()));
}

TEST(DirectoryType, CompanionsMadeBeforeConnectingStay) {
  vxtest::ConfigFixture fixture;
  TConnection conn(fixture.account());
  IDirectoryIdentity* di = conn.DI();
  EXPECT_NE(dynamic_cast<TPosixDirectoryIdentity*>(di), nullptr);
  TCustomActionMenu* menu = conn.ActionMenu();
  EXPECT_NE(dynamic_cast<TPosixActionMenu*>(menu), nullptr);
  // Changes the type after both companions exist. The same pointers must come back, since callers
  // may still hold the earlier ones.
  fixture.account()->WriteInteger("Connection\\DirectoryType", dtActiveDirectory);
  EXPECT_EQ(conn.DI(), di);
  EXPECT_EQ(conn.ActionMenu(), menu);
}

// Disconnect handlers run before the companions are freed.
struct DisconnectProbe {
  TConnection* connection = nullptr;
  // The starting values differ from those expected, so a handler that never ran is noticed.
  int menuItems = -1;
  bool bookmarks = false;
  void OnDisconnect(void*) {
    menuItems = connection->ActionMenu()->Items()->Count();
    bookmarks = connection->Bookmarks() != nullptr;
  }
};

TEST(ConnectionLife, DisconnectsBeforeFreeingCompanions) {
  vxtest::ConfigFixture fixture;
  DisconnectProbe probe;
  {
    // On the heap so that the test decides when destruction happens. The probe is declared outside
    // the block and outlives the connection that calls it.
    auto* conn = new TConnection(fixture.account());
    configure(*conn, TestServers::instance(), TestServers::instance().baseDn());
    conn->Connect();
    probe.connection = conn;
    ASSERT_EQ(conn->ActionMenu()->Items()->Count(), 11);
    conn->OnDisconnect()->Add(&probe, &DisconnectProbe::OnDisconnect);
    delete conn;
  }
  EXPECT_EQ(probe.menuItems, 11);
  EXPECT_TRUE(probe.bookmarks);
}

TEST(Bookmarks, CommaTextRoundTrip) {
  struct Case {
    QString stored;
    QStringList items;
    QString written;
  };
  // Items with a comma, a blank or a quote are written in quotes, with inner quotes doubled; plain
  // ones stay bare. Reading accepts more than writing produces: "dc=x dc=y" gives two items and is
  // written back as "dc=x,dc=y".
  const Case cases[] = {
      {"", {}, ""},
      {"\"cn=a,dc=x\",\"ou=b c,dc=x\"",
       {"cn=a,dc=x", "ou=b c,dc=x"},
       "\"cn=a,dc=x\",\"ou=b c,dc=x\""},
      {"dc=x", {"dc=x"}, "dc=x"},
      {"dc=x dc=y", {"dc=x", "dc=y"}, "dc=x,dc=y"},  // a blank separates like a comma
      {"\"cn=say \"\"hi\"\",dc=x\"", {"cn=say \"hi\",dc=x"}, "\"cn=say \"\"hi\"\",dc=x\""},
      {" dc=x ,  dc=y ", {"dc=x", "dc=y"}, "dc=x,dc=y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.toStdString());
    EXPECT_EQ(FromCommaText(c.stored), c.items);
    EXPECT_EQ(ToCommaText(c.items), c.written);
  }
}

TEST(Bookmarks, ReadAtCreationWrittenAtDestruction) {
  const TestServers& srv = TestServers::instance();
  vxtest::ConfigFixture fixture;
  const QString people = "ou=People," + srv.baseDn();
  const QString missing = "ou=nowhere," + srv.baseDn();
  const QString stored = "\"" + people + "\",\"" + missing + "\"";
  fixture.account()->WriteString("Bookmarks\\Bookmarks", stored);
  {
    TConnection conn(fixture.account());
    configure(conn, srv, srv.baseDn());
    conn.Connect();
    TBookmarks* b = conn.Bookmarks();
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->Items().size(), 2u);
    ASSERT_NE(b->Menu(), nullptr);
    b->FillMenu();
    ASSERT_EQ(b->Menu()->Count(), 2);
    // The stored order was People, then nowhere. Sorting ignores case here: by character code the
    // capital P would come before the small n.
    EXPECT_EQ(b->Menu()->Items[0].Caption, missing);  // sorted
    EXPECT_EQ(b->Menu()->Items[0].ImageIndex, -1);
    // An entry that cannot be read stays in the menu, but without an image and disabled.
    EXPECT_FALSE(b->Menu()->Items[0].Enabled);
    EXPECT_EQ(b->Menu()->Items[1].ImageIndex, 13);  // an organizational unit
    EXPECT_TRUE(b->Menu()->Items[1].Enabled);
    // Overwrites the stored list while the connection lives, so the value found after the block
    // can only come from its destructor. That value is in sorted order.
    fixture.account()->WriteString("Bookmarks\\Bookmarks", "");
  }
  EXPECT_EQ(fixture.account()->ReadString("Bookmarks\\Bookmarks", "?"),
            "\"" + missing + "\",\"" + people + "\"");
  {
    fixture.account()->Delete("Bookmarks\\Bookmarks");
    TConnection conn(fixture.account());
    EXPECT_EQ(conn.Bookmarks()->Menu(), nullptr);
  }
  EXPECT_EQ(fixture.account()->ReadString("Bookmarks\\Bookmarks", "?"), "");
}

TEST(Bookmarks, ChoosingOneLocatesItInTheMainWindow) {
  struct Window : IMainWindow {
    QStringList located;
    void ShowEntry(const QString& dn, bool select) override {
      located << dn + (select ? "|select" : "");
    }
  } window;
  // The main window is a global pointer to a local object, so it is reset before the test returns.
  SetMainFrm(&window);
  vxtest::ConfigFixture fixture;
  fixture.account()->WriteString("Bookmarks\\Bookmarks", "dc=b dc=a");
  {
    TConnection conn(fixture.account());  // not connected: entries cannot be read
    conn.Bookmarks()->FillMenu();
    // The index counts in the sorted menu, not in stored order: "dc=b dc=a" becomes dc=a, dc=b, so
    // 0 means dc=a. FillMenu has to run first.
    conn.Bookmarks()->BookmarkClick(0);
  }
  SetMainFrm(nullptr);
  EXPECT_EQ(window.located, QStringList({"dc=a|select"}));
}

TEST(Identities, EditorsNotThereYetSaySo) {
  ScriptedInteraction ui;
  vxtest::ConfigFixture fixture;
  TConnection conn(fixture.account());
  TPosixDirectoryIdentity posix(&conn);
  TADDirectoryIdentity ad(&conn);
  // True means the identity took the request, even though all it does is show a message. An object
  // kind belonging to the other identity gives false and no message, which is why the count is
  // still 1 after the three refusals.
  EXPECT_TRUE(posix.NewProperty(nullptr, aidUser, "dc=example,dc=com"));
  ASSERT_EQ(ui.messages.size(), 1);
  EXPECT_TRUE(ui.messages[0].contains("user editor")) << ui.messages[0].toStdString();
  EXPECT_FALSE(posix.NewProperty(nullptr, aidAdUser, "dc=example,dc=com"));
  EXPECT_FALSE(ad.NewProperty(nullptr, aidUser, "dc=example,dc=com"));
  EXPECT_FALSE(posix.EditProperty(nullptr, aidEntry, "dc=example,dc=com"));
  EXPECT_EQ(ui.messages.size(), 1);
  EXPECT_TRUE(ad.EditProperty(nullptr, aidAdContainer, "cn=x,dc=example,dc=com"));
  EXPECT_EQ(ui.messages.size(), 2);
  TLdapEntry entry(&conn, "uid=alice,ou=People,dc=example,dc=com");
  EXPECT_FALSE(posix.ChangePassword(&entry));  // nothing is written
  EXPECT_FALSE(ad.ChangePassword(&entry));
  // Both password calls return false yet each shows a message, which takes the count from 2 to 4.
  EXPECT_EQ(ui.messages.size(), 4);
}

}  // namespace
