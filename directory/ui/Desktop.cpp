/*
 * Builds hint texts that carry a command's shortcut, without empty parentheses when it has none.
 */
#include "directory/ui/Desktop.h"

QString HintWithShortcut(const QString& hint, const QKeySequence& key) {
  if (key.isEmpty()) return hint;
  return QStringLiteral("%1 (%2)").arg(hint, key.toString(QKeySequence::NativeText));
}
