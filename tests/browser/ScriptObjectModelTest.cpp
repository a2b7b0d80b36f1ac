// The objects template scripts work with, against slapd: "host", "session"
// (a connection), "entry" (an entry read from the directory) and "list" (a
// string list). One table of script snippets and what they give.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <functional>

#include "browser/Script.h"
#include "browser/ScriptObjects.h"
#include "browser/ScriptTestSupport.h"
#include "browser/TemplateFiles.h"
#include "directory/Connection.h"
#include "directory/ConnectionTestSupport.h"
#include "directory/LDAPClasses.h"
#include "directory/ScriptedInteraction.h"
#include "platform/CodePage.h"
#include "platform/CommonAppData.h"
#include "platform/DataProtection.h"
#include "support/ScopedEnv.h"
#include "support/TestServers.h"

using vxtest::ScriptOutcome;
using vxtest::ScriptRunner;
using vxtest::TestServers;

namespace {

// A subtree of its own: three people, one without a description.
class ObjectModel : public ::testing::Test {
 protected:
  // gtest calls this once for each suite built on the fixture, so ObjectModel and ObjectModelRows
  // each get a fresh subtree and base is set anew. The tests of one suite share these directory
  // entries, so a test that writes to the server has to undo it, as createEntryWritesAndDeletes
  // does with its deleteEntry. The other rows change attributes in memory and never call write.
  static void SetUpTestSuite() {
    const TestServers& srv = TestServers::instance();
    // Ten hex digits of a random UUID keep runs against the same server apart.
    base = "ou=script-" + QUuid::createUuid().toString(QUuid::Id128).left(10) + "," + srv.baseDn();
    // The ou value has to repeat the one in the DN: for "ou=script-0123456789,..." section gives
    // "ou=script-0123456789" and mid(3) drops the "ou=". The blank line ends the record.
    QString ldif = "dn: " + base +
                   "\nobjectClass: organizationalUnit\nou: " + base.section(',', 0, 0).mid(3) +
                   "\n\n";
    // The columns are uid, cn, uidNumber and description. The rows rely on these values: three
    // posixAccount hits, and the numbers 1001 to 1003 taken.
    const char* people[][4] = {{"u1", "User One", "1001", "first"},
                               {"u2", "User Two", "1002", "second"},
                               {"u3", "User Three", "1003", ""}};
    for (const auto& p : people) {
      // The four-argument arg replaces its markers in one pass, so a percent sign inside base
      // would not be taken for a marker. Both mail values are needed by the rows that index, count
      // and flag values.
      ldif += QString(
                  "dn: uid=%1,%2\nobjectClass: inetOrgPerson\nobjectClass: posixAccount\n"
                  "uid: %1\ncn: %3\nsn: %1\nuidNumber: %4\ngidNumber: 100\n"
                  "homeDirectory: /home/%1\nmail: a@x\nmail: b@x\n")
                  .arg(p[0], base, p[1], p[2]);
      // An empty description leaves the line out, so u3 has no such attribute in the directory,
      // rather than an empty one.
      if (*p[3]) ldif += QString("description: %1\n").arg(p[3]);
      ldif += "\n";
    }
    QString out;
    ASSERT_TRUE(vxtest::ldapModify(srv, ldif, &out)) << out.toStdString();
  }

