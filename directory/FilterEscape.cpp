/*
 * Escapes in a single pass into a separate string, so the backslash of an escape just written is
 * never escaped again.
 */
#include "directory/FilterEscape.h"

QString EscapeFilterValue(const QString& Value, bool KeepWildcards) {
  QString r;
  // Only a starting size: each escape adds two characters, "a(b" growing from 3 to 5.
  r.reserve(Value.size());
  for (const QChar c : Value) {
    switch (c.unicode()) {
      case u'(':
        r += QLatin1String("\\28");
        break;
      case u')':
        r += QLatin1String("\\29");
        break;
      case u'\\':
        r += QLatin1String("\\5c");
        break;
      case 0:
        r += QLatin1String("\\00");
        break;
      case u'*':
        r += KeepWildcards ? QStringLiteral("*") : QStringLiteral("\\2a");
        break;
      default:
        r += c;
    }
  }
  return r;
}
