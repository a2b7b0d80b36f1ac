/*
 * Takes a new password typed twice and puts its hashes into the entry the caller passed in. The
 * constructor reads the entry if needed and picks the default scheme and the kinds of password to
 * set. OK then runs accept, FormCloseQuery and setPasswords in turn, and the dialog closes if all
 * of it succeeds. The two check boxes steer setPasswords even while hidden, so their checked state
 * matters for accounts that never show them.
 */
#include "accounts/ui/PasswordDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "accounts/Password.h"
#include "accounts/Posix.h"
#include "accounts/Samba.h"
#include "accounts/ui/EditorDlg.h"
#include "directory/Config.h"
#include "directory/Connection.h"
#include "directory/LDAPClasses.h"
#include "platform/Interaction.h"

namespace {

const QString kHashTypeKey = QStringLiteral("Posix\\PwdHashType");
const QString kLmPasswordsKey = QStringLiteral("Samba\\LMPasswords");

// Starts checked and hidden; the constructor shows or unchecks the box once it knows the kind of
// account.
QCheckBox* hiddenCheckBox(QWidget* parent, const char* name, const QString& caption) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  box->setChecked(true);
  box->setVisible(false);
  return box;
}

bool isSambaAccount(TLdapEntry* entry) {
  return entry->ObjectClass()->IndexOf(QStringLiteral("sambasamaccount")) >= 0;
}

}  // namespace

TPasswordDlg::TPasswordDlg(QWidget* AOwner, TLdapEntry* Entry, const QString& AttributeName)
    : QDialog(AOwner), fEntry(Entry), fPasswordAttribute(AttributeName) {
  setObjectName("PasswordDlg");
  setWindowTitle(QStringLiteral("Set Password"));

  Password = NamedPasswordEdit(this, "Password");
  Password2 = NamedPasswordEdit(this, "Password2");
  cbMethod = new QComboBox(this);
  cbMethod->setObjectName("cbMethod");
  cbMethod->setMaxVisibleItems(12);
  // Items are added in scheme order without gaps, because the item index is used as the scheme
  // number for hashing and in the stored setting.
  for (int scheme = 0; scheme < PasswordSchemeCount; ++scheme) {
    // Kept for directories that check them, but named as a lock-out for
    // OpenLDAP's, which do not.
    const QString note = PasswordSchemeNote(scheme);
    const QString name = PasswordSchemeNames().at(scheme);
    cbMethod->addItem(note.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, note));
    if (!note.isEmpty())
      cbMethod->setItemData(
          scheme,
          QStringLiteral("slapd has no check for a password stored this way: the account "
                         "could no longer bind with it."),
          Qt::ToolTipRole);
  }
  cbPosixPassword = hiddenCheckBox(this, "cbPosixPassword", QStringLiteral("&Posix password"));
  cbSambaPassword = hiddenCheckBox(this, "cbSambaPassword", QStringLiteral("&Samba password"));
  QHBoxLayout* buttons = OkCancelRow(this, OKBtn, CancelBtn, {.CancelTakesEnter = true});
  connect(cbPosixPassword, &QCheckBox::clicked, this, &TPasswordDlg::cbPosixPasswordClick);

  auto* grid = new QGridLayout;
  TFieldGrid(nullptr, grid)
      .Add({{QStringLiteral("&New password:"), Password},
            {QStringLiteral("&Confirm password:"), Password2},
            {QStringLiteral("Encryption method:"), cbMethod}});
  auto* boxes = new QHBoxLayout;
  boxes->addWidget(cbPosixPassword);
  boxes->addWidget(cbSambaPassword);
  boxes->addStretch(1);
  grid->addLayout(boxes, 3, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addStretch(1);
  layout->addLayout(buttons);

  // Comes before isSambaAccount below, which needs the object classes of the entry.
  if (fEntry->Attributes()->Count() <= 1) fEntry->Read();
  TAccount* acc = account();
  fDefaultHashType = acc ? acc->ReadInteger(kHashTypeKey, DefaultPasswordScheme)
                         : DefaultPasswordScheme;
  // A stored number outside the list falls back to the default: with 12 schemes, 12 and -1 are
  // both refused. The combo box must be filled by now, as its count is the limit.
  if (fDefaultHashType < 0 || fDefaultHashType >= cbMethod->count())
    fDefaultHashType = DefaultPasswordScheme;
  cbMethod->setCurrentIndex(fDefaultHashType);

  // The choice between the two passwords is offered just for userPassword of a Samba account.
  // Otherwise the Samba box is unchecked, while the hidden Posix box stays checked, so that
  // setPasswords still sets the attribute.
  if (AttributeName.compare(QStringLiteral("userPassword"), Qt::CaseInsensitive) == 0 &&
      isSambaAccount(fEntry)) {
    cbPosixPassword->setVisible(true);
    cbSambaPassword->setVisible(true);
  } else {
    cbSambaPassword->setChecked(false);
  }
  // Measured after the boxes are shown or left hidden, since hidden widgets take no room in the
  // layout.
  setFixedSize(sizeHint().expandedTo(QSize(420, 124)));
}

