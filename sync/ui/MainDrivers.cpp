// The window's glue to the database driver, the service session and the
// global configuration.
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "service/VxSoapApi.h"
#include "sync/BdDriver.h"
#include "sync/BdDriverTypes.h"
#include "sync/ui/Main.h"

void TMainFrm::CreateDrivers() {
  fApiHolder = std::make_shared<TVxApi>();
  fapi = fApiHolder.get();
  // Directly on the calling thread: the handler queues the lines of the worker
  // itself, so that they can be flushed before the session goes.
  fapi->SetOnlog(DriverLog());
  SplashStep();
  fbddrv = new TBdDriver("VxLdapIntegration", "v.1.0", true);
  fbddrv->SetOnlogThr(DriverLog());
  fTags = new TTagColDict(&fbddrv->Conf().Tags);
}

bool TMainFrm::InitDatabase() {
  return fbddrv && fbddrv->Init();
}

void TMainFrm::AbortServiceCall() {
  if (fApiHolder) fApiHolder->AbortPendingCall();
}

std::function<void(int)> TMainFrm::TerminationAction() const {
  return [terminating = fTerminating, api = std::weak_ptr<TVxApi>(fApiHolder),
          statements = fbddrv ? fbddrv->StatementAborter() : std::function<void()>()](int sig) {
    // Before the calls end: the run must not take their failure for an
    // entry's and go on, and the log names the signal before their failure.
    int none = 0;
    terminating->compare_exchange_strong(none, sig);
    if (const std::shared_ptr<TVxApi> a = api.lock()) a->AbortPendingCall();
    if (statements) statements();
  };
}

void TMainFrm::ServiceCredentials(QString& login, QString& password) const {
  login = fbddrv ? fbddrv->Conf().Login : QString();
  password = fbddrv ? fbddrv->Conf().Pass : QString();
}

bool TMainFrm::NoFirstStart() const {
  return !fbddrv || fbddrv->Conf().NoFirstStart;
}

void TMainFrm::SetNoFirstStart() {
  if (fbddrv) fbddrv->Conf().NoFirstStart = true;
}

void TMainFrm::DestroyDrivers() {
  if (fapi) fapi->SetOnlog({});
  if (fbddrv) fbddrv->SetOnlogThr({});
  try {
    fapi = nullptr;
    fApiHolder.reset();  // ends the session, unless a worker still holds it
  } catch (...) {
  }
  try {
    delete fbddrv;  // saves the settings once more
  } catch (...) {
  }
  fbddrv = nullptr;
  delete fTags;
  fTags = nullptr;
}

bool TMainFrm::ConfigBool(const QString& key, bool def) const {
  return GlobalConfig ? GlobalConfig->ReadBool(key, def) : def;
}

QString TMainFrm::ConfigString(const QString& key, const QString& def) const {
  return GlobalConfig ? GlobalConfig->ReadString(key, def) : def;
}

void TMainFrm::ConfigWriteInt(const QString& key, int value) {
  if (GlobalConfig) GlobalConfig->WriteInteger(key, value);
}

bool TMainFrm::ReadGlobalOptions() {
  const bool oldEncoded = EncodedStrings;
  const bool oldTemplateImages = UseTemplateImages;
  EncodedStrings = ConfigBool("EncodedStrings", false);
  UseTemplateImages = ConfigBool("UseTemplateImages", false);
  return oldEncoded != EncodedStrings || oldTemplateImages != UseTemplateImages;
}

void TMainFrm::CheckProtocol() {
  if (GlobalConfig) GlobalConfig->CheckProtocol();
}

TAccount* TMainFrm::FindStartupAccount(const QString& storage, const QString& account) {
  if (!GlobalConfig) return nullptr;
  TConfigStorage* st = GlobalConfig->StorageByName(storage);
  if (!st || !st->RootFolder() || !st->RootFolder()->Items()) return nullptr;
  return st->RootFolder()->Items()->AccountByName(account);
}
