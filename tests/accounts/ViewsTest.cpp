// The object-class views over entries in memory: property kinds, what New and
// Remove do to an entry, Activated, comma texts and the cached photo.
#include <gtest/gtest.h>

#include <QDateTime>
#include <functional>
#include <memory>

#include "accounts/Groups.h"
#include "accounts/InetOrg.h"
#include "accounts/Posix.h"
#include "accounts/Postfix.h"
#include "accounts/Samba.h"
#include "accounts/AccountTestSupport.h"
#include "directory/LDAPClasses.h"
#include "platform/SysErrors.h"

using vxtest::liveValues;
using vxtest::setRead;

namespace {

// --- Reading the property kinds ------------------------------------------------

struct ReadCase {
  const char* name;
  const char* attribute;
  QStringList stored;  // empty: the entry lacks the attribute
  // Each case turns its property into text, so strings, numbers and flags fit in one table.
  std::function<QString(TLdapEntry*)> read;
  const char* expected;  // nullptr: EConvertError
};
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

QString num(qint64 v) {
  return QString::number(v);
}
QString flag(bool v) {
  return v ? "true" : "false";
}

class PropertyRead : public ::testing::TestWithParam<ReadCase> {};

// The entry has no session, so nothing here reaches a server: the view converts whatever the entry
// holds in memory.
TEST_P(PropertyRead, ReadsKind) {
  const ReadCase& c = GetParam();
  TLdapEntry entry(nullptr, "uid=u,dc=x");
  // Without stored values the attribute is left out altogether, which is what the cases for a
  // missing attribute need.
  if (!c.stored.isEmpty()) setRead(entry, {{c.attribute, c.stored}});
  if (c.expected) {
    EXPECT_EQ(c.read(&entry), QString::fromUtf8(c.expected));
  } else {
    EXPECT_THROW(c.read(&entry), EConvertError);
  }
  // Reading appends the attribute the entry lacked, empty.
  ASSERT_NE(entry.Attributes()->AttributeOf(c.attribute), nullptr);
}

// Missing and zero differ for the time flags: without a value PwdCanChange is false, with 0 it is
// true. Times come back as days counted from 1899-12-30, in which 1970-01-01 is day 25569:
// 4102444800 seconds are 47482 days, and 47482 + 25569 = 73051. That value does not fit in 32
// signed bits, so the case also guards the width of the conversion.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PropertyRead,
    ::testing::Values(
        ReadCase{"stringMissing", "homeDirectory", {},
                 [](TLdapEntry* e) { return TPosixAccount(e).HomeDirectory(); }, ""},
        ReadCase{"stringFirstValue", "description", {"one", "two"},
                 [](TLdapEntry* e) { return TPosixGroup(e).Description(); }, "one"},
        ReadCase{"integerMissing", "uidNumber", {},
                 [](TLdapEntry* e) { return num(TPosixAccount(e).uidNumber()); }, "0"},
        ReadCase{"integer", "gidNumber", {"1500"},
                 [](TLdapEntry* e) { return num(TPosixAccount(e).gidNumber()); }, "1500"},
        ReadCase{"integerNotANumber", "shadowMax", {"never"},
                 [](TLdapEntry* e) { return num(TShadowAccount(e).ShadowMax()); }, nullptr},
        ReadCase{"countMissing", "memberUid", {},
                 [](TLdapEntry* e) { return num(TPosixGroup(e).MembersCount()); }, "0"},
        ReadCase{"countPendingDeletion", "memberUid", {"a", "b"},
                 [](TLdapEntry* e) {
                   TPosixGroup g(e);
                   // The capital A finds the stored a. The removed value keeps its place until the
                   // entry is written: the count stays 2, index 0 reads as empty and b keeps index
                   // 1, so a loop over the members must expect empty texts.
                   g.RemoveMember("A");
                   return num(g.MembersCount()) + "/" + g.Member(0) + "/" + g.Member(1);
                 },
                 "2//b"},
        ReadCase{"commaTextQuotesEveryValue", "mail", {"a@x", "b \"c\"@x"},
                 [](TLdapEntry* e) { return TInetOrgPerson(e).Mail(); },
                 "\"a@x\",\"b \"\"c\"\"@x\""},
        ReadCase{"commaTextSkipsDeleted", "mail", {"a@x", "b@x"},
                 [](TLdapEntry* e) {
                   TMailUser m(e);
                   // The comma text leaves out a removed value, unlike the member count, which
                   // still includes it.
                   m.RemoveAddress("a@x");
                   return m.AsCommaText();
                 },
                 "\"b@x\""},
        ReadCase{"commaTextMissing", "member", {},
                 [](TLdapEntry* e) { return TMailGroup(e).MembersAsCommaText(); }, ""},
        ReadCase{"timeFlagMissing", "sambaPwdCanChange", {},
                 [](TLdapEntry* e) { return flag(TSamba3Account(e).PwdCanChange()); }, "false"},
        ReadCase{"timeFlagZero", "sambaPwdCanChange", {"0"},
                 [](TLdapEntry* e) { return flag(TSamba3Account(e).PwdCanChange()); }, "true"},
        // Without a time the password can be changed at any time.
        ReadCase{"canNotChangeMissing", "sambaPwdCanChange", {},
                 [](TLdapEntry* e) { return flag(TSamba3Account(e).PwdCanNotChange()); }, "false"},
        ReadCase{"canNotChangeZero", "sambaPwdCanChange", {"0"},
                 [](TLdapEntry* e) { return flag(TSamba3Account(e).PwdCanNotChange()); }, "false"},
        ReadCase{"canNotChangeNever", "sambaPwdCanChange", {"2147483647"},
                 [](TLdapEntry* e) { return flag(TSamba3Account(e).PwdCanNotChange()); }, "true"},
        ReadCase{"timeFlagOther", "sambaPwdMustChange", {"2147483647"},
                 [](TLdapEntry* e) { return flag(TSamba3Account(e).PwdMustChange()); }, "false"},
        ReadCase{"timeFlagNotANumber", "sambaPwdMustChange", {"soon"},
                 [](TLdapEntry* e) { return flag(TSamba3Account(e).PwdMustChange()); }, nullptr},
        ReadCase{"unixTimeMissing", "sambaKickoffTime", {},
                 [](TLdapEntry* e) { return num(qint64(TSamba3Account(e).KickoffTime())); }, "-1"},
        ReadCase{"unixTimeBeyond2038", "sambaPwdLastSet", {"4102444800"},
                 [](TLdapEntry* e) { return num(qint64(TSamba3Account(e).PwdLastSet())); },
                 "73051"}),  // 2100-01-01
    [](const auto& info) { return std::string(info.param.name); });

