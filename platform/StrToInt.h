#pragma once

#include <QString>
#include <QStringView>
#include <array>

namespace vx {

// Integer text in the syntax the stored settings and character references use:
// leading blanks, an optional sign, then decimal digits or hexadecimal digits
// after "$", "x", "X", "0x" or "0X". Decimal values must fit 32 bits signed;
// hexadecimal ones 32 bits unsigned (taken as their signed bit pattern).
bool tryStrToInt(const QString& text, int& value);
// The same syntax in 64 bits: decimal values fit 64 bits signed, hexadecimal
// ones 64 bits unsigned (taken as their signed bit pattern).
bool tryStrToInt64(QStringView text, qint64& value);
int strToIntDef(const QString& text, int defaultValue);
// Raises EConvertError "'<text>' is not a valid integer value".
int strToInt(const QString& text);
namespace detail {
// Each ASCII character's value as a hexadecimal digit, -1 for a non-digit.
inline constexpr std::array<signed char, 128> kHexDigitValues = [] {
  std::array<signed char, 128> t{};
  for (int c = 0; c < 128; ++c)
    t[size_t(c)] = c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
  return t;
}();
}  // namespace detail

// The value of one hexadecimal digit of either case; -1 for any other character.
// Inline and by table: the readers of long hexadecimal texts (photos) call it
// for every digit.
inline int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  return u < 128 ? detail::kHexDigitValues[u] : -1;
}

}  // namespace vx