  // Runs before each test and before the body of Runs sets its environment variables. The order
  // matters: the connection needs its account and server data before Connect, and the entry needs
  // a live connection before Read.
  void SetUp() override {
    const TestServers& srv = TestServers::instance();
    connection = std::make_unique<TConnection>(config.account());
    connection->SetServer(srv.ldapHost());
    connection->SetPort(srv.ldapPort());
    connection->SetUser(srv.adminDn());
    connection->SetPassword(srv.adminPassword());
    connection->Base = base;
    connection->Connect();
    // The number range for GetUid. With 1001 to 1003 in use the getUid row expects 1004, even
    // though 1000, the start of the range, is free.
    config.account()->WriteInteger("Posix\\IdType", 2);
    config.account()->WriteInteger("Posix\\FirstUID", 1000);
    config.account()->WriteInteger("Posix\\LastUID", 1100);
    // u3 is chosen because it has no description: attributesByNameAddsOne and
    // attributeGoneAfterRead need an attribute that the server does not return.
    entry = std::make_unique<TLdapEntry>(connection.get(), "uid=u3," + base);
    entry->Read();
    strings = std::make_unique<TStringListStrings>(QStringList{"a", "b", "c"});
    // Fixes the code page, so that the file rows do not depend on the machine: 1252 has é, but
    // neither Ω nor ж.
    vx::setAnsiCodePage(1252);
    TCustomScript* s = r.script.get();
    // The connection goes in as its base class TLDAPSession. GetUid still works through it,
    // whereas a plain TLDAPSession fails with a typecast error, as
    // SessionThatIsNoConnectionHasNoIds shows.
    s->AddScriptlet(
        CreateObjectScriptlet(s, static_cast<TLDAPSession*>(connection.get()), "session"));
    s->AddScriptlet(CreateObjectScriptlet(s, entry.get(), "entry"));
    s->AddScriptlet(CreateObjectScriptlet(s, strings.get(), "list"));
    // "gc" collects what the script no longer holds, as the engine does when it likes.
    r.host->OnEcho = [this](TScriptlet*, const QString& text) {
      // This handler replaces the one ScriptRunner installed, so "gc" is not recorded as an echo.
      // No event loop runs here, so objects waiting in deleteLater are destroyed by sending their
      // DeferredDelete events by hand. Without that, hitsKeepTheirList would not show whether a
      // hit outlives the list it came from.
      if (text == "gc") {
        r.script->AScript()->collectGarbage();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return;
      }
      r.outcome.echoes << text;
    };
  }

  // Runs the script with echo(...), which echoes each of its arguments.
  ScriptOutcome run(const QString& script) {
    // Works on a copy, because the placeholders stand for values that differ from run to run: the
    // subtree and the temporary folder.
    QString text = script;
    text.replace("%base%", base).replace("%file%", dir.filePath("out.txt"));
    substituteSecrets(text);
    return r.run(
        "function echo() { for (var i = 0; i < arguments.length; i++) "
        "host.echo(String(arguments[i])); } " +
        text);
  }
  // The code page is not held by any fixture member, so it would stay at 1252 for later tests in
  // the same process if it were not set back here.
  void TearDown() override { vx::setAnsiCodePage(0); }

  // %key%: the program's key file; %settings%: the synchronisation settings
  // through a link of another name.
  void substituteSecrets(QString& text) const {
    // The key path is asked for at each call, not stored. The script and the expected error text
    // therefore agree as long as both are filled in while the same environment variables are set.
    text.replace("%key%", vx::dataProtectionKeyPath())
        .replace("%settings%", dir.filePath("settings-link"));
  }

