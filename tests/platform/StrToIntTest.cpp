/*
 * Pins down the integer syntax of the 32-bit and 64-bit parsers and of the single hex digit,
 * mostly through tables of accepted and refused texts. Leading blanks, a sign and the prefixes 0x,
 * x and $ are accepted; trailing characters, even a blank, are refused.
 */
#include <gtest/gtest.h>

#include "platform/StrToInt.h"

namespace {

TEST(StrToIntTest, IntegerSyntax) {
  // Hex may fill all 32 bits and wraps to a negative number, so $FFFFFFFF is -1, while decimal
  // 2147483648 is refused. The lowest int is written as -2147483647 - 1 because 2147483648 doesn't
  // fit an int literal.
  const struct {
    const char* text;
    bool ok;
    int value;
  } cases[] = {
      {"42", true, 42},
      {"  -7", true, -7},
      {"+5", true, 5},
      {"0x10", true, 16},
      {"$ff", true, 255},
      {"x41", true, 65},
      {"X1F", true, 31},
      {"-0x10", true, -16},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},
      {"$FFFFFFFF", true, -1},
      {"$100000000", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"0x", false, 0},
      {"12a", false, 0},
      {"1 ", false, 0},
      {"abc", false, 0},
      {"١٢", false, 0},
  };
  for (const auto& c : cases) {
    int v = 0;
    EXPECT_EQ(vx::tryStrToInt(QString::fromUtf8(c.text), v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_EQ(vx::strToIntDef("abc", 9), 9);
}

TEST(StrToIntTest, Integer64Syntax) {
  // 4294967298 is 2^32 + 2, so a parser that cut it to 32 bits would return 2.
  const struct {
    const char* text;
    bool ok;
    qint64 value;
  } cases[] = {
      {"4294967298", true, 4294967298},
      {" -2147483646", true, -2147483646},
      {"9223372036854775807", true, 9223372036854775807},
      {"-9223372036854775808", true, -9223372036854775807 - 1},
      {"9223372036854775808", false, 0},
      {"$FFFFFFFFFFFFFFFF", true, -1},
      {"-0x10", true, -16},
      {"0x10000000000000000", false, 0},
      {"99999999999999999999", false, 0},
      {"1x", false, 0},
      {"-", false, 0},
  };
  for (const auto& c : cases) {
    qint64 v = 0;
    EXPECT_EQ(vx::tryStrToInt64(QString::fromUtf8(c.text), v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(StrToIntTest, HexDigit) {
  // The characters next to each digit range are not digits.
  const struct {
    char16_t c;
    int value;
  } cases[] = {{u'0', 0},  {u'9', 9},  {u'a', 10}, {u'f', 15},  {u'A', 10}, {u'F', 15},
               {u'/', -1}, {u':', -1}, {u'@', -1}, {u'G', -1},  {u'`', -1}, {u'g', -1},
               {u' ', -1}, {u'x', -1}, {0, -1},    {u'１', -1}, {u'٣', -1}};
  // The full-width and Arabic digits in the table count as digits in Unicode, yet must give -1:
  // only ASCII is accepted.
  for (const auto& c : cases) EXPECT_EQ(vx::hexDigit(QChar(c.c)), c.value) << int(c.c);
}

}  // namespace
