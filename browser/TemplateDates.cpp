/*
 * Turns date texts from the directory into TDateTime numbers and translates date pictures into Qt
 * formats. DateValueToDateTime picks the reading by value format; the plain one goes to
 * parsePlain, which tries a list of formats through parseWith until one fits. The control's own
 * pictures pass through QtDateTimeFormat first, and the two default formats stand in for missing
 * ones.
 */
#include "browser/TemplateDates.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include "directory/Misc.h"
#include "platform/SysErrors.h"

namespace {

// In a TDateTime the fraction counts away from zero, also before day 0. Day -2 at 06:00 is -2 -
// 0.25 = -2.25; adding would give -1.75, which is 18:00 on day -1.
TDateTime combine(double date, double time) {
  return date < 0 ? date - time : date + time;
}

double dayOf(const QDate& date) {
  return vx::encodeDate(date.year(), date.month(), date.day());
}

double timeOfDay(const QTime& time) {
  return vx::encodeTime(time.hour(), time.minute(), time.second(), time.msec());
}

// The letters of the format decide what is read: a date alone gives a whole number, a time alone a
// fraction on day 0. Case matters, as M is the month and m the minute. On failure out is left
// untouched.
bool parseWith(const QString& text, const QString& format, TDateTime& out) {
  if (format.isEmpty()) return false;
  const QLocale locale = QLocale::system();
  const bool hasDate = format.contains(QRegularExpression(QStringLiteral("[dMy]")));
  const bool hasTime = format.contains(QRegularExpression(QStringLiteral("[hHms]")));
  if (hasDate && hasTime) {
    const QDateTime dt = locale.toDateTime(text, format);
    if (!dt.isValid()) return false;
    out = combine(dayOf(dt.date()), timeOfDay(dt.time()));
  } else if (hasDate) {
    const QDate d = locale.toDate(text, format);
    if (!d.isValid()) return false;
    out = dayOf(d);
  } else if (hasTime) {
    const QTime t = locale.toTime(text, format);
    if (!t.isValid()) return false;
    out = timeOfDay(t);
  } else {
    return false;
  }
  return true;
}

// A text by the control's own pictures, the default ones, the locale's
// formats and ISO dates.
bool parsePlain(const QString& text, const QString& datePicture, const QString& timePicture,
                TDateTime& out) {
  const QLocale locale = QLocale::system();
  const QString ownDate = datePicture.isEmpty() ? DefaultDateFormat() : QtDateTimeFormat(datePicture);
  const QString ownTime = timePicture.isEmpty() ? DefaultTimeFormat() : QtDateTimeFormat(timePicture);
  // The first format that fits wins, so the order settles ambiguous texts. With the picture
  // "dd/MM/yyyy", "03/04/2020" is 3 April even where the locale puts the month first. The
  // four-digit-year default comes before the locale's short format, which may hold only two
  // digits.
  const QStringList formats = {
      ownDate + QLatin1Char(' ') + ownTime,
      DefaultDateFormat() + QLatin1Char(' ') + DefaultTimeFormat(),
      locale.dateTimeFormat(QLocale::ShortFormat),
      locale.dateTimeFormat(QLocale::LongFormat),
      QStringLiteral("yyyy-MM-dd HH:mm:ss"),
      QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"),
      ownDate,
      DefaultDateFormat(),
      locale.dateFormat(QLocale::ShortFormat),
      locale.dateFormat(QLocale::LongFormat),
      QStringLiteral("yyyy-MM-dd"),
      ownTime,
      DefaultTimeFormat(),
      locale.timeFormat(QLocale::ShortFormat),
      locale.timeFormat(QLocale::LongFormat),
      QStringLiteral("HH:mm:ss"),
      QStringLiteral("HH:mm"),
  };
  for (const QString& f : formats)
    if (parseWith(text, f, out)) return true;
  return false;
}

}  // namespace

