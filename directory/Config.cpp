/*
 * Maps a tree of folders and accounts onto backslash paths and keeps their values in a
 * registry-like store or in an XML file. A node builds its path from its parents and hands it to
 * its storage; without a storage, reads give defaults or the fields in memory and writes stay in
 * memory. A storage fills its tree when it opens, taking a key in braces for a folder and another
 * key for an account. Changes leave marks on nodes and storages, which decide whether an XML file
 * is saved. The global node owns the storages; the first holds its own options, among them the
 * list of account files to open.
 */
#include "directory/Config.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>
#include <cstring>
#include <functional>

#include "directory/Base64.h"
#include "directory/Xml.h"
#include "platform/CodePage.h"
#include "platform/DataProtection.h"
#include "platform/Interaction.h"
#include "platform/ProtocolHandler.h"
#include "platform/RegistryStore.h"
#include "platform/StrToInt.h"

namespace {

const QString kNoName = QStringLiteral("You have to enter a name for this connection!");

// The key part and the value name of a normalised path.
void splitPath(const QString& path, QString& key, QString& name) {
  // The last backslash divides: "\Accounts\{Work}\Connection" gives the key "\Accounts\{Work}" and
  // the name "Connection". With the only backslash in front, as in "\Config", the key is empty and
  // stands for the root.
  const qsizetype i = path.lastIndexOf(QLatin1Char('\\'));
  key = i < 0 ? QString() : path.left(i);
  name = i < 0 ? path : path.mid(i + 1);
}

QString invalidCharacter(const QString& c, const QString& name) {
  return QStringLiteral("Invalid character: \"%1\" in \"%2\"!").arg(c, name);
}

}  // namespace

// --- TCustomConfig ---------------------------------------------------------

QByteArray TCustomConfig::ReadBinary(const QString& Ident) {
  // The size is asked first so that the buffer fits, then the buffer shrinks to the bytes really
  // delivered. A missing or empty value gives an empty array.
  const int size = GetDataSize(Ident);
  if (size <= 0) return {};
  QByteArray b(size, '\0');
  b.resize(ReadBinaryData(Ident, b.data(), size));
  return b;
}

// The common name check of folders and accounts. It throws at the first character it refuses and
// so returns only for a usable name.
void ValidateConfigName(const QString& Name) {
  if (Name.isEmpty()) throw Exception(kNoName);
  for (const QChar c : Name) {
    const char16_t u = c.unicode();
    // A control character would not show in a message, so its code stands in for it: a tab is
    // reported as "#9".
    if (u < 32 || u == 127) {
      throw Exception(invalidCharacter(QStringLiteral("#%1").arg(int(u)), Name));
    }
    // Both slashes are refused because they divide paths: pathParts() cuts at either one, so such
    // a name would turn into two nested elements.
    if (QStringLiteral("\\/<>\"'?").contains(c))
      throw Exception(invalidCharacter(QString(c), Name));
  }
}

// --- TConfig ---------------------------------------------------------------

TConfig::TConfig(TConfigStorage* AStorageParent, TAccountFolder* AFolderParent,
                 const QString& AName)
    : FName(AName), FParentStorage(AStorageParent), FParentFolder(AFolderParent) {
  // A storage given directly goes before the one of the folder. With neither, the node works
  // without a storage, which the methods below test for.
  if (AStorageParent)
    FStorage = AStorageParent;
  else if (AFolderParent)
    FStorage = AFolderParent->Storage();
}

QString TConfig::GetPath() const {
  // The path grows from the root down by recursion. It has no leading backslash yet;
  // NormalizePath() adds that when the path goes to a storage.
  if (FParentFolder) return FParentFolder->GetPath() + QLatin1Char('\\') + KeyName(FName);
  return KeyName(FName);
}

void TConfig::ValidateName(const QString& Name) const {
  if (Name.isEmpty()) throw Exception(kNoName);
}

void TConfig::SetName(const QString& Value) {
  // This comparison respects case, so changing "mail" to "Mail" goes on as a real renaming.
  if (Value == FName) return;
  ValidateName(Value);
  // Two siblings of one name (ignoring case) would share one key.
  const bool caseOnly = Value.compare(FName, Qt::CaseInsensitive) == 0;
  // For a change of case alone the look-up would find this item itself, so it is left out. Folders
  // and accounts are searched separately because the braces keep their keys apart: a folder "Work"
  // and an account "Work" can stand side by side.
  if (!caseOnly && FParentFolder) {
    const TConfigList* items = FParentFolder->Items();
    const bool isFolder = dynamic_cast<TAccountFolder*>(this) != nullptr;
    if (isFolder ? items->FolderByName(Value) != nullptr : items->AccountByName(Value) != nullptr)
      throw Exception(QStringLiteral("An item named \"%1\" already exists!").arg(Value));
  }
  // The stored key is renamed while FName still has the old name, because GetPath() must lead to
  // the old key. An exception here leaves the node under its old name.
  if (FStorage && !FStorage->RenameKey(FStorage->NormalizePath(GetPath()), KeyName(Value))) {
    // A failed renaming passes only when the case alone differs and ValueExist() finds nothing at
    // the old path; the node then takes the new spelling in memory.
    if (FStorage->ValueExist(FStorage->NormalizePath(GetPath())) || !caseOnly)
      throw Exception(QStringLiteral("Cannot rename \"%1\" to \"%2\"!").arg(FName, Value));
  }
  FName = Value;
  FChanged = true;
}

// Turns a name relative to this node into a storage path. With the node path "Accounts\Mail", both
// "Connection\Port" and "\Connection\Port\" give "\Accounts\Mail\Connection\Port". An empty Ident
// gives the key of the node itself.
QString TConfig::FullPath(const QString& Ident) const {
  QString id = Ident;
  if (!id.isEmpty()) {
    if (id.endsWith(QLatin1Char('\\'))) id.chop(1);
    if (!id.startsWith(QLatin1Char('\\'))) id.prepend(QLatin1Char('\\'));
  }
  return TConfigStorage::NormalizePath(GetPath() + id);
}

// Ident may name a value or a whole key below this node; an empty one deletes the node's own key.
// The node object stays, so use TConfigList::DeleteItem() to remove an item from the tree as well.
void TConfig::Delete(const QString& Ident) {
  FChanged = true;
  if (FStorage) FStorage->Delete(FullPath(Ident));
}

bool TConfig::ValueExist(const QString& Ident) {
  return FStorage && FStorage->ValueExist(FullPath(Ident));
}

void TConfig::GetKeyNames(const QString& Parent, QStringList& Result) {
  if (FStorage) FStorage->GetKeyNames(FullPath(Parent), Result);
}

void TConfig::GetValueNames(const QString& Parent, QStringList& Result) {
  if (FStorage) FStorage->GetValueNames(FullPath(Parent), Result);
}

QString TConfig::ReadString(const QString& Ident, const QString& Default) {
  return FStorage ? FStorage->ReadString(FullPath(Ident), Default) : Default;
}

void TConfig::WriteString(const QString& Ident, const QString& Value) {
  // The mark is set before the storage is called, so the node counts as changed even when the
  // write throws. TConfigStorage::Changed() searches the tree for these marks; the other writing
  // methods keep the same order.
  FChanged = true;
  if (FStorage) FStorage->WriteString(FullPath(Ident), Value);
}

int TConfig::ReadInteger(const QString& Ident, int Default) {
  return FStorage ? FStorage->ReadInteger(FullPath(Ident), Default) : Default;
}

void TConfig::WriteInteger(const QString& Ident, int Value) {
  FChanged = true;
  if (FStorage) FStorage->WriteInteger(FullPath(Ident), Value);
}

