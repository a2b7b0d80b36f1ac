/*
 * Turns an edit mask of up to three fields, "mask;save literals;blank", into a Qt input mask, and
 * the text shown under it back into a value. TranslateEditMask also records in Literals one
 * character for each displayed position, null where the user types. MaskedValue indexes the
 * displayed text by the same positions, so the two must stay in step.
 */
#include "browser/EditMask.h"

#include <QStringList>

namespace {

// Characters with a meaning of their own in an input mask.
bool isInputMaskMeta(QChar c) {
  return QStringLiteral("AaNnXx90Dd#HhBb><!;[]{}\\").contains(c);
}

}  // namespace

TEditMask TranslateEditMask(const QString& Mask) {
  // The fields, split at unescaped semicolons.
  QStringList fields{QString()};
  for (qsizetype i = 0; i < Mask.size(); ++i) {
    const QChar c = Mask[i];
    if (c == QLatin1Char('\\') && i + 1 < Mask.size()) {
      // The backslash is kept, as the second pass needs it to see that the next character is a
      // literal.
      fields.last() += c;
      fields.last() += Mask[++i];
    } else if (c == QLatin1Char(';')) {
      fields << QString();
    } else {
      fields.last() += c;
    }
  }
  TEditMask out;
  if (fields.size() > 1) out.SaveLiterals = fields[1] != QLatin1String("0");
  const QChar blank = fields.size() > 2 && !fields[2].isEmpty() ? fields[2][0] : QLatin1Char('_');

  const QString& m = fields[0];
  // A literal that Qt would read as a mask character gets a backslash in InputMask, but still one
  // place in Literals.
  auto literal = [&out](QChar c) {
    if (isInputMaskMeta(c)) out.InputMask += QLatin1Char('\\');
    out.InputMask += c;
    out.Literals += c;
  };
  auto slot = [&out](char qt) {
    out.InputMask += QLatin1Char(qt);
    out.Literals += QChar();
  };
  for (qsizetype i = 0; i < m.size(); ++i) {
    const QChar c = m[i];
    switch (c.unicode()) {
      case '!':  // leading blanks: Qt has no such choice
        break;
      // Case switches take up no displayed position, so they add nothing to Literals. "<>" ends
      // case conversion, which Qt writes as "!".
      case '<':
        if (i + 1 < m.size() && m[i + 1] == QLatin1Char('>')) {
          out.InputMask += QLatin1Char('!');
          ++i;
        } else {
          out.InputMask += QLatin1Char('<');
        }
        break;
      case '>':
        out.InputMask += QLatin1Char('>');
        break;
      case '\\':
        if (i + 1 < m.size()) literal(m[++i]);
        break;
      case '_':
        literal(QLatin1Char(' '));
        break;
      default: {
        // The template's character classes and the input mask's, by position.
        static const QString from = QStringLiteral("LlAaCc09#");
        // Note that "0" and "9" trade places: "!99/00;1;_" becomes "00/99;_".
        static const QString to = QStringLiteral("AaNnXx90#");
        const qsizetype k = from.indexOf(c);
        if (k >= 0)
          slot(char(to[k].unicode()));
        else
          literal(c);  // ':' and '/' stand for themselves
        break;
      }
    }
  }
  // An empty mask stays empty, which Qt takes as no mask at all.
  if (!out.InputMask.isEmpty()) out.InputMask += QLatin1Char(';') + QString(blank);
  return out;
}

QString MaskedValue(const TEditMask& Mask, const QString& DisplayText, QChar Blank) {
  QString value;
  bool typed = false;
  for (qsizetype i = 0; i < DisplayText.size(); ++i) {
    const QChar c = DisplayText[i];
    const bool isLiteral = i < Mask.Literals.size() && !Mask.Literals[i].isNull();
    if (isLiteral) {
      if (Mask.SaveLiterals) value += c;
    } else if (c != Blank) {
      value += c;
      typed = true;
    }
  }
  // Literals alone are no input: with "/" saved and "_" as blank, "12/__" gives "12/", but "__/__"
  // gives an empty value.
  return typed ? value : QString();
}
