/*
 * Tests the helpers behind entry editing, with no server involved: escaping a typed RDN, choosing
 * the value object that a blank row writes to, deciding whether a value belongs to an entry's
 * name, proposing RDNs from an entry's values, and collecting attributes from schema classes.
 * Entries are built in memory on a null session and the schema is loaded from definition strings,
 * so each test carries its whole input.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "browser/EditEntry.h"
#include "directory/LDAPClasses.h"
#include "directory/Schema.h"

namespace {

struct RdnCase {
  const char* name;
  const char16_t* typed;
  const char16_t* encoded;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RdnCase. Without it a failure would dump the struct's raw bytes.
void PrintTo(const RdnCase& c, std::ostream* os) {
  *os << c.name;
}

class EncodeRdnCases : public ::testing::TestWithParam<RdnCase> {};

// Only the first equals sign separates attribute from value; a later one is escaped as data, so
// cn=a=b becomes cn=a\=b. Text without any equals sign is escaped from its first character.
TEST_P(EncodeRdnCases, EscapesAfterTheFirstEquals) {
  const RdnCase& c = GetParam();
  EXPECT_EQ(EncodeRdn(QString::fromUtf16(c.typed)), QString::fromUtf16(c.encoded));
}

INSTANTIATE_TEST_SUITE_P(
    Rdn, EncodeRdnCases,
    ::testing::Values(RdnCase{"comma in the value", u"cn=Smith, John", u"cn=Smith\\, John"},
                      RdnCase{"second equals is a value character", u"cn=a=b", u"cn=a\\=b"},
                      RdnCase{"plus and leading blank", u"ou= a+b", u"ou=\\ a\\+b"},
                      RdnCase{"plain", u"uid=jo", u"uid=jo"},
                      RdnCase{"no equals: the whole text is a value", u"a,b", u"a\\,b"}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so "comma in
      // the value" runs as comma_in_the_value. Two names must not become equal through this
      // replacement.
      std::string n = info.param.name;
      // The cast matters because isalnum is undefined for a negative char.
      for (char& ch : n)
        if (!isalnum(uchar(ch))) ch = '_';
      return n;
    });

// A row without a value edits the attribute's one empty or deleted value, or
// a new one; a present value is never reused.
TEST(EditableValue, ReusesOnlyAnEmptyOrDeletedSingleValue) {
  TLdapEntry entry(nullptr, "cn=x,dc=example");
  TLdapAttribute* empty = entry.GetNamedAttribute("description");
  TLdapAttributeData* first = EditableValue(empty);
  EXPECT_EQ(empty->ValueCount(), 1);
  EXPECT_EQ(EditableValue(empty), first);  // still empty: the same value

  TLdapAttribute* mail = entry.GetNamedAttribute("mail");
  // The attribute already holds a filled value, so EditableValue has to add a second one and leave
  // a@x alone.
  TLdapAttributeData* a = mail->AddValue(QString("a@x"));
  TLdapAttributeData* fresh = EditableValue(mail);
  EXPECT_NE(fresh, a);
  EXPECT_EQ(mail->ValueCount(), 2);

  TLdapAttribute* sn = entry.GetNamedAttribute("sn");
  TLdapAttributeData* s = sn->AddValue(QString("Smith"));
  // Marked unchanged, the value stands for one that is already stored. After Delete it still sits
  // in the attribute, so the same object comes back and the count stays 1.
  s->SetModOp(ModOpUnchanged);
  s->Delete();
  EXPECT_EQ(EditableValue(sn), s);
  EXPECT_EQ(sn->ValueCount(), 1);
}

// Attribute and value must both match: John fails although it is part of the name's text, and sn
// fails although its value is the right one. The escaped comma in the DN is compared in its
// unescaped form, and a null value names nothing.
TEST(NamingValue, NameAndUnescapedValueIgnoringCase) {
  TLdapEntry entry(nullptr, "CN=Smith\\, John,dc=example");
  TLdapAttributeData* cn = entry.GetNamedAttribute("cn")->AddValue(QString("smith, john"));
  TLdapAttributeData* other = entry.GetNamedAttribute("cn")->AddValue(QString("John"));
  TLdapAttributeData* sn = entry.GetNamedAttribute("sn")->AddValue(QString("Smith, John"));
  EXPECT_TRUE(IsNamingValue(entry.dn(), cn));
  EXPECT_FALSE(IsNamingValue(entry.dn(), other));
  EXPECT_FALSE(IsNamingValue(entry.dn(), sn));
  EXPECT_FALSE(IsNamingValue(entry.dn(), nullptr));
}

// Each attribute=value pair of a multi-valued RDN names a value; the RDN as a
// whole names none.
TEST(NamingValue, EachPairOfAMultiValuedRdn) {
  struct Case {
    const char* dn;
    const char* attribute;
    const char* value;
    bool naming;
  };
  // An unescaped plus splits the RDN into pairs, so m+sn=n is no value of cn. An escaped plus
  // belongs to the value, so cn=a\+b is named by a+b and not by a.
  const Case cases[] = {
      {"cn=m+sn=n,dc=example", "cn", "m", true},
      {"cn=m+sn=n,dc=example", "SN", "N", true},
      {"cn=m+sn=n,dc=example", "cn", "n", false},
      {"cn=m+sn=n,dc=example", "cn", "m+sn=n", false},
      {"uid=jo+cn=Smith\\, Jo\\+1,dc=example", "cn", "Smith, Jo+1", true},
      {"cn=a\\+b,dc=example", "cn", "a+b", true},
      {"cn=a\\+b,dc=example", "cn", "a", false},
  };
  for (const Case& c : cases) {
    TLdapEntry entry(nullptr, c.dn);
    TLdapAttributeData* v = entry.GetNamedAttribute(c.attribute)->AddValue(QString(c.value));
    EXPECT_EQ(IsNamingValue(entry.dn(), v), c.naming)
        << c.dn << " " << c.attribute << ": " << c.value;
  }
}

// The result does not follow the order of insertion: sn is added first, yet cn=Jo comes first. Joe
// is dropped as a second value, description because it is empty, and Photo because its bytes are
// not text.
TEST(RdnCandidates, FirstTextValueOfEachAttributeButObjectclass) {
  TLdapEntry entry(nullptr, "dc=example");
  entry.GetNamedAttribute("objectClass")->AddValue(QString("person"));
  entry.GetNamedAttribute("sn")->AddValue(QString("Smith"));
  entry.GetNamedAttribute("cn")->AddValue(QString("Jo"));
  entry.GetNamedAttribute("cn")->AddValue(QString("Joe"));
  entry.GetNamedAttribute("description");  // no value
  // The length is passed because the data holds a zero byte, at which a plain C string would end.
  entry.GetNamedAttribute("Photo")->AddValue(QByteArray("\xff\xd8\x00\x01", 4));
  EXPECT_EQ(RdnCandidates(&entry), (QStringList{"cn=Jo", "sn=Smith"}));
}

// The superior chain of a class is walked to its end, also when it turns on
// itself; objectclass never comes out; Own gets each named class's own lists.
TEST(SchemaAttributes, MustThenMayUpTheSuperiorsOnce) {
  TLDAPSchema schema;
  schema.Attributes()->LoadFromStrings(
      {"( 2.5.4.0 NAME 'objectClass' )", "( 2.5.4.3 NAME ( 'cn' 'commonName' ) )",
       "( 2.5.4.4 NAME 'sn' )", "( 2.5.4.13 NAME 'description' )", "( 1.1.9 NAME 'mail' )",
       "( 1.1.10 NAME 'loose' )"});
  // mailPerson leads over person to top, while ring1 and ring2 name each other. ring1 refers to
  // ring2 ahead of its definition, so a superior may be defined later in the list.
  schema.ObjectClasses()->LoadFromStrings(
      {"( 2.5.6.0 NAME 'top' ABSTRACT MUST objectClass )",
       "( 2.5.6.6 NAME 'person' SUP top STRUCTURAL MUST ( sn $ cn ) MAY description )",
       "( 1.1.20 NAME 'mailPerson' SUP person MAY mail )",
       "( 1.1.21 NAME 'ring1' SUP ring2 MAY description )",
       "( 1.1.22 NAME 'ring2' SUP ring1 MUST cn )"});
  struct Visit {
    QString name;
    bool required;
    bool operator==(const Visit&) const = default;
  };
  // Records the visits in order, so the tests pin the sequence as well as the required flag. Own
  // names are appended to the caller's list, which must be cleared between walks.
  auto walk = [&](const QStringList& classes, QStringList* own) {
    std::vector<Visit> seen;
    ForEachSchemaAttribute(
        &schema, classes,
        [&](TLDAPSchemaAttribute* a, bool required) { seen.push_back({a->Name().first(), required}); },
        [&](const QString& n) { *own << n; });
    return seen;
  };
  QStringList own;
  // The class's own mail comes first, then person's required sn and cn before its optional
  // description. The objectClass of top is left out, and the unknown class adds nothing.
  EXPECT_EQ(walk({"mailPerson", "no such class"}, &own),
            (std::vector<Visit>{{"mail", false}, {"sn", true}, {"cn", true}, {"description", false}}));
  EXPECT_EQ(own, QStringList{"mail"});
  own.clear();
  // Required comes before optional only within one class: ring1's optional description precedes
  // the required cn of its superior ring2. The walk then meets ring1 again and ends.
  EXPECT_EQ(walk({"ring1"}, &own),
            (std::vector<Visit>{{"description", false}, {"cn", true}}));
  // An attribute counts when some class lists it, under an alias too: commonName is another name
  // of cn. loose is defined but no class uses it.
  EXPECT_TRUE(IsClassAttribute(&schema, "commonName"));
  EXPECT_FALSE(IsClassAttribute(&schema, "loose"));
  EXPECT_FALSE(IsClassAttribute(&schema, "unknown"));
}

}  // namespace
