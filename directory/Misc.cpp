/*
 * Converts text, times and whole files with free functions, where the pointer-and-length forms do
 * the work and the overloads for Qt types forward to them. A text file is read as bytes, decoded
 * by its byte-order mark or the ANSI code page, then split into lines that get CR LF; saving
 * splits the same way before it encodes. Date-times are day counts in a double, so a second is
 * 1/86400 of a unit and an offset can be added as a fraction.
 */
#include "directory/Misc.h"

#include <QBuffer>
#include <QFile>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/StrToInt.h"

// --- Text conversions -------------------------------------------------------

QString AnsiToWide(const QByteArray& ansi) {
  return vx::ansiToUnicode(ansi);
}

QString Utf8ToWide(const char* bytes, qsizetype count) {
  if (!bytes || count <= 0) return QString();
  return QString::fromUtf8(bytes, count);
}

QString Utf8ToWide(const QByteArray& bytes) {
  return Utf8ToWide(bytes.constData(), bytes.size());
}

QByteArray WideToUtf8(const QChar* chars, qsizetype count) {
  if (!chars || count <= 0) return QByteArray();
  // A NUL ends the text even when count goes further: "ab", NUL, "cd" with count 5 gives the two
  // bytes of "ab".
  qsizetype n = 0;
  while (n < count && !chars[n].isNull()) ++n;
  return QStringView(chars, n).toUtf8();
}

QByteArray WideToUtf8(const QString& text) {
  return WideToUtf8(text.constData(), text.size());
}

// Makes one pass from left to right and does not read its output again, so a decoded backslash
// cannot begin another escape: backslash, backslash, n gives a backslash and the letter n, not a
// line feed.
QString DecodeCEscapes(const QString& text) {
  QString out;
  out.reserve(text.size());
  const qsizetype len = text.size();
  qsizetype i = 0;
  while (i < len) {
    const QChar c = text.at(i);
    if (c != u'\\' || i + 1 >= len) {
      out.append(c);
      ++i;
      continue;
    }
    const char16_t n = text.at(i + 1).unicode();
    char16_t simple = 0;
    switch (n) {
      case u'"':
        simple = u'"';
        break;
      case u'\'':
        simple = u'\'';
        break;
      case u'?':
        simple = u'?';
        break;
      case u'\\':
        simple = u'\\';
        break;
      case u'a':
        simple = 0x07;
        break;
      case u'b':
        simple = 0x08;
        break;
      case u'f':
        simple = 0x0C;
        break;
      case u'n':
        simple = 0x0A;
        break;
      case u'r':
        simple = 0x0D;
        break;
      case u't':
        simple = 0x09;
        break;
      case u'v':
        simple = 0x0B;
        break;
      default:
        break;
    }
    // Zero marks "no one-letter escape"; it is free for that because the switch yields no NUL.
    if (simple) {
      out.append(QChar(simple));
      i += 2;
      continue;
    }
    if (n == u'x' || n == u'X') {
      // A digit past the end of the text counts as -1, so a cut-off escape fails the test below.
      // \x41 gives 4 * 16 + 1 = 65, the letter A.
      const int d1 = i + 2 < len ? vx::hexDigit(text.at(i + 2)) : -1;
      const int d2 = i + 3 < len ? vx::hexDigit(text.at(i + 3)) : -1;
      if (d1 >= 0 && d2 >= 0) {
        out.append(QChar(char16_t(d1 * 16 + d2)));
        i += 4;
        continue;
      }
    } else if (vx::hexDigit(text.at(i + 1)) >= 0) {
      // The three digits weigh 64, 8 and 1: \101 gives 64 + 0 + 1 = 65, the letter A.
      const int d1 = vx::hexDigit(text.at(i + 1));
      const int d2 = i + 2 < len ? vx::hexDigit(text.at(i + 2)) : -1;
      const int d3 = i + 3 < len ? vx::hexDigit(text.at(i + 3)) : -1;
      if (d2 >= 0 && d3 >= 0) {
        out.append(QChar(char16_t(d1 * 64 + d2 * 8 + d3)));
        i += 4;
        continue;
      }
    }
    // No complete escape: the backslash stays, and what follows is read as
    // ordinary text.
    out.append(c);
    ++i;
  }
  return out;
}

// --- Time values ------------------------------------------------------------

qint64 DateTimeToUnixTime(TDateTime t) {
  // nearbyint rounds an exact half to the even neighbour in the default mode.
  return static_cast<qint64>(std::nearbyint((t - vx::UnixDateDelta) * vx::SecsPerDay));
}

