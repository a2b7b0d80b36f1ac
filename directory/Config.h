#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "directory/TextFile.h"
#include "platform/Exception.h"

class TConfigStorage;
class TAccountFolder;
class TAccount;
class TConfigList;
class TXmlTree;
class TXmlNode;
namespace vx {
class RegistryStore;
}

// The configuration interface: typed values under "\"-separated paths
// relative to a node. Reads give the Default when nothing is stored; writes go
// to the storage at once; nothing is cached.
class TCustomConfig {
 public:
  virtual ~TCustomConfig() = default;
  virtual void Delete(const QString& Ident) = 0;
  virtual bool ValueExist(const QString& Ident) = 0;
  virtual void GetKeyNames(const QString& Parent, QStringList& Result) = 0;
  virtual void GetValueNames(const QString& Parent, QStringList& Result) = 0;
  virtual QString ReadString(const QString& Ident, const QString& Default = QString()) = 0;
  virtual void WriteString(const QString& Ident, const QString& Value) = 0;
  virtual int ReadInteger(const QString& Ident, int Default) = 0;
  virtual void WriteInteger(const QString& Ident, int Value) = 0;
  virtual void WriteBool(const QString& Ident, bool Value) = 0;
  virtual bool ReadBool(const QString& Ident, bool Default) = 0;
  virtual int GetDataSize(const QString& Ident) = 0;
  // Copies at most BufSize bytes into Buffer; returns how many.
  virtual int ReadBinaryData(const QString& Ident, void* Buffer, int BufSize) = 0;
  virtual void WriteBinaryData(const QString& Ident, const void* Buffer, int BufSize) = 0;

  // The whole binary value.
  QByteArray ReadBinary(const QString& Ident);
  void WriteBinary(const QString& Ident, const QByteArray& Value) {
    WriteBinaryData(Ident, Value.constData(), int(Value.size()));
  }
};

// Refuses names that no storage can keep or that would change a path: empty,
// or with "\", "/", "<", ">", a quote, "?" or a control character. Throws
// Exception. The one check behind every account and folder name.
void ValidateConfigName(const QString& Name);

// A named node of a configuration tree: forwards every operation to its
// storage with the full path of the Ident.
class TConfig : public TCustomConfig {
 public:
  // The parent is the storage (top-level node) or the folder that holds it;
  // either or both may be null. Validates the name first (throws).
  TConfig(TConfigStorage* AStorageParent, TAccountFolder* AFolderParent, const QString& AName);
  ~TConfig() override = default;

  TConfigStorage* Storage() const { return FStorage; }
  TAccountFolder* ParentFolder() const { return FParentFolder; }
  TConfigStorage* ParentStorage() const { return FParentStorage; }
  bool Changed() const { return FChanged; }
  const QString& Name() const { return FName; }
  // Renames the node and its key. Throws when the name is invalid or a sibling
  // already bears it (letter case ignored; a change of case only is allowed).
  virtual void SetName(const QString& Value);
  QString Path() const { return GetPath(); }
  virtual QString GetPath() const;
  virtual void ValidateName(const QString& Name) const;
  // The full path of an Ident inside the storage.
  QString FullPath(const QString& Ident) const;

  void Delete(const QString& Ident) override;
  bool ValueExist(const QString& Ident) override;
  void GetKeyNames(const QString& Parent, QStringList& Result) override;
  void GetValueNames(const QString& Parent, QStringList& Result) override;
  QString ReadString(const QString& Ident, const QString& Default = QString()) override;
  void WriteString(const QString& Ident, const QString& Value) override;
  int ReadInteger(const QString& Ident, int Default) override;
  void WriteInteger(const QString& Ident, int Value) override;
  void WriteBool(const QString& Ident, bool Value) override;
  bool ReadBool(const QString& Ident, bool Default) override;
  int GetDataSize(const QString& Ident) override;
  int ReadBinaryData(const QString& Ident, void* Buffer, int BufSize) override;
  void WriteBinaryData(const QString& Ident, const void* Buffer, int BufSize) override;

