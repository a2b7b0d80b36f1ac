// Batch modify without its widgets: the operations applied to entries on the
// slapd fixture and read back from the server, a failing entry with each
// answer, and the batch and protocol files read back by independent readers.
#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <memory>
#include <ostream>

#include "browser/BatchModify.h"
#include "browser/Search.h"
#include "directory/LDAPClasses.h"
#include "directory/Schema.h"
#include "directory/Xml.h"
#include "platform/Exception.h"
#include "support/TestServers.h"

using vxtest::TestServers;

// googletest finds PrintTo through the argument's namespace, so the printers for these types stand
// outside the unnamed namespace below. Without this one a QString would print as a container of
// characters.
static void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
// Elements are joined without quotes, so a DN with commas looks like several elements in a failure
// message.
static void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '{' << l.join(", ").toStdString() << '}';
}
// The brackets keep an empty value, or one with blanks at its ends, visible in a failure message.
static void PrintTo(const TModifyOp& op, std::ostream* os) {
  *os << ModOpName(op.LdapOperation).toStdString() << " " << op.AttributeName.toStdString()
      << " [" << op.Value1.toStdString() << "] [" << op.Value2.toStdString() << "]";
}

namespace {

// Gives each caller a unit of its own, as the tests leave their entries on the server. The random
// number is padded to eight hex digits: 255 gives "ou=batch-000000ff," and the base DN.
QString randomUnit(const QString& prefix) {
  return QString("ou=%1-%2,%3")
      .arg(prefix)
      .arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'))
      .arg(TestServers::instance().baseDn());
}

// Base of the tests that need the server. Each test gets its own connected administrator session,
// which hits() searches with and readBack() checks with. Entries are created through a separate
// helper, not through this session.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const TestServers& srv = TestServers::instance();
    // A fatal failure in SetUp keeps the test body from running, so no test works with an
    // unconnected session.
    ASSERT_TRUE(srv.isValid());
    session_.SetServer(srv.ldapHost());
    session_.SetPort(srv.ldapPort());
    session_.SetUser(srv.adminDn());
    session_.SetPassword(srv.adminPassword());
    session_.Connect();
  }

  // A unit with one inetOrgPerson per cn; each person's lines ("sn: x")
  // follow its cn.
  static void addUnit(const QString& unit, const std::vector<std::pair<QString, QString>>& people) {
    // Static and independent of session_, so that a suite can create its entries before any test
    // object exists. The blank line after each record is what separates entries in LDIF.
    QString ldif = "dn: " + unit + "\nobjectClass: organizationalUnit\nou: " + RdnValue(unit) + "\n\n";
    for (const auto& [cn, lines] : people)
      ldif += "dn: cn=" + cn + "," + unit + "\nobjectClass: inetOrgPerson\ncn: " + cn + "\n" +
              lines + "\n\n";
    QString out;
    ASSERT_TRUE(vxtest::ldapModify(TestServers::instance(), ldif, &out)) << out.toStdString();
  }

  // The search a run gets: the operations' attributes, in DN order.
  std::unique_ptr<TSearchList> hits(const QString& base, const TModifyOps& ops) {
    // Asking only for what the operations name or use as parameters also tests that
    // AppendModifyAttributes asks for enough: an attribute it forgot would be missing when the run
    // looks for it.
    QString attributes;
    AppendModifyAttributes(attributes, ops);
    // Scope 2 includes the base itself, so a person's DN as base gives just that person. With a
    // unit as base, the filter keeps the unit out of its own list.
    auto list = std::make_unique<TSearchList>(&session_, base, "(objectClass=inetOrgPerson)",
                                              attributes, 2, 0, nullptr);
    // The failure and stop tests rely on this order: p1 has to be the first entry the run reaches.
    list->Sort(-1, true);
    return list;
  }

  // The entry's user attributes as the server has them now, sorted "name:
  // value" lines, without objectClass and cn.
  QString readBack(const QString& dn) {
    // Searches the server anew instead of looking at the entries the run worked on, so a change
    // made only in memory does not pass for a written one.
    TLdapEntryList list;
    session_.Search("(objectClass=*)", dn, 0, {}, false, &list);
    EXPECT_EQ(list.Count(), 1);
    // ASSERT_* cannot be used in a function that returns a value, so the failure is recorded above
    // and an empty text returned.
    if (list.Count() != 1) return {};
    QStringList lines;
    for (TLdapAttribute* a : *list.Items(0)->Attributes()) {
      // Names are lowered because their spelling may vary, so the expected texts say "givenname"
      // and "memberuid". Values keep their case.
      const QString name = a->Name().toLower();
      if (name == "objectclass" || name == "cn") continue;
      for (int i = 0; i < a->ValueCount(); ++i) lines << name + ": " + a->Values(i)->AsString();
    }
    // The order of values in an answer is not fixed, so the lines are sorted. Capitals sort first:
    // "memberuid: Bob" comes before "memberuid: bob".
    lines.sort();
    return lines.join('\n');
  }

  TLDAPSession session_;
};

