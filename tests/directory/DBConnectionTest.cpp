/*
 * Tests the offline directory on small LDIF files, without a server. A test writes bytes into a
 * temporary folder, and constructing a TDBConnection on that account loads them, so load errors
 * surface as exceptions from the constructor. The result is then checked as an outlined tree,
 * through entries read back from it, and as the exact bytes of a saved file. ScriptedInteraction
 * plays the person: replies are queued before the step that asks, and questions, buttons and
 * messages are recorded for checking. It has to be there before the connection opens and until it
 * is freed, since both can involve the person.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "directory/Config.h"
#include "directory/DBConnection.h"
#include "directory/LDAPClasses.h"
#include "directory/Ldif.h"
#include "directory/NotifyEvents.h"
#include "directory/ScriptedInteraction.h"
#include "platform/DataProtection.h"
#include "platform/Exception.h"
#include "support/ScopedEnv.h"

namespace {

// The marker for a file that cannot be opened keeps it apart from an empty one, which is a valid
// saved result.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// ASSERT_TRUE leaves just this helper on failure: the test is marked failed but its body goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// Expects bare line feeds. Text that already has CRLF would come out with two carriage returns per
// line.
QByteArray crlf(QByteArray text) {
  return text.replace("\n", "\r\n");
}

// Writes the byte order mark FF FE, then each code unit with its low byte first: ö (U+00F6)
// becomes F6 00.
QByteArray utf16le(const QString& text) {
  QByteArray out("\xff\xfe");
  for (const QChar c : text) {
    out += char(c.unicode() & 0xff);
    out += char(c.unicode() >> 8);
  }
  return out;
}

// The tree as indented DNs, one line per node.
QString outline(const TEntryNode* node, int depth = 0) {
  QString out;
  // Starting with the children gives the node passed in no line of its own, so an empty directory
  // yields an empty string. Children keep their order in the tree, which makes the outline
  // sensitive to file order.
  for (const TLdapEntry* e : *node->Children()) {
    out += QString(depth * 2, u' ') + e->dn() + u'\n';
    out += outline(static_cast<const TEntryNode*>(e), depth + 1);
  }
  return out;
}

// Looks at what the entry holds now and does not read it from the directory. A missing attribute
// and an empty first value give equal strings.
QString firstValue(TLdapEntry* e, const QString& name) {
  const TLdapAttribute* a = e->Attributes()->AttributeOf(name);
  return a && a->ValueCount() > 0 ? a->Values(0)->AsString() : QString();
}

// Leaves out values that are not present, so the list can be shorter than ValueCount and is empty
// for a missing attribute.
QStringList values(TLdapEntry* e, const QString& name) {
  QStringList out;
  if (const TLdapAttribute* a = e->Attributes()->AttributeOf(name))
    for (int i = 0; i < a->ValueCount(); ++i)
      if (a->Values(i)->IsPresent()) out << a->Values(i)->AsString();
  return out;
}

// An account over a file of the given bytes in a folder of its own.
struct FileAccount {
  // Declared before the account, so the folder is removed after the account is gone.
  QTemporaryDir dir;
  TDBAccount account{QStringLiteral("test.ldif")};
  // Null bytes leave the path set but create no file, which is how a missing file is tested; an
  // empty array creates an empty file.
  explicit FileAccount(const QByteArray* bytes) {
    account.SetFileName(dir.filePath("test.ldif"));
    if (bytes) writeFile(account.FileName(), *bytes);
  }
};

// One row of the load table. With error set, the load has to throw a message starting with it, and
// tree, saved and warning are not looked at. With error null, the load has to succeed and those
// three are compared in full. With noFile, input is not written.
struct LoadCase {
  // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
  // or underscores.
  const char* name;
  QByteArray input;
  const char* tree;     // outline() of the loaded tree
  QByteArray saved;     // what SaveToFile writes
  const char* error;    // the start of the load's message instead
  bool noFile = false;
  const char* warning = "";  // the messages shown, "%f" for the file's path
};

// GoogleTest finds this overload by its name and prints the row's name instead of a dump of its
// bytes.
void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

// Has letters outside ASCII, so the save writes the value as base64 after a double colon.
const QString kGroesse = QString::fromUtf8("Größe");

// The saved bytes show the writer's rules: lines end in CRLF, a blank line follows the last record
// too, the version line and comments are dropped, and UTF-16 input is saved as UTF-16 with its
// mark. In SuffixLookalikes, cn=a\,cn=b,dc=x ends with the text of another DN, but its escaped
// comma belongs to the value, so it goes under dc=x. In RepeatedDns, cn=\62 is cn=b, as hex 62 is
// the letter b.
std::vector<LoadCase> loadCases() {
  return {
      {"ChainOfThree",
       "dn: dc=example,dc=com\ndc: example\n\ndn: ou=People,dc=example,dc=com\nou: People\n\n"
       "dn: uid=a,ou=People,dc=example,dc=com\nuid: a\n",
       "dc=example,dc=com\n  ou=People,dc=example,dc=com\n    uid=a,ou=People,dc=example,dc=com\n",
       crlf("dn: dc=example,dc=com\ndc: example\n\ndn: ou=People,dc=example,dc=com\nou: People\n\n"
            "dn: uid=a,ou=People,dc=example,dc=com\nuid: a\n\n"),
       nullptr},
      // Under the nearest ancestor read before, and there it stays.
      {"ParentLaterInTheFile",
       "dn: cn=u,ou=P,dc=x\ncn: u\n\ndn: dc=x\ndc: x\n\ndn: cn=v,ou=Q,dc=x\ncn: v\n\n"
       "dn: ou=Q,dc=x\nou: Q\n",
       "cn=u,ou=P,dc=x\ndc=x\n  cn=v,ou=Q,dc=x\n  ou=Q,dc=x\n",
       crlf("dn: cn=u,ou=P,dc=x\ncn: u\n\ndn: dc=x\ndc: x\n\ndn: cn=v,ou=Q,dc=x\ncn: v\n\n"
            "dn: ou=Q,dc=x\nou: Q\n\n"),
       nullptr},
      {"EmptyFile", "", "", "", nullptr},
      {"VersionLineAndBlankLine", "version: 1\n\ndn: dc=x\ndc: x\n", "dc=x\n",
       crlf("dn: dc=x\ndc: x\n\n"), nullptr},
      {"BlankLinesAtTheEnd", "dn: dc=x\ndc: x\n\n\n\n", "dc=x\n", crlf("dn: dc=x\ndc: x\n\n"),
       nullptr},
      {"Utf16LeWithBom", utf16le("dn: dc=x\r\ndc: x\r\ndescription: " + kGroesse + "\r\n"),
       "dc=x\n",
       utf16le("dn: dc=x\r\ndc: x\r\ndescription:: " +
               QString::fromLatin1(kGroesse.toUtf8().toBase64()) + "\r\n\r\n"),
       nullptr},
      // Each under dc=x, none under cn=b.
      {"SuffixLookalikes",
       "dn: dc=x\n\ndn: cn=b,dc=x\nsn: b\n\ndn: cn=xcn=b,dc=x\nsn: xb\n\n"
       "dn: cn=a\\,cn=b,dc=x\nsn: ab\n",
       "dc=x\n  cn=b,dc=x\n  cn=xcn=b,dc=x\n  cn=a\\,cn=b,dc=x\n",
       crlf("dn: dc=x\n\ndn: cn=b,dc=x\nsn: b\n\ndn: cn=xcn=b,dc=x\nsn: xb\n\n"
            "dn: cn=a\\,cn=b,dc=x\nsn: ab\n\n"),
       nullptr},
      // Left out, the first kept, and each shown by its line.
      {"RepeatedDns",
       "dn: dc=x\ndc: x\n\ndn: cn=b,dc=x\nsn: 1\n\n# again\ndn: CN=B, DC=X\nsn: 2\n\n"
       "dn: cn=c,dc=x\nsn: 3\n\ndn: cn=\\62,dc=x\nsn: 4\n",
       "dc=x\n  cn=b,dc=x\n  cn=c,dc=x\n",
       crlf("dn: dc=x\ndc: x\n\ndn: cn=b,dc=x\nsn: 1\n\ndn: cn=c,dc=x\nsn: 3\n\n"), nullptr, false,
       "1|Open LDIF|2 record(s) of the LDIF file \"%f\" repeat the DN of a record before them "
       "and were left out; the first record of each DN is kept:\n    Line 8: CN=B, DC=X\n"
       "    Line 14: cn=\\62,dc=x"},
      // The empty DN (a root DSE) is kept and saved first; a second one is left out.
      {"EmptyDnRecord",
       "dn: dc=x\ndc: x\n\ndn:\nobjectClass: top\nnamingContexts: dc=x\n\ndn:\nobjectClass: x\n",
       "dc=x\n", crlf("dn:\nobjectClass: top\nnamingContexts: dc=x\n\ndn: dc=x\ndc: x\n\n"),
       nullptr, false,
       "1|Open LDIF|1 record(s) of the LDIF file \"%f\" repeat the DN of a record before them "
       "and were left out; the first record of each DN is kept:\n    Line 8: the empty DN"},
      // Changed in place: one node, its values replaced, added and deleted.
      {"ModifyRecord",
       "dn: dc=x\ndc: x\ndescription: old\nmail: m\n\ndn: DC=X\nchangetype: modify\n"
       "replace: description\ndescription: new\n-\nadd: seeAlso\nseeAlso: cn=s\n-\n"
       "delete: mail\n",
       "dc=x\n", crlf("dn: dc=x\ndc: x\ndescription: new\nseeAlso: cn=s\n\n"), nullptr},
      // Names as the file spells them, a later line in another spelling
      // going to the attribute already there.
      {"NamesAsSpelled",
       "dn: dc=x\nobjectClass: top\ngivenName: a\nGIVENNAME: b\n\ndn: dc=x\nchangetype: modify\n"
       "add: displayName\ndisplayName: d\n-\nreplace: GivenName\nGivenName: c\n",
       "dc=x\n", crlf("dn: dc=x\nobjectClass: top\ngivenName: c\ndisplayName: d\n\n"), nullptr},
      {"ModifyRecordOfNoNode", "dn: cn=zz,dc=x\nchangetype: modify\nadd: cn\ncn: zz\n", "", "",
       "LDAP error! No such object: cn=zz,dc=x."},
      {"DeleteRecord",
       "dn: dc=x\ndc: x\n\ndn: cn=a,dc=x\ncn: a\n\ndn: cn=a,dc=x\nchangetype: delete\n", "dc=x\n",
       crlf("dn: dc=x\ndc: x\n\n"), nullptr},
      {"DeleteRecordOfNoNode", "dn: dc=x\n\ndn: cn=zz,dc=x\nchangetype: delete\n", "", "",
       "Object not found: cn=zz,dc=x!"},
      {"DeleteRecordOfParent", "dn: dc=x\n\ndn: cn=a,dc=x\n\ndn: dc=x\nchangetype: delete\n", "",
       "", "Node has children!"},
      {"MalformedRecord", "cn: x\n", "", "", "Line 1: dn expected but cn found!"},
      // Latin-1 "cn=Jérôme,dc=x": never a node named with replacement characters.
      {"DnThatIsNoUtf8", "dn: dc=x\ndc: x\n\ndn:: Y249Suly9G1lLGRjPXg=\ncn: J\n", "", "",
       "Line 4: Invalid UTF-8 text!"},
      {"MissingFile", "", "", "", "Cannot open file", true},
  };
}

// Holds no state: each row builds its own folder, person and connection in the test body.
class DBLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(DBLoad, TreeAndSavedBytes) {
  const LoadCase& c = GetParam();
  FileAccount f(c.noFile ? nullptr : &c.input);
  ScriptedInteraction si;
  // A pointer, so that the connection can be built inside the try block, used after it, and freed
  // before the last check.
  std::unique_ptr<TDBConnection> conn;
  try {
    conn = std::make_unique<TDBConnection>(&f.account);
  } catch (const Exception& e) {
    // A row without an expected error must not throw; the assertion also keeps a null pointer from
    // the comparison below.
    ASSERT_TRUE(c.error) << e.Message.toStdString();
    EXPECT_TRUE(e.Message.startsWith(QString::fromUtf8(c.error))) << e.Message.toStdString();
    EXPECT_TRUE(si.questions.isEmpty());
    return;
  }
  // Reached only after a successful load, so a row that expects an error fails here.
  ASSERT_FALSE(c.error) << "loaded";
  EXPECT_EQ(outline(conn->Root()), QString::fromUtf8(c.tree));
  EXPECT_EQ(si.messages.join(u'\n').toStdString(),
            QString::fromUtf8(c.warning).replace("%f", f.account.FileName()).toStdString());
  // Changes by the file's own change records are not edits.
  EXPECT_FALSE(conn->Modified());
  EXPECT_TRUE(conn->Complete());
  EXPECT_TRUE(conn->Connected());
  EXPECT_EQ(f.account.LdapVersion(), 3);
  EXPECT_EQ(f.account.Base(), QString());
  const QString saved = f.dir.filePath("saved.ldif");
  conn->SaveToFile(saved);
  // Converted with their full length, so the zero bytes of UTF-16 text are compared too.
  EXPECT_EQ(readFile(saved).toStdString(), c.saved.toStdString());
  // Freeing a connection with pending changes asks whether to save, so it has to happen before the
  // questions are checked.
  conn.reset();
  EXPECT_TRUE(si.questions.isEmpty());
}

// The lambda turns the row's name into the test's name, as in
// Files/DBLoad.TreeAndSavedBytes/ChainOfThree.
INSTANTIATE_TEST_SUITE_P(Files, DBLoad, ::testing::ValuesIn(loadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DBLoadProgress, CalledAfterEachRecordWithThePosition) {
  const QByteArray bytes = "version: 1\n\ndn: dc=x\n\ndn: cn=a,dc=x\n\ndn: cn=b,dc=x\n";
  FileAccount f(&bytes);
  std::vector<int> positions;
  TDBConnection conn(&f.account, [&](int read, bool&) { positions.push_back(read); });
  // Four calls for a version line and three entries. The positions may not go backwards, and the
  // last one is the size of the file.
  ASSERT_EQ(positions.size(), 4u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(positions.back(), bytes.size());
}

// The file has a delete record among the first three: a stopped load keeps
// what it read, and freeing it neither asks nor writes.
TEST(DBLoadProgress, StoppedLoadAsksNothing) {
  const QByteArray bytes =
      "dn: dc=x\n\ndn: cn=a,dc=x\n\ndn: cn=a,dc=x\nchangetype: delete\n\ndn: cn=b,dc=x\n";
  FileAccount f(&bytes);
  ScriptedInteraction si;
  int calls = 0;
  // The comparison binds before the assignment: abort is false on calls 1 and 2 and true on call
  // 3. By then the third record has deleted cn=a, and cn=b is not reached.
  auto conn = std::make_unique<TDBConnection>(&f.account,
                                              [&](int, bool& abort) { abort = ++calls == 3; });
  EXPECT_EQ(outline(conn->Root()), "dc=x\n");
  EXPECT_FALSE(conn->Complete());
  EXPECT_FALSE(conn->Modified());
  conn.reset();
  EXPECT_TRUE(si.questions.isEmpty());
  // The tree is only part of the file by now, so writing it back would lose cn=b.
  EXPECT_EQ(readFile(f.account.FileName()), bytes);
}

// A small directory, edited through entries as the windows do.
class DBEdit : public ::testing::Test {
 public:
  // Public because the tests' own classes derive from this one and name &DBEdit::disconnected,
  // which C++ refuses for a protected member of the base.
  void disconnected(void*) { ++disconnects; }

 protected:
  void SetUp() override {
    const QByteArray bytes =
        "dn: dc=x\nobjectClass: domain\ndc: x\n\n"
        "dn: ou=P,dc=x\nobjectClass: organizationalUnit\nou: P\n\n"
        "dn: cn=u,ou=P,dc=x\nobjectClass: person\ncn: u\nsn: Old\ndescription: one\n"
        "description: two\ntelephoneNumber: 1\n";
    file = std::make_unique<FileAccount>(&bytes);
    // The bytes before any edit, for the tests in which the file must stay untouched.
    original = readFile(file->account.FileName());
    conn = std::make_unique<TDBConnection>(&file->account);
    // Added after the load, so the counter starts with the test's own calls.
    conn->OnDisconnect()->Add(this, &DBEdit::disconnected);
  }
  void TearDown() override {
    // The connection may already be gone, as a test can free it itself; such a test has to remove
    // the handler first.
    if (conn) conn->OnDisconnect()->Delete(this, &DBEdit::disconnected);
    // A reply left over from the test must not answer the save question that freeing a changed
    // connection asks.
    si.replies.clear();
    conn.reset();
  }

  // Reads the entry afresh from the directory.
  std::unique_ptr<TLdapEntry> read(const QString& dn) {
    // Constructing an entry does not load it; Read does, and throws ErrLDAP with code 32 when the
    // DN has no node.
    auto e = std::make_unique<TLdapEntry>(conn.get(), dn);
    e->Read();
    return e;
  }
  // The entry is written without being read first, so Write adds a node, and fails with code 68 if
  // the DN has one already. For cn=n,ou=P,dc=x the cn value is n.
  void addEntry(const QString& dn) {
    TLdapEntry e(conn.get(), dn);
    e.GetNamedAttribute("objectClass")->AddValue("person");
    e.GetNamedAttribute("cn")->AddValue(RdnValue(dn));
    e.GetNamedAttribute("sn")->AddValue("New");
    e.Write();
  }
  // Compared whole with the recorded question, so the wording and the leading bar have to match to
  // the letter.
  QString question() const {
    return "|File " + file->account.FileName() + " was modifed. Save changes?";
  }

  // Declared first and so destroyed last: the connection can still ask while it is being freed.
  ScriptedInteraction si;
  std::unique_ptr<FileAccount> file;
  QByteArray original;
  std::unique_ptr<TDBConnection> conn;
  int disconnects = 0;
};

TEST_F(DBEdit, NewEntryAsksOnDisconnectAndNoKeepsTheFile) {
  addEntry("cn=n,ou=P,dc=x");
  EXPECT_TRUE(conn->Modified());
  EXPECT_EQ(outline(conn->Root()), "dc=x\n  ou=P,dc=x\n    cn=u,ou=P,dc=x\n    cn=n,ou=P,dc=x\n");
  si.replies = {{vx::ModalResult::No}};
  conn->Disconnect();
  ASSERT_EQ(si.questions, QStringList{question()});
  // Cancel is offered here because a disconnect can still be called off.
  EXPECT_EQ(si.buttons.front(), unsigned(vx::btYes | vx::btNo | vx::btCancel));
  EXPECT_FALSE(conn->Modified());
  EXPECT_EQ(readFile(file->account.FileName()), original);
  EXPECT_EQ(disconnects, 1);
  // Still connected, with the tree; nothing left to ask.
  EXPECT_TRUE(conn->Connected());
  // No gives up saving and clears the modified flag, but the edit stays in the tree in memory.
  EXPECT_EQ(firstValue(read("cn=n,ou=P,dc=x").get(), "sn"), "New");
  conn->Disconnect();
  EXPECT_EQ(si.questions.size(), 1);
  EXPECT_EQ(disconnects, 2);
}

TEST_F(DBEdit, CancelKeepsEverythingAndYesSaves) {
  // Case and the blank after the comma differ from the file's spelling, yet the same node is
  // deleted.
  conn->DeleteEntry("CN=U, ou=p,dc=x");
  si.replies = {{vx::ModalResult::Cancel}};
  // Cancel leaves through EAbort before the disconnect handlers run, so the counter stays at 0 and
  // the changes stay pending for the next try.
  EXPECT_THROW(conn->Disconnect(), EAbort);
  EXPECT_TRUE(conn->Modified());
  EXPECT_EQ(disconnects, 0);
  EXPECT_EQ(outline(conn->Root()), "dc=x\n  ou=P,dc=x\n");
  si.replies = {{vx::ModalResult::Yes}};
  conn->Disconnect();
  EXPECT_FALSE(conn->Modified());
  EXPECT_EQ(disconnects, 1);
  EXPECT_EQ(readFile(file->account.FileName()).toStdString(),
            crlf("dn: dc=x\nobjectClass: domain\ndc: x\n\n"
                 "dn: ou=P,dc=x\nobjectClass: organizationalUnit\nou: P\n\n")
                .toStdString());
}

TEST_F(DBEdit, FailedSaveKeepsTheChanges) {
  addEntry("cn=n,ou=P,dc=x");
  // Points the account into a folder that does not exist, so the save that follows a Yes has to
  // fail.
  file->account.SetFileName(file->dir.filePath("no/such/folder/x.ldif"));
  si.replies = {{vx::ModalResult::Yes}};
  EXPECT_THROW(conn->Disconnect(), Exception);
  // The flag survives the failure; otherwise a later disconnect would drop the changes without
  // asking.
  EXPECT_TRUE(conn->Modified());
  EXPECT_EQ(disconnects, 0);
  // Freed with the changes pending: asked without Cancel, the failure shown.
  si.replies = {{vx::ModalResult::Yes}};
  // TearDown skips a connection that is already freed, so the handler has to be removed here.
  conn->OnDisconnect()->Delete(this, &DBEdit::disconnected);
  conn.reset();
  // One set of buttons from the disconnect and one from the freeing. The second has no Cancel, and
  // the failure is reported as a message because it does not leave as an exception.
  ASSERT_EQ(si.buttons.size(), 2u);
  EXPECT_EQ(si.buttons.back(), unsigned(vx::btYes | vx::btNo));
  ASSERT_EQ(si.messages.size(), 1);
  EXPECT_TRUE(si.messages.front().startsWith("2|Error|")) << si.messages.front().toStdString();
}

TEST_F(DBEdit, DeleteRefusesParentsAndUnknownDns) {
  // 66 is LDAP's code for an operation not allowed on an entry with children, and 32 means no such
  // object. An empty DN counts as unknown too.
  for (const auto& [dn, code, message] :
       {std::tuple{"ou=P,dc=x", 66u, "Node has children!"},
        std::tuple{"cn=zz,ou=P,dc=x", 32u, "Object not found: cn=zz,ou=P,dc=x!"},
        std::tuple{"", 32u, "Object not found: !"}}) {
    try {
      conn->DeleteEntry(dn);
      ADD_FAILURE() << dn;
    } catch (const ErrLDAP& e) {
      EXPECT_EQ(e.ErrorCode(), code) << dn;
      EXPECT_EQ(e.Message, message);
    }
  }
  EXPECT_EQ(outline(conn->Root()), "dc=x\n  ou=P,dc=x\n    cn=u,ou=P,dc=x\n");
  EXPECT_FALSE(conn->Modified());
}

// A server's answers: no such object for a DN without a node, already exists
// for a new entry over one; nothing changes.
TEST_F(DBEdit, DnsWithoutNodeAndNewOverExisting) {
  // Gives the LDAP code of the error thrown, or 0 if there was none. Exceptions of other types
  // pass through and fail the test.
  auto code = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const ErrLDAP& e) {
      return int(e.ErrorCode());
    }
    return 0;
  };
  EXPECT_EQ(code([&] { read("cn=zz,ou=P,dc=x"); }), 32);
  EXPECT_EQ(code([&] {
              TLdapEntryList list;
              conn->Search("(objectClass=*)", "ou=zz,dc=x", LDAP_SCOPE_SUBTREE, {}, false, &list);
            }),
            32);
  EXPECT_EQ(code([&] {
              TLdapEntry e(conn.get(), "cn=zz,ou=P,dc=x");
              // Marks the entry as one that exists, so Write changes a node instead of adding one;
              // that is why the missing DN gives 32 and no new node appears.
              e.SetState(esBrowse);
              e.GetNamedAttribute("sn")->AddValue("x");
              e.Write();
            }),
            32);
  EXPECT_EQ(code([&] { addEntry("CN=U,ou=P,dc=x"); }), 68);
  // 53 is LDAP's code for a server unwilling to perform: renaming and ModifySet are refused
  // offline.
  EXPECT_EQ(code([&] { conn->RenameEntry("cn=u,ou=P,dc=x", "cn=v", ""); }), 53);
  EXPECT_EQ(code([&] { conn->ModifySet("(cn=u)", "", 2, {"sn"}, {"Old"}, {"N"}, 2); }), 53);
  EXPECT_EQ(outline(conn->Root()), "dc=x\n  ou=P,dc=x\n    cn=u,ou=P,dc=x\n");
  EXPECT_EQ(firstValue(read("cn=u,ou=P,dc=x").get(), "sn"), "Old");
  EXPECT_FALSE(conn->Modified());
}

TEST_F(DBEdit, SearchHitWrittenTwiceStaysOneNode) {
  TLdapEntryList hits;
  // The filter matches Old without regard to case. The hit is asked for with cn alone, so the
  // edits below touch attributes that it was not given.
  conn->Search("(sn=old)", "", LDAP_SCOPE_SUBTREE, {"cn"}, false, &hits);
  ASSERT_EQ(hits.Count(), 1);
  TLdapEntry* hit = hits[0];
  EXPECT_EQ(hit->State(), unsigned(esBrowse));
  hit->GetNamedAttribute("sn")->SetAsString("Newer");
  hit->Write();
  hit->GetNamedAttribute("description")->AddValue("three");
  // The second Write has to change the same node again; taken as an add, it would fail with code
  // 68. The old descriptions stay, though the hit did not ask for them.
  hit->Write();
  EXPECT_EQ(outline(conn->Root()), "dc=x\n  ou=P,dc=x\n    cn=u,ou=P,dc=x\n");
  auto e = read("cn=u,ou=P,dc=x");
  EXPECT_EQ(values(e.get(), "sn"), QStringList{"Newer"});
  EXPECT_EQ(values(e.get(), "description"), (QStringList{"one", "two", "three"}));
  EXPECT_TRUE(conn->Modified());
}

TEST_F(DBEdit, PartlyReadEntryKeepsTheOtherAttributes) {
  TLdapEntry e(conn.get(), "cn=u,ou=P,dc=x");
  // Matches the attribute sn without regard to case and fetches nothing else. Write must therefore
  // leave alone what was not read, instead of replacing the whole node.
  e.Read({"SN"});
  ASSERT_EQ(e.Attributes()->Count(), 1);
  e.GetNamedAttribute("sn")->SetAsString("Changed");
  e.Write();
  auto full = read("cn=u,ou=P,dc=x");
  EXPECT_EQ(values(full.get(), "sn"), QStringList{"Changed"});
  EXPECT_EQ(values(full.get(), "description"), (QStringList{"one", "two"}));
  EXPECT_EQ(values(full.get(), "telephoneNumber"), QStringList{"1"});
  EXPECT_EQ(values(full.get(), "objectClass"), QStringList{"person"});
}

TEST_F(DBEdit, DeletedValuesAndAttributesAreGoneFromNodeAndFile) {
  auto e = read("cn=u,ou=P,dc=x");
  // ONE removes the stored value one, as the match ignores case.
  e->GetNamedAttribute("description")->DeleteValue("ONE");
  e->GetNamedAttribute("telephoneNumber")->Delete();
  e->Write();
  auto again = read("cn=u,ou=P,dc=x");
  EXPECT_EQ(values(again.get(), "description"), QStringList{"two"});
  // Deleting the attribute removes it from the node; it does not stay behind with no values.
  EXPECT_FALSE(again->Attributes()->AttributeOf("telephoneNumber"));
  const QString saved = file->dir.filePath("saved.ldif");
  conn->SaveToFile(saved);
  EXPECT_EQ(readFile(saved).toStdString(), crlf("dn: dc=x\nobjectClass: domain\ndc: x\n\n"
                                  "dn: ou=P,dc=x\nobjectClass: organizationalUnit\nou: P\n\n"
                                  "dn: cn=u,ou=P,dc=x\nobjectClass: person\ncn: u\nsn: Old\n"
                                  "description: two\n\n")
                                             .toStdString());
}

TEST_F(DBEdit, LookupAndGetDn) {
  EXPECT_EQ(conn->GetDn("(&(objectClass=person)(sn=Old))"), "cn=u,ou=P,dc=x");
  EXPECT_EQ(conn->GetDn("(sn=nobody)"), QString());
  EXPECT_EQ(conn->Lookup("ou=P,dc=x", "(cn=u)", "telephoneNumber", LDAP_SCOPE_ONELEVEL), "1");
  // One level below dc=x there is just ou=P. The person is two levels down, so the lookup gives an
  // empty string, while the same filter below ou=P finds it.
  EXPECT_EQ(conn->Lookup("dc=x", "(cn=u)", "sn", LDAP_SCOPE_ONELEVEL), QString());
  TLdapEntryList list;
  // The filter lacks its closing parenthesis, which is an error and not a search without hits.
  EXPECT_THROW(conn->Search("(cn=u", "", LDAP_SCOPE_SUBTREE, {}, false, &list), Exception);
  // The root is no entry: a base search of it finds nothing.
  conn->Search("(objectClass=*)", "", LDAP_SCOPE_BASE, {}, false, &list);
  EXPECT_EQ(list.Count(), 0);
}

TEST(DBEmpty, SearchesFindNothing) {
  const QByteArray bytes;
  FileAccount f(&bytes);
  TDBConnection conn(&f.account);
  // An empty base is valid even with no entries, whereas a named base without a node gives code
  // 32.
  EXPECT_EQ(conn.GetDn("(objectClass=*)"), QString());
  EXPECT_EQ(conn.Lookup("", "(objectClass=*)", "cn", LDAP_SCOPE_SUBTREE), QString());
}

// DNs that end like another's, or spell it otherwise: each reads and changes
// its own node only.
TEST(DBLookalikes, EachDnReachesItsOwnNode) {
  const QByteArray bytes =
      "dn: dc=x\n\ndn: cn=b,dc=x\nsn: b\n\ndn: cn=xcn=b,dc=x\nsn: xb\n\n"
      "dn: cn=a\\,cn=b,dc=x\nsn: ab\n";
  FileAccount f(&bytes);
  TDBConnection conn(&f.account);
  // Each DN with the sn of the node it must reach. The escapes \62 and \2C stand for b and a
  // comma, so those spellings name cn=b and cn=a\,cn=b.
  const std::pair<const char*, const char*> reads[] = {
      {"cn=b,dc=x", "b"},       {"CN=B, DC=X", "b"}, {"cn=\\62,dc=x", "b"},
      {"cn=xcn=b,dc=x", "xb"}, {"cn=a\\,cn=b,dc=x", "ab"}, {"cn=a\\2Ccn=b,dc=x", "ab"},
  };
  for (const auto& [dn, sn] : reads) {
    TLdapEntry e(&conn, dn);
    e.Read();
    EXPECT_EQ(firstValue(&e, "sn"), sn) << dn;
  }
  // Its DN ends with the text cn=b,dc=x, so matching by plain text ending could change the wrong
  // node; cn=b is read back below to rule that out.
  TLdapEntry e(&conn, "cn=xcn=b,dc=x");
  e.Read();
  e.GetNamedAttribute("sn")->SetAsString("changed");
  e.Write();
  TLdapEntry b(&conn, "cn=b,dc=x");
  b.Read();
  EXPECT_EQ(firstValue(&b, "sn"), "b");
}

}  // namespace

// An LDIF from someone else names files of this computer as values. The
// person is asked once, every file listed, before any is read; refused, or
// without a person, none is read and the load says why. The program's own
// secrets, and files past the bound, are never read.
TEST(DBLoadUrlValues, FilesAreReadOnlyWhenAgreedAndNeverTheProgramsSecrets) {
  QTemporaryDir home;
  vxtest::ScopedEnvs env;
  // The variables are set before any key path or settings store is asked for, so that those are
  // looked for below the temporary folder.
  env.set("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
  env.set("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
  env.set("VX_COMMON_APPDATA", (home.path() + "/common").toLocal8Bit());
  const QString notes = home.filePath("notes.txt"), other = home.filePath("other.txt");
  writeFile(notes, "private notes");
  writeFile(other, "more");
  const auto ldif = [](const QString& a, const QString& b) {
    return ("dn: dc=x\ndc: x\ndescription:< file://" + a +
            "\n\ndn: cn=a,dc=x\ncn: a\n"
            "description:< file://" +
            b + "\n")
        .toUtf8();
  };
  const QByteArray bytes = ldif(notes, other);

  // Gives the message of a failed load, or an empty string if it succeeded; the connection is
  // freed before returning either way.
  const auto loadError = [](TDBAccount& account) -> QString {
    try {
      TDBConnection conn(&account);
      return QString();
    } catch (const Exception& e) {
      return e.Message;
    }
  };
  {
    SCOPED_TRACE("without a person");
    FileAccount f(&bytes);
    // No ScriptedInteraction exists in this block, so nobody can agree. The message names the
    // first file of the LDIF.
    EXPECT_EQ(loadError(f.account),
              "Cannot open file \"" + notes +
                  "\". Reading files named in the LDIF file was not allowed.");
  }
  {
    SCOPED_TRACE("refused");
    FileAccount f(&bytes);
    ScriptedInteraction si;
    si.replies.push_back({vx::ModalResult::No});
    EXPECT_TRUE(
        loadError(f.account).endsWith("Reading files named in the LDIF file was not allowed."));
    // One question covers both files, although they belong to different records.
    ASSERT_EQ(si.questions.size(), 1);
    EXPECT_TRUE(si.questions[0].contains(notes) && si.questions[0].contains(other))
        << si.questions[0].toStdString();
  }
  {
    SCOPED_TRACE("agreed");
    FileAccount f(&bytes);
    ScriptedInteraction si;
    si.replies.push_back({vx::ModalResult::Yes});
    TDBConnection conn(&f.account);
    EXPECT_EQ(si.questions.size(), 1);
    std::unique_ptr<TLdapEntry> e = std::make_unique<TLdapEntry>(&conn, "dc=x");
    e->Read();
    EXPECT_EQ(firstValue(e.get(), "description"), "private notes");
  }
  // The program's key, its settings store and Config.vxf, by their own name
  // or by a link to them; and a file past the bound.
  ASSERT_TRUE(QDir().mkpath(home.path() + "/common/VxLdapIntegration"));
  const QString config = home.path() + "/common/VxLdapIntegration/Config.vxf";
  writeFile(config, "{\"ServicePassword\": \"x\"}");
  const QString key = vx::dataProtectionKeyPath();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(key).path()));
  writeFile(key, QByteArray(32, 'k'));
  TRegistryConfigStorage store("Software\\Dirwright\\",
                               home.path() + "/config/Dirwright/registry.sqlite");
  // The link's name gives nothing away, so the refusal has to come from the file it leads to.
  const QString link = home.filePath("harmless.txt");
  ASSERT_TRUE(QFile::link(config, link));
  const QString big = home.filePath("big.bin");
  {
    QFile b(big);
    ASSERT_TRUE(b.open(QIODevice::WriteOnly));
    // Grows the file to one byte past the bound without writing any content.
    ASSERT_TRUE(b.resize(TLDIF::kMaxUrlValueSize + 1));
  }
  struct Case {
    QString file;
    const char* why;
  };
  for (const Case& c : {Case{key, "It holds the program's own secrets."},
                        Case{home.path() + "/config/Dirwright/registry.sqlite",
                             "It holds the program's own secrets."},
                        Case{config, "It holds the program's own secrets."},
                        Case{link, "It holds the program's own secrets."},
                        Case{big, "It is larger than 16 MiB."}}) {
    SCOPED_TRACE(c.file.toStdString());
    // The harmless file comes first and the person answers Yes, so the load can fail only on the
    // second file.
    const QByteArray hostile = ldif(notes, c.file);
    FileAccount f(&hostile);
    ScriptedInteraction si;
    si.replies.push_back({vx::ModalResult::Yes});
    // For the link, the message gives the path as the LDIF spells it and not where it leads.
    EXPECT_EQ(loadError(f.account), "Cannot open file \"" + c.file + "\". " + c.why);
  }
}

// Twenty photos and a 21st name that is a link to the user's private key:
// the question shows every file, each by where it leads, and what is read
// after Yes is the file that was shown, even when the link is turned while
// the person reads the question.
TEST(DBLoadUrlValues, TheQuestionShowsEveryFileByWhereItLeads) {
  QTemporaryDir home;
  const QString key = home.filePath(".ssh/id_ed25519");
  ASSERT_TRUE(QDir().mkpath(home.filePath(".ssh")));
  writeFile(key, "PRIVATE KEY");
  ASSERT_TRUE(QDir().mkpath(home.filePath("photos")));
  QByteArray ldif = "dn: dc=x\ndc: x\n\n";
  QStringList photos;
  for (int i = 1; i <= 21; ++i) {
    const QString photo = home.filePath(QString("photos/%1.jpg").arg(i));
    photos << photo;
    // The 21st file is not written, because its name is taken by the link made after the loop.
    if (i < 21) writeFile(photo, "JPEG " + QByteArray::number(i));
    ldif += QString("dn: cn=p%1,dc=x\ncn: p%1\njpegPhoto:< file://%2\n\n").arg(i).arg(photo).toUtf8();
  }
  ASSERT_TRUE(QFile::link(key, photos.last()));
  {
    SCOPED_TRACE("every file, a link by where it leads");
    FileAccount f(&ldif);
    ScriptedInteraction si;
    si.replies.push_back({vx::ModalResult::No});
    EXPECT_THROW(TDBConnection conn(&f.account), Exception);
    ASSERT_EQ(si.questions.size(), 1);
    const QString asked = si.questions[0];
    for (const QString& photo : photos) EXPECT_TRUE(asked.contains(photo)) << photo.toStdString();
    // The link is shown with its own path, an arrow and the path of its target.
    EXPECT_TRUE(asked.contains(photos.last() + " \u2192 " + key)) << asked.toStdString();
    // Makes sure that a long list is not cut short with a note that there are more.
    EXPECT_FALSE(asked.contains("more")) << asked.toStdString();
  }
  {
    SCOPED_TRACE("a link turned during the question");
    // Replaces the link with an ordinary file, so the question has nothing suspicious to show.
    ASSERT_TRUE(QFile::remove(photos.last()));
    writeFile(photos.last(), "JPEG 21");
    // Answers Yes once it has turned the 21st photo into a link to the key.
    struct Turning : ScriptedInteraction {
      QString photo, key;
      // Runs between the listing of the files and their reading, which is the moment a swap has to
      // be noticed.
      vx::ModalResult question(vx::MessageKind, const QString&, const QString& text, unsigned,
                               vx::ModalResult) override {
        // This override takes the place of the recording in the base class, so it has to keep the
        // text itself for the checks below.
        questions << text;
        // QFile::link does not overwrite an existing name, so the photo has to go first.
        QFile::remove(photo);
        QFile::link(key, photo);
        return vx::ModalResult::Yes;
      }
    } si;
    si.photo = photos.last();
    si.key = key;
    FileAccount f(&ldif);
    try {
      TDBConnection conn(&f.account);
      TLdapEntry e(&conn, "cn=p21,dc=x");
      e.Read();
      // Reached only if the load went through after the swap; the value shows which file was read.
      ADD_FAILURE() << "read " << firstValue(&e, "jpegPhoto").toStdString();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Cannot open file \"" + photos.last() +
                               "\". It is no longer the file that was agreed to.");
    }
    ASSERT_EQ(si.questions.size(), 1);
    // No arrow in the question proves that the person was shown a plain file and agreed to that
    // one.
    EXPECT_FALSE(si.questions[0].contains("\u2192")) << si.questions[0].toStdString();
  }
}
