// What the user editor works out without a display: name formats and the
// transcoding of user names as tables; the group filters and the applying of
// membership changes against the fixture's slapd, with a user name and a DN
// full of the characters filters give a meaning to.
#include <gtest/gtest.h>

#include <QUuid>
#include <algorithm>
#include <memory>

#include "accounts/User.h"
#include "directory/LDAPClasses.h"
#include "platform/Exception.h"
#include "platform/SysErrors.h"
#include "support/TestServers.h"

using vxtest::TestServers;

namespace {

// --- Name formats -------------------------------------------------------------------

struct FormatCase {
  const char* name;
  const char* format;
  // The inputs are UTF-16 and the expected texts UTF-8 bytes, so a case can hold letters outside
  // ASCII without depending on the encoding of the source file.
  const char16_t* first;
  const char* expected;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in its
// reports instead of the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class NameFormats : public ::testing::TestWithParam<FormatCase> {};

// Only the first name varies between the cases; last name, user name and server are fixed here, so
// the expected texts in the table rely on Smith, jsmith and SRV.
TEST_P(NameFormats, Expand) {
  const FormatCase& c = GetParam();
  const TNameParts parts{QString::fromUtf16(c.first), "Smith", "jsmith", "SRV"};
  EXPECT_EQ(ExpandNameFormat(c.format, parts), QString::fromUtf8(c.expected));
}

// A small letter in a code gives the whole name, a capital its first letter, and a count in
// brackets cuts the whole name: %f[2]%l[3] takes Jo from John and Smi from Smith. A count past the
// end gives the whole name, and 0 or less gives nothing. The count belongs to %f and %l only, so
// the brackets after %u stay as text. In the last case the count of 2 means letters, which are
// four bytes in UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Codes, NameFormats,
    ::testing::Values(FormatCase{"wholeNames", "%f.%l", u"John", "John.Smith"},
                      FormatCase{"initials", "%F%L-%F%l", u"John", "JS-JSmith"},
                      FormatCase{"counted", "%f[2]%l[3]", u"John", "JoSmi"},
                      FormatCase{"countBeyondTheName", "%l[10]", u"John", "Smith"},
                      FormatCase{"countZeroOrLess", "<%f[0]%l[-2]>", u"John", "<>"},
                      FormatCase{"serverAndUser", "\\\\%n\\%u", u"John", "\\\\SRV\\jsmith"},
                      FormatCase{"bracketWithoutCode", "%u[2]", u"John", "jsmith[2]"},
                      FormatCase{"unknownCodesKept", "%x%%y", u"John", "%x%%y"},
                      FormatCase{"percentAtTheEnd", "100%", u"John", "100%"},
                      FormatCase{"emptyFirstName", "%F%f[3].%l", u"", ".Smith"},
                      FormatCase{"nonAscii", "%f[2]", u"\u0414\u043c\u0438\u0442\u0440\u0438\u0439",
                                 "\xd0\x94\xd0\xbc"}),
    [](const auto& info) { return std::string(info.param.name); });

// The two failures have different types: a bracket that never closes is a parameter error with a
// fixed text, while a closed bracket without a number in it is a conversion error.
TEST(NameFormatErrors, UnclosedCountAndCountThatIsNoNumber) {
  const TNameParts parts{"John", "Smith", "jsmith", ""};
  try {
    (void)ExpandNameFormat("%f[2", parts);
    FAIL() << "no error";
  } catch (const EConvertError&) {
    // This handler stands ahead of the one for Exception so that a conversion error is reported as
    // the wrong kind and not merely as a wrong message.
    FAIL() << "conversion error instead of the parameter error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Invalid (Unclosed) parameter!");
  }
  EXPECT_THROW((void)ExpandNameFormat("%l[x]", parts), EConvertError);
  // An empty count is an error, unlike a count of 0, which is a number and gives an empty text.
  EXPECT_THROW((void)ExpandNameFormat("%f[]", parts), EConvertError);
}

// --- Transcoding ----------------------------------------------------------------------

struct TranscodeCase {
  const char* name;
  const char16_t* table;  // nullptr: the default table
  const char16_t* input;
  const char* expected;
};
void PrintTo(const TranscodeCase& c, std::ostream* os) {
  *os << c.name;
}

class Transcoding : public ::testing::TestWithParam<TranscodeCase> {};

