#include <gtest/gtest.h>

#include <limits>

#include "platform/DateTime.h"
#include "platform/SysErrors.h"

namespace {

TEST(DateTime, EncodeAndDecode) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
    double value;
  };
  const Case cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},    {1970, 1, 1, 0, 0, 0, 0, 25569.0},
      {1970, 1, 1, 12, 0, 0, 0, 25569.5}, {1899, 12, 29, 6, 0, 0, 0, -1.25},
      {1900, 1, 1, 18, 0, 0, 0, 2.75},    {2024, 2, 29, 23, 59, 59, 999, 45351 + 86399.999 / 86400},
      {1, 1, 1, 0, 0, 0, 0, -693593.0},   {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
  };
  for (const auto& c : cases) {
    const double v = vx::encodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
    EXPECT_NEAR(v, c.value, 1e-9) << c.y << "-" << c.mo << "-" << c.d;
    QDate date;
    QTime time;
    ASSERT_TRUE(vx::decodeDateTime(c.value, date, time));
    EXPECT_EQ(date, QDate(c.y, c.mo, c.d));
    EXPECT_EQ(time, QTime(c.h, c.mi, c.s, c.ms));
    EXPECT_NEAR(vx::fromQDateTime(vx::toQDateTime(c.value, Qt::UTC)), c.value, 1e-9);
  }
  // Rounding to the millisecond may reach the next day.
  QDate date;
  QTime time;
  ASSERT_TRUE(vx::decodeDateTime(25569.0 - 0.1 / vx::MSecsPerDay, date, time));
  EXPECT_EQ(date, QDate(1970, 1, 1));
  EXPECT_EQ(time, QTime(0, 0));
  EXPECT_FALSE(vx::decodeDateTime(1e12, date, time));
  EXPECT_FALSE(vx::toQDateTime(std::numeric_limits<double>::quiet_NaN()).isValid());
}

TEST(DateTime, FieldsThatFormNoDateOrTime) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
  };
  const Case cases[] = {
      {2024, 13, 1, 0, 0, 0, 0}, {2023, 2, 29, 0, 0, 0, 0},   {0, 1, 1, 0, 0, 0, 0},
      {10000, 1, 1, 0, 0, 0, 0}, {2024, 1, 1, 24, 0, 0, 0},   {2024, 1, 1, 0, 60, 0, 0},
      {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 1000}, {2024, 1, 1, -1, 0, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_THROW(vx::encodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), EConvertError);
    double r = 0;
    EXPECT_FALSE(vx::tryEncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms, r));
  }
}

}  // namespace