// ---------------------------------------------------------------------------
// The operations against the server

struct ApplyCase {
  // Serves as the test's name and as the cn of its entry, so it must be unique in the table and
  // hold only letters, digits or underscores.
  const char* name;
  TModifyOps ops;
  const char* before;  // the person's lines besides objectClass and cn
  const char* after;   // readBack afterwards
  // The text after "<dn>: " in the one protocol line.
  const char* protocol;
  // Whether the entry is written, which happens once at most, however many operations it has.
  bool written;
};

// Prints the name in place of the bytes of the struct, which googletest would otherwise show. The
// other case types below do the same.
void PrintTo(const ApplyCase& c, std::ostream* os) {
  *os << c.name;
}

// Operations work on the outcome of those before them: delete "*" then add "new" leaves "new",
// while the reverse order leaves no description at all. A replace changes every matching value,
// and equal results fall together: x1, x2, x3 and y with "x*" to "z" give y and z. Parameters are
// filled from the entry, in the pattern too: "%sn%" finds "Berg" and "%sn% (%givenName%)" writes
// "Berg (Anna)". If a parameter's attribute is missing, only that operation drops out. "Skipped."
// means that nothing changed and nothing was sent.
const ApplyCase kApplyCases[] = {
    {"EmptyDeleteDeletesNothing", {{moDelete, "description", "", ""}},
     "sn: S\ndescription: a\ndescription: b", "description: a\ndescription: b\nsn: S", "Skipped.",
     false},
    {"TypedStarDeletesEveryValue", {{moDelete, "description", "*", ""}},
     "sn: S\ndescription: a\ndescription: b", "sn: S", "Ok.", true},
    {"DeletePatternIgnoresCase", {{moDelete, "description", "a*", ""}},
     "sn: S\ndescription: Alpha\ndescription: beta", "description: beta\nsn: S", "Ok.", true},
    {"DeleteThenAddInThatOrder",
     {{moDelete, "description", "*", ""}, {moAdd, "description", "new", ""}},
     "sn: S\ndescription: old", "description: new\nsn: S", "Ok.", true},
    {"AddThenDeleteInThatOrder",
     {{moAdd, "description", "new", ""}, {moDelete, "description", "*", ""}},
     "sn: S\ndescription: old", "sn: S", "Ok.", true},
    {"ReplaceOverThreeMatchingValues", {{moReplace, "description", "x*", "z"}},
     "sn: S\ndescription: x1\ndescription: x2\ndescription: x3\ndescription: y",
     "description: y\ndescription: z\nsn: S", "Ok.", true},
    {"ReplaceWithATextAlreadyPresent", {{moReplace, "description", "x*", "z"}},
     "sn: S\ndescription: x1\ndescription: z\ndescription: x2", "description: z\nsn: S", "Ok.",
     true},
    {"ReplaceWithParameters", {{moReplace, "description", "%sn%", "%sn% (%givenName%)"}},
     "sn: Berg\ngivenName: Anna\ndescription: Berg\ndescription: other",
     "description: Berg (Anna)\ndescription: other\ngivenname: Anna\nsn: Berg", "Ok.", true},
    {"ParameterTheEntryLacks", {{moAdd, "description", "%mail%", ""}}, "sn: S\ndescription: a",
     "description: a\nsn: S", "Skipped.", false},
    {"ParameterLacksButAnotherOperationChanges",
     {{moAdd, "description", "%mail%", ""}, {moAdd, "title", "%sn%", ""}}, "sn: S",
     "sn: S\ntitle: S", "Ok.", true},
    {"AddOfAPresentValueChangesNothing", {{moAdd, "description", "a", ""}},
     "sn: S\ndescription: a", "description: a\nsn: S", "Skipped.", false},
    {"AddCreatesTheAttribute", {{moAdd, "title", "Boss", ""}}, "sn: S", "sn: S\ntitle: Boss",
     "Ok.", true},
    {"NoMatchChangesNothing", {{moReplace, "description", "q*", "z"}, {moDelete, "title", "q", ""}},
     "sn: S\ndescription: a\ntitle: t", "description: a\nsn: S\ntitle: t", "Skipped.", false},
};