// The work has two steps: TranscodeList splits the table text into records, and TranscodeName runs
// a name through them. In the tables U+001E stands between records and U+001F between a record's
// source and its target.
TEST_P(Transcoding, Apply) {
  const TranscodeCase& c = GetParam();
  const QStringList records =
      TranscodeList(c.table ? QString::fromUtf16(c.table) : DefaultTranscodeTable);
  EXPECT_EQ(TranscodeName(QString::fromUtf16(c.input), records), QString::fromUtf8(c.expected));
}

// Records are tried from the last to the first at each position. With a to 1 and then ab to 2,
// abab becomes 22; with the same records swapped, a is tried first and the result is 1b1b.
// Replaced text is not looked at again, so a to ab turns aa into abab and cannot loop. The
// expected text of defaultIsCaseSensitive is split in two literals because the letter a would
// otherwise be read as one more digit of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Tables, Transcoding,
    ::testing::Values(TranscodeCase{"defaultTable", nullptr, u"\u0434\u0446\u044cx", "aeoeuex"},
                      TranscodeCase{"defaultIsCaseSensitive", nullptr, u"\u0414a",
                                    "\xd0\x94"
                                    "a"},
                      TranscodeCase{"emptyName", nullptr, u"", ""},
                      TranscodeCase{"emptyTable", u"", u"abc", "abc"},
                      TranscodeCase{"lastRecordFirst", u"a\u001f1\u001eab\u001f2", u"abab", "22"},
                      TranscodeCase{"shorterLastWins", u"ab\u001f2\u001ea\u001f1", u"abab", "1b1b"},
                      TranscodeCase{"emptySourceIgnored", u"\u001fzz\u001eb\u001fB", u"abc", "aBc"},
                      TranscodeCase{"recordWithoutSeparatorIgnored", u"abc\u001eb\u001fB", u"abc",
                                    "aBc"},
                      TranscodeCase{"targetIsNotScannedAgain", u"a\u001fab", u"aa", "abab"},
                      TranscodeCase{"emptyTargetDrops", u"-\u001f", u"a-b", "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Groups against slapd -------------------------------------------------------------

// A user whose name holds a wildcard and whose DN holds an escaped comma,
// parentheses and a backslash, and groups that hold him, hold someone the
// wildcard would match, or hold someone else.
class GroupFilters : public ::testing::Test {
 protected:
  // Left unescaped in a filter, this name would also match aXb, the member of pg-wild.
  static constexpr const char* kUid = "a*b";

  // Runs once for the suite, so its tests share these groups on the server; a test that changes
  // one of them has to put it back.
  static void SetUpTestSuite() {
    const TestServers& srv = TestServers::instance();
    // The random part gives each run a unit of its own, so entries left by an earlier run on the
    // same server cannot clash with it.
    const QString unit = "usergroups-" + QUuid::createUuid().toString(QUuid::Id128).left(10);
    base_ = new QString("ou=" + unit + "," + srv.baseDn());
    // After the C++ escapes the DN reads cn=Smith\, John (IT) \5C1, whose value is "Smith, John
    // (IT) \1". The backslashes and parentheses must be escaped once more when the DN goes into a
    // filter.
    user_ = new QString("cn=Smith\\, John (IT) \\5C1," + *base_);
    const QString other = "cn=Other," + *base_;
    QString ldif = "dn: " + *base_ + "\nobjectClass: organizationalUnit\nou: " + unit + "\n\n";
    // Appends one LDIF record. The classes and members passed in must end with a line break, since
    // the one added here makes the blank line that closes the record.
    auto group = [&](const QString& cn, const QString& classes, const QString& members) {
      ldif += "dn: cn=" + cn + "," + *base_ + "\ncn: " + cn + "\n" + classes + members + "\n";
    };
    const QString posix = "objectClass: posixGroup\ngidNumber: 3000\n";
    // A Samba group is a posixGroup as well, which is why sg-in and sg-out are also expected when
    // only POSIX groups are asked for.
    const QString samba = posix +
                          "objectClass: sambaGroupMapping\nsambaGroupType: 2\n"
                          "sambaSID: S-1-5-21-1-2-3-4\n";
    group("pg-in", posix, "memberUid: a*b\n");
    group("pg-wild", posix, "memberUid: aXb\n");
    group("sg-in", samba, "memberUid: a*b\n");
    group("sg-out", samba, "memberUid: other\n");
    group("gon-in", "objectClass: groupOfNames\n", "member: " + *user_ + "\n");
    group("gon-out", "objectClass: groupOfNames\n", "member: " + other + "\n");
    group("gun-in", "objectClass: groupOfUniqueNames\n", "uniqueMember: " + *user_ + "\n");
    group("mg-in", "objectClass: mailGroup\n", "member: " + *user_ + "\n");
    group("mg-out", "objectClass: mailGroup\n", "member: " + other + "\n");
    QString out;
    // The unit comes first in the LDIF because a server refuses an entry whose parent does not
    // exist yet.
    ASSERT_TRUE(vxtest::ldapModify(srv, ldif, &out)) << out.toStdString();
  }
  static void TearDownTestSuite() {
    delete base_;
    delete user_;
    base_ = user_ = nullptr;
  }

  // Each test gets its own session, so a test may change session.Base without restoring it. It is
  // bound as the administrator because the tests write groups.
  void SetUp() override {
    const TestServers& srv = TestServers::instance();
    session.SetServer(srv.ldapHost());
    session.SetPort(srv.ldapPort());
    session.SetUser(srv.adminDn());
    session.SetPassword(srv.adminPassword());
    session.Base = *base_;
    session.Connect();
  }

  // The cn of every group the filter finds, sorted.
  QStringList found(const QString& filter) {
    TLdapEntryList list;
    session.Search(filter, *base_, 2, {"cn"}, false, &list);
    QStringList cns;
    for (TLdapEntry* e : list) cns << e->GetNamedAttribute("cn")->AsString();
    // A server promises no order for the entries it returns; sorting lets the tests compare whole
    // lists, so the expected lists must be sorted too.
    cns.sort();
    return cns;
  }

  // Reads the group from the server through a new entry, so it shows what was really written. The
  // values keep the order the server gives, and an attribute the group lacks gives an empty list.
  QStringList valuesOf(const QString& cn, const QString& attribute) {
    TLdapEntry e(&session, "cn=" + cn + "," + *base_);
    e.Read();
    QStringList out;
    TLdapAttribute* a = e.Attributes()->AttributeOf(attribute);
    for (int i = 0; a && i < a->ValueCount(); ++i) out << a->Values(i)->AsString();
    return out;
  }

  static QString* base_;
  static QString* user_;
  TLDAPSession session;
};

QString* GroupFilters::base_ = nullptr;
QString* GroupFilters::user_ = nullptr;

TEST_F(GroupFilters, EachKindFindsExactlyItsGroups) {
  struct Case {
    int kind;
    QStringList members;
    QStringList others;
  };
  const Case cases[] = {
      {gkAllGroups,
       {"gon-in", "gun-in", "mg-in", "pg-in", "sg-in"},
       {"gon-out", "mg-out", "pg-wild", "sg-out"}},
      {gkPosixGroups, {"pg-in", "sg-in"}, {"pg-wild", "sg-out"}},
      {gkSambaGroups, {"sg-in"}, {"sg-out"}},
      {gkMailGroups, {"mg-in"}, {"mg-out"}},
      // Out of range: all groups.
      {7,
       {"gon-in", "gun-in", "mg-in", "pg-in", "sg-in"},
       {"gon-out", "mg-out", "pg-wild", "sg-out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Whole lists are compared, so a group too many fails as well as one missing. If the star in
    // the name were not escaped, pg-wild would move from the second list to the first.
    EXPECT_EQ(found(MemberGroupsFilter(c.kind, kUid, *user_)), c.members);
    EXPECT_EQ(found(NonMemberGroupsFilter(c.kind, kUid, *user_)), c.others);
  }
}

TEST_F(GroupFilters, MembershipAttributeByClass) {
  struct Case {
    const char* cn;
    const char* attribute;
    // True where the group holds its members by DN, false where it holds them by user name.
    bool byDn;
  };
  for (const Case& c : {Case{"pg-in", "memberUid", false}, Case{"sg-in", "memberUid", false},
                        Case{"gon-in", "member", true}, Case{"mg-in", "member", true},
                        Case{"gun-in", "uniqueMember", true}}) {
    TLdapEntry group(&session, QString("cn=%1,").arg(c.cn) + *base_);
    group.Read();
    // The group is read beforehand because the choice of attribute depends on its object classes.
    // A mailGroup shares member with groupOfNames, and both take the DN, while memberUid takes the
    // bare user name.
    const TGroupMembership m = GroupMembership(&group, kUid, *user_);
    EXPECT_EQ(m.Attribute, c.attribute) << c.cn;
    EXPECT_EQ(m.Value, c.byDn ? *user_ : QString(kUid)) << c.cn;
  }
}

// Counters that came back to 0 change nothing; a group that fails is named
// and does not stop the rest, and the groups written are not written again.
TEST_F(GroupFilters, ChangesAppliedOnceInRecordOrder) {
  const TMemberNames user{"applied", "uid=applied," + *base_};
  const QString missing = "cn=gone," + *base_;
  TGroupChanges changes;
  EXPECT_FALSE(changes.Made());
  changes.Make({"cn=pg-in," + *base_, "cn=gon-out," + *base_});
  // A second Make has no effect: the group named here must show no counter afterwards.
  changes.Make({"cn=ignored," + *base_});
  changes.Change("cn=pg-wild," + *base_, 1);
  changes.Change("cn=gun-in," + *base_, 1);
  // The group that does not exist stands between two that do, so the write to mg-out proves that
  // the run went on after the failure.
  changes.Change(missing, 1);
  changes.Change("cn=mg-out," + *base_, 1);
  // Added and taken out again before the save.
  changes.Change("cn=pg-in," + *base_, 1);
  // The counter goes from 0 to 1 and back to 0, which takes pg-in off the pending list although it
  // was touched.
  changes.Change("cn=pg-in," + *base_, -1);
  EXPECT_TRUE(changes.Made());
  EXPECT_EQ(changes.Counter("cn=ignored," + *base_), 0);
  EXPECT_EQ(changes.Pending(), (QStringList{"cn=pg-wild," + *base_, "cn=gun-in," + *base_, missing,
                                            "cn=mg-out," + *base_}));

  try {
    // The same names are passed as old and new, so only the counters lead to writes.
    changes.Apply(&session, user, user);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_TRUE(e.Message.contains(missing)) << e.Message.toStdString();
    EXPECT_FALSE(e.Message.contains("mg-out")) << e.Message.toStdString();
  }
  // A written group loses its counter, while the failed one keeps it and would be tried again by
  // the next Apply.
  EXPECT_EQ(changes.Pending(), QStringList{missing});
  EXPECT_EQ(valuesOf("pg-wild", "memberUid"), (QStringList{"aXb", user.Uid}));
  QStringList unique = valuesOf("gun-in", "uniqueMember");
  // One DN can be spelled in several ways, for instance with a backslash written as \5C or
  // doubled, so both sides are normalized before they are compared.
  std::transform(unique.begin(), unique.end(), unique.begin(), NormalizedDn);
  EXPECT_EQ(unique, (QStringList{NormalizedDn(*user_), NormalizedDn(user.Dn)}));
  EXPECT_EQ(valuesOf("mg-out", "member"), (QStringList{"cn=Other," + *base_, user.Dn}));

  // The failed group taken out: nothing is written twice (the server would
  // refuse a value it holds).
  changes.Change(missing, -1);
  // With every counter at 0 this must return without an exception; one would end the test as
  // failed.
  changes.Apply(&session, user, user);
  EXPECT_TRUE(changes.Pending().isEmpty());
  EXPECT_EQ(valuesOf("pg-in", "memberUid"), QStringList{kUid});

  // And removing takes exactly the user's value.
  changes.Change("cn=pg-wild," + *base_, -1);
  changes.Change("cn=mg-out," + *base_, -1);
  changes.Change("cn=gun-in," + *base_, -1);
  changes.Apply(&session, user, user);
  // The value aXb stays, and the groups are back to what the suite set up.
  EXPECT_EQ(valuesOf("pg-wild", "memberUid"), QStringList{"aXb"});
  EXPECT_EQ(valuesOf("mg-out", "member"), QStringList{"cn=Other," + *base_});
  unique = valuesOf("gun-in", "uniqueMember");
  std::transform(unique.begin(), unique.end(), unique.begin(), NormalizedDn);
  EXPECT_EQ(unique, QStringList{NormalizedDn(*user_)});
}

// A group that was to lose the user and does not hold him is named, once;
// the other groups are written.
TEST_F(GroupFilters, RemovingAMemberThatIsNotThereIsReported) {
  const TMemberNames user{"absent", "uid=absent," + *base_};
  TGroupChanges changes;
  changes.Change("cn=pg-wild," + *base_, -1);
  changes.Change("cn=gon-out," + *base_, -1);
  // The one change that can succeed comes last, behind two that fail, to show that neither stops
  // the run.
  changes.Change("cn=sg-out," + *base_, 1);
  try {
    changes.Apply(&session, user, user);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    const std::string m = e.Message.toStdString();
    EXPECT_TRUE(e.Message.contains("cn=pg-wild," + *base_)) << m;
    EXPECT_TRUE(e.Message.contains("cn=gon-out," + *base_)) << m;
    EXPECT_FALSE(e.Message.contains("sg-out")) << m;
  }
  // A removal that found no such member is not kept for another try, unlike the change to a group
  // that does not exist: the user is already out of the group.
  EXPECT_TRUE(changes.Pending().isEmpty());
  EXPECT_EQ(valuesOf("pg-wild", "memberUid"), QStringList{"aXb"});
  EXPECT_EQ(valuesOf("gon-out", "member"), QStringList{"cn=Other," + *base_});
  EXPECT_EQ(valuesOf("sg-out", "memberUid"), (QStringList{"other", "absent"}));
  // Restores sg-out for the other tests. This Apply must not throw, which also shows that the two
  // reported removals are not repeated.
  changes.Change("cn=sg-out," + *base_, -1);
  changes.Apply(&session, user, user);
  EXPECT_EQ(valuesOf("sg-out", "memberUid"), QStringList{"other"});
}

// New names: the groups that hold the old ones under the base get the new
// ones in their place, whichever attribute holds them; the DN is matched in
// any of its spellings.
TEST_F(GroupFilters, NewNamesTakeThePlaceOfTheOld) {
  const QString unit = "renamed," + *base_;
  const TMemberNames before{"mover", "uid=mover,ou=" + unit};
  const TMemberNames after{"moved", "uid=moved,ou=" + unit};
  QString ldif = "dn: ou=" + unit + "\nobjectClass: organizationalUnit\nou: renamed\n\n";
  auto group = [&](const QString& cn, const QString& lines) {
    ldif += "dn: cn=" + cn + ",ou=" + unit + "\ncn: " + cn + "\n" + lines + "\n";
  };
  group("posix", "objectClass: posixGroup\ngidNumber: 3100\nmemberUid: x\nmemberUid: mover\n");
  // The same DN as before.Dn, but with capital attribute types and a blank after the comma; a
  // plain text comparison would miss it.
  group("names", "objectClass: groupOfNames\nmember: UID=mover, OU=renamed," + *base_ + "\n");
  group("unique", "objectClass: groupOfUniqueNames\nuniqueMember: " + before.Dn + "\n");
  group("other", "objectClass: posixGroup\ngidNumber: 3101\nmemberUid: someone\n");
  QString out;
  ASSERT_TRUE(vxtest::ldapModify(TestServers::instance(), ldif, &out)) << out.toStdString();
  // slapd gives an entry a new entryCSN at each write, so an equal value after Apply proves that
  // the group without the old name was not written at all. It has to be fetched before Apply.
  const QString otherCsn = session.Lookup("cn=other,ou=" + unit, "(objectclass=*)", "entryCSN", 0);
  // Apply looks for holders of the old names under the session's base, so this limits the renaming
  // to the new unit.
  session.Base = "ou=" + unit;
  TGroupChanges changes;
  // No counter is set; the difference between the old and the new names alone causes the writes.
  changes.Apply(&session, before, after);
  auto values = [&](const QString& cn, const QString& attribute) {
    // valuesOf puts cn= in front and the suite's base behind, so the inner unit is passed as part
    // of the name.
    return valuesOf(cn + ",ou=renamed", attribute);
  };
  EXPECT_EQ(values("posix", "memberUid"), (QStringList{"x", "moved"}));
  EXPECT_EQ(values("names", "member"), QStringList{after.Dn});
  EXPECT_EQ(values("unique", "uniqueMember"), QStringList{after.Dn});
  EXPECT_EQ(session.Lookup("cn=other,ou=" + unit, "(objectclass=*)", "entryCSN", 0), otherCsn);
}

}  // namespace
