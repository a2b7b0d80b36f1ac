/*
 * Tests the in-memory LDAP entry: its attributes and values, the pending change each value carries
 * as a ModOp, and the lists, tree nodes and reply merging built around it. Many tests start from
 * browsed(), which fills an entry while it is in the reading state so that its values count as
 * unchanged, and then edit it and check ModOps and state flags. No test needs a server; entries
 * are built with a null first argument.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>

#include "directory/EntryBlock.h"
#include "directory/EntryNode.h"
#include "directory/LDAPClasses.h"

namespace {

// A browsed entry as a read leaves it, built without a server.
std::unique_ptr<TLdapEntry> browsed(const QString& dn,
                                    const QList<QPair<QString, QStringList>>& attrs) {
  auto e = std::make_unique<TLdapEntry>(nullptr, dn);
  // The reading state has to be set before values are added: outside it AddValue marks a value as
  // a pending add. The switch to esBrowse comes last, so that edits made by the test are recorded
  // as changes.
  e->SetState(esReading);
  for (const auto& a : attrs) {
    TLdapAttribute* attr = e->Attributes()->Add(a.first);
    attr->SetState(asBrowse);
    for (const QString& v : a.second) attr->AddValue(v);
  }
  e->SetState(esBrowse);
  return e;
}

// Collects the ModOps in value order, including those of deleted and absent values, which keep
// their place in the attribute.
std::vector<int> modOps(TLdapAttribute* a) {
  std::vector<int> r;
  for (int i = 0; i < a->ValueCount(); ++i) r.push_back(a->Values(i)->ModOp());
  return r;
}

}  // namespace

TEST(LdapEntry, NewEntryAndFirstValue) {
  TLdapEntry e(nullptr, "cn=x,dc=example,dc=com");
  EXPECT_EQ(e.State(), TLdapEntryStates(esNew));
  TLdapAttributeData* v = e.GetNamedAttribute("cn")->AddValue("x");
  // Adding a value sets the modified flag next to esNew and does not replace it.
  EXPECT_EQ(e.State(), TLdapEntryStates(esNew | esModified));
  EXPECT_EQ(v->ModOp(), ModOpAdd);
  EXPECT_TRUE(v->Utf8());
}

TEST(LdapEntry, ReadValuesAreUnchanged) {
  auto e = browsed("cn=a,dc=x", {{"cn", {"a"}}, {"mail", {"a@x", "b@x"}}});
  EXPECT_EQ(e->State(), TLdapEntryStates(esBrowse));
  EXPECT_EQ(modOps(e->Attributes()->Items(1)), (std::vector<int>{-1, -1}));
  EXPECT_EQ(e->Attributes()->Items(1)->State(), TLdapAttributeStates(asBrowse));
}

// One row per start ModOp and action: the ModOp of the value and of its sibling
// afterwards. The sibling starts unchanged (-1) except where named.
struct ModOpCase {
  const char* name;
  // The codes are -2 absent, -1 unchanged, 0 add, 1 delete and 2 replace; the last three are the
  // numbers of the LDAP modify operations.
  int from;
  int siblingFrom;
  enum Action { SetOther, SetEqual, Delete } action;
  int to;
  int siblingTo;
  // Whether the attribute as a whole carries asDeleted afterwards.
  bool attrDeleted;
};
void PrintTo(const ModOpCase& c, std::ostream* os) {
  *os << c.name;
}

class LdapModOp : public ::testing::TestWithParam<ModOpCase> {};

TEST_P(LdapModOp, Transition) {
  const ModOpCase& c = GetParam();
  auto e = browsed("cn=a,dc=x", {{"description", {"one", "two"}}});
  TLdapAttribute* a = e->Attributes()->Items(0);
  TLdapAttributeData* v = a->Values(0);
  TLdapAttributeData* sibling = a->Values(1);
  // The start state is forced directly, so a row does not depend on the edits that would normally
  // lead to it.
  v->SetModOp(c.from);
  sibling->SetModOp(c.siblingFrom);
  int changes = 0;
  // Installed after the setup, so that only the action under test is counted.
  e->OnChange = [&](TLdapAttributeData*) { ++changes; };
  switch (c.action) {
    case ModOpCase::SetOther:
      v->SetAsString("other");
      break;
    case ModOpCase::SetEqual:
      v->SetAsString("one");
      break;
    case ModOpCase::Delete:
      v->Delete();
      break;
  }
  EXPECT_EQ(v->ModOp(), c.to);
  EXPECT_EQ(sibling->ModOp(), c.siblingTo);
  EXPECT_EQ(bool(a->State() & asDeleted), c.attrDeleted);
  // Deleting a value that is already absent is the one silent case. The other rows report exactly
  // one change, even where the value ends as it began, as in unchangedSetEqual.
  EXPECT_EQ(changes, c.from == ModOpAbsent && c.action == ModOpCase::Delete ? 0 : 1);
  // Only present values read as text.
  EXPECT_EQ(v->AsString().isEmpty(), !v->IsPresent());
}

// A replace writes the attribute's whole value set, so changing one unchanged value to other text
// takes the unchanged sibling along: -1, -1 becomes 2, 2. An added value can be edited without
// that and stays 0, and its deletion gives -2 because the server never had it. Setting a deleted
// value back to its original text returns it to -1. An absent value that is filled becomes an add,
// or joins the replace set if its sibling is in one.
INSTANTIATE_TEST_SUITE_P(
    Table, LdapModOp,
    ::testing::Values(
        ModOpCase{"absentSetOther", -2, -1, ModOpCase::SetOther, 0, -1, false},
        ModOpCase{"absentSetEqual", -2, -1, ModOpCase::SetEqual, 0, -1, false},
        ModOpCase{"absentDelete", -2, -1, ModOpCase::Delete, -2, -1, false},
        ModOpCase{"absentSetOtherInReplace", -2, 2, ModOpCase::SetOther, 2, 2, false},
        ModOpCase{"unchangedSetOther", -1, -1, ModOpCase::SetOther, 2, 2, false},
        ModOpCase{"unchangedSetEqual", -1, -1, ModOpCase::SetEqual, -1, -1, false},
        ModOpCase{"unchangedDelete", -1, -1, ModOpCase::Delete, 1, -1, false},
        ModOpCase{"unchangedDeleteLast", -1, 1, ModOpCase::Delete, 1, 1, true},
        ModOpCase{"addSetOther", 0, -1, ModOpCase::SetOther, 0, -1, false},
        ModOpCase{"addSetEqual", 0, -1, ModOpCase::SetEqual, 0, -1, false},
        ModOpCase{"addDelete", 0, -1, ModOpCase::Delete, -2, -1, false},
        ModOpCase{"deleteSetOther", 1, -1, ModOpCase::SetOther, 2, 2, false},
        ModOpCase{"deleteSetEqual", 1, -1, ModOpCase::SetEqual, -1, -1, false},
        ModOpCase{"deleteDelete", 1, -1, ModOpCase::Delete, 1, -1, false},
        // Switching to replace: a deleted sibling stays out of the replace set.
        ModOpCase{"unchangedSetOtherDeletedSibling", -1, 1, ModOpCase::SetOther, 2, -2, false},
        ModOpCase{"unchangedSetOtherAbsentSibling", -1, -2, ModOpCase::SetOther, 2, -2, false},
        ModOpCase{"replaceSetOther", 2, 2, ModOpCase::SetOther, 2, 2, false},
        ModOpCase{"replaceSetEqual", 2, 2, ModOpCase::SetEqual, 2, 2, false},
        // Out of the replace set: gone after the write, not present.
        ModOpCase{"replaceDeleteOtherKeeps", 2, 2, ModOpCase::Delete, -2, 2, false},
        // The last value of the set: the attribute is deleted.
        ModOpCase{"replaceDeleteLast", 2, -2, ModOpCase::Delete, 1, -2, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LdapEntry, ChangeFlagsAndSameTextTwice) {
  auto e = browsed("cn=a,dc=x", {{"title", {"boss"}}});
  TLdapAttribute* a = e->Attributes()->Items(0);
  int changes = 0;
  e->OnChange = [&](TLdapAttributeData*) { ++changes; };
  a->SetAsString("chief");
  EXPECT_EQ(modOps(a), std::vector<int>{2});
  EXPECT_TRUE(a->State() & asModified);
  EXPECT_TRUE(e->State() & esModified);
  a->SetAsString("chief");
  EXPECT_EQ(modOps(a), std::vector<int>{2});
  // Setting the same text again leaves the ModOp alone but still reports a change.
  EXPECT_EQ(changes, 2);
}

TEST(LdapEntry, DeletingAddedValueMakesItAbsent) {
  auto e = browsed("cn=a,dc=x", {{"mail", {"a@x"}}});
  TLdapAttribute* a = e->Attributes()->Items(0);
  TLdapAttributeData* v = a->AddValue("b@x");
  v->Delete();
  // The added value was never on the server, so it becomes absent and leaves no delete to send.
  EXPECT_EQ(v->ModOp(), ModOpAbsent);
  EXPECT_EQ(v->AsString(), QString());
  EXPECT_FALSE(a->State() & asDeleted);
  // Deleting the only present value deletes the attribute; new bytes revive it.
  a->Values(0)->Delete();
  EXPECT_TRUE(a->State() & asDeleted);
  // New bytes in a deleted value make the attribute present again, so the flag has to go.
  a->Values(0)->SetAsString("c@x");
  EXPECT_FALSE(a->State() & asDeleted);
}

TEST(LdapEntry, WholeAttributeDeleteAndEmptyText) {
  auto e = browsed("cn=a,dc=x", {{"mail", {"a@x", "b@x"}}});
  TLdapAttribute* a = e->Attributes()->Items(0);
  // Empty text deletes every value, not just the first.
  a->SetAsString(QString());
  EXPECT_TRUE(a->State() & asDeleted);
  EXPECT_EQ(modOps(a), (std::vector<int>{1, 1}));
  // Empty() goes by present values: the two deleted ones are still held, as their ModOps show.
  EXPECT_TRUE(a->Empty());
}

TEST(LdapEntry, AddValueMatchesBytesNotCase) {
  auto e = browsed("cn=a,dc=x", {{"description", {"abc"}}});
  TLdapAttribute* a = e->Attributes()->Items(0);
  a->AddValue("ABC");  // case-exact attributes may hold both
  ASSERT_EQ(a->ValueCount(), 2);
  EXPECT_EQ(a->Values(1)->AsString(), "ABC");
  EXPECT_EQ(a->Values(1)->ModOp(), ModOpAdd);
  EXPECT_EQ(a->Values(0)->ModOp(), ModOpUnchanged);
  a->AddValue("abc");  // the same bytes: no third value
  EXPECT_EQ(a->ValueCount(), 2);
  // IndexOf by text ignores case and finds the later of two.
  EXPECT_EQ(a->IndexOf("abc"), 1);
  // The overload taking bytes is exact, so it finds "abc" at 0, where the search by text stopped
  // at "ABC".
  EXPECT_EQ(a->IndexOf(QByteArray("abc")), 0);
  EXPECT_EQ(a->IndexOf("none"), -1);
}

TEST(LdapEntry, AttributeLookup) {
  TLdapEntry e(nullptr, "cn=a,dc=x");
  // AttributeOf only looks and returns null on a miss, as the count of 0 confirms, while
  // GetNamedAttribute creates the missing attribute.
  EXPECT_EQ(e.Attributes()->AttributeOf("mail"), nullptr);
  EXPECT_EQ(e.Attributes()->Count(), 0);
  TLdapAttribute* mail = e.GetNamedAttribute("mail");
  EXPECT_EQ(e.Attributes()->Count(), 1);
  EXPECT_EQ(e.GetNamedAttribute("MAIL"), mail);
  EXPECT_EQ(e.Attributes()->AttributeOf("Mail"), mail);
  // An index past the values gives null, but one past the attributes throws, so callers have to
  // handle the two differently.
  EXPECT_EQ(mail->Values(0), nullptr);
  EXPECT_THROW(e.Attributes()->Items(5), std::out_of_range);
  // ASCII folding only: a dotless i is no "I".
  EXPECT_FALSE(SameAttributeName(QString::fromUtf8("mail\u0131"), "MAILI"));
  EXPECT_TRUE(SameAttributeName("objectClass", "OBJECTCLASS"));
}

struct DataTypeCase {
  const char* name;
  // Rows holding a zero byte pass a length, because a QByteArray made from a bare literal ends at
  // the first zero.
  QByteArray bytes;
  TDataType type;
};
void PrintTo(const DataTypeCase& c, std::ostream* os) {
  *os << c.name;
}

class LdapDataType : public ::testing::TestWithParam<DataTypeCase> {};

TEST_P(LdapDataType, OfFirstValue) {
  TLdapEntry e(nullptr, "cn=a");
  TLdapAttribute* a = e.GetNamedAttribute("x");
  a->AddValue(GetParam().bytes);
  EXPECT_EQ(a->DataType(), GetParam().type);
  // Kept once worked out.
  a->Values(0)->SetAsString("text");
  EXPECT_EQ(a->DataType(), GetParam().type);
}

// One zero at the end is still text, while a zero inside makes the value binary. The last two rows
// are invalid UTF-8: C3 must be followed by a continuation byte, which 28 is not, and 80 is a
// continuation byte with nothing before it.
INSTANTIATE_TEST_SUITE_P(
    Table, LdapDataType,
    ::testing::Values(DataTypeCase{"text", "h\xc3\xa9llo", dtText},
                      DataTypeCase{"trailingZero", QByteArray("abc\0", 4), dtText},
                      DataTypeCase{"innerZero", QByteArray("ab\0c", 4), dtBinary},
                      DataTypeCase{"jpeg", QByteArray("\xff\xd8\xff\xe0", 4), dtJpeg},
                      DataTypeCase{"cert", QByteArray("\x30\x82\x01\x0a", 4), dtCert},
                      DataTypeCase{"badUtf8", QByteArray("\xc3\x28", 2), dtBinary},
                      DataTypeCase{"oneByte", QByteArray("\x80", 1), dtBinary}),
    [](const auto& info) { return std::string(info.param.name); });

// Each value is of its own kind; the attribute's is that of its first value
// with bytes, and a value without bytes takes the attribute's.
TEST(LdapEntry, EveryValueHasItsOwnDataType) {
  auto e = browsed("cn=a,dc=x", {{"userPassword", {"plain"}}});
  TLdapAttribute* a = e->Attributes()->Items(0);
  TLdapAttributeData* bytes = a->AddValue(QByteArray("\xe9t\xe9"));
  EXPECT_EQ(a->Values(0)->DataType(), dtText);
  EXPECT_EQ(bytes->DataType(), dtBinary);
  // Binary values are shown as base64: the bytes E9 74 E9 give "6XTp".
  EXPECT_EQ(ValueToText(bytes), "6XTp");
  EXPECT_EQ(a->DataType(), dtText);
  EXPECT_EQ(a->AddValue()->DataType(), dtText);
  // A value's own type follows its bytes, in contrast to the attribute's, which the test above
  // shows is kept once worked out.
  bytes->SetAsString("now text");
  EXPECT_EQ(bytes->DataType(), dtText);
}

TEST(LdapEntry, ValueToTextAndStreams) {
  TLdapEntry e(nullptr, "cn=a");
  TLdapAttribute* photo = e.GetNamedAttribute("jpegPhoto");
  TLdapAttributeData* v = photo->AddValue(QByteArray("\xff\xd8\x01", 3));
  EXPECT_EQ(ValueToText(v), "/9gB");
  EXPECT_EQ(ValueToText(e.GetNamedAttribute("cn")->AddValue("x")), "x");

  QBuffer out;
  out.open(QIODevice::ReadWrite);
  v->SaveToStream(&out);
  EXPECT_EQ(out.data(), QByteArray("\xff\xd8\x01", 3));
  QBuffer in;
  in.setData("new bytes");
  in.open(QIODevice::ReadOnly);
  v->LoadFromStream(&in);
  EXPECT_EQ(v->Data(), QByteArray("new bytes"));
  QBuffer empty;
  empty.open(QIODevice::ReadOnly);
  // The value was a pending add, so deleting it through an empty stream leaves it absent and not
  // marked for deletion.
  v->LoadFromStream(&empty);  // size 0 deletes
  EXPECT_EQ(v->ModOp(), ModOpAbsent);
}

TEST(LdapEntry, LegacyCodePageText) {
  // The code page is a shared setting that stays in force until the next call, so the checks
  // depend on the order of these lines; the test ends with 1252 set.
  SetLegacyCodePage(1251);
  EXPECT_EQ(EncodeLegacyText(QString::fromUtf8("Привет")), QByteArray("\xcf\xf0\xe8\xe2\xe5\xf2"));
  EXPECT_EQ(DecodeLegacyText("\xcf\xf0\xe8\xe2\xe5\xf2"), QString::fromUtf8("Привет"));
  SetLegacyCodePage(1252);
  EXPECT_EQ(LegacyCodePage(), 1252);
  // Byte 80 tells code page 1252 from Latin-1, where it is a control character and not the euro
  // sign.
  EXPECT_EQ(DecodeLegacyText("\x80"), QString::fromUtf8("€"));
  TLdapEntry e(nullptr, "cn=a");
  TLdapAttributeData* v = e.GetNamedAttribute("cn")->AddValue();
  // With UTF-8 off, text goes through the legacy code page in both directions, so "é" is stored as
  // the single byte E9.
  v->SetUtf8(false);
  v->SetAsString(QString::fromUtf8("café"));
  EXPECT_EQ(v->Data(), QByteArray("caf\xe9"));
  EXPECT_EQ(v->AsString(), QString::fromUtf8("café"));
}

TEST(LdapEntrySetdn, NotBrowsedOnlyStoresDn) {
  TLdapEntry e(nullptr, "cn=a,dc=x");
  // An entry that was not browsed takes the new DN as it is: no naming attribute is created and no
  // modified flag is set.
  e.Setdn("cn=b,dc=x");
  EXPECT_EQ(e.dn(), "cn=b,dc=x");
  EXPECT_EQ(e.Attributes()->Count(), 0);
  EXPECT_EQ(e.State(), TLdapEntryStates(esNew));
}

TEST(LdapEntrySetdn, BrowsedBecomesNewCopy) {
  auto e = browsed("cn=a,dc=x", {{"cn", {"a", "alias"}}, {"mail", {"a@x", "gone@x"}}});
  // Deleted before the rename, to show that the copy takes over present values only.
  e->Attributes()->Items(1)->Values(1)->Delete();
  e->Setdn("cn=b\\2C c,ou=y,dc=x");
  EXPECT_EQ(e->State(), TLdapEntryStates(esNew | esModified));
  TLdapAttribute* cn = e->Attributes()->Items(0);
  // The unescaped value of the new RDN replaces the old naming value "a" in place, while "alias"
  // is kept. Both become adds, as nothing of the new entry exists on the server yet.
  EXPECT_EQ(cn->Values(0)->AsString(), "b, c");
  EXPECT_EQ(cn->State(), TLdapAttributeStates(asNew | asModified));
  EXPECT_EQ(modOps(cn), (std::vector<int>{0, 0}));
  // Deleted values are dropped.
  EXPECT_EQ(e->Attributes()->Items(1)->ValueCount(), 1);
}

TEST(LdapEntrySetdn, NamingValueIsMadePresent) {
  auto e = browsed("uid=a,dc=x", {{"uid", {"a"}}});
  // The new RDN names an attribute the entry lacks, so Setdn has to create it with the value
  // "Bob".
  e->Setdn("cn=Bob,dc=x");
  TLdapAttribute* cn = e->Attributes()->AttributeOf("cn");
  ASSERT_NE(cn, nullptr);
  EXPECT_EQ(cn->AsString(), "Bob");
  EXPECT_EQ(cn->Values(0)->ModOp(), ModOpAdd);
}

TEST(LdapEntrySetdn, CaseChangeRules) {
  auto e = browsed("cn=a,dc=x", {{"cn", {"a"}}});
  e->Setdn("CN=A,dc=x");  // the first RDN differs exactly: rewritten
  EXPECT_EQ(e->Attributes()->Items(0)->AsString(), "A");
  EXPECT_TRUE(e->State() & esNew);

  auto f = browsed("cn=a,dc=x", {{"cn", {"a"}}});
  // The DN is compared exactly, so a change of case in the parent part is enough to make a new
  // entry, though the unchanged first RDN leaves the value of cn alone.
  f->Setdn("cn=a,DC=x");  // elsewhere: a new entry, naming attribute untouched
  EXPECT_EQ(f->Attributes()->Items(0)->AsString(), "a");
  EXPECT_TRUE(f->State() & esNew);
  f->Setdn("cn=a,DC=x");  // same text: nothing
  EXPECT_EQ(f->dn(), "cn=a,DC=x");
}

TEST(LdapEntry, CloneCopiesValuesAndStates) {
  auto e = browsed("cn=a,dc=x", {{"cn", {"a"}}, {"mail", {"a@x", "b@x"}}});
  e->Attributes()->Items(1)->Values(0)->SetAsString("c@x");
  // An attribute without values is copied as well, hence the count of 3 below.
  e->GetNamedAttribute("empty");
  TLdapEntry to(nullptr, "cn=copy");
  e->Clone(&to);
  ASSERT_EQ(to.Attributes()->Count(), 3);
  TLdapAttribute* mail = to.Attributes()->Items(1);
  EXPECT_EQ(mail->ValueCount(), 2);
  EXPECT_EQ(mail->Values(0)->AsString(), "c@x");
  // The ModOps are copied as they stand: changing one mail value had put both into the replace
  // set, and the copy shows 2, 2 and not two adds.
  EXPECT_EQ(modOps(mail), (std::vector<int>{2, 2}));
  EXPECT_EQ(to.Attributes()->Items(2)->ValueCount(), 0);
}

// What an editor that gives up added goes; what it changed comes back, in
// place, so that others holding the attributes and values keep them.
TEST(LdapEntry, RestoreStatePutsBackInPlace) {
  auto e = browsed("cn=a,dc=x", {{"objectClass", {"person"}}, {"mail", {"a@x", "b@x"}}});
  TLdapAttribute* classes = e->ObjectClass();
  TLdapAttribute* mail = e->GetNamedAttribute("mail");
  // The snapshot has to bring back this pending empty value too, so it is created before
  // SaveState.
  TLdapAttributeData* placeholder = mail->AddValue();  // someone's empty value, pending add
  const std::vector<int> mailOps = modOps(mail);
  const auto saved = e->SaveState();

  // The edits cover the ways an entry can change: a value added, replaced, deleted, filled or
  // appended, and a whole new attribute.
  classes->AddValue("posixAccount");
  mail->Values(0)->SetAsString("c@x");
  mail->Values(1)->Delete();
  placeholder->SetAsString("filled");
  mail->AddValue("d@x");
  e->GetNamedAttribute("uid")->AddValue("new");
  ASSERT_TRUE(e->State() & esModified);

  e->RestoreState(*saved);
  EXPECT_EQ(e->State(), TLdapEntryStates(esBrowse));
  ASSERT_EQ(e->Attributes()->Count(), 2);
  // These compare pointers, not contents: the attribute and value objects held from before have to
  // survive the restore.
  EXPECT_EQ(e->ObjectClass(), classes);
  EXPECT_EQ(classes->ValueCount(), 1);
  EXPECT_EQ(e->GetNamedAttribute("mail"), mail);
  ASSERT_EQ(mail->ValueCount(), 3);
  EXPECT_EQ(mail->Values(2), placeholder);
  EXPECT_EQ(mail->Values(0)->AsString(), "a@x");
  EXPECT_EQ(mail->Values(1)->AsString(), "b@x");
  EXPECT_EQ(placeholder->DataSize(), 0);
  EXPECT_EQ(modOps(mail), mailOps);
  EXPECT_EQ(mail->State(), TLdapAttributeStates(asBrowse));

  // An entry without an objectclass attribute gets none back.
  TLdapEntry fresh(nullptr, "cn=new");
  const auto empty = fresh.SaveState();
  fresh.ObjectClass()->AddValue("top");
  fresh.RestoreState(*empty);
  EXPECT_EQ(fresh.Attributes()->Count(), 0);
  EXPECT_EQ(fresh.State(), TLdapEntryStates(esNew));
  // After the restore, ObjectClass() has to give an attribute without values and not the one that
  // was removed.
  EXPECT_EQ(fresh.ObjectClass()->ValueCount(), 0);
}

// A group of 100000 members copies in linear time (it took minutes).
TEST(LdapEntry, CloneOfBigAttributeIsLinear) {
  TLdapEntry group(nullptr, "cn=g");
  group.SetState(esReading);
  TLdapAttribute* member = group.GetNamedAttribute("member");
  // Values are added empty and filled afterwards, because AddValue with bytes checks for an equal
  // value first, a search that would be repeated for 100000 members.
  for (int i = 0; i < 100000; ++i)
    member->AddValue()->SetData(QByteArray("uid=m") + QByteArray::number(i) + ",dc=x");
  group.SetState(esBrowse);
  QElapsedTimer timer;
  // Started after the group is filled, so the limit applies to Clone alone.
  timer.start();
  TLdapEntry to(nullptr, "cn=copy");
  group.Clone(&to);
  EXPECT_LT(timer.elapsed(), 5000);
  EXPECT_EQ(to.GetNamedAttribute("member")->ValueCount(), 100000);
  EXPECT_TRUE(to.State() & esModified);
}

TEST(LdapEntry, WriteWithoutChangesCallsNothing) {
  auto e = browsed("cn=a,dc=x", {{"cn", {"a"}}});
  int writes = 0;
  e->OnWrite = [&](TLdapEntry*) { ++writes; };
  e->Write();  // no session needed: nothing is pending
  EXPECT_EQ(writes, 0);
}

TEST(LdapEntry, AttributeMoveIndex) {
  auto e = browsed("cn=a,dc=x", {{"a", {"1"}}, {"b", {"2"}}, {"c", {"3"}}});
  // The others shift up by one, so a, b, c becomes c, a, b; a swap would have left "a" at index 2.
  e->Attributes()->Items(2)->MoveIndex(0);
  EXPECT_EQ(e->Attributes()->Items(0)->Name(), "c");
  EXPECT_EQ(e->Attributes()->Items(2)->Name(), "b");
}

// --- Entry lists -------------------------------------------------------------

namespace {

// Counts destructions through a pointer, so the counter has to outlive the entries. The destructor
// is virtual, so a list that deletes through TLdapEntry pointers is counted as well.
struct CountedEntry : TLdapEntry {
  CountedEntry(const QString& dn, int* deaths) : TLdapEntry(nullptr, dn), deaths_(deaths) {}
  ~CountedEntry() override { ++*deaths_; }
  int* deaths_;
};

QStringList dns(const TLdapEntryList& l) {
  QStringList r;
  for (TLdapEntry* e : l) r << e->dn();
  return r;
}

}  // namespace

TEST(LdapEntryList, OwnershipOfDeleteExtractClear) {
  int deaths = 0;
  {
    // A list made with false merely refers to its entries. These live on the stack, so freeing
    // them from the list would destroy them twice.
    TLdapEntryList refs(false);
    CountedEntry a("cn=a", &deaths), b("cn=b", &deaths);
    refs.Add(&a);
    refs.Add(&b);
    refs.Delete(0);  // not owned: not freed
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(refs.Count(), 1);
    refs.Clear();
    EXPECT_EQ(deaths, 0);
  }
  // The two deaths come from the end of the scope, not from the list.
  EXPECT_EQ(deaths, 2);
  deaths = 0;
  {
    TLdapEntryList owned(true);
    owned.Add(new CountedEntry("cn=a", &deaths));
    owned.Add(new CountedEntry("cn=b", &deaths));
    owned.Add(new CountedEntry("cn=c", &deaths));
    owned.Delete(0);
    EXPECT_EQ(deaths, 1);
    // Extract hands the entry over without freeing it, so the unique_ptr has to take it.
    std::unique_ptr<TLdapEntry> kept(owned.Extract(0));
    EXPECT_EQ(deaths, 1);
    EXPECT_THROW(owned.Items(3), std::out_of_range);
  }
  // One freed by Delete, one by the unique_ptr and one by the list's destructor.
  EXPECT_EQ(deaths, 3);
}

TEST(LdapEntryList, IndexOfIgnoresCaseFromTheEnd) {
  TLdapEntryList l;
  l.Add(new TLdapEntry(nullptr, "cn=a,dc=x"));
  l.Add(new TLdapEntry(nullptr, "CN=A,DC=X"));
  // Both DNs match when case is ignored, and the search from the end returns the later one.
  EXPECT_EQ(l.IndexOf("cn=a,dc=X"), 1);
  EXPECT_EQ(l.IndexOf("cn=b"), -1);
}

TEST(LdapEntryList, SortByKeys) {
  TLdapEntryList l;
  auto add = [&](const QString& dn, const QString& sn) {
    auto* e = new TLdapEntry(nullptr, dn);
    // A null sn leaves the attribute out, which is not the same as an empty value.
    if (!sn.isNull()) e->GetNamedAttribute("sn")->AddValue(sn);
    l.Add(e);
  };
  add("cn=b,ou=two,dc=x", "Beta");
  add("cn=a,ou=one,dc=x", "Alpha");
  add("uid=c,ou=one,dc=x", QString());

  l.Sort(QStringList{"*DN*"}, true);
  EXPECT_EQ(dns(l), QStringList({"cn=a,ou=one,dc=x", "cn=b,ou=two,dc=x", "uid=c,ou=one,dc=x"}));
  l.Sort(QStringList{"*DN*"}, false);
  EXPECT_EQ(dns(l), QStringList({"uid=c,ou=one,dc=x", "cn=b,ou=two,dc=x", "cn=a,ou=one,dc=x"}));

  l.Sort(QStringList{"sn"}, true);  // missing sn sorts first, and gets an empty sn
  EXPECT_EQ(l.Items(0)->dn(), "uid=c,ou=one,dc=x");
  EXPECT_NE(l.Items(0)->Attributes()->AttributeOf("sn"), nullptr);

  // The second key decides only where the first is equal: the two entries under ou=one come first,
  // and among them cn=a precedes uid=c.
  l.Sort(QStringList{"*PATH*", "*RDN*"}, true);
  EXPECT_EQ(dns(l), QStringList({"cn=a,ou=one,dc=x", "uid=c,ou=one,dc=x", "cn=b,ou=two,dc=x"}));

  const QStringList before = dns(l);
  l.Sort(QStringList{}, true);
  EXPECT_EQ(dns(l), before);

  // The special keys are case-sensitive, so "*dn*" is taken for an ordinary attribute name.
  EXPECT_EQ(TLdapEntryList::SortTypeOfAttribute("*dn*"), AT_Attribute);
  EXPECT_EQ(TLdapEntryList::SortTypeOfAttribute("*RDN*"), AT_RDN);
}

TEST(LdapEntryList, SortByCallbackBreaksTies) {
  TLdapEntryList l;
  // Twenty entries share three DNs, so the comparison meets many ties.
  for (int i = 0; i < 20; ++i) l.Add(new TLdapEntry(nullptr, QString("cn=%1").arg(i % 3)));
  int calls = 0;
  auto cmp = [&](TLdapEntry* a, TLdapEntry* b, void* data, int& r) {
    ++calls;
    // The pointer given to Sort has to reach the callback unchanged.
    EXPECT_EQ(data, &calls);
    r = a->dn().compare(b->dn());
  };
  l.Sort(cmp, true, &calls);
  for (int i = 1; i < l.Count(); ++i) {
    EXPECT_LE(l.Items(i - 1)->dn(), l.Items(i)->dn());
    if (l.Items(i - 1)->dn() == l.Items(i)->dn()) {
      // Entries that compare equal are ordered by address, which makes the result independent of
      // their starting order.
      EXPECT_LT(l.Items(i - 1), l.Items(i));
    }
  }
  TLdapEntryList empty;
  calls = 0;
  empty.Sort(cmp, true, &calls);
  EXPECT_EQ(calls, 0);
}

TEST(LdapEntryNode, ChildrenAndClone) {
  int deaths = 0;
  {
    auto root = std::make_unique<TEntryNode>(nullptr, "dc=x");
    EXPECT_EQ(root->Children()->Count(), 0);
    EXPECT_EQ(root->State(), TLdapEntryStates(esNew));
    auto* child = new TEntryNode(nullptr, "ou=a,dc=x");
    root->Children()->Add(child);
    child->Children()->Add(new CountedEntry("cn=1,ou=a,dc=x", &deaths));
    child->Children()->Add(new CountedEntry("cn=2,ou=a,dc=x", &deaths));
    root->GetNamedAttribute("dc")->AddValue("x");
    TEntryNode copy(nullptr, "dc=y");
    root->Clone(&copy);
    // Clone copies the attributes but not the subtree.
    EXPECT_EQ(copy.Children()->Count(), 0);
    EXPECT_EQ(copy.Attributes()->Items(0)->AsString(), "x");
  }
  // Destroying the root frees its child, which in turn frees the two counted entries.
  EXPECT_EQ(deaths, 2);
}

// Values of a reply are merged by their bytes, the first of equal values
// staying where it was; big arrays take the hashed way.
TEST(LdapEntry, DistinctValuesOfAReply) {
  struct Case {
    const char* name;
    std::vector<std::string> values;
    // Indexes into values of the entries that are kept, in ascending order.
    std::vector<unsigned> kept;
  };
  std::vector<std::string> many;
  // i % 7 repeats after seven values, so of the twenty just the first seven, at 0 to 6, are
  // distinct.
  for (int i = 0; i < 20; ++i) many.push_back(std::to_string(i % 7));
  const Case cases[] = {
      {"none", {}, {}},
      {"one", {"a"}, {0}},
      {"case differs", {"a", "A"}, {0, 1}},
      {"repeats", {"a", "b", "a", "b", "c"}, {0, 1, 4}},
      {"empty values", {"", "", "x"}, {0, 2}},
      {"hashed", many, {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    // The bervals point into the strings of the case and copy nothing, so those strings must stay
    // alive and unchanged during the call.
    std::vector<berval> vals;
    for (const std::string& v : c.values)
      vals.push_back({ber_len_t(v.size()), const_cast<char*>(v.data())});
    std::vector<unsigned> kept;
    vx::distinctValues(vals.data(), vals.size(), kept);
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}