 protected:
  // The key name of the node inside its parent key.
  virtual QString KeyName(const QString& Name) const { return Name; }
  TConfigStorage* FStorage = nullptr;
  QString FName;
  TConfigStorage* FParentStorage = nullptr;
  TAccountFolder* FParentFolder = nullptr;
  bool FChanged = false;
};

enum TEnumObjects { eoAccounts = 0, eoFolders = 1, eoAll = 2 };

// The folders and accounts of one folder, in the order they were added.
class TConfigList {
 public:
  explicit TConfigList(TAccountFolder* AParent);
  ~TConfigList();
  TConfigList(const TConfigList&) = delete;
  TConfigList& operator=(const TConfigList&) = delete;

  const QList<TAccountFolder*>& Folders() const { return FFolders; }
  const QList<TAccount*>& Accounts() const { return FAccounts; }
  TConfigStorage* Storage() const { return FStorage; }
  TAccountFolder* Parent() const { return FParent; }

  TAccount* AddAccount(const QString& Name, bool CreateNew);
  TAccountFolder* AddFolder(const QString& Name, bool CreateNew);
  // Removes the item's key and frees the item.
  void DeleteItem(TConfig* Item);
  TAccount* AccountByName(const QString& Name) const;
  TAccountFolder* FolderByName(const QString& Name) const;
  TConfig* ByName(const QString& Name, TEnumObjects Enum) const;

 private:
  friend class TAccountFolder;
  TAccountFolder* FParent;
  TConfigStorage* FStorage;
  QList<TAccountFolder*> FFolders;
  QList<TAccount*> FAccounts;
};

// A folder of accounts; the root folder "Accounts" has the storage as parent.
class TAccountFolder : public TConfig {
 public:
  TAccountFolder(TConfigStorage* AStorageParent, TAccountFolder* AFolderParent,
                 const QString& AName);
  ~TAccountFolder() override;

  TConfigList* Items() const { return FItems.get(); }
  bool RootFolder() const { return FParentStorage != nullptr; }
  QString GetPath() const override;
  void ValidateName(const QString& Name) const override;

 protected:
  QString KeyName(const QString& Name) const override;

 private:
  std::unique_ptr<TConfigList> FItems;
};

// A connection profile: typed connection values below "Connection" and every
// other per-account setting below the account's key.
class TAccount : public TConfig {
 public:
  TAccount(TConfigStorage* AStorageParent, TAccountFolder* AFolderParent, const QString& AName);

  bool SSL() { return GetSSL(); }
  void SetSSL(bool v) { SetSSLValue(v); }
  bool TLS() { return GetTLS(); }
  void SetTLS(bool v) { SetTLSValue(v); }
  int Port() { return GetPort(); }
  void SetPort(int v) { SetPortValue(v); }
  int LdapVersion() { return GetLdapVersion(); }
  void SetLdapVersion(int v) { SetLdapVersionValue(v); }
  QString User() { return GetUser(); }
  void SetUser(const QString& v) { SetUserValue(v); }
  QString Server() { return GetServer(); }
  void SetServer(const QString& v) { SetServerValue(v); }
  QString Base() { return GetBase(); }
  void SetBase(const QString& v) { SetBaseValue(v); }
  QString Password() { return GetPassword(); }
  void SetPassword(const QString& v) { SetPasswordValue(v); }
  int AuthMethod() { return GetAuthMethod(); }
  void SetAuthMethod(int v) { SetAuthMethodValue(v); }
  // Why the stored credentials cannot be read (a damaged value, or a password
  // protected by another user or key); empty when they can or none are
  // stored. Password then reads as empty (User too when its own field is
  // damaged), and connecting the account is refused (ApplyAccountSettings)
  // until they are entered again.
  QString CredentialsProblem();