// The cases share one unit, but each has an entry of its own, so they may run in any order or
// alone.
class BatchApply : public ServerTest, public ::testing::WithParamInterface<ApplyCase> {
 protected:
  // Runs once before the first case, when no test object and hence no session_ exists.
  static void SetUpTestSuite() {
    unit_ = randomUnit("batch");
    std::vector<std::pair<QString, QString>> people;
    for (const ApplyCase& c : kApplyCases) people.emplace_back(c.name, c.before);
    addUnit(unit_, people);
  }
  static QString unit_;
};

QString BatchApply::unit_;

TEST_P(BatchApply, EntryAfterAndProtocol) {
  const ApplyCase& c = GetParam();
  const QString dn = QString("cn=%1,%2").arg(c.name, unit_);
  auto list = hits(dn, c.ops);
  ASSERT_EQ(list->Count(), 1);
  int writes = 0;
  // Counts the writes of the entry, so a "Skipped." that still sent something would be noticed.
  list->Entries()->Items(0)->OnWrite = [&](TLdapEntry*) { ++writes; };
  QStringList lines;
  TBatchRunHooks hooks;
  hooks.Protocol = [&](const QString& line, bool error) {
    lines << line;
    EXPECT_FALSE(error) << line.toStdString();
  };
  // The run compares values as the connection's schema says, as the window's run does.
  const TLDAPSchema schema(&session_);
  ASSERT_TRUE(schema.Loaded());
  // The result counts the entries handled, not those written, so it is 1 for a skipped entry as
  // well.
  EXPECT_EQ(RunBatch(list->Entries(), c.ops, hooks, &schema), 1);
  EXPECT_EQ(lines, QStringList{dn + ": " + c.protocol});
  EXPECT_EQ(writes, c.written ? 1 : 0);
  EXPECT_EQ(readBack(dn), QString(c.after));
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchApply, ::testing::ValuesIn(kApplyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Names are appended to those already in the list, each operation's attribute before its
// parameters. The second value counts only for a replace, so "%ignored%" of the add is left out
// while "%l%" is taken. An operation without an attribute adds nothing.
TEST(BatchModifyAttributes, OperationsAndTheirParameters) {
  QString attributes = "cn";
  AppendModifyAttributes(attributes, {{moAdd, "description", "%sn% %givenName%", "%ignored%"},
                                      {moReplace, "title", "%ou%", "%l%"},
                                      {moDelete, "", "", ""}});
  EXPECT_EQ(attributes, "cn,description,sn,givenName,title,ou,l");
  try {
    // A single percent sign opens a parameter that never ends, so a literal "100%" is refused
    // before any search is made.
    AppendModifyAttributes(attributes, {{moAdd, "description", "100%", ""}});
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid (Unclosed) parameter!");
  }
}

// ---------------------------------------------------------------------------
// A failing entry: a second value for the single-valued displayName

struct FailCase {
  const char* name;
  TBatchAnswer answer;
  // How often the run asks: at each failure under Skip, at the first one only under SkipAll and
  // Cancel.
  int asked;
  QStringList protocol;  // cn and "Ok." or "!" for a red line
  QStringList written;   // cns that got their displayName
};

void PrintTo(const FailCase& c, std::ostream* os) {
  *os << c.name;
}

// Each answer gets a fresh unit, since a run changes p2 and p4 and would spoil them for the next
// case.
class BatchFailure : public ServerTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(BatchFailure, ProtocolAndWrittenEntries) {
  const FailCase& c = GetParam();
  const QString unit = randomUnit("batchfail");
  // p1 and p3 have another displayName already: adding one fails on the
  // server.
  addUnit(unit, {{"p1", "sn: one\ndisplayName: First"},
                 {"p2", "sn: two"},
                 {"p3", "sn: three\ndisplayName: Third"},
                 {"p4", "sn: four"}});
  // Fills displayName from sn, so p2 gets "two". For p1 and p3 it would be a second value, which
  // the server refuses.
  const TModifyOps ops{{moAdd, "displayName", "%sn%", ""}};
  auto list = hits(unit, ops);
  ASSERT_EQ(list->Count(), 4);
  QStringList protocol, messages;
  TBatchRunHooks hooks;
  hooks.Protocol = [&](const QString& line, bool error) {
    // Shortens a line to the cn and its outcome, as the DN holds a random unit: "cn=p2,ou=...:
    // Ok." becomes "p2 Ok.". An error becomes "p1 !", which keeps the server's wording out of the
    // expected lists.
    const QString cn = RdnValue(line.section(u',', 0, 0));
    protocol << cn + (error ? " !" : " " + line.section(": ", 1));
    if (error) messages << line.section(": ", 1);
  };
  QStringList asked;
  hooks.AskError = [&](const QString& message) {
    asked << message;
    return c.answer;
  };
  // A failed entry counts as handled too, so Cancel at p1 returns 1, the same as its number of
  // protocol lines.
  const int done = RunBatch(list->Entries(), ops, hooks);
  EXPECT_EQ(done, c.protocol.size());
  EXPECT_EQ(protocol, c.protocol);
  EXPECT_EQ(asked.size(), c.asked);
  // The question carries the message of the red line.
  for (int i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i], messages[i]);
    EXPECT_FALSE(asked[i].isEmpty());
  }
  QStringList written;
  // Only p2 and p4 can gain a displayName; the other two had one before the run.
  for (const char* cn : {"p2", "p4"})
    if (readBack(QString("cn=%1,%2").arg(cn, unit)).contains("displayname:")) written << cn;
  EXPECT_EQ(written, c.written);
  // The failed ones keep their single value.
  EXPECT_EQ(readBack("cn=p1," + unit), "displayname: First\nsn: one");
}

