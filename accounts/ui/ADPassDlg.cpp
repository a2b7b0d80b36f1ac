/*
 * Asks for a new password twice and writes it to an Active Directory entry, with two optional
 * account settings. Pressing OK runs FormCloseQuery, which checks the input, takes a snapshot of
 * the attributes concerned, fills them in through prepareEntry and writes the entry. The snapshot
 * outlives a failed write so that cancelling can put the old values back.
 */
#include "accounts/ui/ADPassDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "accounts/ADObjects.h"
#include "accounts/ui/EditorDlg.h"
#include "directory/LDAPClasses.h"
#include "platform/Interaction.h"
#include "platform/StrToInt.h"

namespace {

constexpr quint32 kDontExpirePassword = 0x10000;

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& caption) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

TADPassDlg::TADPassDlg(QWidget* AOwner, TLdapEntry* Entry) : QDialog(AOwner), fEntry(Entry) {
  setObjectName("ADPassDlg");
  setWindowTitle(QStringLiteral("Set Password"));
  Password = NamedPasswordEdit(this, "Password");
  Password2 = NamedPasswordEdit(this, "Password2");
  cbxPwdNeverExpires =
      checkBox(this, "cbxPwdNeverExpires", QStringLiteral("Password never expires"));
  cbxPwdMustChange =
      checkBox(this, "cbxPwdMustChange", QStringLiteral("User must change password on next login"));
  QHBoxLayout* buttons = OkCancelRow(this, OKBtn, CancelBtn, {.CancelTakesEnter = true});

  auto* grid = new QGridLayout;
  TFieldGrid(this, grid)
      .Add({{QStringLiteral("&New password:"), Password},
            {QStringLiteral("&Confirm password:"), Password2}});
  grid->addWidget(cbxPwdNeverExpires, 2, 1);
  grid->addWidget(cbxPwdMustChange, 3, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch(1);
  layout->addLayout(buttons);
  setFixedSize(sizeHint().expandedTo(QSize(340, 150)));
  // An entry given by its DN alone: the values it holds are needed (the flags
  // are changed, not added).
  if (fEntry->Attributes()->Count() <= 1) fEntry->Read();
}

TADPassDlg::~TADPassDlg() = default;

// The dialog closes only when the write succeeded; after an error it stays open for another try.
void TADPassDlg::accept() {
  if (FormCloseQuery()) QDialog::accept();
}

void TADPassDlg::reject() {
  // Nothing of a given-up password may stay behind for a later write.
  if (fBefore) fBefore->Restore();
  fBefore.reset();
  QDialog::reject();
}

bool TADPassDlg::FormCloseQuery() {
  try {
    if (Password->text() != Password2->text())
      throw Exception(QStringLiteral("Passwords do not match!"));
    // Stands ahead of the snapshot and prepareEntry, so an exception here leaves the entry's
    // attributes as they were.
    CheckPasswordTransport(fEntry->Session());
    // Taken once and kept across failed tries: a second snapshot would record the values set by
    // the first try, and reject would restore those.
    if (!fBefore)
      fBefore = std::make_unique<TAttributeSnapshot>(
          fEntry, QStringList{QStringLiteral("unicodePwd"), QStringLiteral("userAccountControl"),
                              QStringLiteral("pwdLastSet")});
    prepareEntry();
    fEntry->Write();
  } catch (const std::exception& e) {
    vx::showError(messageOf(e));
    return false;
  }
  // Once written, the new values are the valid ones, so there is nothing left to restore.
  fBefore.reset();
  return true;
}

void TADPassDlg::prepareEntry() {
  SetAdPassword(fEntry, Password->text());
  if (cbxPwdNeverExpires->isChecked()) {
    // The flags come from the server with a base search on the entry itself, and the new bit is
    // combined with them so the other flags survive: a stored 512 becomes 512 | 65536 = 66048.
    const QString stored =
        fEntry->Session()->Lookup(fEntry->dn(), QStringLiteral("objectclass=user"),
                                  QStringLiteral("userAccountControl"), LDAP_SCOPE_BASE);
    const quint32 flags = stored.isEmpty() ? 0 : quint32(vx::strToInt(stored));
    fEntry->GetNamedAttribute(QStringLiteral("userAccountControl"))
        ->SetAsString(QString::number(flags | kDontExpirePassword));
  }
  if (cbxPwdMustChange->isChecked()) {
    // A pwdLastSet of 0 makes the user choose a new password at the next logon. Setting a password
    // updates this attribute on the server, so it is moved to the end of the list, behind
    // unicodePwd; with five attributes that is index 4.
    TLdapAttribute* a = fEntry->GetNamedAttribute(QStringLiteral("pwdLastSet"));
    a->SetAsString(QStringLiteral("0"));
    a->MoveIndex(fEntry->Attributes()->Count() - 1);
  }
}
