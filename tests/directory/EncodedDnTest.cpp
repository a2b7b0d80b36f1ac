// The encoded DN value: typed readable text to the escaped DN, and what a
// bound control shows as the operator types.
#include <gtest/gtest.h>

#include <ostream>

#include "directory/EncodedDn.h"
#include "directory/LDAPClasses.h"

namespace {

struct EncodeCase {
  const char* name;
  const char16_t* typed;
  const char16_t* encoded;
};

void PrintTo(const EncodeCase& c, std::ostream* os) {
  *os << c.name;
}

class EncodeDn : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeDn, TypedToEscaped) {
  EXPECT_EQ(EncodeDnText(QString::fromUtf16(GetParam().typed)),
            QString::fromUtf16(GetParam().encoded));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodeDn,
    ::testing::Values(
        EncodeCase{"CommaInValue", u"cn=Sales, North,ou=Units", u"cn=Sales\\,\\ North,ou=Units"},
        EncodeCase{"SecondEqualsInValue", u"cn=a=b", u"cn=a\\=b"},
        EncodeCase{"LoneValue", u"Sales, North", u"Sales\\,\\ North"},
        EncodeCase{"Verbatim", u"@cn=x\\2Cy", u"cn=x\\2Cy"},
        EncodeCase{"PlusAndBackslashEscaped", u"cn=a+b\\c", u"cn=a\\+b\\\\c"},
        EncodeCase{"TrailingComma", u"cn=a,", u"cn=a,"},
        EncodeCase{"Empty", u"", u""}));

// A control that records the texts written into it.
struct FakeEdit {
  QString text;
  int writes = 0;
  TDnTextControl control() {
    return {[this] { return text; }, [this](const QString& t) {
              text = t;
              ++writes;
            }};
  }
  // The operator types: the text changes, then the change handler runs.
  void type(TEncodedDn& dn, const QString& t) {
    text = t;
    dn.ControlChange();
  }
};

TEST(EncodedDn, ShowsReadableAndKeepsEscaped) {
  FakeEdit edit;
  TEncodedDn dn;
  int changes = 0;
  dn.FOnChange = [&] { ++changes; };
  dn.Attach(edit.control());
  EXPECT_EQ(edit.writes, 0);  // attaching leaves the control alone
  dn.SetEncoded("cn=Sales\\, North,dc=x");
  EXPECT_EQ(edit.text, "cn=Sales, North,dc=x");
  // One more character re-encodes the whole text.
  edit.type(dn, "cn=Sales, North,dc=xy");
  EXPECT_EQ(dn.FEncoded, "cn=Sales\\,\\ North,dc=xy");
  EXPECT_EQ(edit.text, "cn=Sales, North,dc=xy");
  EXPECT_EQ(edit.writes, 1);  // its readable form reads back the same
  EXPECT_EQ(changes, 1);
}

TEST(EncodedDn, VerbatimAndEmpty) {
  FakeEdit edit;
  TEncodedDn dn;
  dn.Attach(edit.control());
  edit.type(dn, "@");
  EXPECT_TRUE(dn.FVerbatim);
  EXPECT_EQ(dn.FEncoded, "");
  edit.type(dn, "@cn=x\\2Cy");
  EXPECT_EQ(dn.FEncoded, "cn=x\\2Cy");
  EXPECT_EQ(edit.text, "@cn=x\\2Cy");
  // A picked DN keeps the verbatim display.
  dn.SetEncoded("cn=a\\,b");
  EXPECT_EQ(edit.text, "@cn=a\\,b");
  // Emptying keeps the flag: the control shows the "@" again.
  edit.type(dn, "");
  EXPECT_EQ(dn.FEncoded, "");
  EXPECT_EQ(edit.text, "@");
  edit.type(dn, "cn=b");
  EXPECT_FALSE(dn.FVerbatim);
  EXPECT_EQ(dn.GetText(), "cn=b");
}

TEST(EncodedDn, UnboundValueOnlyParses) {
  TEncodedDn dn;
  dn.Attach({});
  dn.SetText("ou=A, B");
  EXPECT_EQ(dn.FEncoded, "ou=A\\,\\ B");
  EXPECT_EQ(dn.GetText(), "ou=A, B");
}

TEST(EncodedDn, EncodedStringsTakeTextAsTyped) {
  EncodedStrings = true;
  EXPECT_EQ(EncodeDnText("cn=Sales, North"), "cn=Sales, North");
  EncodedStrings = false;
}

}  // namespace