void TConfig::WriteBool(const QString& Ident, bool Value) {
  FChanged = true;
  if (FStorage) FStorage->WriteBool(FullPath(Ident), Value);
}

bool TConfig::ReadBool(const QString& Ident, bool Default) {
  return FStorage ? FStorage->ReadBool(FullPath(Ident), Default) : Default;
}

int TConfig::GetDataSize(const QString& Ident) {
  // Zero makes ReadBinary() return an empty array, so a node without a storage looks like one
  // whose value is missing.
  return FStorage ? FStorage->GetDataSize(FullPath(Ident)) : 0;
}

int TConfig::ReadBinaryData(const QString& Ident, void* Buffer, int BufSize) {
  return FStorage ? FStorage->ReadBinaryData(FullPath(Ident), Buffer, BufSize) : 0;
}

void TConfig::WriteBinaryData(const QString& Ident, const void* Buffer, int BufSize) {
  FChanged = true;
  if (FStorage) FStorage->WriteBinaryData(FullPath(Ident), Buffer, BufSize);
}

// --- TConfigList -----------------------------------------------------------

TConfigList::TConfigList(TAccountFolder* AParent)
    : FParent(AParent), FStorage(AParent->Storage()) {}

// The list owns its items. Deleting a folder destroys that folder's own list in turn, so the whole
// branch goes.
TConfigList::~TConfigList() {
  qDeleteAll(FFolders);
  qDeleteAll(FAccounts);
}

// CreateNew is false while a storage loads: the key exists already and only the object is made.
// Otherwise the key is created too. The list keeps ownership of the returned account.
TAccount* TConfigList::AddAccount(const QString& Name, bool CreateNew) {
  // The constructor checks the name and throws for a bad one, before a key is created or the list
  // grows.
  auto* account = new TAccount(nullptr, FParent, Name);
  if (CreateNew && FStorage) {
    FStorage->CreateKey(FStorage->NormalizePath(FParent->GetPath()), Name);
    // The new account has no mark of its own yet, so the storage itself records that its content
    // changed.
    FStorage->SetOwnChanged(true);
  }
  FAccounts.append(account);
  return account;
}

TAccountFolder* TConfigList::AddFolder(const QString& Name, bool CreateNew) {
  auto* folder = new TAccountFolder(nullptr, FParent, Name);
  if (CreateNew && FStorage) {
    // The key gets braces around the name, by which LoadFolder() recognises a folder at the next
    // start.
    FStorage->CreateKey(FStorage->NormalizePath(FParent->GetPath()),
                        QLatin1Char('{') + Name + QLatin1Char('}'));
    FStorage->SetOwnChanged(true);
  }
  FFolders.append(folder);
  return folder;
}

void TConfigList::DeleteItem(TConfig* Item) {
  // The storage is fetched now because it is still needed after Item is gone. Its key must also be
  // deleted while Item lives, since the path is built from the item and its parents.
  TConfigStorage* storage = Item->Storage();
  if (storage) storage->Delete(storage->NormalizePath(Item->GetPath()));
  // The item is taken out of the list of its own folder, which need not be the list this method is
  // called on. Without a parent folder the root folder of the storage is tried.
  TAccountFolder* holder = Item->ParentFolder();
  if (!holder && storage) holder = storage->RootFolder();
  if (holder) {
    TConfigList* list = holder->Items();
    if (auto* account = dynamic_cast<TAccount*>(Item))
      list->FAccounts.removeOne(account);
    else if (auto* folder = dynamic_cast<TAccountFolder*>(Item))
      list->FFolders.removeOne(folder);
  }
  // By now no list holds the item; otherwise the destructor of that list would delete it a second
  // time.
  delete Item;
  // The mark goes to the storage, because a mark on the deleted node went with it and Changed()
  // could not find it.
  if (storage) storage->SetOwnChanged(true);
}

TAccount* TConfigList::AccountByName(const QString& Name) const {
  for (TAccount* a : FAccounts)
    if (a->Name().compare(Name, Qt::CaseInsensitive) == 0) return a;
  return nullptr;
}

TAccountFolder* TConfigList::FolderByName(const QString& Name) const {
  for (TAccountFolder* f : FFolders)
    if (f->Name().compare(Name, Qt::CaseInsensitive) == 0) return f;
  return nullptr;
}

TConfig* TConfigList::ByName(const QString& Name, TEnumObjects Enum) const {
  TConfig* found = nullptr;
  // With eoAll a folder goes before an account of the same name, as accounts are searched only
  // when no folder matched.
  if (Enum == eoFolders || Enum == eoAll) found = FolderByName(Name);
  if (!found && (Enum == eoAccounts || Enum == eoAll)) found = AccountByName(Name);
  return found;
}

// --- TAccountFolder --------------------------------------------------------

TAccountFolder::TAccountFolder(TConfigStorage* AStorageParent, TAccountFolder* AFolderParent,
                               const QString& AName)
    : TConfig(AStorageParent, AFolderParent, AName) {
  // The root folder "Accounts" is the storage's own; every other name is checked.
  if (!AStorageParent) ValidateName(AName);
  // The list copies the storage pointer from its folder, so it can be made only after the base
  // constructor has set it.
  FItems = std::make_unique<TConfigList>(this);
}

TAccountFolder::~TAccountFolder() = default;

QString TAccountFolder::GetPath() const {
  // This ends the recursion: the root folder is the plain first part "Accounts", without braces.
  if (FParentStorage || !FParentFolder) return FName;
  return FParentFolder->GetPath() + QLatin1Char('\\') + KeyName(FName);
}

QString TAccountFolder::KeyName(const QString& Name) const {
  // A folder "Work" below the root gets the key "{Work}" and the path "Accounts\{Work}". The root
  // keeps its bare name.
  return RootFolder() ? Name : QLatin1Char('{') + Name + QLatin1Char('}');
}

void TAccountFolder::ValidateName(const QString& Name) const {
  ValidateConfigName(Name);
}

// --- TAccount --------------------------------------------------------------

TAccount::TAccount(TConfigStorage* AStorageParent, TAccountFolder* AFolderParent,
                   const QString& AName)
    : TConfig(AStorageParent, AFolderParent, AName) {
  // The check also runs for keys read from a storage. LoadFolder() catches the exception, so one
  // bad key costs only that account.
  ValidateName(AName);
}

void TAccount::ValidateName(const QString& Name) const {
  ValidateConfigName(Name);
}

void TAccount::SetBaseValue(const QString& v) {
  // The connection settings lie in the subkey Connection of the account. These methods keep no
  // copy in a field: a setter writes through to the storage and a getter reads again, naming the
  // default for a missing value.
  WriteString(QStringLiteral("Connection\\Base"), v);
}
void TAccount::SetPortValue(int v) {
  WriteInteger(QStringLiteral("Connection\\Port"), v);
}
void TAccount::SetServerValue(const QString& v) {
  WriteString(QStringLiteral("Connection\\Server"), v);
}
void TAccount::SetSSLValue(bool v) {
  WriteBool(QStringLiteral("Connection\\SSL"), v);
}
void TAccount::SetTLSValue(bool v) {
  WriteBool(QStringLiteral("Connection\\TLS"), v);
}
void TAccount::SetLdapVersionValue(int v) {
  WriteInteger(QStringLiteral("Connection\\Version"), v);
}
void TAccount::SetAuthMethodValue(int v) {
  WriteInteger(QStringLiteral("Connection\\AuthMethod"), v);
}
QString TAccount::GetBase() {
  return ReadString(QStringLiteral("Connection\\Base"), QString());
}
int TAccount::GetPort() {
  // 389 is the standard LDAP port.
  return ReadInteger(QStringLiteral("Connection\\Port"), 389);
}
QString TAccount::GetServer() {
  return ReadString(QStringLiteral("Connection\\Server"), QString());
}
bool TAccount::GetSSL() {
  return ReadBool(QStringLiteral("Connection\\SSL"), false);
}
bool TAccount::GetTLS() {
  return ReadBool(QStringLiteral("Connection\\TLS"), false);
}
int TAccount::GetAuthMethod() {
  return ReadInteger(QStringLiteral("Connection\\AuthMethod"), 0);
}

