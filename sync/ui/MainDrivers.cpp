// The window's glue to the database driver, the service session and the
// global configuration.
#include "sync/ui/Main.h"

void TMainFrm::CreateDrivers() {}

bool TMainFrm::InitDatabase() {
  return false;
}

bool TMainFrm::ServiceOpen(const QString&, const QString&) {
  return false;
}

QString TMainFrm::ServiceVersion() {
  return QString();
}

void TMainFrm::AbortServiceCall() {}

void TMainFrm::ServiceCredentials(QString& login, QString& password) const {
  login = "admin";
  password.clear();
}

bool TMainFrm::NoFirstStart() const {
  return true;
}

void TMainFrm::SetNoFirstStart() {}

void TMainFrm::DestroyDrivers() {}

bool TMainFrm::ConfigBool(const QString&, bool def) const {
  return def;
}

QString TMainFrm::ConfigString(const QString&, const QString& def) const {
  return def;
}

void TMainFrm::ConfigWriteInt(const QString&, int) {}

void TMainFrm::CheckProtocol() {}

TAccount* TMainFrm::FindStartupAccount(const QString&, const QString&) {
  return nullptr;
}
