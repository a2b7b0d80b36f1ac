/*
 * Exercises the account configuration from its path rules up to the global list of storages, over
 * two back ends: an accounts file in XML and a registry kept in a database. Tests reach values
 * through account and folder nodes, then often read the file or the store directly to see what was
 * really written. Those that touch per-user files run in a fixture that first redirects the XDG
 * folders to a temporary place. Storages are closed by scope before their files are read, since
 * unsaved XML changes are written on destruction. Two tests start this same program again as a
 * child process and hand it the database path through the environment.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include "directory/Base64.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/Xml.h"
#include "platform/CodePage.h"
#include "platform/DataProtection.h"
#include "platform/Interaction.h"
#include "platform/ProtocolHandler.h"
#include "platform/RegistryStore.h"
#include "support/ScopedEnv.h"

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so tests that care
// about existence ask for it separately.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates missing parent folders first. The ASSERT leaves only this helper: the calling test is
// marked as failed but runs on.
void writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

// Points the XDG folders at a temporary place for one test.
class XdgFixture : public ::testing::Test {
 protected:
  // Has to run before a storage or the key file is opened, as their places are derived from these
  // variables.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    env.set("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    env.set("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    env.set("XDG_CONFIG_DIRS", QFile::encodeName(dir.filePath("sysconfig")));
    env.set("XDG_DATA_DIRS", QFile::encodeName(dir.filePath("sysdata")));
  }
  void TearDown() override { env.clear(); }
  // The folder name comes from the registry key "Software\Dirwright\"; RegistryStorageBehaviour
  // checks that the default location gives this same path.
  QString db() const { return dir.filePath("config/Dirwright/registry.sqlite"); }

  // Members are destroyed in reverse order, so env goes before the folder its variables point to.
  QTemporaryDir dir;
  vxtest::ScopedEnvs env;
};

// --- paths and nodes -------------------------------------------------------

TEST(ConfigPathTest, FullPaths) {
  // The node text only selects one of the two accounts by its "Work" prefix. The identifiers vary
  // in leading and trailing backslashes, which FullPath must even out.
  struct Case {
    QString node;  // "Accounts\{Work}\Srv1" style, built below
    QString ident;
    QString full;
  } cases[] = {
      {"Work/Srv1", "Connection\\Port", "\\Accounts\\{Work}\\Srv1\\Connection\\Port"},
      {"Srv1", "\\Posix\\FirstUID", "\\Accounts\\Srv1\\Posix\\FirstUID"},
      {"Srv1", "Menu\\", "\\Accounts\\Srv1\\Menu"},
      {"Srv1", "\\Connection\\", "\\Accounts\\Srv1\\Connection"},
      {"Srv1", "", "\\Accounts\\Srv1"},
  };
  // The braces matter: with round brackets this line would declare a function. An empty path gives
  // a storage to work with in memory.
  TXmlConfigStorage storage{QString()};
  TAccountFolder* work = storage.RootFolder()->Items()->AddFolder("Work", false);
  TAccount* inWork = work->Items()->AddAccount("Srv1", false);
  TAccount* top = storage.RootFolder()->Items()->AddAccount("Srv1", false);
  for (const Case& c : cases)
    EXPECT_EQ((c.node.startsWith("Work") ? inWork : top)->FullPath(c.ident), c.full)
        << qPrintable(c.ident);
  // Path has no leading backslash, unlike FullPath. Braces mark a folder, which lets a folder and
  // an account of the same name stand side by side.
  EXPECT_EQ(inWork->Path(), "Accounts\\{Work}\\Srv1");
  EXPECT_EQ(storage.RootFolder()->Path(), "Accounts");
  EXPECT_EQ(TConfigStorage::NormalizePath(""), "");
}

TEST(ConfigNodeTest, NodeWithoutStorageKeepsNothing) {
  // The write is accepted and marks the node as changed, yet the value cannot be read back,
  // because there is no storage to hold it.
  TFakeAccount a;
  a.WriteString("x", "y");
  EXPECT_TRUE(a.Changed());
  EXPECT_EQ(a.ReadString("x", "default"), "default");
  EXPECT_FALSE(a.ValueExist("x"));
  // The list is filled beforehand to tell "left alone" from "cleared".
  QStringList list{"kept"};
  a.GetKeyNames("", list);
  EXPECT_EQ(list, QStringList{"kept"});
  // Fake accounts keep their connection values in memory.
  a.SetServer("srv");
  a.SetPort(636);
  // A fake account returns 7 as given, whereas an account in a storage reads an unsupported
  // version as 3.
  a.SetLdapVersion(7);
  a.SetPassword("pw");
  EXPECT_EQ(a.Server(), "srv");
  EXPECT_EQ(a.Port(), 636);
  EXPECT_EQ(a.LdapVersion(), 7);
  EXPECT_EQ(a.Password(), "pw");
  EXPECT_FALSE(a.TLS());
  EXPECT_EQ(a.PageSize(), 100);
}

TEST(ConfigNodeTest, NamesAreCheckedInOnePlace) {
  TXmlConfigStorage storage{QString()};
  TConfigList* items = storage.RootFolder()->Items();
  // The offending character is quoted in the message as it is, except for the tab, which appears
  // by its code as #9. In the last name the C++ escape is the tab and "here" follows it.
  const struct {
    const char* name;
    const char* message;
  } refused[] = {
      {"", "You have to enter a name for this connection!"},
      {"a\\b", "Invalid character: \"\\\" in \"a\\b\"!"},
      {"a<b", "Invalid character: \"<\" in \"a<b\"!"},
      {"a>b", "Invalid character: \">\" in \"a>b\"!"},
      {"a\"b", "Invalid character: \"\"\" in \"a\"b\"!"},
      {"a/b", "Invalid character: \"/\" in \"a/b\"!"},
      {"tab\there", "Invalid character: \"#9\" in \"tab\there\"!"},
  };
  for (const auto& r : refused) {
    for (bool folder : {false, true}) {
      try {
        // Both branches are cast to void because the conditional operator needs one common type
        // and the two calls return different pointers.
        folder ? (void)items->AddFolder(r.name, true) : (void)items->AddAccount(r.name, true);
        ADD_FAILURE() << r.name;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message.toStdString(), r.message);
      }
    }
  }
  EXPECT_TRUE(items->Accounts().isEmpty());
  EXPECT_TRUE(items->Folders().isEmpty());
  // The check has to come before the key is made; otherwise a refused name would leave an empty
  // element behind in the file.
  EXPECT_EQ(storage.Xml()->Root()->Count(), 0);  // nothing was created
  // A single opening brace is no folder mark, and letters outside ASCII, blanks and ampersands are
  // allowed, so this name passes.
  TAccount* a = items->AddAccount("Müller & Co. {x", true);
  // Renaming goes through the same check as adding, and a refused rename leaves the old name in
  // place.
  EXPECT_THROW(a->SetName("x<y"), Exception);
  EXPECT_EQ(a->Name(), "Müller & Co. {x");
}

// --- XML accounts storage --------------------------------------------------

const char* const kWorkedExample =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<LDAPAccounts>\r\n"
    "   <Accounts>\r\n"
    "      <{Work}>\r\n"
    "         <\"Main server\">\r\n"
    "            <Connection>\r\n"
    "               <Server>srv01</Server>\r\n"
    "               <Port>636</Port>\r\n"
    "               <SSL>1</SSL>\r\n"
    "            </Connection>\r\n"
    "         </\"Main server\">\r\n"
    "      </{Work}>\r\n"
    "   </Accounts>\r\n"
    "</LDAPAccounts>\r\n";

// Puts the three-byte UTF-8 mark in front, which the storage writes itself when its encoding is
// feUTF8. Comparisons with the worked example are byte for byte, so the mark and the CRLF line
// ends count.
QByteArray utf8File(const char* text) {
  return QByteArray("\xEF\xBB\xBF") + text;
}

TEST(XmlConfigStorageTest, WorkedExampleReadsAndWrites) {
  QTemporaryDir dir;
  const QString path = dir.filePath("accounts.dwc");
  writeFile(path, utf8File(kWorkedExample));
  {
    TXmlConfigStorage storage(path);
    EXPECT_EQ(storage.Name(), "accounts.dwc");
    EXPECT_EQ(storage.Encoding(), feUTF8);
    // ByPath returns the base type. The cast gives null both for an unknown path and for a node
    // that is not a folder, so one check covers both.
    auto* work = dynamic_cast<TAccountFolder*>(storage.ByPath("\\Accounts\\{Work}"));
    ASSERT_NE(work, nullptr);
    // Names are matched without regard to case, though the file keeps the spelling "Main server".
    TAccount* a = work->Items()->AccountByName("main SERVER");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Server(), "srv01");
    EXPECT_EQ(a->Port(), 636);
    EXPECT_TRUE(a->SSL());
    // The file has no version element, so this is the default.
    EXPECT_EQ(a->LdapVersion(), 3);
    // Loading and reading must not mark the storage as changed, or merely opening a file would
    // rewrite it.
    EXPECT_FALSE(storage.Changed());
    // A changed value, saved: every other byte stays.
    a->SetPort(389);
    EXPECT_TRUE(storage.Changed());
    storage.Save();
  }
  QByteArray expected = utf8File(kWorkedExample);
  expected.replace("<Port>636</Port>", "<Port>389</Port>");
  EXPECT_EQ(readFile(path), expected);

  // Built from nothing, the storage writes the same file.
  const QString fresh = dir.filePath("fresh.dwc");
  {
    TXmlConfigStorage storage(fresh);
    // The encoding is set before the storage is written, since the expected file begins with the
    // UTF-8 mark.
    storage.SetEncoding(feUTF8);
    TAccountFolder* work = storage.RootFolder()->Items()->AddFolder("Work", true);
    TAccount* a = work->Items()->AddAccount("Main server", true);
    a->SetServer("srv01");
    a->SetPort(636);
    // Nothing calls Save here: the destructor at the end of the block writes the pending changes,
    // so the file may be read only after it.
    a->SetSSL(true);
  }
  EXPECT_EQ(readFile(fresh), utf8File(kWorkedExample));
}

TEST(XmlConfigStorageTest, DeepFileIsRefused) {
  QTemporaryDir dir;
  const QString path = dir.filePath("deep.dwc");
  writeFile(path, "<LDAPAccounts><Accounts>" + QByteArray("<a>").repeated(80000));
  try {
    TXmlConfigStorage storage(path);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, path + " (line 1): The elements are nested too deeply");
  }
}

TEST(XmlConfigStorageTest, ValuesAndKeys) {
  QTemporaryDir dir;
  const QString path = dir.filePath("v.dwc");
  {
    TXmlConfigStorage s(path);
    TAccount* a = s.RootFolder()->Items()->AddAccount("A", true);
    // The first block writes and its destructor saves; the second storage then reads from the
    // file, so the values below have passed through the text form.
    a->WriteString("Empty", "");
    a->WriteString("Padded", "  x  ");
    a->WriteString("Special", "a<b & \"c\" > 'd' &amp;");
    a->WriteBool("Flag", true);
    a->WriteString("Text", "true");
    a->WriteString("Spaced", " 1 ");
    // The length is given because the data starts with a zero byte, where a plain literal would
    // end.
    a->WriteBinary("Bin", QByteArray("\x00\x01\xFF", 3));
    QStringList values;
    a->GetValueNames("", values);
    // An empty value is missing from the value names, although it is stored and reads back as ""
    // rather than as the default.
    EXPECT_EQ(values, (QStringList{"Padded", "Special", "Flag", "Text", "Spaced", "Bin"}));
    QStringList keys;
    a->GetKeyNames("", keys);
    a->GetKeyNames("", keys);
    // In XML a value is an element like a key, so the seven values are listed as keys. GetKeyNames
    // appends here: two calls give 2 * 7 = 14 entries.
    EXPECT_EQ(keys.size(), 14);  // listed twice, the empty value too
  }
  TXmlConfigStorage s(path);
  TAccount* a = s.RootFolder()->Items()->AccountByName("a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->ReadString("Empty", "def"), "");
  // Blanks around a text do not survive the file, which is also why " 1 " below reads as true.
  EXPECT_EQ(a->ReadString("Padded", ""), "x");
  // The text already contains "&amp;" and must come back unchanged, so the ampersand itself has to
  // be escaped on writing. The lookup also ignores the case of "Special".
  EXPECT_EQ(a->ReadString("special", ""), "a<b & \"c\" > 'd' &amp;");
  EXPECT_TRUE(a->ReadBool("Flag", false));
  EXPECT_FALSE(a->ReadBool("Text", false));  // "true" is not a stored Boolean here
  EXPECT_TRUE(a->ReadBool("Spaced", false));
  EXPECT_EQ(a->ReadBinary("Bin"), QByteArray("\x00\x01\xFF", 3));
  char small[2];
  // The value has three bytes and the buffer two: the XML storage cuts it and returns 2, where the
  // registry storage throws in the same case.
  EXPECT_EQ(a->ReadBinaryData("Bin", small, 2), 2);
  EXPECT_EQ(a->ReadInteger("Missing", 5), 5);
}

TEST(XmlConfigStorageTest, OpeningFailures) {
  QTemporaryDir dir;
  // A name with format characters goes into the message as it is.
  const QString wrongRoot = dir.filePath("a%s%1 b.dwc");
  // The root name is compared with regard to case, so this lower-case spelling is refused even
  // though the XML is well formed.
  writeFile(wrongRoot, "<ldapaccounts/>");
  try {
    TXmlConfigStorage s(wrongRoot);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message,
              QStringLiteral("The file \"%1\" is not an Dirwright accounts file").arg(wrongRoot));
  }
  const QString broken = dir.filePath("broken.dwc");
  writeFile(broken, "<LDAPAccounts>\n<Accounts>\n</LDAPAccounts>");
  try {
    TXmlConfigStorage s(broken);
    ADD_FAILURE();
  } catch (const Exception& e) {
    // Only the file and the line are held fixed; the wording after them is left open.
    EXPECT_TRUE(e.Message.startsWith(broken + " (line 3)")) << qPrintable(e.Message);
  }
  // The constructor threw, so no destructor ran and nothing was saved over the file the user may
  // still want to repair.
  EXPECT_EQ(readFile(broken), "<LDAPAccounts>\n<Accounts>\n</LDAPAccounts>");
  // A missing file opened and freed without changes leaves nothing behind.
  { TXmlConfigStorage s(dir.filePath("new.dwc")); }
  EXPECT_FALSE(QFile::exists(dir.filePath("new.dwc")));
}

TEST(XmlConfigStorageTest, FailedSaveKeepsOldFile) {
  // Permissions do not stop root, so the save below would succeed and the test would fail for no
  // reason.
  if (geteuid() == 0) GTEST_SKIP() << "root can write into read-only folders";
  QTemporaryDir dir;
  const QString sub = dir.filePath("ro");
  QDir().mkpath(sub);
  const QString path = sub + "/a.dwc";
  writeFile(path, utf8File(kWorkedExample));
  TXmlConfigStorage s(path);
  s.RootFolder()->Items()->AddAccount("Second", true);
  // The folder can still be entered but takes no new file. The old file itself stays writable, so
  // a save that overwrote it in place would not fail here.
  QFile::setPermissions(sub, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  EXPECT_THROW(s.Save(), Exception);
  // Write access has to return before the temporary folder is removed at the end of the test.
  QFile::setPermissions(sub,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Read while the storage is still alive: it holds an unsaved account, and the folder has just
  // become writable again.
  EXPECT_EQ(readFile(path), utf8File(kWorkedExample));
}

TEST(XmlConfigStorageTest, FailedSaveIsReportedToTheCaller) {
  QTemporaryDir dir;
  const QString path = dir.filePath("no/such/folder/a.dwc");
  // Allocated by hand so that the destructor runs at a chosen point, after the explicit save has
  // failed. Save does not create the missing folders.
  auto* s = new TXmlConfigStorage(path);
  s->RootFolder()->Items()->AddAccount("A", true);
  EXPECT_TRUE(s->NeedsSave());
  EXPECT_THROW(s->Save(), Exception);
  delete s;  // logs, shows nothing
  // An old file is replaced only by a complete new one.
  const QString good = dir.filePath("good.dwc");
  writeFile(good, utf8File(kWorkedExample));
  {
    TXmlConfigStorage g(good);
    g.RootFolder()->Items()->AddAccount("B", true);
    g.Save();
    // A successful save clears the need for another one, so the destructor has nothing left to
    // write.
    EXPECT_FALSE(g.NeedsSave());
  }
  // An account without values is still written, as an empty element; without it the account would
  // be lost on the next load.
  EXPECT_TRUE(readFile(good).contains("<B/>"));
  // No temporary file may remain beside the accounts file once the save has succeeded.
  EXPECT_FALSE(QFileInfo::exists(good + ".tmp"));
}

// --- accounts, folders, trees ----------------------------------------------

TEST(AccountTest, DefaultsAndStoredValues) {
  TXmlConfigStorage s{QString()};
  TAccount* a = s.RootFolder()->Items()->AddAccount("A", true);
  // The account has no stored values yet, so these lines pin the defaults a user gets without
  // setting anything.
  EXPECT_EQ(a->Port(), 389);
  EXPECT_EQ(a->LdapVersion(), 3);
  EXPECT_TRUE(a->PagedSearch());
  EXPECT_EQ(a->PageSize(), 100);
  EXPECT_TRUE(a->ChaseReferrals());
  EXPECT_EQ(a->ReferralHops(), 32);
  EXPECT_EQ(a->DirectoryType(), 0);
  EXPECT_EQ(a->User(), "");
  // Only 2 and 3 are taken as stored; 4 and 0 read as 3. The first pair names its type so that the
  // type of the list can be deduced.
  for (const auto& [stored, read] : {std::pair{4, 3}, {0, 3}, {2, 2}, {3, 3}}) {
    a->WriteInteger("Connection\\Version", stored);
    EXPECT_EQ(a->LdapVersion(), read) << stored;
  }
  a->SetDirectoryType(2);
  a->SetOperationalAttrs("createTimestamp,modifiersName");
  EXPECT_EQ(a->DirectoryType(), 2);
  EXPECT_EQ(a->OperationalAttrs(), "createTimestamp,modifiersName");
  // Without PasswordCanSave an XML account keeps the user only.
  a->SetUser("cn=admin");
  a->SetPassword("secret");
  EXPECT_EQ(a->User(), "cn=admin");
  EXPECT_EQ(a->Password(), "");
  // The permission applies at the time of writing: the password dropped above does not come back,
  // so it is set a second time.
  s.SetPasswordCanSave(true);
  a->SetPassword("secret");
  EXPECT_EQ(a->Password(), "secret");
  const QByteArray cred = a->ReadBinary("Connection\\Credentials");
  EXPECT_EQ(qFromLittleEndian<qint32>(cred.constData()), 1);  // in clear in an export
}

TEST(AccountTest, MalformedCredentialsReadNothingOutside) {
  TXmlConfigStorage s{QString()};
  TAccount* a = s.RootFolder()->Items()->AddAccount("A", true);
  QByteArray block;
  // Appends a number as four little-endian bytes. The block built with it is the format, the
  // user's length and bytes, then the password's length and bytes.
  const auto put = [&block](qint32 v) {
    char raw[4];
    qToLittleEndian(v, raw);
    block.append(raw, 4);
  };
  put(1);
  // Lengths count bytes, not characters: "us" in UTF-16 takes 4.
  put(4);
  block.append("u\0s\0", 4);
  put(1000);  // runs past the end
  a->WriteBinary("Connection\\Credentials", block);
  // The user stands before the broken length and is still read; only the password is given up.
  EXPECT_EQ(a->User(), "us");
  EXPECT_EQ(a->Password(), "");
  block.clear();
  put(0);
  // A negative length must be refused as well; compared only with an upper limit, -5 would pass.
  put(-5);
  a->WriteBinary("Connection\\Credentials", block);
  EXPECT_EQ(a->User(), "");
}

TEST(AccountTest, TreeLoadingAndLookups) {
  QTemporaryDir dir;
  const QString path = dir.filePath("t.dwc");
  writeFile(path,
            "<LDAPAccounts><Accounts>"
            "<{Work}><{Test}><Deep/></{Test}><Srv1/></{Work}>"
            "<{}><Lost/></{}>"  // not a folder name: skipped and reported
            "<{x/>"             // an account named {x
            "<Work/>"
            "</Accounts></LDAPAccounts>");
  TXmlConfigStorage s(path);
  // The element with empty braces is the one problem. Its child goes with it, while the rest of
  // the tree still loads.
  ASSERT_EQ(s.LoadProblems().size(), 1);
  EXPECT_TRUE(s.LoadProblems()[0].contains("You have to enter a name for this connection!"));
  TConfigList* root = s.RootFolder()->Items();
  ASSERT_EQ(root->Folders().size(), 1);
  // These are "{x", whose brace is not closed, and "Work", which shares its name with the folder.
  EXPECT_EQ(root->Accounts().size(), 2);
  EXPECT_NE(root->AccountByName("{x"), nullptr);
  // With eoAll the folder is found before the account of the same name; eoAccounts is needed to
  // reach the account.
  EXPECT_EQ(root->ByName("work", eoAll), root->Folders()[0]);
  EXPECT_EQ(root->ByName("work", eoAccounts), root->AccountByName("Work"));

  TConfig* work = root->Folders()[0];
  // The account at the end of the path is not returned: the result is the folder that holds it. An
  // unknown folder gives null instead, as the Nope case shows.
  EXPECT_EQ(s.ByPath("\\Accounts\\{Work}\\Srv1"), work);
  EXPECT_EQ(s.ByPath("\\Accounts"), s.RootFolder());
  // The first step, "Accounts", is matched with its case, whereas folder names below it are not.
  EXPECT_EQ(s.ByPath("\\accounts\\{Work}"), nullptr);
  EXPECT_EQ(s.ByPath("\\Accounts\\{work}"), work);
  // With true the path starts at the root folder, so it carries no "Accounts" in front.
  EXPECT_EQ(s.ByPath("{Work}\\{Test}", true)->Name(), "Test");
  EXPECT_EQ(s.ByPath("\\Accounts\\{Nope}"), nullptr);
  EXPECT_EQ(s.ByPath("\\"), nullptr);

  auto* test = dynamic_cast<TAccountFolder*>(s.ByPath("{Work}\\{Test}", true));
  // Each level below the root adds 15: Work is at 15, its accounts and the folder Test at 30, and
  // the account inside Test at 45.
  EXPECT_EQ(ConfigIndent(dynamic_cast<TAccountFolder*>(work)->Items()->Accounts()[0]), 30);
  EXPECT_EQ(ConfigIndent(test), 30);
  EXPECT_EQ(ConfigIndent(test->Items()->Accounts()[0]), 45);
  EXPECT_EQ(ConfigIndent(work), 15);
  EXPECT_EQ(ConfigIndent(s.RootFolder()), 0);

  // Deleting takes the key with it.
  root->DeleteItem(root->AccountByName("{x"));
  EXPECT_EQ(root->AccountByName("{x"), nullptr);
  // Removing the node from the list alone would not do: the account would be back after the next
  // load.
  EXPECT_FALSE(s.ValueExist("\\Accounts\\{x"));
  EXPECT_TRUE(s.Changed());
}

// A rename onto a sibling's name is refused and keeps the old name; a change
// of letter case only is a rename. The same in both storages.
class RenameTest : public XdgFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(RenameTest, RenameRules) {
  std::unique_ptr<TConfigStorage> s;
  if (GetParam())
    s = std::make_unique<TRegistryConfigStorage>("Software\\Dirwright\\", db());
  else
    s = std::make_unique<TXmlConfigStorage>(dir.filePath("r.dwc"));
  TConfigList* items = s->RootFolder()->Items();
  TAccount* one = items->AddAccount("One", true);
  one->SetServer("one.example");
  TAccount* two = items->AddAccount("Two", true);
  two->SetServer("two.example");
  TAccountFolder* folder = items->AddFolder("F", true);
  // The value two levels below the folder shows later whether a rename moves the whole subtree.
  folder->Items()->AddAccount("Inner", true)->SetPort(1234);

  // "one" differs from "One" only in case and therefore counts as the same name. Both accounts
  // must keep their values after the refusal.
  EXPECT_THROW(two->SetName("one"), Exception);
  EXPECT_EQ(two->Name(), "Two");
  EXPECT_EQ(two->Server(), "two.example");
  EXPECT_EQ(one->Server(), "one.example");
  // Below the storage too, when the tree does not know the sibling.
  EXPECT_FALSE(s->RenameKey("\\Accounts\\Two", "ONE"));

  two->SetName("TWO");
  EXPECT_EQ(two->Name(), "TWO");
  EXPECT_EQ(two->Server(), "two.example");
  QStringList keys;
  s->GetKeyNames("\\Accounts", keys);
  // The stored spelling has to be read from the key list, since a lookup ignores case and would
  // find the key under either spelling.
  EXPECT_TRUE(keys.contains("TWO")) << qPrintable(keys.join(","));

  folder->SetName("G");
  EXPECT_EQ(folder->Items()->Accounts()[0]->Port(), 1234);
  // The old path must be gone too; a rename that only copied would leave a second folder to be
  // loaded next time.
  EXPECT_FALSE(s->ValueExist("\\Accounts\\{F}\\Inner\\Connection\\Port"));
  two->SetName("Three");
  EXPECT_EQ(two->Server(), "two.example");
}

INSTANTIATE_TEST_SUITE_P(Storages, RenameTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Registry" : "Xml"; });

// --- registry storage ------------------------------------------------------

struct ReadRow {
  const char* name;
  int kind;  // -1: no value at all
  QByteArray data;
  QString asString;  // Default "def"
  int asInteger;     // Default 7
  bool asBool;       // Default true
  int dataSize;
  QByteArray binary;
};

// Lets a failed case print its name; without this the test library would dump the raw bytes of the
// struct.
void PrintTo(const ReadRow& r, std::ostream* os) {
  *os << r.name;
}

QByteArray le(qint32 v) {
  QByteArray b(4, '\0');
  qToLittleEndian(v, b.data());
  return b;
}

class RegistryReadTest : public XdgFixture, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(RegistryReadTest, Converts) {
  const ReadRow& r = GetParam();
  TRegistryConfigStorage s("Software\\Dirwright\\", db());
  // Written straight to the store, past the typed writers, so that a value of any kind can be set
  // up. A kind of -1 writes nothing and leaves the value missing.
  if (r.kind >= 0) s.Store()->writeValue("Config", "V", vx::RegistryValue{r.kind, r.data});
  const QString path = "\\Config\\V";
  EXPECT_EQ(s.ReadString(path, "def").toStdString(), r.asString.toStdString());
  EXPECT_EQ(s.ReadInteger(path, 7), r.asInteger);
  EXPECT_EQ(s.ReadBool(path, true), r.asBool);
  // -1: a text value reads as binary through its base64 decoding.
  const QByteArray binary = r.dataSize < 0 ? Base64DecodeString(r.data) : r.binary;
  // The size must agree with what ReadBinaryData delivers, because callers use it to allocate
  // their buffer.
  EXPECT_EQ(s.GetDataSize(path), r.dataSize < 0 ? int(binary.size()) : r.dataSize);
  QByteArray buf(64, '\0');
  // The buffer is longer than the values in the table, and the returned count cuts it to the bytes
  // really read.
  buf.resize(s.ReadBinaryData(path, buf.data(), 64));
  EXPECT_EQ(buf.toHex().toStdString(), binary.toHex().toStdString());
  // A value of an unsupported kind reads as the default but does exist, so reading cannot stand in
  // for this question.
  EXPECT_EQ(s.ValueExist(path), r.kind >= 0);
}

// The default true for Booleans shows that "yes" is really read as false and not defaulted.
// Numbers are true only when positive: 3 is, -5 is not. As an integer, binary data gives its first
// four bytes, low byte first, so 01 02 03 04 05 reads as 0x04030201; the single byte ff is filled
// up with zeros to 255. Text that is no number gives the default 7.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryReadTest,
    ::testing::Values(
        ReadRow{"StringText", vx::rkString, "hello", "hello", 7, false, -1, {}},
        ReadRow{"StringHexInteger", vx::rkString, "0x10", "0x10", 16, false, -1, {}},
        ReadRow{"StringNotInteger", vx::rkString, "abc", "abc", 7, false, -1, {}},
        ReadRow{"StringTrue", vx::rkString, "tRuE", "tRuE", 7, true, -1, {}},
        ReadRow{"StringOne", vx::rkString, "1", "1", 1, true, -1, {}},
        ReadRow{"StringYes", vx::rkString, "yes", "yes", 7, false, -1, {}},
        ReadRow{"StringBase64", vx::rkString, "AQID", "AQID", 7, false, 3,
                QByteArray::fromHex("010203")},
        ReadRow{"ExpandStringNotExpanded", vx::rkExpandString, "$HOME", "$HOME", 7, false, -1, {}},
        ReadRow{"DWordNegative", vx::rkDWord, le(-5), "-5", -5, false, 4, le(-5)},
        ReadRow{"DWordPositive", vx::rkDWord, le(3), "3", 3, true, 4, le(3)},
        ReadRow{"Binary", vx::rkBinary, QByteArray::fromHex("0102030405"), "AQIDBAU=", 0x04030201,
                true, 5, QByteArray::fromHex("0102030405")},
        ReadRow{"ShortBinary", vx::rkBinary, QByteArray::fromHex("ff"), "/w==", 255, true, 1,
                QByteArray::fromHex("ff")},
        ReadRow{"OtherKind", vx::rkMultiString, "a", "def", 7, true, 0, {}},
        ReadRow{"Missing", -1, {}, "def", 7, true, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XdgFixture, RegistryStorageBehaviour) {
  TRegistryConfigStorage s("Software\\Dirwright\\", db());
  EXPECT_EQ(s.Name(), "Private");
  EXPECT_TRUE(s.PasswordCanSave());
  // The database sits in a folder named after the key, readable by its owner only.
  EXPECT_EQ(vx::RegistryStore::defaultLocation("Software\\Dirwright\\"), db());
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(db()).constData(), &st), 0);
  // The mask drops the file type bits that stat returns together with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  s.WriteBool("\\Config\\B", true);
  EXPECT_EQ(s.ReadString("\\Config\\B", ""), "1");
  s.WriteBinaryData("\\Config\\Bin", "\x01\x02\x03", 3);
  // Binary data reads as base64 text, here "AQID". Stored again as a string it decodes to the same
  // three bytes, so a value survives the way through text.
  const QString text = s.ReadString("\\Config\\Bin", "");
  s.WriteString("\\Config\\Bin2", text);
  char out[8];
  EXPECT_EQ(s.ReadBinaryData("\\Config\\Bin2", out, 8), 3);
  EXPECT_EQ(QByteArray(out, 3), QByteArray("\x01\x02\x03"));
  // Three bytes do not fit into two, and here that is an error; the XML storage returns the part
  // that fits.
  EXPECT_THROW(s.ReadBinaryData("\\Config\\Bin", out, 2), Exception);

  // Names ignore case; sub-keys are listed in case-insensitive order.
  s.WriteString("\\Accounts\\beta\\Connection\\Server", "b");
  s.WriteString("\\Accounts\\Alpha\\Connection\\Server", "a");
  s.WriteString("\\Accounts\\Йод\\Connection\\Server", "й");
  s.WriteString("\\Accounts\\gamma\\Connection\\Server", "g");
  EXPECT_EQ(s.ReadString("\\accounts\\ALPHA\\connection\\server", ""), "a");
  // Ignoring case has to cover letters beyond ASCII, which a comparison of plain bytes would miss.
  EXPECT_EQ(s.ReadString("\\Accounts\\ЙОД\\Connection\\Server", ""), "й");
  // The old entry shows that the list is replaced here, unlike the XML storage, which appends. For
  // a missing key, below, the list is left alone.
  QStringList keys{"stale"};
  s.GetKeyNames("\\Accounts", keys);
  EXPECT_EQ(keys, (QStringList{"Alpha", "beta", "gamma", "Йод"}));
  QStringList untouched{"stale"};
  s.GetKeyNames("\\Nothing", untouched);
  EXPECT_EQ(untouched, QStringList{"stale"});

  // A path that names both a key and a value: the key goes.
  s.WriteString("\\Config\\Both", "value");
  // A key and a value may share one name. Delete takes one of them per call, so the second call is
  // needed to remove the value.
  s.WriteString("\\Config\\Both\\Inner", "x");
  s.Delete("\\Config\\Both");
  EXPECT_FALSE(s.ValueExist("\\Config\\Both\\Inner"));
  EXPECT_TRUE(s.ValueExist("\\Config\\Both"));
  s.Delete("\\Config\\Both");
  EXPECT_FALSE(s.ValueExist("\\Config\\Both"));

  // CopyItem copies the value and the key.
  s.WriteInteger("\\Accounts\\Alpha\\Connection\\Port", 636);
  s.CopyItem("\\Accounts", "Alpha", "Copy");
  EXPECT_EQ(s.ReadInteger("\\Accounts\\Copy\\Connection\\Port", 0), 636);
  // No known kind has the number 99. Copying must stop with a message that names key and value
  // instead of silently leaving the value out.
  s.Store()->writeValue("Config", "Weird", vx::RegistryValue{99, "x"});
  try {
    s.CopyItem("\\Config", "Weird", "W2");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Unknown value type.\nkey:\\Config\nvalue:Weird\"");
  }

  // A second storage on the same database sees every write at once.
  TRegistryConfigStorage other("Software\\Dirwright\\", db());
  // The accounts are Alpha, beta, gamma, Йод and the copy made above, though no account object was
  // ever created for them here.
  EXPECT_EQ(other.RootFolder()->Items()->Accounts().size(), 5);
  s.WriteString("\\Config\\Late", "now");
  // The value was written after the second storage had opened, so reads must go to the database
  // and not to a copy kept from the start.
  EXPECT_EQ(other.ReadString("\\Config\\Late", ""), "now");
}

TEST_F(XdgFixture, RegistryPasswordsAreProtected) {
  // Latin and Cyrillic letters together make the UTF-8 and UTF-16 forms differ, so each encoding
  // has to be searched for separately.
  const QString password = QStringLiteral("S3cr3t-пароль");
  {
    TRegistryConfigStorage s("Software\\Dirwright\\", db());
    TAccount* a = s.RootFolder()->Items()->AddAccount("Srv", true);
    a->SetUser("cn=admin,dc=example,dc=com");
    a->SetPassword(password);
    EXPECT_EQ(a->Password(), password);
    const QByteArray cred = a->ReadBinary("Connection\\Credentials");
    // Format 3 marks a protected password; the XML export in DefaultsAndStoredValues has 1, in
    // clear.
    EXPECT_EQ(qFromLittleEndian<qint32>(cred.constData()), 3);
  }
  // Not in clear anywhere below the XDG folders, in any encoding.
  const QList<QByteArray> needles{password.toUtf8(), TTextStream::Encode(password, feUnicode_LE),
                                  TTextStream::Encode(password, feUnicode_BE)};
  // Searches the whole temporary tree, hidden files included, and not just the database, so a
  // leftover from writing would be found too.
  QDirIterator it(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  int files = 0;
  while (it.hasNext()) {
    const QByteArray content = readFile(it.next());
    ++files;
    for (const QByteArray& n : needles)
      EXPECT_FALSE(content.contains(n)) << qPrintable(it.filePath());
  }
  // The database and the key file must both have been visited; a search that found no files would
  // otherwise pass.
  EXPECT_GE(files, 2);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(vx::dataProtectionKeyPath()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second process reads the password back.
  QProcess child;
  // Starts from this process's environment, so the child gets the redirected XDG folders and with
  // them the same key file.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VX_CONFIG_CHILD_DB", db());
  env.insert("VX_CONFIG_CHILD_PASSWORD", password);
  child.setProcessEnvironment(env);
  child.start(
      QCoreApplication::applicationFilePath(),
      {"--gtest_filter=ConfigChildProcess.ReadsStoredPassword", "--gtest_also_run_disabled_tests"});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QByteArray out = child.readAllStandardOutput();
  // An exit code of 0 is not enough, because a skipped test or a filter that matches nothing gives
  // it as well. The output must report one passed test.
  EXPECT_EQ(child.exitCode(), 0) << out.constData();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
}

// Run by the test above in a process of its own; skipped otherwise.
TEST(ConfigChildProcess, ReadsStoredPassword) {
  // The variable is set only for the child; in a normal run of the whole program this test skips
  // itself.
  const QString file = qEnvironmentVariable("VX_CONFIG_CHILD_DB");
  if (file.isEmpty()) GTEST_SKIP() << "started by RegistryPasswordsAreProtected only";
  TRegistryConfigStorage s("Software\\Dirwright\\", file);
  TAccount* a = s.RootFolder()->Items()->AccountByName("srv");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->User(), "cn=admin,dc=example,dc=com");
  EXPECT_EQ(a->Password(), qEnvironmentVariable("VX_CONFIG_CHILD_PASSWORD"));
}

TEST_F(XdgFixture, OlderCredentialsStillRead) {
  TRegistryConfigStorage s("Software\\Dirwright\\", db());
  TAccount* a = s.RootFolder()->Items()->AddAccount("Old", true);
  // Here the lengths are taken from the bytes passed in, so text has to be encoded before it is
  // handed over.
  const auto block = [](qint32 format, const QByteArray& user, const QByteArray& pw) {
    QByteArray b = le(format) + le(qint32(user.size())) + user + le(qint32(pw.size())) + pw;
    return b;
  };
  // Format 1: UTF-16 in clear, as earlier versions stored it.
  a->WriteBinary("Connection\\Credentials", block(1, TTextStream::Encode("bob", feUnicode_LE),
                                                  TTextStream::Encode("pw1", feUnicode_LE)));
  EXPECT_EQ(a->User(), "bob");
  EXPECT_EQ(a->Password(), "pw1");
  // The next write protects it.
  a->SetUser("bob2");
  const QByteArray now = a->ReadBinary("Connection\\Credentials");
  EXPECT_EQ(qFromLittleEndian<qint32>(now.constData()), 3);
  // SetUser rewrites the whole block, so it must read the old password, in whatever format, and
  // carry it over into the new one.
  EXPECT_EQ(a->Password(), "pw1");
  // Format 0: ANSI bytes.
  a->WriteBinary("Connection\\Credentials", block(0, "ann", "pw0"));
  EXPECT_EQ(a->User(), "ann");
  EXPECT_EQ(a->Password(), "pw0");
  // A blob that cannot be decrypted (another user's) reads as an empty password.
  a->WriteBinary("Connection\\Credentials", block(3, TTextStream::Encode("eve", feUnicode_LE),
                                                  QByteArray("\x01\x00\x00\x00garbage", 11)));
  // Only the password part is protected. The user lies outside it and can still be read and shown.
  EXPECT_EQ(a->User(), "eve");
  EXPECT_EQ(a->Password(), "");
}

// Stored credentials that cannot be read: the account is refused when it is
// to connect, by a message that names it and asks for them again, instead of
// binding anonymously. The message holds nothing of the value.
struct UnreadableCase {
  const char* name;
  // Raw bytes of the stored block, written past the setters, which could not produce such damage.
  QByteArray value;
  const char* user;  // what User reads
};
void PrintTo(const UnreadableCase& c, std::ostream* os) {
  *os << c.name;
}

// The lengths come out right for the bytes given: format 0 with "ann" and no password makes 4 + 4
// + 3 + 4 = 15 bytes. Cases with wrong lengths are put together from le() instead.
QByteArray credentials(qint32 format, const QByteArray& user, const QByteArray& pw) {
  return le(format) + le(qint32(user.size())) + user + le(qint32(pw.size())) + pw;
}

class UnreadableCredentials : public XdgFixture,
                              public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableCredentials, RefuseToConnect) {
  const UnreadableCase& c = GetParam();
  TRegistryConfigStorage s("Software\\Dirwright\\", db());
  TAccount* a = s.RootFolder()->Items()->AddAccount("Nightly", true);
  a->SetServer("ldap.example.com");
  a->WriteBinary("Connection\\Credentials", c.value);
  EXPECT_EQ(a->User(), QString::fromLatin1(c.user));
  // An empty password alone does not tell "none stored" from "unreadable"; CredentialsProblem
  // makes that difference.
  EXPECT_EQ(a->Password(), "");
  EXPECT_FALSE(a->CredentialsProblem().isEmpty());
  TLDAPSession session;
  try {
    ApplyAccountSettings(&session, a);
    ADD_FAILURE() << "the account was taken";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message.contains("\"Nightly\"")) << e.Message.toStdString();
    EXPECT_TRUE(e.Message.contains("again")) << e.Message.toStdString();
    // Several of the cases carry this text in their bytes, so a message that quoted the value
    // would be caught.
    EXPECT_FALSE(e.Message.contains("pw-secret")) << e.Message.toStdString();
  }
  // The refusal comes before the server is set, so the session is not left half configured and
  // ready to connect.
  EXPECT_TRUE(session.Server().isEmpty());
  // Entered again, they are taken.
  a->SetUser("cn=bob");
  a->SetPassword("pw-new");
  EXPECT_TRUE(a->CredentialsProblem().isEmpty());
  // The same session is used again, which shows that the earlier refusal did not spoil it.
  ApplyAccountSettings(&session, a);
  EXPECT_EQ(session.User(), "cn=bob");
  EXPECT_EQ(session.Password(), "pw-new");
}

// The user column follows how far the block can be read. Where the user field is complete, 6 bytes
// for "bob" in UTF-16, it is returned even if the password behind it is damaged; an unknown format
// or a bad user length gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Values, UnreadableCredentials,
    ::testing::Values(
        UnreadableCase{"TooShort", QByteArray("\x01\x00", 2), ""},
        UnreadableCase{"UnknownFormat",
                       credentials(7, TTextStream::Encode("bob", feUnicode_LE), "pw-secret"), ""},
        UnreadableCase{"NegativeFormat", credentials(-1, "bob", "pw-secret"), ""},
        UnreadableCase{"UserRunsPastTheEnd", le(1) + le(1000) + QByteArray("b\0o\0", 4), ""},
        UnreadableCase{"NegativeUserLength", le(1) + le(-5) + QByteArray("pw-secret"), ""},
        UnreadableCase{"PasswordRunsPastTheEnd",
                       le(1) + le(6) + TTextStream::Encode("bob", feUnicode_LE) + le(1000) +
                           QByteArray("pw-secret"),
                       "bob"},
        UnreadableCase{"PasswordLengthMissing",
                       le(1) + le(6) + TTextStream::Encode("bob", feUnicode_LE), "bob"},
        // Protected by another user or under another key.
        UnreadableCase{"NotDecrypted",
                       credentials(3, TTextStream::Encode("bob", feUnicode_LE),
                                   QByteArray("\x01\x00\x00\x00garbage", 11)),
                       "bob"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(XdgFixture, ReadableCredentialsHaveNoProblem) {
  TRegistryConfigStorage s("Software\\Dirwright\\", db());
  TAccount* a = s.RootFolder()->Items()->AddAccount("Fine", true);
  EXPECT_TRUE(a->CredentialsProblem().isEmpty());  // none stored: anonymous
  a->SetUser("cn=ann");
  a->SetPassword("pw");
  EXPECT_TRUE(a->CredentialsProblem().isEmpty());
  // A stored empty password is readable and must not be confused with a damaged one.
  a->WriteBinary("Connection\\Credentials", credentials(0, "ann", ""));
  EXPECT_TRUE(a->CredentialsProblem().isEmpty());
  EXPECT_EQ(a->User(), "ann");
}

TEST_F(XdgFixture, AssignCopiesAcrossStorages) {
  TRegistryConfigStorage reg("Software\\Dirwright\\", db());
  TAccount* src = reg.RootFolder()->Items()->AddAccount("Src", true);
  src->SetServer("srv");
  src->SetPort(636);
  src->SetSSL(true);
  src->WriteString("Posix\\Shell", "/bin/sh");
  src->WriteBinary("Posix\\Bin", "\x01\x02");
  src->SetUser("cn=u");
  src->SetPassword("pw");
  for (bool withPasswords : {false, true}) {
    // A new folder and storage for each round keep the copy made without passwords from showing up
    // in the round with them.
    QTemporaryDir d;
    TXmlConfigStorage xml(d.filePath("e.dwc"));
    xml.SetPasswordCanSave(withPasswords);
    TAccount* dst = xml.RootFolder()->Items()->AddAccount("Src", true);
    // This value exists only in the target. Assign must replace the contents, not merge into them.
    dst->WriteString("Stale", "x");
    dst->Assign(src);
    EXPECT_FALSE(dst->ValueExist("Stale"));
    EXPECT_EQ(dst->Server(), "srv");
    EXPECT_EQ(dst->Port(), 636);
    EXPECT_TRUE(dst->SSL());
    EXPECT_EQ(dst->ReadString("Posix\\Shell", ""), "/bin/sh");
    EXPECT_EQ(dst->ReadBinary("Posix\\Bin"), QByteArray("\x01\x02"));
    EXPECT_EQ(dst->User(), "cn=u");
    // The target's setting decides about the password, not the source, which has it in both
    // rounds; the user is copied either way.
    EXPECT_EQ(dst->Password(), withPasswords ? "pw" : "");
    const QByteArray cred = dst->ReadBinary("Connection\\Credentials");
    // The source holds format 3, so the block cannot have been copied as it stands: it was read
    // and written anew in the file's own format.
    EXPECT_EQ(qFromLittleEndian<qint32>(cred.constData()), 1);
  }
}

TEST_F(XdgFixture, AssignKeepsTheKindOfEachValue) {
  // The strings look like numbers on purpose: "007" copied by way of an integer would come back as
  // 7. The port bytes 7c 01 00 00 are 0x017c, or 380.
  struct Value {
    QString ident;
    int kind;          // the registry kind it is written with and must keep
    QByteArray bytes;  // the stored form in the registry
    QString text;      // ReadString of the copy in an accounts file
  } values[] = {
      {"General\\Code", vx::rkString, "007", "007"},
      {"General\\Money", vx::rkString, "$10", "$10"},
      {"General\\Digits", vx::rkString, "12", "12"},
      {"Connection\\Port", vx::rkDWord, QByteArray("\x7c\x01\0\0", 4), "380"},
      {"Posix\\Bin", vx::rkBinary, "\x01\x02", "AQI="},
  };
  TRegistryConfigStorage reg("Software\\Dirwright\\", db());
  TAccount* src = reg.RootFolder()->Items()->AddAccount("Src", true);
  const QString srcKey = "\\Accounts\\Src\\";
  for (const Value& v : values) {
    const QString path = srcKey + v.ident;
    // The store takes key and name separately: section 0 to -2 is all before the last backslash,
    // and -1 is what follows it.
    reg.Store()->writeValue(path.section('\\', 0, -2), path.section('\\', -1),
                            vx::RegistryValue{v.kind, v.bytes});
  }
  TAccount* copy = reg.RootFolder()->Items()->AddAccount("Copy", true);
  copy->Assign(src);
  QTemporaryDir d;
  TXmlConfigStorage xml(d.filePath("e.dwc"));
  TAccount* inFile = xml.RootFolder()->Items()->AddAccount("Src", true);
  inFile->Assign(src);
  for (const Value& v : values) {
    const QString path = "\\Accounts\\Copy\\" + v.ident;
    vx::RegistryValue got;
    // Read from the store itself, because the typed readers convert between kinds and would hide a
    // change of kind.
    ASSERT_TRUE(reg.Store()->readValue(path.section('\\', 0, -2), path.section('\\', -1), got))
        << qPrintable(v.ident);
    EXPECT_EQ(got.kind, v.kind) << qPrintable(v.ident);
    EXPECT_EQ(got.data, v.bytes) << qPrintable(v.ident);
    EXPECT_EQ(inFile->ReadString(v.ident, "-"), v.text) << qPrintable(v.ident);
  }
  // Onto itself: nothing is lost.
  src->Assign(src);
  // Assign drops the target's old values, so an account assigned to itself would empty its own
  // source unless that case is caught.
  EXPECT_EQ(src->ReadString("General\\Code", "-"), "007");
  EXPECT_EQ(src->Port(), 380);
}

// --- global configuration ---------------------------------------------------

// Answers questions from a script and counts them.
class AnsweringInteraction : public vx::IInteraction {
 public:
  // Registers itself for the whole program and unregisters in the destructor. It has to be
  // declared before the configuration that asks through it, so that it is destroyed later, and
  // only one may exist at a time.
  AnsweringInteraction() { vx::setInteraction(this); }
  ~AnsweringInteraction() override { vx::setInteraction(nullptr); }
  vx::ModalResult answer = vx::ModalResult::Yes;
  bool tick = false;
  bool automatic = false;
  int questions = 0;
  QStringList messages;

  bool inputText(const QString&, const QString&, QString&, bool, bool) override { return false; }
  vx::ModalResult question(vx::MessageKind, const QString&, const QString&, unsigned,
                           vx::ModalResult) override {
    ++questions;
    return answer;
  }
  vx::ModalResult questionWithCheckBox(vx::MessageKind, const QString&, const QString& text,
                                       const QString& box, bool& checked, unsigned,
                                       vx::ModalResult) override {
    ++questions;
    // The texts are checked where the question arrives, so a different question with a check box
    // fails the test even though it gets an answer.
    EXPECT_TRUE(text.contains("not your default LDAP browser"));
    EXPECT_EQ(box, "Do not perform this check in the future.");
    checked = tick;
    return answer;
  }
  void message(vx::MessageKind, const QString&, const QString& text) override { messages << text; }
  bool acceptCertificate(const QString&, const QStringList&, const QByteArray&) override {
    return false;
  }
  bool unattended() const override { return automatic; }
};

TEST_F(XdgFixture, GlobalConfigStorageList) {
  AnsweringInteraction ui;
  const QString a = dir.filePath("with blank/a.dwc");
  const QString broken = dir.filePath("broken.dwc");
  const QString missing = dir.filePath("missing.dwc");
  writeFile(a, utf8File(kWorkedExample));
  writeFile(broken, "<NotAccounts/>");
  {
    TGlobalConfig g(new TRegistryConfigStorage("Software\\Dirwright\\", db()));
    // Without a list of files the registry storage is the only one; its name is found without
    // regard to case.
    ASSERT_EQ(g.Storages().size(), 1);
    EXPECT_EQ(g.StorageByName("private"), g.Storages()[0]);
    EXPECT_EQ(g.Path(), "Config");
  }
  {
    // The same file twice (another spelling too) opens once.
    TRegistryConfigStorage reg("Software\\Dirwright\\", db());
    reg.WriteInteger("\\Config\\AnsiCodePage", 1251);
    reg.WriteString(
        "\\Config\\ConfigFiles",
        ToCommaText({a, broken, missing, dir.filePath("with blank/../with blank/a.dwc")}));
  }
  EXPECT_TRUE(ui.messages.isEmpty());
  {
    TGlobalConfig g(new TRegistryConfigStorage("Software\\Dirwright\\", db()));
    // The ANSI code page is an option of its own.
    EXPECT_EQ(vx::ansiCodePage(), 1251);
    // The code page is global to the process and is put back at once, or later tests would convert
    // text with 1251.
    vx::setAnsiCodePage(0);
    // The three are the registry storage, a.dwc and the missing file, which opens as an empty
    // storage. The broken file is left out, and the second spelling of a.dwc is recognised as the
    // same file.
    ASSERT_EQ(g.Storages().size(), 3) << qPrintable(ui.messages.join("\n"));
    EXPECT_EQ(g.StorageByName("A.DWC"), g.Storages()[1]);
    EXPECT_EQ(g.UnavailableFiles(), QStringList{broken});
    // Just the broken file is reported; a missing file and a repeated one give no message.
    ASSERT_EQ(ui.messages.size(), 1);
    EXPECT_TRUE(ui.messages[0].contains("is not an Dirwright accounts file"));
    // Changes of an XML storage are written when it is removed.
    auto* xml = dynamic_cast<TXmlConfigStorage*>(g.Storages()[1]);
    xml->RootFolder()->Items()->AddAccount("Added", true);
    g.DeleteStorage(1);
    EXPECT_TRUE(readFile(a).contains("<Added/>"));
    // After the removal the missing file has moved up to index 1, so the storage added again gets
    // 2. This order shows in the saved list below, where the broken file comes last.
    EXPECT_EQ(g.AddStorage(new TXmlConfigStorage(a)), 2);
  }
  // The unreadable file stays in the list for the next start.
  TRegistryConfigStorage reg("Software\\Dirwright\\", db());
  EXPECT_EQ(FromCommaText(reg.ReadString("\\Config\\ConfigFiles", "")),
            (QStringList{missing, a, broken}));
  // The path contains a blank and must be quoted, or it would be split in two on the next start.
  EXPECT_TRUE(reg.ReadString("\\Config\\ConfigFiles", "").contains('"' + a + '"'));
}

// An item with a blank, a comma or a quote is quoted and inner quotes are doubled. An empty item
// is written as a pair of quotes, which keeps it apart from an empty list.
TEST(CommaTextTest, RoundTrips) {
  const struct {
    QStringList items;
    QString text;
  } cases[] = {
      {{"a", "b"}, "a,b"},
      {{"with blank", "x,y", "q\"uote", ""}, "\"with blank\",\"x,y\",\"q\"\"uote\",\"\""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToCommaText(c.items), c.text);
    EXPECT_EQ(FromCommaText(c.text), c.items) << qPrintable(c.text);
  }
  // Outside quotes a blank separates items just like a comma, and the blank after a comma adds no
  // empty item.
  EXPECT_EQ(FromCommaText("a b, c"), (QStringList{"a", "b", "c"}));
}

TEST_F(XdgFixture, ProtocolQuestionAndRegistration) {
  // The blank in the folder name makes the quoting in the Exec line necessary.
  const QString exe = "/opt/vx tools/bin/VxLdapIntegration";
  const QString desktop = dir.filePath("data/applications/") + vx::protocolDesktopFileName();
  const QString mimeapps = dir.filePath("config/mimeapps.list");
  writeFile(
      mimeapps,
      "[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\nx=y.desktop\n");
  AnsweringInteraction ui;
  {
    // Automatic mode: nobody is asked, nothing is written.
    ui.automatic = true;
    TGlobalConfig g(new TRegistryConfigStorage("Software\\Dirwright\\", db()));
    g.SetExecutablePath(exe);
    g.CheckProtocol();
    EXPECT_EQ(ui.questions, 0);
    EXPECT_FALSE(QFile::exists(desktop));
    // The setting must stay unwritten as well, so that the question is still asked once a user is
    // present.
    EXPECT_FALSE(g.ValueExist("DontCheckProto"));
    ui.automatic = false;
  }
  {
    TGlobalConfig g(new TRegistryConfigStorage("Software\\Dirwright\\", db()));
    g.SetExecutablePath(exe);
    EXPECT_TRUE(g.ProtocolHandlerDiffers("LDAP"));
    g.CheckProtocol();
    EXPECT_EQ(ui.questions, 1);
    // The default passed is true, so a result of false proves that the value was stored.
    EXPECT_FALSE(g.ReadBool("DontCheckProto", true));
  }
  const QByteArray entry = readFile(desktop);
  EXPECT_TRUE(entry.contains("Exec=\"/opt/vx tools/bin/VxLdapIntegration\" %u\n"))
      << entry.constData();
  EXPECT_TRUE(entry.contains("MimeType=x-scheme-handler/ldap;x-scheme-handler/ldaps;"));
  const QByteArray list = readFile(mimeapps);
  // Compared as a whole: the two new lines go into the existing section, and the entries of other
  // programs and the next section stay as they were.
  EXPECT_EQ(list.toStdString(),
            "[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/ldap=" +
                vx::protocolDesktopFileName().toStdString() +
                ";\nx-scheme-handler/ldaps=" + vx::protocolDesktopFileName().toStdString() +
                ";\n\n[Added Associations]\nx=y.desktop\n");
  EXPECT_EQ(vx::protocolHandlerProgram("ldaps"), exe);
  {
    // The next start finds the program registered (from any folder) and asks nothing.
    TGlobalConfig g(new TRegistryConfigStorage("Software\\Dirwright\\", db()));
    // The folder differs from the registered one but the program's file name is the same, so the
    // count of questions stays at 1.
    g.SetExecutablePath("/usr/local/bin/VxLdapIntegration");
    g.CheckProtocol();
    EXPECT_EQ(ui.questions, 1);
  }
  {
    // Another handler, answered No with the box ticked: nothing registered, never asked again.
    writeFile(mimeapps, "[Default Applications]\nx-scheme-handler/ldap=other.desktop\n");
    writeFile(dir.filePath("data/applications/other.desktop"),
              "[Desktop Entry]\nExec=/usr/bin/other %u\n");
    // The box takes effect together with No: nothing is registered, but the wish not to be asked
    // is still stored.
    ui.answer = vx::ModalResult::No;
    ui.tick = true;
    TGlobalConfig g(new TRegistryConfigStorage("Software\\Dirwright\\", db()));
    g.SetExecutablePath(exe);
    g.CheckProtocol();
    EXPECT_EQ(ui.questions, 2);
    EXPECT_TRUE(g.ReadBool("DontCheckProto", false));
    EXPECT_EQ(vx::protocolHandlerProgram("ldap"), "/usr/bin/other");
    // The other program is still the handler, so only the stored setting keeps this second call
    // from asking.
    g.CheckProtocol();
    EXPECT_EQ(ui.questions, 2);
  }
}

// A percent sign is doubled because it introduces field codes such as %u. A quote, dollar sign or
// backquote gets two backslashes in the file: one level belongs to the quoted argument, the other
// to string values in desktop files.
TEST(ProtocolHandlerTest, ExecQuoting) {
  const struct {
    QString exe;
    QString exec;
  } cases[] = {
      {"/usr/bin/vx", "\"/usr/bin/vx\" %u"},
      {"/opt/a b/vx", "\"/opt/a b/vx\" %u"},
      {"/opt/100%/vx", "\"/opt/100%%/vx\" %u"},
      {"/opt/$x\"y`z/vx", "\"/opt/\\\\$x\\\\\"y\\\\`z/vx\" %u"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vx::desktopExecLine(c.exe), c.exec);
    // Reading must undo the quoting exactly, since the program found this way is compared with the
    // running one.
    EXPECT_EQ(vx::desktopExecProgram(c.exec), c.exe);
  }
  // Entries of other programs may be unquoted; then the first word is the program.
  EXPECT_EQ(vx::desktopExecProgram("other --new %u"), "other");
}

}  // namespace

namespace {

// Run by ConcurrentProcesses in a process of its own; skipped otherwise.
TEST(ConfigChildProcess, WritesConcurrently) {
  const QString file = qEnvironmentVariable("VX_CONFIG_CHILD_WRITE_DB");
  if (file.isEmpty()) GTEST_SKIP() << "started by ConcurrentProcesses only";
  vx::RegistryStore store(file);
  for (int i = 0; i < 200; ++i) {
    store.writeValue("Shared\\Child", QString::number(i), vx::RegistryValue::fromDWord(i));
    // The names begin with "c" here and with "p" in the parent, so both processes add to one
    // shared key without meeting on a name.
    store.createKey(QStringLiteral("Shared\\Keys\\c%1").arg(i));
  }
}

TEST_F(XdgFixture, ConcurrentProcesses) {
  // Opened before the child starts and kept open, so both processes hold the database at the same
  // time.
  vx::RegistryStore store(db());
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VX_CONFIG_CHILD_WRITE_DB", db());
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=ConfigChildProcess.WritesConcurrently"});
  // Waiting only for the start, not the end, lets the two loops overlap.
  ASSERT_TRUE(child.waitForStarted(10000));
  for (int i = 0; i < 200; ++i) {
    store.writeValue("Shared\\Parent", QString::number(i), vx::RegistryValue::fromDWord(i));
    store.createKey(QStringLiteral("Shared\\Keys\\p%1").arg(i));
  }
  ASSERT_TRUE(child.waitForFinished(120000));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().constData();
  // No write may be lost: 200 values from each side and 2 * 200 keys under the shared parent. The
  // child's 200 also prove that its test really ran, since a skipped one would exit with 0 too.
  EXPECT_EQ(store.valueNames("Shared\\Child").size(), 200);
  EXPECT_EQ(store.valueNames("Shared\\Parent").size(), 200);
  EXPECT_EQ(store.subKeys("Shared\\Keys").size(), 400);
  vx::RegistryValue v;
  // Reads the child's last value through this process's own store, with the key in another case.
  ASSERT_TRUE(store.readValue("shared\\child", "199", v));
  EXPECT_EQ(v.dword(), 199);
}

}  // namespace
