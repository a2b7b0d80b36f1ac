/*
 * Tests the translation of an edit mask into a Qt input mask, and the way back from the text shown
 * in the field to the value to store. Both tests run over tables: one pins the fields that
 * TranslateEditMask fills, the other feeds its result to MaskedValue.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "browser/EditMask.h"

namespace {

struct MaskCase {
  const char* name;
  const char* mask;
  const char* inputMask;
  bool saveLiterals;
  const char16_t* literals;  // '.' for a position the user types
};

void PrintTo(const MaskCase& c, std::ostream* os) {
  *os << c.name;
}

// A null character in Literals marks a typed position and is shown as a dot, so a literal dot in a
// mask could not be told apart here.
QString literalsOf(const TEditMask& m) {
  QString out;
  for (QChar c : m.Literals) out += c.isNull() ? QLatin1Char('.') : c;
  return out;
}

class EditMasks : public ::testing::TestWithParam<MaskCase> {};

TEST_P(EditMasks, Translate) {
  const MaskCase& c = GetParam();
  const TEditMask m = TranslateEditMask(QString::fromLatin1(c.mask));
  EXPECT_EQ(m.InputMask, QString::fromLatin1(c.inputMask));
  EXPECT_EQ(m.SaveLiterals, c.saveLiterals);
  EXPECT_EQ(literalsOf(m), QString::fromUtf16(c.literals));
}

// The second field says whether literals are saved and the third gives the blank; left out, they
// mean saved and underscore. The digits trade places, since Qt's 9 requires a digit and its 0 does
// not: 999;0;* becomes 000;*.
const MaskCase kMasks[] = {
    {"DigitsWithALiteral", "000-000;1;_", "999-999;_", true, u"...-..."},
    {"LiteralsLeftOutOwnBlank", "999;0;*", "000;*", false, u"..."},
    {"CaseSwitches", ">LL<ll", ">AA<aa;_", true, u"...."},
    {"CaseSwitchOffAndClasses", "<>AaCc#", "!NnXx#;_", true, u"....."},
    {"LeadingBlanksHaveNoCounterpart", "!00:00", "99:99;_", true, u"..:.."},
    {"EscapedLettersStayLiteral", "\\A\\9-0", "\\A\\9-9;_", true, u"A9-."},
    {"UnderscoreStandsForABlank", "(000)_000", "(999) 999;_", true, u"(...) ..."},
    {"LiteralThatIsAQtMaskLetter", "9N;0", "0\\N;_", false, u".N"},
    {"EscapedSemicolonIsPartOfTheMask", "0\\;0", "9\\;9;_", true, u".;."},
    {"EmptyBlankFieldIsUnderscore", "00;1;", "99;_", true, u".."},
    {"NoMask", "", "", true, u""},
};

INSTANTIATE_TEST_SUITE_P(Cases, EditMasks, ::testing::ValuesIn(kMasks),
                         [](const auto& info) { return std::string(info.param.name); });

struct ValueCase {
  const char* name;
  const char* mask;
  const char* shown;
  const char* value;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.name;
}

class MaskedValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(MaskedValues, FromShownText) {
  const ValueCase& c = GetParam();
  const TEditMask m = TranslateEditMask(QString::fromLatin1(c.mask));
  EXPECT_EQ(MaskedValue(m, QString::fromLatin1(c.shown), QLatin1Char('_')),
            QString::fromLatin1(c.value));
}

// Blanks are dropped, so 12_-4__ without literals gives 124. If nothing was typed the value is
// empty, even where literals are saved, and not a lone hyphen.
const ValueCase kValues[] = {
    {"LiteralsSaved", "00-00;1;_", "12-34", "12-34"},
    {"LiteralsLeftOut", "000-000;0;_", "123-456", "123456"},
    {"BlanksDropped", "000-000;0;_", "12_-4__", "124"},
    {"NothingTypedIsEmpty", "00-00;1;_", "__-__", ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, MaskedValues, ::testing::ValuesIn(kValues),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
