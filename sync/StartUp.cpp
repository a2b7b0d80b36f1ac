#include "sync/StartUp.h"

#include <QtGlobal>

namespace vx {

bool hasAutoSwitch(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a.size() == 2 && (a[0] == '-' || a[0] == '/') && a[1].toLower() == 'a') return true;
  }
  return false;
}

bool hasPreviewSwitch(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a.compare(QLatin1String("--preview"), Qt::CaseInsensitive) == 0) return true;
    if (a.size() == 2 && (a[0] == '-' || a[0] == '/') && a[1].toLower() == 'n') return true;
  }
  return false;
}

int unattendedDirectoryTimeout() {
  bool ok = false;
  const int ms = qEnvironmentVariable("VX_LDAP_TIMEOUT").trimmed().toInt(&ok);
  return ok && ms > 0 ? ms : 60000;
}

}  // namespace vx
