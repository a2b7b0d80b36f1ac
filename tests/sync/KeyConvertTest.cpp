/*
 * Checks how KeyConvert turns a raw key string, a format code and an optional site number into a
 * key string, which is empty for input it refuses. Every row of the case table becomes one test
 * that makes a single KeyConvert call. A separate test recomputes the nibble table bit by bit and
 * checks the format list. The tests share no state, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include "sync/BdDriverTypes.h"
#include "sync/KeyConvert.h"

namespace {

struct KeyCase {
  const char* name;
  const char* code;
  const char* format;
  const char* expected;
  // Most rows leave this out. Format 9 needs it, as its code holds just the card number: site 12
  // with code 345 gives 12 * 65536 + 345 = 786777.
  const char* site = "";
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class KeyConversion : public ::testing::TestWithParam<KeyCase> {};

}  // namespace

TEST_P(KeyConversion, Converts) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(KeyConvert(QString::fromUtf8(c.code), c.format, c.site), QString(c.expected));
}

// Format 3 reads 000800040012 in pairs, 08 as 1, 04 as 2 and 12 as 3, and swaps the two digits of
// a byte: 0x102030 = 1056816. Format 8 turns the bytes round, so 0A1B2C becomes 0x2C1B0A =
// 2890506, and an odd digit count gets a leading zero. Format 14 drops the low 19 bits, so 0x80000
// gives 1. The row names become test names, so they must be unique and hold nothing but letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, KeyConversion,
    ::testing::Values(
        // The worked examples of every format.
        KeyCase{"hex", "00FF1A2B", "1", "16718379"},
        KeyCase{"bolid", "AB00FF1A2BCD", "2", "16718379"},
        KeyCase{"honeywell", "000800040012", "3", "1056816"},
        KeyCase{"hid", "123456", "4", "68753154624"},
        KeyCase{"hid_odd_parity", "4096", "4", "68769812480"},
        KeyCase{"fc_slash", "12/345", "5", "786777"}, KeyCase{"tss", "1F", "6", "15"},
        KeyCase{"tss_invert", "0D", "7", "11"}, KeyCase{"hex_invert", "0A1B2C", "8", "2890506"},
        KeyCase{"hex_invert_odd", "A1B2C", "8", "2890506"},
        KeyCase{"site", "345", "9", "786777", "12"}, KeyCase{"fc_comma", "12,345", "10", "786777"},
        KeyCase{"fc_bracket", "[12.345]", "11", "786777"},
        KeyCase{"hex00", "0A1B2C00", "12", "662316"}, KeyCase{"rubezh", "80000", "14", "1"},
        KeyCase{"dec7b", "1234567", "15", "235372797755392"},
        KeyCase{"fc_dot", "12.345", "13", "786777"},
        KeyCase{"fc_hex_parts", "$C/x159", "5", "786777"},
        // Cleaning: blanks, NULs and everything after a line break.
        KeyCase{"dec_blanks", "12 345", "0", "12345"},
        KeyCase{"unknown_format", " 12 345 ", "99", "12345"},
        KeyCase{"line_break_cleaned", "00FF1A2B\r\nnoise", "1", "16718379"},
        KeyCase{"hex_letters", "abc", "1", "2748"}, KeyCase{"hex_low48", "1000000000001", "1", "1"},
        KeyCase{"hex_not_hex", "xyz", "1", "0"}, KeyCase{"not_assigned", "Не назначен", "1", ""},
        KeyCase{"not_assigned_blanks", " Не назначен ", "0", "Неназначен"},
        KeyCase{"honeywell_bad_pair", "000800040016", "3", ""},
        KeyCase{"honeywell_short", "00080004001", "3", ""},
        KeyCase{"fc_blank_after_separator", "12/ 345", "5", "786777"},
        KeyCase{"bolid_negative", "00FFFFFFFFFFFFFFFF00", "2", ""},
        KeyCase{"rubezh_negative", "FFFFFFFFFFFFFFFF", "14", ""},
        KeyCase{"site_not_integer", "345", "9", "", "x"}, KeyCase{"empty_code", "", "5", ""},
        // A failed conversion gives no key, never the digits themselves.
        KeyCase{"fc_blank_before_separator", "12 /345", "5", ""},
        KeyCase{"fc_no_separator", "12345", "5", ""},
        KeyCase{"fc_line_break_in_raw", "12/345\r\n7", "5", ""},
        KeyCase{"fc_overflow", "999999999999999/1", "13", ""},
        // A key number is never negative.
        KeyCase{"site_negative", "1", "9", "", "-9"},
        KeyCase{"fc_number_negative", "12/-345", "5", ""},
        KeyCase{"hid_letters", "abc", "4", ""}, KeyCase{"hid_zero", "16777216", "4", ""},
        KeyCase{"dec7b_letters", "12ab", "15", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyTables, NibblesAndFormatList) {
  const auto& t = KeyNibbleTable();
  ASSERT_EQ(t.size(), 16);
  // Each name's four bits, reversed, are the digit.
  for (const auto& e : t) {
    // The name is read as decimal: 12 is 1100 in binary, reversed 0011, so its digit must be 3.
    const int v = e.first.toInt();
    int r = 0;
    for (int b = 0; b < 4; ++b) r |= ((v >> b) & 1) << (3 - b);
    EXPECT_EQ(e.second, QString::number(r, 16).toUpper()) << e.first.toStdString();
  }
  const auto& f = KeyFormats();
  ASSERT_EQ(f.size(), 15);
  EXPECT_EQ(f.first().second, QString::fromUtf8("Не задан (Dec)"));
  // Format 9 converts all the same, as the site row shows, so this list isn't the full set of
  // codes KeyConvert takes.
  for (const auto& e : f) EXPECT_NE(e.first, "9");  // no caption of its own
}
