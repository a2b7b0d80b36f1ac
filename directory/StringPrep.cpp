#include "directory/StringPrep.h"

namespace {

// RFC 4518 2.2: code points mapped to nothing.
bool mapsToNothing(char32_t c) {
  if (c < 0x80) return c <= 0x08 || (c >= 0x0E && c <= 0x1F) || c == 0x7F;
  if ((c >= 0x80 && c <= 0x84) || (c >= 0x86 && c <= 0x9F)) return true;
  switch (c) {
    case 0x00AD:  // soft hyphen
    case 0x034F:  // combining grapheme joiner
    case 0x06DD:
    case 0x070F:
    case 0x1806:  // Mongolian todo soft hyphen
    case 0x180E:
    case 0x200B:  // zero width space
    case 0xFEFF:
    case 0xFFFC:  // object replacement character
    case 0xE0001:
      return true;
    default:
      break;
  }
  return (c >= 0x180B && c <= 0x180D) || (c >= 0x200C && c <= 0x200F) ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2063) ||
         (c >= 0x206A && c <= 0x206F) || (c >= 0xFE00 && c <= 0xFE0F) ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0020 && c <= 0xE007F);
}

// RFC 4518 2.2: tabs, line ends and every separator become a space.
bool mapsToSpace(char32_t c) {
  if (c < 0x80) return c >= 0x09 && c <= 0x0D;
  if (c == 0x85) return true;
  switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return false;
  }
}

bool isAscii(QStringView text) {
  for (QChar c : text)
    if (c.unicode() >= 0x80) return false;
  return true;
}

// All steps in one pass for a text of ASCII characters, most values: no
// folding table, no normalisation and no combining marks.
void prepareAscii(QStringView text, TStringCase fold, TStringRole role, QString& out) {
  out.resize(2 * text.size() + 2);
  QChar* const begin = out.data();
  QChar* p = begin;
  bool blanks = false;   // the mapped text holds a space
  bool any = false;      // and a character that is none
  bool pending = false;  // spaces since the last such character
  for (QChar ch : text) {
    char16_t c = ch.unicode();
    if (mapsToNothing(c)) continue;
    if (mapsToSpace(c) || c == u' ') {
      blanks = true;
      pending = any;
      continue;
    }
    if (fold == TStringCase::Ignore && c >= u'A' && c <= u'Z') c += 0x20;
    if (!any) {
      if (role == TStringRole::Value || role == TStringRole::Initial || blanks) *p++ = u' ';
      any = true;
    } else if (pending) {
      *p++ = u' ';
      *p++ = u' ';
    }
    pending = false;
    *p++ = QChar(c);
  }
  if (!any) {
    out = role == TStringRole::Value ? QStringLiteral("  ")
          : blanks                   ? QStringLiteral(" ")
                                     : QString();
    return;
  }
  if (role == TStringRole::Value || role == TStringRole::Final || pending) *p++ = u' ';
  out.resize(p - begin);
}

// Steps 2 and 3 (map and normalise) into Out.
void mapText(QStringView text, TStringCase fold, QString& out) {
  QString mapped;
  mapped.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    char32_t c = text[i].unicode();
    qsizetype units = 1;
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      c = QChar::surrogateToUcs4(char16_t(c), text[i + 1].unicode());
      units = 2;
    }
    if (mapsToNothing(c)) {
    } else if (mapsToSpace(c)) {
      mapped += u' ';
    } else {
      mapped += text.sliced(i, units);
    }
    i += units - 1;
  }
  if (fold == TStringCase::Ignore) mapped = std::move(mapped).toCaseFolded();
  out = mapped.normalized(QString::NormalizationForm_KC);
  if (fold == TStringCase::Exact) return;
  // The folding table of RFC 3454 also folds what NFKC makes of a character
  // (U+1D400, a bold "A", is "a").
  QString again = out.toCaseFolded();
  if (again != out) out = again.normalized(QString::NormalizationForm_KC);
}

// A space in the sense of RFC 4518 2.6.1: U+0020 followed by no combining mark.
bool isSpaceAt(QStringView s, qsizetype i) {
  if (s[i] != u' ') return false;
  if (i + 1 >= s.size()) return true;
  if (s[i + 1].isHighSurrogate() && i + 2 < s.size() && s[i + 2].isLowSurrogate())
    return !QChar::isMark(QChar::surrogateToUcs4(s[i + 1], s[i + 2]));
  return !s[i + 1].isMark();
}

// Step 6 (insignificant space handling) from Mapped into Out.
void handleSpaces(QStringView mapped, TStringRole role, QString& out) {
  out.resize(0);
  const qsizetype n = mapped.size();
  qsizetype first = 0, last = n;  // the non-space part
  while (first < n && isSpaceAt(mapped, first)) ++first;
  while (last > first && isSpaceAt(mapped, last - 1)) --last;
  if (first == last) {
    if (role == TStringRole::Value)
      out = QStringLiteral("  ");
    else if (n > 0)
      out = QStringLiteral(" ");
    return;
  }
  out.reserve(last - first + 4);
  if (role == TStringRole::Value || role == TStringRole::Initial || first > 0) out += u' ';
  for (qsizetype i = first; i < last;) {
    if (!isSpaceAt(mapped, i)) {
      out += mapped[i++];
      continue;
    }
    while (i < last && isSpaceAt(mapped, i)) ++i;
    out += QLatin1String("  ");
  }
  if (role == TStringRole::Value || role == TStringRole::Final || last < n) out += u' ';
}

}  // namespace

void PrepareString(QStringView Text, TStringCase Case, TStringRole Role, QString& Out) {
  if (isAscii(Text)) {
    prepareAscii(Text, Case, Role, Out);
    return;
  }
  thread_local QString mapped;
  mapText(Text, Case, mapped);
  handleSpaces(mapped, Role, Out);
}

QString PrepareString(QStringView Text, TStringCase Case, TStringRole Role) {
  QString out;
  PrepareString(Text, Case, Role, out);
  return out;
}