// --- Writing -----------------------------------------------------------------

TEST(PropertyWrite, SettersStoreTextAndEmptyDeletes) {
  TLdapEntry entry(nullptr, "uid=u,dc=x");
  setRead(entry, {{"loginShell", {"/bin/sh"}}, {"uidNumber", {"7"}}});
  TPosixAccount account(&entry);
  // Both views work on the same entry and hold different attributes of it, so their changes gather
  // in one place.
  TSamba3Account samba(&entry);

  // Zero is a value and is stored as text; only an empty text deletes.
  account.SetUidNumber(0);
  EXPECT_EQ(liveValues(entry, "uidNumber"), QStringList{"0"});
  account.SetLoginShell(QString());
  EXPECT_TRUE(liveValues(entry, "loginShell").isEmpty());
  // The attribute stays in the entry with its deleted mark, so the pending deletion is still known
  // when the entry is saved.
  EXPECT_TRUE(entry.GetNamedAttribute("loginShell")->State() & asDeleted);
  samba.SetPwdCanChange(true);
  EXPECT_EQ(liveValues(entry, "sambaPwdCanChange"), QStringList{"0"});
  // False is stored as the largest signed 32-bit number, the value that PwdCanNotChange reads as
  // true.
  samba.SetPwdCanChange(false);
  EXPECT_EQ(liveValues(entry, "sambaPwdCanChange"), QStringList{"2147483647"});
  // 25570.5 less 25569 is 1.5 days, and 1.5 * 86400 gives 129600 seconds.
  samba.SetKickoffTime(25570.5);  // 1970-01-02 12:00
  EXPECT_EQ(liveValues(entry, "sambaKickoffTime"), QStringList{"129600"});
  // A new attribute is sent under the name as the table spells it.
  account.SetCn("User");
  // The lookup ignores case and finds the attribute by cn, while its own name keeps the capital.
  EXPECT_EQ(entry.Attributes()->AttributeOf("cn")->Name(), QString("Cn"));
}

TEST(PropertyWrite, CommaTextAddsItemsAndKeepsValues) {
  TLdapEntry entry(nullptr, "uid=u,dc=x");
  setRead(entry, {{"mail", {"old@x"}}});
  TMailUser mail(&entry);
  // A quoted item may hold a comma; blanks around the separators are skipped.
  mail.SetAsCommaText("\"Doe, John\" , plain ,\"say \"\"hi\"\"\"");
  EXPECT_EQ(liveValues(entry, "mail"), QStringList({"old@x", "Doe, John", "plain", "say \"hi\""}));
  // Two commas in a row give an empty item, blanks at the start give none, and blanks alone
  // separate b from c.
  EXPECT_EQ(SplitCommaText("  a,,b  c"), QStringList({"a", "", "b", "c"}));
}

