/*
 * Turns the text of a card code into a decimal key number, the format id choosing how the text is
 * read. KeyConvert first prepares two readings of the code, one trimmed and one also stripped of
 * blanks, and a branch passes one of them through the hexadecimal, integer or binary helpers.
 * Helpers report unusable input by 0, an empty value or ConvertError, which KeyConvert catches and
 * turns into an empty key. The two tables are built on first use and then stay unchanged, so calls
 * share no other state.
 */
#include <optional>

#include "platform/StrToInt.h"
#include "sync/KeyConvert.h"

namespace {

// Carries no detail: KeyConvert catches it and returns an empty key, so it does not leave this
// code.
struct ConvertError {};

constexpr quint64 kLow48 = 0xFFFFFFFFFFFFull;
constexpr quint64 kLow24 = 0xFFFFFFull;

// Hexadecimal digits of either case into 64 bits (16 digits with the top bit
// set are negative); 0 for anything that is not such a number.
qint64 hexValue(const QString& text) {
  const QString s = text.trimmed();
  if (s.isEmpty() || s.size() > 16) return 0;
  quint64 v = 0;
  for (const QChar c : s) {
    const int d = vx::hexDigit(c);
    if (d < 0) return 0;
    v = (v << 4) | quint64(d);
  }
  return qint64(v);
}

// The platform's integer syntax: leading blanks, a sign, decimal digits or
// hexadecimal ones after "$", "x" or "0x", nothing after them.
std::optional<qint64> parseInteger(const QString& text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text.at(i) == QLatin1Char(' ')) ++i;
  bool negative = false;
  if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
    negative = text.at(i) == QLatin1Char('-');
    ++i;
  }
  bool hex = false;
  if (i < n && (text.at(i) == QLatin1Char('$') || text.at(i).toLower() == QLatin1Char('x'))) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text.at(i) == QLatin1Char('0') &&
             text.at(i + 1).toLower() == QLatin1Char('x')) {
    hex = true;
    i += 2;
  }
  // Blanks, a sign or a prefix with no digit after them are no number.
  if (i >= n) return std::nullopt;
  quint64 v = 0;
  if (hex) {
    // Leading zeros count towards the 16 digits too.
    if (n - i > 16) return std::nullopt;
    for (; i < n; ++i) {
      const int d = vx::hexDigit(text.at(i));
      if (d < 0) return std::nullopt;
      v = (v << 4) | quint64(d);
    }
    const qint64 s = qint64(v);
    // Negated while unsigned, where wrapping is defined; the signed negation of the lowest value
    // would overflow.
    return negative ? qint64(0 - v) : s;
  }
  for (; i < n; ++i) {
    const char16_t c = text.at(i).unicode();
    if (c < '0' || c > '9') return std::nullopt;
    // Keeps v * 10 + digit at or below 2^63, tested before the multiplication. That is one more
    // than INT64_MAX, because a negative number may reach it; a positive one is refused after the
    // loop.
    if (v > (quint64(INT64_MAX) + 1 - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + quint64(c - '0');
  }
  if (negative) return v == quint64(INT64_MAX) + 1 ? INT64_MIN : -qint64(v);
  if (v > quint64(INT64_MAX)) return std::nullopt;
  return qint64(v);
}

// For callers that have no result of their own for bad text: the throw ends the whole conversion.
qint64 requiredInteger(const QString& text) {
  const auto v = parseInteger(text);
  if (!v) throw ConvertError{};
  return *v;
}

// facility * 65536 + number, checked for overflow; a key number is never
// negative.
qint64 facilityNumber(qint64 facility, qint64 number) {
  qint64 r = 0;
  if (facility < 0 || number < 0) throw ConvertError{};
  if (__builtin_mul_overflow(facility, qint64(65536), &r) || __builtin_add_overflow(r, number, &r))
    throw ConvertError{};
  return r;
}

// Has no leading zeros, so the length depends on the highest set bit; 0 gives "0", and a negative
// value shows its 64-bit pattern.
QString binaryDigits(qint64 value) {
  return QString::number(quint64(value), 2);
}

// An empty text gives 0. Beyond 64 digits the leading ones would be shifted out; the callers pass
// 24 at most.
qint64 binaryValue(const QString& digits) {
  quint64 v = 0;
  for (const QChar c : digits) v = (v << 1) | (c == QLatin1Char('1') ? 1u : 0u);
  return qint64(v);
}

// The byte order of a hexadecimal text reversed.
QString reverseBytes(const QString& text) {
  QString s = text.trimmed();
  // Pairs are taken from the end, so an odd length needs a leading zero: "123" becomes "0123" and
  // then "2301".
  if (s.size() % 2) s.prepend(QLatin1Char('0'));
  QString r;
  r.reserve(s.size());
  for (qsizetype i = s.size() - 2; i >= 0; i -= 2) r += s.mid(i, 2);
  return r;
}

QString dec(qint64 v) {
  return QString::number(v);
}

// Splits at the first separator: "[12.345]" with brackets gives 12 * 65536 + 345 = 786777. Either
// bracket may be missing, and text after the closing one is dropped.
QString facilityFormat(const QString& raw, QChar separator, bool bracketed) {
  QString s = raw;
  if (bracketed && s.startsWith(QLatin1Char('['))) s.remove(0, 1);
  const qsizetype sep = s.indexOf(separator);
  if (sep < 0) throw ConvertError{};
  QString number = s.mid(sep + 1);
  if (bracketed) {
    const qsizetype close = number.indexOf(QLatin1Char(']'));
    if (close >= 0) number.truncate(close);
  }
  return dec(facilityNumber(requiredInteger(s.left(sep)), requiredInteger(number)));
}

// Empty for a pair outside the table, which the caller must test before joining digits.
QString lookupNibble(const QString& pair) {
  for (const auto& e : KeyNibbleTable())
    if (e.first == pair) return e.second;
  return {};
}

}  // namespace

