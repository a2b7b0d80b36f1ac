#include "platform/DateTime.h"

#include <cmath>

#include "platform/SysErrors.h"

namespace vx {
namespace {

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
  result = d >= 0 ? d + f : d - f;
  return true;
}

TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  TDateTime r;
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

}  // namespace vx