TDateTime UnixTimeToDateTime(qint64 unixTime) {
  // 43200 gives 0.5 + 25569 = 25569.5, noon on 1 January 1970.
  return static_cast<double>(unixTime) / vx::SecsPerDay + vx::UnixDateDelta;
}

namespace {

[[noreturn]] void invalidTime(const QString& text) {
  throw EConvertError(QStringLiteral("Invalid time format: %1!").arg(text));
}

// Takes ASCII digits only, unlike QChar::isDigit, which accepts those of other scripts; the time
// parser subtracts '0' from what passes here.
bool isDigit(QChar c) {
  return c.unicode() >= '0' && c.unicode() <= '9';
}

}  // namespace

// Reads year to hour as fixed fields, then asks tail after each field whether the text is over.
// "20240115133000+0300" is read as 13:30:00 with an offset of 3 hours and gives 10:30:00.
TDateTime GeneralizedTimeToDateTime(const QString& text) {
  // Ten characters are the shortest form, year to hour. Nine digits and a Z pass here but fail in
  // field, once the Z is cut.
  if (text.size() < 10) invalidTime(text);
  QString s = text;
  bool zulu = false;
  // The Z goes before the length is taken, so the fields below do not meet it; the flag lets
  // offset refuse a text that has both.
  if (s.endsWith(u'Z') || s.endsWith(u'z')) {
    s.chop(1);
    zulu = true;
  }
  const qsizetype len = s.size();
  qsizetype pos = 0;
  // Checks the length before it reads, and reports the whole original text rather than the field
  // that failed.
  auto field = [&](int width) {
    if (pos + width > len) invalidTime(text);
    int v = 0;
    for (int k = 0; k < width; ++k) {
      const QChar c = s.at(pos + k);
      if (!isDigit(c)) invalidTime(text);
      v = v * 10 + (c.unicode() - '0');
    }
    pos += width;
    return v;
  };

  const int year = field(4), month = field(2), day = field(2), hour = field(2);
  int minute = 0, second = 0, msec = 0;
  int offSign = 0, offHour = 0, offMinute = 0;

  // Expects pos on the sign. The minutes of the offset may be missing, but nothing may follow
  // them.
  auto offset = [&] {
    if (zulu) invalidTime(text);
    offSign = s.at(pos) == u'+' ? 1 : -1;
    ++pos;
    offHour = field(2);
    if (pos < len) offMinute = field(2);
    if (pos != len) invalidTime(text);
  };
  // The text behind a field: end, a one-digit fraction, an offset, or (when
  // more is allowed) the next field. Returns true when reading is over.
  auto tail = [&](int level) {
    if (pos == len) return true;
    const QChar c = s.at(pos);
    if (c == u'.') {
      if (pos + 1 >= len || !isDigit(s.at(pos + 1))) invalidTime(text);
      const int d = s.at(pos + 1).unicode() - '0';
      pos += 2;
      // The digit counts tenths of the unit just read: .5 is 6 * 5 = 30 minutes after the hour, 30
      // seconds after the minute and 500 milliseconds after the second.
      if (level == 0)
        minute = 6 * d;
      else if (level == 1)
        second = 6 * d;
      else
        msec = 100 * d;
      if (pos == len) return true;
      if (s.at(pos) == u'+' || s.at(pos) == u'-') {
        offset();
        return true;
      }
      // A second fraction digit ends up here too, as only an offset or the end may follow the
      // first.
      invalidTime(text);
    }
    if (c == u'+' || c == u'-') {
      offset();
      return true;
    }
    if (level == 2) invalidTime(text);
    return false;
  };

  if (!tail(0)) {
    minute = field(2);
    if (!tail(1)) {
      second = field(2);
      // The result is not needed: after the seconds tail either finishes the text or throws.
      tail(2);
    }
  }

  TDateTime result = vx::encodeDate(year, month, day) + vx::encodeTime(hour, minute, second, msec);
  // A zone ahead of UTC shows a later clock, so a plus offset is taken off. Without an offset the
  // time stays as read, with or without a Z.
  if (offSign) {
    const TDateTime off = vx::encodeTime(offHour, offMinute, 0, 0);
    result = offSign > 0 ? result - off : result + off;
  }
  return result;
}

