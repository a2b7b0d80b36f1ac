/*
 * Converts between calendar fields, Qt date-times and day-count doubles, and resolves local wall
 * clocks that a clock change skips. Encoding checks the ranges, then joins a whole-day number and
 * a fraction; decoding splits them again. The local-time helpers build on one another:
 * startOfLocalDay falls back to localDateTime, which takes its offset from localOffsetOf.
 */
#include "platform/DateTime.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "platform/SysErrors.h"

namespace vx {
namespace {

// Julian days are whole numbers, so a subtraction gives the day count: 1 January 1970 is 2440588 -
// 2415019 = 25569.
const qint64 kJulianOfZero = QDate(1899, 12, 30).toJulianDay();

bool validDate(int y, int m, int d) {
  return y >= 1 && y <= 9999 && QDate::isValid(y, m, d);
}
bool validTime(int h, int n, int s, int ms) {
  return h >= 0 && h < 24 && n >= 0 && n < 60 && s >= 0 && s < 60 && ms >= 0 && ms < 1000;
}
double dayOf(int y, int m, int d) {
  return double(QDate(y, m, d).toJulianDay() - kJulianOfZero);
}
// The 60.0 keeps the sum in floating point. For valid fields the result stays below 1: 06:00 gives
// 21600000 / 86400000 = 0.25.
double fractionOf(int h, int n, int s, int ms) {
  return (((h * 60.0 + n) * 60.0 + s) * 1000.0 + ms) / MSecsPerDay;
}

}  // namespace

TDateTime encodeDate(int year, int month, int day) {
  if (!validDate(year, month, day))
    throw EConvertError(QStringLiteral("Invalid argument to date encode"));
  return dayOf(year, month, day);
}

TDateTime encodeTime(int hour, int minute, int second, int msec) {
  if (!validTime(hour, minute, second, msec))
    throw EConvertError(QStringLiteral("Invalid argument to time encode"));
  return fractionOf(hour, minute, second, msec);
}

bool tryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& result) {
  if (!validDate(year, month, day) || !validTime(hour, minute, second, msec)) return false;
  const double d = dayOf(year, month, day);
  const double f = fractionOf(hour, minute, second, msec);
  // The fraction moves away from zero on both sides: day -1 at 06:00 is -1 - 0.25 = -1.25, which
  // decodeDateTime undoes with fabs.
  result = d >= 0 ? d + f : d - f;
  return true;
}

TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  TDateTime r;
  // Called only for its exception. Once the date has passed, a failure below can only come from
  // the time, so encodeTime throws.
  if (!validDate(year, month, day)) encodeDate(year, month, day);
  if (!tryEncodeDateTime(year, month, day, hour, minute, second, msec, r))
    encodeTime(hour, minute, second, msec);
  return r;
}

bool decodeDateTime(TDateTime value, QDate& date, QTime& time) {
  if (!std::isfinite(value)) return false;
  double days = std::trunc(value);
  double ms = std::round(std::fabs(value - days) * MSecsPerDay);
  if (ms >= MSecsPerDay) {  // rounding reached the next midnight
    ms -= MSecsPerDay;
    days += value >= 0 ? 1 : -1;
  }
  // Bounds the value before the cast to qint64, which is undefined for a double out of range.
  // Years 1-9999 lie well inside this limit.
  if (std::fabs(days) > 4.0e6) return false;
  date = QDate::fromJulianDay(kJulianOfZero + qint64(days));
  if (!date.isValid() || date.year() < 1 || date.year() > 9999) return false;
  time = QTime::fromMSecsSinceStartOfDay(int(ms));
  return true;
}

QDateTime toQDateTime(TDateTime value, Qt::TimeSpec spec) {
  QDate d;
  QTime t;
  if (!decodeDateTime(value, d, t)) return QDateTime();
  return QDateTime(d, t, spec);
}

// An invalid dt gives 0, as does a year outside 1-9999, because tryEncodeDateTime then leaves r
// alone. Callers cannot tell either from 30 December 1899 00:00.
TDateTime fromQDateTime(const QDateTime& dt) {
  if (!dt.isValid()) return 0;
  const QDate d = dt.date();
  const QTime t = dt.time();
  TDateTime r = 0;
  tryEncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec(), r);
  return r;
}

TDateTime now() {
  return fromQDateTime(QDateTime::currentDateTime());
}

QDateTime currentLocalStamp() {
  const qint64 ms = QDateTime::currentMSecsSinceEpoch();
  const time_t secs = time_t(ms / 1000);
  tm local{};
  // localtime_r reads the zone once; Qt's local time re-reads it at each call.
  if (!localtime_r(&secs, &local)) return QDateTime::currentDateTime();
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, int(local.tm_gmtoff));
}

bool localOffsetOf(const QDate& date, const QTime& time, int& offset) {
  const QDateTime local(date, time, Qt::LocalTime);
  if (local.isValid()) {
    offset = local.offsetFromUtc();
    return true;
  }
  // Skipped: offsets change at most once within a day on either side, and the
  // clocks skip forward, so the smaller of the two is the one before.
  const QDateTime asUtc(date, time, Qt::UTC);
  if (!asUtc.isValid()) return false;
  // The steps are taken in UTC, so neither can itself land on a skipped wall clock.
  const QDateTime before = asUtc.addDays(-1).toLocalTime();
  const QDateTime after = asUtc.addDays(1).toLocalTime();
  if (!before.isValid() || !after.isValid()) return false;
  // With a skip from 02:00 (+1 h) to 03:00 (+2 h), 02:30 gets min(3600, 7200) = 3600.
  offset = std::min(before.offsetFromUtc(), after.offsetFromUtc());
  return true;
}

QDateTime localDateTime(const QDate& date, const QTime& time) {
  const QDateTime local(date, time, Qt::LocalTime);
  if (local.isValid()) return local;
  int offset = 0;
  if (!localOffsetOf(date, time, offset)) return QDateTime();
  // For that 02:30, 3600 seconds are taken off to reach 01:30 UTC, which reads as 03:30 local.
  return QDateTime(date, time, Qt::UTC).addSecs(-offset).toLocalTime();
}

QDateTime startOfLocalDay(const QDate& date) {
  const QDateTime start = date.startOfDay(Qt::LocalTime);
  if (start.isValid() && start.date() == date) return start;
  // Reached for a day skipped whole, say by a jump from -10 to +14 hours: its midnight maps to
  // 00:00 of the next day, whose +14 is then put on the requested date.
  const QDateTime after = localDateTime(date, QTime(0, 0));
  if (!after.isValid()) return QDateTime();
  return QDateTime(date, QTime(0, 0), Qt::OffsetFromUTC, after.offsetFromUtc());
}

}  // namespace vx
