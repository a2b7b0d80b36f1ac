#pragma once

// The dialog "Connection properties" in which one connection account is
// entered or edited. The caller fills the properties from the account, shows
// the dialog and on OK copies them back; the dialog never writes the account.
// "Test connection" and "Fetch DNs" open a short-lived session on the main
// thread; its password and certificate questions go through the interaction.

#include <QDialog>
#include <QString>

#include "directory/AccountEditors.h"
#include "directory/Connection.h"
#include "directory/ui/Validator.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
class TAccountFolder;
class TLDAPSession;

class TConnPropDlg : public QDialog {
  Q_OBJECT
 public:
  // AFolder: the folder the account is in (or will be added to); its other
  // accounts' names are refused on OK.
  TConnPropDlg(QWidget* AOwner, TAccountFolder* AFolder, TEditMode EditMode);
  ~TConnPropDlg() override;

  // The properties; a number box holding no number makes its getter throw
  // Exception. Setting SSL moves the port box, so set SSL before Port.
  [[nodiscard]] QString Name() const;
  void SetName(const QString& Value);
  [[nodiscard]] QString Server() const;
  void SetServer(const QString& Value);
  [[nodiscard]] int Port() const;
  void SetPort(int Value);
  [[nodiscard]] int LdapVersion() const;
  void SetLdapVersion(int Value);
  [[nodiscard]] QString Base() const;
  void SetBase(const QString& Value);
  // 0 simple bind, 1 GSS-API, 3 GSS-API with SASL encryption.
  [[nodiscard]] int AuthMethod() const;
  void SetAuthMethod(int Value);
  [[nodiscard]] bool SSL() const;
  void SetSSL(bool Value);
  [[nodiscard]] bool TLS() const;
  void SetTLS(bool Value);
  [[nodiscard]] QString User() const;
  void SetUser(const QString& Value);
  [[nodiscard]] QString Password() const;
  void SetPassword(const QString& Value);
  // Whether the storage can keep passwords; without it the password box hides.
  [[nodiscard]] bool PasswordEnable() const { return FPassEnable; }
  void SetPasswordEnable(bool Value);
  [[nodiscard]] int TimeLimit() const;
  void SetTimeLimit(int Value);
  [[nodiscard]] int SizeLimit() const;
  void SetSizeLimit(int Value);
  [[nodiscard]] bool PagedSearch() const;
  void SetPagedSearch(bool Value);
  [[nodiscard]] int PageSize() const;
  void SetPageSize(int Value);
  // 0 "Never" to 3 "Always".
  [[nodiscard]] int DereferenceAliases() const;
  void SetDereferenceAliases(int Value);
  [[nodiscard]] bool ChaseReferrals() const;
  void SetChaseReferrals(bool Value);
  [[nodiscard]] int ReferralHops() const;
  void SetReferralHops(int Value);
  // The attribute list as comma text.
  [[nodiscard]] QString OperationalAttrs() const;
  void SetOperationalAttrs(const QString& Value);
  [[nodiscard]] TDirectoryType DirectoryType() const;
  void SetDirectoryType(TDirectoryType Value);
  // The accepted certificates (DER) of the account.
  const QList<QByteArray>& AcceptedCertificates() const { return fCertificates; }
  void SetAcceptedCertificates(const QList<QByteArray>& Certificates);

  // Whether the base box offers a list (after "Fetch DNs" found naming contexts).
  [[nodiscard]] bool BaseDropDown() const;

  // OK: refuses an empty or unusable name, a name another account of the
  // folder bears (letter case ignored), and a number box without a number.
  void accept() override;

  void TestBtnClick();
  void FetchDnBtnClick();

  QLineEdit* NameEd;
  QTabWidget* PageControl;
  QLineEdit* ServerEd;
  QLineEdit* PortEd;
  QComboBox* VersionCombo;
  QComboBox* BaseEd;
  QPushButton* FetchDnBtn;
  QRadioButton* rbSimpleAuth;
  QRadioButton* rbGssApi;
  QCheckBox* cbSSL;
  QCheckBox* cbTLS;
  QCheckBox* cbSASL;
  QLabel* lbUser;
  QLineEdit* UserEd;
  QLabel* lbPassword;
  QLineEdit* PasswordEd;
  QCheckBox* cbAnonymous;
  QLineEdit* edTimeLimit;
  QLineEdit* edSizeLimit;
  QCheckBox* cbxPagedSearch;
  QLineEdit* edPageSize;
  QComboBox* cbDerefAliases;
  QComboBox* cbReferrals;
  QLineEdit* edReferralHops;
  QComboBox* cbDirectoryType;
  // The certificates the user accepted for the account, shown by their
  // subject and fingerprint; "View" opens one, "Remove" drops it.
  QListWidget* lbxCertificates;
  QPushButton* btnViewCertificate;
  QPushButton* btnRemoveCertificate;
  QCheckBox* cbxShowAttrs;
  QListWidget* lbxAttributes;
  QPushButton* btnAdd;
  QPushButton* btnRemove;
  QPushButton* TestBtn;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  TValidateInput FNameValidator;
  TValidateInput FHostValidator;

 protected:
  void showEvent(QShowEvent* e) override;
  void fitPagesToScreen();
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QWidget* buildGeneralPage();
  QWidget* buildOptionsPage();
  QWidget* buildAttributesPage();
  void connectRules();
  int ValidateHost(QWidget* control);
  void MethodChange();
  void SSLClick(bool checked);
  void TLSClick(bool checked);
  void SASLClick(bool checked);
  void AnonymousClick(bool checked);
  void VersionChange();
  void PagingChange();
  void ReferralsChange();
  void DirectoryTypeChosen(int index);
  void ShowAttrsClick(bool checked);
  void AddAttributeClick();
  void RemoveAttributeClick();
  void showCertificates();
  void HideHints();
  void setBaseDropDown(bool dropDown);
  // The session of "Test connection" and "Fetch DNs", set from the boxes.
  void configureSession(TLDAPSession& session, int version) const;
  // The integer of a number box; throws Exception naming the text.
  static int numberOf(const QLineEdit* box);
  // The box's integer, or the conversion error shown and the box focused.
  bool checkNumber(QLineEdit* box);

  QString FUser;
  QString FPass;
  bool FPassEnable = true;
  TAccountFolder* FFolder;
  TEditMode FEditMode;
  // The name the account had when the dialog was shown (EM_MODIFY).
  QString fShownName;
  QList<QByteArray> fCertificates;
  bool fBaseDropDown = false;
};