int TAccount::GetLdapVersion() {
  // Only a stored 2 selects version 2. A missing value and any other number, such as 0 or 7, give
  // 3.
  return ReadInteger(QStringLiteral("Connection\\Version"), 3) == 2 ? 2 : 3;
}

QString TAccount::GetUser() {
  // User name and password share one stored value, so either getter decodes the whole of it anew.
  // Without a storage the read returns at once and the fields answer with what was last set in
  // memory.
  ReadCredentials();
  return FUser;
}

QString TAccount::GetPassword() {
  ReadCredentials();
  return FPassword;
}

void TAccount::SetUserValue(const QString& v) {
  // Keep the stored password: read it before the user name changes.
  ReadCredentials();
  // The new name must follow the read, which overwrites both fields.
  FUser = v;
  WriteCredentials();
}

void TAccount::SetPasswordValue(const QString& v) {
  // The read restores the stored user name, which is written back with the new password. Setting
  // FPassword earlier would lose it, because the read clears and refills that field.
  ReadCredentials();
  FPassword = v;
  WriteCredentials();
}

int TAccount::TimeLimit() {
  return ReadInteger(QStringLiteral("Connection\\TimeLimit"), 0);
}
void TAccount::SetTimeLimit(int v) {
  WriteInteger(QStringLiteral("Connection\\TimeLimit"), v);
}
int TAccount::SizeLimit() {
  return ReadInteger(QStringLiteral("Connection\\SizeLimit"), 0);
}
void TAccount::SetSizeLimit(int v) {
  WriteInteger(QStringLiteral("Connection\\SizeLimit"), v);
}
bool TAccount::PagedSearch() {
  return ReadBool(QStringLiteral("Connection\\PagedSearch"), true);
}
void TAccount::SetPagedSearch(bool v) {
  WriteBool(QStringLiteral("Connection\\PagedSearch"), v);
}
int TAccount::PageSize() {
  return ReadInteger(QStringLiteral("Connection\\PageSize"), 100);
}
void TAccount::SetPageSize(int v) {
  WriteInteger(QStringLiteral("Connection\\PageSize"), v);
}
int TAccount::DereferenceAliases() {
  return ReadInteger(QStringLiteral("Connection\\DereferenceAliases"), 0);
}
void TAccount::SetDereferenceAliases(int v) {
  WriteInteger(QStringLiteral("Connection\\DereferenceAliases"), v);
}
bool TAccount::ChaseReferrals() {
  return ReadBool(QStringLiteral("Connection\\ChaseReferrals"), true);
}
void TAccount::SetChaseReferrals(bool v) {
  WriteBool(QStringLiteral("Connection\\ChaseReferrals"), v);
}
int TAccount::ReferralHops() {
  return ReadInteger(QStringLiteral("Connection\\ReferralHops"), 32);
}
void TAccount::SetReferralHops(int v) {
  WriteInteger(QStringLiteral("Connection\\ReferralHops"), v);
}
QString TAccount::OperationalAttrs() {
  return ReadString(QStringLiteral("Connection\\OperationalAttributes"), QString());
}
void TAccount::SetOperationalAttrs(const QString& v) {
  WriteString(QStringLiteral("Connection\\OperationalAttributes"), v);
}
int TAccount::DirectoryType() {
  return ReadInteger(QStringLiteral("Connection\\DirectoryType"), 0);
}
void TAccount::SetDirectoryType(int v) {
  WriteInteger(QStringLiteral("Connection\\DirectoryType"), v);
}

namespace {

QByteArray utf16le(const QString& s) {
  return TTextStream::Encode(s, feUnicode_LE);
}

void appendInt(QByteArray& b, qint32 v) {
  char raw[4];
  // The low byte comes first on every machine, so 3 is stored as the bytes 03 00 00 00 and the
  // value can move between systems.
  qToLittleEndian<qint32>(v, raw);
  b.append(raw, 4);
}

// A length-prefixed field at `pos`; false when the value is too short or the
// length is out of range (nothing outside the value is read).
bool takeField(const QByteArray& b, qsizetype& pos, QByteArray& field) {
  if (pos + 4 > b.size()) return false;
  const qint32 n = qFromLittleEndian<qint32>(b.constData() + pos);
  pos += 4;
  // The length is compared with the bytes that remain, which avoids a sum that could overflow.
  // With 10 bytes and the length at position 4, the field starts at 8 and may have at most 2
  // bytes; a length of 3 is refused.
  if (n < 0 || n > b.size() - pos) return false;
  field = b.mid(pos, n);
  pos += n;
  return true;
}

}  // namespace

// Stores both fields as one block: format, length of the user field, user field, length of the
// password field, password field. Lengths count bytes, not characters. A user field of 4 bytes
// without a password makes a block of 4 + 4 + 4 + 4 = 16 bytes.
void TAccount::WriteCredentials() {
  if (!FStorage) return;
  // The format is a pair of flags that ReadCredentials() tests singly: 1 for UTF-16 text, 2 for a
  // protected password. This method writes 1, or 3 when it protected a password.
  qint32 format = 1;
  QByteArray passwordField;
  // When passwords may not be saved, the user name is still written and the password field stays
  // empty.
  if (FStorage->PasswordCanSave() && !FPassword.isEmpty()) {
    if (FStorage->ProtectsPasswords()) {
      passwordField = vx::protectData(utf16le(FPassword));
      // The exception comes before anything is written, so the value stored earlier remains. A
      // password is not stored in clear as a way out.
      if (passwordField.isEmpty())
        throw Exception(QStringLiteral("The password could not be protected; it was not saved."));
      format = 3;
    } else {
      passwordField = utf16le(FPassword);
    }
  }
  const QByteArray user = utf16le(FUser);
  QByteArray block;
  appendInt(block, format);
  appendInt(block, qint32(user.size()));
  block.append(user);
  appendInt(block, qint32(passwordField.size()));
  block.append(passwordField);
  WriteBinary(QStringLiteral("Connection\\Credentials"), block);
}

