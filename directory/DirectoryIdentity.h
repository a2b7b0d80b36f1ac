#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QObject;
class TConnection;
class TLdapEntry;
class TCustomActionMenu;

// Behaviour that depends on the kind of directory a connection talks to:
// sorting entries into object kinds, telling containers from leaves, the
// default "New" menu, the password dialog and the editors by action id.
class IDirectoryIdentity {
 public:
  virtual ~IDirectoryIdentity() = default;
  // The object kind (0-24) of the entry from the objectClass values it holds.
  virtual int ClassifyLdapEntry(TLdapEntry* Entry) = 0;
  // Opens the creation dialog of action id Index for a new entry below dn;
  // true once it is closed, false for an action without a dialog.
  virtual bool NewProperty(QObject* Owner, int Index, const QString& dn) = 0;
  // The same for editing the existing entry dn.
  virtual bool EditProperty(QObject* Owner, int Index, const QString& dn) = 0;
  // Lets the user set the entry's password; true when it was set.
  virtual bool ChangePassword(TLdapEntry* Entry) = 0;
  // Whether entries of object kind Index hold children.
  virtual bool IsContainer(int Index) = 0;
  // A new default action menu for the connection's account; the caller owns it.
  virtual std::unique_ptr<TCustomActionMenu> CreateMenu() = 0;
};

class TCustomDirectoryIdentity : public IDirectoryIdentity {
 public:
  explicit TCustomDirectoryIdentity(TConnection* Connection) : FConnection(Connection) {}
  TConnection* Connection() const { return FConnection; }

 private:
  TConnection* FConnection;  // not owned: the connection holds the identity
};

class TPosixDirectoryIdentity : public TCustomDirectoryIdentity {
 public:
  using TCustomDirectoryIdentity::TCustomDirectoryIdentity;
  int ClassifyLdapEntry(TLdapEntry* Entry) override;
  bool NewProperty(QObject* Owner, int Index, const QString& dn) override;
  bool EditProperty(QObject* Owner, int Index, const QString& dn) override;
  bool ChangePassword(TLdapEntry* Entry) override;
  bool IsContainer(int Index) override;
  std::unique_ptr<TCustomActionMenu> CreateMenu() override;
};

class TADDirectoryIdentity : public TCustomDirectoryIdentity {
 public:
  using TCustomDirectoryIdentity::TCustomDirectoryIdentity;
  int ClassifyLdapEntry(TLdapEntry* Entry) override;
  bool NewProperty(QObject* Owner, int Index, const QString& dn) override;
  bool EditProperty(QObject* Owner, int Index, const QString& dn) override;
  bool ChangePassword(TLdapEntry* Entry) override;
  bool IsContainer(int Index) override;
  std::unique_ptr<TCustomActionMenu> CreateMenu() override;
};

// The classification rules alone, for the values of an objectClass attribute
// in their order and the entry's DN.
int ClassifyPosixObjectClasses(const QStringList& objectClasses, const QString& dn);
int ClassifyADObjectClasses(const QStringList& objectClasses);
