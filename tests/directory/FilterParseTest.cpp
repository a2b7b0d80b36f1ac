/*
 * Checks how filter text is turned into a tree, and with which message bad text is refused. The
 * parsed helper reduces either outcome to one string, so the table, the nesting test and the
 * escape test all work by comparing text. Nothing is evaluated against entries here. The last test
 * takes another path: it hands stored input files as raw bytes to the fuzzer's own check, which
 * reports a broken invariant as text. One test switches a global parser setting and has to put it
 * back for the others.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "directory/Ast.h"
#include "fuzz/FilterCheck.h"

namespace {

// The tree as a compact dump, or the message of the refusal.
QString parsed(const QString& text) {
  // Only the program's own Exception counts as a refusal. Anything else that is thrown leaves this
  // function and fails the test.
  try {
    // The parsed tree is owned by a temporary that lives until the end of this statement, so the
    // dump is complete before the tree is freed. Keeping the bare pointer for a later statement
    // would leave it dangling.
    return vxfuzz::dumpFilter(ParseFilter(text).get());
  } catch (const Exception& e) {
    // Nothing marks the string as a message. In the table the two kinds can be told apart by their
    // end: a dump closes with ")", a message with "!".
    return e.Message;
  }
}

// In a dump the item kinds are pr, eq, ge, le, ap, sub and ext, and an operator stands before its
// operands in parentheses. The fields of ext are attribute, dn mark, rule, number and the value as
// text. The number is the value's low 32 bits for the two bit rules and 0 for the others:
// -2147483646 gives 4294967296 - 2147483646 = 2147483650, and 4294967298 gives 2.
struct ParseCase {
  const char* name;
  // Read as UTF-8 after C++ has resolved its own escapes, so "\\2a" is an escape for the parser,
  // whereas "\t" and "\n" are real control characters in the filter.
  const char* filter;
  // Compared in full, so the wording of the messages is fixed here too. The text after "at" is the
  // input from the place where parsing stopped: (&(a=1)x) has a good first operand and is refused
  // with "Expected ( at x)!".
  const char* expected;
};
void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << c.name;
}

class FilterParse : public ::testing::TestWithParam<ParseCase> {};

// Each row runs as a test of its own, so one wrong row does not hide the rows behind it.
TEST_P(FilterParse, TreeOrMessage) {
  const ParseCase& c = GetParam();
  // Comparing as std::string makes a failure print readable text for both sides.
  EXPECT_EQ(parsed(QString::fromUtf8(c.filter)).toStdString(), c.expected);
}

// Values are split at their bare stars before escapes are decoded. Thus (cn=*a*b*c) has three
// stars and four pieces, the first of them empty because the value starts with a star. An empty
// piece is allowed only at either end, so a**c is refused. An escaped star never splits: a*\2a*c
// gives the pieces a, * and c. Only a value that is exactly one star means presence; with blanks
// around the star it is a substring match whose two pieces are blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterParse,
    ::testing::Values(
        ParseCase{"presence", "(cn=*)", "pr(cn)"},
        ParseCase{"blanksAroundStar", "(cn= * )", "sub(cn, , )"},
        ParseCase{"substringInitial", "(cn=a*)", "sub(cn,a,)"},
        ParseCase{"substringAll", "(cn=*a*b*c)", "sub(cn,,a,b,c)"},
        ParseCase{"substringEmptyMiddle", "(cn=a**c)", "Empty substring in cn=a**c!"},
        ParseCase{"substringOnlyStars", "(cn=**)", "Empty substring in cn=**!"},
        ParseCase{"substringEscapedStarBetween", "(cn=a*\\2a*c)", "sub(cn,a,*,c)"},
        ParseCase{"oldStyleEscapes", "(cn=a\\\\b\\*c)", "eq(cn,a\\b*c)"},
        ParseCase{"oldStyleStarInPiece", "(cn=a\\**)", "sub(cn,a*,)"},
        ParseCase{"escapeAtEnd", "(cn=a\\)", "Expected ) at (cn=a\\)!"},
        ParseCase{"escapedParenthesisOldForm", "(cn=a\\)b)", "eq(cn,a)b)"},
        ParseCase{"escapeNotHex", "(cn=a\\zz)", "Invalid escape in cn=a\\zz!"},
        ParseCase{"escapeHalfHex", "(cn=\\c3\\a)", "Invalid escape in cn=\\c3\\a!"},
        ParseCase{"escapeInExtensible", "(ou:dn:=a\\g)", "Invalid escape in ou:dn:=a\\g!"},
        ParseCase{"escapeInApproximate", "(cn~=\\q)", "Invalid escape in cn~=\\q!"},
        ParseCase{"escapedStarIsLiteral", "(cn=\\2a)", "eq(cn,*)"},
        ParseCase{"escapedStarInside", "(cn=a\\2ab)", "eq(cn,a*b)"},
        ParseCase{"escapedStarInPiece", "(cn=a\\2a*)", "sub(cn,a*,)"},
        ParseCase{"utf8Escapes", "(cn=\\c3\\a9t\\C3\\A9)", "eq(cn,été)"},
        ParseCase{"emptyValue", "(cn=)", "eq(cn,)"},
        ParseCase{"equalsInValue", "(cn=a=b)", "eq(cn,a=b)"},
        ParseCase{"blankBeforeFilter", " (cn=x)", "Expected ( at  (cn=x)!"},
        ParseCase{"blankAfterFilter", "(cn=x) ", "Expected end of string but found \" \" at  !"},
        ParseCase{"blankAroundOperator", "(cn = x)", "Invalid or unsupported filter type: cn = x!"},
        ParseCase{"valueAsWritten", "(\tcn= x\t )", "eq(cn, x\t )"},
        ParseCase{"blanksBetweenOperandsAndLines", "(&\n\t(a=1)\n)", "&(eq(a,1))"},
        ParseCase{"carriageReturnIsNoBlank", "(&\r(a=1))", "Expected ( at \r(a=1))!"},
        ParseCase{"redundantParentheses", "((cn=x))",
                  "Expected an attribute or an operator at (cn=x))!"},
        ParseCase{"nested", "(&(a=1)(|(b=2)(!(c=3))))", "&(eq(a,1),|(eq(b,2),!(eq(c,3))))"},
        ParseCase{"blanksBetweenOperands", "(| (a=1)  (b=2) )", "|(eq(a,1),eq(b,2))"},
        ParseCase{"greaterOrEqual", "(cn>=m)", "ge(cn,m)"},
        ParseCase{"lessOrEqual", "(cn<=m)", "le(cn,m)"},
        ParseCase{"starInOrdering", "(cn>=a*)", "Unescaped \"*\" in cn>=a*!"},
        ParseCase{"starInExtensible", "(cn:=*)", "Unescaped \"*\" in cn:=*!"},
        ParseCase{"approximate", "(cn~=x)", "ap(cn,x)"},
        ParseCase{"orderingWithoutAttribute", "(>=x)", "Invalid or unsupported filter type: >=x!"},
        ParseCase{"absoluteTrue", "(&)", "&()"}, ParseCase{"absoluteFalse", "(| )", "|()"},
        ParseCase{"absoluteInside", "(!(&(&)(|)))", "!(&(&(),|()))"},
        ParseCase{"notWithoutOperands", "(!)", "Operator \"!\" has no operand!"},
        ParseCase{"notWithBlankBefore", "(! (a=1))", "!(eq(a,1))"},
        ParseCase{"notWithBlankAfter", "(!(a=1) )", "Expected ) at  )!"},
        ParseCase{"escapedParenthesis", "(cn=a\\29b)", "eq(cn,a)b)"},
        ParseCase{"sideBySide", "(a=1)(b=2)", "Expected end of string but found \"(\" at (b=2)!"},
        ParseCase{"sideBySideInParentheses", "((a=1)(b=2))",
                  "Expected an attribute or an operator at (a=1)(b=2))!"},
        ParseCase{"parenthesisInAttribute", "(c(n=x)", "Unescaped \"(\" in c(n=x!"},
        ParseCase{"notWithTwoOperands", "(!(a=1)(b=2))",
                  "Unary operator \"!\" can not be applied to multiple operands: (a=1)(b=2)!"},
        ParseCase{"noOpening", "cn=x", "Expected ( at cn=x!"},
        ParseCase{"noClosing", "(cn=x", "Expected ) at (cn=x!"},
        ParseCase{"loneOpening", "(", "Expected ) at (!"},
        ParseCase{"emptyParentheses", "()", "Empty argument!"},
        ParseCase{"blankParentheses", "(  )", "Empty argument!"},
        ParseCase{"emptyText", "", "Expected ( at !"},
        ParseCase{"junkAfterOperand", "(&(a=1)x)", "Expected ( at x)!"},
        ParseCase{"unclosedOperand", "(&(a=1)(b=2", "Expected ) at (b=2!"},
        ParseCase{"unclosedOnlyOperand", "(&(a=1)", "Missing ) in (&(a=1)!"},
        ParseCase{"junkBeforeOperand", "(&x(a=1))", "Expected ( at x(a=1))!"},
        ParseCase{"extraClosing", "(&(a=1)))", "Expected end of string but found \")\" at )!"},
        ParseCase{"unbalancedValue", "(&(cn=a)b)(sn=c))", "Expected ( at b)(sn=c))!"},
        ParseCase{"noAttribute", "(=x)", "Invalid or unsupported filter type: =x!"},
        ParseCase{"noOperator", "(cn)", "Invalid or unsupported filter type: cn!"},
        ParseCase{"commaInAttribute", "(c,n=x)", "Invalid or unsupported filter type: c,n=x!"},
        ParseCase{"escapedCommaInAttribute", "(c\\2cn=x)",
                  "Invalid or unsupported filter type: c\\2cn=x!"},
        ParseCase{"bitAnd", "(userAccountControl:1.2.840.113556.1.4.803:=2)",
                  "ext(userAccountControl,,and,2,2)"},
        ParseCase{"dnAttribute", "(ou:dn:=Sales)", "ext(ou,dn,default,0,Sales)"},
        ParseCase{"dnAfterRule", "(ou:1.2.840.113556.1.4.804:dn:=1)",
                  "Invalid or unsupported filter type: ou:1.2.840.113556.1.4.804:dn:=1!"},
        ParseCase{"dnInAnyCase", "(ou:Dn:=Sales)", "ext(ou,dn,default,0,Sales)"},
        ParseCase{"rfcExampleDnAndRule", "(:DN:2.4.6.8.10:=Dino)",
                  "Unsupported matching rule 2.4.6.8.10!"},
        ParseCase{"dnWithoutRuleOrAttribute", "(:dn:=x)",
                  "Invalid or unsupported filter type: :dn:=x!"},
        ParseCase{"emptyRule", "(cn::=x)", "Invalid or unsupported filter type: cn::=x!"},
        ParseCase{"optionsInDescription", "(cn;lang-en=*)", "pr(cn;lang-en)"},
        ParseCase{"binaryOption", "(userCertificate;binary=*)", "pr(userCertificate;binary)"},
        ParseCase{"optionWithExtensible", "(cn;lang-en:dn:=x)", "ext(cn;lang-en,dn,default,0,x)"},
        ParseCase{"emptyOption", "(cn;lang-en;=x)",
                  "Invalid or unsupported filter type: cn;lang-en;=x!"},
        ParseCase{"numericOid", "(2.5.4.3=x)", "eq(2.5.4.3,x)"},
        ParseCase{"numericOidEndingInDot", "(2.5.=x)",
                  "Invalid or unsupported filter type: 2.5.=x!"},
        ParseCase{"nameStartsWithDigit", "(1cn=x)", "Invalid or unsupported filter type: 1cn=x!"},
        ParseCase{"nameNotAscii", "(cné=x)", "Invalid or unsupported filter type: cné=x!"},
        ParseCase{"bitOrHexWithoutAttribute", "(:1.2.840.113556.1.4.804:=0x10)",
                  "ext(,,or,16,0x10)"},
        ParseCase{"bitNegativeLow32", "(a:dn:1.2.840.113556.1.4.803:=-2147483646)",
                  "ext(a,dn,and,2147483650,-2147483646)"},
        ParseCase{"bitBeyond32", "(a:1.2.840.113556.1.4.803:=4294967298)",
                  "ext(a,,and,2,4294967298)"},
        ParseCase{"bitBeyond64", "(a:1.2.840.113556.1.4.803:=9223372036854775808)",
                  "Assertion value 9223372036854775808 must be decimal number!"},
        ParseCase{"bitNotNumber", "(a:1.2.840.113556.1.4.803:=abc)",
                  "Assertion value abc must be decimal number!"},
        ParseCase{"ruleByName", "(cn:caseExactMatch:=x)",
                  "Unsupported matching rule caseExactMatch!"},
        ParseCase{"transitive", "(member:1.2.840.113556.1.4.1941:=cn=x,dc=y)",
                  "ext(member,,transitive,0,cn=x,dc=y)"},
        ParseCase{"dnWithData", "(:dn:1.2.840.113556.1.4.2253:=x)", "ext(,dn,dnwithdata,0,x)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A filter nested as deep as allowed parses; one level more is refused with
// a message, never a stack overflow.
TEST(FilterParseDepth, BoundedNesting) {
  // The item itself counts as one level, hence one operator fewer than levels: 3 gives
  // (&(&(a=1))).
  auto nested = [](int levels) {
    return QString("(&").repeated(levels - 1) + "(a=1)" + QString(")").repeated(levels - 1);
  };
  // At the limit only the start of the dump is checked. Two nested operators are enough to show
  // that a tree came back and not a message.
  EXPECT_TRUE(parsed(nested(MaxFilterDepth)).startsWith("&(&("));
  // The limit is written out as 256 in this message and the next, so a change of MaxFilterDepth
  // has to be followed in both.
  EXPECT_EQ(parsed(nested(MaxFilterDepth + 1)), "Filter is nested deeper than 256 levels!");
  // Far beyond the limit, and with "!" in place of "&", so that the unary operator is held to the
  // bound as well. The parentheses balance, which leaves the depth as the only reason to refuse.
  EXPECT_EQ(parsed(QString("(!").repeated(100000) + "(a=1)" + QString(")").repeated(100000)),
            "Filter is nested deeper than 256 levels!");
}

TEST(FilterParseEncoded, EncodedStringsKeepEscapes) {
  // A global that the parser reads. It must be on only while this one filter is parsed, since the
  // table rows expect decoded values.
  EncodedStrings = true;
  const QString tree = parsed("(cn=a\\2ab*)");
  // Switched off before the comparison, and reached even if the filter is refused, because parsed
  // catches that exception.
  EncodedStrings = false;
  // With the setting off, \2a would be decoded and the first piece would read a*b. In both modes
  // the escaped star does not split the value; the bare one at the end does.
  EXPECT_EQ(tree, "sub(cn,a\\2ab,)");
}

// Every input the fuzzer found, replayed with its invariants.
TEST(FilterParseFuzz, Regressions) {
  const QDir dir(QStringLiteral(VX_SOURCE_DIR "/tests/directory/data/filter-regressions"));
  // Sorted by name so that the files run in the same order everywhere. A new regression needs only
  // its file in this directory and no change to the code.
  const QStringList files = dir.entryList(QDir::Files, QDir::Name);
  // Without this a wrong path or an empty directory would pass, as the loop would have nothing to
  // check.
  ASSERT_FALSE(files.isEmpty());
  for (const QString& name : files) {
    QFile f(dir.filePath(name));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // An empty result means that all invariants held; otherwise the text says what failed. The
    // bytes go in undecoded, because fuzzer input need not be valid UTF-8. EXPECT lets the
    // remaining files run after a failure, and the file name tells which input it was.
    EXPECT_EQ(vxfuzz::checkFilterInput(f.readAll()), QString()) << qPrintable(name);
  }
}

}  // namespace
