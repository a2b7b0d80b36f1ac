// The window's glue to the global configuration.
#include "directory/Config.h"
#include "sync/ui/Main.h"

bool TMainFrm::ConfigBool(const QString& key, bool def) const {
  return GlobalConfig ? GlobalConfig->ReadBool(key, def) : def;
}

QString TMainFrm::ConfigString(const QString& key, const QString& def) const {
  return GlobalConfig ? GlobalConfig->ReadString(key, def) : def;
}

void TMainFrm::ConfigWriteInt(const QString& key, int value) {
  if (GlobalConfig) GlobalConfig->WriteInteger(key, value);
}
