/*
 * Tests the helpers that escape, split and normalize distinguished names. One table covers the
 * string helpers through apply(), which turns each call into text that can be compared with the
 * expected column. The last test uses libldap as a second opinion in both directions: it reads
 * what EscapeDnString writes, and UnescapeDnString reads what it writes.
 */
#include <gtest/gtest.h>

#include <ldap.h>

#include "directory/LDAPClasses.h"

namespace {

enum class Fn { Escape, Unescape, First, Parent, AttrName, Value, Path, Normal, Pairs };

// Input and expected are UTF-8, and their backslashes are doubled for C++: "\\41" is the three
// characters \41.
struct DnCase {
  const char* name;
  Fn fn;
  const char* input;
  const char* expected;
};
void PrintTo(const DnCase& c, std::ostream* os) {
  *os << c.name;
}

// Gives the helpers one signature, so that a single table can hold them.
QString apply(Fn fn, const QString& in) {
  switch (fn) {
    case Fn::Escape:
      return EscapeDnString(in, u'\\');
    case Fn::Unescape:
      return UnescapeDnString(in, u'\\');
    case Fn::First:
      return FirstRdn(in);
    case Fn::Parent:
      return ParentDn(in);
    case Fn::AttrName:
      return RdnAttributeName(in);
    case Fn::Value:
      return RdnValue(in);
    case Fn::Path:
      return DnToPath(in);
    case Fn::Normal:
      return NormalizedDn(in);
    // Values are bytes and may not be text, so they are written in hex and the pairs joined with
    // "|": "ou=x" becomes "ou=78".
    case Fn::Pairs: {
      QStringList pairs;
      for (const auto& [name, value] : RdnPairs(in))
        pairs << name + u'=' + QString::fromLatin1(value.toHex());
      return pairs.join(u'|');
    }
  }
  return QString();
}

}  // namespace

class LdapDn : public ::testing::TestWithParam<DnCase> {};