void TAccount::ReadCredentials() {
  if (!FStorage) return;
  // The fields are cleared first so that nothing of an earlier read survives when the value is
  // missing or damaged.
  FUser.clear();
  FPassword.clear();
  FCredentialsProblem.clear();
  const QByteArray b = ReadBinary(QStringLiteral("Connection\\Credentials"));
  if (b.isEmpty()) return;
  // A value that cannot be read is never taken as "no credentials": the
  // account would bind anonymously and look as if it worked. The user name
  // still reads when its field does.
  auto unreadable = [this](const QString& why) {
    // Each failure ends here: no password, and a text that CredentialsProblem() hands to the
    // caller. FUser is left alone, because it may have been read already.
    FPassword.clear();
    FCredentialsProblem = why;
  };
  if (b.size() < 4) return unreadable(QStringLiteral("the stored value is too short"));
  const qint32 format = qFromLittleEndian<qint32>(b.constData());
  // Two flags allow the numbers 0 to 3. A larger number means a layout this code cannot take
  // apart, so the lengths after it are not looked at.
  if (format < 0 || format > 3)
    return unreadable(QStringLiteral("the stored value has an unknown format (%1)").arg(format));
  qsizetype pos = 4;
  QByteArray user, password;
  // The first flag chooses between UTF-16 and the ANSI code page, for the user name and for a
  // password kept in clear.
  const auto decode = [format](const QByteArray& field) {
    return (format & 1) ? TTextStream::Decode(field.constData(), field.size(), feUnicode_LE)
                        : vx::ansiToUnicode(field);
  };
  if (!takeField(b, pos, user))
    return unreadable(QStringLiteral("a length in the stored value is wrong"));
  FUser = decode(user);
  if (!takeField(b, pos, password))
    return unreadable(QStringLiteral("a length in the stored value is wrong"));
  // An empty password field is a valid state, such as a user name saved alone, and so no problem
  // is reported.
  if (password.isEmpty()) return;
  if (format & 2) {
    QByteArray plain;
    if (!vx::unprotectData(password, plain))
      return unreadable(QStringLiteral("the password cannot be decrypted with this user's key"));
    // A protected password is UTF-16 in either format, 2 or 3; the first flag has no say here.
    FPassword = TTextStream::Decode(plain.constData(), plain.size(), feUnicode_LE);
    // The decrypted bytes are overwritten before the buffer is released.
    plain.fill('\0');
  } else {
    FPassword = decode(password);
    // A password of an earlier version, kept in clear: stored protected from
    // now on, as a new one is. When it cannot be protected it stays as it was.
    if (FStorage->ProtectsPasswords() && FStorage->PasswordCanSave()) {
      try {
        // Both fields are filled by now, as the call needs, since it stores whatever they hold. It
        // does not read the credentials back, so the two methods do not call each other endlessly.
        WriteCredentials();
      } catch (const Exception&) {
        // Not protected: the value stays as it was and still reads.
      }
    }
  }
}

QString TAccount::CredentialsProblem() {
  // The value is read again, so the answer fits what is stored now. An empty text means that the
  // credentials read well or that none are stored.
  ReadCredentials();
  return FCredentialsProblem;
}

// Makes this account a copy of Source, in the same storage or another one, and keeps its own name.
// The old content is removed first. Without a storage on either side nothing happens.
void TAccount::Assign(TAccount* Source) {
  if (!FStorage || !Source->Storage()) return;
  TConfigStorage* from = Source->Storage();
  // Clearing the target's key would clear the source's.
  if (from == FStorage && Source->GetPath().compare(GetPath(), Qt::CaseInsensitive) == 0) return;
  // The key is emptied rather than deleted, so that it keeps its place among
  // its siblings in an accounts file.
  const QString key = FStorage->NormalizePath(GetPath());
  QStringList keys, values;
  FStorage->GetKeyNames(key, keys);
  FStorage->GetValueNames(key, values);
  // An accounts file can list one element both as a key and as a value. Deleting it a second time
  // finds nothing and does no harm.
  for (const QString& name : keys + values) FStorage->Delete(key + QLatin1Char('\\') + name);
  FChanged = true;
  // Copies the values of one key and then its keys, recursively.
  std::function<void(const QString&)> copy = [&](const QString& rel) {
    // Each level starts with an empty list, because an accounts file appends its names to the list
    // it is given.
    QStringList names;
    from->GetValueNames(Source->FullPath(rel), names);
    for (const QString& name : names) {
      // The path relative to the account serves both sides: for rel "Connection" and the name
      // "Port" it is "Connection\Port", and at the top level just the name.
      const QString ident = rel.isEmpty() ? name : rel + QLatin1Char('\\') + name;
      // The credentials are written as this storage keeps them; certificates
      // an older version kept here belong to the user, never to a copy.
      if (rel.compare(QLatin1String("Connection"), Qt::CaseInsensitive) == 0 &&
          (name.compare(QLatin1String("Credentials"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("AcceptedCertificates"), Qt::CaseInsensitive) == 0))
        continue;
      const QString path = Source->FullPath(ident);
      // The kind reported by the source chooses the pair of calls, so a number is written as a
      // number and bytes as bytes, in whatever form the target keeps them.
      switch (from->ValueKind(path)) {
        case TConfigStorage::vkInteger:
          FStorage->WriteInteger(FullPath(ident), from->ReadInteger(path, 0));
          break;
        case TConfigStorage::vkBinary:
          WriteBinary(ident, Source->ReadBinary(ident));
          break;
        case TConfigStorage::vkString:
          FStorage->WriteString(FullPath(ident), from->ReadString(path, QString()));
          break;
      }
    }
    QStringList keys;
    from->GetKeyNames(Source->FullPath(rel), keys);
    // An accounts file also lists elements that only hold a value. The call for such a one finds
    // no children and copies nothing.
    for (const QString& key : keys) copy(rel.isEmpty() ? key : rel + QLatin1Char('\\') + key);
  };
  copy(QString());
  // The credentials pass through the fields in clear form, because the two storages may differ in
  // whether they protect or keep a password. The source decodes them and WriteCredentials()
  // encodes them by the rules of this storage.
  if (Source->GetDataSize(QStringLiteral("Connection\\Credentials")) != 0) {
    FUser = Source->User();
    FPassword = Source->Password();
    WriteCredentials();
  }
}

// --- TFakeAccount ----------------------------------------------------------

TFakeAccount::TFakeAccount(const QString& AName) : TAccount(nullptr, nullptr, AName) {}

// --- TConfigStorage --------------------------------------------------------

TConfigStorage::TConfigStorage()
    : FRootFolder(std::make_unique<TAccountFolder>(this, nullptr, QStringLiteral("Accounts"))) {}

TConfigStorage::~TConfigStorage() = default;

// Brings a path to the form the storages use, with a backslash in front and none at the end:
// "Accounts\Mail\" becomes "\Accounts\Mail". An empty path stays empty, a lone backslash stays as
// it is, and only one backslash is taken off the end.
QString TConfigStorage::NormalizePath(const QString& Path) {
  if (Path.isEmpty()) return Path;
  QString p = Path;
  if (p.endsWith(QLatin1Char('\\'))) p.chop(1);
  if (!p.startsWith(QLatin1Char('\\'))) p.prepend(QLatin1Char('\\'));
  return p;
}

// Derived constructors call this once their store is open; in the base constructor their
// GetKeyNames() could not be reached yet. A second call would add each item again.
void TConfigStorage::Load() {
  LoadFolder(FRootFolder.get());
}

void TConfigStorage::LoadFolder(TAccountFolder* Folder) {
  QStringList names;
  GetKeyNames(NormalizePath(Folder->GetPath()), names);
  for (const QString& name : names) {
    // A key that cannot be a folder or an account is skipped and reported;
    // it never stops the storage from opening.
    try {
      if (name.size() >= 2 && name.startsWith(QLatin1Char('{')) &&
          name.endsWith(QLatin1Char('}'))) {
        // "{Work}" becomes the folder "Work". The key "{}" leaves an empty name, which the
        // folder's constructor refuses, so it ends among the skipped keys.
        TAccountFolder* sub = Folder->Items()->AddFolder(name.mid(1, name.size() - 2), false);
        // The recursion catches errors key by key on its own level, so a bad key deep down leaves
        // the folders above it complete.
        LoadFolder(sub);
      } else {
        Folder->Items()->AddAccount(name, false);
      }
    } catch (const Exception& e) {
      const QString problem = QStringLiteral("The key \"%1\" of \"%2\" (%3) was skipped: %4")
                                  .arg(name, Folder->GetPath(), GetName(), e.Message);
      FLoadProblems << problem;
      vx::interaction().message(vx::MessageKind::Warning, QString(), problem);
    }
  }
}

bool TConfigStorage::Changed() const {
  // The storage's own flag covers created and deleted items; changed values and new names are
  // marked on the nodes searched below.
  if (FChanged) return true;
  // Any node of the tree, without recursion limits.
  QList<const TAccountFolder*> pending{FRootFolder.get()};
  while (!pending.isEmpty()) {
    const TAccountFolder* f = pending.takeLast();
    if (f->Changed()) return true;
    for (const TAccount* a : f->Items()->Accounts())
      if (a->Changed()) return true;
    for (const TAccountFolder* sub : f->Items()->Folders()) pending.append(sub);
  }
  return false;
}

// Finds the folder a path leads into. "\Accounts\{Work}\Mail" gives the folder Work, and so does
// "{Work}\Mail" with Relative set. An account at the end is not looked up, so a result does not
// prove that it exists. An unknown folder gives nullptr.
TConfig* TConfigStorage::ByPath(const QString& APath, bool Relative) const {
  if (APath.isEmpty() || APath == QLatin1String("\\")) return nullptr;
  QString p = APath;
  if (p.startsWith(QLatin1Char('\\'))) p.remove(0, 1);
  QStringList parts = p.split(QLatin1Char('\\'));
  TAccountFolder* folder = FRootFolder.get();
  if (!Relative) {
    // A full path must begin with the exact name of the root folder, case included, while the
    // folders after it are found in any case.
    if (parts.first() != folder->Name()) return nullptr;
    parts.removeFirst();
    if (parts.isEmpty()) return folder;
  }
  const auto braced = [](const QString& s) {
    return s.size() >= 2 && s.startsWith(QLatin1Char('{')) && s.endsWith(QLatin1Char('}'));
  };
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    const bool last = i == parts.size() - 1;
    if (braced(part)) {
      folder = folder->Items()->FolderByName(part.mid(1, part.size() - 2));
      if (!folder) return nullptr;
    } else if (last) {
      // An unbraced last part stands for an account, so the folder reached so far is the answer.
      return folder;
    }
  }
  return folder;
}