// --- New and Remove ------------------------------------------------------------

using ViewFactory = std::function<std::unique_ptr<TPropertyObject>(TLdapEntry*)>;

struct ClassCase {
  const char* name;
  ViewFactory make;
  // Compared with its order, so a class that New adds must come at the same place as here.
  QStringList classesAfterNew;
  QList<std::pair<QString, QString>> valuesAfterNew;
  QStringList deletedByRemove;  // read values that Remove deletes
  // Guards against a Remove that takes too much, such as an attribute that other object classes of
  // the entry also use.
  QStringList keptByRemove;     // read values that stay
};
void PrintTo(const ClassCase& c, std::ostream* os) {
  *os << c.name;
}

// Hides the concrete view behind the base class, so one table can hold all of them. T must derive
// from TPropertyObject and be built from an entry pointer.
template <class T>
ViewFactory factory() {
  return [](TLdapEntry* e) { return std::make_unique<T>(e); };
}

class NewAndRemove : public ::testing::TestWithParam<ClassCase> {};

// Goes through both directions on separate entries: New on an empty one, then Remove on one that
// already holds the class and its attributes.
TEST_P(NewAndRemove, ChangeClassesAndTheirAttributes) {
  const ClassCase& c = GetParam();
  {
    TLdapEntry entry(nullptr, "cn=new,dc=x");
    auto view = c.make(&entry);
    EXPECT_FALSE(view->Activated());
    view->New();
    EXPECT_TRUE(view->Activated());  // before anything is written
    EXPECT_EQ(liveValues(entry, "objectclass"), c.classesAfterNew);
    for (const auto& [attribute, value] : c.valuesAfterNew)
      EXPECT_EQ(liveValues(entry, attribute), QStringList{value}) << attribute.toStdString();
  }
  TLdapEntry entry(nullptr, "cn=read,dc=x");
  auto view = c.make(&entry);
  // The class name comes from the view itself, and top is added to show that Remove takes out only
  // the view's own class.
  setRead(entry, {{"objectClass", {"top", view->ObjectClass()}}});
  // Every attribute of both lists gets the value 1, so after Remove the only difference between
  // them is what Remove did.
  for (const QString& a : c.deletedByRemove + c.keptByRemove) setRead(entry, {{a, {"1"}}});
  ASSERT_TRUE(view->Activated());
  view->Remove();
  // The value is still listed, pending deletion, and no longer counts.
  EXPECT_EQ(entry.ObjectClass()->ValueCount(), 2);
  EXPECT_FALSE(view->Activated());
  EXPECT_EQ(liveValues(entry, "objectclass"), QStringList{"top"});
  for (const QString& a : c.deletedByRemove)
    EXPECT_TRUE(liveValues(entry, a).isEmpty()) << a.toStdString();
  for (const QString& a : c.keptByRemove)
    EXPECT_EQ(liveValues(entry, a), QStringList{"1"}) << a.toStdString();
}

// Shadow dates are whole days since 1970, so the seconds are divided by 86400 and the rest is
// dropped: 172805 seconds give day 2.
const QString today = QString::number(QDateTime::currentSecsSinceEpoch() / 86400);