const QList<QPair<QString, QString>>& KeyNibbleTable() {
  static const QList<QPair<QString, QString>> table = [] {
    QList<QPair<QString, QString>> t;
    for (const char* e : {"00=0", "08=1", "04=2", "12=3", "02=4", "10=5", "06=6", "14=7", "01=8",
                          "09=9", "05=A", "13=B", "03=C", "11=D", "07=E", "15=F"}) {
      const QString s = QString::fromLatin1(e);
      // "08=1" is cut into "08" and "1", the "=" at index 2 being skipped.
      t.append({s.left(2), s.mid(3)});
    }
    return t;
  }();
  return table;
}

// The ids are the strings KeyConvert compares with. "0" has no branch there and yields the cleaned
// code; "9" is handled there but not listed here.
const QList<QPair<QString, QString>>& KeyFormats() {
  static const QList<QPair<QString, QString>> formats = {
      {"0", QStringLiteral("Не задан (Dec)")},
      {"1", "Hex"},
      {"2", "Bolid"},
      {"3", "Honeywell IQ"},
      {"4", "Hid 3B -> 5B"},
      {"5", "FC/Nuber"},
      {"6", "TSS"},
      {"7", "TSS_invert"},
      {"8", "Hex invert"},
      {"10", "FC,Nuber"},
      {"11", "[FC.Nuber]"},
      {"12", "HEX00"},
      {"13", "FC.Nuber"},
      {"14", QStringLiteral("Рубеж")},
      {"15", "Dec 7b Invert"},
  };
  return formats;
}

