#pragma once

#include <QString>
#include <memory>

#include "directory/ADHelper.h"

class QObject;
class TConnection;
class TLDAPSession;
class TLdapEntry;

// What the connections and the directory identities need of the account and
// Active Directory editors. The editors' layer installs its implementation at
// start-up; until then this base class stands in: every editor says in a
// message that it is not available and reports that nothing was done.

// The mode in which an editor opens an entry.
enum TEditMode { EM_ADD = 0, EM_MODIFY = 1 };

class IAccountEditors {
 public:
  virtual ~IAccountEditors() = default;

  // Each editor is modal. With EM_ADD dn is the parent of the entry to create,
  // with EM_MODIFY the entry to edit; on OK the editor writes its entry itself.
  virtual void UserDlg(QObject* owner, const QString& dn, TConnection* connection, TEditMode mode);
  virtual void ComputerDlg(QObject* owner, const QString& dn, TConnection* connection,
                           TEditMode mode);
  virtual void GroupDlg(QObject* owner, const QString& dn, TConnection* connection, TEditMode mode,
                        bool posixGroup, int groupOfUniqueNames);
  virtual void MailGroupDlg(QObject* owner, const QString& dn, TLDAPSession* session,
                            TEditMode mode);
  virtual void TransportDlg(QObject* owner, const QString& dn, TLDAPSession* session,
                            TEditMode mode);
  virtual void OuDlg(QObject* owner, const QString& dn, TLDAPSession* session, TEditMode mode);
  virtual void HostDlg(QObject* owner, const QString& dn, TLDAPSession* session, TEditMode mode);
  virtual void LocalityDlg(QObject* owner, const QString& dn, TLDAPSession* session,
                           TEditMode mode);
  // With objectPath false the dn of EM_ADD is the entry that receives the alias.
  virtual void AliasDlg(QObject* owner, const QString& dn, TConnection* connection, TEditMode mode,
                        bool objectPath);
  virtual void ADUserDlg(QObject* owner, const QString& dn, TConnection* connection,
                         TEditMode mode);
  virtual void AdGroupDlg(QObject* owner, const QString& dn, TConnection* connection,
                          TEditMode mode, bool posixGroup, int groupOfUniqueNames);
  virtual void AdComputerDlg(QObject* owner, const QString& dn, TConnection* connection,
                             TEditMode mode);
  virtual void AdContainerDlg(QObject* owner, const QString& dn, TConnection* connection,
                              TEditMode mode);

  // The POSIX and Samba password dialog: true when closed with OK, the hashed
  // password then set into attributeName of the entry, which is not written.
  virtual bool PasswordDlg(TLdapEntry* entry, const QString& attributeName);
  // The Active Directory password dialog: true when closed with OK; it writes
  // the password itself.
  virtual bool ADPassDlg(TLdapEntry* entry);

  // The Active Directory helper for a connection; the connection owns it.
  virtual std::unique_ptr<TADHelper> CreateADHelper(TConnection* connection);

 protected:
  // Tells the person that the named editor is not there yet.
  static void notAvailable(const QString& editor);
};

// The installed editors; the stand-in until the editors' layer sets its own.
IAccountEditors& AccountEditors();
// Installs editors (not owned); nullptr restores the stand-in.
void SetAccountEditors(IAccountEditors* editors);