// Null when the entry's session is not a TConnection. Callers then use the defaults and store no
// setting.
TAccount* TPasswordDlg::account() const {
  auto* connection = dynamic_cast<TConnection*>(fEntry->Session());
  return connection ? connection->Account() : nullptr;
}

// The scheme applies to the Posix hash alone, so it cannot be chosen while that password is left
// as it is.
void TPasswordDlg::cbPosixPasswordClick() {
  cbMethod->setEnabled(cbPosixPassword->isChecked());
}

void TPasswordDlg::accept() {
  if (FormCloseQuery()) QDialog::accept();
}

// The passwords are compared first, so a mismatch such as "abc" and "abd" leaves the entry
// untouched.
bool TPasswordDlg::FormCloseQuery() {
  if (Password->text() != Password2->text()) {
    vx::showError(QStringLiteral("Passwords do not match!"));
    return false;
  }
  try {
    setPasswords();
  } catch (const Exception& e) {
    vx::showError(e.Message);
    return false;
  }
  return true;
}

void TPasswordDlg::setPasswords() {
  TAccount* acc = account();
  if (cbSambaPassword->isChecked()) {
    TSamba3Account samba(fEntry);
    // Set ahead of the password, so that the choice is in place when the hashes are made. Without
    // an account or a stored setting LM hashes are off.
    samba.SetLMPasswords(acc && acc->ReadBool(kLmPasswordsKey, false));
    samba.SetUserPassword(Password->text());
  }
  const int scheme = cbMethod->currentIndex();
  if (cbPosixPassword->isChecked()) {
    // The new value replaces every stored one: an old password left beside
    // it would still let its holder bind.
    TLdapAttribute* attr = fEntry->GetNamedAttribute(fPasswordAttribute);
    attr->SetAsString(EncodePassword(scheme, Password->text()));
    for (int i = 1; i < attr->ValueCount(); ++i) attr->Values(i)->Delete();
    // Without this an account with password ageing would count the new
    // password as changed on the day its ageing started.
    TShadowAccount shadow(fEntry);
    // Another attribute, or an account without password ageing, keeps its shadow data as it is.
    if (fPasswordAttribute.compare(QStringLiteral("userPassword"), Qt::CaseInsensitive) == 0 &&
        shadow.Activated())
      shadow.SetShadowLastChange(ShadowToday());
  }
  // Reached when the passwords were set without an exception, so a failed attempt does not change
  // the stored scheme. Choosing the default again writes nothing, which also leaves an
  // out-of-range number in the settings until another scheme is picked.
  if (scheme != fDefaultHashType && acc) acc->WriteInteger(kHashTypeKey, scheme);
}
