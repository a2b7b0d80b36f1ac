/*
 * Table-driven checks of how percent-delimited attribute names in a text are found and replaced by
 * an entry's values. A row's text goes through the name scan, the yes-or-no question and the
 * expansion, which must either give the expected results or, for an unclosed mark, all throw the
 * same message. The fixture fills a fresh entry before each test, which matters because expansion
 * can add attributes to the entry it reads. The last two tests pin that side effect and the exact
 * positions the scanner hands back.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "browser/Params.h"
#include "directory/LDAPClasses.h"
#include "platform/Exception.h"

namespace {

struct ParamCase {
  const char* name;
  const char16_t* text;
  QStringList names;      // NextParam from the start until an empty name
  bool hasParams;
  const char16_t* formatted;  // nullptr: "Invalid (Unclosed) parameter!"
};

void PrintTo(const ParamCase& c, std::ostream* os) {
  *os << c.name;
}

class Params : public ::testing::TestWithParam<ParamCase> {
 protected:
  void SetUp() override {
    entry_.AttributesByName("givenName")->AddValue(QString("John"));
    entry_.AttributesByName("sn")->AddValue(QString("Smith"));
    entry_.AttributesByName("mail")->AddValue(QString("first@example.com"));
    entry_.AttributesByName("mail")->AddValue(QString("second@example.com"));
    entry_.AttributesByName("homeDirectory")->AddValue(QString("C:\\temp\\%x"));
  }
  TLdapEntry entry_{nullptr, "cn=John Smith,dc=example,dc=com"};
};

// p is carried by reference from call to call, so a search resumes just after the previous closing
// mark. An empty name is the end signal.
QStringList scanNames(const QString& s) {
  QStringList names;
  qsizetype p = 0;
  for (QString n = NextParam(s, p); !n.isEmpty(); n = NextParam(s, p)) names << n;
  return names;
}

TEST_P(Params, ScanAndFormat) {
  const ParamCase& c = GetParam();
  const QString text = QString::fromUtf16(c.text);
  if (!c.formatted) {
    // The unary plus turns the captureless lambdas into plain function pointers. Without it the
    // three closures have different types and the braced list has no common type to deduce.
    for (auto call : {+[](const QString& s, TLdapEntry*) { (void)scanNames(s); },
                      +[](const QString& s, TLdapEntry*) { (void)HasParams(s); },
                      +[](const QString& s, TLdapEntry* e) { (void)FormatParams(s, e); }}) {
      try {
        call(text, &entry_);
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "Invalid (Unclosed) parameter!");
      }
    }
    // A row with a null formatted has no text to compare, so it must not reach the expectations
    // below.
    return;
  }
  EXPECT_EQ(scanNames(text), c.names);
  EXPECT_EQ(HasParams(text), c.hasParams);
  EXPECT_EQ(FormatParams(text, &entry_), QString::fromUtf16(c.formatted));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Params,
    ::testing::Values(
        ParamCase{"TwoNamesWithTheBlankBetween", u"%givenName% %sn%", {"givenName", "sn"}, true,
                  u"John Smith"},
        ParamCase{"MissingAttributeEmptiesTheWhole", u"Dear %givenName% %title%",
                  {"givenName", "title"}, true, u""},
        ParamCase{"NoParamsOnlyEscapesGo", u"a\\%b\\\\c", {}, false, u"a%b\\c"},
        ParamCase{"FirstValueOfManyValues", u"<%mail%>", {"mail"}, true,
                  u"<first@example.com>"},
        ParamCase{"AdjacentMarksAreNoParameter", u"x%%y", {}, false, u"x%%y"},
        ParamCase{"EscapedMarkAfterNumber", u"100\\%", {}, false, u"100%"},
        ParamCase{"BareMarkAfterNumber", u"100%", {}, false, nullptr},
        ParamCase{"FinalBackslashEndsTheScan", u"end\\", {}, false, u"end"},
        ParamCase{"EscapedMarkBeforeParameter", u"\\%%sn%\\n", {"sn"}, true, u"%Smithn"},
        ParamCase{"ParametersSideBySide", u"%sn%%givenName%", {"sn", "givenName"}, true,
                  u"SmithJohn"},
        // A substituted value is data: its backslashes and percent signs stay.
        ParamCase{"ValueKeepsBackslashes", u"\\\\%homeDirectory%", {"homeDirectory"}, true,
                  u"\\C:\\temp\\%x"},
        ParamCase{"NameKeepsItsBackslash", u"%a\\b%", {"a\\b"}, true, u""}),
    [](const ::testing::TestParamInfo<ParamCase>& i) { return std::string(i.param.name); });

TEST_F(Params, MissingAttributeIsAddedEmpty) {
  ASSERT_EQ(entry_.Attributes()->IndexOf("title"), -1);
  // Looking up title during the expansion creates it, and as it has no value the whole result is
  // empty although givenName has one.
  EXPECT_EQ(FormatParams("%givenName% %title%", &entry_), QString());
  const int i = entry_.Attributes()->IndexOf("title");
  ASSERT_GE(i, 0);
  EXPECT_EQ(entry_.Attributes()->Items(i)->ValueCount(), 0);
}

TEST(ParamMarks, FindAndRemove) {
  const QString s = "a\\%b%c";
  // The characters are a, backslash, %, b, %, c. The mark at 2 is escaped, so the first real one
  // is at 4; from 5 on there is none and the size, 6, comes back.
  EXPECT_EQ(FindParamMark(s, 0), 4);
  EXPECT_EQ(FindParamMark(s, 5), s.size());
  EXPECT_EQ(FindParamMark("x\\", 0), 2);
  // The first backslash goes and frees the a, the next two make one backslash, and the last has
  // nothing to escape and is dropped.
  EXPECT_EQ(RemoveEscapes("\\a\\\\\\"), "a\\");
  // NextParam leaves the position after the closing mark.
  qsizetype p = 0;
  EXPECT_EQ(NextParam("ab%cd%ef", p), "cd");
  EXPECT_EQ(p, 6);
  EXPECT_EQ(NextParam("ab%cd%ef", p), QString());
  EXPECT_EQ(p, 8);
  // Only the first parameter is looked at; a later unclosed one still fails
  // the expansion.
  EXPECT_TRUE(HasParams("%sn% and %rest"));
  TLdapEntry entry(nullptr, "cn=x");
  entry.AttributesByName("sn")->AddValue(QString("Smith"));
  EXPECT_THROW((void)FormatParams("%sn% and %rest", &entry), Exception);
}

}  // namespace
