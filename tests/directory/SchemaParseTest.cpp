/*
 * Feeds schema description strings to the schema classes and checks what comes out, first one
 * string at a time, then as a small linked schema. The table-driven part loads a single
 * description into an empty schema, flattens the resulting item into a map of texts and compares
 * the fields that the case names. The fixture part loads five collections whose items refer to
 * each other by name or OID, then checks lookups, resolved references, attribute lists and
 * clearing. The fixture tests address many items by position, so they depend on the load order in
 * SetUp. Everything runs in memory, with no server.
 */
#include <gtest/gtest.h>

#include <QMap>
#include <ostream>

#include "directory/Schema.h"
#include "platform/Exception.h"

namespace {

// Selects the collection of the schema that parses a case's text, since the same text means
// different things to different item types.
enum class ItemKind { Attribute, Class, Syntax, Rule, RuleUse };

// The fields of an item as text, so that one table can state what each
// description string must give.
QMap<QString, QString> fieldsOf(TLdapSchemaItem* item) {
  // Three fields come from the base class and exist for each item; the rest depend on the dynamic
  // type. A syntax matches none of the casts and so gives just oid, names and desc. Flags become
  // "1" or "0" and enumerations their integer value, so renumbering an enumeration breaks the
  // table.
  QMap<QString, QString> f;
  f["oid"] = item->Oid();
  // Joined in the order of the description, so "cn|commonName" also checks that the first name
  // stays first.
  f["names"] = item->Name().join('|');
  f["desc"] = item->Description();
  if (auto* a = dynamic_cast<TLDAPSchemaAttribute*>(item)) {
    f["sup"] = a->SuperiorAsStr();
    f["syntax"] = a->SyntaxAsStr();
    f["length"] = QString::number(a->Length());
    f["single"] = a->SingleValue() ? "1" : "0";
    f["collective"] = a->Collective() ? "1" : "0";
    f["nousermod"] = a->NoUserModification() ? "1" : "0";
    f["obsolete"] = a->Obsolete() ? "1" : "0";
    f["usage"] = QString::number(int(a->Usage()));
    f["equality"] = a->EqualityAsStr();
    f["ordering"] = a->OrderingAsStr();
    f["substr"] = a->SubstrAsStr();
  } else if (auto* c = dynamic_cast<TLDAPSchemaClass*>(item)) {
    f["sup"] = c->SuperiorAsStr();
    f["kind"] = QString::number(int(c->Kind()));
    f["obsolete"] = c->Obsolete() ? "1" : "0";
  } else if (auto* r = dynamic_cast<TLDAPSchemaMatchingRule*>(item)) {
    f["syntax"] = r->SyntaxAsStr();
    f["obsolete"] = r->Obsolete() ? "1" : "0";
  } else if (auto* u = dynamic_cast<TLDAPSchemaMatchingRuleUse*>(item)) {
    f["obsolete"] = u->Obsolete() ? "1" : "0";
  }
  return f;
}

// One description and the fields it must give. Just the keys listed in expect are compared, so a
// case states what it is about and leaves the other fields open.
struct DescriptionCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores, as gtest demands.
  const char* name;
  ItemKind kind;
  const char* text;
  std::vector<std::pair<const char*, const char*>> expect;
};

// Found by gtest through argument-dependent lookup; without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const DescriptionCase& c, std::ostream* os) {
  *os << c.name;
}

class SchemaDescription : public ::testing::TestWithParam<DescriptionCase> {};

