/*
 * Checks how TryParsePhoneNumber splits typed phone numbers into country, city and subscriber
 * parts, and how the resulting record judges itself. The table test parses one input per row into
 * a record that already holds old data, then compares the return value, the parts and IsValid. The
 * second test builds records by hand to show that validity depends on the split and not just on
 * the digits. Both rest on one rule: a record is valid when its parts are what the parser would
 * give.
 */
#include <gtest/gtest.h>

#include "sync/BdDriverTypes.h"
#include "sync/PhoneNumber.h"

namespace {

struct PhoneCase {
  const char* name;
  const char* input;
  // Expected both from the parser and from IsValid afterwards. In the rows where it is false the
  // three parts are empty, because a refused input must leave nothing half filled.
  bool ok;
  const char* country;
  const char* city;
  const char* number;
};

void PrintTo(const PhoneCase& c, std::ostream* os) {
  *os << c.name;
}

class PhoneParse : public ::testing::TestWithParam<PhoneCase> {};

}  // namespace

TEST_P(PhoneParse, Splits) {
  const PhoneCase& c = GetParam();
  TPhoneNumber p;
  // Old content that the call must clear. The description is expected to be empty on failure too,
  // so a caller that reuses a record can't carry over the last one's text.
  p.description = "stale";
  EXPECT_EQ(TryParsePhoneNumber(QString::fromUtf8(c.input), p), c.ok);
  EXPECT_EQ(p.CountryCode, c.country);
  EXPECT_EQ(p.CityCode, c.city);
  EXPECT_EQ(p.PhoneNumber, c.number);
  EXPECT_EQ(p.description, "");
  EXPECT_EQ(p.IsValid(), c.ok);
  if (c.ok) {
    // The text is the bare parts in a row, with no blanks or dashes: +7, 912 and 3456789 give
    // +79123456789.
    EXPECT_EQ(p.AsText(), QString(c.country) + c.city + c.number);
  }
}

// Eleven digits that start with 8 or 7, and a bare ten, are read as +7. A leading 00 stands for
// the plus, so 00375291234567 gives +375, 29, 1234567, but 00 after a plus is refused. After +375
// the 29 is split off, while 17 stays in the number, 172345678, and the city is empty. No-break
// spaces are dropped at the ends and refused inside.
INSTANTIATE_TEST_SUITE_P(
    Examples, PhoneParse,
    ::testing::Values(PhoneCase{"trunk8", "8 (912) 345-67-89", true, "+7", "912", "3456789"},
                      PhoneCase{"ten", "9123456789", true, "+7", "912", "3456789"},
                      PhoneCase{"with7", "79123456789", true, "+7", "912", "3456789"},
                      PhoneCase{"double0", "00375291234567", true, "+375", "29", "1234567"},
                      PhoneCase{"by_operator", "+375 29 123-45-67", true, "+375", "29", "1234567"},
                      PhoneCase{"by_city", "+375 17 2345678", true, "+375", "", "172345678"},
                      PhoneCase{"ua_city", "+380 44 123 45 67", true, "+380", "", "441234567"},
                      PhoneCase{"ua_operator", "+380 50 123 45 67", true, "+380", "50", "1234567"},
                      PhoneCase{"tm_eight", "+993 12 345678", true, "+993", "12", "345678"},
                      PhoneCase{"kg_three", "+996 555 123456", true, "+996", "555", "123456"},
                      PhoneCase{"blanks_around", "  +7 912 345 67 89\t", true, "+7", "912",
                                "3456789"},
                      PhoneCase{"unknown_country", "+49 30 1234567", false, "", "", ""},
                      PhoneCase{"short", "+7 912 345 67 8", false, "", "", ""},
                      PhoneCase{"letters", "8-912-345-67-89 ext", false, "", "", ""},
                      PhoneCase{"dots", "8.912.345.67.89", false, "", "", ""},
                      PhoneCase{"empty", "", false, "", "", ""},
                      PhoneCase{"plus_only", "+", false, "", "", ""},
                      PhoneCase{"leading_zero", "+0123456789", false, "", "", ""},
                      PhoneCase{"too_long", "+7912345678901234", false, "", "", ""},
                      PhoneCase{"seven_eleven", "7 (912) 345-67-89", true, "+7", "912", "3456789"},
                      PhoneCase{"double0_own_plus", "+00375291234567", false, "", "", ""},
                      PhoneCase{"double0_short", "0012345678", false, "", "", ""},
                      PhoneCase{"no_break_spaces_around", "\u00a0+375 29 1234567\u00a0", true,
                                "+375", "29", "1234567"},
                      PhoneCase{"no_break_space_inside", "+375\u00a029 1234567", false, "", "", ""},
                      PhoneCase{"separators_only", " (-) ", false, "", "", ""},
                      PhoneCase{"many_separators", "8 - - ( 9 1 2 ) - 3 4 5 - 6 7 - 8 9 - - -", true,
                                "+7", "912", "3456789"},
                      PhoneCase{"eighteen_digits", "003752912345678901", false, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PhoneNumber, ValidityEqualityAndEmptiness) {
  TPhoneNumber a;
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_FALSE(a.IsValid());
  EXPECT_EQ(a.AsText(), "");
  ASSERT_TRUE(TryParsePhoneNumber("+375291234567", a));
  TPhoneNumber b = a;
  // The description is a label: it doesn't affect validity, but Equals compares it, so two records
  // with the same number and different descriptions differ.
  b.description = "AD";
  EXPECT_TRUE(b.IsValid());
  EXPECT_FALSE(a.Equals(b));
  a.description = "AD";
  EXPECT_TRUE(a.Equals(b));
  // A record split differently from what the parser gives is not valid.
  TPhoneNumber odd{"+375", "", "291234567", "AD"};
  // Joined, the parts read +375291234567, which the parser takes, but it splits that into 29 and
  // 1234567. An empty city is right just for codes it doesn't split off, such as 17.
  EXPECT_FALSE(odd.IsValid());
  // Parts that read as the right number, but not as it is split.
  for (const TPhoneNumber& p : {TPhoneNumber{"+7", "912", "345 67 89", ""},
                                TPhoneNumber{"+7", "", "9123456789", ""},
                                TPhoneNumber{"", "", "+79123456789", ""},
                                TPhoneNumber{" +7", "912", "3456789", ""},
                                TPhoneNumber{"+7", "912", "3456789000000000", ""}})
    EXPECT_FALSE(p.IsValid()) << qPrintable(p.AsText());
  // The same number in the right split passes, so the records above fail because of their split,
  // blanks or length.
  EXPECT_TRUE((TPhoneNumber{"+7", "912", "3456789", ""}.IsValid()));
  odd.description.clear();
  // The country and the number are still filled, so clearing the description isn't enough to make
  // the record empty.
  EXPECT_FALSE(odd.IsEmpty());
}
