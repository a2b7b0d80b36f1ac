#pragma once

#include <QString>
#include <memory>

#include "directory/AccountEditors.h"
#include "directory/DirectoryIdentity.h"
#include "directory/LDAPClasses.h"

class TAccount;
class TLDAPSchema;
class TCustomActionMenu;
class TBookmarks;

// How a directory is treated: stored per account as "Connection\DirectoryType".
enum TDirectoryType { dtAutodetect = 0, dtPosix = 1, dtActiveDirectory = 2 };

// Program-wide: entries that no classification knows take the icon of the
// first template that matches them (the "UseTemplateImages" setting, read by
// the main window).
extern bool UseTemplateImages;

// An LDAP session bound to the stored account it was opened from, with the
// companions created on first use: schema, directory type and identity, "New"
// action menu, bookmarks and Active Directory helper.
// Server, base, credentials and the session options of the account; throws
// when its stored credentials cannot be read (TAccount::CredentialsProblem).
void ApplyAccountSettings(TLDAPSession* Session, TAccount* Account);

class TConnection : public TLDAPSession {
 public:
  explicit TConnection(TAccount* Account);
  ~TConnection() override;

  TAccount* Account() const { return FAccount; }
  // Once created, the companions stay for the life of the connection; a later
  // change of the account's directory type does not replace them.
  TLDAPSchema* Schema();
  // The account's stored type; an autodetect account that is connected is
  // detected on the server once and keeps the result.
  TDirectoryType DirectoryType();
  IDirectoryIdentity* DI();
  TCustomActionMenu* ActionMenu();
  // nullptr when they could not be read from the account.
  TBookmarks* Bookmarks() const { return FBookmarks.get(); }
  // The Active Directory helper; nullptr on a connection of any other type.
  TADHelper* Helper();

  // The object kind of the entry (ObjectKinds.h).
  int GetObjectId(TLdapEntry* Entry);
  // The entry's icon in the main window's shared image list.
  int GetImageIndex(TLdapEntry* Entry);

  // A free uidNumber or gidNumber in the inclusive range; raises "Pool
  // depleted! ..." when there is none.
  int GetFreeUidNumber(int MinUid, int MaxUID, bool Sequential);
  int GetFreeGidNumber(int MinGid, int MaxGid, bool Sequential);
  // By the account's "Posix" settings; -1 when ids are not chosen here.
  int GetUid();
  int GetGid();
  // After the add of Dn with an id from GetUid or GetGid: a warning names the
  // other entries below Base that hold it too (two clients that asked before
  // either wrote get the same sequential id), or says why that cannot be told.
  void ReportSharedUid(int Uid, const QString& Dn);
  void ReportSharedGid(int Gid, const QString& Dn);

 protected:
  TLDAPSchema* WriteSchema() override { return Schema(); }
  // A free id by random choice among all ids of the range, each tried once.
  int GetRandomFreeId(const QString& objectClass, const QString& attribute, int Min, int Max);
  // One more than the highest in-range id in use anywhere below Base; -1 when
  // that would exceed Max. Throws Exception when the server gives only part
  // of the entries (its size limit, a referral not followed).
  int GetSequentialFreeId(const QString& objectClass, const QString& attribute, int Min, int Max);

 private:
  int freeId(const QString& objectClass, const QString& attribute, int Min, int Max,
             bool Sequential);
  void reportSharedId(const QString& objectClass, const QString& attribute, int Id,
                      const QString& Dn);
  // Frees the companions; errors are shown and the release goes on.
  void releaseCompanions();

  std::unique_ptr<TADHelper> FHelper;
  TAccount* FAccount;
  std::unique_ptr<TLDAPSchema> FSchema;
  std::shared_ptr<IDirectoryIdentity> FDirectoryIdentity;
  std::unique_ptr<TCustomActionMenu> FActionMenu;
  std::unique_ptr<TBookmarks> FBookmarks;
};
