/*
 * Opens the account editors through a table that maps action ids to openers. Most public methods
 * pack their arguments into a TEditorRequest and hand it to open, which runs the opener registered
 * for the id; if there is none, the IAccountEditors method of the same name is called instead. The
 * constructor fills the table, and RegisterEditor can replace or remove entries later. The two
 * password dialogs do not use the table and, unlike the others, report whether they were accepted.
 */
#include "accounts/ui/Editors.h"

#include "accounts/ADObjects.h"
#include "accounts/ui/ADPassDlg.h"
#include "accounts/ui/ADUserDlg.h"
#include "accounts/ui/AdComputerDlg.h"
#include "accounts/ui/AdContainerDlg.h"
#include "accounts/ui/AdGroupDlg.h"
#include "accounts/ui/AliasDlg.h"
#include "accounts/ui/ComputerDlg.h"
#include "accounts/ui/EditorDlg.h"
#include "accounts/ui/GroupDlg.h"
#include "accounts/ui/HostDlg.h"
#include "accounts/ui/LocalityDlg.h"
#include "accounts/ui/MailGroupDlg.h"
#include "accounts/ui/OuDlg.h"
#include "accounts/ui/PasswordDlg.h"
#include "accounts/ui/TransportDlg.h"
#include "accounts/ui/UserDlg.h"
#include "directory/Connection.h"
#include "directory/ObjectKinds.h"

namespace {

// An editor over the request's session, freed when it closes.
template <class Dlg>
void showModal(const TEditorRequest& r) {
  // The dialog lives on the stack and exec returns only when it closes, so the owner and session
  // in the request must stay valid until then.
  Dlg dlg(r.Owner, r.Dn, r.Session, r.Mode);
  dlg.exec();
}

// The same for an editor that needs the request's connection.
template <class Dlg>
void showModalOnConnection(const TEditorRequest& r) {
  // Connection is null in a request made from a session that is no TConnection, so this suits the
  // actions whose callers pass a connection.
  Dlg dlg(r.Owner, r.Dn, r.Connection, r.Mode);
  dlg.exec();
}

// An Active Directory editor, opened only on a server that is one: elsewhere
// the forest's facts it reads are not there.
TEditorOpener onActiveDirectory(TEditorOpener Open) {
  // The server is checked at each opening, not at registration, because the table is filled before
  // any connection is given. A refusal still counts as opened for TAccountEditors::open, so no
  // fallback follows the error box.
  return [Open](const TEditorRequest& r) {
    if (HasActiveDirectoryConfiguration(r.Connection))
      Open(r);
    else
      ShowEditorError(QString::fromLatin1(NotActiveDirectoryMessage));
  };
}

// The editors of the program, by the action id whose entry opens them; an
// editor is added here with one line.
void registerEditors(TAccountEditors& editors) {
  editors.RegisterEditor(aidHost, [](const TEditorRequest& r) { showModal<THostDlg>(r); });
  editors.RegisterEditor(aidLocality, [](const TEditorRequest& r) { showModal<TLocalityDlg>(r); });
  editors.RegisterEditor(aidTransportTable,
                         [](const TEditorRequest& r) { showModal<TTransportDlg>(r); });
  editors.RegisterEditor(aidOrganizationalUnit,
                         [](const TEditorRequest& r) { showModal<TOuDlg>(r); });
  editors.RegisterEditor(aidMailingList,
                         [](const TEditorRequest& r) { showModal<TMailGroupDlg>(r); });
  editors.RegisterEditor(aidComputer,
                         [](const TEditorRequest& r) { showModalOnConnection<TComputerDlg>(r); });
  // Written out because the dialog takes two more arguments than the templates pass.
  editors.RegisterEditor(aidGroup, [](const TEditorRequest& r) {
    TGroupDlg dlg(r.Owner, r.Dn, r.Connection, r.Mode, r.PosixGroup, r.GroupOfUniqueNames);
    dlg.exec();
  });
  editors.RegisterEditor(aidAlias, [](const TEditorRequest& r) {
    TAliasDlg dlg(r.Owner, r.Dn, r.Connection, r.Mode, r.ObjectPath);
    dlg.exec();
  });
  editors.RegisterEditor(aidUser,
                         [](const TEditorRequest& r) { showModalOnConnection<TUserDlg>(r); });
  // The template instance is itself the opener that gets wrapped; the dialog is constructed only
  // after the server check has passed.
  editors.RegisterEditor(aidAdUser, onActiveDirectory(showModalOnConnection<TADUserDlg>));
  editors.RegisterEditor(aidAdGroup, onActiveDirectory([](const TEditorRequest& r) {
                           TAdGroupDlg dlg(r.Owner, r.Dn, r.Connection, r.Mode, r.PosixGroup,
                                           r.GroupOfUniqueNames);
                           dlg.exec();
                         }));
  editors.RegisterEditor(aidAdComputer, onActiveDirectory(showModalOnConnection<TAdComputerDlg>));
  editors.RegisterEditor(aidAdContainer,
                         onActiveDirectory(showModalOnConnection<TAdContainerDlg>));
}

// Connection and Session name the same object here, so an opener may use either. The group and
// alias fields keep their defaults.
TEditorRequest request(QObject* owner, const QString& dn, TEditMode mode,
                       TConnection* connection) {
  TEditorRequest r;
  r.Owner = owner;
  r.Dn = dn;
  r.Mode = mode;
  r.Connection = connection;
  r.Session = connection;
  return r;
}

// The cast yields null for a session that is no TConnection. Its result type selects the overload
// above, which also sets Session from it, so the real session has to be put back afterwards.
TEditorRequest request(QObject* owner, const QString& dn, TEditMode mode,
                       TLDAPSession* session) {
  TEditorRequest r = request(owner, dn, mode, dynamic_cast<TConnection*>(session));
  r.Session = session;
  return r;
}

// Adds the two group choices to a plain request; the openers of aidGroup and aidAdGroup read them.
TEditorRequest groupRequest(QObject* owner, const QString& dn, TEditMode mode,
                            TConnection* connection, bool posixGroup, int groupOfUniqueNames) {
  TEditorRequest r = request(owner, dn, mode, connection);
  r.PosixGroup = posixGroup;
  r.GroupOfUniqueNames = groupOfUniqueNames;
  return r;
}

}  // namespace

