/*
 * Finds the shared data folder, reading the environment afresh on each call.
 */
#include "platform/CommonAppData.h"

#include <QDir>

namespace vx {

QString commonAppDataDir() {
  const QString env = qEnvironmentVariable("VX_COMMON_APPDATA");
  if (!env.isEmpty()) return QDir::cleanPath(env);
  return QStringLiteral("/var/lib");
}

}  // namespace vx
