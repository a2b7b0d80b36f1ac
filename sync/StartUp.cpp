#include "sync/StartUp.h"

namespace vx {

bool hasAutoSwitch(const QStringList& arguments) {
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    if (a.size() == 2 && (a[0] == '-' || a[0] == '/') && a[1].toLower() == 'a') return true;
  }
  return false;
}

}  // namespace vx