  int TimeLimit();
  void SetTimeLimit(int v);
  int SizeLimit();
  void SetSizeLimit(int v);
  bool PagedSearch();
  void SetPagedSearch(bool v);
  int PageSize();
  void SetPageSize(int v);
  int DereferenceAliases();
  void SetDereferenceAliases(int v);
  bool ChaseReferrals();
  void SetChaseReferrals(bool v);
  int ReferralHops();
  void SetReferralHops(int v);
  QString OperationalAttrs();
  void SetOperationalAttrs(const QString& v);
  // The ordinal of TDirectoryType (Connection.h): 0 autodetect, 1 POSIX, 2 AD.
  int DirectoryType();
  void SetDirectoryType(int v);

  // Makes this account a copy of Source (both need a storage): every value
  // in its stored kind, then the credentials as this storage keeps them.
  // Assigning an account to itself changes nothing.
  void Assign(TAccount* Source);

  void ValidateName(const QString& Name) const override;

 protected:
  virtual void SetBaseValue(const QString& v);
  virtual void SetPasswordValue(const QString& v);
  virtual void SetPortValue(int v);
  virtual void SetServerValue(const QString& v);
  virtual void SetUserValue(const QString& v);
  virtual void SetSSLValue(bool v);
  virtual void SetTLSValue(bool v);
  virtual void SetLdapVersionValue(int v);
  virtual QString GetBase();
  virtual int GetLdapVersion();
  virtual QString GetPassword();
  virtual int GetPort();
  virtual QString GetServer();
  virtual QString GetUser();
  virtual bool GetSSL();
  virtual bool GetTLS();
  virtual void SetAuthMethodValue(int v);
  virtual int GetAuthMethod();
  virtual void ReadCredentials();
  virtual void WriteCredentials();

  QString FUser;
  QString FPassword;
  QString FCredentialsProblem;  // of the last ReadCredentials
};

// An account whose connection values live in memory (offline directories).
class TFakeAccount : public TAccount {
 public:
  explicit TFakeAccount(const QString& AName = QStringLiteral("Fake"));

 protected:
  void SetBaseValue(const QString& v) override { FBase = v; }
  void SetPortValue(int v) override { FPort = v; }
  void SetServerValue(const QString& v) override { FServer = v; }
  void SetUserValue(const QString& v) override { FUser = v; }
  void SetSSLValue(bool v) override { FSSL = v; }
  void SetLdapVersionValue(int v) override { FLdapVersion = v; }
  void SetAuthMethodValue(int v) override { FAuthMethod = v; }
  QString GetBase() override { return FBase; }
  int GetPort() override { return FPort; }
  QString GetServer() override { return FServer; }
  QString GetUser() override { return FUser; }
  bool GetSSL() override { return FSSL; }
  int GetLdapVersion() override { return FLdapVersion; }
  int GetAuthMethod() override { return FAuthMethod; }

 private:
  QString FBase;
  int FPort = 0;
  QString FServer;
  bool FSSL = false;
  int FLdapVersion = 0;
  int FAuthMethod = 0;
};

// The account of an offline directory: names the LDIF file it is read from
// and saved to.
class TDBAccount : public TFakeAccount {
 public:
  using TFakeAccount::TFakeAccount;
  const QString& FileName() const { return FFileName; }
  void SetFileName(const QString& v) { FFileName = v; }

 private:
  QString FFileName;
};

// A back end of configuration trees; owns its root folder "Accounts" and so
// the whole tree of folders and accounts.
class TConfigStorage {
 public:
  TConfigStorage();
  virtual ~TConfigStorage();
  TConfigStorage(const TConfigStorage&) = delete;
  TConfigStorage& operator=(const TConfigStorage&) = delete;

  TAccountFolder* RootFolder() const { return FRootFolder.get(); }
  QString Name() const { return GetName(); }
  // True when the storage itself or any node of its tree changed.
  bool Changed() const;
  void SetOwnChanged(bool v) { FChanged = v; }
  bool PasswordCanSave() const { return FPwdSave; }
  void SetPasswordCanSave(bool v) { FPwdSave = v; }
  // Problems met by Load (keys that could not be read as folders or
  // accounts); they were skipped and reported.
  const QStringList& LoadProblems() const { return FLoadProblems; }

