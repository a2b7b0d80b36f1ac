#pragma once

#include "accounts/ui/AdEditor.h"

class QCheckBox;
class QTabWidget;

// The Active Directory computer editor: name, description, pre-Windows 2000
// name and location, the account kind of a new computer (workstation or
// backup domain controller, with or without the pre-Windows 2000 password),
// delegation, and the groups it belongs to. Writes on OK and Apply.
class TAdComputerDlg : public TAdEditorDlg {
  Q_OBJECT
 public:
  TAdComputerDlg(QObject* AOwner, const QString& dn, TConnection* AConnection, TEditMode Mode);
  ~TAdComputerDlg() override;

  QTabWidget* PageControl;
  QWidget* GeneralSheet;
  QLineEdit* cn;
  QLineEdit* description;
  QLineEdit* samAccountName;
  QLineEdit* location;
  QCheckBox* cbxServerTrustAccount;
  QCheckBox* cbxNTAccount;
  QWidget* FunctionPanel;
  QLineEdit* edFunction;
  QCheckBox* cbxTrustForDelegation;
  TMembershipPage* MembershipSheet;

  // The userAccountControl value being built.
  quint32 Flags() const { return FFlags; }

 protected:
  void Save() override;
  void AfterApply() override;
  bool CanApply() const override;

 private:
  void build();
  void Load();
  void cnChange(const QString& Text);
  void samAccountNameChange(const QString& Text);
  void DelegationClick();
  void PageChange(int Index);

  quint32 FFlags = 0;
  bool fLoading = false;
};