// SkipAll silences the question but not the protocol: p3 still gets its red line. Cancel ends the
// run at p1, so p2 and p4, which would have succeeded, are never written.
INSTANTIATE_TEST_SUITE_P(
    Answers, BatchFailure,
    ::testing::Values(FailCase{"Skip", TBatchAnswer::Skip, 2,
                               {"p1 !", "p2 Ok.", "p3 !", "p4 Ok."}, {"p2", "p4"}},
                      FailCase{"SkipAll", TBatchAnswer::SkipAll, 1,
                               {"p1 !", "p2 Ok.", "p3 !", "p4 Ok."}, {"p2", "p4"}},
                      FailCase{"Cancel", TBatchAnswer::Cancel, 1, {"p1 !"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With the schema an operation finds the attribute under any of its names or
// its OID, whichever the server returns; without one, by the name alone.
TEST_F(ServerTest, AttributesByAnyOfTheirNames) {
  TLDAPSchema schema(&session_);
  ASSERT_TRUE(schema.Loaded());
  const struct {
    const char* cn;
    TModifyOp op;
    bool withSchema;
    const char* protocol;
    const char* after;
  } cases[] = {
      {"byNameOnly", {moReplace, "surname", "Old", "New"}, false, "Skipped.",
       "description: d\nsn: Old"},
      {"byAnotherName", {moReplace, "surname", "Old", "New"}, true, "Ok.", "description: d\nsn: New"},
      {"byOid", {moDelete, "2.5.4.13", "*", ""}, true, "Ok.", "sn: Old"},
      {"addOfAPresentValue", {moAdd, "SurName", "Old", ""}, true, "Skipped.",
       "description: d\nsn: Old"},
      {"addByOid", {moAdd, "2.5.4.4", "Second", ""}, true, "Ok.",
       "description: d\nsn: Old\nsn: Second"},
  };
  const QString unit = randomUnit("batchnames");
  std::vector<std::pair<QString, QString>> people;
  for (const auto& c : cases) people.emplace_back(c.cn, "sn: Old\ndescription: d");
  addUnit(unit, people);
  // All entries exist before the first run, and each case touches only its own, so a failed case
  // does not disturb the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cn);
    const QString dn = QString("cn=%1,%2").arg(c.cn, unit);
    auto list = hits(dn, {c.op});
    ASSERT_EQ(list->Count(), 1);
    QStringList lines;
    TBatchRunHooks hooks;
    hooks.Protocol = [&](const QString& line, bool) { lines << line; };
    // The null schema is what selects comparison by name alone.
    EXPECT_EQ(RunBatch(list->Entries(), {c.op}, hooks, c.withSchema ? &schema : nullptr), 1);
    EXPECT_EQ(lines, QStringList{dn + ": " + c.protocol});
    EXPECT_EQ(readBack(dn), QString(c.after));
  }
}

// Values are compared as the attribute's equality rule compares them:
// memberUid is case-exact (bob and Bob are two users), description ignores
// case; without a schema by their bytes, as the entry editor compares them. A
// value the server holds already is not sent again. Run as an ordinary writer.
TEST_F(ServerTest, ValuesComparedByTheEqualityRule) {
  const TestServers& srv = TestServers::instance();
  // The run and the schema use this second session, while readBack() goes on using the
  // administrator's session_.
  TLDAPSession writer;
  writer.SetServer(srv.ldapHost());
  writer.SetPort(srv.ldapPort());
  writer.SetUser(srv.writerDn());
  writer.SetPassword(srv.writerPassword());
  writer.Connect();
  const TLDAPSchema schema(&writer);
  ASSERT_TRUE(schema.Loaded());
  // With the schema, "b*" on memberUid takes bob and bobby but leaves Bob, while adding "FOO"
  // beside a description "Foo" is skipped. Replacing "x" by "FOO" there still writes, because x
  // has to go, but leaves only the "Foo" already held. Without a schema, "Bob" is new beside
  // "bob", and "B*" takes Bob alone.
  const struct {
    const char* cn;
    TModifyOp op;
    bool withSchema;
    const char* before;  // LDIF lines besides objectClass, cn and gidNumber
    const char* protocol;
    const char* after;  // readBack, gidNumber left out
  } cases[] = {
      {"addBobBesideBob",
       {moAdd, "memberUid", "Bob", ""},
       true,
       "memberUid: bob",
       "Ok.",
       "memberuid: Bob\nmemberuid: bob"},
      {"deleteBobLeavesBob",
       {moDelete, "memberUid", "Bob", ""},
       true,
       "memberUid: bob\nmemberUid: Bob",
       "Ok.",
       "memberuid: bob"},
      {"deletePatternByCase",
       {moDelete, "memberUid", "b*", ""},
       true,
       "memberUid: bob\nmemberUid: Bob\nmemberUid: bobby",
       "Ok.",
       "memberuid: Bob"},
      {"replaceAliceByBob",
       {moReplace, "memberUid", "alice", "Bob"},
       true,
       "memberUid: bob\nmemberUid: alice",
       "Ok.",
       "memberuid: Bob\nmemberuid: bob"},
      {"addOfAHeldMemberSendsNothing",
       {moAdd, "memberUid", "bob", ""},
       true,
       "memberUid: bob",
       "Skipped.",
       "memberuid: bob"},
      {"addOfAValueHeldIgnoringCase",
       {moAdd, "description", "FOO", ""},
       true,
       "description: Foo",
       "Skipped.",
       "description: Foo"},
      {"replaceByAValueHeldIgnoringCase",
       {moReplace, "description", "x", "FOO"},
       true,
       "description: Foo\ndescription: x",
       "Ok.",
       "description: Foo"},
      {"withoutSchemaByBytes",
       {moAdd, "memberUid", "Bob", ""},
       false,
       "memberUid: bob",
       "Ok.",
       "memberuid: Bob\nmemberuid: bob"},
      {"withoutSchemaDeleteByBytes",
       {moDelete, "memberUid", "B*", ""},
       false,
       "memberUid: bob\nmemberUid: Bob",
       "Ok.",
       "memberuid: bob"},
  };
  const QString unit = randomUnit("batchrule");
  // Built here and not by addUnit(), which makes persons: memberUid belongs to posixGroup, and
  // that class requires a gidNumber.
  QString ldif =
      "dn: " + unit + "\nobjectClass: organizationalUnit\nou: " + RdnValue(unit) + "\n\n";
  for (const auto& c : cases)
    ldif += QString("dn: cn=%1,%2\nobjectClass: posixGroup\ncn: %1\ngidNumber: 1\n%3\n\n")
                .arg(c.cn, unit, c.before);
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(srv, ldif, &out)) << out.toStdString();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cn);
    const QString dn = QString("cn=%1,%2").arg(c.cn, unit);
    QString attributes;
    AppendModifyAttributes(attributes, {c.op});
    // hits() does not fit here, since it searches as the administrator and only for inetOrgPerson.
    // Scope 0 reads just the group itself.
    TSearchList list(&writer, dn, "(objectClass=*)", attributes, 0, 0, nullptr);
    ASSERT_EQ(list.Count(), 1);
    QStringList lines;
    TBatchRunHooks hooks;
    hooks.Protocol = [&](const QString& line, bool) { lines << line; };
    EXPECT_EQ(RunBatch(list.Entries(), {c.op}, hooks, c.withSchema ? &schema : nullptr), 1);
    EXPECT_EQ(lines, QStringList{dn + ": " + c.protocol});
    QStringList after = readBack(dn).split('\n');
    // Every group has the same gidNumber, which no case changes, so it is dropped to keep the
    // expected texts short.
    after.removeAll("gidnumber: 1");
    EXPECT_EQ(after.join('\n'), QString(c.after));
  }
}

