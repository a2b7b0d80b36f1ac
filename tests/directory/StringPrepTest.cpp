/*
 * Runs PrepareString over a table of inputs and compares each result with the exact UTF-16 text
 * expected. A row gives the input, the role of the text (a whole value, or the initial, any or
 * final piece of a substring match) and whether case is folded. Each row runs as a test of its
 * own, named after the row.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "directory/StringPrep.h"

namespace {

using namespace std::literals;

// The input is a view with a length, so it can hold U+0000; the expected text is a plain pointer
// and ends at its first null.
struct PrepCase {
  const char* name;
  std::u16string_view text;
  TStringRole role;
  TStringCase fold;
  const char16_t* prepared;
};
void PrintTo(const PrepCase& c, std::ostream* os) {
  *os << c.name;
}

class StringPrep : public ::testing::TestWithParam<PrepCase> {};

TEST_P(StringPrep, AsRfc4518) {
  const PrepCase& c = GetParam();
  EXPECT_EQ(PrepareString(QStringView(c.text.data(), qsizetype(c.text.size())), c.fold, c.role)
                .toStdU16String(),
            std::u16string(c.prepared));
}

constexpr TStringRole V = TStringRole::Value, I = TStringRole::Initial, A = TStringRole::Any,
                      F = TStringRole::Final;
constexpr TStringCase Ig = TStringCase::Ignore, Ex = TStringCase::Exact;

INSTANTIATE_TEST_SUITE_P(
    Table, StringPrep,
    ::testing::Values(PrepCase{"valueBlanksAtEnds", u" Jensen ", V, Ig, u" jensen "},
                      PrepCase{"valueInnerRunIsTwo", u"a   b", V, Ig, u" a  b "},
                      PrepCase{"valueExactKeepsCase", u" Jensen", V, Ex, u" Jensen "},
                      PrepCase{"valueEmpty", u"", V, Ig, u"  "},
                      PrepCase{"valueBlanksOnly", u"   ", V, Ig, u"  "},
                      PrepCase{"tabsAndLineEndsAreBlanks", u"\tc\r\nd\t", V, Ig, u" c  d "},
                      PrepCase{"controlsAreNothing", u"a\u0000\u0007b\u007f"sv, V, Ig, u" ab "},
                      PrepCase{"softHyphenAndZeroWidthAreNothing", u"so\u00adft\u200bx", V, Ig,
                               u" softx "},
                      PrepCase{"noBreakSpaceIsABlank", u"a\u00a0\u2003b", V, Ig, u" a  b "},
                      PrepCase{"compatibilityForms", u"\uff21\ufb01", V, Ig, u" afi "},
                      PrepCase{"composedAfterFolding", u"CAFE\u0301", V, Ig, u" caf\u00e9 "},
                      PrepCase{"beyondTheBasicPlane", u"a\U0001D173b\U0001D400", V, Ig, u" aba "},
                      PrepCase{"blankBeforeAMarkIsNoBlank", u"a \u0301", V, Ex, u" a \u0301 "},
                      PrepCase{"initialGetsBlankInFront", u"je", I, Ig, u" je"},
                      PrepCase{"initialKeepsOneAtItsEnd", u"Je  ", I, Ig, u" je "},
                      PrepCase{"anyAsWritten", u"o o", A, Ig, u"o  o"},
                      PrepCase{"anyKeepsOneAtEachEnd", u"  x  ", A, Ig, u" x "},
                      PrepCase{"finalGetsBlankAtEnd", u"sen", F, Ig, u"sen "},
                      PrepCase{"finalKeepsOneInFront", u"   sen", F, Ig, u" sen "},
                      PrepCase{"pieceOfBlanksIsOne", u"  ", A, Ig, u" "},
                      PrepCase{"emptyPieceStaysEmpty", u"", F, Ig, u""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