// The POSIX views and the two groupOf views add top along with their class, the others add only
// their own. The same attribute can fall on either side: mail goes with mailUser and mailGroup but
// stays with inetOrgPerson, and displayName goes with the Samba group but stays with the Samba
// account.
INSTANTIATE_TEST_SUITE_P(
    Classes, NewAndRemove,
    ::testing::Values(
        ClassCase{"posixAccount", factory<TPosixAccount>(), {"posixAccount", "top"}, {}, {},
                  {"uidNumber", "homeDirectory"}},
        ClassCase{"posixGroup", factory<TPosixGroup>(), {"posixGroup", "top"}, {}, {},
                  {"memberUid"}},
        ClassCase{"shadowAccount",
                  factory<TShadowAccount>(),
                  {"shadowAccount"},
                  {{"shadowFlag", "0"},
                   {"shadowMin", "0"},
                   {"shadowMax", "99999"},
                   {"shadowWarning", "0"},
                   {"shadowInactive", "99999"},
                   {"shadowLastChange", today},
                   {"shadowExpire", "99999"}},
                  {"shadowFlag", "shadowMin", "shadowMax", "shadowWarning", "shadowInactive",
                   "shadowLastChange", "shadowExpire"},
                  {"userPassword", "description"}},
        ClassCase{"inetOrgPerson", factory<TInetOrgPerson>(), {"inetOrgPerson"}, {}, {},
                  {"mail", "jpegPhoto"}},
        ClassCase{"mailUser", factory<TMailUser>(), {"mailUser"}, {}, {"mail", "maildrop"},
                  {"cn"}},
        ClassCase{"mailGroup", factory<TMailGroup>(), {"mailGroup"}, {}, {"mail", "member"},
                  {"cn", "mailRoutingAddress"}},
        ClassCase{"groupOfUniqueNames", factory<TGroupOfUniqueNames>(),
                  {"groupOfUniqueNames", "top"}, {}, {}, {"uniqueMember"}},
        ClassCase{"groupOfNames", factory<TGroupOfNames>(), {"groupOfNames", "top"}, {}, {},
                  {"member"}},
        ClassCase{"sambaSamAccount",
                  factory<TSamba3Account>(),
                  {"sambaSamAccount"},
                  {{"sambaAcctFlags", "[]"}},
                  {"sambaSID", "sambaNTPassword", "sambaLMPassword", "sambaPwdLastSet",
                   "sambaAcctFlags", "sambaLogonHours", "sambaGroupType"},
                  {"displayName", "uidNumber"}},
        ClassCase{"sambaGroupMapping",
                  factory<TSamba3Group>(),
                  {"sambaGroupMapping"},
                  {{"sambaGroupType", "2"}},
                  {"sambaGroupType", "sambaSID", "displayName"},
                  {"gidNumber", "description"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Members ---------------------------------------------------------------------

TEST(GroupMembers, EachGroupKindUsesItsOwnAttribute) {
  TLdapEntry entry(nullptr, "cn=g,dc=x");
  TGroupOfNames names(&entry);
  TGroupOfUniqueNames unique(&entry);
  // New was not called on either view: adding a member does not depend on the object class being
  // there.
  names.AddMember("uid=a,dc=x");
  unique.AddMember("uid=b,dc=x");
  EXPECT_EQ(liveValues(entry, "member"), QStringList{"uid=a,dc=x"});
  EXPECT_EQ(liveValues(entry, "uniqueMember"), QStringList{"uid=b,dc=x"});
  EXPECT_EQ(names.MembersCount(), 1);
  EXPECT_EQ(names.GetMember(0), "uid=a,dc=x");
  names.RemoveMember("UID=A,DC=X");  // found without regard to case
  EXPECT_TRUE(liveValues(entry, "member").isEmpty());
  // Removing from one view left the other attribute alone, although both lie in the same entry.
  EXPECT_EQ(unique.GetMember(0), "uid=b,dc=x");
}

// --- Photo ------------------------------------------------------------------------

TEST(InetOrgPhoto, KeepsThePictureLoadedBefore) {
  TLdapEntry entry(nullptr, "uid=u,dc=x");
  TInetOrgPerson person(&entry);
  EXPECT_TRUE(person.JPegPhoto().isEmpty());  // never loaded
  // The bytes include a zero, so code that handled the picture as zero-terminated text would cut
  // it short and fail the comparison.
  const QByteArray jpeg = QByteArray::fromHex("ffd8ffe000104a464946") + QByteArray(40, 'x');
  // Creates the attribute without a value, so that the picture can be added below as raw bytes and
  // not as text.
  setRead(entry, {{"jpegPhoto", {}}});
  entry.GetNamedAttribute("jpegPhoto")->AddValue(jpeg);
  // This read also makes the view keep the picture, which the check after the deletion depends on.
  EXPECT_EQ(person.JPegPhoto(), jpeg);
  person.SetJPegPhoto(QByteArray());  // deletes the value
  EXPECT_TRUE(liveValues(entry, "jpegPhoto").isEmpty());
  // The view still returns the picture it loaded although the entry no longer has a live value, so
  // an empty result cannot be used to detect a deletion.
  EXPECT_EQ(person.JPegPhoto(), jpeg);
  const QByteArray other = jpeg + "more";
  person.SetJPegPhoto(other);
  EXPECT_EQ(entry.GetNamedAttribute("jpegPhoto")->Values(0)->Data(), other);
  // The new picture takes the place of the deleted value and is not added as a second one.
  EXPECT_EQ(entry.GetNamedAttribute("jpegPhoto")->ValueCount(), 1);
}

}  // namespace