// --- TRegistryConfigStorage ------------------------------------------------

namespace {

bool stringAsBool(const QString& s) {
  // Whatever is neither "1" nor "true" in some case counts as false, "yes" and an empty text
  // included.
  return s.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 || s == QLatin1String("1");
}

qint32 leadingInt(const QByteArray& b) {
  // Short data is filled up with zeros at the high end: the bytes 01 02 give 1 + 2 * 256 = 513.
  // Empty data gives 0, and bytes after the fourth are ignored.
  char raw[4] = {0, 0, 0, 0};
  memcpy(raw, b.constData(), size_t(qMin<qsizetype>(4, b.size())));
  return qFromLittleEndian<qint32>(raw);
}

}  // namespace

TRegistryConfigStorage::TRegistryConfigStorage(const QString& ARootPath, const QString& ADatabase)
    : FRootPath(NormalizePath(ARootPath)) {
  FPwdSave = true;
  // The store must be open before Load(), which reads the key names through it. Without a database
  // name the default location for the root path is used.
  FRegistry = std::make_unique<vx::RegistryStore>(
      ADatabase.isEmpty() ? vx::RegistryStore::defaultLocation(ARootPath) : ADatabase);
  Load();
}

TRegistryConfigStorage::~TRegistryConfigStorage() {
  // The tree goes first; it refers to the store only through this object.
  FRootFolder.reset();
}

QString TRegistryConfigStorage::GetName() const {
  return QStringLiteral("Private");
}

TConfigStorage::TValueKind TRegistryConfigStorage::ValueKind(const QString& Path) {
  QString key, name;
  splitPath(NormalizePath(Path), key, name);
  vx::RegistryValue v;
  if (FRegistry->readValue(key, name, v)) {
    if (v.kind == vx::rkDWord) return vkInteger;
    if (v.kind == vx::rkBinary) return vkBinary;
  }
  // A missing value and the remaining kinds count as strings, so a caller has to check for
  // existence separately.
  return vkString;
}

bool TRegistryConfigStorage::ValueExist(const QString& Path) {
  QString key, name;
  splitPath(NormalizePath(Path), key, name);
  return FRegistry->valueExists(key, name);
}

void TRegistryConfigStorage::CopyItem(const QString& Path, const QString& OldName,
                                      const QString& NewName) {
  const QString key = NormalizePath(Path);
  if (!FRegistry->keyExists(key)) return;
  vx::RegistryValue v;
  // One name can belong to a value and to a subkey at once, so the value is copied here and the
  // key of that name after it.
  if (FRegistry->readValue(key, OldName, v)) {
    switch (v.kind) {
      case vx::rkString:
      case vx::rkExpandString:
        // An expandable string is written anew from its text through fromString() rather than
        // copied as it stands.
        FRegistry->writeValue(key, NewName, vx::RegistryValue::fromString(v.text()));
        break;
      case vx::rkDWord:
      case vx::rkBinary:
        FRegistry->writeValue(key, NewName, v);
        break;
      // These kinds are left out silently; only a kind unknown to this list raises an exception.
      case vx::rkNone:
      case vx::rkDWordBigEndian:
      case vx::rkLink:
      case vx::rkMultiString:
      case vx::rkQWord:
        break;
      default:
        throw Exception(
            QStringLiteral("Unknown value type.\nkey:%1\nvalue:%2\"").arg(Path, OldName));
    }
  }
  FRegistry->copyKey(key + QLatin1Char('\\') + OldName, key + QLatin1Char('\\') + NewName);
}

void TRegistryConfigStorage::CreateKey(const QString& Path, const QString& Name) {
  FRegistry->createKey(NormalizePath(Path) + QLatin1Char('\\') + Name);
}

bool TRegistryConfigStorage::RenameKey(const QString& Path, const QString& NewName) {
  return FRegistry->renameKey(NormalizePath(Path), NewName);
}

void TRegistryConfigStorage::GetKeyNames(const QString& Path, QStringList& List) {
  const QString key = NormalizePath(Path);
  // The names replace what List held. For a missing key List stays untouched, so callers should
  // pass an empty list.
  if (FRegistry->keyExists(key)) List = FRegistry->subKeys(key);
}

void TRegistryConfigStorage::GetValueNames(const QString& Path, QStringList& List) {
  const QString key = NormalizePath(Path);
  if (FRegistry->keyExists(key)) List = FRegistry->valueNames(key);
}

void TRegistryConfigStorage::Delete(const QString& Path) {
  const QString p = NormalizePath(Path);
  // The path may mean a key or a value. The key is tried first; only when none was deleted does
  // the last part count as a value name.
  if (FRegistry->deleteKey(p)) return;
  QString key, name;
  splitPath(p, key, name);
  FRegistry->deleteValue(key, name);
}

QString TRegistryConfigStorage::ReadString(const QString& Path, const QString& Default) {
  QString key, name;
  splitPath(NormalizePath(Path), key, name);
  vx::RegistryValue v;
  if (!FRegistry->readValue(key, name, v)) return Default;
  // Other kinds are turned into the text an accounts file would hold: a number becomes decimal
  // digits, and the bytes 01 02 03 become the Base64 text "AQID".
  switch (v.kind) {
    case vx::rkString:
    case vx::rkExpandString:
      return v.text();
    case vx::rkDWord:
      return QString::number(v.dword());
    case vx::rkBinary:
      return QString::fromLatin1(Base64EncodeBuffer(v.data));
    default:
      return Default;
  }
}

void TRegistryConfigStorage::WriteString(const QString& Path, const QString& Value) {
  QString key, name;
  splitPath(NormalizePath(Path), key, name);
  FRegistry->writeValue(key, name, vx::RegistryValue::fromString(Value));
}

