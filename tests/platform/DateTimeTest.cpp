/*
 * Checks the conversions between day-number doubles, calendar fields and QDateTime, then the
 * reading of local wall clocks. Day 0 is 1899-12-30, and the fraction is the time of day. The
 * first tests don't depend on the machine's zone, as they convert in UTC; the local ones set a
 * zone for each case, since the same wall clock has a different offset, or none, from zone to
 * zone.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/DateTime.h"
#include "platform/SysErrors.h"
#include "support/ScopedEnv.h"

namespace {

TEST(DateTime, EncodeAndDecode) {
  struct Case {
    int y, mo, d, h, mi, s, ms;
    double value;
  };
  // Before day 0 the fraction still counts forward from midnight: -1.25 is day -1, 1899-12-29,
  // plus a quarter of a day, so 06:00 and not 18:00 of the day before.
  const Case cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},    {1970, 1, 1, 0, 0, 0, 0, 25569.0},
      {1970, 1, 1, 12, 0, 0, 0, 25569.5}, {1899, 12, 29, 6, 0, 0, 0, -1.25},
      {1900, 1, 1, 18, 0, 0, 0, 2.75},    {2024, 2, 29, 23, 59, 59, 999, 45351 + 86399.999 / 86400},
      {1, 1, 1, 0, 0, 0, 0, -693593.0},   {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
  };
  for (const auto& c : cases) {
    const double v = vx::encodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms);
    // The tolerance of 1e-9 day is about 0.09 ms, so an error of a whole millisecond is still
    // caught.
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
  // A tenth of a millisecond before midnight rounds up to 00:00, and the date must move along with
  // it; otherwise the result would be 1969-12-31 00:00, almost a day early.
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
  // Each row breaks a single field, mostly by one step past its range: years 0 and 10000, hour 24,
  // millisecond 1000. The throwing and the non-throwing form must agree on all of them.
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

// Wall clocks in local time: skipped ones keep their place after the skip,
// repeated ones are read once.
TEST(DateTime, LocalWallClocksTheClocksSkip) {
  struct Case {
    const char* zone;
    QDate date;
    QTime time;
    int offsetMin;      // the offset the wall clock is read with
    const char* local;  // where it lands on the local clock
  };
  // In Moscow the clocks went from 00:00 to 01:00 on 1981-04-01. The skipped 00:30 is read with
  // the old +03:00, giving 21:30 UTC, which the new +04:00 shows as 01:30. Havana's 00:30 came
  // twice; -240 picks the first, still on summer time.
  const Case cases[] = {
      {"Europe/Moscow", {1981, 4, 1}, {0, 30}, 180, "1981-04-01T01:30:00+04:00"},
      {"Europe/Moscow", {1981, 4, 1}, {1, 0}, 240, "1981-04-01T01:00:00+04:00"},
      {"Europe/Moscow", {1981, 3, 31}, {23, 59}, 180, "1981-03-31T23:59:00+03:00"},
      {"Asia/Tehran", {2022, 3, 22}, {0, 0}, 210, "2022-03-22T01:00:00+04:30"},
      {"America/Havana", {2019, 11, 3}, {0, 30}, -240, "2019-11-03T00:30:00-04:00"},
      {"UTC", {2024, 1, 15}, {0, 0}, 0, "2024-01-15T00:00:00Z"},
  };
  for (const Case& c : cases) {
    vxtest::ScopedTimeZone tz(c.zone);
    const std::string what = std::string(c.zone) + " " +
                             c.date.toString(Qt::ISODate).toStdString() + " " +
                             c.time.toString().toStdString();
    // Starts at 1, which no case expects, so a call that leaves it untouched fails even for UTC,
    // where 0 is right.
    int offset = 1;
    ASSERT_TRUE(vx::localOffsetOf(c.date, c.time, offset)) << what;
    EXPECT_EQ(offset, c.offsetMin * 60) << what;
    const QDateTime t = vx::localDateTime(c.date, c.time);
    // A local QDateTime prints without its offset; converting to a fixed offset puts it in the
    // text to compare.
    EXPECT_EQ(t.toOffsetFromUtc(t.offsetFromUtc()).toString(Qt::ISODate).toStdString(), c.local)
        << what;
  }
  int offset = 0;
  EXPECT_FALSE(vx::localOffsetOf(QDate(), QTime(0, 0), offset));
  EXPECT_FALSE(vx::localDateTime(QDate(), QTime(0, 0)).isValid());
  EXPECT_FALSE(vx::startOfLocalDay(QDate()).isValid());
}

// The stamp is now, with the offset the zone has now.
TEST(DateTime, CurrentLocalStamp) {
  for (const char* zone : {"UTC", "Europe/Moscow", "Asia/Kolkata", "America/Havana"}) {
    vxtest::ScopedTimeZone tz(zone);
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime stamp = vx::currentLocalStamp();
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_LE(before, stamp) << zone;
    EXPECT_LE(stamp, after) << zone;
    EXPECT_EQ(stamp.offsetFromUtc(), after.offsetFromUtc()) << zone;
    EXPECT_EQ(stamp.addSecs(300).offsetFromUtc(), stamp.offsetFromUtc()) << zone;
  }
}

}  // namespace