  static QString NormalizePath(const QString& Path);
  virtual QString GetName() const = 0;
  virtual void Load();
  virtual bool ValueExist(const QString& Path) = 0;
  virtual void CopyItem(const QString& Path, const QString& OldName, const QString& NewName) = 0;
  virtual void CreateKey(const QString& Path, const QString& Name) = 0;
  // False (and nothing changed) when the key is missing or a sibling already
  // has the new name; a change of letter case only is a rename.
  virtual bool RenameKey(const QString& Path, const QString& NewName) = 0;
  virtual void GetKeyNames(const QString& Path, QStringList& List) = 0;
  virtual void GetValueNames(const QString& Path, QStringList& List) = 0;
  virtual void Delete(const QString& Path) = 0;
  virtual QString ReadString(const QString& Path, const QString& Default) = 0;
  virtual void WriteString(const QString& Path, const QString& Value) = 0;
  virtual int ReadInteger(const QString& Path, int Default) = 0;
  virtual void WriteInteger(const QString& Path, int Value) = 0;
  virtual bool ReadBool(const QString& Path, bool Default) = 0;
  virtual void WriteBool(const QString& Path, bool Value) = 0;
  virtual int GetDataSize(const QString& Path) = 0;
  virtual int ReadBinaryData(const QString& Path, void* Buffer, int BufSize) = 0;
  virtual void WriteBinaryData(const QString& Path, const void* Buffer, int BufSize) = 0;
  // True for the per-user registry storage, whose passwords are protected.
  virtual bool ProtectsPasswords() const { return false; }
  // How a value is stored, so that a copy keeps its kind. Storages that keep
  // every value as text give vkString.
  enum TValueKind { vkString, vkInteger, vkBinary };
  virtual TValueKind ValueKind(const QString& Path) {
    (void)Path;
    return vkString;
  }

  // The folder named by a path ("\Accounts\{Work}\Srv1" gives "Work").
  TConfig* ByPath(const QString& APath, bool Relative = false) const;

 protected:
  void LoadFolder(TAccountFolder* Folder);
  std::unique_ptr<TAccountFolder> FRootFolder;
  bool FChanged = false;
  bool FPwdSave = false;
  QStringList FLoadProblems;
};

// The storage in the per-user settings store (in place of the registry key
// "Software\Dirwright\" of the current user). Named "Private".
class TRegistryConfigStorage : public TConfigStorage {
 public:
  // ADatabase: the store's file; empty for the per-user default location.
  explicit TRegistryConfigStorage(const QString& ARootPath, const QString& ADatabase = QString());
  ~TRegistryConfigStorage() override;

  const QString& RootPath() const { return FRootPath; }
  vx::RegistryStore* Store() const { return FRegistry.get(); }

  QString GetName() const override;
  bool ValueExist(const QString& Path) override;
  void CopyItem(const QString& Path, const QString& OldName, const QString& NewName) override;
  void CreateKey(const QString& Path, const QString& Name) override;
  bool RenameKey(const QString& Path, const QString& NewName) override;
  void GetKeyNames(const QString& Path, QStringList& List) override;
  void GetValueNames(const QString& Path, QStringList& List) override;
  void Delete(const QString& Path) override;
  QString ReadString(const QString& Path, const QString& Default) override;
  void WriteString(const QString& Path, const QString& Value) override;
  int ReadInteger(const QString& Path, int Default) override;
  void WriteInteger(const QString& Path, int Value) override;
  bool ReadBool(const QString& Path, bool Default) override;
  void WriteBool(const QString& Path, bool Value) override;
  int GetDataSize(const QString& Path) override;
  int ReadBinaryData(const QString& Path, void* Buffer, int BufSize) override;
  void WriteBinaryData(const QString& Path, const void* Buffer, int BufSize) override;
  bool ProtectsPasswords() const override { return true; }
  TValueKind ValueKind(const QString& Path) override;

 private:
  std::unique_ptr<vx::RegistryStore> FRegistry;
  QString FRootPath;
};

// The storage in an XML accounts file (root element "LDAPAccounts"), held in
// memory and written by Save() or, when changed, on destruction.
class TXmlConfigStorage : public TConfigStorage {
 public:
  // Reads the file when it exists. Throws Exception when it cannot be read or
  // is not an accounts file.
  explicit TXmlConfigStorage(const QString& AFileName);
  ~TXmlConfigStorage() override;

