/*
 * Supplies the default behaviour behind the editor interface and the switch that selects the
 * implementation in use. Callers go through AccountEditors(), which returns the installed object
 * or, without one, a base class instance whose dialogs end in notAvailable. An implementation can
 * override just some of the editors, and the others keep answering with the message.
 */
#include "directory/AccountEditors.h"

#include "platform/Interaction.h"

void IAccountEditors::notAvailable(const QString& editor) {
  // The editor's name serves twice, as the second argument of the message call and inside the
  // sentence, so callers pass a phrase that reads well after "The".
  vx::interaction().message(vx::MessageKind::Information, editor,
                            QStringLiteral("The %1 is not available in this version.").arg(editor));
}

// The arguments stay unnamed because nothing is opened or written here, whatever the mode.
void IAccountEditors::UserDlg(QObject*, const QString&, TConnection*, TEditMode) {
  notAvailable(QStringLiteral("user editor"));
}

void IAccountEditors::ComputerDlg(QObject*, const QString&, TConnection*, TEditMode) {
  notAvailable(QStringLiteral("computer editor"));
}

void IAccountEditors::GroupDlg(QObject*, const QString&, TConnection*, TEditMode, bool, int) {
  notAvailable(QStringLiteral("group editor"));
}

void IAccountEditors::MailGroupDlg(QObject*, const QString&, TLDAPSession*, TEditMode) {
  notAvailable(QStringLiteral("mailing list editor"));
}

void IAccountEditors::TransportDlg(QObject*, const QString&, TLDAPSession*, TEditMode) {
  notAvailable(QStringLiteral("transport table editor"));
}

void IAccountEditors::OuDlg(QObject*, const QString&, TLDAPSession*, TEditMode) {
  notAvailable(QStringLiteral("organizational unit editor"));
}

void IAccountEditors::HostDlg(QObject*, const QString&, TLDAPSession*, TEditMode) {
  notAvailable(QStringLiteral("host editor"));
}

void IAccountEditors::LocalityDlg(QObject*, const QString&, TLDAPSession*, TEditMode) {
  notAvailable(QStringLiteral("locality editor"));
}

void IAccountEditors::AliasDlg(QObject*, const QString&, TConnection*, TEditMode, bool) {
  notAvailable(QStringLiteral("alias editor"));
}

void IAccountEditors::ADUserDlg(QObject*, const QString&, TConnection*, TEditMode) {
  notAvailable(QStringLiteral("Active Directory user editor"));
}

void IAccountEditors::AdGroupDlg(QObject*, const QString&, TConnection*, TEditMode, bool, int) {
  notAvailable(QStringLiteral("Active Directory group editor"));
}

void IAccountEditors::AdComputerDlg(QObject*, const QString&, TConnection*, TEditMode) {
  notAvailable(QStringLiteral("Active Directory computer editor"));
}

void IAccountEditors::AdContainerDlg(QObject*, const QString&, TConnection*, TEditMode) {
  notAvailable(QStringLiteral("Active Directory container editor"));
}

bool IAccountEditors::PasswordDlg(TLdapEntry*, const QString&) {
  notAvailable(QStringLiteral("password dialog"));
  // False is the answer of a dialog not closed with OK, so a caller does not take the attribute as
  // set.
  return false;
}

bool IAccountEditors::ADPassDlg(TLdapEntry*) {
  notAvailable(QStringLiteral("Active Directory password dialog"));
  return false;
}

std::unique_ptr<TADHelper> IAccountEditors::CreateADHelper(TConnection* connection) {
  // Unlike the dialogs this default does real work: Active Directory lookups need no installed
  // editors.
  return std::make_unique<TADHelper>(connection);
}

namespace {

IAccountEditors standIn;
IAccountEditors* installed = nullptr;

}  // namespace

IAccountEditors& AccountEditors() {
  // Chosen anew on each call; a reference kept by a caller does not follow a later
  // SetAccountEditors.
  return installed ? *installed : standIn;
}

void SetAccountEditors(IAccountEditors* editors) {
  // Just the pointer is kept, so the object must outlive its use here or be replaced with nullptr
  // before it is destroyed.
  installed = editors;
}