// The local zone comes from the C library (TZ and /etc/localtime, tzdata), so
// each date gets the offset in force on it.
TDateTime LocalToUTC(TDateTime t) {
  // A wall time the clock skipped (spring forward) is read with the offset in
  // force before the change, as if the clock had not been put on yet.
  QDate date;
  QTime time;
  int offset = 0;
  if (!vx::decodeDateTime(t, date, time) || !vx::localOffsetOf(date, time, offset)) return t;
  // From day 1 on the value is a plain count of days, so an offset of 7200 seconds comes off as
  // 7200 / 86400, about 0.083. When either side lies below 1.0 the step goes through QDateTime
  // instead.
  if (t >= 1.0 && t - offset / vx::SecsPerDay >= 1.0) return t - offset / vx::SecsPerDay;
  // The wall time is labelled UTC only so that addSecs moves it by the offset without a second
  // zone shift.
  const QDateTime asUtc = vx::toQDateTime(t, Qt::UTC);
  return asUtc.isValid() ? vx::fromQDateTime(asUtc.addSecs(-offset)) : t;
}

// A UTC time names one moment, so Qt gives its offset directly. When the clock is put back, two
// UTC times share one local time, and LocalToUTC cannot restore both.
TDateTime UTCToLocal(TDateTime t) {
  const QDateTime utc = vx::toQDateTime(t, Qt::UTC);
  if (!utc.isValid()) return t;
  const QDateTime local = utc.toLocalTime();
  if (!local.isValid()) return t;
  const int offset = local.offsetFromUtc();
  if (t >= 1.0 && t + offset / vx::SecsPerDay >= 1.0) return t + offset / vx::SecsPerDay;
  return vx::fromQDateTime(local);
}

// --- Text helpers -----------------------------------------------------------

QString HexDump(const void* data, qsizetype count, bool ellipsis) {
  static const char digits[] = "0123456789ABCDEF";
  if (!data || count <= 0) return QString();
  const auto* b = static_cast<const unsigned char*>(data);
  // No byte beyond the 64th is read, however large count is. Each byte takes three characters, and
  // the reserve below adds three for the dots.
  const qsizetype n = count < 64 ? count : 64;
  QString out;
  out.reserve(n * 3 + 3);
  for (qsizetype i = 0; i < n; ++i) {
    out.append(QLatin1Char(digits[b[i] >> 4]));
    out.append(QLatin1Char(digits[b[i] & 15]));
    out.append(u' ');
  }
  if (ellipsis && count > 64) out.append(QLatin1String("..."));
  return out;
}

QString HexDump(const QByteArray& data, bool ellipsis) {
  return HexDump(data.constData(), data.size(), ellipsis);
}

bool IsNumber(const QString& text) {
  for (QChar c : text)
    if (!isDigit(c)) return false;
  return true;
}

void SplitToList(const QString& text, QStringList& list, QChar separator) {
  // An empty text has no separator and still appends one empty part.
  list.append(text.split(separator, Qt::KeepEmptyParts));
}

QString DollarToCRLF(const QString& text) {
  QString out = text;
  return out.replace(u'$', QLatin1String("\r\n"));
}

QString CRLFToDollar(const QString& text) {
  QString out = text;
  return out.replace(QLatin1String("\r\n"), QLatin1String("$"));
}