// Each case gets its own schema, so no reference can resolve to an item of another case. That is
// why the table compares the AsStr texts, which hold the name as written, and leaves resolved
// pointers to the fixture tests.
TEST_P(SchemaDescription, GivesFields) {
  const DescriptionCase& c = GetParam();
  TLDAPSchema schema;
  // Each kind must have a branch below: the pointer is used right after the switch without a
  // check.
  TLdapSchemaItems* items = nullptr;
  switch (c.kind) {
    case ItemKind::Attribute:
      items = schema.Attributes();
      break;
    case ItemKind::Class:
      items = schema.ObjectClasses();
      break;
    case ItemKind::Syntax:
      items = schema.Syntaxes();
      break;
    case ItemKind::Rule:
      items = schema.MatchingRules();
      break;
    case ItemKind::RuleUse:
      items = schema.MatchingRuleUses();
      break;
  }
  items->LoadFromStrings({QString::fromUtf8(c.text)});
  // One string gives one item, whatever its content: the empty and the truncated description count
  // too. It is an ASSERT because the next line takes item 0.
  ASSERT_EQ(items->Count(), 1);
  const auto fields = fieldsOf(items->GetItems(0));
  for (const auto& [key, value] : c.expect) {
    // QMap::value gives an empty string for a missing key, so a mistyped key, or one that the
    // item's type lacks, would pass wherever "" is expected. This check makes it fail instead.
    ASSERT_TRUE(fields.contains(key)) << key;
    EXPECT_EQ(fields.value(key).toStdString(), value) << key;
  }
}

// The integer value of the usage for dSAOperation. The neighbouring cases fix the others: 1 for
// directoryOperation, 2 for distributedOperation, and 0 when USAGE is absent or its word is
// unknown.
const char* kUsageDsa = "3";