int TRegistryConfigStorage::ReadInteger(const QString& Path, int Default) {
  QString key, name;
  splitPath(NormalizePath(Path), key, name);
  vx::RegistryValue v;
  if (!FRegistry->readValue(key, name, v)) return Default;
  // A value of another kind is converted where that is possible: text is parsed with Default as
  // the fallback, and binary data gives its first four bytes as a number.
  switch (v.kind) {
    case vx::rkString:
    case vx::rkExpandString:
      return vx::strToIntDef(v.text(), Default);
    case vx::rkDWord:
      return v.dword();
    case vx::rkBinary:
      return leadingInt(v.data);
    default:
      return Default;
  }
}

void TRegistryConfigStorage::WriteInteger(const QString& Path, int Value) {
  QString key, name;
  splitPath(NormalizePath(Path), key, name);
  FRegistry->writeValue(key, name, vx::RegistryValue::fromDWord(Value));
}

bool TRegistryConfigStorage::ReadBool(const QString& Path, bool Default) {
  QString key, name;
  splitPath(NormalizePath(Path), key, name);
  vx::RegistryValue v;
  if (!FRegistry->readValue(key, name, v)) return Default;
  switch (v.kind) {
    case vx::rkString:
    case vx::rkExpandString:
      // A text that exists decides the result: one that is not recognised reads as false, not as
      // Default.
      return stringAsBool(v.text());
    case vx::rkDWord:
      return v.dword() > 0;
    case vx::rkBinary:
      return leadingInt(v.data) > 0;
    default:
      return Default;
  }
}

void TRegistryConfigStorage::WriteBool(const QString& Path, bool Value) {
  // A flag is stored as a number, which ReadBool() takes as true when it is above 0.
  WriteInteger(Path, Value ? 1 : 0);
}

int TRegistryConfigStorage::GetDataSize(const QString& Path) {
  QString key, name;
  splitPath(NormalizePath(Path), key, name);
  vx::RegistryValue v;
  if (!FRegistry->readValue(key, name, v)) return 0;
  // The count has to match what ReadBinaryData() delivers, because ReadBinary() makes its buffer
  // from it. Text is therefore measured after Base64 decoding, and a number counts as four bytes.
  switch (v.kind) {
    case vx::rkString:
    case vx::rkExpandString:
      return int(Base64DecodeString(v.data).size());
    case vx::rkDWord:
      return 4;
    case vx::rkBinary:
      return int(v.data.size());
    default:
      return 0;
  }
}

int TRegistryConfigStorage::ReadBinaryData(const QString& Path, void* Buffer, int BufSize) {
  if (BufSize <= 0) return 0;
  QString key, name;
  splitPath(NormalizePath(Path), key, name);
  vx::RegistryValue v;
  if (!FRegistry->readValue(key, name, v)) return 0;
  QByteArray bytes;
  switch (v.kind) {
    case vx::rkString:
    case vx::rkExpandString:
      bytes = Base64DecodeString(v.data);
      break;
    case vx::rkDWord:
      bytes = v.data.left(4);
      break;
    case vx::rkBinary:
      // Binary data larger than the buffer is refused, whereas decoded text and numbers are cut to
      // BufSize below.
      if (v.data.size() > BufSize)
        throw Exception(QStringLiteral("Invalid data type for '%1'").arg(name));
      bytes = v.data;
      break;
    default:
      return 0;
  }
  const int n = int(qMin<qsizetype>(bytes.size(), BufSize));
  memcpy(Buffer, bytes.constData(), size_t(n));
  return n;
}

void TRegistryConfigStorage::WriteBinaryData(const QString& Path, const void* Buffer, int BufSize) {
  QString key, name;
  splitPath(NormalizePath(Path), key, name);
  // A negative size is written as an empty value.
  FRegistry->writeValue(key, name,
                        vx::RegistryValue::fromBinary(
                            QByteArray(static_cast<const char*>(Buffer), qMax(0, BufSize))));
}

// --- TXmlConfigStorage -----------------------------------------------------

namespace {

const QString kAccountsRoot = QStringLiteral("LDAPAccounts");

QStringList pathParts(const QString& path) {
  // Empty parts are dropped, so the leading backslash of a normalised path does not matter:
  // "\Accounts\{Work}" gives "Accounts" and "{Work}". A forward slash divides as well.
  static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
  return path.split(separators, Qt::SkipEmptyParts);
}

}  // namespace

TXmlConfigStorage::TXmlConfigStorage(const QString& AFileName)
    : FXml(std::make_unique<TXmlTree>()) {
  FFileName = AFileName;
  // Only an existing file is parsed. For a new or empty file name the tree starts with just its
  // root element, and nothing reaches the disk before Save().
  if (!AFileName.isEmpty() && QFileInfo(AFileName).isFile()) {
    try {
      FXml->LoadFromFile(AFileName);
      // Case is switched off before Load(), which already looks elements up by name.
      FXml->SetCaseSensitive(false);
      if (FXml->Root()->Name() != kAccountsRoot)
        throw Exception(
            QStringLiteral("The file \"%1\" is not an Dirwright accounts file").arg(AFileName));
      Load();
    } catch (const EXmlException& e) {
      // The file name is put beside the message, never into it as a format.
      throw Exception(
          QStringLiteral("%1 (line %2): %3").arg(AFileName).arg(e.Line() + 1).arg(e.Message2()));
    }
  } else {
    FXml->Root()->SetName(kAccountsRoot);
  }
  FXml->SetCaseSensitive(false);
}

TXmlConfigStorage::~TXmlConfigStorage() {
  // Callers save first and report failures; here a failure can only be logged.
  if (NeedsSave()) {
    try {
      Save();
    } catch (const Exception& e) {
      qWarning("%s", qUtf8Printable(e.Message));
    }
  }
  FRootFolder.reset();
}

bool TXmlConfigStorage::NeedsSave() const {
  // Both halves are needed. Save() leaves the change marks in the tree and only records the
  // counter, so after a save it is the equal counters that make this false.
  return Changed() && FModCount != FSavedModCount;
}

void TXmlConfigStorage::Save() {
  if (FFileName.isEmpty()) throw Exception(QStringLiteral("The accounts file has no name."));
  FXml->SaveToFile(FFileName);
  // This is reached only when the file was written; after an exception the changes still count as
  // unsaved.
  FSavedModCount = FModCount;
}

void TXmlConfigStorage::SetFileName(const QString& Value) {
  FFileName = Value;
  // A new, empty storage named after a file that does not exist gets no mark, so choosing a name
  // alone does not create the file. Existing content or an existing file under that name makes it
  // due for saving.
  FChanged = FXml->Root()->Count() > 0 || QFileInfo::exists(Value);
  Modified();
}

TFileEncode TXmlConfigStorage::Encoding() const {
  return FXml->Encoding();
}

void TXmlConfigStorage::SetEncoding(TFileEncode Value) {
  // The comparison must come before the assignment. Setting the same encoding again does not count
  // as a change.
  if (Value != FXml->Encoding()) Modified();
  FXml->SetEncoding(Value);
}

QString TXmlConfigStorage::GetName() const {
  return QFileInfo(FFileName).fileName();
}

TXmlNode* TXmlConfigStorage::Find(const QString& Path) const {
  // An empty path gives the root element itself, which Delete() needs for names at the top level.
  TXmlNode* node = FXml->Root();
  for (const QString& part : pathParts(Path)) {
    node = node->NodeByName(part, false);
    if (!node) return nullptr;
  }
  return node;
}

// Walks the path like Find(), but adds each missing element on the way, so the result is not null.
// Use it for writing only, since a read would leave empty elements behind.
TXmlNode* TXmlConfigStorage::Make(const QString& Path) {
  TXmlNode* node = FXml->Root();
  for (const QString& part : pathParts(Path)) {
    TXmlNode* next = node->NodeByName(part, false);
    node = next ? next : node->Add(part);
  }
  return node;
}

