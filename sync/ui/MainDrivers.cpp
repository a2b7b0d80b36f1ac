// The window's glue to the global configuration.
#include "directory/Config.h"
#include "sync/ui/Main.h"

void TMainFrm::ConfigWriteInt(const QString& key, int value) {
  if (GlobalConfig) GlobalConfig->WriteInteger(key, value);
}