// The cases go from plain fields to the borders of the grammar. A length is cut off the syntax, so
// "1.2.4{abc}" still gives syntax 1.2.4, with length 0 as if none were given. In a quoted text,
// keywords, "$" and parentheses have no meaning, and the escapes \27 and \5C become an apostrophe
// and a backslash. The value of an X- extension is skipped likewise: 'SUP y' sets no superior,
// while the SINGLE-VALUE after it still counts. A syntax has no NAME, so its OID stands in as its
// name.
INSTANTIATE_TEST_SUITE_P(
    Table, SchemaDescription,
    ::testing::Values(
        DescriptionCase{
            "NameList",
            ItemKind::Attribute,
            "( 2.5.4.3 NAME ( 'cn' 'commonName' ) SUP name )",
            {{"oid", "2.5.4.3"}, {"names", "cn|commonName"}, {"sup", "name"}, {"syntax", ""}}},
        DescriptionCase{
            "SyntaxLength",
            ItemKind::Attribute,
            "( 2.5.4.41 NAME 'name' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32768} )",
            {{"names", "name"}, {"syntax", "1.3.6.1.4.1.1466.115.121.1.15"}, {"length", "32768"}}},
        DescriptionCase{"SyntaxNoLength",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME 'x' SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 )",
                        {{"syntax", "1.3.6.1.4.1.1466.115.121.1.27"}, {"length", "0"}}},
        DescriptionCase{"SyntaxBadLength",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME 'x' SYNTAX 1.2.4{abc} )",
                        {{"syntax", "1.2.4"}, {"length", "0"}}},
        DescriptionCase{"QuotedSyntax",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME 'x' SYNTAX '1.3.6.1.4.1.1466.115.121.1.15' )",
                        {{"syntax", "1.3.6.1.4.1.1466.115.121.1.15"}}},
        DescriptionCase{"FlagBeforeParen",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME 'x' SINGLE-VALUE)",
                        {{"single", "1"}, {"names", "x"}}},
        DescriptionCase{"Flags",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME 'x' OBSOLETE COLLECTIVE NO-USER-MODIFICATION SINGLE-VALUE "
                        "USAGE dSAOperation )",
                        {{"single", "1"},
                         {"collective", "1"},
                         {"nousermod", "1"},
                         {"obsolete", "1"},
                         {"usage", kUsageDsa}}},
        DescriptionCase{"NoFlags",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME 'x' )",
                        {{"single", "0"},
                         {"collective", "0"},
                         {"nousermod", "0"},
                         {"obsolete", "0"},
                         {"usage", "0"}}},
        DescriptionCase{"UsageDirectory",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME 'x' USAGE directoryOperation )",
                        {{"usage", "1"}}},
        DescriptionCase{"UsageDistributed",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME 'x' USAGE distributedOperation )",
                        {{"usage", "2"}}},
        DescriptionCase{"UsageUnknown",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME 'x' USAGE somethingElse )",
                        {{"usage", "0"}}},
        DescriptionCase{
            "MatchingRules",
            ItemKind::Attribute,
            "( 2.5.4.3 NAME 'cn' EQUALITY caseIgnoreMatch ORDERING caseIgnoreOrderingMatch "
            "SUBSTR caseIgnoreSubstringsMatch )",
            {{"equality", "caseIgnoreMatch"},
             {"ordering", "caseIgnoreOrderingMatch"},
             {"substr", "caseIgnoreSubstringsMatch"}}},
        // Keywords inside a quoted text are text.
        DescriptionCase{"KeywordInDesc",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME 'x' DESC 'see SUP of y' )",
                        {{"sup", ""}, {"desc", "see SUP of y"}}},
        DescriptionCase{"FlagInDesc",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME 'x' DESC 'never SINGLE-VALUE here' )",
                        {{"single", "0"}, {"desc", "never SINGLE-VALUE here"}}},
        DescriptionCase{"DollarInDesc",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME 'x' DESC 'a $ b' )",
                        {{"desc", "a $ b"}}},
        DescriptionCase{"QuotesInDesc",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME 'x' DESC 'it\\27s a \\5C' )",
                        {{"desc", "it's a \\"}}},
        DescriptionCase{"ParenInDesc",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME 'x' DESC 'a (b) c' SINGLE-VALUE )",
                        {{"desc", "a (b) c"}, {"single", "1"}}},
        DescriptionCase{"WhiteSpace",
                        ItemKind::Attribute,
                        "(1.2.3\tNAME  ( 'x'   'y' )\n SUP   z  )",
                        {{"oid", "1.2.3"}, {"names", "x|y"}, {"sup", "z"}}},
        DescriptionCase{"NoBlankAfterParen",
                        ItemKind::Attribute,
                        "(2.5.4.3 NAME 'cn')",
                        {{"oid", "2.5.4.3"}, {"names", "cn"}}},
        DescriptionCase{
            "Extensions",
            ItemKind::Attribute,
            "( 2.5.4.3 NAME 'cn' X-ORIGIN ( 'RFC 4519' 'x' ) X-NOTE 'SUP y' SINGLE-VALUE )",
            {{"sup", ""}, {"single", "1"}}},
        DescriptionCase{
            "Empty", ItemKind::Attribute, "", {{"oid", ""}, {"names", ""}, {"sup", ""}}},
        DescriptionCase{"Truncated",
                        ItemKind::Attribute,
                        "( 1.2.3 NAME ( 'x' ",
                        {{"oid", "1.2.3"}, {"names", "x"}}},
        DescriptionCase{
            "ClassStructural",
            ItemKind::Class,
            "( 2.5.6.6 NAME 'person' DESC 'RFC2256: a person' SUP top STRUCTURAL "
            "MUST ( sn $ cn ) MAY ( userPassword $ telephoneNumber ) )",
            {{"names", "person"}, {"desc", "RFC2256: a person"}, {"sup", "top"}, {"kind", "1"}}},
        DescriptionCase{"ClassAbstract",
                        ItemKind::Class,
                        "( 2.5.6.0 NAME 'top' ABSTRACT MUST objectClass )",
                        {{"kind", "0"}}},
        DescriptionCase{
            "ClassNoKind", ItemKind::Class, "( 1.2.3 NAME 'x' MAY cn )", {{"kind", "2"}}},
        DescriptionCase{"ClassAuxiliary",
                        ItemKind::Class,
                        "( 1.2.3 NAME 'x' AUXILIARY OBSOLETE )",
                        {{"kind", "2"}, {"obsolete", "1"}}},
        DescriptionCase{"ClassSeveralSuperiors",
                        ItemKind::Class,
                        "( 1.2.3 NAME 'x' SUP ( top $ person ) )",
                        {{"sup", "top,person"}}},
        DescriptionCase{"SyntaxByOid",
                        ItemKind::Syntax,
                        "( 1.3.6.1.4.1.1466.115.121.1.15 DESC 'Directory String' )",
                        {{"oid", "1.3.6.1.4.1.1466.115.121.1.15"},
                         {"names", "1.3.6.1.4.1.1466.115.121.1.15"},
                         {"desc", "Directory String"}}},
        DescriptionCase{"Rule",
                        ItemKind::Rule,
                        "( 2.5.13.2 NAME 'caseIgnoreMatch' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )",
                        {{"names", "caseIgnoreMatch"},
                         {"syntax", "1.3.6.1.4.1.1466.115.121.1.15"},
                         {"obsolete", "0"}}},
        DescriptionCase{"RuleUseObsolete",
                        ItemKind::RuleUse,
                        "( 2.5.13.2 NAME 'caseIgnoreMatch' OBSOLETE APPLIES ( cn $ sn ) )",
                        {{"names", "caseIgnoreMatch"}, {"obsolete", "1"}}}),
    [](const ::testing::TestParamInfo<DescriptionCase>& info) {
      // Without this generator gtest would number the cases, and a failure would not show which
      // description it was.
      return std::string(info.param.name);
    });