bool TXmlConfigStorage::ValueExist(const QString& Path) {
  return Find(Path) != nullptr;
}

void TXmlConfigStorage::CopyItem(const QString& Path, const QString& OldName,
                                 const QString& NewName) {
  TXmlNode* source = Find(Path + QLatin1Char('\\') + OldName);
  TXmlNode* parent = Find(Path);
  if (!source || !parent) return;
  TXmlNode* copy = source->Clone(parent, true);
  copy->SetName(NewName);
  // Only the copied element loses its attributes; those of its children are not touched here.
  copy->Attributes().clear();
  Modified();
}

void TXmlConfigStorage::CreateKey(const QString& Path, const QString& Name) {
  QString p = Path;
  if (p.startsWith(QLatin1Char('\\'))) p.remove(0, 1);
  TXmlNode* node = FXml->Root();
  if (!p.isEmpty()) {
    for (const QString& part : p.split(QLatin1Char('\\'))) {
      TXmlNode* next = node->NodeByName(part, true);
      node = next ? next : node->Add(part);
    }
  }
  // The parents are reused when they exist, but the last element is added without a look-up. The
  // name has to be free, as otherwise two elements would share it.
  node->Add(Name);
  Modified();
}

// Gives false for a missing element and for a name already taken; TConfig::SetName() turns that
// into an exception or lets it pass.
bool TXmlConfigStorage::RenameKey(const QString& Path, const QString& NewName) {
  TXmlNode* node = Find(Path);
  if (!node) return false;
  // Two elements of one name would hide the second from every look-up.
  if (TXmlNode* parent = node->Parent()) {
    for (int i = 0; i < parent->Count(); ++i) {
      TXmlNode* sibling = parent->GetNodes(i);
      // The element itself is left out of the comparison, so changing only the case of its name is
      // allowed.
      if (sibling != node && sibling->Name().compare(NewName, Qt::CaseInsensitive) == 0)
        return false;
    }
  }
  node->SetName(NewName);
  Modified();
  return true;
}

void TXmlConfigStorage::GetKeyNames(const QString& Path, QStringList& List) {
  // Elements serve as keys and values alike, so every child is listed, including those that only
  // hold a value. The names are added to what List already holds.
  if (TXmlNode* node = Find(Path))
    for (int i = 0; i < node->Count(); ++i) List << node->GetNodes(i)->Name();
}

void TXmlConfigStorage::GetValueNames(const QString& Path, QStringList& List) {
  // A child counts as a value when it has content; one that only groups others is left out.
  if (TXmlNode* node = Find(Path))
    for (int i = 0; i < node->Count(); ++i)
      if (!node->GetNodes(i)->Content().isEmpty()) List << node->GetNodes(i)->Name();
}

void TXmlConfigStorage::Delete(const QString& Path) {
  QString key, name;
  splitPath(NormalizePath(Path), key, name);
  TXmlNode* parent = Find(key);
  if (!parent) return;
  // Running backwards keeps the remaining indexes valid after a deletion. Every element of that
  // name goes, not just the first.
  for (int i = parent->Count() - 1; i >= 0; --i)
    if (parent->GetNodes(i)->Name().compare(name, Qt::CaseInsensitive) == 0) parent->Delete(i);
  // A deleted element leaves no node to carry the mark, so the storage marks itself.
  FChanged = true;
  Modified();
}

QString TXmlConfigStorage::ReadString(const QString& Path, const QString& Default) {
  const TXmlNode* node = Find(Path);
  // An element that exists but is empty gives an empty text; Default is for a missing one.
  return node ? node->Content() : Default;
}

void TXmlConfigStorage::WriteString(const QString& Path, const QString& Value) {
  Make(Path)->SetContent(Value);
  Modified();
}

int TXmlConfigStorage::ReadInteger(const QString& Path, int Default) {
  const TXmlNode* node = Find(Path);
  return node ? vx::strToIntDef(node->Content(), Default) : Default;
}

void TXmlConfigStorage::WriteInteger(const QString& Path, int Value) {
  WriteString(Path, QString::number(Value));
}

bool TXmlConfigStorage::ReadBool(const QString& Path, bool Default) {
  const TXmlNode* node = Find(Path);
  if (!node) return Default;
  // Blanks around the value are ignored, and only "1" and "0" decide. Other text, such as "true",
  // gives Default, unlike in the registry storage.
  const QString v = node->Content().toLower().trimmed();
  if (v == QLatin1String("1")) return true;
  if (v == QLatin1String("0")) return false;
  return Default;
}

