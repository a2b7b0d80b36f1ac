#pragma once

#include <QDialog>
#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;
class TAttributeSnapshot;
class TLdapEntry;

// The modal "Set Password" dialog of Active Directory users. Closed with OK it
// writes the entry itself: the new password into unicodePwd (only over a
// connection that encrypts), and on request "Password never expires" into
// userAccountControl and "must change" as pwdLastSet 0, the last change of the
// request. A failure is shown and the dialog stays open; Cancel then takes what
// the dialog prepared back out of the entry.
class TADPassDlg : public QDialog {
  Q_OBJECT
 public:
  // Reads the entry first when it holds at most one attribute; directory
  // errors of that read pass to the caller.
  TADPassDlg(QWidget* AOwner, TLdapEntry* Entry);
  ~TADPassDlg() override;

  QLineEdit* Password = nullptr;
  QLineEdit* Password2 = nullptr;
  QCheckBox* cbxPwdNeverExpires = nullptr;
  QCheckBox* cbxPwdMustChange = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

  void accept() override;
  void reject() override;

 private:
  // Does the work of OK; false after showing why it could not.
  bool FormCloseQuery();
  void prepareEntry();

  TLdapEntry* fEntry;
  // What the entry held before the dialog first prepared its write.
  std::unique_ptr<TAttributeSnapshot> fBefore;
};