// The list is fetched while connected, then the session is closed from inside the run after p1.
// The run must end there without using the session or the entries left.
TEST_F(ServerTest, AStoppedRunTouchesNoFurtherEntry) {
  const QString unit = randomUnit("batchstop");
  addUnit(unit, {{"p1", "sn: one"}, {"p2", "sn: two"}, {"p3", "sn: three"}});
  const TModifyOps ops{{moAdd, "title", "%sn%", ""}};
  auto list = hits(unit, ops);
  ASSERT_EQ(list->Count(), 3);
  QStringList protocol;
  TBatchRunHooks hooks;
  hooks.Protocol = [&](const QString& line, bool) { protocol << line; };
  // Called after each entry with the number handled so far; returning false ends the run. Here
  // that is after the first, as 1 < 1 is false.
  hooks.AfterEntry = [&](int done) {
    if (done == 1) {
      // What a disconnect leaves behind: nothing below may be used again.
      list->Entries()->Items(1)->OnWrite = [](TLdapEntry*) { ADD_FAILURE() << "written"; };
      session_.Disconnect();
    }
    return done < 1;
  };
  EXPECT_EQ(RunBatch(list->Entries(), ops, hooks), 1);
  EXPECT_EQ(protocol, QStringList{"cn=p1," + unit + ": Ok."});
  // readBack() needs the session again after the disconnect above.
  session_.Connect();
  EXPECT_EQ(readBack("cn=p2," + unit), "sn: two");
}