// A small schema in which references resolve.
class SchemaModel : public ::testing::Test {
 protected:
  // The order of the strings matters to the tests, which use positions: the attributes are name 0,
  // cn 1, sn 2, mail 3 and the nameless 1.9.9 at 4. Add new items at the end of a list, and then
  // adjust the checks that rely on its size.
  void SetUp() override {
    schema.Syntaxes()->LoadFromStrings(
        {"( 1.3.6.1.4.1.1466.115.121.1.15 DESC 'Directory String' )"});
    // The syntax of the second rule, ending in .58, is not loaded on purpose of the null check in
    // ResolvesReferences; the first rule's syntax is.
    schema.MatchingRules()->LoadFromStrings(
        {"( 2.5.13.2 NAME 'caseIgnoreMatch' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )",
         "( 2.5.13.4 NAME 'caseIgnoreSubstringsMatch' SYNTAX 1.3.6.1.4.1.1466.115.121.1.58 )"});
    // No attribute is called "nothing", so Applies has to pass over it and still reach sn behind
    // it.
    schema.MatchingRuleUses()->LoadFromStrings(
        {"( 2.5.13.2 NAME 'caseIgnoreMatch' APPLIES ( cn $ nothing $ sn ) )"});
    // cn and sn name no syntax or rules of their own, only a superior. The last attribute has no
    // NAME and can be found by its OID alone.
    schema.Attributes()->LoadFromStrings(
        {"( 2.5.4.41 NAME 'name' EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch "
         "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32768} )",
         "( 2.5.4.3 NAME ( 'cn' 'commonName' ) SUP name )",
         "( 2.5.4.4 NAME ( 'sn' 'surname' ) SUP name )",
         "( 0.9.2342.19200300.100.1.3 NAME ( 'mail' 'rfc822Mailbox' ) )", "( 1.9.9 )"});
    // These classes hold the odd shapes: top is its own superior, "both" has two superiors and
    // names one attribute by two names, and the last one writes its list without blanks around
    // "$".
    schema.ObjectClasses()->LoadFromStrings(
        {"( 2.5.6.0 NAME 'top' SUP top ABSTRACT )",
         "( 2.5.6.6 NAME 'person' SUP top STRUCTURAL MUST ( sn $ cn ) MAY ( name $ unknownAttr ) )",
         "( 1.1.1 NAME 'both' SUP ( top $ person ) MUST commonName MAY ( cn $ mail $ 1.9.9 ) )",
         "( 1.1.2 NAME 'noSeparatorBlanks' MAY ( mail$sn ) )"});
  }
  // gtest builds a new fixture for each test, so items that one test adds, or a Clear, do not
  // reach the next.
  TLDAPSchema schema;
};