// The editors are registered before any caller can reach the object, so a later RegisterEditor for
// the same id replaces the one set here.
TAccountEditors::TAccountEditors() {
  registerEditors(*this);
}

// An empty opener removes the entry instead of storing it, so open never calls an empty function
// and the id goes back to the fallback.
void TAccountEditors::RegisterEditor(int ActionId, TEditorOpener Opener) {
  if (Opener)
    fEditors[ActionId] = std::move(Opener);
  else
    fEditors.erase(ActionId);
}

bool TAccountEditors::HasEditor(int ActionId) const {
  return fEditors.count(ActionId) > 0;
}

// True means only that an opener was found and returned; it does not tell whether the user saved
// or cancelled, or whether the opener refused.
bool TAccountEditors::open(int actionId, TEditorRequest request) {
  const auto it = fEditors.find(actionId);
  if (it == fEditors.end()) return false;
  // A copy: the editor may register or replace editors while it runs.
  const TEditorOpener opener = it->second;
  opener(request);
  return true;
}

void TAccountEditors::UserDlg(QObject* owner, const QString& dn, TConnection* connection,
                              TEditMode mode) {
  if (!open(aidUser, request(owner, dn, mode, connection)))
    IAccountEditors::UserDlg(owner, dn, connection, mode);
}

void TAccountEditors::ComputerDlg(QObject* owner, const QString& dn, TConnection* connection,
                                  TEditMode mode) {
  if (!open(aidComputer, request(owner, dn, mode, connection)))
    IAccountEditors::ComputerDlg(owner, dn, connection, mode);
}

// Both group choices go to the opener and to the fallback alike, so either path gets what the
// caller asked for.
void TAccountEditors::GroupDlg(QObject* owner, const QString& dn, TConnection* connection,
                               TEditMode mode, bool posixGroup, int groupOfUniqueNames) {
  if (!open(aidGroup, groupRequest(owner, dn, mode, connection, posixGroup, groupOfUniqueNames)))
    IAccountEditors::GroupDlg(owner, dn, connection, mode, posixGroup, groupOfUniqueNames);
}