// ---------------------------------------------------------------------------
// Batch files and the protocol file

class BatchFiles : public ::testing::TestWithParam<TFileEncode> {
 protected:
  // Each test gets a directory of its own, which is removed along with its files when the test
  // object goes.
  QTemporaryDir dir_;
};

// Collects the operations in file order. No Begin callback is passed; the error cases below count
// its calls.
TModifyOps load(const QString& file) {
  TModifyOps ops;
  LoadBatchFile(file, {}, [&](const TModifyOp& op) { ops.push_back(op); });
  return ops;
}

// Loading with the program's own reader alone would miss an error that writer and reader share, so
// the bytes are also read by Qt's XML reader.
TEST_P(BatchFiles, RoundTripThroughTheWriterAndAnIndependentReader) {
  const TFileEncode encoding = GetParam();
  // The values hold what escaping and encoding could damage: markup characters, both kinds of
  // quotes, a literal "&amp;" that must not come back as "&", Cyrillic letters and a line break.
  const TModifyOps ops{
      {moAdd, "description", "a<b & \"c\" 'd' > &amp;", ""},
      {moDelete, "mail", "*%sn%*", ""},
      {moReplace, "cn", "Ёжик\nв тумане", "%givenName% \\%%sn%"},
  };
  const QString file = dir_.filePath("batch.dwb");
  SaveBatchFile(file, encoding, ops);
  EXPECT_EQ(load(file), ops);

  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // The byte order mark each encoding starts with; UTF-8 files get one as well.
  const QByteArray bom = encoding == feUnicode_LE   ? QByteArray("\xFF\xFE")
                         : encoding == feUnicode_BE ? QByteArray("\xFE\xFF")
                                                    : QByteArray("\xEF\xBB\xBF");
  EXPECT_TRUE(bytes.startsWith(bom));
  // A standard reader sees the same operations.
  QXmlStreamReader xml(bytes);
  TModifyOps read;
  QString root;
  // The first element found is the root, and going on from there steps into its children. The loop
  // ends at the root's end tag or at an error.
  while (xml.readNextStartElement()) {
    if (root.isEmpty()) {
      root = xml.name().toString();
      continue;
    }
    EXPECT_EQ(xml.name(), QLatin1String("ldapop"));
    TModifyOp op;
    op.LdapOperation = ModOpByName(xml.attributes().value("modop").toString());
    while (xml.readNextStartElement()) {
      const QString name = xml.name().toString();
      // Reads past the element's end tag, which lets the inner loop move on to the next sibling.
      const QString text = xml.readElementText();
      if (name == "attribute") op.AttributeName = text;
      if (name == "value1") op.Value1 = text;
      if (name == "value2") op.Value2 = text;
    }
    read.push_back(op);
  }
  // An error also ends the loops above, so without this check a broken tail after the last
  // operation could go unnoticed.
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
  EXPECT_EQ(root, "changemod");
  EXPECT_EQ(read, ops);
}