QString KeyConvert(const QString& key, const QString& FormatId, const QString& SiteCod) {
  if (key == QStringLiteral("Не назначен")) return {};
  const QString raw = key.trimmed();
  QString cleaned;
  // Keeps the first line without its blanks and NULs: "12 34", a line break and "56" leave "1234".
  for (const QChar c : raw) {
    if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) break;
    if (c == QLatin1Char(' ') || c == QChar(0)) continue;
    cleaned += c;
  }
  const QString& id = FormatId;
  // Formats that read the cleaned code leave an empty one alone, those that
  // read the raw code an empty raw code.
  try {
    if (id == QLatin1String("1")) {
      if (!cleaned.isEmpty()) return dec(qint64(quint64(hexValue(cleaned)) & kLow48));
    } else if (id == QLatin1String("2")) {
      if (!cleaned.isEmpty()) {
        // Drops two characters at either end: "0100001AFF" leaves "00001A", which is 26. The qMax
        // matters for three characters, where a length of -1 would make mid() return the rest.
        const qint64 v = hexValue(cleaned.mid(2, qMax<qsizetype>(0, cleaned.size() - 4)));
        return v < 0 ? QString() : dec(v);
      }
    } else if (id == QLatin1String("3")) {
      if (!cleaned.isEmpty()) {
        if (cleaned.size() < 12) return {};
        const QString code = cleaned.right(12);
        QString digits;
        for (int g = 0; g < 3; ++g) {
          const QString group = code.mid(g * 4, 4);
          const QString low = lookupNibble(group.mid(2, 2));
          const QString high = lookupNibble(group.left(2));
          if (low.isEmpty() || high.isEmpty()) return {};
          // The second pair of a group supplies the first digit: "0804" gives "2" and then "1", so
          // "21".
          digits += low + high;
        }
        const qint64 v = hexValue(digits);
        return v < 0 ? QString() : dec(v);
      }
    } else if (id == QLatin1String("4")) {
      if (!cleaned.isEmpty()) {
        // Not a number, or a card number of 0: there is nothing to convert,
        // and the digits themselves are no key.
        const auto n = parseInteger(cleaned);
        if (!n) return {};
        const quint64 v = quint64(*n) & kLow24;
        if (v == 0) return {};
        const int bits = __builtin_popcountll((v >> 12) & 0xFFF);
        // The constants are 2^36 + 2^25, with 2^24 added when bits 12 to 23 hold an odd number of
        // ones, so bits 12 to 24 together hold an even one. For 4096 one bit is set, giving
        // 68769812480.
        return dec(qint64(v + (bits % 2 ? 68769808384ull : 68753031168ull)));
      }
    } else if (id == QLatin1String("5") || id == QLatin1String("10") || id == QLatin1String("13")) {
      if (!raw.isEmpty()) {
        const QChar sep = id == QLatin1String("5")    ? QLatin1Char('/')
                          : id == QLatin1String("10") ? QLatin1Char(',')
                                                      : QLatin1Char('.');
        return facilityFormat(raw, sep, false);
      }
    } else if (id == QLatin1String("11")) {
      if (!raw.isEmpty()) return facilityFormat(raw, QLatin1Char('.'), true);
    } else if (id == QLatin1String("6")) {
      if (!cleaned.isEmpty()) {
        QString bits = binaryDigits(hexValue(cleaned));
        // Drops the lowest bit and keeps the 24 above it: "7" is 111, leaving 11, which is 3.
        bits.chop(1);
        return dec(binaryValue(bits.right(24)));
      }
    } else if (id == QLatin1String("7")) {
      if (!cleaned.isEmpty()) {
        QString bits = binaryDigits(hexValue(cleaned));
        // The mirror starts from the highest set bit, not from a fixed width: "6" is 110, reversed
        // 011, which is 3.
        std::reverse(bits.begin(), bits.end());
        return dec(binaryValue(bits.right(24)));
      }
    } else if (id == QLatin1String("8")) {
      if (!cleaned.isEmpty())
        return dec(qint64(quint64(hexValue(reverseBytes(cleaned).right(12))) & kLow48));
    } else if (id == QLatin1String("9")) {
      const auto site = parseInteger(SiteCod.trimmed());
      const auto code = parseInteger(cleaned.trimmed());
      if (!site || !code) return {};
      // Site 2 and code 5 give 2 * 65536 + 5 = 131077.
      return dec(facilityNumber(*site, *code));
    } else if (id == QLatin1String("12")) {
      if (!cleaned.isEmpty()) {
        QString s = cleaned;
        // The last two digits are not part of the number: "1A00" is read as "1A", which is 26.
        s.chop(2);
        return dec(qint64(quint64(hexValue(s)) & kLow48));
      }
    } else if (id == QLatin1String("14")) {
      if (!cleaned.isEmpty()) {
        const qint64 v = hexValue(cleaned);
        // Discards the low 19 bits: "100000" is 2^20 and gives 2.
        return v < 0 ? QString() : dec(v >> 19);
      }
    } else if (id == QLatin1String("15")) {
      if (!cleaned.isEmpty()) {
        const quint64 v = quint64(requiredInteger(cleaned)) & 0xFFFFFFFFFFFFFFull;
        // Padding to seven full bytes fixes each byte's place before the reversal; right(12) then
        // drops the byte that was lowest. So 256 becomes "00010000000000", and the last 12 digits
        // give 2^40 = 1099511627776.
        const QString hex = QString::number(v, 16).toUpper().rightJustified(14, QLatin1Char('0'));
        return dec(qint64(quint64(hexValue(reverseBytes(hex).right(12))) & kLow48));
      }
    }
  } catch (const ConvertError&) {
    // A code that does not fit its format gives no key; the cleaned digits
    // could otherwise be taken for a key number.
    return {};
  }
  // Reached by ids without a branch, and by an empty code, which stays empty.
  return cleaned;
}
