#pragma once

#include <QDateTime>

// The shared date-time value: days since 30 December 1899 00:00 as a double,
// the fraction being the time of day. Before that day the value is negative
// and the fraction still counts forward from midnight (-1.25 is
// 29 December 1899 06:00). Local time or UTC is the caller's business.
using TDateTime = double;

namespace vx {

// Day 25569 is 1 January 1970.
constexpr double UnixDateDelta = 25569.0;
constexpr double SecsPerDay = 86400.0;
constexpr double MSecsPerDay = 86400000.0;

// Raise EConvertError when the fields form no date (year 1-9999) or time
// (hour 0-23, minute and second 0-59, millisecond 0-999).
TDateTime encodeDate(int year, int month, int day);
TDateTime encodeTime(int hour, int minute, int second, int msec);
TDateTime encodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);
bool tryEncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec,
                       TDateTime& result);

// The wall-clock fields of a date-time, rounded to the millisecond. Returns
// false for values outside years 1-9999.
bool decodeDateTime(TDateTime value, QDate& date, QTime& time);

// A date-time read as a wall clock in the given zone spec (Qt::LocalTime or
// Qt::UTC); invalid QDateTime when out of range.
QDateTime toQDateTime(TDateTime value, Qt::TimeSpec spec = Qt::LocalTime);

// The wall clock of dt in its own time spec as a date-time.
TDateTime fromQDateTime(const QDateTime& dt);

// Now, local wall clock.
TDateTime now();

// Now as a local wall clock with its offset fixed. Reading its fields or adding
// to it converts nothing; a local-time QDateTime asks the zone again at each.
QDateTime currentLocalStamp();

// Some local wall clocks never happen: where the offset changes at midnight,
// that day has no 00:00. These read such wall clocks without losing their day.

// The offset from UTC in seconds with which a local wall clock is read: the
// one in force at it, or for a skipped wall clock the one in force before the
// skip. False when the zone cannot tell (out of range).
bool localOffsetOf(const QDate& date, const QTime& time, int& offset);
// The local date-time of a wall clock; a skipped one lands as far past the
// skip as it lay inside it. Invalid when out of range.
QDateTime localDateTime(const QDate& date, const QTime& time);
// The first local time of a calendar day: its midnight, or where the clocks
// stand after they skipped it. For a day the clocks skip whole, its midnight
// with the offset in force after the skip.
QDateTime startOfLocalDay(const QDate& date);

}  // namespace vx
