/*
 * Builds settings for a run of the program and writes them to two places, the account storage and
 * the settings file. standardSetup() and adSetup() only fill a ProgramSetup; the write functions
 * take it from there, the account first and the file only if that worked. Standard exceptions from
 * either place turn into false and a message for the caller.
 */
#include "support/ProgramSetup.h"

#include <QDir>
#include <QFileInfo>

#include "directory/Config.h"
#include "platform/Exception.h"
#include "support/TestServers.h"
#include "sync/BdDriverTypes.h"
#include "sync/Conf.h"

namespace vxtest {

ProgramSetup standardSetup() {
  ProgramSetup s;
  // Fixed rows: 0 ou, 4 employeeNumber, 5 sn, 6 givenName, 7 middleName,
  // 9 description, 10 telephoneNumber, 12 mail, 14 thumbnailPhoto, 15 title;
  // added rows from 19 on.
  s.addTags =
      QStringList{"extensionAttribute2=Код карты", "extensionAttribute1=VxId", "street=Адрес"};
  // Numbers past the fixed rows follow the order of addTags: extensionAttribute2 is row 19 (key1),
  // extensionAttribute1 row 20 (vxid) and street row 21 (residentialaddress). Change both lists
  // together, or fields end up on the wrong attributes.
  s.tags = QStringList{"groopname=0",
                       "tablenumber=4",
                       "lastname=5",
                       "firstname=6",
                       "secondname=7",
                       "comment=9",
                       "phone=10",
                       "email=12",
                       "photo1=14",
                       "positionname=15",
                       "key1=19",
                       "vxid=20",
                       "residentialaddress=21"};
  return s;
}

ProgramSetup adSetup(const QString& unitRdn, const QString& idAttribute) {
  ProgramSetup p;
  const TestServers& dc = TestServers::addc();
  p.server = dc.ldapHost();
  p.port = dc.ldapsPort();
  p.ssl = true;
  p.base = dc.baseDn();
  p.user = dc.adminDn();
  p.password = dc.adminPassword();
  p.addTags = QStringList{idAttribute + "=VxId", "streetAddress=Адрес"};
  // The key takes row 18 here, below the added ones, so only two rows are added: idAttribute is 19
  // and streetAddress 20.
  p.tags = QStringList{"groopname=0",     "tablenumber=4", "lastname=5", "firstname=6",
                       "secondname=7",    "comment=9",     "phone=10",   "email=12",
                       "photo1=14",       "positionname=15", "key1=18",  "vxid=19",
                       "residentialaddress=20"};
  p.enRootGroups = QStringList{unitRdn};
  return p;
}

bool writeAccountSetup(const ProgramSetup& s, QString* error) {
  try {
    // The raw pointer is good only while `global` lives, so storage is used inside this block
    // alone.
    auto* storage = new TRegistryConfigStorage(QStringLiteral("Software\\Dirwright\\"));
    TGlobalConfig global(storage);  // owns the storage, saves it at the end
    TConfigList* items = storage->RootFolder()->Items();
    TAccount* acc = items->AccountByName(s.accountName);
    // An account of this name is used again, so a second call adds no duplicate.
    if (!acc) acc = items->AddAccount(s.accountName, true);
    acc->SetServer(s.server);
    acc->SetPort(s.port);
    acc->SetBase(s.base);
    acc->SetUser(s.user);
    acc->SetPassword(s.password);
    // Written after SetUser and SetPassword, so that these bytes are the last to reach the
    // credentials value.
    if (!s.rawCredentials.isEmpty())
      acc->WriteBinary(QStringLiteral("Connection\\Credentials"), s.rawCredentials);
    acc->SetLdapVersion(3);
    acc->SetSSL(s.ssl);
    acc->SetAuthMethod(s.authMethod);
    acc->SetChaseReferrals(s.chaseReferrals);
    acc->SetTimeLimit(s.timeLimit);
    acc->SetSizeLimit(s.sizeLimit);
    acc->SetPageSize(s.pageSize);
    global.WriteString(QStringLiteral("StartupSession"),
                       storage->Name() + QLatin1Char(':') + s.accountName);
    global.WriteBool(QStringLiteral("DontCheckProto"), true);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
    return false;
  }
}

namespace {

bool writeSettingsFile(const ProgramSetup& s, QString* error) {
  try {
    TConf c;
    const QString dir = TConf::SettingsDir(QStringLiteral("VxLdapIntegration"));
    // Loading comes before the assignments, as loaded values could otherwise replace them.
    c.LoadSettings(dir, {});
    c.Tags = s.tags;
    c.AddTags = s.addTags;
    c.EnRootGroups = s.enRootGroups;
    c.RootEmpGr = s.rootEmpGr;
    c.KeyFrmt = s.keyFrmt;
    c.TabCheck = s.tabCheck;
    c.UserBlockFlag = s.userBlockFlag;
    c.NotUpdatePhoto = s.notUpdatePhoto;
    c.LockGone = s.lockGone;
    c.LockGoneShare = s.lockGoneShare;
    c.Login = s.serviceLogin;
    c.Pass = s.servicePassword;
    c.NoFirstStart = true;
    QDir().mkpath(dir);
    QString problem;
    // The lines handed to the callback are joined without a separator into one reason.
    if (!c.SaveSettings(dir, [&problem](const QString& l) { problem += l; })) {
      if (error) *error = problem;
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
    return false;
  }
}

}  // namespace

bool writeProgramSetup(const ProgramSetup& s, QString* error) {
  // When the account fails, && leaves the settings file untouched and `error` with the first
  // reason.
  return writeAccountSetup(s, error) && writeSettingsFile(s, error);
}

bool keepProgramSetup(const ProgramSetup& s, QString* error) {
  const QString dir = TConf::SettingsDir(QStringLiteral("VxLdapIntegration"));
  bool accountKept = false;
  try {
    auto* storage = new TRegistryConfigStorage(QStringLiteral("Software\\Dirwright\\"));
    TGlobalConfig global(storage);  // owns the storage, saves it at the end
    if (TAccount* acc = storage->RootFolder()->Items()->AccountByName(s.accountName)) {
      acc->SetServer(s.server);
      acc->SetPort(s.port);
      accountKept = true;
    }
  } catch (const std::exception& e) {
    if (error) *error = QString::fromUtf8(e.what());
    return false;
  }
  // Decided outside the block above: by now `global` is destroyed and has saved, and
  // writeAccountSetup() can open a storage of its own.
  if (!accountKept && !writeAccountSetup(s, error)) return false;
  // Existence is enough; the contents are not compared with `s`.
  if (QFileInfo::exists(QDir(dir).filePath(QStringLiteral("Config.vxf")))) return true;
  // The settings file alone, as writeProgramSetup writes it.
  return writeSettingsFile(s, error);
}

}  // namespace vxtest
