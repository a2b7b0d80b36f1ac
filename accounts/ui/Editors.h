#pragma once

#include <QString>
#include <functional>
#include <map>

#include "directory/AccountEditors.h"

class QObject;
class TConnection;
class TLDAPSession;

// The account editors of this program, installed at start-up with
// SetAccountEditors. Each IAccountEditors entry opens the editor registered
// for its action id (ObjectKinds.h): UserDlg aidUser, ComputerDlg aidComputer,
// GroupDlg aidGroup (which the directory identities also use for
// aidGroupOfUniqueNames), MailGroupDlg aidMailingList, TransportDlg
// aidTransportTable, OuDlg aidOrganizationalUnit, HostDlg aidHost,
// LocalityDlg aidLocality, AliasDlg aidAlias, ADUserDlg aidAdUser,
// AdGroupDlg aidAdGroup, AdComputerDlg aidAdComputer, AdContainerDlg
// aidAdContainer. An entry without a registered editor keeps the base's
// "not available" message.

// The arguments an editor is opened with.
struct TEditorRequest {
  QObject* Owner = nullptr;
  // EM_ADD: the parent of the entry to create; EM_MODIFY: the entry.
  QString Dn;
  TEditMode Mode = EM_ADD;
  // The connection, for the editors whose entry takes one; else nullptr.
  TConnection* Connection = nullptr;
  // Always set: the connection or the session.
  TLDAPSession* Session = nullptr;
  // Group editors.
  bool PosixGroup = false;
  int GroupOfUniqueNames = 0;
  // Alias editor: with false the Dn of EM_ADD is the entry that receives the alias.
  bool ObjectPath = false;
};

// Shows the editor modally; the editor writes its entry itself on OK.
using TEditorOpener = std::function<void(const TEditorRequest&)>;

class TAccountEditors : public IAccountEditors {
 public:
  // With every editor of the program registered.
  TAccountEditors();

  // Registers the editor of an action id; an empty opener takes it away.
  void RegisterEditor(int ActionId, TEditorOpener Opener);
  [[nodiscard]] bool HasEditor(int ActionId) const;

  void UserDlg(QObject* owner, const QString& dn, TConnection* connection,
               TEditMode mode) override;
  void ComputerDlg(QObject* owner, const QString& dn, TConnection* connection,
                   TEditMode mode) override;
  void GroupDlg(QObject* owner, const QString& dn, TConnection* connection, TEditMode mode,
                bool posixGroup, int groupOfUniqueNames) override;
  void MailGroupDlg(QObject* owner, const QString& dn, TLDAPSession* session,
                    TEditMode mode) override;
  void TransportDlg(QObject* owner, const QString& dn, TLDAPSession* session,
                    TEditMode mode) override;
  void OuDlg(QObject* owner, const QString& dn, TLDAPSession* session, TEditMode mode) override;
  void HostDlg(QObject* owner, const QString& dn, TLDAPSession* session, TEditMode mode) override;
  void LocalityDlg(QObject* owner, const QString& dn, TLDAPSession* session,
                   TEditMode mode) override;
  void AliasDlg(QObject* owner, const QString& dn, TConnection* connection, TEditMode mode,
                bool objectPath) override;
  void ADUserDlg(QObject* owner, const QString& dn, TConnection* connection,
                 TEditMode mode) override;
  void AdGroupDlg(QObject* owner, const QString& dn, TConnection* connection, TEditMode mode,
                  bool posixGroup, int groupOfUniqueNames) override;
  void AdComputerDlg(QObject* owner, const QString& dn, TConnection* connection,
                     TEditMode mode) override;
  void AdContainerDlg(QObject* owner, const QString& dn, TConnection* connection,
                      TEditMode mode) override;

  // The "Set Password" dialog.
  bool PasswordDlg(TLdapEntry* entry, const QString& attributeName) override;
  // The "Set Password" dialog of Active Directory users.
  bool ADPassDlg(TLdapEntry* entry) override;

 private:
  // Opens the editor of the action; false when none is registered.
  bool open(int actionId, TEditorRequest request);

  std::map<int, TEditorOpener> fEditors;
};