// IndexOf takes an OID or any of the names, without regard to case, and gives -1 for no match.
// GetByName searches names only, so the OID of an existing item gives null.
TEST_F(SchemaModel, LooksUpByOidAndName) {
  auto* attrs = schema.Attributes();
  EXPECT_EQ(attrs->IndexOf("2.5.4.3"), 1);
  EXPECT_EQ(attrs->IndexOf("CN"), 1);
  EXPECT_EQ(attrs->IndexOf("commonname"), 1);
  // An empty key must not match the attribute that has no name.
  EXPECT_EQ(attrs->IndexOf(""), -1);
  EXPECT_EQ(attrs->IndexOf("nosuch"), -1);
  EXPECT_EQ(attrs->GetByName("2.5.4.3"), nullptr);
  EXPECT_EQ(attrs->GetByName("Surname"), attrs->GetItems(2));
  EXPECT_EQ(schema.ObjectClasses()->GetByName("PERSON"), schema.ObjectClasses()->GetItems(1));
  EXPECT_EQ(schema.ObjectClasses()->GetByName("2.5.6.6"), nullptr);
  EXPECT_EQ(schema.Syntaxes()->IndexOf("1.3.6.1.4.1.1466.115.121.1.15"), 0);
  // The five attributes have positions 0 to 4, so 5 is the first one past the end. A bad position
  // throws, unlike a failed lookup by name, which returns null.
  EXPECT_THROW(attrs->GetItems(5), Exception);
  EXPECT_THROW(attrs->GetItems(-1), Exception);
}

TEST_F(SchemaModel, FirstItemWinsForDuplicateNames) {
  // Loading appends to what is there: the new item lands at position 5, behind the fixture's five.
  // Its OID finds it, but the name stays with the earlier item at 1.
  schema.Attributes()->LoadFromStrings({"( 9.9.9 NAME 'cn' )"});
  EXPECT_EQ(schema.Attributes()->IndexOf("cn"), 1);
  EXPECT_EQ(schema.Attributes()->IndexOf("9.9.9"), 5);
}

// A resolved reference is the very item held by the schema, hence the pointer comparisons. Null
// stands for several things: no such keyword, a target that is not loaded, or, for a class, more
// than one superior.
TEST_F(SchemaModel, ResolvesReferences) {
  auto* name = schema.Attributes()->GetItems(0);
  auto* cn = schema.Attributes()->GetByName("cn");
  EXPECT_EQ(cn->Superior(), name);
  EXPECT_EQ(name->Superior(), nullptr);
  EXPECT_EQ(name->Syntax(), schema.Syntaxes()->GetItems(0));
  EXPECT_EQ(name->Length(), 32768);
  // equality resolves to the matching-rule use, substr to the matching rule
  EXPECT_EQ(name->Equality(), schema.MatchingRuleUses()->GetItems(0));
  EXPECT_EQ(name->Substr(), schema.MatchingRules()->GetItems(1));
  EXPECT_EQ(name->Ordering(), nullptr);
  EXPECT_EQ(schema.MatchingRules()->GetItems(0)->Syntax(), schema.Syntaxes()->GetItems(0));
  // The rule does name a syntax, but that syntax is not in the schema; the reference gives null
  // and does not throw.
  EXPECT_EQ(schema.MatchingRules()->GetItems(1)->Syntax(), nullptr);

  auto* top = schema.ObjectClasses()->GetItems(0);
  // A class can be its own superior, so a loop that climbs the superiors and stops only at null
  // would never end here.
  EXPECT_EQ(top->Superior(), top);
  EXPECT_EQ(schema.ObjectClasses()->GetItems(1)->Superior(), top);
  EXPECT_EQ(schema.ObjectClasses()->GetItems(2)->Superior(), nullptr);  // several superiors
}

// A failed lookup must not be remembered as the answer, since the target may be loaded later. The
// item pointer taken before the second load is used after it, so loading must also leave existing
// items in place.
TEST_F(SchemaModel, MissedReferenceIsLookedUpAgain) {
  schema.Attributes()->LoadFromStrings({"( 5.5.5 NAME 'late' SUP later )"});
  auto* late = schema.Attributes()->GetByName("late");
  EXPECT_EQ(late->Superior(), nullptr);
  schema.Attributes()->LoadFromStrings({"( 5.5.6 NAME 'later' )"});
  EXPECT_EQ(late->Superior(), schema.Attributes()->GetByName("later"));
}

