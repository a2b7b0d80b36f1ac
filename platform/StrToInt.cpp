/*
 * Parses integer text without throwing and builds the throwing and defaulting forms on top. One
 * scanner splits the text into sign, base and unsigned magnitude under limits given by the caller;
 * the callers then apply the signed range and turn the magnitude into the result, which they set
 * only on success.
 */
#include "platform/StrToInt.h"

#include <cstdint>

#include "platform/SysErrors.h"

namespace vx {

namespace {

// The digits of an integer text: sign, base and magnitude, which may not pass
// decimalMax (decimal) or hexMax (hexadecimal).
bool scanInteger(QStringView text, uint64_t decimalMax, uint64_t hexMax, bool& negative,
                 bool& hex, uint64_t& magnitude) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text[i] == QLatin1Char(' ')) ++i;
  negative = false;
  if (i < n && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
    negative = text[i] == QLatin1Char('-');
    ++i;
  }
  hex = false;
  if (i < n &&
      (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == QLatin1Char('0') &&
             (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
    hex = true;
    i += 2;
  }
  // Nothing but blanks, a sign or a prefix is not a number.
  if (i >= n) return false;
  const uint64_t base = hex ? 16 : 10;
  const uint64_t max = hex ? hexMax : decimalMax;
  uint64_t acc = 0;
  for (; i < n; ++i) {
    const int digit = hexDigit(text[i]);
    if (digit < 0 || (!hex && digit > 9)) return false;
    // Tests before multiplying, so acc cannot overflow. With a limit of 2147483648 and acc at
    // 214748364, the digit 8 passes and 9 fails.
    if (acc > (max - uint64_t(digit)) / base) return false;
    acc = acc * base + uint64_t(digit);
  }
  magnitude = acc;
  return true;
}

}  // namespace

bool tryStrToInt(const QString& text, int& value) {
  bool negative, hex;
  uint64_t acc;
  // The decimal limit is one above the largest int so that -2147483648 gets through; the same
  // magnitude without a minus is refused below.
  if (!scanInteger(text, 2147483648ull, 0xFFFFFFFFull, negative, hex, acc)) return false;
  if (hex) {
    // The digits are a bit pattern: $FFFFFFFF gives -1 and -$FFFFFFFF gives 1.
    const auto bits = static_cast<int32_t>(static_cast<uint32_t>(acc));
    value = negative ? static_cast<int>(-static_cast<int64_t>(bits)) : bits;
    if (negative && bits == INT32_MIN) value = INT32_MIN;
    return true;
  }
  if (!negative && acc > 2147483647ull) return false;
  value = static_cast<int>(negative ? -static_cast<int64_t>(acc) : static_cast<int64_t>(acc));
  return true;
}

bool tryStrToInt64(QStringView text, qint64& value) {
  bool negative, hex;
  uint64_t acc;
  if (!scanInteger(text, 9223372036854775808ull, ~0ull, negative, hex, acc)) return false;
  if (!hex && !negative && acc > 9223372036854775807ull) return false;
  // Two's complement: hexadecimal digits are the bit pattern, "-" negates it.
  value = static_cast<qint64>(negative ? 0 - acc : acc);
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