// Turns the pattern into tokens first, so that an escaped star is a plain literal by the time the
// subject is walked.
bool WildcardMatch(const QString& pattern, const QString& subject, bool caseSensitive) {
  // Tokens: a star, or one literal character.
  struct Token {
    bool star;
    char16_t ch;
  };
  // Pattern and subject both pass through here, so they stay comparable: A (65) becomes a (97),
  // while letters outside ASCII must match exactly.
  auto fold = [caseSensitive](char16_t c) -> char16_t {
    return (!caseSensitive && c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
  };
  std::vector<Token> tokens;
  tokens.reserve(pattern.size());
  for (qsizetype i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern.at(i).unicode();
    if (c == u'*') {
      // A run of stars matches what one star does, so one token stands for it and the walk has
      // fewer places to go back to.
      if (tokens.empty() || !tokens.back().star) tokens.push_back({true, 0});
    } else if (c == u'\\') {
      if (i + 1 >= pattern.size()) return false;
      tokens.push_back({false, fold(pattern.at(++i).unicode())});
    } else {
      tokens.push_back({false, fold(c)});
    }
  }

  // Greedy walk that goes back to the last star on a mismatch, so every
  // position a star can stretch to is tried (linear per star, no recursion).
  const qsizetype m = static_cast<qsizetype>(tokens.size());
  const qsizetype n = subject.size();
  // starP is the last star passed, -1 before the first, and starS the subject position where the
  // text behind it is being tried.
  qsizetype p = 0, s = 0, starP = -1, starS = 0;
  while (s < n) {
    if (p < m && !tokens[p].star && tokens[p].ch == fold(subject.at(s).unicode())) {
      ++p;
      ++s;
    } else if (p < m && tokens[p].star) {
      starP = p++;
      starS = s;
    } else if (starP >= 0) {
      // Lets the star swallow one more character and tries again behind it. For "*ab" on "aab" the
      // first try fails at the second a, starS goes from 0 to 1, and "ab" then matches.
      p = starP + 1;
      s = ++starS;
    } else {
      return false;
    }
  }
  while (p < m && tokens[p].star) ++p;
  // With the subject used up, only stars may be left, as they match nothing too: "ab*" matches
  // "ab", "abc" does not.
  return p == m;
}

// --- Files and streams -------------------------------------------------------

namespace {

// Calls f(line) for each line; CR LF, LF and CR end a line, and a final line
// break adds no empty line.
template <class F>
void forEachLine(const QString& text, F f) {
  const qsizetype len = text.size();
  qsizetype start = 0;
  for (qsizetype i = 0; i < len; ++i) {
    const QChar c = text.at(i);
    if (c != u'\r' && c != u'\n') continue;
    // The view points into text, so f must copy what it wants to keep.
    f(QStringView(text).mid(start, i - start));
    // Steps over the LF of a pair, which would otherwise count as an empty line of its own.
    if (c == u'\r' && i + 1 < len && text.at(i + 1) == u'\n') ++i;
    start = i + 1;
  }
  if (start < len) f(QStringView(text).mid(start));
}

QString decodeWithBom(const QByteArray& bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
    return QString::fromUtf8(bytes.constData() + 3, n - 3);
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    const bool little = b[0] == 0xFF;
    // An odd last byte is dropped by this size and by the loop alike, so each uninitialised
    // character gets filled: 7 bytes give (7 - 2) / 2 = 2 characters.
    QString out((n - 2) / 2, Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 2; i + 1 < n; i += 2)
      *d++ = QChar(little ? char16_t(b[i] | (b[i + 1] << 8)) : char16_t((b[i] << 8) | b[i + 1]));
    return out;
  }
  return vx::ansiToUnicode(bytes);
}

}  // namespace

QByteArray ReadFileBytes(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) throw EFOpenError::forFile(fileName, file.errorString());
  QByteArray bytes = file.readAll();
  // readAll returns whatever it got, so a read that broke off shows only in the error state.
  if (file.error() != QFileDevice::NoError)
    throw EReadError(
        QStringLiteral("Error reading file \"%1\". %2").arg(fileName, file.errorString()));
  return bytes;
}

QString LoadTextFile(const QString& fileName) {
  return TextFileLines(ReadFileBytes(fileName));
}

QString TextFileLines(const QByteArray& bytes) {
  const QString text = decodeWithBom(bytes);
  QString out;
  // The sixteenth is only a guess at the room for line ends; a text of very short lines makes the
  // string grow.
  out.reserve(text.size() + text.size() / 16 + 2);
  forEachLine(text, [&out](QStringView line) {
    out.append(line);
    out.append(QLatin1String("\r\n"));
  });
  return out;
}

void SaveTextFile(const QString& fileName, const QString& text) {
  QString lines;
  lines.reserve(text.size() + text.size() / 16 + 2);
  forEachLine(text, [&lines](QStringView line) {
    lines.append(line);
    lines.append(QLatin1String("\r\n"));
  });
  QFile file(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw EFCreateError::forFile(fileName, file.errorString());
  const QByteArray bytes = vx::unicodeToAnsi(lines);
  // QFile buffers, so the flush brings a full disk to light here, where it can still be thrown,
  // and not in the destructor.
  if (file.write(bytes) != bytes.size() || !file.flush())
    throw EWriteError(
        QStringLiteral("Error writing file \"%1\". %2").arg(fileName, file.errorString()));
}

QByteArray FileToBase64(const QString& fileName) {
  return Base64EncodeBuffer(ReadFileBytes(fileName));
}

void AssignViaStream(const TStreamProc& save, const TStreamProc& load) {
  QBuffer stream;
  stream.open(QIODevice::ReadWrite);
  save(&stream);
  // Saving leaves the position behind the last byte, where load would find nothing to read.
  stream.seek(0);
  // The buffer ends with this function, so load must not keep the pointer.
  load(&stream);
}
