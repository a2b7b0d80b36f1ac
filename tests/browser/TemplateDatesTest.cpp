/*
 * Runs two conversions over tables of cases: date and time pictures into Qt's format strings, and
 * the text of a value into a number of days with the time of day as its fraction. Each table row
 * becomes a test of its own, named by its first field, and the parameterised test does the
 * conversion and compares the result. A value case expects either a number or an exception with an
 * exact message.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <ostream>

#include "browser/TemplateDates.h"
#include "platform/DateTime.h"
#include "platform/SysErrors.h"

namespace {

struct PictureCase {
  const char* name;
  const char* picture;
  const char* qt;
};

void PrintTo(const PictureCase& c, std::ostream* os) {
  *os << c.name;
}

class DatePictures : public ::testing::TestWithParam<PictureCase> {};

TEST_P(DatePictures, AsQtFormat) {
  EXPECT_EQ(QtDateTimeFormat(QString::fromLatin1(GetParam().picture)),
            QString::fromLatin1(GetParam().qt));
}

// Shows each rule once: "tt" becomes "AP", five y's shrink to four, "gg" vanishes but leaves its
// blank, and letters without a meaning in Qt are quoted so that they print as they stand.
const PictureCase kPictures[] = {
    {"DigitsRunTogether", "yyyyMMdd", "yyyyMMdd"},
    {"UnknownLetterQuoted", "HHmmssZ", "HHmmss'Z'"},
    {"DottedDate", "dd.MM.yyyy", "dd.MM.yyyy"},
    {"NamesOfDayAndMonth", "dddd, MMMM d", "dddd, MMMM d"},
    {"AmPm", "h:mm tt", "h:mm AP"},
    {"YearsOfTwoOrFourDigits", "yy yyyyy", "yy yyyy"},
    {"QuotedTextKept", "'Week' ww", "'Week' 'ww'"},
    {"DoubledQuoteInQuotes", "'It''s' HH", "'It''s' HH"},
    {"UnclosedQuoteClosed", "HH 'h", "HH 'h'"},
    {"EraDropped", "gg yyyy", " yyyy"},
    {"Empty", "", ""},
};

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique
// within the table.
INSTANTIATE_TEST_SUITE_P(Cases, DatePictures, ::testing::ValuesIn(kPictures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DatePictures, DefaultsKeepTheCenturyAndTheSeconds) {
  EXPECT_TRUE(DefaultDateFormat().contains(QLatin1String("yyyy")));
  // Matches a run of exactly two y's, with another character or an end of the text on either side;
  // "yyyy" does not match.
  EXPECT_FALSE(DefaultDateFormat().contains(QRegularExpression(QStringLiteral("(^|[^y])yy($|[^y])"))));
  EXPECT_TRUE(DefaultTimeFormat().contains(QLatin1String("ss")));
}

struct ValueCase {
  const char* name;
  const char* text;
  TDateValueFormat format;
  const char* dateFormat;
  const char* timeFormat;
  double value;         // when `error` is empty
  const char* error;    // the EConvertError's message
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.name;
}

class DateValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(DateValues, AsDateTime) {
  const ValueCase& c = GetParam();
  const auto convert = [&c] {
    return DateValueToDateTime(QString::fromLatin1(c.text), c.format,
                               QString::fromLatin1(c.dateFormat), QString::fromLatin1(c.timeFormat));
  };
  // A filled error selects the exception branch, and the row's value is then ignored.
  if (*c.error) {
    try {
      (void)convert();
      // Without this a conversion that returns normally would let the error case pass.
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, QString::fromLatin1(c.error));
    }
    return;
  }
  // The tolerance is a billionth of a day, about 0.09 milliseconds.
  EXPECT_NEAR(convert(), c.value, 1e-9);
}

// 2024-01-15 and 10:30 as days since 1899-12-30 (constants: the table is
// built before the date functions' own statics are).
constexpr double kDay = 45306;
constexpr double kTime = 10.5 / 24;

// For UnixSeconds, 1705314600 is 19737 days of 86400 seconds and 37800 seconds more, which is
// 10:30. The plain cases show that ISO dates and eight digits are understood even when the given
// picture is dd.MM.yyyy.
const ValueCase kValues[] = {
    {"EmptyIsZero", "", TDateValueFormat::Unix, "", "", 0, ""},
    {"UnixSeconds", "1705314600", TDateValueFormat::Unix, "", "", kDay + kTime, ""},
    {"UnixSecondsTrimmed", " 86400 ", TDateValueFormat::Unix, "", "", vx::UnixDateDelta + 1, ""},
    {"UnixNotANumber", "soon", TDateValueFormat::Unix, "", "", 0,
     "'soon' is not a valid integer value"},
    {"GeneralizedTime", "20240115103000Z", TDateValueFormat::Gtz, "", "", kDay + kTime, ""},
    {"PlainByOwnPictures", "15.01.2024 10:30:00", TDateValueFormat::Plain, "dd.MM.yyyy",
     "HH:mm:ss", kDay + kTime, ""},
    {"PlainDateAlone", "15.01.2024", TDateValueFormat::Plain, "dd.MM.yyyy", "HH:mm:ss", kDay, ""},
    {"PlainTimeAlone", "10:30:00", TDateValueFormat::Plain, "dd.MM.yyyy", "HH:mm:ss", kTime, ""},
    {"PlainIsoDateTime", "2024-01-15T10:30:00", TDateValueFormat::Plain, "", "", kDay + kTime,
     ""},
    {"PlainIsoDate", "2024-01-15", TDateValueFormat::Plain, "dd.MM.yyyy", "", kDay, ""},
    {"PlainEightDigits", "20240115", TDateValueFormat::Plain, "dd.MM.yyyy", "HH:mm:ss", kDay,
     ""},
    {"PlainNoDate", "not a date", TDateValueFormat::Plain, "dd.MM.yyyy", "HH:mm:ss", 0,
     "Could not convert variant of type (UnicodeString) into type (Date)"},
};

// Ties the two literals to the date functions, which can be called once the tests run.
TEST(DateValues, TableConstants) {
  EXPECT_EQ(kDay, vx::encodeDate(2024, 1, 15));
  EXPECT_NEAR(kTime, vx::encodeTime(10, 30, 0, 0), 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, DateValues, ::testing::ValuesIn(kValues),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