  // Static because SetUpTestSuite fills it before any fixture object exists.
  static QString base;
  // Members are destroyed in reverse order, so the order here is a rule: config outlives the
  // connection that uses its account, the connection outlives the entry read through it, and r,
  // declared last, goes first, before the objects its scriptlets were given as raw pointers.
  vxtest::ConfigFixture config;
  std::unique_ptr<TConnection> connection;
  std::unique_ptr<TLdapEntry> entry;
  std::unique_ptr<TStringListStrings> strings;
  // Holds the answers queued for host.prompt and records the prompts and messages a script caused.
  ScriptedInteraction ui;
  QTemporaryDir dir;
  ScriptRunner r;
};

QString ObjectModel::base;

// Row's check takes this class and the class takes Row as its parameter, so one of them has to be
// declared ahead.
class ObjectModelRows;

// One script and its expected result. The defaults let a row stop after the fields it needs. An
// empty error means the script must succeed and its echoes are compared; with an error set, the
// echoes are not looked at.
struct Row {
  const char* name;
  QString script;
  QStringList echoes = {};  // what the script echoes
  QString error = {};       // else: the second message of its error
  // Runs after the comparison, for failing scripts too, and is skipped when empty. It looks at
  // what echoes cannot show, such as file bytes or flags on the entry.
  std::function<void(ObjectModelRows&)> check = {};
};

// gtest finds this by argument lookup and prints the row's name as the parameter in its reports.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

// Adds the Row parameter to the existing fixture. The checks are lambdas outside the class, so
// they reach the protected members through these public accessors.
class ObjectModelRows : public ObjectModel, public ::testing::WithParamInterface<Row> {
 public:
  // The fixture's state, for the rows' checks.
  TLdapEntry* theEntry() const { return entry.get(); }
  TConnection* theConnection() const { return connection.get(); }
  ScriptedInteraction& interaction() { return ui; }
  // Opened without the Text flag, so line ends and a byte order mark are compared exactly as
  // written. A file that is not there gives an empty array.
  QByteArray outFile() const {
    QFile f(dir.filePath("out.txt"));
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }
  const QString& theBase() const { return base; }
  // Builds the path from the environment at the time of the call, so it is meant for checks, which
  // run while Runs still holds its variables.
  QByteArray settingsFile() const {
    QFile f(vx::commonAppDataDir() + "/VxLdapIntegration/Config.vxf");
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }
};

TEST_P(ObjectModelRows, Runs) {
  const Row& row = GetParam();
  // The program's own secrets, in folders of this test: the key made as on
  // first use, the settings file with a link to it under another name.
  vxtest::ScopedEnvs env;
  // These have to be set before protectData and commonAppDataDir are called below, or the test
  // would work on the folders of the user running it.
  env.set("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
  env.set("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
  env.set("VX_COMMON_APPDATA", dir.filePath("common").toLocal8Bit());
  // Called for its effect of creating the key; the encrypted result is only tested for being
  // there.
  ASSERT_FALSE(vx::protectData("x").isEmpty());
  const QString settings = vx::commonAppDataDir() + "/VxLdapIntegration/Config.vxf";
  ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
  {
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Known content, so that the check of the link row can tell that a refused write left the file
    // as it was.
    f.write("{\"kept\": true}");
  }
  // QFile::link does not replace an existing file, so a leftover of that name is removed first.
  QFile::remove(dir.filePath("settings-link"));
  ASSERT_TRUE(QFile::link(settings, dir.filePath("settings-link")));
  // Three rows start with "prompt". The one named exactly that gets an accepted answer, {true,
  // "typed"}; the others get {false, "typed"}, so promptCancelledGivesTheDefault must echo "def"
  // although text was entered.
  if (QString(row.name).startsWith("prompt"))
    ui.inputs.push_back({row.name == QString("prompt"), "typed"});
  const ScriptOutcome o = run(row.script);
  if (row.error.isEmpty()) {
    EXPECT_FALSE(o.failed) << o.describe();
    // The rows are built before SetUpTestSuite has chosen base, so they carry %base% and it is
    // filled in here, on a copy, since the parameter is const.
    QStringList expected = row.echoes;
    expected.replaceInStrings("%base%", base);
    EXPECT_EQ(o.echoes, expected);
  } else {
    // The refusal messages quote the path, so they need the same substitution as the script.
    QString error = row.error;
    substituteSecrets(error);
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.message2, error) << o.describe();
  }
  if (row.check) row.check(*this);
}

// Reads the attribute from the C++ entry, bypassing the script objects, so a check sees what the
// script really changed.
auto attribute(ObjectModelRows& f, const char* name) {
  return f.theEntry()->Attributes()->AttributeOf(name);
}

// Names become test names, so they must be unique and hold only letters, digits and underscores.
// Traced, listMethods starts with a, b, c: add puts k=v at 3, insert gives z, a, b, c, k=v, and
// delete(1) removes a. B is then at 1 and the name K at 3, both in any case, and a gives -1. In
// valueWritesTheFirstValue mail holds a@x and b@x: C@x is new and makes three, while A@X matches
// a@x and replaces its spelling, so the count stays 3.
INSTANTIATE_TEST_SUITE_P(
    Script, ObjectModelRows,
    ::testing::Values(
        // host
        Row{"prompt",
            "echo(host.prompt('Name?', 'def'));",
            {"typed"},
            "",
            [](ObjectModelRows& f) {
              // The recorded prompt joins title and question with a bar; the default text is not
              // part of it.
              EXPECT_EQ(f.interaction().prompts, QStringList{"User Prompt|Name?"});
            }},
        Row{"promptCancelledGivesTheDefault", "echo(host.prompt('Name?', 'def'));", {"def"}},
        Row{"promptNeedsTwoArguments", "host.prompt('Name?');", {}, "Not enough arguments!"},
        Row{"alertDecodesEscapes",
            "host.alert('one\\\\ntwo');",
            {},
            "",
            [](ObjectModelRows& f) {
              // After C++ unescaping the script holds two backslashes and an n, which JScript
              // reads as one backslash and an n. The line break in the message therefore comes
              // from host.alert itself.
              EXPECT_EQ(f.interaction().messages,
                        QStringList{"0|" + QCoreApplication::applicationName() + "|one\ntwo"});
            }},
        Row{"createObjectIsEmpty",
            "echo(host.createObject('No.Such.Thing') === undefined);",
            {"true"}},
        Row{"writeThenReadText",
            "host.writeText('%file%', 'one\\ntwo'); echo(host.readText('%file%'));",
            {"one\r\ntwo\r\n"},
            "",
            [](ObjectModelRows& f) { EXPECT_EQ(f.outFile(), "one\r\ntwo\r\n"); }},
        Row{"textOutsideTheCodePageKeepsItsCharacters",
            "host.writeText('%file%', 'Ω ж'); echo(host.readText('%file%'));",
            {"Ω ж\r\n"},
            "",
            [](ObjectModelRows& f) {
              // Characters missing from 1252 make writeText use UTF-8 with a byte order mark. The
              // echoed text has no mark, so readText takes it off again.
              EXPECT_EQ(f.outFile(),
                        "\xEF\xBB\xBF"
                        "Ω ж\r\n");
            }},
        Row{"aScriptNeverReadsTheProgramsKey",
            "echo(host.readText('%key%'));",
            {},
            "\"%key%\" holds the program's own secrets: a script may not read or write it"},
        Row{"aScriptNeverWritesTheSettingsThroughALink",
            "host.writeText('%settings%', '{}');",
            {},
            "\"%settings%\" holds the program's own secrets: a script may not read or write it",
            [](ObjectModelRows& f) { EXPECT_EQ(f.settingsFile(), "{\"kept\": true}"); }},
        Row{"textInTheCodePageAsBefore",
            "host.writeText('%file%', 'é');",
            {},
            "",
            [](ObjectModelRows& f) { EXPECT_EQ(f.outFile(), vx::unicodeToAnsi("é\r\n")); }},
        // session
        Row{"searchWithFourArguments",
            "session.Search('(uid=*)', '%base%', 2, '');",
            {},
            "Not enough arguments!"},
        Row{"searchCountsItsHits",
            "var r = session.Search('(objectClass=posixAccount)', '%base%', 2, '', 0);\n"
            "echo(r.COUNT, r.count);",
            {"3", "3"}},
        Row{"searchIndexPastTheHits",
            "var r = session.Search('(objectClass=posixAccount)', '%base%', 1, '', 0);\nr[3];",
            {},
            "List index out of bounds (3)"},
        Row{"searchHitsAreEntries",
            "var r = session.Search('(uid=u2)', '%base%', 2, 'cn,sn', 0);\n"
            "echo(r[0].dn, r[0].ATTRIBUTESBYNAME.cn.VALUE, r[0].ATTRIBUTES.COUNT);",
            {"uid=u2,%base%", "User Two", "2"}},
        Row{"searchListIsReadOnly",
            "session.Search('(uid=u2)', '%base%', 2, '', 0).COUNT = 5;",
            {},
            "Can not write to read only property!"},
        Row{"hitsKeepTheirList",
            "function first() { return session.Search('(uid=u1)', '%base%', 2, '', 0)[0]; }\n"
            "var hit = first();\necho('gc'); echo(hit.dn, hit.ATTRIBUTESBYNAME.cn.VALUE);",
            {"uid=u1,%base%", "User One"}},
        Row{"lookup", "echo(session.Lookup('%base%', '(uid=u2)', 'cn', 2));", {"User Two"}},
        Row{"lookupNothing",
            "echo('[' + session.Lookup('%base%', '(uid=none)', 'cn', 2) + ']');",
            {"[]"}},
        Row{"lookupTakesFourArguments",
            "session.Lookup('%base%', '(uid=u2)', 'cn');",
            {},
            "Not enough arguments!"},
        Row{"createEntryWritesAndDeletes",
            "var e = session.CreateEntry('cn=made,%base%');\n"
            "e.ATTRIBUTESBYNAME.objectClass.addValue('organizationalRole');\n"
            "e.ATTRIBUTESBYNAME.cn.VALUE = 'made';\ne.write();\n"
            "echo(e.dn, session.Lookup('%base%', '(cn=made)', 'cn', 2));\n"
            "e.deleteEntry();\necho('[' + session.Lookup('%base%', '(cn=made)', 'cn', 2) + ']');",
            {"cn=made,%base%", "made", "[]"}},
        Row{"getUid", "echo(session.GetUid());", {"1004"}},
        Row{"directoryErrorsAreTheirMessages",
            "session.CreateEntry('cn=bad,%base%').deleteEntry();",
            {},
            "LDAP error: No such object!"},
        // entry and attributes
        Row{"entryMembers",
            "echo(entry.dn, entry.State, entry.ObjectClass.VALUES[1]);",
            {"uid=u3,%base%", "esBrowse", "posixAccount"}},
        Row{"entryEventsHaveNoScriptHandler", "function f() {}\nentry.OnChange = f;", {},
            "Error setting OnChange event: TDataNotifyEvent event type is not supported!"},
        Row{"attributesByNameAddsOne",
            "var d = entry.ATTRIBUTESBYNAME.description;\necho('[' + d.VALUE + ']', d.Name);",
            {"[]", "DESCRIPTION"},
            "",
            [](ObjectModelRows& f) { EXPECT_NE(attribute(f, "description"), nullptr); }},
        Row{"attributesByPosition",
            "var a = entry.ATTRIBUTES;\necho(a.COUNT > 5, a[0].Name == entry.ATTRIBUTES[0].Name);",
            {"true", "true"}},
        Row{"attributeListsAreReadOnly",
            "entry.ATTRIBUTESBYNAME.cn = 'x';",
            {},
            "Can not write to read only property!"},
        Row{"indexOfIgnoresCase",
            "var m = entry.ATTRIBUTESBYNAME.mail;\necho(m.indexOf('B@X'), m.indexOf('zz'), m[1], "
            "m.ValueCount);",
            {"1", "-1", "b@x", "2"}},
        Row{"valueIndexPastTheValues",
            "entry.ATTRIBUTESBYNAME.mail[2];",
            {},
            "List index out of bounds (2)"},
        Row{"deleteValueAtFlagsTheValue",
            "entry.ATTRIBUTESBYNAME.mail.deleteValueAt(0);",
            {},
            "",
            [](ObjectModelRows& f) {
              // The deleted value keeps its place at index 0 and is marked, not removed from the
              // list.
              EXPECT_EQ(attribute(f, "mail")->Values(0)->ModOp(), ModOpDelete);
              EXPECT_TRUE(f.theEntry()->State() & esModified);
            }},
        Row{"valueWritesTheFirstValue",
            "var a = entry.ATTRIBUTESBYNAME;\na.sn.VALUE = 'Changed';\na.mail.addValue('C@x');\n"
            "a.mail.addValue('A@X');\necho(a.sn.AsString, a.mail.ValueCount, a.mail[0]);",
            {"Changed", "3", "A@X"}},
        Row{"emptyValueDeletesTheAttribute",
            "entry.ATTRIBUTESBYNAME.sn.VALUE = '';",
            {},
            "",
            [](ObjectModelRows& f) { EXPECT_TRUE(attribute(f, "sn")->State() & asDeleted); }},
        Row{"attributePublishedMembers",
            "var c = entry.ATTRIBUTESBYNAME.cn;\necho(c.DataType, c.Empty, c.State, c.Entry.dn);",
            {"dtText", "false", "asBrowse", "uid=u3,%base%"}},
        Row{"attributesAreFoundAgainAfterRead",
            "var c = entry.ATTRIBUTESBYNAME.cn;\nentry.read();\necho(c.VALUE);",
            {"User Three"}},
        Row{"attributeGoneAfterRead",
            "var d = entry.ATTRIBUTESBYNAME.description;\nentry.read();\nd.VALUE;",
            {},
            "Object no longer exists!"},
        // string lists
        Row{"listText",
            "echo(list.TEXT, list.Text, list[2], list.COUNT, list.CommaText);",
            {"a\r\nb\r\nc\r\n", "a\r\nb\r\nc\r\n", "c", "3", "a,b,c"}},
        Row{"listCountIsReadOnly", "list.COUNT = 1;", {}, "Property is read only!"},
        Row{"listMethods",
            "echo(list.add('k=v'));\nlist.insert(0, 'z');\nlist.delete(1);\n"
            "echo(list.indexOf('B'), list.indexOfName('K'), list.indexOf('a'));\nlist[0] = 'y';\n"
            "echo(list.TEXT);",
            {"3", "1", "3", "-1", "y\r\nb\r\nc\r\nk=v\r\n"}},
        Row{"listCommaText",
            "list.COMMATEXT = '\"x y\",z';\necho(list.COUNT, list[0]);",
            {"2", "x y"}},
        Row{"listIndexPastTheEnd", "list[3];", {}, "List index out of bounds (3)"}),
    [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// GetUid and GetGid need a real connection. The session's type is checked when the script calls
// them, so adding the scriptlet succeeds and the error appears in the run.
TEST_F(ObjectModel, SessionThatIsNoConnectionHasNoIds) {
  TLDAPSession plain;
  auto s = CreateObjectScriptlet(r.script.get(), &plain, "plain");
  r.script->AddScriptlet(s);
  EXPECT_EQ(run("plain.GetUid();").message2, "Invalid class typecast");
  EXPECT_EQ(run("plain.GetGid();").message2, "Invalid class typecast");
}

TEST_F(ObjectModel, AlertHookGetsTheTextAsWritten) {
  QStringList alerts;
  // With a hook set, the text goes there instead of to a message, which is why ui.messages stays
  // empty.
  r.host->OnAlert = [&](TScriptlet*, const QString& text) { alerts << text; };
  run("host.alert('one\\\\ntwo');");
  // The same script as in alertDecodesEscapes, but here the backslash and the n arrive as two
  // characters: the hook gets the text before decoding.
  EXPECT_EQ(alerts, QStringList{"one\\ntwo"});
  EXPECT_TRUE(ui.messages.isEmpty());
}

}  // namespace
