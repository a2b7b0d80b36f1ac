#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class TAccount;
class TLdapEntry;

// The modal "Set Password" dialog of POSIX directories: a new password typed
// twice and a hashing scheme. Closed with OK it sets the hashed password into
// the given attribute of the entry, and for a Samba account also the NT and
// LM hashes; the entry is not written (the opener writes it). The scheme last
// chosen is kept per account (Posix\PwdHashType).
class TPasswordDlg : public QDialog {
  Q_OBJECT
 public:
  // Reads the entry first when it holds at most one attribute; directory
  // errors of that read pass to the caller.
  TPasswordDlg(QWidget* AOwner, TLdapEntry* Entry, const QString& AttributeName);

  QLineEdit* Password = nullptr;
  QLineEdit* Password2 = nullptr;
  QComboBox* cbMethod = nullptr;
  QCheckBox* cbPosixPassword = nullptr;
  QCheckBox* cbSambaPassword = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

  // Does the work of OK; a fault is shown and the dialog stays open.
  void accept() override;

 private:
  // Sets the values; false after showing why it could not.
  bool FormCloseQuery();
  void setPasswords();
  void cbPosixPasswordClick();
  TAccount* account() const;

  TLdapEntry* fEntry;
  QString fPasswordAttribute;
  int fDefaultHashType;
};
