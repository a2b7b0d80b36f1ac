#include "platform/StrToInt.h"

#include <cstdint>

#include "platform/SysErrors.h"

namespace vx {

int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

bool tryStrToInt(const QString& text, int& value) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text[i] == QLatin1Char(' ')) ++i;
  bool negative = false;
  if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  bool hex = false;
  if (i < n &&
      (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == QLatin1Char('0') &&
             (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
    hex = true;
    i += 2;
  }
  if (i >= n) return false;
  uint64_t acc = 0;
  for (; i < n; ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0 || (!hex && digit > 9)) return false;
    acc = acc * (hex ? 16 : 10) + digit;
    if (acc > 0xFFFFFFFFull) return false;
  }
  if (hex) {
    const auto bits = static_cast<int32_t>(static_cast<uint32_t>(acc));
    value = negative ? static_cast<int>(-static_cast<int64_t>(bits)) : bits;
    if (negative && bits == INT32_MIN) value = INT32_MIN;
    return true;
  }
  if (negative) {
    if (acc > 2147483648ull) return false;
    value = static_cast<int>(-static_cast<int64_t>(acc));
  } else {
    if (acc > 2147483647ull) return false;
    value = static_cast<int>(acc);
  }
  return true;
}

int strToIntDef(const QString& text, int defaultValue) {
  int v;
  return tryStrToInt(text, v) ? v : defaultValue;
}

int strToInt(const QString& text) {
  int v;
  if (!tryStrToInt(text, v))
    throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
  return v;
}

}  // namespace vx
