#pragma once

#include <QString>

// A template's edit mask as a QLineEdit input mask. The template's syntax:
// "mask;literals;blank" where the mask holds ! > < <> \ L l A a C c 0 9 # : /
// _ and literal characters, literals "0" leaves the literals out of the value.
struct TEditMask {
  QString InputMask;  // for QLineEdit::setInputMask
  bool SaveLiterals = true;
  QString Literals;  // per position of the shown text: the literal, or a null QChar
};
[[nodiscard]] TEditMask TranslateEditMask(const QString& Mask);
// The value of a masked edit's shown text: the blanks dropped, and without the
// literals unless they are saved; empty when nothing was typed.
[[nodiscard]] QString MaskedValue(const TEditMask& Mask, const QString& DisplayText, QChar Blank);