INSTANTIATE_TEST_SUITE_P(Encodings, BatchFiles,
                         ::testing::Values(feUTF8, feUnicode_LE, feUnicode_BE));

// The file is closed when f goes out of scope, so its contents are complete before the caller
// loads it.
void writeFile(const QString& name, const QByteArray& bytes) {
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

// A bare "&" and bare quotes in a value are taken as they stand, although a strict XML reader
// refuses the "&". An unknown element or attribute is passed over, and values that are absent come
// back empty.
TEST(BatchFile, WrittenWithoutEscapingStillReads) {
  QTemporaryDir dir;
  const QString file = dir.filePath("old.dwb");
  writeFile(file,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<changemod>\n"
            "   <ldapop modop=\"add\">\n      <attribute>description</attribute>\n"
            "      <value1>Smith & Sons \"Ltd\"</value1>\n   </ldapop>\n"
            "   <other/>\n"
            "   <ldapop modop=\"delete\" extra=\"x\"><attribute>mail</attribute></ldapop>\n"
            "</changemod>\n");
  EXPECT_EQ(load(file), (TModifyOps{{moAdd, "description", "Smith & Sons \"Ltd\"", ""},
                                    {moDelete, "mail", "", ""}}));
}

// The 80000 nested elements are never closed, yet the fault reported is the depth, so reading
// stops before the end of the file is reached. No operation is handed over.
TEST(BatchFile, DeepFileIsAnXmlFault) {
  QTemporaryDir dir;
  const QString file = dir.filePath("deep.dwb");
  writeFile(file, "<changemod>" + QByteArray("<ldapop>").repeated(80000));
  int handed = 0;
  try {
    LoadBatchFile(file, [] {}, [&](const TModifyOp&) { ++handed; });
    ADD_FAILURE() << "no exception";
  } catch (const EXmlException& e) {
    EXPECT_EQ(e.Message2(), "The elements are nested too deeply");
  }
  EXPECT_EQ(handed, 0);
}

struct LoadErrorCase {
  const char* name;
  const char* xml;
  const char* message;  // %1: the file name; nullptr: an XML fault
  int handed;           // operations handed before the error
  int begun;            // Begin calls: once it is known to be a batch file
};

void PrintTo(const LoadErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class BatchLoadError : public ::testing::TestWithParam<LoadErrorCase> {};

// A text in the case stands for an Exception with that message, nullptr for an EXmlException; each
// handler fails if the other kind was expected.
TEST_P(BatchLoadError, Message) {
  const LoadErrorCase& c = GetParam();
  QTemporaryDir dir;
  const QString file = dir.filePath("bad.dwb");
  writeFile(file, c.xml);
  int begun = 0, handed = 0;
  try {
    LoadBatchFile(file, [&] { ++begun; }, [&](const TModifyOp&) { ++handed; });
    ADD_FAILURE() << "no exception";
  } catch (const EXmlException& e) {
    EXPECT_EQ(c.message, nullptr) << e.Message().toStdString();
    EXPECT_GE(e.Line(), 0);
  } catch (const Exception& e) {
    ASSERT_NE(c.message, nullptr) << e.Message.toStdString();
    // Puts the file name in for %1. A message without %1 comes through unchanged, though Qt prints
    // a warning about it.
    EXPECT_EQ(e.Message, QString(c.message).arg(file));
  }
  EXPECT_EQ(handed, c.handed);
  EXPECT_EQ(begun, c.begun);
}

// The counts show the order of the checks. A file that is not well formed fails before Begin, and
// so does a wrong root. Operations are then handed over one by one, so the one before a missing
// operator has already arrived: 1 handed, 1 begun. Names are matched by case: "ChangeMod" is no
// batch file and "Add" no operation. The operator is also read from "op", as the message naming
// "rename" shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchLoadError,
    ::testing::Values(
        LoadErrorCase{"OtherRoot", "<changes><ldapop modop=\"add\"/></changes>",
                      "%1 is not Dirwright batch file!", 0, 0},
        LoadErrorCase{"RootInOtherCase", "<ChangeMod/>", "%1 is not Dirwright batch file!", 0, 0},
        LoadErrorCase{"MissingOperator",
                      "<changemod><ldapop modop=\"add\"><attribute>a</attribute></ldapop>"
                      "<ldapop><attribute>b</attribute></ldapop></changemod>",
                      "Missing operator!", 1, 1},
        LoadErrorCase{"OperationInCapitals", "<changemod><ldapop modop=\"Add\"/></changemod>",
                      "Unsupported operation: Add!", 0, 1},
        LoadErrorCase{"UnknownOperation", "<changemod><ldapop op=\"rename\"/></changemod>",
                      "Unsupported operation: rename!", 0, 1},
        LoadErrorCase{"NotWellFormed", "<changemod><ldapop modop=\"add\"></changemod>", nullptr,
                      0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProtocolCase {
  const char* name;
  TFileEncode encoding;
  QByteArray bom;
  const char* decoder;
};

void PrintTo(const ProtocolCase& c, std::ostream* os) {
  *os << c.name;
}

class ProtocolFile : public ::testing::TestWithParam<ProtocolCase> {};

// Compares the file's bytes, decoded by Qt, with the lines given to SaveProtocol.
TEST_P(ProtocolFile, BytesInTheEncoding) {
  const ProtocolCase& c = GetParam();
  QTemporaryDir dir;
  const QString file = dir.filePath("protocol.txt");
  // The Ansi case keeps to ASCII, as the Cyrillic name has no place in the Latin-1 it is decoded
  // with.
  const bool unicode = c.encoding != feAnsi;
  const QString second = unicode ? "cn=Ёж,dc=x: Ok." : "cn=b,dc=x: Ok.";
  SaveProtocol(file, c.encoding, {"cn=a,dc=x: Constraint violation", second});
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  ASSERT_TRUE(bytes.startsWith(c.bom));
  QStringDecoder decode(c.decoder);
  // The mark is cut off by its checked length, so the comparison covers the text alone. For Ansi
  // it is empty and nothing is cut.
  const QString text = decode(bytes.mid(c.bom.size()));
  // Every line ends in a single "\n", the last one too.
  EXPECT_EQ(text, "cn=a,dc=x: Constraint violation\n" + second + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ProtocolFile,
    ::testing::Values(ProtocolCase{"Ansi", feAnsi, QByteArray(), "latin1"},
                      ProtocolCase{"Utf8", feUTF8, QByteArray("\xEF\xBB\xBF"), "UTF-8"},
                      ProtocolCase{"Utf16LE", feUnicode_LE, QByteArray("\xFF\xFE"), "UTF-16LE"},
                      ProtocolCase{"Utf16BE", feUnicode_BE, QByteArray("\xFE\xFF"), "UTF-16BE"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