// Gives the first name of each item, or the OID where there is none, so that a list can be
// compared as text, order included. The attribute 1.9.9 shows up by its OID.
QStringList namesOf(const TLdapSchemaItems* list) {
  QStringList out;
  for (int i = 0; i < list->Count(); ++i) {
    const auto& n = list->GetItems(i)->Name();
    out << (n.isEmpty() ? list->GetItems(i)->Oid() : n.first());
  }
  return out;
}

TEST_F(SchemaModel, ResolvesMustMayAndApplies) {
  auto* person = schema.ObjectClasses()->GetByName("person");
  EXPECT_EQ(namesOf(person->Must()), QStringList({"sn", "cn"}));
  // the first attribute type of the collection resolves like the others;
  // unknown names are skipped
  EXPECT_EQ(namesOf(person->May()), QStringList({"name"}));
  EXPECT_EQ(person->Must(), person->Must());  // kept after the first read
  auto* both = schema.ObjectClasses()->GetByName("both");
  // May is read on its own: cn is listed although MUST already names the same attribute as
  // commonName.
  EXPECT_EQ(namesOf(both->May()), QStringList({"cn", "mail", "1.9.9"}));
  // "$" separates list elements also without blanks around it
  EXPECT_EQ(namesOf(schema.ObjectClasses()->GetByName("noSeparatorBlanks")->May()),
            QStringList({"mail", "sn"}));
  EXPECT_EQ(namesOf(schema.MatchingRuleUses()->GetItems(0)->Applies()), QStringList({"cn", "sn"}));
  auto* top = schema.ObjectClasses()->GetByName("top");
  // A class without MUST gives an empty list, not null, so callers can count it directly.
  EXPECT_EQ(top->Must()->Count(), 0);
  // An empty result is kept as well; a check for "not read yet" that went by the count would build
  // a new list each time.
  EXPECT_EQ(top->Must(), top->Must());
}

TEST_F(SchemaModel, WhichUseListsEachClassOnceInSchemaOrder) {
  auto* attrs = schema.Attributes();
  // cn is named twice in "both" (commonName and cn) and enters once
  EXPECT_EQ(namesOf(attrs->GetByName("cn")->WhichUse()), QStringList({"person", "both"}));
  // Only a class's own MUST and MAY count. "both" has person among its superiors, and person
  // requires sn, yet "both" is not listed.
  EXPECT_EQ(namesOf(attrs->GetByName("sn")->WhichUse()),
            QStringList({"person", "noSeparatorBlanks"}));
  EXPECT_EQ(namesOf(attrs->GetByName("mail")->WhichUse()),
            QStringList({"both", "noSeparatorBlanks"}));
  // Subtypes do not count for their superior either: "both" uses cn, which derives from name, but
  // only person lists name itself.
  EXPECT_EQ(namesOf(attrs->GetByName("name")->WhichUse()), QStringList({"person"}));
  EXPECT_EQ(namesOf(attrs->GetItems(4)->WhichUse()), QStringList({"both"}));  // known by OID only
  // The list is built once and then handed out again, as with Must and May.
  auto* w = attrs->GetByName("cn")->WhichUse();
  EXPECT_EQ(attrs->GetByName("cn")->WhichUse(), w);
}

TEST_F(SchemaModel, ClearEmptiesCollectionsAndKeepsState) {
  schema.Clear();
  EXPECT_EQ(schema.Attributes()->Count(), 0);
  EXPECT_EQ(schema.ObjectClasses()->Count(), 0);
  EXPECT_EQ(schema.Syntaxes()->Count(), 0);
  EXPECT_EQ(schema.MatchingRules()->Count(), 0);
  EXPECT_EQ(schema.MatchingRuleUses()->Count(), 0);
  // The lookup by name has to be emptied together with the items, or it would still give position
  // 1 in a list that has none.
  EXPECT_EQ(schema.Attributes()->IndexOf("cn"), -1);
  EXPECT_FALSE(schema.Loaded());
  EXPECT_TRUE(schema.DN().isEmpty());
}

}  // namespace