TEST_P(LdapDn, Helper) {
  const DnCase& c = GetParam();
  EXPECT_EQ(apply(c.fn, QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
}

// Hex pairs are gathered as bytes and then decoded: \E2\82\AC1 is the three bytes of the euro sign
// followed by a plain "1", since a pair takes just two digits. Bytes that are not UTF-8 fall back
// to Latin-1, so \E9t\E9 gives "été". An incomplete or bad pair, such as \4g, stays as written.
INSTANTIATE_TEST_SUITE_P(
    Table, LdapDn,
    ::testing::Values(DnCase{"escapeEdgesAndComma", Fn::Escape, " a,b ", "\\ a\\,b\\ "},
                      DnCase{"escapeHash", Fn::Escape, "#", "\\#"},
                      DnCase{"escapeEquals", Fn::Escape, "a=b", "a\\=b"},
                      DnCase{"escapeInnerBlank", Fn::Escape, "a b", "a b"},
                      DnCase{"escapeEmpty", Fn::Escape, "", ""},
                      DnCase{"escapeControlsAsHex", Fn::Escape, "\tx\ny\x7f", "\\09x\\0Ay\\7F"},
                      DnCase{"unescapeComma", Fn::Unescape, "a\\,b", "a,b"},
                      DnCase{"unescapeHex", Fn::Unescape, "\\41\\42", "AB"},
                      DnCase{"unescapeTrailingEscape", Fn::Unescape, "a\\", "a\\"},
                      DnCase{"unescapeUtf8Pairs", Fn::Unescape, "Jos\\C3\\A9", "José"},
                      DnCase{"unescapeUtf8ThreeBytes", Fn::Unescape, "\\E2\\82\\AC1", "€1"},
                      DnCase{"unescapeLatin1Fallback", Fn::Unescape, "\\E9t\\E9", "été"},
                      DnCase{"unescapeBadHexKept", Fn::Unescape, "a\\zzb", "a\\zzb"},
                      DnCase{"unescapeHalfPairAtEnd", Fn::Unescape, "a\\4", "a\\4"},
                      DnCase{"unescapeHalfPair", Fn::Unescape, "\\4g", "\\4g"},
                      DnCase{"unescapeBackslash", Fn::Unescape, "a\\\\b", "a\\b"},
                      DnCase{"firstRdnEscapedComma", Fn::First, "cn=a\\,b,ou=c", "cn=a\\,b"},
                      DnCase{"parentAfterEscapedComma", Fn::Parent, "cn=a\\,b,ou=c", "ou=c"},
                      DnCase{"parentOfTop", Fn::Parent, "dc=com", ""},
                      DnCase{"parentKeepsBlank", Fn::Parent, "cn=a, ou=b", " ou=b"},
                      DnCase{"parentEscapedBackslash", Fn::Parent, "cn=a\\\\,ou=b", "ou=b"},
                      DnCase{"valueWithoutEquals", Fn::Value, "cn", ""},
                      DnCase{"nameWithoutEquals", Fn::AttrName, "cn", "cn"},
                      DnCase{"valueKeepsEscapes", Fn::Value, "cn=a\\,b,ou=c", "a\\,b"},
                      DnCase{"nameOfDn", Fn::AttrName, "uid=x,dc=y", "uid"},
                      DnCase{"path", Fn::Path, "cn=a,ou=b,dc=c", "a/b/c/"},
                      DnCase{"pathOfBadDn", Fn::Path, "not a dn", ""},
                      // Parsed, but its first RDN has no UTF-8 text to give.
                      DnCase{"pathOfBadValue", Fn::Path, "cn=a\\C2,dc=c", ""},
                      DnCase{"normalBlanksAndCase", Fn::Normal, "CN=Smith\\, John , DC=X",
                             "cn=smith\\2c john,dc=x"},
                      DnCase{"normalHexEscape", Fn::Normal, "cn=Smith\\2C John,dc=x",
                             "cn=smith\\2c john,dc=x"},
                      DnCase{"normalUtf8", Fn::Normal, "cn=J\\C3\\A9R\\C3\\94ME", "cn=jérôme"},
                      DnCase{"normalBadDn", Fn::Normal, "Not A DN", "not a dn"},
                      // Values as hex bytes.
                      DnCase{"pairsOfMultiValuedRdn", Fn::Pairs, "CN=a\\2Cb+sn = \\C3\\A9,dc=x",
                             "CN=612c62|sn=c3a9"},
                      DnCase{"pairsOfRdnAlone", Fn::Pairs, "ou=x", "ou=78"},
                      DnCase{"pairsOfBadRdn", Fn::Pairs, "not an rdn", ""},
                      DnCase{"pairsOfEmptyDn", Fn::Pairs, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LdapDnEncoded, EncodedStringsLeaveInputAlone) {
  // The switch is global and the other tests expect it off. The checks are EXPECT, not ASSERT, so
  // a failed one still reaches the line that resets it.
  EncodedStrings = true;
  EXPECT_EQ(EscapeDnString(" a,b ", u'\\'), " a,b ");
  EXPECT_EQ(UnescapeDnString("a\\,b", u'\\'), "a\\,b");
  EncodedStrings = false;
}

TEST(LdapDnSplit, BothParts) {
  QString name, value;
  // Only the first RDN is split; the rest of the DN is dropped, and the value keeps its escapes.
  SplitRdn("cn=a\\,b,ou=c", name, value);
  EXPECT_EQ(name, "cn");
  EXPECT_EQ(value, "a\\,b");
}

TEST(LdapDnSplit, PairsOfTheFirstRdn) {
  using Pairs = QList<QPair<QString, QByteArray>>;
  EXPECT_EQ(RdnPairs("cn=m+sn=n,o=x"), (Pairs{{"cn", "m"}, {"sn", "n"}}));
  // Unlike SplitRdn, RdnPairs unescapes the values. An escaped comma or plus is part of the value
  // and separates nothing, while the bare plus starts the next pair; \3D is "=".
  EXPECT_EQ(RdnPairs("cn=a\\,b\\+c+uid=d\\3Dz,o=x"), (Pairs{{"cn", "a,b+c"}, {"uid", "d=z"}}));
  EXPECT_EQ(RdnPairs("cn=J\\C3\\A9"), (Pairs{{"cn", "J\xC3\xA9"}}));
  EXPECT_EQ(RdnPairs("not a dn"), Pairs{});
}

namespace {

// The value of a one-AVA DN as libldap reads it; "!" and the code when it
// cannot.
QByteArray libldapValue(const QByteArray& dn) {
  LDAPDN parsed = nullptr;
  const int rc = ldap_str2dn(dn.constData(), &parsed, LDAP_DN_FORMAT_LDAPV3);
  if (rc != LDAP_SUCCESS) return "!" + QByteArray::number(rc);
  // Stays the result when the DN parses but is not exactly one RDN with one value. No value tested
  // below has this text, so it cannot pass for a correct answer.
  QByteArray value = "!shape";
  // Both levels are null-terminated arrays, so a null at index 1 proves there is no second RDN or
  // second value. The order of the tests matters, as each guards the next dereference. The length
  // is taken from bv_len because a tested value can contain a zero byte.
  if (parsed && parsed[0] && parsed[0][0] && !parsed[1] && !parsed[0][1])
    value = QByteArray(parsed[0][0]->la_value.bv_val, qsizetype(parsed[0][0]->la_value.bv_len));
  ldap_dnfree(parsed);
  return value;
}

// What libldap writes for a value, as RFC 4514 text.
QString libldapWritten(const QByteArray& value) {
  LDAPAVA ava{};
  // The casts are there because berval holds plain char pointers. The bytes still belong to the
  // caller and have to outlive ldap_dn2str.
  ava.la_attr.bv_val = const_cast<char*>("cn");
  ava.la_attr.bv_len = 2;
  ava.la_value.bv_val = const_cast<char*>(value.constData());
  ava.la_value.bv_len = ber_len_t(value.size());
  // Marks the value as a string, so it is written as escaped text and not in the "#" hex form.
  ava.la_flags = LDAP_AVA_STRING;
  // libldap walks both arrays up to a null, so each needs its terminator.
  LDAPAVA* rdn[] = {&ava, nullptr};
  LDAPRDN dn[] = {rdn, nullptr};
  char* text = nullptr;
  if (ldap_dn2str(dn, &text, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS) return "!";
  const QString out = QString::fromUtf8(text);
  ldap_memfree(text);
  return out;
}

}  // namespace

// Every value as EscapeDnString writes it reads back through libldap as the
// value it came from, and every value as libldap writes it reads back
// through UnescapeDnString: each character alone, first, inside and last,
// and values made of the characters a DN gives a meaning.
TEST(LdapDnEscape, ReadBackByLibldap) {
  QStringList values{QString::fromUtf8("Jérôme"),
                     QString::fromUtf8("Пётр €"),
                     " ",
                     "  ",
                     "#",
                     "##",
                     " # ",
                     "a\\",
                     "\\\\",
                     "\"a\"",
                     "a+b=c,d;e<f>g",
                     "=",
                     "x ",
                     QString::fromUtf8("\xF0\x9F\x98\x80 smile")};
  // Adds four values for each of the 128 ASCII characters, zero included, because the need for an
  // escape depends on position: a blank or "#" matters at the start, a blank also at the end, and
  // neither does inside.
  for (char16_t c = 0; c < 0x80; ++c) {
    const QString one(QChar{c});
    values << one << one + "x"
           << "x" + one + "y"
           << "x" + one;
  }
  for (const QString& v : values) {
    // Hex keeps control characters readable in failure messages.
    SCOPED_TRACE(v.toUtf8().toHex().toStdString());
    const QString escaped = EscapeDnString(v);
    EXPECT_EQ(libldapValue(("cn=" + escaped).toUtf8()).toHex().toStdString(),
              v.toUtf8().toHex().toStdString())
        << escaped.toStdString();
    const QString written = libldapWritten(v.toUtf8());
    // A failed write returns "!", which must stop here; otherwise mid(3), meant to cut off "cn=",
    // would be applied to it.
    ASSERT_TRUE(written.startsWith("cn=")) << written.toStdString();
    EXPECT_EQ(UnescapeDnString(written.mid(3)).toUtf8().toHex().toStdString(),
              v.toUtf8().toHex().toStdString())
        << written.toStdString();
  }
}
