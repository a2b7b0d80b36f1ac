#pragma once

#include <QString>
#include <QStringView>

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
// The value of one hexadecimal digit of either case; -1 for any other character.
// Inline: the readers of long hexadecimal texts call it for every digit.
inline int hexDigit(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

}  // namespace vx
