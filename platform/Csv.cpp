/*
 * Two independent steps prepare a CSV cell; the formula guard must come before quoting, since a
 * quoted text begins with a quote mark.
 */
#include "platform/Csv.h"

namespace vx {

QString csvSafeText(const QString& text) {
  static const QString kFormulaStart = QStringLiteral("=+-@\t\r");
  if (!text.isEmpty() && kFormulaStart.contains(text.front())) return QLatin1Char('\'') + text;
  return text;
}

QString csvQuoted(const QString& text) {
  QString s = text;
  s.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + s + QLatin1Char('"');
}

}  // namespace vx
