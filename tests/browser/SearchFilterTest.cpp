// The filter the search window sends for what its fields, its saved queries
// and its custom filter text say, and the histories of its combo boxes.
#include <gtest/gtest.h>

#include <ostream>

#include "browser/Search.h"
#include "directory/FilterEscape.h"
#include "platform/Exception.h"

namespace {

// One set of search fields and the filter expected for it. The expected text is a UTF-16 literal
// that ends at its first NUL, which is enough because a NUL in the input appears escaped in the
// filter.
struct FieldsCase {
  const char* name;
  TSearchFields fields;
  const char16_t* filter;
};

void PrintTo(const FieldsCase& c, std::ostream* os) {
  *os << c.name;
}

// Leaves CustomName alone, so the name goes into the default name filter.
TSearchFields nameAndMail(const QString& name, const QString& mail) {
  TSearchFields f;
  f.Name = name;
  f.Email = mail;
  return f;
}

// Makes query take the place of the default name filter; name then fills its %s placeholders.
TSearchFields customName(const QString& query, const QString& name) {
  TSearchFields f;
  f.CustomName = true;
  f.CustomNameFilter = query;
  f.Name = name;
  return f;
}

class Fields : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(Fields, GiveTheFilter) {
  EXPECT_EQ(FieldsFilter(GetParam().fields, kDefaultNameFilter),
            QString::fromUtf16(GetParam().filter));
}

// Each filled field gives one part, and two parts are joined with &. A custom query takes the text
// without added wildcards: "boss" gives (title=boss), and an empty field gives (title=*). In the
// default filters the text is wrapped, so "x*" would end in two stars and is reduced to *x*. Typed
// stars stay wildcards, while ")" becomes \29 and "(" becomes \28. The NUL case is put together
// with QChar(0), because a C string literal would end there.
INSTANTIATE_TEST_SUITE_P(
    Table, Fields,
    ::testing::Values(
        FieldsCase{"BothEmptyGiveUsersAndUnits", {},
                   u"(|(&(objectCategory=person)(objectClass=user))"
                   u"(objectCategory=organizationalUnit))"},
        FieldsCase{"NameFillsEveryPlaceholder", nameAndMail("jo", ""),
                   u"(|(uid=*jo*)(displayName=*jo*)(cn=*jo*)(sn=*jo*))"},
        FieldsCase{"NameAndMailBothInAnd", nameAndMail("jo", "x"),
                   u"(&(|(uid=*jo*)(displayName=*jo*)(cn=*jo*)(sn=*jo*))(mail=*x*))"},
        FieldsCase{"MailAlone", nameAndMail("", "x"), u"(mail=*x*)"},
        FieldsCase{"TrailingWildcardStaysOne", nameAndMail("", "x*"), u"(mail=*x*)"},
        FieldsCase{"RunsOfWildcardsBecomeOne", nameAndMail("a**b", ""),
                   u"(|(uid=*a*b*)(displayName=*a*b*)(cn=*a*b*)(sn=*a*b*))"},
        FieldsCase{"QueryWithEmptyFieldSearchesAll", customName("(title=%s)", ""), u"(title=*)"},
        FieldsCase{"QueryPlaceholderAnyCase", customName("(&(title=%S)(o=%s))", "boss"),
                   u"(&(title=boss)(o=boss))"},
        FieldsCase{"QueryWithoutPlaceholderIgnoresField", customName("(ou=Staff)", "jo"),
                   u"(ou=Staff)"},
        // The typed text is an assertion value; it cannot close the filter.
        FieldsCase{"ParenthesesEscaped", nameAndMail("", "a)(uid=*"), u"(mail=*a\\29\\28uid=*)"},
        FieldsCase{"BackslashEscaped", nameAndMail("", "a\\b"), u"(mail=*a\\5cb*)"},
        FieldsCase{"NulEscaped", nameAndMail("", QString("a") + QChar(0) + "b"),
                   u"(mail=*a\\00b*)"}));

// Surrounding blanks and line breaks are dropped and an escape already in the text, such as \2a,
// is kept. A pair of single quotes around the text is taken off, so '' gives an empty filter.
TEST(MemoFilter, SentAsTypedOrUnquoted) {
  EXPECT_EQ(MemoFilter("  (cn=a\\2a)  \n"), "(cn=a\\2a)");
  EXPECT_EQ(MemoFilter("'(cn=x)'"), "(cn=x)");
  EXPECT_EQ(MemoFilter("''"), "");
  // The second input is a lone quote: it opens a string and must not count as its own end.
  for (const char* unclosed : {"'(cn=x)", "'"}) {
    try {
      (void)MemoFilter(unclosed);
      // Reached only when nothing was thrown; it names the input that was accepted.
      ADD_FAILURE() << unclosed;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Unclosed string!");
    }
  }
}

// By default a star is escaped as well; passing true keeps it as a wildcard and still escapes the
// parentheses. In the first result \5cc is the escaped backslash followed by the letter c. Letters
// outside ASCII pass unchanged.
TEST(FilterEscape, AssertionValues) {
  EXPECT_EQ(EscapeFilterValue("a*(b)\\c"), "a\\2a\\28b\\29\\5cc");
  EXPECT_EQ(EscapeFilterValue("a*(b)", true), "a*\\28b\\29");
  EXPECT_EQ(EscapeFilterValue(QString("x") + QChar(0)), "x\\00");
  EXPECT_EQ(EscapeFilterValue("Jörg Müller"), "Jörg Müller");
}

TEST(SearchHistory, KeepsElevenNewestFirst) {
  QStringList h;
  // Each text goes to the front, so after b1 to b11 the list is exactly full, with b11 first and
  // b1 last.
  for (int i = 1; i <= 11; ++i) PushHistory(h, QString("b%1").arg(i));
  ASSERT_EQ(h.size(), 11);
  EXPECT_EQ(h.front(), "b11");
  EXPECT_EQ(h.back(), "b1");
  // Known texts (in any case) and empty ones change nothing.
  PushHistory(h, "B5");
  PushHistory(h, "");
  EXPECT_EQ(h.size(), 11);
  // A text already in the list is not moved to the front either: B5 matches b5, which keeps its
  // place.
  EXPECT_EQ(h.front(), "b11");
  // The 12th distinct text drops the oldest.
  PushHistory(h, "b12");
  EXPECT_EQ(h.size(), 11);
  EXPECT_EQ(h.front(), "b12");
  // b1 was the oldest and has gone, so b2 is now last.
  EXPECT_EQ(h.back(), "b2");
}

// The comma is put in only when the text already holds something, so the first attribute gets none
// in front.
TEST(SearchHistory, AttributesAppend) {
  QString a;
  AppendAttribute(a, "cn");
  AppendAttribute(a, "mail");
  EXPECT_EQ(a, "cn,mail");
}

}  // namespace