  const QString& FileName() const { return FFileName; }
  void SetFileName(const QString& Value);
  TFileEncode Encoding() const;
  void SetEncoding(TFileEncode Value);
  TXmlTree* Xml() const { return FXml.get(); }
  // Writes the file (through a temporary file and a rename). Throws Exception;
  // the old file then stays as it was.
  void Save();
  // Whether there are changes that Save() has not written yet.
  bool NeedsSave() const;

  QString GetName() const override;
  bool ValueExist(const QString& Path) override;
  void CopyItem(const QString& Path, const QString& OldName, const QString& NewName) override;
  void CreateKey(const QString& Path, const QString& Name) override;
  bool RenameKey(const QString& Path, const QString& NewName) override;
  void GetKeyNames(const QString& Path, QStringList& List) override;
  void GetValueNames(const QString& Path, QStringList& List) override;
  void Delete(const QString& Path) override;
  QString ReadString(const QString& Path, const QString& Default) override;
  void WriteString(const QString& Path, const QString& Value) override;
  int ReadInteger(const QString& Path, int Default) override;
  void WriteInteger(const QString& Path, int Value) override;
  bool ReadBool(const QString& Path, bool Default) override;
  void WriteBool(const QString& Path, bool Value) override;
  int GetDataSize(const QString& Path) override;
  int ReadBinaryData(const QString& Path, void* Buffer, int BufSize) override;
  void WriteBinaryData(const QString& Path, const void* Buffer, int BufSize) override;

 private:
  TXmlNode* Find(const QString& Path) const;
  TXmlNode* Make(const QString& Path);
  void Modified() { ++FModCount; }
  std::unique_ptr<TXmlTree> FXml;
  QString FFileName;
  quint64 FModCount = 0;
  quint64 FSavedModCount = 0;
};

// The program-wide options node "Config" with the list of open storages:
// the registry storage first, then the XML accounts files of "ConfigFiles".
class TGlobalConfig : public TConfig {
 public:
  explicit TGlobalConfig(TConfigStorage* AStorage);
  // Saves what changed (failures are logged; call SaveStorages() first to
  // report them) and writes "ConfigFiles".
  ~TGlobalConfig() override;

  const QList<TConfigStorage*>& Storages() const { return FStorages; }
  // Files of "ConfigFiles" that could not be opened at this start; they stay
  // in the list for the next start.
  const QStringList& UnavailableFiles() const { return FUnavailable; }
  int AddStorage(TConfigStorage* AStorage);
  // Saves (throws on failure, the storage then stays) and frees the storage.
  void DeleteStorage(int Index);
  TConfigStorage* StorageByName(const QString& Name) const;
  // Saves every changed XML storage; returns the messages of the failures.
  QStringList SaveStorages();
  // Writes "ConfigFiles" from the open and the unavailable files.
  void WriteConfigFiles();

  void CheckProtocol();
  void RegisterProtocol(const QString& Scheme);
  bool ProtocolHandlerDiffers(const QString& Scheme);
  // The program registered as handler; the running executable by default.
  QString ExecutablePath() const;
  void SetExecutablePath(const QString& Path) { FExePath = Path; }

 private:
  QList<TConfigStorage*> FStorages;
  QStringList FUnavailable;
  QString FExePath;
};

// The program-wide configuration, over the registry storage of
// "Software\Dirwright\". Created by CreateGlobalConfig() at start, freed by
// FreeGlobalConfig() at the end.
extern TGlobalConfig* GlobalConfig;
void CreateGlobalConfig();
void FreeGlobalConfig();

// Indentation in pixels of a storage, folder or account in lists: 15 per step
// below the root folder.
int ConfigIndent(const TConfig* Item);

// String lists in comma text: items with a blank, comma or double quote in
// double quotes (inner quotes doubled); blanks outside quotes also separate.
QString ToCommaText(const QStringList& Items);
QStringList FromCommaText(const QString& Text);