// Takes any session; request works out whether it is also a connection, and the opener uses only
// the session.
void TAccountEditors::MailGroupDlg(QObject* owner, const QString& dn, TLDAPSession* session,
                                   TEditMode mode) {
  if (!open(aidMailingList, request(owner, dn, mode, session)))
    IAccountEditors::MailGroupDlg(owner, dn, session, mode);
}

void TAccountEditors::TransportDlg(QObject* owner, const QString& dn, TLDAPSession* session,
                                   TEditMode mode) {
  if (!open(aidTransportTable, request(owner, dn, mode, session)))
    IAccountEditors::TransportDlg(owner, dn, session, mode);
}

void TAccountEditors::OuDlg(QObject* owner, const QString& dn, TLDAPSession* session,
                            TEditMode mode) {
  if (!open(aidOrganizationalUnit, request(owner, dn, mode, session)))
    IAccountEditors::OuDlg(owner, dn, session, mode);
}

void TAccountEditors::HostDlg(QObject* owner, const QString& dn, TLDAPSession* session,
                              TEditMode mode) {
  if (!open(aidHost, request(owner, dn, mode, session)))
    IAccountEditors::HostDlg(owner, dn, session, mode);
}

void TAccountEditors::LocalityDlg(QObject* owner, const QString& dn, TLDAPSession* session,
                                  TEditMode mode) {
  if (!open(aidLocality, request(owner, dn, mode, session)))
    IAccountEditors::LocalityDlg(owner, dn, session, mode);
}

void TAccountEditors::AliasDlg(QObject* owner, const QString& dn, TConnection* connection,
                               TEditMode mode, bool objectPath) {
  TEditorRequest r = request(owner, dn, mode, connection);
  // Set here because neither request helper takes it; without this line the dialog would get the
  // default instead of the caller's choice.
  r.ObjectPath = objectPath;
  if (!open(aidAlias, r)) IAccountEditors::AliasDlg(owner, dn, connection, mode, objectPath);
}

// On a server that is not Active Directory, the registered opener shows its error and open still
// returns true, so the fallback is left for a missing opener only.
void TAccountEditors::ADUserDlg(QObject* owner, const QString& dn, TConnection* connection,
                                TEditMode mode) {
  if (!open(aidAdUser, request(owner, dn, mode, connection)))
    IAccountEditors::ADUserDlg(owner, dn, connection, mode);
}

void TAccountEditors::AdGroupDlg(QObject* owner, const QString& dn, TConnection* connection,
                                 TEditMode mode, bool posixGroup, int groupOfUniqueNames) {
  if (!open(aidAdGroup, groupRequest(owner, dn, mode, connection, posixGroup, groupOfUniqueNames)))
    IAccountEditors::AdGroupDlg(owner, dn, connection, mode, posixGroup, groupOfUniqueNames);
}

void TAccountEditors::AdComputerDlg(QObject* owner, const QString& dn, TConnection* connection,
                                    TEditMode mode) {
  if (!open(aidAdComputer, request(owner, dn, mode, connection)))
    IAccountEditors::AdComputerDlg(owner, dn, connection, mode);
}

void TAccountEditors::AdContainerDlg(QObject* owner, const QString& dn, TConnection* connection,
                                     TEditMode mode) {
  if (!open(aidAdContainer, request(owner, dn, mode, connection)))
    IAccountEditors::AdContainerDlg(owner, dn, connection, mode);
}

// No owner is passed, so the dialog has no parent. False means that it was closed without being
// accepted.
bool TAccountEditors::PasswordDlg(TLdapEntry* entry, const QString& attributeName) {
  TPasswordDlg dlg(nullptr, entry, attributeName);
  return dlg.exec() == QDialog::Accepted;
}

// Bypasses the table, so it makes the server check that onActiveDirectory makes for the other
// editors. The entry is used at once and must not be null. False covers both the refusal and a
// dialog that was not accepted.
bool TAccountEditors::ADPassDlg(TLdapEntry* entry) {
  // As the other Active Directory editors: elsewhere unicodePwd means nothing.
  if (!HasActiveDirectoryConfiguration(dynamic_cast<TConnection*>(entry->Session()))) {
    ShowEditorError(QString::fromLatin1(NotActiveDirectoryMessage));
    return false;
  }
  TADPassDlg dlg(nullptr, entry);
  return dlg.exec() == QDialog::Accepted;
}