// Works run by run, cutting or widening each to a length Qt knows: "d.M.yyy H:mmm tt" becomes
// "d.M.yyyy H:mm AP". Characters that are not letters are copied.
QString QtDateTimeFormat(const QString& Picture) {
  QString out;
  const qsizetype n = Picture.size();
  for (qsizetype i = 0; i < n;) {
    const QChar c = Picture[i];
    if (c == QLatin1Char('\'')) {
      // Quoted text, a doubled quote standing for one: the same in Qt.
      qsizetype j = i + 1;
      while (j < n) {
        if (Picture[j] == QLatin1Char('\'')) {
          if (j + 1 < n && Picture[j + 1] == QLatin1Char('\'')) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      out += Picture.mid(i, std::min(j + 1, n) - i);
      // A quote left open runs to the end of the picture and is closed here: "'at" gives "'at'".
      if (j >= n) out += QLatin1Char('\'');
      i = j + 1;
      continue;
    }
    if (!c.isLetter()) {
      out += c;
      ++i;
      continue;
    }
    qsizetype run = 1;
    while (i + run < n && Picture[i + run] == c) ++run;
    const int k = int(run);
    switch (c.unicode()) {
      case 'd':
      case 'M':
        out += QString(std::min(k, 4), c);
        break;
      case 'y':
        out += k <= 2 ? QStringLiteral("yy") : QStringLiteral("yyyy");
        break;
      case 'g':  // the era: no counterpart
        break;
      case 'h':
      case 'H':
      case 'm':
      case 's':
        out += QString(std::min(k, 2), c);
        break;
      case 't':
        out += QStringLiteral("AP");
        break;
      default:  // a letter of no meaning, as the Z of "HHmmssZ"
        // Quoted so that Qt takes it as plain text; left bare, letters such as z or a would be
        // read as fields.
        out += QLatin1Char('\'') + QString(k, c) + QLatin1Char('\'');
        break;
    }
    i += run;
  }
  return out;
}

QString DefaultDateFormat() {
  // Two-digit years read back in the wrong century.
  QString f = QLocale::system().dateFormat(QLocale::ShortFormat);
  static const QRegularExpression years(QStringLiteral("y+"));
  // The expression takes a whole run of y, so "dd.MM.yy" becomes "dd.MM.yyyy" and a "yyyy" stays
  // as it is.
  f.replace(years, QStringLiteral("yyyy"));
  return f;
}

QString DefaultTimeFormat() {
  QString f = QLocale::system().timeFormat(QLocale::ShortFormat);
  if (f.contains(QLatin1Char('s'))) return f;
  const qsizetype m = f.indexOf(QLatin1Char('m'));
  if (m < 0) return f;
  qsizetype end = m;
  while (end < f.size() && f[end] == QLatin1Char('m')) ++end;
  // Seconds go right after the minutes, before any AM/PM mark, with the separator found in front
  // of the minutes: "HH.mm" becomes "HH.mm.ss" and "h:mm AP" becomes "h:mm:ss AP". A colon serves
  // when the minutes come first or follow a letter.
  const QChar sep = m > 0 && !f[m - 1].isLetter() ? f[m - 1] : QLatin1Char(':');
  f.insert(end, sep + QStringLiteral("ss"));
  return f;
}

TDateTime DateValueToDateTime(const QString& Text, TDateValueFormat Format,
                              const QString& DateFormat, const QString& TimeFormat) {
  // The result 0 is also what a plain "00:00:00" gives, so a caller that must tell them apart has
  // to test the text. Blanks alone are not empty here: the Unix and Plain readings throw for them.
  if (Text.isEmpty()) return 0;
  switch (Format) {
    case TDateValueFormat::Unix: {
      bool ok = false;
      const qint64 seconds = Text.trimmed().toLongLong(&ok);
      if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(Text));
      return UnixTimeToDateTime(seconds);
    }
    case TDateValueFormat::Gtz:
      return GeneralizedTimeToDateTime(Text);
    case TDateValueFormat::Plain:
      break;
  }
  const QString text = Text.trimmed();
  TDateTime value = 0;
  if (parsePlain(text, DateFormat, TimeFormat, value)) return value;
  // Reached only after the usual formats have failed, since "12:30:45" has eight characters too
  // and is a time. "20240315" becomes "2024-03-15", which the ISO format in parsePlain reads.
  // Eight characters that form no date fail again and end in the exception.
  if (text.size() == 8) {
    // Year, month and day digits run together.
    const QString iso = text.left(4) + QLatin1Char('-') + text.mid(4, 2) + QLatin1Char('-') +
                        text.mid(6);
    if (parsePlain(iso, DateFormat, TimeFormat, value)) return value;
  }
  throw EConvertError(
      QStringLiteral("Could not convert variant of type (UnicodeString) into type (Date)"));
}