void TXmlConfigStorage::WriteBool(const QString& Path, bool Value) {
  WriteString(Path, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

int TXmlConfigStorage::GetDataSize(const QString& Path) {
  const TXmlNode* node = Find(Path);
  // The text is really decoded to measure it, so line breaks or blanks inside the element do not
  // falsify the count.
  return node ? int(Base64DecodeString(node->Content().toLatin1()).size()) : 0;
}

int TXmlConfigStorage::ReadBinaryData(const QString& Path, void* Buffer, int BufSize) {
  const TXmlNode* node = Find(Path);
  if (!node || BufSize <= 0) return 0;
  const QByteArray bytes = Base64DecodeString(node->Content().toLatin1());
  // Data longer than the buffer is cut, without an exception.
  const int n = int(qMin<qsizetype>(bytes.size(), BufSize));
  memcpy(Buffer, bytes.constData(), size_t(n));
  return n;
}

void TXmlConfigStorage::WriteBinaryData(const QString& Path, const void* Buffer, int BufSize) {
  WriteString(Path, QString::fromLatin1(Base64EncodeBuffer(Buffer, qMax(0, BufSize))));
}

// --- TGlobalConfig ---------------------------------------------------------

namespace {

QString canonical(const QString& file) {
  const QFileInfo info(file);
  const QString c = info.canonicalFilePath();
  // Qt gives an empty canonical path for a file that does not exist; the absolute path then serves
  // as the key.
  return c.isEmpty() ? info.absoluteFilePath() : c;
}

}  // namespace

TGlobalConfig::TGlobalConfig(TConfigStorage* AStorage)
    : TConfig(AStorage, nullptr, QStringLiteral("Config")) {
  // Index 0 is fixed as the storage of this node's own options. WriteConfigFiles() starts after it
  // and the destructor deletes it last. It must be in place before the options below are read.
  FStorages.append(AStorage);
  // The code page of ANSI text (files without byte-order mark, LDAP version 2
  // values); without the option it follows the locale.
  if (const int cp = ReadInteger(QStringLiteral("AnsiCodePage"), 0);
      cp > 0 && !vx::setAnsiCodePage(cp))
    qWarning("The code page %d of the option AnsiCodePage is not known; the default stays.", cp);
  QStringList opened;
  for (const QString& file : FromCommaText(ReadString(QStringLiteral("ConfigFiles"), QString()))) {
    // One file listed twice (under any spelling of its path) opens once.
    const QString key = canonical(file);
    if (opened.contains(key)) continue;
    opened << key;
    try {
      // A listed file that is missing does not throw: it opens as an empty storage under its name
      // and stays in the list.
      FStorages.append(new TXmlConfigStorage(file));
    } catch (const Exception& e) {
      // Left out for now, but kept in the list for the next start.
      FUnavailable << file;
      vx::showError(e.Message);
    }
  }
}

TGlobalConfig::~TGlobalConfig() {
  // The list of files comes first: it is collected from the open storages and written into the
  // first one, so they must all still exist. No exception may leave a destructor, hence the log.
  try {
    WriteConfigFiles();
  } catch (const Exception& e) {
    qWarning("%s", qUtf8Printable(e.Message));
  }
  for (const QString& problem : SaveStorages()) qWarning("%s", qUtf8Printable(problem));
  // The first storage holds this node's own values; it goes last.
  for (qsizetype i = FStorages.size() - 1; i >= 0; --i) delete FStorages[i];
  FStorages.clear();
}

void TGlobalConfig::WriteConfigFiles() {
  QStringList files;
  // The first storage is passed over, and so are storages that are not files.
  for (qsizetype i = 1; i < FStorages.size(); ++i)
    if (auto* xml = dynamic_cast<TXmlConfigStorage*>(FStorages[i])) files << xml->FileName();
  // Files that could not be opened go to the end, so that the next start tries them again; a name
  // already in the list is not repeated.
  for (const QString& f : FUnavailable)
    if (!files.contains(f)) files << f;
  WriteString(QStringLiteral("ConfigFiles"), ToCommaText(files));
}

QStringList TGlobalConfig::SaveStorages() {
  QStringList problems;
  for (TConfigStorage* s : FStorages) {
    auto* xml = dynamic_cast<TXmlConfigStorage*>(s);
    if (!xml || !xml->NeedsSave()) continue;
    // One file that fails does not keep the others from being saved. The messages are collected,
    // and an empty list means success.
    try {
      xml->Save();
    } catch (const Exception& e) {
      problems << e.Message;
    }
  }
  return problems;
}

int TGlobalConfig::AddStorage(TConfigStorage* AStorage) {
  // The storage belongs to this object from now on, and its destructor deletes it.
  FStorages.append(AStorage);
  if (auto* xml = dynamic_cast<TXmlConfigStorage*>(AStorage))
    FUnavailable.removeAll(xml->FileName());
  return int(FStorages.size() - 1);
}

void TGlobalConfig::DeleteStorage(int Index) {
  TConfigStorage* s = FStorages.at(Index);
  // Saving comes before the removal: when it throws, the storage stays in the list with its
  // changes and the caller can try again.
  if (auto* xml = dynamic_cast<TXmlConfigStorage*>(s); xml && xml->NeedsSave()) xml->Save();
  FStorages.removeAt(Index);
  delete s;
}

TConfigStorage* TGlobalConfig::StorageByName(const QString& Name) const {
  // The search runs backwards, so of several storages with one name the last added is found.
  for (qsizetype i = FStorages.size() - 1; i >= 0; --i)
    if (FStorages[i]->Name().compare(Name, Qt::CaseInsensitive) == 0) return FStorages[i];
  return nullptr;
}

QString TGlobalConfig::ExecutablePath() const {
  return FExePath.isEmpty() ? QCoreApplication::applicationFilePath() : FExePath;
}

bool TGlobalConfig::ProtocolHandlerDiffers(const QString& Scheme) {
  const QString handler = vx::protocolHandlerProgram(Scheme);
  // A handler registered by this program from any folder counts as ours.
  return QFileInfo(handler).fileName() != QFileInfo(ExecutablePath()).fileName() ||
         handler.isEmpty();
}

void TGlobalConfig::RegisterProtocol(const QString& Scheme) {
  vx::registerProtocolHandler(Scheme, ExecutablePath());
}

void TGlobalConfig::CheckProtocol() {
  if (ReadBool(QStringLiteral("DontCheckProto"), false)) return;
  // Nobody to answer in automatic mode.
  if (vx::interaction().unattended()) return;
  // The question comes up as soon as one of the two schemes belongs to another program; a yes then
  // registers both.
  if (!ProtocolHandlerDiffers(QStringLiteral("LDAP")) &&
      !ProtocolHandlerDiffers(QStringLiteral("LDAPS")))
    return;
  bool dontAsk = false;
  const vx::ModalResult answer = vx::interaction().questionWithCheckBox(
      vx::MessageKind::Confirmation, QCoreApplication::applicationName(),
      QStringLiteral(
          "Dirwright is currently not your default LDAP browser.\nWould you like to make it your "
          "default LDAP browser?"),
      QStringLiteral("Do not perform this check in the future."), dontAsk, vx::btYes | vx::btNo,
      vx::ModalResult::No);
  if (answer == vx::ModalResult::Yes) {
    RegisterProtocol(QStringLiteral("LDAP"));
    RegisterProtocol(QStringLiteral("LDAPS"));
  }
  // The check box is stored with either answer. A plain "No" without the tick stores false, so the
  // question returns at the next check.
  WriteBool(QStringLiteral("DontCheckProto"), dontAsk);
}

TGlobalConfig* GlobalConfig = nullptr;

void CreateGlobalConfig() {
  // Repeated calls keep the existing object, so its storages are opened only once.
  if (!GlobalConfig)
    GlobalConfig =
        new TGlobalConfig(new TRegistryConfigStorage(QStringLiteral("Software\\Dirwright\\")));
}

void FreeGlobalConfig() {
  // The destructor saves the files while the pointer is still set. Clearing it afterwards lets
  // CreateGlobalConfig() make a new object later.
  delete GlobalConfig;
  GlobalConfig = nullptr;
}

// Adds 15 for each level below the root folder, which itself has 0: an account directly in the
// root gets 15, and one in the folder "Work" gets 30, one step for itself and one for the folder.
int ConfigIndent(const TConfig* Item) {
  int indent = 0;
  for (const TConfig* n = Item; n; n = n->ParentFolder()) {
    const auto* folder = dynamic_cast<const TAccountFolder*>(n);
    if (folder && folder->RootFolder()) break;
    if (n->ParentFolder()) indent += 15;
  }
  return indent;
}

QString ToCommaText(const QStringList& Items) {
  QStringList out;
  for (const QString& item : Items) {
    // An empty item is written as a pair of quotes so that it is not lost. The items a and x,y and
    // say "hi" give a,"x,y","say ""hi""".
    if (item.isEmpty() || item.contains(QLatin1Char(' ')) || item.contains(QLatin1Char(',')) ||
        item.contains(QLatin1Char('"'))) {
      QString q = item;
      q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
      out << QLatin1Char('"') + q + QLatin1Char('"');
    } else {
      out << item;
    }
  }
  return out.join(QLatin1Char(','));
}

// Items end at a comma or at a blank or control character outside quotes: a, "x,y" b gives the
// three items a and x,y and b. Blanks around items are skipped. An empty text gives an empty list.
QStringList FromCommaText(const QString& Text) {
  QStringList items;
  qsizetype i = 0;
  const qsizetype n = Text.size();
  const auto separator = [](QChar c) { return c == QLatin1Char(',') || c.unicode() <= 32; };
  while (i < n) {
    while (i < n && Text[i].unicode() <= 32) ++i;
    if (i >= n) break;
    QString item;
    // A quoted item runs to the next single quote, or to the end of the text when that is missing.
    // Characters right behind the closing quote still belong to it, so "a"b gives ab.
    if (Text[i] == QLatin1Char('"')) {
      ++i;
      while (i < n) {
        if (Text[i] == QLatin1Char('"')) {
          // Two quotes in a row stand for one quote inside the item and do not end it.
          if (i + 1 < n && Text[i + 1] == QLatin1Char('"')) {
            item += QLatin1Char('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += Text[i++];
      }
      while (i < n && !separator(Text[i])) item += Text[i++];
    } else {
      while (i < n && !separator(Text[i])) item += Text[i++];
    }
    items << item;
    while (i < n && Text[i].unicode() <= 32) ++i;
    // At most one comma is taken for each item, so a,,b keeps its empty middle item, while a comma
    // at the very end adds none.
    if (i < n && Text[i] == QLatin1Char(',')) ++i;
  }
  return items;
}
